// Module symbol records and the dynamic symbol table: registration of the
// symbol region, lookup by name, the pools of symbols and names, the INIT and
// EXIT lists. Layer: core. Names are upper-cased and hashed with the text
// routines of builtins/strings.h (one upper-casing rule for the whole system).
#include "core/symbols.h"

#include <cstring>

#include "builtins/strings.h"
#include "core/mem.h"

ModSym* g_symStart = nullptr;
ModSym* g_symEnd = nullptr;
DynSym** g_initList = nullptr;
uint32_t g_initCount = 0;
DynSym** g_exitList = nullptr;
uint32_t g_exitCount = 0;
static uint32_t s_initCap = 0, s_exitCap = 0;

// The sorted table of name records.
static NameRec** s_table = nullptr;
static uint32_t s_count = 0, s_cap = 0;

// Pools: 128 symbols (2560 bytes) or 128 names (8192 bytes) per block. An
// entry is cleared when it is handed out, so a block is not cleared whole
// (the pages of its entries not yet used are never written).
constexpr uint32_t kPoolEntries = 128;
static DynSym* s_symPool = nullptr;
static uint32_t s_symUsed = kPoolEntries;
static NameRec* s_namePool = nullptr;
static uint32_t s_nameUsed = kPoolEntries;
static void** s_blocks = nullptr;
static uint32_t s_blockCount = 0, s_blockCap = 0;

static void RememberBlock(void* b) {
  if (s_blockCount == s_blockCap) {
    uint32_t grow = s_blockCap < 9 ? 4 : (s_blockCap <= 64 ? 16 : s_blockCap / 4);
    s_blockCap += grow;
    s_blocks = static_cast<void**>(MemRealloc(s_blocks, s_blockCap * uint32_t(sizeof(void*))));
  }
  s_blocks[s_blockCount++] = b;
}

static DynSym* NewDynSym() {
  if (s_symUsed == kPoolEntries) {
    s_symPool = static_cast<DynSym*>(MemAlloc(kPoolEntries * sizeof(DynSym)));
    RememberBlock(s_symPool);
    s_symUsed = 0;
  }
  DynSym* s = &s_symPool[s_symUsed++];
  memset(s, 0, sizeof *s);
  return s;
}

static NameRec* NewNameRec() {
  if (s_nameUsed == kPoolEntries) {
    s_namePool = static_cast<NameRec*>(MemAlloc(kPoolEntries * sizeof(NameRec)));
    RememberBlock(s_namePool);
    s_nameUsed = 0;
  }
  NameRec* n = &s_namePool[s_nameUsed++];
  memset(n, 0, sizeof *n);
  return n;
}

static int NameCompare(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  while (*x && *x == *y) ++x, ++y;
  return int(*x) - int(*y);
}

// Binary search; returns the index when found (and *found = true), else the
// insertion point.
static uint32_t Search(const char* key, bool* found) {
  uint32_t low = 0, high = s_count;
  while (low < high) {
    uint32_t mid = low + (high - low) / 2;
    int c = NameCompare(key, s_table[mid]->name);
    if (c == 0) {
      *found = true;
      return mid;
    }
    if (c < 0)
      high = mid;
    else
      low = mid + 1;
  }
  *found = false;
  return low;
}

static void InsertAt(uint32_t pos, NameRec* rec) {
  if (s_count == s_cap) {
    s_cap += 128;
    s_table = static_cast<NameRec**>(MemRealloc(s_table, s_cap * uint32_t(sizeof(NameRec*))));
  }
  memmove(&s_table[pos + 1], &s_table[pos], (s_count - pos) * sizeof(NameRec*));
  s_table[pos] = rec;
  ++s_count;
}

static void ListAppend(DynSym*** list, uint32_t* count, uint32_t* cap, DynSym* s) {
  if (*count == *cap) {
    *cap += 4;
    *list = static_cast<DynSym**>(MemRealloc(*list, *cap * uint32_t(sizeof(DynSym*))));
  }
  (*list)[(*count)++] = s;
}

static DynSym* RegisterRecord(ModSym* rec) {
  NameRec* asName = reinterpret_cast<NameRec*>(rec);
  XbFunc fn = reinterpret_cast<XbFunc>(rec->code);
  if (rec->scope != SCOPE_PUBLIC) {
    DynSym* s = NewDynSym();
    s->func = fn;
    s->name = asName;
    s->crc = NameCrc(rec->name);
    if (rec->scope == SCOPE_INIT) ListAppend(&g_initList, &g_initCount, &s_initCap, s);
    if (rec->scope == SCOPE_EXIT) ListAppend(&g_exitList, &g_exitCount, &s_exitCap, s);
    return s;
  }
  bool found;
  uint32_t pos = Search(rec->name, &found);
  if (found) {
    DynSym* s = s_table[pos]->dsym;
    if (fn) s->func = fn;
    return s;
  }
  InsertAt(pos, asName);
  DynSym* s = NewDynSym();
  s->func = fn;
  s->name = asName;
  s->crc = NameCrc(rec->name);
  // The record's offset 60 gets the symbol from the caller; the table reads
  // it through the name record, so set it now as well.
  rec->dsym = s;
  return s;
}

