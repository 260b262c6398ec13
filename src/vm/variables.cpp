// Memory variables (PUBLIC, PRIVATE, PARAMETERS), statics, fields and
// aliases: the memvar table and the private stack, the collector's memvar
// roots, and the instruction handlers that read, write and declare
// variables by name. Layer: vm (calls core/ for items, cells and the
// collector, errors/ for the not-found raises and internal errors, and the
// work areas of rdd/area.h through their method tables).
#include "vm/variables.h"

#include <cstring>

#include "builtins/settings.h"
#include "core/mem.h"
#include "errors/errors.h"
#include "rdd/area.h"
#include "vm/opcodes.h"
#include "vm/vm.h"

Item* g_memvars = nullptr;
uint32_t g_memvarPublics = 0;
int32_t g_memvarBound = int32_t(kMemvarCapacity) - 1;
PrivateEntry* g_privates = nullptr;
uint32_t g_privateCount = 0;

// ---- the memvar table ----------------------------------------------------------

// Collector roots: publics 1..count, then the privates from the last slot
// down to the lowest in use (L + 2).
static void MemvarMarkRoots() {
  if (!g_memvars) return;
  for (uint32_t s = 1; s <= g_memvarPublics; ++s) GcMarkItem(&g_memvars[s]);
  for (int32_t s = int32_t(kMemvarCapacity); s >= g_memvarBound + 2; --s) GcMarkItem(&g_memvars[s]);
}

static void MemvarTableCreate() {
  if (g_memvars) return;
  // Slot 0 is never used, so slot s is simply g_memvars[s].
  g_memvars = static_cast<Item*>(MemAllocZero((kMemvarCapacity + 1) * sizeof(Item)));
  g_privates = static_cast<PrivateEntry*>(MemAlloc(kMemvarCapacity * sizeof(PrivateEntry)));
  g_memvarPublics = 0;
  g_memvarBound = int32_t(kMemvarCapacity) - 1;
  g_privateCount = 0;
  g_gcMarkMemvars = MemvarMarkRoots;
}

Item* MemvarSlot(uint16_t slot) { return g_memvars ? &g_memvars[slot] : nullptr; }

Item* MemvarFind(DynSym* sym) { return sym->memvar ? MemvarSlot(sym->memvar) : nullptr; }

uint16_t MemvarCreatePublic(DynSym* sym) {
  MemvarTableCreate();
  if (int32_t(g_memvarPublics) > g_memvarBound) InternalError(669);
  uint16_t slot = uint16_t(++g_memvarPublics);
  sym->memvar = slot;
  ItemSetNil(&g_memvars[slot]);
  return slot;
}

uint16_t MemvarCreatePrivate(DynSym* sym) {
  MemvarTableCreate();
  if (g_memvarBound < int32_t(g_memvarPublics) || g_privateCount >= kMemvarCapacity) InternalError(669);
  g_vmFlags |= VF_PRIVATES;
  PrivateEntry* e = &g_privates[g_privateCount++];
  e->savedSlot = sym->memvar;
  e->pad = 0;
  e->frame = g_frame;
  e->sym = sym;
  uint16_t slot = uint16_t(g_memvarBound + 1);
  --g_memvarBound;
  sym->memvar = slot;
  ItemSetNil(&g_memvars[slot]);
  return slot;
}

void MemvarAssign(DynSym* sym, const Item* value) {
  if (!sym->memvar) MemvarCreatePrivate(sym);
  StackPushCopy(value);
  PopToItem(MemvarSlot(sym->memvar));
}

void MemvarReleasePrivates() {
  while (g_privateCount && g_privates[g_privateCount - 1].frame == g_frame) {
    PrivateEntry* e = &g_privates[--g_privateCount];
    // Privates are handed out strictly downwards, so entry i owns slot
    // capacity - i; the bound marker goes back to just below it.
    uint16_t slot = uint16_t(kMemvarCapacity - g_privateCount);
    g_memvarBound = int32_t(slot) - 1;
    ItemSetNil(&g_memvars[slot]);
    if (e->sym->memvar == slot) e->sym->memvar = e->savedSlot;
  }
  g_vmFlags &= uint16_t(~VF_PRIVATES);
}

void MemvarShutdown() {
  // Outer privates still alive (a fatal end inside a call) give their names
  // back as well, so the forced collection below reaches nothing.
  while (g_privateCount) {
    PrivateEntry* e = &g_privates[--g_privateCount];
    e->sym->memvar = e->savedSlot;
  }
  g_memvarBound = int32_t(kMemvarCapacity) - 1;
  g_memvarPublics = 0;
  if (g_cellsTop) g_cellsTop = g_cellsCur;
  if (g_stackBase) ItemSetNil(RETURN_ITEM);
  GcForce();
  MemFree(g_memvars);
  MemFree(g_privates);
  g_memvars = nullptr;
  g_privates = nullptr;
  if (g_gcMarkMemvars == MemvarMarkRoots) g_gcMarkMemvars = nullptr;
}

