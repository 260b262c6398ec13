// Macro evaluation in a running program: values of compiled texts, macros
// of variable names, assignments through macros, blocks compiled from text
// and evaluated after the macro code is gone, TYPE(), text expansion and its
// self-reference limit, aliased macros with text and numeric aliases, macro
// symbols, and the syntax errors raised for texts that do not compile.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/mem.h"
#include "core/symbols.h"
#include "errors/err_helpers.h"
#include "macro/macro.h"
#include "rdd/area.h"
#include "vm/opcodes.h"
#include "vm/variables.h"
#include "vm/vm.h"

using errtest::ErrProgram;
using errtest::ErrView;
using errtest::NumOf;
using errtest::StrOf;
using errtest::View;
using xbtest::Dbl;
using xbtest::Int;
using xbtest::Log;
using xbtest::Nil;
using xbtest::Str;

namespace {

// Each macro procedure feeds its parameters to one macro opcode, so a test can reach that opcode
// through p.Call with the arguments in the order of the locals line. The storing ones push 7 below
// the operands: when the opcode removes exactly its operands, POPRETVAL finds the 7, and an
// operand left behind or one taken too many returns something else. HIT adds one to HITS and
// returns true, which makes its evaluation visible. RUNB evaluates a block with one argument.
const char* kMacroModule = R"(
module MACTEST
sym MAC
sym TYP
sym SETM
sym SETF
sym EXPAND
sym ALIASV
sym ALIASP
sym MSYM
sym RUNB
sym TWICE
sym HIT
sym HITS
sym EVAL
sym MSYMSEQ
sym ERRORBLOCK native
sym ERR

; &t
proc MAC
  locals T
  FRAME 1 0
  PUSHLOCAL T
  MACROVALUE
  POPRETVAL
  ENDPROC
end

proc TYP
  locals T
  FRAME 1 0
  PUSHLOCAL T
  TYPE
  POPRETVAL
  ENDPROC
end

; &t := v (memvar form), returns the stack height change as a check value 7
proc SETM
  locals T V
  FRAME 2 0
  PUSHWORD 7
  PUSHLOCAL V
  PUSHLOCAL T
  MACROPOPMEMVAR
  POPRETVAL
  ENDPROC
end

proc SETF
  locals T V
  FRAME 2 0
  PUSHWORD 7
  PUSHLOCAL V
  PUSHLOCAL T
  MACROPOPFIELD
  POPRETVAL
  ENDPROC
end

proc EXPAND
  locals T
  FRAME 1 0
  PUSHLOCAL T
  MACROTEXT
  POPRETVAL
  ENDPROC
end

proc ALIASV
  locals A N
  FRAME 2 0
  PUSHLOCAL A
  PUSHLOCAL N
  MACROPUSHALIASED
  POPRETVAL
  ENDPROC
end

proc ALIASP
  locals V A N
  FRAME 3 0
  PUSHWORD 7
  PUSHLOCAL V
  PUSHLOCAL A
  PUSHLOCAL N
  MACROPOPALIASED
  POPRETVAL
  ENDPROC
end

proc MSYM
  locals T
  FRAME 1 0
  PUSHLOCAL T
  MACROSYMBOL
  POPRETVAL
  ENDPROC
end

; MSYM inside a sequence, with an error block that records the error and
; breaks out of it
proc MSYMSEQ
  locals T
  FRAME 1 0
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    locals E
    FRAME 1 0
    PUSHLOCAL E
    POPMEMVAR ERR
    PUSHLOCAL E
    BREAK
    ENDBLOCK
  }
  DO 1
  SEQBEGIN caught
  PUSHLOCAL T
  MACROSYMBOL
  POPRETVAL
  SEQEND
  ENDPROC
caught:
  PUSHSTR "caught"
  POPRETVAL
  ENDPROC
end

proc RUNB
  locals B X
  FRAME 2 0
  PUSHSYM EVAL
  PUSHLOCAL B
  PUSHLOCAL X
  EVAL 1
  POPRETVAL
  ENDPROC
end

