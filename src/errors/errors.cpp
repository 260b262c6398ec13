// Raising errors: the error launch (error object + error block), the raise
// entry points and the decision on the block's answer, the decoding of the
// instruction error status word, the fatal messages (no error block, failed
// recovery, internal errors, invalid opcodes), the natives ERRORBLOCK, NETERR
// and OUTERR, the service-point event list and the error system's start and
// stop. Layer: errors. Calls core/ (items, cells, Terminate), vm/ (frames,
// BlockCall), builtins/settings.h (the EVAL symbol, the output conversion) and
// the class ERROR (errors/errorclass.cpp) through the class system.
//
// Every raise entry point returns 0 (carry on), 1 (retry) or 0xFFFF (unwind).
// On 0xFFFF the call status is 0xFFFF too, so a native function that raised
// makes its caller unwind.
#include <cstdio>
#include <cstring>

#include "builtins/settings.h"
#include "classes/classes.h"
#include "core/mem.h"
#include "core/rt.h"
#include "errors/errors.h"
#include "vm/vm.h"

Item* g_errorBlock = nullptr;
uint8_t g_inErrorBlock = 0;
bool g_netErr = false;

// The VM's own descriptor for instruction errors: osCode, tries, description
// and filename are never written.
static ErrorInfo s_vmError;

// ---- frames --------------------------------------------------------------------

static bool ProcedureRunning() { return g_stackBase && g_frame && g_frame != g_stackBase; }

// The symbol that names the running call: the callee's symbol item, or (when
// the item holds detached locals) the symbol PROCNAME reports.
static DynSym* FrameSymbol(Item* frame) {
  if (frame[0].type == IT_SYMBOL) return frame[0].sym;
  return FrameProcSym(frame);
}

static const char* RunningCallName() {
  if (!ProcedureRunning()) return nullptr;
  DynSym* sym = FrameSymbol(g_frame);
  return sym ? SymName(sym) : nullptr;
}

// The error-suppression flag of the procedure that made the running call.
static bool CallerSuppresses() {
  if (!ProcedureRunning()) return (g_vmFlags & VF_SUPPRESS) != 0;
  Item* caller = FrameCaller(g_frame);
  if (caller == g_stackBase) return false;
  return (FrameSavedFlags(caller) & VF_SUPPRESS) != 0;
}

static uint16_t Unwind() {
  g_callStatus = kStatusStop;
  return kStatusStop;
}

// ---- fatal paths ----------------------------------------------------------------

void FatalExit() { Terminate(1); }

void ErrorLocation(const char* text) {
  if (!ProcedureRunning()) return;
  Item* f = VmFrameAt(0);
  if (!f) return;
  char name[120];
  uint32_t n = VmFrameName(f, name);
  char line[16];
  int ln = snprintf(line, sizeof line, "%u", unsigned(VmFrameLine(f)));
  ErrorDeviceWriteZ(text);
  ErrorDeviceWrite(name, n);
  ErrorDeviceWriteZ(" (");
  ErrorDeviceWrite(line, ln > 0 ? uint32_t(ln) : 0);
  ErrorDeviceWriteZ(")");
}

void InternalError(uint32_t code) {
  ErrorLocation("\r\n");
  ErrorDeviceWriteZ("  ");
  ErrorDeviceWriteZ(ErrorDescription(9998));
  ErrorDeviceWriteZ(" ");
  char num[16];
  int n = snprintf(num, sizeof num, "%lu", static_cast<unsigned long>(code));
  ErrorDeviceWrite(num, n > 0 ? uint32_t(n) : 0);
  ErrorDeviceWriteZ(": ");
  ErrorDeviceWriteZ(ErrorDescription(code));
  ErrorDeviceWriteZ("\r\n");
  FatalExit();
}

void InvalidOpcode(uint32_t opcode) {
  char text[32];
  int n = snprintf(text, sizeof text, "_0ERR() %lX", static_cast<unsigned long>(opcode));
  ErrorDeviceWrite(text, n > 0 ? uint32_t(n) : 0);
  InternalError(999);
}