// ---- operands and the local rules ---------------------------------------------

// Symbol operands: a module symbol index (u16) or, in macro-compiled pcode, the
// address of a dynamic symbol (u32).
template <bool D>
static inline DynSym* OperandSym() {
  if constexpr (D)
    return reinterpret_cast<DynSym*>(uintptr_t(ReadU32(g_ip)));
  else
    return VmModSym(g_modBase, ReadU16(g_ip));
}
template <bool D>
constexpr int kSymBytes = D ? 4 : 2;

static inline bool HoldsRef(const Item* it) { return it->type == IT_REF || it->type == IT_MEMVARREF; }

void VmStoreToVar(Item* var) {
  if (HoldsRef(var)) {
    PopToItem(var);
    return;
  }
  ItemClearMemo(g_stackTop);
  *var = *g_stackTop;
  StackPop();
}

void VmPushRefToVar(Item* var) {
  if (HoldsRef(var)) {
    StackPushCopy(var);
    return;
  }
  Item* it = StackPushRaw();
  ItemSetNil(it);
  it->type = IT_REF;
  it->ref = var;
}

// ---- memvar instructions ------------------------------------------------------

// Pushes the visible memvar of sym, raising "No existe la variable" until it
// exists; 0 or 0xFFFF.
static uint16_t PushMemvarOf(DynSym* sym) {
  for (uint16_t tries = 1; !sym->memvar; ++tries)
    if (ErrorRaiseNoVar(sym, tries) == kStatusStop) return kStatusStop;
  PushItem(MemvarSlot(sym->memvar));
  return 0;
}

static void PopMemvarOf(DynSym* sym) {
  if (!sym->memvar) MemvarCreatePrivate(sym);
  PopToItem(MemvarSlot(sym->memvar));
}

static uint16_t OpMPublic() {
  uint16_t n = ReadU16(g_ip);
  Item* first = g_stackTop - n + 1;
  for (uint16_t i = 0; i < n; ++i) {
    if (first[i].type != IT_SYMBOL) continue;
    DynSym* sym = first[i].sym;
    if (sym->memvar) continue;
    uint16_t slot = MemvarCreatePublic(sym);
    ItemSetLogical(MemvarSlot(slot), sym == g_symXBASE);
  }
  g_stackTop = first - 1;
  g_ip += 2;
  return 0;
}

static uint16_t OpMPrivate() {
  uint16_t n = ReadU16(g_ip);
  Item* first = g_stackTop - n + 1;
  for (uint16_t i = 0; i < n; ++i)
    if (first[i].type == IT_SYMBOL) MemvarCreatePrivate(first[i].sym);
  g_stackTop = first - 1;
  g_ip += 2;
  return 0;
}

static uint16_t OpMParameters() {
  uint16_t n = ReadU16(g_ip);
  Item* first = g_stackTop - n + 1;
  // Each symbol item remembers its new slot (in its width word), so a name
  // listed twice still gets the right parameter in each of its privates.
  for (uint16_t i = 0; i < n; ++i) {
    first[i].width = 0;
    if (first[i].type == IT_SYMBOL) first[i].width = MemvarCreatePrivate(first[i].sym);
  }
  for (uint16_t k = n; k >= 1; --k) {
    Item* symItem = &first[k - 1];
    if (symItem->width) {
      // Parameter k is local k of the running call; the frame padded the
      // missing ones. The item is copied as it is (a by-reference parameter
      // stays a reference, which the memvar instructions follow).
      Item* local = FrameLocal(g_frame, k);
      if (local < first) StackPushCopy(local);
      else PushNil();
      PopToItem(MemvarSlot(symItem->width));
    }
    StackPop();
  }
  g_ip += 2;
  return 0;
}

template <bool D>
static uint16_t OpPopMemvar() {
  PopMemvarOf(OperandSym<D>());
  g_ip += kSymBytes<D>;
  return 0;
}

template <bool D>
static uint16_t OpPushMemvar() {
  if (PushMemvarOf(OperandSym<D>()) == kStatusStop) return kStatusStop;
  g_ip += kSymBytes<D>;
  return 0;
}

template <bool D>
static uint16_t OpPushMemvarRef() {
  DynSym* sym = OperandSym<D>();
  for (uint16_t tries = 1; !sym->memvar; ++tries)
    if (ErrorRaiseNoVar(sym, tries) == kStatusStop) return kStatusStop;
  Item* slot = MemvarSlot(sym->memvar);
  if (HoldsRef(slot)) {
    StackPushCopy(slot);
  } else {
    Item* it = StackPushRaw();
    ItemSetNil(it);
    it->type = IT_MEMVARREF;
    it->u = sym->memvar;
  }
  g_ip += kSymBytes<D>;
  return 0;
}

