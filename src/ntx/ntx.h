// NTX indexes: the file format (a 1024-byte header page, then 1024-byte key
// pages of a B-tree), keys built from values, the open order's handle and
// state, the shared page buffers, and the tree operations (search, step,
// locate, the bottom-up builder). Layer: ntx (calls core/, builtins/ for the
// collation and number and date texts, errors/, os/ for the file primitives).
// The area-level methods of the DBFNTX driver live in ntx/driver.cpp.
//
// Key page layout (all integers little-endian):
//   0                 key count n (0..maximum)
//   2                 item offsets: the byte offset in the page of item 0..maximum
//   2 * maximum + 4   the item slots: (maximum + 1) x item size
// An item is {child page offset (4), record number (4), key (key length)}.
// Items 0..n-1 are the page's keys in order; the child of item i holds the
// keys that sort before key i; item n carries only the child after the last
// key. Inserting or removing a key moves offset entries, never item bytes.
//
// Page stack invariants: depth 0 means "unknown position"; otherwise entry 1
// is the root page and entry depth the page holding the current key, whose
// position is that key's item (a position equal to the page's count stands
// for its last child). Anything that moves the area by other means (GoTo, a
// focus change, an update of the order, a change seen through the update
// counter) empties it; SkipPhysical rebuilds it by relocating the record.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/item.h"
#include "dbf/locks.h"
#include "os/os.h"

struct AreaObj;
struct Sorter;

constexpr uint32_t kNtxPage = 1024;         // bytes per page
constexpr uint32_t kNtxHeaderRead = 548;    // bytes of the header read at open
constexpr uint32_t kNtxMaxKey = 256;        // longest key
constexpr uint32_t kNtxStackMax = 1023;     // page stack entries
constexpr uint32_t kNtxMaxOrders = 15;      // orders per area
constexpr uint32_t kNtxLevels = 20;         // tree builder levels
// The index lock byte, from the lock protocol of dbf/locks.h.
constexpr uint32_t kNtxLockOffset = kLockIndexOffset;
constexpr uint32_t kNtxLockOffsetHigh = kLockIndexOffsetHigh;
constexpr uint32_t kNtxLockByteScheme = kLockIndexByteScheme;
constexpr uint16_t kNtxLockTries = 1000;

// Signature word: 6 plus these flags.
enum : uint16_t {
  NTX_SIGNATURE = 6,
  NTXF_CONDITION = 0x01,  // FOR condition, descending, or created with a scope
  NTXF_INDEX2 = 0x02,     // one of 0x02 / 0x04 marks an index file
  NTXF_INDEX4 = 0x04,
  NTXF_SCOPED = 0x08,     // created with a scope
  NTXF_LOCKHIGH = 0x10,   // the lock byte is at 0xFFFFFFFF
  NTXF_BYTELOCK = 0x20,   // the byte-lock scheme
  NTXF_CHANGING = 0x8000, // a shared order's tree is being changed (set under
                          // the index lock before the first page write of a
                          // change, cleared by the header update after the
                          // last): found set by the next holder of the lock,
                          // the process that changed it died in between
};

struct NtxHeader {
  uint16_t signature;     // 0
  uint16_t counter;       // 2 update counter
  uint32_t root;          // 4 offset of the root page
  uint32_t freePage;      // 8 first free page, 0 when none
  uint16_t itemSize;      // 12 key length + 8
  uint16_t keyLength;     // 14
  uint16_t keyDecimals;   // 16
  uint16_t maxKeys;       // 18 twice the half page
  uint16_t halfPage;      // 20
  char keyExpr[256];      // 22 NUL-padded (a 256-character text has no NUL)
  uint16_t unique;        // 278
  uint16_t descending;    // 280
  char forExpr[256];      // 282
  char orderName[10];     // 538
  uint8_t zeros[476];     // 548
};
static_assert(sizeof(NtxHeader) == kNtxPage);
static_assert(offsetof(NtxHeader, root) == 4 && offsetof(NtxHeader, itemSize) == 12 &&
              offsetof(NtxHeader, halfPage) == 20 && offsetof(NtxHeader, keyExpr) == 22 &&
              offsetof(NtxHeader, unique) == 278 && offsetof(NtxHeader, forExpr) == 282 &&
              offsetof(NtxHeader, orderName) == 538 && offsetof(NtxHeader, zeros) == 548);

// Page geometry of a key length.
inline uint16_t NtxHalfPage(uint32_t keyLength) { return uint16_t((1020 / (keyLength + 10) - 1) / 2); }
inline uint16_t NtxMaxKeys(uint32_t keyLength) { return uint16_t(2 * NtxHalfPage(keyLength)); }

