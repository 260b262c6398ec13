// The operator instructions: ABS, NOT, NEGATE, INC, DEC, AND, OR, the
// arithmetic operators PLUS, MINUS, MULT, DIV and the six comparisons. Each
// works on the top one or two items of the evaluation stack (the left operand
// below the top), leaves its result in place of the left operand and drops
// the right one. Layer: vm. Calls core/ (items, NewString), builtins/ for the
// settings record and the collation (StrCompare); nothing here raises: a
// failing handler returns its status word with the operands still in place.
//
// Type rules in brief:
//  - Mixed numeric-like operands (integer, double, date) are promoted: the
//    operand that is not a double becomes one (0 decimals, width kept).
//  - Integer sums and differences are computed in 64 bits; a result outside
//    the integer range of the operator becomes a double.
//  - PLUS, MINUS and the comparisons treat a memo as a string (the memo flag
//    is cleared on both operands first).
//  - The comparisons, PLUS and MINUS decide their common operands (two
//    integers, an integer/double mix, two strings of one length) in a short
//    front, with what the general path behind it gives them
//    (VmOperatorGeneral hands out the general paths for tests).
#include <cmath>
#include <cstring>

#include "builtins/settings.h"
#include "builtins/strings.h"
#include "core/item.h"
#include "vm/opcodes.h"
#include "vm/operators.h"
#include "vm/vm.h"

