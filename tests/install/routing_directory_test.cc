// routing_directory_test.cc: opening the table, the host record and the
// bisection over the entries.
#include "install/routing_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos.h"
#include "dos/faults.h"
#include "util/pool.h"
#include "util/text.h"
#include "install/installation.h"

#include "install_fixture.h"

namespace vorlick::testing {
namespace {

namespace fs = std::filesystem;

class RoutingDirectoryTest : public InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    ASSERT_TRUE(install());
    ASSERT_NE(resolve_mail_root(), nullptr);
  }

  std::string found(uint8_t type, const char* name) {
    const RoutingRecord* entry = look_up(type, name);
    if (entry == nullptr) return "none";
    char text[10];
    entry_name(entry, text);
    return text;
  }
};

TEST_F(RoutingDirectoryTest, HostRecordAloneFindsNothing) {
  write_file(table_path(), kHost);
  EXPECT_EQ(found(kUserEntry, "NOBHOST"), "none");
  EXPECT_EQ(found(kUserEntry, ""), "none");
  EXPECT_EQ(found(0, ""), "none");
  ASSERT_EQ(open_routing_directory(), 1);
  EXPECT_EQ(routing_record_count(), 1);
  EXPECT_EQ(find_entry(kNameEntry, "ZZZ"), nullptr);
  close_routing_directory();
  EXPECT_FALSE(routing_directory_open());
}

TEST_F(RoutingDirectoryTest, HostRecord) {
  write_file(table_path(), table_of(kHost, {user_entry("SMITH")}));
  const RoutingRecord* host = read_host_record();
  ASSERT_NE(host, nullptr);
  EXPECT_STREQ(host->text(kHostNameOffset), "NOBHOST");
  EXPECT_STREQ(host->text(kInstallationCodeOffset), "NOBNAAAABC");
  EXPECT_FALSE(routing_directory_open());
  std::string invalid = kHost;
  invalid[0] = 1;
  write_file(table_path(), invalid);
  EXPECT_EQ(read_host_record(), nullptr);
  std::remove(table_path().c_str());
  EXPECT_EQ(read_host_record(), nullptr);
}

TEST_F(RoutingDirectoryTest, PartialLastRecordIsIgnored) {
  std::string table = table_of(kHost, {user_entry("ADAMS"), user_entry("BAKER")});
  write_file(table_path(), table.substr(0, table.size() - 20));
  ASSERT_EQ(open_routing_directory(), 1);
  EXPECT_EQ(routing_record_count(), 2);
  close_routing_directory();
  EXPECT_EQ(found(kUserEntry, "ADAMS"), "ADAMS");
  EXPECT_EQ(found(kUserEntry, "BAKER"), "none");
}

TEST_F(RoutingDirectoryTest, FirstAndLastOfEverySize) {
  for (int entries : {1, 2, 99, 9999}) {
    std::vector<std::string> records;
    for (int i = 0; i < entries; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "U%05d", 2 * i + 1);  // the even numbers are missing
      records.push_back(user_entry(name));
    }
    write_file(table_path(), table_of(kHost, records));
    ASSERT_EQ(open_routing_directory(), 1);
    EXPECT_EQ(routing_record_count(), entries + 1);
    char first[16], last[16], missing[16];
    std::snprintf(first, sizeof first, "U%05d", 1);
    std::snprintf(last, sizeof last, "U%05d", 2 * entries - 1);
    EXPECT_NE(find_entry(kUserEntry, first), nullptr) << entries;
    EXPECT_NE(find_entry(kUserEntry, last), nullptr) << entries;
    for (int i = 0; i <= entries; ++i) {
      std::snprintf(missing, sizeof missing, "U%05d", 2 * i);
      EXPECT_EQ(find_entry(kUserEntry, missing), nullptr) << entries << " " << missing;
      if (i > 3 && i < entries - 3) i += entries / 50;  // a sample of the middle
    }
    EXPECT_EQ(find_entry(kNameEntry, first), nullptr);
    close_routing_directory();
  }
}

