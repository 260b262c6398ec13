// The steps of ordinary loop bodies the threaded loop runs at once (a
// local's remainder by a literal compared with a literal and the jump; MOD
// and PUSHDBL; comparisons of integers and doubles on the stack; a local
// plus or minus a literal into a local; a local compared with a literal or
// a local and the jump), against the same pcode run instruction by
// instruction through the handlers: every case leaves the same items, bit
// for bit, and raises the same errors with the same operands (the error
// block logs each one and substitutes .F.).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "builtins/settings.h"
#include "core/mem.h"
#include "vm/vm.h"
#include "support/xbtest.h"

namespace {

const char* kForms = R"(module B
sym SETUP
sym FORMS
sym HANDLER
sym LOG
sym ERRORBLOCK native
sym GENCODE
sym SUBCODE
sym OPERATION
sym ARGS

proc SETUP
  PUSHSYM LOG MPUBLIC 1
  ARRAYGEN 0 POPMEMVAR LOG
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    locals e
    FRAME 1 0
    PUSHSYMNIL HANDLER
    PUSHLOCAL e
    FUNCTION 1
    ENDBLOCK
  }
  DO 1
  ENDPROC
end

; HANDLER(e): {gencode, subcode, operation, args} into LOG; .F. substituted
proc HANDLER
  locals e
  FRAME 1 0
  PUSHMEMVAR LOG
  PUSHSYM GENCODE PUSHLOCAL e SEND 0
  PUSHSYM SUBCODE PUSHLOCAL e SEND 0
  PUSHSYM OPERATION PUSHLOCAL e SEND 0
  PUSHSYM ARGS PUSHLOCAL e SEND 0
  ARRAYGEN 4 AADD POP
  FALSE POPRETVAL
  ENDPROC
end

; FORMS(x, y): the marks of the branches not taken, values made, and the
; errors logged meanwhile.
proc FORMS
  locals x y r z
  FRAME 2 2
  ARRAYGEN 0 POPLOCAL r
  ; remainders by literals compared with literals, then the jump
  LINE 1
  PUSHLOCAL x PUSHINT 3 MOD ZERO EXACTEQ JUMPFALSE m1
  PUSHLOCAL r ONE AADD POP
m1:
  PUSHLOCAL x PUSHINT 3 MOD ONE EQ JUMPTRUE m2
  PUSHLOCAL r PUSHINT 2 AADD POP
m2:
  PUSHLOCAL x PUSHINT -7 MOD PUSHINT -2 NE JUMPFALSE m3
  PUSHLOCAL r PUSHINT 3 AADD POP
m3:
  PUSHLOCAL x PUSHINT 5 MOD PUSHINT 2 LT JUMPFALSE m4
  PUSHLOCAL r PUSHINT 4 AADD POP
m4:
  PUSHLOCAL x PUSHINT 32767 MOD PUSHINT -1 GE JUMPTRUE m5
  PUSHLOCAL r PUSHINT 5 AADD POP
m5:
  PUSHLOCAL x PUSHINT -32768 MOD ZERO LE JUMPFALSE m6
  PUSHLOCAL r PUSHINT 6 AADD POP
m6:
  PUSHLOCAL x ONE MOD ZERO GT JUMPTRUE m7
  PUSHLOCAL r PUSHINT 7 AADD POP
