// control_record.h: the 128-byte queue control record in front of every
// outbound copy.
//
// The record tells the mail system's transport who sends, who receives, at
// which host and workgroup, with which application, identifier and options,
// when the copy was queued and which parcel holds its attachment, without
// parsing the message text. It is an external format: the offsets below are
// binding, and the record is a plain byte array so that no padding can creep
// in. Texts are cut to their field's width less one and zero-filled; numbers
// are little-endian.
//
// Relies on the DOS layer's system clock and the address records. Nothing
// here fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlick {

struct AddressRecord;

inline constexpr size_t kControlRecordSize = 128;

struct QueueControlRecord {
  uint8_t bytes[kControlRecordSize] = {};
};
static_assert(sizeof(QueueControlRecord) == kControlRecordSize);

// Field offsets and widths (the width includes the closing zero byte).
namespace control_record {
inline constexpr size_t kSenderUser = 0, kSenderUserWidth = 9;
inline constexpr size_t kSenderHost = 9, kSenderHostWidth = 9;
inline constexpr size_t kRecipientHost = 18, kRecipientHostWidth = 9;
inline constexpr size_t kRecipientUser = 27, kRecipientUserWidth = 9;
inline constexpr size_t kAttachment = 36, kAttachmentWidth = 14;
inline constexpr size_t kQueueDate = 50;  // 16-bit day number, 1 = 1978-01-01
inline constexpr size_t kQueueHour = 52;  // packed BCD
inline constexpr size_t kQueueMinute = 53;
inline constexpr size_t kQueueSecond = 54;
inline constexpr size_t kOptions = 57;
inline constexpr size_t kNoAttachment = 58;  // 1 without attachment
inline constexpr size_t kConstant38 = 61;
inline constexpr size_t kConstant40 = 62;
inline constexpr size_t kSixthOption = 63;  // bit 0
inline constexpr size_t kMessageId = 64, kMessageIdWidth = 17;
inline constexpr size_t kSenderApplication = 81, kSenderApplicationWidth = 9;
inline constexpr size_t kRecipientWorkgroup = 90, kRecipientWorkgroupWidth = 9;
inline constexpr size_t kRecipientApplication = 99, kRecipientApplicationWidth = 9;
inline constexpr size_t kSenderWorkgroup = 110, kSenderWorkgroupWidth = 9;
inline constexpr size_t kConstant1 = 120;
// Option flag set when the recipient has a workgroup.
inline constexpr uint8_t kWorkgroupFlag = 0x80;
}  // namespace control_record

// What the record tells of one copy besides its two addresses.
struct CopyMarks {
  const char* attachment_name = nullptr;  // the parcel's name; empty or null: none
  uint8_t mcb_flags = 0;                  // the MCB options, offset 57
  bool sixth_option = false;              // bit 0 of offset 63
  const char* message_id = nullptr;
  const char* application_name = nullptr;  // the Application-name field's value, may be null
};

// Fills the whole record for one remote recipient from the sender's and the
// recipient's address records: user, host, application and workgroup of
// each. Absent texts leave their fields empty. Where an application is
// absent or empty, the copy's application name takes its place. The queue
// date and time come from the system clock.
void fill_control_record(QueueControlRecord* record, const AddressRecord& sender,
                         const AddressRecord& recipient, const CopyMarks& copy);

// Fills the five bytes at `stamp` (offset 50 of a record): the day number
// and the hour, minute and second in packed BCD, from the system clock.
void stamp_queue_time(uint8_t* stamp);

// The day number of a date: days from 1977-12-31, so 1978-01-01 is 1.
[[nodiscard]] uint16_t queue_day_number(int year, int month, int day);
// The date of a day number (the inverse, for readers of the record).
void queue_date_of(uint16_t day_number, int* year, int* month, int* day);

// Packed BCD of 0..99: tens in the high four bits, units in the low four.
[[nodiscard]] uint8_t to_bcd(int number);

}  // namespace vorlick
