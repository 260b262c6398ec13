// The pcode virtual machine: registers, call frames, the execution loop, the
// four call instructions, sequences (BEGIN SEQUENCE / BREAK / RECOVER), and
// the frame walk. Layer: vm (calls core/, errors/ for raising, classes/ for
// SEND).
//
// Frame layout (frame base = g_frame):
//   g_frame[0]  symbol item of the callee (SEND: the message; EVAL: "EVAL")
//               bytes 2-3: caller's frame index (items from the stack base),
//               low 16 bits; bytes 6-7 hold the high bits (the stack has
//               more than 65,536 items, so an index needs 18 bits)
//               byte 4: this frame's argument count, byte 5: its local count
//               (saved when this frame makes a call)
//               bytes 12-15: the symbol PROCNAME reports for this frame
//   g_frame[1]  self slot: NIL (DO, FUNCTION), the receiver (SEND), the block (EVAL)
//               bytes 2-3: this frame's VM flags, 4-5: its current line (saved
//               when it makes a call)
//   g_frame[1+k] local k (parameters first), k >= 1
//
// Handler convention: uint16_t handler(); g_ip stands just after the opcode
// byte; on success it advances past the operands; it returns 0 (go on),
// 0xFFFF (stop/unwind) or an error status word. A failing handler leaves g_ip
// after its opcode and its operands on the stack, so a retry re-runs it.
#pragma once
#include <cstdint>
#include "core/item.h"
#include "core/symbols.h"

using OpHandler = uint16_t (*)();

// VM flags.
enum : uint16_t {
  VF_MACRO = 4,         // running macro-compiled pcode
  VF_PRIVATES = 8,      // this call declared PRIVATE variables
  VF_SUPPRESS = 0x40,   // error suppression (TYPE() probe)
};

constexpr uint16_t kStatusStop = 0xFFFF;
constexpr uint32_t kOwnerGone = 0xFFFFFFFF;

// Registers (process-wide).
extern const uint8_t* g_ip;
extern ModSym* g_modBase;
extern uint32_t g_depth;
extern uint8_t g_running;
extern Item* g_frame;
extern uint16_t g_argc;
extern uint8_t g_localc;
extern uint32_t g_ownerIdx;  // a whole item index (the stack has 131,170 items)
extern Item* g_staticsBase;
extern uint16_t g_vmFlags;
extern uint16_t g_line;
extern uint16_t g_callStatus;
extern ModSym* g_callingModule;
// The lowest native stack address an execution loop may start at (0: not
// checked). Every VmExecute checks it with the evaluation stack's limit, so a
// native stack that would run out first ends the program with internal
// error 667 too, with room left below for the error path.
extern uintptr_t g_nativeFloor;

// Frame bookkeeping accessors.
inline uint32_t FrameIndex(const Item* f) { return uint32_t(f - g_stackBase); }
inline Item* FrameAt(uint32_t idx) { return g_stackBase + idx; }
inline uint32_t FrameCallerIdx(const Item* f) { return uint32_t(f[0].width) | (uint32_t(f[0].spare) << 16); }
inline void FrameSetCallerIdx(Item* f, uint32_t idx) {
  f[0].width = uint16_t(idx);
  f[0].spare = uint16_t(idx >> 16);
}
inline Item* FrameCaller(const Item* f) { return FrameAt(FrameCallerIdx(f)); }
inline uint8_t& FrameSavedArgc(Item* f) { return reinterpret_cast<uint8_t*>(&f[0].decimals)[0]; }
inline uint8_t& FrameSavedLocalc(Item* f) { return reinterpret_cast<uint8_t*>(&f[0].decimals)[1]; }
inline DynSym*& FrameProcSym(Item* f) { return reinterpret_cast<DynSym*&>(f[0].p2); }
inline uint16_t& FrameSavedFlags(Item* f) { return f[1].width; }
inline uint16_t& FrameSavedLine(Item* f) { return f[1].decimals; }
inline Item* FrameLocal(Item* f, uint16_t k) { return f + 1 + k; }

// Opcode tables: core 0..125, function opcodes 126..207 (index opcode - 126).
// Both are views of one 256-entry table, so dispatch is one lookup; entries
// 208..255 stay bound to the invalid-opcode handler.
constexpr int kCoreOps = 126;
constexpr int kFuncOps = 82;
extern OpHandler g_ops[256];
extern OpHandler* const g_coreOps;  // g_ops + 0
extern OpHandler* const g_funcOps;  // g_ops + 126
uint16_t OpInvalid();  // "_0ERR() %lX", internal error 999

// Fills both tables: every entry the invalid-opcode handler, then each
// subsystem installs its handlers (VmInstall* below).
void VmInitTables();

// Execution.
uint16_t VmExecute(const uint8_t* pcode, ModSym* moduleBase);
// Every instruction through the opcode tables, none run by the loop itself
// (for counting instructions by replacing table entries).
extern bool g_vmTableOnly;
// Called by the start-up once the service-point event list holds its own
// handlers: from then on the loop head skips a service point that would do
// nothing (the list unchanged, the collector's clock not due).
void VmServiceSettled();
uint16_t DoCall(uint16_t n);
uint16_t BlockCall(uint16_t n);
uint16_t VmCall(uint8_t opcode, uint16_t n);  // the shared call sequence (DO/FUNCTION/SEND/EVAL)
uint16_t VmBlockDispatch();                   // the block dispatcher (block in the self slot)

// Resolve symbol operand n of the running module.
inline DynSym* VmModSym(ModSym* base, uint16_t n) { return base[n].dsym; }

// Operand readers (little-endian, unaligned).
inline uint16_t ReadU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline int16_t ReadS16(const uint8_t* p) { return int16_t(ReadU16(p)); }
inline uint32_t ReadU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Sequences.
using SeqCallback = void (*)(int event, void* context);
int SequenceCallbackAdd(SeqCallback cb);
uint16_t VmSeqBegin(const uint8_t* recoverAddress);
void VmSeqEnd();
const uint8_t* VmSeqRecover(uint32_t depth);  // null: none at this depth
void VmBreakHold();  // BREAK: the return item's value is the one its recover gets
void VmStackRestoreCallback(int event, void* context);
uint16_t VmSeqCount();

// Status handler: returns 0 to go on, non-zero to leave the loop.
uint16_t VmStatus(uint16_t status);

// The service point (LOOPHOOK, long database operations, lock waits).
void VmServicePoint();

// Frame walk: level 0 is the running call. Returns null beyond the outermost.
Item* VmFrameAt(uint32_t level);
// PROCNAME's text for a frame into buf (at least 120 bytes); returns length.
uint32_t VmFrameName(Item* frame, char* buf);
uint16_t VmFrameLine(Item* frame);
// Store the running call's flags and line into its own self slot (done before
// every walk from level 0).
void VmSyncFrame();

// Installation of handler groups (each subsystem's file defines its own).
void VmInstallCore();        // vm/exec.cpp, vm/ops_data.cpp: data movement, control, calls
void VmInstallOperators();   // vm/operators.cpp
void VmInstallVariables();   // vm/variables.cpp: memvars, statics, fields, aliases
void VmInstallArrays();      // vm/arrays.cpp: arrays and blocks
void BuiltinsInstallOps();   // builtins/funcops.cpp: the function opcodes 155..206

// Temporary cell stack (TEMP/PUSHTEMP) and the string literals' objects
// (PUSHSTR): released by VmTempReset (the literals go back to the collector).
void VmTempReset();

// Run-time start-up of the VM registers, and the release of what the VM
// holds at shutdown (open sequences, temporary cells, the stack).
void VmStart();
void VmStop();
