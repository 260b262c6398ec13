// Array literals, dimensioned arrays, element access and assignment with
// their error status words, as pcode programs and at the handler level.
#include <gtest/gtest.h>

#include <cstring>

#include "core/mem.h"
#include "vm/opcodes.h"
#include "vm/vm.h"
#include "vars_fixture.h"

using namespace varstest;
using xbtest::Dbl;
using xbtest::Int;
using xbtest::Nil;
using xbtest::Program;

namespace {

// Tests array instructions at two levels. Most tests call the small pcode procedures below by name
// through Program::Call and compare the returned item, plus the error that the kit's block
// recorded in LASTERR. The last test calls the handlers in g_coreOps directly, setting g_ip and
// the evaluation stack itself, to see status words and leftover operands that a pcode program
// cannot show. CATCH has to run before a call that is expected to fail, because its argument
// decides whether the error is answered with a value or breaks to the procedure's caught label.
const char* kArrays = R"(
module AR
sym AGET
sym APUT
sym AGETN
sym APUTN
sym DIM2
sym DIM1
sym GETNOTARRAY

; {1, 2, 3}[k], "caught" when the error block breaks
proc AGET
  locals K
  FRAME 1 0
  SEQBEGIN caught
  PUSHINT 1
  PUSHINT 2
  PUSHINT 3
  ARRAYGEN 3
  PUSHLOCAL K
  ARRAYGET
  POPRETVAL
  SEQEND
  ENDPROC
caught:
  PUSHSTR "caught"
  POPRETVAL
  ENDPROC
end

; a := array of n zeros (ARRAYDIM), a[k] := 9, returns a
proc APUT
  locals N K A
  FRAME 2 1
  SEQBEGIN caught
  PUSHLOCAL N
  ARRAYDIM 1
  POPLOCAL A
  PUSHINT 9
  PUSHLOCAL A
  PUSHLOCAL K
  ARRAYPUT
  PUSHLOCAL A
  POPRETVAL
  SEQEND
  ENDPROC
caught:
  PUSHSTR "caught"
  POPRETVAL
  ENDPROC
end

; {10, 20, 30} with constant indexes: {a[3], a[1]} after a[2] := "x"
proc APUTN
  locals A
  FRAME 0 1
  PUSHINT 10
  PUSHINT 20
  PUSHINT 30
  ARRAYGEN 3
  POPLOCAL A
  PUSHSTR "x"
  PUSHLOCAL A
  ARRAYPUTN 2
  PUSHLOCAL A
  ARRAYGETN 3
  PUSHLOCAL A
  ARRAYGETN 1
  PUSHLOCAL A
  ARRAYGEN 3
  POPRETVAL
  ENDPROC
end

; ARRAYGETN on a number: a substituted value continues after the instruction
proc AGETN
  PUSHINT 5
  ARRAYGETN 1
  PUSHINT 1
  PLUS
  POPRETVAL
  ENDPROC
end

proc DIM2
  locals D1 D2
  FRAME 2 0
  SEQBEGIN caught
  PUSHLOCAL D1
  PUSHLOCAL D2
  ARRAYDIM 2
  POPRETVAL
  SEQEND
  ENDPROC
caught:
  PUSHSTR "caught"
  POPRETVAL
  ENDPROC
end

proc DIM1
  locals D
  FRAME 1 0
  PUSHLOCAL D
  ARRAYDIM 1
  POPRETVAL
  ENDPROC
end

; 5[1] through ARRAYGET: not an array
proc GETNOTARRAY
  PUSHINT 5
  ONE
  ARRAYGET
  POPRETVAL
  ENDPROC
end
)";

// Each test gets its own Program, whose destructor stops the instance, so publics and error blocks
// do not carry over to the next test. SetUp runs the INIT procedures and leaves the instance
// started, which xbtest::Str and the direct stack work need.
class Arrays : public ::testing::Test {
 protected:
  Program p{{kArrays, kVarsKit, xbtest::kErrKit}};
  void SetUp() override {
    ASSERT_TRUE(p.assembled()) << p.asmErrors;
    p.RunInits();
  }
};

