// The class system: the class table, the method tables (sorted by the CRC-32
// of the message names, descending), message dispatch for SEND with the scope
// rules and the default dispatch (EVAL of codeblocks, CLASSNAME and CLASSH
// for every value), the property runner and the QSUPER instruction.
// Layer: classes. Calls core/ (items, cells, symbols), vm/ (frames, the block
// dispatcher, the function opcode table) and errors/ (the no-method raise).
//
// Invariants:
//  - A handle is the 1-based position in s_classes; 0 is no class.
//  - The entries of a class are in descending order of key; two messages
//    with the same key are one message.
//  - Every class holds two cells (instance template and class data) while
//    the table lives; ClassShutdown frees them with the records.
#include "classes/classes.h"

#include <cstring>

#include "builtins/settings.h"
#include "core/mem.h"
#include "errors/errors.h"
#include "vm/vm.h"

struct ClassRec {
  DynSym* name;
  MethodEntry* methods;
  uint16_t count;
  uint16_t capacity;
  void* owner;             // the module that owns the class; null for the run-time's classes
  uint16_t super;          // superclass handle, 0 for none
  Item* instanceTemplate;  // cell holding an array
  Item* classData;         // cell holding an array
  XbFunc hooks[2];
  uint32_t spare;
  XbFunc defaultMethod;
};

constexpr uint16_t kTableGrowth = 64;
constexpr uint16_t kMethodGrowth = 128;

static ClassRec** s_classes = nullptr;
static uint16_t s_count = 0;
static uint16_t s_capacity = 0;
static bool s_started = false;  // QSUPER installed in this instance

// Message symbols of the default dispatch, looked up on first use.
static DynSym* s_symEval = nullptr;
static DynSym* s_symClassName = nullptr;
static DynSym* s_symClassH = nullptr;

static ClassRec* ClassAt(uint16_t h) { return (h >= 1 && h <= s_count) ? s_classes[h - 1] : nullptr; }

static Item* Receiver() {
  Item* r = &g_frame[1];
  if (r->type & IM_HOLDSREF) r = ItemDeref(r);
  return r;
}

static DynSym* Message() { return g_frame[0].type == IT_SYMBOL ? g_frame[0].sym : FrameProcSym(g_frame); }

// ---- method tables ---------------------------------------------------------------

// Binary search on the key: *found tells a hit; the result is the position of
// the hit or the insertion point.
static uint16_t Search(const ClassRec* c, uint32_t key, bool* found) {
  uint16_t low = 0, high = c->count;
  uint16_t mid = high / 2;
  *found = false;
  while (low < high) {
    uint32_t k = c->methods[mid].key;
    if (k == key) {
      *found = true;
      return mid;
    }
    if (k < key)
      high = mid;
    else
      low = uint16_t(mid + 1);
    mid = uint16_t(low + (high - low) / 2);
  }
  return low;
}

static MethodEntry* Find(const ClassRec* c, uint32_t key) {
  bool found;
  uint16_t i = Search(c, key, &found);
  return found ? &c->methods[i] : nullptr;
}

// ---- QSUPER ----------------------------------------------------------------------

static uint16_t OpQSuper() {
  Item* self = &g_frame[1];
  if (self->type & IM_HOLDSREF) self = ItemDeref(self);
  Item* t = StackPushRaw();
  *t = *self;
  if (t->type == IT_ARRAY) {
    t->mark = 1;
    if (ArrayGetClass(t) == 0) {
      t->cls = 0;
    } else {
      ClassRec* c = ClassAt(t->cls);
      t->cls = c ? c->super : 0;
    }
  }
  return 0;
}

// ---- the table -------------------------------------------------------------------