proc TWICE
  locals X
  FRAME 1 0
  PUSHLOCAL X
  PUSHWORD 2
  MULT
  POPRETVAL
  ENDPROC
end

proc HIT
  PUSHMEMVAR HITS
  ONE
  PLUS
  POPMEMVAR HITS
  TRUE
  POPRETVAL
  ENDPROC
end
)";

class MacroRunTest : public ::testing::Test {
 protected:
  ErrProgram p{{kMacroModule}};

  // The tests rely on these starting values: X is 10, NAME holds the name of X, and EXPR holds an
  // expression that uses X. If the program is not ready, ASSERT_TRUE leaves SetUp at once and
  // GoogleTest does not run the test body.
  void SetUp() override {
    ASSERT_TRUE(p.Ready());
    Public("X", Int(10));
    Public("HITS", Int(0));
    Public("S", Str("hi"));
    Public("NAME", Str("X"));
    Public("EXPR", Str("X + 1"));
  }

  // Creates the variable on first use and overwrites it afterwards, so a test can call this again
  // to change a value, as the block test does with X. A memvar of 0 in the symbol means that no
  // variable exists yet.
  Item* Public(const char* name, Item value) {
    DynSym* sym = SymbolFindOrCreate(name);
    if (!sym->memvar) MemvarCreatePublic(sym);
    Item* slot = MemvarSlot(sym->memvar);
    *slot = value;
    return slot;
  }
  Item Var(const char* name) {
    // SymbolFind does not create the name, so looking at a variable leaves the symbol table as it
    // was. An unknown symbol and a symbol without a variable both give NIL.
    DynSym* sym = SymbolFind(name);
    Item it = Nil();
    if (sym && sym->memvar) it = *MemvarSlot(sym->memvar);
    return it;
  }
  Item Mac(const std::string& text) { return p.Call("MAC", {Str(text)}); }
  std::string Type(const std::string& text) { return StrOf(p.Call("TYP", {Str(text)})); }
  // The count, the last error and the answer set through SETANS live in the running program and
  // are reached by calling its procedures. The answer is the value that replaces a failed
  // operation whose error allows substitution.
  int32_t Count() { return NumOf(p.Call("GETCOUNT")); }
  ErrView LastError() { return View(p.Call("GETERR")); }
};

// A numeric value, whether the operators made it an integer or a double.
double N(const Item& it) {
  if (it.type == IT_DOUBLE) return it.d;
  if (it.type == IT_INTEGER) return it.i;
  // NaN compares unequal to everything, itself included, so a result that is not a number fails
  // whichever comparison it is used in.
  return std::nan("");
}

// type decides which of the other members is looked at: num for numbers and for logicals as 0 or
// 1, text for strings, and neither for NIL.
struct Want {
  uint16_t type;
  double num;         // numbers, logicals
  std::string text;   // strings
};

