// PUBLIC, PRIVATE and PARAMETERS variables, dynamic scope, the not-found
// error with its retry, memvar references, the collector's memvar roots and
// the forms with a dynamic-symbol operand.
#include <gtest/gtest.h>

#include <cstring>

#include "builtins/settings.h"
#include "core/mem.h"
#include "vm/opcodes.h"
#include "vm/variables.h"
#include "vm/vm.h"
#include "vars_fixture.h"

using namespace varstest;
using xbtest::Int;
using xbtest::Program;

namespace {

// Procs that test privates collect their readings into a returned array, because the variables
// themselves are gone once the call ends. DECLRETRY installs an error block that records the error
// on each attempt and leaves TRUE, asking for a retry, so a missing name the block never declares
// would be retried again and again.
const char* kMemvars = R"(
module MV
sym PUBX
sym PUBONPRIV
sym HIDEMAIN
sym HIDER
sym READX
sym MKZ
sym NESTPRIV
sym READZ
sym TRYREADZ
sym PARAMS
sym PARAMSNOFRAME
sym BYREF
sym SETA
sym DECLRETRY
sym READLATE
sym REFLATE
sym FILLP
sym SETTO
sym ERRORBLOCK native
sym X
sym XBASE
sym Y
sym Z
sym A
sym B
sym P
sym LATE
sym LASTERR
sym TRIES
sym ERRREC

proc PUBX
  PUSHSYM X
  PUSHSYM XBASE
  MPUBLIC 2
  PUSHMEMVAR X
  PUSHMEMVAR XBASE
  ARRAYGEN 2
  POPRETVAL
  ENDPROC
end

; PUBLIC over a name that is private here changes nothing.
proc PUBONPRIV
  PUSHSYM Y
  MPRIVATE 1
  PUSHINT 5
  POPMEMVAR Y
  PUSHSYM Y
  MPUBLIC 1
  PUSHMEMVAR Y
  POPRETVAL
  ENDPROC
end

; X public 1; HIDER returns what it saw; then X again.
proc HIDEMAIN
  locals R
  FRAME 0 1
  PUSHSYM X
  MPUBLIC 1
  PUSHINT 1
  POPMEMVAR X
  PUSHSYMNIL HIDER
  FUNCTION 0
  POPLOCAL R
  PUSHLOCAL R
  PUSHMEMVAR X
  ARRAYGEN 2
  POPRETVAL
  ENDPROC
end

; PRIVATE X := 2 (seen by a callee), then a second PRIVATE X in the same
; call hides the first: {2, NIL, 3}.
proc HIDER
  locals R1 R2
  FRAME 0 2
  PUSHSYM X
  MPRIVATE 1
  PUSHINT 2
  POPMEMVAR X
  PUSHSYMNIL READX
  FUNCTION 0
  POPLOCAL R1
  PUSHSYM X
  MPRIVATE 1
  PUSHMEMVAR X
  POPLOCAL R2
  PUSHINT 3
  POPMEMVAR X
  PUSHLOCAL R1
  PUSHLOCAL R2
  PUSHSYMNIL READX
  FUNCTION 0
  ARRAYGEN 3
  POPRETVAL
  ENDPROC
end

proc READX
  PUSHMEMVAR X
  POPRETVAL
  ENDPROC
end

proc MKZ
  PUSHINT 7
  POPMEMVAR Z
  PUSHSYMNIL READZ
  FUNCTION 0
  POPRETVAL
  ENDPROC
end

; Y private here, Z private of MKZ: only Z goes when MKZ returns
proc NESTPRIV
  SEQBEGIN caught
  PUSHSYM Y
  MPRIVATE 1
  PUSHINT 1
  POPMEMVAR Y
  PUSHSYMNIL MKZ
  FUNCTION 0
  PUSHMEMVAR Y
  ARRAYGEN 2
  POPRETVAL
  SEQEND
  ENDPROC
caught:
  PUSHSTR "caught"
  POPRETVAL
  ENDPROC
end

proc READZ
  PUSHMEMVAR Z
  POPRETVAL
  ENDPROC
end

proc TRYREADZ
  SEQBEGIN caught
  PUSHSYMNIL READZ
  FUNCTION 0
  POPRETVAL
  SEQEND
  ENDPROC
caught:
  PUSHSTR "caught"
  POPRETVAL
  ENDPROC
end

proc PARAMS
  FRAME 2 0
  PUSHSYM A
  PUSHSYM B
  MPARAMETERS 2
  PUSHMEMVAR A
  PUSHMEMVAR B
  PCOUNT
  ARRAYGEN 3
  POPRETVAL
  ENDPROC
end

; Without FRAME the arguments are the only items of the frame.
proc PARAMSNOFRAME
  PUSHSYM A
  PUSHSYM B
  MPARAMETERS 2
  PUSHMEMVAR A
  PUSHMEMVAR B
  ARRAYGEN 2
  POPRETVAL
  ENDPROC
end

proc BYREF
  locals V
  FRAME 0 1
  PUSHINT 1
  POPLOCAL V
  PUSHSYMNIL SETA
  PUSHLOCALREF V
  DO 1
  PUSHLOCAL V
  POPRETVAL
  ENDPROC
end

proc SETA
  FRAME 1 0
  PUSHSYM A
  MPARAMETERS 1
  PUSHMEMVAR A
  PUSHINT 4
  PLUS
  POPMEMVAR A
  ENDPROC
end

; The error block declares LATE on the second attempt and always retries.
proc DECLRETRY
  PUSHSYM LASTERR
  MPUBLIC 1
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    locals E
    FRAME 1 0
    PUSHSYMNIL ERRREC
    PUSHLOCAL E
    FUNCTION 1
    POPMEMVAR LASTERR
    PUSHSYM TRIES
    PUSHLOCAL E
    SEND 0
    PUSHINT 2
    EQ
    JUMPFALSE again
    PUSHSYM LATE
    MPUBLIC 1
    PUSHINT 42
    POPMEMVAR LATE
  again:
    TRUE
    ENDBLOCK
  }
  DO 1
  NIL
  POPRETVAL
  ENDPROC
