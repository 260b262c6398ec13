// Calls of pcode from decoded pcode: a call site keeps the callee it last ran
// inside the loop, a call prepared by PUSHSYMNIL (or PUSHSYM EVAL and the
// block) with one simple argument runs as one step, the callee's FRAME is
// done by the call, POPRETVAL before ENDPROC returns at once, and a return
// with nothing more to do is the registers alone. Each scenario runs several
// rounds, so that the first call is nested, the second learns its site and
// the later ones take the quick paths, and gives the same items as the same
// scenario run with every instruction through the table (nested calls only).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/symbols.h"
#include "vm/vm.h"
#include "support/xbtest.h"

namespace {

// The items of an array result, recursively, as their bytes (type, width,
// decimals, spare, then the payload or the text) for comparing two runs.
std::string Bytes(const Item& it) {
  std::string b(reinterpret_cast<const char*>(&it), 8);
  if (it.type == IT_STRING) return b + xbtest::Text(it);
  if (it.type == IT_ARRAY || it.type == IT_BLOCK) return b;
  return b + std::string(reinterpret_cast<const char*>(&it.d), 8);
}

void Flatten(const Item& arr, std::vector<std::string>& out) {
  for (uint32_t k = 1; k <= ArrayLength(&arr); ++k) {
    Item e;
    ArrayGetItem(&arr, k, IM_ANY, &e);
    out.push_back(Bytes(e));
    if (e.type == IT_ARRAY) Flatten(e, out);
  }
}

// Element k (1-based) of an array item.
Item At(const Item& arr, uint32_t k) {
  Item e;
  ItemSetNil(&e);
  ArrayGetItem(&arr, k, IM_ANY, &e);
  return e;
}

// Runs proc in p with the loop's own paths and then with every instruction
// through the table; expects an array of the same items from both and
// returns the first.
Item SameBothWays(xbtest::Program& p, const char* proc, std::vector<Item> args = {}) {
  g_vmTableOnly = false;
  Item own = p.Call(proc, args);
  g_vmTableOnly = true;
  Item table = p.Call(proc, args);
  g_vmTableOnly = false;
  EXPECT_EQ(own.type, IT_ARRAY);
  EXPECT_EQ(table.type, IT_ARRAY);
  if (own.type != IT_ARRAY || table.type != IT_ARRAY) return own;
  std::vector<std::string> a, b;
  Flatten(own, a);
  Flatten(table, b);
  EXPECT_EQ(a.size(), b.size());
  for (size_t k = 0; k < a.size() && k < b.size(); ++k) EXPECT_EQ(a[k], b[k]) << proc << " item " << k + 1;
  return own;
}

// SCENE makes ROUNDS rounds of calls of every shape the quick paths take
// (and of the cases that leave them), each round's results an array.
const char* kScene = R"xb(
module CP
sym SCENE
sym ROUND
sym F0
sym F1
sym D1
sym PAD
sym DROP
sym INNER
sym WHERE
sym BRK
sym PRIV
sym PRV
sym BB
sym MAKEB
sym EVAL
sym PROCNAME native
sym PROCLINE native

; SCENE(rounds): an array of the rounds' arrays.
proc SCENE
  locals rounds all k
  FRAME 1 2
  ARRAYGEN 0 POPLOCAL all
  ONE POPLOCAL k
top:
  LOOPHOOK
  PUSHLOCAL k PUSHLOCAL rounds LE JUMPFALSE done
  PUSHLOCAL all PUSHSYMNIL ROUND PUSHLOCAL k FUNCTION 1 AADD POP
  PUSHLOCAL k ONE PLUS POPLOCAL k
  JUMP top
done:
  PUSHLOCAL all POPRETVAL
  ENDPROC
end

proc ROUND
  locals k x big half r b bs v i
  FRAME 1 9
  LINE 40
  PUSHINT 20 POPLOCAL x
  PUSHLONG 2147483646 POPLOCAL big
  PUSHDBL 1.5 POPLOCAL half
  ARRAYGEN 0 POPLOCAL r
  ; the argument shapes: none, a local, a literal, a local plus or minus one
  PUSHLOCAL r PUSHSYMNIL F0 FUNCTION 0 AADD POP
  PUSHLOCAL r PUSHSYMNIL F1 PUSHLOCAL x FUNCTION 1 AADD POP
  PUSHLOCAL r PUSHSYMNIL F1 PUSHINT 300 FUNCTION 1 AADD POP
  PUSHLOCAL r PUSHSYMNIL F1 PUSHLOCAL x ONE PLUS FUNCTION 1 AADD POP
  PUSHLOCAL r PUSHSYMNIL F1 PUSHLOCAL x PUSHINT 7 MINUS FUNCTION 1 AADD POP
  ; an argument that leaves the integers, and one that is no integer
  PUSHLOCAL r PUSHSYMNIL F1 PUSHLOCAL big ONE PLUS FUNCTION 1 AADD POP
  PUSHLOCAL r PUSHSYMNIL F1 PUSHLOCAL half ONE MINUS FUNCTION 1 AADD POP
  ; DO keeps the result in the return item
  PUSHSYMNIL D1 PUSHLOCAL x DO 1 PUSHLOCAL r PUSHRETVAL AADD POP
  ; FRAME done by the call: missing parameters and locals are NIL; more
  ; arguments than parameters are dropped by FRAME itself
  PUSHLOCAL r PUSHSYMNIL PAD PUSHLOCAL x FUNCTION 1 AADD POP
  PUSHLOCAL r PUSHSYMNIL PAD FUNCTION 0 AADD POP
  PUSHLOCAL r PUSHSYMNIL DROP ONE PUSHINT 2 PUSHINT 3 FUNCTION 3 AADD POP
  ; a parameter that holds a reference
  PUSHLOCAL r PUSHSYMNIL INNER PUSHLOCALREF x FUNCTION 1 AADD POP
  PUSHLOCAL r PUSHLOCAL x AADD POP
  ; the frame walk from a callee and from a block
  LINE 41
  PUSHLOCAL r PUSHSYMNIL WHERE PUSHLOCAL k FUNCTION 1 AADD POP
  PUSHLOCAL r PUSHSYMNIL PROCLINE ZERO FUNCTION 1 AADD POP
  ; BREAK from a callee, recovered here with the stack cut back
  ONE ONE
  SEQBEGIN recover
  PUSHSYMNIL BRK PUSHLOCAL k DO 1
  SEQEND
  JUMP after
recover:
  PUSHRETVAL POPLOCAL v
  POP POP
  PUSHLOCAL r PUSHLOCAL v AADD POP
after:
  ; a private released at the return
  PUSHLOCAL r PUSHSYMNIL PRIV PUSHLOCAL k FUNCTION 1 AADD POP
  PUSHLOCAL r PUSHSTR "PRV" TYPE AADD POP
  ; EVAL with each argument shape, a block with more parameters than
  ; arguments, blocks of different code (one macro-compiled) at one site, a
  ; block over a local of this frame and one whose creator has returned
  PUSHBLOCK {
    locals y
    FRAME 1 0
    PUSHLOCAL y ONE PLUS
    ENDBLOCK
  }
  POPLOCAL b
  PUSHLOCAL r PUSHSYM EVAL PUSHLOCAL b PUSHLOCAL x EVAL 1 AADD POP
  PUSHLOCAL r PUSHSYM EVAL PUSHLOCAL b PUSHINT 9 EVAL 1 AADD POP
  PUSHLOCAL r PUSHSYM EVAL PUSHLOCAL b PUSHLOCAL x ONE MINUS EVAL 1 AADD POP
  PUSHLOCAL r PUSHSYM EVAL PUSHLOCAL b PUSHLOCAL big ONE PLUS EVAL 1 AADD POP
  PUSHLOCAL r PUSHSYM EVAL
  PUSHBLOCK {
    locals p q
    FRAME 2 0
    PUSHLOCAL p PUSHLOCAL q VALTYPE ARRAYGEN 2
    ENDBLOCK
  }
  PUSHLOCAL x EVAL 1 AADD POP
  PUSHLOCAL r PUSHSYM EVAL PUSHBLOCK { PUSHSYMNIL PROCNAME ZERO FUNCTION 1 ENDBLOCK } EVAL 0 AADD POP
  PUSHLOCAL b
  PUSHBLOCK {
    locals y
    FRAME 1 0
    PUSHLOCAL y PUSHLOCAL y PLUS
    ENDBLOCK
  }
  PUSHSTR "{|y| y * 3}" MACROVALUE
  ARRAYGEN 3 POPLOCAL bs
  ONE POPLOCAL i
each:
  LOOPHOOK
  PUSHLOCAL i PUSHINT 3 LE JUMPFALSE eachdone
  PUSHLOCAL bs PUSHLOCAL i ARRAYGET POPLOCAL b
  PUSHLOCAL r PUSHSYM EVAL PUSHLOCAL b PUSHLOCAL k EVAL 1 AADD POP
  PUSHLOCAL i ONE PLUS POPLOCAL i
  JUMP each
eachdone:
  ZERO POPLOCAL v
  PUSHBLOCK { PUSHBLOCKLOCAL v PUSHBLOCKLOCAL k PLUS POPBLOCKLOCAL v PUSHBLOCKLOCAL v ENDBLOCK } BLOCKLOCALS POPLOCAL b
  PUSHLOCAL r PUSHSYM EVAL PUSHLOCAL b EVAL 0 AADD POP
  PUSHLOCAL r PUSHSYM EVAL PUSHLOCAL b EVAL 0 AADD POP
  PUSHLOCAL r PUSHLOCAL v AADD POP
  PUSHSYMNIL MAKEB PUSHLOCAL k FUNCTION 1 POPLOCAL b
  PUSHLOCAL r PUSHSYM EVAL PUSHLOCAL b EVAL 0 AADD POP
  PUSHLOCAL r PUSHSYM EVAL PUSHLOCAL b EVAL 0 AADD POP
  ; macro-compiled code calling a procedure and a module block (a private of
  ; this call holds it), which run inside the byte loop
  PUSHLOCAL r PUSHSTR "F1(3) + F1(4)" MACROVALUE AADD POP
  PUSHSYM BB MPRIVATE 1
  PUSHLOCAL bs ONE ARRAYGET POPMEMVAR BB
  PUSHLOCAL r PUSHSTR "EVAL(BB, 2) + EVAL(BB, 5)" MACROVALUE AADD POP
  PUSHLOCAL r POPRETVAL
  ENDPROC
end

proc F0
  PCOUNT POPRETVAL
  ENDPROC
end

proc F1
  locals n
  FRAME 1 0
  PUSHLOCAL n PUSHLOCAL n PLUS POPRETVAL
  ENDPROC
end

proc D1
  locals n
  FRAME 1 0
  PUSHLOCAL n PUSHINT 3 MULT POPRETVAL
  ENDPROC
end

; PAD(a, b, c): {PCOUNT(), a, VALTYPE(b), VALTYPE(c), VALTYPE(l1), VALTYPE(l2)}
proc PAD
  locals a b c l1 l2
  FRAME 3 2
  PCOUNT PUSHLOCAL a PUSHLOCAL b VALTYPE PUSHLOCAL c VALTYPE PUSHLOCAL l1 VALTYPE PUSHLOCAL l2 VALTYPE
  ARRAYGEN 6 POPRETVAL
  ENDPROC
end

proc DROP
  locals a
  FRAME 1 0
  PCOUNT PUSHLOCAL a ARRAYGEN 2 POPRETVAL
  ENDPROC
end

; INNER(@n): n := F1(n) - 1 through the reference, and F1(n) + 1 returned
proc INNER
  locals n
  FRAME 1 0
  PUSHSYMNIL F1 PUSHLOCAL n FUNCTION 1 ONE MINUS POPLOCAL n
  PUSHSYMNIL F1 PUSHLOCAL n ONE PLUS FUNCTION 1 POPRETVAL
  ENDPROC
end

proc WHERE
  locals k
  FRAME 1 0
  LINE 70
  PUSHSYMNIL PROCNAME ZERO FUNCTION 1
  PUSHSYMNIL PROCNAME ONE FUNCTION 1
  PUSHSYMNIL PROCLINE ONE FUNCTION 1
  PUSHSYMNIL PROCNAME PUSHINT 2 FUNCTION 1
  ARRAYGEN 4 POPRETVAL
  ENDPROC
end

proc BRK
  locals k
  FRAME 1 0
  PUSHLOCAL k PUSHINT 100 PLUS BREAK
  ENDPROC
end

proc PRIV
  locals k
  FRAME 1 0
  PUSHSYM PRV MPRIVATE 1
  PUSHLOCAL k POPMEMVAR PRV
  PUSHSTR "PRV" TYPE POPRETVAL
  ENDPROC
end

; MAKEB(n): {|| n := n + 1}
proc MAKEB
  locals n
  FRAME 1 0
  PUSHBLOCK { PUSHBLOCKLOCAL n ONE PLUS POPBLOCKLOCAL n PUSHBLOCKLOCAL n ENDBLOCK } BLOCKLOCALS
  POPRETVAL
  ENDPROC
end
)xb";

