// The command line as one text. On POSIX it is rebuilt from argv; on Windows
// it is the system's own. One table serves both: POSIX checks the text built
// from each argv, Windows checks that its own parser (CommandLineToArgvW)
// reads each expected text back into the same argv, so the table holds only
// texts Windows agrees with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/os.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

struct CmdCase {
  std::vector<std::string> argv;
  const char* line;
};

const CmdCase kCases[] = {
    {{"prog"}, "prog"},
    {{"prog", "a", "b"}, "prog a b"},
    {{"prog", "a b", "c"}, "prog \"a b\" c"},
    {{"prog", "tab\there"}, "prog \"tab\there\""},
    {{"prog", ""}, "prog \"\""},
    {{"prog", "", "x"}, "prog \"\" x"},
    {{"prog", "say \"hi\""}, "prog \"say \\\"hi\\\"\""},
    {{"prog", "x\"y"}, "prog x\\\"y"},
    {{"prog", "back\\slash"}, "prog back\\slash"},
    {{"prog", "dir\\"}, "prog dir\\"},
    {{"prog", "dir with\\"}, "prog \"dir with\\\\\""},
    {{"prog", "a\\\"b"}, "prog a\\\\\\\"b"},
    {{"my prog", "/X", "y"}, "\"my prog\" /X y"},
    {{"prog", "Informaci\xF3n"}, "prog Informaci\xF3n"},
};

}  // namespace

#ifndef _WIN32
TEST(OsCommandLine, RebuiltFromArgvWithWindowsQuoting) {
  for (const CmdCase& c : kCases) {
    std::vector<std::string> copy = c.argv;
    std::vector<char*> argv;
    for (std::string& s : copy) argv.push_back(s.data());
    argv.push_back(nullptr);
    OsSetArgs(int(copy.size()), argv.data());
    EXPECT_STREQ(OsCommandLine(), c.line) << "argv[1..] of " << c.argv.size();
  }
  OsSetArgs(0, nullptr);
}

TEST(OsCommandLine, WithoutArgvItIsTheProcessArguments) {
  OsSetArgs(0, nullptr);
  std::string line = OsCommandLine();
  // This test binary was started with a path ending in test_os.
  std::string first = line.substr(0, line.find(' '));
  EXPECT_NE(first.find("test_os"), std::string::npos) << line;
}
#else
TEST(OsCommandLine, TableAgreesWithTheWindowsParser) {
  for (const CmdCase& c : kCases) {
    std::wstring wide;
    for (const char* p = c.line; *p; ++p) wide += wchar_t(static_cast<unsigned char>(*p));
    int n = 0;
    LPWSTR* args = CommandLineToArgvW(wide.c_str(), &n);
    ASSERT_NE(args, nullptr);
    ASSERT_EQ(size_t(n), c.argv.size()) << c.line;
    for (int i = 0; i < n; ++i) {
      std::string back;
      for (const wchar_t* w = args[i]; *w; ++w) back += char(*w);
      EXPECT_EQ(back, c.argv[size_t(i)]) << c.line << " argument " << i;
    }
    LocalFree(args);
  }
}

TEST(OsCommandLine, IsTheSystemCommandLine) {
  EXPECT_STREQ(OsCommandLine(), GetCommandLineA());
  EXPECT_NE(std::string(OsCommandLine()).find("test_os"), std::string::npos);
}
#endif
