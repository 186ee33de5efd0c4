// diagnostics.h: the standard error line of a run that ends with code 50.
//
// The failure reporter's texts (" Bad file name: ...", " Bad path name:
// ...") appear only with -V and say nothing of why. These lines are written
// in every case: what was refused, the DOS path and the host folder behind
// it, why, and what led to it (the switch, or MAIL or RZ for the default
// post directory). They only read; nothing here ends the run.
#pragma once

namespace vorlick {

// The post pattern `pattern` was refused; `postpath` is the -F value (null
// or empty without -F).
void explain_bad_post_pattern(const char* pattern, const char* postpath);

// The value of -O or -A (`letter` 'O' or 'A') was refused; `checked` is the
// form that was checked (made absolute where it could be).
void explain_bad_directory(char letter, const char* value, const char* checked);

}  // namespace vorlick
