// journal_read_test.cc: a journal of the run's own that cannot be read
// keeps its message waiting.
#include <gtest/gtest.h>

#include "dos/faults.h"
#include "seal/journal.h"
#include "seal/journal_fixture.h"

namespace vorlick::testing {
namespace {

TEST_F(JournalFiles, AJournalOfTheRunsOwnThatCannotBeOpenedKeepsItsMessageWaiting) {
  // What it says cannot be known while it cannot be opened: the message
  // waits rather than be delivered again to those it reached.
  make_dirs(dir_ / "c/pev");
  const MessageIdentity kept{100, 1};
  journal_once("MSG1", kept, "KEPT", JournalEnd::kKeep);
  dos::reset_faults();
  dos::fail_call(dos::FaultKind::kOpen, 1, dos::kReadFault);
  Journal blocked;
  EXPECT_FALSE(journal_begin(&blocked, kPost, "MSG1", kept));
  dos::reset_faults();
  Journal again;
  ASSERT_TRUE(journal_begin(&again, kPost, "MSG1", kept));
  ASSERT_NE(journal_value(&again, kJournalMessageId), nullptr);
  EXPECT_STREQ(journal_value(&again, kJournalMessageId), "KEPT");
  journal_end(&again, JournalEnd::kKeep);
}

}  // namespace
}  // namespace vorlick::testing
