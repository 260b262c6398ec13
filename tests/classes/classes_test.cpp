// The class system: the answers every value gives (CLASSNAME, CLASSH, EVAL of
// codeblocks), the no-method errors, the method table (one entry a message,
// sorted, growing), dispatch to the bound class and its default method, the
// scope rules, QSUPER, PROCNAME inside a method and the property runner.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "classes/classes.h"
#include "core/mem.h"
#include "core/item.h"
#include "errors/err_helpers.h"
#include "vm/vm.h"

using namespace errtest;
using xbtest::Dbl;
using xbtest::Int;
using xbtest::Log;
using xbtest::Nil;
using xbtest::Str;

namespace {

// A method that answers with its own message name.
void AnswerMessageName() {
  const char* name = SymName(g_frame[0].sym);
  uint32_t n = uint32_t(strlen(name));
  memcpy(NewString(n), name, n);
}
void AnswerOne() { ItemSetLong(RETURN_ITEM, 1, 10); }
void AnswerTwo() { ItemSetLong(RETURN_ITEM, 2, 10); }

// Methods in pcode: a method that reports PROCNAME(0), one that sends WHO to
// its superclass and one that sends the scoped message SECRET to itself.
const char* kMethods = R"(
module METHODS
sym MWHERE
sym MSUPER
sym MSELF
sym PROCNAME native
sym WHO
sym SECRET
sym MKCLOSURE

proc MWHERE
  PUSHSYMNIL PROCNAME
  ZERO
  FUNCTION 1
  POPRETVAL
  ENDPROC
end

proc MSUPER
  PUSHSYM WHO
  QSUPER
  SEND 0
  POPRETVAL
  ENDPROC
end

; {|| x} over the local x = 5 of a call that has returned
proc MKCLOSURE
  locals X
  FRAME 0 1
  PUSHINT 5
  POPLOCAL X
  PUSHBLOCK { PUSHBLOCKLOCAL X ENDBLOCK }
  BLOCKLOCALS
  POPRETVAL
  ENDPROC
end

proc MSELF
  PUSHSYM SECRET
  PUSHSELF
  SEND 0
  POPRETVAL
  ENDPROC
end
)";

class ClassTest : public ::testing::Test {
 protected:
  ClassTest() : p_({kMethods}) {}
  void SetUp() override {
    ASSERT_TRUE(p_.Ready());
    p_.Call("USEOBJ");  // the error block answers with the error object
  }
  // A new array of n NILs bound to class h.
  Item Object(uint16_t h, uint32_t n = 2) {
    Item a = p_.Call("MKARRAY");
    ArrayResize(&a, int32_t(n) - int32_t(ArrayLength(&a)));
    for (uint32_t i = 1; i <= n; ++i) ItemSetNil(&ItemArrayElems(&a)[i - 1]);
    ClassBind(&a, h);
    return a;
  }
  Item ErrorObject() {
    p_.Call("OPSUBST");
    return p_.Call("GETERR");
  }
  XbFunc Proc(const char* name) { return p_.Sym(name)->func; }
  static DynSym* S(const char* name) { return SymbolFindOrCreate(name); }
  ErrProgram p_;
};

TEST_F(ClassTest, ClassNameAndClassHOfEveryKindOfValue) {
  Item word = Int(3);
  word.type = IT_WORD;
  Item memo = Str("m");
  memo.type = IT_MEMO;
  struct Case {
    const char* what;
    Item value;
    const char* name;
  };
  const Case cases[] = {
      {"integer", Int(5), "NUMERIC"},
      {"double", Dbl(1.5, 0, 1), "NUMERIC"},
      {"word", word, "NUMERIC"},
      {"string", Str("s"), "CHARACTER"},
      {"memo", memo, "CHARACTER"},
      {"date", DateItem(2451545), "DATE"},
      {"logical", Log(true), "LOGICAL"},
      {"block", p_.Call("MKBLOCK"), "BLOCK"},
      {"array", p_.Call("MKARRAY"), "ARRAY"},
      {"NIL", Nil(), "NIL"},
      {"symbol", SymItem("X"), "NIL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(StrOf(p_.Send(c.value, "CLASSNAME")), c.name);
    Item h = p_.Send(c.value, "CLASSH");
    EXPECT_EQ(h.type, IT_INTEGER);
    EXPECT_EQ(NumOf(h), 0);
  }
  EXPECT_EQ(p_.Count(), 0);
  // The error object: its class's own CLASSNAME, and the handle of the only
  // class of this run.
  Item e = ErrorObject();
  EXPECT_EQ(StrOf(p_.Send(e, "CLASSNAME")), "ERROR");
  EXPECT_EQ(NumOf(p_.Send(e, "CLASSH")), 1);
  EXPECT_EQ(ClassCount(), 1);
}

TEST_F(ClassTest, UnansweredMessagesRaiseNoMethod) {
  Item r = p_.Send(Int(5), "FOO");
  ErrView v = View(r);
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.info.genCode, EG_NOMETHOD);
  EXPECT_EQ(v.info.subCode, 1004);
  EXPECT_EQ(v.info.flags, EF_CANSUBSTITUTE);
  EXPECT_EQ(v.subsystem, "BASE");
  EXPECT_EQ(v.operation, "FOO");
  EXPECT_EQ(v.description, "No existe el m\xE9todo");
  ASSERT_EQ(v.ArgCount(), 1u);
  EXPECT_EQ(NumOf(v.Arg(1)), 5);

  v = View(p_.Send(Str("s"), "_FOO", Int(8)));
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.info.genCode, EG_NOVARMETHOD);
  EXPECT_EQ(v.info.subCode, 1005);
  EXPECT_EQ(v.operation, "FOO");
  EXPECT_EQ(v.description, "No existe la variable de instancia");
  ASSERT_EQ(v.ArgCount(), 2u);
  EXPECT_EQ(StrOf(v.Arg(1)), "s");
  EXPECT_EQ(NumOf(v.Arg(2)), 8);

  // EVAL is answered by codeblocks only.
  v = View(p_.Send(p_.Call("MKARRAY"), "EVAL", Int(1)));
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.operation, "EVAL");
  EXPECT_EQ(p_.Count(), 3);
}