end

proc READLATE
  PUSHMEMVAR LATE
  POPRETVAL
  ENDPROC
end

; SETTO(@LATE, 9), then LATE.
proc REFLATE
  PUSHSYMNIL SETTO
  PUSHMEMVARREF LATE
  PUSHINT 9
  DO 2
  PUSHMEMVAR LATE
  POPRETVAL
  ENDPROC
end

; P := {"keep" + " me"}; nothing is returned.
proc FILLP
  PUSHSTR "keep"
  PUSHSTR " me"
  PLUS
  ARRAYGEN 1
  POPMEMVAR P
  NIL
  POPRETVAL
  ENDPROC
end
)";

// Each test has a fresh Program. Some checks compare against a count taken at the start of the
// test, since the kits may have declared variables of their own.
class Memvars : public ::testing::Test {
 protected:
  Program p{{kMemvars, kVarsKit, xbtest::kErrKit}};
  void SetUp() override {
    ASSERT_TRUE(p.assembled()) << p.asmErrors;
    p.RunInits();
  }
};

TEST_F(Memvars, PublicStartsFalseExceptXbase) {
  uint32_t before = g_memvarPublics;
  Item r = p.Call("PUBX");
  ASSERT_EQ(r.type, IT_ARRAY);
  Item x = Elem(r, 1), xbase = Elem(r, 2);
  EXPECT_EQ(x.type, IT_LOGICAL);
  EXPECT_EQ(x.i, 0);
  EXPECT_EQ(xbase.type, IT_LOGICAL);
  EXPECT_NE(xbase.i, 0);
  // Publics take the next slots from the bottom and outlive the call.
  EXPECT_EQ(g_memvarPublics, before + 2);
  // Slot numbers start at 1, because a memvar value of 0 in a symbol means that no variable is
  // bound to it. The slots follow the order of the PUSHSYMs.
  EXPECT_EQ(p.Sym("X")->memvar, before + 1);
  EXPECT_EQ(p.Sym("XBASE")->memvar, before + 2);
}

