// The error system: the texts, the decoding of instruction status words, the
// error launch and the error object it builds, the decisions on the block's
// answer (substitute, retry, default), the raise entry points and their
// suppression, the class ERROR's messages and type rules, ERRORBLOCK, NETERR,
// OUTERR, the location message and the service-point event list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "builtins/settings.h"
#include "classes/classes.h"
#include "core/item.h"
#include "errors/err_helpers.h"
#include "errors/errors.h"
#include "vm/vm.h"

using namespace errtest;
using xbtest::Dbl;
using xbtest::Int;
using xbtest::Log;
using xbtest::Nil;
using xbtest::Str;

namespace {

// ---- texts --------------------------------------------------------------------------

TEST(ErrorTexts, DescriptionsOfTheGenericCodes) {
  // The texts are compared byte for byte, with each accented letter as one byte (\xE9, \xF3), so
  // saving these strings as UTF-8 would break every accented case.
  struct Case {
    uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {1, "Error de argumento"},
      {4, "Desbordamiento num\xE9rico"},
      {5, "Divisi\xF3n por cero"},
      {8, "Operaci\xF3n demasiado compleja"},
      {12, "Funci\xF3n no definida"},
      {13, "No existe el m\xE9todo"},
      {16, "No existe la variable de instancia"},
      {17, "Alias con caracteres no v\xE1lidos"},
      {25, "Error de impresi\xF3n"},
      {31, "L\xEDmite excedido"},
      {32, "Se detect\xF3 corrupci\xF3n"},
      {35, "Area de trabajo no usada"},
      {40, "Fallo en el bloqueo de adici\xF3n"},
      {41, "Fallo en bloqueo"},
      {667, "Fallo en la pila de evaluaci\xF3n"},
      {668, "Fallo en la pila de evaluaci\xF3n"},
      {669, "Fallo en la pila de evaluaci\xF3n"},
      {9997, "Fallo en la recuperaci\xF3n de un error"},
      {9998, "Error no recuperable"},
  };
  for (const Case& c : cases) EXPECT_STREQ(ErrorDescription(c.code), c.text) << c.code;
  // These codes probe the gaps and edges around the known ones: 666 and 670 sit on either side of
  // 667..669, 9999 follows 9998, and 0xFFFFFFFF is the largest value the parameter holds. Code 0
  // gives the generic text here, although an error raised with code 0 carries an empty
  // description.
  for (uint32_t code : {0u, 9u, 10u, 19u, 26u, 27u, 28u, 29u, 42u, 666u, 670u, 999u, 5304u, 9999u, 0xFFFFFFFFu})
    EXPECT_STREQ(ErrorDescription(code), "Error interno") << code;
}

TEST(ErrorTexts, NoCodeHasAnEmptyDescription) {
  for (uint32_t code = 0; code <= 10000; ++code) {
    const char* t = ErrorDescription(code);
    // The null check has to be an ASSERT and come first, because the next line reads through the
    // pointer.
    ASSERT_NE(t, nullptr) << code;
    ASSERT_NE(t[0], 0) << code;
  }
}

TEST(ErrorTexts, OperationNames) {
  struct Case {
    uint32_t index;
    const char* name;
  };
  // Names are not unique: 16 and 18 both give "-", so a name cannot be turned back into its index.
  const Case cases[] = {{1, "&"},          {2, "conditional"}, {3, "array dimension"}, {5, "array assign"},
                        {6, "=="},         {13, ".NOT."},      {16, "-"},               {17, "+"},
                        {18, "-"},         {21, "%"},          {24, "^"},               {25, "ABS"},
                        {37, "LTRIM"},     {45, "$"},          {47, "LEN"},             {56, "DTOS"},
                        {57, "TYPE"},      {58, "TRANSFORM"},  {59, "AADD"},            {60, "LEFT"}};
  for (const Case& c : cases) EXPECT_STREQ(ErrorOperationName(c.index), c.name) << c.index;
  // A null result, not an empty string, marks an index with no name. Together with the next loop
  // this fixes the range: 1 to 60 have names, while 0 and 61 do not.
  for (uint32_t i : {0u, 61u, 63u, 1000u}) EXPECT_EQ(ErrorOperationName(i), nullptr) << i;
  for (uint32_t i = 1; i <= 60; ++i) EXPECT_NE(ErrorOperationName(i), nullptr) << i;
}

// ---- the status word ---------------------------------------------------------------------

struct StatusCase {
  uint16_t status;
  uint16_t genCode;
  uint16_t subCode;
  const char* operation;
  uint16_t operands;
  uint16_t flags;
};
// The native takes no parameters, so the test hands it the case through this static and reads the
// outcome from the ones below. Each call overwrites them.
StatusCase s_statusCase;
uint16_t s_statusResult;
int32_t s_stackDelta;
Item s_topAfter;
uint16_t s_returnAfter;

// Pushes the operands (100, 101, ...) and raises the status word.
void RaiseStatusNative() {
  // g_stackTop points at the top item itself, not past it. Taking it before the operands are
  // pushed makes the later difference the number of items left: 1 after a substitution, 3 when
  // three operands stay for a retry.
  Item* before = g_stackTop;
  for (uint16_t i = 0; i < s_statusCase.operands; ++i) PushLong(100 + i);
  s_statusResult = ErrorRaiseStatus(s_statusCase.status);
  s_stackDelta = int32_t(g_stackTop - before);
  // The top item and the return item's type are saved while the native is still running, because
  // the stack is rewound just below and the test looks at them only after the call has ended.
  s_topAfter = *g_stackTop;
  s_returnAfter = RETURN_ITEM->type;
  // Drops whatever the raise left, the answer or the operands, so the native returns with the
  // stack as it found it in both outcomes.
  g_stackTop = before;
}

TEST(ErrorStatus, DecodesIntoTheErrorObject) {
  // In these rows the low nine bits plus 1000 give the subcode, bits 11 and 12 the operand count,
  // bit 14 the retry flag and bit 15 the substitute flag. For 0x9155 the low bits are 0x155 = 341,
  // hence 1341, with two operands and substitution. 0xD084 gives 0x084 = 132, hence 1132, with two
  // operands and both flags.
  const StatusCase cases[] = {
      {0x907A, 1, 1122, "TRANSFORM", 2, EF_CANSUBSTITUTE},
      {0x8879, 1, 1121, "TYPE", 1, EF_CANSUBSTITUTE},
      {0x905C, 1, 1092, "MIN", 2, EF_CANSUBSTITUTE},
      {0x9155, 5, 1341, "%", 2, EF_CANSUBSTITUTE},
      {0xD084, 2, 1132, "array access", 2, EF_CANSUBSTITUTE | EF_CANRETRY},
      {0x89C1, 7, 1449, "&", 1, EF_CANSUBSTITUTE},
      {0x9863, 1, 1099, "STR", 3, EF_CANSUBSTITUTE},
  };
  ErrProgram p;
  ASSERT_TRUE(p.Ready());
  p.SetNative(RaiseStatusNative);
  // A number is taken as the substitute value. This holds for the 0xD084 row too, which also
  // allows a retry.
  p.Answer(Int(77));
  // One program serves all the rows and its COUNT is never reset, so the expected total grows by
  // one for each raise.
  int32_t count = 0;
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.status);
    s_statusCase = c;
    p.Call("TNATIVE");
    EXPECT_EQ(p.Count(), ++count);
    ErrView v = p.Err();
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.info.severity, 2);
    EXPECT_EQ(v.info.genCode, c.genCode);
    EXPECT_EQ(v.info.subCode, c.subCode);
    EXPECT_EQ(v.info.flags, c.flags);
    EXPECT_EQ(v.info.osCode, 0);
    EXPECT_EQ(v.info.tries, 0);
    EXPECT_EQ(v.subsystem, "BASE");
    EXPECT_EQ(v.operation, c.operation);
    EXPECT_EQ(v.description, ErrorDescription(c.genCode));
    EXPECT_EQ(v.filename, "");
    ASSERT_EQ(v.ArgCount(), c.operands);
    // Arguments are numbered from 1 in push order, so argument 1 is 100, argument 2 is 101, and so
    // on.
    for (uint16_t i = 0; i < c.operands; ++i) EXPECT_EQ(NumOf(v.Arg(i + 1)), 100 + i);
    // Substitution: the operands are gone, the answer stands in their place.
    EXPECT_EQ(s_statusResult, 0);
    EXPECT_EQ(s_stackDelta, 1);
    EXPECT_EQ(NumOf(s_topAfter), 77);
    EXPECT_EQ(s_returnAfter, IT_NIL);  // the answer was moved, not copied
  }
}

