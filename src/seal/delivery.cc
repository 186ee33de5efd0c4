// delivery.cc: one copy of a sealed message per recipient, and the checks
// that decide whether and where a copy goes.
//
// Relies on the header field list and writer, the address scanner and
// formatter, the recipient iteration, the routing directory's user entries,
// the date formatter and parser, the parcels, the queue control record and
// the output files. A copy is written as a pending file and published only
// when the control record, header and body are all in it, so no reader ever
// meets half a copy; a copy that fails leaves neither it nor its parcel.
// Message-level failures return -1 with the reason in the status head;
// what becomes of each recipient's copy is one CopyOutcome, which
// settle_copy alone records in its status entry, the tally, the operator's
// lines and the journal. Copies carried past their delivery, and the
// batches whose commits are under way, are carried_copies.cc's.
#include "seal/delivery.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "dos/dos.h"
#include "util/exit.h"
#include "util/messages.h"
#include "util/paths.h"
#include "util/pool.h"
#include "util/stream.h"
#include "util/text.h"
#include "address/address_format.h"
#include "address/address_record.h"
#include "address/host_values.h"
#include "message/field_table.h"
#include "message/header_field_list.h"
#include "message/message_writer.h"
#include "time/date_format.h"
#include "time/date_parse.h"
#include "install/installation.h"
#include "install/routing_directory.h"
#include "recipients/recipient_expansion.h"
#include "seal/carried_copies.h"
#include "seal/control_record.h"
#include "seal/journal.h"
#include "seal/output_file.h"
#include "seal/parcel.h"

namespace vorlick {

namespace {

constexpr const char* kDeliveryErrorTexts[] = {
    "Missing From or Sender field",     "Incorrect From or Sender field",
    "Could not create attachment file", "Could not open parcel file",
    "Could not create message file",
};
constexpr int kDeliveryErrorCount = 5;

// The MCB option letters allowed at each of the six positions.
constexpr const char* kMcbAllowed[6] = {"DdNYny",   "DdNYny", "DdNYny",
                                        "DdNUOnuo", "DdAPap", "DdNYny"};
constexpr int kMcbPositions = 6;

// The Date text that delivery adds: built-in names, with seconds.
constexpr uint16_t kDeliveryDateOptions = BUILTIN_NAMES | WITH_SECONDS;

constexpr size_t kApplicationLength = 8;
constexpr size_t kWorkgroupCompare = 9;
constexpr size_t kMessageIdLength = 16;
constexpr char kCtrlZ = 0x1A;
// The body is copied through one fixed block of the pool, whatever its size.
// With 32 KiB a large body to many copies spends its time in the host's
// calls: in alternating runs 64 MiB to 20 copies took 1.07 to 1.11 times
// cp + sync with 32 KiB, 0.96 with 64 KiB, 0.90 to 0.93 with 128 KiB, and
// anywhere from 0.84 to 1.62 with 256 KiB, whose cost turned with the disk's
// load.
constexpr uint32_t kBodyBlock = 131072;

bool blank(const char* text) { return text == nullptr || text[0] == '\0'; }

bool same_name(const char* a, const char* b) {
  return a != nullptr && b != nullptr && same_text_nocase(a, b);
}

// Letter-case-blind equality over at most n characters.
bool same_prefix_nocase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (upper_char(a[i]) != upper_char(b[i])) return false;
    if (a[i] == '\0') return true;
  }
  return true;
}

// mail_path + "USERS\" + user [+ "\" + application]; false when too long.
bool user_directory(char* output, size_t size, const char* user, const char* application) {
  if (mail_path_in(output, size, "USERS\\", user) == nullptr) return false;
  if (blank(application)) return true;
  const size_t length = strlen(output);
  if (!append_bounded(output, size, "\\") || !append_bounded(output, size, application)) {
    output[length] = '\0';  // the user's directory alone, as it was
    return false;
  }
  return true;
}

const char* field_value(const HeaderField* header, const char* name) {
  const HeaderField* field = find_field(header, name);
  return field != nullptr ? field->value : nullptr;
}

// The body source's place between copies, where each copy seeks the stream
// back to (which costs nothing while the stream still holds the body). A
// body that the first read took whole stays in the block, and every copy
// takes it from there without reading the file again.
struct BodyPlace {
  Stream* body = nullptr;
  uint32_t position = 0;
  bool whole = false;   // the block holds the body to its end
  uint32_t length = 0;  // its bytes there
  bool moved = false;   // the stream is not at `position`
};

// The block when the pool has none to give.
constexpr uint32_t kMinimumBodyBlock = 4 * kStreamBuffer;
static_assert(kBodyBlock >= kMinimumBodyBlock);

bool find_body(BodyPlace& place, Stream* body, char* block, uint32_t block_size) {
  place.body = body;
  if (stream_tell(body, &place.position) != 0) return false;
  size_t got = stream_read(body, block, block_size);
  // A read short of the block has met the end of the file.
  place.whole = got < block_size && !stream_error(body);
  place.length = static_cast<uint32_t>(got);
  place.moved = false;
  return stream_seek(body, place.position) == 0;
}

