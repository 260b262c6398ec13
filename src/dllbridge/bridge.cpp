// The pcode-DLL bridge: LOADLIBRARY, FREELIBRARY, MESSAGEBOX,
// GETV7PROCADDRESS and CALLV7DLL, the extended parameter readers and result
// setters, and the copy of a value out of another run-time instance's storage.
// Layer: dllbridge (calls core/ for items, builtins/ for ReturnLogical, os/
// for DLLs and message boxes). Every call looks its exports up again; the
// only state kept is the list of handles this instance handed out, so that a
// number that was never a handle, or a handle whose module has been freed,
// gets the failure answer instead of reaching the loader or the DLL.
#include "dllbridge/bridge.h"

#include <cmath>
#include <cstring>

#include "builtins/settings.h"
#include "core/item.h"
#include "core/mem.h"
#include "core/natives.h"
#include "core/symbols.h"
#include "os/os.h"
#include "vm/vm.h"

// ---------------------------------------------------------------------------
// Extended parameter readers and result setters.

// The item a reader looks at: parameter n (followed through a reference), or
// when it is an array and element is not 0, that element (followed too).
// Null stands for an absent value (NIL).
static const Item* ParamElement(uint16_t n, uint32_t element) {
  const Item* p = ParamItem(n, IM_ANY);  // references already followed
  if (!p) return nullptr;
  if (p->type != IT_ARRAY || element == 0) return p;
  if (element > p->obj->length) return nullptr;
  return ItemDeref(ItemArrayElems(p) + (element - 1));
}

const char* ParamString(uint16_t n, uint32_t element) {
  const Item* it = ParamElement(n, element);
  if (!it || !ItemIsString(it)) return nullptr;
  return ItemStrText(it);
}

// A double truncated toward zero, modulo 2^32.
static int32_t DoubleToLong(double d) {
  if (std::isnan(d)) return 0;
  double t = std::trunc(d);
  if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) return 0;
  return int32_t(uint32_t(uint64_t(int64_t(t))));
}

int32_t ParamNumber(uint16_t n, uint32_t element) {
  const Item* it = ParamElement(n, element);
  if (!it) return 0;
  switch (it->type) {
    case IT_INTEGER:
    case IT_DATE:
      return it->i;
    case IT_DOUBLE:
      return DoubleToLong(it->d);
    default:
      return 0;
  }
}

void ReturnLong(int32_t v) { ItemSetLong(RETURN_ITEM, v, 0); }

void ReturnLongAsDouble(int32_t v) { ItemSetDouble(RETURN_ITEM, double(v), 0, 0); }

void ReturnHandle(uintptr_t h) { ItemSetDouble(RETURN_ITEM, double(uint32_t(h)), 0, 0); }

uintptr_t ParamHandle(uint16_t n) { return uintptr_t(uint32_t(ParamNumber(n))); }

// ---------------------------------------------------------------------------
// Copying a value in from another instance's storage.
//
// The source lives in memory that this instance's collector does not own and
// that nothing changes while the copy runs (the other instance runs no code
// meanwhile). The copies are kept reachable while they are built: every array
// made so far sits in a holder array on the stack, and each element is
// copied into a scratch item on the stack before it is stored. A table maps
// each source array already met to its copy's position in the holder.