TEST(CallPaths, QuickPathsGiveWhatNestedCallsGive) {
  xbtest::Program p({kScene});
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  Item all = SameBothWays(p, "SCENE", {xbtest::Int(4)});
  ASSERT_EQ(ArrayLength(&all), 4u);
  // The last round, which ran every quick path, checked for itself too.
  Item r = At(all, 4);
  ASSERT_EQ(r.type, IT_ARRAY);
  std::vector<std::string> want = {
      "0",            // F0()
      "40",           // F1(x)
      "600",          // F1(300)
      "42",           // F1(x + 1)
      "26",           // F1(x - 7)
      "4294967294.00",  // F1(big + 1): a double
      "1.0",          // F1(half - 1)
      "60",           // DO D1(x)
  };
  for (size_t k = 0; k < want.size(); ++k) {
    std::string got = xbtest::Text(At(r, uint32_t(k + 1)));
    EXPECT_EQ(got.substr(got.find_first_not_of(' ')), want[k]) << "result " << k + 1;
  }
  EXPECT_EQ(At(r, 6).type, IT_DOUBLE);
  Item pad = At(r, 9);  // PAD(x)
  ASSERT_EQ(ArrayLength(&pad), 6u);
  EXPECT_EQ(At(pad, 1).i, 1);
  EXPECT_EQ(At(pad, 2).i, 20);
  for (uint32_t k = 3; k <= 6; ++k) EXPECT_EQ(xbtest::Text(At(pad, k)), "U") << "PAD element " << k;
  Item drop = At(r, 11);  // DROP(1, 2, 3)
  EXPECT_EQ(At(drop, 1).i, 3);
  EXPECT_EQ(At(drop, 2).i, 1);
  EXPECT_EQ(At(r, 12).i, 80);  // INNER(@x): x became 39, F1(40)
  EXPECT_EQ(At(r, 13).i, 39);
  Item where = At(r, 14);
  EXPECT_EQ(xbtest::Text(At(where, 1)), "WHERE");
  EXPECT_EQ(xbtest::Text(At(where, 2)), "ROUND");
  EXPECT_EQ(At(where, 3).i, 41);
  EXPECT_EQ(xbtest::Text(At(where, 4)), "SCENE");
  EXPECT_EQ(At(r, 15).i, 41);   // PROCLINE(0) after the calls
  EXPECT_EQ(At(r, 16).i, 104);  // BREAK(k + 100)
  EXPECT_EQ(xbtest::Text(At(r, 17)), "N");  // the private inside PRIV
  EXPECT_EQ(xbtest::Text(At(r, 18)), "U");  // and gone after it
  EXPECT_EQ(At(r, 19).i, 40);               // EVAL(b, x)
  EXPECT_EQ(At(r, 22).type, IT_DOUBLE);     // EVAL(b, big + 1)
  EXPECT_EQ(xbtest::Text(At(At(r, 23), 2)), "U");
  EXPECT_EQ(xbtest::Text(At(r, 24)), "(b)ROUND");
  EXPECT_EQ(At(r, 25).i, 5);  // the three blocks of one site: k + 1, k + k, k * 3
  EXPECT_EQ(At(r, 26).i, 8);
  EXPECT_EQ(xbtest::Text(At(r, 27)), "        12");
  EXPECT_EQ(At(r, 28).i, 4);  // v := v + k over ROUND's own local, twice
  EXPECT_EQ(At(r, 29).i, 8);
  EXPECT_EQ(At(r, 30).i, 8);
  EXPECT_EQ(At(r, 31).i, 5);  // MAKEB(k)'s block after MAKEB returned
  EXPECT_EQ(At(r, 32).i, 6);
  EXPECT_EQ(At(r, 33).i, 14);  // F1(3) + F1(4) in macro code
  EXPECT_EQ(At(r, 34).i, 9);   // EVAL(BB, 2) + EVAL(BB, 5), BB = {|y| y + 1}
  EXPECT_EQ(ArrayLength(&r), 34u);
}