TEST_F(Arrays, ElementAccessOfALiteral) {
  // Index, how the error block answers (NIL: no error expected, else break
  // or substitute 99), the expected result and the recorded error.
  struct Case {
    const char* name;
    Item index;
    bool substitute;  // CATCH(99) rather than CATCH() (a BREAK)
    // No case yields a negative element, so -1 is free to mark the break path.
    int32_t result;   // -1: "caught"
    int32_t subCode;  // 0: no error
    int32_t genCode;
    // Index 0 is recorded with the array and the index, while an index past the end is recorded
    // without arguments. The table puts -1 with the latter.
    size_t argCount;  // arguments of the error (0: none, NIL)
  } cases[] = {
      {"[2]", Int(2), false, 2, 0, 0, 0},
      {"[1.9] truncates", Dbl(1.9, 3, 1), false, 1, 0, 0, 0},
      {"[3.0]", Dbl(3.0), false, 3, 0, 0, 0},
      {"[0] substituted", Int(0), true, 99, 1132, 2, 2},
      {"[4] bound error", Int(4), false, -1, 1132, 2, 0},
      {"[-1] is too great", Int(-1), false, -1, 1132, 2, 0},
      {"[0.5] is index 0", Dbl(0.5, 3, 1), true, 99, 1132, 2, 2},
      {"[\"x\"] argument error", xbtest::Str("x"), true, 99, 1068, 1, 2},
      {"[NIL] argument error", Nil(), true, 99, 1068, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Installed anew for each case, as the answer differs: 99 takes the place of the failed
    // access, NIL breaks to caught.
    p.Call("CATCH", {c.substitute ? Int(99) : Nil()});
    // Without this, a record left by an earlier case could pass for this one's error, or fail a
    // case that expects none.
    ItemSetNil(MemvarFind(p.Sym("LASTERR")));
    Item r = p.Call("AGET", {c.index});
    if (c.result < 0) {
      EXPECT_EQ(TextOf(r), "caught");
    } else {
      EXPECT_EQ(Long(r), c.result);
    }
    if (!c.subCode) {
      EXPECT_EQ(MemvarFind(p.Sym("LASTERR"))->type, IT_NIL) << "no error expected";
      continue;
    }
    ErrSeen e = LastErr(p);
    EXPECT_EQ(e.subCode, c.subCode);
    EXPECT_EQ(e.genCode, c.genCode);
    EXPECT_EQ(e.operation, "array access");
    EXPECT_EQ(e.args.size(), c.argCount);
    if (c.argCount == 2) {
      ASSERT_EQ(e.args[0].type, IT_ARRAY);
      EXPECT_EQ(ArrayLength(&e.args[0]), 3u);
      // The index is recorded with its original type: the 0.5 case must still show a double, not
      // the integer 0 it was truncated to.
      EXPECT_EQ(e.args[1].type, c.index.type);
    }
  }
}

TEST_F(Arrays, ElementAssignment) {
  // No argument leaves V as NIL, so each error in this test breaks and APUT returns "caught".
  p.Call("CATCH");
  Item r = p.Call("APUT", {Int(3), Int(2)});
  ASSERT_EQ(r.type, IT_ARRAY);
  // APUT(3, 2) gives {NIL, 9, NIL}: only the addressed element changes.
  EXPECT_EQ(Elem(r, 1).type, IT_NIL);
  EXPECT_EQ(Long(Elem(r, 2)), 9);
  EXPECT_EQ(Elem(r, 3).type, IT_NIL);
  r = p.Call("APUT", {Int(3), Dbl(3.7, 3, 1)});
  EXPECT_EQ(Long(Elem(r, 3)), 9) << "a double index is truncated";

  // a[1] := x on an empty array: bound error 1133 without arguments.
  r = p.Call("APUT", {Int(0), Int(1)});
  EXPECT_EQ(TextOf(r), "caught");
  ErrSeen e = LastErr(p);
  EXPECT_EQ(e.subCode, 1133);
  EXPECT_EQ(e.genCode, 2);
  EXPECT_EQ(e.operation, "array assign");
  // Checked through argsNil because args would also be empty for an argument array of length 0.
  EXPECT_TRUE(e.argsNil);

  // Index 0: 1133 with the value, the array and the index.
  r = p.Call("APUT", {Int(3), Int(0)});
  EXPECT_EQ(TextOf(r), "caught");
  e = LastErr(p);
  EXPECT_EQ(e.subCode, 1133);
  ASSERT_EQ(e.args.size(), 3u);
  // The operands are recorded in the order APUT pushes them: value, array, index.
  EXPECT_EQ(Long(e.args[0]), 9);
  EXPECT_EQ(e.args[1].type, IT_ARRAY);
  EXPECT_EQ(Long(e.args[2]), 0);

  // A string index: argument error 1069 with the three operands.
  r = p.Call("APUT", {Int(3), xbtest::Str("2")});
  EXPECT_EQ(TextOf(r), "caught");
  e = LastErr(p);
  EXPECT_EQ(e.subCode, 1069);
  EXPECT_EQ(e.genCode, 1);
  EXPECT_EQ(e.args.size(), 3u);
}

TEST_F(Arrays, ConstantIndexes) {
  Item r = p.Call("APUTN");
  ASSERT_EQ(r.type, IT_ARRAY);
  // APUTN returns {a[3], a[1], a}, so 30 comes first and 10 second.
  EXPECT_EQ(Long(Elem(r, 1)), 30);
  EXPECT_EQ(Long(Elem(r, 2)), 10);
  // The array itself comes back as the third element, which lets the store of "x" into a[2] be
  // seen.
  Item a = Elem(r, 3);
  EXPECT_EQ(TextOf(Elem(a, 2)), "x");

  p.Call("CATCH", {Int(99)});
  // The result 100 shows that execution resumes at the PUSHINT after ARRAYGETN, with 99 on the
  // stack in place of the element.
  EXPECT_EQ(Long(p.Call("AGETN")), 100) << "99 substituted, then + 1";
  ErrSeen e = LastErr(p);
  EXPECT_EQ(e.subCode, 1068);
  // ARRAYGETN carries its index in the instruction, so the number 5 is the sole argument.
  // GETNOTARRAY below pushes its index and records two.
  ASSERT_EQ(e.args.size(), 1u);
  EXPECT_EQ(Long(e.args[0]), 5);

  EXPECT_EQ(Long(p.Call("GETNOTARRAY")), 99);
  e = LastErr(p);
  EXPECT_EQ(e.subCode, 1068);
  EXPECT_EQ(e.args.size(), 2u);
}

TEST_F(Arrays, DimensionedArrays) {
  Item r = p.Call("DIM2", {Int(2), Int(3)});
  ASSERT_EQ(r.type, IT_ARRAY);
  ASSERT_EQ(ArrayLength(&r), 2u);
  Item row1 = Elem(r, 1), row2 = Elem(r, 2);
  ASSERT_EQ(row1.type, IT_ARRAY);
  ASSERT_EQ(row2.type, IT_ARRAY);
  // Compares object pointers; rows sharing one object would also pass the length and NIL checks
  // that follow.
  EXPECT_NE(row1.obj, row2.obj) << "each row is its own array";
  for (const Item& row : {row1, row2}) {
    ASSERT_EQ(ArrayLength(&row), 3u);
    for (uint32_t i = 1; i <= 3; ++i) EXPECT_EQ(Elem(row, i).type, IT_NIL);
  }
  // A store into one row leaves the other alone.
  Item v = Int(1);
  ArraySetItem(&row1, 2, &v);
  EXPECT_EQ(Elem(row2, 2).type, IT_NIL);

  struct Case {
    const char* name;
    Item d1, d2;
    int32_t rows;  // -1: bound error
    // Compared just for rows that exist, so the cases with 0 rows hold 0 here whatever their
    // second dimension is.
    int32_t cols;
  } cases[] = {
      {"2 x 0", Int(2), Int(0), 2, 0},
      {"0 x 5", Int(0), Int(5), 0, 0},
      {"2.7 x 1.2 truncated", Dbl(2.7, 3, 1), Dbl(1.2, 3, 1), 2, 1},
      {"a string counts as 0", xbtest::Str("3"), Int(3), 0, 0},
      {"NIL counts as 0", Int(1), Nil(), 1, 0},
      {"-1 x 3", Int(-1), Int(3), -1, 0},
      {"3 x -2", Int(3), Int(-2), -1, 0},
      {"-0.5 truncates to 0", Dbl(-0.5, 4, 1), Int(2), 0, 0},
  };
  // With a NIL answer, a bound error unwinds DIM2 to its caught label, which the cases with rows =
  // -1 rely on.
  p.Call("CATCH");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Item a = p.Call("DIM2", {c.d1, c.d2});
    if (c.rows < 0) {
      EXPECT_EQ(TextOf(a), "caught");
      ErrSeen e = LastErr(p);
      EXPECT_EQ(e.subCode, 1131);
      EXPECT_EQ(e.genCode, 2);
      EXPECT_EQ(e.operation, "array dimension");
      continue;
    }
    ASSERT_EQ(a.type, IT_ARRAY);
    ASSERT_EQ(ArrayLength(&a), uint32_t(c.rows));
    for (uint32_t i = 1; i <= uint32_t(c.rows); ++i) {
      Item row = Elem(a, i);
      ASSERT_EQ(row.type, IT_ARRAY);
      EXPECT_EQ(ArrayLength(&row), uint32_t(c.cols));
    }
  }

  Item one = p.Call("DIM1", {Int(4)});
  ASSERT_EQ(one.type, IT_ARRAY);
  EXPECT_EQ(ArrayLength(&one), 4u);
  EXPECT_EQ(Elem(one, 4).type, IT_NIL) << "the last level holds NIL";
}