namespace {

struct CopyMap {
  const GcHeader** keys;  // source array headers, null = empty slot
  uint32_t* slots;        // position of the copy in the holder (1-based)
  uint32_t capacity;      // a power of two
  uint32_t count;
  Item* holder;           // stack item: the array of every copy made
};

uint32_t MapHash(const GcHeader* h, uint32_t capacity) {
  uint32_t x = uint32_t(uintptr_t(h));
  x ^= x >> 16;
  x *= 0x45D9F3Bu;
  x ^= x >> 16;
  return x & (capacity - 1);
}

uint32_t MapFind(const CopyMap* m, const GcHeader* h) {
  if (!m->capacity) return 0;
  for (uint32_t i = MapHash(h, m->capacity);; i = (i + 1) & (m->capacity - 1)) {
    if (!m->keys[i]) return 0;
    if (m->keys[i] == h) return m->slots[i];
  }
}

void MapInsert(CopyMap* m, const GcHeader* h, uint32_t slot) {
  if ((m->count + 1) * 2 > m->capacity) {
    uint32_t oldCap = m->capacity;
    const GcHeader** oldKeys = m->keys;
    uint32_t* oldSlots = m->slots;
    m->capacity = oldCap ? oldCap * 2 : 16;
    m->keys = static_cast<const GcHeader**>(MemAllocZero(m->capacity * sizeof(GcHeader*)));
    m->slots = static_cast<uint32_t*>(MemAllocZero(m->capacity * sizeof(uint32_t)));
    m->count = 0;
    for (uint32_t i = 0; i < oldCap; i++)
      if (oldKeys[i]) MapInsert(m, oldKeys[i], oldSlots[i]);
    if (oldKeys) {
      MemFree(oldKeys);
      MemFree(oldSlots);
    }
  }
  uint32_t i = MapHash(h, m->capacity);
  while (m->keys[i]) i = (i + 1) & (m->capacity - 1);
  m->keys[i] = h;
  m->slots[i] = slot;
  m->count++;
}

Item* HolderAt(const CopyMap* m, uint32_t slot) { return ItemArrayElems(m->holder) + (slot - 1); }

// Copies src into *dst, a rooted item of this instance.
void CopyValue(const Item* src, Item* dst, int depth, CopyMap* m) {
  switch (src->type) {
    case IT_NIL:
    case IT_WORD:
    case IT_INTEGER:
    case IT_DOUBLE:
    case IT_DATE:
    case IT_LOGICAL:
      *dst = *src;
      return;
    case IT_STRING:
    case IT_MEMO: {
      uint32_t len = ItemStrLen(src);
      char* text = NewString(len);
      if (len) std::memcpy(text, ItemStrText(src), len);
      *dst = *RETURN_ITEM;
      dst->type = src->type;
      ItemSetNil(RETURN_ITEM);
      return;
    }
    case IT_ARRAY: {
      if (depth >= kBridgeMaxDepth) {
        ItemSetNil(dst);
        return;
      }
      const GcHeader* from = src->obj;
      uint32_t slot = MapFind(m, from);
      if (slot) {
        *dst = *HolderAt(m, slot);
        return;
      }
      uint32_t n = from->length;
      // Snapshot the source elements' address: the source does not move.
      const Item* elems = static_cast<const Item*>(from->data);
      NewArray(n);
      ArrayResize(m->holder, 1);
      slot = ArrayLength(m->holder);
      ArraySetItem(m->holder, slot, RETURN_ITEM);
      ItemSetNil(RETURN_ITEM);
      MapInsert(m, from, slot);
      Item* scratch = StackPushRaw();
      for (uint32_t i = 0; i < n; i++) {
        ItemSetNil(scratch);
        CopyValue(elems + i, scratch, depth + 1, m);
        // The holder's element block may have moved while the element was
        // copied: find the copy again.
        ArraySetItem(HolderAt(m, slot), i + 1, scratch);
      }
      StackPop();
      *dst = *HolderAt(m, slot);
      return;
    }
    default:
      // Codeblocks, references, memvar references, symbols and area items
      // name things of the other instance: they do not cross.
      ItemSetNil(dst);
      return;
  }
}

}  // namespace

void BridgeCopyIn(const Item* src, Item* dst) {
  Item* savedTop = g_stackTop;
  CopyMap m = {};
  if (src->type == IT_ARRAY) {
    NewArray(0);
    m.holder = StackPushRaw();
    *m.holder = *RETURN_ITEM;
    ItemSetNil(RETURN_ITEM);
  }
  Item* result = StackPushRaw();
  ItemSetNil(result);
  CopyValue(src, result, 0, &m);
  Item value = *result;
  g_stackTop = savedTop;
  if (m.keys) {
    MemFree(m.keys);
    MemFree(m.slots);
  }
  // Nothing allocates from here on: the value becomes reachable through dst.
  *dst = value;
}

// ---------------------------------------------------------------------------
// The handles handed out: every module LOADLIBRARY loaded, with the loads not
// yet freed, and every symbol handle GETV7PROCADDRESS got from it. A
// module's symbols are forgotten when its last load is freed (the DLL is then
// unloaded and their records are gone).

namespace {

struct LoadedModule {
  uintptr_t handle;
  uint32_t loads;
};
struct KnownSymbol {
  uintptr_t module;
  uintptr_t symbol;
};

LoadedModule* s_modules = nullptr;
uint32_t s_moduleCount = 0, s_moduleCap = 0;
KnownSymbol* s_symbols = nullptr;
uint32_t s_symbolCount = 0, s_symbolCap = 0;

LoadedModule* FindModule(uintptr_t h) {
  for (uint32_t i = 0; i < s_moduleCount; ++i)
    if (s_modules[i].handle == h) return &s_modules[i];
  return nullptr;
}

void NoteLoad(uintptr_t h) {
  if (LoadedModule* m = FindModule(h)) {
    ++m->loads;
    return;
  }
  if (s_moduleCount == s_moduleCap) {
    s_moduleCap += 8;
    s_modules = static_cast<LoadedModule*>(MemRealloc(s_modules, s_moduleCap * uint32_t(sizeof(LoadedModule))));
  }
  s_modules[s_moduleCount++] = LoadedModule{h, 1};
}

void NoteFree(uintptr_t h) {
  LoadedModule* m = FindModule(h);
  if (!m || --m->loads) return;
  *m = s_modules[--s_moduleCount];
  uint32_t kept = 0;
  for (uint32_t i = 0; i < s_symbolCount; ++i)
    if (s_symbols[i].module != h) s_symbols[kept++] = s_symbols[i];
  s_symbolCount = kept;
}

bool SymbolKnown(uintptr_t h, uintptr_t sym) {
  for (uint32_t i = 0; i < s_symbolCount; ++i)
    if (s_symbols[i].module == h && s_symbols[i].symbol == sym) return true;
  return false;
}

void NoteSymbol(uintptr_t h, uintptr_t sym) {
  if (SymbolKnown(h, sym)) return;
  if (s_symbolCount == s_symbolCap) {
    s_symbolCap += 32;
    s_symbols = static_cast<KnownSymbol*>(MemRealloc(s_symbols, s_symbolCap * uint32_t(sizeof(KnownSymbol))));
  }
  s_symbols[s_symbolCount++] = KnownSymbol{h, sym};
}

}  // namespace

