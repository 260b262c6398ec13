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

static void* HeapRawAllocZero(uint32_t n) {
  if (n == 0 || n > 0xFFFFFFE0u || !s_heap) return nullptr;
  return OsHeapAllocZero(s_heap, n);
}

void HeapRawFree(void* p) {
  if (p && s_heap) OsHeapFree(s_heap, p);
}

uint32_t g_memUsed = 0;
uint32_t g_gcBaseline = 0;

// ---- tracked blocks ------------------------------------------------------------
//
// Every block has an 8-byte head {size requested, size class} before the
// caller's bytes. Blocks of up to kSmallMax bytes (head included) come from
// size classes of 8-byte steps, carved from 64 KB chunks of the private heap
// and recycled through one free list per class (the link kept in the head);
// larger blocks come from the heap one by one, and their head keeps, instead
// of a class, the bytes the heap block holds (always more than any class
// number). Nothing lists the live blocks: destroying the heap at shutdown
// releases chunks and large blocks alike, and the bytes still counted in use
// are the leak.
//
// A large block that is grown is given room beyond the size asked for
// (seven times that size, up to kGrowRoomMax), so that a block grown step by
// step (an array filled by AADD) is resized in place most of the time
// instead of being moved at every step: a heap that cannot remap pages (the
// Windows heap) copies the block into fresh pages each time. The room is
// address space only until it is written. MemUsed, the peak and the
// collector's clock count the sizes asked for, never the room.
//
// The sanitizer build poisons the bytes of every block on a free list and
// the room beyond a large block's size, so a use after free or past the end
// is reported even though the memory stays in the pool or the heap block.

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define XB_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define XB_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define XB_POISON(p, n) ((void)(p), (void)(n))
#define XB_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

struct BlockHead {
  uint32_t size;  // bytes requested (what MemUsed counts)
  uint32_t cls;   // size class: the block holds (cls + 1) * 8 bytes, head included;
                  // kClasses or more: a large block of the heap holding cls bytes, head included
};
static_assert(sizeof(BlockHead) == 8);

constexpr uint32_t kStep = 8;
constexpr uint32_t kSmallMax = 1024;
constexpr uint32_t kClasses = kSmallMax / kStep;
constexpr uint32_t kChunkBytes = 64 * 1024;
constexpr uint32_t kHead = sizeof(BlockHead);
constexpr uint32_t kMaxBlock = 0xFFFFFFE0u;        // the largest heap block asked for
constexpr uint32_t kGrowRoomMax = 64u << 20;       // the most room given beyond a grown block
constexpr uint32_t kRoomKept = 16u << 10;          // idle room a block may take along when it moves
constexpr uint32_t kRoomBudget = 256u << 20;       // the room of all blocks, beyond which growths get less
static_assert(kSmallMax + kHead > kClasses, "a large block's byte count is never a class number");

BlockHead* s_free[kClasses];  // per class; the next free block is kept in the head
uint8_t* s_carve = nullptr;   // the unused rest of the newest chunk
uint8_t* s_carveEnd = nullptr;
uint32_t s_peak = 0;

inline uint32_t ClassOf(uint32_t total) { return (total - 1) / kStep; }
inline uint32_t ClassBytes(uint32_t cls) { return (cls + 1) * kStep; }
inline bool IsLarge(const BlockHead* b) { return b->cls >= kClasses; }
inline bool FitsSmall(uint32_t n) { return n <= kSmallMax - kHead; }
inline BlockHead*& FreeLink(BlockHead* b) { return *reinterpret_cast<BlockHead**>(b); }

// The bytes of a block beyond its size are poisoned in the sanitizer build.
inline void LargeShape(BlockHead* b, uint32_t n) {
  XB_UNPOISON(b + 1, n);
  XB_POISON(reinterpret_cast<uint8_t*>(b + 1) + n, b->cls - kHead - n);
}

// The room of the large blocks in use, in all: past kRoomBudget a growth
// gets a quarter of its size as room, so that many grown blocks do not take
// the address space (and, on Windows, the commit charge) of the process.
uint32_t s_room = 0;
inline uint32_t RoomOf(const BlockHead* b) { return b->cls - kHead - b->size; }

// Gives a large block its size and the bytes it holds.
inline void LargeSet(BlockHead* b, uint32_t n, uint32_t bytes) {
  b->size = n;
  b->cls = bytes;
  s_room += RoomOf(b);
  LargeShape(b, n);
}

// Takes a large block's room out of the total, before it changes or goes.
inline void LargeForget(const BlockHead* b) { s_room -= RoomOf(b); }

