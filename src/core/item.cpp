// Items, the evaluation stack, the cell area and the native item API.
// Layer: core. Calls the memory manager and the collector (core/mem.h), the
// settings record for number widths, and InternalError for states that must
// not occur.
#include "core/item.h"

#include <cmath>
#include <cstring>

#include "builtins/settings.h"
#include "core/mem.h"
#include "errors/errors.h"
#include "vm/vm.h"

// The memvar table lives with the variable instructions.
Item* MemvarSlot(uint16_t slot);

Item* g_stackBase = nullptr;
Item* g_stackTop = nullptr;
Item* g_stackLimit = nullptr;
Item* g_cellsTop = nullptr;
Item* g_cellsCur = nullptr;
Item* g_cellsLimit = nullptr;
Item* g_cellsFree = nullptr;

static Item* s_cellBlock = nullptr;

// The two blocks of the evaluation stack and the cell area lie in the
// program's zero-filled data: they never move, and a page of them costs
// something only once it is used (blocks from the heap cost a mapping at
// every start and an unmapping at every end).
alignas(16) static Item s_stackArea[kStackItems];
alignas(16) static Item s_cellArea[kStackItems];

// Strings are limited so that length + 1 and the tracked header never wrap.
constexpr uint32_t kStringMax = 0xFFFFFF00u;

int StackStart() {
  g_stackBase = s_stackArea;
  s_cellBlock = s_cellArea;
  g_stackTop = g_stackBase;
  g_stackLimit = g_stackBase + (kStackItems - 1);
  g_cellsLimit = s_cellBlock;
  g_cellsTop = s_cellBlock + (kStackItems - 1);
  g_cellsCur = g_cellsTop;
  g_cellsFree = nullptr;
  if (g_stackTop > g_stackLimit || g_cellsCur < g_cellsLimit) InternalError(667);
  ItemSetNil(RETURN_ITEM);
  return 0;
}

void StackStop() {
  s_cellBlock = nullptr;
  g_stackBase = g_stackTop = g_stackLimit = nullptr;
  g_cellsTop = g_cellsCur = g_cellsLimit = g_cellsFree = nullptr;
}

void StackOverflow() { InternalError(667); }

Item* ItemDeref(Item* it) {
  if (it->type == IT_MEMVARREF) return MemvarSlot(uint16_t(it->u));
  if (it->type == IT_REF) return it->ref;
  return it;
}

// ---- push and pop --------------------------------------------------------

void PushNil() { ItemSetNil(StackPushRaw()); }
void PushShort(int16_t v) { ItemSetLong(StackPushRaw(), v, 10); }
void PushLong(int32_t v) { ItemSetLong(StackPushRaw(), v, 10); }
void PushLogical(int32_t v) {
  Item* it = StackPushRaw();
  ItemSetNil(it);
  it->type = IT_LOGICAL;
  it->i = v;
}
void PushSymbol(DynSym* sym) {
  Item* it = StackPushRaw();
  ItemSetNil(it);
  it->type = IT_SYMBOL;
  it->sym = sym;
}
void PushString(const char* bytes, uint32_t len) {
  char* text = NewString(len);
  if (len) memcpy(text, bytes, len);
  StackPushCopy(RETURN_ITEM);
}
void PushCString(const char* text) { PushString(text ? text : "", text ? uint32_t(strlen(text)) : 0); }

void PushItem(const Item* item) {
  if (item->type == IT_REF || item->type == IT_MEMVARREF) item = ItemDeref(const_cast<Item*>(item));
  StackPushCopy(item);
}

void PopToItem(Item* item) {
  Item* top = g_stackTop;
  ItemClearMemo(top);
  if (top->type == IT_DOUBLE && g_set.fixed) {
    top->width = 0;
    top->decimals = g_set.decimals;
  }
  if (item->type == IT_REF || item->type == IT_MEMVARREF) item = ItemDeref(item);
  *item = *top;
  StackPop();
}

// ---- parameters and results ------------------------------------------------

static int32_t TruncToLong(double d) {
  if (!(d == d)) return 0;
  if (d >= 2147483647.0) return 2147483647;
  if (d <= -2147483648.0) return int32_t(-2147483647 - 1);
  return int32_t(d);
}

