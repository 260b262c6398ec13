// The execution loop, the opcode tables, the call sequence shared by DO,
// FUNCTION, SEND and EVAL, the block dispatcher, the status handler, the
// sequence stack (BEGIN SEQUENCE / BREAK / RECOVER), the frame walk and the
// natives PROCNAME and PROCLINE. Layer: vm. Calls core/, errors/ (raising,
// internal errors), classes/ (method lookup for SEND), and the variable and
// block instructions for private release and detached locals.
//
// Registers marked * in vm.h are saved by a call into the caller's frame
// (argument count, local count, flags, line) and on the native stack (owner
// frame index, statics base), and restored when the call returns.
#include "vm/vm.h"

#include <cstring>

#include "builtins/areaops.h"
#include "builtins/picture.h"
#include "classes/classes.h"
#include "core/mem.h"
#include "core/rt.h"
#include "errors/errors.h"
#include "macro/macro.h"

// Provided by the variable and block instructions.
void MemvarReleasePrivates();
void VmDetachLocals(Item* frame);
bool VmBlockCreatorGone(BlockRecord* rec);

const uint8_t* g_ip = nullptr;
ModSym* g_modBase = nullptr;
uint32_t g_depth = 0;  // whole: a deep recursion nests more than 65,535 loops
uint8_t g_running = 0;
Item* g_frame = nullptr;
uint16_t g_argc = 0;
uint8_t g_localc = 0;
uint32_t g_ownerIdx = kOwnerGone;
Item* g_staticsBase = nullptr;
uint16_t g_vmFlags = 0;
uint16_t g_line = 0;
uint16_t g_callStatus = 0;
ModSym* g_callingModule = nullptr;
uintptr_t g_nativeFloor = 0;

OpHandler g_ops[256];
OpHandler* const g_coreOps = g_ops;
OpHandler* const g_funcOps = g_ops + kCoreOps;

uint16_t OpInvalid() { InvalidOpcode(g_ip[-1]); }

void VmInitTables() {
  for (int i = 0; i < 256; ++i) g_ops[i] = OpInvalid;
  VmInstallCore();
  VmInstallOperators();
  VmInstallVariables();
  VmInstallArrays();
  BuiltinsInstallOps();
  AreaInstallOps();
  MacroInstallOps();
  PictureInstallOps();
}

// ---- sequences -----------------------------------------------------------------

struct SeqEntry {
  uint32_t depth;            // 0 (held whole, as the register is)
  const uint8_t* recover;    // 4
  uint16_t callbackCount;    // 8
  uint16_t pad2;
  SeqCallback* callbacks;    // 12 heap copy of the callback list
  uint8_t context[4];        // 16
};
static_assert(sizeof(SeqEntry) == 20);

constexpr int kSeqMax = 15;
constexpr int kSeqCallbacksMax = 8;
static SeqEntry s_seq[kSeqMax + 1];  // entries 1..15
static uint16_t s_seqCount = 0;
static SeqCallback s_seqCallbacks[kSeqCallbacksMax];
static uint16_t s_seqCallbackCount = 0;

int SequenceCallbackAdd(SeqCallback cb) {
  if (s_seqCallbackCount >= kSeqCallbacksMax) return 1;
  s_seqCallbacks[s_seqCallbackCount++] = cb;
  return 0;
}

static void SeqRun(SeqEntry* e, int event) {
  for (uint16_t i = 0; i < e->callbackCount; ++i) e->callbacks[i](event, e->context);
}

static void SeqRelease(SeqEntry* e) {
  MemFree(e->callbacks);
  e->callbacks = nullptr;
  e->callbackCount = 0;
}