TEST(ErrorStatus, RetryAnswerWithoutSubstitution) {
  ErrProgram p;
  ASSERT_TRUE(p.Ready());
  p.SetNative(RaiseStatusNative);
  // ARRAYPUT with index 0: retry allowed, no substitution, three operands.
  s_statusCase = {0x5885, 2, 1133, "array assign", 3, EF_CANRETRY};
  // .T. asks for a retry. The raise then returns 1 instead of 0, and the caller still finds its
  // operands in place to run the operation again.
  p.Answer(Log(true));
  p.Call("TNATIVE");
  EXPECT_EQ(s_statusResult, 1);
  EXPECT_EQ(s_stackDelta, 3);  // the operands stay for the retry
  ErrView v = p.Err();
  EXPECT_EQ(v.info.subCode, 1133);
  EXPECT_EQ(v.operation, "array assign");
  EXPECT_EQ(v.ArgCount(), 3u);
}

// ---- through the VM --------------------------------------------------------------------

TEST(ErrorLaunch, OperatorErrorIsSubstitutedAndExecutionGoesOn) {
  ErrProgram p;
  ASSERT_TRUE(p.Ready());
  p.Answer(Int(42));
  // When PLUS fails the stack holds 7, "a" and 1. The answer 42 replaces "a" and 1, so ARRAYGEN 2
  // collects 7 and 42. An operand left behind would push 7 out of the array.
  Item r = p.Call("OPSUBST");
  ASSERT_EQ(r.type, IT_ARRAY);
  ASSERT_EQ(ArrayLength(&r), 2u);
  Item a, b;
  ArrayGetItem(&r, 1, IM_ANY, &a);
  ArrayGetItem(&r, 2, IM_ANY, &b);
  EXPECT_EQ(NumOf(a), 7);
  EXPECT_EQ(NumOf(b), 42);
  EXPECT_EQ(p.Count(), 1);  // the instruction was not run again
  ErrView v = p.Err();
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.info.genCode, 1);
  EXPECT_EQ(v.info.subCode, 1081);
  EXPECT_EQ(v.operation, "+");
  EXPECT_EQ(v.description, "Error de argumento");
  ASSERT_EQ(v.ArgCount(), 2u);
  EXPECT_EQ(StrOf(v.Arg(1)), "a");
  EXPECT_EQ(NumOf(v.Arg(2)), 1);
  EXPECT_EQ(v.cls, ErrorClassHandle());
  EXPECT_STREQ(ClassName(v.cls), "ERROR");
  EXPECT_EQ(v.cargo.type, IT_NIL);
}

