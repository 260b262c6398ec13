// The record sorter: fixed-length records inserted one by one into a list of
// fixed-size pages kept in key order, then handed out in order to a callback.
// Used by the index builder (key + record number pairs) and by the DBF
// driver's Sort (whole table records). Everything stays in memory.
// Layer: dbf (calls core/ for memory and builtins/ for the collation).
//
// Page layout (page size bytes): a 12-byte header {address of a copy of the
// page's last record in key order, record count (16 bits), address of the
// slot array}, then room for records-per-page records at 12, 12 + length, ...
// Slot k holds the offset of the record that is k-th in key order; slots at
// and beyond the count hold the free record places. Records never move inside
// a page; an insertion moves 16-bit slot entries and at most one record (the
// last of a full page, into the next page).
//
// Invariants:
//   - pages[0..pageCount) are in key order: every record of page i sorts at or
//     before every record of page i + 1;
//   - every page but the first (while nothing was inserted) holds records, and
//     its last-record copy equals the record of its slot count - 1;
//   - records whose keys all compare equal keep their arrival order (a record
//     equal to one already held goes after it).
#pragma once
#include <cstdint>
#include <cstring>

// Key flags.
enum : uint16_t {
  SK_LOCAL = 0x01,    // no effect on the comparison (the index builder sets it)
  SK_DESCEND = 0x04,  // the comparison's sign is reversed
  SK_BYTES = 0x20,    // unsigned bytes, left to right
  SK_INT32 = 0x80,    // the 4 bytes at the offset as a signed little-endian integer
};

struct SortKey {
  uint16_t offset;
  uint16_t length;
  uint16_t flags;
};
static_assert(sizeof(SortKey) == 6);

struct SortPage {
  uint8_t* last;     // copy of the page's last record in key order (record-length bytes)
  uint16_t count;    // records held
  uint16_t* slots;   // records-per-page offsets from the page's start
};
constexpr uint32_t kSortPageHeader = 12;
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(SortPage) == kSortPageHeader);
#endif

struct Sorter {
  uint16_t recordLength;   // bytes per record
  uint32_t expected;       // the caller's estimate of the record count (kept, not used)
  uint16_t pageSize;       // bytes per page (16384 for both users)
  uint16_t keyCount;
  SortKey* keys;
  uint32_t inserted;       // records inserted so far
  uint16_t perPage;        // (page size - 12) / record length
  SortPage** pages;        // the page list, in key order
  uint32_t pageCount;
  uint32_t pageCapacity;   // grows by 512 entries at a time
  SortPage* input;         // arrival buffer: records in arrival order
};

constexpr uint16_t kSortPageSize = 16384;
constexpr uint32_t kSortListStep = 512;

// Record place k of a page (the input page's records are in arrival order at
// these places).
inline uint8_t* SortRecordAt(const Sorter* s, SortPage* page, uint32_t k) {
  return reinterpret_cast<uint8_t*>(page) + kSortPageHeader + k * s->recordLength;
}

// Fills the sorter and allocates the key array, the input page and the first
// (empty) page. 0 on success; 1 when no record fits in a page.
uint16_t SortInit(Sorter* s, uint32_t expected, uint16_t recordLength, uint16_t keyCount, uint16_t pageSize);
void SortSetKey(Sorter* s, uint16_t index, uint16_t offset, uint16_t length, uint16_t flags);
void SortInputClear(Sorter* s);
// Inserts every record of the input page, in arrival order. Returns 0.
uint16_t SortFlushInput(Sorter* s);
// Calls callback for every record in key order; a nonzero answer stops the
// walk and is returned, else 0.
using SortCallback = uint16_t (*)(void* context, const uint8_t* record);
uint16_t SortOutput(Sorter* s, SortCallback callback, void* context);
void SortFree(Sorter* s);

// Compares two records key by key (negative, 0, positive).
int SortCompare(const Sorter* s, const uint8_t* a, const uint8_t* b);

// Adds one record through the input page (flushing it first when full).
inline void SortAdd(Sorter* s, const void* record) {
  if (s->input->count == s->perPage) {
    SortFlushInput(s);
    SortInputClear(s);
  }
  memcpy(SortRecordAt(s, s->input, s->input->count), record, s->recordLength);
  s->input->count++;
}

// The DBF driver's Sort: the records of a scope sorted by fields into a
// target table of the same record layout (appended there in key order).
// Without a target the records are sorted and handed to nothing.
struct AreaObj;
struct Item;
struct DbfSortKey {
  uint16_t field;  // 0-based field position
  uint16_t flags;  // SK_DESCEND; numeric fields compare their bytes
};
struct DbfSortRec {
  Item* forBlock;    // the scope as EvalScope takes it; each may be null
  Item* whileBlock;
  Item* next;
  Item* record;
  Item* rest;
  DbfSortKey* keys;
  uint16_t keyCount;
  AreaObj* target;   // the table that receives the sorted records, or null
};
uint16_t DbfSort(AreaObj* area, DbfSortRec* rec);
