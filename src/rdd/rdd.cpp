// The driver registry (32 records, names by the registry's name rule), the
// loading, reference counting and unloading of drivers, the building of
// inherited method tables, the default driver name, and the database layer's
// start and stop events. Layer: rdd (calls core/, errors/ for the internal
// errors of registration, builtins/settings for the exclusive setting).
#include "rdd/rdd.h"

#include <cstring>

#include "builtins/settings.h"
#include "core/mem.h"
#include "errors/errors.h"

// Keeps registered drivers apart from loaded ones: a record stays in the registry while its module
// and method table come and go. DriverLoad finds the module and has it fill the table,
// DriverAcquire adds a reference for an area, and DriverReleaseTable drops it, unloading at zero.
// While being loaded, a module can call DriverBuildTable to lay its methods over those of a parent
// driver or the defaults, which may load the parent in turn. RddEvent brackets all this, and its
// stop closes the areas before the tables they call through are freed.
DriverRec g_drivers[kDriverMax];
int8_t g_driverCount = 0;
// Owned here and freed at start and stop, so it must point to MemFree-able memory. Null means that
// DBFNTX is used.
char* g_defaultDriver = nullptr;

static bool s_started = false;

namespace {

// The driver module table's rule for a wanted name: cut at 58, a..z
// upper-cased (nothing trimmed).
void ModuleNameRule(const char* name, char* out) {
  uint32_t n = 0;
  while (n < kNameMax && name[n]) {
    char c = name[n];
    out[n] = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    ++n;
  }
  out[n] = 0;
}

const DriverModule* ModuleFind(const char* name) {
  char want[kNameMax + 2];
  ModuleNameRule(name, want);
  for (uint32_t i = 0; i < g_driverModuleCount; ++i) {
    const DriverModule* m = g_driverModules[i];
    // The comparison is exact and only the wanted name is upper-cased, so a module listed in lower
    // case is not found.
    if (m && m->name && strcmp(m->name, want) == 0) return m;
  }
  return nullptr;
}

// Asks for GETFUNCTABLE in the first slot, which is stricter than DriverLoad, where either slot
// will do.
bool Usable(const DriverModule* m) {
  return m && m->entry && m->methodCount > 0 && m->method1Name &&
         strcmp(m->method1Name, "GETFUNCTABLE") == 0;
}

// A method of the module by name among its first two slots: the slot
// matches when the wanted name (cut at 64, upper-cased) begins with it.
void* ModuleMethod(const DriverModule* m, const char* wanted, bool* found) {
  char want[65];
  uint32_t n = 0;
  while (n < 64 && wanted[n]) {
    char c = wanted[n];
    want[n] = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    ++n;
  }
  want[n] = 0;
  const char* names[2] = {m->method1Name, m->method2Name};
  void* fns[2] = {m->method1, m->method2};
  for (int i = 0; i < 2; ++i) {
    if (!names[i]) continue;
    size_t len = strlen(names[i]);
    // The slot's name may be shorter than the wanted one, not longer: a slot GETFUNC answers for
    // GETFUNCTABLE. found can be true with a null result, which DriverLoad reports as a different
    // failure.
    if (strncmp(want, names[i], len) == 0) {
      *found = true;
      return fns[i];
    }
  }
  *found = false;
  return nullptr;
}

void CallWep(const DriverModule* m) {
  bool found;
  void* wep = ModuleMethod(m, "WEP", &found);
  if (found && wep) reinterpret_cast<WepFn>(wep)(0);
}

}  // namespace

// Cuts first and trims trailing blanks after, so "dbfntx  " becomes DBFNTX while leading blanks
// stay. out needs kNameMax + 1 bytes.
void DriverNameRule(const char* name, char* out) {
  uint32_t n = 0;
  while (n < kNameMax && name[n]) ++n;
  while (n > 0 && name[n - 1] == ' ') --n;
  for (uint32_t i = 0; i < n; ++i) {
    char c = name[i];
    out[i] = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  }
  out[n] = 0;
}

DriverRec* DriverFind(const char* name) {
  if (!name) return nullptr;
  char want[60];
  DriverNameRule(name, want);
  for (int i = 0; i < g_driverCount; ++i)
    if (strcmp(g_drivers[i].name, want) == 0) return &g_drivers[i];
  return nullptr;
}

