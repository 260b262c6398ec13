// Creating and building NTX orders: the order condition of the next
// creation, IndexCreate (the file, its header and the key geometry taken
// from the phantom record), NtxBuild (the table's keys through the record
// sorter into the bottom-up tree builder) and IndexRebuild.
// Layer: ntx (calls dbf/ through the parent table copy and the sorter, rdd/,
// errors/, os/).
#include <cstring>
#include <initializer_list>

#include "builtins/strings.h"
#include "core/mem.h"
#include "dbf/dbf.h"
#include "dbf/sort.h"
#include "errors/errors.h"
#include "ntx/ntxdriver.h"
#include "os/filesearch.h"
#include "vm/vm.h"

// One condition is held for the whole process. NtxIndexCondition fills or clears it,
// NtxIndexCreate reads it to shape the order, and NtxBuild takes its progress block from it,
// during a rebuild too. It owns its text and its three block cells.
NtxCondition g_ntxCondition;

namespace {

// An index file being made: from its creation until its order is built or
// given up. The records live on IndexCreate's own native stack, innermost
// first (a key or condition block may create another index).
struct NtxMaking {
  AreaObj* area;
  NtxOrder* order;
  NtxMaking* outer;
  char path[kPathScanMax * 3 + 8];  // as created (the order's name is upper-cased)
};
NtxMaking* s_making = nullptr;

void MakingPop(NtxMaking* m) {
  for (NtxMaking** p = &s_making; *p; p = &(*p)->outer)
    if (*p == m) {
      *p = m->outer;
      return;
    }
}

// A file this creation made and could not finish: closed, removed, and its
// order freed (nothing else has seen it).
void Discard(NtxMaking* m) {
  NtxOrder* o = m->order;
  m->order = nullptr;
  if (!o) return;
  if (o->handle != kNoFile) {
    FileClose(o->handle);
    o->handle = kNoFile;
  }
  FileDelete(m->path);
  NtxOrderFree(o);
}

}  // namespace

void NtxMakingDrop(AreaObj* area) {
  for (NtxMaking** p = &s_making; *p;) {
    NtxMaking* m = *p;
    if (m->area != area) {
      p = &m->outer;
      continue;
    }
    *p = m->outer;
    Discard(m);
  }
}

// The final memset nulls the freed pointers, so clearing twice in a row does no harm.
void NtxConditionClear() {
  NtxCondition& c = g_ntxCondition;
  if (c.forText) MemFree(c.forText);
  for (Item* cell : {c.forBlock, c.whileBlock, c.evalBlock})
    if (cell) CellFree(cell);
  memset(&c, 0, sizeof c);
}

// A missing argument or one of the wrong type leaves its field at zero. A WHILE block, an eval
// step or a start position given alone does not raise set.
void NtxConditionSet(Item* const args[11]) {
  NtxConditionClear();
  NtxCondition& c = g_ntxCondition;
  auto of = [&](int i, uint16_t mask) -> Item* {
    Item* it = args[i];
    return it && (it->type & mask) && (mask != IT_STRING || ItemIsString(it)) ? it : nullptr;
  };
  if (Item* t = of(0, IT_STRING)) {
    uint32_t n = ItemStrLen(t);
    c.forText = static_cast<char*>(MemAlloc(n + 1));
    memcpy(c.forText, ItemStrText(t), n);
    c.forText[n] = 0;
    c.set = true;
  }
  if (Item* b = of(1, IT_BLOCK)) {
    c.forBlock = CellNew(b);
    c.set = true;
  }
  if (Item* l = of(2, IT_LOGICAL)) {
    c.all = l->i != 0;
    if (c.all) c.set = true;
  }
  if (Item* b = of(3, IT_BLOCK)) c.whileBlock = CellNew(b);
  if (Item* b = of(4, IT_BLOCK)) {
    c.evalBlock = CellNew(b);
    c.set = true;
  }
  if (Item* v = of(5, IM_NUMERIC)) {
    int32_t n = ItemGetLong(v);
    c.evalStep = n < 0 ? 0 : n;
  }
  if (Item* v = of(6, IM_NUMERIC)) c.start = ItemGetLong(v);
  if (Item* v = of(7, IM_NUMERIC)) {
    int32_t n = ItemGetLong(v);
    c.next = n < 0 ? 0 : n;
    // Zero and negative are both stored as 0, but only zero raises set. NEXT 5 gives next 5 and
    // counts as a scope; NEXT 0 raises set without being a scope; NEXT -1 does neither.
    if (n >= 0) c.set = true;
  }
  if (Item* v = of(8, IM_NUMERIC)) {
    int32_t n = ItemGetLong(v);
    c.record = n < 0 ? 0 : n;
    if (n >= 0) c.set = true;
  }
  if (Item* l = of(9, IT_LOGICAL)) {
    c.rest = l->i != 0;
    if (c.rest) c.set = true;
  }
  if (Item* l = of(10, IT_LOGICAL)) {
    c.descending = l->i != 0;
    if (c.descending) c.set = true;
  }
  // A FOR condition or a descending flag alone is not a scope. The difference matters in
  // NtxIndexCreate, which closes the open orders before the build unless the condition is scoped.
  c.scoped = c.set && (c.all || c.whileBlock || c.next > 0 || c.record > 0 || c.rest);
}