uint16_t ClassCreate(uint16_t methodCapacity, DynSym* name) {
  if (!s_started) {
    g_funcOps[207 - kCoreOps] = OpQSuper;
    g_classSystemStarted = true;
    s_started = true;
  }
  if (s_count == s_capacity) {
    s_capacity = uint16_t(s_capacity + kTableGrowth);
    s_classes = static_cast<ClassRec**>(MemRealloc(s_classes, s_capacity * uint32_t(sizeof(ClassRec*))));
  }
  ClassRec* c = static_cast<ClassRec*>(MemAllocZero(sizeof(ClassRec)));
  c->name = name;
  c->capacity = methodCapacity;
  c->methods = static_cast<MethodEntry*>(MemAllocZero((methodCapacity ? methodCapacity : 1) * uint32_t(sizeof(MethodEntry))));
  c->defaultMethod = ErrorRaiseNoMethod;
  // The return item is kept on the stack while the two arrays are created.
  StackPushCopy(RETURN_ITEM);
  NewArray(0);
  c->instanceTemplate = CellNew(RETURN_ITEM);
  NewArray(0);
  c->classData = CellNew(RETURN_ITEM);
  *RETURN_ITEM = *g_stackTop;
  StackPop();
  s_classes[s_count++] = c;
  return s_count;
}

MethodEntry* ClassAddMethod(uint16_t handle, DynSym* message, XbFunc function) {
  ClassRec* c = ClassAt(handle);
  if (!c || !message) return nullptr;
  bool found;
  uint16_t i = Search(c, message->crc, &found);
  if (!found) {
    if (c->count == c->capacity) {
      c->capacity = uint16_t(c->capacity + kMethodGrowth);
      c->methods = static_cast<MethodEntry*>(MemRealloc(c->methods, c->capacity * uint32_t(sizeof(MethodEntry))));
    }
    memmove(&c->methods[i + 1], &c->methods[i], (c->count - i) * sizeof(MethodEntry));
    ++c->count;
    MethodEntry* e = &c->methods[i];
    memset(e, 0, sizeof *e);
    e->message = message;
    e->key = message->crc;
    e->scope = 0;
    e->kind = 0;
    e->definer = handle;
  }
  c->methods[i].function = function;
  return &c->methods[i];
}

void ClassBind(Item* array, uint16_t handle) {
  ArraySetClass(array, handle);
  if (array->type != IT_ARRAY) return;
  array->cls = handle;
  array->mark = 0;
}

const char* ClassName(uint16_t handle) {
  ClassRec* c = ClassAt(handle);
  return c && c->name ? SymName(c->name) : "";
}

uint16_t ClassCount() { return s_count; }

void ClassShutdown() {
  for (uint16_t i = 0; i < s_count; ++i) {
    ClassRec* c = s_classes[i];
    MemFree(c->methods);
    if (g_cellsTop) {
      CellFree(c->instanceTemplate);
      CellFree(c->classData);
    }
    MemFree(c);
  }
  MemFree(s_classes);
  s_classes = nullptr;
  s_count = s_capacity = 0;
  s_started = false;
  s_symEval = s_symClassName = s_symClassH = nullptr;
}

// ---- the answers of every value ------------------------------------------------------

static void ReturnText(const char* text) {
  uint32_t len = uint32_t(strlen(text));
  char* s = NewString(len);
  memcpy(s, text, len);
}

static void AnswerClassName() {
  Item* r = Receiver();
  uint16_t h = ArrayGetClass(r);
  if (h) {
    ReturnText(ClassName(h));
    return;
  }
  switch (r->type) {
    case IT_WORD:
    case IT_INTEGER:
    case IT_DOUBLE: ReturnText("NUMERIC"); break;
    case IT_DATE: ReturnText("DATE"); break;
    case IT_LOGICAL: ReturnText("LOGICAL"); break;
    case IT_STRING:
    case IT_MEMO: ReturnText("CHARACTER"); break;
    case IT_BLOCK: ReturnText("BLOCK"); break;
    case IT_ARRAY: ReturnText("ARRAY"); break;
    default: ReturnText("NIL"); break;
  }
}

static void AnswerClassH() { ItemSetLong(RETURN_ITEM, ArrayGetClass(Receiver()), 10); }

// EVAL of a codeblock: the block dispatcher runs in the SEND frame. The frame's
// symbol item is put back afterwards, so the call's return does not take it
// for the detached locals of a block created in this call.
static void AnswerEval() {
  Item saved = g_frame[0];
  uint16_t status = VmBlockDispatch();
  g_frame[0].type = saved.type;
  g_frame[0].u = saved.u;
  FrameProcSym(g_frame) = FrameProcSym(&saved);
  if (status == kStatusStop) g_callStatus = kStatusStop;
}

// ---- dispatch ----------------------------------------------------------------------------

