// paths_test.cc: DOS paths on host folders: case-blind lookup, the drive's
// fence ("..", symbolic links), current directories and new names.
#include <sys/stat.h>
#include <unistd.h>

#include "dos_fixture.h"

namespace dos_test {
namespace {

using PathsTest = DosTest;

// No component here is spelled on the host as asked, so both reads succeed only by the case-blind
// match.
TEST_F(PathsTest, ComponentsMatchCaseBlindWithTheExactSpellingFirst) {
  write_file(c("Nob/Mail/msg1"), "lower");
  EXPECT_EQ(dos_read("C:\\NOB\\MAIL\\MSG1"), "lower");
  EXPECT_EQ(dos_read("c:\\nob\\mail\\Msg1"), "lower");
  // Where both spellings exist, the exact one wins.
  write_file(c("Nob/Mail/MSG1"), "upper");
  // The preference for an exact name works component by component: NOB and MAIL still match Nob
  // and Mail case-blind, and only the last name has two candidates to choose between.
  EXPECT_EQ(dos_read("C:\\NOB\\MAIL\\MSG1"), "upper");
  EXPECT_EQ(dos_read("C:\\NOB\\MAIL\\msg1"), "lower");
  std::string host;
  // A path can be resolved before its file exists: nob and MAIL are found and take the host's
  // spelling.
  ASSERT_TRUE(dos::host_path_of("C:\\nob\\MAIL\\new.txt", &host));
  EXPECT_EQ(host, c("Nob/Mail/new.txt"));  // missing components kept as spelled
}

TEST_F(PathsTest, NewFilesAndFoldersTakeTheNameAsSpelled) {
  make_dirs(c("out"));
  ASSERT_EQ(dos_write("C:\\OUT\\Report.Ans", "x"), dos::kOk);
  ASSERT_EQ(dos::make_directory("C:\\OUT\\NewDir"), dos::kOk);
  // The whole listing is compared, so a second entry differing only in case would fail the test.
  EXPECT_EQ(list_dir(c("out")), (std::vector<std::string>{"NewDir", "Report.Ans"}));
  // Creating again under another case reuses the file rather than adding one.
  ASSERT_EQ(dos_write("C:\\OUT\\REPORT.ANS", "yy"), dos::kOk);
  EXPECT_EQ(list_dir(c("out")), (std::vector<std::string>{"NewDir", "Report.Ans"}));
  EXPECT_EQ(read_file(c("out/Report.Ans")), "yy");
  // A folder, unlike a file, is not reused under another case: its name counts as taken.
  EXPECT_EQ(dos::make_directory("C:\\out\\newdir"), dos::kAccessDenied);
}

TEST_F(PathsTest, DotDotStopsAtTheDriveRoot) {
  // This file lies one host level above the drive's folder, where an unchecked ".." would find it.
  write_file(dir_ / "secret", "outside");
  write_file(c("inside"), "inside");
  EXPECT_EQ(dos_read("C:\\..\\secret"), "");
  EXPECT_EQ(dos_read("C:\\..\\..\\..\\inside"), "inside");
  make_dirs(c("a/b"));
  // A\B is two levels deep, so two of the three ".." reach the root and the third is absorbed
  // there.
  EXPECT_EQ(dos_read("C:\\A\\B\\..\\..\\..\\INSIDE"), "inside");
  ASSERT_EQ(dos::change_directory("C:\\A\\B"), dos::kOk);
  EXPECT_EQ(dos_read("..\\..\\..\\..\\INSIDE"), "inside");
  std::string host;
  // With no backslash after the colon the path starts at the current directory, A\B: two ".."
  // reach the root, the third is absorbed, and x is left.
  ASSERT_TRUE(dos::host_path_of("C:..\\..\\..\\x", &host));
  EXPECT_EQ(host, c("x"));
  // Creating through ".." lands inside the drive too.
  ASSERT_EQ(dos_write("C:\\..\\..\\made", "m"), dos::kOk);
  EXPECT_TRUE(file_exists(c("made")));
  EXPECT_FALSE(file_exists(dir_ / "made"));
}

TEST_F(PathsTest, SymbolicLinksOutOfTheDriveAreNotFollowed) {
  make_dirs(dir_ / "elsewhere");
  write_file(dir_ / "elsewhere/data", "outside");
  write_file(dir_ / "target", "outside file");
  write_file(c("real/data"), "inside");
  ASSERT_EQ(symlink((dir_ / "elsewhere").c_str(), c("out").c_str()), 0);
  ASSERT_EQ(symlink((dir_ / "target").c_str(), c("file").c_str()), 0);
  ASSERT_EQ(symlink("real", c("in").c_str()), 0);
  // From real/ the link climbs above the drive's folder and comes back in through c/. The fence
  // goes by where a link ends, not by the steps on its way.
  ASSERT_EQ(symlink("../../c/real/data", c("real/up").c_str()), 0);

  EXPECT_EQ(dos_read("C:\\IN\\DATA"), "inside");  // a link inside the drive is fine
  EXPECT_EQ(dos_read("C:\\REAL\\UP"), "inside");
  dos::Handle h = dos::kNoHandle;
  // A link out of the drive answers as a missing name would: kPathNotFound for a folder on the
  // way, kFileNotFound for the last name.
  EXPECT_EQ(dos::open_file("C:\\OUT\\DATA", dos::kAccessRead, &h), dos::kPathNotFound);
  EXPECT_EQ(dos::open_file("C:\\FILE", dos::kAccessRead, &h), dos::kFileNotFound);
  // Neither creating, replacing nor deleting reaches through the link.
  EXPECT_EQ(dos::create_file("C:\\FILE", 0, &h), dos::kAccessDenied);
  EXPECT_EQ(dos::create_file("C:\\OUT\\NEW", 0, &h), dos::kPathNotFound);
  EXPECT_EQ(dos::delete_file("C:\\FILE"), dos::kFileNotFound);
  // The host files are looked at directly, since a refusal alone would not show that the target
  // had been left untouched.
  EXPECT_EQ(read_file(dir_ / "target"), "outside file");
  EXPECT_FALSE(file_exists(dir_ / "elsewhere/NEW"));
  EXPECT_EQ(dos::change_directory("C:\\OUT"), dos::kPathNotFound);
  EXPECT_FALSE(dos::host_path_of("C:\\FILE", nullptr));
  dos::FindData found;
  // The wildcard *.* also matches names without an extension. Both links out of the drive, OUT and
  // FILE, are left out of the search.
  ASSERT_EQ(dos::find_first("C:\\*.*", dos::kAttrDirectory, &found), dos::kOk);
  std::vector<std::string> names;
  // find_first has already filled in the first match, so it is taken before find_next is asked.
  do names.push_back(found.name);
  while (dos::find_next(&found) == dos::kOk);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"IN", "REAL"}));
}

