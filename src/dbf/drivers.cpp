// The driver modules linked into the program: "DBFNTX" (the DBF driver with
// NTX indexes, parent "DBF", with a WEP) and "DBF" (parent: the default
// table), and the driver module table the registry searches.
// Layer: dbf (calls rdd/ for the registry and the table building).
#include <cstring>

#include "dbf/dbf.h"
#include "dbf/dbfntx.h"

namespace {

uint16_t ModuleEntry(uint32_t, uint32_t, uint32_t, uint32_t) { return 1; }

// DBFNTX's own entries, laid over the DBF table.
AreaMethod s_ntxOwn[kAreaMethods];

uint16_t NtxGetFuncTable(uint16_t* count, AreaMethod* table) {
  *count = kAreaMethods;
  if (!table) return 0;
  memset(s_ntxOwn, 0, sizeof s_ntxOwn);
  NtxOwnMethods(s_ntxOwn);
  return DriverBuildTable(table, "DBF", g_ntxSuper, s_ntxOwn);
}

// Unloading DBFNTX gives back the reference it holds on DBF.
uint16_t NtxWep(uint16_t) {
  DriverReleaseName("DBF");
  return 1;
}

const DriverModule kDbfntxModule = {
    "DBFNTX", ModuleEntry, 2, "GETFUNCTABLE", reinterpret_cast<void*>(NtxGetFuncTable),
    "WEP",    reinterpret_cast<void*>(NtxWep),
};
const DriverModule kDbfModule = {
    "DBF", ModuleEntry, 1, "GETFUNCTABLE", reinterpret_cast<void*>(DbfGetFuncTable), nullptr, nullptr,
};

}  // namespace

AreaMethod g_ntxSuper[kAreaMethods];

const DriverModule* const g_driverModules[] = {&kDbfntxModule, &kDbfModule};
const uint32_t g_driverModuleCount = sizeof g_driverModules / sizeof g_driverModules[0];
