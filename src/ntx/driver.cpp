// The DBFNTX driver's methods: the area's orders (open, choose, close,
// information, flush), the index lock, positioning through the controlling
// order (top, bottom, seek, skip, go to, relations) and the scopes.
// Creation and building live in ntx/build.cpp. Layer: ntx (calls dbf/ through
// the parent table copy, rdd/ for the area methods, errors/, os/).
#include <cstring>

#include "builtins/settings.h"
#include "builtins/strings.h"
#include "core/mem.h"
#include "dbf/dbf.h"
#include "dbf/dbfntx.h"
#include "dbf/sort.h"
#include "errors/errors.h"
#include "ntx/ntxdriver.h"
#include "os/filesearch.h"
#include "vm/vm.h"

namespace {

inline DbfArea* D(AreaObj* a) { return AsDbf(a); }
// Null means that no order controls and the records run in natural order; most methods then hand
// the call to the parent.
inline NtxOrder* Controlling(AreaObj* a) { return NtxOrderOf(a, D(a)->curOrder); }

// Moves the record without clearing the position stack, which NtxGoTo would do. The methods here
// use it after a search, so that the next skip can start from the stack.
inline uint16_t SuperGoTo(AreaObj* a, uint32_t n) { return TableCall<am::GoToFn>(g_ntxSuper, AM_GOTO, a, n); }
inline uint16_t SkipHidden(AreaObj* a, int32_t dir) { return AreaCall<am::SkipFn>(a, AM_SKIPHIDDEN, dir); }

// Comparison in the order's sense (negated in a descending order).
inline int OrdCmp(const NtxOrderState* st, const char* a, const char* b, uint32_t n) {
  int c = NtxKeyCompare(a, b, n);
  return st->descending ? -c : c;
}

inline uint16_t Raise(AreaObj* a, uint16_t genCode, uint16_t subCode, uint16_t flags, const char* file,
                      uint16_t osCode = 0, uint16_t tries = 0) {
  return NtxRaise(a, genCode, subCode, flags, file, osCode, tries);
}

// A string item made in the return item and copied to target (the return
// item is kept as it was).
void SetText(Item* target, const char* text, uint32_t len) {
  // A null target means that the caller did not ask for the value.
  if (!target) return;
  Item saved = *RETURN_ITEM;
  char* p = NewString(len);
  memcpy(p, text, len);
  *target = *RETURN_ITEM;
  *RETURN_ITEM = saved;
}
void SetTextZ(Item* target, const char* text) { SetText(target, text, uint32_t(strlen(text))); }

// A method's own status, unless it succeeded and the lock release did not.
inline uint16_t Done(AreaObj* a, NtxOrder* o, uint16_t status) {
  // A move passed as the status argument has already run when this releases the lock, because
  // arguments are evaluated before the call.
  uint16_t u = NtxUnlock(a, o);
  return status ? status : u;
}

// Reads the header texts of an order.
bool ReadHeader(NtxOrder* o, NtxHeader* h) {
  memset(h, 0, sizeof *h);
  if (FileSeek(o->handle, 0, 0) != 0) return false;
  return FileRead(o->handle, h, kNtxHeaderRead) == kNtxHeaderRead;
}

// Writes back the header fields of an exclusive order: counter 1, root and
// first free page.
void WriteBack(NtxOrder* o) {
  NtxOrderState* st = o->state;
  if (o->shared || !st->headerDirty || o->handle == kNoFile) return;
  uint8_t* buf = NtxHeaderBuffer();
  // The header is read first and only three fields are replaced, which keeps the key and FOR texts
  // as they are in the file.
  if (FileSeek(o->handle, 0, 0) == 0 && FileRead(o->handle, buf, kNtxHeaderRead) == kNtxHeaderRead) {
    NtxStore16(buf + 2, 1);
    NtxStore32(buf + 4, st->root);
    NtxStore32(buf + 8, o->freePage);
    if (FileSeek(o->handle, 0, 0) == 0) FileWrite(o->handle, buf, kNtxHeaderRead);
  }
  st->counter = 1;
  st->headerDirty = false;
}

void CloseOrders(AreaObj* area) {
  DbfArea* a = D(area);
  for (int i = int(a->orderCount) - 1; i >= 0; --i) {
    NtxOrder* o = static_cast<NtxOrder*>(a->orders[i]);
    if (o) {
      // Pages go out first, then the header that points to them, and the order is freed last
      // because both writes need its file handle.
      NtxCacheFlush(o);
      WriteBack(o);
      NtxOrderFree(o);
    }
    a->orders[i] = nullptr;
  }
  a->orderCount = 0;
  a->curOrder = 0;
}

// The order an item selects: a name (matched against the open orders' names,
// last opened first), a number (0: the controlling order), or null / NIL
// for the controlling order. 0 when it selects none.
uint16_t SelectOrder(AreaObj* area, const Item* sel) {
  DbfArea* a = D(area);
  if (!sel || sel->type == IT_NIL) return a->curOrder <= a->orderCount ? a->curOrder : 0;
  if (ItemIsString(sel)) {
    char name[16];
    uint32_t n = ItemStrLen(sel);
    // Order names are held to 10 characters, so a longer name cannot match.
    if (n == 0 || n > 10) return 0;
    StrUpper(name, ItemStrText(sel), n);
    name[n] = 0;
    for (int i = int(a->orderCount); i >= 1; --i)
      if (strcmp(NtxOrderOf(area, uint16_t(i))->state->orderName, name) == 0) return uint16_t(i);
    return 0;
  }
  if (sel->type & IM_NUMERIC) {
    int32_t n = ItemGetLong(sel);
    // A numeric 0 means the controlling order here, while NtxIndexSelect takes 0 as a return to
    // natural order.
    if (n == 0) return a->curOrder;
    if (n < 0 || n > int32_t(a->orderCount)) return 0;
    return uint16_t(n);
  }
  return 0;
}

// Builds a key from an item into key (1242 for a type without a key form).
void KeyOf(const NtxOrderState* st, const Item* v, char* key) {
  if (!NtxKeyFromItem(v, key, st->keyLength, st->keyDecimals)) InternalError(1242);
}

// The significant length of a seek or scope value.
uint32_t SignificantLength(const NtxOrderState* st, const Item* v) {
  // A short text makes a partial key: "SM" against a 10-byte key compares 2 bytes. Numbers, dates
  // and full-length texts compare the whole key.
  if (ItemIsString(v) && ItemStrLen(v) < st->keyLength) return ItemStrLen(v);
  return st->keyLength;
}

void CheckScopes(NtxOrderState* st) {
  st->scopeEmpty = false;
  if (st->topScope && st->bottomScope) {
    // Over the shorter significant length: a top of "BA" and a bottom of "B"
    // still admit the keys that begin with "BA".
    uint32_t n = st->topLen < st->bottomLen ? st->topLen : st->bottomLen;
    // The comparison follows the order's direction. A top of "M" with a bottom of "C" is empty in
    // an ascending order, and a usable range in a descending one.
    st->scopeEmpty = OrdCmp(st, st->topKey, st->bottomKey, n) > 0;
  }
}

// Sets, or with clear removes, a scope; result receives the previous item.
void ScopeOp(NtxOrderState* st, bool top, bool clear, Item* value, NtxOrderListRec* rec) {
  // A reference to the chosen pointer lets the same code serve both ends. A null rec->result tells
  // the caller that no scope was set before.
  Item*& scope = top ? st->topScope : st->bottomScope;
  if (clear) {
    if (scope) {
      if (rec->result) *rec->result = *scope;
      CellFree(scope);
      scope = nullptr;
      st->scopeEmpty = false;
    } else {
      rec->result = nullptr;
    }
    return;
  }
  if (scope) {
    if (rec->result) *rec->result = *scope;
  } else {
    rec->result = nullptr;
  }
  // A call without a value only reports the present scope and changes nothing.
  if (!value || value->type == IT_NIL) return;
  if (scope) CellFree(scope);
  scope = CellNew(value);
  char* key = top ? st->topKey : st->bottomKey;
  char* next = top ? st->topKeyNext : st->bottomKeyNext;
  KeyOf(st, value, key);
  uint16_t len = uint16_t(SignificantLength(st, value));
  (top ? st->topLen : st->bottomLen) = len;
  memcpy(next, key, st->keyLength);
  // The second key is the first with its last significant byte raised by one: "BA" gives "BB". An
  // empty text has no significant byte and is left as it is.
  if (len) next[len - 1] = char(uint8_t(next[len - 1]) + 1);
  CheckScopes(st);
}

}  // namespace

