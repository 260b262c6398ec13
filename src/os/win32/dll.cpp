// DLLs on Windows: LoadLibraryA (its own search starts in the executable's
// directory), GetProcAddress with the decorated names, FreeLibrary.
#include <windows.h>

#include <cstring>

#include "os/os.h"

OsModule OsLoadLibrary(const char* name) { return name ? LoadLibraryA(name) : nullptr; }

void* OsGetProcAddress(OsModule m, const char* name) {
  if (!m || !name) return nullptr;
  FARPROC p = GetProcAddress(static_cast<HMODULE>(m), name);
  void* out;
  static_assert(sizeof out == sizeof p, "code and data pointers");
  memcpy(&out, &p, sizeof out);
  return out;
}

int OsFreeLibrary(OsModule m) { return m && FreeLibrary(static_cast<HMODULE>(m)) ? 1 : 0; }
