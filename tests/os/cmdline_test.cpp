// The command line as one text. On POSIX it is rebuilt from argv; on Windows
// it is the system's own. One table serves both: each case is an argv, the
// command line typed for it, and the tokens the start-up's tokenizer makes of
// that line (the main procedure's parameters; tokens with "/" first or second
// are left out). POSIX checks the text rebuilt from each argv; both check
// that the line gives those tokens, so an argument a shell passes on Linux
// arrives as the token the same command line gives on Windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/rt.h"
#include "os/os.h"
#include "support/xbtest.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

struct CmdCase {
  std::vector<std::string> argv;
  const char* line;
  const char* tokens;  // the parameters joined with "|"
};

const CmdCase kCases[] = {
    {{"prog"}, "prog", ""},
    {{"prog", "a", "b"}, "prog a b", "a|b"},
    {{"prog", "a b", "c"}, "prog \"a b\" c", "\"a b\"|c"},
    {{"prog", "tab\there"}, "prog \"tab\there\"", "\"tab\there\""},
    {{"prog", ""}, "prog \"\"", "\"\""},
    {{"prog", "", "x"}, "prog \"\" x", "\"\"|x"},
    {{"prog", "x\"y"}, "prog x\"y", "x\"y"},
    {{"prog", "\"quoted\""}, "prog \"quoted\"", "\"quoted\""},
    {{"prog", "say \"hi\""}, "prog \"say \"hi\"\"", "\"say \"|hi\"\""},
    {{"prog", "back\\slash"}, "prog back\\slash", "back\\slash"},
    {{"prog", "dir\\"}, "prog dir\\", "dir\\"},
    {{"prog", "dir with\\"}, "prog \"dir with\\\"", "\"dir with\\\""},
    {{"prog", "a\\\"b"}, "prog a\\\"b", "a\\\"b"},
    {{"my prog", "/X", "y"}, "\"my prog\" /X y", "y"},
    {{"prog", "Informaci\xF3n"}, "prog Informaci\xF3n", "Informaci\xF3n"},
};

// MAIN joins its parameters (up to four) with "|" and writes them to the
// error device.
const char* kJoin = R"(
module JOIN
sym MAIN
sym OUTERR native
proc MAIN
  locals a b c d
  FRAME 4 0
  PCOUNT ZERO GT JUMPFALSE done
  PUSHSYMNIL OUTERR PUSHLOCAL a DO 1
  PCOUNT ONE GT JUMPFALSE done
  PUSHSYMNIL OUTERR PUSHSTR "|" PUSHLOCAL b PLUS DO 1
  PCOUNT PUSHINT 2 GT JUMPFALSE done
  PUSHSYMNIL OUTERR PUSHSTR "|" PUSHLOCAL c PLUS DO 1
  PCOUNT PUSHINT 3 GT JUMPFALSE done
  PUSHSYMNIL OUTERR PUSHSTR "|" PUSHLOCAL d PLUS DO 1
done:
  ENDPROC
end
)";

// The tokens the start-up makes of a command line, joined with "|".
std::string TokensOf(const char* line) {
  xbtest::Program p({kJoin}, false);
  if (!p.assembled() || p.Start() != 0) return "<no program: " + p.asmErrors + ">";
  p.RunInits();
  RtSetCommandLine(line);
  RtRunMain();
  RtFreeArgs();
  p.Stop();
  return p.errors();
}

}  // namespace

TEST(OsCommandLine, EachLineGivesItsTokens) {
  for (const CmdCase& c : kCases) EXPECT_EQ(TokensOf(c.line), c.tokens) << c.line;
}

#ifndef _WIN32
TEST(OsCommandLine, RebuiltFromArgvAsTheSameLineTypedOnWindows) {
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
TEST(OsCommandLine, IsTheSystemCommandLine) {
  EXPECT_STREQ(OsCommandLine(), GetCommandLineA());
  EXPECT_NE(std::string(OsCommandLine()).find("test_os"), std::string::npos);
}
#endif