BlockHead* CarveNew(uint32_t cls) {
  uint32_t bytes = ClassBytes(cls);
  if (uint32_t(s_carveEnd - s_carve) < bytes) {
    // The tail of the old chunk goes to the free list that it fits exactly.
    uint32_t rest = uint32_t(s_carveEnd - s_carve);
    if (rest >= kStep) {
      BlockHead* t = reinterpret_cast<BlockHead*>(s_carve);
      uint32_t tc = ClassOf(rest);
      XB_UNPOISON(t, sizeof(BlockHead));
      FreeLink(t) = s_free[tc];
      s_free[tc] = t;
      XB_POISON(t, sizeof(BlockHead));
    }
    uint8_t* chunk = static_cast<uint8_t*>(HeapRawAlloc(kChunkBytes));
    if (!chunk) InternalError(5304);
    XB_POISON(chunk, kChunkBytes);
    s_carve = chunk;
    s_carveEnd = chunk + kChunkBytes;
  }
  BlockHead* b = reinterpret_cast<BlockHead*>(s_carve);
  s_carve += bytes;
  return b;
}

// The bytes to ask of the heap for a block grown to `want` bytes (head
// included): the room on top, as far as the largest block allows.
inline uint32_t WithRoom(uint32_t want) {
  uint32_t room = s_room >= kRoomBudget ? want / 4 : want < kGrowRoomMax / 7 ? want * 7 : kGrowRoomMax;
  return want > kMaxBlock - room ? kMaxBlock : want + room;
}

// Freed large blocks kept for reuse: a block of a few hundred KB or more
// that the heap gives back to the system on every free (Wine's heap and the
// C library's map such blocks on their own) would otherwise be faulted in
// page by page again by the next block of its size. At most kKeptBlocks,
// kKeptTotal bytes in all; the oldest goes back to the heap first. A kept
// block is not in use: MemUsed no longer counts it, and counts it again
// only when it is handed out. Its bytes past the head are poisoned in the
// sanitizer build.
constexpr uint32_t kKeepMin = 256u << 10;
constexpr uint32_t kKeepMax = 8u << 20;
constexpr uint32_t kKeptBlocks = 8;
constexpr uint32_t kKeptTotal = 16u << 20;
BlockHead* s_kept[kKeptBlocks];  // oldest first
uint32_t s_keptCount = 0;
uint32_t s_keptBytes = 0;

void KeptDrop(uint32_t i) {
  BlockHead* b = s_kept[i];
  s_keptBytes -= b->cls;
  for (uint32_t k = i + 1; k < s_keptCount; ++k) s_kept[k - 1] = s_kept[k];
  --s_keptCount;
  XB_UNPOISON(b, b->cls);
}

// Keeps a freed large block if it is of a size worth keeping.
bool Keep(BlockHead* b) {
  uint32_t bytes = b->cls;
  if (bytes < kKeepMin || bytes > kKeepMax) return false;
  while (s_keptCount == kKeptBlocks || s_keptBytes + bytes > kKeptTotal) {
    BlockHead* old = s_kept[0];
    KeptDrop(0);
    HeapRawFree(old);
  }
  XB_POISON(b + 1, bytes - kHead);
  s_kept[s_keptCount++] = b;
  s_keptBytes += bytes;
  return true;
}

// The smallest kept block that holds `bytes` without wasting more than as
// much again, taken out of the kept ones; or null.
BlockHead* Reuse(uint32_t bytes) {
  uint32_t best = kKeptBlocks;
  for (uint32_t i = 0; i < s_keptCount; ++i) {
    uint32_t c = s_kept[i]->cls;
    if (c >= bytes && c / 2 <= bytes && (best == kKeptBlocks || c < s_kept[best]->cls)) best = i;
  }
  if (best == kKeptBlocks) return nullptr;
  BlockHead* b = s_kept[best];
  KeptDrop(best);
  return b;
}

// A heap block holding `bytes` (head included) for n caller bytes, or null;
// a kept block that fits comes first.
BlockHead* LargeTry(uint32_t n, uint32_t bytes) {
  BlockHead* b = bytes >= kKeepMin / 2 && s_keptCount ? Reuse(bytes) : nullptr;
  if (b) {
    LargeSet(b, n, b->cls);
    return b;
  }
  b = static_cast<BlockHead*>(HeapRawAlloc(bytes));
  if (!b) return nullptr;
  LargeSet(b, n, bytes);
  return b;
}

// A large block of n zero bytes. A fresh one comes zeroed from the heap,
// whose pages straight from the system are not written (a table of a
// megabyte costs no page fault until it is used); a kept one is cleared.
BlockHead* LargeZero(uint32_t n) {
  uint32_t bytes = n + kHead;
  BlockHead* b = s_keptCount ? Reuse(bytes) : nullptr;
  if (b) {
    LargeSet(b, n, b->cls);
    memset(b + 1, 0, n);
    return b;
  }
  b = static_cast<BlockHead*>(HeapRawAllocZero(bytes));
  if (!b) InternalError(5304);
  LargeSet(b, n, bytes);
  return b;
}

