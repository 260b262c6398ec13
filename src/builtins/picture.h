// The picture engine: one value (string, memo, logical, date, integer or
// double) formatted under a picture of function letters and a template, and
// the TRANSFORM function opcode built on it. Layer: builtins (calls core/
// for items and memory, the number, date and string routines of builtins/).
#pragma once
#include <cstdint>

#include "core/item.h"

// The picture functions: twelve flag bytes in the order ! ( ) C X B Z D E A R
// K, then the minimum width of the S function.
struct PictureFlags {
  uint8_t upper;       // !  copied source characters upper-cased
  uint8_t paren;       // (  negative numbers in parentheses, "(" at position 0
  uint8_t tightParen;  // )  the same, "(" right before the first non-blank
  uint8_t credit;      // C  " CR" after positive numbers
  uint8_t debit;       // X  " DB" after negative numbers
  uint8_t left;        // B  leading blanks removed
  uint8_t zeroBlank;   // Z  a zero number gives blanks
  uint8_t date;        // D  the date template
  uint8_t european;    // E  decimal comma; for other types day before month
  uint8_t alpha;       // A  no effect
  uint8_t insert;      // R  template literals inserted, not replacing
  uint8_t k;           // K  no effect
  uint16_t width;      // S  minimum length of the result
};
static_assert(sizeof(PictureFlags) == 14);
static_assert(__builtin_offsetof(PictureFlags, width) == 12);

// Reads the function part of a picture (from its "@" to the first blank) into
// flags; returns the offset where the template starts (len when there is
// none). A picture that does not begin with "@" has no flags and starts at 0.
uint32_t PictureReadFunctions(const char* pic, uint32_t len, PictureFlags* flags);

// The result of PictureTransform: a zero-filled buffer of size bytes from
// MemAlloc holding the text; the caller copies what it needs and releases it
// with MemFree. length never exceeds size.
struct PictureResult {
  char* text;
  uint32_t length;
  uint32_t size;
};

// Formats value under picture (a string item, or NIL / null for none). The
// value must be a string, memo, logical, date, integer or double; it is not
// changed (numbers are worked on in a copy).
void PictureTransform(const Item* value, const Item* picture, PictureResult* out);

// Installs TRANSFORM (opcode 198) in the function opcode table.
void PictureInstallOps();
