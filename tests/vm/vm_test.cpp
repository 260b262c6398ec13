// The execution loop, frames and calls, sequences, and the data-movement and
// control-flow instructions, run as assembled pcode in-process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/mem.h"
#include "core/symbols.h"
#include "errors/errors.h"
#include "vm/vm.h"
#include "support/xbtest.h"

using xbtest::Program;

namespace {

// Runs FUNCTION name with args in a program made of one module and returns the result.
Item CallIn(Program& p, const char* name, std::vector<Item> args = {}) { return p.Call(name, std::move(args)); }

// Traces how FRAME and FUNCTION treat surplus arguments. MAIN leaves the marker 7 below the call
// and passes 10, 20 and 30. FRAME 1 0 in ONEPARAM keeps just the 10, while PCOUNT still reports 3,
// so the callee returns 13. The PLUS in MAIN then finds 13 directly above the 7, which works only
// if FUNCTION has removed the symbol, the NIL and the arguments and put the result in their place.
TEST(Calls, ExtraArgumentsDroppedAndResultReplacesSymbol) {
  Program p({R"(
module T
sym MAIN
sym ONEPARAM
sym HEIGHT

; MAIN: pushes a marker, calls ONEPARAM with 3 arguments, and returns the
; stack height difference (in items) seen before and after, plus the result.
proc MAIN
  FRAME 0 1
  PUSHINT 7
  PUSHSYMNIL ONEPARAM
  PUSHINT 10
  PUSHINT 20
  PUSHINT 30
  FUNCTION 3
  ; result (10 + pcount 3) on top, marker 7 below
  PLUS
  POPRETVAL
  ENDPROC
end

proc ONEPARAM
  locals a
  FRAME 1 0
  PUSHLOCAL a
  PCOUNT
  PLUS
  POPRETVAL
  ENDPROC
end

proc HEIGHT
  ENDPROC
end
)"});
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  ASSERT_EQ(p.Start(), 0);
  p.RunInits();
  // The baseline is read after Start and RunInits, so the comparison below measures the call
  // alone.
  Item* before = g_stackTop;
  Item r = CallIn(p, "MAIN");
  // An argument or symbol left behind by either call level would show here as a higher stack top,
  // even if the result were right.
  EXPECT_EQ(g_stackTop, before);
  EXPECT_EQ(r.type, IT_INTEGER);
  // Marker, first argument and argument count: 7 + 10 + 3 = 20.
  EXPECT_EQ(r.i, 7 + 10 + 3);
}

// The two procedures differ in where the callee's 42 ends up. VIADO has to fetch it with
// PUSHRETVAL, because DO pushes nothing. VIAFUNCTION already has it on the stack, so its own
// PUSHRETVAL adds a second item that shows what FUNCTION left in the return item.
TEST(Calls, DoKeepsResultInReturnItemFunctionMovesIt) {
  Program p({R"(
module T
sym MAIN
sym FORTYTWO
sym VIADO
sym VIAFUNCTION

proc MAIN
  ENDPROC
end

proc FORTYTWO
  PUSHINT 42
  POPRETVAL
  ENDPROC
end

; DO leaves 42 in the return item: PUSHRETVAL fetches it.
proc VIADO
  PUSHSYMNIL FORTYTWO
  DO 0
  PUSHRETVAL
  POPRETVAL
  ENDPROC
end

; FUNCTION moves the result onto the stack; the return item is NIL after it.
proc VIAFUNCTION
  PUSHSYMNIL FORTYTWO
  FUNCTION 0
  PUSHRETVAL
  ARRAYGEN 2
  POPRETVAL
  ENDPROC
end
)"});
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  Item r = p.Call("VIADO");
  EXPECT_EQ(r.type, IT_INTEGER);
  EXPECT_EQ(r.i, 42);
  Item a = p.Call("VIAFUNCTION");
  ASSERT_EQ(a.type, IT_ARRAY);
  Item e1, e2;
  ASSERT_EQ(ArrayGetItem(&a, 1, IM_ANY, &e1), 1);
  ASSERT_EQ(ArrayGetItem(&a, 2, IM_ANY, &e2), 1);
  // Element 1 is what FUNCTION pushed and element 2 is what PUSHRETVAL read after it, since
  // ARRAYGEN keeps the order of the pushes.
  EXPECT_EQ(e1.i, 42);
  EXPECT_EQ(e2.type, IT_NIL);
}

// PROBE declares one parameter and one local and is called with too few and then too many
// arguments. The count it reports is what the caller passed, 0 and then 3, and not the one
// parameter that FRAME sets up.
TEST(Calls, FramePadsParametersAndPcountReportsTheCaller) {
  Program p({R"(
module T
sym MAIN
sym PROBE

proc MAIN
  ENDPROC
end

; {pcount, a, local b}
proc PROBE
  locals a b
  FRAME 1 1
  PCOUNT
  PUSHLOCAL a
  PUSHLOCAL b
  ARRAYGEN 3
  POPRETVAL
  ENDPROC
end
)"});
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  Item r0 = p.Call("PROBE");
  Item e;
  ArrayGetItem(&r0, 1, IM_ANY, &e);
  EXPECT_EQ(e.i, 0);
  // With no argument passed, FRAME has to create the parameter itself, as NIL.
  ArrayGetItem(&r0, 2, IM_ANY, &e);
  EXPECT_EQ(e.type, IT_NIL);
  Item r3 = p.Call("PROBE", {xbtest::Int(5), xbtest::Int(6), xbtest::Int(7)});
  ArrayGetItem(&r3, 1, IM_ANY, &e);
  EXPECT_EQ(e.i, 3);
  ArrayGetItem(&r3, 2, IM_ANY, &e);
  EXPECT_EQ(e.i, 5);
  // The local b sits where the second argument, 6, was passed. NIL here proves that FRAME dropped
  // the extra arguments before making the locals, instead of letting b take over the 6.
  ArrayGetItem(&r3, 3, IM_ANY, &e);
  EXPECT_EQ(e.type, IT_NIL);
}

// The launcher's opening: LINE 0, FRAME 0 2 gives two NIL locals.
TEST(Calls, LauncherStyleFrame) {
  Program p({R"(
module T
sym MAIN
sym LOCALS

proc MAIN
  ENDPROC
end

proc LOCALS
  locals h s
  LINE 0
  FRAME 0 2
  PUSHLOCAL h
  PUSHLOCAL s
  ARRAYGEN 2
  POPRETVAL
  ENDPROC
end
)"});
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  Item r = p.Call("LOCALS");
  ASSERT_EQ(ArrayLength(&r), 2u);
  Item e;
  ArrayGetItem(&r, 1, IM_ANY, &e);
  EXPECT_EQ(e.type, IT_NIL);
  ArrayGetItem(&r, 2, IM_ANY, &e);
  EXPECT_EQ(e.type, IT_NIL);
}

// THROWER has 99 and 98 of its own on the stack when it BREAKs with 5, and CATCHER has pushed 12
// and 13 since SEQBEGIN. At the recover label the stack must be back to its height at SEQBEGIN,
// with just the 11 on it, so that ARRAYGEN 2 collects 11 and the 5 from PUSHRETVAL. The done label
// returns -1, which is not an array, so a BREAK that did not reach recover fails the type check.
TEST(Sequences, BreakFromCalleeLandsAtRecoverWithValueAndStackCut) {
  Program p({R"(
module T
sym MAIN
sym THROWER
sym CATCHER

proc MAIN
  ENDPROC
end

proc THROWER
  PUSHINT 99
  PUSHINT 98
  PUSHINT 5
  BREAK
  PUSHINT 1
  POPRETVAL
  ENDPROC
end

; Returns {value given to BREAK, marker below the sequence}.
proc CATCHER
  PUSHINT 11
  SEQBEGIN recover
  PUSHINT 12
  PUSHINT 13
  PUSHSYMNIL THROWER
  DO 0
  SEQEND
  JUMP done
recover:
  PUSHRETVAL
  ARRAYGEN 2
  POPRETVAL
  ENDPROC
done:
  PUSHINT -1
  POPRETVAL
  ENDPROC
end
)"});
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  ASSERT_EQ(p.Start(), 0);
  p.RunInits();
  Item* before = g_stackTop;
  Item r = p.Call("CATCHER");
  EXPECT_EQ(g_stackTop, before);
  ASSERT_EQ(r.type, IT_ARRAY);
  ASSERT_EQ(ArrayLength(&r), 2u);
  Item e;
  ArrayGetItem(&r, 1, IM_ANY, &e);
  EXPECT_EQ(e.i, 11);  // the items pushed inside the sequence were dropped
  ArrayGetItem(&r, 2, IM_ANY, &e);
  EXPECT_EQ(e.i, 5);
  // The recover path runs no SEQEND, so the BREAK itself must have closed the sequence. One left
  // open would let a later BREAK land in a procedure that has already ended.
  EXPECT_EQ(VmSeqCount(), 0);
}

// With no sequence open, BREAK has nowhere to land, so it has to end INNER and then MAIN as well.
// The call is made with DoCall directly, so that the test can see the code it returns.
TEST(Sequences, BreakWithoutSequenceUnwindsEveryLoop) {
  Program p({R"(
module T
sym MAIN
sym INNER
sym MARK

proc MAIN
  PUSHSYMNIL INNER
  DO 0
  ; not reached: the unwinding ends MAIN too
  PUSHSTR "reached"
  POPMEMVAR MARK
  ENDPROC
end

proc INNER
  NIL
  BREAK
  ENDPROC
end
)"});
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  ASSERT_EQ(p.Start(), 0);
  p.RunInits();
  DynSym* main = p.Sym("MAIN");
  // A symbol followed by NIL is the same pair that PUSHSYMNIL pushes, and DoCall expects it below
  // the arguments, of which there are none here.
  PushSymbol(main);
  PushNil();
  // 0xFFFF is how DoCall tells its caller that a BREAK is still unwinding, as opposed to a normal
  // return.
  EXPECT_EQ(DoCall(0), 0xFFFF);
  // MAIN would create MARK by assigning to it after the call. A zero memvar shows that the
  // assignment did not run.
  EXPECT_EQ(p.Sym("MARK")->memvar, 0);
}

TEST(Sequences, NestedSequencesAtDifferentDepths) {
  // An inner sequence in a callee catches its own BREAK; the outer one in the
  // caller stays open and is closed by SEQEND normally.
  Program p({R"(
module T
sym MAIN
sym INNER
sym OUTER

proc MAIN
  ENDPROC
end

proc INNER
  SEQBEGIN caught
  PUSHINT 3
  BREAK
  SEQEND
caught:
  PUSHRETVAL
  POPRETVAL
  ENDPROC
end

proc OUTER
  SEQBEGIN never
  PUSHSYMNIL INNER
  FUNCTION 0
  PUSHINT 100
  PLUS
  POPRETVAL
  SEQEND
  ENDPROC
never:
  PUSHINT -1
  POPRETVAL
  ENDPROC
end
)"});
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  Item r = p.Call("OUTER");
  // INNER recovers its own 3 and returns it normally, and OUTER adds 100. A result of -1 would
  // mean that the BREAK had gone to the outer sequence.
  EXPECT_EQ(r.i, 103);
  // Both sequences are closed by now, the inner one by its BREAK and the outer one by SEQEND. The
  // return value is set before that SEQEND and has to survive it.
  EXPECT_EQ(VmSeqCount(), 0);
}

// KEEPF and KEEPT reach the same label with two items on the stack, which ARRAYGEN 2 relies on.
// When the jump is taken the second item is the .F. that was kept; when it is not, the .T. has
// been popped and the 2 pushed in its place.
TEST(Jumps, ConditionalForms) {
  Program p({R"(
module T
sym MAIN
sym KEEPF
sym KEEPT
sym NEINT

proc MAIN
  ENDPROC
end

; JUMPFALSEKEEP on .F. jumps and leaves .F. for the target; on .T. it pops.
proc KEEPF
  PUSHINT 1
  FALSE
  JUMPFALSEKEEP target
  PUSHINT 2
target:
  ARRAYGEN 2
  POPRETVAL
  ENDPROC
end

proc KEEPT
  PUSHINT 1
  TRUE
  JUMPFALSEKEEP target
  PUSHINT 2
target:
  ARRAYGEN 2
  POPRETVAL
  ENDPROC
end

; 2.9 below and 2 on top: equal after truncation, so no jump.
proc NEINT
  PUSHDBL 2.9
  PUSHINT 2
  JUMPNEINT differ
  PUSHSTR "same"
  POPRETVAL
  ENDPROC
differ:
  PUSHSTR "differ"
  POPRETVAL
  ENDPROC
end
)"});
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  Item f = p.Call("KEEPF");
  Item e;
  ArrayGetItem(&f, 2, IM_ANY, &e);
  EXPECT_EQ(e.type, IT_LOGICAL);
  // A logical keeps its value in the integer field, so 0 is .F.
  EXPECT_EQ(e.i, 0);
  Item t = p.Call("KEEPT");
  ArrayGetItem(&t, 2, IM_ANY, &e);
  EXPECT_EQ(e.type, IT_INTEGER);
  EXPECT_EQ(e.i, 2);
  // JUMPNEINT compares whole numbers: 2.9 is cut to 2, equal to the 2 on top, so the code falls
  // through to "same". Comparing the values as doubles would jump to "differ".
  EXPECT_EQ(xbtest::Text(p.Call("NEINT")), "same");
}

// BYREF passes its local x by reference, and SETREF stores 77 through it, so x has to read 77 and
// not its old 1. TEMPS takes a temporary cell, fills it, reads it twice and gives it back, in that
// order; a PUSHTEMP after TEMP 3 would have no cell of its own to read.
TEST(Locals, ReferencesAndTemporaryCells) {
  Program p({R"(
module T
sym MAIN
sym SETREF
sym BYREF
sym TEMPS

proc MAIN
  ENDPROC
end

; POPLOCAL into a local holding a reference changes the referenced local.
proc SETREF
  locals r
  FRAME 1 0
  PUSHINT 77
  POPLOCAL r
  ENDPROC
end

proc BYREF
  locals x
  FRAME 0 1
  PUSHINT 1
  POPLOCAL x
  PUSHSYMNIL SETREF
  PUSHLOCALREF x
  DO 1
  PUSHLOCAL x
  POPRETVAL
  ENDPROC
end

; TEMP 1, TEMP 2 (after pushing x), PUSHTEMP twice, TEMP 3.
proc TEMPS
  TEMP 1
  PUSHSTR "x"
  TEMP 2
  PUSHTEMP
  PUSHTEMP
  TEMP 3
  ARRAYGEN 2
  POPRETVAL
  ENDPROC
end
)"});
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  Item r = p.Call("BYREF");
  EXPECT_EQ(r.i, 77);
  // Read after the BYREF call, so the cell that Call keeps for that result is already counted.
  // Cells are handed out downwards, so one more kept result lowers this pointer by exactly one,
  // and a forgotten temporary cell would lower it further.
  Item* cellsBefore = g_cellsCur;
  Item t = p.Call("TEMPS");
  EXPECT_EQ(ArrayLength(&t), 2u);
  Item e;
  ArrayGetItem(&t, 2, IM_ANY, &e);
  EXPECT_EQ(xbtest::Text(e), "x");
  // The temporary cell was given back (Call itself keeps the result in one).
  EXPECT_EQ(g_cellsCur, cellsBefore - 1);
}

// The number given to PROCNAME and PROCLINE counts callers upwards, with 0 or no argument meaning
// the running procedure. LEVEL1 and NAMES set different lines, 33 and 7, so that a mix-up of
// levels shows in the result.
TEST(Frames, ProcNameAndProcLine) {
  Program p({R"(
module T
sym MAIN
sym NAMES
sym LEVEL1
sym PROCNAME native
sym PROCLINE native
sym EVAL

proc MAIN
  ENDPROC
end

; {PROCNAME(0), PROCNAME(1), PROCLINE(1), PROCNAME(99), block's PROCNAME(0)}
proc LEVEL1
  LINE 33
  PUSHSYMNIL NAMES
  DO 0
  PUSHRETVAL
  POPRETVAL
  ENDPROC
end

proc NAMES
  LINE 7
  PUSHSYMNIL PROCNAME
  FUNCTION 0
  PUSHSYMNIL PROCNAME
  ONE
  FUNCTION 1
  PUSHSYMNIL PROCLINE
  ONE
  FUNCTION 1
  PUSHSYMNIL PROCNAME
  PUSHINT 99
  FUNCTION 1
  PUSHSYM EVAL
  PUSHBLOCK {
    PUSHSYMNIL PROCNAME
    FUNCTION 0
    ENDBLOCK
  }
  EVAL 0
  ARRAYGEN 5
  POPRETVAL
  ENDPROC
end
)"});
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  Item r = p.Call("LEVEL1");
  ASSERT_EQ(ArrayLength(&r), 5u);
  Item e;
  ArrayGetItem(&r, 1, IM_ANY, &e);
  EXPECT_EQ(xbtest::Text(e), "NAMES");
  ArrayGetItem(&r, 2, IM_ANY, &e);
  EXPECT_EQ(xbtest::Text(e), "LEVEL1");
  ArrayGetItem(&r, 3, IM_ANY, &e);
  EXPECT_EQ(e.i, 33);
  ArrayGetItem(&r, 4, IM_ANY, &e);
  // A level beyond the outermost caller gives an empty string and raises no error.
  EXPECT_EQ(xbtest::Text(e), "");
  ArrayGetItem(&r, 5, IM_ANY, &e);
  // A block has a level of its own, named after the procedure that created it with "(b)" in front.
  EXPECT_EQ(xbtest::Text(e), "(b)NAMES");
}

TEST(Errors, RetryRerunsTheInstructionAndSubstitutionGoesOn) {
  // The error block answers .T. (retry) to the undefined variable after
  // creating it, and substitutes 0 for the failed addition of .T. + 1.
  Program p({R"(
module T
sym MAIN
sym READ
sym ADD
sym HANDLER
sym ERRORBLOCK native
sym GENCODE
sym LATE

proc MAIN
  ENDPROC
end

proc HANDLER
  locals e
  FRAME 1 0
  PUSHSYM GENCODE
  PUSHLOCAL e
  SEND 0
  PUSHINT 14
  EQ
  JUMPFALSE notvar
  PUSHSYM LATE
  MPUBLIC 1
  PUSHINT 5
  POPMEMVAR LATE
  TRUE
  POPRETVAL
  ENDPROC
notvar:
  PUSHINT 1000
  POPRETVAL
  ENDPROC
end

proc READ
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
  PUSHMEMVAR LATE
  POPRETVAL
  ENDPROC
end

proc ADD
  PUSHINT 4
  TRUE
  PUSHINT 1
  PLUS
  PLUS
  POPRETVAL
  ENDPROC
end
)"},
            false);
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  // PUSHMEMVAR raises "No existe la variable"; the handler declares LATE
  // public and answers retry: the read runs again and finds it.
  Item r = p.Call("READ");
  EXPECT_EQ(r.type, IT_INTEGER);
  // The 5 comes from HANDLER, which stores it in LATE before answering .T. The .T. itself must not
  // turn up as the value of the variable.
  EXPECT_EQ(r.i, 5);
  // ADD installs no error block and depends on the one READ left in place, so READ has to run
  // first. The inner PLUS fails on .T. + 1 while the 4 waits below. The 1000 must replace both
  // failed operands, so that the outer PLUS adds it to the 4.
  Item s = p.Call("ADD");
  EXPECT_EQ(s.type, IT_INTEGER);
  EXPECT_EQ(s.i, 1004);  // 4 + (substituted 1000)
}

// A string literal's object is made once per site and outlives collections
// that find nothing holding it; the return item holds the literal too.
TEST(Literals, OneObjectPerSite) {
  xbtest::Program p({R"(module M
sym LIT
sym TWO
sym KEEPRET
proc LIT
  PUSHSTR "site one"
  POPRETVAL
  ENDPROC
end
proc TWO
  PUSHSTR "site one"
  PUSHSTR "site one"
  ARRAYGEN 2
  POPRETVAL
  ENDPROC
end
proc KEEPRET
  PUSHSTR "left in the return item"
  POP
  PUSHRETVAL
  POPRETVAL
  ENDPROC
end
)"});
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  Item a = p.Call("LIT");
  Item b = p.Call("LIT");
  ASSERT_EQ(a.type, IT_STRING);
  EXPECT_EQ(a.obj, b.obj) << "the same site gives the same object";
  // The C++ locals a and b do not keep the string alive for the collector, but a cell does. With
  // the cell in place the loop can compare object pointers across forced collections.
  Item* cell = CellNew(&a);
  for (int i = 0; i < 3; ++i) {
    Item t = p.Call("LIT");
    EXPECT_EQ(t.obj, a.obj);
    GcForce();
  }
  EXPECT_EQ(xbtest::Text(p.Call("LIT")), "site one");
  // From here on LIT is checked by its text and no longer by its pointer, because the cell that
  // held the object is gone.
  CellFree(cell);
  GcForce();  // nothing holds it now; the site still does
  EXPECT_EQ(xbtest::Text(p.Call("LIT")), "site one");
  Item two = p.Call("TWO");
  Item e1, e2;
  ASSERT_EQ(ArrayGetItem(&two, 1, IM_ANY, &e1), 1);
  ASSERT_EQ(ArrayGetItem(&two, 2, IM_ANY, &e2), 1);
  // TWO contains the same text in two PUSHSTR instructions. Objects belong to the instruction and
  // not to the text, so equal literals are not merged.
  EXPECT_NE(e1.obj, e2.obj) << "two sites, two objects";
  EXPECT_EQ(xbtest::Text(e2), "site one");
  // KEEPRET discards the literal with POP and has no POPRETVAL before its PUSHRETVAL, yet it reads
  // the string back. A path that skips this side effect on the return item would break it.
  EXPECT_EQ(xbtest::Text(p.Call("KEEPRET")), "left in the return item");
}

// The loop runs common instructions and sequences itself; the handlers of
// the opcode tables are the reference. Every case here runs both ways (the
// loop's own paths, then every instruction through the table) and must give
// the same items, byte for byte: integer limits, widths kept, decimals of
// mixed sums, locals holding references, element gets and puts, the
// comparisons before a conditional jump, FRAME padding and dropping.
TEST(Loop, OwnPathsGiveWhatTheHandlersGive) {
  // CASES returns its results as one array of 29, and the checks below use positions in it: 1-9
  // integer limits stored in locals, 10-11 the same sums left on the stack, 12-18 doubles, 19 the
  // joined string, 20-21 COUNT, 22-23 the loop, 24-26 references, 27-28 PADS, 29 the block. A case
  // added in the middle shifts the later positions, and the ARRAYGEN count must grow with it.
  xbtest::Program p({R"(module M
sym CASES
sym REFS
sym COUNT
sym PADS
sym EVAL
proc CASES
  locals a b c d e f g i s arr r
  FRAME 0 11
  PUSHINT 32767 PUSHINT 32767 PLUS POPLOCAL a
  PUSHLOCAL a PUSHLOCAL a PLUS POPLOCAL a
  PUSHLOCAL a PUSHLOCAL a PLUS POPLOCAL a
  PUSHLOCAL a PUSHLOCAL a PLUS POPLOCAL a
  PUSHLOCAL a PUSHLOCAL a PLUS POPLOCAL a
  PUSHLOCAL a PUSHLOCAL a PLUS POPLOCAL a
  PUSHLOCAL a PUSHLOCAL a PLUS POPLOCAL a
  PUSHLOCAL a PUSHLOCAL a PLUS POPLOCAL a
  PUSHLOCAL a PUSHLOCAL a PLUS POPLOCAL a
  PUSHLOCAL a PUSHLOCAL a PLUS POPLOCAL a
  PUSHLOCAL a PUSHLOCAL a PLUS POPLOCAL a
  PUSHLOCAL a PUSHLOCAL a PLUS POPLOCAL a
  PUSHLOCAL a PUSHLOCAL a PLUS POPLOCAL a
  PUSHLOCAL a PUSHLOCAL a PLUS POPLOCAL a
  PUSHLOCAL a PUSHLOCAL a PLUS POPLOCAL a
  PUSHLOCAL a PUSHLOCAL a PLUS POPLOCAL a
  ; a = 2147418112
  PUSHLOCAL a PUSHINT 32767 PLUS POPLOCAL a
  PUSHLOCAL a PUSHINT 32765 PLUS POPLOCAL a
  ; a = 2147483644
  PUSHLOCAL a ONE PLUS POPLOCAL b      ; 2147483645, an integer
  PUSHLOCAL b ONE PLUS POPLOCAL c      ; 2147483646, an integer
  PUSHLOCAL c ONE PLUS POPLOCAL d      ; 2147483647: a double
  ZERO PUSHLOCAL c MINUS POPLOCAL e    ; -2147483646
  PUSHLOCAL e PUSHINT 1 MINUS POPLOCAL f   ; -2147483647
  PUSHLOCAL f ONE MINUS POPLOCAL g     ; -2147483648 is not an integer result: a double
  PUSHLOCAL b PUSHLOCAL c PLUS POPLOCAL i  ; overflow of two locals: a double
  PUSHLOCAL f PUSHLOCAL c MINUS POPLOCAL s
  PUSHLOCAL a PUSHLOCAL b PUSHLOCAL c PUSHLOCAL d PUSHLOCAL e PUSHLOCAL f PUSHLOCAL g
  PUSHLOCAL i PUSHLOCAL s
  PUSHLOCAL b ONE PLUS                 ; pushed, not stored: an integer
  PUSHLOCAL c ONE PLUS                 ; pushed: a double
  ; doubles and their decimals
  PUSHDBL 2.5 POPLOCAL a
  PUSHDBL 1.25 POPLOCAL b
  PUSHDBL 1.5 0 12 POPLOCAL c
  PUSHLOCAL a PUSHINT 3 PLUS POPLOCAL d
  PUSHLOCAL a PUSHLOCAL b PLUS POPLOCAL e
  PUSHLOCAL a PUSHLOCAL b MINUS POPLOCAL f
  PUSHLOCAL c ONE PLUS POPLOCAL g
  ONE PUSHLOCAL a PLUS POPLOCAL i
  PUSHLOCAL b PUSHLOCAL c MINUS POPLOCAL s
  PUSHLOCAL d PUSHLOCAL e PUSHLOCAL f PUSHLOCAL g PUSHLOCAL i PUSHLOCAL s
  PUSHLOCAL a PUSHLOCAL b MINUS        ; pushed doubles
  ; a string and a date do not take the number paths
  PUSHSTR "ab" POPLOCAL a
  PUSHLOCAL a PUSHSTR "c" PLUS POPLOCAL b
  PUSHLOCAL b
  ; comparisons before jumps, all four, both ways
  PUSHSYMNIL COUNT PUSHINT 7 FUNCTION 1
  PUSHSYMNIL COUNT PUSHDBL 7.5 FUNCTION 1
  ; element gets and puts of locals
  PUSHINT 10 PUSHINT 20 PUSHINT 30 ARRAYGEN 3 POPLOCAL arr
  ZERO POPLOCAL s
  ONE POPLOCAL i
top:
  LOOPHOOK
  PUSHLOCAL i PUSHINT 3 LE JUMPFALSE done
  PUSHLOCAL s PUSHLOCAL arr PUSHLOCAL i ARRAYGET PLUS POPLOCAL s
  PUSHLOCAL i PUSHLOCAL arr PUSHLOCAL i ARRAYPUT
  PUSHLOCAL i ONE PLUS POPLOCAL i
  JUMP top
done:
  PUSHLOCAL s PUSHLOCAL arr
  ; references: locals of REFS hold references to these
  PUSHINT 5 POPLOCAL a
  PUSHDBL 0.5 POPLOCAL b
  PUSHSYMNIL REFS PUSHLOCALREF a PUSHLOCALREF b FUNCTION 2
  PUSHLOCAL a PUSHLOCAL b
  ; FRAME pads missing parameters and drops extra ones
  PUSHSYMNIL PADS FUNCTION 0
  PUSHSYMNIL PADS ONE PUSHINT 2 PUSHINT 3 FUNCTION 3
  ; a block evaluated with EVAL
  PUSHSYM EVAL
  PUSHBLOCK {
    locals x
    FRAME 1 0
    PUSHLOCAL x PUSHLOCAL x PLUS
    ENDBLOCK
  }
  PUSHINT 21 EVAL 1
  ARRAYGEN 29
  POPRETVAL
  ENDPROC
end
proc REFS
  locals x y t
  FRAME 2 1
  PUSHLOCAL x PUSHLOCAL y PLUS POPLOCAL t
  PUSHLOCAL x ONE PLUS POPLOCAL x
  PUSHLOCAL y PUSHLOCAL x MINUS POPLOCAL y
  PUSHLOCAL t POPRETVAL
  ENDPROC
end
; COUNT(n): how many of 0..9 are < n, <= n, > n and >= n, counted by jumps.
proc COUNT
  locals n i k
  FRAME 1 2
  ZERO POPLOCAL k
  ZERO POPLOCAL i
top:
  PUSHLOCAL i PUSHINT 10 LT JUMPFALSE done
  PUSHLOCAL i PUSHLOCAL n LT JUMPFALSE a
  PUSHLOCAL k ONE PLUS POPLOCAL k
a:
  PUSHLOCAL i PUSHLOCAL n LE JUMPTRUE b
  PUSHLOCAL k PUSHINT 100 PLUS POPLOCAL k
b:
  PUSHLOCAL i PUSHLOCAL n GT JUMPFALSE c
  PUSHLOCAL k PUSHINT 1000 PLUS POPLOCAL k
c:
  PUSHLOCAL n PUSHLOCAL i GE JUMPTRUE d
  PUSHLOCAL k PUSHINT 10000 PLUS POPLOCAL k
d:
  PUSHLOCAL i ONE PLUS POPLOCAL i
  JUMP top
done:
  PUSHLOCAL k POPRETVAL
  ENDPROC
end
proc PADS
  locals p q
  FRAME 2 0
  PCOUNT PUSHLOCAL p PUSHLOCAL q ARRAYGEN 3 POPRETVAL
  ENDPROC
end
)"});
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  // Turns an item into bytes that can be compared between two runs. Strings add their text and
  // arrays nothing more, since each run may build its own objects and their pointers would differ.
  // Other types add the 8 bytes of the value, so a double has to match to the last bit.
  auto bytes = [](const Item& it) {
    std::string b(reinterpret_cast<const char*>(&it), 8);  // type, width, decimals, spare
    if (it.type == IT_STRING) return b + xbtest::Text(it);
    if (it.type == IT_ARRAY) return b;
    return b + std::string(reinterpret_cast<const char*>(&it.d), 8);
  };
  // Lists an array's own header bytes first and its elements right after, at any depth. The lambda
  // receives itself as a parameter because its name cannot be used inside its own auto
  // initializer. An array that contained itself would never finish.
  auto flatten = [&](const Item& arr, std::vector<std::string>& out, auto& self) -> void {
    for (uint32_t k = 1; k <= ArrayLength(&arr); ++k) {
      Item e;
      ArrayGetItem(&arr, k, IM_ANY, &e);
      out.push_back(bytes(e));
      if (e.type == IT_ARRAY) self(e, out, self);
    }
  };
  std::vector<std::string> own, table;
  g_vmTableOnly = false;
  // In this run REFS works on a = 5 and b = 0.5 through references: it returns 5.5, sets a to 6
  // and then b to 0.5 - 6 = -5.5. PADS gives {0, NIL, NIL} without arguments and {3, 1, 2} with
  // three.
  Item a = p.Call("CASES");
  ASSERT_EQ(a.type, IT_ARRAY);
  flatten(a, own, flatten);
  g_vmTableOnly = true;
  Item b = p.Call("CASES");
  // The switch is global, so it is reset before the next ASSERT, which could leave the test early
  // and force the table on the tests that follow.
  g_vmTableOnly = false;
  ASSERT_EQ(b.type, IT_ARRAY);
  flatten(b, table, flatten);
  ASSERT_EQ(own.size(), table.size());
  // The 29 results plus the elements of the three nested arrays: the loop's array and the two from
  // PADS. This catches a run in which both ways lost the same items.
  EXPECT_EQ(own.size(), 29u + 3u + 3u + 3u);
  for (size_t k = 0; k < own.size(); ++k) EXPECT_EQ(own[k], table[k]) << "result " << k + 1;
  // A few values checked for themselves too.
  Item e;
  ArrayGetItem(&a, 2, IM_ANY, &e);
  EXPECT_EQ(e.type, IT_INTEGER);
  EXPECT_EQ(e.i, 2147483645);
  // Position 4 is 2147483646 + 1. The sum would still fit in 32 bits, but an integer result has to
  // stay below 2147483647, so it becomes a double.
  ArrayGetItem(&a, 4, IM_ANY, &e);
  EXPECT_EQ(e.type, IT_DOUBLE);
  EXPECT_EQ(e.d, 2147483647.0);
  // Positions 10 and 11 repeat the sums of positions 3 and 4 without a POPLOCAL after the PLUS,
  // and must choose integer or double in the same way.
  ArrayGetItem(&a, 10, IM_ANY, &e);
  EXPECT_EQ(e.type, IT_INTEGER);
  EXPECT_EQ(e.i, 2147483646);
  ArrayGetItem(&a, 11, IM_ANY, &e);
  EXPECT_EQ(e.type, IT_DOUBLE);
  ArrayGetItem(&a, 15, IM_ANY, &e);  // 1.5 (12 decimals) + 1
  EXPECT_EQ(e.type, IT_DOUBLE);
  // The sum does not keep the operand's 12 decimals; the count comes down to 9.
  EXPECT_EQ(e.decimals, 9);
  // For n = 7 the values 0 to 6 add 1 each, 8 and 9 add 100, 1000 and 10000 each, and 7 itself
  // adds nothing: 22207 in total. A comparison that treats equality wrongly shows up at i = 7.
  ArrayGetItem(&a, 20, IM_ANY, &e);
  EXPECT_EQ(e.i, 7 + 100 * 2 + 1000 * 2 + 10000 * 2) << "COUNT(7)";
  // The loop reads each element before overwriting it with its index, so the sum is 10 + 20 + 30
  // even though the array ends as {1, 2, 3}.
  ArrayGetItem(&a, 22, IM_ANY, &e);
  EXPECT_EQ(e.i, 60);
  ArrayGetItem(&a, 29, IM_ANY, &e);
  EXPECT_EQ(e.i, 42);
}

// CALLIT sets its error block on every call, so both calls below can run alone. The block's string
// must stand in for the whole failed call, with its symbol and argument, because POPRETVAL takes
// it as the result.
TEST(Calls, UndefinedFunctionInstallsTheErrorRoutine) {
  Program p({R"(
module T
sym MAIN
sym NOSUCHFUNCTION
sym CALLIT
sym ERRORBLOCK native

proc MAIN
  ENDPROC
end

proc CALLIT
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    locals e
    FRAME 1 0
    PUSHSTR "substituted"
    ENDBLOCK
  }
  DO 1
  PUSHSYMNIL NOSUCHFUNCTION
  PUSHINT 1
  FUNCTION 1
  POPRETVAL
  ENDPROC
end
)"},
            false);
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  EXPECT_EQ(xbtest::Text(p.Call("CALLIT")), "substituted");
  // The first failed call leaves the error routine in the symbol as its function.
  EXPECT_EQ(p.Sym("NOSUCHFUNCTION")->func, ErrorRaiseNoFunction);
  // The second call finds that routine already installed and has to raise the error and take the
  // substitute just as before.
  EXPECT_EQ(xbtest::Text(p.Call("CALLIT")), "substituted");
}

}  // namespace
