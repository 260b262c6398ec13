// The driver registry and the work areas over the real drivers: the default
// driver after start-up, name rules, registration limits, loading DBFNTX
// through DBF and the references WEP gives back, DBOPENAREA's errors,
// aliases, field chains across areas, the default methods (skipping with a
// filter, EvalScope, FieldInfo, the unsupported-operation error) and the
// internal errors that end the program.
#include "builtins/settings.h"
#include "core/mem.h"
#include "dbf/dbf_kit.h"
#include "rdd/dbcmd.h"

using namespace dbfkit;

namespace {

class Registry : public Tables {};

std::vector<std::string> Names(const Item& array) {
  std::vector<std::string> out;
  for (uint32_t i = 1; i <= ArrayLength(&array); ++i) out.push_back(TextOf(Elem(array, i)));
  return out;
}

TEST_F(Registry, StartUpRegistersBothDriversAndMakesDbfntxTheDefault) {
  EXPECT_EQ(TextOf(p.Call("RDDSETDEFAULT")), "DBFNTX");
  EXPECT_EQ(Names(p.Call("RDDNAMES")), (std::vector<std::string>{"DBF", "DBFNTX"}));
  EXPECT_EQ(Names(p.Call("RDDNAMES", {Int(0)})), (std::vector<std::string>{"DBF", "DBFNTX"}));
  EXPECT_TRUE(Names(p.Call("RDDNAMES", {Int(2)})).empty());
  EXPECT_EQ(TextOf(p.Call("DBFILEEXT")), ".dbf") << "asked of the default driver with no area";
  for (const DriverRec* r : {DriverFind("DBF"), DriverFind("DBFNTX")}) {
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, 1);
  }
  EXPECT_TRUE(NoError());
}

TEST_F(Registry, DefaultNamesAreUpperCasedAndMustNameAModule) {
  EXPECT_EQ(TextOf(p.Call("RDDSETDEFAULT", {S("dbf  ")})), "DBFNTX");
  EXPECT_EQ(TextOf(p.Call("RDDSETDEFAULT")), "DBF");
  EXPECT_TRUE(NoError());
  p.Call("RDDSETDEFAULT", {S("NOSUCH")});  // the error cannot default: the block breaks
  ErrSeen e = LastErr();
  EXPECT_EQ(e.genCode, 1);
  EXPECT_EQ(e.subCode, 1015);
  EXPECT_EQ(e.subsystem, "DBCMD");
  EXPECT_EQ(TextOf(p.Call("RDDSETDEFAULT")), "DBF") << "the default stays";
  EXPECT_EQ(TextOf(p.Call("RDDSETDEFAULT", {Int(3)})), "DBF") << "a non-string only asks";
}

TEST_F(Registry, RegisteringAgainOrBeyondThirtyTwoChangesNothing) {
  int8_t before = g_driverCount;
  p.Call("RDDREGISTER", {S("dbf"), Int(1)});
  EXPECT_EQ(g_driverCount, before);
  // A full registry drops a new name without a message.
  memset(g_drivers, 0, sizeof g_drivers);
  g_driverCount = 0;
  p.Call("RDDREGISTER", {S("DBF"), Int(1)});
  ASSERT_EQ(g_driverCount, 1);
  for (int i = 1; i < kDriverMax; ++i) snprintf(g_drivers[i].name, sizeof g_drivers[i].name, "X%d", i);
  g_driverCount = kDriverMax;
  p.Call("RDDREGISTER", {S("DBFNTX"), Int(1)});
  EXPECT_EQ(g_driverCount, kDriverMax);
  EXPECT_EQ(DriverFind("DBFNTX"), nullptr);
  EXPECT_TRUE(NoError());
}

