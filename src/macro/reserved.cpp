// The reserved-function table of the expression language: the built-in
// functions that compile to an opcode instead of a call by name, with the
// argument counts each accepts and their four-letter abbreviations. Shared
// by the macro compiler and the source compiler (tools/xbc), so it depends
// on nothing but the opcode numbers. Layer: macro (no run-time calls).
#include <cstring>

#include "macro/macro_internal.h"
#include "vm/opcodes.h"

// ---- reserved functions ----------------------------------------------------------

namespace {

// One function: its full name, the opcode for 0..3 arguments (0 = count not
// accepted), and whether every abbreviation of four letters or more is
// accepted too.
struct Reserved {
  const char* name;
  uint8_t ops[4];
  bool abbreviations;
};

constexpr uint8_t kEvalMarker = 0xFF;  // EVAL: one or more arguments

const Reserved kReserved[] = {
    {"AADD", {0, 0, 155, 0}, true},       {"ABS", {0, 86, 0, 0}, true},
    {"ASC", {0, 156, 0, 0}, true},        {"AT", {0, 0, 157, 0}, true},
    {"BOF", {128, 0, 0, 0}, true},        {"BREAK", {0, 90, 0, 0}, false},
    {"CDOW", {0, 158, 0, 0}, true},       {"CHR", {0, 159, 0, 0}, true},
    {"CMONTH", {0, 160, 0, 0}, true},     {"COL", {199, 0, 0, 0}, true},
    {"CTOD", {0, 161, 0, 0}, true},       {"DATE", {162, 0, 0, 0}, true},
    {"DAY", {0, 163, 0, 0}, true},        {"DELETED", {129, 0, 0, 0}, true},
    {"DEVPOS", {0, 0, 200, 0}, true},     {"DOW", {0, 164, 0, 0}, true},
    {"DTOC", {0, 165, 0, 0}, true},       {"DTOS", {0, 166, 0, 0}, true},
    {"EMPTY", {0, 167, 0, 0}, true},      {"EOF", {130, 0, 0, 0}, true},
    {"EVAL", {0, kEvalMarker, 0, 0}, true}, {"EXP", {0, 168, 0, 0}, true},
    {"FCOUNT", {131, 0, 0, 0}, true},     {"FIELDNAME", {0, 132, 0, 0}, true},
    {"FLOCK", {133, 0, 0, 0}, true},      {"FOUND", {134, 0, 0, 0}, true},
    {"INKEY", {201, 202, 0, 0}, true},    {"INT", {0, 171, 0, 0}, true},
    {"LASTREC", {137, 0, 0, 0}, true},    {"LEFT", {0, 0, 172, 0}, true},
    {"LEN", {0, 173, 0, 0}, true},        {"LOG", {0, 174, 0, 0}, true},
    {"LOWER", {0, 175, 0, 0}, true},      {"LTRIM", {0, 176, 0, 0}, true},
    {"MAX", {0, 0, 177, 0}, true},        {"MIN", {0, 0, 178, 0}, true},
    {"MONTH", {0, 180, 0, 0}, true},      {"PCOL", {203, 0, 0, 0}, true},
    {"PCOUNT", {116, 0, 0, 0}, true},     {"PROW", {204, 0, 0, 0}, true},
    {"QSELF", {120, 0, 0, 0}, true},      {"QSUPER", {207, 0, 0, 0}, false},
    {"RECCOUNT", {137, 0, 0, 0}, true},   {"RECNO", {139, 0, 0, 0}, true},
    {"REPLICATE", {0, 0, 181, 0}, true},  {"RLOCK", {138, 0, 0, 0}, true},
    {"ROUND", {0, 0, 182, 0}, true},      {"ROW", {205, 0, 0, 0}, true},
    {"RTRIM", {0, 192, 0, 0}, true},      {"SECONDS", {183, 0, 0, 0}, true},
    {"SELECT", {135, 136, 0, 0}, true},   {"SETPOS", {0, 0, 206, 0}, true},
    {"SPACE", {0, 184, 0, 0}, true},      {"SQRT", {0, 185, 0, 0}, true},
    {"STR", {0, 186, 187, 188}, true},    {"SUBSTR", {0, 0, 189, 190}, true},
    {"TIME", {191, 0, 0, 0}, true},       {"TRANSFORM", {0, 0, 198, 0}, true},
    {"TRIM", {0, 192, 0, 0}, true},       {"TYPE", {0, 144, 0, 0}, true},
    {"UPPER", {0, 193, 0, 0}, true},      {"VAL", {0, 194, 0, 0}, true},
    {"VALTYPE", {0, 195, 0, 0}, true},    {"WORD", {0, 196, 0, 0}, true},
    {"YEAR", {0, 197, 0, 0}, true},
};

bool ReservedMatches(const Reserved& r, const char* name) {
  size_t full = strlen(r.name);
  size_t n = strlen(name);
  if (n == full) return memcmp(r.name, name, n) == 0;
  if (!r.abbreviations || full <= 4 || n < 4 || n > full) return false;
  return memcmp(r.name, name, n) == 0;
}

}  // namespace

int MacroReservedOpcode(const char* name, uint32_t argc) {
  for (const Reserved& r : kReserved) {
    if (!ReservedMatches(r, name)) continue;
    if (r.ops[1] == kEvalMarker) return argc >= 1 ? OP_EVAL : -1;
    if (argc > 3 || r.ops[argc] == 0) return -1;
    return r.ops[argc];
  }
  return 0;
}
