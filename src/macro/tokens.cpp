// The token words and signs of the expression language: the dot words and
// the operators and punctuation, with their token types. Shared by the
// macro lexer and the source compiler's lexer (tools/xbc), so it depends on
// nothing but the token numbers. Layer: macro (no run-time calls).
#include <cstring>

#include "macro/macro_internal.h"

namespace {

inline uint8_t Up(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c; }

struct Word {
  const char* text;
  uint8_t type;
};

const Word kDotWords[] = {
    {".AND.", TK_AND}, {".OR.", TK_OR}, {".NOT.", TK_NOT}, {".T.", TK_TRUE},
    {".Y.", TK_TRUE},  {".F.", TK_FALSE}, {".N.", TK_FALSE},
};

// Longest first where they share a start.
const Word kPuncts[] = {
    {"**=", TK_POWERASSIGN}, {"**", TK_POWER}, {"*=", TK_MULTASSIGN}, {"*", TK_MULT},
    {"^=", TK_POWERASSIGN},  {"^", TK_POWER},  {"++", TK_INC},        {"+=", TK_PLUSASSIGN},
    {"+", TK_PLUS},          {"--", TK_DEC},   {"-=", TK_MINUSASSIGN}, {"->", TK_ALIAS},
    {"-", TK_MINUS},         {":=", TK_ASSIGN}, {":", TK_SEND},        {"==", TK_EXACTEQ},
    {"=", TK_EQ},            {"<=", TK_LE},    {"<>", TK_NE},          {"<", TK_LT},
    {">=", TK_GE},           {">", TK_GT},     {"!=", TK_NE},          {"!", TK_NOT},
    {"#", TK_NE},            {"$", TK_INSTR},  {"%=", TK_MODASSIGN},   {"%", TK_MOD},
    {"/=", TK_DIVASSIGN},    {"/", TK_DIV},    {"(", TK_LPAREN},       {")", TK_RPAREN},
    {"]", TK_RBRACKET},      {"{", TK_LBRACE}, {"}", TK_RBRACE},       {",", TK_COMMA},
    {"|", TK_BAR},           {"@", TK_BYREF},  {"&", TK_MACRO},
};

}  // namespace

uint32_t MacroDotWord(const char* text, uint32_t left, uint8_t* type) {
  for (const Word& w : kDotWords) {
    uint32_t n = uint32_t(strlen(w.text));
    if (n > left) continue;
    uint32_t i = 0;
    while (i < n && Up(uint8_t(text[i])) == uint8_t(w.text[i])) ++i;
    if (i == n) {
      *type = w.type;
      return n;
    }
  }
  return 0;
}

uint32_t MacroPunct(const char* text, uint32_t left, uint8_t* type) {
  if (left == 0) return 0;
  for (const Word& p : kPuncts) {
    if (p.text[0] != text[0]) continue;  // the cheap test first: this runs for every sign of a source
    uint32_t n = p.text[1] == 0 ? 1 : p.text[2] == 0 ? 2 : 3;
    if (n <= left && memcmp(text, p.text, n) == 0) {
      *type = p.type;
      return n;
    }
  }
  return 0;
}
