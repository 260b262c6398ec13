// Start-up and shutdown of a run-time instance: the start-up steps in their
// order, the command line, the INIT procedures and the main procedure,
// Terminate with its termination counter, the fault trace, and the natives
// ERRORLEVEL and __QUIT. Layer: core; it calls the start and stop routine of
// every subsystem.
#include "core/rt.h"

#include <cstdio>
#include <cstring>

#include "builtins/settings.h"
#include "classes/classes.h"
#include "core/item.h"
#include "core/mem.h"
#include "core/natives.h"
#include "dllbridge/bridge.h"
#include "errors/errors.h"
#include "macro/macro.h"
#include "os/os.h"
#include "vm/vm.h"

// The variable subsystem's shutdown and the database layer's events.
void MemvarShutdown();
void RddEvent(uint32_t event);

const NativeEntry g_natives[] = {
#define NATIVE(fn, name) {name, fn},
#include "core/natives.def"
#undef NATIVE
    {nullptr, nullptr},
};

int16_t g_errorLevel = 0;
uint16_t g_termCount = 0;
bool g_rtEmbedded = false;

// ---- command line --------------------------------------------------------------

static char** s_args = nullptr;
static uint32_t s_argCount = 0;

void RtFreeArgs() {
  for (uint32_t i = 0; i < s_argCount; ++i) MemFree(s_args[i]);
  MemFree(s_args);
  s_args = nullptr;
  s_argCount = 0;
}

void RtSetCommandLine(const char* text) {
  RtFreeArgs();
  uint32_t cap = 0;
  const char* p = text ? text : "";
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    const char* start = p;
    if (*p == '"') {
      ++p;
      while (*p && *p != '"') ++p;
      if (*p == '"') ++p;
    } else {
      while (*p && *p != ' ' && *p != '\t') ++p;
    }
    uint32_t len = uint32_t(p - start);
    if (s_argCount == cap) {
      cap += 8;
      s_args = static_cast<char**>(MemRealloc(s_args, cap * uint32_t(sizeof(char*))));
    }
    char* tok = static_cast<char*>(MemAlloc(len + 1));
    memcpy(tok, start, len);
    tok[len] = 0;
    s_args[s_argCount++] = tok;
  }
}

// Calls a procedure as start-up does: symbol, NIL, the string parameters.
static void CallWithArgs(DynSym* sym) {
  if (!sym || !sym->func) return;
  PushSymbol(sym);
  PushNil();
  uint16_t n = 0;
  for (uint32_t i = 1; i < s_argCount; ++i) {
    const char* t = s_args[i];
    if (t[0] == '/' || (t[0] && t[1] == '/')) continue;
    PushCString(t);
    ++n;
  }
  DoCall(n);
}

// ---- start-up -----------------------------------------------------------------

static void GcServiceHandler(EventEntry*) { GcCollect(); }

// The native stack that the deepest recursion of the evaluation stack needs,
// with room to spare (a pcode call takes a few hundred bytes natively, far
// more in a sanitizer build), and the part of it kept back below the floor
// for the error path of internal error 667: a sixteenth of the room, from
// 64 KB to 1 MB.
constexpr uint32_t kNativeStackWanted = 64u << 20;

static void NativeStackStart() {
  uintptr_t low = OsNativeStackLow(kNativeStackWanted);
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (!low || low >= here) {
    g_nativeFloor = 0;
    return;
  }
  uintptr_t keep = (here - low) / 16;
  if (keep < (64u << 10)) keep = 64u << 10;
  if (keep > (1u << 20)) keep = 1u << 20;
  g_nativeFloor = low + keep;
}

uint16_t RtStart(ModSym* start, ModSym* end) {
  g_termCount = 0;
  g_errorLevel = 0;
  ErrorDeviceReset();
  if (HeapStart()) return 1;
  ConsoleSetup();
  if (StackStart()) return 3;
  VmStart();
  NativeStackStart();
  BridgeStart();
  SymbolRegisterAll(start, end);
  if (ErrorSystemStart()) return 5;
  EventRegister(GcServiceHandler, 0x2001);
  VmServiceSettled();
  if (SettingsStart()) return 7;
  ConsoleEvent(EV_START);
  RddEvent(EV_START);
  return 0;
}