TEST_F(RoutingDirectoryTest, KeysAreCaseBlindTypedAndCutToNineCharacters) {
  write_file(table_path(), table_of(kHost, {user_entry("SMITH", "INBOX"),
                                            name_entry("TEAM", "+TEAM.LST", "Sales team"),
                                            user_entry("ABCDEFGHI"), user_entry("Zeta"),
                                            user_entry("apple"), name_entry("SMITH", "x@y")}));
  EXPECT_EQ(found(kUserEntry, "smith"), "SMITH");
  EXPECT_EQ(found(kUserEntry, "ABCDEFGHIJ"), "ABCDEFGHI");
  EXPECT_EQ(found(kUserEntry, "abcdefghi"), "ABCDEFGHI");
  EXPECT_EQ(found(kUserEntry, "ABCDEFGH"), "none");
  EXPECT_EQ(found(kUserEntry, "ZETA"), "Zeta");
  EXPECT_EQ(found(kUserEntry, "APPLE"), "apple");
  EXPECT_EQ(found(kUserEntry, "TEAM"), "none");
  const RoutingRecord* team = look_up(kNameEntry, "team");
  ASSERT_NE(team, nullptr);
  EXPECT_STREQ(team->text(kDescriptionOffset), "Sales team");
  EXPECT_STREQ(team->text(kAddressOffset), "+TEAM.LST");
  const RoutingRecord* smith = look_up(kUserEntry, "Smith");
  ASSERT_NE(smith, nullptr);
  EXPECT_STREQ(smith->text(kDefaultApplicationOffset), "INBOX");
  // The record stays in the buffer after the table is closed.
  EXPECT_FALSE(routing_directory_open());
  EXPECT_EQ(smith->type(), kUserEntry);
}

// Users U00001, U00003, ... (2 * entries - 1) with the default application
// `application`, and optionally a name entry.
std::string numbered_table(int entries, const std::string& application,
                           const std::string& host = kHost) {
  std::vector<std::string> records;
  for (int i = 0; i < entries; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "U%05d", 2 * i + 1);
    records.push_back(user_entry(name, application));
  }
  return table_of(host, records);
}

// As vorlick-netdir puts a new table in place: written beside it, then
// renamed over it.
void replace_table(const std::string& path, const std::string& bytes) {
  write_file(path + ".NEW", bytes);
  fs::rename(path + ".NEW", path);
}

TEST_F(RoutingDirectoryTest, ATableChangedBetweenLookUpsIsReadAgain) {
  // Small tables and tables far past 512 records, growing from one to the
  // other and back; replaced as the tools do, and overwritten in place.
  for (int entries : {3, 2000, 3}) {
    const std::string what = std::to_string(entries) + " entries";
    replace_table(table_path(), numbered_table(entries, "FIRST"));
    const RoutingRecord* entry = look_up(kUserEntry, "U00003");
    ASSERT_NE(entry, nullptr) << what;
    EXPECT_STREQ(entry->text(kDefaultApplicationOffset), "FIRST") << what;

    // One entry more: U00001 is gone, a new last user has come.
    std::string grown = numbered_table(entries + 1, "SECOND");
    grown.erase(kRoutingRecordSize, kRoutingRecordSize);
    grown += user_entry("V00001", "SECOND");
    replace_table(table_path(), grown);
    EXPECT_EQ(found(kUserEntry, "U00001"), "none") << what;
    EXPECT_EQ(found(kUserEntry, "V00001"), "V00001") << what;
    entry = look_up(kUserEntry, "U00003");
    ASSERT_NE(entry, nullptr) << what;
    EXPECT_STREQ(entry->text(kDefaultApplicationOffset), "SECOND") << what;

    // The same size, with another host record, written over the old file.
    write_file(table_path(), numbered_table(entries + 1, "THIRD",
                                            host_record("NEWHOST", "NEW", "", "NOBNAAAABD")));
    const RoutingRecord* host = read_host_record();
    ASSERT_NE(host, nullptr) << what;
    EXPECT_STREQ(host->text(kHostNameOffset), "NEWHOST") << what;
    entry = look_up(kUserEntry, "U00001");
    ASSERT_NE(entry, nullptr) << what;
    EXPECT_STREQ(entry->text(kDefaultApplicationOffset), "THIRD") << what;

    // Removed: nothing opens and nothing is found any more.
    fs::remove(table_path());
    EXPECT_EQ(found(kUserEntry, "U00001"), "none") << what;
    EXPECT_EQ(read_host_record(), nullptr) << what;
  }
}

