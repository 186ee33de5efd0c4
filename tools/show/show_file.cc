// show_file.cc: the readable form of copies, parcels and reports.
//
// Relies on the queue control record's layout (seal/control_record.h), the
// identifier reader (seal/identifier.h) and the program's message reader,
// which reads the message part of a file through a stream over its bytes in
// memory (util/stream.h), as the program would read it from disk.
// Reason numbers of reports are shown with their meaning (the numbers of
// sealing and delivery). Every time is shown in one form, UTC in ISO 8601
// ("1991-06-05 10:00:01Z"): the queue control record's local time and a
// "Date" text (read by the program's own date parser) are turned into UTC
// with the zone offset of the station's TZ, as the program turns them into
// time values. Texts that came from the file are escaped (text_escape.h).
// Host files and the ordinary heap are used freely; nothing here fails
// loudly, a part that cannot be read is described as such.
#include "show_file.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <vector>

#include "util/messages.h"
#include "util/stream.h"
#include "address/address_format.h"
#include "message/header_field_list.h"
#include "message/message_reader.h"
#include "time/date_format.h"
#include "time/date_parse.h"
#include "seal/control_record.h"
#include "seal/delivery.h"
#include "seal/identifier.h"
#include "seal/sealing.h"

#include "text_escape.h"

