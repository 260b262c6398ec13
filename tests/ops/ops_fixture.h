// Fixture for the operator and function-opcode tests: a bare run-time
// instance on which handlers are called directly with operands pushed on the
// evaluation stack, and a case table format that states the expected status,
// stack height and the result's type, width, decimals and value.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/settings.h"
#include "core/item.h"
#include "core/mem.h"
#include "vm/opcodes.h"
#include "vm/vm.h"
#include "support/xbtest.h"

namespace opstest {

// Any handler by opcode, through the table it lives in.
inline uint16_t CallOp(uint8_t op) { return op < kCoreOps ? g_coreOps[op]() : g_funcOps[op - kCoreOps](); }

inline Item Int(int32_t v, uint16_t width = 10) {
  Item it;
  ItemSetLong(&it, v, width);
  return it;
}
inline Item Dbl(double v, uint16_t width = 0, uint16_t decimals = 0) {
  Item it;
  ItemSetNil(&it);
  ItemSetDouble(&it, v, width, decimals);
  return it;
}
inline Item Day(int32_t day) {
  Item it;
  ItemSetDate(&it, day);
  return it;
}
inline Item Log(bool v) {
  Item it;
  ItemSetLogical(&it, v);
  return it;
}
inline Item Nil() {
  Item it;
  ItemSetNil(&it);
  return it;
}

// Julian day number of a Gregorian date (the usual integer formula), kept
// here so that date results are checked against an independent computation.
inline int32_t Jdn(int y, int m, int d) {
  int a = (14 - m) / 12;
  int yy = y + 4800 - a;
  int mm = m + 12 * a - 3;
  return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
}

inline std::string TextOf(const Item& it) { return std::string(ItemStrText(&it), ItemStrLen(&it)); }

// What a handler is expected to leave.
struct Want {
  uint16_t status;    // 0 or the error status word
  uint16_t type;      // result type (status 0)
  uint16_t width;     // numbers: width
  uint16_t decimals;  // numbers: decimals
  double num;         // integer, double, date, logical (0/1) value
  std::string text;   // string value
};

inline Want Ok(uint16_t type, double num, uint16_t width = 0, uint16_t decimals = 0) {
  return Want{0, type, width, decimals, num, ""};
}
inline Want OkStr(const std::string& text) { return Want{0, IT_STRING, 0, 0, 0, text}; }
inline Want OkLog(bool v) { return Want{0, IT_LOGICAL, 0, 0, v ? 1.0 : 0.0, ""}; }
inline Want Fails(uint16_t status) { return Want{status, 0, 0, 0, 0, ""}; }

struct Case {
  std::string what;
  uint8_t op;
  std::vector<Item> args;
  Want want;
  bool exact = false;         // the exact comparison setting while it runs
  bool operandsKept = true;   // on failure: the operands must be untouched
};

class OpsTest : public ::testing::Test {
 protected:
  xbtest::Runtime* rt = nullptr;
  Item* base = nullptr;

  void Start() {
    rt = new xbtest::Runtime();
    base = g_stackTop;
  }
  void Stop() {
    g_stackTop = base;
    g_set.exact = 0;
    delete rt;
    rt = nullptr;
  }
  void SetUp() override { Start(); }
  void TearDown() override { Stop(); }

  // A string item whose object is held by a cell, so that it stays alive
  // whatever the collector does while the case table is in use.
  Item Str(const std::string& s) {
    PushString(s.data(), uint32_t(s.size()));
    Item it = *g_stackTop;
    StackPop();
    CellNew(&it);
    return it;
  }
  Item Memo(const std::string& s) {
    Item it = Str(s);
    it.type = IT_MEMO;
    return it;
  }
  Item Array(uint32_t n) {
    NewArray(n);
    Item it = *RETURN_ITEM;
    CellNew(&it);
    return it;
  }

  // Pushes the arguments, runs the handler, checks status, stack height and
  // result; leaves the stack as it was before the pushes.
  void Check(const Case& c) {
    SCOPED_TRACE(c.what);
    g_set.exact = c.exact ? 1 : 0;
    Item* before = g_stackTop;
    for (const Item& a : c.args) StackPushCopy(&a);
    uint16_t st = CallOp(c.op);
    g_set.exact = 0;
    EXPECT_EQ(st, c.want.status) << std::hex << "status 0x" << st;
    if (c.want.status != 0 || st != 0) {
      EXPECT_EQ(g_stackTop, before + c.args.size()) << "operands stay on the stack";
      if (c.operandsKept && g_stackTop == before + c.args.size()) {
        for (size_t i = 0; i < c.args.size(); ++i)
          EXPECT_EQ(memcmp(before + 1 + i, &c.args[i], sizeof(Item)), 0) << "operand " << i << " changed";
      }
      g_stackTop = before;
      return;
    }
    ASSERT_EQ(g_stackTop, before + 1) << "one result in place of the operands";
    const Item r = *g_stackTop;
    g_stackTop = before;
    EXPECT_EQ(r.type, c.want.type) << std::hex << "type 0x" << r.type;
    if (r.type != c.want.type) return;
    switch (r.type) {
      case IT_INTEGER:
      case IT_WORD:
        EXPECT_EQ(r.i, int32_t(c.want.num));
        EXPECT_EQ(r.width, c.want.width);
        EXPECT_EQ(r.decimals, c.want.decimals);
        break;
      case IT_DOUBLE:
        if (std::isnan(c.want.num))
          EXPECT_TRUE(std::isnan(r.d));
        else
          EXPECT_DOUBLE_EQ(r.d, c.want.num);
        EXPECT_EQ(r.width, c.want.width);
        EXPECT_EQ(r.decimals, c.want.decimals);
        break;
      case IT_DATE:
      case IT_LOGICAL:
        EXPECT_EQ(r.i, int32_t(c.want.num));
        break;
      case IT_STRING:
        EXPECT_EQ(TextOf(r), c.want.text);
        EXPECT_EQ(ItemStrText(&r)[ItemStrLen(&r)], 0) << "text is NUL-terminated";
        break;
      default:
        break;
    }
  }

  void CheckAll(const std::vector<Case>& cases) {
    for (const Case& c : cases) Check(c);
  }
};

}  // namespace opstest