namespace {

inline DbfArea* D(AreaObj* a) { return AsDbf(a); }
// Goes straight to the parent's method, so the walk follows record numbers and bypasses NtxGoTo
// with its commit.
inline uint16_t SuperGoTo(AreaObj* a, uint32_t n) { return TableCall<am::GoToFn>(g_ntxSuper, AM_GOTO, a, n); }

inline uint16_t Raise(AreaObj* a, uint16_t genCode, uint16_t subCode, uint16_t flags, const char* file) {
  return NtxRaise(a, genCode, subCode, flags, file);
}

// Evaluates a block with the area current; true when it succeeded.
inline bool Eval(AreaObj* area, Item* block) { return AreaCall<am::ItemFn>(area, AM_EVALINAREA, block) == 0; }

}  // namespace

uint16_t NtxBuild(AreaObj* area, NtxOrder* o) {
  DbfArea* a = D(area);
  NtxOrderState* st = o->state;
  uint32_t count = 0;
  AreaCall<am::RecCountFn>(area, AM_RECCOUNT, &count);
  if (count == 0) {
    NtxWriteEmptyTree(o);
    NtxCacheFlush(o);
    st->changing = false;
    NtxWriteHeaderUpdate(o);
    st->damageReported = false;
    st->headerDirty = o->shared;
    return 0;
  }
  Sorter s;
  if (NtxSorterInit(&s, o, count) != 0) InternalError(4110);
  SortInputClear(&s);

  // A key that is one character or numeric field is read from the record.
  bool direct = false;
  uint16_t fieldOffset = 0;
  bool numeric = false;
  if (st->fieldPos >= 0 && st->fieldPos < int16_t(area->fieldCount)) {
    const FieldBinding& f = area->fields[st->fieldPos];
    if ((f.type == IT_STRING || f.type == IT_DOUBLE) && f.length == st->keyLength) {
      direct = true;
      numeric = f.type == IT_DOUBLE;
      fieldOffset = a->fieldOffsets[st->fieldPos];
    }
  }
  NtxCondition& cond = g_ntxCondition;
  int32_t evalCount = cond.evalStep;
  bool stopped = false;
  uint32_t counted = 0;
  char rec[kNtxMaxKey + 4];
  for (SuperGoTo(area, 1); a->onRecord; SuperGoTo(area, a->recNo + 1)) {
    bool included = true;
    if (st->forBlock)
      included = Eval(area, st->forBlock) && area->result->type == IT_LOGICAL && area->result->i != 0;
    if (included) {
      if (direct) {
        uint16_t deleted;
        AreaCall<am::OutLogical>(area, AM_DELETED, &deleted);  // reads the record when needed
        memcpy(rec, a->record + fieldOffset, st->keyLength);
        if (numeric) NtxNumericKey(rec, st->keyLength);
      } else {
        if (!Eval(area, st->keyBlock)) InternalError(1240);
        if (!NtxKeyFromItem(area->result, rec, st->keyLength, st->keyDecimals)) InternalError(1242);
      }
      uint32_t r = a->recNo;
      memcpy(rec + st->keyLength, &r, 4);
      SortAdd(&s, rec);
      ++counted;
    }
    if (cond.evalBlock && --evalCount < 1) {
      if (!Eval(area, cond.evalBlock) || (area->result->type == IT_LOGICAL && area->result->i == 0)) {
        stopped = true;
        break;
      }
      evalCount = cond.evalStep;
    }
    EventNotify(EV_SERVICE);
  }
  if (!stopped && s.input->count) SortFlushInput(&s);
  uint16_t status = NtxLock(area, o);
  bool ok = true;
  if (!stopped && counted)
    NtxBuildFromSorter(o, &s, &ok);
  else
    ok = NtxWriteEmptyTree(o);
  st->changing = false;  // a rebuilt tree is whole again
  if (!NtxCacheFlush(o)) ok = false;  // a built tree is in the file at once
  if (!NtxWriteHeaderUpdate(o)) ok = false;
  st->damageReported = false;
  st->headerDirty = false;
  st->depth = 0;
  st->cachedRecord = 0;
  if (status == 0) status = NtxUnlock(area, o);
  SortFree(&s);
  if (!ok && status == 0) status = Raise(area, EG_WRITE, 1137, 0, o->fileName);
  return status;
}