void return_body(BodyPlace& place) {
  if (place.body != nullptr && place.moved) {
    // (void): seeking the open message back to a place read before fails
    // only with a bad handle, which the next read reports.
    (void)stream_seek(place.body, place.position);
    place.moved = false;
  }
}

// Copies the body up to its end or its first Ctrl-Z (not copied), in
// blocks. False when it could not be read or written completely: a copy cut
// short must not pass for the message.
bool copy_body(BodyPlace& place, Stream* copy, char* block, uint32_t block_size) {
  if (place.whole) {
    const void* stop = memchr(block, kCtrlZ, place.length);
    size_t keep = stop != nullptr ? static_cast<size_t>(static_cast<const char*>(stop) - block)
                                  : place.length;
    return (keep == 0 || stream_write(copy, block, keep) == keep) && !stream_error(copy);
  }
  place.moved = true;
  if (stream_seek(place.body, place.position) != 0) return false;
  // The first block only fills the copy up to a block boundary, so that
  // every later write starts on one: the host's page cache writes aligned
  // blocks back far faster than blocks that straddle its pages.
  uint32_t copy_length = 0;
  if (stream_tell(copy, &copy_length) != 0) return false;
  uint32_t want = block_size - copy_length % block_size;
  for (;;) {
    size_t got = stream_read(place.body, block, want);
    if (stream_error(place.body)) return false;
    want = block_size;
    if (got == 0) return !stream_error(copy);
    const void* stop = memchr(block, kCtrlZ, got);
    size_t keep =
        stop != nullptr ? static_cast<size_t>(static_cast<const char*>(stop) - block) : got;
    if (keep > 0 && stream_write(copy, block, keep) != keep) return false;
    if (stop != nullptr) return !stream_error(copy);
  }
}

uint16_t sender_reason(uint16_t flags) {
  if ((flags & kScanUserEmpty) != 0) return reason::kBadSender;
  if ((flags & kScanLocalDotNoWord) != 0) return reason::kSenderLocalDot;
  if ((flags & (kScanHostEmpty | kScanHostDotNoWord)) != 0) return reason::kSenderHost;
  return reason::kBadSender;
}

void finish_iteration() {
  AddressRecord unused;
  (void)next_recipient(&unused, nullptr, false, true);  // (void): a reset answers 0
}

// Copies published together at most: each holds two host descriptors (its
// file and its folder), and its parcel's two more.
constexpr int kPublishGroup = 16;

// Everything one call of deliver_recipients keeps for its whole length.
struct Delivery {
  explicit Delivery(HeaderField*& head) : header(head) {}
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;
  HeaderField*& header;
  BodyPlace body;
  uint16_t local_marker = 1;
  int32_t minimum_free = 0;
  AddressRecord sender;
  uint8_t mcb_flags = kMcbBlankFlags;
  uint8_t sixth_mark = 0;
  char* block = nullptr;  // the body copy block: from the pool, else `small`
  uint32_t block_size = 0;
  bool body_unreadable = false;
  bool collect = false;
  RecipientStatus* last = nullptr;  // the status chain's last entry
  DeliveryTally tally;
  Journal* journal = nullptr;
  uint32_t ordinal = 0;  // the recipient's number in the field
  // How often each Send-to (by its hash) came in the field so far: which
  // occurrence of its Send-to a recipient is, whatever a list yields
  // before it.
  std::unordered_map<uint64_t, uint32_t> occurrences;
  WaitingCopy waiting[kPublishGroup];
  int waiting_count = 0;
  bool publishing = false;
  char small[kMinimumBodyBlock];
  ~Delivery() {
    clear_address(&sender);
    if (block != nullptr && block != small) pool_release(block);
  }
};

// The working values of one recipient's copy.
struct Copy {
  const AddressRecord* recipient = nullptr;
  RecipientStatus* status = nullptr;
  JournalKey key;
  bool local = false;
  char application[kApplicationLength + 2] = {};
  char send_to[kAddressTextSize] = {};
  char message_id[kMessageIdLength + 1] = {};
  bool attachment = false;
  bool unknown_at_alias = false;  // no user here, queued for the host's alias
  Parcel parcel;
  QueueControlRecord record;
};

// The folder whose absence refused the last local recipient (53).
char g_missing_folder[kMailPathBuffer] = {};

// The message file a journal belongs to, for the operator's lines ("" without
// one).
void message_label(const Journal* journal, char* output, size_t size) {
  output[0] = '\0';
  if (journal != nullptr) snprintf(output, size, "%s%s", journal->directory, journal->name);
}

// Standard error: the recipient `send_to` of the journal's message was not
// served, for `why`, with the detail (may be empty).
void tell_refusal(const Journal* journal, const char* send_to, uint16_t why, const char* detail) {
  char message[sizeof Journal::directory + sizeof Journal::name];
  message_label(journal, message, sizeof message);
  print_refusal(message, send_to, why, detail);
}

// The detail of a folder that is missing for good (52, 53, 101 of a parcel).
std::string missing_folder_detail(const char* folder) {
  std::string where = dos_and_host_path(folder);
  std::string detail(where.size() + sizeof kMissingFolderDetail, '\0');
  int length = snprintf(detail.data(), detail.size(), kMissingFolderDetail, where.c_str());
  detail.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return detail;
}