// The scope rules of an entry found for receiver r (class handle h).
static bool ScopeAllows(const MethodEntry* e, const Item* r, uint16_t h) {
  if (e->scope == 1) return e->owner == static_cast<void*>(g_modBase);
  if (e->scope == 2) {
    Item* caller = FrameCaller(g_frame);
    const Item* cself = &caller[1];
    if (caller != g_stackBase && ArrayGetClass(cself) == ArrayGetClass(r) && cself->type == IT_ARRAY) return true;
    if (caller == g_stackBase || cself->type != IT_BLOCK) return false;
    void* blockModule = static_cast<BlockRecord*>(cself->obj->data)->moduleBase;
    for (uint16_t k = h, guard = 0; k && guard <= s_count; ++guard) {
      ClassRec* c = ClassAt(k);
      if (!c) break;
      if (c->owner == blockModule) return true;
      k = c->super;
    }
    return false;
  }
  return true;
}

XbFunc ClassFindMethod() {
  if (!s_symEval) s_symEval = g_symEVAL ? g_symEVAL : SymbolFindOrCreate("EVAL");
  if (!s_symClassName) s_symClassName = SymbolFindOrCreate("CLASSNAME");
  if (!s_symClassH) s_symClassH = SymbolFindOrCreate("CLASSH");

  Item* r = Receiver();
  DynSym* m = Message();
  uint16_t headerClass = ArrayGetClass(r);
  if (headerClass && r->cls && m) {
    ClassRec* c = ClassAt(r->cls);
    MethodEntry* e = c ? Find(c, m->crc) : nullptr;
    if (e && ScopeAllows(e, r, r->cls)) return e->function;
  }
  if (r->type == IT_BLOCK && m == s_symEval) return AnswerEval;
  if (m == s_symClassName) return AnswerClassName;
  if (m == s_symClassH) return AnswerClassH;
  if (headerClass) {
    ClassRec* c = ClassAt(headerClass);
    if (c && c->defaultMethod) return c->defaultMethod;
  }
  return ErrorRaiseNoMethod;
}

// ---- the property runner --------------------------------------------------------------

void RunProperty() {
  Item* r = Receiver();
  DynSym* m = Message();
  uint16_t h = r->type == IT_ARRAY ? r->cls : 0;
  ClassRec* c = ClassAt(h);
  MethodEntry* e = (c && m) ? Find(c, m->crc) : nullptr;
  if (!e || !ScopeAllows(e, r, h)) {
    ErrorRaiseNoMethod();
    return;
  }
  // A slot of 0 is taken from the target message's entry on first use.
  if (e->slot == 0 && e->target) {
    MethodEntry* t = Find(c, e->target->crc);
    if (t) e->slot = t->slot;
  }
  r->cls = e->definer;
  switch (e->kind) {
    case 1:
      if (!ArrayGetItem(r, e->slot, IM_ANY, RETURN_ITEM)) ItemSetNil(RETURN_ITEM);
      break;
    case 2: {
      ClassRec* d = ClassAt(e->definer);
      if (!d || !ArrayGetItem(d->classData, e->slot, IM_ANY, RETURN_ITEM)) ItemSetNil(RETURN_ITEM);
      break;
    }
    case 3: ErrorDeviceWriteZ("RunProperty: 3"); break;
    case 4: ErrorDeviceWriteZ("RunProperty: 4"); break;
    default: {
      MethodEntry* t = e->target ? Find(c, e->target->crc) : nullptr;
      if (t && t->function && t->function != RunProperty)
        t->function();
      else
        ErrorRaiseNoMethod();
      break;
    }
  }
  if (r->type == IT_ARRAY && !r->mark) r->cls = ArrayGetClass(r);
}

// ---- introspection and set-up ----------------------------------------------------------

const MethodEntry* ClassMethods(uint16_t handle, uint16_t* count) {
  ClassRec* c = ClassAt(handle);
  if (count) *count = c ? c->count : 0;
  return c ? c->methods : nullptr;
}

void ClassSetSuper(uint16_t handle, uint16_t super) {
  ClassRec* c = ClassAt(handle);
  if (c && super != handle && super <= s_count) c->super = super;
}

void ClassSetOwner(uint16_t handle, void* owner) {
  ClassRec* c = ClassAt(handle);
  if (c) c->owner = owner;
}
