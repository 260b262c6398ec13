// Fields and aliases through the work-area table: a fake driver whose method
// table serves FieldGet, MemoLength and FieldPut from memory stands in for
// the database drivers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/mem.h"
#include "rdd/area.h"
#include "vm/opcodes.h"
#include "vm/vm.h"
#include "vars_fixture.h"

using namespace varstest;
using xbtest::Int;
using xbtest::Program;

namespace {

// A fake area: field values as text or number, and a record of the calls.
struct FakeArea {
  AreaObj obj;  // first: the method table pointer leads
  // Both vectors are indexed by the binding's zero-based position, without a bounds check, so each
  // needs an entry for every position bound to the area, even where the field uses just the other
  // vector.
  std::vector<std::string> text;
  std::vector<double> num;
  int gets = 0, puts = 0, memoLengths = 0;
  Item prepared;          // the item FieldGet was handed
  uint16_t lastPos = 0xFFFF;
  Item lastPut;
  // The characters are copied out during the put, so a test can compare them later without relying
  // on the item's string still being there.
  std::string lastPutText;
  uint16_t failOnce = 0;  // status for the next FieldGet/FieldPut, then 0
};

// Valid only for an AreaObj that sits inside a FakeArea. The cast works because obj is the first
// member, so both start at the same address.
FakeArea* Fake(AreaObj* a) { return reinterpret_cast<FakeArea*>(a); }

// The call is counted and the item recorded before the failure check, so a failed attempt and its
// retry count as two gets. The prepared copy is taken before filling, which lets a test see the
// type the caller asked for.
uint16_t FakeFieldGet(AreaObj* a, uint16_t pos, Item* item) {
  FakeArea* f = Fake(a);
  ++f->gets;
  f->prepared = *item;
  f->lastPos = pos;
  if (uint16_t s = f->failOnce) {
    f->failOnce = 0;
    return s;
  }
  if (ItemIsString(item)) {
    // Fill the prepared buffer: its length is the field's (or the memo's).
    std::string v = f->text[pos];
    // Pads or cuts the stored text to the size the caller prepared. "Juan" in an item of length 10
    // gets six trailing spaces; a memo's buffer already has the memo's length, so it is filled
    // unchanged.
    v.resize(ItemStrLen(item), ' ');
    memcpy(ItemStrText(item), v.data(), v.size());
  } else if (item->type == IT_DOUBLE) {
    item->d = f->num[pos];
  } else {
    // Dates and logicals travel in the integer member, so BORN and OK come out of num here, while
    // AGE took the double branch above.
    item->i = int32_t(f->num[pos]);
  }
  return 0;
}

// Gives the caller the memo's size so that it can prepare a string of that length before FieldGet.
// For NOTES this is 14, whatever length the binding states.
uint16_t FakeMemoLength(AreaObj* a, uint16_t pos, uint32_t* len) {
  FakeArea* f = Fake(a);
  ++f->memoLengths;
  *len = uint32_t(f->text[pos].size());
  return 0;
}

// A forced failure returns before lastPut, text or num is touched, so the old value survives a
// failed write. Strings are stored at the length given, without padding; that happens on the read
// side.
uint16_t FakeFieldPut(AreaObj* a, uint16_t pos, Item* item) {
  FakeArea* f = Fake(a);
  ++f->puts;
  f->lastPos = pos;
  if (uint16_t s = f->failOnce) {
    f->failOnce = 0;
    return s;
  }
  f->lastPut = *item;
  if (ItemIsString(item)) {
    f->lastPutText.assign(ItemStrText(item), ItemStrLen(item));
    f->text[pos] = f->lastPutText;
  } else if (item->type == IT_INTEGER) {
    // Integers and doubles both end up in num as doubles, so a value written as an integer can be
    // read back through a numeric field.
    f->num[pos] = item->i;
  } else if (item->type == IT_DOUBLE) {
    f->num[pos] = item->d;
  }
  return 0;
}

// Procs whose instruction may raise wrap it in SEQBEGIN and return "caught" from the recover
// label, which tells a recovered error apart from a normal result. For aliased stores the value is
// pushed first and the alias last, so the area is on top when POPALIASFIELD runs.
const char* kFields = R"(
module FLD
sym GETF
sym GETCITY
sym GETBCITY
sym GETBNAME
sym SETAGE
sym SETBCITY
sym NOTESARR
sym VARNAME
sym VARX
sym MX
sym SETMX
sym NOALIAS
sym NAME
sym AGE
sym NOTES
sym CITY
sym BORN
sym OK
sym B
sym M
sym X
sym NOSUCH

; {NAME, AGE, NOTES, BORN, OK} of the current area
proc GETF
  PUSHFIELD NAME
  PUSHFIELD AGE
  PUSHFIELD NOTES
  PUSHFIELD BORN
  PUSHFIELD OK
  ARRAYGEN 5
  POPRETVAL
  ENDPROC
end

proc GETCITY
  SEQBEGIN caught
  PUSHFIELD CITY
  POPRETVAL
  SEQEND
  ENDPROC
caught:
  PUSHSTR "caught"
  POPRETVAL
  ENDPROC
end

proc GETBCITY
  PUSHALIAS B
  PUSHALIASFIELD CITY
  POPRETVAL
  ENDPROC
end

proc GETBNAME
  PUSHALIAS B
  PUSHALIASFIELD NAME
  POPRETVAL
  ENDPROC
end

proc SETAGE
  locals V
  FRAME 1 0
  SEQBEGIN caught
  PUSHLOCAL V
  POPFIELD AGE
  PUSHSTR "stored"
  POPRETVAL
  SEQEND
  ENDPROC
caught:
  PUSHSTR "caught"
  POPRETVAL
  ENDPROC
end

proc SETBCITY
  locals V
  FRAME 1 0
  PUSHLOCAL V
  PUSHALIAS B
  POPALIASFIELD CITY
  ENDPROC
end

; a memo value stored into an array element becomes a string
proc NOTESARR
  PUSHFIELD NOTES
  ARRAYGEN 1
  POPRETVAL
  ENDPROC
end

proc VARNAME
  PUSHVAR NAME
  POPRETVAL
  ENDPROC
end

proc VARX
  PUSHSYM X
  MPUBLIC 1
  PUSHINT 3
  POPMEMVAR X
  PUSHVAR X
  POPRETVAL
  ENDPROC
end

; M->X reads and writes the memvar
proc MX
  PUSHALIAS M
  PUSHALIASFIELD X
  POPRETVAL
  ENDPROC
end

proc SETMX
  locals V
  FRAME 1 0
  PUSHLOCAL V
  PUSHALIAS M
  POPALIASFIELD X
  ENDPROC
end

proc NOALIAS
  SEQBEGIN caught
  PUSHALIAS NOSUCH
  POPRETVAL
  SEQEND
  ENDPROC
caught:
  PUSHSTR "caught"
  POPRETVAL
  ENDPROC
end
)";

