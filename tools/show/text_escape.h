// text_escape.h: bytes taken from files, made safe to print.
//
// Anything vorlick-show prints that came from a file (names, header texts,
// a journal's Send-to bytes, paths) may have been planted by someone who
// can write into the mail tree. On a terminal it is shown as `ls -b` shows
// a name, so that it can print no line end and no escape sequence; in JSON
// it is a valid string. Message texts are code page 437: in JSON each byte
// of 80h and above is its Unicode character (in UTF-8). Pure functions.
#pragma once

#include <string>

namespace vorlick::show {

// `text` for a terminal: "\n", "\t", "\\" for a backslash, and "\ooo"
// (three octal digits) for every other byte below 20h, 7Fh and every byte
// above 7Eh; other bytes as they are.
[[nodiscard]] std::string terminal_text(const std::string& text);
// The same for a text in the program's own words that names DOS paths (a
// diagnosis, "I:\NOB\MAIL\PEV (host path ...)"): '\' is their separator
// and stays as it is.
[[nodiscard]] std::string dos_terminal_text(const std::string& text);
// The same for a text of lines (a message body): a line end (LF, or CR LF)
// stays a line end, every other byte is shown as terminal_text shows it.
[[nodiscard]] std::string terminal_lines(const std::string& text);

// `text` as a JSON string, quotes included: '"' and '\' escaped, the control
// bytes as \b \f \n \r \t or \u00XX (7Fh too), bytes of 80h and above as
// their code page 437 characters in UTF-8; so the output is always valid
// JSON, whatever the bytes.
[[nodiscard]] std::string json_string(const std::string& text);

}  // namespace vorlick::show