namespace vorlick::show {

namespace {

using namespace control_record;

// The byte that DOS programs use to mark the end of a text. describe_message only reports where it
// first occurs and does not cut the body there.
constexpr char kCtrlZ = 0x1A;

// A text field of the record, escaped for the terminal.
std::string text_at(const uint8_t* record, size_t offset, size_t width) {
  const char* start = reinterpret_cast<const char*>(record + offset);
  return terminal_text(std::string(start, strnlen(start, width)));
}

// Packed decimal, one digit per half byte: 0x59 gives 5 * 10 + 9 = 59. The digits are not checked,
// so a damaged byte such as 0x1F gives 10 + 15 = 25 rather than a fault.
int from_bcd(uint8_t value) { return (value >> 4) * 10 + (value & 0x0F); }

// The time value of a local wall time, as the program counts it: the
// fields read as UTC, plus the zone offset (seconds west).
int64_t local_time_value(int year, int month, int day, int hour, int minute, int second) {
  struct tm fields = {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return static_cast<int64_t>(timegm(&fields)) + zone_offset();
}

// When the queue control record says the copy was queued, as a time value.
int64_t queued_time(const uint8_t* record) {
  uint16_t day_number = static_cast<uint16_t>(record[kQueueDate] | (record[kQueueDate + 1] << 8));
  int year = 0, month = 0, day = 0;
  queue_date_of(day_number, &year, &month, &day);
  return local_time_value(year, month, day, from_bcd(record[kQueueHour]),
                          from_bcd(record[kQueueMinute]), from_bcd(record[kQueueSecond]));
}

// A "Date" text in the one form of times: "-" when there is none, "No-date"
// for the words that stand for no date, "(bad Date)" for one the program's
// parser rejects (the run refuses such a message with reason 24).
std::string date_text(const std::string& value) {
  if (value.find_first_not_of(" \t") == std::string::npos) return "-";
  TimeValue t = parse_date_text(value.c_str());
  if (t == 0) return "(bad Date)";
  if (t == kNoDateValue) return "No-date";
  return utc_time_text(t);
}

// Names the set bits in the order of the table, not of their values: 0x05 gives "option-1=Y
// option-4=U". The table covers all eight bits, so "none" is returned for 0 alone.
std::string option_names(uint8_t flags) {
  struct Name {
    uint8_t bit;
    const char* name;
  };
  static constexpr Name kNames[] = {
      {0x04, "option-1=Y"}, {0x08, "option-2=Y"},        {0x10, "option-3"},  {0x01, "option-4=U"},
      {0x02, "option-4=O"}, {0x40, "application-check"}, {0x80, "workgroup"}, {0x20, "bit-0x20"},
  };
  std::string names;
  for (const Name& n : kNames) {
    if ((flags & n.bit) == 0) continue;
    if (!names.empty()) names += ' ';
    names += n.name;
  }
  return names.empty() ? "none" : names;
}

std::string describe_identifier(const std::string& text) {
  if (text.empty()) return "(none)";
  MessageIdentifier id = read_identifier(text.c_str());
  if (!identifier_valid(id)) return terminal_text(text) + " (not a valid identifier)";
  std::string when = utc_time_text(identifier_time(id));
  uint8_t type = identifier_type(id);
  const char* kind = type == kMessageIdentifierType        ? "message"
                     : type == kConversationIdentifierType ? "conversation"
                                                           : "other";
  char line[160];
  snprintf(line, sizeof line, "%s (time %s, type %u %s, host number %u / 0x%06X)", text.c_str(),
           when.c_str(), type, kind, identifier_host(id), identifier_host(id));
  return line;
}

// Pads the label to 22 characters after two spaces, which lines up the values. Only the label
// passes through the small buffer; the value goes to the stream directly and may have any length.
void line(std::ostringstream& out, const char* label, const std::string& value) {
  char head[32];
  snprintf(head, sizeof head, "  %-22s", label);
  out << head << value << "\n";
}

std::string or_none(const std::string& text) { return text.empty() ? "(empty)" : text; }

std::string or_dash(const std::string& text) { return text.empty() ? "-" : text; }

}  // namespace

std::string utc_time_text(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm utc = {};
  if (gmtime_r(&t, &utc) == nullptr) return "-";
  char when[40];
  strftime(when, sizeof when, "%Y-%m-%d %H:%M:%SZ", &utc);
  return when;
}

// Recognizes an outbound copy by three fixed bytes of the record and by a message start right
// behind it. The size must exceed the record's, since a record with nothing after it has no
// message to describe. Callers rely on a true result before they read record fields from the
// bytes.
bool has_control_record(const std::string& bytes) {
  if (bytes.size() <= kControlRecordSize) return false;
  const auto* record = reinterpret_cast<const uint8_t*>(bytes.data());
  return record[kConstant38] == 0x38 && record[kConstant40] == 0x40 && record[kConstant1] == 1 &&
         is_message(bytes.substr(kControlRecordSize));
}

// A test of the first byte only, so any text that begins with "P" passes too. Whether a header
// really follows is settled later by read_header.
bool is_message(const std::string& bytes) {
  if (bytes.empty()) return false;
  unsigned char first = static_cast<unsigned char>(bytes[0]);
  return first == 0x03 || first == 0x83 || first == 'P' || first == 'p';
}

std::string describe_control_record(const uint8_t* record) {
  std::ostringstream out;
  out << "Queue control record (128 bytes)\n";
  line(out, "sender user", or_none(text_at(record, kSenderUser, kSenderUserWidth)));
  line(out, "sender host", or_none(text_at(record, kSenderHost, kSenderHostWidth)));
  line(out, "sender workgroup", or_none(text_at(record, kSenderWorkgroup, kSenderWorkgroupWidth)));
  line(out, "sender application",
       or_none(text_at(record, kSenderApplication, kSenderApplicationWidth)));
  line(out, "recipient user", or_none(text_at(record, kRecipientUser, kRecipientUserWidth)));
  line(out, "recipient host", or_none(text_at(record, kRecipientHost, kRecipientHostWidth)));
  line(out, "recipient workgroup",
       or_none(text_at(record, kRecipientWorkgroup, kRecipientWorkgroupWidth)));
  line(out, "recipient application",
       or_none(text_at(record, kRecipientApplication, kRecipientApplicationWidth)));
  std::string attachment = text_at(record, kAttachment, kAttachmentWidth);
  line(out, "attachment",
       attachment.empty() ? std::string("(none)") : attachment + " (in the parcel directory)");
  line(out, "no-attachment mark", std::to_string(record[kNoAttachment]));
  uint16_t day_number = static_cast<uint16_t>(record[kQueueDate] | (record[kQueueDate + 1] << 8));
  line(out, "queued",
       utc_time_text(queued_time(record)) + " (day " + std::to_string(day_number) + ")");
  char options[96];
  snprintf(options, sizeof options, "0x%02X %s", record[kOptions],
           option_names(record[kOptions]).c_str());
  line(out, "options", options);
  line(out, "sixth option", (record[kSixthOption] & 1) != 0 ? "Y" : "not set");
  line(out, "message identifier",
       describe_identifier(text_at(record, kMessageId, kMessageIdWidth)));
  return out.str();
}

namespace {

// A copy of one header field in ordinary strings, which stays usable after read_header has freed
// the reader's own list.
struct Field {
  std::string code;  // the attribute code, "0000" for none
  std::string name;
  std::string value;  // the text, or the addresses in their one text form
};

// Lets the callers tell a message without content from bytes that are no header. Any reader result
// other than kHeaderRead and kEmptyFile becomes kNotHeader.
enum class HeaderState { kRead, kEmpty, kNotHeader, kNotOpened };

// Reads the header of the message in `bytes` with the program's reader;
// `body` receives the bytes after it. kNotOpened when the pool has no room
// for the stream.
HeaderState read_header(const std::string& bytes, std::vector<Field>* fields, std::string* body) {
  Stream* stream = stream_over_bytes(bytes.data(), bytes.size());
  if (stream == nullptr) return HeaderState::kNotOpened;
  // The reader hands the field list back through `head`. This function owns the list from then on
  // and frees it below, whatever the result was.
  HeaderField* head = nullptr;
  int result = read_message_header(stream, head);
  HeaderState state = result == kHeaderRead  ? HeaderState::kRead
                      : result == kEmptyFile ? HeaderState::kEmpty
                                             : HeaderState::kNotHeader;
  if (state == HeaderState::kRead) {
    for (const HeaderField* field = head; field != nullptr; field = field->next) {
      Field f{std::string(field->attribute_code, kAttributeCodeLength), field->name, ""};
      // A field carries either a text or, when `value` is null, a list of addresses, which is
      // joined with ", " into one text.
      if (field->value != nullptr) {
        f.value = field->value;
      } else {
        char text[kAddressTextSize];
        for (const AddressRecord* r = field->address_list; r != nullptr; r = r->next) {
          // Each formatted address is copied into a string at once, because the next turn of the
          // loop reuses the same buffer.
          f.value += std::string(format_address(text, r)) + (r->next != nullptr ? ", " : "");
        }
      }
      fields->push_back(f);
    }
    // The header's length is not asked for but worked out: the reader leaves the stream just after
    // the header, so what is still to be read is the body. With 1000 bytes in all and 300 left,
    // the body starts at 1000 - 300 = 700. This needs a stream that gives the bytes unchanged, one
    // for one.
    size_t rest = 0;
    char block[4096];
    for (size_t got; (got = stream_read(stream, block, sizeof block)) > 0;) rest += got;
    *body = bytes.substr(bytes.size() - rest);
  }
  free_field_list(head);
  (void)stream_close(stream);  // (void): only read
  return state;
}

// Compares names without regard to case and gives the first match when a field is repeated. The
// pointer leads into `fields`, so it is valid only while that vector is neither changed nor
// destroyed.
const Field* find(const std::vector<Field>& fields, const char* name) {
  for (const Field& field : fields) {
    if (strcasecmp(field.name.c_str(), name) == 0) return &field;
  }
  return nullptr;
}

}  // namespace

// For the outcome of a whole message; the reason numbers of single recipients go through
// recipient_reason. Three different sender faults share one text, so the number printed beside it
// is what tells them apart.
const char* message_reason(long number) {
  switch (number) {
    case 0:
      return "every recipient was served";
    case 1:
      return "some recipients were not served";
    case reason::kNoRecipients:
      return "no recipient left";
    case reason::kNoRecipientField:
      return "no \"To\" and no \"Send-to\"";
    case reason::kBadMcbOptions:
      return "bad \"MCB-options\"";
    case reason::kSenderLocalDot:
    case reason::kBadSender:
    case reason::kSenderHost:
      return "bad sender";
    case reason::kNoAttachmentFile:
      return "the attachment file is missing";
    case reason::kBadMessageId:
      return "bad \"Message-id\"";
    case reason::kBadInReplyTo:
      return "bad \"In-reply-to\"";
    case reason::kBadDate:
      return "bad \"Date\"";
    case reason::kBadConversationId:
      return "bad \"Conversation-id\"";
    default:
      return "no known meaning";
  }
}

const char* recipient_reason(long number) {
  // The texts the program itself gives on standard error.
  return number < 0 || number > 0xFFFF ? "no known meaning"
                                       : recipient_reason_text(static_cast<int>(number));
}

// Needs the header alone, so `bytes` may be just the first part of a file, as read_queue's report
// reader passes it. `number` is left untouched when the result is false.
bool report_outcome(const std::string& bytes, long* number) {
  std::vector<Field> fields;
  std::string body;
  if (!is_message(bytes) || read_header(bytes, &fields, &body) != HeaderState::kRead) return false;
  const Field* outcome = find(fields, "Error-report");
  if (outcome == nullptr) return false;
  char* end = nullptr;
  long value = std::strtol(outcome->value.c_str(), &end, 10);
  // strtol leaves `end` at the start when it finds no digits; without this test such a value would
  // pass for outcome 0, "every recipient was served". Text after a leading number is ignored.
  if (end == outcome->value.c_str()) return false;
  *number = value;
  return true;
}

namespace {

// "0 served; 130 copy not written" for a list of reason numbers.
std::string reasons(const std::string& value, const char* (*meaning)(long)) {
  std::string text;
  const char* p = value.c_str();
  while (*p != '\0') {
    char* end = nullptr;
    long number = std::strtol(p, &end, 10);
    // Stops at the first thing that is not a number and keeps what was gathered so far. It also
    // guarantees an end to the loop, since `p` would not move otherwise.
    if (end == p) break;
    if (!text.empty()) text += "; ";
    text += std::to_string(number) + " " + meaning(number);
    // For "0, 130" the first turn ends at the comma, the comma and space are skipped, and the next
    // turn starts at "130".
    p = end;
    while (*p == ',' || *p == ' ') ++p;
  }
  return text;
}

// "USER @ HOST", or the user alone when the record names no host.
std::string at_host(const std::string& user, const std::string& host) {
  return host.empty() ? user : user + " @ " + host;
}

}  // namespace

std::string describe_message(const std::string& bytes, bool with_body) {
  std::ostringstream out;
  std::vector<Field> fields;
  std::string body;
  switch (read_header(bytes, &fields, &body)) {
    case HeaderState::kNotOpened:
      return "  (the message could not be opened)\n";
    case HeaderState::kEmpty:
      return "  (an empty message)\n";
    case HeaderState::kNotHeader:
      return "  (not a message header)\n";
    case HeaderState::kRead:
      break;
  }
  out << "Header\n";
  for (const Field& field : fields) {
    out << "  ";
    if (field.code != "0000") out << "[" << terminal_text(field.code) << "] ";
    out << terminal_text(field.name) << ": " << terminal_text(field.value);
    for (const char* identifier : {"Message-id", "Conversation-id", "In-reply-to"}) {
      if (strcasecmp(field.name.c_str(), identifier) == 0 && !field.value.empty()) {
        out << "\n      = " << describe_identifier(field.value);
      }
    }
    if (strcasecmp(field.name.c_str(), "Error-report") == 0) {
      out << "\n      = " << reasons(field.value, message_reason);
    } else if (strcasecmp(field.name.c_str(), "Submission-report") == 0) {
      out << "\n      = " << reasons(field.value, recipient_reason);
    }
    out << "\n";
  }
  size_t stop = body.find(kCtrlZ);
  out << "Body: " << body.size() << " bytes";
  if (stop != std::string::npos) out << " (" << stop << " before the first Ctrl-Z)";
  out << "\n";
  if (with_body && !body.empty()) {
    out << terminal_lines(body);
    if (body.back() != '\n') out << "\n";
  }
  return out.str();
}

std::string list_heading() {
  char line[160];
  std::snprintf(line, sizeof line, "%-12s %8s  %-20s  %-22s %-28s %s\n", "NAME", "SIZE", "QUEUED",
                "SENDER", "RECIPIENT", "ATTACHMENT");
  return line;
}

std::string list_line(const std::string& name, const std::string& bytes) {
  std::string queued, sender, recipient, attachment;
  if (has_control_record(bytes)) {
    const auto* record = reinterpret_cast<const uint8_t*>(bytes.data());
    queued = utc_time_text(queued_time(record));
    sender = at_host(text_at(record, kSenderUser, kSenderUserWidth),
                     text_at(record, kSenderHost, kSenderHostWidth));
    recipient = at_host(text_at(record, kRecipientUser, kRecipientUserWidth),
                        text_at(record, kRecipientHost, kRecipientHostWidth));
    attachment = text_at(record, kAttachment, kAttachmentWidth);
  } else if (is_message(bytes)) {
    std::vector<Field> fields;
    std::string body;
    if (read_header(bytes, &fields, &body) == HeaderState::kRead) {
      const Field* date = find(fields, "Date");
      const Field* from = find(fields, "Sender");
      if (from == nullptr) from = find(fields, "From");
      const Field* to = find(fields, "Send-to");
      const Field* attached = find(fields, "Attachment-name");
      queued = date_text(date != nullptr ? date->value : "");
      sender = terminal_text(from != nullptr ? from->value : "");
      recipient = terminal_text(to != nullptr ? to->value : "");
      attachment = terminal_text(attached != nullptr ? attached->value : "");
    } else {
      queued = "(not a message header)";
    }
  } else {
    queued = "(not a message)";
  }
  char head[128];
  std::snprintf(head, sizeof head, "%-12s %8zu  %-20s  ", terminal_text(name).c_str(), bytes.size(),
                or_dash(queued).c_str());
  // The texts may be long once escaped: no fixed buffer cuts them.
  std::string rest = or_dash(sender);
  if (rest.size() < 22) rest.resize(22, ' ');
  rest += ' ';
  rest += or_dash(recipient);
  if (rest.size() < 51) rest.resize(51, ' ');
  rest += ' ';
  return head + rest + or_dash(attachment) + "\n";
}

std::string describe_file(const std::string& name, const std::string& bytes, bool with_body) {
  std::ostringstream out;
  out << "== " << terminal_text(name) << " ==\n";
  if (has_control_record(bytes)) {
    out << "Outbound copy: queue control record and message\n";
    out << describe_control_record(reinterpret_cast<const uint8_t*>(bytes.data()));
    out << describe_message(bytes.substr(kControlRecordSize), with_body);
  } else if (is_message(bytes)) {
    out << "Message (local copy or report)\n";
    out << describe_message(bytes, with_body);
  } else {
    out << "Parcel or other file: " << bytes.size() << " bytes\n";
    std::string preview;
    for (char c : bytes.substr(0, 64)) {
      unsigned char u = static_cast<unsigned char>(c);
      preview += (u >= 0x20 && u < 0x7F) ? c : '.';
    }
    if (!preview.empty()) out << "  begins: " << preview << "\n";
  }
  return out.str();
}

}  // namespace vorlick::show
