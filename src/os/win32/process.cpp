// Process facts on Windows: module handles and paths, the command line, the
// process exit, the native stack, the message box, local time, sleeping, the standard handles
// and the last-chance exception filter. KERNEL32 and USER32 only; USER32 is
// loaded when the first message box is shown (see OsMessageBox).
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "os/os.h"

OsModule OsModuleSelf() {
  // The module that holds this code: the executable, or the DLL that a pcode
  // DLL's run-time instance was linked into.
  HMODULE m = nullptr;
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&OsModuleSelf), &m))
    return m;
  return GetModuleHandleA(nullptr);
}

OsModule OsModuleExe() { return GetModuleHandleA(nullptr); }

uint32_t OsModulePath(OsModule m, char* buf, uint32_t size) {
  if (!buf || size == 0) return 0;
  // A path that does not fit is cut and still ended with a NUL (older
  // systems leave the NUL out); the result is then the buffer size.
  DWORD n = GetModuleFileNameA(static_cast<HMODULE>(m), buf, size);
  if (n >= size) buf[size - 1] = 0;
  return n;
}

const char* OsCommandLine() { return GetCommandLineA(); }

void OsSetArgs(int, char**) {}  // Windows keeps the command line itself

void OsExitProcess(uint32_t code) {
  fflush(nullptr);
  ExitProcess(code);
}

uintptr_t OsNativeStackLow(uint32_t) {
  // The thread's whole stack is one reservation: its base is the lowest
  // address the stack may reach (the guard pages lie just above it).
  MEMORY_BASIC_INFORMATION mbi = {};
  const void* here = __builtin_frame_address(0);
  if (VirtualQuery(here, &mbi, sizeof mbi) != sizeof mbi) return 0;
  return reinterpret_cast<uintptr_t>(mbi.AllocationBase);
}

// USER32 is no import of the executable: loading it at start-up (with GDI32
// and the rest it brings) costs a program more than the run-time's whole
// start, and most runs show no box. A box that cannot be shown returns 0,
// as MessageBoxA does when it fails.
int32_t OsMessageBox(uint32_t owner, const char* text, const char* caption, uint32_t type) {
  using MessageBoxFn = int(WINAPI*)(HWND, LPCSTR, LPCSTR, UINT);
  static MessageBoxFn s_messageBox = nullptr;
  if (!s_messageBox) {
    HMODULE user32 = LoadLibraryA("user32.dll");
    FARPROC p = user32 ? GetProcAddress(user32, "MessageBoxA") : nullptr;
    if (!p) return 0;
    static_assert(sizeof s_messageBox == sizeof p, "code pointers");
    memcpy(&s_messageBox, &p, sizeof p);
  }
  return s_messageBox(reinterpret_cast<HWND>(uintptr_t(owner)), text, caption, type);
}

void OsLocalTime(OsTime* t) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  t->year = st.wYear;
  t->month = st.wMonth;
  t->dayOfWeek = st.wDayOfWeek;
  t->day = st.wDay;
  t->hour = st.wHour;
  t->minute = st.wMinute;
  t->second = st.wSecond;
  t->millis = st.wMilliseconds;
}

void OsSleep(uint32_t ms) { Sleep(ms); }

OsHandle OsStdHandle(int which) {
  if (which < 0 || which > 2) return kNoFile;
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE - DWORD(which));
  return h ? reinterpret_cast<OsHandle>(h) : kNoFile;
}

static OsFaultCallback s_faultCallback = nullptr;

static LONG WINAPI FaultFilter(EXCEPTION_POINTERS* ep) {
  OsFaultCallback cb = s_faultCallback;
  s_faultCallback = nullptr;  // a fault inside the callback ends the process at once
  if (cb) cb(ep && ep->ExceptionRecord ? ep->ExceptionRecord->ExceptionCode : 0);
  return EXCEPTION_EXECUTE_HANDLER;  // the process ends with the exception code
}

void OsInstallFaultHandler(OsFaultCallback cb) {
  s_faultCallback = cb;
  SetUnhandledExceptionFilter(FaultFilter);
}