TEST_F(RoutingDirectoryTest, SmallTablesAreReadAtEveryOpenWhateverTheirSize) {
  // Same size, same host record and same last entry: only the entry in the
  // middle differs. A table this small is read whole at each open.
  write_file(table_path(),
             table_of(kHost, {user_entry("ADAMS"), user_entry("BAKER", "OLD"), user_entry("ZOE")}));
  EXPECT_EQ(found(kUserEntry, "BAKER"), "BAKER");
  write_file(table_path(),
             table_of(kHost, {user_entry("ADAMS"), user_entry("BROWN", "NEW"), user_entry("ZOE")}));
  EXPECT_EQ(found(kUserEntry, "BAKER"), "none");
  EXPECT_EQ(found(kUserEntry, "BROWN"), "BROWN");
}

// Gives the file a modification time an hour back: long settled.
void age(const std::string& path) {
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  struct timespec times[2] = {{st.st_mtim.tv_sec - 3600, 0}, {st.st_mtim.tv_sec - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Gives `path` the modification time of `model`.
void same_time_as(const std::string& path, const struct stat& model) {
  struct timespec times[2] = {model.st_mtim, model.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(RoutingDirectoryTest, ASettledTableIsReadOnceAndASameSizeRebuildIsSeen) {
  for (int entries : {3, 2000}) {
    const std::string what = std::to_string(entries) + " entries";
    replace_table(table_path(), numbered_table(entries, "FIRST"));
    age(table_path());
    EXPECT_EQ(found(kUserEntry, "U00003"), "U00003") << what;
    const uint64_t reads = dos::calls_made(dos::FaultKind::kRead);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(found(kUserEntry, "U00003"), "U00003") << what;
      EXPECT_NE(read_host_record(), nullptr) << what;
    }
    EXPECT_EQ(dos::calls_made(dos::FaultKind::kRead), reads) << what;

    // Rebuilt as the tools do: the same size, host record and time, only
    // the default application of every user differs.
    struct stat old {};
    ASSERT_EQ(stat(table_path().c_str(), &old), 0);
    write_file(table_path() + ".NEW", numbered_table(entries, "SECOND"));
    same_time_as(table_path() + ".NEW", old);
    fs::rename(table_path() + ".NEW", table_path());
    const RoutingRecord* entry = look_up(kUserEntry, "U00003");
    ASSERT_NE(entry, nullptr) << what;
    EXPECT_STREQ(entry->text(kDefaultApplicationOffset), "SECOND") << what;
  }
}

TEST_F(RoutingDirectoryTest, ATableJustWrittenIsReadAgainEvenWhenItsTimeIsKept) {
  // A rewrite in place within one tick of the file clock keeps the time;
  // so does one whose writer puts the time back.
  // Its time a few seconds ahead, so that it is still fresh at the second
  // look-up however slowly the test runs.
  write_file(table_path(), numbered_table(3, "FIRST"));
  struct stat first {};
  ASSERT_EQ(stat(table_path().c_str(), &first), 0);
  first.st_mtim.tv_sec += 10;
  same_time_as(table_path(), first);
  EXPECT_EQ(found(kUserEntry, "U00003"), "U00003");
  write_file(table_path(), numbered_table(3, "SECOND"));
  same_time_as(table_path(), first);
  const RoutingRecord* entry = look_up(kUserEntry, "U00003");
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->text(kDefaultApplicationOffset), "SECOND");
}

TEST_F(RoutingDirectoryTest, AHeldTableIsOpenedOnceAndReadAsItWasUntilReleased) {
  replace_table(table_path(), numbered_table(3, "FIRST"));
  hold_routing_directory();
  const uint64_t opens = dos::calls_made(dos::FaultKind::kOpen);
  EXPECT_NE(read_host_record(), nullptr);
  replace_table(table_path(), numbered_table(3, "SECOND"));
  for (int i = 0; i < 3; ++i) {
    const RoutingRecord* entry = look_up(kUserEntry, "U00003");
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->text(kDefaultApplicationOffset), "FIRST");
  }
  EXPECT_EQ(dos::calls_made(dos::FaultKind::kOpen), opens + 1);
  // Misuse is still told, held or not.
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(open_routing_directory(), 1);
  EXPECT_EQ(open_routing_directory(), 1);
  close_routing_directory();
  close_routing_directory();
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "PutError: Should not happen\nPutError: Should not happen\n");
  release_routing_directory();
  const RoutingRecord* entry = look_up(kUserEntry, "U00003");
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->text(kDefaultApplicationOffset), "SECOND");
  EXPECT_EQ(dos::calls_made(dos::FaultKind::kOpen), opens + 2);
}

