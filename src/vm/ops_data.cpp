// The core instructions that move data and direct control: literals, locals
// and references, temporary cells, jumps, FRAME, LINE, the ends of procedures
// and blocks, the loop head, the call instructions and the sequence
// instructions. Layer: vm (uses the item API, the call sequence of exec.cpp,
// and the service point).
#include <cstring>

#include "core/mem.h"
#include "errors/errors.h"
#include "vm/opcodes.h"
#include "vm/vm.h"

// ---- literals --------------------------------------------------------------------

static uint16_t OpNop() { return 0; }

// A string literal's object is made once per site: a direct-mapped table from
// the literal's place in the pcode to its object, a string over the pcode's
// text held outside the collector's lists (so no collection frees it). A site
// whose slot another site takes hands its object back to the collector. The
// object stands for the bytes at its site: a site is found again only with
// the same length byte, so the text it shows is always the site's own.
namespace {
constexpr uint32_t kLiteralSlots = 4096;
struct LiteralSlot {
  // Address of the literal's length byte in the pcode, not of its text. It is null in a slot not
  // yet used, which no real site matches.
  const uint8_t* site;
  GcHeader* obj;
};
LiteralSlot* s_literals = nullptr;

// The product wraps at 32 bits and the shift by 20 keeps its top 12 bits, so the index runs from 0
// to 4095. Changing the slot count means changing the shift as well. The table must already be
// allocated.
inline LiteralSlot& LiteralSlotOf(const uint8_t* site) {
  return s_literals[(uint32_t(uintptr_t(site)) * 2654435761u) >> 20];
}
static_assert(kLiteralSlots == 1u << 12);
}  // namespace

// Objects are adopted rather than freed, because items pushed earlier may still point at them. The
// null pointer left at the end makes the next literal allocate a fresh table.
static void VmLiteralsReset() {
  if (!s_literals) return;
  for (uint32_t i = 0; i < kLiteralSlots; ++i)
    if (s_literals[i].obj) GcAdopt(s_literals[i].obj);
  MemFree(s_literals);
  s_literals = nullptr;
}

static uint16_t OpPushStr() {
  const uint8_t* site = g_ip;
  uint8_t len = site[0];
  // Steps over the length byte, the text and one byte after it: a length of 3 moves g_ip by 5.
  g_ip += len + 2;
  if (g_vmFlags & VF_MACRO) {
    PushString(reinterpret_cast<const char*>(site + 1), len);  // macro pcode is freed after use: copy the text
    return 0;
  }
  if (!s_literals) s_literals = static_cast<LiteralSlot*>(MemAllocZero(kLiteralSlots * sizeof(LiteralSlot)));
  LiteralSlot& slot = LiteralSlotOf(site);
  // The order of the tests matters: an unused slot has a null obj, and the site mismatch keeps its
  // length from being read.
  if (slot.site != site || slot.obj->length != len) {
    if (slot.obj) GcAdopt(slot.obj);
    GcHeader* h = GcNewFixed(GK_STRINGOVER);
    h->length = len;
    // The object borrows the pcode's bytes without copying, so they must stay in place for as long
    // as it is used, and nothing may write through it.
    h->data = const_cast<uint8_t*>(site + 1);
    slot.site = site;
    slot.obj = h;
  }
  // The literal is built in the return item, so pushing a string overwrites whatever value was
  // held there.
  Item* r = RETURN_ITEM;
  r->type = IT_STRING;
  r->width = len;
  r->decimals = 0;
  r->spare = 0;
  r->obj = slot.obj;
  r->u2 = 0;
  StackPushCopy(r);
  return 0;
}

static uint16_t OpPushNullStr() {
  NewString(0);
  StackPushCopy(RETURN_ITEM);
  return 0;
}

static uint16_t OpPushDbl() {
  uint8_t width = g_ip[0], decimals = g_ip[1];
  double v;
  // The eight bytes follow width and decimals at any alignment, hence memcpy rather than a direct
  // read.
  memcpy(&v, g_ip + 2, sizeof v);
  g_ip += 10;
  ItemSetDouble(StackPushRaw(), v, width, decimals);
  return 0;
}

static uint16_t OpPushInt() {
  ItemSetLong(StackPushRaw(), ReadS16(g_ip), 10);
  g_ip += 2;
  return 0;
}

// Unlike the signed form, operand bytes FF FF push 65535 here, not -1.
static uint16_t OpPushWord() {
  ItemSetLong(StackPushRaw(), ReadU16(g_ip), 10);
  g_ip += 2;
  return 0;
}