Item* ParamItem(uint16_t n, uint16_t mask) {
  if (n == 0xFFFF) return RETURN_ITEM;
  if (n == 0 || n > g_argc) return nullptr;
  Item* it = FrameLocal(g_frame, n);
  if (it->type == IT_REF || it->type == IT_MEMVARREF) it = ItemDeref(it);
  if (mask == IM_ANY) return it;
  if (mask == IT_INTEGER && it->type == IT_DOUBLE) {
    int32_t v = TruncToLong(it->d);
    it->type = IT_INTEGER;
    it->i = v;
    it->u2 = 0;
    it->decimals = 0;
    return it;
  }
  return (it->type & mask) ? it : nullptr;
}

int32_t ParamLong(uint16_t n) {
  if (n == 0 || n > g_argc) return 0;
  return ItemGetLong(FrameLocal(g_frame, n));
}

void ReturnShort(int16_t v) { ItemSetLong(RETURN_ITEM, v, 0); }

int32_t ItemGetLong(const Item* item) {
  if (item->type == IT_REF || item->type == IT_MEMVARREF) item = ItemDeref(const_cast<Item*>(item));
  if (item->type == IT_INTEGER) return item->i;
  if (item->type == IT_DOUBLE) return TruncToLong(item->d);
  return 0;
}
int16_t ItemGetShort(const Item* item) { return int16_t(ItemGetLong(item)); }

// ---- managed values in the return item ---------------------------------------

static void SetManaged(Item* it, uint16_t type, GcHeader* h) {
  it->type = type;
  it->width = it->decimals = it->spare = 0;
  it->obj = h;
  it->u2 = 0;
}

// Strings keep their text in their own block, after the header.
char* NewString(uint32_t len) {
  if (len > kStringMax) InternalError(5304);
  GcHeader* h = GcNewObjectWith(GK_STRING, len + 1, GP_INLINE);
  char* text = static_cast<char*>(GcExtension(h));
  text[len] = 0;
  h->length = len;
  h->data = text;
  SetManaged(RETURN_ITEM, IT_STRING, h);
  ItemSetStrLen(RETURN_ITEM, len);
  return text;
}

void NewStringOver(const char* bytes, uint32_t len) {
  GcHeader* h = GcNewObject(GK_STRINGOVER);
  h->length = len;
  h->data = const_cast<char*>(bytes);
  SetManaged(RETURN_ITEM, IT_STRING, h);
  ItemSetStrLen(RETURN_ITEM, len);
}

// ---- appends ------------------------------------------------------------------
//
// s := s + x, run again and again, would copy s every time. A concatenation
// whose left operand was itself made by a concatenation builds its result in
// a growable buffer with room to spare (GP_GROW); the next concatenation onto
// a string that ends where the buffer's fill ends writes the right operand
// after the fill, and its result is a small string sharing the buffer
// (GP_SHARED). Nothing before the fill ever changes, so every other holder
// keeps its value; one that later needs its text NUL-terminated takes a copy
// of its own (StrTextOwn).

// The largest buffer made to leave room for appends.
constexpr uint32_t kGrowMax = 0x40000000u;

// The growable buffer the text of `h` lies in, or null.
static GcHeader* GrowOwner(GcHeader* h) {
  uint16_t f = GcPrefixOf(h)->gflags;
  if (f & GP_SHARED) return GcShareOwner(h);
  if ((f & GP_GROW) && h->data == GcGrowOf(h)->Text()) return h;
  return nullptr;
}

char* StrTextOwn(const Item* it) {
  GcHeader* h = it->obj;
  GcPrefix* p = GcPrefixOf(h);
  char* t = static_cast<char*>(h->data);
  GcHeader* owner = GrowOwner(h);
  if (!owner || t != GcGrowOf(owner)->Text()) return t;  // a text kept elsewhere, as it is
  uint32_t len = h->length;
  char* own = static_cast<char*>(MemAlloc(len + 1));  // allocates, never collects
  memcpy(own, t, len);
  own[len] = 0;
  h->data = own;
  p->kind = GK_STRING;
  p->gflags = uint16_t(p->gflags & ~(GP_SHARED | GP_INLINE));
  return own;
}

