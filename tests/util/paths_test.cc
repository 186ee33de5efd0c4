// paths_test.cc: path normalisation, directory checks, file specification
// resolution, reserved device names and the post pattern check, on a
// station whose drives C: (current directory \WORK) and D: (\DATA) are
// temporary folders.
#include "util/paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "dos/dos.h"

#include "util_station.h"

namespace vorlick {
namespace {

using PathsTest = testing::UtilStation;

std::string normalised(const std::string& path, const char* base = "") {
  char buffer[kPathBuffer + 64] = {};
  std::strcpy(buffer, path.c_str());
  char work[kPathBuffer * 2];
  // The path is rewritten in place and 0 means that it was. The buffer has room beyond kPathBuffer
  // so that a test path need not fit the limit before it is shortened.
  EXPECT_EQ(normalise_path(buffer, base, work, kPathBuffer), 0) << path;
  return buffer;
}

TEST(PathText, TrailingBackslashesAndDriveLetters) {
  struct Case {
    const char* path;
    const char* added;
    const char* stripped;
  };
  const Case cases[] = {
      {"", "", ""},
      {"C:", "C:", "C:"},
      {"C:\\", "C:\\", "C:\\"},
      {"\\", "\\", "\\"},
      {"C:\\X", "C:\\X\\", "C:\\X"},
      {"C:\\X\\", "C:\\X\\", "C:\\X"},
      {"SUB", "SUB\\", "SUB"},
      {"A\\\\", "A\\\\", "A\\"},
  };
  for (const Case& c : cases) {
    char path[16];
    std::strcpy(path, c.path);
    add_trailing_backslash(path);
    EXPECT_STREQ(path, c.added) << c.path;
    std::strcpy(path, c.path);
    // The return value says whether a character was removed, so the expected answer follows from
    // comparing the two columns.
    EXPECT_EQ(strip_trailing_backslash(path), std::strcmp(c.path, c.stripped) != 0) << c.path;
    EXPECT_STREQ(path, c.stripped) << c.path;
  }
  EXPECT_TRUE(has_drive_letter("c:x"));
  EXPECT_TRUE(has_drive_letter("Z:"));
  EXPECT_FALSE(has_drive_letter("1:"));
  EXPECT_FALSE(has_drive_letter("C"));
  EXPECT_FALSE(has_drive_letter("\x84:"));
}

TEST_F(PathsTest, NormalisesAgainstTheCurrentDirectory) {
  struct Case {
    const char* path;
    const char* expected;
  };
  // A step up from the root ends the result at the root, so the X after it is dropped. A name made
  // of three or more dots goes up one level just as two dots do, which is why A disappears before
  // B.
  const Case cases[] = {
      {"C:\\MAIL\\\\PEV\\..\\OUT\\.", "C:\\MAIL\\OUT"},
      {"C:\\..\\X", "C:\\"},
      {"C:\\MAIL\\..\\..", "C:\\"},
      {"C:\\MAIL\\PEV\\..", "C:\\MAIL"},
      {"SUB", "C:\\WORK\\SUB"},
      {"SUB\\", "C:\\WORK\\SUB"},
      {"", "C:\\WORK"},
      {".", "C:\\WORK"},
      {"..\\MAIL", "C:\\MAIL"},
      {"\\MAIL\\PEV", "C:\\MAIL\\PEV"},
      {"C:\\A\\...\\B", "C:\\B"},
      {"C:\\A\\.....\\B", "C:\\B"},
      {"C:\\.", "C:\\"},
      {"C:\\MAIL\\.\\PEV\\", "C:\\MAIL\\PEV"},
      {"C:\\\\\\MAIL", "C:\\MAIL"},
      {"D:\\DATA\\SUB\\..\\X", "D:\\DATA\\X"},
      {"C:\\PEV.\\X", "C:\\PEV.\\X"},  // a name ending in a dot is kept
  };
  for (const Case& c : cases) EXPECT_EQ(normalised(c.path), c.expected) << c.path;

  // A given base replaces the current directory, with or without a final backslash. A path that
  // starts at the root takes just the drive from it, so BASE is not in the last result.
  EXPECT_EQ(normalised("X", "D:\\BASE"), "D:\\BASE\\X");
  EXPECT_EQ(normalised("X", "D:\\BASE\\"), "D:\\BASE\\X");
  EXPECT_EQ(normalised("\\Y", "D:\\BASE"), "D:\\Y");

  // Without a base, the current drive decides: a path from the root gets its letter, and a
  // relative one gets that drive's own current directory as well.
  ASSERT_EQ(dos::set_current_drive('D'), dos::kOk);
  EXPECT_EQ(normalised("\\MAIL"), "D:\\MAIL");
  EXPECT_EQ(normalised("SUB"), "D:\\DATA\\SUB");
}

TEST_F(PathsTest, AnOverlongAbsoluteFormLeavesThePathAlone) {
  char work[kPathBuffer * 2];
  // C:\WORK\ is 8 characters; with 68 more the form is 76 characters long.
  std::string fits(68, 'a');
  char path[kPathBuffer + 64];
  std::strcpy(path, fits.c_str());
  EXPECT_EQ(normalise_path(path, "", work, kPathBuffer), 0);
  EXPECT_EQ(std::string(path), "C:\\WORK\\" + fits);

  const std::string too_long(69, 'a');
  std::strcpy(path, too_long.c_str());
  // 8 + 69 is 77 characters, one over the limit. The failure is reported by the return value and
  // the caller's text must still be the original, not a half-built form.
  EXPECT_EQ(normalise_path(path, "", work, kPathBuffer), 1);
  EXPECT_EQ(std::string(path), too_long);
}

TEST_F(PathsTest, CurrentDirectoryAndDrives) {
  char buffer[kPathBuffer];
  current_directory(buffer);
  EXPECT_STREQ(buffer, "C:\\WORK\\");
  ASSERT_EQ(dos::change_directory("C:\\"), dos::kOk);
  // The root already ends in a backslash, so none is added; other directories get one. A caller
  // can append a file name in both cases.
  current_directory(buffer);
  EXPECT_STREQ(buffer, "C:\\");
  EXPECT_TRUE(drive_exists('C'));
  EXPECT_TRUE(drive_exists('d'));
  EXPECT_FALSE(drive_exists('Q'));
  EXPECT_FALSE(drive_exists('1'));
}

TEST_F(PathsTest, PathKindsAndDirectoryChecks) {
  write("MAIL/PEV/A.PEV", "x");
  char path[kPathBuffer];
  // Each text is copied into a writable buffer because the call may take off a final backslash
  // while it asks, and the checks on path afterwards see what it left there.
  auto kind = [&](const char* text, bool directory_mode) {
    std::strcpy(path, text);
    return path_kind(path, directory_mode);
  };
  EXPECT_EQ(kind("C:\\MAIL\\PEV\\", true), 1);
  EXPECT_STREQ(path, "C:\\MAIL\\PEV\\");  // the final '\' is put back
  EXPECT_EQ(kind("c:\\mail\\pev", true), 1);
  EXPECT_EQ(kind("C:\\MAIL\\PEV\\A.PEV", true), 0);
  EXPECT_EQ(kind("C:\\MAIL\\PEV\\B.PEV", true), -1);
  // With directory_mode off, these checks rely just on -1 meaning that nothing is there. The
  // values 1 for a directory and 0 for a file are tested with it on.
  EXPECT_NE(kind("C:\\MAIL\\PEV\\A.PEV", false), -1);
  EXPECT_NE(kind("C:\\MAIL", false), -1);
  EXPECT_EQ(kind("C:\\MAIL\\NONE", false), -1);
  // A constant text is asked as it is, with no copy by the caller.
  EXPECT_EQ(path_kind("C:\\MAIL\\PEV\\", true), 1);
  // The final backslash does not turn a file into a directory or a missing name: the answer is
  // still 0.
  EXPECT_EQ(path_kind("C:\\MAIL\\PEV\\A.PEV\\", true), 0);
  EXPECT_EQ(path_kind(("C:\\" + std::string(300, 'A') + "\\").c_str(), true), -1);

  struct Case {
    const char* path;
    bool accepted;
    const char* after;
  };
  // The path is edited as well as judged. A final slash of either kind is taken off even when the
  // answer is no, as with C:\NONE\, while the root forms keep theirs.
  const Case cases[] = {
      {"C:", true, "C:"},
      {"C:\\", true, "C:\\"},
      {"C:/", true, "C:/"},
      {"d:", true, "d:"},
      {"C:\\MAIL\\", true, "C:\\MAIL"},
      {"C:\\MAIL/", true, "C:\\MAIL"},
      {"C:\\MAIL", true, "C:\\MAIL"},
      {"C:\\MAIL\\PEV\\A.PEV", false, "C:\\MAIL\\PEV\\A.PEV"},
      {"C:\\NONE\\", false, "C:\\NONE"},
      {"Q:", false, "Q:"},  // a root, but of no drive in use
  };
  for (const Case& c : cases) {
    std::strcpy(path, c.path);
    EXPECT_EQ(is_directory_or_root(path), c.accepted) << c.path;
    EXPECT_STREQ(path, c.after) << c.path;
  }
}

TEST_F(PathsTest, ResolvesDirectoriesWithoutMovingTheCurrentOne) {
  struct Case {
    const char* path;
    int result;
    const char* resolved;
  };
  // Success gives a full path with a final backslash and a capital drive letter, but the rest is
  // not normalised: the case of the names stays and the two dots remain in C:\WORK\..\MAIL\. A
  // drive without a root backslash starts from that drive's own current directory.
  const Case cases[] = {
      {"", 1, "C:\\WORK\\"},
      {"C:\\MAIL\\PEV", 1, "C:\\MAIL\\PEV\\"},
      {"c:\\mail\\pev\\", 1, "C:\\mail\\pev\\"},
      {"\\MAIL", 1, "C:\\MAIL\\"},
      {"C:", 1, "C:\\WORK\\"},
      {"D:", 1, "D:\\DATA\\"},
      {"D:SUB", 1, "D:\\DATA\\SUB\\"},
      {"D:\\", 1, "D:\\"},
      {"..\\MAIL", 1, "C:\\WORK\\..\\MAIL\\"},
      {"C:\\NONE", 0, nullptr},
      {"Q:\\", 0, nullptr},
      {"C:\\MAIL:X", 0, nullptr},
  };
  for (const Case& c : cases) {
    char path[kPathBuffer];
    std::strcpy(path, c.path);
    EXPECT_EQ(resolve_directory(path, "C:\\WORK\\"), c.result) << c.path;
    if (c.resolved != nullptr) {
      EXPECT_STREQ(path, c.resolved) << c.path;
    }
  }
  char buffer[64];
  // Looking into another directory or drive must leave no trace, so both drives' directories and
  // the current drive are read back after all the cases.
  ASSERT_EQ(dos::get_current_directory('C', buffer), dos::kOk);
  EXPECT_STREQ(buffer, "WORK");
  ASSERT_EQ(dos::get_current_directory('D', buffer), dos::kOk);
  EXPECT_STREQ(buffer, "DATA");
  EXPECT_EQ(dos::current_drive(), 'C');
}

TEST_F(PathsTest, AResolvedDirectoryStaysUnderSixtyFourCharacters) {
  // C:\ and six names of eight letters: 57 characters with the final '\';
  // a seventh name makes 66.
  std::string host_dir;
  std::string dos_dir = "C:";
  for (int level = 0; level < 7; level++) {
    host_dir += std::string("/") + static_cast<char>('A' + level) + "2345678";
    dos_dir += std::string("\\") + static_cast<char>('A' + level) + "2345678";
    // Every level is created before it is asked about, so the refusal at the last one can come
    // from its length alone. substr drops the leading slash to keep the name relative to the
    // station's folder.
    std::filesystem::create_directories(host(host_dir.substr(1)));
    char path[kPathBuffer];
    std::strcpy(path, dos_dir.c_str());
    EXPECT_EQ(resolve_directory(path, "C:\\WORK\\"), level < 6 ? 1 : 0) << dos_dir;
  }
}

TEST_F(PathsTest, ResolvesFileSpecifications) {
  struct Case {
    const char* specification;
    const char* extension;
    bool refused;
    int result;
    const char* resolved;
  };
  // The results are -2 for a device, -1 for a refusal, 1 for a specification with wildcards and 0
  // for a single file. A missing extension is filled in first, so X with * becomes X.* and counts
  // as wildcards, while a name ending in a dot already has its extension and gets none. Names are
  // cut to 8.3.
  const Case cases[] = {
      {"LPT1:", "*", false, -2, "LPT1:"},
      {"con:", "*", false, -2, "CON:"},
      {"COM3:", "*", false, -1, nullptr},
      {"FOO:", "*", false, -1, nullptr},
      {"C:\\MAIL\\PEV\\", "*", false, 1, "C:\\MAIL\\PEV\\*.*"},
      {"C:\\MAIL\\PEV\\", "*", true, -1, nullptr},
      {"", "PEV", false, 1, "C:\\WORK\\*.PEV"},
      {"C:\\MAIL\\PEV", "*", false, 1, "C:\\MAIL\\PEV\\*.*"},
      {"C:\\MAIL\\PEV", "", true, 0, "C:\\MAIL\\PEV"},
      {"C:\\MAIL\\PEV\\X", "*", false, 1, "C:\\MAIL\\PEV\\X.*"},
      {"C:\\MAIL\\PEV\\X", "TXT", true, 0, "C:\\MAIL\\PEV\\X.TXT"},
      {"C:\\MAIL\\PEV\\*.", "*", false, 1, "C:\\MAIL\\PEV\\*."},
      {"C:\\MAIL\\PEV\\LONGFILENAME.TEXT", "", true, 0, "C:\\MAIL\\PEV\\LONGFILE.TEX"},
      {"C:\\MAIL\\PEV\\*.PEV", "", true, -1, nullptr},
      {"C:\\MAIL\\PEV\\COM1.TXT", "", true, -1, nullptr},
      {"C:\\MAIL\\PEV\\com2", "", true, -1, nullptr},
      {"C:\\NONE\\X.TXT", "", true, -1, nullptr},
      {"D:NAME.TXT", "", true, 0, "D:\\DATA\\NAME.TXT"},
      {"NAME", "", true, 0, "C:\\WORK\\NAME"},
  };
  for (const Case& c : cases) {
    char result[kPathBuffer] = {};
    EXPECT_EQ(resolve_file_spec(c.specification, "C:\\WORK\\", c.extension, result, c.refused),
              c.result)
        << c.specification;
    // A refused specification has no expected text, so what is left in the buffer then is not part
    // of the contract tested here.
    if (c.resolved != nullptr) {
      EXPECT_STREQ(result, c.resolved) << c.specification;
    }
  }
}

// The name tested runs from the last backslash or colon to the first dot after it, in either
// letter case: com4.x.y is read as com4, and X:Y:NUL as NUL.
TEST(ReservedDevices, LastNameOnly) {
  for (const char* path : {"C:\\DIR\\NUL", "prn.txt", "COM3", "con:", "C:\\X\\aux.dat", "lpt2",
                           "NUL.", "C:NUL", "com4.x.y", "A:CON:", "X:Y:NUL"})
    EXPECT_TRUE(is_reserved_device_name(path)) << path;
  // A device name counts just as the last part of the path, so C:\NUL\X passes. The port names
  // need a digit, and COM5 lies outside the reserved range.
  for (const char* path :
       {"CONFIG.SYS", "COM5", "C:\\NULL", "LPT", "C:\\NUL\\X", "PRNX.TXT", "", "C:\\", "COM"})
    EXPECT_FALSE(is_reserved_device_name(path)) << path;
}

TEST_F(PathsTest, ChecksThePostPattern) {
  struct Case {
    const char* pattern;
    bool wildcards;
    const char* expected;  // null: refused
  };
  // An accepted pattern comes back with its directory in capitals and its file name in small
  // letters. A directory alone becomes *.* within it, which is why the same path is refused when
  // wildcards are not allowed.
  const Case cases[] = {
      {"C:\\MAIL\\PEV\\*.", true, "C:\\MAIL\\PEV\\*."},
      {"c:\\mail\\pev\\*.", true, "C:\\MAIL\\PEV\\*."},
      {"C:\\MAIL\\PEV", true, "C:\\MAIL\\PEV\\*.*"},
      {"C:\\MAIL\\PEV\\", true, "C:\\MAIL\\PEV\\*.*"},
      {"C:\\MAIL\\PEV\\A", true, "C:\\MAIL\\PEV\\a.*"},
      {"\\MAIL\\PEV\\*.PEV", true, "C:\\MAIL\\PEV\\*.pev"},
      {"C:\\NONE\\*.", true, nullptr},
      {"C:\\MAIL\\PEV\\NUL", true, nullptr},
      {"C:\\MAIL\\PEV\\prn.txt", true, nullptr},
      {"C:\\MAIL\\PEV\\COM1.TXT", true, nullptr},
      {"lpt1:", true, nullptr},
      {"C:\\MAIL\\PEV\\*.PEV", false, nullptr},
      {"C:\\MAIL\\PEV\\X.PEV", false, "C:\\MAIL\\PEV\\x.pev"},
      {"C:\\MAIL\\PEV\\", false, nullptr},
  };
  for (const Case& c : cases) {
    const char* result = check_file_pattern(c.pattern, c.wildcards);
    if (c.expected == nullptr) {
      EXPECT_EQ(result, nullptr) << c.pattern;
    } else {
      // This has to be an ASSERT: it leaves the test on null, before the string comparison reads
      // through the pointer.
      ASSERT_NE(result, nullptr) << c.pattern;
      EXPECT_STREQ(result, c.expected) << c.pattern;
    }
  }
}

TEST_F(PathsTest, PatternLengthAndResultBuffers) {
  // 76 characters are checked (the name is cut to 8.3); 77 are refused.
  const std::string pattern76 = "C:\\MAIL\\PEV\\" + std::string(60, 'a') + ".PEV";
  // The prefix is 12 characters and the extension 4, so 60 letters make exactly 76. Checking the
  // sum keeps the boundary honest if the prefix is edited.
  ASSERT_EQ(pattern76.size(), 76u);
  const char* result = check_file_pattern(pattern76.c_str(), true);
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(result, "C:\\MAIL\\PEV\\aaaaaaaa.pev");
  const std::string pattern77 = "C:\\MAIL\\PEV\\" + std::string(61, 'a') + ".PEV";
  EXPECT_EQ(check_file_pattern(pattern77.c_str(), true), nullptr);

  // Three results stay valid at once; the fourth reuses the first buffer.
  const char* first = check_file_pattern("C:\\MAIL\\PEV\\*.", true);
  const char* second = check_file_pattern("C:\\MAIL\\OUT\\*.", true);
  const char* third = check_file_pattern("D:\\DATA\\*.*", true);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(third, nullptr);
  EXPECT_STREQ(first, "C:\\MAIL\\PEV\\*.");
  EXPECT_STREQ(second, "C:\\MAIL\\OUT\\*.");
  EXPECT_STREQ(third, "D:\\DATA\\*.*");
  const char* fourth = check_file_pattern("C:\\WORK\\*.", true);
  // The buffers are used in turn, so a result lasts through two further calls and the third
  // overwrites it. From here first reads as the C:\WORK pattern, while second still holds its own
  // text; a caller that needs a result for longer must copy it.
  EXPECT_EQ(fourth, first);
  EXPECT_STREQ(fourth, "C:\\WORK\\*.");
  EXPECT_STREQ(second, "C:\\MAIL\\OUT\\*.");
}

}  // namespace
}  // namespace vorlick