TEST_F(MacroRunTest, ValuesOfCompiledTexts) {
  // The array is itself built by a macro and then published as A, since the texts below can reach
  // it only by name.
  Item arr = Mac("{10, 20, 30}");
  Public("A", arr);
  // Several rows settle precedence by value. "2 ^ 3 ^ 2" is 64 because powers group from the left,
  // (2 ^ 3) ^ 2, where the other grouping would give 512. "-2 ^ 2" is 4 because the sign binds
  // tighter than the power. In "'v=&S.!'" the dot ends the variable name and disappears, leaving
  // "v=hi!". "LEN({1, 2, })" is 3 because the empty last item counts as a NIL element.
  struct Case {
    const char* text;
    Want want;
  } cases[] = {
      {"1+2", {IT_INTEGER, 3, ""}},
      {"  1 +   2 ", {IT_INTEGER, 3, ""}},
      {"65536", {IT_DOUBLE, 65536, ""}},
      {"'ab' + \"cd\"", {IT_STRING, 0, "abcd"}},
      {"[ab]", {IT_STRING, 0, "ab"}},
      {"X * 2 + 1", {IT_INTEGER, 21, ""}},
      {"x", {IT_INTEGER, 10, ""}},
      {"2 ^ 3 ^ 2", {IT_DOUBLE, 64, ""}},
      {"-2 ^ 2", {IT_DOUBLE, 4, ""}},
      {"10 - 4 - 3", {IT_INTEGER, 3, ""}},
      {"7 % -3", {IT_DOUBLE, 1, ""}},
      {".NOT. .F. .AND. .F.", {IT_LOGICAL, 0, ""}},
      {".NOT. 1 == 2", {IT_LOGICAL, 1, ""}},
      {"1 < 2 .AND. 2 < 3", {IT_LOGICAL, 1, ""}},
      {"IIF(X > 5, 'big', 'small')", {IT_STRING, 0, "big"}},
      {"IF(X > 50, 'big', 'small')", {IT_STRING, 0, "small"}},
      {"LEN('abc')", {IT_INTEGER, 3, ""}},
      {"SUBSTR('abcdef', 2, 3)", {IT_STRING, 0, "bcd"}},
      {"SUBS('abcdef', -2)", {IT_STRING, 0, "ef"}},
      {"STR(7, 3)", {IT_STRING, 0, "  7"}},
      {"UPPE('abc')", {IT_STRING, 0, "ABC"}},
      {"LEN({1, 2, })", {IT_INTEGER, 3, ""}},
      {"EVAL({|a, b| a * b}, 6, 7)", {IT_INTEGER, 42, ""}},
      {"TWICE(21)", {IT_INTEGER, 42, ""}},
      {"&TWICE(4)", {IT_INTEGER, 8, ""}},
      {"(1, 2, 3)", {IT_INTEGER, 3, ""}},
      {"M->X", {IT_INTEGER, 10, ""}},
      {"MEMVAR->X + 1", {IT_INTEGER, 11, ""}},
      {"A[2]", {IT_INTEGER, 20, ""}},
      {"A[1] + A[3]", {IT_INTEGER, 40, ""}},
      {"'v=&S.!'", {IT_STRING, 0, "v=hi!"}},
      {"&NAME + 1", {IT_INTEGER, 11, ""}},   // NAME holds "X"
      {"&(EXPR) * 2", {IT_INTEGER, 22, ""}}, // "X + 1" evaluated, then doubled
      {"nil", {IT_NIL, 0, ""}},
      {"NIL", {IT_NIL, 0, ""}},
      // An inner block sees its own parameters only; the outer one's x is the memvar.
      {"EVAL({|x| EVAL({|| x})}, 5)", {IT_INTEGER, 10, ""}},
      {"EVAL({|x| EVAL({|x| x}, x + 1)}, 5)", {IT_INTEGER, 6, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Item r = Mac(c.text);
    // A row that wants an integer also accepts a double of the same value, since the operators may
    // return either. A row that wants a double is strict about the type, because there the type is
    // part of what is tested.
    if (c.want.type == IT_INTEGER || c.want.type == IT_DOUBLE) {
      ASSERT_TRUE(r.type == IT_INTEGER || r.type == IT_DOUBLE) << r.type;
      EXPECT_DOUBLE_EQ(N(r), c.want.num);
      if (c.want.type == IT_DOUBLE) {
        EXPECT_EQ(r.type, IT_DOUBLE);
      }
      continue;
    }
    ASSERT_EQ(r.type, c.want.type);
    if (r.type == IT_STRING) {
      EXPECT_EQ(StrOf(r), c.want.text);
    } else if (r.type == IT_INTEGER || r.type == IT_LOGICAL) {
      EXPECT_EQ(r.i, int32_t(c.want.num));
    } else if (r.type == IT_DOUBLE) {
      EXPECT_DOUBLE_EQ(r.d, c.want.num);
    }
  }
  EXPECT_EQ(Count(), 0) << "no case raised an error";
  // The width and decimals that the compiler puts into the code for 1.5 must arrive in the item,
  // as they are carried along with the value.
  Item d = Mac("1.5");
  EXPECT_EQ(d.width, 12);
  EXPECT_EQ(d.decimals, 1);
}

// HIT leaves a trace in HITS, so the counter tells which operands ran. It goes to 1 and 2 although
// .F. and .T. already settle the two results, and it stays at 2 after both IIF calls, whose unused
// branch is the one with HIT.
TEST_F(MacroRunTest, BothSidesOfAndOrAreEvaluatedButOnlyOneBranchOfIif) {
  EXPECT_EQ(Mac(".F. .AND. HIT()").i, 0);
  EXPECT_EQ(Var("HITS").i, 1);
  EXPECT_EQ(Mac(".T. .OR. HIT()").i, 1);
  EXPECT_EQ(Var("HITS").i, 2);
  Mac("IIF(.T., 1, HIT())");
  Mac("IIF(.F., HIT(), 2)");
  EXPECT_EQ(Var("HITS").i, 2);
}

TEST_F(MacroRunTest, AssignmentsThroughMacros) {
  Public("A", Mac("{1, 2, 3}"));
  Public("Y", Int(0));
  // Inside an expression.
  EXPECT_EQ(Mac("(X := 5)").i, 5);
  EXPECT_EQ(Var("X").i, 5);
  // X was just set to 5, so the compound assignment stores 7 and yields it to the multiplication:
  // 7 * 10 = 70.
  EXPECT_EQ(N(Mac("(X += 2) * 10")), 70);
  EXPECT_EQ(N(Var("X")), 7);
  EXPECT_EQ(Mac("(A[2] := 99)").i, 99);
  EXPECT_EQ(Mac("A[2]").i, 99);
  // The store must happen before the right operand is read: Y was 0, becomes 4, and 4 + 4 gives 8.
  EXPECT_EQ(N(Mac("(M->Y := 4) + Y")), 8);
  EXPECT_EQ(Mac("(&NAME := 30)").i, 30) << "NAME holds \"X\": the store goes to X";
  EXPECT_EQ(Var("X").i, 30);
  // The macro assign opcode: a valid name, and a target text.
  EXPECT_EQ(p.Call("SETM", {Str("y"), Int(12)}).i, 7) << "value and text both consumed";
  EXPECT_EQ(Var("Y").i, 12);
  // Here the text is more than a plain name, so it is handled as a target whose code stores the
  // value already on the stack. The 7 shows that this path leaves the stack as balanced as the
  // plain one.
  EXPECT_EQ(p.Call("SETM", {Str("A[3]"), Str("z")}).i, 7);
  EXPECT_EQ(StrOf(Mac("A[3]")), "z");
  EXPECT_EQ(p.Call("SETM", {Str("M->Y"), Int(13)}).i, 7);
  EXPECT_EQ(Var("Y").i, 13);
  EXPECT_EQ(p.Call("SETM", {Str("&NAME"), Int(31)}).i, 7) << "the name is expanded first";
  EXPECT_EQ(Var("X").i, 31);
  EXPECT_EQ(Count(), 0);
}

TEST_F(MacroRunTest, BlocksFromMacrosOwnTheirCode) {
  Item b = Mac("{|n| n * 2 + X}");
  ASSERT_EQ(b.type, IT_BLOCK);
  Public("B", b);  // keeps it reachable
  BlockRecord* rec = static_cast<BlockRecord*>(b.obj->data);
  // The flag says that the block holds its own copy of its code. Without one it would point into
  // the buffer of the macro, which is freed after the evaluation.
  EXPECT_TRUE(rec->flags & BF_OWNCOPY);
  // Other macro code is compiled and freed in between; collections run.
  for (int i = 0; i < 50; ++i) {
    // These calls allocate and free code and strings, giving freed memory a chance to be used
    // again. A block that still pointed into the old buffer would then be likely to run foreign
    // bytes.
    Mac("{|| 'garbage ' + STR(" + std::to_string(i) + ")}");
    Mac("REPLICATE('x', 1000)");
  }
  GcForce();
  // With n = 4 and X still 10, the block gives 4 * 2 + 10 = 18.
  EXPECT_EQ(N(p.Call("RUNB", {Var("B"), Int(4)})), 18);
  Public("X", Int(0));
  EXPECT_EQ(N(p.Call("RUNB", {Var("B"), Int(4)})), 8) << "the block reads X when evaluated";
  // A block returning a string literal copies it: the text outlives the code.
  Item sb = Mac("{|| 'kept text'}");
  Public("SB", sb);
  GcForce();
  EXPECT_EQ(StrOf(p.Call("RUNB", {Var("SB"), Nil()})), "kept text");
}

// "U" is the answer for a missing variable or a NIL value, and "UE" for a text that does not
// compile or fails while it is evaluated. That is why "nosuchvar" alone gives "U" but "nosuchvar +
// 1" gives "UE". "TYPE('X')" is "C" because the inner call returns a string.
TEST_F(MacroRunTest, TypeProbesWithoutRaising) {
  Public("D", Mac("DATE()"));
  Public("O", Nil());
  struct Case {
    const char* text;
    const char* type;
  } cases[] = {
      {"1+1", "N"}, {"nosuchvar", "U"}, {"1+", "UE"}, {"'abc'", "C"}, {"{1}", "A"}, {"{|| 1}", "B"},
      {"X", "N"}, {"S", "C"}, {".T.", "L"}, {"NIL", "U"}, {"O", "U"}, {"D", "D"}, {"DATE()", "D"},
      {"WORD(5)", "U"}, {"VALTYPE(WORD(5))", "C"}, {"nosuchfn()", "UE"}, {"nosuchvar + 1", "UE"},
      {"1 + 'a'", "UE"}, {"", "UE"}, {"   ", "UE"}, {"&NAME", "N"}, {"TYPE('X')", "C"},
      {"nosuchalias->x", "UE"}, {"&NOSUCHALIAS->x", "UE"},
  };
  for (const Case& c : cases) EXPECT_EQ(Type(c.text), c.type) << c.text;
  EXPECT_EQ(Count(), 0) << "the probe raises nothing";
  // The probe leaves no variable behind and the next error raises again.
  EXPECT_EQ(SymbolFind("NOSUCHVAR")->memvar, 0);
  // After the probes an ordinary failure must reach the error handler again. The answer 0 lets the
  // call return, and the count goes from 0 to 1.
  p.Call("SETANS", {Int(0)});
  Mac("1 + 'a'");
  EXPECT_EQ(Count(), 1);
}

// TYPE swallows errors inside the text it probes, but an argument that is no text at all is an
// error of the call itself. It is raised as usual, and the substitute becomes the result.
TEST_F(MacroRunTest, TypeOfANonStringRaisesArgumentError) {
  p.Call("SETANS", {Str("subst")});
  Item r = p.Call("TYP", {Int(5)});
  EXPECT_EQ(StrOf(r), "subst");
  ErrView e = LastError();
  ASSERT_TRUE(e.ok);
  EXPECT_EQ(e.info.genCode, 1);
  EXPECT_EQ(e.info.subCode, 1121);
  EXPECT_EQ(e.operation, "TYPE");
  EXPECT_EQ(e.subsystem, "BASE");
}

TEST_F(MacroRunTest, SyntaxErrorsRaiseOnTheMacroOperator) {
  p.Call("SETANS", {Str("sub")});
  struct Case {
    const char* text;
    bool blank;  // a blank text stays as the argument
  } cases[] = {{"1+", false}, {"x := 1", false}, {"LEN(1, 2)", false}, {"", true}, {" \t ", true}};
  int32_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Item r = Mac(c.text);
    EXPECT_EQ(StrOf(r), "sub") << "the substituted value replaces the macro";
    // Each text must raise exactly one error; a second one raised while the first is handled would
    // break the count here.
    EXPECT_EQ(Count(), ++count);
    ErrView e = LastError();
    ASSERT_TRUE(e.ok);
    EXPECT_EQ(e.info.genCode, 7);
    EXPECT_EQ(e.info.subCode, 1449);
    EXPECT_EQ(e.operation, "&");
    EXPECT_EQ(e.description, "Error de sintaxis");
    EXPECT_TRUE(e.info.flags & EF_CANSUBSTITUTE);
    ASSERT_EQ(e.ArgCount(), 1u);
    // The error carries one argument in both cases. For a blank text it is the text itself, spaces
    // and tabs kept; for the others it is a number in place of the text.
    if (c.blank) {
      EXPECT_EQ(StrOf(e.Arg(1)), c.text);
    } else {
      EXPECT_EQ(NumOf(e.Arg(1)), 35265);
    }
  }
  // Not a string at all: an argument error on "&".
  p.Call("MAC", {Int(3)});
  ErrView e = LastError();
  EXPECT_EQ(e.info.genCode, 1);
  EXPECT_EQ(e.info.subCode, 1065);
  EXPECT_EQ(e.operation, "&");
}

// A name ends at the first character that cannot belong to it, so in "&S&S" the second ampersand
// ends the first name. A dot after the name is consumed: "&s.x" gives "hix". Where nothing can be
// inserted, the text stays as written, ampersand included, and no error is raised. "[&R1]" takes
// two rounds, since R1 holds "&R2" and R2 holds "ok".
TEST_F(MacroRunTest, TextExpansion) {
  Public("R1", Str("&R2"));
  Public("R2", Str("ok"));
  Public("N5", Int(5));
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"a &S. b", "a hi b"},
      {"&S&S", "hihi"},
      {"&s.x", "hix"},
      {"&NOPE x", "&NOPE x"},       // no such variable
      {"&N5 x", "&N5 x"},           // not a string
      {"& S", "& S"},               // no name after the ampersand
      {"&1", "&1"},
      {"[&R1]", "[ok]"},            // the inserted text is expanded in turn
      {"no macros", "no macros"},
  };
  for (const Case& c : cases) EXPECT_EQ(StrOf(p.Call("EXPAND", {Str(c.text)})), c.want) << c.text;
  EXPECT_EQ(Count(), 0);
}

