// The operators and function opcodes that decide their common operands first
// (the comparisons, PLUS, MINUS, %, MIN, MAX) against their general paths:
// every pair of a table of operands (integers at the limits, doubles with
// and without decimals, infinities and NaNs, dates, logicals, NIL, strings
// and memos of equal and unequal lengths, arrays) under both exact
// comparison settings and two decimals settings must leave the same status,
// the same stack height, the same items bit for bit (a string by its header
// and text) and the same return item.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "builtins/funcops.h"
#include "builtins/numbers.h"
#include "builtins/settings.h"
#include "core/item.h"
#include "core/mem.h"
#include "vm/opcodes.h"
#include "vm/operators.h"
#include "vm/vm.h"
#include "support/xbtest.h"

namespace {

struct Operand {
  std::string name;
  Item item;
};

using xbtest::Dbl;
using xbtest::Int;

// An item as the program can see it: the header, then a string's text (its
// object is new on every run of a string result) or the raw payload.
std::string Seen(const Item& it) {
  std::string b(reinterpret_cast<const char*>(&it), 8);
  if (ItemIsString(&it)) return b + "'" + std::string(static_cast<const char*>(it.obj->data), ItemStrLen(&it));
  return b + std::string(reinterpret_cast<const char*>(&it) + 8, 8);
}

// What a handler leaves: its status, the stack height above the operands'
// base, the items left there and the return item.
struct Outcome {
  uint16_t status;
  long height;
  std::string items;
  std::string ret;
};

Outcome RunHandler(uint16_t (*handler)(), const Item& a, const Item& b) {
  Item* before = g_stackTop;
  StackPushCopy(&a);
  StackPushCopy(&b);
  ItemSetNil(RETURN_ITEM);
  Outcome o;
  o.status = handler();
  o.height = long(g_stackTop - before);
  for (Item* it = before + 1; it <= g_stackTop; ++it) o.items += Seen(*it) + "|";
  o.ret = Seen(*RETURN_ITEM);
  g_stackTop = before;
  return o;
}

std::string Hex(const std::string& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

struct Op {
  const char* name;
  uint8_t code;
};

TEST(FastPaths, GiveWhatTheGeneralPathsGive) {
  xbtest::Runtime rt;
  // Strings and arrays held by cells, so that no collection takes them while
  // the table is in use.
  auto str = [](const std::string& s, bool memo = false) {
    PushString(s.data(), uint32_t(s.size()));
    Item it = *g_stackTop;
    StackPop();
    CellNew(&it);
    if (memo) it.type = IT_MEMO;
    return it;
  };
  auto array = [] {
    NewArray(1);
    Item it = *RETURN_ITEM;
    CellNew(&it);
    return it;
  };
  const double kInf = std::numeric_limits<double>::infinity();
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  Item date, early, yes, no, nil;
  ItemSetDate(&date, 2451545);
  ItemSetDate(&early, 3);
  ItemSetLogical(&yes, true);
  ItemSetLogical(&no, false);
  ItemSetNil(&nil);
  Item arr = array();
  std::vector<Operand> operands = {
      {"0", Int(0)},
      {"1", Int(1)},
      {"-1", Int(-1)},
      {"3", Int(3)},
      {"-3", Int(-3)},
      {"7 (width 3)", Int(7, 3)},
      {"-7", Int(-7)},
      {"2", Int(2, 0)},
      {"INT32_MAX", Int(INT32_MAX)},
      {"INT32_MAX - 1", Int(INT32_MAX - 1)},
      {"INT32_MIN", Int(INT32_MIN)},
      {"INT32_MIN + 1", Int(INT32_MIN + 1)},
      {"0.0", Dbl(0.0, 0, 0)},
      {"-0.0", Dbl(-0.0, 0, 0)},
      {"1.5", Dbl(1.5, 0, 1)},
      {"-2.25", Dbl(-2.25, 6, 2)},
      {"3.0 (width 10)", Dbl(3.0, 10, 0)},
      {"7.00", Dbl(7.0, 0, 2)},
      {"-7.5", Dbl(-7.5, 0, 1)},
      {"0.1 with 12 decimals", Dbl(0.1, 0, 12)},
      {"1e300", Dbl(1e300, 0, 0)},
      {"-1e-300", Dbl(-1e-300, 0, 3)},
      {"2147483648.0", Dbl(2147483648.0, 0, 0)},
      {"-2147483649.0", Dbl(-2147483649.0, 0, 0)},
      {"2^52 + 1", Dbl(4503599627370497.0, 0, 0)},
      {"inf", Dbl(kInf, 0, 0)},
      {"-inf", Dbl(-kInf, 0, 0)},
      {"NaN", Dbl(kNaN, 0, 2)},
      {"a date", date},
      {"an early date", early},
      {".T.", yes},
      {".F.", no},
      {"NIL", nil},
      {"\"\"", str("")},
      {"\"abc\"", str("abc")},
      {"\"abd\"", str("abd")},
      {"\"abc\" again", str("abc")},
      {"\"ab\"", str("ab")},
      {"\"abc \"", str("abc ")},
      {"\"ABC\"", str("ABC")},
      {"\"\\xC1BC\" (A with an accent)", str("\xC1" "BC")},
      {"\"b\"", str("b")},
      {"\"ab\\0c\"", str(std::string("ab\0c", 4))},
      {"memo \"abc\"", str("abc", true)},
      {"memo \"ab\"", str("ab", true)},
      {"an array", arr},
      {"another array", array()},
  };
  const std::vector<Op> ops = {
      {"==", OP_EXACTEQ}, {"=", OP_EQ},    {"<>", OP_NE},   {"<", OP_LT},   {"<=", OP_LE},   {">", OP_GT},
      {">=", OP_GE},      {"+", OP_PLUS},  {"-", OP_MINUS}, {"%", OP_MOD},  {"MIN", OP_MIN}, {"MAX", OP_MAX},
  };
  uint32_t compared = 0, succeeded = 0;
  for (const Op& op : ops) {
    uint16_t (*fast)() = op.code < kCoreOps ? g_coreOps[op.code] : g_funcOps[op.code - kCoreOps];
    uint16_t (*general)() = op.code < kCoreOps ? VmOperatorGeneral(op.code) : BuiltinsOpGeneral(op.code);
    ASSERT_NE(general, nullptr) << op.name;
    for (uint8_t exact : {0, 1}) {
      for (uint16_t decimals : {2, 7}) {
        g_set.exact = exact;
        g_set.decimals = decimals;
        for (const Operand& a : operands) {
          for (const Operand& b : operands) {
            Outcome f = RunHandler(fast, a.item, b.item);
            Outcome g = RunHandler(general, a.item, b.item);
            ++compared;
            if (f.status == 0) ++succeeded;
            SCOPED_TRACE(a.name + " " + op.name + " " + b.name + (exact ? ", exact on" : ", exact off") +
                         ", decimals " + std::to_string(decimals));
            EXPECT_EQ(f.status, g.status);
            EXPECT_EQ(f.height, g.height);
            EXPECT_EQ(Hex(f.items), Hex(g.items));
            EXPECT_EQ(Hex(f.ret), Hex(g.ret));
            if (HasFailure()) {
              g_set.exact = 0;
              g_set.decimals = 2;
              return;  // one pair is enough to see the fault
            }
          }
        }
      }
    }
  }
  g_set.exact = 0;
  g_set.decimals = 2;
  // Both kinds of outcome were compared, many times.
  EXPECT_EQ(compared, uint32_t(ops.size() * 4 * operands.size() * operands.size()));
  EXPECT_GT(succeeded, compared / 4);
  EXPECT_LT(succeeded, compared);
}

// The operators without a general path of their own return null.
TEST(FastPaths, OnlyTheDecidingOperatorsHaveAGeneralPath) {
  for (uint8_t op : {OP_MULT, OP_DIV, OP_ABS, OP_NOT, OP_AND}) EXPECT_EQ(VmOperatorGeneral(op), nullptr) << int(op);
  for (uint8_t op : {OP_INT, OP_ROUND, OP_LEN, OP_SUBSTR3}) EXPECT_EQ(BuiltinsOpGeneral(op), nullptr) << int(op);
}

// The powers of ten that ROUND scales by: those a double holds exactly are
// exact (a product of tens, each step exact), and 1/10^k is the quotient.
TEST(FastPaths, PowersOfTenAreExact) {
  double p = 1;
  for (int32_t k = 0; k <= 22; ++k) {
    EXPECT_EQ(NumPower10(10, k), p) << k;
    EXPECT_EQ(NumPower10(10, -k), 1 / p) << k;
    p *= 10;
  }
  // Beyond them the squaring goes on as before: 10^23 is not a double, and
  // the squaring's rounding gives the double nearest to it here.
  EXPECT_EQ(NumPower10(10, 23), 1e23);
  EXPECT_EQ(NumPower10(2, 10), 1024.0);
}

}  // namespace
