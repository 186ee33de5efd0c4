// sealing.cc: completes the envelope of one message and has it delivered.
//
// The steps run in a fixed order; the first that fails sets the message's
// reason and ends sealing, and the report (with -Q) is written after every
// outcome. Relies on the header field list, the identifiers, the routing
// directory's host record, the path checks, recipient expansion, delivery
// and the report. Prints nothing; reports by its result and the reason.
#include "seal/sealing.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "util/messages.h"
#include "util/paths.h"
#include "util/pool.h"
#include "util/text.h"
#include "message/field_table.h"
#include "message/header_field_list.h"
#include "install/installation.h"
#include "install/routing_directory.h"
#include "recipients/recipient_expansion.h"
#include "seal/delivery.h"
#include "seal/identifier.h"
#include "seal/journal.h"
#include "seal/report.h"

namespace vorlick {
namespace {

// The application name given when none is set: this program has none.
constexpr char kDefaultApplicationName[] = "";
constexpr char kDefaultMcbOptions[] = "NNYNA";
constexpr char kDefaultMcbType[] = "0";
// Local copies carry this local flag.
constexpr uint16_t kLocalMarker = 1;
// Room for an attachment path to be tested; longer names exist nowhere.
constexpr size_t kAttachmentPathRoom = 256;

// Gives the field its default when it is missing or empty.
void give_default(HeaderField*& head, const char* name, const char* value) {
  if (!field_is_blank(find_field(head, name))) return;
  // (void): a default that could not be copied is absent, after the
  // out-of-memory signal; the fields set below say so too.
  (void)set_field_value(add_field(head, name, false), value);
}

bool has_value(const HeaderField* field) { return !field_is_blank(field); }

// True when a file of that name exists; a folder is no file, and a name
// longer than an attachment path can be names none.
bool file_exists(const char* name) {
  return strlen(name) < kAttachmentPathRoom && path_kind(name, true) == 0;
}

// What one sealing keeps while it delivers field after field.
struct Sealing {
  HeaderField*& head;
  Stream* message;
  int32_t minimum_free;
  RecipientStatus* status;
  Journal* journal;
  RecipientStatus* last = nullptr;  // the status chain's last entry
  SealTally tally;
  int unreadable = 0;          // '+' lists of the field being expanded that could not be read
  const char* path = nullptr;  // the message file, for the operator
};

// A '+' list whose file could not be read while a field was expanded: its
// members were not served, for a cause that may pass.
void note_unreadable_list(const char* list_name, void* context) {
  auto* sealing = static_cast<Sealing*>(context);
  ++sealing->unreadable;
  ++sealing->tally.waiting;
  char message[sizeof Journal::directory + sizeof Journal::name] = {};
  if (sealing->journal != nullptr) {
    snprintf(message, sizeof message, "%s%s", sealing->journal->directory, sealing->journal->name);
  }
  print_refusal(message, list_name != nullptr ? list_name : "", reason::kCopyFailed,
                kListUnreadDetail);
  RecipientStatus* last = sealing->status;
  while (last->next != nullptr) last = last->next;
  auto* entry = static_cast<RecipientStatus*>(pool_get(sizeof(RecipientStatus), 1, true));
  if (entry == nullptr) {
    signal_out_of_memory();
    return;
  }
  entry->address = pool_copy_text(list_name != nullptr ? list_name : "");
  entry->reason = reason::kCopyFailed;
  last->next = entry;
}

// A place in a list file that yields no recipient, told on standard error
// whatever the switches: the message, the list file (DOS and host path), its
// line and text, and what is wrong with it.
void note_list_line(const ListLine& line, void* context) {
  const char* message = static_cast<const Sealing*>(context)->path;
  const char* what = line.fault == kListNested ? "a distribution list, which no list may hold"
                     : line.fault == kListCannotParse ? "no address could be read there"
                                                      : "not a valid address";
  std::fprintf(stderr, "vorlick: %s: list file %s, line %u: \"%s\": %s; passed over\n",
               message != nullptr ? message : "", dos_and_host_path(line.file).c_str(),
               static_cast<unsigned>(line.line), line.text != nullptr ? line.text : "", what);
}

// Expands a field's addresses, noting the '+' lists that could not be read.
void expand_field(Sealing& sealing, HeaderField* field) {
  sealing.unreadable = 0;
  set_unreadable_list_hook(note_unreadable_list, &sealing);
  expand_field_addresses(field, true, false);
  set_unreadable_list_hook(nullptr, nullptr);
}

// Delivers to one recipient field (`place`: 0 To or Send-to, 1 Copies-to, 2
// cc); adds the copies to the tally. False when the message failed. With
// `needs_recipient`, a field that yields nobody at all fails with reason 2.
bool deliver_field(Sealing& sealing, HeaderField* field, uint8_t place, bool needs_recipient) {
  if (sealing.journal != nullptr) sealing.journal->field = place;
  DeliveryTally tally;
  // Statuses are always collected: they tell whether anything at all could
  // be written, whether or not a report is asked for.
  int copies =
      deliver_recipients(field, &sealing.head, sealing.message, kLocalMarker, sealing.minimum_free,
                         true, sealing.status, &tally, sealing.journal);
  sealing.tally.served += tally.served;
  sealing.tally.waiting += tally.passing;
  if (copies < 0) return false;
  if (needs_recipient && tally.yielded == 0 && tally.unreadable == 0 && sealing.unreadable == 0) {
    sealing.status->reason = reason::kNoRecipients;
    return false;
  }
  sealing.tally.copies += copies;
  return true;
}

// Could `text` be what via_host_default made: the host's name and alias
// joined by a dot, within the field's length, no control character?
bool plausible_via_host(const char* text) {
  size_t length = strlen(text);
  if (length == 0 || length > kViaHostLength || strchr(text, '.') == nullptr) return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return false;
  }
  return true;
}

// An identifier field: the value an earlier run of this message assigned,
// or a new identifier (recorded). The time of the identifier, for the
// conversation identifier that follows it.
int32_t assign_identifier(HeaderField*& head, Journal* journal, const char* name,
                          const char* recorded_name, uint8_t type, int32_t base_time) {
  const char* recorded = journal_value(journal, recorded_name);
  if (recorded != nullptr && identifier_valid(read_identifier(recorded))) {
    (void)set_field_value(add_field(head, name, false), recorded);  // (void): as for defaults
    return identifier_time(read_identifier(recorded));
  }
  MessageIdentifier id = new_identifier(type, base_time);
  char text[kIdentifierTextSize];
  identifier_text(id, text);
  (void)set_field_value(add_field(head, name, false), text);  // (void): as for defaults
  journal_record_value(journal, recorded_name, text);
  return identifier_time(id);
}

// Message-id: a new one when it is missing (its time in *message_time),
// else it must be an identifier. False when the message failed.
bool check_message_id(Sealing& sealing, int32_t* message_time) {
  HeaderField* message_id = find_field(sealing.head, kFieldMessageId);
  if (field_is_blank(message_id)) {
    *message_time = assign_identifier(sealing.head, sealing.journal, kFieldMessageId,
                                      kJournalMessageId, kMessageIdentifierType, 0);
  } else if (!identifier_valid(read_identifier(message_id->value))) {
    sealing.status->reason = reason::kBadMessageId;
    return false;
  }
  return true;
}

// Conversation-id: a message that answers another continues its
// conversation and gets none of its own; one given must be an identifier.
// False when the message failed.
bool check_conversation_id(Sealing& sealing, int32_t message_time) {
  HeaderField*& head = sealing.head;
  HeaderField* conversation_id = find_field(head, kFieldConversationId);
  if (field_is_blank(conversation_id)) {
    if (field_is_blank(find_field(head, kFieldInReplyTo))) {
      assign_identifier(head, sealing.journal, kFieldConversationId, kJournalConversationId,
                        kConversationIdentifierType, message_time);
    }
  } else if (!identifier_valid(read_identifier(conversation_id->value))) {
    sealing.status->reason = reason::kBadConversationId;
    return false;
  }
  return true;
}

// The application fields' defaults, "Via-host" among them. False when the
// host record could not be read: the message waits for a run that can.
bool fill_application_fields(Sealing& sealing) {
  HeaderField*& head = sealing.head;
  Journal* journal = sealing.journal;
  give_default(head, kFieldApplicationName, kDefaultApplicationName);
  give_default(head, kFieldMcbOptions, kDefaultMcbOptions);
  give_default(head, kFieldMcbType, kDefaultMcbType);
  if (!field_is_blank(find_field(head, kFieldViaHost))) return true;
  // The host record may change between runs; a message's copies carry one text.
  const char* recorded = journal_value(journal, kJournalViaHost);
  // A recorded text that is no "NAME.ALIAS" is made afresh.
  if (recorded != nullptr && !plausible_via_host(recorded)) recorded = nullptr;
  char via_host[kViaHostLength + 1];
  if (recorded == nullptr) {
    uint32_t read_faults = routing_directory_read_faults();
    recorded = via_host_default(via_host);
    // A host record that could not be read is no text to give every copy.
    if (routing_directory_read_faults() != read_faults) return false;
    journal_record_value(journal, kJournalViaHost, recorded);
  }
  (void)set_field_value(add_field(head, kFieldViaHost, false),
                        recorded);  // (void): as for defaults
  return true;
}

// "In-reply-to" must be an identifier and "Attachment-name" must name a
// file. False when the message failed.
bool check_references(Sealing& sealing) {
  HeaderField* in_reply_to = find_field(sealing.head, kFieldInReplyTo);
  if (has_value(in_reply_to) && !identifier_valid(read_identifier(in_reply_to->value))) {
    sealing.status->reason = reason::kBadInReplyTo;
    return false;
  }
  HeaderField* attachment = find_field(sealing.head, kFieldAttachmentName);
  if (has_value(attachment) && !file_exists(attachment->value)) {
    sealing.status->reason = reason::kNoAttachmentFile;
    return false;
  }
  return true;
}

// Delivers to the explicit recipient list, which replaces To, Copies-to and
// cc: a copy of "Send-to", expanded, is the one recipient field.
SealOutcome deliver_send_to(Sealing& sealing, const HeaderField* send_to) {
  RecipientStatus* status = sealing.status;
  HeaderField* recipients = nullptr;
  HeaderField* field = add_field(recipients, kFieldSendTo, false);
  SealOutcome result = SealOutcome::kFailed;
  if (set_field_value(field, send_to->value) == 1) expand_field(sealing, field);
  if (field != nullptr && field->address_list != nullptr) {
    if (deliver_field(sealing, field, 0, true)) result = SealOutcome::kSealed;
  } else if (sealing.unreadable > 0) {
    // Nobody to serve now; the lists that could not be read may be later.
    result = SealOutcome::kSealed;
  } else if (status->reason == 0) {
    status->reason = reason::kNoRecipients;
  }
  free_field_list(recipients);
  return result;
}

// Delivers to "To", which must yield someone, then to "Copies-to" and "cc".
SealOutcome deliver_to_copies_cc(Sealing& sealing) {
  HeaderField* to = find_field(sealing.head, kFieldTo);
  if (to == nullptr) {
    sealing.status->reason = reason::kNoRecipientField;
    return SealOutcome::kFailed;
  }
  sealing.unreadable = 0;
  if (to->address_list == nullptr) expand_field(sealing, to);
  if (to->address_list == nullptr && sealing.unreadable == 0) {
    sealing.status->reason = reason::kNoRecipients;
    return SealOutcome::kFailed;
  }
  if (to->address_list != nullptr && !deliver_field(sealing, to, 0, true)) {
    return SealOutcome::kFailed;
  }
  uint8_t place = 1;
  for (const char* name : {kFieldCopiesTo, kFieldCc}) {
    HeaderField* field = find_field(sealing.head, name);
    uint8_t this_place = place++;
    if (field == nullptr) continue;
    sealing.unreadable = 0;
    if (field->address_list == nullptr) expand_field(sealing, field);
    if (field->address_list == nullptr) continue;
    if (!deliver_field(sealing, field, this_place, false)) return SealOutcome::kFailed;
  }
  return SealOutcome::kSealed;
}

// Sealing without the report: identifiers, application fields, the
// references checked, then delivery to each recipient field. Its outcome
// before the causes that may pass are weighed.
SealOutcome seal_steps(Sealing& sealing, uint16_t application_defaults) {
  int32_t message_time = 0;
  if (!check_message_id(sealing, &message_time)) return SealOutcome::kFailed;
  if (!check_conversation_id(sealing, message_time)) return SealOutcome::kFailed;
  // A host record that could not be read keeps the message (seal_message
  // sees the read fault).
  if (application_defaults != 0 && !fill_application_fields(sealing)) return SealOutcome::kKept;
  if (!check_references(sealing)) return SealOutcome::kFailed;
  HeaderField* send_to = find_field(sealing.head, kFieldSendTo);
  if (has_value(send_to)) return deliver_send_to(sealing, send_to);
  return deliver_to_copies_cc(sealing);
}

}  // namespace

