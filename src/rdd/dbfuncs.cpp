// xBase functions over the current work area: creating a table from a
// structure array (DBNEWTABLE), reading and writing fields by name or
// position (DBREADFIELD, DBWRITEFIELD, DBFIELDNUM), the table's structure
// (DBLAYOUT), and the positioning, appending and deleting commands (DBFIRST,
// DBLAST, DBMOVE, DBJUMP, DBADDREC, DBMARKDEL, DBUNMARKDEL, DBPURGE,
// DBEMPTY, DBFLUSHAREA, DBINUSE, DBPICKAREA) and AreaFromItem, the naming of
// an area by an item that DBPICKAREA and DBSETRELATION share.
// Layer: rdd (calls core/ for parameters and results, errors/, vm/ for the
// call status, builtins/strings for names).
//
// Every function raises its errors with subsystem "DBCMD": the absence of
// an area in use as 2001, argument errors with the function's subCode.
#include <cstdio>
#include <cstring>

#include "builtins/settings.h"
#include "builtins/strings.h"
#include "core/mem.h"
#include "core/natives.h"
#include "core/rt.h"
#include "errors/errors.h"
#include "rdd/dbcmd.h"
#include "rdd/rdd.h"
#include "vm/vm.h"

namespace {

// SubCodes of the argument errors of these functions.
constexpr uint16_t kNewTableArg = 1014;  // DBNEWTABLE: file name, structure or driver
constexpr uint16_t kFieldArg = 1016;     // DBREADFIELD, DBWRITEFIELD: no such field
constexpr uint16_t kJumpArg = 1003;      // DBJUMP: not exactly one parameter

// An argument error with a description of what is wrong.
uint16_t ArgError(uint16_t subCode, const char* operation, const char* description) {
  ErrorInfo e = {};
  e.severity = 2;
  e.genCode = EG_ARG;
  e.subCode = subCode;
  e.subsystem = "DBCMD";
  e.operation = operation;
  e.description = description;
  return CommandPass(ErrorRaiseInfo(&e));
}

// ---- DBNEWTABLE's check of the structure ------------------------------------------

constexpr uint32_t kMaxFields = (65535 - 34) / 32;  // the header length is 16 bits
constexpr uint32_t kMaxRecord = 65535;              // so is the record length

bool ValidFieldName(const char* t, uint32_t n) {
  if (n == 0 || n > kFieldNameMax) return false;
  auto letter = [](uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(uint8_t(t[0]))) return false;
  for (uint32_t i = 1; i < n; ++i)
    if (!letter(uint8_t(t[i])) && !(t[i] >= '0' && t[i] <= '9')) return false;
  return true;
}

// Checks a structure array; on a fault writes its description into msg and
// returns false. Names are compared upper-cased, trailing blanks removed.
bool CheckStructure(const Item* s, char* msg, size_t size) {
  static const char* const kPrefix = "Estructura no v\xE1lida: ";
  if (!s || s->type != IT_ARRAY || ArrayLength(s) == 0) {
    snprintf(msg, size, "%sse espera una matriz de campos", kPrefix);
    return false;
  }
  uint32_t n = ArrayLength(s);
  if (n > kMaxFields) {
    snprintf(msg, size, "%sm\xE1s de %u campos", kPrefix, unsigned(kMaxFields));
    return false;
  }
  char (*names)[kFieldNameMax + 1] =
      static_cast<char (*)[kFieldNameMax + 1]>(MemAlloc(n * uint32_t(kFieldNameMax + 1)));
  uint32_t record = 1;
  bool ok = true;
  for (uint32_t i = 1; ok && i <= n; ++i) {
    Item e, name, type, len, dec;
    ArrayGetItem(s, i, IM_ANY, &e);
    if (e.type != IT_ARRAY || ArrayLength(&e) < 4) {
      snprintf(msg, size, "%sel elemento %u no es {nombre, tipo, longitud, decimales}", kPrefix, unsigned(i));
      ok = false;
      break;
    }
    ArrayGetItem(&e, 1, IM_ANY, &name);
    ArrayGetItem(&e, 2, IM_ANY, &type);
    ArrayGetItem(&e, 3, IM_ANY, &len);
    ArrayGetItem(&e, 4, IM_ANY, &dec);
    uint32_t nameLen = ItemIsString(&name) ? ItemStrLen(&name) : 0;
    const char* nameText = nameLen ? ItemStrText(&name) : "";
    while (nameLen > 0 && nameText[nameLen - 1] == ' ') --nameLen;
    if (!ValidFieldName(nameText, nameLen)) {
      snprintf(msg, size, "%snombre de campo no v\xE1lido en el elemento %u", kPrefix, unsigned(i));
      ok = false;
      break;
    }
    for (uint32_t k = 0; k < nameLen; ++k) names[i - 1][k] = char(CharUpper(uint8_t(nameText[k])));
    names[i - 1][nameLen] = 0;
    for (uint32_t j = 0; j + 1 < i; ++j) {
      if (strcmp(names[j], names[i - 1]) == 0) {
        snprintf(msg, size, "%scampo %s repetido", kPrefix, names[j]);
        ok = false;
        break;
      }
    }
    if (!ok) break;
    char letter = ItemIsString(&type) && ItemStrLen(&type) ? char(CharUpper(uint8_t(ItemStrText(&type)[0]))) : 0;
    if (!strchr("CDLMNF", letter) || letter == 0) {
      snprintf(msg, size, "%stipo de campo desconocido en %s", kPrefix, names[i - 1]);
      ok = false;
      break;
    }
    if (!(len.type & IM_NUMERIC) || !(dec.type & IM_NUMERIC)) {
      snprintf(msg, size, "%slongitud o decimales no num\xE9ricos en %s", kPrefix, names[i - 1]);
      ok = false;
      break;
    }
    int32_t l = ItemGetLong(&len), d = ItemGetLong(&dec);
    switch (letter) {
      case 'C':
        ok = l >= 1 && l <= 65535;
        break;
      case 'N': case 'F':
        ok = l >= 1 && l <= 255;
        if (ok && (d < 0 || (d > 0 && d > l - 2))) {
          snprintf(msg, size, "%sdecimales no v\xE1lidos en %s", kPrefix, names[i - 1]);
          ok = false;
          continue;
        }
        break;
      case 'D': l = 8; break;
      case 'L': l = 1; break;
      case 'M': l = 10; break;
    }
    if (!ok) {
      snprintf(msg, size, "%slongitud no v\xE1lida en %s", kPrefix, names[i - 1]);
      break;
    }
    record += uint32_t(l);
    if (record > kMaxRecord) {
      snprintf(msg, size, "%sregistro de m\xE1s de %u bytes", kPrefix, unsigned(kMaxRecord));
      ok = false;
    }
  }
  MemFree(names);
  return ok;
}

char* ParamText(uint16_t n) {
  Item* it = ParamItem(n, IT_STRING);
  return it ? CommandText(it) : nullptr;
}

// The 0-based position of the field a parameter names (a 1-based number or
// a name), or -1.
int32_t FieldParam(AreaObj* a, uint16_t n) {
  Item* it = ParamItem(n, IM_ANY);
  if (!it) return -1;
  if (it->type & IM_NUMERIC) {
    int32_t k = ItemGetLong(it);
    return k >= 1 && k <= a->fieldCount ? k - 1 : -1;
  }
  if (!ItemIsString(it)) return -1;
  DynSym* sym = SymbolFindTrimmed(ItemStrText(it));
  if (!sym) return -1;
  FieldBinding* f = AreaFindField(sym, a->number);
  return f ? f->position : -1;
}

// Calls a method without arguments on the current area (no area: 2001).
void Simple(uint16_t pos) {
  AreaObj* a = AreaCurrent();
  if (!a) {
    CommandNoArea();
    return;
  }
  CommandPass(AreaCall<am::Void>(a, pos));
}

}  // namespace