TEST(ErrorLaunch, UndefinedVariableIsFixedByTheBlockAndRetried) {
  ErrProgram p;
  ASSERT_TRUE(p.Ready());
  // No answer is set here because RETRYVAR installs a block of its own in place of the one from
  // SETUP. That block creates UNDEF with the value 5 and ends with .T., so the repeated read finds
  // 5. It also stores the error object and adds to COUNT, which is why the usual checks still
  // work.
  Item r = p.Call("RETRYVAR");
  EXPECT_EQ(NumOf(r), 5);
  EXPECT_EQ(p.Count(), 1);
  ErrView v = p.Err();
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.info.genCode, EG_NOVAR);
  EXPECT_EQ(v.info.subCode, 1003);
  EXPECT_EQ(v.info.tries, 1);
  EXPECT_EQ(v.info.flags, EF_CANRETRY);
  EXPECT_EQ(v.operation, "UNDEF");
  EXPECT_EQ(v.description, "No existe la variable");
  EXPECT_EQ(v.args.type, IT_NIL);
}

TEST(ErrorLaunch, UndefinedFunction) {
  ErrProgram p;
  ASSERT_TRUE(p.Ready());
  // With substitution allowed, the block's value becomes the result of the call that could not be
  // made.
  p.Answer(Str("sub"));
  EXPECT_EQ(StrOf(p.Call("CALLNOSUCH")), "sub");
  ErrView v = p.Err();
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.info.genCode, EG_NOFUNC);
  EXPECT_EQ(v.info.subCode, 1001);
  EXPECT_EQ(v.info.flags, EF_CANSUBSTITUTE);
  EXPECT_EQ(v.subsystem, "BASE");
  EXPECT_EQ(v.operation, "NOSUCH");
  EXPECT_EQ(v.description, "Funci\xF3n no definida");
  ASSERT_EQ(v.ArgCount(), 2u);
  EXPECT_EQ(NumOf(v.Arg(1)), 1);
  EXPECT_EQ(StrOf(v.Arg(2)), "x");
  // From now on the symbol calls the error routine directly.
  EXPECT_EQ(p.Sym("NOSUCH")->func, &ErrorRaiseNoFunction);
  // The symbol now leads straight to the error routine, yet each call still raises: the count goes
  // to 2, so the first answer was not kept as a lasting result.
  EXPECT_EQ(StrOf(p.Call("CALLNOSUCH")), "sub");
  EXPECT_EQ(p.Count(), 2);
}

// ---- raise entry points called by native code -------------------------------------------

uint16_t s_status;
void NoAreaNative() { s_status = ErrorRaiseNoArea("DBCMD", 2001); }

TEST(ErrorRaise, NoAreaTakesTheDefaultAndPassesNoArguments) {
  ErrProgram p;
  ASSERT_TRUE(p.Ready());
  p.SetNative(NoAreaNative);
  p.Answer(Log(false));
  // A value no successful raise returns. If the native never ran, or never stored its status, the
  // check for 0 below would fail instead of passing on a leftover zero.
  s_status = 0xAAAA;
  // Two real parameters are passed on purpose: they show that this raise leaves them out, where
  // ErrorRaise puts the running function's parameters into ARGS.
  p.Call("CALLNATIVE", {Int(1), Int(2)});
  EXPECT_EQ(s_status, 0);
  ErrView v = p.Err();
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.info.genCode, EG_NOTABLE);
  EXPECT_EQ(v.info.subCode, 2001);
  EXPECT_EQ(v.info.flags, EF_CANDEFAULT);
  EXPECT_EQ(v.info.severity, 2);
  EXPECT_EQ(v.subsystem, "DBCMD");
  EXPECT_EQ(v.operation, "TNATIVE");
  EXPECT_EQ(v.description, "Area de trabajo no usada");
  EXPECT_EQ(v.args.type, IT_NIL);  // no arguments: ARGS stays NIL, not an empty array
}

