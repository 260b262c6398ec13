// The memory manager: the private heap, tracked blocks with the bytes in use
// and their peak, and the mark-and-sweep collector of managed objects.
// Layer: core. Calls os/ for the heap and InternalError for a failed
// allocation; the memvar roots are marked through g_gcMarkMemvars.
#include "core/mem.h"

#include <cstdio>
#include <cstring>

#include "errors/errors.h"
#include "os/os.h"

// ---- the private heap --------------------------------------------------------

static void* s_heap = nullptr;

int HeapStart() {
  s_heap = OsHeapCreate(4096);
  return s_heap ? 0 : 1;
}

void HeapStop() {
  if (s_heap) OsHeapDestroy(s_heap);
  s_heap = nullptr;
}

void* HeapRawAlloc(uint32_t n) {
  if (n == 0 || n > 0xFFFFFFE0u || !s_heap) return nullptr;
  return OsHeapAlloc(s_heap, n);
}

void* HeapRawRealloc(void* p, uint32_t n) {
  if (!p) return HeapRawAlloc(n);
  if (n == 0) {
    HeapRawFree(p);
    return nullptr;
  }
  if (n > 0xFFFFFFE0u) return nullptr;
  return OsHeapRealloc(s_heap, p, n);
}

void HeapRawFree(void* p) {
  if (p && s_heap) OsHeapFree(s_heap, p);
}

// ---- tracked blocks ------------------------------------------------------------

static MemBlockHeader* s_head = nullptr;  // newest block
static uint32_t s_used = 0;
static uint32_t s_peak = 0;

static uint32_t WithHeader(uint32_t n) {
  if (n > 0xFFFFFFE0u - sizeof(MemBlockHeader)) InternalError(5304);
  return n + uint32_t(sizeof(MemBlockHeader));
}

void* MemAlloc(uint32_t n) {
  MemBlockHeader* b = static_cast<MemBlockHeader*>(HeapRawAlloc(WithHeader(n)));
  if (!b) InternalError(5304);
  b->size = n;
  b->next = s_head;
  b->prev = nullptr;
  if (s_head) s_head->prev = b;
  s_head = b;
  s_used += n;
  if (s_used > s_peak) s_peak = s_used;
  return b + 1;
}

void* MemAllocZero(uint32_t n) {
  void* p = MemAlloc(n);
  if (n) memset(p, 0, n);
  return p;
}

void* MemRealloc(void* p, uint32_t n) {
  if (!p) return MemAlloc(n);
  MemBlockHeader* old = static_cast<MemBlockHeader*>(p) - 1;
  uint32_t oldSize = old->size;
  MemBlockHeader* b = static_cast<MemBlockHeader*>(HeapRawRealloc(old, WithHeader(n)));
  if (!b) InternalError(5304);
  b->size = n;
  if (b->next) b->next->prev = b;
  if (b->prev)
    b->prev->next = b;
  else
    s_head = b;
  s_used = s_used - oldSize + n;
  if (s_used > s_peak) s_peak = s_used;
  return b + 1;
}

void MemFree(void* p) {
  if (!p) return;
  MemBlockHeader* b = static_cast<MemBlockHeader*>(p) - 1;
  s_used -= b->size;
  if (b->next) b->next->prev = b->prev;
  if (b->prev)
    b->prev->next = b->next;
  else
    s_head = b->next;
  HeapRawFree(b);
}

uint32_t MemUsed() { return s_used; }
uint32_t MemPeak() { return s_peak; }

// ---- the collector -----------------------------------------------------------
//
// The object list is entered at its newest object (s_objects); prev links go
// to older objects, next links to newer ones. A collection makes the whole
// list the sweep list, moves every object it reaches onto a fresh object list
// (marking it with the other epoch value), then frees what remains in the
// sweep list. Objects moved during the collection are scanned in the order
// they were moved, so marking needs no recursion on the native stack.

GcRootMarker g_gcMarkMemvars = nullptr;
bool g_classSystemStarted = false;

static GcPrefix* s_objects = nullptr;  // newest object
static GcPrefix* s_sweep = nullptr;    // entry point of the list being swept
static uint8_t s_epoch = 1;
static uint32_t s_usedAtLastGc = 0;
static bool s_force = false;
static bool s_collecting = false;
static uint32_t s_objectCount = 0;

static void ListAppend(GcPrefix* p) {
  p->next = nullptr;
  p->prev = s_objects;
  if (s_objects) s_objects->next = p;
  s_objects = p;
}