uint16_t VmSeqBegin(const uint8_t* recoverAddress) {
  if (s_seqCount + 1 > kSeqMax) InternalError(10);  // a sixteenth sequence
  ++s_seqCount;
  SeqEntry* e = &s_seq[s_seqCount];
  e->depth = g_depth;
  e->recover = recoverAddress;
  e->callbackCount = s_seqCallbackCount;
  e->callbacks = static_cast<SeqCallback*>(MemAlloc(s_seqCallbackCount * uint32_t(sizeof(SeqCallback))));
  memcpy(e->callbacks, s_seqCallbacks, s_seqCallbackCount * sizeof(SeqCallback));
  memset(e->context, 0, sizeof e->context);
  SeqRun(e, 1);
  return 0;
}

void VmSeqEnd() {
  if (s_seqCount == 0) InternalError(11);
  SeqEntry* e = &s_seq[s_seqCount];
  SeqRun(e, 3);
  SeqRelease(e);
  --s_seqCount;
}

const uint8_t* VmSeqRecover(uint32_t depth) {
  uint32_t top = s_seqCount ? s_seq[s_seqCount].depth : 0;
  if (s_seqCount && top == depth) {
    SeqEntry* e = &s_seq[s_seqCount];
    SeqRun(e, 2);
    SeqRelease(e);
    --s_seqCount;
    return e->recover;
  }
  // An entry left behind by a deeper loop that has already ended.
  if (depth < top) Terminate(0);
  return nullptr;
}

uint16_t VmSeqCount() { return s_seqCount; }

void VmStackRestoreCallback(int event, void* context) {
  Item** saved = static_cast<Item**>(context);
  if (event == 1) {
    *saved = g_stackTop;
  } else if (event == 2) {
    if (*saved > g_stackTop) InternalError(12);
    g_stackTop = *saved;
  }
}

// ---- the loop ----------------------------------------------------------------------

uint16_t VmStatus(uint16_t s) {
  if (g_vmFlags & VF_SUPPRESS) {
    g_callStatus = kStatusStop;
    return kStatusStop;
  }
  if (s != kStatusStop) {
    uint16_t r = ErrorRaiseStatus(s);
    if (r == 0) return 0;
    if (r == 1) {
      --g_ip;  // back onto the opcode: the instruction runs again
      return 0;
    }
    s = r;
  }
  g_callStatus = s;
  const uint8_t* recover = VmSeqRecover(g_depth);
  if (!recover) return kStatusStop;
  g_ip = recover;
  g_callStatus = 0;
  return 0;
}

// Headroom kept at loop entry: handlers push a few items each without a loop
// check, but every push is checked anyway (StackPushRaw).
constexpr uint32_t kEntryReserve = 16;

uint16_t VmExecute(const uint8_t* pcode, ModSym* moduleBase) {
  const uint8_t* savedIp = g_ip;
  ModSym* savedBase = g_modBase;
  uint8_t savedRunning = g_running;
  g_ip = pcode;
  g_modBase = moduleBase;
  ++g_depth;
  if (g_stackTop + kEntryReserve > g_stackLimit ||
      reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < g_nativeFloor)
    InternalError(667);
  g_running = 1;
  uint16_t status = 0;
  while (g_running) {
    uint16_t s = g_ops[*g_ip++]();
    if (s) {
      if (VmStatus(s)) {
        status = kStatusStop;
        break;
      }
    }
  }
  g_modBase = savedBase;
  g_ip = savedIp;
  g_running = savedRunning;
  --g_depth;
  return status;
}

// ---- calls -----------------------------------------------------------------------------

enum CallKind { CK_DO, CK_FUNCTION, CK_SEND, CK_EVAL, CK_BLOCKCALL };

