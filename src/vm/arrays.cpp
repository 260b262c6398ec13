// Array and codeblock instructions: array literals and dimensioned arrays,
// element access with its error status words, block creation, and a block's
// access to its creator's locals, live in the creator's frame while it runs
// and detached into an array once it has returned. Layer: vm (calls core/ for
// items, cells and the allocator; never raises itself: failures are status
// words that the execution loop raises).
#include "vm/arrays.h"

#include <cmath>
#include <cstring>

#include "core/mem.h"
#include "vm/opcodes.h"
#include "vm/variables.h"
#include "vm/vm.h"

// Error status words: operation | genCode << 6 | operands << 11 | retry 0x4000
// | substitute 0x8000. Operations: 3 array dimension, 4 access, 5 assign.
enum : uint16_t {
  kStDimBound = 0x0083,     // a negative dimension: bound error, no operands
  kStGetArg = 0x9044,       // not an array / index not numeric: 2 operands, substitutable
  kStGetZero = 0xD084,      // index 0: 2 operands, retry and substitution
  kStGetBound = 132,        // beyond the length: no operands
  kStPutArg = 0x1845,       // 3 operands
  kStPutZero = 0x5885,      // index 0: 3 operands, retry
  kStPutBound = 133,
  kStGetNArg = 0x8844,      // 1 operand, substitutable
  kStPutNArg = 0x1045,      // 2 operands
};

static inline Item* Elems(const Item* array) { return ItemArrayElems(array); }
static inline uint32_t Length(const Item* array) { return array->obj->length; }

// The index an item gives: an integer, or a double truncated. Values beyond
// 32 bits become 0xFFFFFFFF (too great for any array). False for other types.
static bool IndexOf(const Item* it, uint32_t* out) {
  if (it->type == IT_INTEGER) {
    *out = uint32_t(it->i);
    return true;
  }
  if (it->type == IT_DOUBLE) {
    double d = std::trunc(it->d);
    *out = (d >= -2147483648.0 && d <= 2147483647.0) ? uint32_t(int32_t(d)) : 0xFFFFFFFFu;
    return true;
  }
  return false;
}

// ---- array instructions -------------------------------------------------------

static uint16_t OpArrayGen() {
  uint16_t n = ReadU16(g_ip);
  Item* first = g_stackTop - n + 1;
  Item* elems = NewArrayExact(n);  // a literal has room for its own elements only
  for (uint16_t i = 0; i < n; ++i) {
    elems[i] = first[i];
    ItemClearMemo(&elems[i]);
  }
  g_stackTop = first - 1;
  StackPushCopy(RETURN_ITEM);
  g_ip += 2;
  return 0;
}

// A dimension: an integer, a double truncated, anything else 0.
static int32_t DimOf(const Item* it) {
  if (it->type == IT_INTEGER) return it->i;
  if (it->type == IT_DOUBLE) {
    double d = std::trunc(it->d);
    if (!(d >= -2147483648.0)) return -1;
    return d > 2147483647.0 ? 2147483647 : int32_t(d);
  }
  return 0;
}

// Builds an array of dims[0] elements, each built from dims[1..n-1]; the
// array under construction is held in a cell while its elements are built.
static void BuildDim(const Item* dims, uint16_t n, Item* out) {
  uint32_t count = uint32_t(DimOf(&dims[0]));
  NewArray(count);
  if (n == 1 || count == 0) {
    *out = *RETURN_ITEM;
    return;
  }
  Item* cell = CellNew(RETURN_ITEM);
  for (uint32_t i = 0; i < count; ++i) {
    Item sub;
    BuildDim(dims + 1, uint16_t(n - 1), &sub);
    Elems(cell)[i] = sub;  // nothing allocates between the build and the store
  }
  *out = *cell;
  CellFree(cell);
}

static uint16_t OpArrayDim() {
  uint16_t n = ReadU16(g_ip);
  Item* dims = g_stackTop - n + 1;
  // A negative dimension is a bound error ("array dimension"); it never
  // becomes an element count.
  for (uint16_t i = 0; i < n; ++i)
    if (DimOf(&dims[i]) < 0) return kStDimBound;
  Item result;
  if (n == 0) {
    NewArray(0);
    result = *RETURN_ITEM;
  } else {
    BuildDim(dims, n, &result);
    *RETURN_ITEM = result;
  }
  g_stackTop = dims - 1;
  StackPushCopy(&result);
  g_ip += 2;
  return 0;
}

