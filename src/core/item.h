// The item: the 16-byte value cell of the run-time, the managed objects behind
// strings, arrays and blocks, the evaluation stack and the cell area, and the
// native item API through which every other subsystem pushes, pops and reads
// values. Layer: core (depends only on core/mem.h and os/).
//
// Invariants:
//  - Items are copied by value, 16 bytes at a time; nothing is reference
//    counted. A managed object lives while a root reaches it (core/gc.cpp).
//  - A string's length is width | decimals << 16; its text is NUL-terminated.
//  - Stack: g_stackBase is item 0 (the return item); g_stackTop is the top item
//    (== g_stackBase when empty); a push advances the top then writes it.
//    Every push is checked against g_stackLimit (internal error 667).
//  - Cells are carved downwards from g_cellsTop; g_cellsCur is the next cell to
//    hand out; cells above it are in use (or on the free list, typed NIL).
#pragma once
#include <cstddef>
#include <cstdint>

struct DynSym;
struct GcHeader;

// Type codes.
enum : uint16_t {
  IT_NIL = 0x0000,
  IT_WORD = 0x0001,
  IT_INTEGER = 0x0002,
  IT_DOUBLE = 0x0008,
  IT_DATE = 0x0020,
  IT_LOGICAL = 0x0080,
  IT_SYMBOL = 0x0100,
  IT_AREA = 0x0200,
  IT_STRING = 0x0400,
  IT_MEMOFLAG = 0x0800,
  IT_MEMO = 0x0C00,
  IT_BLOCK = 0x1000,
  IT_REF = 0x2000,
  IT_MEMVARREF = 0x4000,
  IT_ARRAY = 0x8000,
};
// Type masks (part of the behaviour).
enum : uint16_t {
  IM_HOLDSREF = 0x6000,   // a reference: stores and fetches go through it
  IM_NUMLIKE = 0x002A,    // integer, double, date
  IM_INTDATE = 0x0022,    // integer or date
  IM_MANAGED = 0x9400,    // array, block, string
  IM_NUMERIC = 0x000A,    // integer or double
  IM_ANY = 0xFFFF,
};

struct Item {
  uint16_t type;      // +0
  uint16_t width;     // +2 numbers: display width; strings: length low half
  uint16_t decimals;  // +4 numbers: decimals; strings: length high half
  uint16_t spare;     // +6
  union {             // +8 payload
    double d;
    struct {
      union {
        int32_t i;
        uint32_t u;
        void* p;
        GcHeader* obj;
        Item* ref;
        DynSym* sym;
      };
      union {
        struct {
          uint8_t mark;    // +12 array: receiver mark (PUSHSELF)
          uint8_t pad13;   // +13
          uint16_t cls;    // +14 array: the item's own class handle
        };
        void* p2;          // +12 frame symbol item: PROCNAME's symbol
        uint32_t u2;
      };
    };
  };
};
static_assert(sizeof(Item) == 16);
static_assert(offsetof(Item, width) == 2 && offsetof(Item, decimals) == 4);
static_assert(offsetof(Item, d) == 8 && offsetof(Item, i) == 8);
static_assert(offsetof(Item, mark) == 12 && offsetof(Item, cls) == 14 && offsetof(Item, p2) == 12);

// Managed objects: a 12-byte collector prefix, then the 24-byte header that
// items point at.
enum : uint8_t { GK_STRING = 1, GK_STRINGOVER = 2, GK_ARRAY = 3, GK_BLOCK = 4 };

struct GcPrefix {
  uint8_t kind;      // -12
  uint8_t mark;      // -11 the epoch it was created or last found reachable in (kMarkFixed: held outside the lists)
  uint16_t gflags;   // -10 the collector's own flags (GP_*), no part of the value
  GcPrefix* next;    // -8 newer object
  GcPrefix* prev;    // -4 older object
};
static_assert(sizeof(GcPrefix) == 12);

struct GcHeader {
  uint32_t flags;     // 0 (detached-locals arrays: 4 once the creating call returned)
  uint32_t length;    // characters of a string, elements of an array, 0 for a block
  uint32_t capacity;  // element slots allocated (arrays)
  uint32_t cls;       // arrays: class handle in the low 16 bits
  void* data;         // text, element items, or the 48-byte block record
  uint32_t zero;
};
static_assert(sizeof(GcHeader) == 24);
static_assert(offsetof(GcHeader, data) == 16);