struct RaiseCase {
  uint16_t genCode;
  uint16_t flags;
  const char* description;
};
RaiseCase s_raise;
void RaiseNative() { s_status = ErrorRaise(s_raise.genCode, "TEST", 77, s_raise.flags); }

TEST(ErrorRaise, UsesTheRunningFunctionAndItsParameters) {
  // The rows with codes 0 and 9 show that code 0 gets an empty description while another unknown
  // code gets the generic text. The last row asks for substitution and retry together, to show
  // that retry is dropped.
  const RaiseCase cases[] = {
      {0, EF_CANDEFAULT, ""},
      {9, EF_CANDEFAULT, "Error interno"},
      {5, EF_CANSUBSTITUTE, "Divisi\xF3n por cero"},
      {1, EF_CANSUBSTITUTE | EF_CANRETRY, "Error de argumento"},
  };
  ErrProgram p;
  ASSERT_TRUE(p.Ready());
  p.SetNative(RaiseNative);
  // The same string answers every row, so it must be accepted as the result under EF_CANDEFAULT as
  // well as under EF_CANSUBSTITUTE.
  p.Answer(Str("answer"));
  for (const RaiseCase& c : cases) {
    SCOPED_TRACE(c.genCode);
    s_raise = c;
    s_status = 0xAAAA;
    Item r = p.Call("CALLNATIVE", {Int(3), Str("y")});
    EXPECT_EQ(s_status, 0);
    EXPECT_EQ(StrOf(r), "answer");  // the block's value is the function's result
    ErrView v = p.Err();
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.info.genCode, c.genCode);
    EXPECT_EQ(v.info.subCode, 77);
    // ErrorRaise removes the retry flag before the object is built: substitute plus retry arrives
    // as substitute alone. ErrorLaunch, by contrast, keeps the flags it is given.
    EXPECT_EQ(v.info.flags, c.flags & ~EF_CANRETRY);
    EXPECT_EQ(v.description, c.description);
    EXPECT_EQ(v.subsystem, "TEST");
    EXPECT_EQ(v.operation, "TNATIVE");
    ASSERT_EQ(v.ArgCount(), 2u);
    EXPECT_EQ(NumOf(v.Arg(1)), 3);
    EXPECT_EQ(StrOf(v.Arg(2)), "y");
  }
}

ErrorInfo s_info;
void LaunchNative() { s_status = ErrorLaunch(&s_info, nullptr, 0); }

TEST(ErrorLaunch, GivenTextsAreKept) {
  ErrProgram p;
  ASSERT_TRUE(p.Ready());
  p.SetNative(LaunchNative);
  // s_info outlives each launch, so it is cleared in full before use. Without that, the second
  // launch would still carry the texts of the first and its null-text checks would fail.
  s_info = ErrorInfo{};
  s_info.severity = 1;
  s_info.genCode = 21;
  s_info.osCode = 32;
  s_info.flags = EF_CANDEFAULT | EF_CANRETRY;
  s_info.tries = 3;
  s_info.subCode = 1001;
  s_info.subsystem = "DBF";
  s_info.description = "Mi texto";
  s_info.operation = "DBUSEAREA";
  s_info.filename = "clientes.dbf";
  // No answer has been set, so ANS still holds the .F. from SETUP. Since the flags allow the
  // default, that gives status 0.
  p.Call("CALLNATIVE");
  EXPECT_EQ(s_status, 0);
  ErrView v = p.Err();
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.info.severity, 1);
  EXPECT_EQ(v.info.genCode, 21);
  EXPECT_EQ(v.info.osCode, 32);
  EXPECT_EQ(v.info.flags, EF_CANDEFAULT | EF_CANRETRY);
  EXPECT_EQ(v.info.tries, 3);
  EXPECT_EQ(v.subsystem, "DBF");
  EXPECT_EQ(v.description, "Mi texto");
  EXPECT_EQ(v.operation, "DBUSEAREA");
  EXPECT_EQ(v.filename, "clientes.dbf");
  // Null texts give empty strings; a null description takes the code's text.
  s_info = ErrorInfo{};
  s_info.genCode = 24;
  p.Call("CALLNATIVE");
  v = p.Err();
  EXPECT_EQ(v.subsystem, "");
  EXPECT_EQ(v.operation, "");
  EXPECT_EQ(v.filename, "");
  EXPECT_EQ(v.description, "Error de escritura");
}

DynSym* s_alias;
int s_aliasRaises;
// Binds the alias on the third attempt (as an error block that opens it).
void BindOnThird() {
  // The first two raises return .T. with the alias still unbound, so the error is raised again.
  // The third sets the area before answering, which ends the repetition. The counter is raised
  // before the comparison, so exactly three calls are expected.
  if (++s_aliasRaises == 3) s_alias->area = 4;
  // The return item becomes the value of FUNCTION 0 in the block, and so the block's answer.
  ItemSetLogical(RETURN_ITEM, true);
}
void NoAliasNative() { s_status = ErrorRaiseNoAlias(s_alias); }