// DBNEWTABLE(file, aStruct [, driver]): creates an empty table whose fields
// are {name, type letter, length, decimals}; .T. when it was created.
void Fn_DBNEWTABLE() {
  static const char* const kOp = "DBNEWTABLE";
  ReturnLogical(false);
  char msg[160];
  Item* file = ParamItem(1, IT_STRING);
  if (!file || ItemStrLen(file) == 0) {
    ArgError(kNewTableArg, kOp, "Falta el nombre de la tabla");
    ReturnLogical(false);
    return;
  }
  Item* structure = ParamItem(2, IT_ARRAY);
  if (!CheckStructure(structure, msg, sizeof msg)) {
    ArgError(kNewTableArg, kOp, msg);
    ReturnLogical(false);
    return;
  }
  char* driver = ParamText(3);
  AreaMethod* table = nullptr;
  const char* name = driver && driver[0] ? driver : g_defaultDriver;
  uint16_t loaded = name && ModuleUsable(name) ? DriverAcquire(name, &table) : uint16_t(DL_UNREGISTERED);
  if (driver) MemFree(driver);
  if (loaded) {
    CommandPass(ErrorRaiseArg("DBCMD", 1015, 0));
    ReturnLogical(false);
    return;
  }
  uint16_t previous = AreaSelect(0);
  uint16_t size = 0;
  uint16_t s = TableCall<am::AreaSizeFn>(table, AM_AREASIZE, nullptr, &size);
  if (s) {
    DriverReleaseTable(table);
    AreaSelect(previous);
    CommandPass(s);
    return;
  }
  AreaObj* a = static_cast<AreaObj*>(MemAllocZero(size));
  a->methods = table;
  a->number = g_curArea;
  // Held in an in-progress record until released, so that a program ended
  // by the create's error gives the area back at the database layer's stop.
  AreaInProgress held = {a, {nullptr, nullptr}, nullptr};
  AreaInProgressPush(&held);
  s = AreaCall<am::Void>(a, AM_NEW);
  if (s == 0) s = AreaCall<am::DefineFieldsFn>(a, AM_DEFINEFIELDS, structure);
  if (s == 0) {
    char* fileName = held.texts[0] = ParamText(1);
    // The area lives only while the table is made: an alias of its own
    // keeps it clear of the aliases the program uses.
    OpenRec rec = {g_curArea, fileName, "_DBNEWTABLE", 0, 0};
    s = AreaCall<am::OpenFn>(a, AM_CREATE, &rec);
    if (s == 0) s = AreaCall<am::Void>(a, AM_CLOSE);
  }
  AreaCall<am::Void>(a, AM_RELEASE);
  held.area = nullptr;
  AreaInProgressPop(&held);
  AreaSelect(previous);
  ReturnLogical(s == 0);
  CommandPass(s);
}

