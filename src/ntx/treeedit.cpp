// Changing an NTX tree: inserting a key at the insertion point a search left
// on the page stack (with page splits up the tree and a new root), removing
// the key at the top of the page stack (an inner key is replaced by its
// predecessor), and taking pages from the free-page list or the file end.
// Layer: ntx (calls ntx/ntxfile for pages, errors/ for internal errors).
//
// Pages are never merged or balanced after a removal: a page may hold fewer
// than half its keys. Two rules keep every key reachable:
//   - an item removed from a page hands its child to the item that takes its
//     place when that one has none (the predecessor of an inner key can be
//     the last key of a page whose last child is null);
//   - a page other than the root left without keys goes to the head of the
//     free-page list and its parent's link to it becomes the page's one
//     remaining child (null for a leaf); a parent left with neither keys
//     nor children follows it.
// So no page but the root is empty (a key-less inner page still leads to
// its one child), leaves may lie at different depths, and an inner page may
// have null children, which searching and stepping pass over.
#include <cstring>

#include "errors/errors.h"
#include "ntx/ntx.h"

namespace {

constexpr uint32_t kInternalPageRead = 17;

inline uint8_t* OffsetEntry(uint8_t* page, uint32_t i) { return page + 2 + 2 * i; }

// Reads a page the change needs; a page that cannot be read (or is not a
// page) ends the program: the tree cannot be changed consistently.
void MustRead(NtxOrder* o, uint32_t offset, uint8_t* page) {
  if (!NtxReadChecked(o, offset, page)) {
    o->state->depth = 0;
    InternalError(kInternalPageRead);
  }
}

// Opens the slot at p of a page with room (count < maximum): the offset
// entries from p on move one place right, and the unused slot past the
// last-child item comes to p. The item bytes go into that slot; with
// setRight the item now after it (the one that stood at p) gets child right.
void OpenSlot(NtxOrderState* st, uint8_t* page, uint32_t p, const uint8_t* item, bool setRight, uint32_t right) {
  uint32_t n = NtxPageCount(page);
  uint16_t freeSlot = NtxLoad16(OffsetEntry(page, n + 1));
  memmove(OffsetEntry(page, p + 1), OffsetEntry(page, p), 2 * (n + 1 - p));
  NtxStore16(OffsetEntry(page, p), freeSlot);
  memcpy(page + freeSlot, item, st->itemSize);
  NtxPageSetCount(page, n + 1);
  if (setRight) NtxStore32(NtxPageItem(page, p + 1), right);
}

// Splits a full page around the item inserted at p. The page's keys with the
// new one in its place form the sequence c0 k0 c1 ... k(max) c(max + 1); the
// page keeps c0 .. k(half - 1) c(half), the new page receives c(half + 1)
// k(half + 1) ... k(max) c(max + 1), and k(half) comes back in sep (its child
// left for the caller to set).
void Split(NtxOrderState* st, uint8_t* page, uint32_t p, const uint8_t* item, bool setRight, uint32_t right,
           uint8_t* fresh, uint8_t* sep) {
  const uint32_t max = st->maxKeys, half = st->halfPage, size = st->itemSize;
  uint8_t items[kNtxPage];          // (max + 1) items: key order, child in each
  uint32_t last = 0;                // c(max + 1)
  uint32_t n = NtxPageCount(page);  // == max
  for (uint32_t i = 0, j = 0; i <= n; ++i) {
    if (i == p) memcpy(items + size * j++, item, size);
    const uint8_t* from = NtxPageItem(page, i);
    uint32_t child = setRight && i == p ? right : NtxItemChild(from);
    if (i == n) {
      last = child;
      break;
    }
    memcpy(items + size * j, from, size);
    NtxStore32(items + size * j, child);
    ++j;
  }
  auto childOf = [&](uint32_t k) { return k <= max ? NtxItemChild(items + size * k) : last; };
  NtxPageInit(page, uint16_t(max), uint16_t(size));
  for (uint32_t k = 0; k < half; ++k) memcpy(NtxPageItem(page, k), items + size * k, size);
  NtxStore32(NtxPageItem(page, half), childOf(half));
  NtxPageSetCount(page, half);
  memcpy(sep, items + size * half, size);
  NtxPageInit(fresh, uint16_t(max), uint16_t(size));
  for (uint32_t k = half + 1; k <= max; ++k) memcpy(NtxPageItem(fresh, k - half - 1), items + size * k, size);
  NtxStore32(NtxPageItem(fresh, max - half), last);
  NtxPageSetCount(fresh, max - half);
}

}  // namespace