// Page access. Item bytes may be unaligned.
inline uint16_t NtxLoad16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t NtxLoad32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void NtxStore16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void NtxStore32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline uint16_t NtxPageCount(const uint8_t* page) { return NtxLoad16(page); }
inline void NtxPageSetCount(uint8_t* page, uint32_t n) { NtxStore16(page, n); }
inline uint8_t* NtxPageItem(uint8_t* page, uint32_t i) { return page + NtxLoad16(page + 2 + 2 * i); }
inline const uint8_t* NtxPageItem(const uint8_t* page, uint32_t i) { return page + NtxLoad16(page + 2 + 2 * i); }
inline uint32_t NtxItemChild(const uint8_t* item) { return NtxLoad32(item); }
inline uint32_t NtxItemRecord(const uint8_t* item) { return NtxLoad32(item + 4); }
inline const char* NtxItemKey(const uint8_t* item) { return reinterpret_cast<const char*>(item + 8); }
// A fresh page: count 0, offsets 2 * maximum + 4, then one item size further each.
void NtxPageInit(uint8_t* page, uint16_t maxKeys, uint16_t itemSize);

// Builds the key of a value into exactly len bytes: text cut or padded with
// blanks, "T"/"F", YYYYMMDD (blanks for the empty date), numbers zero-filled
// with negatives made to sort first. Returns false for a type without a key
// form (the callers end the program with internal error 1242).
bool NtxKeyFromItem(const Item* value, char* key, uint32_t len, uint32_t decimals);
// A number written in len characters made a key in place: blanks to zeros,
// and a negative number's minus and digits mirrored so that it sorts first.
void NtxNumericKey(char* key, uint32_t len);
// Collation comparison of two keys over n characters.
int NtxKeyCompare(const char* a, const char* b, uint32_t n);

// The index lock: one byte, taken around every search, move and change of a
// shared order.
struct NtxIndexLock {
  OsHandle handle;
  uint16_t attempts;   // 1000
  uint16_t bytes;      // 1
  uint32_t offset;     // 1,000,000,000, or 0xFFFFFFFF with flag 0x10
};

struct NtxStackEntry {
  uint32_t page;       // page offset
  uint16_t pos;        // position of the current item
  uint16_t count;      // key count of the page when it was read
};
static_assert(sizeof(NtxStackEntry) == 8);

// Search modes.
enum : uint16_t { NTX_EXACT = 0, NTX_SOFT = 1, NTX_INSERT = 2, NTX_LAST = 3, NTX_FIRST = 4 };

struct NtxOrderState {
  bool unique, descending;
  bool hasFor;           // the order has a FOR condition (forBlock below)
  bool scoped;           // created with a scope (header flag 0x08)
  int16_t fieldPos;      // 0-based field when the key is exactly one field, else -1
  bool headerDirty;      // the header's first fields must be written back
  Item* keyBlock;        // cells
  Item* forBlock;
  Item* topScope;        // cells, or null
  Item* bottomScope;
  char* topKey;          // key-length buffers; *Next: the key with its last
  char* topKeyNext;      //   significant byte increased by 1
  char* bottomKey;
  char* bottomKeyNext;
  uint16_t topLen, bottomLen;  // significant lengths of the scope keys
  bool scopeEmpty;       // the scopes exclude every key
  uint32_t cachedRecord; // record whose key currentKey holds, 0 when none
  char* currentKey;      // key length + 5 bytes
  char* searchKey;       // key length + 5 bytes
  uint32_t root;
  uint16_t itemSize, keyLength, keyDecimals, maxKeys, halfPage;
  uint16_t counter;      // update counter as last seen
  int16_t depth;         // page stack depth (0 = empty)
  NtxStackEntry stack[kNtxStackMax];
  bool byteLock;         // the byte-lock scheme (header flag 0x20)
  NtxIndexLock lock;
  char orderName[11];    // upper-cased, at most 10 characters
  uint32_t located;      // the record on which the last NtxLocate started
  bool updating;         // a record update of this order is in progress
  bool changing;         // the header carries NTXF_CHANGING (shared orders)
  bool damageReported;   // 1012 raised for a change left unfinished
};

// Pages of an exclusive order kept in memory (direct-mapped by offset):
// nobody else writes the file, and every page this process writes goes
// through the cache, so a page read from it is the page as it stands. A
// written page stays in its slot, marked dirty, until another page needs the
// slot or the order is flushed or closed (the header, written back at the
// same moments, is no fresher). Shared orders read and write every page in
// the file, under the index lock.
constexpr uint32_t kNtxCacheSlots = 2048;
struct NtxPageCache {
  uint32_t offsets[kNtxCacheSlots];  // 0 = empty slot (page 0 is the header)
  uint8_t dirty[kNtxCacheSlots];     // the slot's page is not in the file yet
  uint8_t pages[kNtxCacheSlots][kNtxPage];
};

struct NtxOrder {
  char* fileName;        // full path as opened, upper-cased
  OsHandle handle;       // -1 when not open
  bool shared;           // every operation takes the index lock
  uint16_t lockDepth;    // nested lock acquisitions in progress
  uint32_t freePage;     // copy of header offset 8
  uint32_t fileEnd;      // where the next appended page goes
  NtxOrderState* state;
  NtxPageCache* cache;   // exclusive orders: allocated at the first page read
};

// The three shared page buffers (header, search page, step page) of all
// areas of the driver: acquired by each new area, freed with the last.
void NtxBuffersAcquire();
void NtxBuffersRelease();
uint8_t* NtxHeaderBuffer();
uint8_t* NtxSearchPage();
uint8_t* NtxStepPage();