// ---- statics -----------------------------------------------------------------

static uint16_t OpStaticAlloc() {
  DynSym* sym = OperandSym<false>();
  uint16_t n = uint16_t(g_stackTop->u);
  if (g_cellsCur - g_cellsLimit < int32_t(n)) InternalError(667);
  Item* newCur = g_cellsCur - n;
  // The offset is kept in 16 bits: statics carved deeper than that could not
  // be found again.
  if ((g_cellsTop - newCur) - 1 > 0xFFFF) InternalError(667);
  for (Item* c = newCur + 1; c <= g_cellsCur; ++c) ItemSetNil(c);
  g_cellsCur = newCur;
  sym->area = uint16_t((g_cellsTop - g_cellsCur) - 1);
  StackPop();
  g_ip += 2;
  return 0;
}

static uint16_t OpStaticBase() {
  g_staticsBase = g_cellsTop - OperandSym<false>()->area;
  g_ip += 2;
  return 0;
}

static inline Item* StaticItem() { return g_staticsBase + ReadU16(g_ip) - 1; }

static uint16_t OpPopStatic() {
  VmStoreToVar(StaticItem());
  g_ip += 2;
  return 0;
}

static uint16_t OpPushStatic() {
  PushItem(StaticItem());
  g_ip += 2;
  return 0;
}

static uint16_t OpPushStaticRef() {
  VmPushRefToVar(StaticItem());
  g_ip += 2;
  return 0;
}

// ---- aliases and fields -------------------------------------------------------

template <bool D>
static uint16_t OpPushAlias() {
  DynSym* sym = OperandSym<D>();
  if (sym->area == 0 && ErrorRaiseNoAlias(sym) == kStatusStop) return kStatusStop;
  Item* it = StackPushRaw();
  ItemSetNil(it);
  it->type = IT_AREA;
  it->u = sym->area;
  g_ip += kSymBytes<D>;
  return 0;
}

// The area number an aliased field instruction names.
static uint16_t AreaNumberOf(const Item* it) {
  if (it->type == IT_AREA || it->type == IT_INTEGER) return uint16_t(it->u);
  if (it->type == IT_DOUBLE) return uint16_t(ItemGetLong(it));
  return 0;
}

static AreaObj* FieldArea(const FieldBinding* f) {
  AreaObj* area = AreaAt(f->area);
  if (!area || !area->methods) InternalError(1101);
  return area;
}

// Pushes an item prepared for field f and lets the area's FieldGet fill it.
// A failing method leaves nothing pushed and its status is returned.
static uint16_t FieldRead(FieldBinding* f) {
  AreaObj* area = FieldArea(f);
  Item* it;
  switch (f->type) {
    case IT_STRING:
      NewString(f->length);
      it = StackPushRaw();
      *it = *RETURN_ITEM;
      break;
    case IT_MEMO: {
      uint32_t len = 0;
      uint16_t status = AreaCallMemoLength(area, f->position, &len);
      if (status) return status;
      NewString(len);
      RETURN_ITEM->type = IT_MEMO;
      it = StackPushRaw();
      *it = *RETURN_ITEM;
      break;
    }
    case IT_LOGICAL:
    case IT_INTEGER:
    case IT_DATE:
      it = StackPushRaw();
      ItemSetNil(it);
      it->type = f->type;
      it->width = f->length;
      break;
    case IT_DOUBLE:
      it = StackPushRaw();
      ItemSetDouble(it, 0.0, f->length, f->decimals);
      break;
    default:
      it = StackPushRaw();
      ItemSetNil(it);
      it->type = f->type;
      break;
  }
  uint16_t status = AreaCallFieldGet(area, f->position, it);
  if (status) StackPop();
  return status;
}

// A driver status of 1 is the error block's request to try again: the field
// operation is repeated from the search (the area may have changed).
constexpr uint16_t kDriverRetry = 1;

template <bool D>
static uint16_t OpPushField() {
  DynSym* sym = OperandSym<D>();
  for (uint16_t tries = 1;;) {
    if (FieldBinding* f = AreaFindField(sym, g_curArea)) {
      uint16_t status = FieldRead(f);
      if (status == kDriverRetry) continue;
      if (status) return status;
      g_ip += kSymBytes<D>;
      return 0;
    }
    if (ErrorRaiseNoVar(sym, tries++) == kStatusStop) return kStatusStop;
  }
}