inline GcPrefix* GcPrefixOf(GcHeader* h) { return reinterpret_cast<GcPrefix*>(h) - 1; }
inline GcHeader* GcHeaderOf(GcPrefix* p) { return reinterpret_cast<GcHeader*>(p + 1); }

// Collector flags of an object (GcPrefix::gflags). An object may carry bytes
// of its own after the 24-byte header, in the same block: its "extension".
//  GP_INLINE  the data (text, elements, block record) lies in the object's own
//             block, so it is freed with the object.
//  GP_SHARED  a string whose text lies in the growable buffer of another
//             string (its owner, whose header address is the extension's
//             first word); marking it marks the owner.
//  GP_GROW    a string whose extension holds a growable buffer: {fill, cap}
//             then cap bytes. Every string sharing it (the owner itself
//             included) holds the buffer's first bytes up to its own length,
//             and only the string whose length is the fill may append in
//             place; bytes before the fill never change.
//  GP_CONCAT  a string made by a concatenation: appending to it again makes a
//             growable buffer.
enum : uint16_t { GP_INLINE = 1, GP_SHARED = 2, GP_GROW = 4, GP_CONCAT = 8 };
constexpr uint8_t kMarkFixed = 2;  // never equal to an epoch (0 or 1)

inline void* GcExtension(GcHeader* h) { return h + 1; }
struct GcGrowBuffer {
  uint32_t fill;  // bytes in use; buffer[fill] is the NUL
  uint32_t cap;   // bytes of the buffer
  char* Text() { return reinterpret_cast<char*>(this + 1); }
};
inline GcGrowBuffer* GcGrowOf(GcHeader* h) { return static_cast<GcGrowBuffer*>(GcExtension(h)); }
inline GcHeader*& GcShareOwner(GcHeader* h) { return *static_cast<GcHeader**>(GcExtension(h)); }

// Header flag of a detached-locals array: the creating call has returned.
enum : uint32_t { GH_CREATOR_RETURNED = 4 };

// Block record: the data of a managed object of kind GK_BLOCK (48 bytes).
// The first word is 0x1000 with the kind flags below or-ed in.
enum : uint16_t { BF_INMODULE = 1, BF_OWNCOPY = 4, BF_CREATOR_GONE = 0x10 };
struct BlockRecord {
  uint16_t flags;            // 0
  uint16_t pad2;             // 2
  const uint8_t* pcode;      // 4 the body
  void* moduleBase;          // 8 module base of the creating code
  Item* creatorFrame;        // 12 frame whose locals the block sees (kFrameGone once detached)
  uint8_t localCount;        // 16
  uint8_t pad17[3];
  Item* staticsBase;         // 20
  DynSym* procSym;           // 24 what PROCNAME reports (the creating function)
  uint32_t pad28;            // 28
  Item detached;             // 32 NIL, or an array item on the detached locals
};
static_assert(sizeof(BlockRecord) == 48);
static_assert(offsetof(BlockRecord, creatorFrame) == 12 && offsetof(BlockRecord, detached) == 32);

// Evaluation stack and cell area: 0x200620 bytes each, 131,170 items.
constexpr uint32_t kStackBytes = 0x200620;
constexpr uint32_t kStackItems = kStackBytes / sizeof(Item);
static_assert(kStackItems == 131170);

extern Item* g_stackBase;   // item 0: the return item
extern Item* g_stackTop;    // the top item
extern Item* g_stackLimit;  // item 131,169, the last of the block
extern Item* g_cellsTop;    // the first cell (last item of the block)
extern Item* g_cellsCur;    // the next cell to hand out
extern Item* g_cellsLimit;  // the start of the block
extern Item* g_cellsFree;   // free list (link in the payload)

#define RETURN_ITEM (g_stackBase)