uint32_t NtxTakePage(NtxOrder* o, uint8_t* page) {
  NtxOrderState* st = o->state;
  uint32_t at;
  if (o->freePage) {
    at = o->freePage;
    MustRead(o, at, page);
    o->freePage = NtxItemChild(NtxPageItem(page, 0));
    // A shared file says at once that the page is taken: a process stopped
    // before the change is complete leaves a page out of use, never one
    // page in two places.
    if (o->shared) NtxWriteHeaderUpdate(o);
  } else {
    // A shared file grows by other processes too: the end is where it is now.
    if (o->shared) {
      uint32_t end = FileSeek(o->handle, 0, 2);
      if (end != 0xFFFFFFFFu && end > o->fileEnd) o->fileEnd = end;
    }
    at = o->fileEnd;
    memset(page, 0, kNtxPage);
    if (!NtxWritePage(o, at, page)) return 0;
    o->fileEnd += kNtxPage;
  }
  memset(page, 0, kNtxPage);
  NtxPageInit(page, st->maxKeys, st->itemSize);
  return at;
}

void NtxInsert(NtxOrder* o) {
  NtxOrderState* st = o->state;
  st->headerDirty = true;
  if (st->depth <= 0) InternalError(kInternalPageRead);
  uint8_t item[8 + kNtxMaxKey];
  NtxStore32(item, 0);
  NtxStore32(item + 4, st->cachedRecord);
  memcpy(item + 8, st->searchKey, st->keyLength);
  bool setRight = false;  // a leaf insertion leaves the next item's child alone
  uint32_t right = 0;
  uint8_t page[kNtxPage], fresh[kNtxPage], sep[8 + kNtxMaxKey];
  for (int level = st->depth - 1;; --level) {
    const NtxStackEntry e = st->stack[level];
    MustRead(o, e.page, page);
    uint32_t n = NtxPageCount(page);
    uint32_t p = e.pos <= n ? e.pos : n;
    if (n < st->maxKeys) {
      OpenSlot(st, page, p, item, setRight, right);
      if (!NtxWritePage(o, e.page, page)) break;
      break;
    }
    uint32_t at = NtxTakePage(o, fresh);
    if (!at) break;
    Split(st, page, p, item, setRight, right, fresh, sep);
    NtxWritePage(o, at, fresh);
    NtxWritePage(o, e.page, page);
    // The separator goes up with the split page as its child and the new
    // page as the child after it.
    memcpy(item, sep, st->itemSize);
    NtxStore32(item, e.page);
    setRight = true;
    right = at;
    if (level == 0) {
      uint32_t rootAt = NtxTakePage(o, fresh);
      if (!rootAt) break;
      memcpy(NtxPageItem(fresh, 0), item, st->itemSize);
      NtxStore32(NtxPageItem(fresh, 1), at);
      NtxPageSetCount(fresh, 1);
      NtxWritePage(o, rootAt, fresh);
      st->root = rootAt;
      break;
    }
  }
  st->depth = 0;
}

