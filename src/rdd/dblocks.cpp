// The lock commands over the current area (or every area): DBLOCKREC,
// DBFREEREC, DBFREELOCKS, DBFREEALLLOCKS and DBLOCKEDRECS, each a call of
// the area's Lock, Unlock or Info method.
// Layer: rdd (calls core/ for parameters and results, errors/ for the
// no-area error, builtins/ for the logical result, vm/ for the call status).
#include "builtins/areaops.h"
#include "builtins/settings.h"
#include "core/natives.h"
#include "errors/errors.h"
#include "rdd/dbcmd.h"
#include "rdd/rdd.h"
#include "vm/vm.h"

namespace {

// The record number of parameter 1: 0 when absent or not a number.
uint32_t RecordParam() {
  Item* it = ParamItem(1, IM_NUMERIC);
  return it ? uint32_t(ItemGetLong(it)) : 0;
}

void Free() {
  AreaObj* a = AreaCurrent();
  if (!a) {
    CommandNoArea();
    return;
  }
  CommandPass(AreaCall<am::UnlockFn>(a, AM_UNLOCK, RecordParam()));
}

}  // namespace

// DBLOCKREC([n]): locks record n in addition to those held, or (without n)
// the current record alone; .T. when it is locked, .F. with no area.
void Fn_DBLOCKREC() {
  ReturnLogical(false);
  AreaObj* a = AreaCurrent();
  if (!a) return;
  uint32_t n = RecordParam();
  AreaLockRec rec = {n, n ? uint16_t(LOCK_RECORD_ADD) : uint16_t(LOCK_RECORD_ONLY), 0};
  uint16_t s = AreaCall<am::LockFn>(a, AM_LOCK, &rec);
  CommandPass(s);
  if (s != kStatusStop) ReturnLogical(rec.result != 0);
}

// DBFREEREC([n]), DBFREELOCKS([n]): releases the lock of record n, or every
// lock of the area.
void Fn_DBFREEREC() { Free(); }
void Fn_DBFREELOCKS() { Free(); }

// DBFREEALLLOCKS(): every lock of every area in use.
void Fn_DBFREEALLLOCKS() {
  for (uint16_t n = 1; n < kAreaCount; ++n)
    if (AreaObj* a = AreaAt(n)) CommandPass(AreaCall<am::UnlockFn>(a, AM_UNLOCK, 0u));
}

// DBLOCKEDRECS(): the record numbers the current area holds locked, in the
// order they were locked.
void Fn_DBLOCKEDRECS() {
  AreaObj* a = AreaCurrent();
  if (!a) {
    CommandNoArea();
    return;
  }
  Item* out = StackPushRaw();
  ItemSetNil(out);
  uint16_t s = AreaCall<am::InfoFn>(a, AM_INFO, uint16_t(8), out);
  *RETURN_ITEM = *out;
  StackPop();
  CommandPass(s);
}