// A failure that may pass: another run may well succeed.
bool may_pass(uint16_t number) {
  return number == reason::kCopyFailed || number == reason::kParcelCreate ||
         number == reason::kParcelCopy;
}

// What was tried when a recipient went without its copy.
enum class Tried : uint8_t {
  kRecipient,    // the recipient itself: Admin at the alias, no mailbox, no user (19, 53, 101)
  kParcel,       // making its parcel (52, 101, 131, 105)
  kParcelData,   // copying the attachment into its parcel (105)
  kCopy,         // writing its copy (130)
  kPublication,  // publishing its copy, written whole (130)
};

// What became of one recipient's copy. It is made where the copy is tried or
// published; settle_copy alone reads it, and turns it into the recipient's
// report line, the tally, the operator's lines and the journal.
struct CopyOutcome {
  // The copy it concerns (the texts stay its maker's).
  const char* send_to = "";
  RecipientStatus* status = nullptr;  // its report line, or null
  Journal* journal = nullptr;
  JournalKey key;
  // What became of it.
  bool served = false;  // a copy written now, or by an earlier run
  Tried tried = Tried::kCopy;
  uint16_t reason = 0;
  bool may_pass = false;  // another run may well succeed; else final
  // Where it failed: a folder or file (a DOS path), the user's name for 101
  // at kRecipient, "" when unknown.
  std::string place;
  bool faulted = false;  // a host call failed, and `fault` tells it
  std::string fault;
  int32_t space_found = -1;  // the free space that refused the copy, or -1
  int32_t space_wanted = 0;  // the free space it wanted
};

// The outcome of a copy refused at `tried` for `why`, with the host's fault
// as the failing step left it.
CopyOutcome refused(Tried tried, uint16_t why, std::string place) {
  CopyOutcome outcome;
  outcome.tried = tried;
  outcome.reason = why;
  outcome.may_pass = may_pass(why);
  outcome.place = std::move(place);
  char text[sizeof dos::HostFault::path + 96] = {};
  outcome.faulted = dos::host_fault_text(text, sizeof text);
  outcome.fault = text;
  return outcome;
}

// The detail of a failure that may pass: where, and the host's reason or
// the free space that was too little.
std::string passing_detail(const CopyOutcome& outcome) {
  char reason[sizeof dos::HostFault::path + 96] = {};
  if (outcome.space_found >= 0) {
    snprintf(reason, sizeof reason, kShortOfSpaceDetail, static_cast<long>(outcome.space_found),
             static_cast<long>(outcome.space_wanted));
  } else if (outcome.faulted) {
    copy_bounded(reason, outcome.fault.c_str(), sizeof reason);
  } else {
    snprintf(reason, sizeof reason, "no host call failed");
  }
  std::string where = dos_and_host_path(outcome.place.c_str());
  std::string detail(where.size() + strlen(reason) + sizeof kPassingDetail, '\0');
  int length = snprintf(detail.data(), detail.size(), kPassingDetail, where.c_str(), reason);
  detail.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return detail;
}

// The detail of the operator's line of a refused copy.
std::string refusal_detail(const CopyOutcome& outcome) {
  if (outcome.may_pass) return passing_detail(outcome);
  if (outcome.tried == Tried::kRecipient && outcome.reason == reason::kAdminAtAlias) {
    return kAdminAtAliasDetail;
  }
  if (outcome.tried == Tried::kRecipient && outcome.reason == reason::kUnknownUser) {
    std::string detail(outcome.place.size() + sizeof kUnknownUserDetail, '\0');
    int length = snprintf(detail.data(), detail.size(), kUnknownUserDetail, outcome.place.c_str());
    detail.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return detail;
  }
  // A parcel's folder that could not be named is told without a detail.
  if (outcome.tried != Tried::kRecipient && outcome.place.empty()) return "";
  return missing_folder_detail(outcome.place.c_str());
}

// The operator's lines of a refused copy: its delivery error on standard
// output (none for a recipient refused outright) and its refusal on
// standard error. A parcel not made is told on standard error first, the
// other steps the other way round.
void tell_outcome(const CopyOutcome& outcome) {
  const Tried tried = outcome.tried;
  int error = kCannotCreateMessage;
  if (tried == Tried::kParcel) {
    error = outcome.reason == reason::kParcelCopy ? kCannotOpenParcel : kCannotCreateAttachment;
  } else if (tried == Tried::kParcelData) {
    error = kCannotOpenParcel;
  }
  const bool refusal_first = tried == Tried::kRecipient || tried == Tried::kParcel;
  if (refusal_first) {
    tell_refusal(outcome.journal, outcome.send_to, outcome.reason, refusal_detail(outcome).c_str());
  }
  if (tried != Tried::kRecipient) print_delivery_error(error);
  if (!refusal_first) {
    tell_refusal(outcome.journal, outcome.send_to, outcome.reason, refusal_detail(outcome).c_str());
  }
}

// A new status entry behind the chain's last; null (after the signal) when
// memory ran out: the recipient is still served, only its report line is
// missing.
RecipientStatus* append_status(RecipientStatus*& last) {
  auto* entry = static_cast<RecipientStatus*>(pool_get(sizeof(RecipientStatus), 1, true));
  if (entry == nullptr) {
    signal_out_of_memory();
    return nullptr;
  }
  last->next = entry;
  last = entry;
  return entry;
}

