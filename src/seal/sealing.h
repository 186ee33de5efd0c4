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
struct Journal;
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

// What became of a sealed message.
enum class SealOutcome {
  kSealed,  // every recipient served or refused for good: the file may go
  kFailed,  // the message failed: it goes to its ".BAD" name
  // At least one recipient was not served for a cause that may pass (free
  // space, a copy or parcel that could not be made or filled: 130, 131, 105;
  // a distribution list whose file could not be read), whether or not others
  // were. The message file must stay in place, under its own name, for a
  // later run, which serves the rest (its journal tells it whom an earlier
  // run served); it counts as failed.
  kKept,
};

// The recipients of a sealing, for the run's account of a kept message.
struct SealTally {
  int served = 0;       // copies in place, written now or by an earlier run
  int waiting = 0;      // recipients (or lists) not served for a cause that may pass
  int copies = 0;       // copies delivery wrote (or found written), whatever the outcome
  uint16_t reason = 0;  // the message's own reason number, when it failed
};

// The meaning of a message's own reason number, as the operator is told
// it: 2, 3, 21, 22, 23, 255; "no known meaning" otherwise.
[[nodiscard]] const char* message_reason_text(int reason);

// Seals the message whose header is `head` (fields may be added) and whose
// body `message` stands at (the open message file, just after its header).
// `application_defaults` is the run's flag, `minimum_free` the least free
// space, `path` the full path of the message file (the report is named
// after it), `report` the report flag. With a journal, the envelope values
// an earlier run assigned are used again and new ones recorded (Message-id,
// Conversation-id, Via-host), and delivery keeps its record there. Returns
// the outcome; `tally`, when given, receives the counts.
//
// A '+' list whose file cannot be read gets a status entry under the list's
// name with reason 130, as a '&' list does at delivery. A "To" (or
// "Send-to") field that yields no recipient at all, because its '&' lists
// hold no address that could be read, fails with reason 2, as the field
// would if those were '+' lists.
[[nodiscard]] SealOutcome seal_message(HeaderField*& head, Stream* message,
                                       uint16_t application_defaults, int32_t minimum_free,
                                       const char* path, bool report, Journal* journal = nullptr,
                                       SealTally* tally = nullptr);

// The "Via-host" default: the host record's name text as stored (offset 2),
// ".", and its alias text (offset 118), cut to kViaHostLength characters,
// into `output` (kViaHostLength + 1 bytes). A text that cannot be read
// counts as empty.
[[nodiscard]] char* via_host_default(char* output);

}  // namespace vorlick
