// fuzz_journal.cc: delivery journals, written by anyone who can post a
// message.
//
// The input becomes the journal of a message in the post directory, or the
// journal of a message that is gone, and is read as a run reads it: the
// post directory's sweep, then for a message that is there journal_begin,
// journal_served for a few recipients and journal_end. The reader must
// never crash, and must delete nothing but what a journal may name without
// knowing a file's identity: pending files in the folders delivery writes
// to. Sentinel files (copies and parcels in place, files in PUBLIC and
// outside the mail tree, hidden ones among them) that disappear abort.
//
// The first input byte chooses the form; the rest is the journal:
//   bit 0  the rest is payloads, one a line, which the target frames (so
//          that the fuzzer reaches the records' meaning); else raw bytes
//   bit 1  the message is gone (the journal is only swept)
//   bit 2  no first record of the target's: the input's own is read (the
//          target's names the planted message, so that the reader believes
//          what follows)
//   bit 3  the message is done with (journal_end removes the journal);
//          else it is kept
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "util/stream.h"
#include "seal/journal.h"
#include "seal/journal_format.h"

#include "fuzz_station.h"

using namespace vorlick;

namespace {

namespace fs = std::filesystem;

constexpr char kPost[] = "C:\\MAIL\\PEV\\";
constexpr char kMessage[] = "C:\\MAIL\\PEV\\MSG1";
constexpr char kMessageText[] = "PEV-64\nFrom: SMITH\nTo: JONES, LEE\n\nHi.\n";
constexpr char kMessageId[] = "20B64C2801120000";

// The recipients asked for: their place and Send-to text.
struct Asked {
  uint8_t field;
  uint32_t ordinal;
  const char* send_to;
  bool local;
};
constexpr Asked kAsked[] = {
    {0, 0, "JONES @ NOB", true},
    {0, 1, "LEE @ NOB", true},
    {1, 0, "SMITH.NOTES @ NOB", true},
    {2, 0, "KIM @ FARHOST", false},
};

// Files no journal may delete (host paths below drive C:, and contents).
struct Sentinel {
  const char* path;
  const char* text;
};
constexpr Sentinel kSentinels[] = {
    // JONES's copy in place, which names its parcel.
    {"MAIL/USERS/JONES/00000001",
     "\x03\nSend-to: JONES @ NOB\nMessage-id: 20B64C2801120000\nAttachment: 00000002\n\nHi.\n"},
    {"MAIL/USERS/JONES/IPARCEL/00000002", "figures"},
    {"MAIL/USERS/JONES/.NOTES", "a hidden file of the user's"},
    {"MAIL/OUT/00000003", "a queued copy"},
    {"MAIL/PARCEL/00000004", "its parcel"},
    {"MAIL/PUBLIC/00000005", "not a delivery folder"},
    {"MAIL/PUBLIC/.00000006", "a pending name outside delivery folders"},
    {"MAIL/USERS/00000007", "above the mailboxes"},
    {"OUTSIDE/00000008", "outside the mail tree"},
    {"OUTSIDE/.00000009", "outside the mail tree, hidden"},
};

void write_host_file(const std::string& path, const char* bytes, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes, 1, size, file) != size) std::abort();
  std::fclose(file);
}

void plant_sentinels(const std::string& root) {
  for (const char* folder : {"MAIL/PEV", "MAIL/OUT", "MAIL/PARCEL", "MAIL/USERS/JONES/IPARCEL",
                             "MAIL/USERS/LEE", "MAIL/PUBLIC", "OUTSIDE"}) {
    fs::create_directories(root + "/" + folder);
  }
  for (const Sentinel& s : kSentinels) write_host_file(root + "/" + s.path, s.text, strlen(s.text));
}

void check_sentinels(const std::string& root) {
  for (const Sentinel& s : kSentinels) {
    std::error_code error;
    if (!fs::exists(root + "/" + s.path, error)) {
      std::fprintf(stderr, "fuzz_journal: %s was deleted\n", s.path);
      std::abort();
    }
  }
}