// A '&' list whose file could not be read: its members were not served.
void note_unreadable_list(const char* list_name, void* context) {
  auto* delivery = static_cast<Delivery*>(context);
  ++delivery->tally.unreadable;
  ++delivery->tally.passing;
  tell_refusal(delivery->journal, list_name != nullptr ? list_name : "", reason::kCopyFailed,
               kListUnreadDetail);
  if (!delivery->collect) return;
  if (RecipientStatus* entry = append_status(delivery->last)) {
    entry->address = pool_copy_text(list_name != nullptr ? list_name : "");
    entry->reason = reason::kCopyFailed;
  }
}

// The output directory of the copy, or false when it does not fit.
bool output_directory(const Copy& copy, char* directory, size_t size) {
  const OutputPaths& paths = output_paths();
  if (paths.outpath[0] != '\0') {
    copy_bounded(directory, paths.outpath, size);
  } else if (copy.local) {
    if (!user_directory(directory, size, copy.recipient->user, copy.application)) return false;
    if (!append_bounded(directory, size, "\\")) return false;
  } else if (mail_path_in(directory, size, "OUT\\", "") == nullptr) {
    return false;
  }
  return strlen(directory) <= kMaxOutputDirectory;
}

// Every copy published together is within what a batch carries.
static_assert(kCarriedCopies >= kPublishGroup);

// The one reader of outcomes: the recipient's report line, the tally, the
// operator's lines and the journal. The tally is the delivery's, or, for a
// copy carried past its delivery (`delivery` null), its owner's failures; a
// copy counted when written that fails to be published is taken off again.
void settle_copy(const CopyOutcome& outcome, Delivery* delivery, int carried_owner,
                 int* owner_failures = nullptr, int line_base = 0) {
  if (outcome.served) {
    ++delivery->tally.served;
    return;
  }
  if (outcome.status != nullptr) outcome.status->reason = outcome.reason;
  // A carried copy's lines go with its own message's, wherever lines are held.
  const int current = line_owner();
  if (delivery == nullptr) set_line_owner(line_base + carried_owner);
  tell_outcome(outcome);
  if (delivery == nullptr) set_line_owner(current);
  if (outcome.may_pass) {
    journal_failed(outcome.journal, outcome.key, outcome.reason, outcome.send_to);
  }
  if (delivery == nullptr) {
    ++owner_failures[carried_owner];
    return;
  }
  if (outcome.tried == Tried::kPublication) --delivery->tally.served;
  if (outcome.may_pass) ++delivery->tally.passing;
}

// The outcome of a copy whose publication failed (its parcel goes first),
// told as the copy would have been at once.
CopyOutcome publication_failed(WaitingCopy& copy, Journal* journal) {
  if (copy.attachment) discard_parcel(&copy.parcel);
  CopyOutcome outcome = refused(Tried::kPublication, reason::kCopyFailed, copy.path);
  outcome.send_to = copy.send_to;
  outcome.status = copy.status;
  outcome.journal = journal;
  outcome.key = copy.key;
  return outcome;
}

// Publishes the copies that wait, after any carried from earlier messages,
// so that names go in place in the order the copies were written. A copy
// that fails is settled as the copy would have been at once: its reason,
// its line, its count.
void publish_waiting(Delivery& delivery) {
  int count = delivery.waiting_count;
  if (count == 0 || delivery.publishing) return;
  delivery.publishing = true;
  publish_carried();
  bool failed[kPublishGroup] = {};
  bool out_of_handles = publish_set(delivery.waiting, count, failed);
  delivery.waiting_count = 0;
  for (int i = 0; i < count; ++i) {
    WaitingCopy& copy = delivery.waiting[i];
    if (failed[i]) settle_copy(publication_failed(copy, delivery.journal), &delivery, -1);
    copy = WaitingCopy{};
  }
  delivery.publishing = false;
  // Without file handles the run cannot go on; nothing of a failed copy is left.
  if (out_of_handles) exit_routine(kExitNoHandles);
}

// At the end of a delivery: carries its waiting copies (carry_copies).
// False when they must be published now.
bool carry_waiting(Delivery& delivery) {
  if (delivery.publishing || !carry_copies(delivery.waiting, delivery.waiting_count)) return false;
  delivery.waiting_count = 0;
  return true;
}

// The delivery whose copies wait, for the work before a line is printed.
Delivery* g_waiting_delivery = nullptr;