TEST_F(Arrays, DimensionedRowsSurviveACollectionDuringTheBuild) {
  // 200 rows of 2000 elements: far more than the collector's clock, so the
  // build itself collects; every row must still be there and distinct.
  Item a = p.Call("DIM2", {Int(200), Int(2000)});
  ASSERT_EQ(a.type, IT_ARRAY);
  ASSERT_EQ(ArrayLength(&a), 200u);
  // Collects once more after the build. The outer array is held by the cell that Program::Call
  // made for its result, and the rows must survive through it.
  GcForce();
  GcHeader* prev = nullptr;
  for (uint32_t i = 1; i <= 200; ++i) {
    Item row = Elem(a, i);
    ASSERT_EQ(row.type, IT_ARRAY);
    ASSERT_EQ(ArrayLength(&row), 2000u);
    // Each row is compared with the one before it; the first is compared with null.
    EXPECT_NE(row.obj, prev);
    prev = row.obj;
  }
}

// ---- at the handler level: what a failing instruction leaves --------------------

TEST_F(Arrays, FailedAccessPushesTheIndexBackAsAnInteger) {
  // The stack level to return to. g_stackTop points at the last pushed item, so top0[1] is the
  // first operand and top0 + 2 means two items are left.
  Item* top0 = g_stackTop;
  // ARRAYGET and ARRAYPUT have no operand bytes; this gives g_ip a known address to compare
  // afterwards.
  uint8_t none[1] = {0};
  // ARRAYGET {1,2}[7.5]: the bound status, the array and integer 7 stay.
  PushLong(1);
  PushLong(2);
  // The element count operand of ARRAYGEN, two bytes with the low one first: 2.
  uint8_t gen2[2] = {2, 0};
  g_ip = gen2;
  ASSERT_EQ(g_coreOps[OP_ARRAYGEN](), 0);
  ItemSetDouble(StackPushRaw(), 7.5, 3, 1);
  g_ip = none;
  EXPECT_EQ(g_coreOps[OP_ARRAYGET](), 132);
  EXPECT_EQ(g_ip, none) << "the instruction pointer stays after the opcode";
  ASSERT_EQ(g_stackTop, top0 + 2);
  EXPECT_EQ(top0[1].type, IT_ARRAY);
  EXPECT_EQ(g_stackTop->type, IT_INTEGER);
  EXPECT_EQ(g_stackTop->i, 7);
  // The pushed-back index has the width 10 of a plain integer, not the 3 given to the double.
  EXPECT_EQ(g_stackTop->width, 10);

  // ARRAYPUT value, array, 3 -> 133 with value, array and integer 3 left.
  StackPop();
  // The array item is copied before it is popped, because ARRAYPUT wants the value below it and it
  // has to be pushed again.
  Item array = *g_stackTop;
  StackPop();
  PushLong(42);
  StackPushCopy(&array);
  PushLong(3);
  EXPECT_EQ(g_coreOps[OP_ARRAYPUT](), 133);
  ASSERT_EQ(g_stackTop, top0 + 3);
  EXPECT_EQ(g_stackTop->i, 3);
  EXPECT_EQ(top0[1].i, 42);

  // A successful ARRAYPUT pops all three and clears a memo's flag.
  g_stackTop = top0;
  // The new string arrives in RETURN_ITEM, where its two bytes are filled in before the copy is
  // pushed.
  NewString(2);
  memcpy(ItemStrText(RETURN_ITEM), "mm", 2);
  StackPushCopy(RETURN_ITEM);
  // Only the stack copy is marked as a memo; the stored element must come back as IT_STRING.
  g_stackTop->type = IT_MEMO;
  StackPushCopy(&array);
  PushLong(2);
  EXPECT_EQ(g_coreOps[OP_ARRAYPUT](), 0);
  EXPECT_EQ(g_stackTop, top0);
  Item stored = Elem(array, 2);
  EXPECT_EQ(stored.type, IT_STRING);
  EXPECT_EQ(TextOf(stored), "mm");

  // Status words of the type checks, with nothing consumed.
  struct Case {
    uint8_t op;
    // Listed bottom first, so the last item ends up on top of the stack.
    std::vector<Item> stack;
    // The low byte plus 1000 matches the subCode the program tests see for the same failure:
    // 0x9044 ends in 0x44, which is 68, as in 1068.
    uint16_t status;
  } cases[] = {
      {OP_ARRAYGET, {Int(5), Int(1)}, 0x9044},
      {OP_ARRAYGET, {array, Int(0)}, 0xD084},
      {OP_ARRAYPUT, {Int(1), Int(5), Int(1)}, 0x1845},
      {OP_ARRAYPUT, {Int(1), array, Int(0)}, 0x5885},
      {OP_ARRAYPUT, {Int(1), array, Nil()}, 0x1845},
      {OP_ARRAYGETN, {Int(5)}, 0x8844},
      {OP_ARRAYPUTN, {Int(1), Int(5)}, 0x1045},
      {OP_ARRAYGETN, {array}, 132},
      {OP_ARRAYPUTN, {Int(1), array}, 133},
  };
  // Index 9 for the ARRAYGETN and ARRAYPUTN cases, past the end of the two-element array, hence
  // 132 and 133. The cases whose operand is the number 5 fail on its type instead.
  uint8_t k9[2] = {9, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.op));
    // Failing handlers leave their operands behind, so each case starts by dropping those of the
    // one before.
    g_stackTop = top0;
    for (const Item& it : c.stack) StackPushCopy(&it);
    g_ip = k9;
    EXPECT_EQ(g_coreOps[c.op](), c.status);
    EXPECT_EQ(g_stackTop, top0 + c.stack.size());
    // Only ARRAYGETN's substitutable error steps over its operand.
    EXPECT_EQ(g_ip, c.status == 0x8844 ? k9 + 2 : k9);
  }
  // Drops the last case's operands, so the stack is at its starting level when the fixture stops
  // the instance.
  g_stackTop = top0;
}

}  // namespace