TEST_F(MacroRunTest, SelfReferenceStopsTheExpansion) {
  p.Call("SETANS", {Str("stopped")});
  // The three shapes of endless expansion are a text that reproduces itself, one that grows by an
  // "x" on each round, and two variables that name each other. Comparing the text before and after
  // a round would miss the last two.
  Public("SELF", Str("&SELF"));
  Public("GROW", Str("x&GROW"));
  Public("P1", Str("&P2"));
  Public("P2", Str("&P1"));
  for (const char* t : {"&SELF", "a &GROW. b", "&P1"}) {
    SCOPED_TRACE(t);
    int32_t before = Count();
    EXPECT_EQ(StrOf(p.Call("EXPAND", {Str(t)})), "stopped");
    EXPECT_EQ(Count(), before + 1);
    ErrView e = LastError();
    EXPECT_EQ(e.info.genCode, 7);
    EXPECT_EQ(e.operation, "&");
  }
  // The macro value opcode stops the same way.
  EXPECT_EQ(StrOf(Mac("&SELF")), "stopped");
  // Deep but finite chains still expand.
  std::string chain = "&C0";
  // C0 holds "&C1.", C1 holds "&C2." and so on, up to C99, which names C100. The text needs 101
  // replacements in a row, so the limit on self-reference must lie above that depth. Each dot is
  // consumed with its name, which leaves plain "end".
  for (int i = 0; i < 100; ++i) Public(("C" + std::to_string(i)).c_str(), Str("&C" + std::to_string(i + 1) + "."));
  Public("C100", Str("end"));
  EXPECT_EQ(StrOf(p.Call("EXPAND", {Str(chain)})), "end");
}

