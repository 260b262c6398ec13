// Shared pieces of the macro compiler: token types and the token table, the
// expression node and its lists, and the entry points between the lexer, the
// parser and the code generator. Layer: macro.
#pragma once
#include <cstddef>
#include <cstdint>

#include "macro/macro.h"

// Token types.
enum : uint8_t {
  TK_END = 0, TK_NIL = 1, TK_NUMBER = 2, TK_STRING = 3, TK_TRUE = 4, TK_FALSE = 5, TK_IDENT = 6,
  TK_LPAREN = 16, TK_RPAREN = 17, TK_LINDEX = 18, TK_RBRACKET = 19, TK_LBRACE = 20, TK_RBRACE = 21,
  TK_COMMA = 22, TK_BAR = 24, TK_SEND = 25, TK_BYREF = 47, TK_INC = 53, TK_DEC = 54,
  TK_ASSIGN = 55, TK_PLUSASSIGN = 56, TK_MINUSASSIGN = 57, TK_MULTASSIGN = 58, TK_DIVASSIGN = 59,
  TK_MODASSIGN = 60, TK_POWERASSIGN = 61, TK_OR = 62, TK_AND = 63, TK_NOT = 64, TK_EQ = 65,
  TK_EXACTEQ = 66, TK_LT = 67, TK_GT = 68, TK_LE = 69, TK_GE = 70, TK_NE = 71, TK_INSTR = 72,
  TK_PLUS = 73, TK_MINUS = 74, TK_MULT = 75, TK_DIV = 76, TK_MOD = 77, TK_POWER = 78,
  TK_ALIAS = 85, TK_MACRO = 86, TK_DOT = 87,
};

struct MacroToken {
  uint8_t type;            // 0 ends the table
  uint8_t innerMacro;      // 1: an identifier holding "&"
  uint16_t length;         // characters of the token
  char* text;              // start in the working copy
  const char* untouched;   // the same position in the untouched copy
};
static_assert(sizeof(void*) != 4 || sizeof(MacroToken) == 12);

extern MacroToken g_macroTokens[kMacroTokenMax + 1];

// Lexes work (len bytes, already trimmed; upper-cased in place where the
// token rules say) with untouched as its unchanged twin. Token count or -1.
int MacroLexCopies(char* work, const char* untouched, uint32_t len);

// Node kinds.
enum : uint8_t {
  NK_NIL = 1, NK_ZERO = 2, NK_ONE = 3, NK_WORD = 4, NK_INT = 5, NK_DOUBLE = 6, NK_NULLSTR = 7,
  NK_STRING = 8, NK_BLOCK = 9, NK_LOGICAL = 10, NK_ARRAY = 11, NK_NAME = 12, NK_REFNAME = 13,
  NK_INDEX = 14, NK_CALL = 15, NK_LIST = 16, NK_SEND = 17, NK_ALIASED = 18,
  NK_ASSIGN = 21, NK_PLUSASSIGN = 22, NK_MINUSASSIGN = 23, NK_MULTASSIGN = 24, NK_DIVASSIGN = 25,
  NK_MODASSIGN = 26, NK_POWERASSIGN = 27, NK_OR = 28, NK_AND = 29, NK_NOT = 30, NK_EQ = 31,
  NK_EXACTEQ = 32, NK_LT = 33, NK_GT = 34, NK_LE = 35, NK_GE = 36, NK_NE = 37, NK_INSTR = 38,
  NK_PLUS = 39, NK_MINUS = 40, NK_MULT = 41, NK_DIV = 42, NK_MOD = 43, NK_POWER = 44,
  NK_NEGATE = 45, NK_PREINC = 46, NK_PREDEC = 47,
};

// A growable pointer array: capacity starts at 4 and grows by 4.
struct MacroList {
  void** items;
  uint16_t count;
  uint16_t capacity;
};

