// The work-area function opcodes run in programs: the no-area answers and
// errors, the queries answered by a fake driver whose method table serves
// from memory (with a record of what it was handed), and aliased
// expressions, compiled and built by the macro compiler, that select an area
// and put the current one back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/areaops.h"
#include "errors/errors.h"
#include "core/mem.h"
#include "core/symbols.h"
#include "rdd/area.h"
#include "support/errkit.h"
#include "support/xbtest.h"
#include "vm/variables.h"
#include "vm/vm.h"

using xbtest::Dbl;
using xbtest::Elem;
using xbtest::ErrSeen;
using xbtest::Int;
using xbtest::Log;
using xbtest::Nil;
using xbtest::Program;
using xbtest::Str;
using xbtest::TextOf;

namespace {

// Assembler text of the test programs. A Q procedure runs one opcode and returns its answer
// through POPRETVAL. A TRY procedure runs its opcode inside a sequence: if nothing unwinds, SEQEND
// closes the sequence and ENDPROC returns the opcode's answer, so "caught" comes back only by way
// of the recover label. INAREA pushes its alias again before each of its three ALIASSTART blocks
// and leaves their results, with the final SELECT, on the stack for ARRAYGEN 4.
const char* kAreaModule = R"(
module AREAQ
sym QBOF
sym QEOF
sym QFOUND
sym QDELETED
sym QFCOUNT
sym QLASTREC
sym QRECNO
sym QSELECT
sym QSELALIAS
sym QFNAME
sym QFLOCK
sym QRLOCK
sym INAREA
sym BYB
sym MAC
sym TRYFLOCK
sym TRYFNAME
sym TRYRECNO
sym B
sym CLIENTES

proc QBOF
  BOF
  POPRETVAL
  ENDPROC
end

proc QEOF
  EOF
  POPRETVAL
  ENDPROC
end

proc QFOUND
  FOUND
  POPRETVAL
  ENDPROC
end

proc QDELETED
  DELETED
  POPRETVAL
  ENDPROC
end

proc QFCOUNT
  FCOUNT
  POPRETVAL
  ENDPROC
end

proc QLASTREC
  LASTREC
  POPRETVAL
  ENDPROC
end

proc QRECNO
  RECNO
  POPRETVAL
  ENDPROC
end

proc QSELECT
  SELECT
  POPRETVAL
  ENDPROC
end

proc QSELALIAS
  locals A
  FRAME 1 0
  PUSHLOCAL A
  SELECTALIAS
  POPRETVAL
  ENDPROC
end

proc QFNAME
  locals N
  FRAME 1 0
  PUSHLOCAL N
  FIELDNAME
  POPRETVAL
  ENDPROC
end

proc QFLOCK
  FLOCK
  POPRETVAL
  ENDPROC
end

proc QRLOCK
  RLOCK
  POPRETVAL
  ENDPROC
end

; {SELECT() inside, RECNO() inside, the aliased result, SELECT() after}
proc INAREA
  locals A
  FRAME 1 0
  PUSHLOCAL A
  ALIASSTART
  SELECT
  ALIASEND
  PUSHLOCAL A
  ALIASSTART
  RECNO
  ALIASEND
  PUSHLOCAL A
  ALIASSTART
  PUSHSTR "result"
  ALIASEND
  SELECT
  ARRAYGEN 4
  POPRETVAL
  ENDPROC
end

; B->(RECNO()) and SELECT() after it
proc BYB
  PUSHALIAS B
  ALIASSTART
  RECNO
  ALIASEND
  SELECT
  ARRAYGEN 2
  POPRETVAL
  ENDPROC
end

; {&t, SELECT() after}
proc MAC
  locals T
  FRAME 1 0
  PUSHLOCAL T
  MACROVALUE
  SELECT
  ARRAYGEN 2
  POPRETVAL
  ENDPROC
end

proc TRYFLOCK
  SEQBEGIN caught
  FLOCK
  POPRETVAL
  SEQEND
  ENDPROC
caught:
  PUSHSTR "caught"
  POPRETVAL
  ENDPROC
end

proc TRYFNAME
  locals N
  FRAME 1 0
  SEQBEGIN caught
  PUSHLOCAL N
  FIELDNAME
  POPRETVAL
  SEQEND
  ENDPROC
caught:
  PUSHSTR "caught"
  POPRETVAL
  ENDPROC
end



proc TRYRECNO
  SEQBEGIN caught
  RECNO
  POPRETVAL
  SEQEND
  ENDPROC
caught:
  PUSHSTR "caught"
  POPRETVAL
  ENDPROC
end
)";

