// File services above the primitives: path splitting, the searching open
// (default extension, default directory, the path list, the error report),
// drives, free space, the computer name's padding, and the FILEEXISTS,
// COMPUTERNAME and USERNAME functions. Run natively and under Wine: names
// are written with "\" as the run-time writes them; on POSIX the platform
// layer turns them into "/".
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/settings.h"
#include "errors/errors.h"
#include "os/filesearch.h"
#include "os/os.h"
#include "support/xbtest.h"

namespace {

struct Parts {
  std::string drive, dir, name, ext;
};

Parts Split(const std::string& path) {
  char d[8], di[kPathPartMax + 1], n[kPathPartMax + 1], e[kPathPartMax + 1];
  memset(d, '#', sizeof d);
  FileSplitPath(path.c_str(), d, di, n, e);
  return {d, di, n, e};
}

TEST(FileSplitPath, Table) {
  struct Case {
    const char* path;
    Parts want;
  } cases[] = {
      {"C:\\DIR\\FILE.DBF", {"C:", "\\DIR\\", "FILE", ".DBF"}},
      {"FILE.DBF", {"", "", "FILE", ".DBF"}},
      {"C:FILE", {"C:", "", "FILE", ""}},
      {"   lead.txt", {"", "", "lead", ".txt"}},
      {"a.b.c", {"", "", "a.b", ".c"}},
      {"dir.d\\file", {"", "dir.d\\", "file", ""}},
      {"data/sub/x.ntx", {"", "data/sub/", "x", ".ntx"}},
      {"x.dbf   ", {"", "", "x", ".dbf"}},
      {"\\x\\*.db?", {"", "\\x\\", "*", ".db?"}},
      {"..", {"", "..", "", ""}},
      {".", {"", ".", "", ""}},
      {"C:..", {"C:", "..", "", ""}},
      {"DIR\\..", {"", "DIR\\..", "", ""}},
      {"DIR\\.hidden", {"", "DIR\\", "", ".hidden"}},
      {"C:\\", {"C:", "\\", "", ""}},
      {"", {"", "", "", ""}},
  };
  for (const Case& c : cases) {
    Parts got = Split(c.path);
    EXPECT_EQ(got.drive, c.want.drive) << c.path;
    EXPECT_EQ(got.dir, c.want.dir) << c.path;
    EXPECT_EQ(got.name, c.want.name) << c.path;
    EXPECT_EQ(got.ext, c.want.ext) << c.path;
  }
  // Null outs are allowed.
  char n[kPathPartMax + 1];
  FileSplitPath("C:\\A\\B.C", nullptr, nullptr, n, nullptr);
  EXPECT_STREQ(n, "B");
}

TEST(FileSplitPath, Limits) {
  // At most 260 characters are read: the tail of a longer path is lost.
  std::string longName(300, 'n');
  Parts p = Split(longName + ".dbf");
  EXPECT_EQ(p.name, std::string(255, 'n'));
  EXPECT_EQ(p.ext, "");
  p = Split(std::string(250, 'd') + "\\" + "f.e");
  EXPECT_EQ(p.dir, std::string(250, 'd') + "\\");
  EXPECT_EQ(p.name, "f");
  // A directory longer than 255 is cut.
  p = Split(std::string(258, 'd') + "\\f");
  EXPECT_EQ(p.dir, std::string(255, 'd'));
  EXPECT_EQ(p.name, "f");
}

// Each test runs in a fresh directory below the current one; the files and
// directories it makes are removed afterwards. The settings' search path and
// default directory are the test's own and put back afterwards.
class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = DirCurrent();
    static int serial = 0;
    char name[64];
    snprintf(name, sizeof name, "files_scratch_%d", ++serial);
    scratch_ = name;
    DirRemoveAll();
    ASSERT_EQ(DirCreate(name), 1);
    ASSERT_EQ(DirChange(name), 1);
    savedPath_ = g_set.path;
    savedDir_ = g_set.defaultDir;
    g_set.path = const_cast<char*>("");
    g_set.defaultDir = const_cast<char*>("");
  }
  void TearDown() override {
    g_set.path = savedPath_;
    g_set.defaultDir = savedDir_;
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) FileDelete(it->c_str());
    for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) DirRemove(it->c_str());
    DirChange(home_.c_str());
    DirRemoveAll();
  }
  void DirRemoveAll() { DirRemove(scratch_.c_str()); }
  void Dir(const std::string& d) {
    ASSERT_EQ(DirCreate(d.c_str()), 1) << d;
    dirs_.push_back(d);
  }
  void Write(const std::string& name, const std::string& bytes) {
    OsHandle h = FileCreate(name.c_str(), 0);
    ASSERT_NE(h, kNoFile) << name;
    FileWrite(h, bytes.data(), uint16_t(bytes.size()));
    FileClose(h);
    files_.push_back(name);
  }
  // Reads what an opened handle holds (from its start) and closes it.
  static std::string ReadAndClose(OsHandle h) {
    char buf[64];
    FileSeek(h, 0, 0);
    uint16_t n = FileRead(h, buf, sizeof buf);
    FileClose(h);
    return n == 0xFFFF ? "<error>" : std::string(buf, n);
  }
  std::string Open(const char* name, const char* ext, uint32_t mode, const char* list) {
    OsHandle h = FileOpenSearch(name, ext, mode, list, nullptr);
    return h == kNoFile ? "<none>" : ReadAndClose(h);
  }
  ErrorInfo Info(uint16_t flags = 0) {
    ErrorInfo e;
    memset(&e, 0, sizeof e);
    e.flags = flags;
    return e;
  }

  std::string home_, scratch_;
  std::vector<std::string> files_, dirs_;
  char* savedPath_ = nullptr;
  char* savedDir_ = nullptr;
};