TEST(ErrorRaise, NoAliasRepeatsUntilTheAliasIsBound) {
  const char* mod = R"(
module ALIASTEST
sym INSTALL
sym ERRORBLOCK native
sym BINDER
proc INSTALL
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    locals E
    FRAME 1 0
    PUSHSYMNIL BINDER
    FUNCTION 0
    ENDBLOCK
  }
  DO 1
  ENDPROC
end
)";
  // The plain Program is used instead of ErrProgram because INSTALL supplies the error block. The
  // shared module is added for its TNATIVE symbol, and its SETUP is not run.
  xbtest::Program p({mod, kErrModule});
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  ASSERT_EQ(p.Start(), 0);
  p.RunInits();
  p.Sym("BINDER")->func = BindOnThird;
  p.Sym("TNATIVE")->func = NoAliasNative;
  s_alias = SymbolFindOrCreate("NOTOPEN");
  s_aliasRaises = 0;
  p.Call("INSTALL");
  s_status = 0xAAAA;
  p.Call("TNATIVE");
  EXPECT_EQ(s_status, 0);
  EXPECT_EQ(s_aliasRaises, 3);
}

uint16_t s_suppressedStatus[3];
// With the suppression flag set, neither raise builds an error object.
void SuppressedNative() {
  // The flags are global, so they are saved here and put back before returning. Otherwise
  // suppression would stay on and the later CALLNOSUCH would not raise.
  uint16_t saved = g_vmFlags;
  g_vmFlags |= VF_SUPPRESS;
  // Cleared so that this raise starts with no stop status pending.
  g_callStatus = 0;
  s_suppressedStatus[0] = ErrorRaiseNoVar(SymbolFindOrCreate("NOVAR"), 1);
  g_callStatus = 0;
  s_suppressedStatus[1] = ErrorRaiseNoAlias(SymbolFindOrCreate("NOALIAS"));
  // The undefined function judges the flags of its caller (this frame).
  PushSymbol(SymbolFindOrCreate("NOSUCH"));
  PushNil();
  // A call needs the symbol and then a NIL on the stack before any arguments, and here there are
  // none. The symbol has no function, so the call ends in the error routine, which sees the
  // suppression flag set in this frame.
  s_suppressedStatus[2] = DoCall(0);
  g_vmFlags = saved;
  g_callStatus = 0;
}

TEST(ErrorRaise, SuppressionStopsWithoutAnErrorObject) {
  ErrProgram p;
  ASSERT_TRUE(p.Ready());
  p.SetNative(SuppressedNative);
  p.Call("TNATIVE");
  EXPECT_EQ(s_suppressedStatus[0], 0xFFFF);
  EXPECT_EQ(s_suppressedStatus[1], 0xFFFF);
  EXPECT_EQ(s_suppressedStatus[2], 0xFFFF);
  EXPECT_EQ(p.Count(), 0);
  // Without the flag the same call raises.
  p.Answer(Nil());
  p.Call("CALLNOSUCH");
  // This proves that the recording block was installed and counting, so the zero above really
  // means that nothing was raised.
  EXPECT_EQ(p.Count(), 1);
}

// ---- the messages of class ERROR -------------------------------------------------------

class ErrorObject : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(p.Ready());
    // Fresh provokes a failing addition, and this number is what replaces its result so that
    // OPSUBST can finish.
    p.Answer(Int(0));
  }
  // A fresh error object: "a" + 1 with BASE/1081.
  Item Fresh() {
    // The array that OPSUBST returns is dropped; what matters is the error object the block stored
    // in ERR. Each call adds one to COUNT, so tests must take their starting count after calling
    // this.
    p.Call("OPSUBST");
    return p.Call("GETERR");
  }
  ErrProgram p;
};

TEST_F(ErrorObject, Readers) {
  Item e = Fresh();
  EXPECT_EQ(StrOf(p.Send(e, "CLASSNAME")), "ERROR");
  EXPECT_EQ(StrOf(p.Send(e, "SUBSYSTEM")), "BASE");
  EXPECT_EQ(NumOf(p.Send(e, "SUBCODE")), 1081);
  EXPECT_EQ(NumOf(p.Send(e, "GENCODE")), 1);
  EXPECT_EQ(NumOf(p.Send(e, "OSCODE")), 0);
  EXPECT_EQ(NumOf(p.Send(e, "SEVERITY")), 2);
  EXPECT_EQ(NumOf(p.Send(e, "TRIES")), 0);
  Item cd = p.Send(e, "CANDEFAULT"), cr = p.Send(e, "CANRETRY"), cs = p.Send(e, "CANSUBSTITUTE");
  ASSERT_EQ(cd.type, IT_LOGICAL);
  ASSERT_EQ(cr.type, IT_LOGICAL);
  ASSERT_EQ(cs.type, IT_LOGICAL);
  EXPECT_FALSE(cd.i);
  EXPECT_FALSE(cr.i);
  EXPECT_TRUE(cs.i);
  EXPECT_EQ(StrOf(p.Send(e, "OPERATION")), "+");
  EXPECT_EQ(StrOf(p.Send(e, "DESCRIPTION")), "Error de argumento");
  EXPECT_EQ(StrOf(p.Send(e, "FILENAME")), "");
  Item args = p.Send(e, "ARGS");
  ASSERT_EQ(args.type, IT_ARRAY);
  EXPECT_EQ(ArrayLength(&args), 2u);
  EXPECT_EQ(p.Send(e, "CARGO").type, IT_NIL);
  EXPECT_EQ(p.Count(), 1);  // no message raised anything
}