using xbtest::LastErr;

// A fake area answering from memory and recording the calls.
struct FakeArea {
  AreaObj obj;  // first: the method table pointer leads
  uint16_t bof = 0, eof = 0, found = 0, deleted = 0;
  std::vector<std::string> names;
  uint32_t recCount = 0;
  int32_t recNo = 0;
  // When set, FakeRecNo replaces the item with a double of width 10 instead of filling in the
  // integer.
  bool recNoAsDouble = false;
  int32_t lockAnswer = 0;
  std::vector<AreaLockRec> locks;  // the records Lock was handed (result as passed in)
  // The field numbers FakeFieldName was handed, in call order, including those that name no field.
  std::vector<uint16_t> nameCalls;
  // Sticky: one non-zero byte in any buffer handed over turns it false for the rest of the test.
  bool bufferWasEmpty = true;
  uint16_t status = 0;  // status every method returns
};

// The cast holds because obj sits at offset 0 of FakeArea. The Fake methods may therefore be
// installed only on an AreaObj that is embedded in a FakeArea.
FakeArea* Fake(AreaObj* a) { return reinterpret_cast<FakeArea*>(a); }

// The answer is stored before the status is returned, here and in the other queries, so a failing
// status still leaves a value in place for the caller.
uint16_t FakeBof(AreaObj* a, uint16_t* out) { *out = Fake(a)->bof; return Fake(a)->status; }
uint16_t FakeEof(AreaObj* a, uint16_t* out) { *out = Fake(a)->eof; return Fake(a)->status; }
uint16_t FakeFound(AreaObj* a, uint16_t* out) { *out = Fake(a)->found; return Fake(a)->status; }
uint16_t FakeDeleted(AreaObj* a, uint16_t* out) { *out = Fake(a)->deleted; return Fake(a)->status; }
uint16_t FakeFieldCount(AreaObj* a, uint16_t* out) {
  *out = uint16_t(Fake(a)->names.size());
  return Fake(a)->status;
}
// Stands in for a driver's field name method. The result is the buffer alone: the caller learns of
// an unknown field by finding the buffer still empty, not by the status.
uint16_t FakeFieldName(AreaObj* a, uint16_t n, char* buf) {
  FakeArea* f = Fake(a);
  f->nameCalls.push_back(n);
  // Reads 64 bytes before anything is written, so the caller's buffer must be at least that long.
  for (int i = 0; i < 64; ++i) f->bufferWasEmpty = f->bufferWasEmpty && buf[i] == 0;
  // Numbers count from 1, so 2 reads names[1]; 0 or a number past the end writes nothing. strncpy
  // adds no NUL once it has copied 10 characters: "UNNOMBRELARGO" reads back as "UNNOMBRELA"
  // because the buffer came zeroed.
  if (n >= 1 && n <= f->names.size()) strncpy(buf, f->names[n - 1].c_str(), 10);
  return f->status;
}
uint16_t FakeRecCount(AreaObj* a, uint32_t* out) { *out = Fake(a)->recCount; return Fake(a)->status; }
// The integer branch sets only the value. Type and width stay as the caller prepared them, which
// lets the width test see the opcode's own choice.
uint16_t FakeRecNo(AreaObj* a, Item* item) {
  FakeArea* f = Fake(a);
  if (f->recNoAsDouble)
    ItemSetDouble(item, f->recNo, 10, 0);
  else
    item->i = f->recNo;
  return f->status;
}
uint16_t FakeLock(AreaObj* a, AreaLockRec* rec) {
  FakeArea* f = Fake(a);
  // Copied before the answer is written into the caller's record, so the log keeps what was handed
  // in.
  f->locks.push_back(*rec);
  rec->result = f->lockAnswer;
  return f->status;
}

// Runs with the area table started but no area in use. The program is a member, so it is built
// before SetUp and outlives TearDown, and the table stops while the program still exists.
class NoArea : public ::testing::Test {
 protected:
  Program p{{kAreaModule, xbtest::kErrKit}};
  void SetUp() override {
    ASSERT_TRUE(p.assembled()) << p.asmErrors;
    p.RunInits();
    AreaTableStart();
  }
  void TearDown() override { AreaTableStop(); }
};