TEST_F(Memvars, PublicOverAPrivateChangesNothing) {
  uint32_t publics = g_memvarPublics;
  Item r = p.Call("PUBONPRIV");
  // Had MPUBLIC made a new variable or reset the old one, the 5 assigned to the private would not
  // be read back here.
  EXPECT_EQ(Long(r), 5);
  EXPECT_EQ(g_memvarPublics, publics);
  EXPECT_EQ(p.Sym("Y")->memvar, 0) << "the private went with its call and no public was made";
  // This is the bound with no private in use, so the slot taken for Y has been given back.
  EXPECT_EQ(g_memvarBound, int32_t(kMemvarCapacity) - 1);
}

// X is 1 as a public. HIDER makes a private set to 2, which READX sees, then a second private that
// starts NIL and becomes 3, which READX sees too. Both go when HIDER returns, and the public's 1
// shows again.
TEST_F(Memvars, PrivateHidesPublicUntilTheCallReturns) {
  Item r = p.Call("HIDEMAIN");
  ASSERT_EQ(r.type, IT_ARRAY);
  Item seen = Elem(r, 1);
  ASSERT_EQ(seen.type, IT_ARRAY);
  EXPECT_EQ(Long(Elem(seen, 1)), 2) << "a callee sees the private";
  EXPECT_EQ(Elem(seen, 2).type, IT_NIL) << "a second PRIVATE of the name hides the first";
  EXPECT_EQ(Long(Elem(seen, 3)), 3);
  EXPECT_EQ(Long(Elem(r, 2)), 1) << "the public is visible again with its old value";
  EXPECT_EQ(g_privateCount, 0u);
  EXPECT_EQ(g_memvarBound, int32_t(kMemvarCapacity) - 1);
}

TEST_F(Memvars, AssigningAnUndeclaredNameMakesAPrivateOfTheCall) {
  // READZ is called from MKZ and returns the 7, so the undeclared assignment made a variable that
  // callees can see, not one confined to MKZ.
  EXPECT_EQ(Long(p.Call("MKZ")), 7);
  EXPECT_EQ(p.Sym("Z")->memvar, 0);
  // Gone: reading it now raises "No existe la variable".
  p.Call("CATCH");
  Item r = p.Call("TRYREADZ");
  EXPECT_EQ(TextOf(r), "caught");
  ErrSeen e = LastErr(p);
  EXPECT_EQ(e.genCode, 14);
  EXPECT_EQ(e.subCode, 1003);
  EXPECT_EQ(e.description, "No existe la variable");
  EXPECT_EQ(e.operation, "Z");
  // One attempt was made, unlike the retry tests below, where the error block answers TRUE.
  EXPECT_EQ(e.tries, 1);
  EXPECT_TRUE(e.argsNil);
}

TEST_F(Memvars, AReturningCallReleasesOnlyItsOwnPrivates) {
  p.Call("CATCH");
  Item r = p.Call("NESTPRIV");
  // NESTPRIV recovers from errors by returning "caught", so printing the text shows whether
  // reading Y failed after MKZ had returned.
  ASSERT_EQ(r.type, IT_ARRAY) << TextOf(r);
  EXPECT_EQ(Long(Elem(r, 1)), 7);
  EXPECT_EQ(Long(Elem(r, 2)), 1) << "the caller's private outlives the callee's";
  EXPECT_EQ(p.Sym("Y")->memvar, 0);
  EXPECT_EQ(g_privateCount, 0u);
}