uint16_t NtxIndexCondition(AreaObj*) {
  Item* args[11];
  bool any = false;
  for (uint16_t i = 0; i < 11; ++i) {
    args[i] = ParamItem(uint16_t(i + 1), IM_ANY);
    if (args[i]) any = true;
  }
  if (!any)
    NtxConditionClear();
  else
    NtxConditionSet(args);
  return 0;
}

uint16_t NtxIndexCreate(AreaObj* area, NtxCreateRec* rec) {
  DbfArea* a = D(area);
  NtxCondition& cond = g_ntxCondition;
  if (!rec || !rec->fileName || !rec->fileName[0]) return ErrorRaiseArg("DBCMD", 1006, 0);
  uint16_t s = NtxCommit(area);
  if (s) return s;
  if (!(cond.set && cond.scoped)) {
    s = AreaCall<am::Void>(area, AM_INDEXCLOSEALL);
    if (s) return s;
  }
  // The key block, compiled from the text when none is given.
  char keyText[257] = "";
  if (rec->keyText && ItemIsString(rec->keyText)) {
    uint32_t n = ItemStrLen(rec->keyText);
    if (n > 256) n = 256;
    memcpy(keyText, ItemStrText(rec->keyText), n);
    keyText[n] = 0;
  }
  Item* keyBlock;
  if (rec->keyBlock && rec->keyBlock->type == IT_BLOCK) {
    keyBlock = CellNew(rec->keyBlock);
  } else {
    s = AreaCall<am::CompileFn>(area, AM_COMPILE, keyText);
    if (s) return s;
    keyBlock = CellNew(area->result);
  }
  // The key geometry from the value at the phantom record.
  s = SuperGoTo(area, 0);
  if (s == 0) s = AreaCall<am::ItemFn>(area, AM_EVALINAREA, keyBlock);
  if (s) {
    CellFree(keyBlock);
    return s;
  }
  const Item* v = area->result;
  uint32_t keyLength = 0, decimals = 0;
  switch (v->type) {
    case IT_DATE: keyLength = 8; break;
    case IT_INTEGER:
    case IT_DOUBLE:
      keyLength = v->width > 256 ? 256 : v->width;
      decimals = v->decimals > 254 ? 254 : v->decimals;
      break;
    case IT_LOGICAL: keyLength = 1; break;
    case IT_STRING:
    case IT_MEMO: keyLength = ItemStrLen(v) > 256 ? 256 : ItemStrLen(v); break;
    default: break;
  }
  if (keyLength == 0) {
    CellFree(keyBlock);
    return Raise(area, EG_DATAWIDTH, 1026, 0, rec->fileName);
  }
  NtxOrder* o = NtxOrderNew(uint16_t(keyLength), uint16_t(decimals));
  NtxOrderState* st = o->state;
  st->keyBlock = keyBlock;
  st->root = kNtxPage;
  st->counter = 1;
  st->headerDirty = true;
  st->unique = rec->unique != 0;
  st->scoped = cond.set && cond.scoped;
  const char* forText = "";
  if (cond.set) {
    st->descending = cond.descending;
    if (cond.forText) forText = cond.forText;
    if (cond.forBlock) {
      st->forBlock = CellNew(cond.forBlock);
    } else if (forText[0]) {
      // A FOR text without a block: the text is the condition.
      if (AreaCall<am::CompileFn>(area, AM_COMPILE, forText) == 0) st->forBlock = CellNew(area->result);
    }
    st->hasFor = st->forBlock != nullptr || forText[0] != 0;
  }
  o->shared = a->shared != 0;

  ErrorInfo info;
  memset(&info, 0, sizeof info);
  info.severity = 2;
  info.subCode = 1006;
  info.flags = EF_CANRETRY | EF_CANDEFAULT;
  for (;;) {
    o->handle = FileOpenSearch(rec->fileName, ".ntx", 0x1182, nullptr, &info);
    if (o->handle != kNoFile) break;
    s = AreaCall<am::ErrorFn>(area, AM_ERROR, &info);
    if (s != 1) {
      NtxOrderFree(o);
      NtxConditionClear();
      return s == kStatusStop ? s : 1;
    }
  }
  st->lock.handle = o->handle;
  // From here the file is this creation's: it goes again unless the order
  // is built, even when an error on the way ends the program.
  NtxMaking making = {area, o, s_making, ""};
  s_making = &making;
  char full[sizeof making.path];
  strncpy(full, info.filename ? info.filename : rec->fileName, sizeof full - 1);
  full[sizeof full - 1] = 0;
  strcpy(making.path, full);
  StrUpper(full, full, uint32_t(strlen(full)));
  o->fileName = static_cast<char*>(MemAlloc(uint32_t(strlen(full)) + 1));
  strcpy(o->fileName, full);

  char orderName[11] = "";
  if (rec->orderName && rec->orderName[0]) {
    uint32_t n = uint32_t(strlen(rec->orderName));
    if (n > 10) n = 10;
    memcpy(orderName, rec->orderName, n);
    orderName[n] = 0;
  }
  bool written = NtxWriteNewHeader(o, keyText, forText, orderName);
  if (orderName[0]) {
    StrUpper(st->orderName, orderName, uint32_t(strlen(orderName)));
    st->orderName[strlen(orderName)] = 0;
  } else {
    NtxNameFromFile(full, st->orderName);
  }
  st->fieldPos = NtxKeyField(area, keyText);
  if (!written) {
    // The failure is reported as a write error naming the file.
    s = Raise(area, EG_WRITE, 1137, 0, o->fileName);
    MakingPop(&making);
    Discard(&making);
    NtxConditionClear();
    return s ? s : 1137;
  }
  s = NtxBuild(area, o);
  AreaCall<am::Void>(area, AM_INDEXCLOSEALL);
  NtxConditionClear();
  MakingPop(&making);
  if (s == 0) {
    a->orders[0] = o;
    a->orderCount = 1;
    a->curOrder = 1;
    return AreaCall<am::Void>(area, AM_GOTOP);
  }
  // A tree that could not be built is no index: its file goes.
  Discard(&making);
  return s;
}

// Rebuilds each order in its own file, and stops at the first one that fails. NtxPack and NtxZap
// end here through the area's method table.
uint16_t NtxIndexRebuild(AreaObj* area) {
  DbfArea* a = D(area);
  uint16_t s = NtxCommit(area);
  if (s) return s;
  for (uint16_t i = 1; i <= a->orderCount && s == 0; ++i) {
    NtxOrder* o = NtxOrderOf(area, i);
    NtxOrderState* st = o->state;
    st->depth = 0;
    st->root = kNtxPage;
    o->freePage = 0;
    st->cachedRecord = 0;
    st->headerDirty = true;
    FileSeek(o->handle, int32_t(kNtxPage), 0);
    FileWrite(o->handle, "", 0);  // cuts the file after the header
    NtxCacheDrop(o);
    // The builder appends at fileEnd, so it must match the shortened file. The cached pages and
    // the free-page list described the old tree and are given up with it.
    o->fileEnd = kNtxPage;
    s = NtxBuild(area, o);
  }
  NtxConditionClear();
  if (s) return s;
  return AreaCall<am::Void>(area, AM_GOTOP);
}