TEST_F(RoutingDirectoryTest, AHoldOnAMissingTableKeepsLookingForIt) {
  fs::remove(table_path());
  hold_routing_directory();
  EXPECT_EQ(found(kUserEntry, "U00001"), "none");
  write_file(table_path(), numbered_table(3, "INBOX"));
  EXPECT_EQ(found(kUserEntry, "U00001"), "U00001");
  release_routing_directory();
}

TEST_F(RoutingDirectoryTest, ReleasingWhileOpenClosesAtTheClose) {
  // Odd numbers: three entries are U00001, U00003 and U00005.
  replace_table(table_path(), numbered_table(3, "FIRST"));
  hold_routing_directory();
  ASSERT_EQ(open_routing_directory(), 1);
  release_routing_directory();
  EXPECT_NE(find_entry(kUserEntry, "U00005"), nullptr) << "still open";
  close_routing_directory();
  replace_table(table_path(), numbered_table(2, "SECOND"));
  EXPECT_EQ(found(kUserEntry, "U00005"), "none");
  EXPECT_EQ(found(kUserEntry, "U00003"), "U00003");
}

TEST_F(RoutingDirectoryTest, TheSharedBufferHoldsTheLastRecordRead) {
  write_file(table_path(), numbered_table(1000, "INBOX"));
  ASSERT_EQ(open_routing_directory(), 1);
  const RoutingRecord* first = find_entry(kUserEntry, "U00001");
  ASSERT_NE(first, nullptr);
  char name[10];
  entry_name(first, name);
  EXPECT_STREQ(name, "U00001");
  // A search that finds nothing still reads records: the one returned
  // before is no longer what the buffer holds.
  EXPECT_EQ(find_entry(kUserEntry, "U01000"), nullptr);
  entry_name(first, name);
  EXPECT_STRNE(name, "U00001");
  const RoutingRecord* last = find_entry(kUserEntry, "U01999");
  EXPECT_EQ(last, first);  // one buffer
  close_routing_directory();
  entry_name(last, name);
  EXPECT_STREQ(name, "U01999");  // closing leaves it alone
}

// The table is searched where it lies: it needs no pool memory.
TEST_F(RoutingDirectoryTest, WithThePoolExhaustedTheTableIsStillSearched) {
  // Larger than any table another test reads, so no block held from before
  // can take it.
  write_file(table_path(), numbered_table(20000, "INBOX"));
  std::vector<void*> taken;  // everything the pool can still get
  for (uint32_t size = uint32_t{1} << 30; size >= 8; size /= 2) {
    while (void* block = pool_alloc(size)) taken.push_back(block);
  }
  ASSERT_EQ(open_routing_directory(), 1);
  EXPECT_EQ(routing_record_count(), 20001);
  EXPECT_NE(find_entry(kUserEntry, "U00001"), nullptr);
  const RoutingRecord* last = find_entry(kUserEntry, "U39999");
  ASSERT_NE(last, nullptr);
  EXPECT_STREQ(last->text(kDefaultApplicationOffset), "INBOX");
  EXPECT_EQ(find_entry(kUserEntry, "U20000"), nullptr);
  close_routing_directory();
  const RoutingRecord* host = read_host_record();
  ASSERT_NE(host, nullptr);
  EXPECT_STREQ(host->text(kHostNameOffset), "NOBHOST");
  for (void* block : taken) pool_release(block);
  // With memory again, the same answers.
  EXPECT_EQ(found(kUserEntry, "U39999"), "U39999");
  EXPECT_EQ(found(kUserEntry, "U20000"), "none");
}

