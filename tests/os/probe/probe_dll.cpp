// The probe DLL of the platform-layer tests. Probe is a stdcall function
// (exported as "_Probe@4" on Windows, "Probe" on ELF); ProbeModulePath asks
// the platform layer linked into this DLL for the DLL's own file.
#include <cstdint>

#include "os/os.h"

#ifdef _WIN32
#define PROBE_EXPORT extern "C"
#define PROBE_STDCALL __stdcall
#else
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))
#define PROBE_STDCALL __attribute__((stdcall))
#endif

PROBE_EXPORT int32_t PROBE_STDCALL Probe(int32_t x) { return x * 3 + 1; }

PROBE_EXPORT uint32_t ProbeModulePath(char* buf, uint32_t size) {
  return OsModulePath(OsModuleSelf(), buf, size);
}
