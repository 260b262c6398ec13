// Codeblocks and their creator's locals: live while the creator runs,
// detached into a shared array when it returns, nested blocks, references to
// a creator's local, PROCNAME inside a block, and the collector keeping
// detached locals alive.
#include <gtest/gtest.h>

#include "core/mem.h"
#include "vm/arrays.h"
#include "vm/vm.h"
#include "vars_fixture.h"

using namespace varstest;
using xbtest::Int;
using xbtest::Program;

namespace {

// Each proc hands its block back through the return value, so a test can evaluate it both inside
// the creator and after the creator has returned. BLOCKLOCALS follows PUSHBLOCK where a block
// reads or writes a creator's local. NAMEB and NOLOCALS leave it out because their blocks touch
// none.
const char* kBlocks = R"(
module BLK
sym MKB
sym TWOB
sym NESTED
sym REFB
sym INCR
sym NAMEB
sym KEEPB
sym NOLOCALS
sym BIGCALLER
sym NOFRAMEB
sym PROCNAME native
sym EVAL

; x := 1; b := {|| x}; x := 2; r := Eval(b); x := 3; returns {r, b}
proc MKB
  locals X B R
  FRAME 0 3
  PUSHINT 1
  POPLOCAL X
  PUSHBLOCK {
    PUSHBLOCKLOCAL X
    ENDBLOCK
  }
  BLOCKLOCALS
  POPLOCAL B
  PUSHINT 2
  POPLOCAL X
  PUSHSYM EVAL
  PUSHLOCAL B
  EVAL 0
  POPLOCAL R
  PUSHINT 3
  POPLOCAL X
  PUSHLOCAL R
  PUSHLOCAL B
  ARRAYGEN 2
  POPRETVAL
  ENDPROC
end

; get := {|| x}; set := {|v| x := v}; set(5) while running; x seen as 5;
; x := 6 afterwards; returns {get, set, x-after-set}
proc TWOB
  locals X GET SET SEEN
  FRAME 0 4
  PUSHINT 1
  POPLOCAL X
  PUSHBLOCK {
    PUSHBLOCKLOCAL X
    ENDBLOCK
  }
  BLOCKLOCALS
  POPLOCAL GET
  PUSHBLOCK {
    locals V
    FRAME 1 0
    PUSHLOCAL V
    POPBLOCKLOCAL X
    PUSHLOCAL V
    ENDBLOCK
  }
  BLOCKLOCALS
  POPLOCAL SET
  PUSHSYM EVAL
  PUSHLOCAL SET
  PUSHINT 5
  EVAL 1
  POP
  PUSHLOCAL X
  POPLOCAL SEEN
  PUSHINT 6
  POPLOCAL X
  PUSHLOCAL GET
  PUSHLOCAL SET
  PUSHLOCAL SEEN
  ARRAYGEN 3
  POPRETVAL
  ENDPROC
end

; x := 7; outer := {|| {|| x}}; inner := Eval(outer); x := 8;
; returns {Eval(inner), outer}; x is 9 when NESTED returns
proc NESTED
  locals X OUTER INNER R
  FRAME 0 4
  PUSHINT 7
  POPLOCAL X
  PUSHBLOCK {
    PUSHBLOCK {
      PUSHBLOCKLOCAL X
      ENDBLOCK
    }
    BLOCKLOCALS
    ENDBLOCK
  }
  BLOCKLOCALS
  POPLOCAL OUTER
  PUSHSYM EVAL
  PUSHLOCAL OUTER
  EVAL 0
  POPLOCAL INNER
  PUSHINT 8
  POPLOCAL X
  PUSHSYM EVAL
  PUSHLOCAL INNER
  EVAL 0
  POPLOCAL R
  PUSHINT 9
  POPLOCAL X
  PUSHLOCAL R
  PUSHLOCAL OUTER
  ARRAYGEN 2
  POPRETVAL
  ENDPROC
end

; x := 10; b := {|| INCR(@x), x}; returns {Eval(b), b}
proc REFB
  locals X B
  FRAME 0 2
  PUSHINT 10
  POPLOCAL X
  PUSHBLOCK {
    PUSHSYMNIL INCR
    PUSHBLOCKLOCALREF X
    DO 1
    PUSHBLOCKLOCAL X
    ENDBLOCK
  }
  BLOCKLOCALS
  POPLOCAL B
  PUSHSYM EVAL
  PUSHLOCAL B
  EVAL 0
  PUSHLOCAL B
  ARRAYGEN 2
  POPRETVAL
  ENDPROC
end

proc INCR
  locals R
  FRAME 1 0
  PUSHLOCAL R
  ONE
  PLUS
  POPLOCAL R
  ENDPROC
end

; {|| {PROCNAME(), Eval({|| PROCNAME()})}}
proc NAMEB
  PUSHBLOCK {
    PUSHSYMNIL PROCNAME
    FUNCTION 0
    PUSHSYM EVAL
    PUSHBLOCK {
      PUSHSYMNIL PROCNAME
      FUNCTION 0
      ENDBLOCK
    }
    EVAL 0
    ARRAYGEN 2
    ENDBLOCK
  }
  POPRETVAL
  ENDPROC
end

; s := "held" + " text"; returns {|| s}
proc KEEPB
  locals S
  FRAME 0 1
  PUSHSTR "held"
  PUSHSTR " text"
  PLUS
  POPLOCAL S
  PUSHBLOCK {
    PUSHBLOCKLOCAL S
    ENDBLOCK
  }
  BLOCKLOCALS
  POPRETVAL
  ENDPROC
end

; five locals of its own; calls NOFRAMEB(1, 2), which has no FRAME
proc BIGCALLER
  FRAME 0 5
  PUSHSYMNIL NOFRAMEB
  PUSHINT 1
  PUSHINT 2
  FUNCTION 2
  POPRETVAL
  ENDPROC
end

proc NOFRAMEB
  PUSHBLOCK {
    PUSHBLOCKLOCAL 2
    ENDBLOCK
  }
  BLOCKLOCALS
  POPRETVAL
  ENDPROC
end

; a block that uses no local of its creator: {|a, b| a * b}
proc NOLOCALS
  PUSHBLOCK {
    locals A B
    FRAME 2 0
    PUSHLOCAL A
    PUSHLOCAL B
    MULT
    ENDBLOCK
  }
  POPRETVAL
  ENDPROC
end
)";

