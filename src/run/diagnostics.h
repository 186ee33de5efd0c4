// diagnostics.h: the standard error line of a run that ends with code 50
// or 52 for want of memory, and of a message that met the file-size limit.
//
// The failure reporter's texts (" Bad file name: ...", " Bad path name:
// ...") appear only with -V and say nothing of why. These lines are written
// in every case: what was refused, the DOS path and the host folder behind
// it, why, and what led to it (the switch, or MAIL or RZ for the default
// post directory). They only read; nothing here ends the run.
#pragma once

#include <string>

namespace vorlick {

// The post pattern `pattern` was refused; `postpath` is the -F value (null
// or empty without -F).
void explain_bad_post_pattern(const char* pattern, const char* postpath);

// The value of -O or -A (`letter` 'O' or 'A') was refused; `checked` is the
// form that was checked (made absolute where it could be).
void explain_bad_directory(char letter, const char* value, const char* checked);

// The one line of a run that ends for want of memory (the pool's first
// block, or any allocation, refused), with the address-space limit.
void explain_no_memory();

// When a write of the message file `path`'s sealing met the process's
// file-size limit, says so (the limit and the message); nothing otherwise.
void explain_file_size_limit(const char* path);

// A run that found no message file for the pattern `pattern` made of the -F
// value `postpath`: when that value names one file, without a wildcard,
// that does not exist, says so, so that a misspelt -F is not taken for a
// post directory without mail. Nothing otherwise, and nothing without -F.
void explain_nothing_named(const char* pattern, const char* postpath);

// Why the message file `path` could not be taken (opened and claimed),
// for the operator: a folder in its place, the run's account that may not
// read or write it (with the command that cures it), or another program
// that holds a lock on it.
[[nodiscard]] std::string why_not_taken(const char* path);

}  // namespace vorlick
