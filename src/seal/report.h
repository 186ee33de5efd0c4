// report.h: the ".ANS" report that answers a message, and the rule that
// names files after a message file with a new extension.
//
// The report is the message's header as sealing left it, headed by an
// "Error-report" field with the outcome (and, when some recipients were not
// served, "Send-to" and "Submission-report" with every recipient and its
// reason), followed by the message's body up to its end or a byte 26. It is
// written as a pending file and published when complete, so no reader ever
// sees half a report; a later report of the same name replaces it.
//
// Relies on the header field list, the message file writer, the status
// chain of delivery, the streams and pending files of the DOS layer.
// Nothing here reports a failure: a report that cannot be made is simply
// not written, and the message's outcome stays what it was.
#pragma once

#include <cstddef>

namespace vorlick {

struct HeaderField;
struct RecipientStatus;
struct Stream;

inline constexpr char kReportExtension[] = ".ANS";
inline constexpr char kBadExtension[] = ".BAD";

// The path with a new extension (including its dot) into `output` (room for
// `size` bytes): when the last '.' of the path is followed by at most three
// characters (and no '\'), everything from it on is replaced; otherwise the
// extension is appended. Returns `output`, or null (output empty) when the
// result would not fit.
[[nodiscard]] char* with_extension(char* output, size_t size, const char* path,
                                   const char* extension);

// The outcome text of the "Error-report" field: the message's reason when
// it is not 0, else "1" when any recipient entry has a reason, else "0".
// (The value only; the header is not changed.)
[[nodiscard]] int report_outcome(const RecipientStatus* status);

// Writes the report of the message at `path` beside it: prepares the header
// (removes an old "Send-to" and "Error-report", adds the new fields at the
// front), then writes it and the body from the message file's current
// position. Always releases the recipient entries of the status chain.
void write_report(HeaderField*& head, Stream* message, RecipientStatus* status, const char* path);

}  // namespace vorlick
