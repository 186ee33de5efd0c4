// show_file.cc: the readable form of copies, parcels and reports.
//
// Relies on the queue control record's layout (seal/control_record.h), the
// identifier reader (seal/identifier.h) and the program's message reader,
// which runs on the DOS layer over a scratch station: the message part of a
// file is written there as C:\MESSAGE and read back as the program would.
// Host files and the ordinary heap are used freely; nothing here fails
// loudly, a part that cannot be read is described as such.
#include "show_file.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "address/address_format.h"
#include "dos/station.h"
#include "message/header_field_list.h"
#include "message/message_reader.h"
#include "seal/control_record.h"
#include "seal/identifier.h"
#include "util/stream.h"

namespace vorlick::show {

namespace {

using namespace control_record;

constexpr char kCtrlZ = 0x1A;

std::string text_at(const uint8_t* record, size_t offset, size_t width) {
  const char* start = reinterpret_cast<const char*>(record + offset);
  return std::string(start, strnlen(start, width));
}

int from_bcd(uint8_t value) { return (value >> 4) * 10 + (value & 0x0F); }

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
  if (!identifier_valid(id)) return text + " (not a valid identifier)";
  time_t seconds = identifier_time(id);
  struct tm utc = {};
  gmtime_r(&seconds, &utc);
  char when[32];
  strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
  uint8_t type = identifier_type(id);
  const char* kind = type == kMessageIdentifierType        ? "message"
                     : type == kConversationIdentifierType ? "conversation"
                                                           : "other";
  char line[160];
  snprintf(line, sizeof line, "%s (time %s, type %u %s, host number %u / 0x%06X)", text.c_str(),
           when, type, kind, identifier_host(id), identifier_host(id));
  return line;
}

void line(std::ostringstream& out, const char* label, const std::string& value) {
  char head[32];
  snprintf(head, sizeof head, "  %-22s", label);
  out << head << value << "\n";
}

std::string or_none(const std::string& text) { return text.empty() ? "(empty)" : text; }

}  // namespace

bool has_control_record(const std::string& bytes) {
  if (bytes.size() <= kControlRecordSize) return false;
  const auto* record = reinterpret_cast<const uint8_t*>(bytes.data());
  return record[kConstant38] == 0x38 && record[kConstant40] == 0x40 && record[kConstant1] == 1 &&
         is_message(bytes.substr(kControlRecordSize));
}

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
  int year = 0, month = 0, day = 0;
  queue_date_of(day_number, &year, &month, &day);
  char queued[64];
  snprintf(queued, sizeof queued, "%04d-%02d-%02d %02d:%02d:%02d (day %u)", year, month, day,
           from_bcd(record[kQueueHour]), from_bcd(record[kQueueMinute]),
           from_bcd(record[kQueueSecond]), day_number);
  line(out, "queued", queued);
  char options[96];
  snprintf(options, sizeof options, "0x%02X %s", record[kOptions],
           option_names(record[kOptions]).c_str());
  line(out, "options", options);
  line(out, "sixth option", (record[kSixthOption] & 1) != 0 ? "Y" : "not set");
  line(out, "message identifier",
       describe_identifier(text_at(record, kMessageId, kMessageIdWidth)));
  return out.str();
}

std::string describe_message(const std::string& bytes, const std::string& scratch_dir) {
  std::ostringstream out;
  std::string file = scratch_dir + "/MESSAGE";
  {
    std::ofstream write(file, std::ios::binary | std::ios::trunc);
    write.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  dos::install_station(dos::builtin_station(scratch_dir));
  Stream* stream = stream_open("C:\\MESSAGE", dos::kAccessRead);
  if (stream == nullptr) {
    std::remove(file.c_str());
    return "  (the message could not be opened)\n";
  }
  HeaderField* head = nullptr;
  int result = read_message_header(stream, head);
  if (result != kHeaderRead) {
    out << (result == kEmptyFile ? "  (an empty message)\n" : "  (not a message header)\n");
  } else {
    out << "Header\n";
    for (const HeaderField* field = head; field != nullptr; field = field->next) {
      std::string code(field->attribute_code, kAttributeCodeLength);
      out << "  " << (code == "0000" ? std::string() : "[" + code + "] ") << field->name << ": ";
      if (field->value != nullptr) {
        out << field->value;
        for (const char* identifier : {"Message-id", "Conversation-id", "In-reply-to"}) {
          if (strcasecmp(field->name, identifier) == 0 && field->value[0] != '\0') {
            out << "\n      = " << describe_identifier(field->value);
          }
        }
      } else {
        char text[kAddressTextSize];
        for (const AddressRecord* r = field->address_list; r != nullptr; r = r->next) {
          out << format_address(text, r) << (r->next != nullptr ? ", " : "");
        }
      }
      out << "\n";
    }
    size_t rest = 0;
    char block[4096];
    for (size_t got; (got = stream_read(stream, block, sizeof block)) > 0;) rest += got;
    std::string body = bytes.substr(bytes.size() - rest);
    size_t stop = body.find(kCtrlZ);
    out << "Body: " << body.size() << " bytes";
    if (stop != std::string::npos) out << " (" << stop << " before the first Ctrl-Z)";
    out << "\n";
  }
  free_field_list(head);
  (void)stream_close(stream);  // (void): only read
  std::remove(file.c_str());
  return out.str();
}

std::string describe_file(const std::string& name, const std::string& bytes,
                          const std::string& scratch_dir) {
  std::ostringstream out;
  out << "== " << name << " ==\n";
  if (has_control_record(bytes)) {
    out << "Outbound copy: queue control record and message\n";
    out << describe_control_record(reinterpret_cast<const uint8_t*>(bytes.data()));
    out << describe_message(bytes.substr(kControlRecordSize), scratch_dir);
  } else if (is_message(bytes)) {
    out << "Message (local copy or report)\n";
    out << describe_message(bytes, scratch_dir);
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
