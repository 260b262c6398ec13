// The message box on POSIX, shown on standard output in UTF-8 (the texts
// are Windows-1252) in this format:
//
//   [caption]
//   the text, one line per line of the text (CR LF, CR and LF all end a line)
//   <Aceptar> <Cancelar>
//
// that is the caption in brackets, the text, and the buttons of the type in
// angle brackets separated by a blank; a null caption shows as "Error", as on
// Windows. When standard input is a terminal the user answers with one key:
// Enter takes the default button, the first letter of a button picks it, Esc
// cancels when there is a Cancel button (or closes a box with only OK).
// Otherwise the default button is the answer at once, so scripted runs never
// wait. Only write(2), read(2) and termios are used: the fault handler shows
// its trace through this box from a signal handler.
#include "os/posix/posix.h"

#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "os/os.h"

namespace {

enum : int32_t { kIdOk = 1, kIdCancel = 2, kIdAbort = 3, kIdRetry = 4, kIdIgnore = 5, kIdYes = 6,
                 kIdNo = 7, kIdTryAgain = 10, kIdContinue = 11 };

struct Button {
  const char* name;  // Windows-1252
  int32_t id;
};

const Button kOk = {"Aceptar", kIdOk}, kCancel = {"Cancelar", kIdCancel},
             kAbort = {"Anular", kIdAbort}, kRetry = {"Reintentar", kIdRetry},
             kIgnore = {"Omitir", kIdIgnore}, kYes = {"S\xED", kIdYes}, kNo = {"No", kIdNo},
             kTryAgain = {"Reintentar", kIdTryAgain}, kContinue = {"Continuar", kIdContinue};

// The buttons of each button type (the low four bits of the type).
const Button* const kButtonSets[][3] = {
    {&kOk, nullptr, nullptr},           {&kOk, &kCancel, nullptr},
    {&kAbort, &kRetry, &kIgnore},       {&kYes, &kNo, &kCancel},
    {&kYes, &kNo, nullptr},             {&kRetry, &kCancel, nullptr},
    {&kCancel, &kTryAgain, &kContinue},
};

// Windows-1252 0x80..0x9F as Unicode (the five holes map to the C1 controls).
const uint16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Output through a small buffer straight to the standard output handle.
struct Out {
  char buf[512];
  size_t len = 0;
  void Flush() {
    size_t done = 0;
    while (done < len) {
      ssize_t n = write(1, buf + done, len - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    len = 0;
  }
  void Byte(char c) {
    if (len == sizeof buf) Flush();
    buf[len++] = c;
  }
  // One Windows-1252 character as UTF-8.
  void Char(unsigned char c) {
    uint32_t u = c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : c;
    if (u < 0x80) {
      Byte(char(u));
    } else if (u < 0x800) {
      Byte(char(0xC0 | (u >> 6)));
      Byte(char(0x80 | (u & 0x3F)));
    } else {
      Byte(char(0xE0 | (u >> 12)));
      Byte(char(0x80 | ((u >> 6) & 0x3F)));
      Byte(char(0x80 | (u & 0x3F)));
    }
  }
  void Text(const char* s) {
    for (; *s; ++s) Char(static_cast<unsigned char>(*s));
  }
};

// First letter of a button name, upper-cased (ASCII names but "Sí").
char Key(const Button* b) {
  char c = b->name[0];
  return c >= 'a' && c <= 'z' ? char(c - 32) : c;
}

// One key from the terminal, or -1.
int ReadKey() {
  struct termios saved, raw;
  bool restore = tcgetattr(0, &saved) == 0;
  if (restore) {
    raw = saved;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &raw);
  }
  unsigned char c;
  ssize_t n = read(0, &c, 1);
  if (restore) tcsetattr(0, TCSANOW, &saved);
  return n == 1 ? c : -1;
}

}  // namespace

int32_t OsMessageBox(uint32_t, const char* text, const char* caption, uint32_t type) {
  uint32_t set = type & 0xF;
  if (set >= sizeof kButtonSets / sizeof kButtonSets[0]) return 0;
  const Button* const* buttons = kButtonSets[set];
  int count = 0;
  while (count < 3 && buttons[count]) ++count;
  int def = int((type >> 8) & 0xF);  // MB_DEFBUTTON2 0x100, MB_DEFBUTTON3 0x200
  if (def >= count) def = 0;

  Out out;
  out.Byte('[');
  out.Text(caption ? caption : "Error");
  out.Byte(']');
  out.Byte('\n');
  bool lineOpen = false;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '\r' || *p == '\n') {
      if (*p == '\r' && p[1] == '\n') ++p;
      out.Byte('\n');
      lineOpen = false;
    } else {
      out.Char(static_cast<unsigned char>(*p));
      lineOpen = true;
    }
  }
  if (lineOpen) out.Byte('\n');
  for (int i = 0; i < count; ++i) {
    if (i) out.Byte(' ');
    out.Byte('<');
    out.Text(buttons[i]->name);
    out.Byte('>');
  }
  out.Byte('\n');
  out.Flush();

  if (!isatty(0)) return buttons[def]->id;
  for (;;) {
    int c = ReadKey();
    if (c < 0 || c == '\r' || c == '\n') return buttons[def]->id;
    if (c == 0x1B) {
      if (set == MB_OK_) return kIdOk;
      for (int i = 0; i < count; ++i)
        if (buttons[i]->id == kIdCancel) return kIdCancel;
      continue;
    }
    if (c >= 'a' && c <= 'z') c -= 32;
    for (int i = 0; i < count; ++i)
      if (Key(buttons[i]) == c) return buttons[i]->id;
  }
}