TEST_F(Registry, DbfntxIsBuiltOnDbfAndItsWepReleasesDbf) {
  DriverRec* dbf = DriverFind("DBF");
  DriverRec* ntx = DriverFind("DBFNTX");
  ASSERT_TRUE(dbf && ntx);
  ASSERT_TRUE(Create("t", {{"C", "C", 2, 0}}, "DBF"));
  // DBNEWTABLE's area came and went: its driver is unloaded again.
  EXPECT_EQ(dbf->table, nullptr);
  EXPECT_EQ(dbf->references, 0);
  EXPECT_EQ(ntx->table, nullptr);
  AreaObj* a = Open("t");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->methods, ntx->table);
  EXPECT_EQ(ntx->references, 1);
  ASSERT_NE(dbf->table, nullptr) << "loading DBFNTX loads DBF";
  EXPECT_EQ(dbf->references, 0) << "without a reference";
  // DBFNTX's own positions: positioning, flush, the record going hot and
  // cold, close, new, release, name, pack, sort, zap, relations and the
  // index methods.
  const int own[] = {AM_GOBOTTOM, AM_GOTO,     AM_GOTOITEM,      AM_GOTOP,        AM_SEEK,
                     AM_SKIPPHYSICAL, AM_FLUSH, AM_RECORDCOMMIT, AM_RECORDPREPARE,
                     AM_CLOSE,        AM_NEW,          AM_RELEASE,
                     AM_DRIVERNAME, AM_PACK,   AM_SORT,          AM_ZAP,          AM_RELATIONSFORCE,
                     AM_INDEXOPEN, AM_INDEXCLOSEALL, AM_INDEXSELECT, AM_INDEXREBUILD, AM_INDEXCONDITION,
                     AM_INDEXCREATE, AM_INDEXINFO};
  int differing = 0;
  for (int i = 0; i < kAreaMethods; ++i) {
    if (ntx->table[i] != dbf->table[i]) {
      ++differing;
      EXPECT_NE(std::find(std::begin(own), std::end(own), i), std::end(own)) << i;
    }
  }
  EXPECT_EQ(differing, int(std::size(own))) << "DBFNTX holds DBF's entries where it has none of its own";
  EXPECT_EQ(TextOf(p.Call("RDDOFAREA")), "DBFNTX");
  Close();
  EXPECT_EQ(ntx->table, nullptr) << "the last DBFNTX area unloads DBFNTX";
  EXPECT_EQ(ntx->references, 0);
  EXPECT_EQ(dbf->references, 65535) << "WEP released DBF by name from 0";
  EXPECT_NE(dbf->table, nullptr) << "and left it loaded";
  // A DBF area of its own.
  a = Open("t", nullptr, false, false, "DBF");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(TextOf(p.Call("RDDOFAREA")), "DBF");
  EXPECT_EQ(a->methods, dbf->table);
}

TEST_F(Registry, OpenErrorsOfTheDriverAndTheFileName) {
  ASSERT_TRUE(Create("t", {{"C", "C", 2, 0}}));
  struct Case {
    const char* driver;
    bool withFile;
    int subCode;  // 0: opens
  } cases[] = {
      {"NOSUCH", true, 1015}, {"dbf", true, 0}, {"D", true, 0}, {"", true, 0}, {nullptr, false, 1005},
  };
  for (const Case& c : cases) {
    ClearErr();
    p.Call("DBOPENAREA", {Log(true), c.driver ? S(c.driver) : Nil(), c.withFile ? S(Path("t")) : Nil()});
    AreaObj* a = AreaCurrent();
    if (c.subCode) {
      EXPECT_EQ(a, nullptr) << (c.driver ? c.driver : "-");
      EXPECT_EQ(LastErr().subCode, c.subCode);
      EXPECT_EQ(LastErr().subsystem, "DBCMD");
    } else {
      ASSERT_NE(a, nullptr) << c.driver;
      EXPECT_TRUE(NoError()) << c.driver;
      EXPECT_EQ(TextOf(p.Call("RDDOFAREA")), strlen(c.driver) >= 2 ? "DBF" : "DBFNTX") << c.driver;
      Close();
    }
  }
  EXPECT_EQ(DriverFind("DBFNTX")->references, 0) << "failed opens keep no reference";
}

TEST_F(Registry, NoAreaAnswers) {
  Catch(false);  // the no-area error can default
  EXPECT_EQ(TextOf(p.Call("RDDOFAREA")), "");
  EXPECT_EQ(LastErr().subCode, 2001);
  EXPECT_EQ(LastErr().genCode, 35);
  EXPECT_EQ(p.Call("DBINUSE").i, 0);
}

class Areas : public Tables {};

TEST_F(Areas, AliasesMustBeValidAndFree) {
  ASSERT_TRUE(Create("t", {{"C", "C", 2, 0}}));
  struct Case {
    const char* alias;
    int genCode;
    int subCode;
  } cases[] = {
      {"A", 18, 1011}, {"j", 18, 1011}, {"M", 18, 1011}, {"1ABC", 17, 1010}, {"a-b", 17, 1010},
      {"  \t", 0, 0},  {" @X_1 ", 0, 0}, {"_x", 0, 0},   {"K", 0, 0},
  };
  for (const Case& c : cases) {
    ClearErr();
    AreaObj* a = Open("t", c.alias, true);
    if (c.genCode) {
      EXPECT_EQ(a, nullptr) << c.alias << ": the area stays empty";
      ErrSeen e = LastErr();
      EXPECT_EQ(e.genCode, c.genCode) << c.alias;
      EXPECT_EQ(e.subCode, c.subCode) << c.alias;
      EXPECT_EQ(e.subsystem, "DBCMD") << c.alias;
      EXPECT_EQ(e.operation, c.alias) << c.alias;
      EXPECT_TRUE(e.canDefault) << c.alias;
      EXPECT_EQ(e.description, c.genCode == 18 ? "Alias actualmente en uso" : "Alias con caracteres no v\xE1lidos");
    } else {
      EXPECT_NE(a, nullptr) << c.alias;
      EXPECT_TRUE(NoError()) << c.alias;
      Close();
    }
  }
  // A blank alias takes the file's name; a second open under it is refused.
  AreaObj* first = Open("t", nullptr, true);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(p.Sym("T")->area, first->number);
  ClearErr();
  EXPECT_EQ(Open("t", nullptr, true), nullptr);
  EXPECT_EQ(LastErr().subCode, 1011);
  AreaSelect(first->number);
  Close();
  EXPECT_EQ(p.Sym("T")->area, 0) << "closing unbinds the alias";
}