TEST_F(ClassTest, ACodeblockAnswersEval) {
  Item blk = p_.Call("MKBLOCK");
  EXPECT_EQ(NumOf(p_.Send(blk, "EVAL", Int(21))), 42);
  EXPECT_EQ(NumOf(p_.Send(blk, "EVAL", Int(-4))), -8);
  EXPECT_EQ(p_.Count(), 0);
}

TEST_F(ClassTest, EvalOfABlockOverDetachedLocalsLeavesThemAlone) {
  Item blk = p_.Call("MKCLOSURE");
  EXPECT_EQ(NumOf(p_.Send(blk, "EVAL", Int(9))), 5);
  EXPECT_EQ(NumOf(p_.Send(blk, "EVAL", Int(9))), 5);
  EXPECT_EQ(NumOf(p_.Send(blk, "EVAL")), 5);
}

TEST_F(ClassTest, AddingAMethodTwiceKeepsOneEntry) {
  uint16_t h = ClassCreate(4, S("POINT"));
  MethodEntry* first = ClassAddMethod(h, S("M"), AnswerOne);
  MethodEntry* second = ClassAddMethod(h, S("M"), AnswerTwo);
  EXPECT_EQ(first, second);
  uint16_t n;
  const MethodEntry* m = ClassMethods(h, &n);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(m[0].function, &AnswerTwo);
  EXPECT_EQ(m[0].message, S("M"));
  EXPECT_EQ(m[0].key, S("M")->crc);
  EXPECT_EQ(m[0].scope, 0);
  EXPECT_EQ(m[0].kind, 0);
  EXPECT_EQ(NumOf(p_.Send(Object(h), "M")), 2);
}

TEST_F(ClassTest, ManyMethodsStaySortedAndAreFound) {
  uint16_t h = ClassCreate(1, S("BIG"));  // grows past its first capacity twice
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("MSG" + std::to_string(i * 7919 % 1000));
  for (const std::string& name : names) ClassAddMethod(h, S(name.c_str()), AnswerMessageName);
  uint16_t n;
  const MethodEntry* m = ClassMethods(h, &n);
  ASSERT_EQ(n, 300);
  for (uint16_t i = 1; i < n; ++i) EXPECT_GT(m[i - 1].key, m[i].key) << i;
  Item obj = Object(h);
  for (const std::string& name : names) EXPECT_EQ(StrOf(p_.Send(obj, name.c_str())), name);
  EXPECT_EQ(p_.Count(), 0);
  // A message the class lacks goes to its default method: no method.
  ErrView v = View(p_.Send(obj, "MSGX"));
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.operation, "MSGX");
  ASSERT_EQ(v.ArgCount(), 1u);
  EXPECT_EQ(v.Arg(1).obj, obj.obj);
}

TEST_F(ClassTest, BindingAndClassNames) {
  uint16_t h = ClassCreate(2, S("POINT"));
  EXPECT_EQ(h, ClassCount());
  Item a = p_.Call("MKARRAY");
  a.mark = 1;
  ClassBind(&a, h);
  EXPECT_EQ(ArrayGetClass(&a), h);
  EXPECT_EQ(a.cls, h);
  EXPECT_EQ(a.mark, 0);
  EXPECT_STREQ(ClassName(h), "POINT");
  EXPECT_STREQ(ClassName(0), "");
  EXPECT_STREQ(ClassName(uint16_t(ClassCount() + 1)), "");
  EXPECT_EQ(StrOf(p_.Send(a, "CLASSNAME")), "POINT");
  EXPECT_EQ(NumOf(p_.Send(a, "CLASSH")), h);
  // An item whose own handle is 0 is not searched in its class.
  ClassAddMethod(h, S("M"), AnswerOne);
  EXPECT_EQ(NumOf(p_.Send(a, "M")), 1);
  Item plain = a;
  plain.cls = 0;
  ErrView v = View(p_.Send(plain, "M"));
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.info.genCode, EG_NOMETHOD);
}

