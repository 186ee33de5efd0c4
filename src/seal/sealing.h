// sealing.h: one message file's header made into a complete envelope, and
// the message delivered to every recipient.
//
// In a fixed order sealing checks or adds "Message-id" and
// "Conversation-id", fills the application fields that are missing (unless
// -T), checks "In-reply-to" and "Attachment-name", expands the recipient
// fields ("Send-to" alone, else "To", "Copies-to" and "cc") and has each one
// delivered; with the report flag it ends with the ".ANS" report.
//
// Relies on the header field list, the identifiers, recipient expansion,
// delivery, the routing directory's host record and the report. Reports by
// its result and by the reason number in the status chain; prints nothing.
#pragma once

#include <cstdint>

namespace vorlick {

struct HeaderField;
struct RecipientStatus;
struct Stream;

// The least free disk space, in bytes, with which a copy may be written
// (more than this must be free).
inline constexpr int32_t kMinimumFreeSpace = 10000;

// Message-level reasons that sealing sets (delivery sets others).
namespace reason {
inline constexpr uint16_t kNoRecipients = 2;         // a recipient field expands to nothing
inline constexpr uint16_t kNoRecipientField = 3;     // no "To" and no "Send-to" value
inline constexpr uint16_t kNoAttachmentFile = 21;    // "Attachment-name" names no file
inline constexpr uint16_t kBadMessageId = 22;        // "Message-id" is no identifier
inline constexpr uint16_t kBadInReplyTo = 23;        // "In-reply-to" is no identifier
inline constexpr uint16_t kBadConversationId = 255;  // "Conversation-id" is no identifier
}  // namespace reason

// "Via-host" holds at most this many characters.
inline constexpr int kViaHostLength = 19;

// Results of seal_message besides a count of copies (0 or more).
inline constexpr int kSealFailed = -1;  // the message failed: it goes to its ".BAD" name
// No copy at all could be written, and at least one recipient failed for a
// cause that may pass (free space, a copy or parcel that could not be made
// or filled: 130, 131, 105). The message file must stay in place, under its
// own name, for a later run; it counts as failed.
inline constexpr int kSealKept = -2;

// Seals the message whose header is `head` (fields may be added) and whose
// body `message` stands at (the open message file, just after its header).
// `application_defaults` is the run's flag, `minimum_free` the least free
// space, `path` the full path of the message file (the report is named
// after it), `report` the report flag. Returns the number of copies
// written, kSealFailed or kSealKept.
int seal_message(HeaderField*& head, Stream* message, uint16_t application_defaults,
                 int32_t minimum_free, const char* path, bool report);

// The "Via-host" default: the host record's name text as stored (offset 2),
// ".", and its alias text (offset 118), cut to kViaHostLength characters,
// into `output` (kViaHostLength + 1 bytes). A text that cannot be read
// counts as empty.
char* via_host_default(char* output);

}  // namespace vorlick
