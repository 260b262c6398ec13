// Private heaps on POSIX: every block comes from malloc with a small header
// that links it into its heap's list, so that destroying a heap frees what
// its owner left in it. Same results as the Win32 heap: a null on failure,
// a zero-byte block is a valid block, a failed resize leaves the old block.
// Calls only the C library.
#include <cstdlib>

#include "os/os.h"

namespace {

// Header before each block. 16 bytes keep the caller's bytes aligned as
// malloc aligns them.
struct Block {
  Block* next;  // the heap's list, newest first
  Block* prev;
  uint32_t size;
  uint32_t magic;
};
static_assert(sizeof(Block) == 16, "block header");

struct Heap {
  Block* head;
  uint32_t magic;
};

constexpr uint32_t kHeapMagic = 0x50414548;   // "HEAP"
constexpr uint32_t kBlockMagic = 0x4B4F4C42;  // "BLOK"
constexpr uint32_t kMaxRequest = 0xFFFFFFFFu - sizeof(Block);

Heap* AsHeap(void* heap) {
  Heap* h = static_cast<Heap*>(heap);
  return h && h->magic == kHeapMagic ? h : nullptr;
}

Block* AsBlock(void* p) {
  Block* b = static_cast<Block*>(p) - 1;
  return b->magic == kBlockMagic ? b : nullptr;
}

void Link(Heap* h, Block* b) {
  b->prev = nullptr;
  b->next = h->head;
  if (h->head) h->head->prev = b;
  h->head = b;
}

void Unlink(Heap* h, Block* b) {
  if (b->prev) b->prev->next = b->next; else h->head = b->next;
  if (b->next) b->next->prev = b->prev;
}

}  // namespace

void* OsHeapCreate(uint32_t) {
  Heap* h = static_cast<Heap*>(malloc(sizeof(Heap)));
  if (!h) return nullptr;
  h->head = nullptr;
  h->magic = kHeapMagic;
  return h;
}

void* OsHeapAlloc(void* heap, uint32_t n) {
  Heap* h = AsHeap(heap);
  if (!h || n > kMaxRequest) return nullptr;
  Block* b = static_cast<Block*>(malloc(sizeof(Block) + n));
  if (!b) return nullptr;
  b->size = n;
  b->magic = kBlockMagic;
  Link(h, b);
  return b + 1;
}

// calloc leaves pages that come straight from the system as they are (zero).
void* OsHeapAllocZero(void* heap, uint32_t n) {
  Heap* h = AsHeap(heap);
  if (!h || n > kMaxRequest) return nullptr;
  Block* b = static_cast<Block*>(calloc(1, sizeof(Block) + n));
  if (!b) return nullptr;
  b->size = n;
  b->magic = kBlockMagic;
  Link(h, b);
  return b + 1;
}

void* OsHeapRealloc(void* heap, void* p, uint32_t n) {
  Heap* h = AsHeap(heap);
  if (!h || !p || n > kMaxRequest) return nullptr;
  Block* b = AsBlock(p);
  if (!b) return nullptr;
  Unlink(h, b);
  Block* nb = static_cast<Block*>(realloc(b, sizeof(Block) + n));
  if (!nb) {
    Link(h, b);
    return nullptr;
  }
  nb->size = n;
  Link(h, nb);
  return nb + 1;
}

void OsHeapFree(void* heap, void* p) {
  Heap* h = AsHeap(heap);
  if (!h || !p) return;
  Block* b = AsBlock(p);
  if (!b) return;
  Unlink(h, b);
  b->magic = 0;
  free(b);
}

void OsHeapDestroy(void* heap) {
  Heap* h = AsHeap(heap);
  if (!h) return;
  for (Block* b = h->head; b;) {
    Block* next = b->next;
    b->magic = 0;
    free(b);
    b = next;
  }
  h->magic = 0;
  free(h);
}
