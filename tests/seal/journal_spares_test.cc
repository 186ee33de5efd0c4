// journal_spares_test.cc: a journal's file comes from a spare of its folder
// where one is kept, and a journal an earlier run left is read, never
// replaced by a spare that would take its name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "seal/journal.h"
#include "seal/journal_fixture.h"

#include "toolkit/toolkit.h"

namespace vorlick::testing {
namespace {

using Names = std::vector<std::string>;

TEST_F(JournalFiles, ASpareTakesTheNameOfNoJournalThatIsThere) {
  make_dirs(dir_ / "c/pev");
  const MessageIdentity a{100, 1}, b{200, 2}, c{300, 3};
  journal_once("MSGB", b, "KEPT-B", JournalEnd::kKeep);    // an earlier run's
  journal_once("MSGA", a, "DONE-A", JournalEnd::kRemove);  // its file kept as a spare
  EXPECT_EQ(list_dir(dir_ / "c/pev"), (Names{".MSGA.journal", ".MSGB.journal"}));

  // The spare would take MSGB's name, which is taken: MSGB's journal is
  // read, and the spare stays as it was.
  Journal again;
  ASSERT_TRUE(journal_begin(&again, kPost, "MSGB", b));
  ASSERT_NE(journal_value(&again, kJournalMessageId), nullptr);
  EXPECT_STREQ(journal_value(&again, kJournalMessageId), "KEPT-B");
  EXPECT_EQ(list_dir(dir_ / "c/pev"), (Names{".MSGA.journal", ".MSGB.journal"}));
  journal_end(&again, JournalEnd::kKeep);

  // For MSGC the spare takes the name: nothing to read, and the journal
  // written is that file, begun afresh.
  Journal fresh;
  ASSERT_TRUE(journal_begin(&fresh, kPost, "MSGC", c));
  EXPECT_EQ(journal_value(&fresh, kJournalMessageId), nullptr);
  EXPECT_EQ(list_dir(dir_ / "c/pev"), (Names{".MSGB.journal", ".MSGC.journal"}));
  // A spare keeps its first byte (and so its block), shorter than any record.
  EXPECT_EQ(read_file(dir_ / "c/pev/.MSGC.journal").size(), 1u);
  journal_record_value(&fresh, kJournalMessageId, "NEW-C");
  journal_write_out(&fresh);
  journal_end(&fresh, JournalEnd::kKeep);
  Journal read_back;
  ASSERT_TRUE(journal_begin(&read_back, kPost, "MSGC", c));
  ASSERT_NE(journal_value(&read_back, kJournalMessageId), nullptr);
  EXPECT_STREQ(journal_value(&read_back, kJournalMessageId), "NEW-C");
  journal_end(&read_back, JournalEnd::kKeep);

  // A spare named for a message that never wrote a line goes at the end.
  journal_once("MSGD", MessageIdentity{400, 4}, "DONE-D", JournalEnd::kRemove);
  Journal unused;
  ASSERT_TRUE(journal_begin(&unused, kPost, "MSGE", MessageIdentity{500, 5}));
  journal_end(&unused, JournalEnd::kRemove);
  release_spare_journals();
  EXPECT_EQ(list_dir(dir_ / "c/pev"), (Names{".MSGB.journal", ".MSGC.journal"}));
}

}  // namespace
}  // namespace vorlick::testing
