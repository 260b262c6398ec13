// Directories, the existence of files, and the machine facts.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "os/os.h"
#include "os_test.h"

namespace {

class OsDir : public ostest::ScratchDir {};

std::string LastPart(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

TEST_F(OsDir, CreateChangeCurrentRemove) {
  std::string start = DirCurrent();
  EXPECT_EQ(LastPart(start), LastPart(dir_));
  EXPECT_EQ(DirCreate("inner"), 1);
  EXPECT_EQ(DirCreate("inner"), 0);  // exists already
  EXPECT_EQ(g_osLastError, 0xFFFF);
  EXPECT_EQ(DirCreate("no\\such\\parent"), 0);
  EXPECT_EQ(g_osLastError, 0xFFFF);
  EXPECT_EQ(DirChange("inner"), 1);
  EXPECT_EQ(LastPart(DirCurrent()), "inner");
  EXPECT_EQ(DirChange("missing"), 0);
  EXPECT_EQ(g_osLastError, 0xFFFF);
  EXPECT_EQ(LastPart(DirCurrent()), "inner");
  ostest::WriteWhole("f.txt", "f");
  EXPECT_EQ(DirChange(".."), 1);
  EXPECT_EQ(std::string(DirCurrent()), start);
  EXPECT_EQ(DirRemove("inner"), 0);  // not empty
  EXPECT_EQ(g_osLastError, 0xFFFF);
  EXPECT_NE(FileDelete("inner\\f.txt"), 0);
  EXPECT_EQ(DirRemove("inner"), 1);
  EXPECT_EQ(DirRemove("inner"), 0);
  EXPECT_EQ(DirChange("inner"), 0);
}

TEST_F(OsDir, FileExists) {
  ostest::WriteWhole("here.dbf", "x");
  ostest::WriteWhole("notes.txt", "x");
  ASSERT_EQ(DirCreate("sub"), 1);
  ostest::WriteWhole("sub/deep.ntx", "x");
  struct ExistsCase {
    const char* name;
    bool found;
  };
  const ExistsCase cases[] = {
      {"here.dbf", true},
      {"here.dbf   ", true},  // trailing blanks removed
      {"gone.dbf", false},
      {"sub", true},  // directories count
      {"sub\\deep.ntx", true},
      {"sub/deep.ntx", true},
      {"sub\\", false},  // a name ending in a separator names nothing
      {"*.dbf", true},
      {"*.DBF", true},
      {"h?re.dbf", true},
      {"*.cdx", false},
      {"sub\\*.ntx", true},
      {"nodir\\*.ntx", false},
      {"", false},
      {"   ", false},
  };
  for (const ExistsCase& c : cases) EXPECT_EQ(FileExists(c.name) != 0, c.found) << "'" << c.name << "'";
  EXPECT_EQ(FileExists(nullptr), 0);
  // At most 260 characters are looked at: the blanks beyond them do not matter.
  std::string padded = "here.dbf" + std::string(400, ' ');
  EXPECT_NE(FileExists(padded.c_str()), 0);
  // The 260th character ends the name: what follows is not looked at.
  std::string cut = "here.dbf" + std::string(252, ' ') + "junk";
  EXPECT_NE(FileExists(cut.c_str()), 0);
  cut = "here.dbf" + std::string(251, ' ') + "junk";
  EXPECT_EQ(FileExists(cut.c_str()), 0);
}

TEST(OsMachine, ComputerAndUserNames) {
  char name[kOsComputerNameSize + 8];
  memset(name, 'x', sizeof name);
  uint32_t n = OsComputerName(name);
  EXPECT_GT(n, 0u);
  EXPECT_LE(n, 15u);
  EXPECT_EQ(strlen(name), n);
  for (uint32_t i = 0; i < n; ++i) EXPECT_FALSE(islower(static_cast<unsigned char>(name[i]))) << name;
  char user[kOsUserNameSize + 8];
  n = OsUserName(user);
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, kOsUserNameSize);
  EXPECT_EQ(strlen(user), n);
}

TEST(OsMachine, DiskFree) {
  double free0 = OsDiskFree(0);
  EXPECT_GT(free0, 0.0);
  EXPECT_EQ(free0, double(uint64_t(free0)));  // a whole number of bytes
  EXPECT_EQ(OsDiskFree(27), -1.0);            // no such drive
  EXPECT_EQ(OsDiskFree(-5), -1.0);
}