namespace {

// Operation indexes of the operators (names of the error system's table).
enum : uint8_t {
  OPN_EXACTEQ = 6, OPN_EQ = 7, OPN_NE = 8, OPN_LT = 9, OPN_LE = 10, OPN_GT = 11, OPN_GE = 12,
  OPN_NOT = 13, OPN_AND = 14, OPN_OR = 15, OPN_NEGATE = 16, OPN_PLUS = 17, OPN_MINUS = 18,
  OPN_MULT = 19, OPN_DIV = 20, OPN_INC = 22, OPN_DEC = 23, OPN_ABS = 25,
};

constexpr uint16_t kStAbs = OpStatus(OPN_ABS, GEN_ARGUMENT, 1);
constexpr uint16_t kStNot = OpStatus(OPN_NOT, GEN_ARGUMENT, 1);
constexpr uint16_t kStNegate = OpStatus(OPN_NEGATE, GEN_ARGUMENT, 1);
constexpr uint16_t kStInc = OpStatus(OPN_INC, GEN_ARGUMENT, 1);
constexpr uint16_t kStDec = OpStatus(OPN_DEC, GEN_ARGUMENT, 1);
constexpr uint16_t kStAnd = OpStatus(OPN_AND, GEN_ARGUMENT, 2);
constexpr uint16_t kStOr = OpStatus(OPN_OR, GEN_ARGUMENT, 2);
constexpr uint16_t kStPlus = OpStatus(OPN_PLUS, GEN_ARGUMENT, 2);
constexpr uint16_t kStMinus = OpStatus(OPN_MINUS, GEN_ARGUMENT, 2);
constexpr uint16_t kStMult = OpStatus(OPN_MULT, GEN_ARGUMENT, 2);
constexpr uint16_t kStDiv = OpStatus(OPN_DIV, GEN_ARGUMENT, 2);
constexpr uint16_t kStDivZero = OpStatus(OPN_DIV, GEN_ZERODIV, 2);
constexpr uint16_t kStPlusOverflow = OpStatus(OPN_PLUS, GEN_STROVERFLOW, 2);
constexpr uint16_t kStMinusOverflow = OpStatus(OPN_MINUS, GEN_STROVERFLOW, 2);
static_assert(kStAbs == 0x8859 && kStNot == 0x884D && kStNegate == 0x8850);
static_assert(kStInc == 0x8856 && kStDec == 0x8857 && kStAnd == 0x904E && kStOr == 0x904F);
static_assert(kStPlus == 0x9051 && kStMinus == 0x9052 && kStMult == 0x9053 && kStDiv == 0x9054);
static_assert(kStDivZero == 0x9154);

constexpr uint16_t kMaxDecimals = 9;

inline uint16_t MaxDecimals(const Item* a, const Item* b) {
  uint16_t d = a->decimals > b->decimals ? a->decimals : b->decimals;
  return d > kMaxDecimals ? kMaxDecimals : d;
}

inline bool IsNumLike(uint16_t type) { return type == IT_INTEGER || type == IT_DOUBLE || type == IT_DATE; }
inline bool IsIntOrDouble(uint16_t type) { return type == IT_INTEGER || type == IT_DOUBLE; }
// An integer or double operand's value as a double.
inline double AsDouble(const Item* it) { return it->type == IT_DOUBLE ? it->d : double(it->i); }

// Mixed-type promotion of two operands of different types: both numeric-like
// become doubles (true); anything else is refused (false, nothing changed).
inline bool Promote(Item* l, Item* r) {
  if (!IsNumLike(l->type) || !IsNumLike(r->type)) return false;
  OpToDouble(l);
  OpToDouble(r);
  return true;
}

// The binary result replaces the left operand; the right one is dropped.
inline void DropRight(Item* l) { g_stackTop = l; }

inline void SetResultDouble(Item* it, double v, uint16_t width, uint16_t decimals) {
  ItemSetDouble(it, v, width, decimals);
}

// Date moved by a 32-bit count of days (wrap-around arithmetic, no UB).
inline int32_t DayAdd(int32_t day, int32_t delta) { return int32_t(uint32_t(day) + uint32_t(delta)); }

// ---- unary operators ---------------------------------------------------------

uint16_t OpAbs() {
  Item* it = g_stackTop;
  if (it->type == IT_INTEGER) {
    if (it->i < 0) {
      if (it->i == INT32_MIN) {
        // Its magnitude has no 32-bit form: the result is the double.
        uint16_t w = it->width;
        ItemSetDouble(it, 2147483648.0, w, 0);
      } else {
        it->i = -it->i;
      }
    }
    return 0;
  }
  if (it->type == IT_DOUBLE) {
    if (it->d < 0.0) it->d = -it->d;
    return 0;
  }
  return kStAbs;
}

uint16_t OpNot() {
  Item* it = g_stackTop;
  if (it->type != IT_LOGICAL) return kStNot;
  it->i = it->i == 0 ? 1 : 0;
  return 0;
}

uint16_t OpNegate() {
  Item* it = g_stackTop;
  if (it->type == IT_INTEGER) {
    if (it->i == INT32_MIN)
      ItemSetDouble(it, 2147483648.0, 0, 0);
    else
      it->i = -it->i;
    it->width = 0;
    return 0;
  }
  if (it->type == IT_DOUBLE) {
    it->d = -it->d;
    it->width = 0;
    return 0;
  }
  return kStNegate;
}

uint16_t OpIncDec(int32_t step, uint16_t status) {
  Item* it = g_stackTop;
  if (it->type == IT_INTEGER || it->type == IT_DATE) {
    int64_t v = int64_t(it->i) + step;
    if (v >= INT32_MIN && v <= INT32_MAX) {
      it->i = int32_t(v);
    } else {
      uint16_t w = it->width;
      ItemSetDouble(it, double(v), w, 0);
    }
    return 0;
  }
  if (it->type == IT_DOUBLE) {
    it->d += double(step);
    return 0;
  }
  return status;
}

uint16_t OpInc() { return OpIncDec(1, kStInc); }
uint16_t OpDec() { return OpIncDec(-1, kStDec); }

// ---- logical operators -------------------------------------------------------

uint16_t OpAnd() {
  Item* r = g_stackTop;
  Item* l = r - 1;
  if (l->type != IT_LOGICAL || r->type != IT_LOGICAL) return kStAnd;
  l->i = l->i & r->i;
  DropRight(l);
  return 0;
}

uint16_t OpOr() {
  Item* r = g_stackTop;
  Item* l = r - 1;
  if (l->type != IT_LOGICAL || r->type != IT_LOGICAL) return kStOr;
  l->i = l->i | r->i;
  DropRight(l);
  return 0;
}

// ---- PLUS and MINUS ------------------------------------------------------------

// Concatenation of two strings into the return item, then over the left
// operand. trimmed: MINUS moves the left's trailing blanks to the end.
uint16_t Concat(Item* l, Item* r, bool trimmed, uint16_t overflow) {
  uint32_t m = ItemStrLen(l);
  uint32_t n = ItemStrLen(r);
  if (uint64_t(m) + n > kStrResultMax) return overflow;
  if (!trimmed) {
    StringConcat(l, r);
    *l = *RETURN_ITEM;
    DropRight(l);
    return 0;
  }
  const char* a = ItemStrText(l);
  const char* b = ItemStrText(r);
  uint32_t keep = TrimRightLength(a, m);
  // NewString may collect: both operands stay on the stack, so their texts
  // stay where they are.
  char* text = NewString(m + n);
  memcpy(text, a, keep);
  memcpy(text + keep, b, n);
  if (keep < m) memset(text + keep + n, ' ', m - keep);
  *l = *RETURN_ITEM;
  DropRight(l);
  return 0;
}

// Two numbers of which one is a double, as the promotion and the double
// case of PLUS and MINUS make them: width 0, the larger decimals (an integer
// has none), at most kMaxDecimals.
inline bool MixedNumbers(const Item* l, const Item* r) {
  return (l->type == IT_DOUBLE && IsIntOrDouble(r->type)) || (l->type == IT_INTEGER && r->type == IT_DOUBLE);
}
inline uint16_t MixedDecimals(const Item* l, const Item* r) {
  uint16_t a = l->type == IT_DOUBLE ? l->decimals : 0;
  uint16_t b = r->type == IT_DOUBLE ? r->decimals : 0;
  uint16_t d = a > b ? a : b;
  return d > kMaxDecimals ? kMaxDecimals : d;
}

// PLUS for every pair of operands (OpPlus decides the common ones first).
__attribute__((noinline)) uint16_t PlusGeneral() {
  Item* r = g_stackTop;
  Item* l = r - 1;
  ItemClearMemo(l);
  ItemClearMemo(r);
  if (l->type == IT_DATE) {
    if (r->type == IT_INTEGER || r->type == IT_DATE) {
      l->i = DayAdd(l->i, r->i);
      DropRight(l);
      return 0;
    }
    if (r->type == IT_DOUBLE) {
      l->i = DayAdd(l->i, OpTruncLong(r->d));
      DropRight(l);
      return 0;
    }
  }
  if (l->type != r->type && !Promote(l, r)) return kStPlus;
  switch (l->type) {
    case IT_INTEGER: {
      int64_t sum = int64_t(l->i) + int64_t(r->i);
      if (sum < INT32_MAX && sum >= INT32_MIN)
        l->i = int32_t(sum);  // the left's width stays
      else
        SetResultDouble(l, double(sum), 0, g_set.decimals);
      break;
    }
    case IT_DOUBLE:
      SetResultDouble(l, l->d + r->d, 0, MaxDecimals(l, r));
      break;
    case IT_STRING:
      return Concat(l, r, false, kStPlusOverflow);
    default:
      return kStPlus;
  }
  DropRight(l);
  return 0;
}

// MINUS for every pair of operands (OpMinus decides the common ones first).
__attribute__((noinline)) uint16_t MinusGeneral() {
  Item* r = g_stackTop;
  Item* l = r - 1;
  ItemClearMemo(l);
  ItemClearMemo(r);
  if (l->type == IT_DATE) {
    if (r->type == IT_INTEGER) {
      l->i = DayAdd(l->i, int32_t(0u - uint32_t(r->i)));
      DropRight(l);
      return 0;
    }
    if (r->type == IT_DATE) {
      int64_t days = int64_t(l->i) - int64_t(r->i);
      if (days >= INT32_MIN && days <= INT32_MAX)
        ItemSetLong(l, int32_t(days));
      else
        SetResultDouble(l, double(days), 0, 0);
      DropRight(l);
      return 0;
    }
    if (r->type == IT_DOUBLE) {
      l->i = DayAdd(l->i, int32_t(0u - uint32_t(OpTruncLong(r->d))));
      DropRight(l);
      return 0;
    }
  }
  if (l->type != r->type && !Promote(l, r)) return kStMinus;
  switch (l->type) {
    case IT_INTEGER: {
      int64_t diff = int64_t(l->i) - int64_t(r->i);
      if (diff > INT32_MIN && diff <= INT32_MAX) {
        l->i = int32_t(diff);
      } else {
        uint16_t w = l->width;
        SetResultDouble(l, double(diff), w, MaxDecimals(l, r));
      }
      break;
    }
    case IT_DOUBLE:
      SetResultDouble(l, l->d - r->d, 0, MaxDecimals(l, r));
      break;
    case IT_STRING:
      return Concat(l, r, true, kStMinusOverflow);
    default:
      return kStMinus;
  }
  DropRight(l);
  return 0;
}

// Two integers whose sum or difference stays an integer (the left's width
// stays), and the integer/double mixes, before the general path.
uint16_t OpPlus() {
  Item* r = g_stackTop;
  Item* l = r - 1;
  if (l->type == IT_INTEGER && r->type == IT_INTEGER) {
    int32_t sum;
    if (!__builtin_add_overflow(l->i, r->i, &sum) && sum != INT32_MAX) {
      l->i = sum;
      DropRight(l);
      return 0;
    }
  } else if (MixedNumbers(l, r)) {
    SetResultDouble(l, AsDouble(l) + AsDouble(r), 0, MixedDecimals(l, r));
    DropRight(l);
    return 0;
  }
  return PlusGeneral();
}

uint16_t OpMinus() {
  Item* r = g_stackTop;
  Item* l = r - 1;
  if (l->type == IT_INTEGER && r->type == IT_INTEGER) {
    int32_t diff;
    if (!__builtin_sub_overflow(l->i, r->i, &diff) && diff != INT32_MIN) {
      l->i = diff;
      DropRight(l);
      return 0;
    }
  } else if (MixedNumbers(l, r)) {
    SetResultDouble(l, AsDouble(l) - AsDouble(r), 0, MixedDecimals(l, r));
    DropRight(l);
    return 0;
  }
  return MinusGeneral();
}

// ---- MULT and DIV ----------------------------------------------------------------

// Operand checks shared by MULT and DIV: an integer left operand becomes a
// double before the right one is looked at (and stays so if the right fails).
bool MulDivOperands(Item* l, Item* r) {
  if (l->type != IT_INTEGER && l->type != IT_DOUBLE) return false;
  OpToDouble(l);
  if (r->type != IT_INTEGER && r->type != IT_DOUBLE) return false;
  OpToDouble(r);
  return true;
}

uint16_t OpMult() {
  Item* r = g_stackTop;
  Item* l = r - 1;
  if (!MulDivOperands(l, r)) return kStMult;
  uint32_t dec = uint32_t(l->decimals) + r->decimals;
  SetResultDouble(l, l->d * r->d, 0, uint16_t(dec > kMaxDecimals ? kMaxDecimals : dec));
  DropRight(l);
  return 0;
}

uint16_t OpDiv() {
  Item* r = g_stackTop;
  Item* l = r - 1;
  if (!MulDivOperands(l, r)) return kStDiv;
  if (r->d == 0.0) return kStDivZero;
  SetResultDouble(l, l->d / r->d, 0, g_set.decimals);
  DropRight(l);
  return 0;
}

// ---- comparisons -------------------------------------------------------------------

enum CmpKind { CMP_EXACTEQ, CMP_EQ, CMP_NE, CMP_LT, CMP_LE, CMP_GT, CMP_GE };

// The non-exact string order: the left is compared over the right's length
// unless the exact comparison setting is on; an empty right equals anything.
int StrOrder(const Item* l, const Item* r) {
  uint32_t m = ItemStrLen(l);
  uint32_t n = ItemStrLen(r);
  if (m == 0 || n == 0) {
    if (m == 0 && n == 0) return 0;
    return m == 0 ? -1 : 0;
  }
  int c = StrCompare(ItemStrText(l), ItemStrText(r), m, n);
  if (c != 0) return c;
  if (m == n) return 0;
  if (m < n) return -1;
  return g_set.exact ? 1 : 0;
}

// Exact string equality: same length and the same bytes.
bool StrSame(const Item* l, const Item* r) {
  uint32_t m = ItemStrLen(l);
  if (m != ItemStrLen(r)) return false;
  return m == 0 || memcmp(ItemStrText(l), ItemStrText(r), m) == 0;
}

inline bool Decide(CmpKind kind, int c) {
  switch (kind) {
    case CMP_EXACTEQ:
    case CMP_EQ: return c == 0;
    case CMP_NE: return c != 0;
    case CMP_LT: return c < 0;
    case CMP_LE: return c <= 0;
    case CMP_GT: return c > 0;
    case CMP_GE: return c >= 0;
  }
  return false;
}

inline int Sign32(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

uint16_t Compare(CmpKind kind, uint16_t status) {
  Item* r = g_stackTop;
  Item* l = r - 1;
  ItemClearMemo(l);
  ItemClearMemo(r);
  bool equality = kind == CMP_EXACTEQ || kind == CMP_EQ || kind == CMP_NE;
  bool result;
  if (l->type != r->type) {
    if (l->type == IT_NIL || r->type == IT_NIL) {
      if (!equality) return status;
      result = kind == CMP_NE;
      ItemSetLogical(l, result);
      DropRight(l);
      return 0;
    }
    if (!Promote(l, r)) return status;
  }
  switch (l->type) {
    case IT_NIL:
      if (!equality) return status;
      result = kind != CMP_NE;
      break;
    case IT_INTEGER:
    case IT_DATE:
    case IT_LOGICAL:
      result = Decide(kind, Sign32(l->i, r->i));
      break;
    case IT_DOUBLE: {
      double a = l->d, b = r->d;
      if (a != a || b != b)
        result = kind == CMP_NE;  // unordered: only <> holds
      else
        result = Decide(kind, a < b ? -1 : (a > b ? 1 : 0));
      break;
    }
    case IT_STRING:
      if (kind == CMP_EXACTEQ)
        result = StrSame(l, r);
      else
        result = Decide(kind, StrOrder(l, r));
      break;
    case IT_ARRAY:
      if (kind != CMP_EXACTEQ) return status;
      result = l->obj == r->obj;
      break;
    default:
      return status;
  }
  ItemSetLogical(l, result);
  DropRight(l);
  return 0;
}

// Two doubles, by the machine's own comparisons: unordered (a NaN on either
// side), only <> holds, as in the general path.
inline bool DecideDouble(CmpKind kind, double a, double b) {
  switch (kind) {
    case CMP_EXACTEQ:
    case CMP_EQ: return a == b;
    case CMP_NE: return a != b;
    case CMP_LT: return a < b;
    case CMP_LE: return a <= b;
    case CMP_GT: return a > b;
    case CMP_GE: return a >= b;
  }
  return false;
}

// Two strings (or memos) of the same length, where the exact setting and the
// left-over-the-right's-length rule change nothing: the common leading bytes
// are passed over here, and only a difference goes to the collation (== to
// none: any difference is one). The texts are read where they lie, without
// the terminating NUL that ItemStrText would make sure of. Anything else
// goes the general path. Kept apart so that the numeric cases before it
// need no saved registers.
template <CmpKind K, uint8_t Opn>
__attribute__((noinline)) uint16_t CompareOther() {
  Item* r = g_stackTop;
  Item* l = r - 1;
  uint32_t n = ItemStrLen(l);
  if (ItemIsString(l) && ItemIsString(r) && n == ItemStrLen(r)) {
    int c = 0;
    if (n) {
      const char* a = static_cast<const char*>(l->obj->data);
      const char* b = static_cast<const char*>(r->obj->data);
      uint32_t i = 0;
      while (i < n && a[i] == b[i]) ++i;
      if (i < n) c = K == CMP_EXACTEQ ? 1 : StrCompare(a + i, b + i, n - i, n - i);
    }
    ItemSetLogical(l, Decide(K, c));
    DropRight(l);
    return 0;
  }
  return Compare(K, OpStatus(Opn, GEN_ARGUMENT, 2));
}

// The common operands are decided before the general path is entered, each
// with the outcome the general path gives them: two integers; two numbers of
// which one is a double (compared as doubles, as the promotion would); then
// two strings of the same length (CompareOther).
template <CmpKind K, uint8_t Opn>
uint16_t CompareOp() {
  Item* r = g_stackTop;
  Item* l = r - 1;
  bool result;
  if (r->type == IT_INTEGER) {
    if (l->type == IT_INTEGER)
      result = Decide(K, Sign32(l->i, r->i));
    else if (l->type == IT_DOUBLE)
      result = DecideDouble(K, l->d, double(r->i));
    else
      return CompareOther<K, Opn>();
  } else if (r->type == IT_DOUBLE) {
    if (l->type == IT_DOUBLE)
      result = DecideDouble(K, l->d, r->d);
    else if (l->type == IT_INTEGER)
      result = DecideDouble(K, double(l->i), r->d);
    else
      return CompareOther<K, Opn>();
  } else {
    return CompareOther<K, Opn>();
  }
  ItemSetLogical(l, result);
  DropRight(l);
  return 0;
}

template <CmpKind K, uint8_t Opn>
uint16_t CompareGeneral() {
  return Compare(K, OpStatus(Opn, GEN_ARGUMENT, 2));
}

uint16_t OpExactEq() { return CompareOp<CMP_EXACTEQ, OPN_EXACTEQ>(); }
uint16_t OpEq() { return CompareOp<CMP_EQ, OPN_EQ>(); }
uint16_t OpNe() { return CompareOp<CMP_NE, OPN_NE>(); }
uint16_t OpLt() { return CompareOp<CMP_LT, OPN_LT>(); }
uint16_t OpLe() { return CompareOp<CMP_LE, OPN_LE>(); }
uint16_t OpGt() { return CompareOp<CMP_GT, OPN_GT>(); }
uint16_t OpGe() { return CompareOp<CMP_GE, OPN_GE>(); }

static_assert(OpStatus(OPN_EXACTEQ, GEN_ARGUMENT, 2) == 0x9046 && OpStatus(OPN_GE, GEN_ARGUMENT, 2) == 0x904C);

}  // namespace

OpGeneralPath VmOperatorGeneral(uint8_t opcode) {
  switch (opcode) {
    case OP_PLUS: return PlusGeneral;
    case OP_MINUS: return MinusGeneral;
    case OP_EXACTEQ: return CompareGeneral<CMP_EXACTEQ, OPN_EXACTEQ>;
    case OP_EQ: return CompareGeneral<CMP_EQ, OPN_EQ>;
    case OP_NE: return CompareGeneral<CMP_NE, OPN_NE>;
    case OP_LT: return CompareGeneral<CMP_LT, OPN_LT>;
    case OP_LE: return CompareGeneral<CMP_LE, OPN_LE>;
    case OP_GT: return CompareGeneral<CMP_GT, OPN_GT>;
    case OP_GE: return CompareGeneral<CMP_GE, OPN_GE>;
    default: return nullptr;
  }
}

void VmInstallOperators() {
  g_coreOps[OP_ABS] = OpAbs;
  g_coreOps[OP_AND] = OpAnd;
  g_coreOps[OP_OR] = OpOr;
  g_coreOps[OP_NOT] = OpNot;
  g_coreOps[OP_NEGATE] = OpNegate;
  g_coreOps[OP_INC] = OpInc;
  g_coreOps[OP_DEC] = OpDec;
  g_coreOps[OP_PLUS] = OpPlus;
  g_coreOps[OP_MINUS] = OpMinus;
  g_coreOps[OP_MULT] = OpMult;
  g_coreOps[OP_DIV] = OpDiv;
  g_coreOps[OP_EXACTEQ] = OpExactEq;
  g_coreOps[OP_EQ] = OpEq;
  g_coreOps[OP_NE] = OpNe;
  g_coreOps[OP_LT] = OpLt;
  g_coreOps[OP_LE] = OpLe;
  g_coreOps[OP_GT] = OpGt;
  g_coreOps[OP_GE] = OpGe;
}