m7:
  ; a divisor of 0 (the error) and of -1 (MOD's own)
  PUSHLOCAL x ZERO MOD ZERO EXACTEQ JUMPFALSE m8
  PUSHLOCAL r PUSHINT 8 AADD POP
m8:
  PUSHLOCAL x ONE NEGATE MOD ZERO EXACTEQ JUMPFALSE m9
  PUSHLOCAL r PUSHINT 9 AADD POP
m9:
  PUSHLOCAL x PUSHINT -1 MOD ZERO EXACTEQ JUMPFALSE m10
  PUSHLOCAL r PUSHINT 10 AADD POP
m10:
  ; a remainder by a local: MOD then the comparison
  PUSHLOCAL x PUSHLOCAL y MOD ZERO EXACTEQ JUMPFALSE m11
  PUSHLOCAL r PUSHINT 11 AADD POP
m11:
  ; the values: remainders, literal doubles, comparisons on the stack
  PUSHLOCAL r PUSHLOCAL x PUSHINT 3 MOD AADD POP
  PUSHLOCAL r PUSHLOCAL x PUSHLOCAL y MOD AADD POP
  PUSHLOCAL r PUSHLOCAL y PUSHINT -4 MOD AADD POP
  PUSHLOCAL r PUSHDBL 2.5 6 1 AADD POP
  PUSHLOCAL r PUSHDBL -0.125 0 3 PUSHLOCAL x PLUS AADD POP
  PUSHLOCAL r PUSHLOCAL x PUSHLOCAL y EXACTEQ AADD POP
  PUSHLOCAL r PUSHLOCAL x PUSHLOCAL y EQ AADD POP
  PUSHLOCAL r PUSHLOCAL x PUSHLOCAL y NE AADD POP
  PUSHLOCAL r PUSHLOCAL x PUSHLOCAL y LT AADD POP
  PUSHLOCAL r PUSHLOCAL x PUSHLOCAL y LE AADD POP
  PUSHLOCAL r PUSHLOCAL y PUSHLOCAL x GT AADD POP
  PUSHLOCAL r PUSHLOCAL y PUSHLOCAL x GE AADD POP
  PUSHLOCAL r PUSHLOCAL y PUSHDBL 2.5 EXACTEQ AADD POP
  PUSHLOCAL r PUSHLOCAL y PUSHINT 7 NE AADD POP
  ; a local plus or minus a literal into a local
  LINE 2
  PUSHLOCAL y ONE MINUS POPLOCAL z
  PUSHLOCAL r PUSHLOCAL z AADD POP
  PUSHLOCAL y PUSHINT 3 PLUS POPLOCAL z
  PUSHLOCAL r PUSHLOCAL z AADD POP
  PUSHLOCAL x ONE MINUS POPLOCAL z
  PUSHLOCAL r PUSHLOCAL z AADD POP
  PUSHLOCAL x ONE PLUS POPLOCAL z
  PUSHLOCAL r PUSHLOCAL z AADD POP
  ; a local compared with a literal or a local, then the jump
  PUSHLOCAL y PUSHINT 1000 GT JUMPFALSE c1
  PUSHLOCAL r PUSHINT 21 AADD POP
c1:
  PUSHLOCAL y PUSHINT -3 LE JUMPTRUE c2
  PUSHLOCAL r PUSHINT 22 AADD POP
c2:
  PUSHLOCAL y PUSHLOCAL x LT JUMPFALSE c3
  PUSHLOCAL r PUSHINT 23 AADD POP
c3:
  PUSHLOCAL y PUSHLOCAL x GE JUMPTRUE c4
  PUSHLOCAL r PUSHINT 24 AADD POP
c4:
  PUSHLOCAL y PUSHDBL 2.5 GE JUMPFALSE c5
  PUSHLOCAL r PUSHINT 25 AADD POP
c5:
  PUSHLOCAL x PUSHLOCAL y LE JUMPFALSE c6
  PUSHLOCAL r PUSHINT 26 AADD POP
c6:
  PUSHLOCAL r PUSHMEMVAR LOG AADD POP
  ARRAYGEN 0 POPMEMVAR LOG
  PUSHLOCAL r POPRETVAL
  ENDPROC
end
)";

using xbtest::Dbl;
using xbtest::Int;

struct Case {
  const char* what;
  Item x, y;
};