TEST_F(PathsTest, CurrentDirectoriesArePerDrive) {
  make_dirs(c("work/sub"));
  make_dirs(dir_ / "fs1/sys/public");
  write_file(c("work/sub/f.txt"), "f");
  char buffer[64];
  // Drive 0 stands for the current drive, and a root is answered as an empty string.
  ASSERT_EQ(dos::get_current_directory(0, buffer), dos::kOk);
  EXPECT_STREQ(buffer, "");
  ASSERT_EQ(dos::change_directory("\\work\\SUB"), dos::kOk);
  ASSERT_EQ(dos::get_current_directory('C', buffer), dos::kOk);
  // The answer is in upper case whatever the host's spelling, with neither drive letter nor
  // leading backslash.
  EXPECT_STREQ(buffer, "WORK\\SUB");
  EXPECT_EQ(dos_read("F.TXT"), "f");
  EXPECT_EQ(dos_read("C:F.TXT"), "f");
  EXPECT_EQ(dos_read("..\\SUB\\.\\F.TXT"), "f");
  // A file is no place to change to and answers like a missing folder. Neither failure moves C:,
  // as its check further down shows.
  EXPECT_EQ(dos::change_directory("C:\\WORK\\F.TXT"), dos::kPathNotFound);
  EXPECT_EQ(dos::change_directory("C:\\NONE"), dos::kPathNotFound);

  ASSERT_EQ(dos::map_network_drive('g', "fs1", "sys", "PUBLIC"), dos::kOk);
  ASSERT_EQ(dos::get_current_directory('G', buffer), dos::kOk);
  EXPECT_STREQ(buffer, "PUBLIC");
  ASSERT_EQ(dos::change_directory("G:\\"), dos::kOk);
  ASSERT_EQ(dos::get_current_directory('G', buffer), dos::kOk);
  EXPECT_STREQ(buffer, "");
  ASSERT_EQ(dos::get_current_directory('C', buffer), dos::kOk);
  EXPECT_STREQ(buffer, "WORK\\SUB");  // another drive's change leaves C: alone
  EXPECT_EQ(dos::set_current_drive('Q'), dos::kInvalidDrive);
  ASSERT_EQ(dos::set_current_drive('g'), dos::kOk);
  EXPECT_EQ(dos::current_drive(), 'G');
  EXPECT_EQ(dos::get_current_directory('Q', buffer), dos::kInvalidDrive);
}

TEST_F(PathsTest, BadDrivesAndNamesAreRefused) {
  dos::Handle h = dos::kNoHandle;
  EXPECT_EQ(dos::open_file("Q:\\X", dos::kAccessRead, &h), dos::kInvalidDrive);
  // A missing folder on the way and a missing last name have different codes, which callers can
  // tell apart.
  EXPECT_EQ(dos::open_file("C:\\NONE\\X", dos::kAccessRead, &h), dos::kPathNotFound);
  EXPECT_EQ(dos::open_file("C:\\X", dos::kAccessRead, &h), dos::kFileNotFound);
  EXPECT_EQ(dos::open_file("C:\\*.TXT", dos::kAccessRead, &h), dos::kFileNotFound);
  EXPECT_EQ(dos::create_file("C:\\A?", 0, &h), dos::kPathNotFound);
  EXPECT_EQ(dos::open_file("C:\\", dos::kAccessRead, &h), dos::kAccessDenied);
  // None of the refused calls above has touched the caller's handle.
  EXPECT_EQ(h, dos::kNoHandle);
  // DOS cuts long names to 8.3, so a long host name is out of reach.
  write_file(c("longname.txt"), "cut");
  write_file(c("longname1.text"), "never");
  // This is cut to LONGNAME.TEX, which matches neither file. The next two names both come down to
  // LONGNAME.TXT.
  EXPECT_EQ(dos_read("C:\\LONGNAME1.TEXT"), "");
  EXPECT_EQ(dos_read("C:\\LONGNAME.TXT"), "cut");
  EXPECT_EQ(dos_read("C:\\LONGNAMEXYZ.TXTX"), "cut");
}

