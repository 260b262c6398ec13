// The execution loops (the threaded loop over decoded module pcode and the
// byte loop over macro-compiled pcode), the decoding of pcode, the opcode
// tables, the call sequence shared by DO, FUNCTION, SEND and EVAL (with
// pcode callees run inside the calling loop), the block dispatcher, the
// status handler, the sequence stack (BEGIN SEQUENCE / BREAK / RECOVER), the
// frame walk and the natives PROCNAME and PROCLINE. Layer: vm. Calls core/,
// errors/ (raising, internal errors), classes/ (method lookup for SEND), and
// the variable and block instructions for private release and detached
// locals.
//
// Registers marked * in vm.h are saved by a call into the caller's frame
// (argument count, local count, flags, line) and on the native stack, and
// restored from there when the call returns; a callee run inside the loop
// keeps the whole argument count, the statics base and (for EVAL) the owner
// frame index in an inline record and restores the rest from the frame.
#include "vm/vm.h"

#include <cmath>
#include <cstring>

#include "builtins/areaops.h"
#include "builtins/picture.h"
#include "builtins/settings.h"
#include "classes/classes.h"
#include "core/mem.h"
#include "core/rt.h"
#include "errors/errors.h"
#include "macro/macro.h"
#include "vm/opcodes.h"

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

// The value of the BREAK being carried out, held in a cell until the
// unwinding reaches its recover address: a native that raised the error
// whose block broke may still write its own result into the return item
// on the way out, and RECOVER USING must get the BREAK's value all the same.
static Item* s_breakValue = nullptr;

void VmBreakHold() {
  if (s_breakValue)
    *s_breakValue = *RETURN_ITEM;
  else
    s_breakValue = CellNew(RETURN_ITEM);
}

static void BreakDrop() {
  if (s_breakValue) CellFree(s_breakValue);
  s_breakValue = nullptr;
}

