// Macro lexer: cuts trimmed expression text into the static token table
// (at most 255 tokens and a terminating record of type 0). Identifiers, NIL
// and the dot words are upper-cased in the working copy; the untouched copy
// keeps the text as written. Layer: macro (calls nothing that allocates).
#include "macro/macro_internal.h"

#include <cstring>

MacroToken g_macroTokens[kMacroTokenMax + 1];

namespace {

inline bool IsAsciiLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
inline uint8_t Up(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c; }

// A number from text[0] (a digit, or a '.' followed by a digit): its length,
// or 0 for a second decimal point.
uint32_t NumberLength(const char* text, uint32_t left) {
  uint32_t i = 0;
  bool point = false;
  while (i < left) {
    uint8_t c = uint8_t(text[i]);
    if (IsDigit(c)) {
      ++i;
      continue;
    }
    if (c != '.') break;
    if (i + 1 < left && IsDigit(uint8_t(text[i + 1]))) {
      if (point) return 0;
      point = true;
      ++i;
      continue;
    }
    uint8_t type;
    if (MacroDotWord(text + i, uint32_t(left - i), &type)) break;
    ++i;  // any other dot belongs to the number
  }
  return i;
}

}  // namespace

int MacroLexCopies(char* work, const char* untouched, uint32_t len) {
  uint32_t count = 0;
  uint32_t i = 0;
  uint8_t prev = TK_END;
  while (true) {
    while (i < len && (work[i] == ' ' || work[i] == '\t')) ++i;
    if (i >= len) break;
    if (count >= kMacroTokenMax) return -1;
    MacroToken* t = &g_macroTokens[count];
    t->type = TK_END;
    t->innerMacro = 0;
    t->text = work + i;
    t->untouched = untouched + i;
    uint8_t c = uint8_t(work[i]);
    uint32_t n = 0;
    uint32_t left = len - i;
    if (c == '"' || c == '\'') {
      n = 1;
      while (n < left && uint8_t(work[i + n]) != c) ++n;
      if (n >= left) return -1;
      ++n;
      t->type = TK_STRING;
    } else if (c == '[') {
      if (prev == TK_IDENT || prev == TK_NIL || prev == TK_RBRACKET || prev == TK_RPAREN ||
          prev == TK_RBRACE || prev == TK_DOT) {
        n = 1;
        t->type = TK_LINDEX;
      } else {
        n = 1;
        while (n < left && work[i + n] != ']') ++n;
        if (n >= left) return -1;
        ++n;
        t->type = TK_STRING;
      }
    } else if ((c == 'N' || c == 'n') && left >= 3 && Up(uint8_t(work[i + 1])) == 'I' &&
               Up(uint8_t(work[i + 2])) == 'L' && prev != TK_MACRO &&
               !(left > 3 && (IsAsciiLetter(uint8_t(work[i + 3])) || IsDigit(uint8_t(work[i + 3])) ||
                              work[i + 3] == '_' || work[i + 3] == '&'))) {
      n = 3;
      work[i] = 'N';
      work[i + 1] = 'I';
      work[i + 2] = 'L';
      t->type = TK_NIL;
    } else if (IsAsciiLetter(c) || c == '_') {
      while (n < left) {
        uint8_t d = uint8_t(work[i + n]);
        if (IsAsciiLetter(d) || IsDigit(d) || d == '_') {
          work[i + n] = char(Up(d));
        } else if (d == '&') {
          t->innerMacro = 1;
        } else if (!(d == '.' && t->innerMacro)) {
          break;
        }
        ++n;
      }
      t->type = TK_IDENT;
    } else if (IsDigit(c) || (c == '.' && left > 1 && IsDigit(uint8_t(work[i + 1])))) {
      n = NumberLength(work + i, left);
      if (n == 0) return -1;
      t->type = TK_NUMBER;
    } else if (c == '.') {
      uint8_t type = TK_DOT;
      n = MacroDotWord(work + i, left, &type);
      if (n) {
        for (uint32_t k = 0; k < n; ++k) work[i + k] = char(Up(uint8_t(work[i + k])));
      } else {
        n = 1;
      }
      t->type = type;
    } else {
      n = MacroPunct(work + i, left, &t->type);
      if (n == 0) return -1;
    }
    t->length = uint16_t(n);
    prev = t->type;
    i += n;
    ++count;
  }
  MacroToken* end = &g_macroTokens[count];
  end->type = TK_END;
  end->innerMacro = 0;
  end->length = 0;
  end->text = work + len;
  end->untouched = untouched + len;
  return int(count);
}