TEST_F(ClassTest, ProcNameInsideAMethod) {
  uint16_t h = ClassCreate(2, S("POINT"));
  ClassAddMethod(h, S("DISPLAY"), Proc("MWHERE"));
  EXPECT_EQ(StrOf(p_.Send(Object(h), "DISPLAY")), "POINT:DISPLAY");
}

TEST_F(ClassTest, QSuperSendsToTheSuperclass) {
  uint16_t animal = ClassCreate(2, S("ANIMAL"));
  uint16_t dog = ClassCreate(2, S("DOG"));
  ClassSetSuper(dog, animal);
  ClassAddMethod(animal, S("WHO"), AnswerOne);
  ClassAddMethod(dog, S("WHO"), AnswerTwo);
  ClassAddMethod(dog, S("UP"), Proc("MSUPER"));
  Item d = Object(dog);
  EXPECT_EQ(NumOf(p_.Send(d, "WHO")), 2);
  EXPECT_EQ(NumOf(p_.Send(d, "UP")), 1);
  // From a class without a superclass the item names no class: no method.
  ClassAddMethod(animal, S("UP"), Proc("MSUPER"));
  ErrView v = View(p_.Send(Object(animal), "UP"));
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.operation, "WHO");
}

TEST_F(ClassTest, ScopeRules) {
  uint16_t h = ClassCreate(4, S("VAULT"));
  MethodEntry* e = ClassAddMethod(h, S("SECRET"), AnswerOne);
  ClassAddMethod(h, S("ASK"), Proc("MSELF"));
  Item obj = Object(h);
  ModSym* own = p_.Region() + p_.ModuleBases()[0];    // the module of SEND0
  ModSym* other = p_.Region() + p_.ModuleBases()[1];  // the methods' module
  e->scope = 1;
  e->owner = own;
  EXPECT_EQ(NumOf(p_.Send(obj, "SECRET")), 1);
  e->owner = other;
  EXPECT_EQ(View(p_.Send(obj, "SECRET")).operation, "SECRET");
  // Scope 2: only from code whose self is of the class.
  e->scope = 2;
  EXPECT_EQ(View(p_.Send(obj, "SECRET")).operation, "SECRET");
  EXPECT_EQ(NumOf(p_.Send(obj, "ASK")), 1);
  EXPECT_EQ(p_.Count(), 2);
}

TEST_F(ClassTest, PropertyRunner) {
  uint16_t h = ClassCreate(8, S("REC"));
  MethodEntry* x = ClassAddMethod(h, S("X"), RunProperty);
  x->kind = 1;
  x->slot = 2;
  MethodEntry* z = ClassAddMethod(h, S("Z"), RunProperty);
  z->kind = 1;
  z->target = S("X");  // slot 0: taken from X on first use
  ClassAddMethod(h, S("M"), AnswerTwo);
  MethodEntry* y = ClassAddMethod(h, S("Y"), RunProperty);
  y->kind = 5;
  y->target = S("M");
  MethodEntry* r = ClassAddMethod(h, S("R"), RunProperty);
  r->kind = 3;
  Item obj = Object(h);
  Item val = Str("val");
  ArraySetItem(&obj, 2, &val);
  EXPECT_EQ(StrOf(p_.Send(obj, "X")), "val");
  EXPECT_EQ(StrOf(p_.Send(obj, "Z")), "val");
  EXPECT_EQ(ClassAddMethod(h, S("Z"), RunProperty)->slot, 2);
  EXPECT_EQ(NumOf(p_.Send(obj, "Y")), 2);
  DeviceRecorder rec;
  p_.Send(obj, "R");
  EXPECT_EQ(rec.pieces, std::vector<std::string>{"RunProperty: 3"});
  EXPECT_EQ(p_.Count(), 0);
}

TEST(ClassSystem, QSuperIsInvalidUntilTheFirstClassAndEveryRestartIsClean) {
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    xbtest::Runtime rt;
    EXPECT_EQ(ClassCount(), 0);
    EXPECT_EQ(g_funcOps[207 - kCoreOps], &OpInvalid);
    uint16_t h = ClassCreate(1, SymbolFindOrCreate("FIRST"));
    EXPECT_EQ(h, 1);
    EXPECT_NE(g_funcOps[207 - kCoreOps], &OpInvalid);
    EXPECT_TRUE(g_classSystemStarted);
    EXPECT_EQ(ClassCreate(1, SymbolFindOrCreate("SECOND")), 2);
  }
}

}  // namespace