BlockHead* LargeNew(uint32_t n, uint32_t bytes) {
  BlockHead* b = LargeTry(n, bytes);
  if (!b) InternalError(5304);
  return b;
}

// A new large block for a block grown to n bytes: with room when the heap
// has it, else exact.
BlockHead* LargeGrown(uint32_t n) {
  if (n > kMaxBlock - kHead) InternalError(5304);
  BlockHead* b = LargeTry(n, WithRoom(n + kHead));
  return b ? b : LargeNew(n, n + kHead);
}

inline void* BlockAlloc(uint32_t n) {
  if (FitsSmall(n)) {
    uint32_t cls = ClassOf(n + kHead);
    BlockHead* b = s_free[cls];
    if (b) {
      XB_UNPOISON(b, sizeof(BlockHead));
      s_free[cls] = FreeLink(b);
    } else {
      b = CarveNew(cls);
      XB_UNPOISON(b, sizeof(BlockHead));
    }
    b->size = n;
    b->cls = cls;
    XB_UNPOISON(b + 1, n);
    return b + 1;
  }
  if (n > kMaxBlock - kHead) InternalError(5304);
  return LargeNew(n, n + kHead) + 1;
}

inline void BlockFree(BlockHead* b) {
  if (IsLarge(b)) {
    LargeForget(b);
    if (Keep(b)) return;
    XB_UNPOISON(b, b->cls);
    HeapRawFree(b);
    return;
  }
  uint32_t cls = b->cls;
  XB_POISON(b + 1, ClassBytes(cls) - sizeof(BlockHead));
  FreeLink(b) = s_free[cls];
  s_free[cls] = b;
  XB_POISON(b, sizeof(BlockHead));
}

// Resizes a large block to n bytes that stay large: in place when it has the
// room (unless it shrinks to under a quarter of what it holds), else the
// heap block is resized, with room to spare when it grows. A block that
// moves gives its room back first, so that the move copies only the bytes
// in use.
BlockHead* LargeResize(BlockHead* b, uint32_t n) {
  uint32_t want = n + kHead;
  uint32_t bytes = b->cls;
  LargeForget(b);
  if (want <= bytes && (n >= b->size || want >= bytes / 4 || bytes - want < kSmallMax)) {
    LargeSet(b, n, bytes);
    return b;
  }
  uint32_t ask = want;
  if (want > bytes) {
    ask = WithRoom(want);
    uint32_t inUse = b->size + kHead;
    if (bytes - inUse >= kRoomKept) {
      BlockHead* s = static_cast<BlockHead*>(HeapRawRealloc(b, inUse));  // smaller: never fails
      if (s) {
        b = s;
        bytes = b->cls = inUse;
      }
    }
  }
  XB_UNPOISON(b, bytes);
  BlockHead* nb = static_cast<BlockHead*>(HeapRawRealloc(b, ask));
  if (!nb && ask != want) nb = static_cast<BlockHead*>(HeapRawRealloc(b, ask = want));  // no room to spare: exact
  if (!nb) InternalError(5304);
  LargeSet(nb, n, ask);
  return nb;
}

inline void Count(uint32_t add) {
  g_memUsed += add;
  if (g_memUsed > s_peak) s_peak = g_memUsed;
}

}  // namespace

void* MemAlloc(uint32_t n) {
  void* p = BlockAlloc(n);
  Count(n);
  return p;
}

void* MemAllocZero(uint32_t n) {
  void* p;
  if (FitsSmall(n)) {
    p = BlockAlloc(n);
    if (n) memset(p, 0, n);
  } else {
    if (n > kMaxBlock - kHead) InternalError(5304);
    p = LargeZero(n) + 1;
  }
  Count(n);
  return p;
}

void* MemRealloc(void* p, uint32_t n) {
  if (!p) return MemAlloc(n);
  BlockHead* old = static_cast<BlockHead*>(p) - 1;
  uint32_t oldSize = old->size;
  void* q;
  if (IsLarge(old) && !FitsSmall(n)) {
    if (n > kMaxBlock - kHead) InternalError(5304);
    q = LargeResize(old, n) + 1;
  } else if (!IsLarge(old) && n + kHead <= ClassBytes(old->cls)) {
    // Still fits its class: resized in place.
    XB_POISON(old + 1, ClassBytes(old->cls) - kHead);
    XB_UNPOISON(old + 1, n);
    old->size = n;
    q = p;
  } else {
    // Into another class, out of the large blocks, or out of the small
    // classes (a growth, so with room).
    q = FitsSmall(n) ? BlockAlloc(n) : LargeGrown(n) + 1;
    memcpy(q, p, oldSize < n ? oldSize : n);
    BlockFree(old);
  }
  g_memUsed -= oldSize;
  Count(n);
  return q;
}

