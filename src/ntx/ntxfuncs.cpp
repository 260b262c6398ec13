// The xBase functions of indexes: creating an index (with its conditions),
// opening index files into the current area, closing them, choosing the
// controlling order, rebuilding, seeking by key, the order information and
// sorting a table into another. Each calls the current area's methods and
// leaves its answer in the return item. Layer: ntx (calls rdd/ for the area
// methods, core/ for parameters and results, errors/, vm/ for the call
// status).
//
// A method or raise that asks to unwind sets the call status, so the
// unwinding reaches the caller's execution loop.
#include <cstring>

#include "builtins/settings.h"
#include "builtins/strings.h"
#include "core/mem.h"
#include "core/natives.h"
#include "core/symbols.h"
#include "dbf/sort.h"
#include "errors/errors.h"
#include "ntx/ntxdriver.h"
#include "vm/vm.h"

namespace {

inline uint16_t Pass(uint16_t status) {
  if (status == kStatusStop) g_callStatus = kStatusStop;
  return status;
}

// The current area, or null after raising the no-area error.
AreaObj* Area() {
  AreaObj* a = AreaCurrent();
  if (!a) Pass(ErrorRaiseNoArea("DBCMD", 2001));
  return a;
}

// A parameter's text copied into buf (size bytes with the NUL), or null.
const char* TextParam(uint16_t n, char* buf, uint32_t size) {
  Item* it = ParamItem(n, IM_ANY);
  if (!it || !ItemIsString(it)) return nullptr;
  uint32_t len = ItemStrLen(it);
  if (len >= size) len = size - 1;
  memcpy(buf, ItemStrText(it), len);
  buf[len] = 0;
  return buf;
}

Item* TypedParam(uint16_t n, uint16_t mask) {
  Item* it = ParamItem(n, IM_ANY);
  if (!it) return nullptr;
  if (mask == IT_STRING) return ItemIsString(it) ? it : nullptr;
  return (it->type & mask) ? it : nullptr;
}

// Calls IndexInfo with the order selector and new value given; the answer
// (NIL for none) goes to the return item.
void OrderInfo(AreaObj* a, uint16_t code, Item* order, Item* value) {
  Item nil;
  ItemSetNil(&nil);
  Item* result = CellNew(&nil);
  NtxOrderListRec rec{nullptr, order, result, value};
  uint16_t s = AreaCall<uint16_t (*)(AreaObj*, uint16_t, NtxOrderListRec*)>(a, AM_INDEXINFO, code, &rec);
  if (rec.result)
    *RETURN_ITEM = *result;
  else
    ItemSetNil(RETURN_ITEM);
  CellFree(result);
  Pass(s);
}

}  // namespace

// DBMAKEINDEX(file, keyText, [keyBlock], [unique], [orderName], [forText],
// [forBlock], [whileBlock], [evalBlock], [evalStep], [descending]): creates
// an index file over the current area, builds it, and makes it the area's
// only and controlling order. Conditions given here replace any set with
// DBINDEXCOND. The answer is .T. when the order was built.
void Fn_DBMAKEINDEX() {
  ReturnLogical(0);
  AreaObj* a = Area();
  if (!a) return;
  char file[1024], name[16];
  const char* fileName = TextParam(1, file, sizeof file);
  Item* keyText = TypedParam(2, IT_STRING);
  Item* keyBlock = TypedParam(3, IT_BLOCK);
  Item* unique = TypedParam(4, IT_LOGICAL);
  const char* orderName = TextParam(5, name, sizeof name);
  bool any = false;
  for (uint16_t i = 6; i <= 11; ++i) {
    Item* it = ParamItem(i, IM_ANY);
    if (it && it->type != IT_NIL) any = true;
  }
  if (any) {
    Item* args[11] = {};
    args[0] = TypedParam(6, IT_STRING);
    args[1] = TypedParam(7, IT_BLOCK);
    args[3] = TypedParam(8, IT_BLOCK);
    args[4] = TypedParam(9, IT_BLOCK);
    args[5] = TypedParam(10, IM_NUMERIC);
    args[10] = TypedParam(11, IT_LOGICAL);
    NtxConditionSet(args);
  }
  if (!keyText && !keyBlock) {
    Pass(ErrorRaiseArg("DBCMD", 1006, 0));
    return;
  }
  Item empty;
  if (!keyText) {
    // A block alone: the key text stays empty.
    NewString(0);
    empty = *RETURN_ITEM;
    keyText = CellNew(&empty);
  }
  NtxCreateRec rec{nullptr, fileName, orderName, uint8_t(unique && unique->i ? 1 : 0), keyBlock, keyText};
  uint16_t s = AreaCall<uint16_t (*)(AreaObj*, NtxCreateRec*)>(a, AM_INDEXCREATE, &rec);
  if (keyText != TypedParam(2, IT_STRING)) CellFree(keyText);
  ReturnLogical(s == 0);
  Pass(s);
}

