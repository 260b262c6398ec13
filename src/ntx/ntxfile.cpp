// NTX files: fresh key pages, keys built from values, the shared page
// buffers, order handles, page transfer and the header update.
// Layer: ntx (calls core/mem, builtins/ for the texts of numbers and dates
// and the collation, os/ for the file primitives).
#include <cstring>
#include <initializer_list>

#include "builtins/dates.h"
#include "builtins/numbers.h"
#include "builtins/strings.h"
#include "core/mem.h"
#include "ntx/ntx.h"

// The page starts with a 2-byte key count, then maxKeys + 1 two-byte item offsets, then the items.
// With maxKeys 4 and itemSize 18 the offsets fill bytes 2 to 11, and the items start at 12, 30,
// 48, 66 and 84. The extra item holds the last child. Item bytes are left as they were.
void NtxPageInit(uint8_t* page, uint16_t maxKeys, uint16_t itemSize) {
  NtxPageSetCount(page, 0);
  uint32_t first = 2u * maxKeys + 4;
  for (uint32_t i = 0; i <= maxKeys; ++i) NtxStore16(page + 2 + 2 * i, first + i * itemSize);
}

// Rewrites a right-aligned number so that byte order equals numeric order. Blanks become zeros,
// '-' becomes ',', which sorts below '0', and the digits of a negative are mirrored so a larger
// magnitude sorts lower: "  -12" becomes "00,+*" and "   -5" becomes "000,'", so -12 comes first.
void NtxNumericKey(char* key, uint32_t len) {
  uint32_t k = 0;
  while (k < len && key[k] == ' ') key[k++] = '0';
  if (k < len && key[k] == '-') {
    key[k++] = ',';
    for (; k < len; ++k)
      if (key[k] >= '0' && key[k] <= '9') key[k] = char(92 - key[k]);
  }
}

bool NtxKeyFromItem(const Item* value, char* key, uint32_t len, uint32_t decimals) {
  switch (value->type) {
    case IT_STRING:
    case IT_MEMO: {
      uint32_t n = ItemStrLen(value);
      // Longer text is cut to the key length and shorter text blank-padded, so a stored key has
      // one fixed width and carries no terminator.
      if (n > len) n = len;
      memcpy(key, ItemStrText(value), n);
      memset(key + n, ' ', len - n);
      return true;
    }
    case IT_LOGICAL:
      memset(key, ' ', len);
      if (len) key[0] = value->i ? 'T' : 'F';
      return true;
    case IT_DATE: {
      char digits[8];
      DateToDigits(digits, value->i);
      uint32_t n = len < 8 ? len : 8;
      memcpy(key, digits, n);
      memset(key + n, ' ', len - n);
      return true;
    }
    case IT_INTEGER:
    case IT_DOUBLE: {
      if (value->type == IT_INTEGER)
        NumFormatLong(key, value->i, len, decimals);
      else
        NumFormatDouble(value->d, len, decimals, key);
      NtxNumericKey(key, len);
      return true;
    }
    default:
      return false;
  }
}

// Both sides are compared over the same n bytes, so an n below the key length makes a prefix
// search. Descending order is not handled here; Cmp in the search code flips the sign.
int NtxKeyCompare(const char* a, const char* b, uint32_t n) { return StrCompare(a, b, n, n); }

// The shared page buffers.
static uint8_t* s_buffers = nullptr;
static uint32_t s_bufferUsers = 0;

// One block of three pages serves all orders, so each acquire needs its own release and the page
// getters are usable only in between.
void NtxBuffersAcquire() {
  if (!s_buffers) s_buffers = static_cast<uint8_t*>(MemAllocZero(3 * kNtxPage));
  ++s_bufferUsers;
}

void NtxBuffersRelease() {
  if (s_bufferUsers && --s_bufferUsers == 0 && s_buffers) {
    MemFree(s_buffers);
    s_buffers = nullptr;
  }
}

uint8_t* NtxHeaderBuffer() { return s_buffers; }
// Descend reads every level into this one page, so a pointer into it goes stale at the next level;
// that is why it copies the item before going down.
uint8_t* NtxSearchPage() { return s_buffers + kNtxPage; }
uint8_t* NtxStepPage() { return s_buffers + 2 * kNtxPage; }

