// journal_cut_test.cc: a kept message whose journal was damaged (cut short,
// its tail zero-filled, a byte flipped, its records shuffled) is delivered
// by the next run without a copy lost, a copy losing its parcel, a repeat
// for a recipient whose service the journal still proves, a ".BAD" or a
// hidden file left.
//
// One run keeps a message: JONES and LEE get their copies and parcels, KIM
// at another host a queued copy and an outbound parcel, and SMITH's NOTES
// folder is missing (130). The mail tree is saved by hard links, so that the
// message file and the parcels keep the identities the journal records. Each
// case restores the tree, writes the damaged journal, makes the NOTES folder
// and runs the program again.
//
// A recipient whose copy's record was lost with the damage is served again:
// a journal cut short is what a power loss may leave, and mail then arrives
// twice rather than not at all. A recipient whose copy is still recorded
// (its named copy, and its published mark or the message's identifier) must
// get no second copy.
//
// Each run takes tens of milliseconds under the sanitizers, so the offsets
// are sampled: every record boundary with the byte before and after it, the
// bytes of the first record's frame, and every kStride-th offset besides.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "journal_support.h"
#include "run_test_support.h"
#include "toolkit/process_state.h"

namespace vorlick::testing {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

constexpr char kBody[] = "The quarterly figures.\n";
constexpr size_t kStride = 11;
constexpr size_t kFlipStride = 7;
// Control record: the attachment's name and its width.
constexpr size_t kParcelNameAt = 36, kParcelNameWidth = 14;

// A recipient: its folder of copies (below the mail directory), the folder
// of its parcels, its field and its copy's Send-to, which key it in the
// journal's records.
struct Recipient {
  const char* name;
  const char* copies;
  const char* parcels;
  int field;
  const char* send_to;
  bool local;
  // "<field>\t<nth>\t<who>", as the F, + and X records name it.
  std::string key() const { return recipient_key(field, 0, send_to); }
  // What an N record of its copy begins with.
  std::string named_copy() const {
    std::string who = key().substr(key().rfind('\t') + 1);
    return "N\tC\t" + std::to_string(field) + "\t0\t" + (local ? "L" : "R") + "\t" + who + "\t";
  }
};
const Recipient kRecipients[] = {
    {"JONES", "USERS/JONES", "USERS/JONES/IPARCEL", 0, "JONES @ NOB", true},
    {"LEE", "USERS/LEE", "USERS/LEE/IPARCEL", 0, "LEE @ NOB", true},
    {"SMITH.NOTES", "USERS/SMITH/NOTES", "USERS/SMITH/IPARCEL", 1, "SMITH . NOTES @ NOB", true},
    {"KIM @ FARHOST", "OUT", "PARCEL", 2, "KIM @ FARHOST", false},
};

// Hard links of every file of `from` under `to`, folders made as needed.
void link_tree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(from)) {
    fs::path target = to / fs::relative(entry.path(), from);
    if (entry.is_directory()) {
      fs::create_directories(target);
    } else {
      fs::create_hard_link(entry.path(), target);
    }
  }
}

// The header line of `copy` named `name`, or "".
std::string header_value(const std::string& copy, size_t header_at, const std::string& name) {
  size_t end = copy.find("\n\n", header_at);
  std::string header = copy.substr(header_at, end == std::string::npos ? end : end - header_at);
  size_t at = header.find("\n" + name + ": ");
  if (at == std::string::npos) return "";
  at += name.size() + 3;
  return header.substr(at, header.find('\n', at) - at);
}