TEST_F(MacroRunTest, MacroSymbolsCallByComputedName) {
  Item s = p.Call("MSYM", {Str("twice")});
  ASSERT_EQ(s.type, IT_SYMBOL);
  EXPECT_EQ(s.sym, SymbolFind("TWICE"));
  Public("FN", Str("TWI"));
  // FN holds "TWI" and the dot ends its name, so the call name becomes TWICE, and TWICE(5) is 10.
  EXPECT_EQ(N(Mac("&FN.CE(5)")), 10) << "the call name is expanded, then called";
  // This error does not allow substitution, so there is no answer that could replace the symbol.
  // The call therefore goes through MSYMSEQ, whose error block breaks out of the sequence and lets
  // the procedure return "caught".
  EXPECT_EQ(StrOf(p.Call("MSYMSEQ", {Str("not a name")})), "caught");
  ErrView e = LastError();
  EXPECT_EQ(e.info.genCode, 7);
  EXPECT_FALSE(e.info.flags & EF_CANSUBSTITUTE);
}

// One fake area holding a numeric field AMOUNT, for the numeric aliases.
struct FakeArea {
  AreaObj obj;
  double amount;
  int gets, puts;
};
// The two callbacks ignore the area passed to them and work on this pointer, so it must be set
// before any field is read or written. SetUp does that for each test.
FakeArea* s_area;
uint16_t FakeGet(AreaObj*, uint16_t, Item* item) {
  ++s_area->gets;
  // Only the number is written. The type of the item is not touched, so a caller must have set it
  // up for a double already.
  item->d = s_area->amount;
  return 0;
}
uint16_t FakePut(AreaObj*, uint16_t, Item* item) {
  ++s_area->puts;
  // The tests store integers into this double field, so the number has to be taken from the member
  // that matches the type: Int(40) arrives in i and becomes 40.0.
  s_area->amount = item->type == IT_INTEGER ? item->i : item->d;
  return 0;
}

