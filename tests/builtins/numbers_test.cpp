// Number layout, fixed-width formatting, reading and rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "builtins/numbers.h"

namespace {

// The four extra '#' characters are a guard behind the field: the formatter must fill exactly w
// characters, add no terminator and leave the guard as it was. With w = 0 the result is an empty
// string and only the guard is checked.
std::string Fmt(double v, uint32_t w, uint32_t d) {
  std::string out(w + 4, '#');
  NumFormatDouble(v, w, d, &out[0]);
  EXPECT_EQ(out.substr(w), "####") << "wrote past the width";
  return out.substr(0, w);
}

// Same guard as in Fmt, but NumFormatLong takes the destination first, while NumFormatDouble takes
// it last.
std::string FmtLong(int32_t v, uint32_t w, uint32_t d) {
  std::string out(w + 4, '#');
  NumFormatLong(&out[0], v, w, d);
  EXPECT_EQ(out.substr(w), "####") << "wrote past the width";
  return out.substr(0, w);
}

// The text must be exactly width characters long, blanks included, because Fmt returns the whole
// field.
struct FormatCase {
  double value;
  uint32_t width, decimals;
  const char* text;
};

TEST(NumFormat, DoubleTable) {
  // Rounding comes before the width test: 9.999 with two decimals becomes 10.00, which fits a
  // width of 5 but turns into asterisks at 4. In the last row the literal is rounded to the double
  // 2147483648000000000 before it is halved, hence the trailing zeros.
  const FormatCase cases[] = {
      {2.5, 3, 0, "  3"},
      {-2.5, 3, 0, " -3"},
      {0.125, 5, 2, " 0.13"},
      {1.005, 5, 2, " 1.00"},     // the binary value is just below 1.005
      {99.995, 6, 2, "100.00"},   // the fraction carries into the integer part
      {-0.4, 5, 1, " -0.4"},
      {-0.4, 5, 0, "    0"},      // no minus for a result of zero
      {-0.4, 4, 1, "-0.4"},
      {-0.4, 3, 1, "***"},
      {-0.04, 5, 1, "  0.0"},     // rounds to zero: no minus
      {-0.06, 5, 1, " -0.1"},
      {-0.6, 3, 0, " -1"},
      {123, 2, 0, "**"},
      {9.999, 5, 2, "10.00"},
      {9.999, 4, 2, "****"},
      {1234567890123.0, 15, 0, "  1234567890123"},
      {-1234567890123.0, 15, 0, " -1234567890123"},
      {1000000000.0, 12, 0, "  1000000000"},
      {1000000007.25, 14, 1, "  1000000007.3"},
      {-5000000001.5, 12, 0, " -5000000002"},
      {0, 4, 0, "   0"},
      {0, 5, 2, " 0.00"},
      {-0.0, 5, 2, " 0.00"},
      {3.14159, 6, 2, "  3.14"},
      {7, 0, 0, ""},
      {0.5, 1, 0, "1"},
      {12.5, 4, 0, "  13"},
      {-12.5, 4, 0, " -13"},
      {0.45, 4, 1, " 0.5"},
      {1e15, 16, 0, "1000000000000000"},
      {2147483647999999999.0 / 2, 20, 0, " 1073741824000000000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Fmt(c.value, c.width, c.decimals), c.text) << c.value << " " << c.width << "," << c.decimals;
}

TEST(NumFormat, Long) {
  EXPECT_EQ(FmtLong(-5, 4, 0), "  -5");
  EXPECT_EQ(FmtLong(7, 10, 0), "         7");
  EXPECT_EQ(FmtLong(7, 6, 2), "  7.00");
  EXPECT_EQ(FmtLong(2147483647, 10, 0), "2147483647");
  EXPECT_EQ(FmtLong(-2147483647 - 1, 11, 0), "-2147483648");
  EXPECT_EQ(FmtLong(-2147483647 - 1, 10, 0), "**********");
  EXPECT_EQ(FmtLong(123, 2, 0), "**");
}

// The expected padding is the width less the length of the text. 1.5 with 70 decimals takes 1 + 1
// + 70 = 72 characters, so a width of 80 leaves 8 blanks and a width of 64 gives asterisks.
TEST(NumFormat, WidthsAboveTheField) {
  std::string t = Fmt(12.5, 70, 1);
  EXPECT_EQ(t, std::string(66, ' ') + "12.5");
  EXPECT_EQ(FmtLong(-3, 100, 0), std::string(98, ' ') + "-3");
  // Texts longer than the 64-character field fit a wider request.
  EXPECT_EQ(Fmt(1.5, 80, 70), std::string(8, ' ') + "1.5" + std::string(69, '0'));
  EXPECT_EQ(Fmt(1.5, 64, 70), std::string(64, '*'));
  EXPECT_EQ(Fmt(-0.25, 70, 65), std::string(2, ' ') + "-0.25" + std::string(63, '0'));
  EXPECT_EQ(Fmt(0.5, 64, 63), std::string(64, '*'));  // "0." and 63 digits
  // One decimal fewer than the case above makes exactly 64 characters, the largest text that fits
  // this width.
  EXPECT_EQ(Fmt(0.5, 64, 62), "0.5" + std::string(61, '0'));
}

// Values without a layout never crash and never fit.
TEST(NumFormat, ValuesWithoutALayoutShowAsAsterisks) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The finite values mark a limit on magnitude that no width lifts: 2147483648e9 already has no
  // layout, while 2147483647e9 below still prints all its digits.
  for (double v : {inf, -inf, nan, 1e19, -3e18, 2147483648e9, 1e300, -1e308})
    for (uint32_t w : {1u, 10u, 64u, 80u}) EXPECT_EQ(Fmt(v, w, 2), std::string(w, '*')) << v << " " << w;
  EXPECT_EQ(Fmt(2147483647e9, 20, 0), " 2147483647000000000");
  EXPECT_EQ(Fmt(1.5, 30, 400), std::string(30, '*'));
  // Huge decimal counts are plain zeros after the digits the double holds.
  std::string big(420, '#');
  // The text needs 402 characters, so 410 leaves 8 blanks. The buffer is larger than the width,
  // and only the first 410 characters are compared.
  NumFormatDouble(1.5, 410, 400, &big[0]);
  EXPECT_EQ(big.substr(0, 410), std::string(8, ' ') + "1.5" + std::string(399, '0'));
}

// Unlike the fixed-width formatters, NumLayout may write more than the requested width and reports
// the length through its result, so the buffer needs room beyond the field.
TEST(NumLayout, FieldAndReturnedLength) {
  char buf[128];
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(NumLayout(buf, 10, 2, -3.456), 10u);
  EXPECT_EQ(std::string(buf, 11), "     -3.46#");
  EXPECT_EQ(NumLayout(buf, 6, 1, -0.4), 6u);
  EXPECT_EQ(std::string(buf, 6), "  -0.4");
  // Integer field of one character: the text moves right by one and the
  // minus comes first.
  EXPECT_EQ(NumLayout(buf, 3, 1, -0.4), 4u);
  EXPECT_EQ(std::string(buf, 4), "-0.4");
  // A text longer than the field is written whole.
  EXPECT_EQ(NumLayout(buf, 3, 0, 12345), 5u);
  EXPECT_EQ(std::string(buf, 5), "12345");
  EXPECT_EQ(NumLayout(buf, 64, 0, 42), 64u);
  EXPECT_EQ(std::string(buf, 64), std::string(62, ' ') + "42");
  memset(buf, '#', sizeof buf);
  // The result is one more than the width although only five asterisks are written, as the
  // untouched '#' shows. A length above the width therefore means "does not fit", not always the
  // number of characters stored.
  EXPECT_EQ(NumLayout(buf, 5, 0, std::numeric_limits<double>::quiet_NaN()), 6u);
  EXPECT_EQ(std::string(buf, 6), "*****#");
}

// Reading skips leading blanks and tabs, then stops at the first character that cannot continue
// the number, keeping what came before: "1e3" gives 1 and "1.2.3" gives 1.2. A plus sign, or a
// blank after the minus, gives 0.
TEST(NumFromText, Reading) {
  struct C {
    std::string text;
    double value;
  } cases[] = {
      {" -12.50", -12.5}, {"1e3", 1},        {"+5", 0},        {"12", 12},       {"3.50", 3.5},
      {"x", 0},           {"", 0},           {"\t 7", 7},      {".5", 0.5},      {"-.25", -0.25},
      {"5.", 5},          {"1.2.3", 1.2},    {"- 5", 0},       {"1 2", 1},       {"007", 7},
      {std::string(63, '1'), 1.1111111111111111e62},
      {std::string(64, '1'), 0},  // 64 characters or more give 0
      {std::string(64, '9'), 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(NumFromText(c.text.data(), uint32_t(c.text.size())), c.value) << c.text;
  // The length bounds the reading.
  EXPECT_EQ(NumFromText("12345", 3), 123);
  EXPECT_EQ(NumFromText("1.2345", 4), 1.23);
}

// Width is the length of the whole text, and decimals counts everything after the first point,
// digits or not: "1.5abc" gives 6 and 4. Both are still reported when the value is 0 because the
// text is too long.
TEST(NumFromText, TextInfo) {
  struct C {
    std::string text;
    double value;
    uint16_t width, decimals;
  } cases[] = {
      {" -12.50", -12.5, 7, 2}, {"1e3", 1, 3, 0},  {"+5", 0, 2, 0},       {"3.50", 3.5, 4, 2},
      {"12", 12, 2, 0},         {"1.5abc", 1.5, 6, 4}, {"a.b", 0, 3, 1},   {"", 0, 0, 0},
      {"1.2.3", 1.2, 5, 3},     {std::string(64, '1'), 0, 64, 0},
  };
  for (const auto& c : cases) {
    // The odd starting values make an output that was never stored show up as a mismatch.
    double v = -99;
    uint16_t w = 999, d = 999;
    NumTextInfo(c.text.data(), uint32_t(c.text.size()), &v, &w, &d);
    EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    EXPECT_EQ(w, c.width) << c.text;
    EXPECT_EQ(d, c.decimals) << c.text;
  }
}

// Negative places round to the left of the point: 1250 at -2 becomes 12.5, then 13, then 1300.
TEST(NumRound, HalvesAwayFromZero) {
  struct C {
    double value;
    int16_t places;
    double result;
  } cases[] = {
      {2.5, 0, 3},       {-2.5, 0, -3},        {2.4, 0, 2},       {-2.4, 0, -2},   {1250, -2, 1300},
      {-1250, -2, -1300}, {1249, -2, 1200},    {0.125, 2, 0.13},  {-0.125, 2, -0.13}, {0, 3, 0},
      {0, -3, 0},        {123.456, 1, 123.5}, {5, -1, 10},       {4.9, -1, 0},    {1e300, 2, 1e300},
  };
  for (auto c : cases) EXPECT_DOUBLE_EQ(NumRound(c.value, c.places), c.result) << c.value << " " << c.places;
}

// Scalings that leave the range of doubles give the value itself or 0, never
// an infinity or a NaN.
TEST(NumRound, ScalingOutOfRange) {
  // 1e300 scaled by 1e10 would exceed the largest double, so the value comes back unchanged.
  EXPECT_EQ(NumRound(1e300, 10), 1e300);
  EXPECT_EQ(NumRound(1.5, 400), 1.5);
  EXPECT_DOUBLE_EQ(NumRound(1e300, -300), 1e300);
  // Rounding to a unit of 10 to the 400th leaves nothing of 123, so the result is 0 even though
  // that unit is no finite double.
  EXPECT_EQ(NumRound(123.0, -400), 0.0);
  EXPECT_EQ(NumRound(-1e308, -32000), 0.0);
  EXPECT_TRUE(std::isinf(NumRound(std::numeric_limits<double>::infinity(), -400)));
  EXPECT_TRUE(std::isnan(NumRound(std::numeric_limits<double>::quiet_NaN(), 2)));
}

// Negative exponents give the reciprocal, as in 2 to the -2 = 0.25, and a negative base keeps its
// sign for odd exponents.
TEST(NumPower10, RepeatedSquaring) {
  struct C {
    double base;
    int32_t exponent;
    double result;
  } cases[] = {
      {10, 0, 1},  {10, 1, 10},    {10, 2, 100},    {10, 5, 1e5},  {10, 22, 1e22},
      {2, 10, 1024}, {2, -2, 0.25}, {10, -3, 0.001}, {3, 3, 27},    {-2, 3, -8},
  };
  for (auto c : cases) EXPECT_DOUBLE_EQ(NumPower10(c.base, c.exponent), c.result) << c.base << "^" << c.exponent;
  EXPECT_EQ(NumPower10(2, -2147483647 - 1), 0.0);  // no overflow of the negated exponent
}

}  // namespace