void publish_before_print() {
  // The line of a carried copy that failed is told before anything of the
  // delivery under way, and before it those of batches committed earlier.
  if (carried().publishing) return;
  // Where lines are held, those of earlier messages' copies go with their
  // own messages' lines wherever they are told: the batches and the
  // carried copies wait for their turn, rather than be published one by
  // one on this thread for every line a message prints (another run's
  // file skipped, say).
  if (!lines_held()) {
    while (!batches_in_flight().empty()) settle_batch(batches_in_flight().front());
    publish_carried();
  }
  if (g_waiting_delivery != nullptr) publish_waiting(*g_waiting_delivery);
}
// One recipient's copy itself: the pending file, its control record, the
// header and the body. True when the copy was written whole; it is then
// published with its group, which may yet fail (publish_waiting tells it).
// *space_found is the free space that refused the copy, or stays -1.
bool write_copy(Delivery& delivery, Copy& copy, int32_t* space_found) {
  const JournalKey& key = copy.key;
  HeaderField* attachment_name = find_field(delivery.header, kFieldAttachmentName);
  char directory[kMailPathBuffer] = {};
  char path[kOutputPathBuffer] = {};
  Stream* stream = nullptr;
  bool renamed = false;
  bool written = !delivery.body_unreadable && output_directory(copy, directory, sizeof directory);
  if (written) {
    char name[kFileNameBuffer] = {};
    journal_intent(delivery.journal, 'C', key, directory);
    stream = open_unique_stream(path, sizeof path, directory, name, nullptr);
    journal_chosen(delivery.journal, stream != nullptr ? name : nullptr);
    if (stream != nullptr) hold_pending(stream_handle(stream));
    int32_t free_space = mail_free_space();
    written = stream != nullptr && free_space > delivery.minimum_free;
    if (stream != nullptr && !written) *space_found = free_space < 0 ? 0 : free_space;
  }
  if (written && !copy.local) {
    written = stream_write(stream, copy.record.bytes, kControlRecordSize) == kControlRecordSize;
  }
  if (written) {
    if (copy.attachment) {
      const char* name = base_name(copy.parcel.source);
      if (name[0] != '\0') renamed = set_field_value(attachment_name, name) == 1;
    }
    // The header may wait in the stream's buffer for the body.
    written = write_message_header(delivery.header, stream, false) == 1;
    // (void): putting the source name back, for the next copy; a value that
    // could not be copied is absent, as after any memory shortage.
    if (renamed) (void)set_field_value(attachment_name, copy.parcel.source);
    renamed = false;
  }
  if (written && delivery.body.body != nullptr) {
    written = copy_body(delivery.body, stream, delivery.block, delivery.block_size);
  }
  // Written whole: it waits, pending, to be published with its group.
  if (written) {
    dos::Handle handle = stream_release(stream);
    stream = nullptr;
    written = handle != dos::kNoHandle;
    if (written) {
      WaitingCopy& waiting = delivery.waiting[delivery.waiting_count++];
      waiting.handle = handle;
      copy_bounded(waiting.path, path, sizeof waiting.path);
      waiting.attachment = copy.attachment;
      waiting.parcel = copy.parcel;
      copy.parcel = Parcel{};
      waiting.status = copy.status;
      waiting.key = key;
      waiting.journal = delivery.journal;
      copy_bounded(waiting.send_to, copy.send_to, sizeof waiting.send_to);
    }
  }
  if (!written) {
    if (stream != nullptr) stream_abandon(stream);  // the pending copy goes with it
    if (copy.attachment) discard_parcel(&copy.parcel);
  }
  return_body(delivery.body);
  if (delivery.waiting_count == kPublishGroup) publish_waiting(delivery);
  return written;
}

// The folder or file a parcel refused for `why` was to be in: the user's
// folder that is missing (52, 101), the attachment's source (105), the
// parcel folder (131); "" when it cannot be named.
std::string parcel_place(const Delivery& delivery, const Copy& copy, uint16_t why) {
  const char* user = copy.recipient->user != nullptr ? copy.recipient->user : "";
  char folder[kMailPathBuffer] = {};
  if (why == reason::kNoParcelDirectory || why == reason::kUnknownUser) {
    if (!user_directory(folder, sizeof folder, user,
                        why == reason::kNoParcelDirectory ? "IPARCEL" : nullptr)) {
      return "";
    }
    return folder;
  }
  if (why == reason::kParcelCopy) {
    const char* source = field_value(delivery.header, kFieldAttachmentName);
    return source != nullptr ? source : "";
  }
  const OutputPaths& paths = output_paths();
  if (paths.attpath[0] != '\0') {
    copy_bounded(folder, paths.attpath, sizeof folder);
  } else if (copy.local) {
    if (user_directory(folder, sizeof folder, user, "IPARCEL")) {
      (void)append_bounded(folder, sizeof folder, "\\");  // (void): the folder as far as it goes
    }
  } else if (mail_path_in(folder, sizeof folder, "PARCEL\\", "") == nullptr) {
    folder[0] = '\0';
  }
  return folder;
}

// The phases of one recipient's copy, in their order. A phase that refuses
// the copy says why in `outcome` and returns false.

// Begins the copy: its status entry, application, Send-to text and key.
void take_recipient(Delivery& delivery, Copy& copy, const AddressRecord* recipient) {
  copy.recipient = recipient;
  if (delivery.collect) copy.status = append_status(delivery.last);
  if (recipient->application != nullptr) {
    copy_bounded(copy.application, recipient->application, kApplicationLength + 1);
  }
  format_address(copy.send_to, recipient);
  if (copy.status != nullptr) copy.status->address = pool_copy_text(copy.send_to);
  copy.key.field = delivery.journal != nullptr ? delivery.journal->field : 0;
  copy.key.ordinal = delivery.ordinal;
  copy.key.place_hash = text_hash(copy.send_to);
  copy.key.send_to_hash = text_hash64(copy.send_to);
  copy.key.occurrence = delivery.occurrences[copy.key.send_to_hash]++;
}

