// The operator instructions: integer overflow into doubles, widths and
// decimals of results, promotion, date arithmetic, concatenation, the string
// comparison rules under both exact settings, NIL and array comparisons, and
// the error statuses with the operands left in place.
#include "ops_fixture.h"

#include <limits>

using namespace opstest;

namespace {

// Puts pairs and single operands of every item type used here through the operators and checks
// value, type, width and decimals, mostly as tables run by CheckAll. Integer operands stay
// integers until a result nears the 32-bit limits and then become doubles, while multiplication
// and division work in doubles throughout. Comparisons yield logicals, and text comparisons are
// run under both exact settings. Where an operator changes its operands before failing, a test
// pushes them by hand and looks at the stack afterwards, because they no longer equal what was
// pushed.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Plus and minus treat the limits as mirror images. A sum of 2147483647 already becomes a double
// although it would fit, while a sum of -2147483648 stays an integer; for differences it is the
// other way round.
TEST_F(OpsTest, IntegerSumsAndDifferences) {
  // The format after leaving the integers differs too: a sum gets width 0 and 2 decimals, while a
  // difference keeps the left's width and has 0 decimals. Results that stay integers keep the
  // left's width in both.
  CheckAll({
      {"2147483646 + 1 leaves the integers", OP_PLUS, {Int(2147483646), Int(1)}, Ok(IT_DOUBLE, 2147483647.0, 0, 2)},
      {"2147483645 + 1 stays an integer", OP_PLUS, {Int(2147483645), Int(1)}, Ok(IT_INTEGER, 2147483646, 10)},
      {"the left's width is kept", OP_PLUS, {Int(40, 4), Int(2, 10)}, Ok(IT_INTEGER, 42, 4)},
      {"-2147483647 + -1 reaches the lowest integer", OP_PLUS, {Int(-2147483647), Int(-1)},
       Ok(IT_INTEGER, -2147483648.0, 10)},
      {"-2147483648 + -1", OP_PLUS, {Int(INT32_MIN), Int(-1)}, Ok(IT_DOUBLE, -2147483649.0, 0, 2)},
      {"2147483647 + 2147483647", OP_PLUS, {Int(INT32_MAX), Int(INT32_MAX)}, Ok(IT_DOUBLE, 4294967294.0, 0, 2)},
      {"-2147483647 - 1 becomes a double, width kept, no decimals", OP_MINUS, {Int(-2147483647, 7), Int(1)},
       Ok(IT_DOUBLE, -2147483648.0, 7, 0)},
      {"-2147483646 - 1 stays an integer", OP_MINUS, {Int(-2147483646), Int(1)}, Ok(IT_INTEGER, -2147483647, 10)},
      {"2147483647 - -1", OP_MINUS, {Int(INT32_MAX), Int(-1)}, Ok(IT_DOUBLE, 2147483648.0, 10, 0)},
      {"2147483646 - -1 reaches the highest integer", OP_MINUS, {Int(2147483646), Int(-1)},
       Ok(IT_INTEGER, 2147483647, 10)},
  });
}

// Division gives 2 decimals whatever its operands. A product adds the decimals of both sides, 1 +
// 2 = 3, and a sum or difference takes the larger; both stop at 9, so 5 + 6 gives 9 and not 11.
TEST_F(OpsTest, DoubleArithmeticWidthsAndDecimals) {
  // The fractions are sums of powers of two, such as 3.375, so the expected values are exact.
  // Negative zero counts as a zero divisor. After 1 / 0 the integers no longer match what was
  // pushed, since both have become doubles; the -0.0 row starts with doubles.
  CheckAll({
      {"7 / 2", OP_DIV, {Int(7), Int(2)}, Ok(IT_DOUBLE, 3.5, 0, 2)},
      {"6 / 2 is still a double", OP_DIV, {Int(6), Int(2)}, Ok(IT_DOUBLE, 3.0, 0, 2)},
      {"1.5 * 2.25", OP_MULT, {Dbl(1.5, 0, 1), Dbl(2.25, 0, 2)}, Ok(IT_DOUBLE, 3.375, 0, 3)},
      {"5 and 6 decimals give 9", OP_MULT, {Dbl(0.5, 0, 5), Dbl(0.25, 0, 6)}, Ok(IT_DOUBLE, 0.125, 0, 9)},
      {"integers multiply into a double", OP_MULT, {Int(6), Int(7)}, Ok(IT_DOUBLE, 42.0, 0, 0)},
      {"double sum: larger decimals, width 0", OP_PLUS, {Dbl(1.25, 8, 2), Dbl(1.125, 9, 3)},
       Ok(IT_DOUBLE, 2.375, 0, 3)},
      {"double sum decimals capped at 9", OP_PLUS, {Dbl(1, 0, 12), Dbl(2, 0, 3)}, Ok(IT_DOUBLE, 3.0, 0, 9)},
      {"double difference", OP_MINUS, {Dbl(5.5, 10, 1), Dbl(0.25, 0, 2)}, Ok(IT_DOUBLE, 5.25, 0, 2)},
      {"integer + double promotes", OP_PLUS, {Int(1), Dbl(0.5, 0, 1)}, Ok(IT_DOUBLE, 1.5, 0, 1)},
      {"1 / 0", OP_DIV, {Int(1), Int(0)}, Fails(0x9154), false, false},
      {"1 / -0.0", OP_DIV, {Dbl(1), Dbl(-0.0)}, Fails(0x9154)},
  });
}

// A date on the left keeps the result a date, and a fractional day count is cut towards zero, so
// 1.9 moves one day in either direction. With the number on the left the date is promoted instead
// and the sum is a double.
TEST_F(OpsTest, DateArithmetic) {
  int32_t d = Jdn(2024, 3, 5);
  // From 1 January to 5 March 2024 is 31 + 29 + 4 = 64 days, the 29 because 2024 is a leap year.
  CheckAll({
      {"date + 1.9 moves one day", OP_PLUS, {Day(d), Dbl(1.9, 0, 1)}, Ok(IT_DATE, d + 1)},
      {"date + 10", OP_PLUS, {Day(d), Int(10)}, Ok(IT_DATE, d + 10)},
      {"date - 5", OP_MINUS, {Day(d), Int(5)}, Ok(IT_DATE, d - 5)},
      {"date - 1.9 moves one day back", OP_MINUS, {Day(d), Dbl(1.9)}, Ok(IT_DATE, d - 1)},
      {"date - date is a number of days", OP_MINUS, {Day(d), Day(Jdn(2024, 1, 1))}, Ok(IT_INTEGER, 64, 10)},
      {"1 + date: both become doubles", OP_PLUS, {Int(1), Day(d)}, Ok(IT_DOUBLE, d + 1.0, 0, 0)},
      {"date + string", OP_PLUS, {Day(d), Str("a")}, Fails(0x9051)},
      {"date * 2", OP_MULT, {Day(d), Int(2)}, Fails(0x9053)},
  });
}

// Minus moves the left's trailing blanks behind the right text, so no character is lost: 'ab  '
// and 'cd' still make six. Only blanks move; a tab ends the run and stays where it is.
TEST_F(OpsTest, Concatenation) {
  CheckAll({
      {"ab + cd", OP_PLUS, {Str("ab"), Str("cd")}, OkStr("abcd")},
      {"empty + empty", OP_PLUS, {Str(""), Str("")}, OkStr("")},
      {"memo + string is a string", OP_PLUS, {Memo("m"), Str("s")}, OkStr("ms")},
      {"'ab  ' - 'cd' moves the blanks", OP_MINUS, {Str("ab  "), Str("cd")}, OkStr("abcd  ")},
      {"minus keeps a tab", OP_MINUS, {Str("a\t "), Str("b")}, OkStr("a\tb ")},
      {"all-blank left", OP_MINUS, {Str("   "), Str("x")}, OkStr("x   ")},
  });
}

// Matching types are not enough, since two logicals, two NILs or two arrays cannot be added
// either. .T. .OR. NIL fails although the left already settles the answer, so the opcode checks
// both operands before it combines them.
TEST_F(OpsTest, ArithmeticTypeErrors) {
  Item arr = Array(0);
  CheckAll({
      {".T. + .T.", OP_PLUS, {Log(true), Log(true)}, Fails(0x9051)},
      {"NIL + NIL", OP_PLUS, {Nil(), Nil()}, Fails(0x9051)},
      {"'a' + 1", OP_PLUS, {Str("a"), Int(1)}, Fails(0x9051)},
      {"{} + {}", OP_PLUS, {arr, arr}, Fails(0x9051)},
      {"'a' - 1", OP_MINUS, {Str("a"), Int(1)}, Fails(0x9052)},
      {"'a' * 2", OP_MULT, {Str("a"), Int(2)}, Fails(0x9053)},
      {"NIL / 2", OP_DIV, {Nil(), Int(2)}, Fails(0x9054)},
      {"-'a'", OP_NEGATE, {Str("a")}, Fails(0x8850)},
      {"ABS('a')", OP_ABS, {Str("a")}, Fails(0x8859)},
      {"'a'++", OP_INC, {Str("a")}, Fails(0x8856)},
      {"NIL--", OP_DEC, {Nil()}, Fails(0x8857)},
      {".NOT. 1", OP_NOT, {Int(1)}, Fails(0x884D)},
      {"1 .AND. .T.", OP_AND, {Int(1), Log(true)}, Fails(0x904E)},
      {".T. .OR. NIL", OP_OR, {Log(true), Nil()}, Fails(0x904F)},
  });
}

TEST_F(OpsTest, MultDivConvertTheLeftBeforeCheckingTheRight) {
  for (uint8_t op : {OP_MULT, OP_DIV}) {
    SCOPED_TRACE(op);
    Item* before = g_stackTop;
    Item s = Str("x");
    Item l = Int(3, 6);
    StackPushCopy(&l);
    StackPushCopy(&s);
    EXPECT_EQ(CallOp(op), op == OP_MULT ? 0x9053 : 0x9054);
    ASSERT_EQ(g_stackTop, before + 2);
    // before[1] is the left operand. It has turned into a double with its width of 6 kept, even
    // though the operation failed on the right one.
    EXPECT_EQ(before[1].type, IT_DOUBLE);
    EXPECT_EQ(before[1].d, 3.0);
    EXPECT_EQ(before[1].width, 6);
    EXPECT_EQ(before[1].decimals, 0);
    // Compares the whole item byte for byte: the right operand must not be touched at all.
    EXPECT_EQ(memcmp(&before[2], &s, sizeof s), 0);
    g_stackTop = before;
  }
  // A zero divisor is found after both operands became doubles.
  Item* before = g_stackTop;
  Item a = Int(1), b = Int(0);
  StackPushCopy(&a);
  StackPushCopy(&b);
  EXPECT_EQ(CallOp(OP_DIV), 0x9154);
  EXPECT_EQ(before[1].type, IT_DOUBLE);
  EXPECT_EQ(before[2].type, IT_DOUBLE);
  g_stackTop = before;
}

// Negation resets the width to 0 but keeps the decimals; ABS, ++ and -- keep both. The lowest
// integer has no positive 32-bit form, so negating it or taking ABS gives the double 2147483648.
TEST_F(OpsTest, UnaryOperators) {
  int32_t d = Jdn(2000, 1, 1);
  // Unlike plus and minus, ++ and -- use the full integer range: 2147483646++ is still an integer,
  // where 2147483646 + 1 is a double.
  CheckAll({
      {"-5, width 0", OP_NEGATE, {Int(5)}, Ok(IT_INTEGER, -5, 0)},
      {"-(-2.5), decimals kept", OP_NEGATE, {Dbl(-2.5, 8, 1)}, Ok(IT_DOUBLE, 2.5, 0, 1)},
      {"-(lowest integer) has no integer form", OP_NEGATE, {Int(INT32_MIN)}, Ok(IT_DOUBLE, 2147483648.0, 0, 0)},
      {"ABS(-5) keeps its width", OP_ABS, {Int(-5, 3)}, Ok(IT_INTEGER, 5, 3)},
      {"ABS(5)", OP_ABS, {Int(5)}, Ok(IT_INTEGER, 5, 10)},
      {"ABS(-1.5) keeps width and decimals", OP_ABS, {Dbl(-1.5, 6, 1)}, Ok(IT_DOUBLE, 1.5, 6, 1)},
      {"ABS(lowest integer) is positive", OP_ABS, {Int(INT32_MIN)}, Ok(IT_DOUBLE, 2147483648.0, 10, 0)},
      {"2147483646++", OP_INC, {Int(2147483646)}, Ok(IT_INTEGER, 2147483647, 10)},
      {"2147483647++", OP_INC, {Int(INT32_MAX)}, Ok(IT_DOUBLE, 2147483648.0, 10, 0)},
      {"-2147483647--", OP_DEC, {Int(-2147483647)}, Ok(IT_INTEGER, -2147483648.0, 10)},
      {"-2147483648--", OP_DEC, {Int(INT32_MIN)}, Ok(IT_DOUBLE, -2147483649.0, 10, 0)},
      {"date++", OP_INC, {Day(d)}, Ok(IT_DATE, d + 1)},
      {"date--", OP_DEC, {Day(d)}, Ok(IT_DATE, d - 1)},
      {"1.5++ keeps decimals", OP_INC, {Dbl(1.5, 5, 1)}, Ok(IT_DOUBLE, 2.5, 5, 1)},
      {".NOT. .T.", OP_NOT, {Log(true)}, OkLog(false)},
      {".NOT. .F.", OP_NOT, {Log(false)}, OkLog(true)},
      {".T. .AND. .F.", OP_AND, {Log(true), Log(false)}, OkLog(false)},
      {".T. .AND. .T.", OP_AND, {Log(true), Log(true)}, OkLog(true)},
      {".F. .OR. .T.", OP_OR, {Log(false), Log(true)}, OkLog(true)},
      {".F. .OR. .F.", OP_OR, {Log(false), Log(false)}, OkLog(false)},
  });
}

// With exact off, = compares only as far as the right text reaches, so 'ABC' = 'AB' holds but the
// reverse does not. The ordering operators follow the same rule, which is why 'ABC' > 'AB' is true
// only with exact on.
TEST_F(OpsTest, StringComparisons) {
  std::vector<Case> cases;
  for (bool exact : {false, true}) {
    std::string on = exact ? " (exact on)" : " (exact off)";
    cases.push_back({"'ABC' = 'AB'" + on, OP_EQ, {Str("ABC"), Str("AB")}, OkLog(!exact), exact});
    cases.push_back({"'AB' = 'ABC'" + on, OP_EQ, {Str("AB"), Str("ABC")}, OkLog(false), exact});
    // == takes the length into account under either setting, so both rounds expect the same
    // answer.
    cases.push_back({"'ABC' == 'AB'" + on, OP_EXACTEQ, {Str("ABC"), Str("AB")}, OkLog(false), exact});
    cases.push_back({"'ABC' > 'AB'" + on, OP_GT, {Str("ABC"), Str("AB")}, OkLog(exact), exact});
    cases.push_back({"'ABC' <> 'AB'" + on, OP_NE, {Str("ABC"), Str("AB")}, OkLog(exact), exact});
    // A left text that runs out first is the smaller one, whatever the setting.
    cases.push_back({"'AB' < 'ABC'" + on, OP_LT, {Str("AB"), Str("ABC")}, OkLog(true), exact});
    cases.push_back({"'' = 'ABC'" + on, OP_EQ, {Str(""), Str("ABC")}, OkLog(false), exact});
    // An empty right side equals any text under =, even with exact on, which the length rule alone
    // would not suggest.
    cases.push_back({"'ABC' = ''" + on, OP_EQ, {Str("ABC"), Str("")}, OkLog(true), exact});
    cases.push_back({"'ABC' == ''" + on, OP_EXACTEQ, {Str("ABC"), Str("")}, OkLog(false), exact});
    cases.push_back({"'' = ''" + on, OP_EQ, {Str(""), Str("")}, OkLog(true), exact});
    cases.push_back({"'' < 'A'" + on, OP_LT, {Str(""), Str("A")}, OkLog(true), exact});
  }
  // These rows leave the setting at its default of off, so the memo 'memo text' equals 'memo' by
  // prefix. By byte value \xF1 would sort after 'o', so its place between 'n' and 'o' needs the
  // collation table. Accented and plain letters are equal to = but remain different to ==.
  std::vector<Case> more = {
      {"'abc' == 'abc'", OP_EXACTEQ, {Str("abc"), Str("abc")}, OkLog(true)},
      {"'b' > 'a'", OP_GT, {Str("b"), Str("a")}, OkLog(true)},
      {"capitals sort first: 'Z' < 'a'", OP_LT, {Str("Z"), Str("a")}, OkLog(true)},
      {"collation: '\xF1' after 'n'", OP_GT, {Str("\xF1"), Str("n")}, OkLog(true)},
      {"collation: '\xF1' before 'o'", OP_LT, {Str("\xF1"), Str("o")}, OkLog(true)},
      {"accents compare equal with =", OP_EQ, {Str("\xE9"), Str("e")}, OkLog(true)},
      {"but not with ==", OP_EXACTEQ, {Str("\xE9"), Str("e")}, OkLog(false)},
      {"'ab' <= 'ab'", OP_LE, {Str("ab"), Str("ab")}, OkLog(true)},
      {"'ab' >= 'ac'", OP_GE, {Str("ab"), Str("ac")}, OkLog(false)},
      {"a memo compares as a string", OP_EQ, {Memo("memo text"), Str("memo")}, OkLog(true)},
      {"a string with a memo, exactly", OP_EXACTEQ, {Str("x"), Memo("x")}, OkLog(true)},
      {"'a' < 1", OP_LT, {Str("a"), Int(1)}, Fails(0x9049)},
      {"'a' = 1", OP_EQ, {Str("a"), Int(1)}, Fails(0x9047)},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  CheckAll(cases);
}

TEST_F(OpsTest, NilArrayAndOtherComparisons) {
  // Two separate empty arrays: == asks whether both sides are the same array, not whether the
  // contents match.
  Item a = Array(0), b = Array(0);
  int32_t d = Jdn(2020, 2, 29);
  // NIL may be tested with =, <> and ==, where it equals only itself, but ordering it is an error.
  // Arrays allow == alone. NaN makes = and >= false and <> true, so >= must not be computed as the
  // opposite of <.
  CheckAll({
      {"NIL == NIL", OP_EXACTEQ, {Nil(), Nil()}, OkLog(true)},
      {"NIL = NIL", OP_EQ, {Nil(), Nil()}, OkLog(true)},
      {"NIL <> NIL", OP_NE, {Nil(), Nil()}, OkLog(false)},
      {"NIL == 0", OP_EXACTEQ, {Nil(), Int(0)}, OkLog(false)},
      {"0 = NIL", OP_EQ, {Int(0), Nil()}, OkLog(false)},
      {"'' <> NIL", OP_NE, {Str(""), Nil()}, OkLog(true)},
      {"NIL < NIL", OP_LT, {Nil(), Nil()}, Fails(0x9049)},
      {"NIL >= 0", OP_GE, {Nil(), Int(0)}, Fails(0x904C)},
      {"{} == {}", OP_EXACTEQ, {a, b}, OkLog(false)},
      {"a == a", OP_EXACTEQ, {a, a}, OkLog(true)},
      {"{} = {}", OP_EQ, {a, b}, Fails(0x9047)},
      {"a = a", OP_EQ, {a, a}, Fails(0x9047)},
      {"a <> a", OP_NE, {a, a}, Fails(0x9048)},
      {"1 < 2", OP_LT, {Int(1), Int(2)}, OkLog(true)},
      {"-1 < 1 is signed", OP_LT, {Int(-1), Int(1)}, OkLog(true)},
      {"1 < 1.5 promotes", OP_LT, {Int(1), Dbl(1.5)}, OkLog(true)},
      {"2 = 2.0", OP_EQ, {Int(2), Dbl(2.0)}, OkLog(true)},
      {"date < date + 1", OP_LT, {Day(d), Day(d + 1)}, OkLog(true)},
      {"date = its day number", OP_EQ, {Day(d), Int(d)}, OkLog(true)},
      {".F. < .T.", OP_LT, {Log(false), Log(true)}, OkLog(true)},
      {".T. = .T.", OP_EQ, {Log(true), Log(true)}, OkLog(true)},
      {".T. = 1", OP_EQ, {Log(true), Int(1)}, Fails(0x9047)},
      {"NaN = NaN", OP_EQ, {Dbl(kNaN), Dbl(kNaN)}, OkLog(false)},
      {"NaN <> 1", OP_NE, {Dbl(kNaN), Dbl(1)}, OkLog(true)},
      {"NaN >= 1", OP_GE, {Dbl(kNaN), Dbl(1)}, OkLog(false)},
  });
}

// The flag is cleared before the types are checked. The number on the right makes the comparison
// fail, and the left operand is still found changed on the stack.
TEST_F(OpsTest, ComparisonsClearTheMemoFlagOfBothOperands) {
  Item* before = g_stackTop;
  Item m = Memo("abc");
  Item n = Int(1);
  StackPushCopy(&m);
  StackPushCopy(&n);
  EXPECT_EQ(CallOp(OP_LT), 0x9049);
  ASSERT_EQ(g_stackTop, before + 2);
  EXPECT_EQ(before[1].type, IT_STRING) << "the error's argument is a plain string";
  g_stackTop = before;
}

TEST_F(OpsTest, ConcatenationBeyondTheStringLimitIsAnOverflowError) {
  // Two halves that are each well within the limit but not together.
  uint32_t half = 0x02000001u;
  char* text = NewString(half);
  memset(text, 'a', half);
  // NewString returned the buffer to fill and left the item itself in RETURN_ITEM, from where it
  // is copied.
  Item big = *RETURN_ITEM;
  CellNew(&big);
  // Counted once the big string exists. It serves as both operands, so 33554433 bytes are enough
  // to ask for a result of 67108866.
  uint32_t objects = GcObjectCount();
  CheckAll({
      {"big + big", OP_PLUS, {big, big}, Fails(0x90D1)},
      {"big - big", OP_MINUS, {big, big}, Fails(0x90D2)},
  });
  EXPECT_EQ(GcObjectCount(), objects) << "nothing was allocated";
}

TEST_F(OpsTest, InstalledInTheCoreTable) {
  // The core table is indexed by the opcode itself, without the offset the function table needs.
  // The cast in the message prints a number, as a uint8_t would be written as a character.
  for (uint8_t op : {OP_ABS, OP_AND, OP_OR, OP_NOT, OP_NEGATE, OP_INC, OP_DEC, OP_PLUS, OP_MINUS, OP_MULT, OP_DIV,
                     OP_EXACTEQ, OP_EQ, OP_NE, OP_LT, OP_LE, OP_GT, OP_GE})
    EXPECT_NE(g_coreOps[op], &OpInvalid) << int(op);
}

}  // namespace