// Order numbers start at 1. 0 and numbers past the last open order give null.
NtxOrder* NtxOrderOf(AreaObj* area, uint16_t n) {
  DbfArea* a = D(area);
  if (n == 0 || n > a->orderCount) return nullptr;
  return static_cast<NtxOrder*>(a->orders[n - 1]);
}

uint16_t NtxCommit(AreaObj* area) { return AreaCall<am::Void>(area, AM_RECORDCOMMIT); }

uint16_t NtxRaise(AreaObj* a, uint16_t genCode, uint16_t subCode, uint16_t flags, const char* file,
                  uint16_t osCode, uint16_t tries) {
  ErrorInfo info;
  memset(&info, 0, sizeof info);
  info.severity = 2;
  info.genCode = genCode;
  info.subCode = subCode;
  info.flags = flags;
  info.filename = file;
  info.osCode = osCode;
  info.tries = tries;
  return AreaCall<am::ErrorFn>(a, AM_ERROR, &info);
}

void NtxNameFromFile(const char* path, char* name) {
  char base[kPathPartMax + 1];
  FileSplitPath(path, nullptr, nullptr, base, nullptr);
  uint32_t n = uint32_t(strlen(base));
  if (n > 10) n = 10;
  StrUpper(name, base, n);
  name[n] = 0;
}