// Every test gets its own Program, assembled from this module plus the two kits. RunInits comes
// after the assembly check, because a failed ASSERT in SetUp keeps the test body from running
// against a module that did not assemble.
class Blocks : public ::testing::Test {
 protected:
  Program p{{kBlocks, kVarsKit, xbtest::kErrKit}};
  void SetUp() override {
    ASSERT_TRUE(p.assembled()) << p.asmErrors;
    p.RunInits();
  }
  // Casts the object's data without looking at the item's type, so callers establish IT_BLOCK
  // first. The result points into the block's object and owns nothing.
  static BlockRecord* Rec(const Item& b) { return static_cast<BlockRecord*>(b.obj->data); }
};

// x goes 1, 2, 3 inside MKB. The Eval made while x is 2 returns 2, which shows the block reads the
// live local and not the 1 it had at creation. The later Eval gives 3, the last value stored
// before the return.
TEST_F(Blocks, LiveWhileTheCreatorRunsDetachedValueAfterwards) {
  Item r = p.Call("MKB");
  ASSERT_EQ(r.type, IT_ARRAY);
  EXPECT_EQ(Long(Elem(r, 1)), 2) << "evaluated inside MKB after x changed";
  Item b = Elem(r, 2);
  ASSERT_EQ(b.type, IT_BLOCK);
  EXPECT_EQ(Long(Eval(b)), 3) << "x's value when MKB returned";
  BlockRecord* rec = Rec(b);
  EXPECT_EQ(rec->flags & BF_INMODULE, BF_INMODULE);
  ASSERT_EQ(rec->detached.type, IT_ARRAY);
  EXPECT_NE(rec->detached.obj->flags & GH_CREATOR_RETURNED, 0u);
  // The three are X, B and R from FRAME 0 3. The whole frame is detached, although the block uses
  // X alone.
  EXPECT_EQ(ArrayLength(&rec->detached), 3u) << "one element per local of MKB";
  EXPECT_TRUE(VmBlockCreatorGone(rec));
  EXPECT_EQ(VmBlockOwnerIndex(rec), kOwnerGone);
  // A later call reusing MKB's frame address does not revive the old frame.
  p.Call("MKB");
  EXPECT_EQ(Long(Eval(b)), 3);
}

// The setter runs once while TWOB is active, writing 5 into the frame, and TWOB then stores 6
// before returning. After the return, both blocks work on the detached array: get gives 6, set(40)
// writes 40, get gives 40.
TEST_F(Blocks, TwoBlocksOfOneCallShareTheirLocals) {
  Item r = p.Call("TWOB");
  ASSERT_EQ(r.type, IT_ARRAY);
  Item get = Elem(r, 1), set = Elem(r, 2);
  EXPECT_EQ(Long(Elem(r, 3)), 5) << "the setter wrote the running frame's local";
  // Compares the object pointers, not the contents: two separate arrays with equal values would
  // pass a value check but lose the sharing.
  EXPECT_EQ(Rec(get)->detached.obj, Rec(set)->detached.obj) << "one detached-locals array";
  EXPECT_EQ(Long(Eval(get)), 6);
  // The 40 returned is the setter's own parameter V, pushed just before ENDBLOCK, so this line
  // alone does not show that x was written. The next read through get does.
  EXPECT_EQ(Long(Eval(set, {Int(40)})), 40);
  EXPECT_EQ(Long(Eval(get)), 40) << "an assignment by one block is seen by the other";
  // A second call has its own locals.
  Item r2 = p.Call("TWOB");
  Item get2 = Elem(r2, 1);
  // The second call starts its own x and leaves it at 6, while the first pair still sees 40, so
  // neither call's array overwrote the other's.
  EXPECT_EQ(Long(Eval(get2)), 6);
  EXPECT_EQ(Long(Eval(get)), 40);
}

