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

// Strings are limited so that length + 1 and the tracked header never wrap.
constexpr uint32_t kStringMax = 0xFFFFFF00u;

int StackStart() {
  g_stackBase = static_cast<Item*>(MemAlloc(kStackBytes));
  s_cellBlock = static_cast<Item*>(MemAlloc(kStackBytes));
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
  MemFree(s_cellBlock);
  MemFree(g_stackBase);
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

char* NewString(uint32_t len) {
  if (len > kStringMax) InternalError(5304);
  GcHeader* h = GcNewObject(GK_STRING);
  char* text = static_cast<char*>(MemAlloc(len + 1));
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

constexpr uint32_t kArrayMax = 0x0FFFFFF0u - 64;  // elements; keeps the byte size in range

Item* NewArray(uint32_t n) {
  if (n > kArrayMax) InternalError(5304);
  GcHeader* h = GcNewObject(GK_ARRAY);
  uint32_t cap = n + 64;
  Item* elems = static_cast<Item*>(MemAlloc(cap * uint32_t(sizeof(Item))));
  for (uint32_t i = 0; i < cap; ++i) ItemSetNil(&elems[i]);
  h->length = n;
  h->capacity = cap;
  h->cls = 0;
  h->data = elems;
  SetManaged(RETURN_ITEM, IT_ARRAY, h);
  return elems;
}

BlockRecord* NewBlock() {
  GcHeader* h = GcNewObject(GK_BLOCK);
  BlockRecord* rec = static_cast<BlockRecord*>(MemAllocZero(sizeof(BlockRecord)));
  rec->flags = 0x1000;
  h->data = rec;
  SetManaged(RETURN_ITEM, IT_BLOCK, h);
  return rec;
}

void* ItemData(const Item* item) {
  if (!(item->type & IM_MANAGED) || (item->type & IM_HOLDSREF)) InternalError(660);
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
    Item* elems = static_cast<Item*>(MemRealloc(h->data, uint32_t(cap) * uint32_t(sizeof(Item))));
    for (uint32_t i = h->capacity; i < cap; ++i) ItemSetNil(&elems[i]);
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