class JournalCut : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    for (const char* user : {"JONES", "LEE", "SMITH"}) {
      make_dirs(tree_.mail(std::string("USERS/") + user + "/IPARCEL"));
    }
    write_file(tree_.root() + "/c/DATA.TXT", "Figures.\n");
    tree_.post("MSG1",
               message({"From: SMITH", "To: JONES, LEE", "Copies-to: SMITH.NOTES",
                        "cc: KIM @ FARHOST", "Attachment-name: C:\\DATA.TXT", "MCB-options: NNYNP"},
                       kBody));
    RunResult first = tree_.run({"-Q", "-T"});
    ASSERT_EQ(first.exit_code, 255) << first.out;
    ASSERT_EQ(tree_.files("PEV"), (Names{".MSG1.journal", "MSG1", "MSG1.ANS"}));
    journal_ = read_file(tree_.pev(".MSG1.journal"));
    records_ = journal_records(journal_);
    ASSERT_EQ(framed_journal(records_), journal_);  // every record checks
    for (const Recipient& r : kRecipients) {
      // The whole journal proves each recipient it served.
      ASSERT_EQ(still_recorded(journal_, r), r.field != 1) << r.name;
      ASSERT_EQ(copies_of(r).size(), r.field == 1 ? 0u : 1u) << r.name;
    }
    saved_ = tree_.root() + "/saved";
    link_tree(tree_.mail(), saved_);
    fs::remove(saved_ + "/PEV/.MSG1.journal");
  }

  // The copies of the message in the recipient's folder.
  std::vector<std::string> copies_of(const Recipient& r) const {
    std::vector<std::string> copies;
    for (const std::string& text : tree_.contents(r.copies)) {
      if (text.size() >= strlen(kBody) && text.ends_with(kBody)) copies.push_back(text);
    }
    return copies;
  }

  // The parcel a copy names, "" for none.
  static std::string parcel_of(const Recipient& r, const std::string& copy) {
    if (r.local) return header_value(copy, 0, "Attachment");
    std::string field = copy.substr(kParcelNameAt, kParcelNameWidth);
    return field.substr(0, field.find('\0'));
  }

  // Does the journal `bytes` still prove the recipient served: its first
  // record, and the recipient's named copy with its published mark or the
  // message's identifier, among the records that check?
  static bool still_recorded(const std::string& bytes, const Recipient& r) {
    std::vector<std::string> got = journal_records(bytes);
    if (got.empty() || !got[0].starts_with("VORLICK-JOURNAL\t")) return false;
    bool named = false, proven = false, identifier = false;
    for (const std::string& record : got) {
      if (record.starts_with("E\tMessage-id\t")) identifier = true;
      if (record.starts_with(r.named_copy()) && !record.ends_with("\t-")) named = true;
      if (named && record == "+\t" + r.key()) proven = true;
    }
    return named && (proven || identifier);
  }

  // Restores the saved tree with `journal` beside the message, lets SMITH's
  // NOTES folder be, runs the program and checks what it left. `exact`: the
  // recipients whose copies the journal still proves. `what` names the case.
  void run_case(const std::string& journal, const std::string& what) {
    fs::remove_all(tree_.mail());
    link_tree(saved_, tree_.mail());
    // The report is replaced by the run: a copy, not a link to the saved one.
    fs::remove(tree_.pev("MSG1.ANS"));
    fs::copy_file(saved_ + "/PEV/MSG1.ANS", tree_.pev("MSG1.ANS"));
    write_file(tree_.pev(".MSG1.journal"), journal);
    make_dirs(tree_.mail("USERS/SMITH/NOTES"));

    RunResult run = tree_.run({"-Q", "-T"});
    ++runs_;
    EXPECT_EQ(run.exit_code, 0) << what << "\n" << run.out << run.err;
    EXPECT_EQ(tree_.files("PEV"), Names{"MSG1.ANS"}) << what;
    EXPECT_NE(read_file(tree_.pev("MSG1.ANS")).find("\n2200Error-report: 0\n"), std::string::npos)
        << what;
    for (const Recipient& r : kRecipients) {
      std::vector<std::string> copies = copies_of(r);
      const bool exact = r.field == 1 || still_recorded(journal, r);
      if (exact) {
        EXPECT_EQ(copies.size(), 1u) << what << ": " << r.name << " served again";
      } else {
        EXPECT_GE(copies.size(), 1u) << what << ": " << r.name << " not served";
        EXPECT_LE(copies.size(), 2u) << what << ": " << r.name;
        if (copies.size() == 2) ++repeats_;
      }
      for (const std::string& copy : copies) {
        const std::string parcel = parcel_of(r, copy);
        EXPECT_FALSE(parcel.empty()) << what << ": " << r.name << "'s copy names no parcel";
        EXPECT_TRUE(fs::exists(tree_.mail(std::string(r.parcels) + "/" + parcel)))
            << what << ": " << r.name << "'s copy lost its parcel " << parcel;
      }
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(tree_.mail())) {
      if (entry.path() == tree_.mail("PUBLIC/.identifier-time")) continue;  // kept on purpose
      EXPECT_NE(entry.path().filename().string()[0], '.') << what << ": left " << entry.path();
    }
  }

  // The sampled offsets: each record boundary and the bytes beside it, the
  // first frame's bytes, and every kStride-th offset.
  std::vector<size_t> offsets() const {
    std::set<size_t> at;
    for (size_t i = 0; i <= kJournalFrameHeader; ++i) at.insert(i);
    size_t boundary = 0;
    for (const std::string& record : records_) {
      boundary += kJournalFrameHeader + record.size();
      for (size_t b : {boundary - 1, boundary, boundary + 1}) at.insert(b);
    }
    for (size_t i = 0; i <= journal_.size(); i += kStride) at.insert(i);
    std::vector<size_t> all;
    for (size_t i : at) {
      if (i <= journal_.size()) all.push_back(i);
    }
    return all;
  }

  MailTree tree_;
  std::string saved_;
  std::string journal_;
  std::vector<std::string> records_;
  int runs_ = 0;
  int repeats_ = 0;
};

