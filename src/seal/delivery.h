// delivery.h: one copy of a sealed message per recipient.
//
// Sealing calls deliver_recipients once for each recipient field. It checks
// the sender and the MCB options once, then takes the recipients one by one
// from the recipient iteration (distribution lists expanded) and writes, for
// each, a local copy into the user's mailbox directory, or a remote copy
// into "OUT\" behind a queue control record, or any copy into the -O
// directory; attachments go alongside as parcels. Copies are written pending
// and published only when complete.
//
// Relies on the header field list and writer, addresses and recipient
// expansion, the routing directory, dates, parcels, the control record and
// the output files. Reports by results: a count of copies or -1 with the
// message's reason; per-recipient reasons in the status chain. The five
// delivery error texts go to standard output whatever the verbose setting.
#pragma once

#include <cstdint>

#include "dos/dos.h"

namespace vorlick {

struct HeaderField;
struct Journal;
struct Stream;

// What one call of deliver_recipients met.
struct DeliveryTally {
  int yielded = 0;     // recipients the iteration yielded
  int served = 0;      // of them, served (a copy written now or by an earlier run)
  int passing = 0;     // not served for a cause that may pass (130, 131, 105, a list unread)
  int unreadable = 0;  // distribution lists whose file could not be read
};

// One entry of the status chain. The head entry is sealing's (its reason is
// the message's own); delivery appends one entry per recipient behind it
// when statuses are collected. Entries come zero-filled from the pool; the
// address text is a pool text owned by the entry.
struct RecipientStatus {
  RecipientStatus* next = nullptr;
  char* address = nullptr;
  uint16_t reason = 0;
};

// Releases every entry after `head` (texts and records) and clears
// head->next. The head itself stays.
void release_recipient_statuses(RecipientStatus* head);

// Reason numbers that delivery produces.
namespace reason {
inline constexpr uint16_t kBadMcbOptions = 14;      // message
inline constexpr uint16_t kSenderLocalDot = 15;     // message
inline constexpr uint16_t kBadSender = 16;          // message
inline constexpr uint16_t kSenderHost = 17;         // message
inline constexpr uint16_t kAdminAtAlias = 19;       // recipient
inline constexpr uint16_t kBadDate = 24;            // message
inline constexpr uint16_t kNoParcelDirectory = 52;  // recipient
inline constexpr uint16_t kNoMailbox = 53;          // recipient
inline constexpr uint16_t kUnknownUser = 101;       // recipient
inline constexpr uint16_t kParcelCopy = 105;        // recipient
inline constexpr uint16_t kCopyFailed = 130;        // recipient
inline constexpr uint16_t kParcelCreate = 131;      // recipient
}  // namespace reason

// Delivery error table indexes.
enum DeliveryError {
  kMissingSender = 0,           // "Missing From or Sender field"
  kIncorrectSender = 1,         // "Incorrect From or Sender field"
  kCannotCreateAttachment = 2,  // "Could not create attachment file"
  kCannotOpenParcel = 3,        // "Could not open parcel file"
  kCannotCreateMessage = 4,     // "Could not create message file"
};

// Prints "    %s\r\n" with the text of `index` on standard output. Returns 1
// (stop) for indexes 0 and 1, and 0 (go on) otherwise; index 1 also resets
// the recipient iteration. Not [[nodiscard]]: a caller that knows its own
// next step reports and goes there.
int print_delivery_error(int index);

// MCB option flags.
inline constexpr uint8_t kMcbApplicationCheck = 0x40;  // local delivery checks folders
inline constexpr uint8_t kMcbBlankFlags = 0x10;        // flags of a blank field

// True when every letter of the first six positions is in its position's
// set; an empty value is valid.
[[nodiscard]] bool check_mcb_options(const char* value);
// The option flags of a value; *sixth_mark is set to 1 when the sixth letter
// is Y and left unchanged otherwise.
[[nodiscard]] uint8_t parse_mcb_options(const char* value, uint8_t* sixth_mark);

// Decides whether user at host is a local user of this host. `application`
// (in and out, room for 10 bytes) is the recipient's application and
// becomes the folder under the user's directory that receives the copy (may
// end empty). True: local. False with *reason 0: remote. False with a
// reason (19, 53, 101): skip the recipient.
[[nodiscard]] bool resolve_local_recipient(char* application, bool check, const char* user,
                                           const char* host, uint16_t* reason);

// Writes one copy per recipient of `recipient_field`. `header` is the
// message's header (delivery adds Sender, Send-to, Date and changes the
// attachment fields; the changes stay). `body` is the message file at the
// first byte of the body, or null; it is returned there after every copy.
// `local_marker` is the local flag of local copies (sealing passes 1). A
// copy is written only when more than `minimum_free` bytes are free.
// With `collect_statuses`, one entry per recipient is appended to the chain
// behind `status`. Returns the number of copies written, or -1 when the
// message is rejected (reason in status->reason).
//
// With `tally`, the recipients of the field are counted (below). With a
// journal (journal.h), each copy and parcel is recorded before it is made,
// a Date that delivery adds is recorded (and one an earlier run added is
// used again), and a recipient that an earlier run served is taken as
// served without a new copy; `journal->field` tells the field's place.
// A '&' list whose file cannot be read gets a status entry of its own, under
// the list's name, with reason 130: its members were not served, for a cause
// that may pass.
[[nodiscard]] int deliver_recipients(HeaderField* recipient_field, HeaderField** header,
                                     Stream* body, uint16_t local_marker, int32_t minimum_free,
                                     bool collect_statuses, RecipientStatus* status,
                                     DeliveryTally* tally = nullptr, Journal* journal = nullptr);

// Copies carried across messages. While carrying is on, the copies that a
// delivery has written whole and not yet published when it returns (copies
// without a parcel, at most the last group of a field) stay pending instead:
// they are published with other messages' copies by publish_carried_copies,
// so that the disk's waits of several messages overlap. Each carried copy
// belongs to the owner named last by set_carry_owner, and is marked in its
// delivery's journal once published; that journal must stay open until then.
// Anything printed meanwhile publishes them first, so that a failure is
// told before the lines of later messages.
// Turning carrying off publishes what is carried.
void set_copy_carrying(bool on);
// The owner of the copies carried next (0 to kCarryOwners - 1); the lines
// of owner k's copies go to line owner line_base + k.
void set_carry_owner(int owner, int line_base = 0);
// Publishes every carried copy (its folder's flush stays deferred when the
// DOS layer defers folder commits). A copy that fails leaves nothing and is
// told as any copy would be, and counted for its owner.
void publish_carried_copies();
// The owner's copies whose publication failed since this was last asked.
[[nodiscard]] int take_carried_failures(int owner);
// How many more copies may be carried before the next ones that come make
// those carried be published at once, on the caller's thread.
[[nodiscard]] int carried_copy_room();
// Carrying off, with nothing carried: copies still carried are thrown away
// unpublished (their pending files go), and no failure is counted (tests).
void reset_copy_carrying();
// Owners told apart: 0 to kCarryOwners - 1.
inline constexpr int kCarryOwners = 32;

// A batch: every copy carried so far, committed together with the deletion
// of the message files that own them (dos::start_batch_commit), while the
// run goes on with the next messages. Owner j's message has the handle
// messages[j] (its claim) and the file paths[j], and is deleted once all its
// copies are in place when deletable[j]. Its journal must stay open, and its
// claim held, until the batch is finished. A line printed meanwhile waits
// for the batches under way first, so that a copy that fails is told in its
// turn.
struct CarriedBatch;
// journals[j] is message j's journal: emptied once its message is deleted.
[[nodiscard]] CarriedBatch* start_carried_batch(const dos::Handle* messages,
                                                const char* const* paths, const bool* deletable,
                                                Journal* const* journals, int count);
[[nodiscard]] bool carried_batch_done(const CarriedBatch* batch);
// Waits for the batch and frees it: message_results[j] as
// dos::finish_batch_commit answers message j (dos::kOk: deleted, its handle
// closed), failures[j] the copies of owner j whose publication failed (each
// told as a carried copy is).
void finish_carried_batch(CarriedBatch* batch, int* message_results, int* failures,
                          Journal* const* journals);

}  // namespace vorlick
