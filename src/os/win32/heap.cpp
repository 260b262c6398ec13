// Private heaps on Windows: HeapCreate (4096 bytes to start, growable, no
// options), HeapAlloc, HeapReAlloc, HeapFree, HeapDestroy.
//
// A block that cannot be resized where it lies is moved by a new block, a
// copy with the run-time's own memcpy and the old block freed: the system's
// own move of a large block (one the heap maps by itself) copies several
// times slower under Wine. Either way a failed resize leaves the old block.
#include <windows.h>

#include <cstring>

#include "os/os.h"

void* OsHeapCreate(uint32_t initialSize) { return HeapCreate(0, initialSize, 0); }

void* OsHeapAlloc(void* heap, uint32_t n) {
  return heap ? HeapAlloc(static_cast<HANDLE>(heap), 0, n) : nullptr;
}

void* OsHeapAllocZero(void* heap, uint32_t n) {
  return heap ? HeapAlloc(static_cast<HANDLE>(heap), HEAP_ZERO_MEMORY, n) : nullptr;
}

void* OsHeapRealloc(void* heap, void* p, uint32_t n) {
  if (!heap || !p) return nullptr;
  HANDLE h = static_cast<HANDLE>(heap);
  if (void* q = HeapReAlloc(h, HEAP_REALLOC_IN_PLACE_ONLY, p, n)) return q;
  SIZE_T old = HeapSize(h, 0, p);
  if (old == SIZE_T(-1)) return nullptr;
  void* q = HeapAlloc(h, 0, n);
  if (!q) return nullptr;
  memcpy(q, p, old < n ? old : n);
  HeapFree(h, 0, p);
  return q;
}

void OsHeapFree(void* heap, void* p) {
  if (heap && p) HeapFree(static_cast<HANDLE>(heap), 0, p);
}

void OsHeapDestroy(void* heap) {
  if (heap) HeapDestroy(static_cast<HANDLE>(heap));
}