// Every way an open can fail gives back what it allocated: the area object,
// its fields, the file name, the record buffer and the driver's share of
// the index buffers. (The arguments are made once: the kit keeps every
// text it makes for the test's life.)
TEST_F(Areas, AFailedOpenLeavesNothingAllocated) {
  ASSERT_TRUE(Create("t", {{"C", "C", 2, 0}, {"M", "M", 10, 0}}));
  AreaObj* held = Open("t", "HELD", true);
  ASSERT_NE(held, nullptr);
  Catch(false);
  struct Case {
    const char* what;
    const char* file;
    const char* alias;
    const char* driver;
    int subCode;
  } cases[] = {
      {"bad alias", "t", "1X", nullptr, 1010},    {"alias in use", "t", "HELD", nullptr, 1011},
      {"bad alias, DBF", "t", "1X", "DBF", 1010}, {"no such file", "nohay", nullptr, nullptr, 1001},
      {"opened and closed", "t", "OTRO", nullptr, 0},
  };
  for (const Case& c : cases) {
    std::vector<Item> args = {Log(true), c.driver ? S(c.driver) : Nil(), S(Path(c.file)),
                              c.alias ? S(c.alias) : Nil(), Log(true), Log(false)};
    uint32_t before = 0;
    for (int round = 0; round < 3; ++round) {  // the first ones make what is made once
      AreaSelect(0);
      ClearErr();
      p.Call("DBOPENAREA", args);
      if (c.subCode) {
        EXPECT_EQ(AreaCurrent(), nullptr) << c.what;
        EXPECT_EQ(LastErr().subCode, c.subCode) << c.what;
      } else {
        EXPECT_NE(AreaCurrent(), nullptr) << c.what;
        p.Call("DBSHUTAREA");
      }
      ClearErr();
      GcForce();
      if (round == 2) {
        EXPECT_EQ(MemUsed(), before) << c.what;
      }
      before = MemUsed();
    }
  }
  // Nor does it keep the file: an exclusive open refused for its alias
  // leaves the table free for the next one.
  ASSERT_TRUE(Create("u", {{"C", "C", 2, 0}}));
  ClearErr();
  EXPECT_EQ(Open("u", "1X"), nullptr);
  EXPECT_EQ(LastErr().subCode, 1010);
  ClearErr();
  g_netErr = false;
  EXPECT_NE(Open("u", "BIEN"), nullptr);
  EXPECT_FALSE(g_netErr);
  EXPECT_TRUE(NoError());
}

// The area an item names, for every kind of item: numbers by their low 16
// bits (256 and more: 0), digits after blanks, aliases in any case (the
// bound ones of start-up too: "B" is area 2, "M" names no real area), and 0
// for the other types.
TEST_F(Areas, AreaFromItemNamesAreasByNumberDigitsOrAlias) {
  ASSERT_TRUE(Create("t", {{"C", "C", 2, 0}}));
  AreaObj* first = Open("t", "PRIMERA", true);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->number, 1);
  AreaObj* second = Open("t", "OTRA", true);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->number, 2);
  struct Case {
    const char* what;
    Item item;
    uint16_t area;
  } cases[] = {
      {"3", Int(3), 3},          {"3.7", Dbl(3.7, 3, 1), 3},     {"255", Int(255), 255},
      {"256", Int(256), 0},      {"300", Int(300), 0},           {"65538", Int(65538), 2},
      {"-1", Int(-1), 0},        {"\"3\"", S("3"), 3},           {"\"  12x\"", S("  12x"), 12},
      {"\"300\"", S("300"), 0},  {"\"007\"", S("007"), 7},       {"\"primera\"", S("primera"), 1},
      {"\" OTRA \"", S(" OTRA "), 2}, {"\"B\"", S("B"), 2},          {"\"M\"", S("M"), 0},
      {".T.", Log(true), 0},     {"NIL", Nil(), 0},
  };
  Catch(false);
  for (const Case& c : cases) {
    ClearErr();
    EXPECT_EQ(AreaFromItem(&c.item), c.area) << c.what;
    EXPECT_TRUE(NoError()) << c.what;
  }
  EXPECT_EQ(AreaFromItem(nullptr), 0);
}

