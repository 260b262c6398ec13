// Searching and moving through an NTX tree: the descent with its page stack,
// stepping to the next and previous key, skipping, locating a record's key,
// and the in-order walks behind the key count and positions.
// Layer: ntx (calls ntx/ntxfile for pages, errors/ for the stack-fault text).
#include <cstring>

#include "core/mem.h"
#include "errors/errors.h"
#include "ntx/ntx.h"

bool NtxReadChecked(NtxOrder* o, uint32_t offset, uint8_t* page) {
  if (!NtxReadPage(o, offset, page)) return false;
  const NtxOrderState* st = o->state;
  if (NtxPageCount(page) > st->maxKeys) return false;
  for (uint32_t i = 0; i <= st->maxKeys; ++i) {
    uint32_t at = NtxLoad16(page + 2 + 2 * i);
    if (at + st->itemSize > kNtxPage) return false;
  }
  return true;
}

namespace {

inline int Cmp(const NtxOrderState* st, const char* pageKey, const char* key, uint32_t n) {
  int c = NtxKeyCompare(pageKey, key, n);
  return st->descending ? -c : c;
}

// A search or step ended on this key: it becomes the cached record's key.
inline uint32_t Hit(NtxOrderState* st, const uint8_t* item) {
  uint32_t rec = NtxItemRecord(item);
  if (rec != st->cachedRecord) {
    st->cachedRecord = rec;
    memcpy(st->currentKey, NtxItemKey(item), st->keyLength);
  }
  return rec;
}

bool Push(NtxOrderState* st, uint32_t page, uint32_t pos, uint32_t count) {
  if (st->depth >= int16_t(kNtxStackMax)) {
    // Only a damaged file whose child links form a cycle gets here.
    ErrorDeviceWriteZ("Error DBFNTX, stack fault.");
    st->depth = 0;
    return false;
  }
  st->stack[st->depth++] = NtxStackEntry{page, uint16_t(pos), uint16_t(count)};
  return true;
}

uint32_t Descend(NtxOrder* o, uint32_t offset, const char* key, uint32_t n, uint16_t mode) {
  NtxOrderState* st = o->state;
  uint8_t* page = NtxSearchPage();
  if (!NtxReadChecked(o, offset, page)) {
    st->depth = 0;
    return 0;
  }
  uint32_t count = NtxPageCount(page);
  uint32_t p = 0;
  bool match = false;
  if (mode == NTX_EXACT || mode == NTX_SOFT || mode == NTX_INSERT) {
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      int c = Cmp(st, NtxItemKey(NtxPageItem(page, mid)), key, n);
      if (c < 0 || (mode == NTX_INSERT && c == 0))
        lo = mid + 1;
      else
        hi = mid;
    }
    p = lo;
    if (mode != NTX_INSERT) match = p < count && Cmp(st, NtxItemKey(NtxPageItem(page, p)), key, n) == 0;
  } else if (mode == NTX_LAST) {
    p = count;
    if (count > 0 && NtxItemChild(NtxPageItem(page, count)) == 0) p = count - 1;
  }
  if (!Push(st, offset, p, count)) return 0;
  int16_t level = st->depth;
  const uint8_t* item = NtxPageItem(page, p);
  // The last key: below a page whose last child is null (a leaf, or an inner
  // page whose last subtree was emptied) it is the page's own last key, and
  // the subtree before that key holds only smaller ones.
  uint32_t child = mode == NTX_LAST && p < count ? 0 : NtxItemChild(item);
  uint8_t copy[8 + kNtxMaxKey];
  if (child) {
    if (!match && mode != NTX_SOFT) return Descend(o, child, key, n, mode);
    // An equal key (or, for a soft search, the first key not below) may
    // still lie in the subtree before this one.
    memcpy(copy, item, st->itemSize);
    uint32_t rec = Descend(o, child, key, n, mode);
    if (rec) return rec;
    st->depth = level;
    item = copy;
  }
  if (p < count && mode != NTX_INSERT && (mode != NTX_EXACT || Cmp(st, NtxItemKey(item), key, n) == 0))
    return Hit(st, item);
  return 0;
}

// The key at position pos of the page just read into the step page.
uint32_t KeyAt(NtxOrderState* st, const uint8_t* page, uint32_t pos) { return Hit(st, NtxPageItem(page, pos)); }

}  // namespace

uint32_t NtxSearch(NtxOrder* order, const char* key, uint32_t n, uint16_t mode) {
  NtxOrderState* st = order->state;
  st->depth = 0;
  if (n > st->keyLength) n = st->keyLength;
  return Descend(order, st->root, key, n, mode);
}