TEST_F(Search, DefaultDirectoryCandidate) {
  const char* dirs[] = {"\\DATA\\", "\\DATA"};
  for (const char* d : dirs) {
    g_set.defaultDir = const_cast<char*>(d);
    ErrorInfo e = Info(EF_CANRETRY);
    EXPECT_EQ(FileOpenSearch("ORDERS", ".dbf", FO_SEARCH, nullptr, &e), kNoFile);
    ASSERT_NE(e.filename, nullptr);
    EXPECT_STREQ(e.filename, "\\DATA\\ORDERS.dbf") << "default directory " << d;
    EXPECT_EQ(e.genCode, EG_OPEN);
    EXPECT_EQ(e.tries, 1);
    EXPECT_NE(e.osCode, 0);
    EXPECT_EQ(e.osCode, FileError());
  }
  // Found in the default directory.
  Dir("dd");
  Write("dd\\ORDERS.dbf", "in dd");
  g_set.defaultDir = const_cast<char*>("dd");
  EXPECT_EQ(Open("ORDERS", ".dbf", FO_SEARCH, nullptr), "in dd");
  // Without FO_SEARCH the default directory is not used.
  EXPECT_EQ(Open("ORDERS", ".dbf", 0, nullptr), "<none>");
}

TEST_F(Search, PathListOrder) {
  Dir("A");
  Dir("B");
  Dir("C");
  Write("B\\T.dbf", "B");
  Write("C\\T.dbf", "C");
  // The entries in their order, "," and ";" alike; the nearer separator ends
  // an entry, and an entry may end with its own backslash.
  EXPECT_EQ(Open("T", ".dbf", 0, "A;B,C"), "B");
  EXPECT_EQ(Open("T", ".dbf", 0, "A,C;B"), "C");
  EXPECT_EQ(Open("T", ".dbf", 0, "A\\;C\\,B"), "C");
  EXPECT_EQ(Open("T", ".dbf", 0, "A;A,C"), "C") << "the last entry, without a separator";
  EXPECT_EQ(Open("T", ".dbf", 0, "A;A;"), "<none>");
  // The current directory comes first.
  Write("T.dbf", "here");
  files_.push_back("T.dbf");
  EXPECT_EQ(Open("T", ".dbf", 0, "B"), "here");
  FileDelete("T.dbf");
  // With FO_SEARCH the search path setting replaces the list argument.
  g_set.path = const_cast<char*>("A,C");
  EXPECT_EQ(Open("T", ".dbf", FO_SEARCH, "B"), "C");
  // A failed search reports the first candidate, not the last one tried.
  ErrorInfo e = Info();
  EXPECT_EQ(FileOpenSearch("NONE", ".ntx", 0, "A;B,C", &e), kNoFile);
  EXPECT_STREQ(e.filename, "NONE.ntx");
  EXPECT_EQ(e.tries, 0) << "no retry allowed";
  EXPECT_EQ(e.genCode, EG_OPEN);
  EXPECT_EQ(e.osCode, 2) << "file not found";
}

