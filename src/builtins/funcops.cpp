// The general function opcodes (155..197: AADD, ASC, AT, the date functions,
// EMPTY, the numeric functions and the operators %, ^ and $, the string
// functions, STR, SUBSTR, VAL, VALTYPE, WORD) and the screen position (COL,
// ROW, SETPOS). Layer: builtins. Calls core/ (items, NewString, arrays), the
// string, number and date routines of builtins/, and os/ for the local time.
// Nothing here raises: a handler with a wrong argument returns its status
// word and leaves the stack exactly as it found it.
//
// Handler conventions (every handler):
//  - arguments are on the stack, the last one on top; the result replaces the
//    first argument and the others are dropped;
//  - a new string is built in the return item (NewString) and then copied
//    over the first argument; a result equal to an argument is that argument;
//  - arguments are validated before anything changes; numeric arguments are
//    read by truncation (integers wanted) or widened (doubles wanted).
#include "builtins/funcops.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "builtins/dates.h"
#include "builtins/numbers.h"
#include "builtins/settings.h"
#include "builtins/strings.h"
#include "core/item.h"
#include "os/os.h"
#include "vm/opcodes.h"
#include "vm/operators.h"
#include "vm/vm.h"

uint16_t g_screenRow = 0;
uint16_t g_screenCol = 0;