TEST_F(RoutingDirectoryTest, OpeningTwiceAndClosingTwiceAreReported) {
  write_file(table_path(), kHost);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(open_routing_directory(), 1);
  EXPECT_EQ(open_routing_directory(), 1);
  EXPECT_TRUE(routing_directory_open());
  close_routing_directory();
  close_routing_directory();
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "PutError: Should not happen\nPutError: Should not happen\n");
  EXPECT_EQ(find_entry(kUserEntry, "X"), nullptr);  // closed: nothing to search
}

// A table that is not there, or whose PUBLIC folder is not, does not come
// by waiting.
TEST_F(RoutingDirectoryTest, MissingTableIsNotWaitedFor) {
  for (bool folder_too : {false, true}) {
    SCOPED_TRACE(folder_too ? "no PUBLIC folder" : "no table");
    if (folder_too) std::filesystem::remove_all(mail_ + "/PUBLIC");
    uint64_t ticks = dos::ticks_waited();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(open_routing_directory(), 0);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(dos::ticks_waited(), ticks);
  }
}

TEST_F(RoutingDirectoryTest, TableThatWillNotOpenIsWaitedFor20Times) {
  make_dirs(table_path());  // a directory of that name: it exists, and never opens
  uint64_t ticks = dos::ticks_waited();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(open_routing_directory(), 0);
  std::fflush(stdout);
  std::string expected;
  for (int i = 0; i < 19; ++i) expected += " Waiting for Network of Help table to be Free. \n";
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);
  EXPECT_EQ(dos::ticks_waited() - ticks, 19u * 45u);  // 2.5 seconds each
  EXPECT_FALSE(routing_directory_open());
}

// A search key as find_entry takes it: a type and a name.
struct Probe {
  uint8_t type;
  std::string name;
};

// What a run of searches answers: for each, found or not and the record
// the shared buffer holds after it.
std::vector<std::string> answers_of(const std::vector<Probe>& probes) {
  std::vector<std::string> answers;
  const RoutingRecord* buffer = nullptr;
  for (const Probe& probe : probes) {
    const RoutingRecord* entry = find_entry(probe.type, probe.name.c_str());
    if (entry != nullptr) buffer = entry;
    std::string answer = entry != nullptr ? "found " : "none ";
    if (buffer != nullptr) {
      answer.append(reinterpret_cast<const char*>(buffer->bytes), kRoutingRecordSize);
    }
    answers.push_back(answer);
  }
  return answers;
}

// Sorts the entries as a table's maker would, with nothing but
// collate_compare (an insertion sort asks nothing more of the order).
void sort_entries(std::vector<std::string>& entries) {
  for (size_t i = 1; i < entries.size(); ++i) {
    for (size_t j = i;
         j > 0 && collate_compare(entries[j].data(), entries[j - 1].data(), kEntryKeyLength) < 0;
         --j) {
      std::swap(entries[j], entries[j - 1]);
    }
  }
}