int16_t NtxKeyField(AreaObj* area, const char* keyText) {
  if (!IsValidName(keyText, uint32_t(strlen(keyText)))) return -1;
  char field[kNameMax + 1];
  const char* t = keyText;
  while (*t == ' ' || *t == '\t') ++t;
  uint32_t n = ReadName(t, uint32_t(strlen(t)), field);
  StrUpper(field, field, n);
  int16_t pos = -1;
  for (uint16_t i = 0; i < area->fieldCount; ++i)
    if (strcmp(SymName(area->fields[i].name), field) == 0) pos = int16_t(i);
  return pos;
}

// Locks nest: only the outermost call takes the file lock and reads the header, and each success
// needs one NtxUnlock. An exclusive order needs no lock and returns 0 at once. On a nonzero status
// the lock is not held.
uint16_t NtxLock(AreaObj* area, NtxOrder* o) {
  if (!o || !o->shared) return 0;
  NtxOrderState* st = o->state;
  if (o->lockDepth == 0) {
    uint32_t at = st->byteLock ? kNtxLockByteScheme : st->lock.offset;
    for (uint16_t round = 1;; ++round) {
      bool locked = false;
      // One round makes the set number of attempts with a pause after each failure. Then the error
      // method decides whether another round follows, and the round number goes along as the count
      // of tries.
      for (uint16_t t = 0; t < st->lock.attempts && !locked; ++t) {
        if (FileLock(o->handle, at, 1, 0)) {
          locked = true;
          break;
        }
        if (st->byteLock) EventNotify(EV_SERVICE);
        OsSleep(1);
      }
      if (locked) break;
      // The value 0xFFFF is treated as no system error, which selects subcode 1035 instead of
      // 1031.
      uint16_t os = g_osLastError == 0xFFFF ? 0 : g_osLastError;
      uint16_t s = Raise(area, EG_LOCK, os ? 1031 : 1035, EF_CANRETRY, o->fileName, os, round);
      if (s != 1) return s;
    }
    uint8_t head[12];
    // These 12 bytes hold the signature at 0, the change counter at 2, the root at 4 and the first
    // free page at 8, the layout WriteBack uses.
    if (FileSeek(o->handle, 0, 0) == 0 && FileRead(o->handle, head, 12) == 12) {
      if ((NtxLoad16(head) & NTXF_CHANGING) && !st->changing && !st->damageReported) {
        // Another process died in the middle of changing the tree.
        st->damageReported = true;
        uint16_t s = Raise(area, EG_CORRUPTION, 1012, EF_CANDEFAULT, o->fileName, 0, 1);
        // When the error method refuses to go on, the lock is given back here, because lockDepth
        // is still 0 and NtxUnlock would do nothing.
        if (s) {
          FileLock(o->handle, at, 1, 1);
          return s;
        }
      }
      st->root = NtxLoad32(head + 4);
      o->freePage = NtxLoad32(head + 8);
      uint16_t counter = NtxLoad16(head + 2);
      // An equal counter means the stack still describes the tree, so the position is kept. A
      // different one also calls for a new file end, since pages may have been added.
      if (counter != st->counter) {
        // Another process changed the index: positions are found again.
        st->counter = counter;
        o->fileEnd = FileSeek(o->handle, 0, 2);
        st->depth = 0;
      }
    }
  }
  o->lockDepth++;
  return 0;
}

uint16_t NtxUnlock(AreaObj* area, NtxOrder* o) {
  // A call without a matching lock returns 0 and does not disturb the count.
  if (!o || !o->shared || o->lockDepth == 0) return 0;
  if (--o->lockDepth > 0) return 0;
  NtxOrderState* st = o->state;
  uint32_t at = st->byteLock ? kNtxLockByteScheme : st->lock.offset;
  if (FileLock(o->handle, at, 1, 1)) return 0;
  uint16_t os = g_osLastError == 0xFFFF ? 0 : g_osLastError;
  return Raise(area, EG_LOCK, os ? 1034 : 1038, 0, o->fileName, os, 1);
}

// Puts the position stack back on a record the area already stands on; the key block is evaluated
// against the current record, so the two must agree. True means the record is in the order, even
// if under a wrong key.
bool NtxRelocate(AreaObj* area, NtxOrder* o, uint32_t record) {
  NtxOrderState* st = o->state;
  // In a shared order the key is always computed again, as another process may have changed the
  // record. An exclusive order can reuse the key it cached for the same record.
  if (o->shared || record != st->cachedRecord) {
    if (AreaCall<am::ItemFn>(area, AM_EVALINAREA, st->keyBlock) != 0) InternalError(1240);
    KeyOf(st, area->result, st->currentKey);
    st->cachedRecord = record;
  }
  char key[kNtxMaxKey];
  // The search works on a copy, because walking the tree overwrites currentKey.
  memcpy(key, st->currentKey, st->keyLength);
  uint32_t r = NtxLocate(o, key, st->keyLength, record);
  if (r) return true;
  if (NtxLocate(o, "", 0, record)) {
    // The record is in the order under a key that is not its own: a change
    // of the record reached the table and not this order.
    Raise(area, EG_CORRUPTION, 1210, EF_CANDEFAULT, o->fileName, 0, 1);
    return true;
  }
  // A record may rightly be absent from a unique, FOR or scoped order. In any other order its
  // absence is reported as corruption.
  if (!st->unique && !st->hasFor && !st->scoped) Raise(area, EG_CORRUPTION, 1210, EF_CANDEFAULT, o->fileName, 0, 1);
  // The walk left the last key it passed in the current-key buffer: no
  // record is cached, so that the key of the record the movement arrives at
  // is taken afresh (the key saved for a change must be that record's own).
  st->depth = 0;
  st->cachedRecord = 0;
  return false;
}