// The code addresses of the region's records, kept so that shutdown can put
// them back: registration overwrites them, and an instance may start again on
// the same region (a DLL loaded twice, the tests).
static void** s_savedCode = nullptr;

void SymbolRegisterAll(ModSym* start, ModSym* end) {
  g_symStart = start;
  g_symEnd = end;
  uint32_t total = uint32_t(end - start);
  s_savedCode = static_cast<void**>(MemAlloc(total * uint32_t(sizeof(void*))));
  for (uint32_t i = 0; i < total; ++i) s_savedCode[i] = start[i].code;
  uint32_t named = 0;
  for (ModSym* r = start + 1; r < end; ++r)
    if (r->name[0]) ++named;
  s_cap = named ? named : 1;
  s_table = static_cast<NameRec**>(MemAlloc(s_cap * uint32_t(sizeof(NameRec*))));
  s_count = 0;
  for (ModSym* r = start + 1; r < end; ++r)
    if (r->name[0]) r->dsym = RegisterRecord(r);
  char name[2] = {0, 0};
  for (int k = 1; k <= 10; ++k) {
    name[0] = char(64 + k);
    SymbolFindOrCreate(name)->area = uint16_t(k);
  }
  SymbolFindOrCreate("M")->area = 0xFFFF;
}

static DynSym* FindOrCreateKey(const char* key) {
  bool found;
  uint32_t pos = Search(key, &found);
  if (found) return s_table[pos]->dsym;
  NameRec* rec = NewNameRec();
  strcpy(rec->name, key);
  InsertAt(pos, rec);
  DynSym* s = NewDynSym();
  s->name = rec;
  s->crc = NameCrc(rec->name);
  rec->dsym = s;
  return s;
}

DynSym* SymbolFindOrCreate(const char* name) {
  while (*name == ' ' || *name == '\t' || *name == '\n') ++name;
  char key[kNameMax + 1];
  int n = 0;
  while (n < kNameMax && name[n] && name[n] != ' ') {
    key[n] = char(CharUpper(uint8_t(name[n])));
    ++n;
  }
  key[n] = 0;
  return FindOrCreateKey(key);
}

static DynSym* FindKey(const char* key) {
  bool found;
  uint32_t pos = Search(key, &found);
  return found ? s_table[pos]->dsym : nullptr;
}

DynSym* SymbolFind(const char* name) {
  char key[kNameMax + 1];
  int n = 0;
  while (n < kNameMax && name[n]) {
    key[n] = char(CharUpper(uint8_t(name[n])));
    ++n;
  }
  key[n] = 0;
  return FindKey(key);
}

DynSym* SymbolFindTrimmed(const char* text) {
  while (*text == ' ') ++text;
  uint32_t len = uint32_t(strlen(text));
  while (len && text[len - 1] == ' ') --len;
  if (len > uint32_t(kNameMax)) len = kNameMax;
  char key[kNameMax + 1];
  for (uint32_t i = 0; i < len; ++i) key[i] = char(CharUpper(uint8_t(text[i])));
  key[len] = 0;
  return FindKey(key);
}

void SymbolFreeInitList() {
  MemFree(g_initList);
  g_initList = nullptr;
  g_initCount = s_initCap = 0;
}

void SymbolFreeExitList() {
  MemFree(g_exitList);
  g_exitList = nullptr;
  g_exitCount = s_exitCap = 0;
}

uint32_t SymbolCount() { return s_count; }

void SymbolShutdown() {
  if (s_savedCode) {
    for (uint32_t i = 0; i < uint32_t(g_symEnd - g_symStart); ++i) g_symStart[i].code = s_savedCode[i];
    MemFree(s_savedCode);
    s_savedCode = nullptr;
  }
  g_symStart = g_symEnd = nullptr;
  SymbolFreeInitList();
  SymbolFreeExitList();
  for (uint32_t i = 0; i < s_blockCount; ++i) MemFree(s_blocks[i]);
  MemFree(s_blocks);
  MemFree(s_table);
  s_blocks = nullptr;
  s_blockCount = s_blockCap = 0;
  s_table = nullptr;
  s_count = s_cap = 0;
  s_symPool = nullptr;
  s_symUsed = kPoolEntries;
  s_namePool = nullptr;
  s_nameUsed = kPoolEntries;
}