// Allocates an order handle with its state for a key geometry (buffers
// sized for the key length); no file. Freed with NtxOrderFree, which also
// closes the file and releases the blocks and scopes.
NtxOrder* NtxOrderNew(uint16_t keyLength, uint16_t keyDecimals);
void NtxOrderFree(NtxOrder* order);

// Page transfer: 1024 bytes at offset; false on a short read or write.
bool NtxReadPage(NtxOrder* order, uint32_t offset, uint8_t* page);
// NtxReadPage, and false as well when the page's count or item offsets
// would reach outside it.
bool NtxReadChecked(NtxOrder* order, uint32_t offset, uint8_t* page);
bool NtxWritePage(NtxOrder* order, uint32_t offset, uint8_t* page);
// Forgets the cached pages, written or not (the file was cut or rebuilt).
void NtxCacheDrop(NtxOrder* order);
// Writes the cached pages not yet in the file; false when a write failed.
bool NtxCacheFlush(NtxOrder* order);
// Writes the first 12 bytes of the header (signature recomputed, counter,
// root, first free page).
bool NtxWriteHeaderUpdate(NtxOrder* order);
uint16_t NtxSignature(const NtxOrder* order);
// Writes a whole header page from a zeroed page: the order's geometry and
// flags, the key text, the FOR text and the order name (each bounded by its
// field). The file end becomes 1024. False when fewer than 1024 bytes went.
bool NtxWriteNewHeader(NtxOrder* order, const char* keyText, const char* forText, const char* orderName);
// A header text up to its first NUL or the end of its field, NUL-terminated
// into out (size + 1 bytes); returns its length.
uint32_t NtxBoundedText(const char* field, uint32_t size, char* out);

// Tree operations (the order's file is open).
uint32_t NtxSearch(NtxOrder* order, const char* key, uint32_t n, uint16_t mode);
uint32_t NtxStep(NtxOrder* order, int direction);
uint32_t NtxSkip(NtxOrder* order, int32_t n);
uint32_t NtxLocate(NtxOrder* order, const char* key, uint32_t n, uint32_t record);
// As NtxLocate, but stepping only over the keys equal to key over n
// characters: record when its key is among them, else 0.
uint32_t NtxLocateKey(NtxOrder* order, const char* key, uint32_t n, uint32_t record);
// Changing the tree (ntx/treeedit.cpp). NtxInsert puts the search-key
// buffer's key with the cached record's number at the insertion point that
// NtxSearch mode 2 left on the page stack, splitting full pages up the tree
// (a page that cannot be read ends the program with internal error 17).
// NtxDelete removes the key at the top of the page stack; false when there is
// none there. Both leave the page stack empty and the header dirty.
void NtxInsert(NtxOrder* order);
bool NtxDelete(NtxOrder* order);
// Takes a page for the tree: the head of the free-page list, or a fresh page
// at the file end. The page comes back initialised (count 0) in page; its
// offset, or 0 when no page could be had.
uint32_t NtxTakePage(NtxOrder* order, uint8_t* page);
// Walks the keys in order: counts them (want 0), or stops at the key whose
// record number is want (*position its 1-based position); *ok false when a
// page cannot be read. Returns the number of keys walked.
uint32_t NtxWalkCount(NtxOrder* order, uint32_t wantRecord, bool* found, bool* ok);
// The record number of the k-th key (1-based), 0 when there are fewer.
uint32_t NtxWalkTo(NtxOrder* order, uint32_t k, bool* ok);

// Bottom-up tree builder: keys arrive sorted (by key, then record number)
// and pages are appended at the file end in the order written.
struct NtxBuilder {
  NtxOrder* order;
  uint8_t* levels;       // kNtxLevels pages of 1024 bytes; level 0 is the leaf
  uint32_t levelsUsed;
  bool havePending;      // the key held back until the next kept one arrives
  char* pendingKey;
  uint32_t pendingRecord;
  bool haveLast;         // a key was kept (unique orders compare with it)
  char* lastKey;
  uint32_t kept;         // keys stored in the tree
  bool failed;           // a page could not be written
};
void NtxBuilderStart(NtxBuilder* b, NtxOrder* order);
void NtxBuilderAdd(NtxBuilder* b, const char* key, uint32_t record);
// Writes the last pages; the root becomes the last page written (an empty
// root page when no key was kept). False when a write failed.
bool NtxBuilderFinish(NtxBuilder* b);
void NtxBuilderFree(NtxBuilder* b);
// Writes an empty tree: a fresh root page at the file end.
bool NtxWriteEmptyTree(NtxOrder* order);
// The sorter of a build: records of key length + 4 bytes (the key, then the
// record number), ordered by the key (descending for a descending order),
// then by record number. 0, or 1 when it cannot be set up.
uint16_t NtxSorterInit(Sorter* s, NtxOrder* order, uint32_t expected);
// Hands the sorted records to the tree builder and finishes the tree.
// Returns the number of keys kept; *ok false when a page write failed.
uint32_t NtxBuildFromSorter(NtxOrder* order, Sorter* s, bool* ok);