void RtRunInits() {
  if (g_initCount == 0) return;
  // Every STATICS$ first, then RTINIT$, then the rest; each group from the
  // last registered to the first. The list is copied: a procedure may grow it.
  uint32_t n = g_initCount;
  DynSym** list = static_cast<DynSym**>(MemAlloc(n * uint32_t(sizeof(DynSym*))));
  memcpy(list, g_initList, n * sizeof(DynSym*));
  for (int group = 0; group < 3; ++group) {
    for (uint32_t i = n; i-- > 0;) {
      const char* name = SymName(list[i]);
      bool isStatics = strcmp(name, "STATICS$") == 0;
      bool isRtInit = strcmp(name, "RTINIT$") == 0;
      if ((group == 0 && isStatics) || (group == 1 && isRtInit) || (group == 2 && !isStatics && !isRtInit))
        CallWithArgs(list[i]);
    }
  }
  MemFree(list);
  SymbolFreeInitList();
}

void RtRunMain() {
  DynSym* help = SymbolFind("HELP");
  if (help && help->func) {
    DynSym* setHelp = SymbolFind("__SETHELPK");
    if (setHelp && setHelp->func) CallWithArgs(setHelp);
  }
  DynSym* appMain = SymbolFind("_APPMAIN");
  if (appMain && appMain->func) {
    CallWithArgs(appMain);
    return;
  }
  for (ModSym* r = g_symStart + 1; r < g_symEnd; ++r) {
    if (r->name[0]) {
      CallWithArgs(r->dsym);
      return;
    }
  }
}

// ---- shutdown -----------------------------------------------------------------

uint32_t RtStop(uint32_t code) {
  ++g_termCount;
  if (g_termCount == 1 && code == 0) {
    uint32_t n = g_exitCount;
    for (uint32_t i = 0; i < n && i < g_exitCount; ++i) {
      PushSymbol(g_exitList[i]);
      PushNil();
      DoCall(0);
    }
    SymbolFreeExitList();
    DynSym* eb = SymbolFind("ERRORBLOCK");
    if (eb && eb->func) {
      PushSymbol(eb);
      PushNil();
      PushNil();
      DoCall(1);
    }
  }
  RddEvent(EV_STOP);
  ConsoleEvent(EV_STOP);
  if (g_termCount >= 4) {
    ErrorDeviceWriteZ("\r\n\r\nAborted during termination");
    OsExitProcess(1);
  }
  ++g_termCount;
  RtFreeArgs();
  ClassShutdown();
  BridgeStop();
  MacroStop();
  VmStop();
  MemvarShutdown();
  SettingsStop();
  ErrorSystemStop();
  SymbolShutdown();
  MemShutdown();
  uint32_t exitCode = code != 0 ? 1u : uint32_t(int32_t(g_errorLevel));
  g_termCount = 0;
  return exitCode;
}

void Terminate(uint32_t code) {
  uint32_t exitCode = RtStop(code);
  OsExitProcess(exitCode);
}

void Fn_ERRORLEVEL() {
  int16_t old = g_errorLevel;
  if (g_argc >= 1) g_errorLevel = int16_t(ParamLong(g_argc));
  ItemSetLong(RETURN_ITEM, old, 0);
}

void Fn_QUIT() { Terminate(0); }

// ---- the fault trace ---------------------------------------------------------

static char s_trace[8192];

static void FaultHandler(uint32_t) {
  ErrorDeviceWriteZ("General Protection Fault.");
  ErrorDeviceWriteZ("\r\n");
  uint32_t used = 0;
  s_trace[0] = 0;
  for (uint32_t level = 0;; ++level) {
    Item* f = (g_stackBase && g_frame) ? VmFrameAt(level) : nullptr;
    if (!f) break;
    char name[120];
    VmFrameName(f, name);
    char line[200];
    int n = snprintf(line, sizeof line, "- Llamado desde %s(%u)\r\n", name, unsigned(VmFrameLine(f)));
    if (n < 0 || used + uint32_t(n) >= sizeof s_trace) break;
    memcpy(s_trace + used, line, uint32_t(n));
    used += uint32_t(n);
    s_trace[used] = 0;
  }
  ErrorDeviceWrite(s_trace, used);
  OsMessageBox(0, s_trace, "Error de Protecci\xF3n General", MB_OK_ | MB_ICONERROR_ | MB_TASKMODAL_);
}

void RtMain(ModSym* start, ModSym* end) {
  OsInstallFaultHandler(FaultHandler);
  uint16_t failed = RtStart(start, end);
  if (failed) {
    ErrorDeviceWriteZ("\r\n\r\nInitialization errors\r\n");
    Terminate(failed);
  }
  RtSetCommandLine(OsCommandLine());
  RtRunInits();
  RtRunMain();
  RtFreeArgs();
  Terminate(0);
}
