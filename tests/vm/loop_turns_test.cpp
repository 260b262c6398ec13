// FOR loops the threaded loop runs a turn at a time or several turns at
// once (a counter local stepped by a literal and tested against a local or
// literal limit; a body that only sums into a local), against the same pcode
// run instruction by instruction through the handlers: every case leaves
// the same items, bit for bit, and passes the service point as often.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/mem.h"
#include "errors/errors.h"
#include "vm/vm.h"
#include "support/xbtest.h"

namespace {

// Runs hand-written pcode loops twice, once with g_vmTableOnly off and once with it on, and
// demands the same result bytes and the same count of service calls. The program text below holds
// the procedures, whose results carry the sum and mostly also the counter's final value and other
// state that a shortcut could get wrong. The first test compares the two runs over a table of
// arguments, the second pins a few results to worked numbers, and the third checks that a
// collection due inside a loop is done there. The flag is global, so a test that sets it has to
// clear it again before anything else runs.
const char* kLoops = R"(module L
sym SUMUP
sym SUMDOWN
sym SUMLT
sym SUMGT
sym SUMLIT
sym ELEMS
sym CHANGE
sym FILL
sym STEPZERO
sym NOLINE
sym GCDUE
sym PROCLINE native

; SUMUP(from, to, s0): s := s0; FOR i := from TO to; s += i; NEXT
; -> {s, i, the line}
proc SUMUP
  locals from to s0 i s
  FRAME 3 2
  LINE 1
  PUSHLOCAL s0 POPLOCAL s
  PUSHLOCAL from POPLOCAL i
top:
  LOOPHOOK
  PUSHLOCAL i PUSHLOCAL to LE JUMPFALSE done
  LINE 2
  PUSHLOCAL s PUSHLOCAL i PLUS POPLOCAL s
  LINE 3
  PUSHLOCAL i ONE PLUS POPLOCAL i
  JUMP top
done:
  PUSHLOCAL s PUSHLOCAL i PUSHSYMNIL PROCLINE ZERO FUNCTION 1 ARRAYGEN 3 POPRETVAL
  ENDPROC
end

; SUMDOWN(from, to, s0): the same down by 1 (STEP -1 as the compiler
; writes it) with the limit a literal double, then down by 3 to `to`.
proc SUMDOWN
  locals from to s0 i s j
  FRAME 3 3
  PUSHLOCAL s0 POPLOCAL s
  PUSHLOCAL from POPLOCAL i
top:
  LOOPHOOK
  PUSHLOCAL i PUSHDBL -2147483650 10 0 GE JUMPFALSE done
  PUSHLOCAL s PUSHLOCAL i PLUS POPLOCAL s
  PUSHLOCAL i PUSHLOCAL to LE JUMPTRUE done
  PUSHLOCAL i ONE NEGATE PLUS POPLOCAL i
  JUMP top
done:
  PUSHLOCAL from POPLOCAL j
top2:
  LOOPHOOK
  PUSHLOCAL j PUSHLOCAL to GE JUMPFALSE done2
  PUSHLOCAL s PUSHLOCAL j PLUS POPLOCAL s
  PUSHLOCAL j PUSHINT 3 NEGATE PLUS POPLOCAL j
  JUMP top2
done2:
  PUSHLOCAL s PUSHLOCAL i PUSHLOCAL j ARRAYGEN 3 POPRETVAL
  ENDPROC
end

; SUMLT(from, x, s0): FOR i := from; i < 100 (a literal); i += 3: s += x
proc SUMLT
  locals from x s0 i s
  FRAME 3 2
  PUSHLOCAL s0 POPLOCAL s
  PUSHLOCAL from POPLOCAL i
top:
  LOOPHOOK
  PUSHLOCAL i PUSHINT 100 LT JUMPFALSE done
  PUSHLOCAL s PUSHLOCAL x PLUS POPLOCAL s
  PUSHLOCAL i PUSHINT 3 PLUS POPLOCAL i
  JUMP top
done:
  PUSHLOCAL s PUSHLOCAL i ARRAYGEN 2 POPRETVAL
  ENDPROC
end

; SUMLIT(from, s0): FOR i := from TO 40000.5 (a literal double); s += i
proc SUMLIT
  locals from s0 i s
  FRAME 2 2
  PUSHLOCAL s0 POPLOCAL s
  PUSHLOCAL from POPLOCAL i
top:
  LOOPHOOK
  PUSHLOCAL i PUSHDBL 40000.5 LE JUMPFALSE done
  PUSHLOCAL s PUSHLOCAL i PLUS POPLOCAL s
  PUSHLOCAL i ONE PLUS POPLOCAL i
  JUMP top
done:
  PUSHLOCAL s PUSHLOCAL i ARRAYGEN 2 POPRETVAL
  ENDPROC
end

; SUMGT(from, to, s0): FOR i := from; i > to; i -= 2: s += i
proc SUMGT
  locals from to s0 i s
  FRAME 3 2
  PUSHLOCAL s0 POPLOCAL s
  PUSHLOCAL from POPLOCAL i
top:
  LOOPHOOK
  PUSHLOCAL i PUSHLOCAL to GT JUMPFALSE done
  PUSHLOCAL s PUSHLOCAL i MINUS POPLOCAL s
  PUSHLOCAL i PUSHINT -2 PLUS POPLOCAL i
  JUMP top
done:
  PUSHLOCAL s PUSHLOCAL i ARRAYGEN 2 POPRETVAL
  ENDPROC
end

; ELEMS(a, n, s0): FOR i := 1 TO n; s += a[i]; NEXT, then the same with the
; index a local k that is not the counter.
proc ELEMS
  locals a n s0 i s k t
  FRAME 3 4
  PUSHLOCAL s0 POPLOCAL s
  ONE POPLOCAL i
top:
  LOOPHOOK
  PUSHLOCAL i PUSHLOCAL n LE JUMPFALSE done
  LINE 7
  PUSHLOCAL s PUSHLOCAL a PUSHLOCAL i ARRAYGET PLUS POPLOCAL s
  PUSHLOCAL i ONE PLUS POPLOCAL i
  JUMP top
done:
  PUSHLOCAL s0 POPLOCAL t
  PUSHLOCAL n POPLOCAL k
  ONE POPLOCAL i
top2:
  LOOPHOOK
  PUSHLOCAL i PUSHLOCAL n LE JUMPFALSE done2
  PUSHLOCAL t PUSHLOCAL a PUSHLOCAL k ARRAYGET PLUS POPLOCAL t
  PUSHLOCAL i ONE PLUS POPLOCAL i
  JUMP top2
done2:
  PUSHLOCAL s PUSHLOCAL i PUSHLOCAL t PUSHSYMNIL PROCLINE ZERO FUNCTION 1 ARRAYGEN 4 POPRETVAL
  ENDPROC
end

; FILL(a, b, n, v, k): FOR i := 1 TO n; a[i] := i; NEXT, then FOR i := n
; TO n / 2 STEP -1; b[i] := v; NEXT (the limit a double), then b[k] := i for
; i up to 3; -> {a, b, i, the line}
proc FILL
  locals a b n v k i half
  FRAME 5 2
  ONE POPLOCAL i
top:
  LOOPHOOK
  PUSHLOCAL i PUSHLOCAL n LE JUMPFALSE done
  LINE 9
  PUSHLOCAL i PUSHLOCAL a PUSHLOCAL i ARRAYPUT
  LINE 10
  PUSHLOCAL i ONE PLUS POPLOCAL i
  JUMP top
done:
  PUSHLOCAL n PUSHDBL 0.5 MULT POPLOCAL half
  PUSHLOCAL n POPLOCAL i
top2:
  LOOPHOOK
  PUSHLOCAL i PUSHLOCAL half GE JUMPFALSE done2
  PUSHLOCAL v PUSHLOCAL b PUSHLOCAL i ARRAYPUT
  PUSHLOCAL i ONE NEGATE PLUS POPLOCAL i
  JUMP top2
done2:
  ONE POPLOCAL i
top3:
  LOOPHOOK
  PUSHLOCAL i PUSHINT 3 LE JUMPFALSE done3
  PUSHLOCAL i PUSHLOCAL b PUSHLOCAL k ARRAYPUT
  PUSHLOCAL i ONE PLUS POPLOCAL i
  JUMP top3
done3:
  PUSHLOCAL a PUSHLOCAL b PUSHLOCAL i PUSHSYMNIL PROCLINE ZERO FUNCTION 1 ARRAYGEN 4 POPRETVAL
  ENDPROC
end

; CHANGE(n, s0, jump): a body that moves the counter (to `jump` at 3) and
; changes the limit (to 12.5 at 10): FOR i := 1 TO n; s += i; ...; NEXT
proc CHANGE
  locals n s0 jump i s
  FRAME 3 2
  PUSHLOCAL s0 POPLOCAL s
  ONE POPLOCAL i
top:
  LOOPHOOK
  PUSHLOCAL i PUSHLOCAL n LE JUMPFALSE done
  PUSHLOCAL s PUSHLOCAL i PLUS POPLOCAL s
  PUSHLOCAL i PUSHINT 3 EXACTEQ JUMPFALSE not3
  PUSHLOCAL jump POPLOCAL i
not3:
  PUSHLOCAL i PUSHINT 10 EXACTEQ JUMPFALSE step
  PUSHDBL 12.5 POPLOCAL n
step:
  PUSHLOCAL i ONE PLUS POPLOCAL i
  JUMP top
done:
  PUSHLOCAL s PUSHLOCAL i PUSHLOCAL n ARRAYGEN 3 POPRETVAL
  ENDPROC
end

; STEPZERO(from, to): FOR i := from TO to STEP 0 left after 5 turns
proc STEPZERO
  locals from to i k
  FRAME 2 2
  ZERO POPLOCAL k
  PUSHLOCAL from POPLOCAL i
top:
  LOOPHOOK
  PUSHLOCAL i PUSHLOCAL to LE JUMPFALSE done
  PUSHLOCAL k ONE PLUS POPLOCAL k
  PUSHLOCAL k PUSHINT 5 GE JUMPTRUE done
  PUSHLOCAL i ZERO PLUS POPLOCAL i
  JUMP top
done:
  PUSHLOCAL k PUSHLOCAL i ARRAYGEN 2 POPRETVAL
  ENDPROC
end

; NOLINE(n, s0): SUMUP without LINE and without LOOPHOOK
proc NOLINE
  locals n s0 i s
  FRAME 2 2
  PUSHLOCAL s0 POPLOCAL s
  ONE POPLOCAL i
top:
  PUSHLOCAL i PUSHLOCAL n LE JUMPFALSE done
  PUSHLOCAL s PUSHLOCAL i PLUS POPLOCAL s
  PUSHLOCAL i ONE PLUS POPLOCAL i
  JUMP top
done:
  PUSHLOCAL s PUSHLOCAL i ARRAYGEN 2 POPRETVAL
  ENDPROC
end

; GCDUE(n): FOR i := 1 TO n; x := SPACE(1,500,000) while i < 4; s += i;
; NEXT: the third text makes the collector due, and the loop head after it
; collects; nothing is made after the loop.
proc GCDUE
  locals n i x s
  FRAME 1 3
  PUSHDBL 0.5 POPLOCAL s
  ONE POPLOCAL i
top:
  LOOPHOOK
  PUSHLOCAL i PUSHLOCAL n LE JUMPFALSE done
  PUSHLOCAL i PUSHINT 4 GE JUMPTRUE sum
  PUSHDBL 1500000 10 0 SPACE POPLOCAL x
sum:
  PUSHLOCAL s PUSHLOCAL i PLUS POPLOCAL s
  PUSHLOCAL i ONE PLUS POPLOCAL i
  JUMP top
done:
  NIL POPLOCAL x
  PUSHLOCAL s POPRETVAL
  ENDPROC
end
)";

