// Keeping every order of an area up to date as its records change: the
// DBFNTX RecordPrepare saves each order's key of the record going hot, and
// RecordCommit, before the record is written, removes and inserts the keys
// that changed (FOR conditions turning true or false, descending and unique
// orders), under the index lock for a shared order.
// Layer: ntx (calls dbf/ through the parent table copy, rdd/ for the area
// methods, errors/).
//
// The update of one order, with the record r and whether it is a fresh
// append:
//   saved key (RecordPrepare)      new key and FOR result (evaluated now)
//   not appended, key unchanged, included, plain order   -> nothing
//   the old key found for r and (key changed or excluded) -> remove it
//   the old key missing from a plain order               -> as an append,
//                                                            then error 1210
//   (appended or changed) and included                   -> insert the key
//                                                            (unique: only
//                                                            when no equal key
//                                                            is present)
// A shared order takes the index lock for the whole update and keeps it
// until the record itself is written; its header is marked (NTXF_CHANGING)
// before the first page of a change is written, and after the record the
// update counter advances and the first 12 bytes of the header are written
// without the mark, so that other processes relocate (and find the mark only
// when the changing process died in between: the order and the record may
// then disagree).
#include <cstring>

#include "dbf/dbf.h"
#include "dbf/dbfntx.h"
#include "errors/errors.h"
#include "ntx/ntxdriver.h"