// Nothing to close or free: the areas are members of the fixture. The method slots still need a
// callable function that reports success with 0.
uint16_t FakeKeep(AreaObj*) { return 0; }

// The area table and the symbols are given raw pointers to the areas and bindings held here, so
// SetUp links them and TearDown has to unlink them before the members are destroyed.
class Fields : public ::testing::Test {
 protected:
  Program p{{kFields, kVarsKit, xbtest::kErrKit}};
  // Slots that SetUp does not fill stay zero, so a test that reaches another driver method has to
  // supply it here first.
  AreaMethod methods[kAreaMethods] = {};
  FakeArea a1, a2;
  // Area 1: NAME C10, AGE N3, NOTES M, BORN D, OK L. Area 2 (alias B): CITY
  // C8, NAME C6 (opened later: it heads NAME's chain).
  FieldBinding f1[5] = {}, f2[2] = {};

  // Links the binding at the head of the name's chain, so the last one bound comes first. NAME is
  // bound for area 1 and then for area 2, giving area 2 -> area 1, and a lookup has to match the
  // area instead of taking the head.
  static void Bind(FieldBinding* f, DynSym* name, uint16_t area, uint16_t pos, uint16_t type, uint16_t len,
                   uint16_t dec = 0) {
    f->type = type;
    f->length = len;
    f->decimals = dec;
    f->area = area;
    f->position = pos;
    f->name = name;
    f->next = name->fields;
    name->fields = f;
  }