TEST_F(JournalCut, AJournalCutShortAnywhereLosesNoCopyAndRepeatsNoneItStillRecords) {
  for (size_t at : offsets()) run_case(journal_.substr(0, at), "cut at " + std::to_string(at));
  RecordProperty("runs", runs_);
  RecordProperty("repeats", repeats_);
}

TEST_F(JournalCut, AJournalWhoseTailIsZeroFilledReadsAsOneCutThere) {
  for (size_t at : offsets()) {
    std::string damaged = journal_;
    std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(at), damaged.end(), '\0');
    run_case(damaged, "zeros from " + std::to_string(at));
  }
}

TEST_F(JournalCut, AJournalWithAFlippedByteIsBelievedOnlyUpToTheRecordItSpoils) {
  for (size_t at = 0; at < journal_.size(); at += kFlipStride) {
    std::string damaged = journal_;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
    run_case(damaged, "byte " + std::to_string(at) + " flipped");
  }
}

TEST_F(JournalCut, AJournalOfShuffledRecordsLosesNoCopyNorParcel) {
  // Whole records in another order: each checks, but what a record
  // completes (an intent, a name) may come before it or not at all.
  std::mt19937 random(20240605);
  for (int round = 0; round < 24; ++round) {
    std::vector<std::string> shuffled = records_;
    // Half the rounds keep the first record first: the journal is then this
    // message's, and its other records are read in their new order.
    auto from = round % 2 == 0 ? shuffled.begin() + 1 : shuffled.begin();
    std::shuffle(from, shuffled.end(), random);
    run_case(framed_journal(shuffled), "shuffle " + std::to_string(round));
  }
}

TEST_F(JournalCut, AJournalMissingOneRecordLosesNoCopyNorParcel) {
  for (size_t drop = 1; drop < records_.size(); ++drop) {
    std::vector<std::string> kept = records_;
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(drop));
    run_case(framed_journal(kept), "record " + std::to_string(drop) + " dropped");
  }
}

}  // namespace
}  // namespace vorlick::testing