const char* message_reason_text(int reason) {
  switch (reason) {
    case reason::kNoRecipients:
      return "a recipient field yields no recipient";
    case reason::kNoRecipientField:
      return "no \"To\" and no \"Send-to\" field";
    case reason::kNoAttachmentFile:
      return "\"Attachment-name\" names no file";
    case reason::kBadMessageId:
      return "\"Message-id\" is no identifier";
    case reason::kBadInReplyTo:
      return "\"In-reply-to\" is no identifier";
    case reason::kBadConversationId:
      return "\"Conversation-id\" is no identifier";
    default:
      return "no known meaning";
  }
}

char* via_host_default(char* output) {
  char name[kHostNameField + 1] = {};
  char alias[kHostAliasField + 1] = {};
  // Both texts from one reading of the record, as stored now.
  if (const RoutingRecord* record = read_host_record()) {
    copy_bounded(name, record->text(kHostNameOffset), sizeof name);
    copy_bounded(alias, record->text(kHostAliasOffset), sizeof alias);
  }
  char joined[sizeof name + 1 + sizeof alias];
  copy_to_end(copy_to_end(copy_to_end(joined, name), "."), alias);
  copy_bounded(output, joined, kViaHostLength + 1);
  return output;
}

SealOutcome seal_message(HeaderField*& head, Stream* message, uint16_t application_defaults,
                         int32_t minimum_free, const char* path, bool report, Journal* journal,
                         SealTally* tally) {
  RecipientStatus status;
  Sealing sealing{head, message, minimum_free, &status, journal, nullptr, SealTally{}, 0};
  uint32_t read_faults = routing_directory_read_faults();
  // Every look-up of the message reads one routing directory, opened once.
  hold_routing_directory();
  sealing.path = path;
  set_list_line_hook(note_list_line, &sealing);
  SealOutcome result = seal_steps(sealing, application_defaults);
  set_list_line_hook(nullptr, nullptr);
  release_routing_directory();
  // A routing directory entry that could not be read was taken for a
  // missing one (an unknown user, a name without a list): what was decided
  // from it may be wrong, and a later run may read it. Keep the message;
  // its journal spares the recipients already served.
  if (routing_directory_read_faults() != read_faults) {
    result = SealOutcome::kKept;
    ++sealing.tally.waiting;
  }
  // Someone was not served for a cause that may pass (no room, a file that
  // could not be made, a list file that could not be read): keep the
  // message for a later run instead of throwing it away as sealed, however
  // many others were served. The journal tells the later run whom.
  if (result == SealOutcome::kSealed && sealing.tally.waiting > 0) result = SealOutcome::kKept;
  sealing.tally.reason = status.reason;
  if (tally != nullptr) *tally = sealing.tally;
  if (report) {
    write_report(head, message, &status, path);
  } else {
    release_recipient_statuses(&status);
  }
  return result;
}

}  // namespace vorlick