TEST_F(Memvars, ParametersTakeTheArgumentsInOrder) {
  // One row per call: the proc, the arguments passed and the values A and B should then have. With
  // Int(10) alone, A is 10 and B is NIL, written as -1.
  struct Case {
    const char* proc;
    std::vector<Item> args;
    int32_t a;       // -1: NIL
    int32_t b;
  } cases[] = {
      {"PARAMS", {Int(10)}, 10, -1},
      {"PARAMS", {Int(10), Int(20)}, 10, 20},
      {"PARAMS", {}, -1, -1},
      {"PARAMSNOFRAME", {Int(10)}, 10, -1},
      {"PARAMSNOFRAME", {Int(10), Int(20)}, 10, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.proc) + " with " + std::to_string(c.args.size()) + " arguments");
    Item r = p.Call(c.proc, c.args);
    ASSERT_EQ(r.type, IT_ARRAY);
    Item a = Elem(r, 1), b = Elem(r, 2);
    EXPECT_EQ(a.type, c.a < 0 ? IT_NIL : IT_INTEGER);
    EXPECT_EQ(b.type, c.b < 0 ? IT_NIL : IT_INTEGER);
    // ItemGetLong gives 0 for a NIL item, so the type check above is what separates a missing
    // argument from a passed zero.
    EXPECT_EQ(ItemGetLong(&a), c.a < 0 ? 0 : c.a);
    EXPECT_EQ(ItemGetLong(&b), c.b < 0 ? 0 : c.b);
    // Just PARAMS adds PCOUNT as a third element. It has to report the arguments passed, so with
    // one argument it is 1 although FRAME 2 0 declares two parameters.
    if (ArrayLength(&r) == 3) {
      EXPECT_EQ(Long(Elem(r, 3)), int32_t(c.args.size())) << "PCOUNT";
    }
    // Checked after each call, because a binding left over from one row could supply the next
    // row's values.
    EXPECT_EQ(p.Sym("A")->memvar, 0);
    EXPECT_EQ(p.Sym("B")->memvar, 0);
  }
  EXPECT_EQ(g_privateCount, 0u);
}

TEST_F(Memvars, ParameterPassedByReferenceWritesTheCallersVariable) {
  // V starts at 1 and is passed by reference. SETA binds A to it and stores A + 4, so the caller's
  // local becomes 5. A copied argument would have left it at 1.
  EXPECT_EQ(Long(p.Call("BYREF")), 5);
}

// The first read fails with TRIES 1 and the block just asks again. The second fails with TRIES 2,
// and the block declares LATE as 42 before answering TRUE, so the next look finds it. The recorded
// error is therefore the second one.
TEST_F(Memvars, ErrorBlockDeclaresTheVariableAndRetries) {
  p.Call("DECLRETRY");
  EXPECT_EQ(Long(p.Call("READLATE")), 42);
  ErrSeen e = LastErr(p);
  EXPECT_EQ(e.tries, 2) << "the second attempt found the block's declaration";
  EXPECT_EQ(e.genCode, 14);
  EXPECT_EQ(e.subCode, 1003);
  EXPECT_EQ(e.operation, "LATE");
}

TEST_F(Memvars, MemvarReferenceAssignsThroughTheSlot) {
  p.Call("DECLRETRY");  // the reference instruction raises and retries too
  // LATE does not exist yet, so taking the reference goes through the error block, which sets it
  // to 42. SETTO then writes 9 through the reference, and reading LATE by name gives the 9.
  EXPECT_EQ(Long(p.Call("REFLATE")), 9);
  EXPECT_EQ(Long(*Memvar(p, "LATE")), 9);
  EXPECT_EQ(LastErr(p).operation, "LATE");
}

TEST_F(Memvars, NativeCreationAndAssignment) {
  DynSym* s = SymbolFindOrCreate("NATIVEVAR");
  Item v = Int(31);
  // No memvar visible: the assignment makes a private of the running call.
  uint32_t privates = g_privateCount;
  MemvarAssign(s, &v);
  ASSERT_NE(s->memvar, 0);
  EXPECT_EQ(g_privateCount, privates + 1);
  // Privates are numbered downwards from kMemvarCapacity and publics upwards from 1. With no
  // private in use, the first takes slot kMemvarCapacity itself.
  EXPECT_EQ(uint32_t(s->memvar), kMemvarCapacity - privates);
  EXPECT_EQ(Long(*MemvarSlot(s->memvar)), 31);
  // Saved because releasing the private sets the symbol's memvar to 0, and the slot's content is
  // checked after that.
  uint16_t privSlot = s->memvar;
  // A public made natively for another name, then released privates.
  DynSym* q = SymbolFindOrCreate("NATIVEPUB");
  uint16_t pubSlot = MemvarCreatePublic(q);
  EXPECT_EQ(pubSlot, g_memvarPublics);
  // A public made natively starts as NIL, whereas MPUBLIC starts one as FALSE.
  EXPECT_EQ(MemvarSlot(pubSlot)->type, IT_NIL);
  MemvarReleasePrivates();  // the test runs at the outermost level
  EXPECT_EQ(s->memvar, 0);
  EXPECT_EQ(MemvarSlot(privSlot)->type, IT_NIL);
  EXPECT_EQ(q->memvar, pubSlot);
  // The flag has to drop together with the last private, while the public made in between keeps
  // its slot.
  EXPECT_EQ(g_vmFlags & VF_PRIVATES, 0);
}