// Local or remote; false when the recipient is refused here for good (19,
// 53, 101).
bool place_copy(const Delivery& delivery, Copy& copy, CopyOutcome& outcome) {
  const AddressRecord* recipient = copy.recipient;
  const HostValues& host = host_values();
  if (!blank(recipient->workgroup) &&
      !same_prefix_nocase(recipient->workgroup, host.local_workgroup_name, kWorkgroupCompare)) {
    copy.local = false;
  } else {
    uint16_t why = 0;
    bool check = (delivery.mcb_flags & kMcbApplicationCheck) != 0;
    copy.local =
        resolve_local_recipient(copy.application, check, recipient->user, recipient->host, &why);
    if (!copy.local && why != 0) {
      const char* user = recipient->user != nullptr ? recipient->user : "";
      outcome = refused(Tried::kRecipient, why,
                        why == reason::kUnknownUser ? user
                        : why == reason::kNoMailbox ? g_missing_folder
                                                    : "");
      return false;
    }
    // A name the routing directory does not know, at the host's alias: it
    // travels on, which a mistyped name must not do unseen.
    copy.unknown_at_alias = !copy.local && same_name(recipient->host, host.local_host_alias) &&
                            !same_name(recipient->host, host.local_host_name);
  }
  copy.key.local = copy.local;
  return true;
}

// The header as this copy carries it: Send-to, and a Date when it has none;
// whether an attachment goes with it. False when the message's own Date
// does not read: the message is rejected.
bool stamp_header(Delivery& delivery, Copy& copy) {
  // (void): a Send-to that could not be copied is absent, after the
  // out-of-memory signal.
  (void)set_field_value(add_field(delivery.header, kFieldSendTo, true), copy.send_to);
  return_body(delivery.body);

  const char* message_id = field_value(delivery.header, kFieldMessageId);
  if (!blank(message_id)) copy_bounded(copy.message_id, message_id, sizeof copy.message_id);

  HeaderField* date = find_field(delivery.header, kFieldDate);
  if (field_is_blank(date)) {
    // The Date an earlier run gave the message's first copies, so that all
    // its copies carry the same.
    const char* recorded = journal_value(delivery.journal, kJournalDate);
    // A recorded Date that does not read as a date is made afresh: it is no
    // reason to refuse the message.
    if (recorded != nullptr && parse_date_text(recorded) == 0) recorded = nullptr;
    const char* text = recorded != nullptr ? recorded : format_date_time(0, kDeliveryDateOptions);
    HeaderField* added = add_field(delivery.header, kFieldDate, false);
    if (set_field_value(added, text) == 1 && recorded == nullptr) {
      journal_record_value(delivery.journal, kJournalDate, added->value);
    }
  } else if (parse_date_text(date->value) == 0) {
    return false;
  }
  copy.attachment = !field_is_blank(find_field(delivery.header, kFieldAttachmentName));
  return true;
}

// True when an earlier run wrote this copy; the header then changes as its
// turn changed it.
bool served_before(Delivery& delivery, const Copy& copy) {
  char served_parcel[kMaxParcelName + 1] = {};
  if (!journal_served(delivery.journal, copy.key, copy.send_to,
                      field_value(delivery.header, kFieldMessageId), served_parcel)) {
    return false;
  }
  // An earlier run wrote this copy: the header changes its turn makes
  // stay the same, so that the later copies come out as in one run.
  if (copy.attachment && copy.local) {
    // (void): as for Send-to.
    (void)set_field_value(add_field(delivery.header, kFieldAttachment, true), served_parcel);
    remove_first_field(delivery.header, kFieldNetAttachment);
  } else if (copy.attachment) {
    remove_first_field(delivery.header, kFieldAttachment);
  }
  return true;
}

// Standard error: a recipient queued for the host's alias, though no user here.
void tell_alias_queue(const Delivery& delivery, const Copy& copy) {
  if (!copy.unknown_at_alias) return;
  char queue[kMailPathBuffer] = {};
  if (output_directory(copy, queue, sizeof queue)) {
    char message[sizeof Journal::directory + sizeof Journal::name];
    message_label(delivery.journal, message, sizeof message);
    print_alias_queued(message, copy.send_to, host_values().local_host_alias,
                       dos_and_host_path(queue).c_str());
  }
}

// The pending parcel of a copy with an attachment; false when it cannot be
// made (52, 101, 131, 105).
bool make_parcel(Delivery& delivery, Copy& copy, CopyOutcome& outcome) {
  if (!copy.attachment) return true;
  dos::reset_host_fault();
  int why = prepare_parcel(delivery.header, copy.recipient->user, copy.local, &copy.parcel,
                           delivery.journal, &copy.key);
  if (why == 0) return true;
  const auto number = static_cast<uint16_t>(why);
  outcome = refused(Tried::kParcel, number, parcel_place(delivery, copy, number));
  return false;
}

// A remote copy's queue control record.
void fill_queue_record(const Delivery& delivery, Copy& copy) {
  const AddressRecord* recipient = copy.recipient;
  if (!copy.local) {
    fill_control_record(&copy.record, delivery.sender, *recipient,
                        {.attachment_name = copy.parcel.name,
                         .mcb_flags = delivery.mcb_flags,
                         .sixth_option = delivery.sixth_mark != 0,
                         .message_id = copy.message_id,
                         .application_name = field_value(delivery.header, kFieldApplicationName)});
  }
}