[[noreturn]] static void RecoveryFailed() {
  ErrorDeviceWriteZ("\r\n");
  ErrorDeviceWriteZ(ErrorDescription(9997));
  ErrorLocation(", ");
  FatalExit();
}

// ---- the launch ------------------------------------------------------------------

// Stores a NUL-terminated text as a string into element i of the object.
static void StoreText(Item* object, uint32_t i, const char* text) {
  uint32_t len = uint32_t(strlen(text));
  char* s = NewString(len);
  memcpy(s, text, len);
  ArraySetItem(object, i, RETURN_ITEM);
}

static DynSym* EvalSymbol() { return g_symEVAL ? g_symEVAL : SymbolFindOrCreate("EVAL"); }

uint16_t ErrorLaunch(const ErrorInfo* info, const Item* args, uint16_t argCount) {
  if (g_inErrorBlock) FatalExit();

  ErrorInfo rec = *info;
  if (!rec.description && rec.genCode > 0) rec.description = ErrorDescription(rec.genCode);

  uint16_t cls = ErrorClassHandle();
  NewArray(EO_COUNT);
  Item* object = CellNew(RETURN_ITEM);
  ClassBind(object, cls);

  char* image = NewString(sizeof(ErrorInfo));
  memcpy(image, &rec, sizeof(ErrorInfo));
  ArraySetItem(object, EO_IMAGE, RETURN_ITEM);
  StoreText(object, EO_SUBSYSTEM, rec.subsystem ? rec.subsystem : "");
  StoreText(object, EO_DESCRIPTION, rec.description ? rec.description : "");
  StoreText(object, EO_OPERATION, rec.operation ? rec.operation : "");
  StoreText(object, EO_FILENAME, rec.filename ? rec.filename : "");

  if (argCount > 0) {
    // The arguments live on the evaluation stack, so they stay reachable
    // while the array is created.
    Item* elems = NewArray(argCount);
    for (uint16_t i = 0; i < argCount; ++i) {
      const Item* a = &args[i];
      if (a->type & IM_HOLDSREF) a = ItemDeref(const_cast<Item*>(a));
      elems[i] = *a;
      ItemClearMemo(&elems[i]);
    }
    ArraySetItem(object, EO_ARGS, RETURN_ITEM);
  }
  ItemSetNil(RETURN_ITEM);

  if (g_errorBlock && g_errorBlock->type == IT_BLOCK) {
    g_inErrorBlock = 1;
    PushSymbol(EvalSymbol());
    PushItem(g_errorBlock);
    PushItem(object);
    uint16_t status = BlockCall(1);
    CellFree(object);
    g_inErrorBlock = 0;
    if (status == kStatusStop) return Unwind();
    return status;
  }
  CellFree(object);
  ErrorLocation("\r\nNo ERRORBLOCK() for error at: ");
  FatalExit();
}

// The decision on the block's answer (the value is in the return item).
static uint16_t Decide(uint16_t flags, uint16_t count) {
  if (flags & EF_CANSUBSTITUTE) {
    g_stackTop -= count;
    StackPushCopy(RETURN_ITEM);
    ItemSetNil(RETURN_ITEM);
    return 0;
  }
  if (RETURN_ITEM->type == IT_LOGICAL) {
    if (RETURN_ITEM->i && (flags & EF_CANRETRY)) return 1;
    if (!RETURN_ITEM->i && (flags & EF_CANDEFAULT)) return 0;
  }
  RecoveryFailed();
}

uint16_t ErrorRaiseOperands(ErrorInfo* info, uint16_t count) {
  const Item* args = g_stackTop - count + 1;
  uint16_t status = ErrorLaunch(info, args, count);
  if (status == kStatusStop) return status;
  return Decide(info->flags, count);
}

