// message_reader.h: reads the format mark line and the header of a PEV
// message file into a header field list.
//
// Works on an open byte stream with one byte of push-back (util/stream.h)
// and leaves the stream at the first byte of the body. Line buffers and
// fields come from the memory pool and are all released on failure. Results
// are numbers: the header was read, not a message, or an empty file; the
// reader prints nothing.
#pragma once

#include "util/stream.h"
#include "message/header_field_list.h"

namespace vorlick {

// Results of read_message_header and check_format_mark.
inline constexpr int kHeaderRead = 1;   // a header with at least one field
inline constexpr int kNotAMessage = 0;  // not a message, or a header without end or fields
inline constexpr int kEmptyFile = -1;   // ended before the first byte, or right after a Ctrl-Z
                                        // within the first line

// Reads the format mark line and the header from the stream's position.
// kHeaderRead: `head` receives the list of every field line in file order
// (owned by the caller, released with free_field_list) and the stream stands
// at the first byte of the body. Otherwise `head` is null and nothing stays
// allocated.
[[nodiscard]] int read_message_header(Stream* stream, HeaderField*& head);

// The format mark line: "PEV-64" (any case, or only a beginning of it, at
// least its first letter) or one or more 0x03 bytes (0x83 counts as 0x03),
// then LF or CR LF. kHeaderRead when accepted (the stream then stands after
// the line end), kNotAMessage or kEmptyFile.
[[nodiscard]] int check_format_mark(Stream* stream);

// The header lines up to the first empty line: the list of their field lines
// (lines that are not field lines are dropped), or null when the header has
// no end (end of file or Ctrl-Z first), when no line was a field line, or
// when memory for the line buffer ran out (after the out-of-memory signal).
// On success the stream stands after the empty line's line end.
[[nodiscard]] HeaderField* read_header_fields(Stream* stream);

// One logical line (continuations already joined), zero-terminated: the
// field it holds, or null when it is not a field line (or memory for the
// field ran out, after the out-of-memory signal).
[[nodiscard]] HeaderField* parse_field_line(const char* line);

}  // namespace vorlick
