// Private heaps on Windows: HeapCreate (4096 bytes to start, growable, no
// options), HeapAlloc, HeapReAlloc, HeapFree, HeapDestroy.
#include <windows.h>

#include "os/os.h"

void* OsHeapCreate(uint32_t initialSize) { return HeapCreate(0, initialSize, 0); }

void* OsHeapAlloc(void* heap, uint32_t n) {
  return heap ? HeapAlloc(static_cast<HANDLE>(heap), 0, n) : nullptr;
}

void* OsHeapRealloc(void* heap, void* p, uint32_t n) {
  return heap && p ? HeapReAlloc(static_cast<HANDLE>(heap), 0, p, n) : nullptr;
}

void OsHeapFree(void* heap, void* p) {
  if (heap && p) HeapFree(static_cast<HANDLE>(heap), 0, p);
}

void OsHeapDestroy(void* heap) {
  if (heap) HeapDestroy(static_cast<HANDLE>(heap));
}