class MacroAreaTest : public MacroRunTest {
 protected:
  // Only the field get and put entries are filled in and the rest stay zeroed, so a test may use
  // this area for reading and writing fields and for nothing else.
  AreaMethod methods[kAreaMethods] = {};
  FakeArea area{};
  FieldBinding field{};

  void SetUp() override {
    MacroRunTest::SetUp();
    AreaTableStart();
    methods[AM_FIELDGET] = AreaMethodOf(FakeGet);
    methods[AM_FIELDPUT] = AreaMethodOf(FakePut);
    area.obj.methods = methods;
    area.obj.number = 1;
    area.amount = 2.5;
    s_area = &area;
    DynSym* sym = SymbolFindOrCreate("AMOUNT");
    field.type = IT_DOUBLE;
    field.length = 8;
    field.decimals = 2;
    field.area = 1;
    field.position = 0;
    field.name = sym;
    field.next = nullptr;
    // The same binding is reached from two sides: from the symbol when the code names AMOUNT, and
    // from the area as its single field.
    sym->fields = &field;
    area.obj.fields = &field;
    area.obj.fieldCount = 1;
    AreaSetEntry(1, &area.obj);
    AreaSelect(2);  // the field's area is not the current one
    DynSym* alias = SymbolFindOrCreate("SALES");
    // The alias is linked both ways: the symbol SALES leads to area number 1, and the area points
    // back to its alias symbol.
    alias->area = 1;
    area.obj.alias = alias;
  }
  // methods, area and field are members of this class and are destroyed before the program p of
  // the base class. The symbols and the area table must therefore let go of their addresses here,
  // while the program still runs, and the table entry is cleared before the table is stopped.
  void TearDown() override {
    SymbolFind("AMOUNT")->fields = nullptr;
    SymbolFind("SALES")->area = 0;
    AreaSelect(1);
    AreaSetEntry(1, nullptr);
    AreaTableStop();
  }
};

