// control_record.cc: filling the queue control record and its time stamp.
//
// Relies on the DOS layer's system date and time (local wall time, no zone
// adjustment). Nothing here fails: absent texts leave their fields empty and
// every text is cut to its field.
#include "seal/control_record.h"

#include <cstring>

#include "dos/dos.h"
#include "address/address_record.h"

namespace vorlick {

namespace {

using namespace control_record;

// Copies at most width - 1 characters of `text` into the field; the rest of
// the field stays zero (the record was cleared first).
void put_text(QueueControlRecord* record, size_t offset, size_t width, const char* text) {
  if (text == nullptr) return;
  // Stopping at width - 1 keeps the field's last byte zero as its terminator: a 9-byte host field
  // takes at most 8 characters. strnlen also never looks past that limit.
  size_t length = strnlen(text, width - 1);
  memcpy(record->bytes + offset, text, length);
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int month_length(int year, int month) {
  static constexpr int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap(year)) return 29;
  // The month must be 1 to 12, since it indexes the table unchecked.
  return kLengths[month - 1];
}

bool blank(const char* text) { return text == nullptr || text[0] == '\0'; }

}  // namespace

// Holds for 0 to 99: 59 becomes 5 * 16 + 9 = 0x59.
uint8_t to_bcd(int number) { return static_cast<uint8_t>((number / 10) * 16 + number % 10); }

uint16_t queue_day_number(int year, int month, int day) {
  uint32_t days = 0;
  // Whole years first, then whole months, then the day: 1980-03-01 gives 365 + 365 + 31 + 29 + 1 =
  // 791. A year before 1978 adds nothing here.
  for (int y = 1978; y < year; ++y) days += is_leap(y) ? 366 : 365;
  for (int m = 1; m < month && m <= 12; ++m) days += month_length(year, m);
  days += day;
  // The sum wraps modulo 65536.
  return static_cast<uint16_t>(days);
}

void queue_date_of(uint16_t day_number, int* year, int* month, int* day) {
  int y = 1978;
  uint32_t rest = day_number;
  // Day numbers start at 1, so the comparison is strict: 365 stays 1978-12-31, and 366 leaves 1
  // for 1979-01-01. Day number 0 comes out as day 0 of January 1978.
  while (rest > static_cast<uint32_t>(is_leap(y) ? 366 : 365)) {
    rest -= is_leap(y) ? 366 : 365;
    ++y;
  }
  int m = 1;
  while (m < 12 && rest > static_cast<uint32_t>(month_length(y, m))) {
    rest -= month_length(y, m);
    ++m;
  }
  *year = y;
  *month = m;
  *day = static_cast<int>(rest);
}

void stamp_queue_time(uint8_t* stamp) {
  dos::DateTime now;
  dos::get_date_time(&now);
  uint16_t days = queue_day_number(now.year, now.month, now.day);
  // Low byte first: day 791 (0x0317) is stored as 0x17, 0x03.
  stamp[0] = static_cast<uint8_t>(days & 0xFF);
  stamp[1] = static_cast<uint8_t>(days >> 8);
  stamp[2] = to_bcd(now.hour);
  stamp[3] = to_bcd(now.minute);
  stamp[4] = to_bcd(now.second);
}

void fill_control_record(QueueControlRecord* record, const AddressRecord& sender,
                         const AddressRecord& recipient, const CopyMarks& copy) {
  uint8_t* bytes = record->bytes;
  // Must come first: put_text writes no terminator, and the tests for empty fields below read
  // these zeros.
  memset(bytes, 0, kControlRecordSize);
  put_text(record, kSenderUser, kSenderUserWidth, sender.user);
  put_text(record, kSenderHost, kSenderHostWidth, sender.host);
  put_text(record, kRecipientHost, kRecipientHostWidth, recipient.host);
  put_text(record, kRecipientUser, kRecipientUserWidth, recipient.user);
  if (!blank(copy.attachment_name)) {
    bytes[kNoAttachment] = 0;
    put_text(record, kAttachment, kAttachmentWidth, copy.attachment_name);
  } else {
    bytes[kNoAttachment] = 1;
  }
  bytes[kOptions] = copy.mcb_flags;
  stamp_queue_time(bytes + kQueueDate);
  bytes[kConstant38] = 0x38;
  bytes[kConstant40] = 0x40;
  put_text(record, kMessageId, kMessageIdWidth, copy.message_id);
  put_text(record, kSenderApplication, kSenderApplicationWidth, sender.application);
  put_text(record, kRecipientApplication, kRecipientApplicationWidth, recipient.application);
  if (copy.sixth_option) bytes[kSixthOption] |= 0x01;
  if (!blank(copy.application_name)) {
    // Looks at the stored byte, so a null and an empty application count alike; the address
    // records' own applications must therefore be in place before this.
    if (bytes[kSenderApplication] == 0)
      put_text(record, kSenderApplication, kSenderApplicationWidth, copy.application_name);
    if (bytes[kRecipientApplication] == 0)
      put_text(record, kRecipientApplication, kRecipientApplicationWidth, copy.application_name);
  }
  bytes[kConstant1] = 1;
  put_text(record, kSenderWorkgroup, kSenderWorkgroupWidth, sender.workgroup);
  put_text(record, kRecipientWorkgroup, kRecipientWorkgroupWidth, recipient.workgroup);
  // Ors the flag into the options byte, so it has to follow both the assignment of mcb_flags and
  // the copy of the recipient's workgroup.
  if (bytes[kRecipientWorkgroup] != 0) bytes[kOptions] |= kWorkgroupFlag;
}

}  // namespace vorlick