uint16_t ErrorRaiseInfo(ErrorInfo* info) {
  info->flags = uint16_t(info->flags & ~EF_CANSUBSTITUTE);
  uint16_t status = ErrorLaunch(info, nullptr, 0);
  if (status == kStatusStop) return status;
  return Decide(info->flags, 0);
}

uint16_t ErrorRaiseStatus(uint16_t status) {
  ErrorInfo* e = &s_vmError;
  e->severity = 2;
  e->genCode = uint16_t((status >> 6) & 0x1F);
  e->flags = uint16_t(((status & 0x4000) ? EF_CANRETRY : 0) | ((status & 0x8000) ? EF_CANSUBSTITUTE : 0));
  e->subCode = uint16_t(1000 + (status & 0x7FF));
  e->subsystem = "BASE";
  e->operation = ErrorOperationName(status & 0x3F);
  return ErrorRaiseOperands(e, uint16_t((status >> 11) & 7));
}

uint16_t ErrorRaise(uint16_t genCode, const char* subsystem, uint16_t subCode, uint16_t flags) {
  ErrorInfo rec = {};
  rec.severity = 2;
  rec.genCode = genCode;
  rec.flags = uint16_t(flags & ~EF_CANRETRY);
  rec.subCode = subCode;
  rec.subsystem = subsystem;
  rec.operation = RunningCallName();
  const Item* args = ProcedureRunning() ? FrameLocal(g_frame, 1) : nullptr;
  uint16_t argc = ProcedureRunning() ? g_argc : 0;
  uint16_t status = ErrorLaunch(&rec, args, argc);
  if (status == kStatusStop) return status;
  if (!(rec.flags & (EF_CANSUBSTITUTE | EF_CANDEFAULT))) RecoveryFailed();
  return 0;
}

uint16_t ErrorRaiseArg(const char* subsystem, uint16_t subCode, uint16_t flags) {
  return ErrorRaise(EG_ARG, subsystem, subCode, flags);
}

uint16_t ErrorRaiseNoArea(const char* subsystem, uint16_t subCode) {
  ErrorInfo rec = {};
  rec.severity = 2;
  rec.genCode = EG_NOTABLE;
  rec.flags = EF_CANDEFAULT;
  rec.subCode = subCode;
  rec.subsystem = subsystem;
  rec.operation = RunningCallName();
  return ErrorRaiseInfo(&rec);
}

uint16_t ErrorRaiseNoVar(DynSym* sym, uint16_t tries) {
  if (g_vmFlags & VF_SUPPRESS) return Unwind();
  ErrorInfo rec = {};
  rec.severity = 2;
  rec.genCode = EG_NOVAR;
  rec.flags = EF_CANRETRY;
  rec.tries = tries;
  rec.subCode = 1003;
  rec.subsystem = "BASE";
  rec.operation = sym ? SymName(sym) : nullptr;
  return ErrorRaiseInfo(&rec);
}

uint16_t ErrorRaiseNoAlias(DynSym* alias) {
  if (g_vmFlags & VF_SUPPRESS) return Unwind();
  for (uint16_t tries = 1;; ++tries) {
    ErrorInfo rec = {};
    rec.severity = 2;
    rec.genCode = EG_NOALIAS;
    rec.flags = EF_CANRETRY;
    rec.tries = tries;
    rec.subCode = 1002;
    rec.subsystem = "BASE";
    rec.operation = alias ? SymName(alias) : nullptr;
    uint16_t status = ErrorRaiseInfo(&rec);
    if (status == kStatusStop) return status;
    if (!alias || alias->area != 0) return 0;
  }
}

void ErrorRaiseNoFunction() {
  if (CallerSuppresses()) {
    Unwind();
    return;
  }
  ErrorRaise(EG_NOFUNC, "BASE", 1001, EF_CANSUBSTITUTE);
}