TEST_F(Areas, FieldChainsFollowTheAreasOpenedLast) {
  ASSERT_TRUE(Create("one", {{"NOMBRE", "C", 4, 0}, {"X", "N", 2, 0}}));
  ASSERT_TRUE(Create("two", {{"CIUDAD", "C", 4, 0}, {"NOMBRE", "C", 6, 0}}));
  AreaObj* one = Open("one");
  AreaObj* two = Open("two");
  ASSERT_TRUE(one && two);
  DynSym* nombre = p.Sym("NOMBRE");
  ASSERT_NE(nombre->fields, nullptr);
  EXPECT_EQ(nombre->fields->area, two->number) << "the newest area heads the chain";
  EXPECT_EQ(nombre->fields->position, 1);
  EXPECT_EQ(AreaFindField(nombre, one->number), &one->fields[0]);
  AreaSelect(two->number);
  Close();
  ASSERT_NE(nombre->fields, nullptr);
  EXPECT_EQ(nombre->fields->area, one->number) << "the older one comes back to the head";
  EXPECT_EQ(nombre->fields->next, nullptr);
  EXPECT_EQ(p.Sym("CIUDAD")->fields, nullptr);
}

std::vector<double>* g_seen = nullptr;
uint16_t SpyEval(AreaObj* area, Item* b) {
  uint16_t s = TableCall<am::ItemFn>(g_defaultMethods, AM_EVALINAREA, area, b);
  if (s == 0) g_seen->push_back(area->result->d);
  return s;
}

class Scopes : public Tables {
 protected:
  AreaObj* a = nullptr;
  void SetUp() override {
    Tables::SetUp();
    ASSERT_TRUE(Create("s", {{"N", "N", 4, 0}}));
    a = Open("s");
    ASSERT_NE(a, nullptr);
    for (int i = 1; i <= 5; ++i) {
      ASSERT_EQ(Append(a), 0);
      ASSERT_EQ(Put(a, 0, Int(i)), 0);
    }
    ASSERT_EQ(GoTop(a), 0);
  }
  // A block compiled in the area (Compile leaves it in the result item).
  Item Block(const char* text) {
    EXPECT_EQ(AreaCall<am::CompileFn>(a, AM_COMPILE, text), 0) << text;
    return Keep(*a->result);
  }
  void Filter(const char* text) {
    Item b = Block(text);
    Item* cell = CellNew(&b);
    FilterRec f = {cell, nullptr};
    EXPECT_EQ(AreaCall<am::FilterSetFn>(a, AM_FILTERSET, &f), 0);
    CellFree(cell);
  }
  double N() { return Get(a, 0).d; }
};

TEST_F(Scopes, AFilterThatHidesEverythingLeavesBothEnds) {
  Filter("N > 10");
  ASSERT_EQ(GoTop(a), 0);
  EXPECT_TRUE(Bof(a));
  EXPECT_TRUE(Eof(a));
  ASSERT_EQ(GoBottom(a), 0);
  EXPECT_TRUE(Bof(a));
  EXPECT_TRUE(Eof(a));
}

TEST_F(Scopes, FilteredSkipsPassOverHiddenRecords) {
  Filter("N = 1 .OR. N = 3 .OR. N = 5");
  ASSERT_EQ(GoTop(a), 0);
  EXPECT_EQ(N(), 1.0);
  ASSERT_EQ(Skip(a, 1), 0);
  EXPECT_EQ(N(), 3.0);
  ASSERT_EQ(Skip(a, 2), 0);
  EXPECT_TRUE(Eof(a));
  ASSERT_EQ(GoBottom(a), 0);
  EXPECT_EQ(N(), 5.0);
  ASSERT_EQ(Skip(a, -3), 0);
  EXPECT_EQ(N(), 1.0) << "moving back past the first visible record stays on it";
  EXPECT_TRUE(Bof(a));
  EXPECT_FALSE(Eof(a));
  // The deleted filter hides deleted records the same way.
  FilterRec none = {nullptr, nullptr};
  ASSERT_EQ(AreaCall<am::FilterSetFn>(a, AM_FILTERSET, &none), 0);
  ASSERT_EQ(GoTo(a, 1), 0);
  ASSERT_EQ(Delete(a), 0);
  g_set.deleted = 1;
  ASSERT_EQ(GoTop(a), 0);
  EXPECT_EQ(N(), 2.0);
  g_set.deleted = 0;
}