// ---- methods ------------------------------------------------------------------

namespace {

uint16_t NtxNew(AreaObj* area) {
  uint16_t s = TableCall<am::Void>(g_ntxSuper, AM_NEW, area);
  if (s) return s;
  // Acquired only after the parent has succeeded, and given back in NtxRelease.
  NtxBuffersAcquire();
  D(area)->curOrder = 0;
  D(area)->orderCount = 0;
  return 0;
}

uint16_t NtxClose(AreaObj* area) {
  if (D(area)->orderCount) {
    NtxCommit(area);
    CloseOrders(area);
  }
  NtxMakingDrop(area);
  return TableCall<am::Void>(g_ntxSuper, AM_CLOSE, area);
}

uint16_t NtxRelease(AreaObj* area) {
  uint16_t s = TableCall<am::Void>(g_ntxSuper, AM_RELEASE, area);
  NtxBuffersRelease();
  return s;
}

uint16_t NtxDriverName(AreaObj*, char* buf) {
  strcpy(buf, "DBFNTX");
  return 0;
}

// The first key inside the scopes of the order (0 when none).
uint32_t FirstInScope(NtxOrder* o) {
  NtxOrderState* st = o->state;
  if (!st->topScope) return NtxSearch(o, "", 0, NTX_FIRST);
  uint32_t rec = NtxSearch(o, st->topKey, st->topLen, NTX_SOFT);
  if (rec && st->bottomScope && OrdCmp(st, st->currentKey, st->bottomKey, st->bottomLen) > 0) rec = 0;
  return rec;
}

// The last key inside the scopes of the order (0 when none).
uint32_t LastInScope(NtxOrder* o) {
  NtxOrderState* st = o->state;
  if (!st->bottomScope) return NtxSearch(o, "", 0, NTX_LAST);
  // The insertion point after every key that does not sort after the
  // bottom scope over its significant length; the key before it is the last
  // one inside the scope.
  NtxSearch(o, st->bottomKey, st->bottomLen, NTX_INSERT);
  return NtxStep(o, -1);
}

// GoTop and GoBottom through the controlling order: its first or last key
// inside the scopes, then past the hidden records in the same direction.
uint16_t GoEnd(AreaObj* area, bool top) {
  NtxOrder* o = Controlling(area);
  if (!o) return TableCall<am::Void>(g_ntxSuper, top ? AM_GOTOP : AM_GOBOTTOM, area);
  NtxCommit(area);
  uint16_t s = NtxLock(area, o);
  if (s) return s;
  area->topFlag = top ? 1 : 0;
  area->bottomFlag = top ? 0 : 1;
  if (o->state->scopeEmpty) return Done(area, o, SuperGoTo(area, 0));
  s = SuperGoTo(area, top ? FirstInScope(o) : LastInScope(o));
  if (s == 0) s = SkipHidden(area, top ? 1 : -1);
  return Done(area, o, s);
}

uint16_t NtxGoTop(AreaObj* area) { return GoEnd(area, true); }
uint16_t NtxGoBottom(AreaObj* area) { return GoEnd(area, false); }

uint16_t NtxGoTo(AreaObj* area, uint32_t n) {
  NtxCommit(area);
  // A move by record number leaves the stack on some other key. Depth 0 makes the next skip find
  // the place again through NtxRelocate.
  if (NtxOrder* o = Controlling(area)) o->state->depth = 0;
  return SuperGoTo(area, n);
}

uint16_t NtxGoToItem(AreaObj* area, Item* item) {
  if (item && (item->type & IM_NUMERIC)) {
    // A fraction is cut off, so 12.9 goes to record 12.
    int32_t n = item->type == IT_DOUBLE ? int32_t(item->d) : item->i;
    return AreaCall<am::GoToFn>(area, AM_GOTO, uint32_t(n));
  }
  return Raise(area, EG_DATATYPE, 1020, 0, nullptr);
}

uint16_t NtxSeek(AreaObj* area, int32_t soft, Item* keyItem, int32_t last) {
  NtxOrder* o = Controlling(area);
  if (!o) return Raise(area, EG_NOORDER, 1020, 0, nullptr);
  NtxCommit(area);
  uint16_t s = NtxLock(area, o);
  if (s) return s;
  DbfArea* a = D(area);
  NtxOrderState* st = o->state;
  Item* key = CellNew(keyItem);  // the value outlives the evaluations below
  if (o->shared) st->cachedRecord = 0;
  KeyOf(st, key, st->searchKey);
  uint32_t n = ItemIsString(key) ? (ItemStrLen(key) < st->keyLength ? ItemStrLen(key) : st->keyLength) : st->keyLength;
  uint32_t rec = NtxSearch(o, st->searchKey, n, soft ? NTX_SOFT : NTX_EXACT);
  if (last && rec) {
    for (;;) {
      uint32_t next = NtxStep(o, 1);
      if (next == 0 || NtxKeyCompare(st->currentKey, st->searchKey, n) != 0) {
        st->depth = 0;  // the stack went past the last match: relocate on the next skip
        break;
      }
      rec = next;
    }
  }
  s = SuperGoTo(area, rec);
  if (s == 0 && (g_set.deleted || area->filterBlock)) s = SkipHidden(area, 1);
  bool found;
  bool stale = false;
  if (!a->onRecord) {
    found = false;
    st->depth = 0;
  } else if (g_set.deleted || area->filterBlock || soft) {
    KeyOf(st, key, st->searchKey);
    if (st->cachedRecord != a->recNo) NtxRelocate(area, o, a->recNo);
    found = NtxKeyCompare(st->searchKey, st->currentKey, n) == 0;
    if (!found && !soft) {
      if (s == 0) s = SuperGoTo(area, 0);
      st->depth = 0;
    }
  } else {
    // The record must hold the key it is filed under: a table changed by
    // another program leaves its index stale, and a seek through it is
    // then reported rather than answered with a record of another key.
    if (AreaCall<am::ItemFn>(area, AM_EVALINAREA, st->keyBlock) != 0) InternalError(1240);
    char own[kNtxMaxKey];
    KeyOf(st, area->result, own);
    KeyOf(st, key, st->searchKey);
    found = NtxKeyCompare(own, st->searchKey, n) == 0;
    if (!found) {
      stale = true;
      if (s == 0) s = SuperGoTo(area, 0);
      st->depth = 0;
      st->cachedRecord = 0;
    }
  }
  CellFree(key);
  area->bof = a->recCount == 0;
  area->found = found;
  s = Done(area, o, s);
  // Raised with the index lock released, as the updates do.
  if (stale && s == 0) s = Raise(area, EG_CORRUPTION, 1210, EF_CANDEFAULT, o->fileName, 0, 1);
  return s;
}

// Works in three stages: find the starting place, count it as a step where it is one, then let
// NtxSkip move the rest. When the count reaches 0, rec is already the destination.
uint16_t NtxSkipPhysical(AreaObj* area, int32_t n) {
  NtxOrder* o = Controlling(area);
  if (!o || n == 0) return TableCall<am::SkipFn>(g_ntxSuper, AM_SKIPPHYSICAL, area, n);
  NtxCommit(area);
  uint16_t s = NtxLock(area, o);
  if (s) return s;
  DbfArea* a = D(area);
  NtxOrderState* st = o->state;
  if (st->scopeEmpty) return Done(area, o, SuperGoTo(area, 0));
  uint32_t rec = 0;
  if (a->onRecord) {
    // A depth other than 0 means the stack still stands on the current record, and no search is
    // needed.
    if (st->depth == 0) {
      if (NtxRelocate(area, o, a->recNo)) {
        rec = st->cachedRecord;
      } else {
        // Not in the order: the movement goes on from its first key, and for
        // an order with a FOR condition arriving there is the first step.
        rec = NtxSearch(o, "", 0, NTX_FIRST);
        // In a FOR order, skipping 1 from a record outside it arrives at the first key and n
        // becomes 0, so nothing more is moved.
        if (st->hasFor && n > 0) --n;
      }
    }
  } else if (n < 0) {
    // From past the end, reaching the last key is the first step back: a skip of -1 stops there,
    // and -3 goes two keys further.
    rec = NtxSearch(o, "", 0, NTX_LAST);
    ++n;
  } else {
    n = 0;
  }
  if (n != 0) rec = NtxSkip(o, n);
  return Done(area, o, SuperGoTo(area, rec));
}

uint16_t NtxRelationsForce(AreaObj* area) {
  DbfArea* a = D(area);
  if (!a->pendingRelation) return 0;
  if (!Controlling(area)) return TableCall<am::Void>(g_ntxSuper, AM_RELATIONSFORCE, area);
  RelationRec* rel = a->pendingRelation;
  // Cleared before the evaluation, so that a call coming back here from the relation's own
  // expression returns at once.
  a->pendingRelation = nullptr;
  uint16_t s = AreaCall<am::RelationFn>(area, AM_RELATIONEVAL, rel);
  // A parent at its end has no value to seek, so this area goes to record 0 as well.
  if (s != 0 || (rel->parent && rel->parent->eof)) return AreaCall<am::GoToFn>(area, AM_GOTO, uint32_t(0));
  return NtxSeek(area, 0, area->result, 0);
}

// The table goes first, then each order's pages, header and file buffers. The status returned is
// the table's.
uint16_t NtxFlush(AreaObj* area) {
  uint16_t s = TableCall<am::Void>(g_ntxSuper, AM_FLUSH, area);
  DbfArea* a = D(area);
  for (uint16_t i = 1; i <= a->orderCount; ++i) {
    NtxOrder* o = NtxOrderOf(area, i);
    NtxCacheFlush(o);
    WriteBack(o);
    FileFlush(o->handle);
  }
  return s;
}

// IndexOpen: the file becomes the next order; the first one opened controls.
uint16_t NtxIndexOpen(AreaObj* area, NtxOrderListRec* rec) {
  DbfArea* a = D(area);
  NtxCommit(area);
  char name[kPathScanMax + 1];
  name[0] = 0;
  if (rec && rec->bag && ItemIsString(rec->bag)) {
    uint32_t n = ItemStrLen(rec->bag);
    if (n > kPathScanMax) n = kPathScanMax;
    memcpy(name, ItemStrText(rec->bag), n);
    name[n] = 0;
  }
  if (a->orderCount >= kNtxMaxOrders) return Raise(area, EG_LIMIT, 1027, 0, name);
  uint32_t mode = 0x1080 | (a->shared ? uint32_t(FO_DENYNONE) : uint32_t(FO_DENYREAD)) | (a->readOnly ? 0u : uint32_t(FO_READWRITE));
  ErrorInfo info;
  memset(&info, 0, sizeof info);
  info.severity = 2;
  info.subCode = 1003;
  info.flags = EF_CANRETRY | EF_CANDEFAULT;
  OsHandle h;
  for (;;) {
    h = FileOpenSearch(name, ".ntx", mode, nullptr, &info);
    if (h != kNoFile) break;
    uint16_t s = AreaCall<am::ErrorFn>(area, AM_ERROR, &info);
    if (s != 1) return s == kStatusStop ? s : 1;
  }
  char full[kPathScanMax * 3 + 8];
  strncpy(full, info.filename ? info.filename : name, sizeof full - 1);
  full[sizeof full - 1] = 0;
  StrUpper(full, full, uint32_t(strlen(full)));

  NtxHeader hd;
  memset(&hd, 0, sizeof hd);
  bool good = FileSeek(h, 0, 0) == 0 && FileRead(h, &hd, kNtxHeaderRead) == kNtxHeaderRead &&
              (hd.signature & (NTXF_INDEX2 | NTXF_INDEX4)) != 0;
  // The geometry must describe pages that hold their items.
  if (good) {
    uint32_t len = hd.keyLength, max = hd.maxKeys;
    good = len >= 1 && len <= kNtxMaxKey && hd.itemSize == len + 8 && max >= 2 &&
           2 + 2 * (max + 1) + (max + 1) * (len + 8) <= kNtxPage;
  }
  char keyText[257], forText[257];
  NtxBoundedText(hd.keyExpr, sizeof hd.keyExpr, keyText);
  NtxBoundedText(hd.forExpr, sizeof hd.forExpr, forText);
  Item* keyBlock = nullptr;
  Item* forBlock = nullptr;
  if (good) {
    good = keyText[0] && AreaCall<am::CompileFn>(area, AM_COMPILE, keyText) == 0;
    if (good) keyBlock = CellNew(area->result);
  }
  if (good && forText[0]) {
    good = AreaCall<am::CompileFn>(area, AM_COMPILE, forText) == 0;
    if (good) forBlock = CellNew(area->result);
  }
  if (!good) {
    if (keyBlock) CellFree(keyBlock);
    FileClose(h);
    return Raise(area, EG_CORRUPTION, 1012, 0, full);
  }

  NtxOrder* o = NtxOrderNew(hd.keyLength, hd.keyDecimals);
  NtxOrderState* st = o->state;
  o->handle = h;
  o->shared = a->shared != 0;
  st->keyBlock = keyBlock;
  st->forBlock = forBlock;
  st->hasFor = forBlock != nullptr;
  st->fieldPos = NtxKeyField(area, keyText);
  o->fileEnd = FileSeek(h, 0, 2);
  st->itemSize = hd.itemSize;
  st->maxKeys = hd.maxKeys;
  st->halfPage = hd.halfPage;
  st->counter = hd.counter;
  st->root = hd.root;
  o->freePage = hd.freePage;
  st->unique = hd.unique != 0;
  st->descending = hd.descending != 0;
  st->scoped = (hd.signature & NTXF_SCOPED) != 0;
  st->byteLock = (hd.signature & NTXF_BYTELOCK) != 0;
  // (A shared open reads the header without the index lock, while another
  // process may be in the middle of a change: the lock checks it.)
  bool unfinished = !o->shared && (hd.signature & NTXF_CHANGING) != 0;
  st->lock.handle = h;
  st->lock.offset = (hd.signature & NTXF_LOCKHIGH) ? kNtxLockOffsetHigh : kNtxLockOffset;
  o->fileName = static_cast<char*>(MemAlloc(uint32_t(strlen(full)) + 1));
  strcpy(o->fileName, full);
  char nameField[11];
  if (NtxBoundedText(hd.orderName, sizeof hd.orderName, nameField) > 0)
    strcpy(st->orderName, nameField);
  else
    NtxNameFromFile(full, st->orderName);
  if (a->orderCount == 0) a->curOrder = 1;
  a->orders[a->orderCount++] = o;
  if (unfinished) {
    // A shared change of the tree was never finished: the order opens (so
    // that it can be rebuilt) and says it is damaged.
    st->damageReported = true;
    uint16_t s = Raise(area, EG_CORRUPTION, 1012, EF_CANDEFAULT, full, 0, 1);
    if (s) return s;
  }
  return NtxGoTop(area);
}

uint16_t NtxIndexCloseAll(AreaObj* area) {
  uint16_t s = NtxCommit(area);
  // The orders are closed even if the commit failed; its status is still returned.
  CloseOrders(area);
  return s;
}

uint16_t NtxIndexSelect(AreaObj* area, NtxOrderListRec* rec) {
  DbfArea* a = D(area);
  NtxOrder* cur = Controlling(area);
  // The old name is stored before anything changes, so a call without a selector is a plain query.
  SetTextZ(rec->result, cur ? cur->state->orderName : "");
  const Item* sel = rec->order;
  if (!sel || sel->type == IT_NIL) return 0;
  int32_t n;
  if (ItemIsString(sel)) {
    if (ItemStrLen(sel) == 0) {
      n = 0;
    } else {
      n = SelectOrder(area, sel);
      // An unknown name leaves the present order in control and is not an error. An empty name or
      // the number 0 selects natural order.
      if (n == 0) return 0;
    }
  } else if (sel->type & IM_NUMERIC) {
    n = ItemGetLong(sel);
  } else {
    return 0;
  }
  if (a->orderCount == 0 || n < 0 || n > int32_t(a->orderCount) || n == a->curOrder) return 0;
  NtxCommit(area);
  // Both stacks are dropped: the old order's goes stale while another one controls, and the new
  // order's may date from an earlier position.
  if (cur) cur->state->depth = 0;
  a->curOrder = uint16_t(n);
  if (NtxOrder* o = Controlling(area)) o->state->depth = 0;
  return 0;
}

uint16_t NtxIndexInfo(AreaObj* area, uint16_t code, NtxOrderListRec* rec) {
  DbfArea* a = D(area);
  // When nothing is selected, o and st are null, and each case below must cope with that.
  uint16_t n = SelectOrder(area, rec->order);
  NtxOrder* o = NtxOrderOf(area, n);
  NtxOrderState* st = o ? o->state : nullptr;
  switch (code) {
    case OI_FOR:
    case OI_KEY: {
      NtxHeader h;
      char text[257] = "";
      if (o && ReadHeader(o, &h)) NtxBoundedText(code == OI_FOR ? h.forExpr : h.keyExpr, 256, text);
      SetTextZ(rec->result, text);
      return 0;
    }
    case OI_POSITION: {
      // A numeric value turns the query into a move to that position in the order.
      if (rec->value && (rec->value->type & IM_NUMERIC)) {
        rec->result = nullptr;
        if (!o) return 0;
        NtxCommit(area);
        uint16_t s = NtxLock(area, o);
        if (s) return 0;
        int32_t k = ItemGetLong(rec->value);
        uint32_t target = 0;
        // Positions count from 1. Zero, a negative number or an empty scope sends the area to
        // record 0.
        if (!st->scopeEmpty && k > 0) target = NtxWalkTo(o, uint32_t(k), nullptr);
        if (NtxOrder* c = Controlling(area)) c->state->depth = 0;
        SuperGoTo(area, target);
        NtxUnlock(area, o);
        return 0;
      }
      uint32_t pos = 0;
      // The phantom record and records outside the table have no position, and 0 is reported for
      // them.
      if (o && a->onRecord && a->recNo != 0 && a->recNo <= a->recCount && !st->scopeEmpty) {
        NtxCommit(area);
        if (NtxLock(area, o) == 0) {
          NtxRelocate(area, o, a->recNo);
          bool found = false, ok = true;
          uint32_t seen = NtxWalkCount(o, a->recNo, &found, &ok);
          pos = ok ? seen : 0;
          // Counting walks the tree, so the stack no longer stands on the current record.
          st->depth = 0;
          NtxUnlock(area, o);
        }
      }
      if (rec->result) ItemSetLong(rec->result, int32_t(pos));
      return 0;
    }
    case OI_NAME:
      SetTextZ(rec->result, st ? st->orderName : "");
      return 0;
    case OI_NUMBER:
      if (rec->result) ItemSetLong(rec->result, n);
      return 0;
    case OI_FILE:
      SetTextZ(rec->result, o ? o->fileName : "");
      return 0;
    case OI_EXT:
      SetTextZ(rec->result, ".NTX");
      return 0;
    case OI_KEYCOUNT: {
      uint32_t count = 0;
      if (o && !st->scopeEmpty) {
        NtxCommit(area);
        if (NtxLock(area, o) == 0) {
          bool ok = true;
          // With record 0 there is none to stop at, and the walk counts the keys to the end. A
          // failed walk is reported as 0.
          count = NtxWalkCount(o, 0, nullptr, &ok);
          if (!ok) count = 0;
          NtxUnlock(area, o);
        }
      }
      if (rec->result) ItemSetLong(rec->result, int32_t(count));
      return 0;
    }
    case OI_SCOPETOP:
    case OI_SCOPEBOTTOM:
    case OI_SCOPETOPCLEAR:
    case OI_SCOPEBOTTOMCLEAR:
      if (!st) {
        rec->result = nullptr;
        return 0;
      }
      // The test relies on the order of the codes: both clearing codes must be numbered from
      // OI_SCOPETOPCLEAR upward, above the two that set a scope.
      ScopeOp(st, code == OI_SCOPETOP || code == OI_SCOPETOPCLEAR, code >= OI_SCOPETOPCLEAR, rec->value, rec);
      return 0;
    default:
      rec->result = nullptr;
      return 0;
  }
}

uint16_t NtxSortMethod(AreaObj* area, void* rec) {
  DbfArea* a = D(area);
  uint16_t saved = a->curOrder;
  // With no controlling order, the moves the parent makes through the area follow record numbers.
  // The order is put back afterwards with its stack dropped, since the record position may have
  // changed.
  a->curOrder = 0;
  uint16_t s = TableCall<uint16_t (*)(AreaObj*, void*)>(g_ntxSuper, AM_SORT, area, rec);
  a->curOrder = saved;
  if (NtxOrder* o = Controlling(area)) o->state->depth = 0;
  return s;
}

uint16_t NtxPack(AreaObj* area) {
  uint16_t s = TableCall<am::Void>(g_ntxSuper, AM_PACK, area);
  if (s) return s;
  // Packing changes record numbers, so the numbers stored beside the keys are no longer valid. If
  // the parent fails, the orders are left alone.
  return AreaCall<am::Void>(area, AM_INDEXREBUILD);
}

uint16_t NtxZap(AreaObj* area) {
  uint16_t s = TableCall<am::Void>(g_ntxSuper, AM_ZAP, area);
  if (s) return s;
  // The table is empty now, so each order ends up with a single empty page.
  return AreaCall<am::Void>(area, AM_INDEXREBUILD);
}

}  // namespace