// Item field helpers.
inline uint32_t ItemStrLen(const Item* it) { return uint32_t(it->width) | (uint32_t(it->decimals) << 16); }
inline void ItemSetStrLen(Item* it, uint32_t n) {
  it->width = uint16_t(n);
  it->decimals = uint16_t(n >> 16);
}
// A string's text, NUL-terminated at its length. A string that shares a
// growable buffer finds another string's bytes after its own once that one
// has appended: it then takes a copy of its own first (StrTextOwn).
char* StrTextOwn(const Item* it);
inline char* ItemStrText(const Item* it) {
  char* t = static_cast<char*>(it->obj->data);
  if (__builtin_expect(t[ItemStrLen(it)] != 0, 0)) return StrTextOwn(it);
  return t;
}
inline Item* ItemArrayElems(const Item* it) { return static_cast<Item*>(it->obj->data); }
inline bool ItemIsString(const Item* it) { return (it->type & ~IT_MEMOFLAG) == IT_STRING; }
inline void ItemClearMemo(Item* it) {
  if (it->type == IT_MEMO) it->type = IT_STRING;
}
// One level of dereferencing: a memvar reference stands for its slot, a
// reference for the item at its address, anything else for itself.
Item* ItemDeref(Item* it);

// (Whole items are built in a local and stored at once: one 16-byte store
// where field-by-field writes would take six.)
inline void ItemSetNil(Item* it) {
  Item n;
  n.type = IT_NIL;
  n.width = n.decimals = n.spare = 0;
  n.u = 0;
  n.u2 = 0;
  *it = n;
}
inline void ItemSetLong(Item* it, int32_t v, uint16_t width = 10) {
  Item n;
  n.type = IT_INTEGER;
  n.width = width;
  n.decimals = 0;
  n.spare = 0;
  n.i = v;
  n.u2 = 0;
  *it = n;
}
inline void ItemSetDouble(Item* it, double v, uint16_t width, uint16_t decimals) {
  it->type = IT_DOUBLE;
  it->width = width;
  it->decimals = decimals;
  it->spare = 0;
  it->d = v;
}
inline void ItemSetLogical(Item* it, bool v) {
  it->type = IT_LOGICAL;
  it->width = it->decimals = it->spare = 0;
  it->i = v ? 1 : 0;
  it->u2 = 0;
}
inline void ItemSetDate(Item* it, int32_t day) {
  it->type = IT_DATE;
  it->width = it->decimals = it->spare = 0;
  it->i = day;
  it->u2 = 0;
}

// Stack primitives (checked: a push past the last item is internal error 667).
[[noreturn]] void StackOverflow();
inline Item* StackPushRaw() {
  if (g_stackTop >= g_stackLimit) StackOverflow();
  return ++g_stackTop;
}
inline void StackPop() { --g_stackTop; }
inline void StackPushCopy(const Item* it) { *StackPushRaw() = *it; }

// Native item API.
void PushNil();
void PushShort(int16_t v);
void PushLong(int32_t v);
void PushLogical(int32_t v);
void PushSymbol(DynSym* sym);
void PushString(const char* bytes, uint32_t len);
void PushCString(const char* text);
void PushItem(const Item* item);
void PopToItem(Item* item);

Item* ParamItem(uint16_t n, uint16_t mask);
int32_t ParamLong(uint16_t n);
void ReturnShort(int16_t v);
int16_t ItemGetShort(const Item* item);
int32_t ItemGetLong(const Item* item);

// Values built in the return item.
char* NewString(uint32_t len);
void NewStringOver(const char* bytes, uint32_t len);
Item* NewArray(uint32_t n);
// An array of n NIL elements with room for exactly n, kept in the object's
// own block (array literals); it moves to a block of its own when it grows.
Item* NewArrayExact(uint32_t n);
// Concatenation of two strings into the return item (PLUS on strings): the
// left's text, then the right's; appends grow a shared buffer (item.cpp).
void StringConcat(const Item* l, const Item* r);
BlockRecord* NewBlock();
void* ItemData(const Item* item);

int ArrayGetItem(const Item* array, uint32_t i, uint16_t mask, Item* out);
int ArraySetItem(Item* array, uint32_t i, const Item* item);
uint32_t ArrayLength(const Item* array);
void ArrayResize(Item* array, int32_t delta);
uint16_t ArrayGetClass(const Item* item);
uint16_t ArraySetClass(Item* item, uint16_t handle);

Item* CellNew(const Item* item);
void CellFree(Item* cell);

void NumberWidth(Item* item);

// Start-up and shutdown of the stack and the cell area (core/rt.cpp calls these).
int StackStart();   // 0 on success
void StackStop();   // frees both blocks