// DBREADFIELD(field): the value of a field (a 1-based number or a name).
void Fn_DBREADFIELD() {
  AreaObj* a = AreaCurrent();
  if (!a) {
    CommandNoArea();
    return;
  }
  int32_t pos = FieldParam(a, 1);
  if (pos < 0) {
    ItemSetNil(RETURN_ITEM);
    ArgError(kFieldArg, "DBREADFIELD", nullptr);
    return;
  }
  Item* v = StackPushRaw();
  ItemSetNil(v);
  uint16_t s = AreaFieldRead(a, uint16_t(pos), v);
  if (CommandPass(s) == kStatusStop) {  // the return item carries the unwinding's value
    StackPop();
    return;
  }
  *RETURN_ITEM = *v;
  StackPop();
  if (s) ItemSetNil(RETURN_ITEM);
  ItemClearMemo(RETURN_ITEM);
}

// DBWRITEFIELD(field, value): stores a value into a field; returns the value.
void Fn_DBWRITEFIELD() {
  AreaObj* a = AreaCurrent();
  if (!a) {
    CommandNoArea();
    return;
  }
  int32_t pos = FieldParam(a, 1);
  Item* value = ParamItem(2, IM_ANY);
  if (pos < 0 || !value) {
    ArgError(kFieldArg, "DBWRITEFIELD", nullptr);
    return;
  }
  uint16_t s = AreaCall<am::FieldPutFn>(a, AM_FIELDPUT, uint16_t(pos), value);
  *RETURN_ITEM = *value;
  CommandPass(s);
}