  void SetUp() override {
    ASSERT_TRUE(p.assembled()) << p.asmErrors;
    p.RunInits();
    AreaTableStart();
    methods[AM_FIELDGET] = AreaMethodOf(FakeFieldGet);
    methods[AM_MEMOLENGTH] = AreaMethodOf(FakeMemoLength);
    methods[AM_FIELDPUT] = AreaMethodOf(FakeFieldPut);
    // The database layer's stop event closes and releases every area in use.
    methods[AM_CLOSE] = AreaMethodOf(FakeKeep);
    methods[AM_RELEASE] = AreaMethodOf(FakeKeep);
    for (FakeArea* a : {&a1, &a2}) {
      // Clears just the embedded AreaObj. The rest of FakeArea holds vectors and a string, which
      // must not be overwritten with zero bytes.
      memset(&a->obj, 0, sizeof a->obj);
      a->obj.methods = methods;
      ItemSetNil(&a->prepared);
      ItemSetNil(&a->lastPut);
    }
    a1.obj.number = 1;
    a1.text = {"Juan", "", "una nota larga", "", ""};
    a1.num = {0, 42, 0, 2451545, 1};
    a2.obj.number = 2;
    a2.text = {"Sevilla", "Ana"};
    a2.num = {0, 0};
    Bind(&f1[0], p.Sym("NAME"), 1, 0, IT_STRING, 10);
    Bind(&f1[1], p.Sym("AGE"), 1, 1, IT_DOUBLE, 3, 0);
    Bind(&f1[2], p.Sym("NOTES"), 1, 2, IT_MEMO, 10);
    Bind(&f1[3], p.Sym("BORN"), 1, 3, IT_DATE, 8);
    Bind(&f1[4], p.Sym("OK"), 1, 4, IT_LOGICAL, 1);
    Bind(&f2[0], p.Sym("CITY"), 2, 0, IT_STRING, 8);
    Bind(&f2[1], p.Sym("NAME"), 2, 1, IT_STRING, 6);
    a1.obj.fields = f1;
    a1.obj.fieldCount = 5;
    a2.obj.fields = f2;
    a2.obj.fieldCount = 2;
    AreaSetEntry(1, &a1.obj);
    AreaSetEntry(2, &a2.obj);
    // Selected last, once the entry for area 1 exists. The tests start from area 1 as the current
    // area.
    AreaSelect(1);
  }
  void TearDown() override {
    // The chains point at f1 and f2, which go away with the fixture, so each name is detached
    // first. A symbol that is not found is skipped.
    for (const char* n : {"NAME", "AGE", "NOTES", "BORN", "OK", "CITY"})
      if (DynSym* s = p.Sym(n)) s->fields = nullptr;
    AreaSetEntry(1, nullptr);
    AreaSetEntry(2, nullptr);
    AreaTableStop();
  }
};

// GETF reads five fields of different types in one call. The item the driver receives already has
// the field's type and, for strings, its length; the driver supplies the content.
TEST_F(Fields, ReadsPrepareTheItemByTheFieldsType) {
  Item r = p.Call("GETF");
  ASSERT_EQ(r.type, IT_ARRAY);
  Item name = Elem(r, 1);
  EXPECT_EQ(name.type, IT_STRING);
  EXPECT_EQ(TextOf(name), "Juan      ") << "a string of the field's length, filled by the driver";
  Item age = Elem(r, 2);
  EXPECT_EQ(age.type, IT_DOUBLE);
  EXPECT_EQ(age.width, 3);
  EXPECT_EQ(age.decimals, 0);
  EXPECT_EQ(age.d, 42.0);
  Item notes = Elem(r, 3);
  // The text has 14 characters and the binding says 10, so a buffer sized from the binding would
  // have cut it to "una nota l".
  EXPECT_EQ(TextOf(notes), "una nota larga") << "the memo's own length, not the field width";
  EXPECT_EQ(a1.memoLengths, 1);
  Item born = Elem(r, 4);
  EXPECT_EQ(born.type, IT_DATE);
  EXPECT_EQ(born.width, 8);
  EXPECT_EQ(born.i, 2451545);
  Item ok = Elem(r, 5);
  EXPECT_EQ(ok.type, IT_LOGICAL);
  EXPECT_EQ(ok.i, 1);
  EXPECT_EQ(a1.gets, 5);
  EXPECT_EQ(a2.gets, 0) << "NAME heads its chain with area 2, but area 1 is current";
  // OK is the last field GETF pushes and has position 4, so positions reach the driver zero-based
  // and in push order.
  EXPECT_EQ(a1.lastPos, 4);

  // The memo arrives as a memo; stored into an element it is a string.
  Item arr = p.Call("NOTESARR");
  EXPECT_EQ(a1.prepared.type, IT_MEMO);
  EXPECT_EQ(Elem(arr, 1).type, IT_STRING);
}