TEST_F(Scopes, EvalScopeCountsNextAndRecord) {
  struct Case {
    const char* what;
    Item next, record, rest;
    int start;
    std::vector<double> seen;
  } cases[] = {
      {"all", Nil(), Nil(), Nil(), 3, {1, 2, 3, 4, 5}},
      {"NEXT 0", Int(0), Nil(), Nil(), 2, {}},
      {"NEXT 2", Int(2), Nil(), Nil(), 2, {2, 3}},
      {"NEXT 9", Int(9), Nil(), Nil(), 4, {4, 5}},
      {"RECORD 4", Nil(), Int(4), Nil(), 1, {4}},
      {"RECORD 9", Nil(), Int(9), Nil(), 1, {}},
      {"REST", Nil(), Nil(), Log(true), 4, {4, 5}},
  };
  p.Call("DBPICKAREA", {Int(a->number)});
  // A spy in the EvalInArea position records the N of every evaluation.
  for (const Case& c : cases) {
    ASSERT_EQ(GoTo(a, uint32_t(c.start)), 0);
    std::vector<double> seen;
    Item block = Block("N");
    Item* cells[4] = {CellNew(&block), CellNew(&c.next), CellNew(&c.record), CellNew(&c.rest)};
    EvalRec r = {cells[0], nullptr, nullptr, c.next.type ? cells[1] : nullptr,
                 c.record.type ? cells[2] : nullptr, c.rest.type ? cells[3] : nullptr};
    g_seen = &seen;
    AreaMethod saved = a->methods[AM_EVALINAREA];
    a->methods[AM_EVALINAREA] = AreaMethodOf(SpyEval);
    EXPECT_EQ(AreaCall<am::EvalScopeFn>(a, AM_EVALSCOPE, &r), 0) << c.what;
    a->methods[AM_EVALINAREA] = saved;
    for (Item* cell : cells) CellFree(cell);
    EXPECT_EQ(seen, c.seen) << c.what;
  }
}

TEST_F(Scopes, FieldInfoAndFieldNameOutOfRange) {
  Item v = S("unchanged");
  for (uint16_t n : {0, 2, 300}) {
    EXPECT_EQ(AreaCall<am::FieldInfoFn>(a, AM_FIELDINFO, n, uint16_t(1), &v), 1) << n;
    EXPECT_EQ(TextOf(v), "unchanged") << n;
    char buf[16] = "";
    EXPECT_EQ(AreaCall<am::FieldNameFn>(a, AM_FIELDNAME, n, buf), 0);
    EXPECT_STREQ(buf, "") << n;
  }
  Item layout = Keep(p.Call("DBLAYOUT"));
  ASSERT_EQ(ArrayLength(&layout), 1u);
  Item f = Elem(layout, 1);
  EXPECT_EQ(TextOf(Elem(f, 1)), "N");
  EXPECT_EQ(TextOf(Elem(f, 2)), "N");
  EXPECT_EQ(Elem(f, 3).i, 4);
  EXPECT_EQ(Elem(f, 4).i, 0);
}

TEST_F(Scopes, AnUnsupportedOperationNamesTheDriver) {
  // An area of a driver without a name of its own: the default table.
  AreaObj bare;
  memset(&bare, 0, sizeof bare);
  bare.methods = g_defaultMethods;
  ClearErr();
  EXPECT_EQ(AreaCall<am::Void>(&bare, AM_GOTOP), kStatusStop);
  ErrSeen e = LastErr();
  EXPECT_EQ(e.genCode, 30);
  EXPECT_EQ(e.description, "Operaci\xF3n no soportada");
  EXPECT_EQ(e.subsystem, "???DRIVE");
  // The DBF driver has no Seek: its name is the subsystem.
  ClearErr();
  Item key = S("x");
  EXPECT_EQ(AreaCall<am::SeekFn>(a, AM_SEEK, 0, &key, 0), kStatusStop);
  EXPECT_EQ(LastErr().subsystem, "DBFNTX");
}

}  // namespace

