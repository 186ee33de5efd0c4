// journal_format.h: how a delivery journal lies on disk, for its writer and
// its reader alike.
//
// A journal is a run of records, each framed so that a reader can tell a
// whole record from what a crash, a torn write or a zero-filled tail left:
//
//   length    4 bytes, little-endian: the bytes of the payload, 1 to
//             kJournalMaxPayload
//   checksum  4 bytes, little-endian: CRC32C (Castagnoli) of the four length
//             bytes and the payload, begun from the record's salt and
//             masked (rotated and offset, so that the checksum of a text
//             holding checksums is no checksum itself)
//   payload   text, fields parted by tabs, no line end
//
// The first record names the file's format and the message file it belongs
// to: "VORLICK-JOURNAL <version> <size> <hash> <inode> <mtime>". Its salt is
// 0. From version 3 on, every later record is salted with the first
// record's stored checksum: a file is reused for journal after journal, and
// a crash can leave in a file's tail a block that held another journal, so
// a record of any other journal (whose first record differs) never checks
// in this one. Version 2 salts nothing. A reader stops at the first record
// that does not check, and nothing after it is ever acted on. What the
// payloads say is the journal's own business (journal.cc); this file knows
// only frames, and the version a first record names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlick {

inline constexpr char kJournalMagic[] = "VORLICK-JOURNAL";
inline constexpr int kJournalFormatVersion = 4;
// The earliest version whose later records are salted, and the earliest
// still read (what a run of an older program left).
inline constexpr int kJournalSaltedVersion = 3;
inline constexpr int kJournalOldestVersion = 2;
// The earliest version that keys a recipient by who it is (its Send-to and
// its occurrence) rather than by its place in the field.
inline constexpr int kJournalKeyedVersion = 4;
inline constexpr uint32_t kJournalFrameHeader = 8;
inline constexpr uint32_t kJournalMaxPayload = 400;
inline constexpr uint32_t kJournalMaxRecord = kJournalFrameHeader + kJournalMaxPayload;

// CRC32C of `length` bytes, continuing from `crc` (0 to start).
[[nodiscard]] uint32_t crc32c(uint32_t crc, const void* data, size_t length);

// Frames `payload` (`length` bytes, 1 to kJournalMaxPayload) with `salt`
// into `out`, which has room for kJournalMaxRecord bytes; returns the
// record's size, or 0 when the payload is empty or too long.
[[nodiscard]] uint32_t frame_journal_record(const char* payload, uint32_t length, uint32_t salt,
                                            char* out);

// The salt of the records that follow `record`, the whole first record of a
// journal of format `version`: its stored checksum from
// kJournalSaltedVersion on, else 0.
[[nodiscard]] uint32_t journal_salt_after(const char* record, uint32_t version);

// The format version a first record's payload (`length` bytes) names
// ("VORLICK-JOURNAL <version> ..."), or 0 when it names none. Only the
// version: the rest of the record is the journal's to check.
[[nodiscard]] uint32_t journal_payload_version(const char* payload, uint32_t length);

// What a reader makes of the bytes at the start of `data` (`available`
// bytes), framed with `salt`: kWhole with the payload's place and length
// and the record's whole size; kShort when more bytes are needed to tell;
// kBad when they can never make a record (a length out of range, a checksum
// that fails).
enum class FrameCheck { kWhole, kShort, kBad };
[[nodiscard]] FrameCheck check_journal_record(const char* data, uint32_t available, uint32_t salt,
                                              const char** payload, uint32_t* payload_length,
                                              uint32_t* record_size);

}  // namespace vorlick
