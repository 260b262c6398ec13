// Directories, the existence of files and the machine facts on Windows:
// CreateDirectoryA, SetCurrentDirectoryA, RemoveDirectoryA,
// GetCurrentDirectoryA, FindFirstFileA, GetComputerNameA, GetUserNameA, and
// GetDiskFreeSpaceExA (looked up by name) or GetDiskFreeSpaceA.
#include <windows.h>

#include <cstring>

#include "os/os.h"

// Called before any early return, so even a null argument leaves the words describing the current
// call.
static void Clear() { g_osLastError = g_osExtError = g_osCloseError = 0; }

// Records 0xFFFF for any failure, a null path included, instead of the system's error code;
// FileError then returns that value.
static int DirResult(BOOL ok) {
  if (ok) return 1;
  g_osLastError = 0xFFFF;
  return 0;
}

int DirCreate(const char* path) {
  Clear();
  return DirResult(path && CreateDirectoryA(path, nullptr));
}

int DirChange(const char* path) {
  Clear();
  return DirResult(path && SetCurrentDirectoryA(path));
}

int DirRemove(const char* path) {
  Clear();
  return DirResult(path && RemoveDirectoryA(path));
}

// The result lies in a static buffer that the next call overwrites; on failure it is an empty
// string.
const char* DirCurrent() {
  Clear();
  static char buf[261];
  DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
  // When the buffer is too small, the system returns the size it needs, so 261 or more means no
  // usable path.
  if (n == 0 || n >= sizeof buf) {
    buf[0] = 0;
    g_osLastError = 0xFFFF;
  }
  return buf;
}

// A directory counts as existing too, and wildcards match. A miss returns 0 with the status words
// still clear.
int FileExists(const char* name) {
  Clear();
  static char buf[261];
  if (!name) return 0;
  size_t n = 0;
  while (n < 260 && name[n]) {
    buf[n] = name[n];
    ++n;
  }
  while (n > 0 && buf[n - 1] == ' ') --n;
  buf[n] = 0;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(buf, &fd);
  if (h == INVALID_HANDLE_VALUE) return 0;
  FindClose(h);
  return 1;
}

uint32_t OsComputerName(char* buf) {
  Clear();
  DWORD size = kOsComputerNameSize;
  if (!GetComputerNameA(buf, &size)) {
    buf[0] = 0;
    return 0;
  }
  return size;
}

// ADVAPI32 is loaded by the first call, not at start-up (it brings more
// libraries with it); when it cannot be, the name is unknown.
uint32_t OsUserName(char* buf) {
  using GetUserNameFn = BOOL(WINAPI*)(LPSTR, LPDWORD);
  static GetUserNameFn s_getUserName = nullptr;
  if (!s_getUserName) {
    HMODULE advapi32 = LoadLibraryA("advapi32.dll");
    FARPROC p = advapi32 ? GetProcAddress(advapi32, "GetUserNameA") : nullptr;
    static_assert(sizeof s_getUserName == sizeof p, "code pointers");
    // A failed lookup leaves the pointer null, so the next call tries again.
    if (p) memcpy(&s_getUserName, &p, sizeof p);
  }
  Clear();
  DWORD size = kOsUserNameSize;
  if (!s_getUserName || !s_getUserName(buf, &size)) {
    buf[0] = 0;
    return 0;
  }
  // GetUserNameA counts the NUL in size, unlike GetComputerNameA, so the text itself is measured.
  return uint32_t(lstrlenA(buf));
}

// Drive 0 is the current one, 1 gives 64 + 1 = 'A'. Failure returns -1, since 0 is a valid amount.
double OsDiskFree(int drive) {
  Clear();
  char root[4] = {char(64 + drive), ':', '\\', 0};
  const char* path = drive == 0 ? nullptr : root;
  // Keeps an empty removable drive from raising a system dialog; the mode is process-wide, hence
  // restored below.
  UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  double result = -1;
  using FreeEx = BOOL(WINAPI*)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
  FARPROC p = GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetDiskFreeSpaceExA");
  if (p) {
    FreeEx freeEx;
    static_assert(sizeof freeEx == sizeof p, "code pointers");
    memcpy(&freeEx, &p, sizeof p);
    ULARGE_INTEGER avail, total, totalFree;
    if (freeEx(path, &avail, &total, &totalFree))
      result = double(avail.LowPart) + double(avail.HighPart) * 4294967296.0;
  } else {
    DWORD sectors, bytes, freeClusters, clusters;
    // Multiplied as doubles because 32 bits would overflow: 8 * 512 * 2000000 is 8192000000.
    if (GetDiskFreeSpaceA(path, &sectors, &bytes, &freeClusters, &clusters))
      result = double(sectors) * double(bytes) * double(freeClusters);
  }
  SetErrorMode(oldMode);
  return result;
}