namespace {

class TwoTables : public Scopes {
 protected:
  AreaObj* b = nullptr;
  void SetUp() override {
    Scopes::SetUp();
    ASSERT_TRUE(Create("c", {{"N", "N", 4, 0}, {"T", "C", 2, 0}}));
    b = Open("c", "HIJO");
    ASSERT_NE(b, nullptr);
    for (int i = 1; i <= 5; ++i) {
      ASSERT_EQ(Append(b), 0);
      ASSERT_EQ(Put(b, 0, Int(10 * i)), 0);
    }
    ASSERT_EQ(GoTop(b), 0);
  }
};

TEST_F(TwoTables, ARelationPositionsTheChildWhenItIsUsed) {
  Item block = Block("N");  // the parent's N is the child's record number
  Item* cell = CellNew(&block);
  Item text = S("N");
  Item* textCell = CellNew(&text);
  RelationSetRec rs = {cell, textCell, a, b};
  ASSERT_EQ(AreaCall<am::RelationAddFn>(a, AM_RELATIONADD, &rs), 0);
  CellFree(cell);
  CellFree(textCell);
  EXPECT_EQ(b->parentCount, 1);
  uint16_t child = 0;
  AreaCall<am::RelationAreaFn>(a, AM_RELATIONAREA, uint16_t(1), &child);
  EXPECT_EQ(child, b->number);
  char buf[256];
  AreaCall<am::RelationTextFn>(a, AM_RELATIONTEXT, uint16_t(0), buf);
  EXPECT_STREQ(buf, "N") << "relation 0 counts as 1";
  AreaCall<am::RelationTextFn>(a, AM_RELATIONTEXT, uint16_t(5), buf);
  EXPECT_STREQ(buf, "");
  for (uint32_t n : {4u, 2u}) {
    ASSERT_EQ(GoTo(a, n), 0);
    EXPECT_NE(AsDbf(b)->pendingRelation, nullptr) << "the child waits until it is used";
    EXPECT_EQ(Get(b, 0).d, 10.0 * n);
    EXPECT_EQ(RecNo(b), n);
    EXPECT_EQ(AsDbf(b)->pendingRelation, nullptr);
    EXPECT_TRUE(b->found);
  }
  ASSERT_EQ(GoTo(a, 0), 0);  // a parent at EOF puts the child on its phantom record
  EXPECT_TRUE(Eof(b));
  EXPECT_EQ(RecNo(b), 6u);
  EXPECT_FALSE(b->found);
  // Closing the child removes the relation from the parent.
  AreaSelect(b->number);
  Close();
  EXPECT_EQ(a->relations, nullptr);
  ASSERT_EQ(GoTo(a, 1), 0);
}

TEST_F(TwoTables, CopyRecordsWholeOrFieldByField) {
  ASSERT_EQ(GoTo(a, 3), 0);
  ASSERT_EQ(Delete(a), 0);
  ASSERT_TRUE(Create("dst", {{"N", "N", 4, 0}}));
  AreaObj* same = Open("dst");
  ASSERT_NE(same, nullptr);
  FieldPair pair = {0, 0};
  TransferRec t = {same, nullptr, nullptr, nullptr, nullptr, nullptr, TR_SAMESTRUCT, 1, &pair};
  ASSERT_EQ(AreaCall<am::TransferFn>(a, AM_COPYRECORDS, &t), 0);
  EXPECT_TRUE(t.flags & TR_WHOLERECORDS) << "same structure, no memo: whole records";
  ASSERT_EQ(RecCount(same), 5u);
  for (uint32_t i = 1; i <= 5; ++i) {
    ASSERT_EQ(GoTo(same, i), 0);
    EXPECT_EQ(Get(same, 0).d, double(i));
    EXPECT_EQ(Deleted(same), i == 3) << i;
  }
  // Into the child's second-to-first field pair: N of s into N of c, with
  // a FOR block and NEXT 2 from record 2.
  Item forBlock = Block("N <> 3");
  Item* cells[2] = {CellNew(&forBlock), CellNew(&forBlock)};
  ItemSetLong(cells[1], 3);
  ASSERT_EQ(GoTo(a, 2), 0);
  TransferRec f = {b, cells[0], nullptr, cells[1], nullptr, nullptr, 0, 1, &pair};
  ASSERT_EQ(AreaCall<am::TransferFn>(a, AM_COPYRECORDS, &f), 0);
  CellFree(cells[0]);
  CellFree(cells[1]);
  EXPECT_FALSE(f.flags & TR_WHOLERECORDS);
  ASSERT_EQ(RecCount(b), 7u) << "records 2 and 4 qualified among the next 3";
  ASSERT_EQ(GoTo(b, 6), 0);
  EXPECT_EQ(Get(b, 0).d, 2.0);
  ASSERT_EQ(GoTo(b, 7), 0);
  EXPECT_EQ(Get(b, 0).d, 4.0);
  EXPECT_EQ(TextOf(Get(b, 1)), "  ");
}

TEST_F(TwoTables, EventBlocksTakenAtOpen) {
  AreaSelect(b->number);
  Close();  // the child's table, opened again below
  const char* marks[kEventBlocks] = {"o", "c", "a", "u", "d", "r", "w", "g"};
  for (int i = 0; i < kEventBlocks; ++i) {
    Item blk = Block((std::string("EVLOG := EVLOG + \"") + marks[i] + "\"").c_str());
    g_pendingEvents[i] = CellNew(&blk);
  }
  ItemSetNil(RETURN_ITEM);
  AreaObj* e = Open("c", "EV");
  ASSERT_NE(e, nullptr);
  for (Item* pending : g_pendingEvents) EXPECT_EQ(pending, nullptr) << "the open takes them all";
  auto log = [&]() { return TextOf(*MemvarFind(p.Sym("EVLOG"))); };
  EXPECT_EQ(log(), "og") << "after the open, then the goto of its GoTop";
  Get(e, 0);
  EXPECT_EQ(log(), "ogr");
  ASSERT_EQ(Put(e, 1, S("zz")), 0);
  ASSERT_EQ(Skip(e, 1), 0);
  EXPECT_EQ(log(), "ogrwug") << "written, updated, then the goto";
  ASSERT_EQ(Append(e), 0);
  ASSERT_EQ(Delete(e), 0);
  EXPECT_EQ(log(), "ogrwugad") << "an append moves without a GoTo";
  Close();
  EXPECT_EQ(log().back(), 'c');
}

// A third table below the child: NIETO's N is 100 times its record number.
class ThreeTables : public TwoTables {
 protected:
  AreaObj* c = nullptr;
  void SetUp() override {
    TwoTables::SetUp();
    ASSERT_TRUE(Create("n", {{"N", "N", 4, 0}}));
    c = Open("n", "NIETO");
    ASSERT_NE(c, nullptr);
    for (int i = 1; i <= 5; ++i) {
      ASSERT_EQ(Append(c), 0);
      ASSERT_EQ(Put(c, 0, Int(100 * i)), 0);
    }
    ASSERT_EQ(GoTop(c), 0);
  }
  // A relation from parent into child by a block compiled in the parent.
  void Relate(AreaObj* parent, AreaObj* child, const char* text) {
    ASSERT_EQ(AreaCall<am::CompileFn>(parent, AM_COMPILE, text), 0) << text;
    Item* cell = CellNew(parent->result);
    RelationSetRec rs = {cell, nullptr, parent, child};
    ASSERT_EQ(AreaCall<am::RelationAddFn>(parent, AM_RELATIONADD, &rs), 0);
    CellFree(cell);
  }
  int Relations(AreaObj* area) {
    int n = 0;
    for (RelationRec* r = area->relations; r; r = r->next) ++n;
    return n;
  }
  void CloseArea(AreaObj* area) {
    AreaSelect(area->number);
    Close();
  }
};

// s -> HIJO (record N), HIJO -> NIETO (record N / 10), s -> NIETO (record
// 6 - N): NIETO has two parents. Closing HIJO, a child and a parent, ends
// its relation into NIETO and removes s's relation into it; closing s then
// carries out NIETO's pending positioning before the relation goes.
TEST_F(ThreeTables, ClosingAParentOrAChildLeavesNoRelationBehind) {
  Relate(a, b, "N");
  Relate(b, c, "N / 10");
  Relate(a, c, "6 - N");
  EXPECT_EQ(b->parentCount, 1);
  EXPECT_EQ(c->parentCount, 2);
  ASSERT_EQ(GoTo(a, 2), 0);
  EXPECT_EQ(AsDbf(c)->pendingRelation, a->relations->next) << "the last relation to move it";
  CloseArea(b);
  EXPECT_EQ(Relations(a), 1) << "s keeps its relation into NIETO only";
  EXPECT_EQ(a->relations->child, c);
  EXPECT_EQ(c->parentCount, 1);
  EXPECT_EQ(Get(c, 0).d, 400.0) << "still pending from s: 6 - 2";
  ASSERT_EQ(GoTo(a, 5), 0);
  EXPECT_NE(AsDbf(c)->pendingRelation, nullptr);
  CloseArea(a);
  EXPECT_EQ(AsDbf(c)->pendingRelation, nullptr) << "carried out when its parent closed";
  EXPECT_EQ(c->parentCount, 0);
  EXPECT_EQ(RecNo(c), 1u);
  EXPECT_EQ(Get(c, 0).d, 100.0);
  ASSERT_EQ(Skip(c, 1), 0);
  EXPECT_EQ(Get(c, 0).d, 200.0);
  EXPECT_TRUE(NoError());
}

// s -> HIJO -> NIETO with both children pending: closing the middle table
// first positions NIETO from HIJO (whose own positioning from s runs on the
// way), then drops s's relation; s then moves with no child.
TEST_F(ThreeTables, ClosingTheMiddleOfAChainPositionsItsChildFirst) {
  Relate(a, b, "N");
  Relate(b, c, "N / 10");
  ASSERT_EQ(GoTo(a, 3), 0);
  EXPECT_NE(AsDbf(b)->pendingRelation, nullptr);
  EXPECT_NE(AsDbf(c)->pendingRelation, nullptr);
  CloseArea(b);
  EXPECT_EQ(a->relations, nullptr);
  EXPECT_EQ(AsDbf(c)->pendingRelation, nullptr);
  EXPECT_EQ(c->parentCount, 0);
  EXPECT_EQ(RecNo(c), 3u);
  ASSERT_EQ(GoTo(a, 4), 0);
  EXPECT_EQ(RecNo(c), 3u) << "no relation left to move it";
  EXPECT_EQ(Get(c, 0).d, 300.0);
  EXPECT_TRUE(NoError());
}

// DBFLUSHALL writes what every area has pending, so the file bytes on disk
// show it after the call and not before: F1, exclusive, keeps its appended
// records in memory until then (on Windows nothing else may read a table
// held exclusively, so only that is checked there); F2, shared, has written
// its new records at once, blank, but its last change and the header's
// record count wait for the flush.
TEST_F(Tables, DbFlushAllWritesEveryAreasRecordsToTheFile) {
  ASSERT_TRUE(Create("f1", {{"N", "N", 4, 0}}));
  ASSERT_TRUE(Create("f2", {{"T", "C", 3, 0}}));
  AreaObj* one = Open("f1", "F1");
  ASSERT_NE(one, nullptr);
  for (int i = 7; i <= 9; ++i) {
    ASSERT_EQ(Append(one), 0);
    ASSERT_EQ(Put(one, 0, Int(i)), 0);
  }
  AreaObj* two = Open("f2", "F2", true);
  ASSERT_NE(two, nullptr);
  for (const char* t : {"ab", "cd"}) {
    ASSERT_EQ(Append(two), 0);
    ASSERT_EQ(Put(two, 0, S(t)), 0);
  }
  auto count = [&](const std::string& bytes) {
    return bytes.size() < 8 ? ~0u
                            : uint32_t(uint8_t(bytes[4])) | uint32_t(uint8_t(bytes[5])) << 8 |
                                  uint32_t(uint8_t(bytes[6])) << 16 | uint32_t(uint8_t(bytes[7])) << 24;
  };
  auto records = [&](const std::string& bytes) {
    if (bytes.size() < 12) return std::string("<short>");
    size_t header = uint8_t(bytes[8]) | size_t(uint8_t(bytes[9])) << 8;
    return bytes.size() > header ? bytes.substr(header) : std::string();
  };
  std::string f1 = ReadFile("f1.dbf"), f2 = ReadFile("f2.dbf");
#ifdef _WIN32
  EXPECT_EQ(f1, "") << "an exclusive table cannot be read by anyone else";
#else
  EXPECT_EQ(count(f1), 0u);
  EXPECT_EQ(records(f1).find("   7"), std::string::npos) << "not on disk before the flush";
#endif
  EXPECT_EQ(count(f2), 0u);
  EXPECT_EQ(records(f2), std::string(" ab     ", 8));
  p.Call("DBFLUSHALL");
  EXPECT_TRUE(NoError());
#ifndef _WIN32
  EXPECT_EQ(count(ReadFile("f1.dbf")), 3u);
  EXPECT_EQ(records(ReadFile("f1.dbf")), std::string("    7    8    9\x1A", 16));
#endif
  EXPECT_EQ(count(ReadFile("f2.dbf")), 2u);
  EXPECT_EQ(records(ReadFile("f2.dbf")), std::string(" ab  cd ", 8));
  EXPECT_EQ(AreaCurrent(), two) << "the current area stays";
}

}  // namespace