// Creation and rebuilding (ntx/build.cpp).
uint16_t NtxIndexCondition(AreaObj* area);
uint16_t NtxIndexCreate(AreaObj* area, NtxCreateRec* rec);
uint16_t NtxIndexRebuild(AreaObj* area);

// Replaces only the slots named here and those NtxMaintainMethods adds; the rest of the table
// stays as the caller passed it.
void NtxOwnMethods(AreaMethod* own) {
  own[AM_GOBOTTOM] = AreaMethodOf(NtxGoBottom);
  own[AM_GOTO] = AreaMethodOf(NtxGoTo);
  own[AM_GOTOITEM] = AreaMethodOf(NtxGoToItem);
  own[AM_GOTOP] = AreaMethodOf(NtxGoTop);
  own[AM_SEEK] = AreaMethodOf(NtxSeek);
  own[AM_SKIPPHYSICAL] = AreaMethodOf(NtxSkipPhysical);
  own[AM_FLUSH] = AreaMethodOf(NtxFlush);
  own[AM_CLOSE] = AreaMethodOf(NtxClose);
  own[AM_NEW] = AreaMethodOf(NtxNew);
  own[AM_RELEASE] = AreaMethodOf(NtxRelease);
  own[AM_DRIVERNAME] = AreaMethodOf(NtxDriverName);
  own[AM_PACK] = AreaMethodOf(NtxPack);
  own[AM_SORT] = AreaMethodOf(NtxSortMethod);
  own[AM_ZAP] = AreaMethodOf(NtxZap);
  own[AM_RELATIONSFORCE] = AreaMethodOf(NtxRelationsForce);
  own[AM_INDEXOPEN] = AreaMethodOf(NtxIndexOpen);
  own[AM_INDEXCLOSEALL] = AreaMethodOf(NtxIndexCloseAll);
  own[AM_INDEXSELECT] = AreaMethodOf(NtxIndexSelect);
  own[AM_INDEXREBUILD] = AreaMethodOf(NtxIndexRebuild);
  own[AM_INDEXCONDITION] = AreaMethodOf(NtxIndexCondition);
  own[AM_INDEXCREATE] = AreaMethodOf(NtxIndexCreate);
  own[AM_INDEXINFO] = AreaMethodOf(NtxIndexInfo);
  NtxMaintainMethods(own);
}
