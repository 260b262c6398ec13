// Module symbol records and the table of dynamic symbols. Layer: core.
//
// A compiled program carries one contiguous symbol region: a start marker
// record (all zero), then per module a module base record (all zero) followed
// by its records, and an end marker record. Symbol index n of a module is the
// n-th record after its module base. Before registration offset 60 holds the
// code address (or 0); after it, the record's dynamic symbol.
//
// Dynamic symbols are never removed or moved: their addresses stay valid until
// shutdown. The table is an array of name records sorted by unsigned bytes.
#pragma once
#include <cstddef>
#include <cstdint>

using XbFunc = void (*)();

enum : uint8_t { SCOPE_PUBLIC = 0, SCOPE_STATIC = 1, SCOPE_INIT = 2, SCOPE_EXIT = 4 };

struct DynSym;

struct ModSym {
  char name[56];       // upper case, NUL padded
  uint8_t zero[3];
  uint8_t scope;       // 59
  union {              // 60
    void* code;        // before registration
    DynSym* dsym;      // after registration
  };
};
static_assert(sizeof(ModSym) == 64);
static_assert(offsetof(ModSym, scope) == 59 && offsetof(ModSym, code) == 60);

struct NameRec {
  char name[60];       // NUL-terminated upper-case name
  DynSym* dsym;        // 60
};
static_assert(sizeof(NameRec) == 64);
static_assert(offsetof(NameRec, dsym) == 60);

struct FieldBinding;   // owned by the work areas

struct DynSym {
  FieldBinding* fields;  // 0 field bindings of this name, one per work area
  uint16_t memvar;       // 4 visible memvar slot (1-based), 0 = none
  uint16_t area;         // 6 alias: area number (0xFFFF = "M"); statics symbol: offset
  NameRec* name;         // 8
  XbFunc func;           // 12 code to call, 0 = none
  uint32_t crc;          // 16
};
static_assert(sizeof(DynSym) == 20);
static_assert(offsetof(DynSym, func) == 12);

constexpr int kNameMax = 58;

inline const char* SymName(const DynSym* s) { return s->name->name; }

// Registers every named record between start and end (the markers), then the
// alias symbols "A".."J" (areas 1..10) and "M" (0xFFFF).
void SymbolRegisterAll(ModSym* start, ModSym* end);
DynSym* SymbolFindOrCreate(const char* name);
DynSym* SymbolFind(const char* name);
DynSym* SymbolFindTrimmed(const char* text);
void SymbolShutdown();

// The symbol region of the running program (set by SymbolRegisterAll).
extern ModSym* g_symStart;
extern ModSym* g_symEnd;

// INIT and EXIT lists (growable arrays of dynamic symbol addresses).
extern DynSym** g_initList;
extern uint32_t g_initCount;
extern DynSym** g_exitList;
extern uint32_t g_exitCount;
void SymbolFreeInitList();
void SymbolFreeExitList();

// Table introspection (tests).
uint32_t SymbolCount();