TEST_F(Search, NameWithDirectoryIsNotSearched) {
  Dir("B");
  Dir("sub");
  Write("B\\T.dbf", "B");
  EXPECT_EQ(Open("sub\\T", ".dbf", 0, "B"), "<none>");
  EXPECT_EQ(Open("sub/T", ".dbf", FO_SEARCH, "B"), "<none>");
  g_set.defaultDir = const_cast<char*>("B");
  ErrorInfo e = Info();
  EXPECT_EQ(FileOpenSearch("sub\\T", ".dbf", FO_SEARCH, nullptr, &e), kNoFile);
  EXPECT_STREQ(e.filename, "sub\\T.dbf") << "nor placed in the default directory";
  Write("sub\\T.dbf", "sub");
  EXPECT_EQ(Open("sub\\T", ".dbf", FO_SEARCH, "B"), "sub");
}

TEST_F(Search, Extensions) {
  Write("ORDERS.dbt", "memo");
  Write("ORDERS.DBF", "table");
  Write("plain", "plain");
  EXPECT_EQ(Open("ORDERS.DBF", ".dbt", FO_FORCEEXT, nullptr), "memo");
  EXPECT_EQ(Open("ORDERS.DBF", ".dbt", 0, nullptr), "table");
  EXPECT_EQ(Open("ORDERS", ".dbt", 0, nullptr), "memo");
  // No default extension: a lone "." is appended, which names the same file.
  EXPECT_EQ(Open("plain", nullptr, 0, nullptr), "plain");
  ErrorInfo e = Info();
  EXPECT_EQ(FileOpenSearch("MISSING.DBF", ".dbt", FO_FORCEEXT, nullptr, &e), kNoFile);
  EXPECT_STREQ(e.filename, "MISSING.dbt");
}

TEST_F(Search, CreateModes) {
  Dir("A");
  // FO_CREATE makes the file in the first candidate (the default directory).
  g_set.defaultDir = const_cast<char*>("A");
  OsHandle h = FileOpenSearch("NEW", ".dbf", FO_CREATE | FO_SEARCH | FO_READWRITE, nullptr, nullptr);
  ASSERT_NE(h, kNoFile);
  FileWrite(h, "12345", 5);
  FileClose(h);
  files_.push_back("A\\NEW.dbf");
  EXPECT_EQ(Open("A\\NEW", ".dbf", 0, nullptr), "12345");
  // FO_OPENCREATE opens an existing file at its end ...
  h = FileOpenSearch("A\\NEW", ".dbf", FO_OPENCREATE | FO_READWRITE, nullptr, nullptr);
  ASSERT_NE(h, kNoFile);
  EXPECT_EQ(FileSeek(h, 0, 1), 5u);
  FileClose(h);
  // ... and creates a missing one.
  h = FileOpenSearch("A\\OTHER", ".dbf", FO_OPENCREATE | FO_READWRITE, nullptr, nullptr);
  ASSERT_NE(h, kNoFile);
  EXPECT_EQ(FileSeek(h, 0, 2), 0u);
  FileClose(h);
  files_.push_back("A\\OTHER.dbf");
  // A create that fails is reported as a create error.
  const uint32_t modes[] = {FO_CREATE, FO_OPENCREATE};
  for (uint32_t mode : modes) {
    ErrorInfo e = Info(EF_CANRETRY);
    e.tries = 3;
    EXPECT_EQ(FileOpenSearch("NODIR\\X", ".dbf", mode | FO_READWRITE, nullptr, &e), kNoFile);
    EXPECT_EQ(e.genCode, EG_CREATE);
    EXPECT_EQ(e.tries, 4);
    EXPECT_STREQ(e.filename, "NODIR\\X.dbf");
    EXPECT_EQ(e.osCode, 3) << "path not found";
  }
}

TEST(FileErrorWord, FailedCloseWins) {
  // The close error is the word FileError reports while it is set.
  EXPECT_EQ(FileOpen("no such file here.xyz", 0), kNoFile);
  EXPECT_EQ(FileError(), 2);
  EXPECT_EQ(FileClose(OsHandle(0x7FFF0000)), 0);
  EXPECT_EQ(g_osCloseError, 0xFFFF);
  g_osLastError = 6;  // as if the close had also left an OS code
  EXPECT_EQ(FileError(), 0xFFFF);
  // The next primitive clears it.
  EXPECT_EQ(FileOpen("no such file here.xyz", 0), kNoFile);
  EXPECT_EQ(FileError(), 2);
}

