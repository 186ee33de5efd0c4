// message_writer.h: writes a header field list as a PEV message header.
//
// Writes byte-exact to an open stream (LF line ends, no CR): the format mark
// line 0x03 LF, one line per field that has a value or an address list
// (attribute code unless 0000, name, ": ", value or folded address list), and
// the empty line. Reports failure by its result; never closes the stream.
#pragma once

#include "util/stream.h"
#include "message/header_field_list.h"

namespace vorlick {

// A folded address list breaks before the address that takes the running
// line length past this many columns.
inline constexpr int kFoldColumn = 260;

// Writes the header of the list `first` and flushes the stream. Returns 1
// when everything was written and the flush succeeded, else 0 (what was
// written stays in the stream). With `flush` false the header may stay in
// the stream's buffer, so that a body that follows goes out with it in one
// write: a failed write of it then shows in the stream's error mark and in
// the result of its next flush, publication or close.
[[nodiscard]] int write_message_header(const HeaderField* first, Stream* stream, bool flush = true);

}  // namespace vorlick
