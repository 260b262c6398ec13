// The settings record and its lifecycle, the start-up symbols, the console
// state, the output conversion and the C-text return helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "builtins/dates.h"
#include "builtins/settings.h"
#include "core/item.h"
#include "core/symbols.h"
#include "os/os.h"
#include "support/xbtest.h"

namespace {

// Describes the settings while no runtime exists: pointers are null and decimals is 0, but the
// epoch is already 1900. It must hold before the first start and again after each shutdown.
void ExpectLoadTimeState() {
  EXPECT_EQ(g_set.decimals, 0);
  EXPECT_EQ(g_set.dateFormat, nullptr);
  EXPECT_EQ(g_set.path, nullptr);
  EXPECT_EQ(g_set.defaultDir, nullptr);
  EXPECT_EQ(g_set.epoch, 1900);
  EXPECT_EQ(g_set.exact, 0);
  EXPECT_EQ(g_set.fixed, 0);
  EXPECT_EQ(g_set.exclusive, 0);
  EXPECT_EQ(g_set.softSeek, 0);
  EXPECT_EQ(g_set.deleted, 0);
  EXPECT_EQ(g_symXBASE, nullptr);
  EXPECT_EQ(g_symEVAL, nullptr);
}

TEST(Settings, DefaultsAndRestart) {
  ExpectLoadTimeState();
  // Repeating the cycle shows that a later start does not depend on anything left by an earlier
  // one. The inner block ends the life of rt before the load-time state is checked again.
  for (int round = 0; round < 3; ++round) {
    {
      xbtest::Runtime rt;
      EXPECT_EQ(g_set.decimals, 2);
      ASSERT_NE(g_set.dateFormat, nullptr);
      EXPECT_STREQ(g_set.dateFormat, "mm/dd/yy");
      ASSERT_NE(g_set.path, nullptr);
      EXPECT_STREQ(g_set.path, "");
      ASSERT_NE(g_set.defaultDir, nullptr);
      EXPECT_STREQ(g_set.defaultDir, "");
      EXPECT_EQ(g_set.epoch, 1900);
      EXPECT_EQ(g_set.exact, 0);
      EXPECT_EQ(g_set.fixed, 0);
      ASSERT_NE(g_symXBASE, nullptr);
      // Comparing pointers proves that the global refers to the entry in the symbol table, not
      // merely to a symbol of the same name.
      EXPECT_EQ(g_symXBASE, SymbolFind("XBASE"));
      ASSERT_NE(g_symEVAL, nullptr);
      EXPECT_EQ(g_symEVAL, SymbolFind("EVAL"));
      EXPECT_TRUE(g_windowMode);
      EXPECT_EQ(g_conOut, OsStdHandle(1));
      // The error output shares standard handle 1 with the normal output.
      EXPECT_EQ(g_conErr, OsStdHandle(1));
      // The date module follows the date format setting.
      char buf[16];
      DateToText(buf, DateEncode(5, 3, 2024));
      EXPECT_STREQ(buf, "03/05/24");
    }
    ExpectLoadTimeState();
  }
}

// The result may point into the local buffer or at the item's own text, so it is copied by length
// before returning. Nothing here relies on a terminator.
std::string TextOf(const Item& it, bool longLogicals = true) {
  char buf[80];
  memset(buf, '#', sizeof buf);
  const char* out = nullptr;
  uint32_t n = ItemToText(&it, longLogicals, buf, &out);
  EXPECT_NE(out, nullptr);
  return std::string(out, n);
}

// Each test gets its own runtime. TearDown runs while rt is still alive and clears the fixed flag,
// so a test that sets it cannot affect the next one.
class OutputConversion : public ::testing::Test {
 protected:
  xbtest::Runtime rt;
  void TearDown() override { g_set.fixed = 0; }
};

TEST_F(OutputConversion, Scalars) {
  Item it;
  ItemSetNil(&it);
  EXPECT_EQ(TextOf(it), "NIL");
  EXPECT_EQ(TextOf(xbtest::Int(42)), "        42");
  EXPECT_EQ(TextOf(xbtest::Int(-7)), "        -7");
  // A width of 0 makes the conversion choose one: 5 gets 10 characters, while 1000000000 gets 20.
  ItemSetLong(&it, 5, 0);                     // width not yet known
  EXPECT_EQ(TextOf(it), "         5");
  ItemSetLong(&it, 1000000000, 0);
  EXPECT_EQ(TextOf(it), std::string(10, ' ') + "1000000000");
  ItemSetLong(&it, 123, 2);                   // a width too small: asterisks
  EXPECT_EQ(TextOf(it), "**");
  // With no width given, the two decimals and the point are added to the 10 characters of the
  // integer part, making 13. The negative value below gets 16.
  EXPECT_EQ(TextOf(xbtest::Dbl(2.5, 0, 2)), "         2.50");
  EXPECT_EQ(TextOf(xbtest::Dbl(-2.5, 0, 2)), std::string(11, ' ') + "-2.50");
  EXPECT_EQ(TextOf(xbtest::Dbl(3.14159, 6, 2)), "  3.14");
  EXPECT_EQ(TextOf(xbtest::Dbl(1e12, 0, 0)), std::string(7, ' ') + "1000000000000");
  ItemSetDate(&it, DateEncode(5, 3, 1924));
  EXPECT_EQ(TextOf(it), "03/05/24");
  ItemSetDate(&it, 0);
  EXPECT_EQ(TextOf(it), "  /  /  ");
  EXPECT_EQ(TextOf(xbtest::Log(true)), ".T.");
  EXPECT_EQ(TextOf(xbtest::Log(false)), ".F.");
  EXPECT_EQ(TextOf(xbtest::Log(true), false), "T");
  EXPECT_EQ(TextOf(xbtest::Log(false), false), "F");
  it = xbtest::Log(true);
  it.i = 7;  // any non-zero payload is true
  EXPECT_EQ(TextOf(it), ".T.");
}

// The runtime starts with decimals at 2, so the width becomes 10 + 1 + 2 = 13. The width and
// decimals stored in the item are ignored: 2.5 made with width 10 and no decimals still prints as
// 2.50 in 13 characters.
TEST_F(OutputConversion, FixedDecimalsRecomputeTheWidth) {
  g_set.fixed = 1;
  // An integer gets the width of the decimals but is written without them.
  EXPECT_EQ(TextOf(xbtest::Int(5)), std::string(12, ' ') + "5");
  // A double takes the decimals setting.
  EXPECT_EQ(TextOf(xbtest::Dbl(2.5, 10, 0)), "         2.50");
  EXPECT_EQ(TextOf(xbtest::Dbl(1.0 / 3, 0, 5)), "         0.33");
}

// A number wider than the caller's buffer is right-aligned in its whole
// width, and the buffer is not written past its 80 bytes.
TEST_F(OutputConversion, WideNumbersKeepTheirWholeWidth) {
  struct Case {
    Item item;
    std::string text;
  } cases[] = {
      {xbtest::Dbl(1.5, 200, 1), std::string(197, ' ') + "1.5"},
      {xbtest::Dbl(-2.25, 80, 2), std::string(75, ' ') + "-2.25"},
      {xbtest::Int(9), std::string(9, ' ') + "9"},
  };
  // Replaces the placeholder item and text of the third case, since the width has to be set
  // through ItemSetLong. 79 is one below the 80-byte buffer, next to the case of exactly 80.
  ItemSetLong(&cases[2].item, 9, 79);
  cases[2].text = std::string(78, ' ') + "9";
  for (const Case& c : cases) EXPECT_EQ(TextOf(c.item), c.text) << c.item.width;
  Item wide;
  ItemSetLong(&wide, -42, 65535);
  // The 81st byte is a guard. The text of 65535 characters cannot lie in this buffer, so out must
  // point to other storage.
  char buf[81];
  memset(buf, '#', sizeof buf);
  const char* out = nullptr;
  uint32_t n = ItemToText(&wide, true, buf, &out);
  EXPECT_EQ(std::string(out, n), std::string(65532, ' ') + "-42");
  EXPECT_EQ(buf[80], '#');
}

TEST_F(OutputConversion, StringsAndOtherTypes) {
  Item s = xbtest::Str("hola \xF1");
  char buf[80];
  const char* out = nullptr;
  uint32_t n = ItemToText(&s, true, buf, &out);
  EXPECT_EQ(std::string(out, n), "hola \xF1");
  EXPECT_EQ(out, ItemStrText(&s));  // the string's own text, not a copy
  // Only the type tag changes, so the memo shares the string's payload and must convert the same
  // way.
  Item memo = s;
  memo.type = IT_MEMO;
  EXPECT_EQ(TextOf(memo), "hola \xF1");
  Item empty = xbtest::Str("");
  EXPECT_EQ(TextOf(empty), "");

  // NewArray leaves its result in the return item, from which it is copied. Types without a text
  // form give length 0, yet TextOf still requires a non-null pointer.
  NewArray(3);
  Item arr = *RETURN_ITEM;
  EXPECT_EQ(TextOf(arr), "");
  Item sym;
  ItemSetNil(&sym);
  sym.type = IT_SYMBOL;
  sym.sym = g_symXBASE;
  EXPECT_EQ(TextOf(sym), "");
  Item area;
  ItemSetNil(&area);
  area.type = IT_AREA;
  area.i = 1;
  EXPECT_EQ(TextOf(area), "");
  Item word;
  ItemSetLong(&word, 12);
  // The item still holds the number 12, but the type tag alone decides that it has no text.
  word.type = IT_WORD;
  EXPECT_EQ(TextOf(word), "");
  // A reference shows the item it refers to.
  Item target = xbtest::Log(true);
  Item ref;
  ItemSetNil(&ref);
  ref.type = IT_REF;
  ref.ref = &target;
  EXPECT_EQ(TextOf(ref), ".T.");
}

// Null and "" both give a real string item of length 0, not NIL, and its text can still be read up
// to the terminator.
TEST_F(OutputConversion, ReturnHelpers) {
  ReturnCString("Informaci\xF3n");
  ASSERT_TRUE(ItemIsString(RETURN_ITEM));
  EXPECT_EQ(std::string(ItemStrText(RETURN_ITEM), ItemStrLen(RETURN_ITEM)), "Informaci\xF3n");
  ReturnCString(nullptr);
  ASSERT_EQ(RETURN_ITEM->type, IT_STRING);
  EXPECT_EQ(ItemStrLen(RETURN_ITEM), 0u);
  EXPECT_EQ(ItemStrText(RETURN_ITEM)[0], 0);
  ReturnCString("");
  ASSERT_EQ(RETURN_ITEM->type, IT_STRING);
  EXPECT_EQ(ItemStrLen(RETURN_ITEM), 0u);
  struct C {
    int32_t v;
    int32_t payload;
  } cases[] = {{0, 0}, {1, 1}, {-1, 1}, {12345, 1}, {-2147483647 - 1, 1}};
  for (auto c : cases) {
    // Any non-zero argument is stored as exactly 1, including negative ones, although the output
    // conversion would accept other non-zero payloads as true.
    ReturnLogical(c.v);
    EXPECT_EQ(RETURN_ITEM->type, IT_LOGICAL);
    EXPECT_EQ(RETURN_ITEM->i, c.payload) << c.v;
  }
}

}  // namespace
