// Helpers shared by the operator instructions (vm/operators.cpp) and the
// function opcodes (builtins/funcops*.cpp): the error status word layout, the
// longest string these handlers build, and the in-place numeric conversions.
// Layer: vm (header only; depends on core/item.h).
//
// Status word: bits 0-5 the operation index, bits 6-10 the generic code,
// bits 11-13 the operand count (counted from the top of the stack), bit 14
// retry allowed, bit 15 substitution allowed.
#pragma once
#include <cstdint>
#include "core/item.h"

enum : uint8_t {
  GEN_ARGUMENT = 1,     // argument error
  GEN_STROVERFLOW = 3,  // string overflow
  GEN_ZERODIV = 5,      // zero division
};

constexpr uint16_t OpStatus(uint8_t operation, uint8_t genCode, uint8_t operands, bool substitute = true) {
  return uint16_t((substitute ? 0x8000u : 0u) | (uint32_t(operands & 7) << 11) | (uint32_t(genCode & 31) << 6) |
                  (operation & 63u));
}

// The longest string an operator or a function opcode builds (64 MiB). A
// result that would be longer is refused with a string-overflow status
// (OpStatus(op, GEN_STROVERFLOW, n)) before anything is allocated, so neither
// the length arithmetic nor the heap ever sees an absurd size.
constexpr uint32_t kStrResultMax = 0x04000000u;

// Truncation toward zero of a double into 32 bits without undefined
// behaviour: values beyond the range saturate, a NaN gives 0.
inline int32_t OpTruncLong(double d) {
  if (!(d == d)) return 0;
  if (d >= 2147483647.0) return 2147483647;
  if (d <= -2147483648.0) return int32_t(-2147483647 - 1);
  return int32_t(d);
}

// An integer, word or date item becomes a double of the same value with 0
// decimals; the width is kept. A double is left alone.
inline void OpToDouble(Item* it) {
  if (it->type == IT_DOUBLE) return;
  double v = double(it->i);
  it->type = IT_DOUBLE;
  it->decimals = 0;
  it->d = v;
}

// A double item becomes an integer by truncation toward zero; the width is
// kept. An integer is left alone.
inline void OpToLong(Item* it) {
  if (it->type != IT_DOUBLE) return;
  int32_t v = OpTruncLong(it->d);
  it->type = IT_INTEGER;
  it->decimals = 0;
  it->i = v;
  it->u2 = 0;
}

// The general path of an operator or function opcode whose handler decides
// its common operands first (the comparisons, PLUS and MINUS here; %, MIN
// and MAX: BuiltinsOpGeneral in builtins/funcops.h): a handler that gives
// every pair of operands what the whole handler gives it, the slow way. For
// holding the two against each other; null for any other opcode.
using OpGeneralPath = uint16_t (*)();
OpGeneralPath VmOperatorGeneral(uint8_t opcode);