// Loads on first use and returns at once when the module is set. It counts no reference, and out
// already points to the record when a later step fails.
uint16_t DriverLoad(const char* name, DriverRec** out) {
  if (out) *out = nullptr;
  DriverRec* rec = name ? DriverFind(name) : nullptr;
  if (!rec) return DL_UNREGISTERED;
  if (out) *out = rec;
  if (rec->module) return DL_OK;
  const DriverModule* m = ModuleFind(rec->name);
  if (!m) return DL_NOMODULE;
  // Set before any module code runs, so a nested load of the same driver returns instead of
  // starting over.
  rec->module = m;
  if (m->entry) m->entry(0, 0, 0, 0);
  bool found;
  void* get = ModuleMethod(m, "GETFUNCTABLE", &found);
  if (!found || !get) {
    CallWep(m);
    rec->module = nullptr;
    return found ? DL_GETFUNCFAILED : DL_NOGETFUNC;
  }
  GetFuncTableFn fn = reinterpret_cast<GetFuncTableFn>(get);
  uint16_t count = 0;
  // The first call, with a null table, only asks for the number of methods; the second fills the
  // table allocated from it.
  fn(&count, nullptr);
  if (!rec->table) {
    rec->table = static_cast<AreaMethod*>(MemAllocZero(uint32_t(count) * sizeof(AreaMethod)));
    if (fn(&count, rec->table) != 0) return DL_GETFUNCFAILED;
  }
  return DL_OK;
}

uint16_t DriverAcquire(const char* name, AreaMethod** table) {
  DriverRec* rec;
  uint16_t status = DriverLoad(name, &rec);
  if (status) return status;
  ++rec->references;
  *table = rec->table;
  return 0;
}

// The area knows only its table pointer, so the record is found by that. An unknown table is
// ignored and the count does not go below 0.
void DriverReleaseTable(AreaMethod* table) {
  for (int i = 0; i < g_driverCount; ++i) {
    DriverRec* rec = &g_drivers[i];
    if (rec->table != table) continue;
    if (rec->references > 0 && --rec->references == 0) DriverUnload(rec);
    return;
  }
}

uint16_t DriverReleaseName(const char* name) {
  DriverRec* rec = DriverFind(name);
  if (!rec) return DL_NOTREGISTERED;
  --rec->references;  // 16 bits without a floor: 0 becomes 65535
  if (rec->references == 0) DriverUnload(rec);
  return 0;
}

void DriverUnload(DriverRec* rec) {
  const DriverModule* m = rec->module;
  // The module's exit routine runs while the table still exists. The record keeps its name, so a
  // later DriverLoad starts afresh.
  if (m) CallWep(m);
  if (rec->table) MemFree(rec->table);
  rec->module = nullptr;
  rec->references = 0;
  rec->table = nullptr;
}

bool ModuleUsable(const char* name) {
  if (!name) return false;
  char want[60];
  DriverNameRule(name, want);
  return Usable(ModuleFind(want));
}

uint16_t DriverBuildTable(AreaMethod* table, const char* parent, AreaMethod* parentCopy,
                          const AreaMethod* own) {
  if (!parent) {
    memcpy(table, g_defaultMethods, sizeof g_defaultMethods);
  } else {
    DriverRec* rec;
    if (DriverLoad(parent, &rec) != DL_OK || !rec->table) return DL_PARENTFAILED;
    memcpy(table, rec->table, kAreaMethods * sizeof(AreaMethod));
  }
  // Copied before the driver's own methods go in, so an override can still reach the inherited
  // version through parentCopy. A null entry in own means inherit.
  memcpy(parentCopy, table, kAreaMethods * sizeof(AreaMethod));
  for (int i = 0; i < kAreaMethods; ++i)
    if (own[i]) table[i] = own[i];
  return 0;
}

const char* DriverDefaultForQuery() {
  if (g_defaultDriver) return g_defaultDriver;
  DriverRec* rec = DriverFind("DBFNTX");
  // The fallback must be registered with kind 1; otherwise this is an internal error.
  if (!rec || rec->kind != 1) InternalError(9006);
  return "DBFNTX";
}

bool RddStarted() { return s_started; }

void RddEvent(uint32_t event) {
  if (event == EV_START) {
    if (s_started) return;
    g_set.exclusive = 1;
    AreaTableStart();
    if (g_defaultDriver) MemFree(g_defaultDriver);
    g_defaultDriver = nullptr;
    s_started = true;
  } else if (event == EV_STOP) {
    if (!s_started) return;
    // Closing calls methods through the drivers' tables, so it must come before the unloading, and
    // the unloading before the registry is zeroed. A second stop is ignored.
    AreaCloseAll();
    for (int i = 0; i < g_driverCount; ++i) DriverUnload(&g_drivers[i]);
    AreaTableStop();
    if (g_defaultDriver) MemFree(g_defaultDriver);
    g_defaultDriver = nullptr;
    // Blocks set for a table that was never opened are still owned by this array.
    for (Item*& e : g_pendingEvents)
      if (e) {
        CellFree(e);
        e = nullptr;
      }
    // The next run-time instance of this process starts with an empty registry.
    memset(g_drivers, 0, sizeof g_drivers);
    g_driverCount = 0;
    s_started = false;
  }
}