TEST_F(PathsTest, RenameDeleteAndAttributes) {
  write_file(c("pev/msg1"), "m");
  ASSERT_EQ(dos::rename_file("C:\\PEV\\MSG1", "C:\\PEV\\MSG1.BAD"), dos::kOk);
  EXPECT_EQ(list_dir(c("pev")), (std::vector<std::string>{"MSG1.BAD"}));
  write_file(c("pev/msg2"), "n");
  // A rename never replaces: the target exists under another case, and its contents are checked
  // below.
  EXPECT_EQ(dos::rename_file("C:\\PEV\\MSG2", "C:\\PEV\\msg1.bad"), dos::kAccessDenied);
  EXPECT_EQ(dos::rename_file("C:\\PEV\\MSG9", "C:\\PEV\\X"), dos::kFileNotFound);
  EXPECT_EQ(dos::rename_file("C:\\PEV\\MSG2", "F:\\X"), dos::kInvalidDrive);
  EXPECT_EQ(read_file(c("pev/MSG1.BAD")), "m");
  // Only the spelling changes when a name is renamed to itself in another case.
  ASSERT_EQ(dos::rename_file("C:\\PEV\\msg2", "C:\\PEV\\Msg2"), dos::kOk);
  // The file's own old name, matched case-blind, must not count as a taken target.
  EXPECT_EQ(list_dir(c("pev")), (std::vector<std::string>{"MSG1.BAD", "Msg2"}));

  // Starting from 0xFF shows that the call really writes the zero.
  uint8_t attributes = 0xFF;
  ASSERT_EQ(dos::get_attributes("C:\\PEV\\MSG2", &attributes), dos::kOk);
  EXPECT_EQ(attributes, 0);
  ASSERT_EQ(dos::get_attributes("C:\\PEV", &attributes), dos::kOk);
  EXPECT_EQ(attributes, dos::kAttrDirectory);
  ASSERT_EQ(dos::set_attributes("C:\\PEV\\MSG2", dos::kAttrReadOnly), dos::kOk);
  ASSERT_EQ(dos::get_attributes("C:\\PEV\\MSG2", &attributes), dos::kOk);
  if (geteuid() != 0) {  // root may write anything
    EXPECT_EQ(attributes, dos::kAttrReadOnly);
    // Unix lets a file be deleted by the rights on its folder, so this refusal has to come from
    // the DOS layer.
    EXPECT_EQ(dos::delete_file("C:\\PEV\\MSG2"), dos::kAccessDenied);
    dos::Handle h = dos::kNoHandle;
    EXPECT_EQ(dos::open_file("C:\\PEV\\MSG2", dos::kAccessWrite, &h), dos::kAccessDenied);
    EXPECT_EQ(dos_read("C:\\PEV\\MSG2"), "n");  // reading still works
  }
  // The attribute must be cleared first, or the deletion below would be refused again.
  ASSERT_EQ(dos::set_attributes("C:\\PEV\\MSG2", 0), dos::kOk);
  EXPECT_EQ(dos::delete_file("C:\\PEV\\msg2"), dos::kOk);
  EXPECT_EQ(dos::delete_file("C:\\PEV\\MSG2"), dos::kFileNotFound);
  EXPECT_EQ(dos::delete_file("C:\\PEV"), dos::kAccessDenied);
  // MSG1.BAD from the first rename is still inside.
  EXPECT_EQ(dos::remove_directory("C:\\PEV"), dos::kAccessDenied);  // not empty
  ASSERT_EQ(dos::make_directory("C:\\EMPTY"), dos::kOk);
  ASSERT_EQ(dos::change_directory("C:\\EMPTY"), dos::kOk);
  // The current directory has an error code of its own, and moving to the root lifts the refusal.
  EXPECT_EQ(dos::remove_directory("C:\\EMPTY"), dos::kRemoveCurrentDirectory);
  ASSERT_EQ(dos::change_directory("C:\\"), dos::kOk);
  EXPECT_EQ(dos::remove_directory("C:\\EMPTY"), dos::kOk);
  // A missing folder gives kPathNotFound, where a missing file gave kFileNotFound.
  EXPECT_EQ(dos::remove_directory("C:\\EMPTY"), dos::kPathNotFound);
}

}  // namespace
}  // namespace dos_test