TEST_F(RoutingDirectoryTest, TheViewAnswersEverySearchAsTheFileDoes) {
  // Names of letters in both cases, national letters of both cases and of
  // none, digits and signs outside the collating alphabet; tables sorted,
  // and tables in no order with names twice over. Each run of searches is
  // made through the view and again with the view refused (a planned fault
  // of its making), on the file record by record: the answers, and the
  // record the buffer holds after each, must agree.
  const std::string alphabet = std::string("AaBbMmZz09[_ ") + "\x81\x9A\x84\x8E\x82\x90\xA4\xA5";
  std::mt19937 random(14);
  auto any_name = [&](size_t longest) {
    std::string name;
    size_t length = random() % (longest + 1);
    for (size_t i = 0; i < length; ++i) name += alphabet[random() % alphabet.size()];
    return name;
  };
  for (int entries : {1, 2, 7, 300, 3000}) {
    for (bool sorted : {true, false}) {
      const std::string what = std::to_string(entries) + (sorted ? " sorted" : " in no order");
      std::vector<std::string> records;
      std::vector<Probe> probes;
      for (int i = 0; i < entries; ++i) {
        std::string name = sorted || i % 5 != 0 || records.empty()
                               ? any_name(9)
                               : records[random() % records.size()].substr(1, 9);
        uint8_t type = random() % 4 == 0 ? kNameEntry : kUserEntry;
        std::string record = type == kUserEntry ? user_entry(name, std::to_string(i))
                                                : name_entry(name, "+L" + std::to_string(i));
        records.push_back(record.substr(0, kRoutingRecordSize));
        probes.push_back({type, name});
      }
      if (sorted) sort_entries(records);
      std::string table = kHost;
      for (const std::string& record : records) table += record;
      write_file(table_path(), table);
      // The names of the table, some changed a little (case, one more
      // letter, the other type), and names it does not have; searched in
      // order of their keys, as list members come, and in no order.
      const size_t known = probes.size();
      for (size_t i = 0; i < known; ++i) {
        Probe changed = probes[random() % known];
        switch (random() % 4) {
          case 0:
            changed.name = upper_text(changed.name.data());
            break;
          case 1:
            changed.name += alphabet[random() % alphabet.size()];
            break;
          case 2:
            changed.type = changed.type == kUserEntry ? kNameEntry : kUserEntry;
            break;
          default:
            changed.name = any_name(11);
        }
        probes.push_back(changed);
      }
      probes.push_back({0, ""});
      std::vector<Probe> in_order = probes;
      std::stable_sort(in_order.begin(), in_order.end(), [](const Probe& a, const Probe& b) {
        return a.type != b.type ? a.type < b.type : a.name < b.name;
      });
      probes.insert(probes.end(), in_order.begin(), in_order.end());

      reset_routing_directory();
      ASSERT_EQ(open_routing_directory(), 1) << what;
      const uint64_t reads = dos::calls_made(dos::FaultKind::kRead);
      const std::vector<std::string> viewed = answers_of(probes);
      EXPECT_EQ(dos::calls_made(dos::FaultKind::kRead), reads) << what << ": read, not viewed";
      close_routing_directory();

      reset_routing_directory();
      dos::fail_call(dos::FaultKind::kRead, dos::calls_made(dos::FaultKind::kRead) + 1,
                     dos::kReadFault);
      ASSERT_EQ(open_routing_directory(), 1) << what;
      const std::vector<std::string> read = answers_of(probes);
      EXPECT_GT(dos::calls_made(dos::FaultKind::kRead), reads + 1) << what << ": not read";
      close_routing_directory();
      ASSERT_EQ(viewed.size(), read.size());
      for (size_t i = 0; i < read.size(); ++i) {
        ASSERT_EQ(viewed[i], read[i]) << what << ", search " << i << " of type "
                                      << int{probes[i].type} << " for '" << probes[i].name << "'";
      }
      EXPECT_EQ(routing_directory_read_faults(), 0u) << what;
    }
  }
}