template <bool D>
static uint16_t OpPopField() {
  DynSym* sym = OperandSym<D>();
  for (uint16_t tries = 1;;) {
    if (FieldBinding* f = AreaFindField(sym, g_curArea)) {
      uint16_t status = AreaCallFieldPut(FieldArea(f), f->position, g_stackTop);
      if (status == kDriverRetry) continue;
      if (status) return status;
      StackPop();
      g_ip += kSymBytes<D>;
      return 0;
    }
    if (ErrorRaiseNoVar(sym, tries++) == kStatusStop) return kStatusStop;
  }
}

// The memvar alias "M" (area 0xFFFF) in an aliased field names the memvar.
constexpr uint16_t kMemvarAlias = 0xFFFF;

template <bool D>
static uint16_t OpPushAliasField() {
  DynSym* sym = OperandSym<D>();
  uint16_t a = AreaNumberOf(g_stackTop);
  if (a == kMemvarAlias) {
    StackPop();
    if (PushMemvarOf(sym) == kStatusStop) return kStatusStop;
    g_ip += kSymBytes<D>;
    return 0;
  }
  bool popped = false;
  for (uint16_t tries = 1;;) {
    if (FieldBinding* f = AreaFindField(sym, a)) {
      if (!popped) StackPop();
      popped = true;
      uint16_t status = FieldRead(f);
      if (status == kDriverRetry) continue;
      if (status) return status;
      g_ip += kSymBytes<D>;
      return 0;
    }
    if (ErrorRaiseNoVar(sym, tries++) == kStatusStop) return kStatusStop;
  }
}

template <bool D>
static uint16_t OpPopAliasField() {
  DynSym* sym = OperandSym<D>();
  uint16_t a = AreaNumberOf(g_stackTop);
  if (a == kMemvarAlias) {
    StackPop();
    PopMemvarOf(sym);
    g_ip += kSymBytes<D>;
    return 0;
  }
  bool popped = false;
  for (uint16_t tries = 1;;) {
    if (FieldBinding* f = AreaFindField(sym, a)) {
      if (!popped) StackPop();
      popped = true;
      uint16_t status = AreaCallFieldPut(FieldArea(f), f->position, g_stackTop);
      if (status == kDriverRetry) continue;
      if (status) return status;
      StackPop();
      g_ip += kSymBytes<D>;
      return 0;
    }
    if (ErrorRaiseNoVar(sym, tries++) == kStatusStop) return kStatusStop;
  }
}

template <bool D>
static uint16_t OpPushVar() {
  DynSym* sym = OperandSym<D>();
  for (uint16_t tries = 1;;) {
    if (FieldBinding* f = AreaFindField(sym, g_curArea)) {
      uint16_t status = FieldRead(f);
      if (status == kDriverRetry) continue;
      if (status) return status;
      g_ip += kSymBytes<D>;
      return 0;
    }
    if (sym->memvar) {
      PushItem(MemvarSlot(sym->memvar));
      g_ip += kSymBytes<D>;
      return 0;
    }
    if (ErrorRaiseNoVar(sym, tries++) == kStatusStop) return kStatusStop;
  }
}

void VmInstallVariables() {
  OpHandler* t = g_coreOps;
  t[OP_MPUBLIC] = OpMPublic;
  t[OP_MPRIVATE] = OpMPrivate;
  t[OP_MPARAMETERS] = OpMParameters;
  t[OP_POPMEMVAR] = OpPopMemvar<false>;
  t[OP_PUSHMEMVAR] = OpPushMemvar<false>;
  t[OP_PUSHMEMVARREF] = OpPushMemvarRef<false>;
  t[OP_STATICALLOC] = OpStaticAlloc;
  t[OP_STATICBASE] = OpStaticBase;
  t[OP_POPSTATIC] = OpPopStatic;
  t[OP_PUSHSTATIC] = OpPushStatic;
  t[OP_PUSHSTATICREF] = OpPushStaticRef;
  t[OP_PUSHALIAS] = OpPushAlias<false>;
  t[OP_PUSHFIELD] = OpPushField<false>;
  t[OP_POPFIELD] = OpPopField<false>;
  t[OP_PUSHALIASFIELD] = OpPushAliasField<false>;
  t[OP_POPALIASFIELD] = OpPopAliasField<false>;
  t[OP_PUSHVAR] = OpPushVar<false>;
  t[OP_POPFIELDD] = OpPopField<true>;
  t[OP_POPMEMVARD] = OpPopMemvar<true>;
  t[OP_POPALIASFIELDD] = OpPopAliasField<true>;
  t[OP_PUSHALIASD] = OpPushAlias<true>;
  t[OP_PUSHFIELDD] = OpPushField<true>;
  t[OP_PUSHMEMVARD] = OpPushMemvar<true>;
  t[OP_PUSHMEMVARREFD] = OpPushMemvarRef<true>;
  t[OP_PUSHALIASFIELDD] = OpPushAliasField<true>;
  t[OP_PUSHVARD] = OpPushVar<true>;
}