void ErrorRaiseNoMethod() {
  if (CallerSuppresses()) {
    Unwind();
    return;
  }
  ErrorInfo rec = {};
  rec.severity = 2;
  rec.flags = EF_CANSUBSTITUTE;
  rec.subsystem = "BASE";
  const char* name = ProcedureRunning() ? RunningCallName() : nullptr;
  if (name && name[0] == '_') {
    rec.genCode = EG_NOVARMETHOD;
    rec.subCode = 1005;
    rec.operation = name + 1;
  } else {
    rec.genCode = EG_NOMETHOD;
    rec.subCode = 1004;
    rec.operation = name;
  }
  // The receiver, then the message's parameters.
  const Item* args = ProcedureRunning() ? &g_frame[1] : nullptr;
  uint16_t argc = ProcedureRunning() ? uint16_t(g_argc + 1) : 0;
  ErrorLaunch(&rec, args, argc);
}

// ---- natives ----------------------------------------------------------------------

void Fn_ERRORBLOCK() {
  Item old;
  if (g_errorBlock)
    old = *g_errorBlock;
  else
    ItemSetNil(&old);
  if (g_argc >= 1) {
    Item* p = ParamItem(1, IM_ANY);
    CellFree(g_errorBlock);
    g_errorBlock = nullptr;
    if (p && p->type == IT_BLOCK) g_errorBlock = CellNew(p);
  }
  *RETURN_ITEM = old;
}

void Fn_NETERR() {
  bool old = g_netErr;
  Item* p = ParamItem(1, IT_LOGICAL);
  if (p) g_netErr = p->i != 0;
  ItemSetLogical(RETURN_ITEM, old);
}

void Fn_OUTERR() {
  for (uint16_t i = 1; i <= g_argc; ++i) {
    if (i > 1) ErrorDeviceWrite(" ", 1);
    char buf[128];
    const char* text = buf;
    uint32_t len = ItemToText(ParamItem(i, IM_ANY), true, buf, &text);
    ErrorDeviceWrite(text, len);
  }
  ItemSetNil(RETURN_ITEM);
}

// ---- the service-point event list --------------------------------------------------

constexpr uint16_t kEventsMax = 16;
static EventEntry* s_events = nullptr;
static uint16_t s_eventCount = 0;
uint32_t g_eventGeneration = 0;

uint16_t EventRegister(EventHandler handler, uint32_t mask) {
  if (!handler) return 0;
  if (!s_events) s_events = static_cast<EventEntry*>(MemAllocZero(kEventsMax * sizeof(EventEntry)));
  if (s_eventCount >= kEventsMax) return 0;
  s_events[s_eventCount].handler = handler;
  s_events[s_eventCount].mask = mask;
  ++g_eventGeneration;
  return ++s_eventCount;
}

uint16_t EventNotify(uint32_t mask) {
  for (uint16_t i = 0; i < s_eventCount; ++i)
    if (s_events[i].mask & mask) s_events[i].handler(&s_events[i]);
  return s_eventCount;
}

void EventShutdown() {
  MemFree(s_events);
  s_events = nullptr;
  s_eventCount = 0;
  ++g_eventGeneration;
}

// ---- start and stop ------------------------------------------------------------------

static void ErrorServiceHandler(EventEntry*) {}

int ErrorSystemStart() {
  g_errorBlock = nullptr;
  g_inErrorBlock = 0;
  g_netErr = false;
  ErrorClassReset();
  EventRegister(ErrorServiceHandler, 0x2001);
  return 0;
}

void ErrorSystemStop() {
  // The cell is freed only while it is still in use: the memvar shutdown may
  // have emptied the cell area already.
  Item* cell = g_errorBlock;
  if (cell && g_cellsTop && cell <= g_cellsTop && cell > g_cellsCur && cell->type == IT_BLOCK) CellFree(cell);
  g_errorBlock = nullptr;
  g_inErrorBlock = 0;
  g_netErr = false;
  s_vmError = ErrorInfo{};
  ErrorClassReset();
  EventShutdown();
}