// With no area in use BOF and EOF are both true, the other logical queries false and the counts 0.
// SELECT gives 1, the area that is current after the start.
TEST_F(NoArea, QueriesAnswerTheirDefaults) {
  struct Case {
    const char* proc;
    uint16_t type;
    int32_t value;
    uint16_t width;  // 0: not checked
  } cases[] = {
      {"QBOF", IT_LOGICAL, 1, 0},    {"QEOF", IT_LOGICAL, 1, 0},  {"QFOUND", IT_LOGICAL, 0, 0},
      {"QDELETED", IT_LOGICAL, 0, 0}, {"QFCOUNT", IT_INTEGER, 0, 10}, {"QLASTREC", IT_INTEGER, 0, 10},
      {"QRECNO", IT_INTEGER, 0, 7},  {"QSELECT", IT_INTEGER, 1, 10},
  };
  for (const Case& c : cases) {
    Item r = p.Call(c.proc);
    EXPECT_EQ(r.type, c.type) << c.proc;
    EXPECT_EQ(r.i, c.value) << c.proc;
    if (c.width) {
      EXPECT_EQ(r.width, c.width) << c.proc;
    }
  }
  // SELECT() follows the current number even when that area is free.
  AreaSelect(7);
  EXPECT_EQ(p.Call("QSELECT").i, 7);
  EXPECT_EQ(p.Call("QBOF").i, 1);
}

// A single letter names an area by its place in the alphabet, in either case and with blanks
// around it ignored: " b " is 2 and "j" is 10. Numbers and NIL are not looked up and give 0.
TEST_F(NoArea, SelectOfAnAliasIsZeroWhenUnbound) {
  struct Case {
    Item arg;
    int32_t area;
  } cases[] = {
      {Str("nosuch"), 0}, {Str(" b "), 2}, {Str("j"), 10}, {Str(""), 0}, {Int(3), 0}, {Nil(), 0},
  };
  for (const Case& c : cases) {
    Item r = p.Call("QSELALIAS", {c.arg});
    EXPECT_EQ(r.type, IT_INTEGER) << TextOf(c.arg);
    EXPECT_EQ(r.i, c.area) << TextOf(c.arg);
  }
}

// After CATCH with .F. the program goes on past the error, and the lock's own answer becomes .F.
// as well.
TEST_F(NoArea, LocksRaiseNoTableAndDefaultToFalse) {
  for (const char* proc : {"QFLOCK", "QRLOCK"}) {
    p.Call("CATCH", {Log(false)});
    Item r = p.Call(proc);
    EXPECT_EQ(r.type, IT_LOGICAL) << proc;
    EXPECT_EQ(r.i, 0) << proc;
    ErrSeen e = LastErr(p);
    EXPECT_EQ(e.genCode, 35) << proc;
    EXPECT_EQ(e.subCode, 2001) << proc;
    EXPECT_EQ(e.subsystem, "DBCMD") << proc;
    EXPECT_EQ(e.description, "Area de trabajo no usada") << proc;
    EXPECT_TRUE(e.canDefault) << proc;
  }
}

// After CATCH without an argument the error unwinds to the recover label instead. FIELDNAME fails
// here on its string argument, not on the missing area, hence 1009 and not 2001.
TEST_F(NoArea, ABreakingErrorBlockUnwindsTheLockAndTheFieldName) {
  p.Call("CATCH");
  EXPECT_EQ(TextOf(p.Call("TRYFLOCK")), "caught");
  EXPECT_EQ(LastErr(p).subCode, 2001);
  p.Call("CATCH");
  EXPECT_EQ(TextOf(p.Call("TRYFNAME", {Str("x")})), "caught");
  EXPECT_EQ(LastErr(p).subCode, 1009);
}

TEST_F(NoArea, FieldNameOfANonNumberRaisesAnArgumentError) {
  for (Item arg : {Str("1"), Nil(), Log(true)}) {
    p.Call("CATCH", {Log(false)});
    Item r = p.Call("QFNAME", {arg});
    EXPECT_EQ(TextOf(r), "");
    ErrSeen e = LastErr(p);
    EXPECT_EQ(e.genCode, 1);
    EXPECT_EQ(e.subCode, 1009);
    EXPECT_EQ(e.subsystem, "DBCMD");
  }
  // A number with no area is an empty name and raises nothing.
  p.Call("CATCH", {Log(false)});
  // The loop above leaves its last error in LASTERR, so it is cleared first; finding it still NIL
  // afterwards shows that no new error was recorded.
  DynSym* last = p.Sym("LASTERR");
  ItemSetNil(MemvarFind(last));
  EXPECT_EQ(TextOf(p.Call("QFNAME", {Int(1)})), "");
  EXPECT_EQ(MemvarFind(last)->type, IT_NIL);
}