TEST_F(Fields, AFieldOfAnotherAreaNeedsItsAlias) {
  p.Call("CATCH");
  // CITY is bound for area 2 alone. With area 1 current the plain form raises an error instead of
  // searching other areas, and the driver of area 2 is not called at all.
  EXPECT_EQ(TextOf(p.Call("GETCITY")), "caught");
  ErrSeen e = LastErr(p);
  EXPECT_EQ(e.genCode, 14);
  EXPECT_EQ(e.subCode, 1003);
  EXPECT_EQ(e.operation, "CITY");
  EXPECT_EQ(e.description, "No existe la variable");
  EXPECT_EQ(a2.gets, 0);

  // The seven letters of "Sevilla" are padded to CITY's length of 8, and "Ana" to NAME's length of
  // 6 in area 2, not the 10 it has in area 1.
  EXPECT_EQ(TextOf(p.Call("GETBCITY")), "Sevilla ");
  EXPECT_EQ(TextOf(p.Call("GETBNAME")), "Ana   ");
  EXPECT_EQ(a2.gets, 2);
  EXPECT_EQ(g_curArea, 1) << "an aliased field does not select the area";

  // Selecting area 2 makes CITY a plain field.
  AreaSelect(2);
  EXPECT_EQ(TextOf(p.Call("GETCITY")), "Sevilla ");
  EXPECT_EQ(TextOf(p.Call("VARNAME")), "Ana   ");
}

TEST_F(Fields, WritesGoThroughFieldPut) {
  EXPECT_EQ(TextOf(p.Call("SETAGE", {Int(57)})), "stored");
  EXPECT_EQ(a1.puts, 1);
  EXPECT_EQ(a1.lastPos, 1);
  // The value reaches the driver with the type it had on the stack, although AGE is bound as a
  // double. Conversion is left to the driver.
  EXPECT_EQ(a1.lastPut.type, IT_INTEGER);
  EXPECT_EQ(Long(Elem(p.Call("GETF"), 2)), 57);

  p.Call("SETBCITY", {xbtest::Str("Lugo")});
  EXPECT_EQ(a2.puts, 1);
  EXPECT_EQ(a2.lastPutText, "Lugo");
  // Still 1 from SETAGE: the aliased write went to area 2 without also touching the current area.
  EXPECT_EQ(a1.puts, 1);
}

// Three cases share the fake's one-shot status. Since failOnce resets itself, a second attempt
// succeeds, and the counters show whether one was made: two gets for VARNAME and two puts for the
// first SETAGE.
TEST_F(Fields, DriverStatuses) {
  // 1: the error block asked to try again; the read runs once more.
  a1.failOnce = 1;
  EXPECT_EQ(TextOf(p.Call("VARNAME")), "Juan      ");
  EXPECT_EQ(a1.gets, 2);
  a1.failOnce = 1;
  EXPECT_EQ(TextOf(p.Call("SETAGE", {Int(1)})), "stored");
  EXPECT_EQ(a1.puts, 2);
  // 0xFFFF: the instruction unwinds to the recover point, nothing raised.
  p.Call("CATCH");
  // CATCH has to run first so that LASTERR exists. Clearing it here means a value other than NIL
  // below can come only from an error raised by the next call.
  ItemSetNil(MemvarFind(p.Sym("LASTERR")));
  a1.failOnce = 0xFFFF;
  EXPECT_EQ(TextOf(p.Call("SETAGE", {Int(2)})), "caught");
  EXPECT_EQ(MemvarFind(p.Sym("LASTERR"))->type, IT_NIL);
  // The 1.0 was stored by the retried SETAGE(1) above. The 2 of the failed call never reached num.
  EXPECT_EQ(a1.num[1], 1.0) << "the failed write changed nothing";
}

