// The platform layer: the only code that includes <windows.h> or POSIX
// headers. One interface, two implementations: os/win32 (the real Win32
// calls) and os/posix (our own code that gives the same results: handles or
// -1, byte counts, 0xFFFF on failure, the same status words).
//
// Nothing here allocates through the memory manager (it sits below it);
// texts are single-byte Windows-1252.
#pragma once
#include <cstdint>

using OsHandle = intptr_t;     // file handle; -1 = no file
using OsModule = void*;        // module (executable or DLL) handle; null = none
constexpr OsHandle kNoFile = -1;

// Private heap (HeapCreate, HeapAlloc, HeapReAlloc, HeapFree, HeapDestroy).
void* OsHeapCreate(uint32_t initialSize);                // null on failure
void* OsHeapAlloc(void* heap, uint32_t n);               // null on failure
// A block of zero bytes (HEAP_ZERO_MEMORY): pages fresh from the system are
// not written, so a large zeroed table costs no page until it is used.
void* OsHeapAllocZero(void* heap, uint32_t n);           // null on failure
void* OsHeapRealloc(void* heap, void* p, uint32_t n);    // null on failure (p stays valid)
void OsHeapFree(void* heap, void* p);
void OsHeapDestroy(void* heap);

// Process and module.
OsModule OsModuleSelf();          // the module this run-time instance lives in (exe or DLL)
OsModule OsModuleExe();           // GetModuleHandleA(NULL)
// Full path of a module's file (GetModuleFileNameA); returns its length, 0 on failure.
uint32_t OsModulePath(OsModule m, char* buf, uint32_t size);
// The command line as one text (GetCommandLineA). On POSIX it is rebuilt from
// argv so that the start-up's tokenizer gives each argument back as the token
// the same command line typed on Windows gives (an argument with a blank or
// tab, or an empty one, in double quotes; nothing escaped); OsSetArgs stores
// argv.
const char* OsCommandLine();
void OsSetArgs(int argc, char** argv);
[[noreturn]] void OsExitProcess(uint32_t code);

// The native stack of the calling thread: the lowest address it may grow
// down to, or 0 when that cannot be had. On POSIX the main thread's stack
// is first made at least `want` bytes (the soft stack limit is raised, as
// far as the hard limit allows), which is what the stack reserve in the
// image header gives a Windows program; on Windows the reserve is the
// linker's (cmake/xbrt.cmake, xbasm link) and `want` is not used.
uintptr_t OsNativeStackLow(uint32_t want);

// Message box (MessageBoxA). type: MB_* bits as Win32 (buttons 0..5, icons
// 0x10..0x40, 0x1000 system modal, 0x2000 task modal). Returns the IDxxx
// value (IDOK 1, IDCANCEL 2, IDABORT 3, IDRETRY 4, IDIGNORE 5, IDYES 6, IDNO 7),
// or 0 on failure.
enum : uint32_t {
  MB_OK_ = 0, MB_OKCANCEL_ = 1, MB_ABORTRETRYIGNORE_ = 2, MB_YESNOCANCEL_ = 3, MB_YESNO_ = 4,
  MB_RETRYCANCEL_ = 5, MB_ICONERROR_ = 0x10, MB_ICONQUESTION_ = 0x20, MB_ICONWARNING_ = 0x30,
  MB_ICONINFO_ = 0x40, MB_SYSTEMMODAL_ = 0x1000, MB_TASKMODAL_ = 0x2000,
};
int32_t OsMessageBox(uint32_t owner, const char* text, const char* caption, uint32_t type);

// Local time (GetLocalTime).
struct OsTime {
  uint16_t year, month, dayOfWeek, day, hour, minute, second, millis;
};
void OsLocalTime(OsTime* t);
void OsSleep(uint32_t ms);

// Standard handles (GetStdHandle): 0 input, 1 output, 2 error.
OsHandle OsStdHandle(int which);

// Faults: installs the last-chance handler. The callback runs on a fault with
// the Win32 exception code (0xC0000005 access violation, 0xC0000094 integer
// division by zero, ...); on POSIX it runs in a signal handler on an
// alternate stack and must not allocate. When it returns the process ends:
// on Windows with the exception code, on POSIX by the fault's signal.
using OsFaultCallback = void (*)(uint32_t faultCode);
void OsInstallFaultHandler(OsFaultCallback cb);

// DLLs (LoadLibraryA, GetProcAddress, FreeLibrary). A name without a
// directory is searched in the executable's directory, then the current one.
OsModule OsLoadLibrary(const char* name);
void* OsGetProcAddress(OsModule m, const char* name);  // decorated names as on Win32
int OsFreeLibrary(OsModule m);                           // non-zero on success

// Status words shared by the file primitives: every primitive clears them first.
extern uint16_t g_osLastError;   // last OS error code, or 0xFFFF
extern uint16_t g_osExtError;    // always 0
extern uint16_t g_osCloseError;  // 0xFFFF when the last close failed

// File primitives (the rest of the file layer builds on these).
OsHandle FileCreate(const char* name, uint32_t attributes);
OsHandle FileOpen(const char* name, uint32_t mode);
int FileClose(OsHandle h);
uint16_t FileRead(OsHandle h, void* buf, uint16_t count);
uint16_t FileWrite(OsHandle h, const void* buf, uint16_t count);
int32_t FileRead32(OsHandle h, void* buf, uint32_t count);
int32_t FileWrite32(OsHandle h, const void* buf, uint32_t count);
uint32_t FileSeek(OsHandle h, int32_t distance, int method);
int FileLock(OsHandle h, uint32_t offset, uint32_t length, int unlock);
// Locks a range like FileLock, but waits (blocked in the system, not
// polling) while another process holds an overlapping lock. Fails at once
// with 33 when a handle of this process holds one, since the single thread
// that would release it is the one waiting. Nonzero when granted.
int FileLockWait(OsHandle h, uint32_t offset, uint32_t length);
int FileFlush(OsHandle h);
int FileDelete(const char* name);
int FileRename(const char* oldName, const char* newName);
uint16_t FileError();

// Open mode bits.
enum : uint32_t {
  FO_WRITE = 0x0001, FO_READWRITE = 0x0002, FO_DENYREAD = 0x0010, FO_EXCLUSIVE = 0x0020,
  FO_DENYNONE = 0x0040, FO_CREATE = 0x0100, FO_OPENCREATE = 0x0200, FO_FORCEEXT = 0x0800,
  FO_SEARCH = 0x1000,
};

// Directories (CreateDirectoryA, SetCurrentDirectoryA, RemoveDirectoryA,
// GetCurrentDirectoryA). 1 on success, 0 on failure with the last OS error
// 0xFFFF. DirCurrent gives a static buffer (at most 260 characters), "" on
// failure.
int DirCreate(const char* path);
int DirChange(const char* path);
int DirRemove(const char* path);
const char* DirCurrent();

// Whether a file or directory of that name exists (trailing blanks removed,
// at most 260 characters; wildcards "*" and "?" match as in a directory
// search). Non-zero when found.
int FileExists(const char* name);

// Machine facts, raw (no padding). The buffers hold at least
// kOsComputerNameSize / kOsUserNameSize bytes; the result is the length of
// the name, 0 (and "") when it cannot be had.
constexpr uint32_t kOsComputerNameSize = 33;
constexpr uint32_t kOsUserNameSize = 64;
uint32_t OsComputerName(char* buf);
uint32_t OsUserName(char* buf);
// Free bytes available to the caller on a drive: 0 the current drive, 1 A:,
// 2 B:, 3 C: ...; -1 when the drive does not exist or cannot be asked.
double OsDiskFree(int drive);