NtxOrder* NtxOrderNew(uint16_t keyLength, uint16_t keyDecimals) {
  NtxOrder* order = static_cast<NtxOrder*>(MemAllocZero(sizeof(NtxOrder)));
  // Marks the file as not open, so freeing an order that never got a file skips the flush and
  // close.
  order->handle = kNoFile;
  NtxOrderState* st = static_cast<NtxOrderState*>(MemAllocZero(sizeof(NtxOrderState)));
  order->state = st;
  st->fieldPos = -1;
  st->keyLength = keyLength;
  st->keyDecimals = keyDecimals;
  // An item is a 4-byte child offset, a 4-byte record number and the key: a 10-byte key gives 18.
  st->itemSize = uint16_t(keyLength + 8);
  st->halfPage = NtxHalfPage(keyLength);
  st->maxKeys = NtxMaxKeys(keyLength);
  // The spare zero bytes keep the text terminated, as Hit copies exactly keyLength bytes.
  st->currentKey = static_cast<char*>(MemAllocZero(keyLength + 5u));
  st->searchKey = static_cast<char*>(MemAllocZero(keyLength + 5u));
  st->topKey = static_cast<char*>(MemAllocZero(keyLength + 1u));
  st->topKeyNext = static_cast<char*>(MemAllocZero(keyLength + 1u));
  st->bottomKey = static_cast<char*>(MemAllocZero(keyLength + 1u));
  st->bottomKeyNext = static_cast<char*>(MemAllocZero(keyLength + 1u));
  st->lock.handle = kNoFile;
  st->lock.attempts = kNtxLockTries;
  st->lock.bytes = 1;
  st->lock.offset = kNtxLockOffset;
  return order;
}

void NtxOrderFree(NtxOrder* order) {
  if (!order) return;
  if (order->handle != kNoFile) {
    // Must come before the close: dirty pages exist only in memory until written. The header
    // fields are not written here; that is NtxWriteHeaderUpdate's work.
    NtxCacheFlush(order);
    FileClose(order->handle);
  }
  NtxOrderState* st = order->state;
  if (st) {
    for (Item* cell : {st->keyBlock, st->forBlock, st->topScope, st->bottomScope})
      if (cell) CellFree(cell);
    for (char* buf : {st->currentKey, st->searchKey, st->topKey, st->topKeyNext, st->bottomKey, st->bottomKeyNext})
      if (buf) MemFree(buf);
    MemFree(st);
  }
  if (order->fileName) MemFree(order->fileName);
  if (order->cache) MemFree(order->cache);
  MemFree(order);
}

namespace {
// Each page has just one possible slot, so pages whose numbers differ by kNtxCacheSlots displace
// each other.
inline uint32_t Slot(uint32_t offset) { return (offset / kNtxPage) % kNtxCacheSlots; }

bool WriteThrough(NtxOrder* order, uint32_t offset, const uint8_t* page) {
  if (FileSeek(order->handle, int32_t(offset), 0) != offset) return false;
  return FileWrite(order->handle, page, kNtxPage) == kNtxPage;
}

// The cache of an exclusive order, made at its first page transfer.
NtxPageCache* CacheOf(NtxOrder* order) {
  // A shared order gets no cache, so its page transfers go straight to the file.
  if (!order->cache && !order->shared) {
    order->cache = static_cast<NtxPageCache*>(MemAlloc(sizeof(NtxPageCache)));
    // Offset 0 marks an empty slot. This works because the header page at offset 0 bypasses the
    // cache; the page bytes themselves stay uninitialized until a slot is filled.
    memset(order->cache->offsets, 0, sizeof order->cache->offsets);
    memset(order->cache->dirty, 0, sizeof order->cache->dirty);
  }
  return order->cache;
}

// Frees slot i for another page: a page not yet in the file is written.
bool Evict(NtxOrder* order, uint32_t i) {
  NtxPageCache* c = order->cache;
  if (c->offsets[i] && c->dirty[i]) {
    // On a failed write the slot keeps its page and dirty mark, so the only current copy is not
    // lost.
    if (!WriteThrough(order, c->offsets[i], c->pages[i])) return false;
    c->dirty[i] = 0;
  }
  c->offsets[i] = 0;
  return true;
}
}  // namespace

// Forgets unwritten changes as well, without writing them; call NtxCacheFlush first if they must
// be kept. The cache memory stays allocated.
void NtxCacheDrop(NtxOrder* order) {
  if (!order->cache) return;
  memset(order->cache->offsets, 0, sizeof order->cache->offsets);
  memset(order->cache->dirty, 0, sizeof order->cache->dirty);
}

bool NtxCacheFlush(NtxOrder* order) {
  NtxPageCache* c = order->cache;
  if (!c) return true;
  // One failed page does not stop the others from being written, and it stays dirty so a later
  // flush tries it again.
  bool ok = true;
  for (uint32_t i = 0; i < kNtxCacheSlots; ++i)
    if (c->offsets[i] && c->dirty[i]) {
      if (WriteThrough(order, c->offsets[i], c->pages[i]))
        c->dirty[i] = 0;
      else
        ok = false;
    }
  return ok;
}