static uint16_t OpZero() {
  ItemSetLong(StackPushRaw(), 0, 10);
  return 0;
}
static uint16_t OpOne() {
  ItemSetLong(StackPushRaw(), 1, 10);
  return 0;
}
static uint16_t OpPCount() {
  ItemSetLong(StackPushRaw(), g_argc, 10);
  return 0;
}
static uint16_t OpTrue() {
  ItemSetLogical(StackPushRaw(), true);
  return 0;
}
static uint16_t OpFalse() {
  ItemSetLogical(StackPushRaw(), false);
  return 0;
}
static uint16_t OpNil() {
  ItemSetNil(StackPushRaw());
  return 0;
}

// ---- symbols --------------------------------------------------------------------

static void PushSymItem(DynSym* sym) {
  Item* it = StackPushRaw();
  ItemSetNil(it);
  it->type = IT_SYMBOL;
  it->sym = sym;
}

static uint16_t OpPushSym() {
  PushSymItem(VmModSym(g_modBase, ReadU16(g_ip)));
  g_ip += 2;
  return 0;
}
static uint16_t OpPushSymNil() {
  PushSymItem(VmModSym(g_modBase, ReadU16(g_ip)));
  g_ip += 2;
  ItemSetNil(StackPushRaw());
  return 0;
}
// The operand is the symbol's own 32-bit address, so no module table is consulted and four bytes
// are skipped instead of two.
static uint16_t OpPushSymD() {
  PushSymItem(reinterpret_cast<DynSym*>(uintptr_t(ReadU32(g_ip))));
  g_ip += 4;
  return 0;
}
static uint16_t OpPushSymNilD() {
  PushSymItem(reinterpret_cast<DynSym*>(uintptr_t(ReadU32(g_ip))));
  g_ip += 4;
  ItemSetNil(StackPushRaw());
  return 0;
}

// ---- locals, self, the return item, the stack ------------------------------------------------

static inline bool HoldsRef(const Item* it) { return it->type == IT_REF || it->type == IT_MEMVARREF; }

static uint16_t OpPushLocal() {
  Item* local = FrameLocal(g_frame, ReadU16(g_ip));
  g_ip += 2;
  StackPushCopy(HoldsRef(local) ? ItemDeref(local) : local);
  return 0;
}

static uint16_t OpPopLocal() {
  Item* local = FrameLocal(g_frame, ReadU16(g_ip));
  g_ip += 2;
  // A local holding a reference must be stored through; a plain copy would replace the reference
  // and leave the variable it points to unchanged. PopToItem also takes the value off the stack,
  // so only the other branch pops.
  if (HoldsRef(local)) {
    PopToItem(local);
  } else {
    ItemClearMemo(g_stackTop);
    *local = *g_stackTop;
    StackPop();
  }
  return 0;
}

static uint16_t OpPushLocalRef() {
  Item* local = FrameLocal(g_frame, ReadU16(g_ip));
  g_ip += 2;
  // Copying an existing reference keeps references one level deep: the new one leads to the same
  // variable, not to this local.
  if (HoldsRef(local)) {
    StackPushCopy(local);
  } else {
    Item* it = StackPushRaw();
    ItemSetNil(it);
    it->type = IT_REF;
    it->ref = local;
  }
  return 0;
}

static uint16_t OpPushSelf() {
  Item* self = &g_frame[1];
  if (HoldsRef(self)) self = ItemDeref(self);
  Item* it = StackPushRaw();
  *it = *self;
  // The mark and the class are set on the pushed copy only; the item in the frame stays as it was.
  if (it->type == IT_ARRAY) {
    it->mark = 1;
    it->cls = ArrayGetClass(it);
  }
  return 0;
}

static uint16_t OpPushRetVal() {
  StackPushCopy(RETURN_ITEM);
  // Cleared only after the push, so the value is taken once and a second read gives NIL.
  ItemSetNil(RETURN_ITEM);
  return 0;
}

static uint16_t OpPopRetVal() {
  ItemClearMemo(g_stackTop);
  if (HoldsRef(RETURN_ITEM)) {
    PopToItem(RETURN_ITEM);
  } else {
    *RETURN_ITEM = *g_stackTop;
    StackPop();
  }
  return 0;
}

static uint16_t OpDup() {
  Item* top = g_stackTop;
  StackPushCopy(HoldsRef(top) ? ItemDeref(top) : top);
  return 0;
}

static uint16_t OpPop() {
  StackPop();
  return 0;
}

// ---- temporary cells -----------------------------------------------------------------------

struct TempNode {
  Item* cell;
  TempNode* next;
};
// Newest cell first: stores and reads use the head, and closing it uncovers the one opened before.
static TempNode* s_temps = nullptr;