// Area 2 is selected throughout, so a value of AMOUNT can come only through the alias. The number
// 1, the double 1.9 and the text "sales" all lead to area 1, whereas "M" leads to the memory
// variable X.
TEST_F(MacroAreaTest, AliasedMacrosWithTextAndNumericAliases) {
  Item v = p.Call("ALIASV", {Int(1), Str("amount")});  // "001->amount"
  ASSERT_EQ(v.type, IT_DOUBLE);
  EXPECT_DOUBLE_EQ(v.d, 2.5);
  EXPECT_DOUBLE_EQ(p.Call("ALIASV", {Dbl(1.9), Str("AMOUNT")}).d, 2.5) << "a double alias is truncated";
  EXPECT_DOUBLE_EQ(p.Call("ALIASV", {Str("sales"), Str("AMOUNT")}).d, 2.5);
  EXPECT_EQ(p.Call("ALIASV", {Str("M"), Str("X")}).i, 10);
  EXPECT_EQ(p.Call("ALIASP", {Int(40), Int(1), Str("AMOUNT")}).i, 7) << "value, alias and name consumed";
  EXPECT_DOUBLE_EQ(area.amount, 40);
  EXPECT_EQ(p.Call("ALIASP", {Int(41), Str("SALES"), Str("AMOUNT")}).i, 7);
  EXPECT_DOUBLE_EQ(area.amount, 41);
  EXPECT_EQ(p.Call("ALIASP", {Int(3), Str("M"), Str("X")}).i, 7);
  EXPECT_EQ(Var("X").i, 3);
  EXPECT_EQ(g_curArea, 2) << "the current area is untouched";
  // The same forms inside macro text.
  EXPECT_DOUBLE_EQ(Mac("1->AMOUNT").d, 41);
  EXPECT_DOUBLE_EQ(Mac("SALES->AMOUNT + 1").d, 42);
  Public("AL", Str("SALES"));
  EXPECT_DOUBLE_EQ(Mac("&AL->AMOUNT").d, 41);
  EXPECT_DOUBLE_EQ(Mac("(1)->AMOUNT").d, 41);
  EXPECT_DOUBLE_EQ(N(Mac("(SALES->AMOUNT := 50)")), 50);
  EXPECT_DOUBLE_EQ(area.amount, 50);
  // A macro-prefixed alias that is no variable: checked by name, then read
  // and stored through the aliased macros.
  EXPECT_DOUBLE_EQ(Mac("&SALES->AMOUNT").d, 50);
  // The store yields its value, 55, to the addition, and the field must hold 55, not 56.
  EXPECT_DOUBLE_EQ(N(Mac("(&SALES->AMOUNT := 55) + 1")), 56);
  EXPECT_DOUBLE_EQ(area.amount, 55);
  EXPECT_EQ(p.Call("SETM", {Str("SALES->AMOUNT"), Int(60)}).i, 7);
  EXPECT_DOUBLE_EQ(area.amount, 60);
  EXPECT_EQ(Count(), 0);
}