static uint16_t OpArrayGet() {
  Item* index = g_stackTop;
  Item* array = index - 1;
  uint32_t i;
  if (array->type != IT_ARRAY || !IndexOf(index, &i)) return kStGetArg;
  if (i == 0) return kStGetZero;
  StackPop();
  if (i > Length(array)) {
    ItemSetLong(StackPushRaw(), int32_t(i), 10);
    return kStGetBound;
  }
  *array = Elems(array)[i - 1];
  return 0;
}

static uint16_t OpArrayPut() {
  Item* index = g_stackTop;
  Item* array = index - 1;
  Item* value = index - 2;
  uint32_t i;
  if (array->type != IT_ARRAY || !IndexOf(index, &i)) return kStPutArg;
  if (i == 0) return kStPutZero;
  StackPop();
  if (i > Length(array)) {
    ItemSetLong(StackPushRaw(), int32_t(i), 10);
    return kStPutBound;
  }
  Item* elem = &Elems(array)[i - 1];
  *elem = *value;
  ItemClearMemo(elem);
  g_stackTop = value - 1;
  return 0;
}

static uint16_t OpArrayGetN() {
  uint16_t k = ReadU16(g_ip);
  Item* array = g_stackTop;
  if (array->type != IT_ARRAY) {
    g_ip += 2;  // a substituted value continues after the instruction
    return kStGetNArg;
  }
  if (k == 0 || k > Length(array)) return kStGetBound;
  *array = Elems(array)[k - 1];
  g_ip += 2;
  return 0;
}

static uint16_t OpArrayPutN() {
  uint16_t k = ReadU16(g_ip);
  Item* array = g_stackTop;
  if (array->type != IT_ARRAY) return kStPutNArg;
  if (k == 0 || k > Length(array)) return kStPutBound;
  Item* elem = &Elems(array)[k - 1];
  *elem = array[-1];
  ItemClearMemo(elem);
  g_stackTop = array - 2;
  g_ip += 2;
  return 0;
}

// ---- blocks --------------------------------------------------------------------

static inline bool InBlockEvaluation() { return g_frame[1].type == IT_BLOCK; }

uint32_t VmBlockOwnerIndex(const BlockRecord* rec) {
  if ((rec->flags & BF_CREATOR_GONE) || rec->creatorFrame == kFrameGone) return kOwnerGone;
  return FrameIndex(rec->creatorFrame);
}

bool VmBlockCreatorGone(BlockRecord* rec) {
  if ((rec->flags & BF_CREATOR_GONE) || rec->creatorFrame == kFrameGone ||
      (rec->detached.type == IT_ARRAY && (rec->detached.obj->flags & GH_CREATOR_RETURNED))) {
    rec->flags |= BF_CREATOR_GONE;
    rec->creatorFrame = kFrameGone;
    return true;
  }
  return false;
}

static uint16_t OpPushBlock() {
  uint16_t len = ReadU16(g_ip);
  const uint8_t* body = g_ip + 2;
  BlockRecord* rec = NewBlock();
  if (g_vmFlags & VF_MACRO) {
    // Macro-compiled pcode is freed after use: the block keeps its own copy.
    uint8_t* copy = static_cast<uint8_t*>(MemAlloc(len));
    if (len) memcpy(copy, body, len);
    rec->pcode = copy;
    rec->flags |= BF_OWNCOPY;
  } else {
    rec->pcode = body;
    rec->flags |= BF_INMODULE;
  }
  // A block made inside a block sees the same locals as the outer block.
  if (InBlockEvaluation()) {
    if (g_ownerIdx == kOwnerGone) {
      rec->creatorFrame = kFrameGone;
      rec->flags |= BF_CREATOR_GONE;
    } else {
      rec->creatorFrame = FrameAt(g_ownerIdx);
    }
  } else {
    rec->creatorFrame = g_frame;
  }
  rec->localCount = g_localc;
  rec->staticsBase = g_staticsBase;
  rec->moduleBase = g_modBase;
  rec->procSym = FrameProcSym(g_frame);
  StackPushCopy(RETURN_ITEM);
  g_ip += 2 + len;
  return 0;
}