void VmTempReset() {
  VmLiteralsReset();
  // The cells go with the cell area; only the nodes need freeing.
  while (s_temps) {
    TempNode* n = s_temps;
    s_temps = n->next;
    MemFree(n);
  }
}

// Sub-code 1 opens a cell, 2 moves the stack top into the newest one, and any other value closes
// the newest. A store with no cell open still pops, so the stack depth does not depend on it.
static uint16_t OpTemp() {
  uint8_t sub = *g_ip++;
  if (sub == 1) {
    TempNode* n = static_cast<TempNode*>(MemAlloc(sizeof(TempNode)));
    n->cell = CellNew(nullptr);
    n->next = s_temps;
    s_temps = n;
  } else if (sub == 2) {
    if (s_temps) *s_temps->cell = *g_stackTop;
    StackPop();
  } else if (s_temps) {
    TempNode* n = s_temps;
    s_temps = n->next;
    CellFree(n->cell);
    MemFree(n);
  }
  return 0;
}

static uint16_t OpPushTemp() {
  if (s_temps)
    StackPushCopy(s_temps->cell);
  else
    ItemSetNil(StackPushRaw());
  return 0;
}

// ---- jumps -------------------------------------------------------------------------------

constexpr uint16_t kStatusConditional = 0x0842;
// By the status word layout this is operation 6, argument error, two operands, substitution
// allowed (0x8000 + 0x1000 + 0x40 + 6). The conditional status above is operation 2 with one
// operand and no substitution.
constexpr uint16_t kStatusJumpNeInt = 0x9046;

static uint16_t OpJump() {
  // The displacement counts from the byte after the operand: 0 falls through, and -2 lands on the
  // operand itself.
  g_ip += 2 + ReadS16(g_ip);
  return 0;
}

static uint16_t OpJumpFalse() {
  // On a wrong type both g_ip and the stack are left untouched.
  if (g_stackTop->type != IT_LOGICAL) return kStatusConditional;
  bool v = g_stackTop->i != 0;
  StackPop();
  g_ip += v ? 2 : 2 + ReadS16(g_ip);
  return 0;
}

static uint16_t OpJumpTrue() {
  if (g_stackTop->type != IT_LOGICAL) return kStatusConditional;
  bool v = g_stackTop->i != 0;
  StackPop();
  g_ip += v ? 2 + ReadS16(g_ip) : 2;
  return 0;
}

// When the jump is taken the false value stays as the result, as a short-circuit AND needs;
// otherwise it is popped to make room for the next operand's value.
static uint16_t OpJumpFalseKeep() {
  if (g_stackTop->type != IT_LOGICAL) return kStatusConditional;
  if (g_stackTop->i == 0) {
    g_ip += 2 + ReadS16(g_ip);
  } else {
    StackPop();
    g_ip += 2;
  }
  return 0;
}

static uint16_t OpJumpTrueKeep() {
  if (g_stackTop->type != IT_LOGICAL) return kStatusConditional;
  if (g_stackTop->i != 0) {
    g_ip += 2 + ReadS16(g_ip);
  } else {
    StackPop();
    g_ip += 2;
  }
  return 0;
}

static uint16_t OpJumpNeInt() {
  Item* below = g_stackTop - 1;
  // A double is truncated in place before comparing, so 3.9 matches 3. Out-of-range values
  // saturate and a NaN becomes 0, since a plain cast of either would be undefined. The top item is
  // taken to be an integer already.
  if (below->type == IT_DOUBLE) {
    double d = below->d;
    int32_t v = 0;
    if (d == d) v = d >= 2147483647.0 ? 2147483647 : (d <= -2147483648.0 ? int32_t(-2147483647 - 1) : int32_t(d));
    below->type = IT_INTEGER;
    below->i = v;
    below->u2 = 0;
    below->decimals = 0;
  }
  if (below->type != IT_INTEGER) {
    // Here g_ip does move past the displacement, unlike in the logical jumps, while both operands
    // stay on the stack.
    g_ip += 2;
    return kStatusJumpNeInt;
  }
  bool differ = below->i != g_stackTop->i;
  g_stackTop -= 2;
  g_ip += differ ? 2 + ReadS16(g_ip) : 2;
  return 0;
}

// ---- procedure entry and end, line, loop head ---------------------------------------------

static uint16_t OpFrame() {
  // With p = 3 and l = 2, one argument passed gets two NILs for the missing parameters and two for
  // the locals; five passed lose the last two. g_argc is not changed, so PCOUNT still gives the
  // number passed.
  uint8_t p = g_ip[0], l = g_ip[1];
  g_ip += 2;
  g_localc = uint8_t(p + l);
  if (g_argc > p) {
    g_stackTop -= g_argc - p;
  } else {
    for (uint16_t k = g_argc; k < p; ++k) ItemSetNil(StackPushRaw());
  }
  for (uint8_t k = 0; k < l; ++k) ItemSetNil(StackPushRaw());
  return 0;
}

