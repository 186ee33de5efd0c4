// show_file.h: the readable form of a message copy, a parcel or a report.
//
// A file that begins with a queue control record (an outbound copy) is
// shown field by field, then its message; a file that begins with a
// message's format mark line (a local copy, a report) is shown as a
// message: its header, field by field, as the program's own reader reads
// it, and the size of its body. Anything else is taken for a parcel and
// shown by its size and first bytes. Works on bytes already read; reports
// nothing but the text it returns.
#pragma once

#include <cstdint>
#include <string>

namespace vorlick::show {

// The fields of a 128-byte queue control record, one per line.
std::string describe_control_record(const uint8_t* record);

// True when the bytes begin with a queue control record followed by a
// message.
bool has_control_record(const std::string& bytes);
// True when the bytes begin with a message's format mark line.
bool is_message(const std::string& bytes);

// The header and body size of the message in `bytes`, read with the
// program's reader in a scratch station below `scratch_dir` (a host folder
// that exists), and with `with_body` the body itself. Reason numbers of
// "Error-report" and "Submission-report" are shown with their meaning. On a
// header the reader refuses, says so.
std::string describe_message(const std::string& bytes, const std::string& scratch_dir,
                             bool with_body = false);

// The whole description of a file's bytes (`name` heads it).
std::string describe_file(const std::string& name, const std::string& bytes,
                          const std::string& scratch_dir, bool with_body = false);

// A folder's listing, as mailq lists a queue: the heading, then one line per
// file: its name, size, queue date and time (an outbound copy's control
// record; a local copy's or report's "Date"), sender, recipient with host,
// and attachment ("-" for none).
std::string list_heading();
std::string list_line(const std::string& name, const std::string& bytes,
                      const std::string& scratch_dir);

}  // namespace vorlick::show
