// The bottom-up tree builder: sorted keys fill leaves to the maximum; when a
// leaf is full the next key goes up a level as the separator, with the leaf
// written at the file end as its left child; levels above fill the same way.
// Every page is written once, in order, at the end of the file.
// Layer: ntx (calls core/mem and ntx/ntxfile).
//
// Each kept key is held back until the next kept key arrives (or the build
// finishes), so the builder knows which key is the last one: a full leaf
// then gives up its own last key as the separator and the last key opens a
// fresh leaf, and the last leaf of the tree is never empty. Duplicates that a
// unique order skips therefore never leave an empty last leaf.
#include <cstring>

#include "core/mem.h"
#include "dbf/sort.h"
#include "ntx/ntx.h"

namespace {

inline uint8_t* Level(NtxBuilder* b, uint32_t l) { return b->levels + l * kNtxPage; }

inline void PutItem(uint8_t* page, uint32_t i, uint32_t child, uint32_t record, const char* key, uint16_t keyLength) {
  uint8_t* item = NtxPageItem(page, i);
  NtxStore32(item, child);
  NtxStore32(item + 4, record);
  memcpy(item + 8, key, keyLength);
}

// Writes page at the file end; returns its offset.
uint32_t WriteAtEnd(NtxBuilder* b, uint8_t* page) {
  NtxOrder* o = b->order;
  uint32_t at = o->fileEnd;
  if (!NtxWritePage(o, at, page)) b->failed = true;
  o->fileEnd += kNtxPage;
  return at;
}

void ClearLevel(NtxBuilder* b, uint32_t l) {
  memset(Level(b, l), 0, kNtxPage);
  NtxPageInit(Level(b, l), b->order->state->maxKeys, b->order->state->itemSize);
}

// A separator goes up to level l with child as the page before it.
void Promote(NtxBuilder* b, uint32_t l, const char* key, uint32_t record, uint32_t child) {
  NtxOrderState* st = b->order->state;
  if (l >= kNtxLevels) {  // more than 20 levels cannot arise from 2^32 keys
    b->failed = true;
    return;
  }
  if (l >= b->levelsUsed) {
    ClearLevel(b, l);
    b->levelsUsed = l + 1;
  }
  uint8_t* page = Level(b, l);
  uint32_t count = NtxPageCount(page);
  NtxStore32(NtxPageItem(page, count), child);
  if (count < st->maxKeys) {
    PutItem(page, count, child, record, key, st->keyLength);
    NtxPageSetCount(page, count + 1);
    return;
  }
  uint32_t at = WriteAtEnd(b, page);
  ClearLevel(b, l);
  Promote(b, l + 1, key, record, at);
}

void Place(NtxBuilder* b, const char* key, uint32_t record, bool last) {
  NtxOrderState* st = b->order->state;
  uint8_t* leaf = Level(b, 0);
  uint32_t count = NtxPageCount(leaf);
  if (count == st->maxKeys) {
    if (!last) {
      uint32_t at = WriteAtEnd(b, leaf);
      Promote(b, 1, key, record, at);
      ClearLevel(b, 0);
      return;
    }
    // The last key: the leaf's own last key goes up, the arriving key opens
    // the last leaf.
    char sep[kNtxMaxKey];
    const uint8_t* item = NtxPageItem(leaf, count - 1);
    uint32_t sepRecord = NtxItemRecord(item);
    memcpy(sep, NtxItemKey(item), st->keyLength);
    NtxPageSetCount(leaf, count - 1);
    uint32_t at = WriteAtEnd(b, leaf);
    Promote(b, 1, sep, sepRecord, at);
    ClearLevel(b, 0);
    count = 0;
  }
  PutItem(leaf, count, 0, record, key, st->keyLength);
  NtxPageSetCount(leaf, count + 1);
}

}  // namespace

void NtxBuilderStart(NtxBuilder* b, NtxOrder* order) {
  memset(b, 0, sizeof *b);
  b->order = order;
  b->levels = static_cast<uint8_t*>(MemAlloc(kNtxLevels * kNtxPage));
  b->pendingKey = static_cast<char*>(MemAlloc(order->state->keyLength + 1u));
  b->lastKey = static_cast<char*>(MemAlloc(order->state->keyLength + 1u));
  ClearLevel(b, 0);
  b->levelsUsed = 1;
}

void NtxBuilderAdd(NtxBuilder* b, const char* key, uint32_t record) {
  NtxOrderState* st = b->order->state;
  // A unique order keeps the first record of each key (the lowest number,
  // since equal keys arrive by record number).
  if (st->unique && b->haveLast && NtxKeyCompare(key, b->lastKey, st->keyLength) == 0) return;
  memcpy(b->lastKey, key, st->keyLength);
  b->haveLast = true;
  if (b->havePending) Place(b, b->pendingKey, b->pendingRecord, false);
  memcpy(b->pendingKey, key, st->keyLength);
  b->pendingRecord = record;
  b->havePending = true;
  b->kept++;
}

bool NtxBuilderFinish(NtxBuilder* b) {
  NtxOrder* o = b->order;
  if (b->kept == 0) return NtxWriteEmptyTree(o) && !b->failed;
  Place(b, b->pendingKey, b->pendingRecord, true);
  b->havePending = false;
  uint32_t at = WriteAtEnd(b, Level(b, 0));
  for (uint32_t l = 1; l < b->levelsUsed; ++l) {
    uint8_t* page = Level(b, l);
    NtxStore32(NtxPageItem(page, NtxPageCount(page)), at);
    at = WriteAtEnd(b, page);
  }
  o->state->root = at;
  return !b->failed;
}

void NtxBuilderFree(NtxBuilder* b) {
  if (b->levels) MemFree(b->levels);
  if (b->pendingKey) MemFree(b->pendingKey);
  if (b->lastKey) MemFree(b->lastKey);
  b->levels = nullptr;
  b->pendingKey = b->lastKey = nullptr;
}

bool NtxWriteEmptyTree(NtxOrder* order) {
  uint8_t page[kNtxPage];
  memset(page, 0, sizeof page);
  NtxPageInit(page, order->state->maxKeys, order->state->itemSize);
  uint32_t at = order->fileEnd;
  bool ok = NtxWritePage(order, at, page);
  order->fileEnd += kNtxPage;
  order->state->root = at;
  order->state->depth = 0;
  return ok;
}

uint16_t NtxSorterInit(Sorter* s, NtxOrder* order, uint32_t expected) {
  NtxOrderState* st = order->state;
  if (SortInit(s, expected, uint16_t(st->keyLength + 4), 2, kSortPageSize) != 0) return 1;
  SortSetKey(s, 0, 0, st->keyLength, st->descending ? SK_DESCEND : SK_LOCAL);
  SortSetKey(s, 1, st->keyLength, 4, SK_INT32 | SK_LOCAL);
  return 0;
}

namespace {
uint16_t BuildStep(void* context, const uint8_t* record) {
  NtxBuilder* b = static_cast<NtxBuilder*>(context);
  uint16_t keyLength = b->order->state->keyLength;
  NtxBuilderAdd(b, reinterpret_cast<const char*>(record), NtxLoad32(record + keyLength));
  return b->failed ? 1 : 0;
}
}  // namespace

uint32_t NtxBuildFromSorter(NtxOrder* order, Sorter* s, bool* ok) {
  NtxBuilder b;
  NtxBuilderStart(&b, order);
  uint16_t out = SortOutput(s, BuildStep, &b);
  bool done = NtxBuilderFinish(&b) && out == 0;
  uint32_t kept = b.kept;
  NtxBuilderFree(&b);
  if (ok) *ok = done;
  return kept;
}