// Three fake areas share one method table and differ only in their data. Tests set the fields of
// a1 to a3 directly and then call a procedure that asks the current area.
class WithAreas : public ::testing::Test {
 protected:
  Program p{{kAreaModule, xbtest::kErrKit}};
  AreaMethod methods[kAreaMethods] = {};
  FakeArea a1, a2, a3;

  void SetUp() override {
    ASSERT_TRUE(p.assembled()) << p.asmErrors;
    p.RunInits();
    AreaTableStart();
    methods[AM_BOF] = AreaMethodOf(FakeBof);
    methods[AM_EOF] = AreaMethodOf(FakeEof);
    methods[AM_FOUND] = AreaMethodOf(FakeFound);
    methods[AM_DELETED] = AreaMethodOf(FakeDeleted);
    methods[AM_FIELDCOUNT] = AreaMethodOf(FakeFieldCount);
    methods[AM_FIELDNAME] = AreaMethodOf(FakeFieldName);
    methods[AM_RECCOUNT] = AreaMethodOf(FakeRecCount);
    methods[AM_RECNO] = AreaMethodOf(FakeRecNo);
    methods[AM_LOCK] = AreaMethodOf(FakeLock);
    uint16_t n = 1;
    for (FakeArea* a : {&a1, &a2, &a3}) {
      // Clears the driver part alone. The rest of FakeArea holds vectors already constructed,
      // which a memset over the whole struct would destroy.
      memset(&a->obj, 0, sizeof a->obj);
      a->obj.methods = methods;
      a->obj.number = n;
      AreaSetEntry(n, &a->obj);
      ++n;
    }
    a1.recNo = 5;
    a2.recNo = 77;
    a3.recNo = 300;
    // Binds the alias name to area 3 through the symbol itself; TearDown sets it back to 0.
    p.Sym("CLIENTES")->area = 3;
    AreaSelect(1);
  }
  void TearDown() override {
    p.Sym("CLIENTES")->area = 0;
    // The entries point into this fixture and its method table has no AM_CLOSE or AM_RELEASE, so
    // they are taken out before the table stops.
    for (uint16_t n = 1; n <= 3; ++n) AreaSetEntry(n, nullptr);
    AreaTableStop();
  }
};

// Each query has a different answer in areas 1 and 2, so a reply from the area that is not current
// fails the check. FCOUNT is 0 in area 1 because a1.names is empty.
TEST_F(WithAreas, QueriesAnswerFromTheCurrentAreasMethods) {
  a2.bof = 1;
  a2.found = 1;
  a2.deleted = 1;
  a2.names = {"NOMBRE", "EDAD", "CIUDAD"};
  a2.recCount = 123456;
  a1.eof = 1;
  struct Case {
    const char* proc;
    uint16_t type;
    int32_t in1, in2;  // answers with area 1 and area 2 current
  } cases[] = {
      {"QBOF", IT_LOGICAL, 0, 1},     {"QEOF", IT_LOGICAL, 1, 0},       {"QFOUND", IT_LOGICAL, 0, 1},
      {"QDELETED", IT_LOGICAL, 0, 1}, {"QFCOUNT", IT_INTEGER, 0, 3},    {"QLASTREC", IT_INTEGER, 0, 123456},
      {"QSELECT", IT_INTEGER, 1, 2},
  };
  for (uint16_t area : {1, 2}) {
    AreaSelect(area);
    for (const Case& c : cases) {
      Item r = p.Call(c.proc);
      EXPECT_EQ(r.type, c.type) << c.proc << " in " << area;
      EXPECT_EQ(r.i, area == 1 ? c.in1 : c.in2) << c.proc << " in " << area;
      if (c.type == IT_INTEGER) {
        EXPECT_EQ(r.width, 10) << c.proc;
      }
    }
  }
}