void StringConcat(const Item* l, const Item* r) {
  uint32_t m = ItemStrLen(l);
  uint32_t n = ItemStrLen(r);
  GcHeader* lh = l->obj;
  GcHeader* owner = n ? GrowOwner(lh) : nullptr;
  if (owner) {
    GcGrowBuffer* g = GcGrowOf(owner);
    if (g->fill == m && uint64_t(m) + n < g->cap) {
      // In place: the result shares the buffer. Both operands stay on the
      // stack, so a collection while the result is made frees neither.
      const char* b = static_cast<const char*>(r->obj->data);
      GcHeader* h = GcNewObjectWith(GK_STRINGOVER, sizeof(GcHeader*), GP_SHARED);
      GcShareOwner(h) = owner;
      char* text = g->Text();
      memcpy(text + m, b, n);  // r's bytes lie before the fill if it shares the buffer: no overlap
      text[m + n] = 0;
      g->fill = m + n;
      h->length = m + n;
      h->data = text;
      SetManaged(RETURN_ITEM, IT_STRING, h);
      ItemSetStrLen(RETURN_ITEM, m + n);
      return;
    }
  }
  uint32_t len = m + n;
  char* text;
  if (owner || (GcPrefixOf(lh)->gflags & GP_CONCAT)) {
    // A string growing by appends: a buffer with room for as much again.
    uint64_t want = uint64_t(len) * 2 + 32;
    if (want > kGrowMax) want = len + 1 > kGrowMax ? uint64_t(len) + 1 : kGrowMax;
    uint32_t cap = uint32_t(want);
    GcHeader* h = GcNewObjectWith(GK_STRING, uint32_t(sizeof(GcGrowBuffer)) + cap, GP_INLINE | GP_GROW);
    GcGrowBuffer* g = GcGrowOf(h);
    g->fill = len;
    g->cap = cap;
    text = g->Text();
    h->length = len;
    h->data = text;
    SetManaged(RETURN_ITEM, IT_STRING, h);
    ItemSetStrLen(RETURN_ITEM, len);
  } else {
    text = NewString(len);
    GcPrefixOf(RETURN_ITEM->obj)->gflags |= GP_CONCAT;
  }
  // The operands' bytes are taken after the allocation: a collection frees
  // neither (both are on the stack) and moves nothing.
  memcpy(text, l->obj->data, m);
  memcpy(text + m, r->obj->data, n);
  text[len] = 0;
}

constexpr uint32_t kArrayMax = 0x0FFFFFF0u - 64;  // elements; keeps the byte size in range

Item* NewArray(uint32_t n) {
  if (n > kArrayMax) InternalError(5304);
  GcHeader* h = GcNewObject(GK_ARRAY);
  uint32_t cap = n + 64;
  Item* elems = static_cast<Item*>(MemAlloc(cap * uint32_t(sizeof(Item))));
  memset(elems, 0, cap * sizeof(Item));  // NIL is all zero bytes
  h->length = n;
  h->capacity = cap;
  h->cls = 0;
  h->data = elems;
  SetManaged(RETURN_ITEM, IT_ARRAY, h);
  return elems;
}

Item* NewArrayExact(uint32_t n) {
  if (n > kArrayMax) InternalError(5304);
  GcHeader* h = GcNewObjectWith(GK_ARRAY, n * uint32_t(sizeof(Item)), GP_INLINE);
  Item* elems = static_cast<Item*>(GcExtension(h));
  memset(elems, 0, n * sizeof(Item));
  h->length = n;
  h->capacity = n;
  h->data = elems;
  SetManaged(RETURN_ITEM, IT_ARRAY, h);
  return elems;
}

BlockRecord* NewBlock() {
  GcHeader* h = GcNewObjectWith(GK_BLOCK, sizeof(BlockRecord), GP_INLINE);
  BlockRecord* rec = static_cast<BlockRecord*>(GcExtension(h));
  memset(rec, 0, sizeof(BlockRecord));
  rec->flags = 0x1000;
  h->data = rec;
  SetManaged(RETURN_ITEM, IT_BLOCK, h);
  return rec;
}

void* ItemData(const Item* item) {
  if (!(item->type & IM_MANAGED) || (item->type & IM_HOLDSREF)) InternalError(660);
  if (ItemIsString(item)) return ItemStrText(item);
  return item->obj->data;
}

// ---- arrays ---------------------------------------------------------------

int ArrayGetItem(const Item* array, uint32_t i, uint16_t mask, Item* out) {
  if (array->type != IT_ARRAY) return 0;
  GcHeader* h = array->obj;
  if (i < 1 || i > h->length) return 0;
  const Item* e = static_cast<Item*>(h->data) + (i - 1);
  if (mask == IM_ANY || (e->type & mask)) {
    *out = *e;
    return 1;
  }
  if (mask == IT_INTEGER && e->type == IT_DOUBLE) {
    *out = *e;
    out->type = IT_INTEGER;
    out->i = TruncToLong(e->d);
    out->u2 = 0;
    out->decimals = 0;
    return 1;
  }
  return 0;
}