uint32_t NtxStep(NtxOrder* order, int direction) {
  NtxOrderState* st = order->state;
  if (st->depth <= 0) return 0;
  uint8_t* page = NtxStepPage();
  NtxStackEntry* e = &st->stack[st->depth - 1];
  if (!NtxReadChecked(order, e->page, page)) {
    st->depth = 0;
    return 0;
  }
  uint32_t count = NtxPageCount(page);
  e->count = uint16_t(count);
  if (direction > 0) {
    uint32_t c = e->pos + 1u;
    if (c <= count) {
      e->pos = uint16_t(c);
      uint32_t child = NtxItemChild(NtxPageItem(page, c));
      if (child) return Descend(order, child, "", 0, NTX_FIRST);
      if (c < count) return KeyAt(st, page, c);
    }
    for (;;) {
      if (--st->depth == 0) return 0;
      e = &st->stack[st->depth - 1];
      if (e->pos < e->count) break;
    }
  } else {
    uint32_t c = e->pos;
    if (c <= count) {
      uint32_t child = NtxItemChild(NtxPageItem(page, c));
      if (child) return Descend(order, child, "", 0, NTX_LAST);
      if (c > 0) {
        e->pos = uint16_t(c - 1);
        return KeyAt(st, page, c - 1);
      }
    }
    for (;;) {
      if (--st->depth == 0) return 0;
      e = &st->stack[st->depth - 1];
      if (e->pos > 0) break;
    }
    e->pos--;
  }
  if (!NtxReadChecked(order, e->page, page) || e->pos >= NtxPageCount(page)) {
    st->depth = 0;
    return 0;
  }
  e->count = NtxPageCount(page);
  return KeyAt(st, page, e->pos);
}

uint32_t NtxSkip(NtxOrder* order, int32_t n) {
  uint32_t rec = order->state->cachedRecord;
  for (; n > 0; --n)
    if ((rec = NtxStep(order, 1)) == 0) return 0;
  for (; n < 0; ++n)
    if ((rec = NtxStep(order, -1)) == 0) return 0;
  return rec;
}

uint32_t NtxLocate(NtxOrder* order, const char* key, uint32_t n, uint32_t record) {
  uint32_t rec = NtxSearch(order, key, n, NTX_EXACT);
  order->state->located = rec;
  while (rec != 0 && rec != record) rec = NtxStep(order, 1);
  return rec != 0 && rec == record ? rec : 0;
}

uint32_t NtxLocateKey(NtxOrder* order, const char* key, uint32_t n, uint32_t record) {
  NtxOrderState* st = order->state;
  uint32_t rec = NtxSearch(order, key, n, NTX_EXACT);
  while (rec != 0 && rec != record) {
    rec = NtxStep(order, 1);
    if (rec && NtxKeyCompare(st->currentKey, key, n) != 0) rec = 0;
  }
  return rec;
}

namespace {

// In-order walk; each level reads into a page of its own.
struct Walk {
  NtxOrder* order;
  uint8_t* pages;       // kNtxStackMax levels would be too many: grown on demand
  uint32_t levels;
  uint32_t seen;        // keys visited
  uint32_t wantRecord;  // stop at this record number (0: none)
  uint32_t wantIndex;   // stop at this 1-based position (0: none)
  uint32_t answer;      // record number found
  bool stop;
  bool ok;
};

uint8_t* LevelPage(Walk* w, uint32_t depth) {
  if (depth >= w->levels) {
    uint32_t levels = depth + 4;
    w->pages = static_cast<uint8_t*>(MemRealloc(w->pages, levels * kNtxPage));
    w->levels = levels;
  }
  return w->pages + depth * kNtxPage;
}

void WalkPage(Walk* w, uint32_t offset, uint32_t depth) {
  if (depth >= kNtxStackMax) {
    ErrorDeviceWriteZ("Error DBFNTX, stack fault.");
    w->ok = false;
    w->stop = true;
    return;
  }
  uint8_t* page = LevelPage(w, depth);
  if (!NtxReadChecked(w->order, offset, page)) {
    w->ok = false;
    w->stop = true;
    return;
  }
  uint32_t count = NtxPageCount(page);
  for (uint32_t i = 0; i <= count && !w->stop; ++i) {
    page = w->pages + depth * kNtxPage;  // the buffer may have moved
    const uint8_t* item = NtxPageItem(page, i);
    uint32_t child = NtxItemChild(item);
    uint32_t rec = NtxItemRecord(item);
    if (child) {
      WalkPage(w, child, depth + 1);
      if (w->stop) return;
    }
    if (i < count) {
      ++w->seen;
      if ((w->wantRecord && rec == w->wantRecord) || (w->wantIndex && w->seen == w->wantIndex)) {
        w->answer = rec;
        w->stop = true;
      }
    }
  }
}

}  // namespace

uint32_t NtxWalkCount(NtxOrder* order, uint32_t wantRecord, bool* found, bool* ok) {
  Walk w{order, nullptr, 0, 0, wantRecord, 0, 0, false, true};
  WalkPage(&w, order->state->root, 0);
  if (w.pages) MemFree(w.pages);
  if (found) *found = w.answer != 0;
  if (ok) *ok = w.ok;
  return w.seen;
}

uint32_t NtxWalkTo(NtxOrder* order, uint32_t k, bool* ok) {
  Walk w{order, nullptr, 0, 0, 0, k, 0, false, true};
  if (k) WalkPage(&w, order->state->root, 0);
  if (w.pages) MemFree(w.pages);
  if (ok) *ok = w.ok;
  return w.answer;
}
