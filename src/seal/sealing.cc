// sealing.cc: completes the envelope of one message and has it delivered.
//
// The steps run in a fixed order; the first that fails sets the message's
// reason and ends sealing, and the report (with -Q) is written after every
// outcome. Relies on the header field list, the identifiers, the routing
// directory's host record, the path checks, recipient expansion, delivery
// and the report. Prints nothing; reports by its result and the reason.
#include "seal/sealing.h"

#include <cstring>
#include <initializer_list>

#include "address/recipient_expansion.h"
#include "install/routing_directory.h"
#include "message/field_table.h"
#include "message/header_field_list.h"
#include "seal/delivery.h"
#include "seal/identifier.h"
#include "seal/report.h"
#include "util/paths.h"
#include "util/text.h"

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

// Adds `name` at the end of the header with the text of `id`.
void add_identifier_field(HeaderField*& head, const char* name, const MessageIdentifier& id) {
  char text[kIdentifierTextSize];
  set_field_value(add_field(head, name, false), identifier_text(id, text));
}

// Gives the field its default when it is missing or empty.
void give_default(HeaderField*& head, const char* name, const char* value) {
  if (!field_is_blank(find_field(head, name))) return;
  set_field_value(add_field(head, name, false), value);
}

bool has_value(const HeaderField* field) { return !field_is_blank(field); }

// True when a file of that name exists; a folder is no file.
bool file_exists(const char* name) {
  char path[kAttachmentPathRoom];
  if (strlen(name) >= sizeof path) return false;
  strcpy(path, name);
  return path_kind(path, true) == 0;
}

// A failure whose cause may pass: free space, a copy or a parcel that could
// not be made or filled. Another run may well succeed.
bool is_passing_failure(uint16_t number) {
  return number == reason::kCopyFailed || number == reason::kParcelCreate ||
         number == reason::kParcelCopy;
}

bool any_passing_failure(const RecipientStatus* status) {
  for (const RecipientStatus* entry = status->next; entry != nullptr; entry = entry->next) {
    if (is_passing_failure(entry->reason)) return true;
  }
  return false;
}

// Delivers to one recipient field; adds the copies to *total. False when the
// message failed.
bool deliver_field(HeaderField* field, HeaderField*& head, Stream* message, int32_t minimum_free,
                   RecipientStatus* status, int* total) {
  // Statuses are always collected: they tell whether anything at all could
  // be written, whether or not a report is asked for.
  int copies = deliver_recipients(field, &head, message, kLocalMarker, minimum_free, true, status);
  if (copies < 0) return false;
  *total += copies;
  return true;
}