// 9999999 is the last number that fits seven digits; 10000000 needs eight and gets width 10. A
// double keeps the width its driver gave it, so record 5 comes back 10 wide.
TEST_F(WithAreas, RecnoIsSevenWideBelowTenMillion) {
  struct Case {
    int32_t rec;
    bool asDouble;
    uint16_t type, width;
  } cases[] = {
      {0, false, IT_INTEGER, 7},        {1, false, IT_INTEGER, 7},        {9999999, false, IT_INTEGER, 7},
      {10000000, false, IT_INTEGER, 10}, {20000001, false, IT_INTEGER, 10}, {5, true, IT_DOUBLE, 10},
  };
  for (const Case& c : cases) {
    a1.recNo = c.rec;
    a1.recNoAsDouble = c.asDouble;
    Item r = p.Call("QRECNO");
    EXPECT_EQ(r.type, c.type) << c.rec;
    EXPECT_EQ(r.width, c.width) << c.rec;
    EXPECT_EQ(c.asDouble ? int32_t(r.d) : r.i, c.rec);
  }
}

// The number is cut to an integer and then to 16 bits: 2.9 asks for field 2, and 65537, which is
// 65536 + 1, asks for field 1. Numbers 0 and 3 name no field but still reach the driver.
TEST_F(WithAreas, FieldNameHandsTheNumberAndAnEmptyBuffer) {
  a1.names = {"NOMBRE", "UNNOMBRELARGO"};
  struct Case {
    Item n;
    uint16_t passed;
    const char* name;
  } cases[] = {
      {Int(1), 1, "NOMBRE"}, {Dbl(2.9, 0, 1), 2, "UNNOMBRELA"}, {Int(3), 3, ""}, {Int(0), 0, ""},
      {Int(65537), 1, "NOMBRE"},  // the number travels as 16 bits
  };
  for (const Case& c : cases) {
    a1.nameCalls.clear();
    Item r = p.Call("QFNAME", {c.n});
    ASSERT_EQ(a1.nameCalls.size(), 1u);
    EXPECT_EQ(a1.nameCalls[0], c.passed);
    EXPECT_EQ(TextOf(r), c.name) << "a driver writes at most 10 characters";
  }
  EXPECT_TRUE(a1.bufferWasEmpty);
  // A wrong argument raises before the driver is asked.
  a1.nameCalls.clear();
  p.Call("CATCH", {Log(false)});
  EXPECT_EQ(TextOf(p.Call("QFNAME", {Str("1")})), "");
  EXPECT_TRUE(a1.nameCalls.empty());
  EXPECT_EQ(LastErr(p).subCode, 1009);
}

// Both opcodes hand over record 0 and differ in the method alone. The answer is what the driver
// wrote into the record's result, returned as a logical.
TEST_F(WithAreas, LocksHandTheLockRecordAndAnswerItsResult) {
  struct Case {
    const char* proc;
    int32_t answer;
    uint16_t method;
  } cases[] = {
      {"QFLOCK", 1, LOCK_FILE}, {"QFLOCK", 0, LOCK_FILE},
      {"QRLOCK", 1, LOCK_RECORD_ONLY}, {"QRLOCK", 0, LOCK_RECORD_ONLY},
  };
  for (const Case& c : cases) {
    a1.locks.clear();
    a1.lockAnswer = c.answer;
    Item r = p.Call(c.proc);
    ASSERT_EQ(a1.locks.size(), 1u) << c.proc;
    EXPECT_EQ(a1.locks[0].record, 0u) << c.proc;
    EXPECT_EQ(a1.locks[0].method, c.method) << c.proc;
    EXPECT_EQ(r.type, IT_LOGICAL) << c.proc;
    EXPECT_EQ(r.i, c.answer) << c.proc;
  }
  EXPECT_TRUE(a2.locks.empty());
}

// FakeRecNo stores 5 under either status. Status 1 lets that value through, while kStatusStop
// drops it and sends control to the recover label.
TEST_F(WithAreas, AnUnwindingDriverUnwindsTheQuery) {
  a1.status = 1;  // a failure that does not unwind: the answer stands
  EXPECT_EQ(p.Call("TRYRECNO").i, 5);
  a1.status = kStatusStop;
  EXPECT_EQ(TextOf(p.Call("TRYRECNO")), "caught");
}