namespace {

// The start-up chain of error blocks: the lock-error handler in front of
// the default one.
TEST(LockErrorHandler, RetriesLockFailuresAndPassesTheRestOn) {
  Program p({"module NONE\nsym NONE\nproc NONE\n ENDPROC\nend\n"});
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  p.RunInits();
  ErrorInfo lock = {};
  lock.severity = 2;
  lock.genCode = EG_LOCK;
  lock.subCode = 1;
  lock.subsystem = "DBFNTX";
  lock.flags = EF_CANRETRY | EF_CANDEFAULT;
  EXPECT_EQ(ErrorRaiseInfo(&lock), 1) << "a lock failure is tried again";
  // A sharing violation on an open goes on to the default handler, which
  // sets NETERR and lets it default.
  g_netErr = false;
  ErrorInfo open = {};
  open.severity = 2;
  open.genCode = EG_OPEN;
  open.osCode = 32;
  open.subCode = 1001;
  open.subsystem = "DBF";
  open.flags = EF_CANDEFAULT;
  EXPECT_EQ(ErrorRaiseInfo(&open), 0);
  EXPECT_TRUE(g_netErr);
  EXPECT_TRUE(p.errors().empty()) << p.errors();
}

TEST(DefaultDriver, NoneSetAnswersAnEmptyName) {
  Program p({"module NONE\nsym NONE\nproc NONE\n ENDPROC\nend\n"});
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  p.RunInits();
  ASSERT_NE(g_defaultDriver, nullptr);
  MemFree(g_defaultDriver);  // as before RDDINIT$ ran
  g_defaultDriver = nullptr;
  EXPECT_EQ(TextOf(p.Call("RDDSETDEFAULT", {Str("dbfntx")})), "");
  EXPECT_EQ(TextOf(p.Call("RDDSETDEFAULT")), "DBFNTX");
}

}  // namespace