bool NtxReadPage(NtxOrder* order, uint32_t offset, uint8_t* page) {
  NtxPageCache* c = offset != 0 ? CacheOf(order) : nullptr;
  if (c) {
    uint32_t i = Slot(offset);
    if (c->offsets[i] == offset) {
      memcpy(page, c->pages[i], kNtxPage);
      return true;
    }
    // The slot is emptied before the read, so a failed read leaves it empty instead of tagged with
    // a page it does not hold.
    if (!Evict(order, i)) return false;
  }
  if (FileSeek(order->handle, int32_t(offset), 0) != offset) return false;
  if (FileRead(order->handle, page, kNtxPage) != kNtxPage) return false;
  if (c) {
    uint32_t i = Slot(offset);
    c->offsets[i] = offset;
    // The cache keeps its own copy, so a caller's edits to page count only after NtxWritePage.
    memcpy(c->pages[i], page, kNtxPage);
  }
  return true;
}

bool NtxWritePage(NtxOrder* order, uint32_t offset, uint8_t* page) {
  // The item that carries only the last child holds no key: its record
  // number and key bytes are cleared, so readers that look at them see none.
  NtxOrderState* st = order->state;
  uint16_t n = NtxPageCount(page);
  // A count equal to maxKeys still names a valid item, the extra one; a larger count would index
  // past the offset table.
  if (n <= st->maxKeys) memset(NtxPageItem(page, n) + 4, 0, st->itemSize - 4u);
  NtxPageCache* c = offset != 0 ? CacheOf(order) : nullptr;
  if (!c) return WriteThrough(order, offset, page);
  uint32_t i = Slot(offset);
  // The whole page is replaced, so nothing is read first, and a slot already holding this offset
  // is overwritten without being written out.
  if (c->offsets[i] != offset && !Evict(order, i)) return false;
  c->offsets[i] = offset;
  // For a cached order success means only that the page is held; it reaches the file at eviction
  // or flush.
  c->dirty[i] = 1;
  memcpy(c->pages[i], page, kNtxPage);
  return true;
}

uint16_t NtxSignature(const NtxOrder* order) {
  const NtxOrderState* st = order->state;
  uint16_t sig = NTX_SIGNATURE;
  if (st->hasFor || st->descending) sig |= NTXF_CONDITION;
  if (st->scoped) sig |= NTXF_SCOPED;
  if (st->byteLock) sig |= NTXF_BYTELOCK;
  if (st->lock.offset == kNtxLockOffsetHigh) sig |= NTXF_LOCKHIGH;
  if (st->changing) sig |= NTXF_CHANGING;
  return sig;
}

// Rewrites just the first 12 bytes (signature, counter, root, free page at 0, 2, 4 and 8), leaving
// the key expression and the other creation-time fields untouched.
bool NtxWriteHeaderUpdate(NtxOrder* order) {
  uint8_t head[12];
  NtxStore16(head, NtxSignature(order));
  NtxStore16(head + 2, order->state->counter);
  NtxStore32(head + 4, order->state->root);
  NtxStore32(head + 8, order->freePage);
  if (FileSeek(order->handle, 0, 0) != 0) return false;
  return FileWrite(order->handle, head, 12) == 12;
}

namespace {
void CopyBounded(char* field, uint32_t size, const char* text) {
  if (!text) return;
  uint32_t n = uint32_t(strlen(text));
  // Text that fills the field gets no terminator, so these fields must be read with a bound, as
  // NtxBoundedText does.
  memcpy(field, text, n < size ? n : size);
}
}  // namespace

bool NtxWriteNewHeader(NtxOrder* order, const char* keyText, const char* forText, const char* orderName) {
  const NtxOrderState* st = order->state;
  NtxHeader h;
  memset(&h, 0, sizeof h);
  uint16_t sig = NTX_SIGNATURE;
  if (st->hasFor || st->descending || st->scoped) sig |= NTXF_CONDITION;
  if (st->scoped) sig |= NTXF_SCOPED;
  h.signature = sig;
  h.counter = st->counter;
  h.root = st->root;
  h.freePage = 0;
  h.itemSize = st->itemSize;
  h.keyLength = st->keyLength;
  h.keyDecimals = st->keyDecimals;
  h.maxKeys = st->maxKeys;
  h.halfPage = st->halfPage;
  CopyBounded(h.keyExpr, sizeof h.keyExpr, keyText);
  CopyBounded(h.orderName, sizeof h.orderName, orderName);
  CopyBounded(h.forExpr, sizeof h.forExpr, forText);
  h.unique = st->unique ? 1 : 0;
  h.descending = st->descending ? 1 : 0;
  if (FileSeek(order->handle, 0, 0) != 0) return false;
  // Writes a full page from h, so NtxHeader must span kNtxPage bytes.
  if (FileWrite(order->handle, &h, kNtxPage) != kNtxPage) return false;
  order->fileEnd = kNtxPage;
  return true;
}

// The out buffer needs size + 1 bytes: a 4-byte field holding "ABCD" gives length 4 and a NUL at
// out[4].
uint32_t NtxBoundedText(const char* field, uint32_t size, char* out) {
  uint32_t n = 0;
  while (n < size && field[n]) ++n;
  memcpy(out, field, n);
  out[n] = 0;
  return n;
}
