// Work areas: the table of 256 area-object addresses, the current area
// number, the base part of an area object, the field descriptors that bind
// field names to areas, and the 92-position driver method table.
// Layer: rdd (calls core/ and errors/ only). Drivers extend the area object
// at its end and fill method tables; everything else reaches a driver only by
// calling a method of an area object through its table by position.
//
// Work-area table invariants:
//   - entries 1..255 are the areas; an empty entry is a free area;
//   - entry 0 always equals entry g_curArea (empty when the current area is
//     free);
//   - before AreaTableStart the table is a static all-empty table and
//     selecting changes nothing.
//
// Method table: kAreaMethods pointers of the generic type AreaMethod. Each
// position has its own signature (the area object first, a 16-bit status
// back: 0 done, 1 try again, 0xFFFF unwind); a driver stores its typed
// function cast to AreaMethod and callers cast back to the position's
// signature (the AreaCall* helpers below), so every call goes through the
// exact type the method was defined with.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/item.h"
#include "core/symbols.h"

struct AreaObj;
struct RelationRec;
using AreaMethod = uint16_t (*)(AreaObj*, ...);

constexpr int kAreaMethods = 92;
constexpr uint16_t kAreaCount = 256;  // entries 0..255; areas are 1..255

// Method table positions.
enum AreaMethodPos : uint16_t {
  AM_BOF = 0, AM_EOF = 1, AM_FOUND = 2, AM_GOBOTTOM = 3, AM_GOTO = 4, AM_GOTOITEM = 5,
  AM_GOTOP = 6, AM_SEEK = 7, AM_SKIP = 8, AM_SKIPHIDDEN = 9, AM_SKIPPHYSICAL = 10,
  AM_ADDFIELD = 11, AM_APPEND = 12, AM_DEFINEFIELDS = 13, AM_DELETE = 14, AM_DELETED = 15,
  AM_FIELDCOUNT = 16, AM_FIELDINFO = 18, AM_FIELDNAME = 19, AM_FLUSH = 20,
  AM_RECORDBUFFER = 21, AM_FIELDGET = 22, AM_MEMOLENGTH = 23, AM_RECORDCOMMIT = 24,
  AM_RECORDPREPARE = 25, AM_RECORDREPLACE = 26, AM_FIELDPUT = 27, AM_RECALL = 28,
  AM_RECCOUNT = 29, AM_RECORDINFO = 30, AM_RECNO = 31, AM_FIELDSLOTS = 32, AM_ALIAS = 33,
  AM_CLOSE = 34, AM_CREATE = 35, AM_INFO = 36, AM_NEW = 37, AM_OPEN = 38, AM_RELEASE = 39,
  AM_AREASIZE = 40, AM_DRIVERNAME = 41, AM_EVALSCOPE = 42, AM_PACK = 43, AM_SORT = 45,
  AM_COPYRECORDS = 46, AM_COPYRECORD = 47, AM_ZAP = 48, AM_CHILDDETACH = 49,
  AM_CHILDATTACH = 50, AM_CHILDRESYNC = 51, AM_RESYNCCHILDREN = 52, AM_RELATIONSCLEAR = 53,
  AM_RELATIONSFORCE = 54, AM_RELATIONAREA = 55, AM_RELATIONEVAL = 56, AM_RELATIONTEXT = 57,
  AM_RELATIONADD = 58, AM_INDEXOPEN = 59, AM_INDEXCLOSEALL = 60, AM_INDEXSELECT = 62,
  AM_INDEXREBUILD = 63, AM_INDEXCONDITION = 64, AM_INDEXCREATE = 65, AM_INDEXINFO = 67,
  AM_FILTERCLEAR = 68, AM_SCOPECLEAR = 69, AM_FILTERTEXT = 72, AM_FILTERSET = 74,
  AM_SCOPESET = 75, AM_COMPILE = 78, AM_ERROR = 79, AM_EVALINAREA = 80, AM_LOCK = 82,
  AM_UNLOCK = 83,
};

// Field descriptor: one per field of an open area, in file order, linked
// into its name's field chain (DynSym.fields, newest area first).
struct FieldBinding {
  uint16_t type;        // 0 item type of the values: 1024, 8, 32, 128, 3072
  uint16_t floatMark;   // 2 'F' when declared with type F, else 0
  uint16_t length;      // 4 width in the record
  uint16_t decimals;    // 6
  uint16_t area;        // 8 the owning area's number (set by the base open)
  uint16_t position;    // 10 0-based position of the field in its area
  DynSym* name;         // 12 the field's name
  FieldBinding* next;   // 16 next field of the same name in another area
};
static_assert(offsetof(FieldBinding, area) == 8 && offsetof(FieldBinding, name) == 12);