int ArraySetItem(Item* array, uint32_t i, const Item* item) {
  if (array->type != IT_ARRAY) return 1;
  GcHeader* h = array->obj;
  if (i < 1 || i > h->length) return 1;
  Item* e = static_cast<Item*>(h->data) + (i - 1);
  *e = *item;
  ItemClearMemo(e);
  return 0;
}

uint32_t ArrayLength(const Item* array) { return array->type == IT_ARRAY ? array->obj->length : 0; }

void ArrayResize(Item* array, int32_t delta) {
  if (array->type != IT_ARRAY) return;
  GcHeader* h = array->obj;
  int64_t want = int64_t(h->length) + delta;
  if (want < 0) want = 0;
  if (want > int64_t(kArrayMax)) InternalError(5304);
  uint32_t n = uint32_t(want);
  if (n > h->capacity) {
    uint64_t cap = uint64_t(n) + h->capacity + 64;
    if (cap > kArrayMax + 64) cap = kArrayMax + 64;
    Item* elems;
    GcPrefix* p = GcPrefixOf(h);
    if (p->gflags & GP_INLINE) {
      // Elements kept in the object's own block move to a block of their own.
      elems = static_cast<Item*>(MemAlloc(uint32_t(cap) * uint32_t(sizeof(Item))));
      memcpy(elems, h->data, h->capacity * sizeof(Item));
      p->gflags = uint16_t(p->gflags & ~GP_INLINE);
    } else {
      elems = static_cast<Item*>(MemRealloc(h->data, uint32_t(cap) * uint32_t(sizeof(Item))));
    }
    memset(elems + h->capacity, 0, (uint32_t(cap) - h->capacity) * sizeof(Item));
    h->data = elems;
    h->capacity = uint32_t(cap);
  }
  Item* elems = static_cast<Item*>(h->data);
  for (uint32_t i = h->length; i < n; ++i) ItemSetNil(&elems[i]);
  h->length = n;
}

uint16_t ArrayGetClass(const Item* item) {
  return item->type == IT_ARRAY ? uint16_t(item->obj->cls & 0xFFFF) : 0;
}

uint16_t ArraySetClass(Item* item, uint16_t handle) {
  if (item->type != IT_ARRAY) return 0;
  item->obj->cls = (item->obj->cls & 0xFFFF0000u) | handle;
  return handle;
}

// ---- cells ------------------------------------------------------------------

Item* CellNew(const Item* item) {
  Item* cell;
  if (g_cellsFree) {
    cell = g_cellsFree;
    g_cellsFree = static_cast<Item*>(cell->p);
  } else {
    cell = g_cellsCur;
    --g_cellsCur;
    if (g_cellsCur < g_cellsLimit) InternalError(667);
  }
  if (item)
    *cell = *item;
  else
    ItemSetNil(cell);
  return cell;
}

void CellFree(Item* cell) {
  if (!cell) return;
  if (cell == g_cellsCur + 1) {
    ++g_cellsCur;
    return;
  }
  ItemSetNil(cell);
  cell->p = g_cellsFree;
  g_cellsFree = cell;
}

// ---- number widths ------------------------------------------------------------

void NumberWidth(Item* item) {
  uint32_t w = item->width;
  uint32_t d = item->decimals;
  if (item->type == IT_DOUBLE) {
    double v = item->d;
    if (g_set.fixed) {
      if (d > 0 && w > 0) w = w > d + 1 ? w - (d + 1) : 0;
      d = g_set.decimals;
    }
    if (w == 0) {
      if (v >= 0 && v < 1000000000.0)
        w = 10;
      else if (v > -1000000000.0 && v < 0)
        w = d + 11;
      else
        w = 20;
    }
  } else if (item->type == IT_INTEGER) {
    int32_t v = item->i;
    d = g_set.fixed ? g_set.decimals : 0;
    if (w == 0) w = (v > -1000000000 && v < 1000000000) ? 10 : 20;
  } else {
    return;
  }
  if (d > 0) w = w + d + 1;
  item->width = uint16_t(w);
  item->decimals = uint16_t(d);
}