// DBFIELDNUM(name): the 1-based position of a field, 0 when there is none.
void Fn_DBFIELDNUM() {
  AreaObj* a = AreaCurrent();
  int32_t pos = a ? FieldParam(a, 1) : -1;
  ItemSetLong(RETURN_ITEM, pos + 1);
}

// DBLAYOUT(): the current table's structure, {{name, type, length, decimals}, ...}.
void Fn_DBLAYOUT() {
  AreaObj* a = AreaCurrent();
  if (!a) {
    CommandNoArea();
    NewArray(0);
    return;
  }
  uint16_t count = 0;
  AreaCall<am::FieldCountFn>(a, AM_FIELDCOUNT, &count);
  NewArray(count);
  Item* layout = CellNew(RETURN_ITEM);
  uint16_t s = 0;
  for (uint16_t i = 1; i <= count && s == 0; ++i) {
    NewArray(4);
    Item* field = CellNew(RETURN_ITEM);
    for (uint16_t code = 1; code <= 4 && s == 0; ++code) {
      Item v;
      ItemSetNil(&v);
      s = AreaCall<am::FieldInfoFn>(a, AM_FIELDINFO, i, code, &v);
      ArraySetItem(field, code, &v);
    }
    ArraySetItem(layout, i, field);
    CellFree(field);
  }
  *RETURN_ITEM = *layout;
  CellFree(layout);
  CommandPass(s);
}

// ---- positioning and changing records -------------------------------------------

void Fn_DBFIRST() { Simple(AM_GOTOP); }
void Fn_DBLAST() { Simple(AM_GOBOTTOM); }
void Fn_DBMARKDEL() { Simple(AM_DELETE); }
void Fn_DBUNMARKDEL() { Simple(AM_RECALL); }
void Fn_DBPURGE() { Simple(AM_PACK); }
void Fn_DBEMPTY() { Simple(AM_ZAP); }
void Fn_DBFLUSHAREA() { Simple(AM_FLUSH); }

// DBMOVE([n]): skips n records (1 when absent or not numeric).
void Fn_DBMOVE() {
  AreaObj* a = AreaCurrent();
  if (!a) {
    CommandNoArea();
    return;
  }
  Item* n = ParamItem(1, IM_NUMERIC);
  CommandPass(AreaCall<am::SkipFn>(a, AM_SKIP, n ? ItemGetLong(n) : 1));
}

// DBJUMP(id): goes to the record the item identifies.
void Fn_DBJUMP() {
  AreaObj* a = AreaCurrent();
  if (!a) {
    CommandNoArea();
    return;
  }
  if (g_argc != 1) {
    CommandPass(ErrorRaiseArg("DBCMD", kJumpArg, 0));
    return;
  }
  CommandPass(AreaCall<am::ItemFn>(a, AM_GOTOITEM, ParamItem(1, IM_ANY)));
}

// DBADDREC([release]): appends a blank record and goes to it.
void Fn_DBADDREC() {
  g_netErr = false;
  AreaObj* a = AreaCurrent();
  if (!a) {
    CommandNoArea();
    return;
  }
  Item* release = ParamItem(1, IT_LOGICAL);
  CommandPass(AreaCall<am::AppendFn>(a, AM_APPEND, release ? int32_t(release->i != 0) : 1));
}