// x is 7 when the first inner block is made, 8 when that block is evaluated inside NESTED, and 9
// when NESTED returns. The block made later by the returned outer block therefore has to give 9.
TEST_F(Blocks, BlockInsideABlockSeesTheOuterFunctionsLocals) {
  Item r = p.Call("NESTED");
  ASSERT_EQ(r.type, IT_ARRAY);
  EXPECT_EQ(Long(Elem(r, 1)), 8) << "inner block, creator running";
  Item outer = Elem(r, 2);
  Item inner = Eval(outer);  // made after NESTED returned
  ASSERT_EQ(inner.type, IT_BLOCK);
  EXPECT_EQ(Long(Eval(inner)), 9);
  // No NESTED frame is running when this inner block is made, so it takes over the array its
  // enclosing block already holds instead of making a copy.
  EXPECT_EQ(Rec(inner)->detached.obj, Rec(outer)->detached.obj);
  EXPECT_TRUE(VmBlockCreatorGone(Rec(inner)));
}

// The block passes x by reference to INCR and then returns x. The first evaluation, inside REFB,
// turns 10 into 11. That 11 is what gets detached, so the two later evaluations give 12 and 13,
// each one building on the last.
TEST_F(Blocks, ReferenceToACreatorsLocal) {
  Item r = p.Call("REFB");
  ASSERT_EQ(r.type, IT_ARRAY);
  EXPECT_EQ(Long(Elem(r, 1)), 11) << "INCR(@x) while REFB runs";
  Item b = Elem(r, 2);
  // After REFB returned the reference reaches the detached copy.
  EXPECT_EQ(Long(Eval(b)), 12);
  EXPECT_EQ(Long(Eval(b)), 13);
}

// Neither block has a frame of NAMEB to ask by the time it runs, as NAMEB has already returned.
// The name comes with the block, whose record keeps the creator's symbol in procSym.
TEST_F(Blocks, ProcnameNamesTheCreator) {
  Item b = p.Call("NAMEB");
  ASSERT_EQ(b.type, IT_BLOCK);
  Item r = Eval(b);
  ASSERT_EQ(r.type, IT_ARRAY);
  EXPECT_EQ(TextOf(Elem(r, 1)), "(b)NAMEB");
  EXPECT_EQ(TextOf(Elem(r, 2)), "(b)NAMEB") << "a block made in a block names the same function";
  EXPECT_EQ(SymName(Rec(b)->procSym), std::string("NAMEB"));
}

TEST_F(Blocks, DetachedLocalsSurviveCollections) {
  Item b = p.Call("KEEPB");  // the harness keeps the block itself reachable
  ASSERT_EQ(b.type, IT_BLOCK);
  // Collecting before the count removes what the call left behind, so the baseline holds just what
  // is still reachable.
  GcForce();
  uint32_t live = GcObjectCount();
  // Garbage beyond the collector's clock, then forced collections.
  for (int i = 0; i < 5; ++i) {
    // Each pass allocates a string of 1,000,000 characters and clears RETURN_ITEM, so that the
    // return slot does not keep the string reachable through the collection below.
    NewString(1000000);
    ItemSetNil(RETURN_ITEM);
  }
  GcForce();
  // Equality catches both failures: a higher count would mean garbage was kept, a lower one that
  // something reachable was freed.
  EXPECT_EQ(GcObjectCount(), live);
  EXPECT_EQ(TextOf(Eval(b)), "held text");
  GcForce();
  EXPECT_EQ(TextOf(Eval(b)), "held text");
}

TEST_F(Blocks, ProcedureWithoutFrameSharesOnlyWhatItsFrameHolds) {
  // The callee inherits the caller's local count of 5, but its frame holds
  // just its two arguments.
  Item b = p.Call("BIGCALLER");
  ASSERT_EQ(b.type, IT_BLOCK);
  ASSERT_EQ(Rec(b)->detached.type, IT_ARRAY);
  // Detaching 5 elements here would copy items beyond the two arguments that belong to this frame.
  EXPECT_EQ(ArrayLength(&Rec(b)->detached), 2u);
  // PUSHBLOCKLOCAL 2 names the second argument, which BIGCALLER passed as 2.
  EXPECT_EQ(Long(Eval(b)), 2);
}

TEST_F(Blocks, BlockWithoutCreatorLocals) {
  Item b = p.Call("NOLOCALS");
  ASSERT_EQ(b.type, IT_BLOCK);
  // With no BLOCKLOCALS there is nothing to detach, so the field stays NIL. A and B are the
  // block's own parameters, and 6 * 7 gives 42 without any creator's frame.
  EXPECT_EQ(Rec(b)->detached.type, IT_NIL);
  EXPECT_EQ(Long(Eval(b, {Int(6), Int(7)})), 42);
}

}  // namespace
