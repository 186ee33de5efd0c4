// journal_fixture.h: what the journal tests share: the post folder they
// write in and a journal begun, given one value and ended.
#pragma once

#include <gtest/gtest.h>

#include "seal/journal.h"

#include "toolkit/process_state.h"

namespace vorlick::testing {

using JournalFiles = ProcessTest;

inline constexpr char kPost[] = "C:\\PEV\\";

// Starts a journal for `name` that records a Message-id, and ends it.
inline void journal_once(const char* name, const MessageIdentity& identity, const char* value,
                         JournalEnd how) {
  Journal journal;
  ASSERT_TRUE(journal_begin(&journal, kPost, name, identity));
  journal_record_value(&journal, kJournalMessageId, value);
  journal_write_out(&journal);
  journal_end(&journal, how);
}

}  // namespace vorlick::testing
