// show_file.h: the readable form of a message copy, a parcel or a report.
//
// A file that begins with a queue control record (an outbound copy) is
// shown field by field, then its message; a file that begins with a
// message's format mark line (a local copy, a report) is shown as a
// message: its header, field by field, as the program's own reader reads
// it, and the size of its body. Anything else is taken for a parcel and
// shown by its size and first bytes. Texts from the file are escaped as
// terminal_text escapes them (text_escape.h). Works on bytes already read;
// reports nothing but the text it returns. Reading a "Date" text and
// turning local times into UTC rely on the station being started
// (post_directory.h: start_show_station).
#pragma once

#include <cstdint>
#include <string>

namespace vorlick::show {

// The fields of a 128-byte queue control record, one per line.
[[nodiscard]] std::string describe_control_record(const uint8_t* record);

// True when the bytes begin with a queue control record followed by a
// message.
[[nodiscard]] bool has_control_record(const std::string& bytes);
// True when the bytes begin with a message's format mark line.
[[nodiscard]] bool is_message(const std::string& bytes);

// The header and body size of the message in `bytes`, read with the
// program's reader through a stream over the bytes in memory, and with
// `with_body` the body itself. Reason numbers of "Error-report" and
// "Submission-report" are shown with their meaning. On a header the reader
// refuses, says so.
[[nodiscard]] std::string describe_message(const std::string& bytes, bool with_body = false);
// The whole description of a file's bytes (`name` heads it).
[[nodiscard]] std::string describe_file(const std::string& name, const std::string& bytes,
                                        bool with_body = false);
// What a reason number means: a message's (a report's "Error-report") and
// a recipient's (its "Submission-report"); "no known meaning" for others.
[[nodiscard]] const char* message_reason(long number);
[[nodiscard]] const char* recipient_reason(long number);
// The outcome in the "Error-report" of the report in `bytes` (its header
// read as describe_message reads it). False when the bytes hold no report
// header with one.
[[nodiscard]] bool report_outcome(const std::string& bytes, long* number);

// A time value (seconds since 1970) in the one form every time is shown
// in: UTC, ISO 8601, "1991-06-05 10:00:01Z".
[[nodiscard]] std::string utc_time_text(int64_t seconds);

// A folder's listing, as mailq lists a queue: the heading, then one line per
// file: its name, size, queue time (an outbound copy's control record; a
// local copy's or report's "Date"), sender, recipient with host, and
// attachment ("-" for none).
[[nodiscard]] std::string list_heading();
[[nodiscard]] std::string list_line(const std::string& name, const std::string& bytes);

}  // namespace vorlick::show