GcHeader* GcNewObject(uint8_t kind) {
  GcCollect();
  GcPrefix* p = static_cast<GcPrefix*>(MemAllocZero(sizeof(GcPrefix) + sizeof(GcHeader)));
  p->kind = kind;
  p->mark = s_epoch;
  ListAppend(p);
  ++s_objectCount;
  return GcHeaderOf(p);
}

void GcMarkItem(Item* item) {
  if (item->type == IT_REF || item->type == IT_MEMVARREF) item = ItemDeref(item);
  if (!(item->type & IM_MANAGED) || (item->type & IM_HOLDSREF)) return;
  GcHeader* h = item->obj;
  if (!h) return;
  GcPrefix* p = GcPrefixOf(h);
  if (p->mark != s_epoch) return;  // already moved in this collection
  p->mark = uint8_t(s_epoch ^ 1);
  // Unlink from the sweep list.
  if (s_sweep == p) s_sweep = p->prev;
  if (p->prev) p->prev->next = p->next;
  if (p->next) p->next->prev = p->prev;
  ListAppend(p);
}

static void ScanChildren(GcPrefix* p) {
  GcHeader* h = GcHeaderOf(p);
  if (p->kind == GK_ARRAY) {
    Item* e = static_cast<Item*>(h->data);
    for (uint32_t i = 0; i < h->length; ++i) GcMarkItem(&e[i]);
  } else if (p->kind == GK_BLOCK) {
    BlockRecord* rec = static_cast<BlockRecord*>(h->data);
    if (rec && rec->detached.type == IT_ARRAY) GcMarkItem(&rec->detached);
  }
}

static void FreeObject(GcPrefix* p) {
  GcHeader* h = GcHeaderOf(p);
  switch (p->kind) {
    case GK_STRINGOVER:
      break;
    case GK_BLOCK: {
      BlockRecord* rec = static_cast<BlockRecord*>(h->data);
      if (rec) {
        if (rec->flags & BF_OWNCOPY) MemFree(const_cast<uint8_t*>(rec->pcode));
        MemFree(rec);
      }
      break;
    }
    default:
      MemFree(h->data);
      break;
  }
  MemFree(p);
  --s_objectCount;
}

void GcCollect() {
  if (!s_objects || s_collecting) return;
  if (!s_force && uint32_t(MemUsed() - s_usedAtLastGc) < kGcClock) return;
  s_force = false;
  s_collecting = true;
  s_sweep = s_objects;
  s_objects = nullptr;

  // Roots: publics and privates, the cells (top down to just above the next
  // free one), the evaluation stack from the return item up.
  if (g_gcMarkMemvars) g_gcMarkMemvars();
  if (g_cellsTop)
    for (Item* c = g_cellsTop; c > g_cellsCur; --c) GcMarkItem(c);
  if (g_stackBase)
    for (Item* s = g_stackBase; s <= g_stackTop; ++s) GcMarkItem(s);

  // Scan the moved objects, oldest first; scanning may move more.
  GcPrefix* scan = s_objects;
  while (scan && scan->prev) scan = scan->prev;
  for (; scan; scan = scan->next) ScanChildren(scan);

  while (s_sweep) {
    GcPrefix* dead = s_sweep;
    s_sweep = dead->prev;
    FreeObject(dead);
  }
  s_epoch ^= 1;
  s_usedAtLastGc = MemUsed();
  s_collecting = false;
}

void GcForce() {
  s_force = true;
  GcCollect();
}

uint32_t GcObjectCount() { return s_objectCount; }

// ---- shutdown ------------------------------------------------------------------

void MemShutdown() {
  StackStop();
  // Whatever is still allocated now was never given back: that is the leak.
  uint32_t leaked = s_used;
  while (s_head) {
    MemBlockHeader* b = s_head;
    s_head = b->next;
    s_used -= b->size;
    HeapRawFree(b);
  }
  HeapStop();
  if (leaked != 0 && g_classSystemStarted) {
    char text[64];
    snprintf(text, sizeof text, "Bytes sin liberar: %ld", long(leaked));
    ErrorDeviceWriteZ(text);
  }
  s_head = nullptr;
  s_used = s_peak = 0;
  s_objects = s_sweep = nullptr;
  s_epoch = 1;
  s_usedAtLastGc = 0;
  s_force = s_collecting = false;
  s_objectCount = 0;
  g_gcMarkMemvars = nullptr;
}