// Areas 1 to 3 are taken, so the lowest free one is 4, where RECNO answers 0. Running from areas 1
// and 2 also covers an alias that names the area already current.
TEST_F(WithAreas, AliasedExpressionsSelectAndRestore) {
  struct Case {
    const char* what;
    Item alias;
    int32_t inside, recno;
  } cases[] = {
      {"number", Int(2), 2, 77},          {"alias name", Str(" clientes "), 3, 300},
      {"area item", Int(3), 3, 300},      {"letter alias", Str("b"), 2, 77},
      {"unknown name: lowest free", Str("nosuch"), 4, 0},
      {"zero: lowest free", Int(0), 4, 0}, {"other type: lowest free", Log(true), 4, 0},
  };
  // The case starts as a plain integer and is retagged here, so the same value 3 goes in as an
  // area item.
  cases[2].alias.type = IT_AREA;
  for (uint16_t current : {1, 2}) {
    for (const Case& c : cases) {
      AreaSelect(current);
      Item r = p.Call("INAREA", {c.alias});
      EXPECT_EQ(Elem(r, 1).i, c.inside) << c.what;
      EXPECT_EQ(Elem(r, 2).i, c.recno) << c.what;
      EXPECT_EQ(Elem(r, 2).width, 7) << c.what;
      EXPECT_EQ(TextOf(Elem(r, 3)), "result") << c.what;
      EXPECT_EQ(Elem(r, 4).i, current) << c.what << ": the current area comes back";
      // The current number and the current area pointer are checked separately, since both must be
      // back in step after the expression.
      EXPECT_EQ(g_curArea, current) << c.what;
      EXPECT_EQ(AreaCurrent(), AreaAt(current)) << c.what;
    }
  }
  AreaSelect(1);
  Item r = p.Call("BYB");
  EXPECT_EQ(Elem(r, 1).i, 77);
  EXPECT_EQ(Elem(r, 2).i, 1);
}

// The last case selects two areas within one expression: 5 from area 1 plus 77 from area 2 gives
// 82. The second element shows area 1 current again afterwards.
TEST_F(WithAreas, MacroAliasedExpressionsRun) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"B->(RECNO())", 77}, {"clientes->(RECNO())", 300}, {"B->(SELECT())", 2},
      {"A->(RECNO()) + B->(RECNO())", 82},
  };
  for (const Case& c : cases) {
    Item r = p.Call("MAC", {Str(c.text)});
    EXPECT_EQ(Elem(r, 1).i, c.value) << c.text;
    EXPECT_EQ(Elem(r, 2).i, 1) << c.text;
  }
}

// An aliased expression that cannot select its area ends the process with
// internal error 1101; the error device's text goes to stderr for the check.
void DeviceToStderr(const char* text, uint32_t len) {
  fwrite(text, 1, len, stderr);
  fflush(stderr);
}

// Reports success and leaves the object alone: the same static dummy may fill many slots, so it
// must not be freed for any of them.
uint16_t KeepArea(AreaObj*) { return 0; }

// Runs in the death test's child process and tells its outcomes apart by exit code: 99 if the
// module did not assemble, 98 if the expression returned, and 1 when the run time ends the process
// itself. A null aliasName selects by number.
[[noreturn]] void SelectToDeath(const char* aliasName, int32_t number, bool fillAll) {
  Program p({kAreaModule});
  if (!p.assembled()) std::exit(99);
  p.RunInits();
  Item alias = aliasName ? Str(aliasName) : Int(number);
  AreaTableStart();
  // Static, because the table entries still point at them while std::exit runs its handlers.
  static AreaMethod methods[kAreaMethods] = {};
  static AreaObj dummy;
  // The database layer's stop event closes and releases every area in use.
  methods[AM_CLOSE] = AreaMethodOf(KeepArea);
  methods[AM_RELEASE] = AreaMethodOf(KeepArea);
  dummy.methods = methods;
  // Fills every slot from 1 up, so a search for the lowest free area finds none.
  if (fillAll)
    for (uint16_t n = 1; n < kAreaCount; ++n) AreaSetEntry(n, &dummy);
  g_errorDeviceHook = DeviceToStderr;
  p.Call("INAREA", {alias});
  std::exit(98);
}

class AreaDeath : public ::testing::Test {
 protected:
  // In this style the child runs the test binary afresh, so it does not inherit the process-wide
  // VM state of tests run before it.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Two ways to fail: 256 lies past the last area, while 0 and an unknown name ask for a free area
// when all are taken.
TEST_F(AreaDeath, AnImpossibleAreaIsAnInternalError) {
  EXPECT_EXIT(SelectToDeath(nullptr, 256, false), ::testing::ExitedWithCode(1), "1101");
  // Area 255 is the last one there is: the expression runs and returns.
  EXPECT_EXIT(SelectToDeath(nullptr, 255, false), ::testing::ExitedWithCode(98), "");
  EXPECT_EXIT(SelectToDeath(nullptr, 0, true), ::testing::ExitedWithCode(1), "1101");
  EXPECT_EXIT(SelectToDeath("nosuch", 0, true), ::testing::ExitedWithCode(1), "1101");
}

}  // namespace
