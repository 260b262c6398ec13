// The work-area function opcodes (126..139). Layer: builtins. Calls rdd/ (the
// work-area table, selection and the method table), core/ (items, symbols)
// and errors/ (the database errors these handlers raise themselves).
//
// Every query calls the current area's method through the method table with
// the position's own signature; with no current area it answers the no-area
// default. A method that unwinds (status 0xFFFF: the driver's error block left
// by a non-local exit) makes the handler unwind too, after its result is in
// place; any other failure status leaves the answer as the method wrote it.
#include "builtins/areaops.h"

#include <cstring>

#include "core/item.h"
#include "core/symbols.h"
#include "errors/errors.h"
#include "rdd/area.h"
#include "vm/opcodes.h"
#include "vm/vm.h"

namespace {

// Signatures of the positions called here.
using AreaLogicalFn = uint16_t (*)(AreaObj*, uint16_t* out);          // 0, 1, 2, 15
using AreaFieldCountFn = uint16_t (*)(AreaObj*, uint16_t* count);     // 16
using AreaFieldNameFn = uint16_t (*)(AreaObj*, uint16_t n, char* buf);  // 19
using AreaRecCountFn = uint16_t (*)(AreaObj*, uint32_t* count);       // 29
using AreaRecNoFn = uint16_t (*)(AreaObj*, Item* item);               // 31
using AreaLockFn = uint16_t (*)(AreaObj*, AreaLockRec* rec);          // 82

constexpr uint16_t kFieldNameBuf = 64;
constexpr int32_t kRecNoNarrow = 10000000;  // below this RECNO() is 7 wide

// Only the unwinding status travels on; the others are the driver's concern.
inline uint16_t Passed(uint16_t status) { return status == kStatusStop ? kStatusStop : 0; }

// The area number an alias item names: integers and area items carry it in
// the low 16 bits, a string is looked up as an alias name, anything else is 0.
uint16_t AliasArea(const Item* it) {
  if (it->type == IT_INTEGER || it->type == IT_AREA) return uint16_t(uint32_t(it->i) & 0xFFFF);
  if (ItemIsString(it)) {
    DynSym* sym = SymbolFindTrimmed(ItemStrText(it));
    return sym ? sym->area : 0;
  }
  return 0;
}

// BOF, DELETED, EOF, FOUND: a logical from a method, or the default.
uint16_t LogicalQuery(uint16_t pos, bool noArea) {
  Item* r = StackPushRaw();
  AreaObj* area = AreaCurrent();
  if (!area) {
    ItemSetLogical(r, noArea);
    return 0;
  }
  uint16_t v = 0;
  uint16_t s = AreaMethodAs<AreaLogicalFn>(area, pos)(area, &v);
  ItemSetLogical(r, v != 0);
  return Passed(s);
}

// FLOCK and RLOCK.
uint16_t LockQuery(uint16_t method) {
  Item* r = StackPushRaw();
  ItemSetLogical(r, false);
  AreaObj* area = AreaCurrent();
  if (!area) return ErrorRaiseNoArea("DBCMD", 2001);
  AreaLockRec rec = {0, method, 0};
  uint16_t s = AreaMethodAs<AreaLockFn>(area, AM_LOCK)(area, &rec);
  ItemSetLogical(r, rec.result != 0);
  return Passed(s);
}

// ---- handlers -----------------------------------------------------------------

uint16_t OpAliasStart() {
  Item* alias = g_stackTop;
  uint16_t n = AliasArea(alias);
  ItemSetLong(alias, g_curArea);
  AreaSelect(n);
  return 0;
}

uint16_t OpAliasEnd() {
  Item* result = g_stackTop;
  Item* saved = result - 1;
  AreaSelect(uint16_t(uint32_t(saved->i) & 0xFFFF));
  *saved = *result;
  g_stackTop = saved;
  return 0;
}

uint16_t OpBof() { return LogicalQuery(AM_BOF, true); }
uint16_t OpDeleted() { return LogicalQuery(AM_DELETED, false); }
uint16_t OpEof() { return LogicalQuery(AM_EOF, true); }
uint16_t OpFound() { return LogicalQuery(AM_FOUND, false); }

uint16_t OpFcount() {
  Item* r = StackPushRaw();
  ItemSetLong(r, 0);
  AreaObj* area = AreaCurrent();
  if (!area) return 0;
  uint16_t count = 0;
  uint16_t s = AreaMethodAs<AreaFieldCountFn>(area, AM_FIELDCOUNT)(area, &count);
  ItemSetLong(r, count);
  return Passed(s);
}

uint16_t OpFieldName() {
  Item* arg = g_stackTop;
  uint16_t status = 0;
  char buf[kFieldNameBuf];
  memset(buf, 0, sizeof buf);
  if (arg->type != IT_INTEGER && arg->type != IT_DOUBLE) {
    status = ErrorRaiseArg("DBCMD", 1009, EF_CANDEFAULT);
  } else if (AreaObj* area = AreaCurrent()) {
    int32_t n = arg->type == IT_INTEGER ? arg->i : int32_t(arg->d);
    status = Passed(AreaMethodAs<AreaFieldNameFn>(area, AM_FIELDNAME)(area, uint16_t(n), buf));
  }
  uint32_t len = uint32_t(strnlen(buf, kFieldNameBuf - 1));
  char* text = NewString(len);
  if (len) memcpy(text, buf, len);
  *arg = *RETURN_ITEM;
  return status;
}

uint16_t OpFlock() { return LockQuery(LOCK_FILE); }
uint16_t OpRlock() { return LockQuery(LOCK_RECORD_ONLY); }

uint16_t OpSelect() {
  ItemSetLong(StackPushRaw(), g_curArea);
  return 0;
}

uint16_t OpSelectAlias() {
  Item* arg = g_stackTop;
  uint16_t n = 0;
  if (ItemIsString(arg)) {
    DynSym* sym = SymbolFindTrimmed(ItemStrText(arg));
    n = sym ? sym->area : 0;
  }
  ItemSetLong(arg, n);
  return 0;
}

uint16_t OpLastrec() {
  Item* r = StackPushRaw();
  ItemSetLong(r, 0);
  AreaObj* area = AreaCurrent();
  if (!area) return 0;
  uint32_t count = 0;
  uint16_t s = AreaMethodAs<AreaRecCountFn>(area, AM_RECCOUNT)(area, &count);
  ItemSetLong(r, int32_t(count));
  return Passed(s);
}

uint16_t OpRecno() {
  Item* r = StackPushRaw();
  ItemSetLong(r, 0);
  uint16_t s = 0;
  if (AreaObj* area = AreaCurrent()) s = Passed(AreaMethodAs<AreaRecNoFn>(area, AM_RECNO)(area, r));
  if (r->type == IT_INTEGER && r->i < kRecNoNarrow) r->width = 7;
  return s;
}

}  // namespace

void AreaInstallOps() {
  struct Entry {
    uint8_t op;
    OpHandler fn;
  };
  static const Entry kTable[] = {
      {OP_ALIASSTART, OpAliasStart}, {OP_ALIASEND, OpAliasEnd}, {OP_BOF, OpBof},
      {OP_DELETED, OpDeleted},       {OP_EOF, OpEof},           {OP_FCOUNT, OpFcount},
      {OP_FIELDNAME, OpFieldName},   {OP_FLOCK, OpFlock},       {OP_FOUND, OpFound},
      {OP_SELECT, OpSelect},         {OP_SELECTALIAS, OpSelectAlias},
      {OP_LASTREC, OpLastrec},       {OP_RLOCK, OpRlock},       {OP_RECNO, OpRecno},
  };
  for (const Entry& e : kTable) g_funcOps[e.op - kCoreOps] = e.fn;
}
