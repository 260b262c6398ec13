// The xBase functions of the driver registry and of opening and closing work
// areas: RDDREGISTER, RDDSETDEFAULT, RDDNAMES, RDDOFAREA, DBFILEEXT,
// DBOPENAREA and DBSHUTAREA. Layer: rdd (calls core/ for parameters and
// results, errors/, vm/ for the call status).
//
// A method or raise that asks to unwind sets the call status, so the
// unwinding reaches the caller's execution loop.
#include <cstring>

#include "builtins/settings.h"
#include "core/mem.h"
#include "core/natives.h"
#include "errors/errors.h"
#include "rdd/dbcmd.h"
#include "rdd/rdd.h"
#include "vm/vm.h"

char* CommandText(const Item* s) {
  uint32_t len = ItemStrLen(s);
  char* t = static_cast<char*>(MemAlloc(len + 1));
  memcpy(t, ItemStrText(s), len);
  t[len] = 0;
  return t;
}

void CommandText255(const Item* text, char* buf) {
  buf[0] = 0;
  if (!text || !ItemIsString(text)) return;
  uint32_t len = ItemStrLen(text);
  if (len > 255) len = 255;
  memcpy(buf, ItemStrText(text), len);
  buf[len] = 0;
}

uint16_t CommandNoArea() {
  ItemSetNil(RETURN_ITEM);
  return CommandPass(ErrorRaiseNoArea("DBCMD", 2001));
}

// RDDREGISTER(name, kind): registers a driver module under its name.
void Fn_RDDREGISTER() {
  Item* name = ParamItem(1, IT_STRING);
  if (!name || ItemStrLen(name) == 0) InternalError(9001);
  if (ItemStrLen(name) > kNameMax) InternalError(9003);
  char text[kNameMax + 1];
  memcpy(text, ItemStrText(name), ItemStrLen(name));
  text[ItemStrLen(name)] = 0;
  if (!ModuleUsable(text)) InternalError(9002);
  // Without a kind the driver is listed with the ordinary kind 1.
  Item* kindItem = ParamItem(2, IM_NUMERIC);
  uint16_t kind = kindItem ? uint16_t(ItemGetLong(kindItem)) : 1;
  if (DriverFind(text)) return;
  if (g_driverCount >= kDriverMax) return;
  DriverRec* rec = &g_drivers[g_driverCount++];
  memset(rec, 0, sizeof *rec);
  DriverNameRule(text, rec->name);
  rec->kind = kind;
}

// RDDSETDEFAULT([name]): the previous default driver name; with a name of a
// driver module, that driver becomes the default.
void Fn_RDDSETDEFAULT() {
  ReturnCString(g_defaultDriver ? g_defaultDriver : "");
  Item* name = ParamItem(1, IT_STRING);
  if (!name) return;
  char text[kNameMax + 1];
  uint32_t len = ItemStrLen(name);
  if (len > kNameMax) len = kNameMax;
  memcpy(text, ItemStrText(name), len);
  text[len] = 0;
  if (!ModuleUsable(text)) {
    CommandPass(ErrorRaiseArg("DBCMD", 1015, 0));
    return;
  }
  if (g_defaultDriver) MemFree(g_defaultDriver);
  g_defaultDriver = static_cast<char*>(MemAlloc(60));
  DriverNameRule(text, g_defaultDriver);
}

// RDDNAMES([kind]): the names of the drivers registered with that kind.
void Fn_RDDNAMES() {
  Item* kindItem = ParamItem(1, IM_NUMERIC);
  uint16_t kind = kindItem ? uint16_t(ItemGetLong(kindItem)) : 1;
  if (kind == 0) kind = 1;
  uint32_t n = 0;
  for (int i = 0; i < g_driverCount; ++i)
    if (g_drivers[i].kind == kind && g_drivers[i].kind != 255) ++n;
  NewArray(n);
  Item* array = CellNew(RETURN_ITEM);
  uint32_t k = 0;
  for (int i = 0; i < g_driverCount; ++i) {
    if (g_drivers[i].kind != kind || g_drivers[i].kind == 255) continue;
    ReturnCString(g_drivers[i].name);
    ArraySetItem(array, ++k, RETURN_ITEM);
  }
  *RETURN_ITEM = *array;
  CellFree(array);
}

// RDDOFAREA(): the current area's driver name.
void Fn_RDDOFAREA() {
  AreaObj* a = AreaCurrent();
  if (!a) {
    CommandPass(ErrorRaiseNoArea("DBCMD", 2001));
    ReturnCString("");
    return;
  }
  char buf[kDriverNameBuf + 1];
  memset(buf, 0, sizeof buf);
  uint16_t s = AreaCall<am::BufferFn>(a, AM_DRIVERNAME, buf);
  buf[kDriverNameBuf] = 0;
  ReturnCString(buf);
  CommandPass(s);
}

