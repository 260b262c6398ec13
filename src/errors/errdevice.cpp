// The error device: the one write routine of all error text. In window mode
// each write is appended to "Error.txt" beside the module this run-time lives
// in (the first write of a run creates the file anew) and, unless it is
// exactly CR LF, shown in a message box. Before the window mode is set a write
// goes to the console error handle. Layer: errors (calls os/ only; it must not
// allocate, since it reports the exhaustion of the heap too).
#include <cstring>

#include "builtins/settings.h"
#include "errors/errors.h"
#include "os/os.h"

ErrorDeviceHook g_errorDeviceHook = nullptr;

// Set at load and by ErrorDeviceReset; cleared once the log of this run has
// been created, so the log holds only this run's text.
static bool s_logFresh = true;

static bool LogPath(char* buf, uint32_t size) {
  static const char kName[] = "Error.txt";
  uint32_t n = OsModulePath(OsModuleSelf(), buf, size);
  if (n == 0 || n >= size) return false;
  uint32_t dir = n;
  while (dir > 0 && buf[dir - 1] != '\\' && buf[dir - 1] != '/' && buf[dir - 1] != ':') --dir;
  if (dir + sizeof kName > size) return false;
  memcpy(buf + dir, kName, sizeof kName);
  return true;
}

static void LogAppend(const char* text, uint32_t len) {
  char path[1024];
  if (!LogPath(path, sizeof path)) return;
  OsHandle h;
  if (s_logFresh) {
    h = FileCreate(path, 0);
    if (h != kNoFile) s_logFresh = false;
  } else {
    h = FileOpen(path, FO_READWRITE | FO_DENYNONE);
  }
  if (h == kNoFile) return;
  FileSeek(h, 0, 2);
  if (len) FileWrite32(h, text, len);
  FileClose(h);
}

// The message box needs a NUL-terminated text; a text longer than the buffer
// is shown cut (the log keeps all of it).
static char s_boxText[32768];

static void ShowBox(const char* text, uint32_t len) {
  if (len >= sizeof s_boxText) len = sizeof s_boxText - 1;
  memcpy(s_boxText, text, len);
  s_boxText[len] = 0;
  OsMessageBox(0, s_boxText, "Error", MB_ICONERROR_ | MB_SYSTEMMODAL_ | MB_OK_);
}

void ErrorDeviceWrite(const char* text, uint32_t len) {
  if (!text) len = 0;
  if (g_errorDeviceHook) {
    g_errorDeviceHook(text ? text : "", len);
    return;
  }
  if (g_windowMode) {
    LogAppend(text, len);
    if (!(len == 2 && text[0] == '\r' && text[1] == '\n')) ShowBox(text ? text : "", len);
    return;
  }
  OsHandle h = g_conErr;
#ifndef _WIN32
  // A POSIX process always has its error stream: the text is not lost.
  if (h == 0 || h == kNoFile) h = OsStdHandle(2);
#endif
  if (h != 0 && h != kNoFile && len) FileWrite32(h, text, len);
}

void ErrorDeviceWriteZ(const char* text) { ErrorDeviceWrite(text, text ? uint32_t(strlen(text)) : 0); }

void ErrorDeviceSetWindowMode(bool on) { g_windowMode = on; }

void ErrorDeviceReset() { s_logFresh = true; }