using xbtest::Int;

// Takes two arguments and fixes the width at 0, since these cases vary the decimals alone. The
// decimals matter as much as the value here, because they are part of the item that the byte
// comparison sees.
Item Dbl(double v, uint16_t decimals) {
  Item it;
  ItemSetDouble(&it, v, 0, decimals);
  return it;
}

// Counts the service calls of one run. It is shared by the handler and the comparing test, so it
// has to be set to 0 before each run whose count is read.
uint32_t s_services = 0;
// The entry passed in is ignored: the count of calls is the whole result, and the handler makes no
// items that could disturb the loop under test.
void CountService(EventEntry*) { ++s_services; }

// One call to compare. The arguments stand in the order of the procedure's locals line, so
// {Int(1), Int(10), Int(0)} for SUMUP means from 1, to 10, s0 0; the last field appears just in
// failure messages.
struct Case {
  const char* proc;
  std::vector<Item> args;
  const char* what;
};

// Each case runs with the flag off, then on, and the two results are compared as bytes rather than
// as numbers. A sum that is equal in value but differs in type or decimals therefore still fails.
TEST(LoopTurns, GiveWhatTheHandlersGive) {
  xbtest::Program p({kLoops});
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  ASSERT_EQ(p.Start(), 0);
  p.RunInits();
  // Arrays for ELEMS: integers, doubles with growing decimals, an integer
  // sum that leaves the integers, a date among numbers (the sum takes it as
  // its day number).
  // (Each kept in a cell, so that no collection takes it meanwhile.)
  auto array = [&](std::vector<Item> v) {
    // NewArray leaves its result in RETURN_ITEM, so it is copied out at once, before another call
    // can replace it. Array elements count from 1, hence the k + 1 in the loop that fills it.
    NewArray(uint32_t(v.size()));
    Item a = *RETURN_ITEM;
    for (uint32_t k = 0; k < v.size(); ++k) ArraySetItem(&a, k + 1, &v[k]);
    CellNew(&a);
    return a;
  };
  // The item is set to NIL first, so the later assignments of type and day number do not leave the
  // rest of a fresh stack variable uninitialised in a value that is compared byte for byte.
  Item date;
  ItemSetNil(&date);
  date.type = IT_DATE;
  date.i = 2451545;
  // These arrays are made once, while the table is built, and FILL stores into the same ones in
  // both runs and both rounds. That works because FILL's final contents do not depend on what was
  // there before; a new case that reads old elements would need fresh arrays for each run.
  auto zeros = [&](uint32_t n) { return array(std::vector<Item>(n, Int(0))); };
  // NewString returns the place for the three characters and leaves the string itself in
  // RETURN_ITEM. The item is then copied and put in a cell, because a case uses it long after
  // RETURN_ITEM has been overwritten.
  memcpy(NewString(3), "abc", 3);
  Item text = *RETURN_ITEM;
  CellNew(&text);
  // The numbers sit close to the points where behaviour changes. SUMLT from -40 with x 7 and s0
  // 2147483600 passes 2147483647 on its seventh addition (7 * 7 = 49). CHANGE with n 20, s0 0.5
  // and jump 8 adds 1, 2, 3, then 9, 10, 11, 12, because the step follows the jump and the limit
  // has become 12.5; it ends with s 48.5 and i 13.
  std::vector<Case> cases = {
      {"SUMUP", {Int(1), Int(10), Int(0)}, "integers throughout"},
      {"SUMUP", {Int(1), Int(10), Dbl(0.5, 1)}, "a double sum"},
      {"SUMUP", {Int(1), Int(100000), Int(0)}, "an integer sum that becomes a double"},
      {"SUMUP", {Int(-5), Dbl(5.5, 1), Dbl(0.25, 2)}, "a double limit"},
      {"SUMUP", {Int(1), Dbl(-1.0 / 0.0, 0), Dbl(0.5, 1)}, "a limit below everything"},
      {"SUMUP", {Int(2147483640), Int(2147483647), Dbl(0.5, 1)}, "a counter that becomes a double"},
      {"SUMUP", {Int(2147483640), Int(2147483647), Int(0)}, "both become doubles"},
      {"SUMUP", {Int(2147483600), Dbl(2147483649.5, 1), Dbl(0.5, 1)}, "past the integers"},
      {"SUMUP", {Int(5), Int(3), Dbl(0.5, 1)}, "no turn"},
      {"SUMUP", {Dbl(1.5, 1), Int(6), Dbl(0.5, 1)}, "a double counter"},
      {"SUMUP", {Int(1), Int(10), Dbl(0.5, 12)}, "decimals beyond 9"},
      {"SUMDOWN", {Int(10), Int(1), Dbl(0.5, 1)}, "counting down"},
      {"SUMDOWN", {Int(-2147483640), Int(-2147483647), Dbl(0.5, 1)}, "down to the least integers"},
      {"SUMDOWN", {Int(-2147483640), Dbl(-2147483655.0, 0), Dbl(0.5, 1)}, "down into the doubles"},
      {"SUMLT", {Int(1), Int(7), Dbl(0.5, 1)}, "LT, a literal limit, an integer addend"},
      {"SUMLT", {Int(1), Dbl(0.125, 3), Dbl(0.5, 1)}, "a double addend"},
      {"SUMLT", {Int(2147483000), Dbl(0.125, 3), Dbl(0.5, 1)}, "a counter past the limit"},
      {"SUMLT", {Int(-40), Int(7), Int(2147483600)}, "an integer sum that overflows"},
      {"SUMGT", {Int(20), Int(3), Dbl(0.5, 1)}, "GT down by 2, MINUS in the body"},
      {"SUMGT", {Int(20), Int(3), Int(-2147483600)}, "an integer difference that overflows"},
      {"SUMLT", {Dbl(1.5, 1), Int(7), Dbl(0.5, 1)}, "a double counter against a literal"},
      {"SUMLIT", {Int(1), Dbl(0.5, 1)}, "a literal double limit"},
      {"SUMLIT", {Int(1), Int(0)}, "a literal double limit, an integer sum"},
      {"SUMLIT", {Int(40001), Dbl(0.5, 1)}, "a literal double limit, no turn"},
      {"SUMGT", {Int(-2147483630), Dbl(-2147483650.0, 0), Dbl(0.5, 1)}, "GT past the least integer"},
      {"ELEMS", {array({Int(1), Int(2), Int(3)}), Int(3), Dbl(0.5, 1)}, "integer elements"},
      {"ELEMS", {array({Dbl(1.5, 1), Dbl(2.25, 2), Int(3), Dbl(1.0, 4)}), Int(4), Dbl(0.5, 1)}, "decimals"},
      {"ELEMS", {array({Int(2147483000), Int(2147483000), Int(5)}), Int(3), Int(0)}, "an integer sum that overflows"},
      {"ELEMS", {array({Int(1), date, Int(3)}), Int(3), Dbl(0.5, 1)}, "a date element"},
      {"ELEMS", {array({Int(1), Int(2), Int(3)}), Dbl(2.5, 1), Dbl(0.5, 1)}, "a double limit"},
      {"FILL", {zeros(5), zeros(5), Int(5), Dbl(2.5, 1), Int(2)}, "stores"},
      {"FILL", {zeros(4), zeros(4), Int(3), text, Int(4)}, "a text, one element left"},
      {"FILL", {zeros(1), zeros(1), Int(1), Int(7), Int(1)}, "one element"},
      {"CHANGE", {Int(20), Dbl(0.5, 1), Int(8)}, "the counter moved, the limit changed"},
      {"CHANGE", {Int(20), Dbl(0.5, 1), Dbl(8.5, 1)}, "the counter made a double"},
      {"CHANGE", {Int(20), Int(0), Int(2147483646)}, "the counter moved to the edge"},
      {"STEPZERO", {Int(1), Int(3)}, "STEP 0"},
      {"STEPZERO", {Int(4), Int(3)}, "STEP 0, no turn"},
      {"STEPZERO", {Int(1), Dbl(2.5, 1)}, "a double limit"},
      {"STEPZERO", {Int(1), Dbl(std::nan(""), 0)}, "an unordered limit"},
      {"SUMUP", {Int(1), Dbl(std::nan(""), 0), Dbl(0.5, 1)}, "an unordered limit"},
      {"SUMUP", {Int(1), Dbl(10.5, 1), Int(0)}, "an integer sum, a double limit"},
      {"NOLINE", {Int(1000), Dbl(0.5, 1)}, "no LINE, no LOOPHOOK"},
      {"NOLINE", {Int(100000), Int(2147483600)}, "no LOOPHOOK, the sum overflows"},
  };
  // The round without a handler comes first because the registration below is not undone within
  // this test, so the order of the two rounds cannot be swapped.
  for (int withHandler = 0; withHandler < 2; ++withHandler) {
    // The second round with a service handler registered: every loop head
    // passes the service point, in both loops alike.
    if (withHandler) {
      // A result of 0 means that the handler was not registered. The test stops there, since the
      // service counts of the second round would otherwise be compared as 0 against 0.
      ASSERT_NE(EventRegister(CountService, EV_SERVICE), 0);
    }
    for (const Case& c : cases) {
      // The size is tested first because some cases have fewer than three arguments. The
      // conditions pick out the single SUMUP case with the integer limit 100000, which would call
      // the handler at each of its 100001 loop heads, twice over.
      if (c.args.size() > 2 && c.proc == std::string("SUMUP") && c.args[1].type == IT_INTEGER &&
          c.args[1].i == 100000 && withHandler)
        continue;  // (only the first round: long)
      s_services = 0;
      g_vmTableOnly = false;
      Item own = p.Call(c.proc, c.args);
      // The result is turned into bytes before the other run starts. FILL returns the very arrays
      // it was given, so a later comparison through the item would see one array twice and could
      // not fail.
      std::string ownBytes = xbtest::ItemBytes(own);  // (before the second run stores into the same arrays)
      uint32_t ownServices = s_services;
      // The counter starts again from 0, so that the second run's calls are not added to those
      // already saved in ownServices.
      s_services = 0;
      g_vmTableOnly = true;
      Item table = p.Call(c.proc, c.args);
      // Cleared directly after the call, before the checks, so that neither the next case nor
      // another test inherits the setting.
      g_vmTableOnly = false;
      EXPECT_EQ(ownBytes, xbtest::ItemBytes(table)) << c.proc << ": " << c.what;
      EXPECT_EQ(ownServices, s_services) << c.proc << ": " << c.what;
      // Equal counts could both be 0, so this checks that the handler really ran. Even a case with
      // no turn passes LOOPHOOK once before its test; NOLINE is left out because its loop has no
      // LOOPHOOK.
      if (withHandler && c.proc != std::string("NOLINE")) {
        EXPECT_GT(ownServices, 0u) << c.proc << ": " << c.what;
      }
    }
  }
}