void BridgeStart() {
  // A new instance: whatever a previous one noted lived in its own heap.
  s_modules = nullptr;
  s_symbols = nullptr;
  s_moduleCount = s_moduleCap = s_symbolCount = s_symbolCap = 0;
}

void BridgeStop() {
  MemFree(s_modules);
  MemFree(s_symbols);
  BridgeStart();
}

// ---------------------------------------------------------------------------
// The native functions.

// LOADLIBRARY (name): the module handle as a double, 0 on failure.
void Fn_LOADLIBRARY() {
  const char* name = ParamString(1);
  OsModule m = name ? OsLoadLibrary(name) : nullptr;
  if (m) NoteLoad(uintptr_t(m));
  ReturnHandle(uintptr_t(m));
}

// FREELIBRARY (handle): .T. when the module was freed; .F. for a number that
// is not the handle of a module loaded and not yet freed.
void Fn_FREELIBRARY() {
  uintptr_t h = ParamHandle(1);
  bool freed = h && FindModule(h) && OsFreeLibrary(reinterpret_cast<OsModule>(h)) != 0;
  if (freed) NoteFree(h);
  ReturnLogical(freed);
}

// MESSAGEBOX (window, text, caption, type): the button chosen, width 0.
void Fn_MESSAGEBOX() {
  uint32_t owner = uint32_t(ParamNumber(1));
  const char* text = ParamString(2);
  const char* caption = ParamString(3);
  uint32_t type = uint32_t(ParamNumber(4));
  ReturnLong(OsMessageBox(owner, text, caption, type));
}

// GETV7PROCADDRESS (handle, name): the DLL's symbol handle as a double, or
// the integer 0.
void Fn_GETV7PROCADDRESS() {
  uintptr_t h = ParamHandle(1);
  const char* name = ParamString(2);
  if (!h || !name || !FindModule(h)) {
    ReturnLong(0);
    return;
  }
  auto getSymbol = reinterpret_cast<DllGetSymbolFn>(
      OsGetProcAddress(reinterpret_cast<OsModule>(h), "_DllGetSymbol@4"));
  if (!getSymbol) {
    ReturnLong(0);
    return;
  }
  uintptr_t sym = uintptr_t(getSymbol(name));
  if (sym) NoteSymbol(h, sym);
  ReturnHandle(sym);
}

// CALLV7DLL (handle, symbol, arguments...): runs the DLL's function and
// copies its result into the return item. Only a symbol handle that
// GETV7PROCADDRESS got from that module, still loaded, is followed; any other
// pair gives NIL.
void Fn_CALLV7DLL() {
  uintptr_t h = ParamHandle(1);
  uintptr_t sym = ParamHandle(2);
  if (!h || !sym || !FindModule(h) || !SymbolKnown(h, sym)) return;
  uint32_t code;
  std::memcpy(&code, reinterpret_cast<const uint8_t*>(sym) + 12, sizeof code);
  if (!code) return;
  OsModule m = reinterpret_cast<OsModule>(h);
  auto putSymbol = reinterpret_cast<DllPutSymbolFn>(OsGetProcAddress(m, "_DllPutSymbol@4"));
  auto putItem = reinterpret_cast<DllPutItemFn>(OsGetProcAddress(m, "_DllPutItem@4"));
  auto doCall = reinterpret_cast<DllDoFn>(OsGetProcAddress(m, "_DllDo@4"));
  auto getEval = reinterpret_cast<DllGetEvalFn>(OsGetProcAddress(m, "_DllGetEval@0"));
  if (!putSymbol || !putItem || !doCall || !getEval) return;
  putSymbol(reinterpret_cast<void*>(sym));
  // Every parameter from the third on is handed over (references resolved
  // here, where they mean something; the DLL copies the value).
  uint16_t argc = g_argc < 2 ? 2 : g_argc;
  for (uint16_t k = 3; k <= argc; k++) putItem(ParamItem(k, IM_ANY));
  doCall(uint32_t(argc - 2));
  const Item* result = getEval();
  if (result)
    BridgeCopyIn(result, RETURN_ITEM);
  else
    ItemSetNil(RETURN_ITEM);
}
