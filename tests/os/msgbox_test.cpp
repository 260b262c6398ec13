// The message box on POSIX: what it prints on standard output (UTF-8) and
// the default answer it gives at once when standard input is no terminal.
// On Windows the box is the system's and waits for a user, so it is not run.
#include <gtest/gtest.h>

#include <string>

#include "os/os.h"

#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Runs the box with standard input on /dev/null and standard output in a
// pipe; returns what it printed.
std::string Shown(const char* text, const char* caption, uint32_t type, int32_t* result) {
  fflush(stdout);
  int savedIn = dup(0), savedOut = dup(1);
  int null = open("/dev/null", O_RDONLY);
  int fds[2];
  if (savedIn < 0 || savedOut < 0 || null < 0 || pipe(fds) != 0) {
    ADD_FAILURE() << "cannot redirect";
    return {};
  }
  dup2(null, 0);
  dup2(fds[1], 1);
  close(null);
  close(fds[1]);
  *result = OsMessageBox(0, text, caption, type);
  dup2(savedIn, 0);
  dup2(savedOut, 1);
  close(savedIn);
  close(savedOut);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  close(fds[0]);
  return out;
}

struct BoxCase {
  uint32_t type;
  const char* buttons;  // the last line, UTF-8
  int32_t answer;       // the default button
};

const BoxCase kBoxes[] = {
    {MB_OK_, "<Aceptar>", 1},
    {MB_OKCANCEL_, "<Aceptar> <Cancelar>", 1},
    {MB_OKCANCEL_ | 0x100, "<Aceptar> <Cancelar>", 2},
    {MB_ABORTRETRYIGNORE_, "<Anular> <Reintentar> <Omitir>", 3},
    {MB_ABORTRETRYIGNORE_ | 0x200, "<Anular> <Reintentar> <Omitir>", 5},
    {MB_YESNOCANCEL_ | MB_ICONQUESTION_, "<S\xC3\xAD> <No> <Cancelar>", 6},
    {MB_YESNO_, "<S\xC3\xAD> <No>", 6},
    {MB_YESNO_ | 0x100 | MB_TASKMODAL_, "<S\xC3\xAD> <No>", 7},
    {MB_YESNO_ | 0x300, "<S\xC3\xAD> <No>", 6},  // no fourth button: the first is the default
    {MB_RETRYCANCEL_ | MB_ICONERROR_ | MB_SYSTEMMODAL_, "<Reintentar> <Cancelar>", 4},
};

}  // namespace

TEST(OsMessageBox, ButtonsAndDefaultAnswerOfEachType) {
  for (const BoxCase& c : kBoxes) {
    int32_t result = -1;
    std::string out = Shown("Texto", "T\xEDtulo", c.type, &result);
    EXPECT_EQ(out, std::string("[T\xC3\xADtulo]\nTexto\n") + c.buttons + "\n") << "type 0x" << std::hex << c.type;
    EXPECT_EQ(result, c.answer) << "type 0x" << std::hex << c.type;
  }
}

TEST(OsMessageBox, TextIsConvertedToUtf8LineByLine) {
  int32_t result = 0;
  std::string out = Shown("Error de protecci\xF3n\r\n- Llamado desde MAIN(5)\r\n\r\n\x80 10\rfin\n",
                          "Informaci\xF3n", MB_OK_ | MB_ICONINFO_, &result);
  EXPECT_EQ(out,
            "[Informaci\xC3\xB3n]\n"
            "Error de protecci\xC3\xB3n\n"
            "- Llamado desde MAIN(5)\n"
            "\n"
            "\xE2\x82\xAC 10\n"
            "fin\n"
            "<Aceptar>\n");
  EXPECT_EQ(result, 1);
}

TEST(OsMessageBox, NullCaptionAndTextAndBadType) {
  int32_t result = 0;
  EXPECT_EQ(Shown(nullptr, nullptr, MB_OK_, &result), "[Error]\n<Aceptar>\n");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Shown("x", "y", 9, &result), "");  // no such button set
  EXPECT_EQ(result, 0);
}
namespace {

// Runs the box with standard input on a terminal (a pseudo-terminal whose
// other side has already typed keys) and standard output on /dev/null.
int32_t Answered(uint32_t type, const std::string& keys) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return -1;
  }
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  struct termios raw;
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);  // the keys arrive one by one, unechoed
  if (write(master, keys.data(), keys.size()) != ssize_t(keys.size())) ADD_FAILURE() << "keys not typed";
  fflush(stdout);
  int savedIn = dup(0), savedOut = dup(1);
  int null = open("/dev/null", O_WRONLY);
  dup2(slave, 0);
  dup2(null, 1);
  int32_t result = OsMessageBox(0, "Texto", "T", type);
  dup2(savedIn, 0);
  dup2(savedOut, 1);
  close(savedIn);
  close(savedOut);
  close(null);
  close(slave);
  close(master);
  return result;
}

}  // namespace

TEST(OsMessageBox, OnATerminalTheUserAnswersWithAKey) {
  struct KeyCase {
    uint32_t type;
    const char* keys;
    int32_t answer;
  };
  const KeyCase cases[] = {
      {MB_YESNO_, "\r", 6},
      {MB_YESNO_ | 0x100, "\n", 7},
      {MB_YESNO_, "n", 7},
      {MB_YESNO_, "S", 6},
      {MB_YESNO_, "xq\x1Bn", 7},  // other keys and Esc (no Cancel button) are ignored
      {MB_YESNOCANCEL_, "\x1B", 2},
      {MB_OK_, "\x1B", 1},
      {MB_ABORTRETRYIGNORE_, "o", 5},
      {MB_ABORTRETRYIGNORE_, "R", 4},
      {MB_RETRYCANCEL_, "c", 2},
  };
  for (const KeyCase& c : cases)
    EXPECT_EQ(Answered(c.type, c.keys), c.answer) << "type 0x" << std::hex << c.type << " keys " << c.keys;
}
#else
TEST(OsMessageBox, NeedsAUserOnWindows) { GTEST_SKIP() << "the system's message box waits for a user"; }
#endif
