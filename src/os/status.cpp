// The status words of the file primitives, shared by both platform
// implementations (os/win32 and os/posix), and FileError, which reads them.
// Every primitive clears the three words on entry, so after a call they
// describe that call only.
#include "os/os.h"

uint16_t g_osLastError = 0;
uint16_t g_osExtError = 0;
uint16_t g_osCloseError = 0;

uint16_t FileError() { return g_osCloseError ? g_osCloseError : g_osLastError; }
