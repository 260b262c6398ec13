// The record sorter (see sort.h): page list, the two binary searches,
// insertion with the move of a full page's last record into the next page,
// and the ordered walk. Layer: dbf (calls core/mem and builtins/strings).
#include "dbf/sort.h"

#include <cstring>

#include "builtins/strings.h"
#include "core/mem.h"
#include "dbf/dbf.h"
#include "errors/errors.h"

namespace {
// The collation comparison over n characters (as StrCompare), inlined for
// the sorter's inner loop.
inline int Collate(const uint8_t* a, const uint8_t* b, uint32_t n) {
  uint32_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  // Bytes that differ can still share a collation weight, so a mismatch decides nothing until the
  // weights differ; the scan then resumes with the following byte.
  for (; i < n; ++i) {
    uint8_t wa = g_collation[a[i]], wb = g_collation[b[i]];
    if (wa != wb) return wa > wb ? 1 : -1;
  }
  return 0;
}
}  // namespace

// The two-key shortcut gives the same answer as the general loop below, which stops at the first
// key that differs. A result of 0 leaves the order to the searches, which place the newcomer last.
int SortCompare(const Sorter* s, const uint8_t* a, const uint8_t* b) {
  // The index builder's records: a text key, then the record number.
  if (s->keyCount == 2 && s->keys[1].flags == (SK_INT32 | SK_LOCAL) && !(s->keys[0].flags & (SK_INT32 | SK_BYTES)) &&
      s->keys[0].offset == 0) {
    int c = Collate(a, b, s->keys[0].length);
    if (c != 0) return (s->keys[0].flags & SK_DESCEND) ? -c : c;
    int32_t va, vb;
    memcpy(&va, a + s->keys[1].offset, 4);
    memcpy(&vb, b + s->keys[1].offset, 4);
    // Comparing instead of subtracting keeps the sign right for values far apart, where a
    // difference would overflow 32 bits.
    return va < vb ? -1 : va > vb ? 1 : 0;
  }
  for (uint16_t k = 0; k < s->keyCount; ++k) {
    const SortKey& key = s->keys[k];
    const uint8_t* pa = a + key.offset;
    const uint8_t* pb = b + key.offset;
    int c;
    if (key.flags & SK_INT32) {
      int32_t va, vb;
      memcpy(&va, pa, 4);
      memcpy(&vb, pb, 4);
      c = va < vb ? -1 : va > vb ? 1 : 0;
    } else if (key.flags & SK_BYTES) {
      c = memcmp(pa, pb, key.length);
    } else {
      c = Collate(pa, pb, key.length);
    }
    if (c != 0) {
      if (key.flags & SK_DESCEND) c = -c;
      return c;
    }
  }
  return 0;
}