// DBINDEXCOND([forText], [forBlock], [all], [whileBlock], [evalBlock],
// [evalStep], [startRecord], [next], [record], [rest], [descending]): the
// conditions of the next index creation; without arguments they are cleared.
void Fn_DBINDEXCOND() {
  AreaObj* a = Area();
  if (!a) return;
  Pass(AreaCall<am::Void>(a, AM_INDEXCONDITION));
}

// DBOPENINDEX(file, ...): opens index files into the current area, each as
// its next order; the first order of the area controls. .T. when all opened.
void Fn_DBOPENINDEX() {
  ReturnLogical(0);
  AreaObj* a = Area();
  if (!a) return;
  uint16_t s = 0;
  for (uint16_t i = 1; i <= g_argc && s == 0; ++i) {
    Item* file = TypedParam(i, IT_STRING);
    if (!file) continue;
    NtxOrderListRec rec{file, nullptr, nullptr, nullptr};
    s = AreaCall<uint16_t (*)(AreaObj*, NtxOrderListRec*)>(a, AM_INDEXOPEN, &rec);
  }
  ReturnLogical(s == 0);
  Pass(s);
}

// DBCLOSEINDEXES(): closes every index of the current area (physical order).
void Fn_DBCLOSEINDEXES() {
  AreaObj* a = Area();
  if (!a) return;
  Pass(AreaCall<am::Void>(a, AM_INDEXCLOSEALL));
}

// DBPICKORDER([order]): the controlling order's name ("" without one); with
// a name or number, that order controls (0 or "": physical order).
void Fn_DBPICKORDER() {
  ReturnCString("");
  AreaObj* a = Area();
  if (!a) return;
  Item nil;
  ItemSetNil(&nil);
  Item* result = CellNew(&nil);
  Item* order = ParamItem(1, IM_ANY);
  if (order && order->type == IT_NIL) order = nullptr;
  NtxOrderListRec rec{nullptr, order, result, nullptr};
  uint16_t s = AreaCall<uint16_t (*)(AreaObj*, NtxOrderListRec*)>(a, AM_INDEXSELECT, &rec);
  *RETURN_ITEM = *result;
  CellFree(result);
  Pass(s);
}

// DBREINDEX(): rebuilds every order of the current area.
void Fn_DBREINDEX() {
  AreaObj* a = Area();
  if (!a) return;
  Pass(AreaCall<am::Void>(a, AM_INDEXREBUILD));
}

// DBORDERINFO(code, [order], [value]): the order information of a code
// (1 FOR text, 2 key text, 3 key position or go to one, 5 name, 6 number,
// 7 file, 8 extension, 26 key count, 39/40 set the top/bottom scope, 41/42
// clear them); NIL when there is no answer.
void Fn_DBORDERINFO() {
  AreaObj* a = Area();
  if (!a) return;
  Item* code = TypedParam(1, IM_NUMERIC);
  if (!code) {
    Pass(ErrorRaiseArg("DBCMD", 1001, 0));
    return;
  }
  Item* order = ParamItem(2, IM_ANY);
  Item* value = ParamItem(3, IM_ANY);
  OrderInfo(a, uint16_t(ItemGetLong(code)), order, value && value->type != IT_NIL ? value : nullptr);
}

// DBKEYCOUNT([order]) and DBKEYNO([order]): the number of keys of an order,
// and the position of the current record in it.
void Fn_DBKEYCOUNT() {
  if (AreaObj* a = Area()) OrderInfo(a, OI_KEYCOUNT, ParamItem(1, IM_ANY), nullptr);
}
void Fn_DBKEYNO() {
  if (AreaObj* a = Area()) OrderInfo(a, OI_POSITION, ParamItem(1, IM_ANY), nullptr);
}

