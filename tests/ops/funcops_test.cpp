// The general function opcodes: argument rules, result types, widths and
// decimals, results that reuse their argument, the string-size limit, and the
// error statuses with the arguments left in place.
#include <cmath>
#include <limits>

#include "builtins/dates.h"
#include "builtins/funcops.h"
#include "ops_fixture.h"

using namespace opstest;

namespace {

// Runs the function opcodes mostly as tables: each row gives a label, an opcode, its arguments in
// push order and the expected item or error status, and CheckAll works through them. Where a row
// cannot express the check, such as object identity, clock readings or opcodes chained on one
// stack, a test pushes copies itself, runs CallOp, inspects g_stackTop and then puts the stack top
// back. The opcodes take their arguments from the stack and leave one result, so the hand-written
// parts check the height as well as the value. The screen position outlives a single opcode, so
// the rows that use it depend on their order.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Positions count from 1, and a start of 0 is taken as 1. A negative start counts back from the
// end: -2 in 'abcdef' begins at the fifth character and gives 'ef', while -10 in 'abc' would fall
// before the text and is moved up to its beginning.
TEST_F(OpsTest, Substr) {
  // The extreme starts guard the arithmetic. 2147483647 plus a length of 5 does not fit 32 bits,
  // and -2147483648 has no positive 32-bit counterpart, so neither may be added or negated
  // carelessly in an int32_t. NIL as the third argument is an error and does not mean "to the
  // end"; that form has its own opcode.
  CheckAll({
      {"SUBSTR('abcdef', -2)", OP_SUBSTR2, {Str("abcdef"), Int(-2)}, OkStr("ef")},
      {"SUBSTR('abcdef', 3)", OP_SUBSTR2, {Str("abcdef"), Int(3)}, OkStr("cdef")},
      {"SUBSTR('abc', 10)", OP_SUBSTR2, {Str("abc"), Int(10)}, OkStr("")},
      {"SUBSTR('abc', 4)", OP_SUBSTR2, {Str("abc"), Int(4)}, OkStr("")},
      {"SUBSTR('abc', -10) starts at the beginning", OP_SUBSTR2, {Str("abc"), Int(-10)}, OkStr("abc")},
      {"SUBSTR('abc', 0, 2)", OP_SUBSTR3, {Str("abc"), Int(0), Int(2)}, OkStr("ab")},
      {"SUBSTR('abc', 2, -1)", OP_SUBSTR3, {Str("abc"), Int(2), Int(-1)}, OkStr("")},
      {"SUBSTR('abc', 2.9, 1) truncates the start", OP_SUBSTR3, {Str("abc"), Dbl(2.9, 0, 1), Int(1)}, OkStr("b")},
      {"SUBSTR('abc', 2, 100) is cut at the end", OP_SUBSTR3, {Str("abc"), Int(2), Int(100)}, OkStr("bc")},
      {"SUBSTR('abcdef', -3, 2)", OP_SUBSTR3, {Str("abcdef"), Int(-3), Int(2)}, OkStr("de")},
      {"SUBSTR('abc', 2147483647, 5)", OP_SUBSTR3, {Str("abc"), Int(INT32_MAX), Int(5)}, OkStr("")},
      {"SUBSTR('abc', -2147483648)", OP_SUBSTR2, {Str("abc"), Int(INT32_MIN)}, OkStr("abc")},
      {"SUBSTR(1, 1)", OP_SUBSTR2, {Int(1), Int(1)}, Fails(0x906E)},
      {"SUBSTR('a', 'b')", OP_SUBSTR2, {Str("a"), Str("b")}, Fails(0x906E)},
      {"SUBSTR('a', 1, NIL)", OP_SUBSTR3, {Str("a"), Int(1), Nil()}, Fails(0x986E)},
  });
}

// LEFT limits its count to the range from 0 to the text's length. AT takes the text to find first
// and returns a position counted from 1, with 0 for no match. Finding an empty string gives 0, and
// $ agrees by answering false.
TEST_F(OpsTest, LeftAtAndContains) {
  // The repeated prefixes catch a search that skips too far after a partial match. In 'abaabab'
  // the try at 1 reads 'abaa' and fails on its fourth character, yet the match for 'abab' begins
  // at 4, inside the text already looked at.
  CheckAll({
      {"LEFT('abc', -1)", OP_LEFT, {Str("abc"), Int(-1)}, OkStr("")},
      {"LEFT('abc', 5)", OP_LEFT, {Str("abc"), Int(5)}, OkStr("abc")},
      {"LEFT('abc', 2)", OP_LEFT, {Str("abc"), Int(2)}, OkStr("ab")},
      {"LEFT('abc', 1.9)", OP_LEFT, {Str("abc"), Dbl(1.9, 0, 1)}, OkStr("a")},
      {"LEFT(1, 2)", OP_LEFT, {Int(1), Int(2)}, Fails(0x907C)},
      {"AT('', 'abc')", OP_AT, {Str(""), Str("abc")}, Ok(IT_INTEGER, 0, 10)},
      {"AT('aab', 'aaab') restarts past a failed start", OP_AT, {Str("aab"), Str("aaab")}, Ok(IT_INTEGER, 2, 10)},
      {"AT('c', 'abc')", OP_AT, {Str("c"), Str("abc")}, Ok(IT_INTEGER, 3, 10)},
      {"AT('abcd', 'abc')", OP_AT, {Str("abcd"), Str("abc")}, Ok(IT_INTEGER, 0, 10)},
      {"AT('x', 'abc')", OP_AT, {Str("x"), Str("abc")}, Ok(IT_INTEGER, 0, 10)},
      {"AT('abab', 'abaabab')", OP_AT, {Str("abab"), Str("abaabab")}, Ok(IT_INTEGER, 4, 10)},
      {"AT(1, 'a')", OP_AT, {Int(1), Str("a")}, Fails(0x906C)},
      {"'' $ 'abc'", OP_INSTR, {Str(""), Str("abc")}, OkLog(false)},
      {"'b' $ 'abc'", OP_INSTR, {Str("b"), Str("abc")}, OkLog(true)},
      {"'aab' $ 'aaab'", OP_INSTR, {Str("aab"), Str("aaab")}, OkLog(true)},
      {"'x' $ 'abc'", OP_INSTR, {Str("x"), Str("abc")}, OkLog(false)},
      {"'a' $ 1", OP_INSTR, {Str("a"), Int(1)}, Fails(0x906D)},
  });
}

// The two trims differ on purpose of the expected values: TRIM removes trailing blanks and stops
// at a tab, while LTRIM skips leading tabs as well as blanks. A change that makes them share one
// definition of white space breaks a row here.
TEST_F(OpsTest, TrimCaseAndCharacters) {
  // CHR(321) is 'A' because 321 is 256 + 65. The CHR(0) row builds its expected text with a count,
  // since a std::string made from a plain literal would end at the NUL and be empty. ASC must read
  // the byte as unsigned, or \xF1 would come out as -15 where char is signed.
  CheckAll({
      {"TRIM keeps a tab", OP_TRIM, {Str("a \t ")}, OkStr("a \t")},
      {"TRIM of blanks", OP_TRIM, {Str("   ")}, OkStr("")},
      {"TRIM of a memo", OP_TRIM, {Memo("m  ")}, OkStr("m")},
      {"LTRIM of blank, tab, a", OP_LTRIM, {Str(" \ta")}, OkStr("a")},
      {"LTRIM keeps trailing blanks", OP_LTRIM, {Str("  a ")}, OkStr("a ")},
      {"UPPER", OP_UPPER, {Str("a\xF1z1")}, OkStr("A\xD1Z1")},
      {"LOWER", OP_LOWER, {Str("A\xD1Z1")}, OkStr("a\xF1z1")},
      {"CHR(321) takes the low 8 bits", OP_CHR, {Int(321)}, OkStr("A")},
      {"CHR(65.9)", OP_CHR, {Dbl(65.9, 0, 1)}, OkStr("A")},
      {"CHR(0) is one NUL character", OP_CHR, {Int(0)}, OkStr(std::string(1, '\0'))},
      {"ASC('')", OP_ASC, {Str("")}, Ok(IT_INTEGER, 0, 10)},
      {"ASC('\xF1') is unsigned", OP_ASC, {Str("\xF1x")}, Ok(IT_INTEGER, 241, 10)},
      {"LEN('abc')", OP_LEN, {Str("abc")}, Ok(IT_INTEGER, 3, 10)},
      {"LEN of a memo", OP_LEN, {Memo("abcd")}, Ok(IT_INTEGER, 4, 10)},
      {"LEN(5)", OP_LEN, {Int(5)}, Fails(0x886F)},
      {"TRIM(1)", OP_TRIM, {Int(1)}, Fails(0x8864)},
      {"LTRIM(NIL)", OP_LTRIM, {Nil()}, Fails(0x8865)},
      {"UPPER(1)", OP_UPPER, {Int(1)}, Fails(0x8866)},
      {"LOWER(1)", OP_LOWER, {Int(1)}, Fails(0x8867)},
      {"CHR('a')", OP_CHR, {Str("a")}, Fails(0x8868)},
      {"ASC(1)", OP_ASC, {Int(1)}, Fails(0x886B)},
  });
}

// A count of zero or less gives an empty string and not an error, and a fractional count loses its
// fraction, so SPACE(2.7) has two blanks.
TEST_F(OpsTest, ReplicateAndSpace) {
  CheckAll({
      {"REPLICATE('ab', 0)", OP_REPLICATE, {Str("ab"), Int(0)}, OkStr("")},
      {"REPLICATE('ab', -3)", OP_REPLICATE, {Str("ab"), Int(-3)}, OkStr("")},
      {"REPLICATE('ab', 3)", OP_REPLICATE, {Str("ab"), Int(3)}, OkStr("ababab")},
      {"REPLICATE('abc', 5)", OP_REPLICATE, {Str("abc"), Int(5)}, OkStr("abcabcabcabcabc")},
      {"REPLICATE('x', 5)", OP_REPLICATE, {Str("x"), Int(5)}, OkStr("xxxxx")},
      {"REPLICATE('', 5)", OP_REPLICATE, {Str(""), Int(5)}, OkStr("")},
      {"REPLICATE(1, 2)", OP_REPLICATE, {Int(1), Int(2)}, Fails(0x906A)},
      {"REPLICATE('ab', 'c')", OP_REPLICATE, {Str("ab"), Str("c")}, Fails(0x906A)},
      {"SPACE(-1)", OP_SPACE, {Int(-1)}, OkStr("")},
      {"SPACE(3)", OP_SPACE, {Int(3)}, OkStr("   ")},
      {"SPACE(2.7)", OP_SPACE, {Dbl(2.7, 0, 1)}, OkStr("  ")},
      {"SPACE('a')", OP_SPACE, {Str("a")}, Fails(0x8869)},
  });
  // A long one-character fill is exact at both ends.
  Item* before = g_stackTop;
  Item s = Str("z"), n = Int(100000);
  StackPushCopy(&s);
  StackPushCopy(&n);
  ASSERT_EQ(CallOp(OP_REPLICATE), 0);
  // Two arguments were pushed and one result replaced them, so the top is one above where it
  // began.
  ASSERT_EQ(g_stackTop, before + 1);
  std::string got = TextOf(*g_stackTop);
  EXPECT_EQ(got, std::string(100000, 'z'));
  // Moving the top back drops the result, since nothing else here pops it.
  g_stackTop = before;
}

// The size must be checked before it is cut to 32 bits. 4 * 2147483647 is 8589934588, of which 32
// bits keep 4294967292, or -4 when read as signed, and a signed test would then let it through.
// 1e30 is outside the range of int32_t, where a plain C++ conversion is undefined, so it has to be
// limited first.
TEST_F(OpsTest, ResultsBeyondTheStringLimitAreOverflowErrors) {
  // Taken before the table is built, because Str makes an object for each of its three texts. The
  // count at the end allows for exactly those, so an opcode that allocates before it finds the
  // overflow fails the test.
  uint32_t objects = GcObjectCount();
  CheckAll({
      {"REPLICATE('ab', 40000000)", OP_REPLICATE, {Str("ab"), Int(40000000)}, Fails(0x90EA)},
      {"REPLICATE('x', 2147483647)", OP_REPLICATE, {Str("x"), Int(INT32_MAX)}, Fails(0x90EA)},
      {"REPLICATE('abcd', 2147483647) (length would wrap 32 bits)", OP_REPLICATE,
       {Str("abcd"), Int(INT32_MAX)}, Fails(0x90EA)},
      {"SPACE(2147483647)", OP_SPACE, {Int(INT32_MAX)}, Fails(0x88E9)},
      {"SPACE(1e30) saturates, then overflows", OP_SPACE, {Dbl(1e30)}, Fails(0x88E9)},
  });
  // The case strings themselves were the only objects made.
  EXPECT_EQ(GcObjectCount(), objects + 3);
}

// An equal result is not enough here: the result must be the very object that was passed in. Each
// case has arguments that leave the text whole, such as SUBSTR with start 0, taken as 1, and
// length 3 on 'abc'.
TEST_F(OpsTest, ResultsEqualToAnArgumentReuseIt) {
  struct Reuse {
    const char* what;
    uint8_t op;
    std::string text;
    // Arguments that follow the text, pushed in this order after it.
    std::vector<Item> more;
  } cases[] = {
      {"TRIM with nothing to trim", OP_TRIM, "ab", {}},
      {"LTRIM with nothing to skip", OP_LTRIM, "ab ", {}},
      {"LEFT with a large count", OP_LEFT, "abc", {Int(3)}},
      {"SUBSTR from 1", OP_SUBSTR2, "abc", {Int(1)}},
      {"SUBSTR of everything", OP_SUBSTR3, "abc", {Int(0), Int(3)}},
      {"REPLICATE once", OP_REPLICATE, "abc", {Int(1)}},
  };
  for (const Reuse& c : cases) {
    SCOPED_TRACE(c.what);
    Item s = Str(c.text);
    Item* before = g_stackTop;
    // Counted after the text exists, so any increase comes from the opcode itself.
    uint32_t objects = GcObjectCount();
    StackPushCopy(&s);
    for (const Item& m : c.more) StackPushCopy(&m);
    ASSERT_EQ(CallOp(c.op), 0);
    ASSERT_EQ(g_stackTop, before + 1);
    EXPECT_EQ(g_stackTop->type, IT_STRING);
    // Compares object pointers, since a fresh copy with the same characters would pass a
    // comparison of text.
    EXPECT_EQ(g_stackTop->obj, s.obj) << "the argument itself";
    EXPECT_EQ(GcObjectCount(), objects) << "nothing allocated";
    g_stackTop = before;
  }
}

// What counts as empty depends on the type: only blanks and tabs for text and memos, no elements
// for an array, zero for numbers and dates, false for a logical. NIL is empty and a block is not.
TEST_F(OpsTest, Empty) {
  Item arr = Array(0), full = Array(2);
  Item block;
  ItemSetNil(&block);
  NewBlock();
  // NewBlock hands over its result in RETURN_ITEM, and the item is copied out before anything else
  // runs. The slot is not private to blocks: NewString returns its item through it too.
  block = *RETURN_ITEM;
  CellNew(&block);
  Item word = Int(5);
  // A word is made by retagging an integer. Its value stays 5, which as an integer would not be
  // empty, so the row shows that the type alone decides.
  word.type = IT_WORD;
  CheckAll({
      {"blank and tab", OP_EMPTY, {Str(" \t")}, OkLog(true)},
      {"empty string", OP_EMPTY, {Str("")}, OkLog(true)},
      {"text", OP_EMPTY, {Str(" a")}, OkLog(false)},
      {"blank memo", OP_EMPTY, {Memo("  ")}, OkLog(true)},
      {".F.", OP_EMPTY, {Log(false)}, OkLog(true)},
      {".T.", OP_EMPTY, {Log(true)}, OkLog(false)},
      {"{}", OP_EMPTY, {arr}, OkLog(true)},
      {"two elements", OP_EMPTY, {full}, OkLog(false)},
      {"a block", OP_EMPTY, {block}, OkLog(false)},
      {"NIL", OP_EMPTY, {Nil()}, OkLog(true)},
      {"0", OP_EMPTY, {Int(0)}, OkLog(true)},
      {"-1", OP_EMPTY, {Int(-1)}, OkLog(false)},
      {"0.0", OP_EMPTY, {Dbl(-0.0, 0, 2)}, OkLog(true)},
      {"0.5", OP_EMPTY, {Dbl(0.5)}, OkLog(false)},
      {"empty date", OP_EMPTY, {Day(0)}, OkLog(true)},
      {"a date", OP_EMPTY, {Day(Jdn(2000, 1, 1))}, OkLog(false)},
      {"a word, whatever its value", OP_EMPTY, {word}, OkLog(true)},
  });
}

// The value and its format can come from different arguments: the smaller or larger value wins,
// but width and decimals are those of the first. MIN of 3 with width 7 and 2 decimals and the
// integer 1 gives 1.0 with width 7 and 2 decimals.
TEST_F(OpsTest, MinAndMax) {
  int32_t d1 = Jdn(2001, 5, 6);
  // A mixed integer and double pair yields a double even when the integer wins. Dates and logicals
  // are compared within their own type, and a date with a number is an error here, although the
  // comparison operators accept that pair.
  CheckAll({
      {"MIN(1, 1.5): 1 as a double, width kept", OP_MIN, {Int(1), Dbl(1.5, 0, 1)}, Ok(IT_DOUBLE, 1.0, 10, 0)},
      {"MIN keeps the first item's width and decimals", OP_MIN, {Dbl(3, 7, 2), Int(1, 4)},
       Ok(IT_DOUBLE, 1.0, 7, 2)},
      {"MAX of integers keeps the first width", OP_MAX, {Int(3, 4), Int(9, 10)}, Ok(IT_INTEGER, 9, 4)},
      {"MAX on a tie keeps the first", OP_MAX, {Dbl(2, 5, 1), Dbl(2, 9, 3)}, Ok(IT_DOUBLE, 2.0, 5, 1)},
      {"MIN is signed", OP_MIN, {Int(1), Int(-1)}, Ok(IT_INTEGER, -1, 10)},
      {"MIN of logicals", OP_MIN, {Log(true), Log(false)}, OkLog(false)},
      {"MAX of dates", OP_MAX, {Day(d1), Day(d1 + 3)}, Ok(IT_DATE, d1 + 3)},
      {"MIN('a', 'b')", OP_MIN, {Str("a"), Str("b")}, Fails(0x905C)},
      {"MAX('a', 'b')", OP_MAX, {Str("a"), Str("b")}, Fails(0x905D)},
      {"MIN(date, 1)", OP_MIN, {Day(d1), Int(1)}, Fails(0x905C)},
      {"MAX(NIL, NIL)", OP_MAX, {Nil(), Nil()}, Fails(0x905D)},
  });
  // MAX(CTOD(''), DATE()) is today's date.
  Item* before = g_stackTop;
  Item empty = Str("");
  StackPushCopy(&empty);
  // CTOD replaces the empty string with the empty date, day number 0. DATE then pushes today above
  // it, so MAX finds two dates and needs no further pushes.
  ASSERT_EQ(CallOp(OP_CTOD), 0);
  ASSERT_EQ(CallOp(OP_DATE), 0);
  ASSERT_EQ(g_stackTop, before + 2);
  // Read off the stack before MAX consumes it, so the expected value is the one MAX was given and
  // not a second look at the clock.
  int32_t today = g_stackTop->i;
  ASSERT_EQ(CallOp(OP_MAX), 0);
  ASSERT_EQ(g_stackTop, before + 1);
  EXPECT_EQ(g_stackTop->type, IT_DATE);
  EXPECT_EQ(g_stackTop->i, today);
  // Guards against a zero or otherwise absurd day number, which the comparison with itself above
  // could not reveal. It needs a machine clock set later than 1 January 2020.
  EXPECT_GT(today, Jdn(2020, 1, 1));
  g_stackTop = before;
}

// The remainder is the left operand minus the right times the quotient cut towards zero, so it
// takes the left's sign. 7 / -3 is cut to -2, and 7 - (-2 * -3) is 1; -7 / 3 is also cut to -2,
// and -7 + 6 is -1. Results have width 0 and 2 decimals.
TEST_F(OpsTest, ModuloPowerAndMath) {
  // Several rows differ from the C library. 5.5 / 1.1 rounds to exactly 5, leaving 0, where fmod
  // gives almost 1.1. Zero to the power 0 or -1 is 0, where pow gives 1 and infinity. For 5 % inf
  // the plain formula would multiply 0 by infinity and yield NaN, but 5 is expected. LOG(0) and
  // SQRT(-4) pass the library's infinity and NaN through without an error.
  CheckAll({
      {"7 % -3", OP_MOD, {Int(7), Int(-3)}, Ok(IT_DOUBLE, 1.0, 0, 2)},
      {"-7 % 3", OP_MOD, {Int(-7), Int(3)}, Ok(IT_DOUBLE, -1.0, 0, 2)},
      {"5.5 % 2", OP_MOD, {Dbl(5.5, 0, 1), Int(2)}, Ok(IT_DOUBLE, 1.5, 0, 2)},
      {"5.5 % 1.1 uses the truncated quotient", OP_MOD, {Dbl(5.5, 0, 1), Dbl(1.1, 0, 1)}, Ok(IT_DOUBLE, 0.0, 0, 2)},
      {"0 % 5", OP_MOD, {Int(0), Int(5)}, Ok(IT_DOUBLE, 0.0, 0, 2)},
      {"inf % 5", OP_MOD, {Dbl(kInf), Int(5)}, Ok(IT_DOUBLE, 0.0, 0, 2)},
      {"5 % inf", OP_MOD, {Int(5), Dbl(kInf)}, Ok(IT_DOUBLE, 5.0, 0, 2)},
      {"5 % 0", OP_MOD, {Int(5), Int(0)}, Fails(0x9155), false, false},
      {"'a' % 'b'", OP_MOD, {Str("a"), Str("b")}, Fails(0x9055)},
      {"1 % date", OP_MOD, {Int(1), Day(5)}, Fails(0x9055)},
      {"0 ^ 0", OP_POWER, {Int(0), Int(0)}, Ok(IT_DOUBLE, 0.0, 0, 2)},
      {"0 ^ -1", OP_POWER, {Int(0), Int(-1)}, Ok(IT_DOUBLE, 0.0, 0, 2)},
      {"2 ^ 0", OP_POWER, {Int(2), Int(0)}, Ok(IT_DOUBLE, 1.0, 0, 2)},
      {"2 ^ -1", OP_POWER, {Int(2), Int(-1)}, Ok(IT_DOUBLE, 0.5, 0, 2)},
      {"2 ^ 10", OP_POWER, {Int(2), Int(10)}, Ok(IT_DOUBLE, 1024.0, 0, 2)},
      {"'a' ^ 2", OP_POWER, {Str("a"), Int(2)}, Fails(0x9058)},
      {"EXP(1)", OP_EXP, {Int(1)}, Ok(IT_DOUBLE, std::exp(1.0), 0, 2)},
      {"LOG(1)", OP_LOG, {Int(1)}, Ok(IT_DOUBLE, 0.0, 0, 2)},
      {"LOG(0) is minus infinity", OP_LOG, {Int(0)}, Ok(IT_DOUBLE, -kInf, 0, 2)},
      {"SQRT(2.25)", OP_SQRT, {Dbl(2.25, 0, 2)}, Ok(IT_DOUBLE, 1.5, 0, 2)},
      {"SQRT(-4) is not a number", OP_SQRT, {Int(-4)}, Ok(IT_DOUBLE, std::nan(""), 0, 2)},
      {"EXP('a')", OP_EXP, {Str("a")}, Fails(0x8860)},
      {"LOG(NIL)", OP_LOG, {Nil()}, Fails(0x885F)},
      {"SQRT(.T.)", OP_SQRT, {Log(true)}, Fails(0x8861)},
  });
}

// ROUND takes halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3. The digit count becomes
// the result's decimals but never less than 0: -2 turns 567.89 into 600 with 0 decimals. A zero
// skips all this and keeps its own width 6 and 3 decimals.
TEST_F(OpsTest, RoundAndInt) {
  // INT drops the fraction towards zero and leaves a double a double, even for -3, which would fit
  // an integer. It also sets width and decimals to 0, except for infinity, which passes through
  // with its format intact.
  CheckAll({
      {"ROUND(2.5, 0)", OP_ROUND, {Dbl(2.5, 0, 1), Int(0)}, Ok(IT_DOUBLE, 3.0, 0, 0)},
      {"ROUND(-2.5, 0)", OP_ROUND, {Dbl(-2.5, 0, 1), Int(0)}, Ok(IT_DOUBLE, -3.0, 0, 0)},
      {"ROUND(567.89, -2) has 0 decimals", OP_ROUND, {Dbl(567.89, 0, 2), Int(-2)}, Ok(IT_DOUBLE, 600.0, 0, 0)},
      {"ROUND(3.14159, 2)", OP_ROUND, {Dbl(3.14159, 0, 5), Int(2)}, Ok(IT_DOUBLE, 3.14, 0, 2)},
      {"ROUND(7, 1) of an integer", OP_ROUND, {Int(7), Int(1)}, Ok(IT_DOUBLE, 7.0, 0, 1)},
      {"ROUND(0, 2) returns the zero as it is", OP_ROUND, {Dbl(0, 6, 3), Int(2)}, Ok(IT_DOUBLE, 0.0, 6, 3)},
      {"ROUND(1, 'a')", OP_ROUND, {Int(1), Str("a")}, Fails(0x905E)},
      {"INT(-3.7)", OP_INT, {Dbl(-3.7, 0, 1)}, Ok(IT_DOUBLE, -3, 0, 0)},
      {"INT(3.99)", OP_INT, {Dbl(3.99, 0, 2)}, Ok(IT_DOUBLE, 3, 0, 0)},
      {"INT of an integer is the integer", OP_INT, {Int(7, 4)}, Ok(IT_INTEGER, 7, 4)},
      {"INT(1e20) stays a double", OP_INT, {Dbl(1e20, 0, 2)}, Ok(IT_DOUBLE, 1e20, 0, 0)},
      {"INT(-3e9) stays a double", OP_INT, {Dbl(-3e9 - 0.5, 0, 1)}, Ok(IT_DOUBLE, -3e9, 0, 0)},
      {"INT of infinity is unchanged", OP_INT, {Dbl(kInf, 5, 1)}, Ok(IT_DOUBLE, kInf, 5, 1)},
      {"INT('a')", OP_INT, {Str("a")}, Fails(0x885A)},
  });
  // Doubles of 2^52 and more are whole numbers already and come back exactly.
  for (double big : {1e20, -1e20, 4503599627370497.0, 9007199254740994.0}) {
    Item* before = g_stackTop;
    // 4503599627370497 is 2^52 + 1, where neighbouring doubles are 1 apart, so adding even 0.5
    // before truncating would round it up to the next even number. Large values must therefore
    // skip any such adjustment.
    Item x = Dbl(big, 0, 2);
    StackPushCopy(&x);
    ASSERT_EQ(CallOp(OP_INT), 0);
    EXPECT_EQ(g_stackTop->type, IT_DOUBLE);
    EXPECT_EQ(g_stackTop->d, big);
    EXPECT_EQ(g_stackTop->decimals, 0);
    g_stackTop = before;
  }
  // INT(0.29 * 100) is 29: the product is just below 29.
  Item* before = g_stackTop;
  Item a = Dbl(0.29, 0, 2), b = Int(100);
  StackPushCopy(&a);
  StackPushCopy(&b);
  ASSERT_EQ(CallOp(OP_MULT), 0);
  // Confirms that the product really falls short of 29. Were it exactly 29, the check after INT
  // would prove nothing.
  ASSERT_LT(g_stackTop->d, 29.0);
  // Plain truncation would give 28, so INT has to lift values that miss a whole number by a
  // rounding error. The lift must stay tiny, since INT(3.99) above is still 3.
  ASSERT_EQ(CallOp(OP_INT), 0);
  ASSERT_EQ(g_stackTop, before + 1);
  EXPECT_EQ(g_stackTop->type, IT_DOUBLE);
  EXPECT_EQ(g_stackTop->d, 29.0);
  g_stackTop = before;
}

// Reading stops at the first character that cannot continue the number, and text with no number
// gives 0. An integer result has width 10 whatever the text's length; a double takes its width
// from the text, leading blanks included, so '  -12.50' has width 8 and 2 decimals.
TEST_F(OpsTest, Val) {
  std::string digits64(64, '1');
  // The digit count, not the value, decides the type. 1234567890 would fit 32 bits, but its ten
  // digits make it a double, while nine digits still give an integer.
  CheckAll({
      {"VAL('  -12.50')", OP_VAL, {Str("  -12.50")}, Ok(IT_DOUBLE, -12.5, 8, 2)},
      {"VAL('12') is an integer", OP_VAL, {Str("12")}, Ok(IT_INTEGER, 12, 10)},
      {"VAL('3.50')", OP_VAL, {Str("3.50")}, Ok(IT_DOUBLE, 3.5, 4, 2)},
      {"VAL('1e3') stops at the e", OP_VAL, {Str("1e3")}, Ok(IT_INTEGER, 1, 10)},
      {"VAL('x')", OP_VAL, {Str("x")}, Ok(IT_INTEGER, 0, 10)},
      {"VAL('123456789') is an integer", OP_VAL, {Str("123456789")}, Ok(IT_INTEGER, 123456789, 10)},
      {"VAL('1234567890') is a double", OP_VAL, {Str("1234567890")}, Ok(IT_DOUBLE, 1234567890.0, 10, 0)},
      {"64 digits give 0", OP_VAL, {Str(digits64)}, Ok(IT_DOUBLE, 0.0, 64, 0)},
      {"VAL(1)", OP_VAL, {Int(1)}, Fails(0x8862)},
  });
}

TEST_F(OpsTest, Str) {
  Item fiveWide = Int(42, 5);
  // Decimals are cut to what the width could hold: width 3 allows 2, but '1.50' needs 4
  // characters, hence '***'. For STR1 a double of width 0 gets 10 places plus its point and
  // decimals, 13 in all for 3.50, while a stored width of 6 already covers the whole text.
  CheckAll({
      {"STR(3.14159, 6, 2)", OP_STR3, {Dbl(3.14159, 0, 5), Int(6), Int(2)}, OkStr("  3.14")},
      {"STR(123, 2)", OP_STR2, {Int(123), Int(2)}, OkStr("**")},
      {"STR(7, 0) uses width 10", OP_STR2, {Int(7), Int(0)}, OkStr("         7")},
      {"STR(2.5, 3) rounds to 0 decimals", OP_STR2, {Dbl(2.5, 0, 1), Int(3)}, OkStr("  3")},
      {"STR(1.5, 3, 5) gets 2 decimals and does not fit", OP_STR3, {Dbl(1.5, 0, 1), Int(3), Int(5)},
       OkStr("***")},
      {"STR(1.5, 4, -1)", OP_STR3, {Dbl(1.5, 0, 1), Int(4), Int(-1)}, OkStr("   2")},
      {"STR(-5, 4, 1)", OP_STR3, {Int(-5), Int(4), Int(1)}, OkStr("-5.0")},
      {"STR(5) of a literal", OP_STR1, {Int(5)}, OkStr("         5")},
      {"STR(n) of an integer uses its width", OP_STR1, {fiveWide}, OkStr("   42")},
      {"STR(3.5) with 2 decimals and width 0", OP_STR1, {Dbl(3.5, 0, 2)}, OkStr("         3.50")},
      {"STR(x) of a double of width 6", OP_STR1, {Dbl(-1.25, 6, 2)}, OkStr(" -1.25")},
      {"STR('a')", OP_STR1, {Str("a")}, Fails(0x8863)},
      {"STR(1, 'a')", OP_STR2, {Int(1), Str("a")}, Fails(0x9063)},
      {"STR(1, 2, NIL)", OP_STR3, {Int(1), Int(2), Nil()}, Fails(0x9863)},
  });
}

// VALTYPE still tells a memo from a string, so the memo flag has to survive until this opcode.
// WORD changes the type and keeps the width of its argument: 10 from an integer, 0 from the double
// 7.9.
TEST_F(OpsTest, ValtypeAndWord) {
  Item arr = Array(1);
  Item word = Int(5);
  word.type = IT_WORD;
  CheckAll({
      {"VALTYPE(1)", OP_VALTYPE, {Int(1)}, OkStr("N")},
      {"VALTYPE(1.5)", OP_VALTYPE, {Dbl(1.5)}, OkStr("N")},
      {"VALTYPE of a word", OP_VALTYPE, {word}, OkStr("N")},
      {"VALTYPE of a date", OP_VALTYPE, {Day(1)}, OkStr("D")},
      {"VALTYPE(.T.)", OP_VALTYPE, {Log(true)}, OkStr("L")},
      {"VALTYPE('')", OP_VALTYPE, {Str("")}, OkStr("C")},
      {"VALTYPE of a memo", OP_VALTYPE, {Memo("m")}, OkStr("M")},
      {"VALTYPE({})", OP_VALTYPE, {arr}, OkStr("A")},
      {"VALTYPE(NIL)", OP_VALTYPE, {Nil()}, OkStr("U")},
      {"WORD(5)", OP_WORD, {Int(5)}, Ok(IT_WORD, 5, 10)},
      {"WORD(7.9) truncates", OP_WORD, {Dbl(7.9, 0, 1)}, Ok(IT_WORD, 7, 0)},
      {"WORD('a') may not be substituted", OP_WORD, {Str("a")}, Fails(0x085B)},
  });
  // VALTYPE(WORD(5)) through both opcodes.
  Item* before = g_stackTop;
  Item five = Int(5);
  StackPushCopy(&five);
  ASSERT_EQ(CallOp(OP_WORD), 0);
  // Works directly on what WORD left on the stack, with no push in between, so the word's type tag
  // has to hold from one opcode to the next.
  ASSERT_EQ(CallOp(OP_VALTYPE), 0);
  ASSERT_EQ(g_stackTop, before + 1);
  EXPECT_EQ(TextOf(*g_stackTop), "N");
  g_stackTop = before;
}

// The empty date is day number 0, and each function gives it a neutral answer: 0 for the numeric
// ones, an empty name for CDOW and CMONTH, and blanks in the usual places for DTOS and DTOC, which
// keep their length of 8.
TEST_F(OpsTest, DateFunctions) {
  int32_t y2k = Jdn(2000, 1, 1);  // a Saturday
  int32_t d = Jdn(2024, 3, 5);    // a Tuesday
  // DOW counts from Sunday as 1, so Saturday is 7. CTOD puts the year 24 in 1924, so a 2024 date
  // does not survive DTOC followed by CTOD. The CDOW literal is split after \xE1 because the
  // following 'bad' are hex digits and would be read as part of the escape.
  CheckAll({
      {"DAY", OP_DAY, {Day(y2k)}, Ok(IT_INTEGER, 1, 3)},
      {"MONTH", OP_MONTH, {Day(d)}, Ok(IT_INTEGER, 3, 3)},
      {"YEAR", OP_YEAR, {Day(d)}, Ok(IT_INTEGER, 2024, 5)},
      {"DOW of a Saturday", OP_DOW, {Day(y2k)}, Ok(IT_INTEGER, 7, 2)},
      {"DOW of a Tuesday", OP_DOW, {Day(d)}, Ok(IT_INTEGER, 3, 2)},
      {"DAY of the empty date", OP_DAY, {Day(0)}, Ok(IT_INTEGER, 0, 3)},
      {"YEAR of the empty date", OP_YEAR, {Day(0)}, Ok(IT_INTEGER, 0, 5)},
      {"DOW of the empty date", OP_DOW, {Day(0)}, Ok(IT_INTEGER, 0, 2)},
      {"CDOW", OP_CDOW, {Day(y2k)}, OkStr("S\xE1" "bado")},
      {"CDOW of the empty date", OP_CDOW, {Day(0)}, OkStr("")},
      {"CMONTH", OP_CMONTH, {Day(d)}, OkStr("Marzo")},
      {"CMONTH of the empty date", OP_CMONTH, {Day(0)}, OkStr("")},
      {"DTOS", OP_DTOS, {Day(d)}, OkStr("20240305")},
      {"DTOS of the empty date", OP_DTOS, {Day(0)}, OkStr("        ")},
      {"DTOC", OP_DTOC, {Day(d)}, OkStr("03/05/24")},
      {"DTOC of the empty date", OP_DTOC, {Day(0)}, OkStr("  /  /  ")},
      {"CTOD('03/05/24')", OP_CTOD, {Str("03/05/24")}, Ok(IT_DATE, Jdn(1924, 3, 5))},
      {"CTOD('')", OP_CTOD, {Str("")}, Ok(IT_DATE, 0)},
      {"DAY(1)", OP_DAY, {Int(1)}, Fails(0x8872)},
      {"DOW('a')", OP_DOW, {Str("a")}, Fails(0x8873)},
      {"MONTH(NIL)", OP_MONTH, {Nil()}, Fails(0x8871)},
      {"YEAR(1.5)", OP_YEAR, {Dbl(1.5)}, Fails(0x8870)},
      {"CMONTH(1)", OP_CMONTH, {Int(1)}, Fails(0x8874)},
      {"CDOW(1)", OP_CDOW, {Int(1)}, Fails(0x8875)},
      {"DTOC('a')", OP_DTOC, {Str("a")}, Fails(0x8876)},
      {"CTOD(1)", OP_CTOD, {Int(1)}, Fails(0x8877)},
      {"DTOS(1)", OP_DTOS, {Int(1)}, Fails(0x8878)},
  });
}

// The three results are left on top of one another, so each step also shows that its opcode takes
// no arguments and adds exactly one item.
TEST_F(OpsTest, DateSecondsAndTimePushOneResult) {
  Item* before = g_stackTop;
  ASSERT_EQ(CallOp(OP_DATE), 0);
  ASSERT_EQ(g_stackTop, before + 1);
  EXPECT_EQ(g_stackTop->type, IT_DATE);
  EXPECT_EQ(g_stackTop->i, DateToday());

  ASSERT_EQ(CallOp(OP_SECONDS), 0);
  ASSERT_EQ(g_stackTop, before + 2);
  EXPECT_EQ(g_stackTop->type, IT_DOUBLE);
  EXPECT_EQ(g_stackTop->width, 0);
  EXPECT_EQ(g_stackTop->decimals, 2);
  // Kept in a local for the comparison with TIME's text further down.
  double secs = g_stackTop->d;
  EXPECT_GE(secs, 0.0);
  EXPECT_LT(secs, 86400.0);

  ASSERT_EQ(CallOp(OP_TIME), 0);
  ASSERT_EQ(g_stackTop, before + 3);
  ASSERT_EQ(g_stackTop->type, IT_STRING);
  std::string t = TextOf(*g_stackTop);
  // An assertion, because the indexing and substr calls below need all eight characters.
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(t[2], ':');
  EXPECT_EQ(t[5], ':');
  int h = std::stoi(t.substr(0, 2)), m = std::stoi(t.substr(3, 2)), s = std::stoi(t.substr(6, 2));
  EXPECT_LT(h, 24);
  EXPECT_LT(m, 60);
  EXPECT_LT(s, 60);
  // The clock moves on; the two readings are at most a few seconds apart
  // (or straddle midnight).
  double fromTime = h * 3600.0 + m * 60.0 + s;
  // TIME has whole seconds, so the fraction of SECONDS is dropped first: 45296.78 and '12:34:56'
  // both give 45296. After midnight the text restarts near 0 while secs is still close to 86400,
  // which the second condition accepts.
  EXPECT_TRUE(std::fabs(fromTime - std::floor(secs)) <= 5.0 || fromTime < 5.0);
  g_stackTop = before;
}

// AADD takes the array and the value, appends the value and leaves it as the result.
TEST_F(OpsTest, Aadd) {
  Item arr = Array(2);
  Item* before = g_stackTop;
  Item v = Memo("memo");
  StackPushCopy(&arr);
  StackPushCopy(&v);
  ASSERT_EQ(CallOp(OP_AADD), 0);
  ASSERT_EQ(g_stackTop, before + 1);
  EXPECT_EQ(g_stackTop->type, IT_STRING) << "the result is the value as a plain string";
  EXPECT_EQ(TextOf(*g_stackTop), "memo");
  // The opcode was given a copy of the item, yet arr sees the new length, so both copies refer to
  // one array.
  ASSERT_EQ(ArrayLength(&arr), 3u);
  Item e;
  // Elements count from 1, so the new one after the original two is number 3. The call returns 1
  // when it succeeds.
  ASSERT_EQ(ArrayGetItem(&arr, 3, IM_ANY, &e), 1);
  EXPECT_EQ(e.type, IT_STRING);
  // The element shares the memo's text object; only the memo flag was dropped on the way in.
  EXPECT_EQ(e.obj, v.obj);
  g_stackTop = before;

  // Growth past the capacity keeps every element.
  for (int i = 0; i < 200; ++i) {
    Item n = Int(i);
    StackPushCopy(&arr);
    StackPushCopy(&n);
    ASSERT_EQ(CallOp(OP_AADD), 0);
    EXPECT_EQ(g_stackTop->i, i);
    // Without this each round would leave its result behind and the stack would grow by 200 items.
    g_stackTop = before;
  }
  // Two original elements, the memo text and the 200 integers.
  ASSERT_EQ(ArrayLength(&arr), 203u);
  for (int i = 0; i < 200; ++i) {
    // The first three places are taken, so integer i sits at 4 + i, from 4 up to 203.
    ASSERT_EQ(ArrayGetItem(&arr, 4 + i, IM_ANY, &e), 1);
    EXPECT_EQ(e.i, i);
  }
  CheckAll({{"AADD('a', 1)", OP_AADD, {Str("a"), Int(1)}, Fails(0x907B)}});
}

TEST_F(OpsTest, ScreenPosition) {
  EXPECT_EQ(g_screenRow, 0);
  EXPECT_EQ(g_screenCol, 0);
  // The rows form a sequence: each ROW or COL reads what the last successful SETPOS stored, so
  // moving or adding a row changes later answers. SETPOS returns its first argument, not the
  // stored row: 65537 comes back whole while the row becomes 1, as 65537 is 65536 + 1. If either
  // argument is wrong neither coordinate moves, so the column stays 4 and not 9.
  CheckAll({
      {"ROW() at start", OP_ROW, {}, Ok(IT_INTEGER, 0, 10)},
      {"SETPOS(3, 4) is 3", OP_SETPOS, {Int(3), Int(4)}, Ok(IT_INTEGER, 3, 10)},
      {"ROW()", OP_ROW, {}, Ok(IT_INTEGER, 3, 10)},
      {"COL()", OP_COL, {}, Ok(IT_INTEGER, 4, 10)},
      {"SETPOS('a', 4) changes nothing", OP_SETPOS, {Str("a"), Int(9)}, OkStr("a")},
      {"ROW() after it", OP_ROW, {}, Ok(IT_INTEGER, 3, 10)},
      {"COL() after it", OP_COL, {}, Ok(IT_INTEGER, 4, 10)},
      {"SETPOS(5.9, 6.2) truncates", OP_SETPOS, {Dbl(5.9, 0, 1), Dbl(6.2, 0, 1)}, Ok(IT_INTEGER, 5, 0)},
      {"ROW() = 5", OP_ROW, {}, Ok(IT_INTEGER, 5, 10)},
      {"COL() = 6", OP_COL, {}, Ok(IT_INTEGER, 6, 10)},
      {"SETPOS(65537, 2) keeps the low 16 bits", OP_SETPOS, {Int(65537), Int(2)}, Ok(IT_INTEGER, 65537, 10)},
      {"ROW() = 1", OP_ROW, {}, Ok(IT_INTEGER, 1, 10)},
  });
}

TEST_F(OpsTest, ScreenPositionStartsAtZeroInEveryInstance) {
  // The previous test moved it; a new instance starts at 0, 0 again. Move it
  // here too and check again after a restart within the test.
  Item r = Int(7), c = Int(8);
  StackPushCopy(&r);
  StackPushCopy(&c);
  ASSERT_EQ(CallOp(OP_SETPOS), 0);
  g_stackTop = base;
  // Shows that the move took effect; otherwise finding 0 after the restart would mean nothing.
  EXPECT_EQ(g_screenRow, 7);
  // The position lives in globals, which outlast an instance within one process, so the zeros
  // below have to come from the restart itself.
  Stop();
  Start();
  EXPECT_EQ(g_screenRow, 0);
  EXPECT_EQ(g_screenCol, 0);
}

TEST_F(OpsTest, FunctionOpcodesAreInstalledAndTheOthersAreNot) {
  // The function table starts at opcode kCoreOps, hence the subtraction. The loop relies on the
  // opcodes from OP_AADD to OP_YEAR having no gaps: an unused number among them would hold
  // OpInvalid and fail.
  for (int op = OP_AADD; op <= OP_YEAR; ++op) EXPECT_NE(g_funcOps[op - kCoreOps], &OpInvalid) << op;
  for (int op : {OP_COL, OP_ROW, OP_SETPOS}) EXPECT_NE(g_funcOps[op - kCoreOps], &OpInvalid) << op;
  // TRANSFORM and the reserved screen opcodes are not this file's business.
  for (int op : {140, 141, 142, 143, 147, 149, 200, 201, 202, 203, 204, 207})
    EXPECT_EQ(g_funcOps[op - kCoreOps], &OpInvalid) << op;
}

}  // namespace
