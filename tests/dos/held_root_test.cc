// held_root_test.cc: the drive's root is held open between walks, and is
// still the folder its name leads to now.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "dos_fixture.h"

namespace dos_test {
namespace {

using HeldRootTest = DosTest;

TEST_F(HeldRootTest, ARootReplacedBetweenWalksIsTheNewOne) {
  write_file(c("SUB/F"), "old");
  EXPECT_EQ(dos_read("C:\\SUB\\F"), "old");
  ASSERT_EQ(std::rename(c().c_str(), (c() + ".gone").c_str()), 0);
  make_dirs(c("SUB"));
  write_file(c("SUB/F"), "new");
  EXPECT_EQ(dos_read("C:\\SUB\\F"), "new");
  dos::Handle h = dos::kNoHandle;
  // And a root that is gone is gone.
  ASSERT_EQ(std::rename(c().c_str(), (c() + ".new").c_str()), 0);
  EXPECT_NE(dos::open_file("C:\\SUB\\F", dos::kAccessRead, &h), dos::kOk);
  ASSERT_EQ(std::rename((c() + ".gone").c_str(), c().c_str()), 0);
  EXPECT_EQ(dos_read("C:\\SUB\\F"), "old");
}

TEST_F(HeldRootTest, ARootMadeALinkElsewhereLeadsThere) {
  write_file(c("SUB/F"), "here");
  write_file(dir_ / "elsewhere/SUB/F", "there");
  EXPECT_EQ(dos_read("C:\\SUB\\F"), "here");
  ASSERT_EQ(std::rename(c().c_str(), (c() + ".gone").c_str()), 0);
  ASSERT_EQ(symlink((dir_ / "elsewhere").c_str(), c().c_str()), 0);
  EXPECT_EQ(dos_read("C:\\SUB\\F"), "there");
}

}  // namespace
}  // namespace dos_test