TEST_F(MacroAreaTest, FieldsComeBeforeMemvarsForMacroNames) {
  // The field's area becomes the current one, so the bare name AMOUNT now fits both the field with
  // 2.5 and the variable with -1.
  AreaSelect(1);
  Public("AMOUNT", Int(-1));
  EXPECT_DOUBLE_EQ(Mac("amount").d, 2.5);
  EXPECT_EQ(Type("AMOUNT"), "N");
  EXPECT_EQ(p.Call("SETF", {Str("AMOUNT"), Int(9)}).i, 7);
  EXPECT_DOUBLE_EQ(area.amount, 9);
  // The store of 9 went to the field alone. The variable keeps its -1, so a mix-up of the two
  // store forms would show here.
  EXPECT_EQ(Var("AMOUNT").i, -1);
  EXPECT_EQ(p.Call("SETM", {Str("AMOUNT"), Int(8)}).i, 7) << "the memvar form assigns the memvar";
  EXPECT_EQ(Var("AMOUNT").i, 8);
  AreaSelect(2);
}

TEST_F(MacroAreaTest, BadAliases) {
  p.Call("SETANS", {Str("sub")});
  // 300 is a number but out of range as an area, so it is reported like a syntax error. A logical
  // cannot be an alias at all, and the second call gives an argument error that carries two
  // arguments.
  EXPECT_EQ(StrOf(p.Call("ALIASV", {Int(300), Str("AMOUNT")})), "sub");
  ErrView e = LastError();
  EXPECT_EQ(e.info.genCode, 7) << "an area number above 256";
  EXPECT_EQ(StrOf(p.Call("ALIASV", {Log(true), Str("AMOUNT")})), "sub");
  e = LastError();
  EXPECT_EQ(e.info.genCode, 1);
  EXPECT_EQ(e.info.subCode, 1065);
  EXPECT_EQ(e.ArgCount(), 2u);
}

}  // namespace
