// journal_trust_test.cc: a journal that someone else wrote deletes nothing
// that a copy in place names, even when it knows the file's identity.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal_support.h"
#include "run_test_support.h"
#include "toolkit/process_state.h"

namespace vorlick::testing {
namespace {

using Names = std::vector<std::string>;
using JournalTrust = ProcessTest;

TEST_F(JournalTrust, AParcelThatACopyInPlaceNamesOutlivesAJournalThatClaimsIt) {
  // JONES holds a copy and the parcel it names. A dead journal claims that
  // parcel, with its very identity, for a copy that never came: the parcel
  // is still the copy's in place, and stays.
  MailTree tree;
  make_dirs(tree.mail("USERS/JONES/IPARCEL"));
  write_file(tree.mail("USERS/JONES/IPARCEL/99990000"), "figures");
  write_file(tree.mail("USERS/JONES/77770000"),
             written_header({"From: SMITH", "To: JONES", "Attachment: 99990000"}) + "Hi.\n");
  const std::string box = "I:\\NOB\\MAIL\\USERS\\JONES\\";
  write_file(tree.pev(".GONE.journal"),
             framed_journal({
                 "VORLICK-JOURNAL\t2\t10\t00000000000000aa\t1\t1",
                 "N\tP\t0\t0\tL\t0000ABCD\t" + box + "IPARCEL\\\t99990000",
                 "N\tC\t0\t0\tL\t0000ABCD\t" + box + "\t12345678",
                 "F\tP\t0\t0\t" + origin_of(tree.mail("USERS/JONES/IPARCEL/99990000")),
             }));
  RunResult run = tree.run({});
  EXPECT_EQ(run.exit_code, 1);  // nothing to seal
  EXPECT_TRUE(tree.files("PEV").empty());
  EXPECT_EQ(tree.files("USERS/JONES/IPARCEL"), Names{"99990000"});
  EXPECT_EQ(tree.files("USERS/JONES"), (Names{"77770000", "IPARCEL"}));
}

}  // namespace
}  // namespace vorlick::testing