// A site keeps the callee it ran, but follows the function its symbol holds:
// another pcode procedure (with another FRAME), a native, then the first again.
TEST(CallPaths, ASiteFollowsTheFunctionItsSymbolHolds) {
  xbtest::Program p({R"(
module SF
sym CALLER
sym TARGET
sym ONE1
sym TWO2
sym PROCLINE native

proc CALLER
  locals x
  FRAME 1 0
  LINE 12
  PUSHSYMNIL TARGET PUSHLOCAL x FUNCTION 1 POPRETVAL
  ENDPROC
end

proc TARGET
  locals n
  FRAME 1 0
  PUSHLOCAL n ONE PLUS POPRETVAL
  ENDPROC
end

proc ONE1
  locals n
  FRAME 1 0
  PUSHLOCAL n PUSHINT 10 MULT POPRETVAL
  ENDPROC
end

; TWO2(a, b, c): {PCOUNT(), a, VALTYPE(b), VALTYPE(l)}
proc TWO2
  locals a b l
  FRAME 2 1
  PCOUNT PUSHLOCAL a PUSHLOCAL b VALTYPE PUSHLOCAL l VALTYPE ARRAYGEN 4 POPRETVAL
  ENDPROC
end
)"});
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  ASSERT_EQ(p.Start(), 0);
  p.RunInits();
  DynSym* target = p.Sym("TARGET");
  ASSERT_NE(target, nullptr);
  XbFunc first = target->func;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(p.Call("CALLER", {xbtest::Int(4)}).i, 5) << "round " << k;
  target->func = p.Sym("ONE1")->func;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(xbtest::Text(p.Call("CALLER", {xbtest::Int(4)})), "        40") << "round " << k;
  target->func = p.Sym("TWO2")->func;
  for (int k = 0; k < 3; ++k) {
    Item a = p.Call("CALLER", {xbtest::Int(4)});
    ASSERT_EQ(a.type, IT_ARRAY) << "round " << k;
    EXPECT_EQ(At(a, 1).i, 1);
    EXPECT_EQ(At(a, 2).i, 4);
    EXPECT_EQ(xbtest::Text(At(a, 3)), "U");
    EXPECT_EQ(xbtest::Text(At(a, 4)), "U");
  }
  target->func = p.Sym("PROCLINE")->func;  // PROCLINE(0): the line of CALLER
  EXPECT_EQ(p.Call("CALLER", {xbtest::Int(0)}).i, 12);
  target->func = first;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(p.Call("CALLER", {xbtest::Int(4)}).i, 5) << "round " << k;
}

// The argument count of a call with more than 255 arguments is whole again
// after the callee runs inline (the frame keeps only its low byte).
TEST(CallPaths, ManyArgumentsCountedAfterAnInlineCall) {
  std::string args;
  for (int k = 0; k < 300; ++k) args += " ONE";
  xbtest::Program p({R"(
module MA
sym OUTER
sym MANY
sym F0

proc OUTER
  PUSHSYMNIL MANY)" + args + R"( FUNCTION 300 POPRETVAL
  ENDPROC
end

; MANY(...): {PCOUNT() before, PCOUNT() after three calls of F0}
proc MANY
  PCOUNT
  PUSHSYMNIL F0 FUNCTION 0 POP
  PUSHSYMNIL F0 FUNCTION 0 POP
  PUSHSYMNIL F0 FUNCTION 0 POP
  PCOUNT ARRAYGEN 2 POPRETVAL
  ENDPROC
end

proc F0
  PCOUNT POPRETVAL
  ENDPROC
end
)"});
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  for (int round = 0; round < 3; ++round) {
    Item a = SameBothWays(p, "OUTER");
    EXPECT_EQ(At(a, 1).i, 300) << "round " << round;
    EXPECT_EQ(At(a, 2).i, 300) << "round " << round;
  }
}

}  // namespace