// DBFILEEXT(): the default extension of tables, of the current area's
// driver or else of the default driver.
void Fn_DBFILEEXT() {
  Item result;
  ItemSetNil(&result);
  Item* cell = CellNew(&result);
  uint16_t s;
  if (AreaObj* a = AreaCurrent()) {
    s = AreaCall<am::InfoFn>(a, AM_INFO, uint16_t(9), cell);
  } else {
    const char* name = DriverDefaultForQuery();
    AreaMethod* table;
    if (DriverAcquire(name, &table)) InternalError(9005);
    s = TableCall<am::InfoFn>(table, AM_INFO, nullptr, uint16_t(9), cell);
    DriverReleaseTable(table);
  }
  *RETURN_ITEM = *cell;
  CellFree(cell);
  CommandPass(s);
}

// DBOPENAREA(new area, driver, file, alias, shared, read-only).
void Fn_DBOPENAREA() {
  g_netErr = false;
  Item* newArea = ParamItem(1, IT_LOGICAL);
  if (newArea && newArea->i) AreaSelect(0);
  if (AreaObj* a = AreaCurrent()) {
    if (AreaCloseBusy(a)) {
      CommandPass(AreaBusyRaise());
      return;
    }
    if (CommandPass(AreaCall<am::Void>(a, AM_CLOSE))) return;
    if (CommandPass(AreaCall<am::Void>(a, AM_RELEASE))) return;
  }
  AreaMethod* table = nullptr;
  Item* driver = ParamItem(2, IT_STRING);
  uint16_t loaded = 0;
  if (driver && ItemStrLen(driver) >= 2) {
    char name[kNameMax + 1];
    uint32_t len = ItemStrLen(driver);
    if (len > kNameMax) len = kNameMax;
    memcpy(name, ItemStrText(driver), len);
    name[len] = 0;
    loaded = ModuleUsable(name) ? DriverAcquire(name, &table) : uint16_t(DL_UNREGISTERED);
  } else {
    loaded = g_defaultDriver ? DriverAcquire(g_defaultDriver, &table) : uint16_t(DL_UNREGISTERED);
  }
  if (loaded) {
    CommandPass(ErrorRaiseArg("DBCMD", 1015, 0));
    return;
  }
  Item* file = ParamItem(3, IT_STRING);
  if (!file) {
    DriverReleaseTable(table);
    CommandPass(ErrorRaiseArg("DBCMD", 1005, 0));
    return;
  }
  // From here the texts and the area are held in the in-progress record,
  // so a program that ends inside the open (the default error handler ends
  // it from the open's error) gives them back at the database layer's stop.
  AreaInProgress held = {};
  AreaInProgressPush(&held);
  OpenRec rec;
  rec.area = g_curArea;
  rec.file = held.texts[0] = CommandText(file);
  Item* alias = ParamItem(4, IT_STRING);
  rec.alias = alias ? (held.texts[1] = CommandText(alias)) : nullptr;
  Item* shared = ParamItem(5, IT_LOGICAL);
  rec.shared = shared ? (shared->i != 0) : !g_set.exclusive;
  Item* readOnly = ParamItem(6, IT_LOGICAL);
  rec.readOnly = readOnly ? (readOnly->i != 0) : 0;

  uint16_t size = 0;
  uint16_t s = TableCall<am::AreaSizeFn>(table, AM_AREASIZE, nullptr, &size);
  if (s == 0) {
    AreaObj* a = static_cast<AreaObj*>(MemAllocZero(size));
    a->methods = table;
    a->number = g_curArea;  // the open's own calls count for this area
    table = nullptr;
    held.area = a;
    s = AreaCall<am::Void>(a, AM_NEW);
    if (s) {
      DriverReleaseTable(a->methods);
      MemFree(a);
      AreaSetEntry(g_curArea, nullptr);
    } else {
      s = AreaCall<am::OpenFn>(a, AM_OPEN, &rec);
      if (s) AreaCall<am::Void>(a, AM_RELEASE);
    }
    held.area = nullptr;
  }
  if (table) DriverReleaseTable(table);
  AreaInProgressPop(&held);
  CommandPass(s);
}

// DBSHUTAREA(): closes and releases the current area.
void Fn_DBSHUTAREA() {
  AreaObj* a = AreaCurrent();
  if (!a) return;
  if (AreaCloseBusy(a)) {
    CommandPass(AreaBusyRaise());
    return;
  }
  if (CommandPass(AreaCall<am::Void>(a, AM_CLOSE))) return;
  CommandPass(AreaCall<am::Void>(a, AM_RELEASE));
}