// DBINUSE(): whether the current area holds a table.
void Fn_DBINUSE() { ReturnLogical(AreaCurrent() != nullptr); }

// ---- areas in progress -----------------------------------------------------------

AreaInProgress* g_areasInProgress = nullptr;

void AreaInProgressPush(AreaInProgress* rec) {
  rec->outer = g_areasInProgress;
  g_areasInProgress = rec;
}

void AreaInProgressPop(AreaInProgress* rec) {
  for (char*& t : rec->texts)
    if (t) {
      MemFree(t);
      t = nullptr;
    }
  rec->area = nullptr;
  if (g_areasInProgress == rec) g_areasInProgress = rec->outer;
}

void AreaInProgressDrop() {
  while (AreaInProgress* rec = g_areasInProgress) {
    // An area the table holds is closed with the others; only a pointer
    // comparison is made here, since such an area may be gone already.
    bool held = false;
    for (uint16_t n = 1; n < kAreaCount && rec->area; ++n)
      if (AreaAt(n) == rec->area) held = true;
    if (rec->area && !held) {
      AreaCall<am::Void>(rec->area, AM_CLOSE);
      AreaCall<am::Void>(rec->area, AM_RELEASE);
    }
    AreaInProgressPop(rec);
  }
}

// ---- naming areas -------------------------------------------------------------------

// The area number an item names (rdd/dbcmd.h).
uint16_t AreaFromItem(const Item* it) {
  if (!it) return 0;
  uint32_t n = 0;
  if (it->type & IM_NUMERIC) {
    n = uint32_t(ItemGetLong(it)) & 0xFFFF;
  } else if (ItemIsString(it)) {
    const char* t = ItemStrText(it);
    while (*t == ' ') ++t;
    if (*t >= '0' && *t <= '9') {
      // The reading stops once the number is past every area (and long
      // before it could overflow); the digits after that change nothing.
      while (*t >= '0' && *t <= '9' && n < 100000) n = n * 10 + uint32_t(*t++ - '0');
    } else {
      // ErrorRaiseNoAlias raises again while the handler retries without
      // binding the alias; it comes back with 0 once the alias names an
      // area, or with the unwinding status.
      DynSym* sym = SymbolFindOrCreate(t);
      if (sym->area == 0 && ErrorRaiseNoAlias(sym) == kStatusStop) return kAreaUnwind;
      n = sym->area;
    }
  } else {
    return 0;
  }
  return n >= kAreaCount ? 0 : uint16_t(n);
}

// ---- areas at work ---------------------------------------------------------------

bool AreaRelationsBusy(const AreaObj* a) {
  return g_termCount == 0 && g_areaBusy[a->number < kAreaCount ? a->number : 0] != 0;
}

bool AreaCloseBusy(const AreaObj* a) {
  if (g_termCount != 0) return false;
  if (AreaRelationsBusy(a)) return true;
  if (a->parentCount == 0) return false;
  for (uint16_t n = 1; n < kAreaCount; ++n) {
    AreaObj* parent = AreaAt(n);
    if (!parent || g_areaBusy[n] == 0) continue;
    for (RelationRec* r = parent->relations; r; r = r->next)
      if (r->child == a) return true;
  }
  return false;
}

uint16_t AreaBusyRaise() { return ErrorRaise(EG_CLOSE, "DBCMD", kAreaBusy, EF_CANDEFAULT); }

// DBPICKAREA(area): selects the area an item names (AreaFromItem): a
// number, digits in a string, or an alias; 0, a number of 256 or more or
// any other type selects the lowest free area.
void Fn_DBPICKAREA() {
  uint16_t n = AreaFromItem(ParamItem(1, IM_ANY));
  if (n != kAreaUnwind && n != g_curArea) AreaSelect(n);
}
