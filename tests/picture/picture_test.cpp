// The picture engine and the TRANSFORM opcode: function letters, templates
// for each type, the sign around thousands separators, fills, suffixes,
// blanking and justification, the date template, the result buffer's room,
// and the fixed-decimals setting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "builtins/dates.h"
#include "builtins/picture.h"
#include "builtins/settings.h"
#include "core/item.h"
#include "core/mem.h"
#include "vm/opcodes.h"
#include "vm/vm.h"
#include "support/xbtest.h"

namespace {

using xbtest::Dbl;
using xbtest::Int;
using xbtest::Log;
using xbtest::Nil;
using xbtest::Str;

Item Date(uint16_t d, uint16_t m, uint16_t y) {
  Item it;
  ItemSetDate(&it, DateEncode(d, m, y));
  return it;
}

struct Formatted {
  std::string text;  // the length reported, read from the buffer
  uint32_t size;
};

Formatted Format(const Item& value, const Item& picture) {
  PictureResult r;
  PictureTransform(&value, &picture, &r);
  EXPECT_LE(r.length, r.size);
  EXPECT_GE(r.size, 64u);
  Formatted f{std::string(r.text, r.length), r.size};
  MemFree(r.text);
  return f;
}

std::string Pic(const Item& value, const std::string& picture) { return Format(value, Str(picture)).text; }

class Picture : public ::testing::Test {
 protected:
  xbtest::Runtime rt;
  void TearDown() override {
    g_set.fixed = 0;
    DateSetFormat("mm/dd/yy");
  }
};

struct Case {
  const char* what;
  Item value;
  const char* picture;
  std::string expected;
};

void RunCases(const Case* cases, size_t n) {
  for (size_t i = 0; i < n; ++i)
    EXPECT_EQ(Pic(cases[i].value, cases[i].picture), cases[i].expected)
        << cases[i].what << ": picture \"" << cases[i].picture << "\"";
}

TEST_F(Picture, Numbers) {
  const Case cases[] = {
      {"thousands", Dbl(4096.5, 0, 1), "9,999.99", "4,096.50"},
      {"european", Dbl(4096.5, 0, 1), "@E 9,999.99", "4.096,50"},
      {"european, no template", Dbl(1234.5, 0, 1), "@E", "      1234,5"},
      {"parentheses", Int(-5), "@( 999", "( 5)"},
      {"tight parentheses", Int(-5), "@) 999", " (5)"},
      {"tight, no blank to take", Int(-5), "@) 9", "(5)"},
      {"debit", Int(-5), "@X 999", "  5 DB"},
      {"debit on a positive", Int(5), "@X 999", "  5"},
      {"credit", Int(5), "@C 999", "  5 CR"},
      {"credit on a negative", Int(-5), "@C 999", " -5"},
      {"credit on zero", Int(0), "@C 999", "  0"},
      {"zero blank", Int(0), "@Z 999", "   "},
      {"zero blank, not zero", Int(7), "@Z 999", "  7"},
      {"dollar fill", Int(42), "$$$$", "$$42"},
      {"asterisk fill", Int(42), "****", "**42"},
      {"comma copies the fill", Int(12), "*,***", "***12"},
      {"comma after $ is a blank", Int(12), "$,$$$", "$ $12"},
      {"sign onto the comma", Int(-123), "9,999", " -123"},
      {"sign before the comma", Int(-12), "9,999", "  -12"},
      {"sign at the start, $", Int(-123), "$,$$$", " -123"},
      {"sign moves, fill copied", Int(-123), "**,***", "**-123"},
      {"sign moves, blank copied", Int(-123), "99,999", "  -123"},
      {"digit before the comma", Int(-1234), "99,999", "-1,234"},
      {"does not fit", Int(1000), "999", "***"},
      {"fraction only", Dbl(0.5, 0, 1), ".99", ".50"},
      {"fraction with a digit place", Dbl(0.5, 0, 1), "9.99", "0.50"},
      {"rounded", Dbl(2.675, 0, 3), "99.9", " 2.7"},
      {"trailing literals", Int(5), "999 KG", "  5 KG"},
      {"left-justify", Int(5), "@B 999", "5  "},
      {"left-justify keeps the parenthesis", Int(-5), "@(B 999", "(5) "},
      {"lower-case function letters", Int(-5), "@x 999", "  5 DB"},
      {"no template: item width", Dbl(2.5, 6, 2), "", "  2.50"},
      {"no template: integer width", Int(1234567), "@", "   1234567"},
  };
  RunCases(cases, std::size(cases));
}

TEST_F(Picture, StringsAndLogicals) {
  const Case cases[] = {
      {"upper function", Str("abc"), "@!", "ABC"},
      {"literal replaces", Str("abcdef"), "!!-!!", "AB-DE"},
      {"insert", Str("abcdef"), "@R !!-!!", "AB-CD"},
      {"insert: template rest", Str("ab"), "@R X-X-X", "a-b- "},
      {"insert: phone", Str("5551234567"), "@R (999) 999-9999", "(555) 123-4567"},
      {"literals consume", Str("12345"), "(999)", "(234)"},
      {"truncated to template", Str("hello"), "XXX", "hel"},
      {"template longer", Str("hi"), "XXXXX", "hi"},
      {"upper placeholder only", Str("abc"), "X!X", "aBc"},
      {"yes letter", Str("s"), "Y", "Y"},
      {"not a yes letter", Str("x"), "Y", "N"},
      {"logical Y", Log(true), "Y", "Y"},
      {"logical Y false", Log(false), "Y", "N"},
      {"logical L", Log(false), "L", "F"},
      {"logical no picture", Log(true), "", "T"},
      {"european string gets the date template", Str("12/34/56"), "@E", "34/12/56"},
  };
  RunCases(cases, std::size(cases));
  // The number functions leave other types alone.
  EXPECT_EQ(Pic(Str("ab"), "@Z"), "ab");
  EXPECT_EQ(Pic(Str("ab"), "@CX("), "ab");
  EXPECT_EQ(Pic(Str("  ab"), "@B"), "ab  ");
  // With R a plain string is cut to the template's placeholders, a memo only
  // to the template's length (its rest walks as "#").
  Item memo = Str("abc");
  memo.type = IT_MEMO;
  EXPECT_EQ(Pic(Str("abc"), "@R X-X"), "a-b");
  EXPECT_EQ(Pic(memo, "@R X-X"), "a-bc");
  // A NUL in the template is a literal that replaces a source character.
  EXPECT_EQ(Pic(Str("abc"), std::string("X\0X", 3)), std::string("a\0c", 3));
}

TEST_F(Picture, Dates) {
  Item d = Date(5, 3, 2024);
  EXPECT_EQ(Pic(d, ""), "03/05/24");
  EXPECT_EQ(Pic(d, "@E"), "05/03/24");
  EXPECT_EQ(Pic(d, "999"), "03/05/24") << "a template given with a date is ignored";
  EXPECT_EQ(Pic(d, "@E XX-XX"), "05/03/24");
  EXPECT_EQ(Pic(Date(0, 0, 0), ""), "  /  /  ");
  ASSERT_TRUE(DateSetFormat("dd.mm.yyyy"));
  EXPECT_EQ(Pic(d, ""), "05.03.2024");
  EXPECT_EQ(Pic(d, "@E"), "03.05.2024");
  // D gives the date template to other types: a string walks against it,
  // each literal of the template taking the place of a source character.
  EXPECT_EQ(Pic(Str("05x03x2024"), "@D"), "05.03.2024");
  EXPECT_EQ(Pic(Str("0503202499"), "@D"), "05.32.2499");
}

TEST_F(Picture, WidthAndBuffer) {
  Formatted f = Format(Str("ab"), Str("@S10"));
  EXPECT_EQ(f.text, std::string("ab\0\0\0\0\0\0\0\0", 10));
  // A width beyond the buffer stops at its end.
  f = Format(Str("ab"), Str("@S100"));
  EXPECT_EQ(f.size, 64u);
  EXPECT_EQ(f.text.size(), 64u);
  // The buffer grows with a long value or a long picture.
  std::string longText(100, 'q');
  f = Format(Str(longText), Nil());
  EXPECT_EQ(f.size, 100u);
  EXPECT_EQ(f.text, longText);
  f = Format(Str("ab"), Str("@S90 " + std::string(80, 'X')));
  EXPECT_EQ(f.size, 85u);
  EXPECT_EQ(f.text, std::string("ab") + std::string(83, '\0'));
  // 64 places: "(" takes the first, ")" is appended.
  f = Format(Int(-1), Str("@( " + std::string(64, '9')));
  EXPECT_EQ(f.size, 67u);
  EXPECT_EQ(f.text, "(" + std::string(62, ' ') + "1)");
  // A number of 64 characters with a suffix does not fit the 64-byte
  // buffer: the whole buffer is the length.
  f = Format(Dbl(-1, 64, 0), Str("@X"));
  EXPECT_EQ(f.size, 64u);
  EXPECT_EQ(f.text, std::string(64, ' ').replace(63, 1, "1"));
  f = Format(Dbl(-1, 64, 0), Str("@(X"));
  EXPECT_EQ(f.text.size(), 64u);
  EXPECT_EQ(f.text.substr(0, 2), "( ");
}

TEST_F(Picture, FixedDecimals) {
  g_set.decimals = 2;
  Item width0 = Dbl(2.5, 0, 1);
  Item width5 = Dbl(2.5, 5, 1);
  EXPECT_EQ(Pic(width5, ""), "  2.5");
  g_set.fixed = 1;
  // The width is recomputed with the setting's decimals.
  EXPECT_EQ(Pic(width0, ""), "         2.50");
  EXPECT_EQ(Pic(width5, ""), "  2.50") << "3 integer places kept";
  // An integer keeps the recomputed width but shows no decimals.
  EXPECT_EQ(Pic(Int(5), ""), "            5");
  // A template decides width and decimals whatever the setting.
  EXPECT_EQ(Pic(width0, "99.9"), " 2.5");
}

TEST_F(Picture, Functions) {
  PictureFlags f;
  const std::string pic = "@!()CXBZDEARKS12 999";
  uint32_t start = PictureReadFunctions(pic.data(), uint32_t(pic.size()), &f);
  EXPECT_EQ(start, 17u);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&f);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(bytes[i], 1) << "flag " << i;
  EXPECT_EQ(f.width, 12);
  start = PictureReadFunctions("@qz", 3, &f);
  EXPECT_EQ(start, 3u);
  EXPECT_EQ(f.zeroBlank, 1);
  EXPECT_EQ(f.upper + f.paren + f.date + f.width, 0);
  start = PictureReadFunctions("999", 3, &f);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(f.left, 0);
}

