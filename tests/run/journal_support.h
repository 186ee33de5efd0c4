// journal_support.h: delivery journals written and read back by the tests,
// framed as the program frames them, so that a test can plant a journal a
// killed run (or someone else) left, or look at what a run recorded.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "seal/journal_format.h"

namespace vorlick::testing {

// The salt of the records behind the first record `payload`, whose whole
// frame is `record`.
inline uint32_t salt_after(const std::string& payload, const char* record) {
  return journal_salt_after(
      record, journal_payload_version(payload.data(), static_cast<uint32_t>(payload.size())));
}

// The records, framed one after another as a run frames them: the first
// with no salt, the others with the salt it gives. A non-zero `salt`
// frames them all with that one instead, as another journal's would be.
inline std::string framed_journal(const std::vector<std::string>& payloads, uint32_t salt = 0) {
  std::string bytes;
  bool forced = salt != 0;
  for (size_t i = 0; i < payloads.size(); ++i) {
    const std::string& payload = payloads[i];
    char record[kJournalMaxRecord];
    uint32_t size = frame_journal_record(payload.data(), static_cast<uint32_t>(payload.size()),
                                         i == 0 && !forced ? 0 : salt, record);
    bytes.append(record, size);
    if (i == 0 && !forced && size > 0) salt = salt_after(payload, record);
  }
  return bytes;
}

// The payloads of the records that check, up to the first that does not.
inline std::vector<std::string> journal_records(const std::string& bytes) {
  std::vector<std::string> payloads;
  size_t at = 0;
  uint32_t salt = 0;
  for (;;) {
    const char* payload = nullptr;
    uint32_t length = 0, size = 0;
    if (check_journal_record(bytes.data() + at, static_cast<uint32_t>(bytes.size() - at), salt,
                             &payload, &length, &size) != FrameCheck::kWhole) {
      break;
    }
    payloads.emplace_back(payload, length);
    if (at == 0) salt = salt_after(payloads.back(), bytes.data());
    at += size;
  }
  return payloads;
}

// "<inode>\t<birth ns>" of a file, as a journal's identity record gives it.
inline std::string origin_of(const std::string& path) {
  struct statx st {};
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &st) != 0) {
    return "0\t0";
  }
  int64_t born = (st.stx_mask & STATX_BTIME) != 0
                     ? static_cast<int64_t>(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec
                     : 0;
  return std::to_string(st.stx_ino) + "\t" + std::to_string(born);
}

// The last version that keys a recipient by its place in the field: the
// records most tests plant (an 8-digit hash, the place as <nth>, F, + and X
// without the recipient's hash) are of that kind.
inline constexpr int kPlacedJournalVersion = kJournalKeyedVersion - 1;

// The 64-bit FNV-1a hash the program keys message files and Send-to texts by.
inline uint64_t fnv1a64(const std::string& bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// "<field>\t<nth>\t<who>" of a recipient in a journal keyed by who it is: its
// Send-to's 64-bit hash and which occurrence of that Send-to it is.
inline std::string recipient_key(int field, int nth, const std::string& send_to) {
  const uint64_t hash = fnv1a64(send_to);
  char text[64];
  std::snprintf(text, sizeof text, "%d\t%d\t%016llX", field, nth,
                static_cast<unsigned long long>(hash));
  return text;
}

// The first record of a journal that belongs to the message file at `path`
// as it is now: its size, a hash of its first 4 KiB, its inode and its
// modification time; of format `version`.
inline std::string journal_first_record(const std::string& path,
                                        int version = kPlacedJournalVersion) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "";
  std::string bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char block[4096];
    bytes.assign(block, std::fread(block, 1, sizeof block, file));
    std::fclose(file);
  }
  const uint64_t hash = fnv1a64(bytes);
  char text[160];
  std::snprintf(text, sizeof text, "%s\t%d\t%lld\t%016llx\t%llu\t%lld", kJournalMagic, version,
                static_cast<long long>(st.st_size), static_cast<unsigned long long>(hash),
                static_cast<unsigned long long>(st.st_ino),
                static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
  return text;
}

}  // namespace vorlick::testing