namespace {

// Operation indexes (names of the error system's table).
enum : uint8_t {
  OPN_MOD = 21, OPN_POWER = 24, OPN_INT = 26, OPN_WORD = 27, OPN_MIN = 28, OPN_MAX = 29, OPN_ROUND = 30,
  OPN_LOG = 31, OPN_EXP = 32, OPN_SQRT = 33, OPN_VAL = 34, OPN_STR = 35, OPN_TRIM = 36, OPN_LTRIM = 37,
  OPN_UPPER = 38, OPN_LOWER = 39, OPN_CHR = 40, OPN_SPACE = 41, OPN_REPLICATE = 42, OPN_ASC = 43,
  OPN_AT = 44, OPN_INSTR = 45, OPN_SUBSTR = 46, OPN_LEN = 47, OPN_YEAR = 48, OPN_MONTH = 49, OPN_DAY = 50,
  OPN_DOW = 51, OPN_CMONTH = 52, OPN_CDOW = 53, OPN_DTOC = 54, OPN_CTOD = 55, OPN_DTOS = 56,
  OPN_AADD = 59, OPN_LEFT = 60,
};

constexpr uint16_t Arg1(uint8_t op) { return OpStatus(op, GEN_ARGUMENT, 1); }
constexpr uint16_t Arg2(uint8_t op) { return OpStatus(op, GEN_ARGUMENT, 2); }
constexpr uint16_t Arg3(uint8_t op) { return OpStatus(op, GEN_ARGUMENT, 3); }

static_assert(Arg2(OPN_AADD) == 0x907B && Arg1(OPN_ASC) == 0x886B && Arg2(OPN_AT) == 0x906C);
static_assert(Arg1(OPN_CDOW) == 0x8875 && Arg1(OPN_CHR) == 0x8868 && Arg1(OPN_CMONTH) == 0x8874);
static_assert(Arg1(OPN_CTOD) == 0x8877 && Arg1(OPN_DAY) == 0x8872 && Arg1(OPN_DOW) == 0x8873);
static_assert(Arg1(OPN_DTOC) == 0x8876 && Arg1(OPN_DTOS) == 0x8878 && Arg1(OPN_EXP) == 0x8860);
static_assert(Arg2(OPN_POWER) == 0x9058 && Arg2(OPN_INSTR) == 0x906D && Arg1(OPN_INT) == 0x885A);
static_assert(Arg2(OPN_LEFT) == 0x907C && Arg1(OPN_LEN) == 0x886F && Arg1(OPN_LOG) == 0x885F);
static_assert(Arg1(OPN_LOWER) == 0x8867 && Arg1(OPN_LTRIM) == 0x8865 && Arg2(OPN_MAX) == 0x905D);
static_assert(Arg2(OPN_MIN) == 0x905C && Arg2(OPN_MOD) == 0x9055 && Arg1(OPN_MONTH) == 0x8871);
static_assert(Arg2(OPN_REPLICATE) == 0x906A && Arg2(OPN_ROUND) == 0x905E && Arg1(OPN_SPACE) == 0x8869);
static_assert(Arg1(OPN_SQRT) == 0x8861 && Arg1(OPN_STR) == 0x8863 && Arg2(OPN_STR) == 0x9063);
static_assert(Arg3(OPN_STR) == 0x9863 && Arg2(OPN_SUBSTR) == 0x906E && Arg3(OPN_SUBSTR) == 0x986E);
static_assert(Arg1(OPN_TRIM) == 0x8864 && Arg1(OPN_UPPER) == 0x8866 && Arg1(OPN_VAL) == 0x8862);
static_assert(OpStatus(OPN_WORD, GEN_ARGUMENT, 1, false) == 0x085B && Arg1(OPN_YEAR) == 0x8870);
static_assert(OpStatus(OPN_MOD, GEN_ZERODIV, 2) == 0x9155);

// ---- argument helpers ----------------------------------------------------------

inline bool IsStr(const Item* it) { return ItemIsString(it); }
inline bool IsNum(const Item* it) { return it->type == IT_INTEGER || it->type == IT_DOUBLE; }

// A numeric argument read as an integer (a double truncated toward zero).
inline int32_t NumLong(const Item* it) { return it->type == IT_INTEGER ? it->i : OpTruncLong(it->d); }
// A numeric argument read as a double.
inline double NumDouble(const Item* it) { return it->type == IT_DOUBLE ? it->d : double(it->i); }

// The first of the top n items (the one the result replaces).
inline Item* FirstArg(int n) { return g_stackTop - (n - 1); }

// The result is the first argument itself: drop the others.
inline void KeepFirst(Item* first) {
  ItemClearMemo(first);  // a result is a plain value, never a field's memo
  g_stackTop = first;
}

// The result is the string just built in the return item.
inline void TakeReturn(Item* first) {
  *first = *RETURN_ITEM;
  g_stackTop = first;
}

// A new string copied from bytes (which must stay reachable: they belong to
// an argument on the stack or to static text) over the first argument.
void StringResult(Item* first, const char* bytes, uint32_t len) {
  char* text = NewString(len);
  if (len) memcpy(text, bytes, len);
  TakeReturn(first);
}

inline void DoubleResult(Item* first, double v, uint16_t decimals) {
  ItemSetDouble(first, v, 0, decimals);
  g_stackTop = first;
}

inline void LongResult(Item* first, int32_t v, uint16_t width = 10) {
  ItemSetLong(first, v, width);
  g_stackTop = first;
}

inline void LogicalResult(Item* first, bool v) {
  ItemSetLogical(first, v);
  g_stackTop = first;
}

// Pushes a new result for the opcodes without arguments.
inline Item* PushResult() { return StackPushRaw(); }

// ---- arrays and general ---------------------------------------------------------

uint16_t FnAadd() {
  Item* v = g_stackTop;
  Item* a = v - 1;
  if (a->type != IT_ARRAY) return Arg2(OPN_AADD);
  ItemClearMemo(v);
  ArrayResize(a, 1);
  ArraySetItem(a, ArrayLength(a), v);
  *a = *v;
  g_stackTop = a;
  return 0;
}

uint16_t FnEmpty() {
  Item* x = g_stackTop;
  bool empty;
  switch (x->type) {
    case IT_INTEGER:
    case IT_DATE:
    case IT_LOGICAL:
      empty = x->i == 0;
      break;
    case IT_DOUBLE:
      empty = x->d == 0.0;
      break;
    case IT_STRING:
    case IT_MEMO: {
      uint32_t n = ItemStrLen(x);
      empty = LeadingBlanks(ItemStrText(x), n) == n;
      break;
    }
    case IT_BLOCK:
      empty = false;
      break;
    case IT_ARRAY:
      empty = ArrayLength(x) == 0;
      break;
    default:
      empty = true;
      break;
  }
  LogicalResult(x, empty);
  return 0;
}

uint16_t FnValtype() {
  Item* x = g_stackTop;
  const char* letter;
  switch (x->type) {
    case IT_WORD:
    case IT_INTEGER:
    case IT_DOUBLE: letter = "N"; break;
    case IT_DATE: letter = "D"; break;
    case IT_LOGICAL: letter = "L"; break;
    case IT_STRING: letter = "C"; break;
    case IT_MEMO: letter = "M"; break;
    case IT_BLOCK: letter = "B"; break;
    case IT_ARRAY: letter = ArrayGetClass(x) ? "O" : "A"; break;
    default: letter = "U"; break;
  }
  StringResult(x, letter, 1);
  return 0;
}

uint16_t FnLen() {
  Item* x = g_stackTop;
  if (IsStr(x)) {
    LongResult(x, int32_t(ItemStrLen(x)));
    return 0;
  }
  if (x->type == IT_ARRAY) {
    LongResult(x, int32_t(ArrayLength(x)));
    return 0;
  }
  return Arg1(OPN_LEN);
}

uint16_t FnWord() {
  Item* n = g_stackTop;
  if (!IsNum(n)) return OpStatus(OPN_WORD, GEN_ARGUMENT, 1, false);
  int32_t v = NumLong(n);
  n->type = IT_WORD;
  n->decimals = 0;
  n->i = v;
  n->u2 = 0;
  return 0;
}

// ---- strings ----------------------------------------------------------------------

uint16_t FnAsc() {
  Item* s = g_stackTop;
  if (!IsStr(s)) return Arg1(OPN_ASC);
  int32_t c = ItemStrLen(s) ? int32_t(uint8_t(ItemStrText(s)[0])) : 0;
  LongResult(s, c);
  return 0;
}

// Left-to-right scan for t in s; a failed partial match restarts one past
// where it began. Returns the 1-based position, 0 when absent or t is empty.
uint32_t Search(const char* t, uint32_t m, const char* s, uint32_t n) {
  if (m == 0 || m > n) return 0;
  uint32_t pos = 0, matched = 0;
  while (pos < n && matched < m) {
    if (s[pos] == t[matched]) {
      ++pos;
      ++matched;
    } else {
      pos = pos - matched + 1;
      matched = 0;
    }
  }
  return matched == m ? pos - m + 1 : 0;
}

uint16_t FnAt() {
  Item* s = g_stackTop;
  Item* t = s - 1;
  if (!IsStr(t) || !IsStr(s)) return Arg2(OPN_AT);
  uint32_t at = Search(ItemStrText(t), ItemStrLen(t), ItemStrText(s), ItemStrLen(s));
  LongResult(t, int32_t(at));
  return 0;
}

uint16_t FnInstr() {
  Item* s = g_stackTop;
  Item* t = s - 1;
  if (!IsStr(t) || !IsStr(s)) return Arg2(OPN_INSTR);
  uint32_t at = Search(ItemStrText(t), ItemStrLen(t), ItemStrText(s), ItemStrLen(s));
  LogicalResult(t, at != 0);
  return 0;
}

uint16_t FnChr() {
  Item* n = g_stackTop;
  if (!IsNum(n)) return Arg1(OPN_CHR);
  char c = char(uint8_t(uint32_t(NumLong(n)) & 0xFF));
  char* text = NewString(1);
  text[0] = c;
  TakeReturn(n);
  return 0;
}

uint16_t FnLeft() {
  Item* n = g_stackTop;
  Item* s = n - 1;
  if (!IsStr(s) || !IsNum(n)) return Arg2(OPN_LEFT);
  int32_t k = NumLong(n);
  uint32_t len = ItemStrLen(s);
  if (k <= 0)
    StringResult(s, "", 0);
  else if (uint32_t(k) >= len)
    KeepFirst(s);
  else
    StringResult(s, ItemStrText(s), uint32_t(k));
  return 0;
}

// The 0-based start of SUBSTR for a 1-based (or negative, from the end) index.
uint32_t SubstrStart(int32_t i, uint32_t len) {
  int64_t start;
  if (i > 0)
    start = int64_t(i) - 1 > int64_t(len) ? int64_t(len) : int64_t(i) - 1;
  else if (i < 0)
    start = int64_t(i) + int64_t(len);
  else
    start = 0;
  return start < 0 ? 0 : uint32_t(start);
}

uint16_t FnSubstr2() {
  Item* i = g_stackTop;
  Item* s = i - 1;
  if (!IsStr(s) || !IsNum(i)) return Arg2(OPN_SUBSTR);
  uint32_t len = ItemStrLen(s);
  uint32_t start = SubstrStart(NumLong(i), len);
  if (start == 0)
    KeepFirst(s);
  else
    StringResult(s, ItemStrText(s) + start, len - start);
  return 0;
}

uint16_t FnSubstr3() {
  Item* n = g_stackTop;
  Item* i = n - 1;
  Item* s = n - 2;
  if (!IsStr(s) || !IsNum(i) || !IsNum(n)) return Arg3(OPN_SUBSTR);
  uint32_t len = ItemStrLen(s);
  uint32_t start = SubstrStart(NumLong(i), len);
  int32_t want = NumLong(n);
  uint32_t count = want < 0 ? 0 : uint32_t(want);
  if (count > len - start) count = len - start;
  if (start == 0 && count == len)
    KeepFirst(s);
  else
    StringResult(s, ItemStrText(s) + start, count);
  return 0;
}

uint16_t FnTrim() {
  Item* s = g_stackTop;
  if (!IsStr(s)) return Arg1(OPN_TRIM);
  uint32_t len = ItemStrLen(s);
  uint32_t keep = TrimRightLength(ItemStrText(s), len);
  if (keep == len)
    KeepFirst(s);
  else
    StringResult(s, ItemStrText(s), keep);
  return 0;
}

uint16_t FnLtrim() {
  Item* s = g_stackTop;
  if (!IsStr(s)) return Arg1(OPN_LTRIM);
  uint32_t len = ItemStrLen(s);
  uint32_t skip = LeadingBlanks(ItemStrText(s), len);
  if (skip == 0)
    KeepFirst(s);
  else
    StringResult(s, ItemStrText(s) + skip, len - skip);
  return 0;
}

uint16_t CaseCopy(bool upper, uint16_t status) {
  Item* s = g_stackTop;
  if (!IsStr(s)) return status;
  uint32_t len = ItemStrLen(s);
  char* text = NewString(len);
  if (upper)
    StrUpper(text, ItemStrText(s), len);
  else
    StrLower(text, ItemStrText(s), len);
  TakeReturn(s);
  return 0;
}

uint16_t FnUpper() { return CaseCopy(true, Arg1(OPN_UPPER)); }
uint16_t FnLower() { return CaseCopy(false, Arg1(OPN_LOWER)); }

uint16_t FnReplicate() {
  Item* n = g_stackTop;
  Item* s = n - 1;
  if (!IsStr(s) || !IsNum(n)) return Arg2(OPN_REPLICATE);
  int32_t times = NumLong(n);
  uint32_t len = ItemStrLen(s);
  if (times <= 0) {
    StringResult(s, "", 0);
    return 0;
  }
  if (len == 0 || times == 1) {
    KeepFirst(s);
    return 0;
  }
  uint64_t total = uint64_t(len) * uint32_t(times);
  if (total > kStrResultMax) return OpStatus(OPN_REPLICATE, GEN_STROVERFLOW, 2);
  const char* src = ItemStrText(s);
  char* text = NewString(uint32_t(total));
  if (len == 1) {
    memset(text, src[0], uint32_t(total));
  } else {
    // Copy once, then double the filled part.
    memcpy(text, src, len);
    uint32_t filled = len;
    while (filled < total) {
      uint32_t chunk = uint32_t(total) - filled < filled ? uint32_t(total) - filled : filled;
      memcpy(text + filled, text, chunk);
      filled += chunk;
    }
  }
  TakeReturn(s);
  return 0;
}

uint16_t FnSpace() {
  Item* n = g_stackTop;
  if (!IsNum(n)) return Arg1(OPN_SPACE);
  int32_t count = NumLong(n);
  if (count <= 0) {
    StringResult(n, "", 0);
    return 0;
  }
  if (uint32_t(count) > kStrResultMax) return OpStatus(OPN_SPACE, GEN_STROVERFLOW, 1);
  char* text = NewString(uint32_t(count));
  memset(text, ' ', uint32_t(count));
  TakeReturn(n);
  return 0;
}

// ---- numbers ------------------------------------------------------------------------

// A floating-point function of one numeric argument: width 0, the decimals
// setting. No domain check is made: the IEEE result stands.
uint16_t MathFn(double (*fn)(double), uint16_t status) {
  Item* n = g_stackTop;
  if (!IsNum(n)) return status;
  DoubleResult(n, fn(NumDouble(n)), g_set.decimals);
  return 0;
}

double Exp(double x) { return std::exp(x); }
double Log(double x) { return std::log(x); }
double Sqrt(double x) { return std::sqrt(x); }  // a negative argument gives a NaN

uint16_t FnExp() { return MathFn(Exp, Arg1(OPN_EXP)); }
uint16_t FnLog() { return MathFn(Log, Arg1(OPN_LOG)); }
uint16_t FnSqrt() { return MathFn(Sqrt, Arg1(OPN_SQRT)); }

uint16_t FnInt() {
  Item* n = g_stackTop;
  if (!IsNum(n)) return Arg1(OPN_INT);
  if (n->type == IT_INTEGER) return 0;
  double x = n->d;
  if (std::isinf(x) || std::isnan(x)) return 0;
  double t;
  if (std::fabs(x) >= 4503599627370496.0) {
    // 2^52 and beyond every double is a whole number already; the nudge
    // below would only move it to the next representable value.
    t = x;
  } else {
    // Nudged by one part in 2^52 so that products such as 0.29 * 100 (just
    // below 29) truncate to the intended whole number. The volatile store
    // rounds to a double whatever the precision of the FPU registers.
    volatile double nudged = x * 1.0000000000000002;
    t = std::trunc(nudged);
  }
  ItemSetDouble(n, t, 0, 0);  // a double stays a double: width 0, no decimals
  return 0;
}

uint16_t FnPower() {
  Item* e = g_stackTop;
  Item* b = e - 1;
  if (!IsNum(b) || !IsNum(e)) return Arg2(OPN_POWER);
  OpToDouble(b);
  OpToDouble(e);
  double r;
  if (b->d == 0.0)
    r = 0.0;
  else if (e->d == 0.0)
    r = 1.0;
  else
    r = std::pow(b->d, e->d);
  DoubleResult(b, r, g_set.decimals);
  return 0;
}

// % of anything but two integers with a divisor other than 0 and -1.
__attribute__((noinline)) uint16_t ModGeneral() {
  Item* y = g_stackTop;
  Item* x = y - 1;
  if (!IsNum(x) || !IsNum(y)) return Arg2(OPN_MOD);
  OpToDouble(x);
  OpToDouble(y);
  if (y->d == 0.0) return OpStatus(OPN_MOD, GEN_ZERODIV, 2);
  double a = x->d, b = y->d, r;
  if (a == 0.0 || !std::isfinite(a))
    r = 0.0;
  else if (!std::isfinite(b))
    r = a;
  else {
    // Each step rounded to a double (volatile), so that the result does not
    // depend on the precision of the floating-point unit's registers.
    volatile double q = a / b;
    volatile double p = b * std::trunc(q);
    r = a - p;
  }
  DoubleResult(x, r, g_set.decimals);
  return 0;
}

uint16_t FnMod() {
  Item* y = g_stackTop;
  // Two integers first. The double steps of ModGeneral are exact on them
  // (the quotient of two 32-bit integers is never within a rounding of the
  // next whole number) and give the integer remainder as a double, with the
  // dividend's sign and +0 for none: that is what this gives. Divisors 0
  // (the error) and -1 (INT32_MIN % -1 would trap) go the general way.
  if (y->type == IT_INTEGER && y[-1].type == IT_INTEGER) {
    int32_t d = y->i;
    if (uint32_t(d) + 1u > 1u) {
      double r = double(y[-1].i % d);
      // What DoubleResult writes (width 0, the decimals setting), the
      // header as two words.
      const uint32_t head[2] = {IT_DOUBLE, g_set.decimals};
      memcpy(y - 1, head, sizeof head);
      y[-1].d = r;
      g_stackTop = y - 1;
      return 0;
    }
  }
  return ModGeneral();
}

// MIN and MAX: the first item is the result; only its value is replaced (its
// width and decimals stay) when the second is smaller (MIN) or larger (MAX).
__attribute__((noinline)) uint16_t MinMaxGeneral(bool wantMax, uint16_t status) {
  Item* b = g_stackTop;
  Item* a = b - 1;
  if (a->type != b->type) {
    if (!IsNum(a) || !IsNum(b)) return status;
    OpToDouble(a);
    OpToDouble(b);
  }
  int c;
  switch (a->type) {
    case IT_INTEGER:
    case IT_DATE:
    case IT_LOGICAL:
      c = a->i < b->i ? -1 : (a->i > b->i ? 1 : 0);
      break;
    case IT_DOUBLE:
      c = a->d < b->d ? -1 : (a->d > b->d ? 1 : 0);
      break;
    default:
      return status;
  }
  if (wantMax ? c < 0 : c > 0) {
    a->u = b->u;  // the 8-byte payload, copied as raw bits
    a->u2 = b->u2;
  }
  g_stackTop = a;
  return 0;
}

// Two numbers first (a mixed pair promoted as MinMaxGeneral promotes it),
// then MinMaxGeneral.
inline uint16_t MinMax(bool wantMax, uint16_t status) {
  Item* b = g_stackTop;
  Item* a = b - 1;
  if (!IsNum(a) || !IsNum(b)) return MinMaxGeneral(wantMax, status);
  bool second;
  if (a->type == IT_INTEGER && b->type == IT_INTEGER) {
    second = wantMax ? a->i < b->i : a->i > b->i;
  } else {
    OpToDouble(a);
    OpToDouble(b);
    second = wantMax ? a->d < b->d : a->d > b->d;
  }
  if (second) {
    a->u = b->u;  // the payload's raw bits, as MinMaxGeneral copies them
    a->u2 = b->u2;
  }
  g_stackTop = a;
  return 0;
}

uint16_t FnMax() { return MinMax(true, Arg2(OPN_MAX)); }
uint16_t FnMin() { return MinMax(false, Arg2(OPN_MIN)); }
uint16_t FnMaxGeneral() { return MinMaxGeneral(true, Arg2(OPN_MAX)); }
uint16_t FnMinGeneral() { return MinMaxGeneral(false, Arg2(OPN_MIN)); }

uint16_t FnRound() {
  Item* d = g_stackTop;
  Item* n = d - 1;
  if (!IsNum(n) || !IsNum(d)) return Arg2(OPN_ROUND);
  OpToDouble(n);
  int16_t places = int16_t(uint32_t(NumLong(d)) & 0xFFFF);
  if (n->d == 0.0) {
    g_stackTop = n;
    return 0;
  }
  DoubleResult(n, NumRound(n->d, places), places < 0 ? 0 : uint16_t(places));
  return 0;
}

// A width argument of STR: its low 16 bits, 10 when not positive.
uint16_t StrWidth(const Item* w) {
  int16_t v = int16_t(uint32_t(NumLong(w)) & 0xFFFF);
  return v <= 0 ? 10 : uint16_t(v);
}

// Formats the number n in width w with d decimals into a new string over n.
void StrFormat(Item* n, uint16_t w, uint16_t d) {
  bool isLong = n->type == IT_INTEGER;
  int32_t lv = isLong ? n->i : 0;
  double dv = isLong ? 0.0 : n->d;
  char* text = NewString(w);
  if (isLong)
    NumFormatLong(text, lv, w, d);
  else
    NumFormatDouble(dv, w, d, text);
  TakeReturn(n);
}

uint16_t FnStr1() {
  Item* n = g_stackTop;
  if (!IsNum(n)) return Arg1(OPN_STR);
  if (n->width == 0) NumberWidth(n);
  StrFormat(n, n->width, n->type == IT_DOUBLE ? n->decimals : 0);
  return 0;
}

uint16_t FnStr2() {
  Item* w = g_stackTop;
  Item* n = w - 1;
  if (!IsNum(n) || !IsNum(w)) return Arg2(OPN_STR);
  uint16_t width = StrWidth(w);
  g_stackTop = n;
  StrFormat(n, width, 0);
  return 0;
}

uint16_t FnStr3() {
  Item* d = g_stackTop;
  Item* w = d - 1;
  Item* n = d - 2;
  if (!IsNum(n) || !IsNum(w) || !IsNum(d)) return Arg3(OPN_STR);
  uint16_t width = StrWidth(w);
  int32_t dec = NumLong(d);
  if (dec < 0) dec = 0;
  if (width < dec + 1) dec = width - 1;
  g_stackTop = n;
  StrFormat(n, width, uint16_t(dec));
  return 0;
}

uint16_t FnVal() {
  Item* s = g_stackTop;
  if (!IsStr(s)) return Arg1(OPN_VAL);
  uint32_t len = ItemStrLen(s);
  double v = 0.0;
  uint16_t width = 0, decimals = 0;
  NumTextInfo(ItemStrText(s), len, &v, &width, &decimals);
  if (decimals == 0 && len < 10)
    ItemSetLong(s, OpTruncLong(v), 10);
  else
    ItemSetDouble(s, v, width, decimals);
  return 0;
}

// ---- dates and time ---------------------------------------------------------------------

uint16_t FnDate() {
  ItemSetDate(PushResult(), DateToday());
  return 0;
}

uint16_t FnCtod() {
  Item* s = g_stackTop;
  if (!IsStr(s)) return Arg1(OPN_CTOD);
  ItemSetDate(s, DateFromText(ItemStrText(s), ItemStrLen(s)));
  return 0;
}

enum DatePart { DP_DAY, DP_MONTH, DP_YEAR, DP_DOW };

uint16_t DatePartFn(DatePart part, uint16_t width, uint16_t status) {
  Item* d = g_stackTop;
  if (d->type != IT_DATE) return status;
  const CalDate* c = DateDecode(d->i);
  uint16_t v = part == DP_DAY ? c->day : part == DP_MONTH ? c->month : part == DP_YEAR ? c->year : c->dow;
  LongResult(d, v, width);
  return 0;
}

uint16_t FnDay() { return DatePartFn(DP_DAY, 3, Arg1(OPN_DAY)); }
uint16_t FnMonth() { return DatePartFn(DP_MONTH, 3, Arg1(OPN_MONTH)); }
uint16_t FnYear() { return DatePartFn(DP_YEAR, 5, Arg1(OPN_YEAR)); }
uint16_t FnDow() { return DatePartFn(DP_DOW, 2, Arg1(OPN_DOW)); }

uint16_t FnCdow() {
  Item* d = g_stackTop;
  if (d->type != IT_DATE) return Arg1(OPN_CDOW);
  const char* name = DayName(DateDecode(d->i)->dow);
  StringResult(d, name, uint32_t(strlen(name)));
  return 0;
}

uint16_t FnCmonth() {
  Item* d = g_stackTop;
  if (d->type != IT_DATE) return Arg1(OPN_CMONTH);
  const char* name = MonthName(DateDecode(d->i)->month);
  StringResult(d, name, uint32_t(strlen(name)));
  return 0;
}

uint16_t FnDtoc() {
  Item* d = g_stackTop;
  if (d->type != IT_DATE) return Arg1(OPN_DTOC);
  char buf[32];
  memset(buf, 0, sizeof buf);
  DateToText(buf, d->i);
  StringResult(d, buf, uint32_t(strlen(buf)));
  return 0;
}

uint16_t FnDtos() {
  Item* d = g_stackTop;
  if (d->type != IT_DATE) return Arg1(OPN_DTOS);
  char buf[8];
  DateToDigits(buf, d->i);
  StringResult(d, buf, 8);
  return 0;
}

uint16_t FnSeconds() {
  OsTime t;
  OsLocalTime(&t);
  double s = double(t.hour) * 3600.0 + double(t.minute) * 60.0 + double(t.second) + double(t.millis) / 1000.0;
  ItemSetDouble(PushResult(), s, 0, 2);
  return 0;
}

uint16_t FnTime() {
  OsTime t;
  OsLocalTime(&t);
  char buf[16];
  snprintf(buf, sizeof buf, "%02u:%02u:%02u", unsigned(t.hour % 100), unsigned(t.minute % 100),
           unsigned(t.second % 100));
  char* text = NewString(8);
  memcpy(text, buf, 8);
  StackPushCopy(RETURN_ITEM);
  return 0;
}

// ---- screen position ----------------------------------------------------------------------

uint16_t FnCol() {
  ItemSetLong(PushResult(), g_screenCol);
  return 0;
}

uint16_t FnRow() {
  ItemSetLong(PushResult(), g_screenRow);
  return 0;
}

// SETPOS(r, c): the row argument stays as the result.
uint16_t FnSetpos() {
  Item* c = g_stackTop;
  Item* r = c - 1;
  if (IsNum(r) && IsNum(c)) {
    OpToLong(r);
    OpToLong(c);
    g_screenRow = uint16_t(uint32_t(r->i) & 0xFFFF);
    g_screenCol = uint16_t(uint32_t(c->i) & 0xFFFF);
  }
  g_stackTop = r;
  return 0;
}

}  // namespace