bool NtxDelete(NtxOrder* o) {
  NtxOrderState* st = o->state;
  if (st->depth <= 0) return false;
  st->headerDirty = true;
  uint8_t page[kNtxPage];
  NtxStackEntry top = st->stack[st->depth - 1];
  MustRead(o, top.page, page);
  uint32_t n = NtxPageCount(page);
  if (top.pos >= n) {
    st->depth = 0;
    return false;
  }
  uint8_t* item = NtxPageItem(page, top.pos);
  NtxStackEntry replaced{0, 0, 0};  // the inner key's entry, when it has one
  uint8_t predItem[8 + kNtxMaxKey];
  if (uint32_t child = NtxItemChild(item)) {
    // An inner key: its predecessor, the last key of the subtree before it,
    // takes its place, and that key is removed from its own page instead.
    uint8_t leaf[kNtxPage];
    for (uint32_t at = child;;) {
      MustRead(o, at, leaf);
      uint32_t count = NtxPageCount(leaf);
      uint32_t last = NtxItemChild(NtxPageItem(leaf, count));
      if (st->depth >= int16_t(kNtxStackMax)) {  // a cycle of child links
        st->depth = 0;
        InternalError(kInternalPageRead);
      }
      if (last) {
        st->stack[st->depth++] = NtxStackEntry{at, uint16_t(count), uint16_t(count)};
        at = last;
        continue;
      }
      if (count == 0) {
        // Only a damaged file has an empty page below the root.
        st->depth = 0;
        InternalError(kInternalPageRead);
      }
      st->stack[st->depth++] = NtxStackEntry{at, uint16_t(count - 1), uint16_t(count)};
      break;
    }
    // The predecessor goes up only once it has left its page: a process
    // stopped in between leaves a key missing (found by the next
    // relocation), never one key twice.
    const uint8_t* pred = NtxPageItem(leaf, NtxPageCount(leaf) - 1u);
    memcpy(predItem, pred, st->itemSize);
    replaced = top;
    top = st->stack[st->depth - 1];
    memcpy(page, leaf, kNtxPage);
    n = NtxPageCount(page);
  }
  // Remove the item at top.pos: its offset goes to the end of the array.
  uint32_t q = top.pos;
  uint32_t orphan = NtxItemChild(NtxPageItem(page, q));
  uint16_t slot = NtxLoad16(OffsetEntry(page, q));
  memmove(OffsetEntry(page, q), OffsetEntry(page, q + 1), 2 * (st->maxKeys - q));
  NtxStore16(OffsetEntry(page, st->maxKeys), slot);
  NtxPageSetCount(page, n - 1);
  uint8_t* next = NtxPageItem(page, q);
  if (orphan && NtxItemChild(next) == 0) NtxStore32(next, orphan);
  if (top.page == st->root || n - 1 > 0 || st->depth < 2) {
    NtxWritePage(o, top.page, page);
  } else {
    // Emptied: the page heads the free-page list, and its parent links to
    // the subtree it still leads to (none for a leaf). A parent left with
    // neither a key nor a child (the builder leaves key-less inner pages
    // on the right edge of a tree) leads nowhere either and goes the same
    // way, up to the root.
    int level = st->depth - 1;
    for (;;) {
      uint8_t* first = NtxPageItem(page, 0);
      uint32_t remaining = NtxItemChild(first);
      NtxStore32(first, o->freePage);
      NtxWritePage(o, st->stack[level].page, page);
      o->freePage = st->stack[level].page;
      const NtxStackEntry up = st->stack[--level];
      MustRead(o, up.page, page);
      if (up.pos > NtxPageCount(page)) break;
      NtxStore32(NtxPageItem(page, up.pos), remaining);
      if (level == 0 || up.page == st->root || NtxPageCount(page) > 0 || remaining != 0) {
        NtxWritePage(o, up.page, page);
        break;
      }
    }
  }
  if (replaced.page) {
    // Read again: the removal may have changed a child link of this page.
    MustRead(o, replaced.page, page);
    if (replaced.pos < NtxPageCount(page)) {
      memcpy(NtxPageItem(page, replaced.pos) + 4, predItem + 4, st->itemSize - 4u);
      NtxWritePage(o, replaced.page, page);
    }
  }
  st->depth = 0;
  return true;
}