static uint16_t Call(CallKind kind, uint16_t n) {
  ItemSetNil(RETURN_ITEM);
  g_callStatus = 0;
  Item* caller = g_frame;
  uint16_t argc = g_argc;
  uint8_t localc = g_localc;
  uint16_t flags = g_vmFlags;
  uint16_t line = g_line;
  uint32_t ownerIdx = g_ownerIdx;
  Item* staticsBase = g_staticsBase;
  FrameSavedArgc(caller) = uint8_t(argc);
  FrameSavedLocalc(caller) = localc;
  FrameSavedFlags(caller) = flags;
  FrameSavedLine(caller) = line;

  g_vmFlags = 0;
  g_line = 0;
  g_argc = n;
  Item* frame = g_stackTop - (n + 1);
  FrameSetCallerIdx(frame, FrameIndex(caller));
  FrameProcSym(frame) = frame->sym;
  g_frame = frame;

  uint16_t status = 0;
  if (kind == CK_EVAL || kind == CK_BLOCKCALL) {
    status = VmBlockDispatch();
    if (status == kStatusStop) g_callStatus = kStatusStop;
  } else {
    XbFunc fn;
    if (kind == CK_SEND) {
      fn = ClassFindMethod();
    } else {
      DynSym* sym = frame->sym;
      if (!sym->func) sym->func = ErrorRaiseNoFunction;
      fn = sym->func;
    }
    g_callingModule = g_modBase;
    fn();
  }

  if (kind != CK_EVAL && kind != CK_BLOCKCALL && frame->type == IT_ARRAY) VmDetachLocals(frame);
  g_stackTop = frame;
  if (g_vmFlags & VF_PRIVATES) MemvarReleasePrivates();

  g_frame = FrameCaller(frame);
  g_line = line;
  g_vmFlags = flags;
  g_argc = argc;
  g_localc = localc;
  g_ownerIdx = ownerIdx;
  g_staticsBase = staticsBase;

  if (kind == CK_DO || kind == CK_BLOCKCALL) {
    g_stackTop = frame - 1;
  } else if (g_callStatus != kStatusStop) {
    *frame = *RETURN_ITEM;
    ItemSetNil(RETURN_ITEM);
  }
  (void)status;
  return g_callStatus;
}

uint16_t VmCall(uint8_t opcode, uint16_t n) {
  switch (opcode) {
    case 39: return Call(CK_DO, n);
    case 41: return Call(CK_FUNCTION, n);
    case 60: return Call(CK_SEND, n);
    default: return Call(CK_EVAL, n);
  }
}

uint16_t DoCall(uint16_t n) { return Call(CK_DO, n); }
uint16_t BlockCall(uint16_t n) { return Call(CK_BLOCKCALL, n); }

// Sentinel for a creator frame that no longer exists.
static inline uint32_t OwnerIndexOf(const BlockRecord* rec) {
  Item* f = rec->creatorFrame;
  if ((rec->flags & BF_CREATOR_GONE) || !f || f < g_stackBase || f > g_stackLimit) return kOwnerGone;
  return FrameIndex(f);
}

uint16_t VmBlockDispatch() {
  Item* self = &g_frame[1];
  if (self->type != IT_BLOCK) {
    ErrorRaiseNoMethod();
    return g_callStatus == kStatusStop ? kStatusStop : 0;
  }
  BlockRecord* rec = static_cast<BlockRecord*>(self->obj->data);
  FrameProcSym(g_frame) = rec->procSym;
  g_staticsBase = rec->staticsBase;
  g_ownerIdx = OwnerIndexOf(rec);
  g_localc = rec->localCount;
  uint16_t status;
  if (rec->flags & BF_OWNCOPY) {
    uint16_t saved = g_vmFlags;
    g_vmFlags |= VF_MACRO;
    status = VmExecute(rec->pcode, g_symStart);
    g_vmFlags = uint16_t(saved | (g_vmFlags & VF_PRIVATES));  // privates it made go with this call
  } else {
    if (rec->detached.type == IT_ARRAY && (g_ownerIdx == kOwnerGone || VmBlockCreatorGone(rec))) {
      g_ownerIdx = kOwnerGone;
      g_frame[0].type = IT_ARRAY;
      g_frame[0].obj = rec->detached.obj;
    }
    status = VmExecute(rec->pcode, static_cast<ModSym*>(rec->moduleBase));
  }
  if (status == 0) {
    *RETURN_ITEM = *g_stackTop;
    StackPop();
  }
  return status;
}