OpGeneralPath BuiltinsOpGeneral(uint8_t opcode) {
  switch (opcode) {
    case OP_MOD: return ModGeneral;
    case OP_MIN: return FnMinGeneral;
    case OP_MAX: return FnMaxGeneral;
    default: return nullptr;
  }
}

void BuiltinsInstallOps() {
  // The screen position starts at 0, 0 with every run-time instance.
  g_screenRow = 0;
  g_screenCol = 0;

  struct Entry {
    uint8_t op;
    OpHandler fn;
  };
  static const Entry kTable[] = {
      {OP_AADD, FnAadd},       {OP_ASC, FnAsc},         {OP_AT, FnAt},         {OP_CDOW, FnCdow},
      {OP_CHR, FnChr},         {OP_CMONTH, FnCmonth},   {OP_CTOD, FnCtod},     {OP_DATE, FnDate},
      {OP_DAY, FnDay},         {OP_DOW, FnDow},         {OP_DTOC, FnDtoc},     {OP_DTOS, FnDtos},
      {OP_EMPTY, FnEmpty},     {OP_EXP, FnExp},         {OP_POWER, FnPower},   {OP_INSTR, FnInstr},
      {OP_INT, FnInt},         {OP_LEFT, FnLeft},       {OP_LEN, FnLen},       {OP_LOG, FnLog},
      {OP_LOWER, FnLower},     {OP_LTRIM, FnLtrim},     {OP_MAX, FnMax},       {OP_MIN, FnMin},
      {OP_MOD, FnMod},         {OP_MONTH, FnMonth},     {OP_REPLICATE, FnReplicate},
      {OP_ROUND, FnRound},     {OP_SECONDS, FnSeconds}, {OP_SPACE, FnSpace},   {OP_SQRT, FnSqrt},
      {OP_STR1, FnStr1},       {OP_STR2, FnStr2},       {OP_STR3, FnStr3},     {OP_SUBSTR2, FnSubstr2},
      {OP_SUBSTR3, FnSubstr3}, {OP_TIME, FnTime},       {OP_TRIM, FnTrim},     {OP_UPPER, FnUpper},
      {OP_VAL, FnVal},         {OP_VALTYPE, FnValtype}, {OP_WORD, FnWord},     {OP_YEAR, FnYear},
      {OP_COL, FnCol},         {OP_ROW, FnRow},         {OP_SETPOS, FnSetpos},
  };
  for (const Entry& e : kTable) g_funcOps[e.op - kCoreOps] = e.fn;
}