TEST(BodyForms, GiveWhatTheHandlersGive) {
  xbtest::Program p({kForms});
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  p.Call("SETUP");
  memcpy(NewString(3), "abc", 3);
  Item text = *RETURN_ITEM;
  CellNew(&text);
  Item nil;
  ItemSetNil(&nil);
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  std::vector<Case> cases = {
      {"small integers", Int(7), Int(3)},
      {"a multiple of 3", Int(9, 3), Int(-4)},
      {"negative", Int(-7), Int(2, 0)},
      {"zero", Int(0), Int(0)},
      {"the least integer", Int(INT32_MIN), Int(-1)},
      {"the greatest integer", Int(INT32_MAX), Int(INT32_MAX)},
      {"the step leaves the integers", Int(INT32_MIN), Int(INT32_MAX - 2)},
      {"the steps reach the edges", Int(INT32_MIN + 1), Int(INT32_MAX - 3)},
      {"an integer and a double", Int(12), Dbl(2.5, 6, 1)},
      {"decimals beyond 9", Int(12), Dbl(2000.25, 0, 12)},
      {"a double equal to the integer", Int(3), Dbl(3.0, 10, 0)},
      {"a negative double", Int(-3), Dbl(-3.0, 0, 2)},
      {"a NaN", Int(1), Dbl(kNaN, 0, 2)},
      {"an infinity", Int(1), Dbl(-kInf, 0, 0)},
      {"a double counter", Dbl(7.0, 0, 1), Int(3)},
      {"two doubles", Dbl(-7.5, 0, 1), Dbl(1001.0, 0, 0)},
      {"a NaN counter", Dbl(kNaN, 0, 0), Dbl(kNaN, 0, 3)},
      {"a text on the right", Int(4), text},
      {"a text", text, Int(4)},
      {"NIL", nil, nil},
  };
  for (uint16_t decimals : {2, 7}) {
    g_set.decimals = decimals;
    for (const Case& c : cases) {
      g_vmTableOnly = false;
      std::string own = xbtest::ItemBytes(p.Call("FORMS", {c.x, c.y}));
      g_vmTableOnly = true;
      std::string table = xbtest::ItemBytes(p.Call("FORMS", {c.x, c.y}));
      g_vmTableOnly = false;
      EXPECT_EQ(own, table) << c.what << ", decimals " << decimals;
    }
  }
  g_set.decimals = 2;
}

// A few results for themselves: the branches taken, the remainder's type,
// the double step's decimals, the error of a divisor of 0.
TEST(BodyForms, Values) {
  xbtest::Program p({kForms});
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  p.Call("SETUP");
  Item r = p.Call("FORMS", {Int(7), Dbl(2000.25, 0, 12)});
  std::vector<Item> e(ArrayLength(&r));
  for (uint32_t k = 1; k <= e.size(); ++k) ArrayGetItem(&r, k, IM_ANY, &e[k - 1]);
  // 7 % 3 is 1 (not 0: JUMPFALSE taken; = 1: JUMPTRUE taken), 7 % -7 is
  // 0, which is not -2: the first mark is the third.
  ASSERT_GE(e.size(), 4u);
  EXPECT_EQ(e[0].type, IT_INTEGER);
  EXPECT_EQ(e[0].i, 3);
  // The remainder of 7 by 3 is a double 1 with the decimals setting's
  // decimals and no width; the step of a double with 12 decimals keeps 9.
  bool sawRemainder = false, sawStep = false;
  for (const Item& it : e) {
    if (it.type == IT_DOUBLE && it.d == 1.0 && it.decimals == 2 && it.width == 0) sawRemainder = true;
    if (it.type == IT_DOUBLE && it.d == 1999.25 && it.decimals == 9 && it.width == 0) sawStep = true;
  }
  EXPECT_TRUE(sawRemainder);
  EXPECT_TRUE(sawStep);
  // The log, last: the divisor of 0 failed, as MOD with 7 and 0, and then
  // the comparison of the .F. substituted for it with 0.
  const Item& log = e.back();
  ASSERT_EQ(log.type, IT_ARRAY);
  ASSERT_EQ(ArrayLength(&log), 2u);
  Item entry, op, args, a2;
  ArrayGetItem(&log, 1, IM_ANY, &entry);
  ArrayGetItem(&entry, 3, IM_ANY, &op);
  EXPECT_EQ(xbtest::Text(op), "%");
  ArrayGetItem(&entry, 4, IM_ANY, &args);
  ASSERT_EQ(ArrayLength(&args), 2u);
  // (MOD's error path hands on its operands as the doubles it made of them)
  Item a1;
  ArrayGetItem(&args, 1, IM_ANY, &a1);
  ArrayGetItem(&args, 2, IM_ANY, &a2);
  ASSERT_TRUE((a1.type | a2.type) & IM_NUMERIC);
  EXPECT_EQ(a1.type == IT_DOUBLE ? a1.d : double(a1.i), 7.0);
  EXPECT_EQ(a2.type == IT_DOUBLE ? a2.d : double(a2.i), 0.0);
  ArrayGetItem(&log, 2, IM_ANY, &entry);
  ArrayGetItem(&entry, 3, IM_ANY, &op);
  EXPECT_EQ(xbtest::Text(op), "==");
}

}  // namespace