// Area object, base part. Drivers extend it at its end.
struct AreaObj {
  AreaMethod* methods;      // the driver's method table (set first)
  uint16_t number;          // the area's own number (1..255)
  DynSym* alias;            // the alias bound to this area, or null
  uint16_t fieldCapacity;   // descriptors allocated
  uint16_t fieldCount;      // descriptors in use
  FieldBinding* fields;     // the descriptor array
  Item* result;             // last expression evaluated in this area
  int32_t topFlag;
  int32_t bottomFlag;
  int32_t bof;
  int32_t eof;
  int32_t found;
  Item* scope[7];
  Item* filterBlock;
  Item* filterText;
  RelationRec* relations;   // first relation to a child area
  uint16_t parentCount;     // relations that have this area as their child
};
static_assert(offsetof(AreaObj, methods) == 0);

// Areas at work: g_areaBusy[n] counts the calls into methods of area n that
// have not returned yet (every call through an area's table counts, and a
// relation block counts for its parent as well). Whatever those methods run
// (filter, scope, relation and event blocks, error handlers) must not close
// a busy area, close a child of one, or end its relations: the method would
// go on with an area object or a relation record that is gone. The closers
// ask AreaCloseBusy (dbcmd.h) first. Slot 0 counts calls into an area that
// has no number yet.
extern uint16_t g_areaBusy[kAreaCount];
struct AreaBusyMark {
  uint16_t n;
  explicit AreaBusyMark(const AreaObj* area) : n(area->number < kAreaCount ? area->number : 0) {
    ++g_areaBusy[n];
  }
  ~AreaBusyMark() { --g_areaBusy[n]; }
  AreaBusyMark(const AreaBusyMark&) = delete;
  AreaBusyMark& operator=(const AreaBusyMark&) = delete;
};

// The work-area table and the current area number.
extern AreaObj** g_workAreas;   // kAreaCount entries
extern uint16_t g_curArea;      // 1 at start

// Allocates the table (the database layer's start); stop frees it and puts
// back the static pre-start table and area 1.
void AreaTableStart();
void AreaTableStop();
bool AreaTableStarted();
// Makes area n current (0: the lowest free area); returns the previous
// number. No free area or n >= 256: internal error 1101.
uint16_t AreaSelect(uint16_t n);
// Sets entry n (1..255) of the table, and entry 0 when n is current.
void AreaSetEntry(uint16_t n, AreaObj* area);
inline AreaObj* AreaCurrent() { return g_workAreas[0]; }
inline AreaObj* AreaAt(uint16_t n) { return n < kAreaCount ? g_workAreas[n] : nullptr; }

// The first descriptor of sym's field chain that belongs to area n, or null.
FieldBinding* AreaFindField(DynSym* sym, uint16_t n);

// Signatures of the positions the virtual machine calls.
using AreaFieldGetFn = uint16_t (*)(AreaObj*, uint16_t pos, Item* item);        // 22
using AreaMemoLengthFn = uint16_t (*)(AreaObj*, uint16_t pos, uint32_t* len);   // 23
using AreaFieldPutFn = uint16_t (*)(AreaObj*, uint16_t pos, Item* item);        // 27

// A method fetched for a call: calling it marks the area busy while it runs.
template <class Fn>
struct AreaMethodCall {
  Fn fn;
  template <class... A>
  uint16_t operator()(AreaObj* area, A... args) const {
    AreaBusyMark busy(area);
    return fn(area, args...);
  }
};
template <class Fn>
inline AreaMethodCall<Fn> AreaMethodAs(AreaObj* area, uint16_t pos) {
  return {reinterpret_cast<Fn>(area->methods[pos])};
}
inline uint16_t AreaCallFieldGet(AreaObj* area, uint16_t pos, Item* item) {
  return AreaMethodAs<AreaFieldGetFn>(area, AM_FIELDGET)(area, pos, item);
}
inline uint16_t AreaCallMemoLength(AreaObj* area, uint16_t pos, uint32_t* len) {
  return AreaMethodAs<AreaMemoLengthFn>(area, AM_MEMOLENGTH)(area, pos, len);
}
inline uint16_t AreaCallFieldPut(AreaObj* area, uint16_t pos, Item* item) {
  return AreaMethodAs<AreaFieldPutFn>(area, AM_FIELDPUT)(area, pos, item);
}
// A typed function stored into a method table.
template <class Fn>
inline AreaMethod AreaMethodOf(Fn fn) {
  return reinterpret_cast<AreaMethod>(fn);
}