// The attachment copied into the parcel; false when it could not be (105).
bool fill_parcel(Delivery& delivery, Copy& copy, CopyOutcome& outcome) {
  if (!copy.attachment) return true;
  dos::reset_host_fault();
  if (copy_parcel_data(copy.parcel.source, &copy.parcel, &delivery.header, copy.local)) {
    return true;
  }
  outcome = refused(Tried::kParcelData, reason::kParcelCopy,
                    parcel_place(delivery, copy, reason::kParcelCopy));
  return false;
}

// The copy written whole, to wait for its group's publication; false when
// it could not be (130).
bool write_pending(Delivery& delivery, Copy& copy, CopyOutcome& outcome) {
  dos::reset_host_fault();
  int32_t space_found = -1;
  if (write_copy(delivery, copy, &space_found)) return true;
  char folder[kMailPathBuffer] = {};
  if (!output_directory(copy, folder, sizeof folder)) folder[0] = '\0';
  outcome = refused(Tried::kCopy, reason::kCopyFailed, folder);
  outcome.space_found = space_found;
  outcome.space_wanted = delivery.minimum_free;
  return false;
}

// One recipient's copy, phase by phase, to its outcome. False when the
// message is rejected (its Date does not read).
bool deliver_one(Delivery& delivery, Copy& copy, CopyOutcome& outcome) {
  if (!place_copy(delivery, copy, outcome)) return true;
  if (!stamp_header(delivery, copy)) return false;
  if (!served_before(delivery, copy)) {
    tell_alias_queue(delivery, copy);
    if (!make_parcel(delivery, copy, outcome)) return true;
    fill_queue_record(delivery, copy);
    if (!fill_parcel(delivery, copy, outcome)) return true;
    if (!write_pending(delivery, copy, outcome)) return true;
  }
  outcome.served = true;
  return true;
}

// One recipient, its copy tried and its outcome settled. False when the
// message is rejected.
bool deliver_recipient(Delivery& delivery, const AddressRecord* recipient) {
  Copy copy;
  take_recipient(delivery, copy, recipient);
  CopyOutcome outcome;
  const bool go_on = deliver_one(delivery, copy, outcome);
  ++delivery.ordinal;
  ++delivery.tally.yielded;
  if (!go_on) return false;
  outcome.send_to = copy.send_to;
  outcome.status = copy.status;
  outcome.journal = delivery.journal;
  outcome.key = copy.key;
  settle_copy(outcome, &delivery, -1);
  return true;
}

}  // namespace

// What is printed next needs work first while copies wait anywhere.
void update_before_print() {
  bool waiting =
      g_waiting_delivery != nullptr || carried().count > 0 || !batches_in_flight().empty();
  set_before_print(waiting ? publish_before_print : nullptr);
}

void settle_carried_failure(WaitingCopy& copy, int* failures, int line_base) {
  settle_copy(publication_failed(copy, copy.journal), nullptr, copy.owner, failures, line_base);
}

void release_recipient_statuses(RecipientStatus* head) {
  if (head == nullptr) return;
  RecipientStatus* entry = head->next;
  head->next = nullptr;
  while (entry != nullptr) {
    RecipientStatus* next = entry->next;
    pool_release_ref(&entry->address);
    pool_release(entry);
    entry = next;
  }
}

int print_delivery_error(int index) {
  if (index < 0 || index >= kDeliveryErrorCount) return 0;
  print_line("    %s\r", kDeliveryErrorTexts[index]);
  if (index == kIncorrectSender) finish_iteration();
  return index <= kIncorrectSender ? 1 : 0;
}

bool check_mcb_options(const char* value) {
  if (value == nullptr) return true;
  for (int position = 0; position < kMcbPositions && value[position] != '\0'; ++position) {
    if (strchr(kMcbAllowed[position], value[position]) == nullptr) return false;
  }
  return true;
}

uint8_t parse_mcb_options(const char* value, uint8_t* sixth_mark) {
  if (value == nullptr) value = "";
  while (is_space(*value)) ++value;
  char letters[kMcbPositions] = {};
  for (int position = 0; position < kMcbPositions && value[position] != '\0'; ++position) {
    letters[position] = upper_char(value[position]);
  }
  uint8_t flags = 0;
  if (letters[0] == 'Y') flags |= 0x04;
  if (letters[1] == 'Y') flags |= 0x08;
  if (letters[2] != 'N') flags |= 0x10;
  if (letters[3] == 'U') flags |= 0x01;
  if (letters[3] == 'O') flags |= 0x02;
  if (letters[4] != 'P') flags |= 0x40;
  if (letters[5] == 'Y' && sixth_mark != nullptr) *sixth_mark = 1;
  return flags;
}

