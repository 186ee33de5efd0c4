// journal_format.cc: the framing of journal records (journal_format.h).
//
// Relies on nothing but the C library.
#include "seal/journal_format.h"

#include <array>
#include <cstring>

namespace vorlick {

namespace {

// The reflected Castagnoli polynomial, as iSCSI, ext4 and LevelDB use it.
constexpr uint32_t kCastagnoli = 0x82F63B78u;
// LevelDB's mask: a checksum stored beside data that may itself hold
// checksums is rotated and offset.
constexpr uint32_t kMaskDelta = 0xA282EAD8u;

// Entry i is the remainder of the single byte i after eight shifts, low bit first because the
// polynomial is reflected; crc32c then takes a whole byte per lookup.
constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) != 0 ? kCastagnoli : 0u);
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = make_table();

// Rotates right by 15 bits, then adds modulo 2^32, so a CRC of 0 is stored as 0xA282EAD8.
uint32_t mask(uint32_t crc) { return ((crc >> 15) | (crc << 17)) + kMaskDelta; }

void put_le32(char* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFFu);
}

uint32_t get_le32(const char* in) {
  uint32_t value = 0;
  // Without the unsigned cast, a byte of 0x80 or more could sign-extend and set all the higher
  // bits.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[i]);
  return value;
}

uint32_t record_checksum(uint32_t salt, const char* length_bytes, const char* payload,
                         uint32_t length) {
  // The length's CRC carries on into the payload, and the mask is applied once, to the final
  // value.
  return mask(crc32c(crc32c(salt, length_bytes, 4), payload, length));
}

}  // namespace

uint32_t crc32c(uint32_t crc, const void* data, size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  // This undoes the inversion on return, so chained calls give the CRC of the joined bytes.
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) crc = kTable[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
  return ~crc;
}

uint32_t frame_journal_record(const char* payload, uint32_t length, uint32_t salt, char* out) {
  if (length == 0 || length > kJournalMaxPayload) return 0;
  put_le32(out, length);
  memcpy(out + kJournalFrameHeader, payload, length);
  // The length must already be in `out`, since the checksum reads its four bytes from there.
  put_le32(out + 4, record_checksum(salt, out, payload, length));
  return kJournalFrameHeader + length;
}

uint32_t journal_salt_after(const char* record, uint32_t version) {
  return version >= static_cast<uint32_t>(kJournalSaltedVersion) ? get_le32(record + 4) : 0;
}

uint32_t journal_payload_version(const char* payload, uint32_t length) {
  size_t magic = sizeof kJournalMagic - 1;
  if (length <= magic || memcmp(payload, kJournalMagic, magic) != 0 || payload[magic] != '\t') {
    return 0;
  }
  uint32_t version = 0;
  // The bound is tested before each digit, so the value stops at four digits (12345 gives 1234)
  // and cannot overflow.
  for (uint32_t i = static_cast<uint32_t>(magic) + 1;
       i < length && payload[i] >= '0' && payload[i] <= '9' && version < 1000; ++i) {
    version = version * 10 + static_cast<uint32_t>(payload[i] - '0');
  }
  return version;
}

FrameCheck check_journal_record(const char* data, uint32_t available, uint32_t salt,
                                const char** payload, uint32_t* payload_length,
                                uint32_t* record_size) {
  if (available < 4) return FrameCheck::kShort;
  uint32_t length = get_le32(data);
  // Judged before asking for more bytes: a zero-filled tail reads as length 0 and is bad, not
  // short. The upper limit also keeps the sum below from wrapping.
  if (length == 0 || length > kJournalMaxPayload) return FrameCheck::kBad;
  if (available < kJournalFrameHeader + length) return FrameCheck::kShort;
  // The outputs are set only past this check; on kShort or kBad they keep the caller's values.
  if (get_le32(data + 4) != record_checksum(salt, data, data + kJournalFrameHeader, length)) {
    return FrameCheck::kBad;
  }
  *payload = data + kJournalFrameHeader;
  *payload_length = length;
  *record_size = kJournalFrameHeader + length;
  return FrameCheck::kWhole;
}

}  // namespace vorlick