// Steps 1 to 7: the result of sealing without the report.
int seal_steps(HeaderField*& head, Stream* message, uint16_t application_defaults,
               int32_t minimum_free, RecipientStatus* status) {
  // Message identifier.
  int32_t message_time = 0;
  HeaderField* message_id = find_field(head, kFieldMessageId);
  if (field_is_blank(message_id)) {
    MessageIdentifier id = new_identifier(kMessageIdentifierType, 0);
    message_time = identifier_time(id);
    add_identifier_field(head, kFieldMessageId, id);
  } else if (!identifier_valid(read_identifier(message_id->value))) {
    status->reason = reason::kBadMessageId;
    return kSealFailed;
  }

  // Conversation identifier: a message that answers another continues its
  // conversation and gets none of its own.
  HeaderField* conversation_id = find_field(head, kFieldConversationId);
  if (field_is_blank(conversation_id)) {
    if (field_is_blank(find_field(head, kFieldInReplyTo))) {
      add_identifier_field(head, kFieldConversationId,
                           new_identifier(kConversationIdentifierType, message_time));
    }
  } else if (!identifier_valid(read_identifier(conversation_id->value))) {
    status->reason = reason::kBadConversationId;
    return kSealFailed;
  }

  if (application_defaults != 0) {
    give_default(head, kFieldApplicationName, kDefaultApplicationName);
    give_default(head, kFieldMcbOptions, kDefaultMcbOptions);
    give_default(head, kFieldMcbType, kDefaultMcbType);
    if (field_is_blank(find_field(head, kFieldViaHost))) {
      char via_host[kViaHostLength + 1];
      set_field_value(add_field(head, kFieldViaHost, false), via_host_default(via_host));
    }
  }

  HeaderField* in_reply_to = find_field(head, kFieldInReplyTo);
  if (has_value(in_reply_to) && !identifier_valid(read_identifier(in_reply_to->value))) {
    status->reason = reason::kBadInReplyTo;
    return kSealFailed;
  }

  HeaderField* attachment = find_field(head, kFieldAttachmentName);
  if (has_value(attachment) && !file_exists(attachment->value)) {
    status->reason = reason::kNoAttachmentFile;
    return kSealFailed;
  }

  int total = 0;
  // An explicit recipient list replaces To, Copies-to and cc.
  HeaderField* send_to = find_field(head, kFieldSendTo);
  if (has_value(send_to)) {
    HeaderField* recipients = nullptr;
    HeaderField* field = add_field(recipients, kFieldSendTo, false);
    int result = kSealFailed;
    if (set_field_value(field, send_to->value) == 1 &&
        expand_field_addresses(field, true, false) > 0) {
      if (deliver_field(field, head, message, minimum_free, status, &total)) result = total;
    } else if (status->reason == 0) {
      status->reason = reason::kNoRecipients;
    }
    free_field_list(recipients);
    return result;
  }

  HeaderField* to = find_field(head, kFieldTo);
  if (to == nullptr) {
    status->reason = reason::kNoRecipientField;
    return kSealFailed;
  }
  if (to->address_list == nullptr) expand_field_addresses(to, true, false);
  if (to->address_list == nullptr) {
    status->reason = reason::kNoRecipients;
    return kSealFailed;
  }
  if (!deliver_field(to, head, message, minimum_free, status, &total)) return kSealFailed;

  for (const char* name : {kFieldCopiesTo, kFieldCc}) {
    HeaderField* field = find_field(head, name);
    if (field == nullptr) continue;
    if (field->address_list == nullptr) expand_field_addresses(field, true, false);
    if (field->address_list == nullptr) continue;
    if (!deliver_field(field, head, message, minimum_free, status, &total)) return kSealFailed;
  }
  return total;
}

}  // namespace

char* via_host_default(char* output) {
  char name[kHostNameField + 1] = {};
  char alias[kHostAliasField + 1] = {};
  // The record buffer is shared: take each text before the next read.
  if (const RoutingRecord* record = read_host_record()) {
    copy_bounded(name, record->text(kHostNameOffset), sizeof name);
  }
  if (const RoutingRecord* record = read_host_record()) {
    copy_bounded(alias, record->text(kHostAliasOffset), sizeof alias);
  }
  char joined[sizeof name + 1 + sizeof alias];
  copy_to_end(copy_to_end(copy_to_end(joined, name), "."), alias);
  copy_bounded(output, joined, kViaHostLength + 1);
  return output;
}

int seal_message(HeaderField*& head, Stream* message, uint16_t application_defaults,
                 int32_t minimum_free, const char* path, bool report) {
  RecipientStatus status;
  clear_unopened_list_files();
  int result = seal_steps(head, message, application_defaults, minimum_free, &status);
  // Nothing was written, and what stopped it may pass (no room, a file that
  // could not be made, a list file that could not be read): keep the
  // message for a later run instead of throwing it away as sealed.
  if (result == 0 && (any_passing_failure(&status) || unopened_list_files() > 0)) {
    result = kSealKept;
  }
  if (report) {
    write_report(head, message, &status, path);
  } else {
    release_recipient_statuses(&status);
  }
  return result;
}

}  // namespace vorlick