TEST_F(Memvars, PrivateKeepsItsArrayAndStringAliveUntilReleased) {
  DynSym* ps = p.Sym("P");
  // P must exist before FILLP runs. Otherwise the assignment would create a private belonging to
  // FILLP, which would be released on return together with the array.
  MemvarCreatePrivate(ps);  // a private of the outermost level
  GcForce();
  // Taken after P is created and a collection has run, so later differences come from FILLP's
  // objects. FILLP returns NIL, so the return item does not keep its array reachable.
  uint32_t base = GcObjectCount();
  p.Call("FILLP");
  GcForce();
  EXPECT_EQ(GcObjectCount(), base + 2) << "the array and its string survive";
  Item* slot = MemvarFind(ps);
  ASSERT_NE(slot, nullptr);
  ASSERT_EQ(slot->type, IT_ARRAY);
  EXPECT_EQ(TextOf(Elem(*slot, 1)), "keep me");
  // Another collection with other garbage around changes nothing.
  PushString("garbage", 7);
  StackPop();
  ItemSetNil(RETURN_ITEM);
  GcForce();
  EXPECT_EQ(TextOf(Elem(*MemvarFind(ps), 1)), "keep me");
  MemvarReleasePrivates();
  GcForce();
  // The slot was the last thing holding the array, and the array the last thing holding the
  // string, so releasing the private frees both in one collection.
  EXPECT_EQ(GcObjectCount(), base) << "both die with the private";
}

TEST_F(Memvars, DynamicSymbolForms) {
  DynSym* s = SymbolFindOrCreate("DSYMVAR");
  // Holds just the four-byte operand. g_ip is set back to its start before each handler, as each
  // one moves it past the operand.
  uint8_t code[4];
  uint32_t addr = uint32_t(reinterpret_cast<uintptr_t>(s));
  memcpy(code, &addr, 4);
  Item* top0 = g_stackTop;

  // POPMEMVAR*: creates a private and stores.
  PushLong(12);
  g_ip = code;
  EXPECT_EQ(g_coreOps[OP_POPMEMVARD](), 0);
  EXPECT_EQ(g_ip, code + 4);
  // The store consumed the 12, and no variable existed for the name, so a private was made to
  // receive it.
  EXPECT_EQ(g_stackTop, top0);
  ASSERT_NE(s->memvar, 0);

  // PUSHMEMVAR*: the value.
  g_ip = code;
  EXPECT_EQ(g_coreOps[OP_PUSHMEMVARD](), 0);
  EXPECT_EQ(g_ip, code + 4);
  EXPECT_EQ(Long(*g_stackTop), 12);
  StackPop();

  // PUSHMEMVARREF*: a memvar reference naming the slot.
  g_ip = code;
  EXPECT_EQ(g_coreOps[OP_PUSHMEMVARREFD](), 0);
  EXPECT_EQ(g_stackTop->type, IT_MEMVARREF);
  // The reference carries the slot number and not the value 12, so an assignment through it
  // reaches the variable itself.
  EXPECT_EQ(g_stackTop->u, s->memvar);
  StackPop();

  // PUSHVAR*: no field of that name, so the memvar.
  g_ip = code;
  EXPECT_EQ(g_coreOps[OP_PUSHVARD](), 0);
  EXPECT_EQ(Long(*g_stackTop), 12);
  StackPop();
  EXPECT_EQ(g_stackTop, top0);
  // The private was made outside any proc call, so no return will release it and the test has to
  // do so.
  MemvarReleasePrivates();
}

}  // namespace