// Expression node (allocated zero-filled). Field use by kind:
//   4, 5       value
//   6          number, value = width, extra = decimals
//   8          text; flag1 = macro text, flag2 = literal holding "&"
//   9          list = parameter names, list2 = expressions
//   10         value 0 / 1
//   11, 16     list = elements
//   12, 13     text
//   14         node3 = base, list = indexes
//   15         text = name, list = arguments, extra = reserved opcode, flag1 = inner macro
//   17         node3 = receiver, text = message, list = arguments, flag1 = parentheses
//   18         left = alias, right = right side, flag1 = parenthesised right, flag2 = macro right
//   21..44     left, right
//   30, 45..47 left = operand
struct MacroNode {
  uint8_t kind;     // 0
  uint8_t prefix;   // 1 written after a standalone "&"
  uint8_t flag1;    // 2
  uint8_t flag2;    // 3
  uint16_t value;   // 4
  uint16_t extra;   // 6
  union {           // 8
    double number;
    struct {
      MacroNode* left;
      MacroNode* right;
    };
    struct {
      char* text;
      MacroList* list;
    };
  };
  union {           // 16
    MacroList* list2;
    MacroNode* node3;
  };
  uint32_t spare;   // 20
};
static_assert(sizeof(void*) != 4 || sizeof(MacroNode) == 24);

MacroNode* NodeNew(uint8_t kind);
MacroList* ListNew();
void ListAdd(MacroList* list, void* item);
void FreeExpression(MacroNode* node);
void ListFreeNodes(MacroList* list);
void ListFreeTexts(MacroList* list);
char* TextDup(const char* text, uint32_t len);

// Parses the token table from token 0: the tree, or null when the text does
// not compile (grammar errors, tokens left over, a forbidden outermost node).
MacroNode* MacroParse();

// Appends the code of node to the code buffer; 0 on success.
struct MacroCode {
  uint8_t* bytes;
  uint32_t length;
  uint32_t capacity;
};
int PushExpression(MacroCode* code, MacroNode* node);
// The outermost node in assignment-target mode (the value is on the stack).
int PushTarget(MacroCode* code, MacroNode* node);

// The operator rules of the expression language, shared with the source
// compiler: which tokens are binary operators (a binary token t makes the
// node kind t - 34), which node kinds are assignments and binary operators,
// the binding level of an operator kind (1 assignments, 2 .OR., 3 .AND., 4
// comparisons, 5 + -, 6 * / %, 7 tighter), and after which binary operators
// a .NOT. may stand.
inline bool IsBinaryToken(uint8_t t) { return t >= TK_ASSIGN && t <= TK_POWER && t != TK_NOT; }
inline uint8_t BinaryKindOf(uint8_t t) { return uint8_t(t - 34); }
inline bool IsAssignKind(uint8_t k) { return k >= NK_ASSIGN && k <= NK_POWERASSIGN; }
inline bool IsBinaryKind(uint8_t k) { return k >= NK_ASSIGN && k <= NK_POWER && k != NK_NOT; }
inline int OperatorLevel(uint8_t k) {
  if (IsAssignKind(k)) return 1;
  if (k == NK_OR) return 2;
  if (k == NK_AND) return 3;
  if (k >= NK_EQ && k <= NK_INSTR) return 4;
  if (k == NK_PLUS || k == NK_MINUS) return 5;
  if (k >= NK_MULT && k <= NK_MOD) return 6;
  return 7;
}
inline bool NotMayFollow(uint8_t t) {
  return (t >= TK_ASSIGN && t <= TK_POWERASSIGN) || t == TK_OR || t == TK_AND || t == TK_EQ;
}
// Whether a new operator of kind takes the right tree r whole: r is an
// operand, an assignment or a tighter operator (else the operator goes down
// into r's left operand: left associativity within a level).
inline bool TakesWhole(uint8_t kind, uint8_t r) {
  return !IsBinaryKind(r) || IsAssignKind(r) || OperatorLevel(kind) < OperatorLevel(r);
}

// The token words and signs of the expression language (macro/tokens.cpp,
// shared with the source compiler). The dot word (.AND., .T. ...) at text,
// any case: its length and *type, or 0. The operator or punctuation at
// text, the longest that matches: its length and *type, or 0.
uint32_t MacroDotWord(const char* text, uint32_t left, uint8_t* type);
uint32_t MacroPunct(const char* text, uint32_t left, uint8_t* type);

// The reserved-function lookup: opcode for (name, argument count), 0 when
// the name is not reserved, -1 when it is reserved with another count.
int MacroReservedOpcode(const char* name, uint32_t argc);