// An assign message, its parameter, the result expected, and a reader with
// the value it must give afterwards (a string compares by text, a number by
// value, an array by identity); "unchanged" expects the reader's value from
// before the assignment instead.
struct AssignCase {
  const char* name;
  const char* message;
  Item param;
  // What the message itself returns. It usually echoes the parameter, even when the value is
  // ignored, but the CAN... messages return NIL for a parameter that is not logical.
  Item result;
  const char* reader;
  Item expect;
  bool unchanged;
};

bool SameValue(const Item& a, const Item& b) {
  // If just one side is a string, the other turns into the placeholder text "<not a string>", so
  // the two differ unless the string holds that very text.
  if (ItemIsString(&a) || ItemIsString(&b)) return StrOf(a) == StrOf(b);
  // Numbers are compared as truncated integers and before the type check, so an integer and a
  // double can match: 2.9 equals 2 here. The subcode row with 2.9 therefore does not check the
  // fraction of the returned value.
  if ((a.type & IM_NUMERIC) && (b.type & IM_NUMERIC)) return NumOf(a) == NumOf(b);
  if (a.type != b.type) return false;
  if (a.type == IT_LOGICAL) return (a.i != 0) == (b.i != 0);
  if (a.type == IT_ARRAY) return a.obj == b.obj;
  return a.type == IT_NIL;
}

TEST_F(ErrorObject, AssignMessagesAndTheirTypeRules) {
  // Arrays compare by identity, so this one array has to serve as parameter, expected result and
  // expected stored value. A second array with equal elements would not match.
  Item arr = p.Call("MKARRAY");
  Item none = Nil();
  // The numeric rows show 16-bit storage: 70000 - 65536 = 4464 for the severity, and 65535 is
  // 0xFFFF, which reads back as -1 when signed. A double loses its fraction, so 2.9 is stored as
  // 2.
  const AssignCase cases[] = {
      {"string stored", "_SUBSYSTEM", Str("MIO"), Str("MIO"), "SUBSYSTEM", Str("MIO"), false},
      {"number ignored by a string message", "_SUBSYSTEM", Int(5), Int(5), "SUBSYSTEM", none, true},
      {"operation", "_OPERATION", Str("OPX"), Str("OPX"), "OPERATION", Str("OPX"), false},
      {"description", "_DESCRIPTION", Str("D"), Str("D"), "DESCRIPTION", Str("D"), false},
      {"description ignores .T.", "_DESCRIPTION", Log(true), Log(true), "DESCRIPTION", none, true},
      {"filename", "_FILENAME", Str("a.dbf"), Str("a.dbf"), "FILENAME", Str("a.dbf"), false},
      {"filename ignores NIL", "_FILENAME", Nil(), Nil(), "FILENAME", none, true},
      {"args array", "_ARGS", arr, arr, "ARGS", arr, false},
      {"args ignores a string", "_ARGS", Str("x"), Str("x"), "ARGS", none, true},
      {"cargo", "_CARGO", Str("c"), Str("c"), "CARGO", Str("c"), false},
      {"cargo NIL changes nothing", "_CARGO", Nil(), Nil(), "CARGO", none, true},
      {"retry set", "_CANRETRY", Log(true), Log(true), "CANRETRY", Log(true), false},
      {"retry with 1: NIL, nothing changed", "_CANRETRY", Int(1), Nil(), "CANRETRY", none, true},
      {"substitute cleared", "_CANSUBSTITUTE", Log(false), Log(false), "CANSUBSTITUTE", Log(false), false},
      {"substitute with a string: NIL", "_CANSUBSTITUTE", Str("x"), Nil(), "CANSUBSTITUTE", none, true},
      {"default set", "_CANDEFAULT", Log(true), Log(true), "CANDEFAULT", Log(true), false},
      {"subcode", "_SUBCODE", Int(77), Int(77), "SUBCODE", Int(77), false},
      {"subcode from a double, truncated", "_SUBCODE", Dbl(2.9, 0, 1), Dbl(2.9, 0, 1), "SUBCODE", Int(2), false},
      {"tries 65535 reads -1", "_TRIES", Int(65535), Int(65535), "TRIES", Int(-1), false},
      {"severity keeps the low 16 bits", "_SEVERITY", Int(70000), Int(70000), "SEVERITY", Int(4464), false},
      {"oscode", "_OSCODE", Int(32), Int(32), "OSCODE", Int(32), false},
      {"gencode sets the description", "_GENCODE", Int(5), Int(5), "DESCRIPTION", Str("Divisi\xF3n por cero"),
       false},
      {"gencode 0 reads back", "_GENCODE", Int(0), Int(0), "GENCODE", Int(0), false},
  };
  for (const AssignCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a new object, so a value stored by one row cannot hide a fault in the next.
    Item e = Fresh();
    int32_t before = p.Count();
    Item old = p.Send(e, c.reader);
    Item r = p.Send(e, c.message, c.param);
    EXPECT_TRUE(SameValue(r, c.result)) << "result " << xbtest::Text(r);
    Item after = p.Send(e, c.reader);
    EXPECT_TRUE(SameValue(after, c.unchanged ? old : c.expect)) << c.reader << " gives " << xbtest::Text(after);
    // NIL parameters are exempt because CARGO starts as NIL: there the old value equals the
    // parameter and a wrongful store could not be seen. The next test covers that case by storing
    // 9 first.
    if (c.unchanged) {
      // The parameter differs from the old value, so a wrongful store shows.
      EXPECT_FALSE(SameValue(old, c.param) && c.param.type != IT_NIL);
    }
    EXPECT_EQ(p.Count(), before);  // no error raised
  }
}