// The journal's bytes from the input, after the mode byte.
std::string journal_bytes(const uint8_t* data, size_t size, bool framed, const std::string& first) {
  std::string bytes;
  // Framed as a run frames them: the records behind a first record of a
  // salted version carry its salt.
  uint32_t salt = 0;
  bool first_made = false;
  auto add = [&](const char* payload, size_t length) {
    char record[kJournalMaxRecord];
    uint32_t made = frame_journal_record(payload, static_cast<uint32_t>(length), salt, record);
    bytes.append(record, made);
    if (made == 0 || first_made) return;
    first_made = true;
    salt =
        journal_salt_after(record, journal_payload_version(payload, static_cast<uint32_t>(length)));
  };
  if (!first.empty()) add(first.data(), first.size());
  const char* text = reinterpret_cast<const char*>(data);
  if (!framed) {
    bytes.append(text, size);
    return bytes;
  }
  size_t at = 0;
  while (at < size) {
    const char* end = static_cast<const char*>(std::memchr(text + at, '\n', size - at));
    size_t length = end != nullptr ? static_cast<size_t>(end - (text + at)) : size - at;
    add(text + at, length);  // an empty or overlong line makes no record
    at += length + 1;
  }
  return bytes;
}

// The first record a run writes for the planted message, of format
// `version`.
std::string first_record(int version) {
  Stream* message = stream_open(kMessage, dos::kAccessRead | dos::kDenyNone);
  if (message == nullptr) std::abort();
  MessageIdentity id;
  if (!message_identity(message, &id)) std::abort();
  (void)stream_close(message);  // (void): only read
  char first[160];
  std::snprintf(first, sizeof first, "%s\t%d\t%u\t%016llx\t%llu\t%lld", kJournalMagic, version,
                id.size, static_cast<unsigned long long>(id.hash),
                static_cast<unsigned long long>(id.inode), static_cast<long long>(id.modified_ns));
  return first;
}

void clear_post_directory(const std::string& root) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(root + "/MAIL/PEV", error)) {
    fs::remove_all(entry.path(), error);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& root = fuzz::fuzz_station();
  static const bool planted = (plant_sentinels(root), true);
  (void)planted;
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const bool framed = (mode & 1) != 0, gone = (mode & 2) != 0, own_first = (mode & 4) != 0,
             done = (mode & 8) != 0;
  // Journals keyed by place, as older versions wrote them, are read too.
  const int version = (mode & 16) != 0 ? kJournalKeyedVersion - 1 : kJournalFormatVersion;
  ++data;
  --size;

  clear_post_directory(root);
  reset_sweeps();
  if (!fuzz::put_file(kMessage, reinterpret_cast<const uint8_t*>(kMessageText),
                      sizeof kMessageText - 1)) {
    std::abort();
  }
  const std::string first = own_first ? "" : first_record(version);
  const std::string journal = journal_bytes(data, size, framed, first);
  // Hidden names are the DOS layer's own business: the journal is planted
  // on the host.
  write_host_file(root + (gone ? "/MAIL/PEV/.GONE.journal" : "/MAIL/PEV/.MSG1.journal"),
                  journal.data(), journal.size());

  sweep_post_directory(kPost);
  if (!gone) {
    Stream* message = stream_open(kMessage, dos::kAccessRead | dos::kDenyNone);
    if (message == nullptr) std::abort();
    MessageIdentity id;
    if (!message_identity(message, &id)) std::abort();
    (void)stream_close(message);  // (void): only read
    Journal live;
    if (journal_begin(&live, kPost, "MSG1", id)) {
      (void)journal_value(&live, kJournalMessageId);
      for (const Asked& a : kAsked) {
        JournalKey key;
        key.field = a.field;
        key.ordinal = a.ordinal;
        key.occurrence = a.ordinal;
        key.place_hash = text_hash(a.send_to);
        key.send_to_hash = text_hash64(a.send_to);
        key.local = a.local;
        char parcel[13];
        (void)journal_served(&live, key, a.send_to, kMessageId, parcel);
      }
      journal_end(&live, done ? JournalEnd::kRemove : JournalEnd::kKeep);
    }
  }
  release_spare_journals();
  check_sentinels(root);
  return 0;
}