TEST(ComputerName, Padding) {
  struct Case {
    const char* name;
    std::string want;
  } cases[] = {
      {"ABCDEF", "ABCDEF" + std::string(9, ' ')},
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST"},
      {"", std::string(15, ' ')},
      {"FIFTEEN-CHARS-X", "FIFTEEN-CHARS-X"},
      {"FOURTEEN-CHARS", "FOURTEEN-CHARS "},
  };
  for (const Case& c : cases) {
    char buf[kOsComputerNameSize + 16];
    uint32_t n = uint32_t(strlen(c.name));
    memcpy(buf, c.name, n);
    EXPECT_EQ(ComputerNamePad(buf, n), c.want.size()) << c.name;
    EXPECT_EQ(std::string(buf), c.want) << c.name;
  }
  // This machine's name, padded the same way.
  char raw[kOsComputerNameSize + 1];
  uint32_t n = OsComputerName(raw);
  std::string want(raw, n);
  if (want.size() < 15) want.resize(15, ' ');
  char buf[kOsComputerNameSize + 16];
  EXPECT_EQ(std::string(ComputerName(buf)), want);
}

TEST(Drives, CurrentValidChange) {
  std::string here = DirCurrent();
  ASSERT_FALSE(here.empty());
  char drive = DriveCurrent();
#ifdef _WIN32
  EXPECT_TRUE(drive >= 'A' && drive <= 'Z') << drive;
  EXPECT_EQ(DriveValid(drive), 0);
#else
  EXPECT_EQ(drive, '/') << "no drive letters: the root";
#endif
  EXPECT_EQ(std::string(DirCurrent()), here) << "a valid test goes back";
  // A drive that does not exist (none is mapped to Q: here).
  EXPECT_EQ(DriveValid('Q'), 0xFFFF);
  EXPECT_EQ(std::string(DirCurrent()), here);
  EXPECT_EQ(DriveChange('Q'), 0xFFFF);
  EXPECT_EQ(std::string(DirCurrent()), here);
#ifdef _WIN32
  EXPECT_EQ(DriveChange(drive), 0);
  EXPECT_EQ(DriveCurrent(), drive);
  ASSERT_EQ(DirChange(here.c_str()), 1);
#endif
}

TEST(DiskFreeSpace, CurrentAndMissingDrive) {
  double out = -5;
  double v = DiskFree(0, &out);
  EXPECT_GE(v, 0);
  EXPECT_EQ(out, v);
  EXPECT_EQ(DiskFree(17, &out), -1) << "Q: does not exist";
  EXPECT_EQ(out, -1);
  EXPECT_EQ(DiskFree(17, nullptr), -1);
}

// The xBase functions, called by name in a running instance.
TEST(MachineFunctions, ByName) {
  {
    OsHandle h = FileCreate("files_exists_probe.txt", 0);
    ASSERT_NE(h, kNoFile);
    FileClose(h);
  }
  xbtest::Program prog({"module M\nsym MAIN\nproc MAIN\n  ENDPROC\nend\n"});
  ASSERT_TRUE(prog.assembled()) << prog.asmErrors;
  struct Case {
    Item arg;
    bool want;
  };
  ASSERT_EQ(prog.Start(), 0);
  std::vector<Case> cases = {
      {xbtest::Str("files_exists_probe.txt"), true},
      {xbtest::Str("files_exists_probe.txt   "), true},
      {xbtest::Str("files_exists_pro?e.*"), true},
      {xbtest::Str("files_exists_missing.txt"), false},
      {xbtest::Int(1), false},
      {xbtest::Nil(), false},
  };
  for (const Case& c : cases) {
    Item r = prog.Call("FILEEXISTS", {c.arg});
    EXPECT_EQ(r.type, IT_LOGICAL);
    EXPECT_EQ(r.i != 0, c.want) << xbtest::Text(c.arg);
  }
  Item none = prog.Call("FILEEXISTS");
  EXPECT_EQ(none.type, IT_LOGICAL);
  EXPECT_EQ(none.i, 0);

  char buf[kOsComputerNameSize + 16];
  Item name = prog.Call("COMPUTERNAME");
  ASSERT_EQ(name.type, IT_STRING);
  EXPECT_EQ(xbtest::Text(name), std::string(ComputerName(buf)));
  EXPECT_GE(xbtest::Text(name).size(), 15u);

  char user[kOsUserNameSize + 1];
  uint32_t n = OsUserName(user);
  Item u = prog.Call("USERNAME");
  ASSERT_EQ(u.type, IT_STRING);
  EXPECT_EQ(xbtest::Text(u), std::string(user, n));
  prog.Stop();
  FileDelete("files_exists_probe.txt");
}

}  // namespace