// DBFINDKEY(key, [soft], [last]): seeks the key in the controlling order;
// the answer is the found flag.
void Fn_DBFINDKEY() {
  ReturnLogical(0);
  AreaObj* a = Area();
  if (!a) return;
  int32_t last = 0;
  if (g_argc >= 3) {
    Item* p = ParamItem(3, IM_ANY);
    if (p->type == IT_LOGICAL)
      last = p->i;
    else if (p->type != IT_NIL) {
      Pass(ErrorRaiseArg("DBCMD", 1001, 0));
      return;
    }
  }
  int32_t soft = g_set.softSeek;
  if (g_argc >= 2) {
    Item* p = ParamItem(2, IM_ANY);
    if (p->type == IT_LOGICAL) {
      soft = p->i;
    } else if (p->type != IT_NIL) {
      Pass(ErrorRaiseArg("DBCMD", 1001, 0));
      return;
    }
  }
  Item* key = ParamItem(1, IM_ANY);
  if (!key || (!(key->type & (uint16_t(IM_NUMERIC) | IT_DATE | IT_LOGICAL)) && !ItemIsString(key))) {
    Pass(ErrorRaiseArg("DBCMD", 1001, 0));
    return;
  }
  Item* copy = CellNew(key);
  ItemClearMemo(copy);
  if ((copy->type & IM_NUMERIC) && copy->width == 0) NumberWidth(copy);
  uint16_t s = AreaCall<am::SeekFn>(a, AM_SEEK, soft, copy, last);
  CellFree(copy);
  ReturnLogical(a->found);
  Pass(s);
}

// DBSORTTO(target, fields, [forBlock], [whileBlock], [next], [record],
// [rest]): appends the records of the current area's scope to the table open
// in the target area (a number or an alias; same record layout), in the
// order of the fields given by name; a field given as {name, .T.} sorts
// descending.
void Fn_DBSORTTO() {
  AreaObj* a = Area();
  if (!a) return;
  Item* target = ParamItem(1, IM_ANY);
  Item* fields = TypedParam(2, IT_ARRAY);
  AreaObj* t = nullptr;
  if (target && (target->type & IM_NUMERIC)) {
    t = AreaAt(uint16_t(ItemGetLong(target)));
  } else if (target && ItemIsString(target)) {
    char name[kNameMax + 1];
    uint32_t n = ItemStrLen(target);
    if (n > kNameMax) n = kNameMax;
    memcpy(name, ItemStrText(target), n);
    name[n] = 0;
    if (DynSym* sym = SymbolFindTrimmed(name)) t = sym->area && sym->area < kAreaCount ? AreaAt(sym->area) : nullptr;
  }
  if (!t || !fields) {
    Pass(ErrorRaiseArg("DBCMD", 1001, 0));
    return;
  }
  uint32_t count = ArrayLength(fields);
  DbfSortKey* keys = static_cast<DbfSortKey*>(MemAllocZero((count ? count : 1) * sizeof(DbfSortKey)));
  uint16_t used = 0;
  for (uint32_t i = 1; i <= count; ++i) {
    Item e, name;
    ArrayGetItem(fields, i, IM_ANY, &e);
    bool descending = false;
    name = e;
    if (e.type == IT_ARRAY) {
      ArrayGetItem(&e, 1, IM_ANY, &name);
      Item d;
      if (ArrayGetItem(&e, 2, IM_ANY, &d) && d.type == IT_LOGICAL) descending = d.i != 0;
    }
    if (!ItemIsString(&name)) continue;
    char text[kNameMax + 1];
    uint32_t n = ItemStrLen(&name);
    if (n > kNameMax) n = kNameMax;
    for (uint32_t k = 0; k < n; ++k) text[k] = char(CharUpper(uint8_t(ItemStrText(&name)[k])));
    text[n] = 0;
    while (n > 0 && text[n - 1] == ' ') text[--n] = 0;
    for (uint16_t f = 0; f < a->fieldCount; ++f)
      if (strcmp(SymName(a->fields[f].name), text) == 0) {
        keys[used].field = f;
        keys[used].flags = descending ? SK_DESCEND : 0;
        ++used;
        break;
      }
  }
  DbfSortRec rec{TypedParam(3, IT_BLOCK), TypedParam(4, IT_BLOCK), TypedParam(5, IM_NUMERIC),
                 TypedParam(6, IM_NUMERIC), TypedParam(7, IT_LOGICAL), keys, used, t};
  uint16_t s;
  {
    AreaBusyMark targetBusy(t);  // the sort's blocks cannot close the target under it
    s = AreaCall<uint16_t (*)(AreaObj*, DbfSortRec*)>(a, AM_SORT, &rec);
  }
  MemFree(keys);
  Pass(s);
}