namespace {

constexpr uint32_t kInternalKeyEval = 1240;
constexpr uint32_t kInternalKeyType = 1242;

inline DbfArea* D(AreaObj* a) { return AsDbf(a); }

// Evaluates the key block of the order for the area's current record into
// key (key length bytes).
void EvalKey(AreaObj* area, NtxOrderState* st, char* key) {
  if (AreaCall<am::ItemFn>(area, AM_EVALINAREA, st->keyBlock) != 0) InternalError(kInternalKeyEval);
  if (!NtxKeyFromItem(area->result, key, st->keyLength, st->keyDecimals)) InternalError(kInternalKeyType);
}

uint16_t RaiseCorruption(AreaObj* area, NtxOrder* o) {
  ErrorInfo info;
  memset(&info, 0, sizeof info);
  info.severity = 2;
  info.genCode = EG_CORRUPTION;
  info.subCode = 1210;
  info.flags = EF_CANDEFAULT;
  info.tries = 1;
  info.filename = o->fileName;
  return AreaCall<am::ErrorFn>(area, AM_ERROR, &info);
}

// Whether the top of the page stack is the key of record r (the stack of an
// order that did not lead the last movement may point anywhere).
bool StackOn(NtxOrder* o, uint32_t r) {
  NtxOrderState* st = o->state;
  const NtxStackEntry& e = st->stack[st->depth - 1];
  uint8_t page[kNtxPage];
  if (!NtxReadChecked(o, e.page, page) || e.pos >= NtxPageCount(page)) return false;
  return NtxItemRecord(NtxPageItem(page, e.pos)) == r;
}

// The end of a shared order's update, once the record is written: the
// update counter advances and the header is written without the mark when
// the tree changed, and the index lock is released.
uint16_t EndShared(AreaObj* area, NtxOrder* o, bool touched) {
  NtxOrderState* st = o->state;
  if (touched || st->changing) {
    st->counter = uint16_t(st->counter + 1);
    st->changing = false;
    NtxWriteHeaderUpdate(o);
  }
  st->headerDirty = false;
  return NtxUnlock(area, o);
}

// The update of one order; *missing is set when the old key of a plain
// order was not there (the caller raises 1210 once the update is complete).
// A shared order is left locked, and marked when its tree changed (*touched),
// for EndShared after the record is written: a process that dies between
// the two leaves the mark.
uint16_t UpdateOrder(AreaObj* area, NtxOrder* o, uint32_t r, bool appended, bool* missing, bool* touchedOut) {
  NtxOrderState* st = o->state;
  uint16_t s = NtxLock(area, o);
  if (s) return s;
  const uint32_t len = st->keyLength;
  bool included = true;
  if (st->hasFor && st->forBlock) {
    if (AreaCall<am::ItemFn>(area, AM_EVALINAREA, st->forBlock) != 0 || area->result->type != IT_LOGICAL)
      InternalError(kInternalKeyEval);
    included = area->result->i != 0;
  }
  char newKey[kNtxMaxKey];
  EvalKey(area, st, newKey);
  bool changed = false, touched = false;
  // A shared order says in its header that its tree is being changed before
  // the first page is written, until the header update after the last.
  auto changing = [&] {
    if (o->shared && !st->changing) {
      st->changing = true;
      NtxWriteHeaderUpdate(o);
    }
  };
  if (!appended) {
    changed = NtxKeyCompare(newKey, st->currentKey, len) != 0;
    if (changed) st->depth = 0;
    // Unchanged, with the page stack on the record's own key: it is where it was.
    bool present = st->depth > 0 && !st->hasFor && StackOn(o, r);
    if (!present) {
      char old[kNtxMaxKey];
      memcpy(old, st->currentKey, len);
      // Among the keys equal to the saved one (a record missing from the
      // order, as one outside a FOR condition is, costs no walk of the rest).
      present = NtxLocateKey(o, old, len, r) != 0;
    }
    if (present) {
      if (changed || !included) {
        changing();
        touched = NtxDelete(o);
      }
    } else {
      *missing = !st->unique && !st->hasFor && !st->scoped;
      if (included) appended = true;
    }
  }
  if ((appended || changed) && included) {
    // A unique order holds one record per key: the key goes in only when no
    // equal key is there yet.
    if (!st->unique || NtxSearch(o, newKey, len, NTX_EXACT) == 0) {
      memcpy(st->searchKey, newKey, len);
      st->cachedRecord = r;
      NtxSearch(o, st->searchKey, len, NTX_INSERT);
      changing();
      NtxInsert(o);
      touched = true;
    }
  }
  // The record's key as the order now knows it; the page stack is found
  // again by the next movement.
  memcpy(st->currentKey, newKey, len);
  st->cachedRecord = r;
  if (touched || appended || changed || !included) st->depth = 0;
  *touchedOut = touched;
  return 0;
}

uint16_t NtxRecordPrepare(AreaObj* area) {
  uint16_t s = TableCall<am::Void>(g_ntxSuper, AM_RECORDPREPARE, area);
  if (s) return s;
  DbfArea* a = D(area);
  for (uint16_t i = 1; i <= a->orderCount; ++i) {
    NtxOrderState* st = NtxOrderOf(area, i)->state;
    // An exclusive order already holds the key of the record it last stood
    // on, as stored in the tree.
    if (NtxOrderOf(area, i)->shared || st->cachedRecord != a->recNo) {
      EvalKey(area, st, st->currentKey);
      st->cachedRecord = a->recNo;
    }
  }
  return 0;
}

uint16_t NtxRecordCommit(AreaObj* area) {
  DbfArea* a = D(area);
  uint16_t status = 0;
  // Shared orders stay locked from their update until the record is written
  // (held), and those whose old key was missing raise 1210 after that.
  bool held[kNtxMaxOrders + 1] = {}, touched[kNtxMaxOrders + 1] = {}, missing[kNtxMaxOrders + 1] = {};
  if (a->hot) {
    uint32_t r = a->recNo;
    bool appended = a->appended != 0;
    for (uint16_t i = 1; i <= a->orderCount; ++i) {
      NtxOrder* o = NtxOrderOf(area, i);
      // A key or FOR expression that moves its own area commits again
      // inside the update: the order is being brought up to date already.
      if (o->state->updating) continue;
      o->state->updating = true;
      uint16_t s = UpdateOrder(area, o, r, appended, &missing[i], &touched[i]);
      o->state->updating = false;
      held[i] = s == 0 && o->shared;
      if (s && !status) status = s;
    }
  }
  uint16_t s = TableCall<am::Void>(g_ntxSuper, AM_RECORDCOMMIT, area);
  for (uint16_t i = 1; i <= a->orderCount; ++i) {
    NtxOrder* o = NtxOrderOf(area, i);
    uint16_t e = held[i] ? EndShared(area, o, touched[i]) : 0;
    // Raised once the order is consistent again (and its lock released):
    // the error block may do anything with the area.
    if (missing[i] && e == 0) e = RaiseCorruption(area, o);
    if (e && !status) status = e;
  }
  return status ? status : s;
}

}  // namespace

void NtxMaintainMethods(AreaMethod* own) {
  own[AM_RECORDCOMMIT] = AreaMethodOf(NtxRecordCommit);
  own[AM_RECORDPREPARE] = AreaMethodOf(NtxRecordPrepare);
}