static uint16_t OpBlockLocals() {
  Item* block = g_stackTop;
  if (block->type != IT_BLOCK) return 0;
  // The frame whose locals are shared: the creator's while a block of a
  // running creator is evaluated (its local count was saved in its frame when
  // it made the call that led here), else the running frame.
  Item* f;
  uint32_t count;
  Item* above;  // the first item above f's locals
  if (InBlockEvaluation() && g_ownerIdx != kOwnerGone) {
    f = FrameAt(g_ownerIdx);
    count = FrameSavedLocalc(f);
    above = g_frame;
  } else {
    f = g_frame;
    count = g_localc;
    above = block;
  }
  // A procedure without FRAME inherits its caller's local count: never count
  // more locals than the frame holds.
  uint32_t room = above > f + 2 ? uint32_t(above - (f + 2)) : 0;
  if (count > room) count = room;
  GcHeader* array;
  if (f[0].type == IT_ARRAY) {
    array = f[0].obj;
  } else {
    NewArray(count);  // may collect: the block is on the stack
    array = RETURN_ITEM->obj;
    f[0].type = IT_ARRAY;  // the frame bookkeeping bytes stay
    f[0].obj = array;
  }
  BlockRecord* rec = static_cast<BlockRecord*>(block->obj->data);
  ItemSetNil(&rec->detached);
  rec->detached.type = IT_ARRAY;
  rec->detached.obj = array;
  return 0;
}

void VmDetachLocals(Item* frame) {
  if (frame[0].type != IT_ARRAY) return;
  GcHeader* h = frame[0].obj;
  h->flags |= GH_CREATOR_RETURNED;
  Item* elems = static_cast<Item*>(h->data);
  for (uint32_t k = 1; k <= h->length; ++k) {
    Item* local = FrameLocal(frame, uint16_t(k));
    if (local->type == IT_REF || local->type == IT_MEMVARREF) local = ItemDeref(local);
    elems[k - 1] = *local;
    ItemClearMemo(&elems[k - 1]);
  }
}

// Element k of the detached locals of the running block evaluation (its
// frame's symbol item), or null.
static Item* DetachedLocal(uint16_t k) {
  Item* a = &g_frame[0];
  if (a->type != IT_ARRAY || k == 0 || k > Length(a)) return nullptr;
  return &Elems(a)[k - 1];
}

static uint16_t OpPushBlockLocal() {
  uint16_t k = ReadU16(g_ip);
  if (g_ownerIdx != kOwnerGone) {
    PushItem(FrameLocal(FrameAt(g_ownerIdx), k));
  } else if (Item* e = DetachedLocal(k)) {
    StackPushCopy(e);
  } else if (g_frame[0].type == IT_ARRAY) {
    return kStGetBound;
  } else {
    PushNil();
  }
  g_ip += 2;
  return 0;
}

static uint16_t OpPopBlockLocal() {
  uint16_t k = ReadU16(g_ip);
  if (g_ownerIdx != kOwnerGone) {
    VmStoreToVar(FrameLocal(FrameAt(g_ownerIdx), k));
  } else if (Item* e = DetachedLocal(k)) {
    *e = *g_stackTop;
    ItemClearMemo(e);
    StackPop();
  } else if (g_frame[0].type == IT_ARRAY) {
    return kStPutBound;
  } else {
    StackPop();
  }
  g_ip += 2;
  return 0;
}

static uint16_t OpPushBlockLocalRef() {
  uint16_t k = ReadU16(g_ip);
  if (g_ownerIdx != kOwnerGone) {
    VmPushRefToVar(FrameLocal(FrameAt(g_ownerIdx), k));
  } else if (Item* e = DetachedLocal(k)) {
    // A reference to the detached element: the array never grows and the
    // block in the self slot keeps it alive while the reference is in use.
    Item* it = StackPushRaw();
    ItemSetNil(it);
    it->type = IT_REF;
    it->ref = e;
  } else {
    PushNil();
  }
  g_ip += 2;
  return 0;
}

void VmInstallArrays() {
  OpHandler* t = g_coreOps;
  t[OP_ARRAYGEN] = OpArrayGen;
  t[OP_ARRAYDIM] = OpArrayDim;
  t[OP_ARRAYGET] = OpArrayGet;
  t[OP_ARRAYPUT] = OpArrayPut;
  t[OP_ARRAYGETN] = OpArrayGetN;
  t[OP_ARRAYPUTN] = OpArrayPutN;
  t[OP_PUSHBLOCK] = OpPushBlock;
  t[OP_BLOCKLOCALS] = OpBlockLocals;
  t[OP_PUSHBLOCKLOCAL] = OpPushBlockLocal;
  t[OP_POPBLOCKLOCAL] = OpPopBlockLocal;
  t[OP_PUSHBLOCKLOCALREF] = OpPushBlockLocalRef;
}