static uint16_t OpLine() {
  g_line = ReadU16(g_ip);
  g_ip += 2;
  return 0;
}

static uint16_t OpEnd() {
  g_running = 0;
  return 0;
}

static uint16_t OpLoopHook() {
  VmServicePoint();
  return 0;
}

// ---- calls and sequences ---------------------------------------------------------------------

static uint16_t OpDo() {
  // The count is read and stepped over before VmCall, so g_ip is already at the next instruction
  // when the call begins. The four call handlers differ only in the number they hand to VmCall.
  uint16_t n = ReadU16(g_ip);
  g_ip += 2;
  return VmCall(39, n);
}
static uint16_t OpFunction() {
  uint16_t n = ReadU16(g_ip);
  g_ip += 2;
  return VmCall(41, n);
}
static uint16_t OpSend() {
  uint16_t n = ReadU16(g_ip);
  g_ip += 2;
  return VmCall(60, n);
}
static uint16_t OpEval() {
  uint16_t n = ReadU16(g_ip);
  g_ip += 2;
  return VmCall(61, n);
}

static uint16_t OpSeqBegin() {
  // The offset is unsigned, so the recover code lies ahead: an offset of 10 gives the operand's
  // address plus 12.
  const uint8_t* recover = g_ip + 2 + ReadU16(g_ip);
  g_ip += 2;
  return VmSeqBegin(recover);
}

static uint16_t OpSeqEnd() {
  VmSeqEnd();
  return 0;
}

static uint16_t OpBreak() {
  *RETURN_ITEM = *g_stackTop;
  // The break value is already in the return item, so popping it here does not lose it.
  StackPop();
  VmBreakHold();
  return kStatusStop;
}

// Only the slots named here are written; VmInstallVariables fills others in the same table. An
// opcode assigned twice keeps the handler installed last.
void VmInstallCore() {
  OpHandler* t = g_coreOps;
  t[OP_NOP] = OpNop;
  t[OP_NOP2] = OpNop;
  t[OP_PUSHSTR] = OpPushStr;
  t[OP_PUSHNULLSTR] = OpPushNullStr;
  t[OP_PUSHDBL] = OpPushDbl;
  t[OP_PUSHINT] = OpPushInt;
  t[OP_PUSHWORD] = OpPushWord;
  t[OP_ZERO] = OpZero;
  t[OP_ONE] = OpOne;
  t[OP_PCOUNT] = OpPCount;
  t[OP_TRUE] = OpTrue;
  t[OP_FALSE] = OpFalse;
  t[OP_NIL] = OpNil;
  t[OP_PUSHSYM] = OpPushSym;
  t[OP_PUSHSYMNIL] = OpPushSymNil;
  t[OP_PUSHSYMD] = OpPushSymD;
  t[OP_PUSHSYMNILD] = OpPushSymNilD;
  t[OP_PUSHLOCAL] = OpPushLocal;
  t[OP_POPLOCAL] = OpPopLocal;
  t[OP_PUSHLOCALREF] = OpPushLocalRef;
  t[OP_PUSHSELF] = OpPushSelf;
  t[OP_PUSHRETVAL] = OpPushRetVal;
  t[OP_POPRETVAL] = OpPopRetVal;
  t[OP_DUP] = OpDup;
  t[OP_POP] = OpPop;
  t[OP_TEMP] = OpTemp;
  t[OP_PUSHTEMP] = OpPushTemp;
  t[OP_JUMP] = OpJump;
  t[OP_DBGJUMP] = OpJump;
  t[OP_JUMPFALSE] = OpJumpFalse;
  t[OP_JUMPTRUE] = OpJumpTrue;
  t[OP_JUMPFALSEKEEP] = OpJumpFalseKeep;
  t[OP_JUMPTRUEKEEP] = OpJumpTrueKeep;
  t[OP_JUMPNEINT] = OpJumpNeInt;
  t[OP_FRAME] = OpFrame;
  t[OP_LINE] = OpLine;
  t[OP_ENDPROC] = OpEnd;
  t[OP_ENDBLOCK] = OpEnd;
  t[OP_LOOPHOOK] = OpLoopHook;
  t[OP_DO] = OpDo;
  t[OP_FUNCTION] = OpFunction;
  t[OP_SEND] = OpSend;
  t[OP_EVAL] = OpEval;
  t[OP_SEQBEGIN] = OpSeqBegin;
  t[OP_SEQEND] = OpSeqEnd;
  t[OP_BREAK] = OpBreak;
}