uint16_t VmSeqBegin(const uint8_t* recoverAddress) {
  if (s_seqCount + 1 > kSeqMax) InternalError(10);  // a sixteenth sequence
  BreakDrop();  // a break some native ended without a recover is over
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
    if (s_breakValue) {
      *RETURN_ITEM = *s_breakValue;
      BreakDrop();
    }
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
// check, but every push is checked anyway (StackPushRaw, and the loop's own
// pushes below).
constexpr uint32_t kEntryReserve = 16;

bool g_vmTableOnly = false;

enum CallKind : uint8_t { CK_DO, CK_FUNCTION, CK_SEND, CK_EVAL, CK_BLOCKCALL };
static uint16_t Call(CallKind kind, uint16_t n);

// ---- pcode callees run inside the calling loop ---------------------------------------
//
// A procedure's code is a stub that runs VmExecute on its pcode and module
// base and does nothing else. The loop learns which stub runs which pcode
// from the first call through it: the first VmExecute entered by the code a
// DO or FUNCTION called, while the frame that call set up is the running one
// with nothing pushed on it, and with a module's base (macro-compiled pcode
// runs on the start marker's). From then on DO, FUNCTION and EVAL of a module
// block run the callee's pcode in the same loop invocation: the call
// sequence's first half, what VmExecute does at entry (registers saved, the
// depth increased, the stack checked), the callee's instructions, then what
// VmExecute does at exit and the call sequence's second half. The saved
// registers go to an inline record instead of the native stack; the depth,
// the frames, the sequences and the statuses are exactly as a nested loop
// would leave them.
struct StubEntry {
  XbFunc fn;
  const uint8_t* pcode;
  ModSym* base;
};
constexpr uint32_t kStubCache = 1024;  // direct-mapped; a displaced stub is learnt again
static StubEntry s_stubs[kStubCache];
static XbFunc s_learnFn = nullptr;
static Item* s_learnFrame = nullptr;

static inline uint32_t StubSlot(XbFunc fn) {
  uintptr_t a = reinterpret_cast<uintptr_t>(fn);
  return uint32_t((a >> 3) ^ (a >> 13)) & (kStubCache - 1);
}

static inline void StubLearn(const uint8_t* pcode, ModSym* base) {
  if (g_frame == s_learnFrame && g_stackTop == g_frame + 1 + g_argc && base != g_symStart) {
    StubEntry& e = s_stubs[StubSlot(s_learnFn)];
    e.fn = s_learnFn;
    e.pcode = pcode;
    e.base = base;
  }
  s_learnFn = nullptr;
}

// The caller's state that a call keeps aside (the native stack of a nested
// call, or an inline record of the loop) and restores when it returns.
struct CallSave {
  Item* caller;
  Item* staticsBase;
  uint32_t ownerIdx;
  uint16_t argc;
  uint16_t flags;
  uint16_t line;
  uint8_t localc;
  CallKind kind;  // an inline record's call
};

// A callee running inline: the caller's registers, and VmExecute's own (the
// module base to go back to and where the caller goes on). 32 bytes, so that
// a record is one shift away from the next.
struct InlineCall {
  CallSave cs;
  Item* frame;
  union {
    struct TOp* retOp;     // the threaded loop: the caller's decoding to go on with
    const uint8_t* retIp;  // the byte loop: the caller's pcode address
  };
  ModSym* retBase;
};
static_assert(sizeof(void*) != 4 || sizeof(InlineCall) == 32);
// The records of the callees running inline, innermost last (raw heap: not
// counted in the collector's clock). s_inlTop is the next free record.
static InlineCall* s_inl = nullptr;
static InlineCall* s_inlTop = nullptr;
static InlineCall* s_inlEnd = nullptr;
static void InlineGrow();
static inline uint32_t InlineCount() { return uint32_t(s_inlTop - s_inl); }
static inline Item* CallEnter(CallSave& cs, Item* caller, Item* top, uint16_t n);
static inline uint16_t CallLeave(const CallSave& cs, Item* frame, CallKind kind);
static inline void CallRestore(const CallSave& cs);
static inline void BlockEnter(BlockRecord* rec);

// Inline callees: the steps below are inlined into both loops, being on the
// path of every call.
#define XB_CALL_PATH static inline __attribute__((always_inline))

// The pcode a call runs inside the calling loop, or null: for EVAL a module
// block's (not one that runs its own copy), for DO and FUNCTION the pcode of
// a procedure whose stub is known. f is the call's frame.
XB_CALL_PATH const uint8_t* InlineCallee(CallKind kind, Item* f, ModSym** base, BlockRecord** rec) {
  if (kind == CK_EVAL) {
    if (f[1].type != IT_BLOCK) return nullptr;
    BlockRecord* r = static_cast<BlockRecord*>(f[1].obj->data);
    if (r->flags & BF_OWNCOPY) return nullptr;
    *rec = r;
    *base = static_cast<ModSym*>(r->moduleBase);
    return r->pcode;
  }
  XbFunc fn = f->sym->func;
  const StubEntry& e = s_stubs[StubSlot(fn)];
  if (!fn || e.fn != fn) return nullptr;
  *base = e.base;
  return e.pcode;
}

// The block dispatcher's steps 2 and 4 for a module block run inline (the
// same as BlockEnter; frame: the EVAL's frame).
XB_CALL_PATH void InlineBlockEnter(BlockRecord* rec, Item* frame) {
  uint16_t flags = rec->flags;
  FrameProcSym(frame) = rec->procSym;
  g_staticsBase = rec->staticsBase;
  g_localc = rec->localCount;
  // The creator's frame as an index, if it lies on the stack.
  uint32_t at = uint32_t(reinterpret_cast<uintptr_t>(rec->creatorFrame) - reinterpret_cast<uintptr_t>(g_stackBase));
  uint32_t owner = (flags & BF_CREATOR_GONE) ||
                           at > uint32_t(reinterpret_cast<uintptr_t>(g_stackLimit) - reinterpret_cast<uintptr_t>(g_stackBase))
                       ? kOwnerGone
                       : at / uint32_t(sizeof(Item));
  if (__builtin_expect(rec->detached.type == IT_ARRAY, 0) && (owner == kOwnerGone || VmBlockCreatorGone(rec))) {
    owner = kOwnerGone;
    frame[0].type = IT_ARRAY;
    frame[0].obj = rec->detached.obj;
  }
  g_ownerIdx = owner;
}

// A NIL item stored at once (one 16-byte copy).
static const Item s_nilItem = {};
XB_CALL_PATH void SetNil(Item* it) { memcpy(it, &s_nilItem, sizeof(Item)); }
// The symbol item of sym, as PUSHSYM makes it, stored word by word.
XB_CALL_PATH void SetSymbol(Item* it, DynSym* sym) {
  const uint32_t head[2] = {IT_SYMBOL, 0};
  memcpy(it, head, sizeof head);
  it->sym = sym;
  it->u2 = 0;
}

// Enters an inline callee: the call sequence up to the new frame (caller the
// running frame, top the stack top, frame the item n + 1 below it), a record to return by, then what
// VmExecute's entry does but for the instruction pointer and the running
// flag, which the loop sets (the flag is already 1: the caller runs). The
// answer is the record, whose ret the loop fills. The caller's local count,
// flags and line are kept in its frame alone, and its owner frame index
// only for EVAL: a DO or FUNCTION callee gives back the index it found
// (only a block's entry changes it, and the block's return restores it).
XB_CALL_PATH InlineCall* InlineEnter(CallKind kind, uint16_t n, BlockRecord* rec, ModSym* base, Item* caller,
                                     Item* top, Item* frame) {
  if (__builtin_expect(s_inlTop == s_inlEnd, 0)) InlineGrow();
  InlineCall* ic = s_inlTop++;
  SetNil(RETURN_ITEM);
  g_callStatus = 0;
  uint16_t argc = g_argc;
  ic->cs.caller = caller;
  ic->cs.argc = argc;
  ic->cs.staticsBase = g_staticsBase;
  ic->cs.kind = kind;
  ic->frame = frame;
  ic->retBase = g_modBase;
  FrameSavedArgc(caller) = uint8_t(argc);
  FrameSavedLocalc(caller) = g_localc;
  FrameSavedFlags(caller) = g_vmFlags;
  FrameSavedLine(caller) = g_line;
  g_vmFlags = 0;
  g_line = 0;
  g_argc = n;
  FrameSetCallerIdx(frame, FrameIndex(caller));
  g_frame = frame;
  if (kind == CK_EVAL) {
    ic->cs.ownerIdx = g_ownerIdx;
    InlineBlockEnter(rec, frame);
  } else {
    FrameProcSym(frame) = frame->sym;
    g_callingModule = g_modBase;
  }
  g_modBase = base;
  ++g_depth;
  if (__builtin_expect(top + kEntryReserve > g_stackLimit, 0)) {
    g_stackTop = top;
    InternalError(667);
  }
  return ic;
}

// Step 10 for an inline callee: the caller's registers back, from its frame
// and the record. (A call from the stack base's frame, whose bookkeeping
// bytes lie in the return item and the first item, never runs inline.)
XB_CALL_PATH void InlineRestore(const InlineCall* ic) {
  Item* caller = ic->cs.caller;
  g_frame = caller;
  g_line = FrameSavedLine(caller);
  g_vmFlags = FrameSavedFlags(caller);
  g_argc = ic->cs.argc;  // (the frame holds its low byte)
  g_localc = FrameSavedLocalc(caller);
  g_staticsBase = ic->cs.staticsBase;
  if (ic->cs.kind == CK_EVAL) g_ownerIdx = ic->cs.ownerIdx;
}

// Returns from the innermost inline callee, whose pcode ended (status 0) or
// stops (the running flag cleared): VmExecute's exit, then the rest of the
// call sequence (steps 7-12), with the stack top in g_stackTop. The answer
// is the call's status. The byte loop gets its instruction pointer back in
// g_ip; the threaded loop goes on with the record's retOp, read before.
// (Nothing that runs before the record is read for the last time can call
// pcode: the record stays in place.)
template <bool kThreaded>
XB_CALL_PATH uint16_t InlineLeave(uint16_t status) {
  const InlineCall* ic = --s_inlTop;
  g_modBase = ic->retBase;
  if (!kThreaded) g_ip = ic->retIp;
  g_running = 1;  // the caller's loop was running when it called
  --g_depth;
  Item* frame = ic->frame;
  CallKind kind = ic->cs.kind;
  if (kind == CK_EVAL) {
    if (status == 0) {
      *RETURN_ITEM = *g_stackTop;
      StackPop();
    } else {
      g_callStatus = kStatusStop;
    }
  }
  if (kind != CK_EVAL && frame->type == IT_ARRAY) VmDetachLocals(frame);
  g_stackTop = frame;
  if (g_vmFlags & VF_PRIVATES) MemvarReleasePrivates();
  InlineRestore(ic);
  if (kind == CK_DO) {
    g_stackTop = frame - 1;
  } else if (g_callStatus != kStatusStop) {
    *frame = *RETURN_ITEM;
    SetNil(RETURN_ITEM);
  }
  return g_callStatus;
}
#undef XB_CALL_PATH

// The loop head's quiet state: the event list as it stood when the start-up
// settled it (the error system's handler, which does nothing, and the
// collector's, which works only when its clock says so). While the list is
// unchanged and the clock is not due, a service point would do nothing.
static uint32_t s_quietGeneration = 0xFFFFFFFFu;
static bool s_serviceHooked = false;

void VmServiceSettled() { s_quietGeneration = g_eventGeneration; }

static inline bool ServiceQuiet() {
  return g_eventGeneration == s_quietGeneration && !s_serviceHooked && !GcClockDue();
}

// The execution loop. The instruction pointer, the stack top and the frame
// base live in locals (ip, sp, fr) while the loop's own instructions run;
// they are written back to g_ip and g_stackTop (SYNC) before anything that
// others may read them in: every handler of the opcode tables, the service
// point, the status handler, internal errors; and read again (RELOAD) after.
//
// The loop runs the commonest instructions itself (locals, small literals,
// jumps, the loop head, integer arithmetic and comparisons, array elements)
// and some sequences of them at once (PUSHLOCAL, an operand, PLUS or MINUS,
// and a POPLOCAL or not; PUSHLOCAL, an operand, a comparison, a conditional
// jump; the
// element get and put of locals). Each does exactly what the handlers would
// do in turn, and only when none of them could fail; in any other case the
// instruction goes to its handler (the `generic` path), so errors, retry
// and substitution behave as they always do. With g_vmTableOnly every
// instruction goes through the table (xbbench counts instructions so).
static uint16_t ThreadedLoop(const uint8_t* pcode);
static uint16_t ByteLoop();

uint16_t VmExecute(const uint8_t* pcode, ModSym* moduleBase) {
  if (s_learnFn) StubLearn(pcode, moduleBase);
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
  // Module pcode runs decoded; macro-compiled pcode (named by the start
  // marker's base), every run with g_vmTableOnly, and pcode run with no call
  // frame (the stack base's, whose bookkeeping bytes lie in the return item
  // and the first item: the threaded loop's inline calls keep the caller's
  // flags, line and local count in its frame) byte by byte.
  uint16_t status = moduleBase != g_symStart && !g_vmTableOnly && g_frame != g_stackBase ? ThreadedLoop(pcode)
                                                                                          : ByteLoop();
  g_modBase = savedBase;
  g_ip = savedIp;
  g_running = savedRunning;
  --g_depth;
  return status;
}

// The loop over the pcode bytes.
static uint16_t ByteLoop() {
  uint16_t status = 0;
  uint32_t inlCount = 0;  // the inline records this invocation made, the innermost on top

  // The loop's own instructions; every other entry is the table's handler.
  // With g_vmTableOnly every entry is the table's handler (the table is
  // rebuilt when the setting changes).
  static const void* kFast[256];
  static bool s_fastBuiltFor;
  if (__builtin_expect(!kFast[0] || s_fastBuiltFor != g_vmTableOnly, 0)) {
    s_fastBuiltFor = g_vmTableOnly;
    for (const void*& e : kFast) e = &&generic;
  }
  if (__builtin_expect(kFast[OP_PUSHLOCAL] == &&generic && !g_vmTableOnly, 0)) {
    kFast[OP_PUSHLOCAL] = &&op_pushlocal;
    kFast[OP_POPLOCAL] = &&op_poplocal;
    kFast[OP_ONE] = &&op_one;
    kFast[OP_ZERO] = &&op_zero;
    kFast[OP_PUSHINT] = &&op_pushint;
    kFast[OP_NIL] = &&op_nil;
    kFast[OP_TRUE] = &&op_true;
    kFast[OP_FALSE] = &&op_false;
    kFast[OP_POP] = &&op_pop;
    kFast[OP_PUSHSYMNIL] = &&op_pushsymnil;
    kFast[OP_PUSHSYM] = &&op_pushsym;
    kFast[OP_JUMP] = &&op_jump;
    kFast[OP_JUMPFALSE] = &&op_jumpfalse;
    kFast[OP_JUMPTRUE] = &&op_jumptrue;
    kFast[OP_LOOPHOOK] = &&op_loophook;
    kFast[OP_PLUS] = &&op_plus;
    kFast[OP_MINUS] = &&op_minus;
    kFast[OP_LT] = &&op_lt;
    kFast[OP_LE] = &&op_le;
    kFast[OP_GT] = &&op_gt;
    kFast[OP_GE] = &&op_ge;
    kFast[OP_EQ] = &&op_eq;
    kFast[OP_NE] = &&op_ne;
    kFast[OP_EXACTEQ] = &&op_exacteq;
    kFast[OP_ARRAYGET] = &&op_arrayget;
    kFast[OP_ARRAYPUT] = &&op_arrayput;
    kFast[OP_POPRETVAL] = &&op_popretval;
    kFast[OP_LINE] = &&op_line;
    kFast[OP_ENDPROC] = &&op_end;
    kFast[OP_ENDBLOCK] = &&op_end;
    kFast[OP_FRAME] = &&op_frame;
    kFast[OP_DO] = &&op_call;
    kFast[OP_FUNCTION] = &&op_call;
    kFast[OP_EVAL] = &&op_call;
  }

  const uint8_t* ip = g_ip;
  Item* sp = g_stackTop;
  Item* fr = g_frame;
  uint8_t op;
  uint16_t s;

#define SYNC() (g_ip = ip, g_stackTop = sp)
#define RELOAD() (ip = g_ip, sp = g_stackTop, fr = g_frame)
#define DISPATCH()                                      \
  do {                                                  \
    op = *ip++;                                         \
    goto* kFast[op];                                    \
  } while (0)
  // A push the loop makes itself: checked against the limit like every push.
#define PUSHCHECK(n)                                    \
  do {                                                  \
    if (__builtin_expect(sp + (n) > g_stackLimit, 0)) {          \
      SYNC();                                           \
      StackOverflow();                                  \
    }                                                   \
  } while (0)
#define ISREF(it) ((it)->type == IT_REF || (it)->type == IT_MEMVARREF)

  DISPATCH();

generic:
  SYNC();
  s = g_ops[op]();
  if (__builtin_expect(s != 0, 0)) {
    if (VmStatus(s)) {
      status = kStatusStop;
      goto leave;
    }
  }
  RELOAD();
  if (__builtin_expect(!g_running, 0)) goto leave;
  DISPATCH();

op_pushlocal: {
  Item* a = fr + 1 + ReadU16(ip);
  if (ISREF(a)) a = ItemDeref(a);
  uint8_t op2 = ip[2];
  // The second operand of a fused sequence: another local, 1 or a literal
  // integer (a copy of it, as the push would make).
  const Item* b = nullptr;
  Item lit;
  uint32_t len2 = 0;
  if (op2 == OP_PUSHLOCAL) {
    b = fr + 1 + ReadU16(ip + 3);
    if (ISREF(b)) b = ItemDeref(const_cast<Item*>(b));
    len2 = 3;
  } else if (op2 == OP_ONE || op2 == OP_PUSHINT || op2 == OP_ZERO) {
    ItemSetLong(&lit, op2 == OP_ONE ? 1 : (op2 == OP_ZERO ? 0 : ReadS16(ip + 3)), 10);
    b = &lit;
    len2 = op2 == OP_PUSHINT ? 3 : 1;
  }
  if (b && sp + 2 <= g_stackLimit) {
    const uint8_t* q = ip + 2 + len2;  // the operator
    uint8_t op3 = q[0];
    if (op3 == OP_PLUS || op3 == OP_MINUS) {
      // a + b (or a - b) into local c, or onto the stack.
      const uint8_t* after = q + 1;
      Item* c;
      if (q[1] == OP_POPLOCAL) {
        c = fr + 1 + ReadU16(q + 2);
        after = q + 4;
      } else {
        c = sp + 1;  // below the limit: checked above
      }
      if (!ISREF(c)) {
        if (a->type == IT_INTEGER && b->type == IT_INTEGER) {
          int32_t v;
          bool ok = op3 == OP_PLUS ? (!__builtin_add_overflow(a->i, b->i, &v) && v != INT32_MAX)
                                   : (!__builtin_sub_overflow(a->i, b->i, &v) && v != INT32_MIN);
          if (ok) {
            *c = *a;  // the left's width stays
            c->i = v;
            if (c == sp + 1) ++sp;
            ip = after;
            if (*ip == OP_JUMP) {  // a loop's step, then the jump back
              ++ip;
              goto op_jump;
            }
            DISPATCH();
          }
        } else if (a->type == IT_DOUBLE && (b->type == IT_INTEGER || b->type == IT_DOUBLE)) {
          double y = b->type == IT_DOUBLE ? b->d : double(b->i);
          uint16_t dec = b->type == IT_DOUBLE && b->decimals > a->decimals ? b->decimals : a->decimals;
          if (dec > 9) dec = 9;
          ItemSetDouble(c, op3 == OP_PLUS ? a->d + y : a->d - y, 0, dec);
          if (c == sp + 1) ++sp;
          ip = after;
          DISPATCH();
        }
      }
    } else if (op3 >= OP_GE && op3 <= OP_LT && op3 != OP_INC && (q[1] == OP_JUMPFALSE || q[1] == OP_JUMPTRUE) &&
               a->type == IT_INTEGER && b->type == IT_INTEGER) {
      // a <op> b, then a conditional jump on the result.
      bool r;
      switch (op3) {
        case OP_GE: r = a->i >= b->i; break;
        case OP_GT: r = a->i > b->i; break;
        case OP_LE: r = a->i <= b->i; break;
        default: r = a->i < b->i; break;
      }
      bool jump = q[1] == OP_JUMPFALSE ? !r : r;
      ip = q + 4 + (jump ? ReadS16(q + 2) : 0);
      DISPATCH();
    } else if (op3 == OP_ARRAYGET && a->type == IT_ARRAY && b->type == IT_INTEGER) {
      // a[b]
      uint32_t i = uint32_t(b->i);
      GcHeader* h = a->obj;
      if (i != 0 && i <= h->length) {
        *++sp = static_cast<Item*>(h->data)[i - 1];
        ip = q + 1;
        DISPATCH();
      }
    } else if (op2 == OP_PUSHLOCAL && op3 == OP_PUSHLOCAL && q[3] == OP_ARRAYPUT && b->type == IT_ARRAY &&
               sp + 3 <= g_stackLimit) {
      // b[i] := a
      const Item* ix = fr + 1 + ReadU16(q + 1);
      if (ISREF(ix)) ix = ItemDeref(const_cast<Item*>(ix));
      if (ix->type == IT_INTEGER) {
        uint32_t i = uint32_t(ix->i);
        GcHeader* h = b->obj;
        if (i != 0 && i <= h->length) {
          Item* e = static_cast<Item*>(h->data) + (i - 1);
          *e = *a;
          ItemClearMemo(e);
          ip = q + 4;
          DISPATCH();
        }
      }
    }
  }
  PUSHCHECK(1);
  *++sp = *a;
  ip += 2;
  DISPATCH();
}

op_poplocal: {
  Item* c = fr + 1 + ReadU16(ip);
  if (ISREF(c)) goto generic;
  ItemClearMemo(sp);
  *c = *sp--;
  ip += 2;
  DISPATCH();
}

op_one:
  PUSHCHECK(1);
  ItemSetLong(++sp, 1, 10);
  DISPATCH();
op_zero:
  PUSHCHECK(1);
  ItemSetLong(++sp, 0, 10);
  DISPATCH();
op_pushint:
  PUSHCHECK(1);
  ItemSetLong(++sp, ReadS16(ip), 10);
  ip += 2;
  DISPATCH();
op_nil:
  PUSHCHECK(1);
  ItemSetNil(++sp);
  DISPATCH();
op_true:
  PUSHCHECK(1);
  ItemSetLogical(++sp, true);
  DISPATCH();
op_false:
  PUSHCHECK(1);
  ItemSetLogical(++sp, false);
  DISPATCH();
op_pop:
  --sp;
  DISPATCH();

op_pushsymnil:
  PUSHCHECK(2);
  ++sp;
  ItemSetNil(sp);
  sp->type = IT_SYMBOL;
  sp->sym = VmModSym(g_modBase, ReadU16(ip));
  ItemSetNil(++sp);
  ip += 2;
  DISPATCH();
op_pushsym:
  PUSHCHECK(1);
  ++sp;
  ItemSetNil(sp);
  sp->type = IT_SYMBOL;
  sp->sym = VmModSym(g_modBase, ReadU16(ip));
  ip += 2;
  DISPATCH();

op_jump:
  ip += 2 + ReadS16(ip);
  // A backward jump lands on the loop head: a LOOPHOOK with nothing due is
  // passed over here.
  if (*ip == OP_LOOPHOOK && ServiceQuiet()) ++ip;
  DISPATCH();
op_jumpfalse:
  if (sp->type != IT_LOGICAL) goto generic;
  ip += (sp--)->i != 0 ? 2 : 2 + ReadS16(ip);
  DISPATCH();
op_jumptrue:
  if (sp->type != IT_LOGICAL) goto generic;
  ip += (sp--)->i != 0 ? 2 + ReadS16(ip) : 2;
  DISPATCH();

op_loophook:
  if (__builtin_expect(!ServiceQuiet(), 0)) {
    SYNC();
    VmServicePoint();
    RELOAD();
  }
  DISPATCH();

  // Numbers of the two kinds: a sum or difference of doubles (an integer
  // operand taken as a double with 0 decimals), the larger decimals at most 9.
#define DOUBLEOP(oper)                                                              \
  do {                                                                              \
    uint16_t lt = sp[-1].type, rt = sp->type;                                       \
    if ((lt | rt) == (IT_DOUBLE | IT_INTEGER) || (lt == IT_DOUBLE && rt == IT_DOUBLE)) { \
      double x = lt == IT_DOUBLE ? sp[-1].d : double(sp[-1].i);                      \
      double y = rt == IT_DOUBLE ? sp->d : double(sp->i);                            \
      uint16_t dl = lt == IT_DOUBLE ? sp[-1].decimals : 0;                           \
      uint16_t dr = rt == IT_DOUBLE ? sp->decimals : 0;                              \
      uint16_t dec = dl > dr ? dl : dr;                                              \
      --sp;                                                                          \
      ItemSetDouble(sp, x oper y, 0, dec > 9 ? 9 : dec);                             \
      DISPATCH();                                                                    \
    }                                                                                \
  } while (0)
op_plus:
  if (sp[-1].type == IT_INTEGER && sp->type == IT_INTEGER) {
    int32_t v;
    if (!__builtin_add_overflow(sp[-1].i, sp->i, &v) && v != INT32_MAX) {
      (--sp)->i = v;
      DISPATCH();
    }
    goto generic;
  }
  DOUBLEOP(+);
  goto generic;
op_minus:
  if (sp[-1].type == IT_INTEGER && sp->type == IT_INTEGER) {
    int32_t v;
    if (!__builtin_sub_overflow(sp[-1].i, sp->i, &v) && v != INT32_MIN) {
      (--sp)->i = v;
      DISPATCH();
    }
    goto generic;
  }
  DOUBLEOP(-);
  goto generic;
#undef DOUBLEOP

#define INTCMP(label, expr)                                   \
  label:                                                      \
  if (sp[-1].type == IT_INTEGER && sp->type == IT_INTEGER) {  \
    int32_t x = sp[-1].i, y = sp->i;                          \
    ItemSetLogical(--sp, expr);                               \
    DISPATCH();                                               \
  }                                                           \
  goto generic;
  INTCMP(op_lt, x < y)
  INTCMP(op_le, x <= y)
  INTCMP(op_gt, x > y)
  INTCMP(op_ge, x >= y)
  INTCMP(op_eq, x == y)
  INTCMP(op_exacteq, x == y)
  INTCMP(op_ne, x != y)
#undef INTCMP

op_arrayget:
  if (sp[-1].type == IT_ARRAY && sp->type == IT_INTEGER) {
    uint32_t i = uint32_t(sp->i);
    GcHeader* h = sp[-1].obj;
    if (i != 0 && i <= h->length) {
      --sp;
      *sp = static_cast<Item*>(h->data)[i - 1];
      DISPATCH();
    }
  }
  goto generic;
op_arrayput:
  if (sp[-1].type == IT_ARRAY && sp->type == IT_INTEGER) {
    uint32_t i = uint32_t(sp->i);
    GcHeader* h = sp[-1].obj;
    if (i != 0 && i <= h->length) {
      Item* e = static_cast<Item*>(h->data) + (i - 1);
      *e = sp[-2];
      ItemClearMemo(e);
      sp -= 3;
      DISPATCH();
    }
  }
  goto generic;

op_popretval:
  if (ISREF(RETURN_ITEM)) goto generic;
  ItemClearMemo(sp);
  *RETURN_ITEM = *sp--;
  DISPATCH();

op_frame: {
  uint8_t p = ip[0], l = ip[1];
  ip += 2;
  g_localc = uint8_t(p + l);
  if (g_argc > p) {
    sp -= g_argc - p;
  } else {
    for (uint16_t k = g_argc; k < p; ++k) {
      PUSHCHECK(1);
      ItemSetNil(++sp);
    }
  }
  for (uint8_t k = 0; k < l; ++k) {
    PUSHCHECK(1);
    ItemSetNil(++sp);
  }
  DISPATCH();
}

op_call: {
  // DO, FUNCTION, EVAL: the call sequence itself, as their handlers run it;
  // a pcode callee whose stub is known, or a module block, runs in this loop.
  uint16_t n = ReadU16(ip);
  ip += 2;
  SYNC();
  CallKind kind = op == OP_DO ? CK_DO : (op == OP_FUNCTION ? CK_FUNCTION : CK_EVAL);
  {
    ModSym* base = nullptr;
    BlockRecord* rec = nullptr;
    const uint8_t* code = fr != g_stackBase ? InlineCallee(kind, sp - (n + 1), &base, &rec) : nullptr;
    if (code) {
      InlineEnter(kind, n, rec, base, fr, sp, sp - (n + 1))->retIp = ip;
      ++inlCount;
      g_ip = code;
      RELOAD();
      DISPATCH();
    }
  }
  s = Call(kind, n);
  if (__builtin_expect(s != 0, 0)) {
    if (VmStatus(s)) {
      status = kStatusStop;
      goto leave;
    }
  }
  RELOAD();
  if (__builtin_expect(!g_running, 0)) goto leave;
  DISPATCH();
}

op_line:
  g_line = ReadU16(ip);
  ip += 2;
  DISPATCH();

op_end:
  g_running = 0;
  SYNC();

leave:
  // The running pcode has ended (status 0) or stops (kStatusStop). An inline
  // callee returns to its caller in this loop: VmExecute's exit, the rest of
  // the call sequence, then the call instruction's status as its handler
  // would report it.
  if (inlCount) {
    --inlCount;
    s = InlineLeave<false>(status);
    status = 0;
    if (__builtin_expect(s != 0, 0)) {
      if (VmStatus(s)) {
        status = kStatusStop;
        goto leave;
      }
    }
    RELOAD();
    if (__builtin_expect(!g_running, 0)) goto leave;
    DISPATCH();
  }

#undef SYNC
#undef RELOAD
#undef DISPATCH
#undef PUSHCHECK
#undef ISREF
  return status;
}

// ---- decoded pcode ---------------------------------------------------------------------
//
// Module pcode runs from a decoded form: each stretch of straight-line code
// (from an address to the next JUMP, ENDPROC or ENDBLOCK) becomes an array of
// decoded instructions, one per pcode instruction in order, found by the
// pcode address it starts at. A decoded instruction knows its pcode address,
// its operands ready for use and the loop's routine for it; a few carry a
// fused form of the sequence that starts there (the same sequences the byte
// loop fuses), which falls back to the first instruction alone when the
// values do not fit. The pcode is never changed: whenever g_ip is written
// back it holds the pcode address the byte loop would hold, every handler of
// the tables runs on the pcode itself, and any address a handler, a retry
// or a recovery leaves in g_ip is looked up (and decoded when new), so a
// jump into the middle of a stretch or of a fused sequence lands on its own
// decoding. Decodings live until the instance stops (module pcode does not
// change while it runs).
enum : uint8_t {
  ENC_NONE, ENC_SYM, ENC_DSYM, ENC_REL, ENC_OFF, ENC_U16, ENC_S16, ENC_U8, ENC_U8U8, ENC_STR, ENC_DBL, ENC_BLK,
  ENC_BAD
};
static uint8_t s_enc[256];

static void EncodingsInit() {
  for (uint8_t& e : s_enc) e = ENC_BAD;
#define OP(num, name, kind) s_enc[num] = ENC_##kind;
#include "vm/opcodes.def"
#undef OP
}

// Bytes of operands after the opcode at p (ENC_BAD: none known).
static inline uint32_t OperandBytes(const uint8_t* p) {
  switch (s_enc[p[0]]) {
    case ENC_SYM: case ENC_REL: case ENC_OFF: case ENC_U16: case ENC_S16: case ENC_U8U8: return 2;
    case ENC_DSYM: return 4;
    case ENC_U8: return 1;
    case ENC_STR: return uint32_t(p[1]) + 2;
    case ENC_DBL: return 10;
    case ENC_BLK: return 2 + ReadU16(p + 1);
    default: return 0;
  }
}

struct TOp {
  const void* lab;      // the loop's routine
  const uint8_t* pc;    // the opcode's address in the pcode
  int32_t a;            // first operand: a local's byte offset from the frame, a number
  int32_t b;            // second operand
  int32_t c;            // third operand
  uint8_t op;           // the opcode
  uint8_t op2;          // fused: the operator
  uint8_t skip;         // fused: decoded instructions the whole sequence covers
  uint8_t flags;        // fused: FF_*
  XbFunc fn;            // a DO or FUNCTION: the stub of the callee it last ran inline (kNoCallee: none)
  ModSym* base;         // a call: the module base of that callee
  TOp* tgt;             // a jump's target decoding (null until first taken); a call's last callee's
  union {
    const uint8_t* tpc;  // a jump's target address; a call's last callee's pcode
    int32_t d;           // a fourth operand: a loop turn's bound (below), an element sum's index local
  };
};
enum : uint8_t { FF_IMM = 1, FF_TOSTACK = 2, FF_JUMPTRUE = 4, FF_DIMM = 8, FF_KERNEL = 16 };

// What a call site that has run no callee inline holds: a stub no symbol
// has, and a pcode address no block has.
static void NoCallee() {}
static const uint8_t s_noCalleeCode = 0;
// A call's flags.
enum : uint8_t { FC_FRAME = 1 };
// A call prepared by the instructions before it, run as one step (t_fcall),
// by the kind of its argument: none, a local, a literal integer, a local
// plus or minus a literal. The threaded loop's routines: these for DO and
// FUNCTION, then the same for EVAL.
enum : uint8_t { FA_NONE, FA_LOCAL, FA_INT, FA_LOCALIMM, FA_COUNT };
static void TFuseCall(TOp* ops, uint32_t n, uint32_t i);
static const void* s_tFusedCall[2 * FA_COUNT];
static const void* s_tRetEnd;    // POPRETVAL, then ENDPROC
static const void* s_tArithEnd;  // a local plus or minus a literal, then the end (a block's value)

// The stretch table: pcode address -> its decoding (open addressing).
struct TEntry {
  const uint8_t* pc;
  TOp* ops;
};
static TEntry* s_tTable = nullptr;
static uint32_t s_tMask = 0;
static uint32_t s_tCount = 0;
// Decodings are carved from chunks of the raw heap (not counted in the
// collector's clock), chained through their first word.
static uint8_t* s_tChunk = nullptr;
static uint32_t s_tChunkUsed = 0;
constexpr uint32_t kTChunk = 64 * 1024;
constexpr uint32_t kTMaxOps = 200;  // a longer stretch goes on in another one

static void* TAlloc(uint32_t n) {
  if (!s_tChunk || s_tChunkUsed + n > kTChunk) {
    uint8_t* c = static_cast<uint8_t*>(HeapRawAlloc(kTChunk));
    if (!c) InternalError(5304);
    *reinterpret_cast<uint8_t**>(c) = s_tChunk;
    s_tChunk = c;
    s_tChunkUsed = 16;
  }
  void* p = s_tChunk + s_tChunkUsed;
  s_tChunkUsed += (n + 15) & ~15u;
  return p;
}

static void TRelease() {
  while (s_tChunk) {
    uint8_t* next = *reinterpret_cast<uint8_t**>(s_tChunk);
    HeapRawFree(s_tChunk);
    s_tChunk = next;
  }
  s_tChunkUsed = 0;
  if (s_tTable) HeapRawFree(s_tTable);
  s_tTable = nullptr;
  s_tMask = 0;
  s_tCount = 0;
}

static inline uint32_t THash(const uint8_t* pc) {
  uintptr_t a = reinterpret_cast<uintptr_t>(pc);
  return uint32_t(a ^ (a >> 11)) * 2654435761u;
}

static void TInsert(const uint8_t* pc, TOp* ops) {
  if ((s_tCount + 1) * 2 > s_tMask + 1) {
    uint32_t cap = s_tMask ? (s_tMask + 1) * 2 : 1024;
    TEntry* t = static_cast<TEntry*>(HeapRawAlloc(cap * uint32_t(sizeof(TEntry))));
    if (!t) InternalError(5304);
    memset(t, 0, cap * sizeof(TEntry));
    for (uint32_t i = 0; s_tTable && i <= s_tMask; ++i) {
      if (!s_tTable[i].pc) continue;
      uint32_t h = THash(s_tTable[i].pc) & (cap - 1);
      while (t[h].pc) h = (h + 1) & (cap - 1);
      t[h] = s_tTable[i];
    }
    if (s_tTable) HeapRawFree(s_tTable);
    s_tTable = t;
    s_tMask = cap - 1;
  }
  uint32_t h = THash(pc) & s_tMask;
  while (s_tTable[h].pc) h = (h + 1) & s_tMask;
  s_tTable[h].pc = pc;
  s_tTable[h].ops = ops;
  ++s_tCount;
}

static const void* const* s_tLabels;  // the threaded loop's routines, by TL_* below
enum : uint8_t {
  TL_GENERIC, TL_PUSHLOCAL, TL_POPLOCAL, TL_INT, TL_NIL, TL_TRUE, TL_FALSE, TL_POP, TL_PUSHSYMNIL, TL_PUSHSYM,
  TL_JUMP, TL_JUMPFALSE, TL_JUMPTRUE, TL_LOOPHOOK, TL_PLUS, TL_MINUS, TL_LT, TL_LE, TL_GT, TL_GE, TL_EQ, TL_NE,
  TL_ARRAYGET, TL_ARRAYPUT, TL_POPRETVAL, TL_LINE, TL_END, TL_FRAME, TL_CALL, TL_CONTINUE, TL_FARITH,
  TL_FCMPJUMP, TL_FARRAYGET, TL_FARRAYPUT, TL_FSTEP, TL_FSUM, TL_AADD, TL_FDIFF, TL_FADDELEM, TL_FCMPJUMPI, TL_FFOR, TL_FFORANY,
  TL_MOD, TL_DBL, TL_FMODJUMP, TL_FSTEPM,
  // TL_FFORLE + 4 * comparison (LE, LT, GE, GT) + 2 * counting down + a literal limit
  TL_FFORLE, TL_COUNT = TL_FFORLE + 16
};

// A double with no width (the result of an operator), its header written as
// two words.
static inline void SetDouble(Item* it, double v, uint16_t decimals) {
  const uint32_t head[2] = {IT_DOUBLE, decimals};
  memcpy(it, head, sizeof head);
  it->d = v;
}

// Whether a fused comparison of two doubles jumps: the bit of its outcome
// mask for less, equal or greater; unordered (a NaN) takes only the jump on
// false.
static inline bool DoubleJumps(double x, double y, int32_t mask, uint8_t flags) {
  if (x < y) return mask & 1;
  if (x == y) return mask & 2;
  if (x > y) return mask & 4;
  return !(flags & FF_JUMPTRUE);
}

static inline int32_t LocalOffset(uint16_t k) { return int32_t((1 + uint32_t(k)) * sizeof(Item)); }

// The fused form of the sequence at ops[i] (a PUSHLOCAL), if it is one.
static void TFuse(TOp* ops, uint32_t n, uint32_t i) {
  TOp* t = &ops[i];
  if (i + 2 >= n) return;
  const TOp* t2 = &ops[i + 1];
  const TOp* t3 = &ops[i + 2];
  bool local2 = t2->op == OP_PUSHLOCAL;
  bool imm2 = t2->op == OP_ONE || t2->op == OP_ZERO || t2->op == OP_PUSHINT;
  bool cmp3 = t3->op == OP_GE || t3->op == OP_GT || t3->op == OP_LE || t3->op == OP_LT;
  if (!local2 && !imm2 && !(t2->op == OP_PUSHDBL && cmp3)) return;
  t->b = t2->a;  // a local's offset, or the literal
  t->flags = imm2 ? FF_IMM : 0;
  if (t2->op == OP_PUSHDBL) {
    t->flags = FF_DIMM;
    t->tpc = t2->pc + 3;  // the literal's value, in the pcode
  }
  uint8_t op3 = t3->op;
  if (op3 == OP_MOD) {
    // x % k compared with a literal integer m, then a conditional jump, for
    // a literal k other than 0 (the error) and -1 (left to MOD itself):
    // t->b k, t->d m, t->c the outcomes on which the jump is taken (as
    // below).
    const TOp* t5 = i + 5 < n ? &ops[i + 5] : nullptr;
    const TOp* t4 = &ops[i + 4];
    uint8_t cmp = t5 ? t4->op : 0;
    uint32_t holds = cmp == OP_EXACTEQ || cmp == OP_EQ ? 2u : cmp == OP_NE ? 5u : cmp == OP_LT ? 1u
                   : cmp == OP_LE ? 3u : cmp == OP_GT ? 4u : cmp == OP_GE ? 6u : 0u;
    const TOp* lit = &ops[i + 3];
    if (imm2 && t2->a != 0 && t2->a != -1 && holds &&
        (lit->op == OP_ONE || lit->op == OP_ZERO || lit->op == OP_PUSHINT) &&
        (t5->op == OP_JUMPFALSE || t5->op == OP_JUMPTRUE)) {
      t->flags = FF_IMM;
      if (t5->op == OP_JUMPTRUE) t->flags |= FF_JUMPTRUE;
      t->op2 = cmp;
      t->d = lit->a;
      t->c = int32_t((t->flags & FF_JUMPTRUE) ? holds : (~holds & 7u));
      t->skip = 6;  // the jump's own decoding holds the target
      t->lab = s_tLabels[TL_FMODJUMP];
    } else {
      t->b = 0;
      t->flags = 0;
      t->tpc = nullptr;
    }
    return;
  }
  // A literal integer negated (a negative step) is the negated literal.
  uint32_t neg = 0;
  if (imm2 && op3 == OP_NEGATE && i + 4 < n && (ops[i + 3].op == OP_PLUS || ops[i + 3].op == OP_MINUS) &&
      ops[i + 4].op == OP_POPLOCAL) {
    t->b = -t2->a;
    op3 = ops[i + 3].op;
    neg = 1;
  }
  if (op3 == OP_PLUS || op3 == OP_MINUS) {
    t->op2 = op3;
    if (i + 3 + neg < n && ops[i + 3 + neg].op == OP_POPLOCAL) {
      t->c = ops[i + 3 + neg].a;
      t->skip = uint8_t(4 + neg);
    } else {
      t->flags |= FF_TOSTACK;
      t->skip = 3;
    }
    t->lab = s_tLabels[t->flags == FF_IMM ? (op3 == OP_PLUS ? TL_FSTEP : TL_FSTEPM)
                       : t->flags != 0 ? TL_FARITH : op3 == OP_PLUS ? TL_FSUM : TL_FDIFF];
    // A counter's step, then the jump back to where the loop tests it: the
    // whole loop turn as one step once the head is known (t_ffor).
    if (t->flags == FF_IMM && op3 == OP_PLUS && t->c == t->a && i + t->skip < n && ops[i + t->skip].op == OP_JUMP)
      t->lab = s_tLabels[TL_FFOR];
  } else if (cmp3 && i + 3 < n && (ops[i + 3].op == OP_JUMPFALSE || ops[i + 3].op == OP_JUMPTRUE)) {
    t->op2 = op3;
    if (ops[i + 3].op == OP_JUMPTRUE) t->flags |= FF_JUMPTRUE;
    t->skip = 4;  // the jump's own decoding holds the target
    // c: bit k set when the jump is taken on outcome k (0 less, 1 equal,
    // 2 greater).
    uint32_t holds = op3 == OP_LT ? 1u : op3 == OP_LE ? 3u : op3 == OP_GE ? 6u : 4u;
    t->c = int32_t((t->flags & FF_JUMPTRUE) ? holds : (~holds & 7u));
    t->lab = s_tLabels[t->flags & FF_IMM ? TL_FCMPJUMPI : TL_FCMPJUMP];
  } else if (t->flags & FF_DIMM) {
    t->flags = 0;
    t->tpc = nullptr;
  } else if (op3 == OP_ARRAYGET) {
    t->skip = 3;
    t->lab = s_tLabels[TL_FARRAYGET];
  } else if (local2 && op3 == OP_PUSHLOCAL && i + 5 < n && ops[i + 3].op == OP_ARRAYGET &&
             ops[i + 4].op == OP_PLUS && ops[i + 5].op == OP_POPLOCAL) {
    // a + b[ix] into local c
    t->d = t3->a;
    t->c = ops[i + 5].a;
    t->skip = 6;
    t->lab = s_tLabels[TL_FADDELEM];
  } else if (local2 && op3 == OP_PUSHLOCAL && i + 3 < n && ops[i + 3].op == OP_ARRAYPUT) {
    t->c = t3->a;
    t->skip = 4;
    t->lab = s_tLabels[TL_FARRAYPUT];
  }
}

// Decodes the stretch starting at pc.
static TOp* TDecode(const uint8_t* pc) {
  static TOp scratch[kTMaxOps + 1];
  uint32_t n = 0;
  const uint8_t* p = pc;
  for (;;) {
    TOp& t = scratch[n++];
    t = TOp{};
    t.pc = p;
    t.op = p[0];
    uint8_t tl = TL_GENERIC;
    bool last = false;
    switch (p[0]) {
      case OP_PUSHLOCAL: tl = TL_PUSHLOCAL; t.a = LocalOffset(ReadU16(p + 1)); break;
      case OP_POPLOCAL: tl = TL_POPLOCAL; t.a = LocalOffset(ReadU16(p + 1)); break;
      case OP_ONE: tl = TL_INT; t.a = 1; break;
      case OP_ZERO: tl = TL_INT; t.a = 0; break;
      case OP_PUSHINT: tl = TL_INT; t.a = ReadS16(p + 1); break;
      case OP_NIL: tl = TL_NIL; break;
      case OP_TRUE: tl = TL_TRUE; break;
      case OP_FALSE: tl = TL_FALSE; break;
      case OP_POP: tl = TL_POP; break;
      case OP_PUSHSYMNIL: tl = TL_PUSHSYMNIL; t.a = ReadU16(p + 1); break;
      case OP_PUSHSYM: tl = TL_PUSHSYM; t.a = ReadU16(p + 1); break;
      case OP_JUMP: tl = TL_JUMP; t.tpc = p + 3 + ReadS16(p + 1); last = true; break;
      case OP_JUMPFALSE: tl = TL_JUMPFALSE; t.tpc = p + 3 + ReadS16(p + 1); break;
      case OP_JUMPTRUE: tl = TL_JUMPTRUE; t.tpc = p + 3 + ReadS16(p + 1); break;
      case OP_LOOPHOOK: tl = TL_LOOPHOOK; break;
      case OP_PLUS: tl = TL_PLUS; break;
      case OP_MINUS: tl = TL_MINUS; break;
      case OP_LT: tl = TL_LT; break;
      case OP_LE: tl = TL_LE; break;
      case OP_GT: tl = TL_GT; break;
      case OP_GE: tl = TL_GE; break;
      case OP_EQ: case OP_EXACTEQ: tl = TL_EQ; break;
      case OP_NE: tl = TL_NE; break;
      case OP_ARRAYGET: tl = TL_ARRAYGET; break;
      case OP_ARRAYPUT: tl = TL_ARRAYPUT; break;
      case OP_POPRETVAL: tl = TL_POPRETVAL; break;
      case OP_AADD: tl = TL_AADD; break;
      case OP_MOD: tl = TL_MOD; break;
      case OP_PUSHDBL: tl = TL_DBL; t.a = p[1]; t.b = p[2]; t.tpc = p + 3; break;
      case OP_LINE: tl = TL_LINE; t.a = ReadU16(p + 1); break;
      case OP_ENDPROC: case OP_ENDBLOCK: tl = TL_END; last = true; break;
      case OP_FRAME: tl = TL_FRAME; t.a = p[1]; t.b = p[2]; break;
      case OP_DO: case OP_FUNCTION: case OP_EVAL:
        tl = TL_CALL;
        t.a = ReadU16(p + 1);
        t.b = p[0] == OP_DO ? CK_DO : (p[0] == OP_FUNCTION ? CK_FUNCTION : CK_EVAL);
        t.fn = NoCallee;
        t.tpc = &s_noCalleeCode;
        break;
      default:
        if (s_enc[p[0]] == ENC_BAD) last = true;  // the invalid-opcode handler ends the program
        break;
    }
    t.lab = s_tLabels[tl];
    p += 1 + OperandBytes(p);
    if (last || n == kTMaxOps) break;
  }
  // The stretch goes on at the next address: a decoding of its own.
  TOp& end = scratch[n];
  end = TOp{};
  end.pc = p;
  end.lab = s_tLabels[TL_CONTINUE];
  for (uint32_t i = 0; i < n; ++i)
    if (scratch[i].op == OP_PUSHLOCAL) TFuse(scratch, n, i);
  for (uint32_t i = 0; i < n; ++i)
    if (scratch[i].op == OP_PUSHSYMNIL || scratch[i].op == OP_PUSHSYM)
      TFuseCall(scratch, n, i);
    else if (scratch[i].op == OP_POPRETVAL && scratch[i + 1].op == OP_ENDPROC)
      scratch[i].lab = s_tRetEnd;
    else if (scratch[i].op == OP_PUSHLOCAL && scratch[i].skip == 3 && scratch[i].flags == (FF_IMM | FF_TOSTACK) &&
             (scratch[i + 3].op == OP_ENDBLOCK || scratch[i + 3].op == OP_ENDPROC))
      scratch[i].lab = s_tArithEnd;
  TOp* ops = static_cast<TOp*>(TAlloc((n + 1) * uint32_t(sizeof(TOp))));
  memcpy(ops, scratch, (n + 1) * sizeof(TOp));
  TInsert(pc, ops);
  return ops;
}

static inline TOp* TFind(const uint8_t* pc) {
  if (s_tTable) {
    uint32_t h = THash(pc) & s_tMask;
    while (s_tTable[h].pc) {
      if (s_tTable[h].pc == pc) return s_tTable[h].ops;
      h = (h + 1) & s_tMask;
    }
  }
  return TDecode(pc);
}

// The fused form of the call prepared at ops[i]: PUSHSYMNIL and at most one
// argument, then DO or FUNCTION; or PUSHSYM, PUSHLOCAL of the block and at
// most one argument, then EVAL. The argument is a local, a literal integer,
// or a local plus or minus a literal integer (t->b: the local's offset or
// the literal; t->c: the literal added, op2: PLUS or MINUS). t->skip: the
// distance to the call; the routine is the argument's (FA_*).
static void TFuseCall(TOp* ops, uint32_t n, uint32_t i) {
  TOp* t = &ops[i];
  bool eval = t->op == OP_PUSHSYM;
  uint32_t j = i + 1;
  if (eval) {
    if (j >= n || ops[j].op != OP_PUSHLOCAL || ops[j].skip) return;
    ++j;
  }
  if (j >= n) return;
  const TOp* a = &ops[j];
  uint32_t shape = FA_NONE, args = 1;
  if (a->op == OP_PUSHLOCAL && !a->skip) {
    shape = FA_LOCAL;
    t->b = a->a;
    j += 1;
  } else if (a->op == OP_PUSHLOCAL && a->skip == 3 && a->flags == (FF_IMM | FF_TOSTACK)) {
    shape = FA_LOCALIMM;
    t->b = a->a;
    t->c = a->b;
    t->op2 = a->op2;
    j += 3;
  } else if (a->op == OP_ONE || a->op == OP_ZERO || a->op == OP_PUSHINT) {
    shape = FA_INT;
    t->b = a->a;
    j += 1;
  } else {
    args = 0;
  }
  if (j >= n) return;
  const TOp* c = &ops[j];
  if ((c->op != OP_DO && c->op != OP_FUNCTION && c->op != OP_EVAL) || uint32_t(c->a) != args ||
      (c->op == OP_EVAL) != eval)
    return;
  t->skip = uint8_t(j - i);
  t->lab = s_tFusedCall[eval ? FA_COUNT + shape : shape];
}

// The threaded loop: t is the decoded instruction running, sp the stack
// top, fr the frame base. g_ip and g_stackTop are written back (SYNC: g_ip
// just after the opcode, as a handler expects it) before anything others
// may read them in, and t found again from g_ip (RESYNC) after anything
// that may have moved it.
static uint16_t ThreadedLoop(const uint8_t* pcode) {
  static const void* kLabels[TL_COUNT];
  if (__builtin_expect(!kLabels[0], 0)) {
    EncodingsInit();
    kLabels[TL_GENERIC] = &&t_generic;
    kLabels[TL_PUSHLOCAL] = &&t_pushlocal;
    kLabels[TL_POPLOCAL] = &&t_poplocal;
    kLabels[TL_INT] = &&t_int;
    kLabels[TL_NIL] = &&t_nil;
    kLabels[TL_TRUE] = &&t_true;
    kLabels[TL_FALSE] = &&t_false;
    kLabels[TL_POP] = &&t_pop;
    kLabels[TL_PUSHSYMNIL] = &&t_pushsymnil;
    kLabels[TL_PUSHSYM] = &&t_pushsym;
    kLabels[TL_JUMP] = &&t_jump;
    kLabels[TL_JUMPFALSE] = &&t_jumpfalse;
    kLabels[TL_JUMPTRUE] = &&t_jumptrue;
    kLabels[TL_LOOPHOOK] = &&t_loophook;
    kLabels[TL_PLUS] = &&t_plus;
    kLabels[TL_MINUS] = &&t_minus;
    kLabels[TL_LT] = &&t_lt;
    kLabels[TL_LE] = &&t_le;
    kLabels[TL_GT] = &&t_gt;
    kLabels[TL_GE] = &&t_ge;
    kLabels[TL_EQ] = &&t_eq;
    kLabels[TL_NE] = &&t_ne;
    kLabels[TL_ARRAYGET] = &&t_arrayget;
    kLabels[TL_ARRAYPUT] = &&t_arrayput;
    kLabels[TL_POPRETVAL] = &&t_popretval;
    kLabels[TL_LINE] = &&t_line;
    kLabels[TL_END] = &&t_end;
    kLabels[TL_FRAME] = &&t_frame;
    kLabels[TL_CALL] = &&t_call;
    s_tRetEnd = &&t_retend;
    s_tArithEnd = &&t_arithend;
    s_tFusedCall[FA_NONE] = &&t_fcall_none;
    s_tFusedCall[FA_LOCAL] = &&t_fcall_local;
    s_tFusedCall[FA_INT] = &&t_fcall_int;
    s_tFusedCall[FA_LOCALIMM] = &&t_fcall_localimm;
    s_tFusedCall[FA_COUNT + FA_NONE] = &&t_feval_none;
    s_tFusedCall[FA_COUNT + FA_LOCAL] = &&t_feval_local;
    s_tFusedCall[FA_COUNT + FA_INT] = &&t_feval_int;
    s_tFusedCall[FA_COUNT + FA_LOCALIMM] = &&t_feval_localimm;
    kLabels[TL_CONTINUE] = &&t_continue;
    kLabels[TL_FARITH] = &&t_farith;
    kLabels[TL_FCMPJUMP] = &&t_fcmpjump;
    kLabels[TL_FARRAYGET] = &&t_farrayget;
    kLabels[TL_FARRAYPUT] = &&t_farrayput;
    kLabels[TL_FSTEP] = &&t_fstep;
    kLabels[TL_FSUM] = &&t_fsum;
    kLabels[TL_AADD] = &&t_aadd;
    kLabels[TL_FDIFF] = &&t_fdiff;
    kLabels[TL_FADDELEM] = &&t_faddelem;
    kLabels[TL_FCMPJUMPI] = &&t_fcmpjumpi;
    kLabels[TL_FFOR] = &&t_ffor;
    kLabels[TL_FFORANY] = &&t_fforany;
    kLabels[TL_MOD] = &&t_mod;
    kLabels[TL_DBL] = &&t_dbl;
    kLabels[TL_FMODJUMP] = &&t_fmodjump;
    kLabels[TL_FSTEPM] = &&t_fstepm;
    static const void* const kTurns[16] = {
        &&t_fforle, &&t_fforlei, &&t_fforled, &&t_fforledi, &&t_fforlt, &&t_fforlti, &&t_fforltd, &&t_fforltdi,
        &&t_fforge, &&t_fforgei, &&t_fforged, &&t_fforgedi, &&t_fforgt, &&t_fforgti, &&t_fforgtd, &&t_fforgtdi};
    for (int k = 0; k < 16; ++k) kLabels[TL_FFORLE + k] = kTurns[k];
    s_tLabels = kLabels;
  }

  uint32_t inlCount = 0;  // the inline records this invocation made, the innermost on top
  // A call being entered (t_enter).
  uint16_t cn;
  Item* cf;
  CallKind ckind;
  BlockRecord* crec;
  ModSym* cbase;
  InlineCall* ric;  // a return under way (t_quickreturn)
  uint16_t status = 0;
  uint16_t s;
  int32_t cmpX;    // t_fcmpint: the integer left operand of the comparison
  int32_t kX;      // t_kernel: the counter and the limit of the test just passed
  int64_t kY;
  TOp* t = TFind(pcode);
  Item* sp = g_stackTop;
  Item* fr = g_frame;

#define LOCAL(off) reinterpret_cast<Item*>(reinterpret_cast<char*>(fr) + (off))
#define SYNC() (g_ip = t->pc + 1, g_stackTop = sp)
#define NEXT(k)          \
  do {                   \
    t += (k);            \
    goto* t->lab;        \
  } while (0)
  // After a handler or a call: the frame and the stack from the registers,
  // and the decoding from g_ip (the next one when g_ip went on as expected).
#define RESYNC()                                        \
  do {                                                  \
    sp = g_stackTop;                                    \
    fr = g_frame;                                       \
    t = g_ip == t[1].pc ? t + 1 : TFind(g_ip);          \
  } while (0)
#define PUSHCHECK(n)                                    \
  do {                                                  \
    if (__builtin_expect(sp + (n) > g_stackLimit, 0)) { \
      SYNC();                                           \
      StackOverflow();                                  \
    }                                                   \
  } while (0)
#define ISREF(it) ((it)->type == IT_REF || (it)->type == IT_MEMVARREF)

  goto* t->lab;

t_generic:
  SYNC();
  s = g_ops[t->op]();
  if (__builtin_expect(s != 0, 0)) {
    if (VmStatus(s)) {
      status = kStatusStop;
      goto leave;
    }
  }
  if (__builtin_expect(!g_running, 0)) goto leave;
  RESYNC();
  goto* t->lab;

t_continue:
  t = TFind(t->pc);
  goto* t->lab;

t_pushlocal: {
  Item* a = LOCAL(t->a);
  if (ISREF(a)) a = ItemDeref(a);
  PUSHCHECK(1);
  *++sp = *a;
  NEXT(1);
}

  // An integer local plus (t_fstep) or minus (t_fstepm) a literal into a
  // local (a loop's step): the common case of t_farith.
#define FSTEP(label, overflow, edge)                                          \
  label: {                                                                    \
    const Item* a = LOCAL(t->a);                                              \
    Item* c = LOCAL(t->c);                                                    \
    int32_t v;                                                                \
    if (a->type == IT_INTEGER && !ISREF(c) && sp + 2 <= g_stackLimit &&       \
        !overflow(a->i, t->b, &v) && v != (edge)) {                           \
      *c = *a;                                                                \
      c->i = v;                                                               \
      t += t->skip;                                                           \
      if (t->op == OP_JUMP) goto t_jumpto; /* and the jump back */            \
      goto* t->lab;                                                           \
    }                                                                         \
    goto t_fstepd;                                                            \
  }
  FSTEP(t_fstep, __builtin_add_overflow, INT32_MAX)
  FSTEP(t_fstepm, __builtin_sub_overflow, INT32_MIN)
#undef FSTEP
t_fstepd: {
  // t_fstep with a double local: the double result with the local's
  // decimals (at most 9) and no width, as t_farith makes it.
  const Item* a = LOCAL(t->a);
  Item* c = LOCAL(t->c);
  if (a->type == IT_DOUBLE && !ISREF(c) && sp + 2 <= g_stackLimit) {
    double y = double(t->b);
    SetDouble(c, t->op2 == OP_PLUS ? a->d + y : a->d - y, a->decimals > 9 ? 9 : a->decimals);
    t += t->skip;
    if (t->op == OP_JUMP) goto t_jumpto;
    goto* t->lab;
  }
  goto t_farith;
}

  // Two locals added or subtracted into a local that is no reference: the
  // common cases of t_farith (two integers, a double and a number).
#define FSUM(label, oper, overflow, edge)                                                  \
  label: {                                                                                 \
    const Item* a = LOCAL(t->a);                                                           \
    const Item* b = LOCAL(t->b);                                                           \
    Item* c = LOCAL(t->c);                                                                 \
    if ((c->type & (IT_REF | IT_MEMVARREF)) || sp + 2 > g_stackLimit) goto t_farith;       \
    uint32_t ab = uint32_t(a->type) << 16 | b->type;                                       \
    if (ab == (uint32_t(IT_INTEGER) << 16 | IT_INTEGER)) {                                 \
      int32_t v;                                                                           \
      if (overflow(a->i, b->i, &v) || v == (edge)) goto t_farith;                          \
      *c = *a; /* the left's width stays */                                                \
      c->i = v;                                                                            \
      NEXT(4);                                                                             \
    }                                                                                      \
    double y;                                                                              \
    uint16_t dec = a->decimals;                                                            \
    if (ab == (uint32_t(IT_DOUBLE) << 16 | IT_INTEGER)) {                                  \
      y = double(b->i);                                                                    \
    } else if (ab == (uint32_t(IT_DOUBLE) << 16 | IT_DOUBLE)) {                            \
      y = b->d;                                                                            \
      if (b->decimals > dec) dec = b->decimals;                                            \
    } else {                                                                               \
      goto t_farith;                                                                       \
    }                                                                                      \
    SetDouble(c, a->d oper y, dec > 9 ? 9 : dec);                                          \
    NEXT(4);                                                                               \
  }
  FSUM(t_fsum, +, __builtin_add_overflow, INT32_MAX)
  FSUM(t_fdiff, -, __builtin_sub_overflow, INT32_MIN)
#undef FSUM

t_faddelem: {
  // a + b[ix] into local c, none of them a reference: a number plus a
  // numeric element, as t_farrayget, PLUS and POPLOCAL would do it;
  // anything else goes on from the first PUSHLOCAL.
  const Item* a = LOCAL(t->a);
  const Item* b = LOCAL(t->b);
  const Item* ix = LOCAL(t->d);
  Item* c = LOCAL(t->c);
  if (b->type != IT_ARRAY || ix->type != IT_INTEGER || (c->type & (IT_REF | IT_MEMVARREF)) ||
      sp + 3 > g_stackLimit)
    goto t_pushlocal;
  uint32_t i = uint32_t(ix->i);
  GcHeader* hd = b->obj;
  if (i == 0 || i > hd->length) goto t_pushlocal;
  const Item* e = static_cast<const Item*>(hd->data) + (i - 1);
  uint32_t ae = uint32_t(a->type) << 16 | e->type;
  if (ae == (uint32_t(IT_INTEGER) << 16 | IT_INTEGER)) {
    int32_t v;
    if (__builtin_add_overflow(a->i, e->i, &v) || v == INT32_MAX) goto t_pushlocal;
    *c = *a;  // the left's width stays
    c->i = v;
    NEXT(6);
  }
  double y;
  uint16_t dec = a->decimals;
  if (ae == (uint32_t(IT_DOUBLE) << 16 | IT_INTEGER)) {
    y = double(e->i);
  } else if (ae == (uint32_t(IT_DOUBLE) << 16 | IT_DOUBLE)) {
    y = e->d;
    if (e->decimals > dec) dec = e->decimals;
  } else {
    goto t_pushlocal;
  }
  SetDouble(c, a->d + y, dec > 9 ? 9 : dec);
  NEXT(6);
}

t_farith: {
  // a + b (or a - b) into local c, or onto the stack.
  Item* a = LOCAL(t->a);
  if (ISREF(a)) a = ItemDeref(a);
  if (sp + 3 <= g_stackLimit) {
    Item lit;
    const Item* b;
    if (t->flags & FF_IMM) {
      lit.type = IT_INTEGER;
      lit.decimals = 0;
      lit.i = t->b;
      b = &lit;
    } else {
      b = LOCAL(t->b);
      if (ISREF(b)) b = ItemDeref(const_cast<Item*>(b));
    }
    Item* c = (t->flags & FF_TOSTACK) ? sp + 1 : LOCAL(t->c);
    if (!ISREF(c)) {
      if (a->type == IT_INTEGER && b->type == IT_INTEGER) {
        int32_t v;
        bool ok = t->op2 == OP_PLUS ? (!__builtin_add_overflow(a->i, b->i, &v) && v != INT32_MAX)
                                    : (!__builtin_sub_overflow(a->i, b->i, &v) && v != INT32_MIN);
        if (ok) {
          *c = *a;  // the left's width stays
          c->i = v;
          if (c == sp + 1) ++sp;
          NEXT(t->skip);
        }
      } else if (a->type == IT_DOUBLE && (b->type == IT_INTEGER || b->type == IT_DOUBLE)) {
        double y = b->type == IT_DOUBLE ? b->d : double(b->i);
        uint16_t dec = b->type == IT_DOUBLE && b->decimals > a->decimals ? b->decimals : a->decimals;
        if (dec > 9) dec = 9;
        ItemSetDouble(c, t->op2 == OP_PLUS ? a->d + y : a->d - y, 0, dec);
        if (c == sp + 1) ++sp;
        NEXT(t->skip);
      }
    }
  }
  PUSHCHECK(1);
  *++sp = *a;
  NEXT(1);
}

t_ffor: {
  // A counter's step that jumps back: when the jump lands on the loop's test
  // of the same counter (after a LOOPHOOK or not), the step becomes the whole
  // loop turn, t_fforle and the others below; otherwise a plain t_fstep.
  TOp* j = t + t->skip;
  if (!j->tgt) j->tgt = TFind(j->tpc);
  TOp* h = j->tgt;
  if (h->op == OP_LOOPHOOK) ++h;
  uint8_t tl = TL_FSTEP;
  if ((h->lab == s_tLabels[TL_FCMPJUMP] || h->lab == s_tLabels[TL_FCMPJUMPI]) && h->a == t->a &&
      !(h->flags & FF_JUMPTRUE)) {
    // By the comparison, the step's sign, the limit's kind (a local or a
    // literal integer; any other limit: t_fforany).
    tl = h->flags & FF_DIMM ? uint8_t(TL_FFORANY)
                            : uint8_t(TL_FFORLE + (h->op2 == OP_LE ? 0 : h->op2 == OP_LT ? 4 : h->op2 == OP_GE ? 8 : 12) +
                                      (t->b < 0 ? 2 : 0) + (h->flags & FF_IMM ? 1 : 0));
    // Counting up (or by 0) the sum stays an integer below INT32_MAX - step
    // (INT32_MAX itself is left to PLUS), counting down from INT32_MIN - step.
    t->d = t->b < 0 ? INT32_MIN - t->b : INT32_MAX - t->b;
    // A body that only adds a local or an element to another local, or
    // stores a local into an element, and a counter that moves towards the
    // limit: the turns can run as one (t_kernel).
    bool toward = t->b > 0 ? h->op2 == OP_LE || h->op2 == OP_LT : t->b < 0 && (h->op2 == OP_GE || h->op2 == OP_GT);
    const TOp* body = h + 4;
    const TOp* B = body->op == OP_LINE ? body + 1 : body;
    bool sum = (B->lab == s_tLabels[TL_FSUM] || B->lab == s_tLabels[TL_FADDELEM]) && B->a == B->c &&
               B->c != t->a && B->b != B->c && ((h->flags & (FF_IMM | FF_DIMM)) || B->c != h->b) &&
               (B->lab == s_tLabels[TL_FSUM] || B->d != B->c);
    bool fill = B->lab == s_tLabels[TL_FARRAYPUT];  // (it changes no local)
    if (toward && (sum || fill)) {
      const TOp* after = B + B->skip;
      if (after->op == OP_LINE) ++after;
      if (after == t) t->flags |= FF_KERNEL;
    }
  }
  t->tgt = h;
  t->lab = s_tLabels[tl];
  goto* t->lab;
}

  // A loop turn: the counter's integer step (t_fstep), the jump back, the
  // loop head's LOOPHOOK when nothing is due, and the head's test of the
  // counter against an integer (t_fcmpjump), then on into the body or out
  // of the loop; out is where the test's JUMPFALSE goes. A limit that is no
  // integer goes on from the test (t_fcmpint) with the step made, a service
  // point due from the jump back (t_jumpto), anything else from the step
  // (t_farith).
  // A double limit: the test as the comparison makes it, the counter as a
  // double (keep: the comparison holds; unordered, it does not).
#define FFOR_LOCAL(keep)                                   \
  const Item* lim = LOCAL(h->b);                           \
  if (__builtin_expect(lim->type != IT_INTEGER, 0)) {      \
    if (lim->type != IT_DOUBLE) {                          \
      cmpX = x;                                            \
      t = h;                                               \
      goto t_fcmpint;                                      \
    }                                                      \
    if (t->flags & FF_KERNEL) {                            \
      kX = x;                                              \
      goto t_kerneld;                                      \
    }                                                      \
    double dx = x, dy = lim->d;                            \
    t = keep ? h + 4 : h + 3;                              \
    if (t == h + 3) goto t_jumpto;                         \
    goto* t->lab;                                          \
  }                                                        \
  int32_t y = lim->i;
#define FFOR_IMM int32_t y = h->b;
#define FFOR(label, fits, limit, out)                                                      \
  label: {                                                                                 \
    Item* c = LOCAL(t->a);                                                                 \
    int32_t x = c->i;                                                                      \
    if (__builtin_expect(c->type != IT_INTEGER || !(fits) || sp + 2 > g_stackLimit, 0)) goto t_farith; \
    x += t->b;                                                                             \
    c->i = x;                                                                              \
    if (__builtin_expect(!ServiceQuiet(), 0)) {                                            \
      t += t->skip;                                                                        \
      goto t_jumpto;                                                                       \
    }                                                                                      \
    TOp* h = t->tgt;                                                                       \
    limit                                                                                  \
    if (__builtin_expect(out, 0)) {                                                        \
      t = h + 3;                                                                           \
      goto t_jumpto;                                                                       \
    }                                                                                      \
    if (t->flags & FF_KERNEL) {                                                            \
      kX = x;                                                                              \
      kY = y;                                                                              \
      goto t_kernel;                                                                       \
    }                                                                                      \
    t = h + 4;                                                                             \
    goto* t->lab;                                                                          \
  }
#define FFOR4(cmp, out, keep)                                        \
  FFOR(t_ffor##cmp, x < t->d, FFOR_LOCAL(keep), out)             \
  FFOR(t_ffor##cmp##i, x < t->d, FFOR_IMM, out)                  \
  FFOR(t_ffor##cmp##d, x >= t->d, FFOR_LOCAL(keep), out)         \
  FFOR(t_ffor##cmp##di, x >= t->d, FFOR_IMM, out)
  FFOR4(le, x > y, dx <= dy)
  FFOR4(lt, x >= y, dx < dy)
  FFOR4(ge, x < y, dx >= dy)
  FFOR4(gt, x <= y, dx > dy)
#undef FFOR4
#undef FFOR
#undef FFOR_IMM
#undef FFOR_LOCAL

t_kerneld: {
  // t_kernel with a double limit: the integer limit that the counter passes
  // the same test against (an unordered limit goes the plain way).
  TOp* h = t->tgt;
  double dy;
  if (h->flags & FF_DIMM)
    memcpy(&dy, h->tpc, sizeof dy);
  else
    dy = LOCAL(h->b)->d;
  bool pass = false;
  if (dy == dy) {
    double r = h->op2 == OP_LE || h->op2 == OP_GT ? floor(dy) : ceil(dy);
    if (r > 4294967296.0) r = 4294967296.0;
    if (r < -4294967296.0) r = -4294967296.0;
    kY = int64_t(r);
    pass = h->op2 == OP_LE ? kX <= kY : h->op2 == OP_LT ? kX < kY : h->op2 == OP_GE ? kX >= kY : kX > kY;
  }
  if (!pass) {
    cmpX = kX;
    t = h;
    goto t_fcmpint;
  }
  goto t_kernel;
}

t_kernel: {
  // A loop whose body only adds to a local c a local or an element
  // (t_fsum, t_faddelem), or only stores a local into an element
  // (t_farrayput), between the test and the counter's step: the test of
  // h = t->tgt has just passed for the counter kX against the limit kY. The
  // turns that follow, up to the last one whose step stays an integer and
  // whose test passes, run here with c's value held in a register: nothing
  // else runs meanwhile (no call, no allocation, so no service point can
  // fall due either), and what they leave is written back (c, the counter,
  // the last LINE) before the next turn goes on as the plain routines run
  // it, from the body. A turn that finds anything else (an element that is
  // no number, an index out of range) ends the run there.
  TOp* h = t->tgt;
  TOp* body = h + 4;
  const TOp* B = body->op == OP_LINE ? body + 1 : body;
  const bool fill = B->lab == s_tLabels[TL_FARRAYPUT];
  Item* acc = LOCAL(B->c);
  if ((!fill && acc->type != IT_DOUBLE && acc->type != IT_INTEGER) || sp + 3 > g_stackLimit || !ServiceQuiet()) {
    t = body;
    goto* t->lab;
  }
  const int32_t step = t->b;
  // The last counter value at which a turn starts and ends on a passed test.
  int64_t last = kY - step - (h->op2 == OP_LT) + (h->op2 == OP_GT);
  uint32_t turns;
  if (step > 0) {
    if (last > int64_t(INT32_MAX) - step - 1) last = int64_t(INT32_MAX) - step - 1;
    turns = kX <= last ? uint32_t((last - kX) / step) + 1 : 0;
  } else {
    if (last < int64_t(INT32_MIN) - step) last = int64_t(INT32_MIN) - step;
    turns = kX >= last ? uint32_t((kX - last) / -int64_t(step)) + 1 : 0;
  }
  int32_t x = kX;
  uint32_t done = 0;
  if (fill) {
    // b[ix] := a
    const Item* a = LOCAL(B->a);
    const Item* arr = LOCAL(B->b);
    const Item* ix = LOCAL(B->c);
    bool valueCounter = B->a == t->a, byCounter = B->c == t->a;
    if (arr->type == IT_ARRAY && (byCounter || ix->type == IT_INTEGER) && !ISREF(a)) {
      Item* el = static_cast<Item*>(arr->obj->data);
      uint32_t len = arr->obj->length;
      Item v = *a;
      ItemClearMemo(&v);
      for (; done < turns; ++done, x += step) {
        uint32_t i = uint32_t(byCounter ? x : ix->i) - 1;
        if (i >= len) break;
        if (valueCounter) v.i = x;
        el[i] = v;
      }
    }
  } else if (acc->type == IT_INTEGER) {
    // An integer sum, up to the turn whose sum would leave the integers
    // (INT32_MAX itself is left to PLUS) or whose addend is no integer.
    int32_t v = acc->i, r;
    if (B->lab == s_tLabels[TL_FSUM]) {
      const Item* b = LOCAL(B->b);
      if (B->b == t->a) {
        for (; done < turns && !__builtin_add_overflow(v, x, &r) && r != INT32_MAX; ++done, x += step) v = r;
      } else if (b->type == IT_INTEGER) {
        const int32_t y = b->i;
        for (; done < turns && !__builtin_add_overflow(v, y, &r) && r != INT32_MAX; ++done, x += step) v = r;
      }
    } else {
      const Item* arr = LOCAL(B->b);
      const Item* ix = LOCAL(B->d);
      bool byCounter = B->d == t->a;
      if (arr->type == IT_ARRAY && (byCounter || ix->type == IT_INTEGER)) {
        const Item* el = static_cast<const Item*>(arr->obj->data);
        uint32_t len = arr->obj->length;
        for (; done < turns; ++done, x += step) {
          uint32_t i = uint32_t(byCounter ? x : ix->i) - 1;
          if (i >= len || el[i].type != IT_INTEGER || __builtin_add_overflow(v, el[i].i, &r) || r == INT32_MAX) break;
          v = r;
        }
      }
    }
    if (done) acc->i = v;  // (its width stays, as PLUS keeps the left's)
  } else {
    double v = acc->d;
    uint16_t dec = acc->decimals;
    if (B->lab == s_tLabels[TL_FSUM]) {
      const Item* b = LOCAL(B->b);
      if (B->b == t->a) {
        for (; done < turns; ++done, x += step) v += double(x);
      } else if (b->type == IT_INTEGER || b->type == IT_DOUBLE) {
        double y = b->type == IT_INTEGER ? double(b->i) : b->d;
        if (b->type == IT_DOUBLE && b->decimals > dec) dec = b->decimals;
        for (; done < turns; ++done, x += step) v += y;
      }
    } else {
      const Item* arr = LOCAL(B->b);
      const Item* ix = LOCAL(B->d);
      bool byCounter = B->d == t->a;
      if (arr->type == IT_ARRAY && (byCounter || ix->type == IT_INTEGER)) {
        const Item* el = static_cast<const Item*>(arr->obj->data);
        uint32_t len = arr->obj->length;
        for (; done < turns; ++done, x += step) {
          uint32_t i = uint32_t(byCounter ? x : ix->i) - 1;
          if (i >= len) break;
          const Item* e = el + i;
          if (e->type == IT_INTEGER) {
            v += double(e->i);
          } else if (e->type == IT_DOUBLE) {
            v += e->d;
            if (e->decimals > dec) dec = e->decimals;
          } else {
            break;
          }
        }
      }
    }
    if (done) SetDouble(acc, v, dec > 9 ? 9 : dec);
  }
  if (done) {
    LOCAL(t->a)->i = x;
    const TOp* after = B + B->skip;
    if (after->op == OP_LINE)
      g_line = uint16_t(after->a);
    else if (body->op == OP_LINE)
      g_line = uint16_t(body->a);
  }
  t = body;
  goto* t->lab;
}

t_fforany: {
  // The same with a limit of any kind: the step, then the test.
  Item* c = LOCAL(t->a);
  int32_t x;
  if (c->type != IT_INTEGER || sp + 2 > g_stackLimit || __builtin_add_overflow(c->i, t->b, &x) || x == INT32_MAX)
    goto t_farith;
  c->i = x;
  if (!ServiceQuiet()) {
    t += t->skip;
    goto t_jumpto;
  }
  if (t->flags & FF_KERNEL) {
    kX = x;
    goto t_kerneld;
  }
  t = t->tgt;
  cmpX = x;
  goto t_fcmpint;
}

t_fcmpjumpi: {
  // t_fcmpjump against a literal integer.
  Item* a = LOCAL(t->a);
  if (a->type == IT_INTEGER && sp + 2 <= g_stackLimit) {
    int32_t x = a->i, y = t->b;
    uint32_t outcome = uint32_t((x > y) - (x < y) + 1);
    if (!((uint32_t(t->c) >> outcome) & 1)) NEXT(4);
    t += 3;
    goto t_jumpto;
  }
  goto t_fcmpjump;
}

t_fmodjump: {
  // x % k compared with the literal m, then the conditional jump, for an
  // integer x: MOD's remainder of two integers is exact (a double with the
  // dividend's sign), and so is its comparison with an integer, so the
  // integers' own remainder and comparison decide the jump. Anything else
  // goes on from the PUSHLOCAL.
  const Item* a = LOCAL(t->a);
  if (ISREF(a)) a = ItemDeref(const_cast<Item*>(a));
  if (a->type == IT_INTEGER && sp + 2 <= g_stackLimit) {
    int32_t r = a->i % t->b, m = t->d;
    uint32_t outcome = uint32_t((r > m) - (r < m) + 1);
    if (!((uint32_t(t->c) >> outcome) & 1)) NEXT(6);
    t += 5;  // the jump
    goto t_jumpto;
  }
  goto t_pushlocal;
}

t_fcmpjump: {
  // a <op> b, then the conditional jump (decoded after the operator).
  Item* a = LOCAL(t->a);
  if (ISREF(a)) a = ItemDeref(a);
  if (sp + 2 > g_stackLimit) goto t_fcmpplain;  // (the pushes it stands for fit)
  if (a->type != IT_INTEGER) {
    if (a->type != IT_DOUBLE) goto t_fcmpplain;
    // A double left operand against a number: compared as doubles, as the
    // comparison promotes them (unordered, only the jump on false is taken).
    double dx = a->d, dy;
    if (t->flags & FF_IMM) {
      dy = double(t->b);
    } else if (t->flags & FF_DIMM) {
      memcpy(&dy, t->tpc, sizeof dy);
    } else {
      const Item* b = LOCAL(t->b);
      if (ISREF(b)) b = ItemDeref(const_cast<Item*>(b));
      if (b->type == IT_INTEGER)
        dy = double(b->i);
      else if (b->type == IT_DOUBLE)
        dy = b->d;
      else
        goto t_fcmpplain;
    }
    if (!DoubleJumps(dx, dy, t->c, t->flags)) NEXT(4);
    t += 3;  // the jump
    goto t_jumpto;
  }
  cmpX = a->i;
}
t_fcmpint: {
  // t_fcmpjump with the integer left operand in cmpX: an integer right
  // operand is compared as an integer, a double one as a double (as the
  // comparison promotes them; unordered, only the jump on false is taken).
  int32_t y;
  double dy;
  if (t->flags & FF_IMM) {
    y = t->b;
  } else {
    if (t->flags & FF_DIMM) {
      memcpy(&dy, t->tpc, sizeof dy);
    } else {
      const Item* b = LOCAL(t->b);
      if (ISREF(b)) b = ItemDeref(const_cast<Item*>(b));
      if (b->type == IT_INTEGER) {
        y = b->i;
        goto t_fcmpdecide;
      }
      if (b->type != IT_DOUBLE) goto t_fcmpplain;
      dy = b->d;
    }
    if (!DoubleJumps(double(cmpX), dy, t->c, t->flags)) NEXT(4);
    t += 3;  // the jump
    goto t_jumpto;
  }
t_fcmpdecide:
  uint32_t outcome = uint32_t((cmpX > y) - (cmpX < y) + 1);  // 0 less, 1 equal, 2 greater
  if (!((uint32_t(t->c) >> outcome) & 1)) NEXT(4);
  t += 3;  // the jump
  goto t_jumpto;
}
t_fcmpplain: {
  Item* a = LOCAL(t->a);
  if (ISREF(a)) a = ItemDeref(a);
  PUSHCHECK(1);
  *++sp = *a;
  NEXT(1);
}

t_farrayget: {
  // a[b]
  Item* a = LOCAL(t->a);
  if (ISREF(a)) a = ItemDeref(a);
  if (a->type == IT_ARRAY && sp + 3 <= g_stackLimit) {
    uint32_t i;
    bool ok = true;
    if (t->flags & FF_IMM) {
      i = uint32_t(t->b);
    } else {
      const Item* b = LOCAL(t->b);
      if (ISREF(b)) b = ItemDeref(const_cast<Item*>(b));
      ok = b->type == IT_INTEGER;
      i = uint32_t(b->i);
    }
    GcHeader* h = a->obj;
    if (ok && i != 0 && i <= h->length) {
      *++sp = static_cast<Item*>(h->data)[i - 1];
      NEXT(t->skip);
    }
  }
  PUSHCHECK(1);
  *++sp = *a;
  NEXT(1);
}

t_farrayput: {
  // b[ix] := a
  Item* a = LOCAL(t->a);
  if (ISREF(a)) a = ItemDeref(a);
  if (sp + 3 <= g_stackLimit) {
    const Item* b = LOCAL(t->b);
    if (ISREF(b)) b = ItemDeref(const_cast<Item*>(b));
    const Item* ix = LOCAL(t->c);
    if (ISREF(ix)) ix = ItemDeref(const_cast<Item*>(ix));
    if (b->type == IT_ARRAY && ix->type == IT_INTEGER) {
      uint32_t i = uint32_t(ix->i);
      GcHeader* h = b->obj;
      if (i != 0 && i <= h->length) {
        Item* el = static_cast<Item*>(h->data) + (i - 1);
        *el = *a;
        ItemClearMemo(el);
        NEXT(t->skip);
      }
    }
  }
  PUSHCHECK(1);
  *++sp = *a;
  NEXT(1);
}

t_poplocal: {
  Item* c = LOCAL(t->a);
  if (ISREF(c)) goto t_generic;
  ItemClearMemo(sp);
  *c = *sp--;
  NEXT(1);
}

t_int:
  PUSHCHECK(1);
  ItemSetLong(++sp, t->a, 10);
  NEXT(1);
t_dbl: {
  // PUSHDBL: the literal with its width and decimals.
  double v;
  memcpy(&v, t->tpc, sizeof v);
  PUSHCHECK(1);
  ItemSetDouble(++sp, v, uint16_t(t->a), uint16_t(t->b));
  NEXT(1);
}
t_mod:
  // Two integers, the divisor other than 0 and -1: the remainder as a
  // double with the dividend's sign, the decimals setting's decimals and no
  // width (what MOD's handler gives them).
  if (sp[-1].type == IT_INTEGER && sp->type == IT_INTEGER && uint32_t(sp->i) + 1u > 1u) {
    double r = double(sp[-1].i % sp->i);
    --sp;
    SetDouble(sp, r, g_set.decimals);
    NEXT(1);
  }
  goto t_generic;
t_nil:
  PUSHCHECK(1);
  ItemSetNil(++sp);
  NEXT(1);
t_true:
  PUSHCHECK(1);
  ItemSetLogical(++sp, true);
  NEXT(1);
t_false:
  PUSHCHECK(1);
  ItemSetLogical(++sp, false);
  NEXT(1);
t_pop:
  --sp;
  NEXT(1);

t_pushsymnil:
  PUSHCHECK(2);
  ++sp;
  ItemSetNil(sp);
  sp->type = IT_SYMBOL;
  sp->sym = VmModSym(g_modBase, uint16_t(t->a));
  ItemSetNil(++sp);
  NEXT(1);
t_pushsym:
  PUSHCHECK(1);
  ++sp;
  ItemSetNil(sp);
  sp->type = IT_SYMBOL;
  sp->sym = VmModSym(g_modBase, uint16_t(t->a));
  NEXT(1);

t_jump:
t_jumpto:
  // t is a JUMP, JUMPFALSE or JUMPTRUE being taken.
  if (__builtin_expect(!t->tgt, 0)) t->tgt = TFind(t->tpc);
  t = t->tgt;
  // A jump to a loop head: a LOOPHOOK with nothing due is passed over.
  if (t->op == OP_LOOPHOOK && ServiceQuiet()) ++t;
  goto* t->lab;
t_jumpfalse:
  if (sp->type != IT_LOGICAL) goto t_generic;
  if ((sp--)->i != 0) NEXT(1);
  goto t_jumpto;
t_jumptrue:
  if (sp->type != IT_LOGICAL) goto t_generic;
  if ((sp--)->i == 0) NEXT(1);
  goto t_jumpto;

t_loophook:
  if (__builtin_expect(!ServiceQuiet(), 0)) {
    SYNC();
    VmServicePoint();
    RESYNC();
    goto* t->lab;
  }
  NEXT(1);

#define DOUBLEOP(oper)                                                              \
  do {                                                                              \
    uint16_t lt = sp[-1].type, rt = sp->type;                                       \
    if ((lt | rt) == (IT_DOUBLE | IT_INTEGER) || (lt == IT_DOUBLE && rt == IT_DOUBLE)) { \
      double x = lt == IT_DOUBLE ? sp[-1].d : double(sp[-1].i);                      \
      double y = rt == IT_DOUBLE ? sp->d : double(sp->i);                            \
      uint16_t dl = lt == IT_DOUBLE ? sp[-1].decimals : 0;                           \
      uint16_t dr = rt == IT_DOUBLE ? sp->decimals : 0;                              \
      uint16_t dec = dl > dr ? dl : dr;                                              \
      --sp;                                                                          \
      ItemSetDouble(sp, x oper y, 0, dec > 9 ? 9 : dec);                             \
      NEXT(1);                                                                       \
    }                                                                                \
  } while (0)
t_plus:
  if (sp[-1].type == IT_INTEGER && sp->type == IT_INTEGER) {
    int32_t v;
    if (!__builtin_add_overflow(sp[-1].i, sp->i, &v) && v != INT32_MAX) {
      (--sp)->i = v;
      NEXT(1);
    }
    goto t_generic;
  }
  DOUBLEOP(+);
  goto t_generic;
t_minus:
  if (sp[-1].type == IT_INTEGER && sp->type == IT_INTEGER) {
    int32_t v;
    if (!__builtin_sub_overflow(sp[-1].i, sp->i, &v) && v != INT32_MIN) {
      (--sp)->i = v;
      NEXT(1);
    }
    goto t_generic;
  }
  DOUBLEOP(-);
  goto t_generic;
#undef DOUBLEOP

#define INTCMP(label, expr)                                   \
  label:                                                      \
  if (sp[-1].type == IT_INTEGER && sp->type == IT_INTEGER) {  \
    int32_t x = sp[-1].i, y = sp->i;                          \
    ItemSetLogical(--sp, expr);                               \
    NEXT(1);                                                  \
  }                                                           \
  goto t_generic;
  INTCMP(t_lt, x < y)
  INTCMP(t_le, x <= y)
  INTCMP(t_gt, x > y)
  INTCMP(t_ge, x >= y)
  INTCMP(t_eq, x == y)
  INTCMP(t_ne, x != y)
#undef INTCMP

t_arrayget:
  if (sp[-1].type == IT_ARRAY && sp->type == IT_INTEGER) {
    uint32_t i = uint32_t(sp->i);
    GcHeader* h = sp[-1].obj;
    if (i != 0 && i <= h->length) {
      --sp;
      *sp = static_cast<Item*>(h->data)[i - 1];
      NEXT(1);
    }
  }
  goto t_generic;
t_arrayput:
  if (sp[-1].type == IT_ARRAY && sp->type == IT_INTEGER) {
    uint32_t i = uint32_t(sp->i);
    GcHeader* h = sp[-1].obj;
    if (i != 0 && i <= h->length) {
      Item* e = static_cast<Item*>(h->data) + (i - 1);
      *e = sp[-2];
      ItemClearMemo(e);
      sp -= 3;
      NEXT(1);
    }
  }
  goto t_generic;

t_aadd:
  // AADD(a, v) with room left in a's element block: v goes after the last
  // element and stays on the stack as the result (what its handler does;
  // the element limit it checks lies beyond any block a 32-bit heap gives).
  if (sp[-1].type == IT_ARRAY) {
    GcHeader* h = sp[-1].obj;
    if (h->length < h->capacity) {
      ItemClearMemo(sp);
      static_cast<Item*>(h->data)[h->length++] = *sp;
      sp[-1] = *sp;
      --sp;
      NEXT(1);
    }
  }
  goto t_generic;

t_retend:
  // POPRETVAL, then the end: a DO or FUNCTION callee running inline with
  // nothing more to do (as t_end) returns its value to where its call puts
  // it at once.
  if (inlCount && !ISREF(RETURN_ITEM)) {
    InlineCall* ic = s_inlTop - 1;
    Item* frame = ic->frame;
    CallKind kind = ic->cs.kind;
    if (__builtin_expect(!(g_vmFlags & VF_PRIVATES) && g_callStatus == 0 && kind != CK_EVAL &&
                             frame->type != IT_ARRAY, 1)) {
      ItemClearMemo(sp);
      if (kind == CK_DO) {
        *RETURN_ITEM = *sp;
        sp = frame - 1;
      } else {
        *frame = *sp;
        SetNil(RETURN_ITEM);
        sp = frame;
      }
      ric = ic;
      goto t_quickreturn;
    }
  }
  goto t_popretval;

t_arithend:
  // A local plus or minus a literal, then the end: a block that EVAL runs
  // inline with nothing more to do (as t_end) has it as its value at once.
  if (inlCount) {
    InlineCall* ic = s_inlTop - 1;
    if (__builtin_expect(ic->cs.kind == CK_EVAL && !(g_vmFlags & VF_PRIVATES) && g_callStatus == 0, 1)) {
      const Item* a = LOCAL(t->a);
      if (ISREF(a)) a = ItemDeref(const_cast<Item*>(a));
      int32_t r;
      if (a->type == IT_INTEGER &&
          !(t->op2 == OP_PLUS ? (__builtin_add_overflow(a->i, t->b, &r) || r == INT32_MAX)
                              : (__builtin_sub_overflow(a->i, t->b, &r) || r == INT32_MIN))) {
        Item* frame = ic->frame;
        *frame = *a;  // the local's width stays, as t_farith leaves it
        frame->i = r;
        SetNil(RETURN_ITEM);
        sp = frame;
        ric = ic;
        goto t_quickreturn;
      }
    }
  }
  goto* s_tLabels[TL_FARITH];

t_quickreturn:
  // The rest of a return with the result in place (ric: the record).
  --inlCount;
  s_inlTop = ric;
  g_modBase = ric->retBase;
  --g_depth;
  InlineRestore(ric);
  fr = ric->cs.caller;
  t = ric->retOp;
  goto* t->lab;

t_popretval:
  if (ISREF(RETURN_ITEM)) goto t_generic;
  ItemClearMemo(sp);
  *RETURN_ITEM = *sp--;
  NEXT(1);

t_frame: {
  uint8_t p = uint8_t(t->a), l = uint8_t(t->b);
  g_localc = uint8_t(p + l);
  if (g_argc > p) {
    sp -= g_argc - p;
  } else {
    for (uint16_t k = g_argc; k < p; ++k) {
      PUSHCHECK(1);
      ItemSetNil(++sp);
    }
  }
  for (uint8_t k = 0; k < l; ++k) {
    PUSHCHECK(1);
    ItemSetNil(++sp);
  }
  NEXT(1);
}

t_line:
  g_line = uint16_t(t->a);
  NEXT(1);

t_call:
  // DO, FUNCTION, EVAL. A site that has run a pcode callee inline keeps its
  // stub (for EVAL its block's pcode), module base and decoding: while the
  // callee is that one, the call goes straight in.
  cn = uint16_t(t->a);
  cf = sp - (cn + 1);
  ckind = CallKind(t->b);
  crec = nullptr;
  cbase = t->base;
  if (ckind != CK_EVAL) {
    if (__builtin_expect(cf->sym->func != t->fn, 0)) goto t_callsite;
  } else {
    if (__builtin_expect(cf[1].type != IT_BLOCK, 0)) goto t_callsite;
    crec = static_cast<BlockRecord*>(cf[1].obj->data);
    if (__builtin_expect(crec->pcode != t->tpc || (crec->flags & BF_OWNCOPY), 0)) goto t_callsite;
    cbase = static_cast<ModSym*>(crec->moduleBase);
  }
t_enter:
  // t: the call; cn, cf, ckind, crec, cbase: its argument count, frame,
  // kind, block record (EVAL) and the callee's module base.
  InlineEnter(ckind, cn, crec, cbase, fr, sp, cf)->retOp = t + 1;
  ++inlCount;
  fr = cf;
  if (t->flags & FC_FRAME) {
    // The callee's FRAME, done here: its local count, and the NILs for its
    // missing parameters and its locals.
    g_localc = uint8_t(t->c);
    uint32_t nils = uint32_t(t->c) >> 8;
    t = t->tgt;  // (a push past the limit is the FRAME's)
    if (nils) {
      PUSHCHECK(nils);
      do ItemSetNil(++sp);
      while (--nils);
    }
    NEXT(1);
  }
  t = t->tgt;
  goto* t->lab;

  // A call prepared by PUSHSYMNIL (PUSHSYM and the block's PUSHLOCAL for
  // EVAL) and the push of its argument (TFuseCall), at once when the site
  // runs the callee it has run inline before and the argument is at hand
  // (q: where it goes); otherwise the instructions run one by one.
#define FCALL_ARG_NONE q = sp + 2;
#define FCALL_ARG_LOCAL                                         \
  {                                                             \
    const Item* v = LOCAL(t->b);                                \
    if (ISREF(v)) v = ItemDeref(const_cast<Item*>(v));          \
    *q = *v;                                                    \
  }
#define FCALL_ARG_INT ItemSetLong(q, t->b, 10);
#define FCALL_ARG_LOCALIMM                                                                  \
  {                                                                                         \
    const Item* v = LOCAL(t->b);                                                            \
    if (ISREF(v)) v = ItemDeref(const_cast<Item*>(v));                                      \
    int32_t r;                                                                              \
    if (v->type != IT_INTEGER || (t->op2 == OP_PLUS ? (__builtin_add_overflow(v->i, t->c, &r) || r == INT32_MAX) \
                                                    : (__builtin_sub_overflow(v->i, t->c, &r) || r == INT32_MIN)))  \
      goto t_fcallplain;                                                                    \
    *q = *v; /* the local's width stays, as t_farith leaves it */                          \
    q->i = r;                                                                               \
  }
#define FCALL(label, ARG)                                                  \
  label : {                                                                \
    TOp* call = t + t->skip;                                               \
    if (__builtin_expect(sp + 3 + kEntryReserve > g_stackLimit, 0)) goto t_fcallplain; \
    DynSym* sym = VmModSym(g_modBase, uint16_t(t->a));                     \
    if (__builtin_expect(sym->func != call->fn, 0)) goto t_fcallplain;     \
    Item* q = sp + 3;                                                      \
    ARG                                                                    \
    cf = sp + 1;                                                           \
    SetSymbol(cf, sym);                                                    \
    SetNil(cf + 1);                                                        \
    sp = q;                                                                \
    cn = uint16_t(call->a);                                                \
    ckind = CallKind(call->b);                                             \
    crec = nullptr;                                                        \
    cbase = call->base;                                                    \
    t = call;                                                              \
    goto t_enter;                                                          \
  }
#define FEVAL(label, ARG)                                                  \
  label : {                                                                \
    TOp* call = t + t->skip;                                               \
    if (__builtin_expect(sp + 3 + kEntryReserve > g_stackLimit, 0)) goto t_fcallplain; \
    const Item* blk = LOCAL(t[1].a);                                       \
    if (ISREF(blk)) blk = ItemDeref(const_cast<Item*>(blk));               \
    if (__builtin_expect(blk->type != IT_BLOCK, 0)) goto t_fcallplain;     \
    crec = static_cast<BlockRecord*>(blk->obj->data);                      \
    if (__builtin_expect(crec->pcode != call->tpc || (crec->flags & BF_OWNCOPY), 0)) goto t_fcallplain; \
    Item* q = sp + 3;                                                      \
    ARG                                                                    \
    cf = sp + 1;                                                           \
    SetSymbol(cf, VmModSym(g_modBase, uint16_t(t->a)));                    \
    cf[1] = *blk;                                                          \
    sp = q;                                                                \
    cn = uint16_t(call->a);                                                \
    ckind = CK_EVAL;                                                       \
    cbase = static_cast<ModSym*>(crec->moduleBase);                        \
    t = call;                                                              \
    goto t_enter;                                                          \
  }
  FCALL(t_fcall_none, FCALL_ARG_NONE)
  FCALL(t_fcall_local, FCALL_ARG_LOCAL)
  FCALL(t_fcall_int, FCALL_ARG_INT)
  FCALL(t_fcall_localimm, FCALL_ARG_LOCALIMM)
  FEVAL(t_feval_none, FCALL_ARG_NONE)
  FEVAL(t_feval_local, FCALL_ARG_LOCAL)
  FEVAL(t_feval_int, FCALL_ARG_INT)
  FEVAL(t_feval_localimm, FCALL_ARG_LOCALIMM)
#undef FCALL
#undef FEVAL
#undef FCALL_ARG_NONE
#undef FCALL_ARG_LOCAL
#undef FCALL_ARG_INT
#undef FCALL_ARG_LOCALIMM
t_fcallplain:
  goto* s_tLabels[t->op == OP_PUSHSYMNIL ? TL_PUSHSYMNIL : TL_PUSHSYM];

t_callsite: {
  // A callee this site has not run inline: one that now can be is learnt
  // (and entered by t_call), any other is called as the handlers call it.
  uint16_t n = uint16_t(t->a);
  CallKind kind = CallKind(t->b);
  Item* f = sp - (n + 1);
  ModSym* base = nullptr;
  BlockRecord* rec = nullptr;
  const uint8_t* code = InlineCallee(kind, f, &base, &rec);
  if (code && base != g_symStart) {
    t->fn = kind == CK_EVAL ? NoCallee : f->sym->func;
    t->base = base;
    t->tpc = code;
    t->tgt = TFind(code);
    // A callee that begins with FRAME for at least the arguments given has
    // it done by the call (c: the local count, then the NILs to push).
    t->flags = 0;
    const TOp* first = t->tgt;
    if (first->op == OP_FRAME && n <= first->a) {
      t->flags = FC_FRAME;
      t->c = int32_t((uint32_t(first->a + first->b) & 0xFF) | uint32_t(first->a - n + first->b) << 8);
    }
    goto t_call;
  }
  g_ip = t->pc + 3;
  g_stackTop = sp;
  s = Call(kind, n);
  if (__builtin_expect(s != 0, 0)) {
    if (VmStatus(s)) {
      status = kStatusStop;
      goto leave;
    }
  }
  if (__builtin_expect(!g_running, 0)) goto leave;
  RESYNC();
  goto* t->lab;
}

t_end:
  // The end of an inline callee returns to its caller straight away (the
  // running flag stays set: the caller runs on); the end of this
  // invocation's own pcode leaves the loop.
  if (inlCount) {
    // With no privates to release, no locals to detach and no unwinding
    // under way, the return is the registers and the result alone.
    InlineCall* ic = s_inlTop - 1;
    Item* frame = ic->frame;
    CallKind kind = ic->cs.kind;
    if (__builtin_expect(!(g_vmFlags & VF_PRIVATES) && g_callStatus == 0 &&
                             (kind == CK_EVAL || frame->type != IT_ARRAY), 1)) {
      if (kind == CK_DO) {
        sp = frame - 1;
      } else {
        *frame = kind == CK_EVAL ? *sp : *RETURN_ITEM;  // a block's value is its top
        SetNil(RETURN_ITEM);
        sp = frame;
      }
      ric = ic;
      goto t_quickreturn;
    }
    g_stackTop = sp;
    goto t_return;
  }
  g_running = 0;
  SYNC();

leave:
  // The running pcode stops (kStatusStop) or has ended (status 0). An inline
  // callee returns to its caller in this loop: VmExecute's exit, the rest of
  // the call sequence, then the call instruction's status as its handler
  // would report it.
  if (inlCount) {
  t_return:
    --inlCount;
    TOp* ret = s_inlTop[-1].retOp;
    s = InlineLeave<true>(status);
    status = 0;
    sp = g_stackTop;
    fr = g_frame;
    t = ret;
    if (__builtin_expect(s != 0, 0)) {
      g_ip = ret->pc;
      if (VmStatus(s)) {
        status = kStatusStop;
        goto leave;
      }
      sp = g_stackTop;  // (a recovery moves both)
      t = g_ip == ret->pc ? ret : TFind(g_ip);
    }
    goto* t->lab;
  }
#undef LOCAL
#undef SYNC
#undef NEXT
#undef RESYNC
#undef PUSHCHECK
#undef ISREF
  return status;
}

// ---- calls -----------------------------------------------------------------------------

// Steps 1-4 of the call sequence: the caller (the running frame) saved, the
// new frame set up below the stack top.
static inline Item* CallEnter(CallSave& cs, Item* caller, Item* top, uint16_t n) {
  ItemSetNil(RETURN_ITEM);
  g_callStatus = 0;
  cs.caller = caller;
  cs.argc = g_argc;
  cs.localc = g_localc;
  cs.flags = g_vmFlags;
  cs.line = g_line;
  cs.ownerIdx = g_ownerIdx;
  cs.staticsBase = g_staticsBase;
  FrameSavedArgc(caller) = uint8_t(cs.argc);
  FrameSavedLocalc(caller) = cs.localc;
  FrameSavedFlags(caller) = cs.flags;
  FrameSavedLine(caller) = cs.line;

  g_vmFlags = 0;
  g_line = 0;
  g_argc = n;
  Item* frame = top - (n + 1);
  FrameSetCallerIdx(frame, FrameIndex(caller));
  FrameProcSym(frame) = frame->sym;
  g_frame = frame;
  return frame;
}

// Step 10: the caller's registers back.
static inline void CallRestore(const CallSave& cs) {
  g_frame = cs.caller;  // (the frame's caller index names it too)
  g_line = cs.line;
  g_vmFlags = cs.flags;
  g_argc = cs.argc;
  g_localc = cs.localc;
  g_ownerIdx = cs.ownerIdx;
  g_staticsBase = cs.staticsBase;
}

// Steps 7-12: the frame dropped, the caller restored, the result placed.
static inline uint16_t CallLeave(const CallSave& cs, Item* frame, CallKind kind) {
  if (kind != CK_EVAL && kind != CK_BLOCKCALL && frame->type == IT_ARRAY) VmDetachLocals(frame);
  g_stackTop = frame;
  if (g_vmFlags & VF_PRIVATES) MemvarReleasePrivates();

  CallRestore(cs);

  if (kind == CK_DO || kind == CK_BLOCKCALL) {
    g_stackTop = frame - 1;
  } else if (g_callStatus != kStatusStop) {
    *frame = *RETURN_ITEM;
    ItemSetNil(RETURN_ITEM);
  }
  return g_callStatus;
}

// The code of a DO or FUNCTION callee (installing the no-function routine on
// a symbol without code).
static inline XbFunc CallTarget(Item* frame) {
  DynSym* sym = frame->sym;
  if (!sym->func) sym->func = ErrorRaiseNoFunction;
  return sym->func;
}

static uint16_t Call(CallKind kind, uint16_t n) {
  CallSave cs;
  Item* frame = CallEnter(cs, g_frame, g_stackTop, n);
  if (kind == CK_EVAL || kind == CK_BLOCKCALL) {
    uint16_t status = VmBlockDispatch();
    if (status == kStatusStop) g_callStatus = kStatusStop;
  } else {
    XbFunc fn = kind == CK_SEND ? ClassFindMethod() : CallTarget(frame);
    g_callingModule = g_modBase;
    if (kind != CK_SEND) {
      s_learnFn = fn;
      s_learnFrame = frame;
    }
    fn();
    s_learnFn = nullptr;
  }
  return CallLeave(cs, frame, kind);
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

// Step 2 of the block dispatcher, and step 4's switch to the detached locals
// for a module block.
static inline void BlockEnter(BlockRecord* rec) {
  FrameProcSym(g_frame) = rec->procSym;
  g_staticsBase = rec->staticsBase;
  g_ownerIdx = OwnerIndexOf(rec);
  g_localc = rec->localCount;
  if (!(rec->flags & BF_OWNCOPY) && rec->detached.type == IT_ARRAY &&
      (g_ownerIdx == kOwnerGone || VmBlockCreatorGone(rec))) {
    g_ownerIdx = kOwnerGone;
    g_frame[0].type = IT_ARRAY;
    g_frame[0].obj = rec->detached.obj;
  }
}

uint16_t VmBlockDispatch() {
  Item* self = &g_frame[1];
  if (self->type != IT_BLOCK) {
    ErrorRaiseNoMethod();
    return g_callStatus == kStatusStop ? kStatusStop : 0;
  }
  BlockRecord* rec = static_cast<BlockRecord*>(self->obj->data);
  BlockEnter(rec);
  uint16_t status;
  if (rec->flags & BF_OWNCOPY) {
    uint16_t saved = g_vmFlags;
    g_vmFlags |= VF_MACRO;
    status = VmExecute(rec->pcode, g_symStart);
    g_vmFlags = uint16_t(saved | (g_vmFlags & VF_PRIVATES));  // privates it made go with this call
  } else {
    status = VmExecute(rec->pcode, static_cast<ModSym*>(rec->moduleBase));
  }
  if (status == 0) {
    *RETURN_ITEM = *g_stackTop;
    StackPop();
  }
  return status;
}

static void InlineGrow() {
  uint32_t count = InlineCount();
  uint32_t cap = s_inl ? uint32_t(s_inlEnd - s_inl) * 2 : 256;
  void* p = s_inl ? HeapRawRealloc(s_inl, cap * uint32_t(sizeof(InlineCall))) : HeapRawAlloc(cap * uint32_t(sizeof(InlineCall)));
  if (!p) InternalError(5304);
  s_inl = static_cast<InlineCall*>(p);
  s_inlTop = s_inl + count;
  s_inlEnd = s_inl + cap;
}

// ---- the service point ------------------------------------------------------------

using ServiceHook = void (*)();
static ServiceHook s_serviceHooks[4];

void VmServicePoint() {
  // (No subsystem installs a poll routine here; s_serviceHooked would say so.)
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
  BreakDrop();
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
  if (s_inl) HeapRawFree(s_inl);
  s_inl = s_inlTop = s_inlEnd = nullptr;
  TRelease();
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
  // The stubs of the previous instance (the raw heap went with it).
  for (StubEntry& e : s_stubs) e = StubEntry{};
  s_learnFn = nullptr;
  s_inl = s_inlTop = s_inlEnd = nullptr;
  s_tTable = nullptr;  // (the previous instance's raw heap went with it)
  s_tMask = s_tCount = 0;
  s_tChunk = nullptr;
  s_tChunkUsed = 0;
  for (ServiceHook& h : s_serviceHooks) h = nullptr;
  VmTempReset();
  VmInitTables();
}