// The opcode: both arguments checked, the result replacing the first.
TEST_F(Picture, Opcode) {
  OpHandler op = g_funcOps[OP_TRANSFORM - kCoreOps];
  ASSERT_NE(op, nullptr);
  Item* base = g_stackTop;
  Item n = Int(-123);
  StackPushCopy(&n);
  PushCString("9,999");
  EXPECT_EQ(op(), 0);
  ASSERT_EQ(g_stackTop, base + 1);
  EXPECT_EQ(xbtest::Text(*g_stackTop), " -123");
  g_stackTop = base;

  struct Bad {
    Item value, picture;
  } bad[] = {{Nil(), Nil()}, {Int(1), Int(2)}, {Log(true), Dbl(1.5)}};
  for (const Bad& b : bad) {
    StackPushCopy(&b.value);
    StackPushCopy(&b.picture);
    EXPECT_EQ(op(), 0x907A);
    EXPECT_EQ(g_stackTop, base + 2) << "the arguments stay";
    EXPECT_EQ(g_stackTop->type, b.picture.type);
    g_stackTop = base;
  }
  // NIL as the picture.
  Item v = Log(false);
  StackPushCopy(&v);
  PushNil();
  EXPECT_EQ(op(), 0);
  EXPECT_EQ(xbtest::Text(*g_stackTop), "F");
  g_stackTop = base;
}

}  // namespace