TEST_F(RoutingDirectoryTest, ATableCutShortUnderItsViewIsSearchedOnTheFile) {
  // 4000 users, U00001 to U07999, over 125 pages; cut to the host record
  // and 9 users (U00001 to U00017) while the table is open, held or not.
  for (bool held : {false, true}) {
    const std::string what = held ? "held" : "open";
    reset_routing_directory();
    write_file(table_path(), numbered_table(4000, "INBOX"));
    if (held) hold_routing_directory();
    ASSERT_EQ(open_routing_directory(), 1) << what;
    ASSERT_NE(find_entry(kUserEntry, "U07999"), nullptr) << what;
    ASSERT_NE(find_entry(kUserEntry, "U00005"), nullptr) << what;
    fs::resize_file(table_path(), 10 * kRoutingRecordSize);
    const uint64_t reads = dos::calls_made(dos::FaultKind::kRead);
    // The record count was taken at the open; what lies past the cut reads
    // short, as it does from the file, and is no fault of the host.
    EXPECT_EQ(find_entry(kUserEntry, "U07999"), nullptr) << what;
    const RoutingRecord* entry = find_entry(kUserEntry, "U00005");
    ASSERT_NE(entry, nullptr) << what;
    EXPECT_STREQ(entry->text(kDefaultApplicationOffset), "INBOX") << what;
    EXPECT_GT(dos::calls_made(dos::FaultKind::kRead), reads) << what << ": the file was read";
    EXPECT_EQ(routing_directory_read_faults(), 0u) << what;
    close_routing_directory();
    // The next open (once a hold is released) views the table as it is now.
    if (held) release_routing_directory();
    EXPECT_EQ(found(kUserEntry, "U00017"), "U00017") << what;
    const uint64_t viewed = dos::calls_made(dos::FaultKind::kRead);
    EXPECT_EQ(found(kUserEntry, "U00003"), "U00003") << what;
    EXPECT_EQ(found(kUserEntry, "U00019"), "none") << what;
    EXPECT_EQ(found(kUserEntry, "U07999"), "none") << what;
    EXPECT_EQ(dos::calls_made(dos::FaultKind::kRead), viewed) << what << ": viewed again";
  }
}

TEST_F(RoutingDirectoryTest, ARecordTheHostCannotReadIsCountedWhenTheFileIsSearched) {
  // No view (its making fails), then the first probe's read fails: the
  // caller can tell that the answer rests on a record it did not get.
  write_file(table_path(), numbered_table(3, "INBOX"));
  reset_routing_directory();
  const uint64_t reads = dos::calls_made(dos::FaultKind::kRead);
  dos::fail_call(dos::FaultKind::kRead, reads + 1, dos::kReadFault);
  dos::fail_call(dos::FaultKind::kRead, reads + 2, dos::kReadFault);
  (void)look_up(kUserEntry, "U00003");  // (void): its answer is not what is tested
  EXPECT_EQ(routing_directory_read_faults(), 1u);
  // The next search reads what the host gives again.
  EXPECT_EQ(found(kUserEntry, "U00003"), "U00003");
  EXPECT_EQ(routing_directory_read_faults(), 1u);
}

TEST_F(RoutingDirectoryTest, ABusErrorOutsideEveryViewStillEndsTheProcess) {
  // The views' handler takes only faults inside a view; any other goes
  // where it went before the first view was made, and ends the process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  write_file(table_path(), numbered_table(3000, "INBOX"));
  EXPECT_EQ(found(kUserEntry, "U00001"), "U00001");  // a view, and its handler
  const std::string other = mail_ + "/OTHER";
  write_file(other, std::string(3 * 4096, 'x'));
  EXPECT_DEATH(
      {
        int fd = ::open(other.c_str(), O_RDWR);
        void* bytes = ::mmap(nullptr, 3 * 4096, PROT_READ, MAP_SHARED, fd, 0);
        if (fd < 0 || bytes == MAP_FAILED || ::ftruncate(fd, 0) != 0) std::_Exit(0);
        std::printf("%d\n", static_cast<volatile const char*>(bytes)[4096]);
        std::_Exit(0);
      },
      "");
  EXPECT_DEATH(
      {
        ::raise(SIGBUS);
        std::_Exit(0);
      },
      "");
  // The handler still mends the views of this process.
  EXPECT_EQ(found(kUserEntry, "U05999"), "U05999");
}

}  // namespace
}  // namespace vorlick::testing