// ---- the service point ------------------------------------------------------------

using ServiceHook = void (*)();
static ServiceHook s_serviceHooks[4];

void VmServicePoint() {
  for (ServiceHook h : s_serviceHooks)
    if (h) h();
  EventNotify(EV_SERVICE);
}

// ---- frame walk ---------------------------------------------------------------------

void VmSyncFrame() {
  if (g_frame && g_frame != g_stackBase) {
    FrameSavedFlags(g_frame) = g_vmFlags;
    FrameSavedLine(g_frame) = g_line;
  }
}

Item* VmFrameAt(uint32_t level) {
  Item* f = g_frame;
  if (!f || f == g_stackBase) return nullptr;
  VmSyncFrame();
  for (uint32_t k = 0; k < level; ++k) {
    f = FrameCaller(f);
    if (f == g_stackBase) return nullptr;
  }
  return f;
}

static uint32_t Append(char* buf, uint32_t at, const char* text, uint32_t limit) {
  while (*text && at < limit) buf[at++] = *text++;
  return at;
}

uint32_t VmFrameName(Item* frame, char* buf) {
  constexpr uint32_t kLimit = 119;
  uint32_t n = 0;
  DynSym* sym = FrameProcSym(frame);
  const char* name = sym ? SymName(sym) : "";
  const Item* self = &frame[1];
  if (self->type == IT_BLOCK) {
    n = Append(buf, n, "(b)", kLimit);
  } else if (self->type == IT_ARRAY) {
    uint16_t cls = ArrayGetClass(self);
    const char* cname = cls ? ClassName(cls) : "obj";
    n = Append(buf, n, cname, kLimit);
    n = Append(buf, n, ":", kLimit);
  }
  n = Append(buf, n, name, kLimit);
  buf[n] = 0;
  return n;
}

uint16_t VmFrameLine(Item* frame) { return FrameSavedLine(frame); }

static uint32_t ProcLevelParam() {
  int32_t n = ParamLong(1);
  if (n < 0) n = 0;
  if (n > int32_t(kStackItems)) n = int32_t(kStackItems);  // beyond any frame
  return uint32_t(n) + 1;  // level 0 is PROCNAME's own frame
}

void Fn_PROCNAME() {
  char buf[120];
  Item* f = VmFrameAt(ProcLevelParam());
  uint32_t len = f ? VmFrameName(f, buf) : 0;
  char* text = NewString(len);
  memcpy(text, buf, len);
}

void Fn_PROCLINE() {
  Item* f = VmFrameAt(ProcLevelParam());
  ItemSetLong(RETURN_ITEM, f ? VmFrameLine(f) : 0, 10);
}

// At shutdown: nothing that the stack, the open sequences or the temporary
// cells hold is needed any more, so the forced collection that follows frees
// every managed value and only real leaks are left for the leak report.
void VmStop() {
  while (s_seqCount) {
    SeqRelease(&s_seq[s_seqCount]);
    --s_seqCount;
  }
  VmTempReset();
  if (g_stackBase) {
    g_stackTop = g_stackBase;
    ItemSetNil(RETURN_ITEM);
  }
  g_frame = g_stackBase;
}

// ---- start ---------------------------------------------------------------------------

void VmStart() {
  g_ip = nullptr;
  g_modBase = nullptr;
  g_depth = 0;
  g_running = 0;
  g_frame = g_stackBase;
  g_argc = 0;
  g_localc = 0;
  g_ownerIdx = kOwnerGone;
  g_staticsBase = nullptr;
  g_vmFlags = 0;
  g_line = 0;
  g_callStatus = 0;
  g_callingModule = nullptr;
  s_seqCount = 0;
  s_seqCallbackCount = 0;
  for (ServiceHook& h : s_serviceHooks) h = nullptr;
  VmTempReset();
  VmInitTables();
}