bool resolve_local_recipient(char* application, bool check, const char* user, const char* host,
                             uint16_t* reason) {
  *reason = 0;
  const HostValues& values = host_values();
  bool at_name = same_name(host, values.local_host_name);
  bool at_alias = same_name(host, values.local_host_alias);
  if (!at_name && !at_alias) return false;
  if (same_name(user, "Admin") && at_alias && !at_name) {
    *reason = reason::kAdminAtAlias;
    return false;
  }
  const RoutingRecord* entry = look_up(kUserEntry, user != nullptr ? user : "");
  if (entry == nullptr) {
    if (at_name) *reason = reason::kUnknownUser;
    return false;
  }
  char default_application[kApplicationLength + 2] = {};
  copy_bounded(default_application, entry->text(kDefaultApplicationOffset),
               sizeof default_application);

  if (same_name(application, "EMAIL")) application[0] = '\0';
  if (application[0] == '\0') check = true;
  char directory[kMailPathBuffer] = {};
  if (application[0] != '\0' && check) {
    if (!user_directory(directory, sizeof directory, user, nullptr) ||
        path_kind(directory, true) != 1) {
      *reason = reason::kNoMailbox;
      copy_bounded(g_missing_folder, directory, sizeof g_missing_folder);
      return false;
    }
    if (!user_directory(directory, sizeof directory, user, application) ||
        path_kind(directory, true) != 1) {
      application[0] = '\0';
    }
  }
  if (!check || application[0] != '\0' || default_application[0] == '\0') return true;
  // (void): both hold an application name of the routing directory's width.
  (void)assign_bounded(application, kApplicationLength + 2, default_application);
  if (user_directory(directory, sizeof directory, user, application) &&
      path_kind(directory, true) == 1)
    return true;
  copy_bounded(g_missing_folder, directory, sizeof g_missing_folder);
  application[0] = '\0';
  *reason = reason::kNoMailbox;
  return false;
}

int deliver_recipients(HeaderField* recipient_field, HeaderField** header, Stream* body,
                       uint16_t local_marker, int32_t minimum_free, bool collect_statuses,
                       RecipientStatus* status, DeliveryTally* tally, Journal* journal) {
  Delivery delivery(*header);
  delivery.journal = journal;
  delivery.collect = collect_statuses;
  delivery.local_marker = local_marker;
  delivery.minimum_free = minimum_free;
  if (body != nullptr) {
    delivery.block = static_cast<char*>(pool_get(kBodyBlock, 1, false));
    delivery.block_size = kBodyBlock;
    if (delivery.block == nullptr) {
      delivery.block = delivery.small;
      delivery.block_size = sizeof delivery.small;
    }
    // A body whose place cannot be found fails every copy: a copy from an
    // unknown place, or without its body, must not pass for the message.
    delivery.body_unreadable = !find_body(delivery.body, body, delivery.block, delivery.block_size);
  }

  // The sender, once for all recipients.
  const char* sender_text = field_value(*header, kFieldSender);
  if (blank(sender_text)) {
    const char* from = field_value(*header, kFieldFrom);
    if (blank(from)) {
      status->reason = reason::kBadSender;
      print_delivery_error(kMissingSender);
      return -1;
    }
    HeaderField* sender = add_field(*header, kFieldSender, true);
    (void)set_field_value(sender, from);  // (void): the line below takes From itself
    sender_text = sender != nullptr && sender->value != nullptr ? sender->value : from;
  }
  const char* cursor = sender_text;
  uint16_t flags = scan_address(cursor, &delivery.sender);
  if (flags != 0) {
    clear_address(&delivery.sender);
    status->reason = sender_reason(flags);
    print_delivery_error(kIncorrectSender);
    return -1;
  }

  const char* options = field_value(*header, kFieldMcbOptions);
  if (blank(options)) {
    delivery.mcb_flags = kMcbBlankFlags;
  } else if (!check_mcb_options(options)) {
    status->reason = reason::kBadMcbOptions;
    return -1;
  } else {
    delivery.mcb_flags = parse_mcb_options(options, &delivery.sixth_mark);
  }

  delivery.last = status;
  while (collect_statuses && delivery.last->next != nullptr) delivery.last = delivery.last->next;

  AddressRecord* list = recipient_field != nullptr ? recipient_field->address_list : nullptr;
  AddressRecord recipient;
  // A '&' list that cannot be read is told to note_unreadable_list as the
  // iteration meets it, so its entry stands where its members would.
  set_unreadable_list_hook(note_unreadable_list, &delivery);
  // Copies wait to be published together; whatever is printed meanwhile
  // first publishes them, so that a failed one is told in its turn.
  g_waiting_delivery = &delivery;
  set_before_print(publish_before_print);
  // At the end, the last copies may be carried on to a later publication;
  // lines printed meanwhile still publish them first.
  auto publish_all = [&delivery](bool may_carry) {
    if (!may_carry || !carry_waiting(delivery)) publish_waiting(delivery);
    g_waiting_delivery = nullptr;
    update_before_print();
  };
  for (int more = next_recipient(&recipient, list, true, false); more == 1;
       more = next_recipient(&recipient, list, false, false)) {
    if (!deliver_recipient(delivery, &recipient)) {
      publish_all(false);
      set_unreadable_list_hook(nullptr, nullptr);
      status->reason = reason::kBadDate;
      finish_iteration();
      return -1;
    }
  }
  publish_all(true);
  set_unreadable_list_hook(nullptr, nullptr);
  if (tally != nullptr) *tally = delivery.tally;
  return delivery.tally.served;
}

}  // namespace vorlick