TEST_F(Fields, PushvarTakesTheFieldThenTheMemvar) {
  EXPECT_EQ(TextOf(p.Call("VARNAME")), "Juan      ");
  // No binding exists for X, so PUSHVAR falls through to the memvar. VARX declares it PUBLIC, and
  // the two M->X calls below depend on it outliving this call.
  EXPECT_EQ(Long(p.Call("VARX")), 3);
  // The memvar alias M names memvars in the aliased forms.
  EXPECT_EQ(Long(p.Call("MX")), 3);
  p.Call("SETMX", {Int(8)});
  EXPECT_EQ(Long(*Memvar(p, "X")), 8);
}

// PUSHALIAS itself raises, before any field is looked up. The error carries generic code 15, as
// against 14 for a missing variable.
TEST_F(Fields, UnboundAliasRaises) {
  p.Call("CATCH");
  EXPECT_EQ(TextOf(p.Call("NOALIAS")), "caught");
  ErrSeen e = LastErr(p);
  EXPECT_EQ(e.genCode, 15);
  EXPECT_EQ(e.subCode, 1002);
  EXPECT_EQ(e.operation, "NOSUCH");
  EXPECT_EQ(e.description, "No existe el alias");
}

TEST_F(Fields, DynamicSymbolFieldForms) {
  DynSym* s = p.Sym("AGE");
  uint8_t code[4];
  // The operand is the symbol's address as 32 bits. The buffer holds no opcode byte because the
  // handlers are called directly, with g_ip already at the operand; each must leave g_ip four
  // bytes further on.
  uint32_t addr = uint32_t(reinterpret_cast<uintptr_t>(s));
  memcpy(code, &addr, 4);
  Item* top0 = g_stackTop;
  g_ip = code;
  ASSERT_EQ(g_coreOps[OP_PUSHFIELDD](), 0);
  EXPECT_EQ(g_ip, code + 4);
  EXPECT_EQ(g_stackTop->d, 42.0);
  // Edits the pushed item in place, so that the store below takes 43 from the stack and pops it,
  // leaving the depth where it started.
  g_stackTop->d = 43.0;
  g_ip = code;
  ASSERT_EQ(g_coreOps[OP_POPFIELDD](), 0);
  EXPECT_EQ(a1.num[1], 43.0);
  // Aliased forms with an area item on top (area 1 by number).
  PushLong(1);
  g_ip = code;
  ASSERT_EQ(g_coreOps[OP_PUSHALIASFIELDD](), 0);
  // The value replaces the area item, so the net depth is one above the start: area number in,
  // field value out.
  EXPECT_EQ(g_stackTop, top0 + 1);
  EXPECT_EQ(g_stackTop->d, 43.0);
  PushLong(1);
  g_ip = code;
  ASSERT_EQ(g_coreOps[OP_POPALIASFIELDD](), 0);
  // The store consumes two items, the area on top and the 43 beneath it, which brings the stack
  // back to its starting depth.
  EXPECT_EQ(g_stackTop, top0);
  DynSym* alias = p.Sym("B");
  addr = uint32_t(reinterpret_cast<uintptr_t>(alias));
  memcpy(code, &addr, 4);
  g_ip = code;
  ASSERT_EQ(g_coreOps[OP_PUSHALIASD](), 0);
  EXPECT_EQ(g_stackTop->type, IT_AREA);
  EXPECT_EQ(g_stackTop->u, 2u);
  StackPop();
}

#if GTEST_HAS_DEATH_TEST
// EXPECT_EXIT runs the call in a child process, so the exit does not end the test run. The binding
// and the selected area are changed in the parent as well, which is why both are put back
// afterwards.
TEST_F(Fields, DescriptorOfAnAreaWithoutObjectIsAnInternalError) {
  a1.obj.number = 1;
  // Moving the binding to area 7 and selecting that area makes the lookup of NAME succeed, so the
  // failure comes from the missing area object and not from an unknown name.
  f1[0].area = 7;  // nothing is open in area 7
  AreaSelect(7);
  EXPECT_EXIT(p.Call("VARNAME"), ::testing::ExitedWithCode(1), "");
  AreaSelect(1);
  f1[0].area = 1;
}
#endif

}  // namespace