namespace {

SortPage* NewPage(Sorter* s) {
  SortPage* page = static_cast<SortPage*>(MemAlloc(s->pageSize));
  page->last = static_cast<uint8_t*>(MemAlloc(s->recordLength));
  page->count = 0;
  page->slots = static_cast<uint16_t*>(MemAlloc(uint32_t(s->perPage) * 2));
  // Every place starts free and in address order: with 100-byte records the slots read 12, 112,
  // 212 and so on.
  for (uint32_t k = 0; k < s->perPage; ++k) page->slots[k] = uint16_t(kSortPageHeader + k * s->recordLength);
  return page;
}

void FreePage(SortPage* page) {
  if (page->last) MemFree(page->last);
  if (page->slots) MemFree(page->slots);
  MemFree(page);
}

// Puts page into the list at position at.
void ListInsert(Sorter* s, uint32_t at, SortPage* page) {
  if (s->pageCount == s->pageCapacity) {
    s->pageCapacity += kSortListStep;
    s->pages = static_cast<SortPage**>(MemRealloc(s->pages, s->pageCapacity * sizeof(SortPage*)));
  }
  // When at equals pageCount this moves zero bytes and the page is simply appended.
  memmove(s->pages + at + 1, s->pages + at, (s->pageCount - at) * sizeof(SortPage*));
  s->pages[at] = page;
  s->pageCount++;
}

inline uint8_t* Place(SortPage* page, uint16_t offset) { return reinterpret_cast<uint8_t*>(page) + offset; }

// The page a record goes to: the first page whose last record sorts after it,
// or the last page. A record equal to a page's last record goes after it, so
// equal records keep their arrival order.
uint32_t ChoosePage(const Sorter* s, const uint8_t* r) {
  // Needs at least one page, or hi would wrap; SortInit provides it. Since mid stays below hi, the
  // final page's last copy is never read, so an empty first page with unfilled last is no problem.
  // With lasts 10, 20, 30 and a record of 20, mid 1 is not above it, lo becomes 2 and page 2 is
  // chosen.
  uint32_t lo = 0, hi = s->pageCount - 1;
  uint32_t mid = hi / 2, answer = mid;
  while (lo < hi) {
    if (SortCompare(s, r, s->pages[mid]->last) < 0) {
      hi = mid;
      answer = mid;
    } else {
      lo = mid + 1;
      answer = mid + 1;
    }
    mid = lo + (hi - lo) / 2;
  }
  return answer;
}

// The slot a record goes to in page: after every record not above it.
uint32_t ChooseSlot(const Sorter* s, SortPage* page, const uint8_t* r) {
  // The result runs from 0 to count, count meaning an append. For keys 5, 7, 7, 9 and a new 7, mid
  // 2 moves lo to 3, mid 3 moves hi to 3, and slot 3 follows both sevens.
  uint32_t lo = 0, hi = page->count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (SortCompare(s, r, Place(page, page->slots[mid])) < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// Rotates slots [from, to] up by one: slot to's entry comes to from.
inline void RotateUp(uint16_t* slots, uint32_t from, uint32_t to) {
  // The entry is saved first because the move overwrites it: A, B, C, F rotated from 1 to 3
  // becomes A, F, B, C.
  uint16_t free = slots[to];
  memmove(slots + from + 1, slots + from, (to - from) * 2);
  slots[from] = free;
}

// Expects pi and slot from ChoosePage and ChooseSlot on the current list, and r outside the sorted
// pages, since record places are overwritten before r is copied in.
void Insert(Sorter* s, uint32_t pi, uint32_t slot, const uint8_t* r) {
  SortPage* p = s->pages[pi];
  uint32_t len = s->recordLength;
  if (p->count == s->perPage) {
    SortPage* q = pi + 1 < s->pageCount ? s->pages[pi + 1] : nullptr;
    // A full neighbour gets a new page in front of it rather than passing on its own last record,
    // so one insertion never ripples through the list.
    if (!q || q->count == s->perPage) {
      q = NewPage(s);
      ListInsert(s, pi + 1, q);
    } else if (q->count > 0) {
      // The entry at count is a free place; bringing it to slot 0 opens the front of q without
      // moving its records.
      RotateUp(q->slots, 0, q->count);
    }
    // Taken before count changes. Only an empty q needs its last copy set, because a record put in
    // front leaves the highest one unchanged.
    bool qEmpty = q->count == 0;
    uint8_t* qPlace = Place(q, q->slots[0]);
    if (slot == s->perPage) {
      // r sorts after everything in p: it opens q.
      memcpy(qPlace, r, len);
      if (qEmpty) memcpy(q->last, r, len);
      q->count++;
      s->inserted++;
      return;
    }
    memcpy(qPlace, Place(p, p->slots[p->count - 1]), len);
    if (qEmpty) memcpy(q->last, qPlace, len);
    q->count++;
    p->count--;
    // Refreshes the copy after p lost its highest record. If slot equals the reduced count, r
    // itself becomes the highest and is copied below instead: with four records per page and slot
    // 3, count drops to 3.
    if (slot < p->count) memcpy(p->last, Place(p, p->slots[p->count - 1]), len);
  }
  if (slot < p->count)
    RotateUp(p->slots, slot, p->count);
  else
    memcpy(p->last, r, len);
  // The slot holds a free place in both cases, either rotated in or already lying at count.
  memcpy(Place(p, p->slots[slot]), r, len);
  p->count++;
  s->inserted++;
}

}  // namespace

uint16_t SortInit(Sorter* s, uint32_t expected, uint16_t recordLength, uint16_t keyCount, uint16_t pageSize) {
  memset(s, 0, sizeof *s);
  // The header test comes first so the unsigned subtraction cannot wrap. With 16384-byte pages a
  // record of 16372 bytes just fits. A refusal happens before anything is allocated.
  if (recordLength == 0 || pageSize <= kSortPageHeader || (pageSize - kSortPageHeader) / recordLength == 0) return 1;
  s->recordLength = recordLength;
  s->expected = expected;
  s->pageSize = pageSize;
  s->keyCount = keyCount;
  s->keys = static_cast<SortKey*>(MemAllocZero(uint32_t(keyCount ? keyCount : 1) * sizeof(SortKey)));
  s->perPage = uint16_t((pageSize - kSortPageHeader) / recordLength);
  // Only the count and record places of this page are used; its last and slots stay null.
  s->input = static_cast<SortPage*>(MemAllocZero(pageSize));
  s->pageCapacity = kSortListStep;
  s->pages = static_cast<SortPage**>(MemAlloc(s->pageCapacity * sizeof(SortPage*)));
  s->pages[0] = NewPage(s);
  s->pageCount = 1;
  return 0;
}

void SortSetKey(Sorter* s, uint16_t index, uint16_t offset, uint16_t length, uint16_t flags) {
  if (index >= s->keyCount) return;
  s->keys[index] = SortKey{offset, length, flags};
}

void SortInputClear(Sorter* s) { s->input->count = 0; }

// Leaves the input count as it is, so SortInputClear must run before more records are added, or
// the same ones would be inserted again.
uint16_t SortFlushInput(Sorter* s) {
  for (uint32_t k = 0; k < s->input->count; ++k) {
    const uint8_t* r = SortRecordAt(s, s->input, k);
    // Both searches are repeated for each record because the previous insertion may have added a
    // page or shifted slots.
    uint32_t pi = ChoosePage(s, r);
    uint32_t slot = ChooseSlot(s, s->pages[pi], r);
    Insert(s, pi, slot, r);
  }
  return 0;
}

uint16_t SortOutput(Sorter* s, SortCallback callback, void* context) {
  for (uint32_t i = 0; i < s->pageCount; ++i) {
    SortPage* page = s->pages[i];
    for (uint32_t k = 0; k < page->count; ++k) {
      uint16_t answer = callback(context, Place(page, page->slots[k]));
      if (answer != 0) return answer;
    }
  }
  return 0;
}

void SortFree(Sorter* s) {
  if (s->input) MemFree(s->input);
  if (s->keys) MemFree(s->keys);
  for (uint32_t i = 0; i < s->pageCount; ++i) FreePage(s->pages[i]);
  if (s->pages) MemFree(s->pages);
  s->input = nullptr;
  s->keys = nullptr;
  s->pages = nullptr;
  s->pageCount = s->pageCapacity = 0;
}

// ---- the DBF driver's Sort --------------------------------------------------

namespace {

// Carries the area call's own status out of the walk, as the callback itself answers just 0 or 1.
struct SortTarget {
  AreaObj* target;
  uint16_t status;
};

// Appends one sorted record to the target table.
uint16_t SortToTarget(void* context, const uint8_t* record) {
  SortTarget* t = static_cast<SortTarget*>(context);
  if (!t->target) return 0;
  uint16_t s = AreaCall<am::AppendFn>(t->target, AM_APPEND, int32_t(1));
  if (s == 0) s = AreaCall<am::RecordReplaceFn>(t->target, AM_RECORDREPLACE, record);
  t->status = s;
  return s ? 1 : 0;
}

inline bool Logical(const Item* it) { return it && it->type == IT_LOGICAL && it->i != 0; }

}  // namespace

uint16_t DbfSort(AreaObj* area, DbfSortRec* rec) {
  DbfArea* a = AsDbf(area);
  // Records are handed over as whole raw buffers, so the lengths must match.
  if (rec->target && (rec->target == area || AsDbf(rec->target)->recordLen != a->recordLen))
    return ErrorRaiseArg("DBCMD", 1001, 0);
  Sorter s;
  uint32_t count = 0;
  AreaCall<am::RecCountFn>(area, AM_RECCOUNT, &count);
  if (SortInit(&s, count, uint16_t(a->recordLen), rec->keyCount, kSortPageSize) != 0) InternalError(4110);
  for (uint16_t k = 0; k < rec->keyCount; ++k) {
    uint16_t f = rec->keys[k].field;
    // A skipped key keeps its zeroed entry, whose length of 0 compares equal and so does not
    // affect the order.
    if (f >= area->fieldCount) continue;
    uint16_t flags = rec->keys[k].flags;
    if (area->fields[f].type == IT_DOUBLE) flags |= SK_BYTES;
    SortSetKey(&s, k, a->fieldOffsets[f], area->fields[f].length, flags);
  }
  SortInputClear(&s);

  // The scope, walked as EvalScope walks it.
  uint16_t status = 0;
  int32_t left = -1;  // records still to process, -1 for no limit
  // The record item takes precedence over next, and next over the rest. Only a scope with no
  // record, next, while block or true rest starts from the top.
  if (rec->record && (rec->record->type & IM_NUMERIC)) {
    status = AreaCall<am::GoToFn>(area, AM_GOTO, uint32_t(ItemGetLong(rec->record)));
    left = 1;
  } else if (rec->next && (rec->next->type & IM_NUMERIC)) {
    left = ItemGetLong(rec->next);
    // A negative count must not reach the loop, where -1 means no limit.
    if (left < 0) left = 0;
  } else if (!(rec->whileBlock && rec->whileBlock->type == IT_BLOCK) && !Logical(rec->rest)) {
    status = AreaCall<am::Void>(area, AM_GOTOP);
  }
  while (status == 0 && !area->eof && left != 0) {
    if (rec->whileBlock && rec->whileBlock->type == IT_BLOCK) {
      // A false while condition ends the scan; a false for condition below just passes over the
      // record.
      if (AreaCall<am::ItemFn>(area, AM_EVALINAREA, rec->whileBlock) != 0 || !Logical(area->result)) break;
    }
    bool qualifies = true;
    if (rec->forBlock && rec->forBlock->type == IT_BLOCK)
      qualifies = AreaCall<am::ItemFn>(area, AM_EVALINAREA, rec->forBlock) == 0 && Logical(area->result);
    if (qualifies) {
      if (!a->bufferValid && DbfReadRecord(a) != 0) InternalError(1280);
      SortAdd(&s, a->record);
    }
    // Counts records visited, not those that qualify. Leaving before the skip keeps the area on
    // the last one: a next of 3 makes two skips.
    if (left > 0 && --left == 0) break;
    EventNotify(EV_SERVICE);
    status = AreaCall<am::SkipFn>(area, AM_SKIP, int32_t(1));
  }
  // The final, partly filled input page is not yet in the sorted list, and SortOutput walks only
  // that list.
  if (s.input->count) SortFlushInput(&s);
  SortTarget t{rec->target, 0};
  SortOutput(&s, SortToTarget, &t);
  SortFree(&s);
  // A failure while reading the source takes precedence over one from the target, and the commit
  // runs only when neither occurred.
  if (status == 0) status = t.status;
  if (status == 0 && rec->target) status = AreaCall<am::Void>(rec->target, AM_RECORDCOMMIT);
  return status;
}