// A few results for themselves: the sums, where the counter ends, its type.
TEST(LoopTurns, Values) {
  // Checks the default loop against numbers worked out by hand. The comparing test would not
  // notice a mistake that both ways of running share.
  xbtest::Program p({kLoops});
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  Item e;
  // The sum 1 + ... + 100000 is 100000 * 100001 / 2 = 5000050000. It leaves the 32-bit range at i
  // = 65536, where it reaches 2147516416, so the item changes from integer to double in the middle
  // of the loop while the counter stays an integer.
  Item r = p.Call("SUMUP", {Int(1), Int(100000), Int(0)});
  ArrayGetItem(&r, 1, IM_ANY, &e);
  EXPECT_EQ(e.type, IT_DOUBLE);
  EXPECT_EQ(e.d, 5000050000.0);
  ArrayGetItem(&r, 2, IM_ANY, &e);
  EXPECT_EQ(e.type, IT_INTEGER);
  // The counter is one past the limit, because the step runs before the test that ends the loop.
  EXPECT_EQ(e.i, 100001);
  ArrayGetItem(&r, 3, IM_ANY, &e);
  EXPECT_EQ(e.i, 3) << "the step's LINE";
  // Eight turns run, for 2147483640 to 2147483647. The sum is 0.5 + 8 * 2147483640 + (0 + 1 + ...
  // + 7), and that last part is the 28 below.
  r = p.Call("SUMUP", {Int(2147483640), Int(2147483647), Dbl(0.5, 1)});
  ArrayGetItem(&r, 1, IM_ANY, &e);
  EXPECT_EQ(e.d, 0.5 + 8.0 * 2147483640 + 28);
  ArrayGetItem(&r, 2, IM_ANY, &e);
  EXPECT_EQ(e.type, IT_DOUBLE) << "2147483647 is no integer result of +";
  // 2147483646 + 1 already gives a double, so the last turn runs with a double counter, and the
  // following step takes it to 2147483648.
  EXPECT_EQ(e.d, 2147483648.0);
  r = p.Call("SUMUP", {Int(-5), Dbl(5.5, 1), Dbl(0.25, 2)});
  ArrayGetItem(&r, 1, IM_ANY, &e);
  EXPECT_EQ(e.d, 0.25) << "-5 + ... + 5 + 0.25";
  // The sum keeps the two decimals of its start value 0.25, although the integers added to it have
  // none.
  EXPECT_EQ(e.decimals, 2);
  ArrayGetItem(&r, 2, IM_ANY, &e);
  EXPECT_EQ(e.i, 6);
  // The first loop stops below its literal limit -2147483650, so i ends at -2147483651; the other
  // limit, -2147483655, is never reached there. The second goes down by 3 from -2147483640:
  // -2147483655 still passes the GE test, and the next step leaves j at -2147483658.
  r = p.Call("SUMDOWN", {Int(-2147483640), Dbl(-2147483655.0, 0), Dbl(0.5, 1)});
  ArrayGetItem(&r, 2, IM_ANY, &e);
  EXPECT_EQ(e.type, IT_DOUBLE) << "below the least integer";
  EXPECT_EQ(e.d, -2147483651.0);
  ArrayGetItem(&r, 3, IM_ANY, &e);
  EXPECT_EQ(e.type, IT_DOUBLE);
  EXPECT_EQ(e.d, -2147483658.0);
  // A step of 0 never moves i, so the loop ends by its own count k instead: the fifth turn makes k
  // 5 and jumps out, with i still 1.
  r = p.Call("STEPZERO", {Int(1), Int(3)});
  ArrayGetItem(&r, 1, IM_ANY, &e);
  EXPECT_EQ(e.i, 5);
  ArrayGetItem(&r, 2, IM_ANY, &e);
  EXPECT_EQ(e.i, 1);
}

// The collector falls due in the middle of a loop whose turns run as one
// step: the loop head after the text that made it due collects (nothing is
// made after the loop that would collect instead).
TEST(LoopTurns, CollectionDueAtTheLoopHead) {
  xbtest::Program p({kLoops});
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  // The same program runs in both ways, first the loop's own step and then the handlers.
  for (int tableOnly = 0; tableOnly < 2; ++tableOnly) {
    g_vmTableOnly = tableOnly != 0;
    // Collecting first gives both passes the same starting point, so that garbage left by the
    // earlier pass cannot make the collector fall due at another turn.
    GcForce();
    Item r = p.Call("GCDUE", {Int(50)});
    g_vmTableOnly = false;
    EXPECT_EQ(r.type, IT_DOUBLE);
    // 0.5 + 50 * 51 / 2 = 1275.5, which shows that the turns after the collection still added up
    // correctly.
    EXPECT_EQ(r.d, 1275.5);
    // Had the loop run its remaining turns without collecting, the clock would still be due here,
    // since nothing after the loop would have reset it.
    EXPECT_FALSE(GcClockDue()) << (tableOnly ? "handlers" : "own loop");
  }
}

}  // namespace
