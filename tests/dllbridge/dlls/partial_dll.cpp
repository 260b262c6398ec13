// NoSymbol.dll and NoEval.dll: native DLLs that offer only part of the
// pcode-DLL protocol. NoSymbol lacks "_DllGetSymbol@4" (nothing can be looked
// up in it); NoEval lacks "_DllGetEval@0" (a call must not even start). Every
// export that runs appends its name to a log (read through PartialLog) and
// says so on standard output with the prefix "[partial] ".
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dll_export.h"

namespace {
#if !defined(OMIT_GETSYMBOL)
// A symbol record whose word at offset 12 is non-zero.
uint32_t g_sym[5] = {0, 0, 0, 1, 0};
#endif
char g_log[1024];
void Called(const char* what) {
  size_t n = strlen(g_log);
  snprintf(g_log + n, sizeof g_log - n, "%s\n", what);
  printf("[partial] called %s\n", what);
  fflush(stdout);
}
}  // namespace

extern "C" {
#if !defined(OMIT_GETSYMBOL)
EXPORT_API void* EXPORT_CALL DllGetSymbol(const char*) {
  Called("DllGetSymbol");
  return g_sym;
}
#endif
EXPORT_API void EXPORT_CALL DllPutSymbol(void*) { Called("DllPutSymbol"); }
EXPORT_API void EXPORT_CALL DllPutItem(void*) { Called("DllPutItem"); }
EXPORT_API void EXPORT_CALL DllDo(uint32_t) { Called("DllDo"); }
#if !defined(OMIT_GETEVAL)
EXPORT_API void* EXPORT_CALL DllGetEval() {
  static unsigned char nilItem[16];
  Called("DllGetEval");
  return nilItem;
}
#endif
EXPORT_API const char* PartialLog() { return g_log; }
}