void MemFree(void* p) {
  if (!p) return;
  BlockHead* b = static_cast<BlockHead*>(p) - 1;
  g_memUsed -= b->size;
  BlockFree(b);
}

uint32_t MemUsed() { return g_memUsed; }
uint32_t MemPeak() { return s_peak; }

// Forgets every pool and kept block (the heap that held them is being
// destroyed).
static void PoolsReset() {
  for (BlockHead*& f : s_free) f = nullptr;
  s_carve = s_carveEnd = nullptr;
  s_keptCount = s_keptBytes = 0;
  s_room = 0;
}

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
static bool s_force = false;
static bool s_collecting = false;
static uint32_t s_objectCount = 0;

static void ListAppend(GcPrefix* p) {
  p->next = nullptr;
  p->prev = s_objects;
  if (s_objects) s_objects->next = p;
  s_objects = p;
}

constexpr uint32_t kObjectBytes = sizeof(GcPrefix) + sizeof(GcHeader);

GcHeader* GcNewObjectWith(uint8_t kind, uint32_t extra, uint16_t flags) {
  GcCollect();
  if (extra > 0xFFFFFF00u - kObjectBytes) InternalError(5304);
  GcPrefix* p = static_cast<GcPrefix*>(MemAlloc(kObjectBytes + extra));
  memset(p, 0, kObjectBytes);
  p->kind = kind;
  p->mark = s_epoch;
  p->gflags = flags;
  ListAppend(p);
  ++s_objectCount;
  return GcHeaderOf(p);
}

GcHeader* GcNewObject(uint8_t kind) { return GcNewObjectWith(kind, 0, 0); }

GcHeader* GcNewFixed(uint8_t kind) {
  GcPrefix* p = static_cast<GcPrefix*>(MemAllocZero(kObjectBytes));
  p->kind = kind;
  p->mark = kMarkFixed;
  return GcHeaderOf(p);
}

void GcAdopt(GcHeader* h) {
  GcPrefix* p = GcPrefixOf(h);
  if (p->mark != kMarkFixed) return;
  p->mark = s_epoch;
  ListAppend(p);
  ++s_objectCount;
}

static void MarkObject(GcHeader* h) {
  GcPrefix* p = GcPrefixOf(h);
  if (p->mark != s_epoch) return;  // already moved in this collection, or fixed
  p->mark = uint8_t(s_epoch ^ 1);
  // Unlink from the sweep list.
  if (s_sweep == p) s_sweep = p->prev;
  if (p->prev) p->prev->next = p->next;
  if (p->next) p->next->prev = p->prev;
  ListAppend(p);
}

void GcMarkItem(Item* item) {
  if (item->type == IT_REF || item->type == IT_MEMVARREF) item = ItemDeref(item);
  if (!(item->type & IM_MANAGED) || (item->type & IM_HOLDSREF)) return;
  if (item->obj) MarkObject(item->obj);
}

static void ScanChildren(GcPrefix* p) {
  GcHeader* h = GcHeaderOf(p);
  if (p->kind == GK_ARRAY) {
    Item* e = static_cast<Item*>(h->data);
    for (uint32_t i = 0; i < h->length; ++i) GcMarkItem(&e[i]);
  } else if (p->kind == GK_BLOCK) {
    BlockRecord* rec = static_cast<BlockRecord*>(h->data);
    if (rec && rec->detached.type == IT_ARRAY) GcMarkItem(&rec->detached);
  } else if (p->gflags & GP_SHARED) {
    MarkObject(GcShareOwner(h));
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
        if (!(p->gflags & GP_INLINE)) MemFree(rec);
      }
      break;
    }
    default:
      if (!(p->gflags & GP_INLINE)) MemFree(h->data);
      break;
  }
  MemFree(p);
  --s_objectCount;
}

void GcCollect() {
  if (!s_objects || s_collecting) return;
  if (!s_force && uint32_t(MemUsed() - g_gcBaseline) < kGcClock) return;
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
  g_gcBaseline = MemUsed();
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
  // Whatever is still counted now was never given back: that is the leak.
  // Destroying the heap releases every chunk and large block at once.
  uint32_t leaked = g_memUsed;
  HeapStop();
  PoolsReset();
  if (leaked != 0 && g_classSystemStarted) {
    char text[64];
    snprintf(text, sizeof text, "Bytes sin liberar: %ld", long(leaked));
    ErrorDeviceWriteZ(text);
  }
  g_memUsed = s_peak = 0;
  s_objects = s_sweep = nullptr;
  s_epoch = 1;
  g_gcBaseline = 0;
  s_force = s_collecting = false;
  s_objectCount = 0;
  g_gcMarkMemvars = nullptr;
}