TEST_F(ErrorObject, CargoNilKeepsTheEarlierValue) {
  Item e = Fresh();
  p.Send(e, "_CARGO", Int(9));
  EXPECT_EQ(p.Send(e, "_CARGO", Nil()).type, IT_NIL);
  EXPECT_EQ(NumOf(p.Send(e, "CARGO")), 9);
}

TEST_F(ErrorObject, NumericMessagesRaiseTheirOwnArgumentError) {
  struct Case {
    const char* message;
    Item param;
    // False sends the message with no argument at all, which leaves ARGS as NIL instead of an
    // array holding one NIL.
    bool hasParam;
  };
  const Case cases[] = {
      {"_SUBCODE", Int(-1), true},
      {"_SUBCODE", Str("x"), true},
      {"_TRIES", Dbl(-3.5, 0, 1), true},
      {"_GENCODE", Log(true), true},
      {"_OSCODE", Nil(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Item e = Fresh();
    p.Answer(Str("from the block"));
    int32_t before = p.Count();
    Item r = c.hasParam ? p.Send(e, c.message, c.param) : p.Send(e, c.message);
    EXPECT_EQ(StrOf(r), "from the block");
    EXPECT_EQ(p.Count(), before + 1);
    // ERR now holds the error raised by the message, while e still refers to the object that
    // received it. The two must be kept apart for the checks below.
    ErrView v = p.Err();
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.info.genCode, 1);
    EXPECT_EQ(v.info.subCode, 0);
    EXPECT_EQ(v.info.flags, EF_CANSUBSTITUTE);
    EXPECT_EQ(v.subsystem, "ERROR");
    EXPECT_EQ(v.operation, c.message);
    if (c.hasParam) {
      ASSERT_EQ(v.ArgCount(), 1u);
      EXPECT_TRUE(SameValue(v.Arg(1), c.param));
    } else {
      EXPECT_EQ(v.args.type, IT_NIL);
    }
    // The object that got the message is unchanged.
    ErrView orig = View(e);
    EXPECT_EQ(orig.info.subCode, 1081);
    EXPECT_EQ(orig.info.genCode, 1);
    EXPECT_EQ(orig.info.tries, 0);
    EXPECT_EQ(orig.info.osCode, 0);
    p.Answer(Int(0));
  }
}

// ---- the natives ---------------------------------------------------------------------------

TEST(ErrorNatives, ErrorBlockReadsReplacesAndClears) {
  ErrProgram p;
  ASSERT_TRUE(p.Ready());
  ASSERT_NE(g_errorBlock, nullptr);
  // A copy of the item, needed because the following calls replace and clear the installed block,
  // and the old one is compared with what they return.
  Item installed = *g_errorBlock;
  Item r = p.Call("ERRORBLOCK");
  EXPECT_EQ(r.type, IT_BLOCK);
  EXPECT_EQ(r.obj, installed.obj);
  ASSERT_NE(g_errorBlock, nullptr);  // reading leaves it installed
  Item blk = p.Call("MKBLOCK");
  r = p.Call("ERRORBLOCK", {blk});
  EXPECT_EQ(r.obj, installed.obj);
  ASSERT_NE(g_errorBlock, nullptr);
  EXPECT_EQ(g_errorBlock->obj, blk.obj);
  // Anything that is not a block removes the installed one, and the call still returns the block
  // that was there. An explicit NIL does the same further down, while a call with no argument only
  // reads.
  r = p.Call("ERRORBLOCK", {Int(5)});
  EXPECT_EQ(r.obj, blk.obj);
  EXPECT_EQ(g_errorBlock, nullptr);
  EXPECT_EQ(p.Call("ERRORBLOCK").type, IT_NIL);
  // Puts a block back so that the NIL call after it has something to clear.
  p.Call("ERRORBLOCK", {blk});
  p.Call("ERRORBLOCK", {Nil()});
  EXPECT_EQ(g_errorBlock, nullptr);
}

TEST(ErrorNatives, NetErrFlag) {
  ErrProgram p;
  ASSERT_TRUE(p.Ready());
  auto flag = [&](std::vector<Item> args) {
    Item r = p.Call("NETERR", args);
    EXPECT_EQ(r.type, IT_LOGICAL);
    return r.i != 0;
  };
  // Each call returns the flag as it was before the call. Setting .T. therefore still gives .F.,
  // and the change shows in the next call; clearing likewise gives .T. once more.
  EXPECT_FALSE(flag({}));
  EXPECT_FALSE(flag({Log(true)}));
  EXPECT_TRUE(flag({}));
  EXPECT_TRUE(flag({Int(0)}));  // not a logical: unchanged
  EXPECT_TRUE(flag({Log(false)}));
  EXPECT_FALSE(flag({}));
}

TEST(ErrorNatives, OutErrWritesEachPieceSeparately) {
  ErrProgram p;
  ASSERT_TRUE(p.Ready());
  DeviceRecorder rec;
  Item r = p.Call("OUTERR", {Str("a"), Int(1), Log(true)});
  EXPECT_EQ(r.type, IT_NIL);
  // The separating space is a write of its own, and the integer is padded to ten characters, nine
  // spaces and the digit. An array, as in the second call, gives an empty piece but keeps its
  // separator.
  std::vector<std::string> want = {"a", " ", "         1", " ", ".T."};
  EXPECT_EQ(rec.pieces, want);
  rec.pieces.clear();
  p.Call("OUTERR", {Nil(), Log(false), p.Call("MKARRAY")});
  want = {"NIL", " ", ".F.", " ", ""};
  EXPECT_EQ(rec.pieces, want);
  rec.pieces.clear();
  p.Call("OUTERR");
  EXPECT_TRUE(rec.pieces.empty());
}

void LocationNative() { ErrorLocation("AT: "); }

TEST(ErrorNatives, LocationMessage) {
  ErrProgram p;
  ASSERT_TRUE(p.Ready());
  p.SetNative(LocationNative);
  DeviceRecorder rec;
  p.Call("CALLNATIVE");
  std::vector<std::string> want = {"AT: ", "TNATIVE", " (", "0", ")"};
  EXPECT_EQ(rec.pieces, want);
  // With no procedure running nothing is written.
  rec.pieces.clear();
  ErrorLocation("AT: ");
  EXPECT_TRUE(rec.pieces.empty());
}

// ---- the event list ----------------------------------------------------------------------

std::vector<int> s_events;
// Each N makes a separate function that records its own number, so s_events shows which handlers
// ran and in what order.
template <int N>
void Handler(EventEntry* e) {
  s_events.push_back(N);
  EXPECT_NE(e, nullptr);
}

TEST(EventList, RegisterNotifyAndTheLimitOfSixteen) {
  xbtest::Runtime rt;
  // Start-up registered the error system's handler and the collector's.
  uint16_t base = EventNotify(0);
  EXPECT_EQ(base, 2);
  // A null handler is refused with 0 and takes no place, as the next registration still gets base
  // + 1.
  EXPECT_EQ(EventRegister(nullptr, 1), 0);
  EXPECT_EQ(EventRegister(Handler<1>, 0x0001), base + 1);
  EXPECT_EQ(EventRegister(Handler<2>, 0x0010), base + 2);
  EXPECT_EQ(EventRegister(Handler<3>, 0x0011), base + 3);
  s_events.clear();
  // The masks 0x0010 and 0x0011 both share a bit with the event, so handlers 2 and 3 run in the
  // order they were registered. The result is the total number registered, here 5, not the two
  // that ran.
  EXPECT_EQ(EventNotify(0x0010), base + 3);
  EXPECT_EQ(s_events, (std::vector<int>{2, 3}));
  s_events.clear();
  EventNotify(0x0001);
  EXPECT_EQ(s_events, (std::vector<int>{1, 3}));
  s_events.clear();
  EventNotify(0x0100);
  EXPECT_TRUE(s_events.empty());
  // With base 2 this starts at 5, and eleven more registrations return 6 to 16. The next one is
  // refused with 0, and the notification then runs Handler<4> 16 - 2 - 3 = 11 times.
  uint16_t n = uint16_t(base + 3);
  while (n < 16) EXPECT_EQ(EventRegister(Handler<4>, 0x0100), ++n);
  EXPECT_EQ(EventRegister(Handler<5>, 0x0100), 0);
  s_events.clear();
  EXPECT_EQ(EventNotify(0x0100), 16);
  EXPECT_EQ(s_events, std::vector<int>(size_t(16 - base - 3), 4));
}

TEST(EventList, RestartsEmpty) {
  // The runtime ends with each pass of the loop. The second pass must count 2 again, not 3, which
  // shows that the handler added in the first pass did not survive.
  for (int run = 0; run < 2; ++run) {
    xbtest::Runtime rt;
    EXPECT_EQ(EventNotify(0), 2);
    EventRegister(Handler<1>, 1);
    EXPECT_EQ(g_errorBlock, nullptr);
    EXPECT_EQ(g_inErrorBlock, 0);
  }
}

}  // namespace
