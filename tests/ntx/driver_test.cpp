// The DBFNTX driver over real tables: indexes created with DBMAKEINDEX and
// opened with DBOPENINDEX, movement through the controlling order against a
// model, seeks (exact, soft, last, partial, with the deleted filter), scopes,
// key counts and positions, conditions (FOR, EVAL, descending), unique
// orders, choosing orders, the open and create errors, and the Perl reader
// on an index built over a table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "builtins/settings.h"
#include "builtins/strings.h"
#include "core/symbols.h"
#include "dbf/dbf.h"
#include "dbf/sort.h"
#include "os/os.h"
#include "ntx/ntxdriver.h"
#include "support/child.h"
#include "support/errkit.h"
#include "support/files.h"
#include "support/xbtest.h"
#include "vm/variables.h"

using xbtest::Dbl;
using xbtest::Int;
using xbtest::Log;
using xbtest::Nil;
using xbtest::Program;
using xbtest::Str;

namespace {

const char* kModule = R"(
module NTXQ
sym TRYEVAL
sym EVAL

; EVAL(b) inside a sequence: "caught" when it breaks
proc TRYEVAL
  locals B
  FRAME 1 0
  SEQBEGIN caught
  PUSHSYM EVAL
  PUSHLOCAL B
  EVAL 0
  POPRETVAL
  SEQEND
  ENDPROC
caught:
  PUSHSTR "caught"
  POPRETVAL
  ENDPROC
end
)";

using xbtest::WriteDbf;

std::string Text(const Item& it) { return ItemIsString(&it) ? std::string(ItemStrText(&it), ItemStrLen(&it)) : "<?>"; }

std::string Pad(const std::string& s, size_t n) { return (s + std::string(n, ' ')).substr(0, n); }

class Ntx : public ::testing::Test {
 protected:
  Program p{{kModule, xbtest::kErrKit}};
  void SetUp() override {
    ASSERT_TRUE(p.assembled()) << p.asmErrors;
    p.RunInits();
    g_set.deleted = 0;
  }
  void TearDown() override {
    p.Call("DBSHUTAREA");
    g_set.deleted = 0;
  }
  AreaObj* A() { return AreaCurrent(); }
  DbfArea* D() { return AsDbf(AreaCurrent()); }
  void Open(const char* file, bool shared = false) {
    p.Call("DBOPENAREA", {Log(false), Str("DBFNTX"), Str(file), Nil(), Log(shared), Log(false)});
    ASSERT_NE(A(), nullptr) << p.errors();
  }
  uint16_t Method(uint16_t pos) { return AreaCall<am::Void>(A(), pos); }
  uint16_t Skip(int32_t n) { return AreaCall<am::SkipFn>(A(), AM_SKIP, n); }
  // Records visited from the top forward (or from the bottom backward, in
  // key order).
  std::vector<uint32_t> Walk(bool forward = true) {
    std::vector<uint32_t> out;
    Method(forward ? AM_GOTOP : AM_GOBOTTOM);
    for (int guard = 0; !(forward ? A()->eof : A()->bof) && guard < 100000; ++guard) {
      out.push_back(D()->recNo);
      Skip(forward ? 1 : -1);
    }
    if (!forward) std::reverse(out.begin(), out.end());
    return out;
  }
  bool Seek(Item key, bool soft = false, bool last = false) {
    Item r = p.Call("DBFINDKEY", {key, Log(soft), Log(last)});
    return r.type == IT_LOGICAL && r.i;
  }
  Item Info(int code, Item order = Nil(), Item value = Nil()) {
    return p.Call("DBORDERINFO", {Int(code), order, value});
  }
  int32_t LastSubCode() { return xbtest::LastErr(p, false).subCode; }
  void Catch() { p.Call("CATCH", {Log(false)}); }
  // Evaluates an expression inside a sequence with an error block that
  // records the error and breaks; the subcode of the error, or -1 for none.
  int32_t Fails(const char* expr) {
    p.Call("CATCH");
    xbtest::ErrClear(p);
    EXPECT_EQ(AreaCall<am::CompileFn>(A(), AM_COMPILE, expr), 0) << expr;
    Item* block = CellNew(A()->result);
    Item r = p.Call("TRYEVAL", {*block});
    CellFree(block);
    return ItemIsString(&r) && Text(r) == "caught" ? LastSubCode() : -1;
  }
};


// Names with Spanish letters and many duplicates; amounts with negatives.
struct People {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> names;
  std::vector<double> amounts;
  explicit People(uint32_t n, uint32_t seed = 1) {
    const char* first[] = {"Ana", "\xC1lvaro", "Nu\xF1" "ez", "Nuno", "Oscar", "Zoe", "ana", "Bego\xF1" "a", "Carlos", "Mu\xF1oz"};
    std::mt19937 rng(seed);
    for (uint32_t i = 0; i < n; ++i) {
      std::string name = std::string(first[rng() % 10]) + std::to_string(rng() % (n / 4 + 2));
      double amount = (int(rng() % 200001) - 100000) / 100.0;
      char buf[32];
      snprintf(buf, sizeof buf, "%.2f", amount);
      rows.push_back({name, buf, "2001010" + std::to_string(1 + rng() % 9), (rng() % 2) ? "T" : "F"});
      names.push_back(Pad(name, 12));
      amounts.push_back(amount);
    }
  }
  void Write(const char* file, const std::vector<bool>& deleted = {}) const {
    WriteDbf(file, {{"NAME", 'C', 12, 0}, {"AMOUNT", 'N', 9, 2}, {"DAY", 'D', 8, 0}, {"FLAG", 'L', 1, 0}}, rows,
             deleted);
  }
  // Record numbers in the order of a comparison of record indexes (stable).
  template <class Less>
  std::vector<uint32_t> Order(Less less) const {
    std::vector<uint32_t> recs(rows.size());
    for (uint32_t i = 0; i < recs.size(); ++i) recs[i] = i + 1;
    std::stable_sort(recs.begin(), recs.end(), [&](uint32_t a, uint32_t b) { return less(a - 1, b - 1); });
    return recs;
  }
  std::vector<uint32_t> ByName() const {
    return Order([&](uint32_t a, uint32_t b) { return StrCompare(names[a].data(), names[b].data(), 12, 12) < 0; });
  }
};

TEST_F(Ntx, CharacterKeyOrderSkipsAndPositions) {
  People people(3000);
  people.Write("people.dbf");
  Open("people.dbf");
  Item ok = p.Call("DBMAKEINDEX", {Str("people_name"), Str("NAME")});
  ASSERT_EQ(ok.type, IT_LOGICAL);
  ASSERT_TRUE(ok.i) << p.errors();
  std::vector<uint32_t> model = people.ByName();
  EXPECT_EQ(Walk(true), model);
  EXPECT_EQ(Walk(false), model);
  // Skipping back from the first key: BOF on the first record.
  Method(AM_GOTOP);
  Skip(-1);
  EXPECT_TRUE(A()->bof);
  EXPECT_EQ(D()->recNo, model[0]);
  // Skipping from the phantom end record backward lands on the last key.
  AreaCall<am::GoToFn>(A(), AM_GOTO, uint32_t(0));
  AreaCall<am::SkipFn>(A(), AM_SKIPPHYSICAL, int32_t(-1));
  EXPECT_EQ(D()->recNo, model.back());
  // A go to then a skip relocates the record's key.
  AreaCall<am::GoToFn>(A(), AM_GOTO, model[1234]);
  Skip(1);
  EXPECT_EQ(D()->recNo, model[1235]);
  Skip(-2);
  EXPECT_EQ(D()->recNo, model[1233]);
  // Key count and positions.
  EXPECT_EQ(p.Call("DBKEYCOUNT").i, 3000);
  EXPECT_EQ(p.Call("DBKEYNO").i, 1234);
  Method(AM_GOTOP);
  EXPECT_EQ(p.Call("DBKEYNO").i, 1);
  Info(OI_POSITION, Nil(), Int(3));
  EXPECT_EQ(D()->recNo, model[2]);
  Skip(1);
  EXPECT_EQ(D()->recNo, model[3]);
  Info(OI_POSITION, Nil(), Int(3001));
  EXPECT_TRUE(A()->eof);
  // Order information.
  EXPECT_EQ(Text(Info(OI_KEY)), "NAME");
  EXPECT_EQ(Text(Info(OI_FOR)), "");
  EXPECT_EQ(Text(Info(OI_NAME)), "PEOPLE_NAM");
  EXPECT_EQ(Info(OI_NUMBER).i, 1);
  EXPECT_EQ(Text(Info(OI_EXT)), ".NTX");
  std::string file = Text(Info(OI_FILE));
  EXPECT_NE(file.find("PEOPLE_NAME.NTX"), std::string::npos) << file;
  EXPECT_EQ(Info(OI_NUMBER, Str("NOSUCH")).i, 0);
}

TEST_F(Ntx, SeeksWithDuplicatesPartialKeysAndTheDeletedFilter) {
  // 500 records named "Dup", spread across many leaves, among others.
  std::vector<std::vector<std::string>> rows;
  std::vector<bool> deleted;
  for (int i = 0; i < 1500; ++i) {
    std::string name = i % 3 == 1 ? "Dup" : (i % 3 == 0 ? "Aa" : "Zz") + std::to_string(i);
    rows.push_back({name, std::to_string(i), "20010101", "T"});
    deleted.push_back(name == "Dup" && i < 100);  // the first Dups are deleted
  }
  WriteDbf("dups.dbf", {{"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 9, 2}, {"DAY", 'D', 8, 0}, {"FLAG", 'L', 1, 0}},
           rows, deleted);
  Open("dups.dbf");
  ASSERT_TRUE(p.Call("DBMAKEINDEX", {Str("dups"), Str("NAME")}).i);
  // The record of the first key after the duplicates, in collation order.
  uint32_t firstAfterDup = 0;
  std::string best;
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string k = Pad(rows[i][0], 10);
    if (StrCompare(k.data(), "Dup       ", 10, 10) > 0 &&
        (best.empty() || StrCompare(k.data(), best.data(), 10, 10) < 0)) {
      best = k;
      firstAfterDup = uint32_t(i + 1);
    }
  }
  // Exact: the first record with the key; find-last: the last one.
  EXPECT_TRUE(Seek(Str("Dup")));
  EXPECT_EQ(D()->recNo, 2u);
  EXPECT_TRUE(Seek(Str("Dup"), false, true));
  EXPECT_EQ(D()->recNo, 1499u);
  Skip(1);  // after a find-last the next key follows the last match
  EXPECT_EQ(D()->recNo, firstAfterDup);
  // Partial key: the first key that begins with it.
  EXPECT_TRUE(Seek(Str("Du")));
  EXPECT_EQ(D()->recNo, 2u);
  // Missing keys: exact at EOF, soft on the next key (found false) or EOF.
  EXPECT_FALSE(Seek(Str("Dz")));
  EXPECT_TRUE(A()->eof);
  EXPECT_FALSE(Seek(Str("Dz"), true));
  EXPECT_FALSE(A()->eof);
  EXPECT_EQ(D()->recNo, firstAfterDup);
  EXPECT_FALSE(Seek(Str("zzz"), true));
  EXPECT_TRUE(A()->eof);
  // The deleted filter: the first match is deleted, the seek moves on to the
  // first visible match.
  g_set.deleted = 1;
  EXPECT_TRUE(Seek(Str("Dup")));
  EXPECT_EQ(D()->recNo, 101u);
  g_set.deleted = 0;
  // Without an order a seek is error 1020.
  p.Call("DBPICKORDER", {Int(0)});
  EXPECT_EQ(Fails("DBFINDKEY('Dup')"), 1020);
}

TEST_F(Ntx, NumericDateAndExpressionKeys) {
  People people(800, 2);
  people.Write("num.dbf");
  Open("num.dbf");
  // A numeric field key: negatives first, in numeric order.
  ASSERT_TRUE(p.Call("DBMAKEINDEX", {Str("amount"), Str("AMOUNT")}).i);
  std::vector<uint32_t> model = people.Order([&](uint32_t a, uint32_t b) { return people.amounts[a] < people.amounts[b]; });
  EXPECT_EQ(Walk(), model);
  EXPECT_TRUE(Seek(Dbl(people.amounts[41], 9, 2)));
  EXPECT_EQ(people.amounts[D()->recNo - 1], people.amounts[41]);
  // An expression: the same numbers through a block, descending.
  ASSERT_TRUE(p.Call("DBMAKEINDEX", {Str("amountd"), Str("AMOUNT * 1"), Nil(), Nil(), Nil(), Nil(), Nil(), Nil(),
                                     Nil(), Nil(), Log(true)})
                  .i);
  std::vector<uint32_t> desc =
      people.Order([&](uint32_t a, uint32_t b) { return people.amounts[a] > people.amounts[b]; });
  EXPECT_EQ(Walk(), desc);
  EXPECT_EQ(Walk(false), desc);
  // An upper-cased name: "ana" and "Ana" become one key.
  ASSERT_TRUE(p.Call("DBMAKEINDEX", {Str("upname"), Str("UPPER(NAME)")}).i);
  std::vector<uint32_t> up = people.Order([&](uint32_t a, uint32_t b) {
    std::string x = people.names[a], y = people.names[b];
    for (char& c : x) c = char(CharUpper(uint8_t(c)));
    for (char& c : y) c = char(CharUpper(uint8_t(c)));
    return StrCompare(x.data(), y.data(), 12, 12) < 0;
  });
  EXPECT_EQ(Walk(), up);
  // A date key.
  ASSERT_TRUE(p.Call("DBMAKEINDEX", {Str("day"), Str("DAY")}).i);
  std::vector<uint32_t> days = people.Order([&](uint32_t a, uint32_t b) { return people.rows[a][2] < people.rows[b][2]; });
  EXPECT_EQ(Walk(), days);
}

TEST_F(Ntx, ConditionsUniqueAndEmptyBuilds) {
  People people(1000, 3);
  people.Write("cond.dbf");
  Open("cond.dbf");
  // FOR: only positive amounts are keys.
  ASSERT_TRUE(p.Call("DBMAKEINDEX", {Str("pos"), Str("NAME"), Nil(), Nil(), Nil(), Str("AMOUNT > 0")}).i);
  std::vector<uint32_t> model;
  for (uint32_t r : people.ByName())
    if (people.amounts[r - 1] > 0) model.push_back(r);
  EXPECT_EQ(Walk(), model);
  EXPECT_EQ(Text(Info(OI_FOR)), "AMOUNT > 0");
  EXPECT_EQ(p.Call("DBKEYCOUNT").i, int32_t(model.size()));
  // Unique: the lowest record of each name.
  ASSERT_TRUE(p.Call("DBMAKEINDEX", {Str("uniq"), Str("NAME"), Nil(), Log(true)}).i);
  std::vector<uint32_t> uniq;
  for (uint32_t r : people.ByName())
    if (uniq.empty() || people.names[uniq.back() - 1] != people.names[r - 1]) uniq.push_back(r);
  EXPECT_EQ(Walk(), uniq);
  EXPECT_EQ(Walk(false), uniq);
  // An EVAL block that answers .F. stops the build: the order is empty.
  ASSERT_EQ(AreaCall<am::CompileFn>(A(), AM_COMPILE, ".F."), 0);
  Item* stop = CellNew(A()->result);
  ASSERT_TRUE(p.Call("DBMAKEINDEX", {Str("evalf"), Str("NAME"), Nil(), Nil(), Nil(), Nil(), Nil(), Nil(), *stop}).i);
  CellFree(stop);
  EXPECT_EQ(p.Call("DBKEYCOUNT").i, 0);
  Method(AM_GOTOP);
  EXPECT_TRUE(A()->eof);
  // A key whose value has no length at the phantom record is error 1026.
  EXPECT_EQ(Fails("DBMAKEINDEX('nokey', 'NIL')"), 1026);
  // Without a file name: the argument error 1006.
  EXPECT_EQ(Fails("DBMAKEINDEX(NIL, 'NAME')"), 1006);
}

TEST_F(Ntx, EmptyTableScopesAndChoosingOrders) {
  People people(2000, 4);
  people.Write("scope.dbf");
  WriteDbf("empty.dbf", {{"NAME", 'C', 12, 0}}, {});
  Open("empty.dbf");
  ASSERT_TRUE(p.Call("DBMAKEINDEX", {Str("empty"), Str("NAME")}).i);
  EXPECT_TRUE(A()->eof && A()->bof);
  {
    std::ifstream in("empty.ntx", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(bytes.size(), 2048u);  // the header, then an empty root page
    uint32_t root;
    memcpy(&root, &bytes[4], 4);
    EXPECT_EQ(root, 1024u);
    EXPECT_EQ(bytes[1024], 0);
    EXPECT_EQ(bytes[1025], 0);
  }
  Open("scope.dbf");
  ASSERT_TRUE(p.Call("DBMAKEINDEX", {Str("sname"), Str("NAME")}).i);
  std::vector<uint32_t> model = people.ByName();
  // Scopes: the names from "Nu" to "Nu" (both prefixes).
  Info(OI_SCOPETOP, Nil(), Str("Nu"));
  Info(OI_SCOPEBOTTOM, Nil(), Str("Nu"));
  std::vector<uint32_t> in;
  for (uint32_t r : model)
    if (people.names[r - 1].compare(0, 2, "Nu") == 0) in.push_back(r);
  ASSERT_FALSE(in.empty());
  Method(AM_GOTOP);
  EXPECT_EQ(D()->recNo, in.front());
  Method(AM_GOBOTTOM);
  EXPECT_EQ(D()->recNo, in.back());
  // A top scope above the bottom scope: nothing is in scope.
  Info(OI_SCOPETOP, Nil(), Str("Z"));
  Method(AM_GOTOP);
  EXPECT_TRUE(A()->eof);
  Method(AM_GOBOTTOM);
  EXPECT_TRUE(A()->eof);
  EXPECT_EQ(p.Call("DBKEYCOUNT").i, 0);
  EXPECT_EQ(p.Call("DBKEYNO").i, 0);
  Item old = Info(OI_SCOPETOPCLEAR);
  EXPECT_EQ(Text(old), "Z");
  Info(OI_SCOPEBOTTOMCLEAR);
  Method(AM_GOTOP);
  EXPECT_EQ(D()->recNo, model.front());
  // Choosing orders: a second order, by name and number.
  p.Call("DBCLOSEINDEXES");
  EXPECT_TRUE(p.Call("DBOPENINDEX", {Str("sname"), Str("empty")}).i);
  EXPECT_EQ(Text(p.Call("DBPICKORDER", {Str("nosuch")})), "SNAME");
  EXPECT_EQ(Text(p.Call("DBPICKORDER", {Int(2)})), "SNAME");
  EXPECT_EQ(Text(p.Call("DBPICKORDER")), "EMPTY");
  EXPECT_EQ(Text(p.Call("DBPICKORDER", {Str("")})), "EMPTY");
  EXPECT_EQ(Text(p.Call("DBPICKORDER", {Str("sname")})), "");
  EXPECT_EQ(Info(OI_NUMBER).i, 1);
  EXPECT_EQ(Walk(), model);
}

TEST_F(Ntx, OpenErrors) {
  WriteDbf("small.dbf", {{"NAME", 'C', 10, 0}}, {{"b"}, {"a"}});
  Open("small.dbf");
  ASSERT_TRUE(p.Call("DBMAKEINDEX", {Str("small"), Str("NAME")}).i);
  p.Call("DBCLOSEINDEXES");
  EXPECT_EQ(Text(Info(OI_EXT)), ".NTX");  // also without orders
  EXPECT_EQ(Info(OI_NUMBER, Str("SMALL")).i, 0);
  // Fifteen orders open, the sixteenth is error 1027.
  {
    std::ifstream in("small.ntx", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    for (int i = 1; i <= 16; ++i) std::ofstream("small" + std::to_string(i) + ".ntx", std::ios::binary) << bytes;
  }
  for (int i = 1; i <= 15; ++i) ASSERT_TRUE(p.Call("DBOPENINDEX", {Str("small" + std::to_string(i))}).i) << i;
  EXPECT_EQ(Fails("DBOPENINDEX('small16')"), 1027);
  EXPECT_EQ(D()->orderCount, 15);
  p.Call("DBCLOSEINDEXES");
  // Short files and foreign signatures are error 1012.
  std::string header(1024, '\0');
  std::ofstream("short.ntx", std::ios::binary) << header.substr(0, 547);
  for (uint16_t sig : {0, 1}) {
    std::string h = header;
    h[0] = char(sig);
    memcpy(&h[22], "NAME", 4);
    std::ofstream("sig" + std::to_string(sig) + ".ntx", std::ios::binary) << h;
  }
  for (const char* f : {"short", "sig0", "sig1"})
    EXPECT_EQ(Fails((std::string("DBOPENINDEX('") + f + "')").c_str()), 1012) << f;
  EXPECT_EQ(D()->orderCount, 0);
  // A missing file: the open error of the search, subcode 1003, which may
  // take the default.
  Catch();
  EXPECT_FALSE(p.Call("DBOPENINDEX", {Str("nosuchfile")}).i);
  EXPECT_EQ(LastSubCode(), 1003);
}

// The child: a key that cannot be evaluated at the second record ends the
// program while the index is being built: through the default error
// handling (XB_HOW=default), or as the internal error of a key whose error
// block breaks out of it (XB_HOW=break).
TEST_F(Ntx, DISABLED_BuildEndedByAKeyError) {
  WriteDbf("halfkey.dbf", {{"NAME", 'C', 10, 0}}, {{"b"}, {"a"}, {"c"}});
  Open("halfkey.dbf");
  if (xbtest::Env("XB_HOW") == "break")
    p.Call("CATCH");
  else
    p.Call("ERRORSYS");
  p.Call("DBMAKEINDEX", {Str("halfkey"), Str("IIF(RECNO() == 2, NOSUCHVAR, NAME)")});
  exit(3);  // not reached: the key's error ended the program
}

TEST_F(Ntx, AnIndexWhoseBuildEndsTheProgramLeavesNoFile) {
  for (const char* how : {"default", "break"}) {
    remove("halfkey.ntx");
    EXPECT_EQ(xbtest::ChildRun("Ntx.DISABLED_BuildEndedByAKeyError", {std::string("XB_HOW=") + how}), 1) << how;
    EXPECT_TRUE(std::ifstream("halfkey.dbf").good()) << how << ": the table stays";
    EXPECT_FALSE(std::ifstream("halfkey.ntx").good()) << how << ": the half-built index is removed";
  }
}

// An index file that cannot be made (a folder of its name in the way) is
// the creation error, and what was in the way stays as it was.
TEST_F(Ntx, AnIndexThatCannotBeMadeTouchesNothingInTheWay) {
  WriteDbf("inway.dbf", {{"NAME", 'C', 10, 0}}, {{"b"}, {"a"}});
  Open("inway.dbf");
  DirRemove("inway.ntx");
  ASSERT_EQ(DirCreate("inway.ntx"), 1);
  Catch();
  EXPECT_FALSE(p.Call("DBMAKEINDEX", {Str("inway"), Str("NAME")}).i);
  EXPECT_EQ(LastSubCode(), 1006);
  EXPECT_EQ(D()->orderCount, 0);
  EXPECT_EQ(DirRemove("inway.ntx"), 1) << "the folder in the way stays";
}

TEST_F(Ntx, RebuildPackAndZapRebuildTheOrders) {
  People people(600, 6);
  people.Write("maint.dbf");
  Open("maint.dbf");
  ASSERT_TRUE(p.Call("DBMAKEINDEX", {Str("maint"), Str("NAME")}).i);
  // Names changed behind the order, then a rebuild: the order follows them.
  for (uint32_t r = 1; r <= 600; r += 7) {
    AreaCall<am::GoToFn>(A(), AM_GOTO, r);
    std::string name = "Q" + std::to_string(1000 - r);
    people.names[r - 1] = Pad(name, 12);
    Item v = Str(name);
    ASSERT_EQ(AreaCallFieldPut(A(), 0, &v), 0);
  }
  AreaCall<am::GoToFn>(A(), AM_GOTO, uint32_t(1));
  p.Call("DBREINDEX");
  EXPECT_EQ(D()->recNo, people.ByName().front());  // a rebuild ends at the top
  EXPECT_EQ(Walk(), people.ByName());
  // Deleted records packed away: the order holds the records as renumbered.
  std::vector<std::string> kept;
  for (uint32_t r = 1; r <= 600; ++r) {
    if (r % 3 == 0) {
      AreaCall<am::GoToFn>(A(), AM_GOTO, r);
      ASSERT_EQ(Method(AM_DELETE), 0);
    } else {
      kept.push_back(people.names[r - 1]);
    }
  }
  ASSERT_EQ(Method(AM_PACK), 0);
  std::vector<uint32_t> model(kept.size());
  for (uint32_t i = 0; i < model.size(); ++i) model[i] = i + 1;
  std::stable_sort(model.begin(), model.end(), [&](uint32_t a, uint32_t b) {
    return StrCompare(kept[a - 1].data(), kept[b - 1].data(), 12, 12) < 0;
  });
  EXPECT_EQ(Walk(), model);
  EXPECT_EQ(p.Call("DBKEYCOUNT").i, int32_t(kept.size()));
  // Zap: an empty tree whose root is the page after the header.
  ASSERT_EQ(Method(AM_ZAP), 0);
  EXPECT_EQ(p.Call("DBKEYCOUNT").i, 0);
  Method(AM_GOTOP);
  EXPECT_TRUE(A()->eof);
  p.Call("DBSHUTAREA");
  std::ifstream in("maint.ntx", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(bytes.size(), 2048u);
  uint32_t root;
  memcpy(&root, &bytes[4], 4);
  EXPECT_EQ(root, 1024u);
}

TEST_F(Ntx, SortAppendsTheScopeToATargetTable) {
  People people(1500, 7);
  people.Write("sortsrc.dbf");
  People none(0);
  none.Write("sortdst.dbf");
  AreaSelect(2);
  Open("sortdst.dbf");
  AreaObj* target = A();
  AreaSelect(1);
  Open("sortsrc.dbf");
  ASSERT_TRUE(p.Call("DBMAKEINDEX", {Str("sortsrc"), Str("DAY")}).i);  // the sort ignores the order
  // By name ascending, then amount descending (a numeric field compares its text).
  DbfSortKey keys[2] = {{0, 0}, {1, SK_DESCEND}};
  ASSERT_EQ(AreaCall<am::CompileFn>(A(), AM_COMPILE, "FLAG"), 0);
  Item* forBlock = CellNew(A()->result);
  DbfSortRec rec{forBlock, nullptr, nullptr, nullptr, nullptr, keys, 2, target};
  ASSERT_EQ(AreaCall<uint16_t (*)(AreaObj*, DbfSortRec*)>(A(), AM_SORT, &rec), 0);
  CellFree(forBlock);
  std::vector<uint32_t> model = people.Order([&](uint32_t a, uint32_t b) {
    int c = StrCompare(people.names[a].data(), people.names[b].data(), 12, 12);
    if (c != 0) return c < 0;
    return people.amounts[a] > people.amounts[b];
  });
  std::vector<std::string> expected;
  for (uint32_t r : model)
    if (people.rows[r - 1][3] == "T") expected.push_back(people.names[r - 1]);
  uint32_t count = 0;
  AreaCall<am::RecCountFn>(target, AM_RECCOUNT, &count);
  ASSERT_EQ(count, expected.size());
  for (uint32_t r = 1; r <= count; ++r) {
    AreaCall<am::GoToFn>(target, AM_GOTO, r);
    uint16_t del;
    AreaCall<am::OutLogical>(target, AM_DELETED, &del);
    ASSERT_EQ(std::string(reinterpret_cast<char*>(AsDbf(target)->record) + 1, 12), expected[r - 1]) << r;
  }
  // The source keeps its controlling order.
  EXPECT_EQ(Info(OI_NUMBER).i, 1);
  // The same through DBSORTTO, descending by name, into the target again.
  ASSERT_EQ(Fails("DBSORTTO(2, {{'NAME', .T.}}, {|| FLAG})"), -1);
  uint32_t twice = 0;
  AreaCall<am::RecCountFn>(target, AM_RECCOUNT, &twice);
  ASSERT_EQ(twice, 2 * count);
  std::vector<std::string> names;
  for (uint32_t r = count + 1; r <= twice; ++r) {
    AreaCall<am::GoToFn>(target, AM_GOTO, r);
    uint16_t del;
    AreaCall<am::OutLogical>(target, AM_DELETED, &del);
    names.push_back(std::string(reinterpret_cast<char*>(AsDbf(target)->record) + 1, 12));
  }
  std::vector<std::string> desc = expected;
  std::stable_sort(desc.begin(), desc.end(),
                   [](const std::string& a, const std::string& b) { return StrCompare(a.data(), b.data(), 12, 12) > 0; });
  EXPECT_EQ(names, desc);
  AreaSelect(2);
  p.Call("DBSHUTAREA");
  AreaSelect(1);
}

TEST_F(Ntx, SharedOrdersTakeTheIndexLock) {
  People people(300, 8);
  people.Write("shared.dbf");
  Open("shared.dbf", true);
  ASSERT_TRUE(p.Call("DBMAKEINDEX", {Str("shared"), Str("NAME")}).i);
  EXPECT_EQ(Walk(), people.ByName());
  // Another handle holds the lock byte: every try fails, then the lock error.
  OsHandle other = FileOpen("shared.ntx", FO_READWRITE | FO_DENYNONE);
  ASSERT_NE(other, kNoFile);
  ASSERT_TRUE(FileLock(other, kNtxLockOffset, 1, 0));
  int32_t sub = Fails("DBFINDKEY('Ana')");
  EXPECT_TRUE(sub == 1031 || sub == 1035) << sub;
  FileLock(other, kNtxLockOffset, 1, 1);
  // Released: the order answers again, and its lock is free afterwards.
  Method(AM_GOTOP);
  EXPECT_EQ(D()->recNo, people.ByName().front());
  EXPECT_TRUE(FileLock(other, kNtxLockOffset, 1, 0));
  FileLock(other, kNtxLockOffset, 1, 1);
  FileClose(other);
}

// A child area with a controlling order follows its parent by seeking the
// relation's value when it is next used.
TEST_F(Ntx, RelationsSeekTheChildsOrder) {
  People people(400, 9);
  people.Write("child.dbf");
  std::vector<std::vector<std::string>> parentRows;
  for (uint32_t r : {5u, 17u, 250u, 399u}) parentRows.push_back({people.rows[r - 1][0]});
  parentRows.push_back({"nobody"});
  WriteDbf("parent.dbf", {{"WHO", 'C', 12, 0}}, parentRows);
  AreaSelect(2);
  Open("child.dbf");
  AreaObj* child = A();
  ASSERT_TRUE(p.Call("DBMAKEINDEX", {Str("child"), Str("NAME")}).i);
  AreaSelect(1);
  Open("parent.dbf");
  AreaObj* parent = A();
  ASSERT_EQ(AreaCall<am::CompileFn>(parent, AM_COMPILE, "WHO"), 0);
  Item* block = CellNew(parent->result);
  RelationSetRec rel{block, nullptr, parent, child};
  ASSERT_EQ(AreaCall<am::RelationAddFn>(parent, AM_RELATIONADD, &rel), 0);
  CellFree(block);
  std::vector<uint32_t> byName = people.ByName();
  for (uint32_t pr = 1; pr <= parentRows.size(); ++pr) {
    AreaCall<am::GoToFn>(parent, AM_GOTO, pr);
    uint16_t eof = 0;
    AreaCall<am::OutLogical>(child, AM_EOF, &eof);  // the child is used: it seeks
    if (pr == parentRows.size()) {
      EXPECT_TRUE(eof);
      continue;
    }
    // The first record with that name in key order.
    std::string want = Pad(parentRows[pr - 1][0], 12);
    uint32_t first = 0;
    for (uint32_t r : byName)
      if (people.names[r - 1] == want) {
        first = r;
        break;
      }
    EXPECT_FALSE(eof);
    EXPECT_EQ(AsDbf(child)->recNo, first) << want;
    EXPECT_TRUE(child->found);
  }
  AreaCall<am::Void>(parent, AM_RELATIONSCLEAR);
  AreaSelect(2);
  p.Call("DBSHUTAREA");
  AreaSelect(1);
}

// A million records: the build, the key count, the ends and random seeks.
TEST_F(Ntx, AMillionRecords) {
  const uint32_t n = 1000000;
  std::vector<std::string> keys(n);
  std::mt19937 rng(99);
  {
    std::string out(32, '\0');
    uint32_t recLen = 9, headerLen = 32 + 32 + 2;
    out[0] = 3;
    memcpy(&out[4], &n, 4);
    memcpy(&out[8], &headerLen, 2);
    memcpy(&out[10], &recLen, 2);
    std::string d(32, '\0');
    memcpy(&d[0], "CODE", 4);
    d[11] = 'C';
    d[16] = 8;
    out += d;
    out += '\x0D';
    out += '\0';
    out.reserve(out.size() + size_t(n) * recLen + 1);
    char buf[16];
    for (uint32_t i = 0; i < n; ++i) {
      snprintf(buf, sizeof buf, "%08u", uint32_t(rng() % 100000000u));
      keys[i] = buf;
      out += ' ';
      out += keys[i];
    }
    out += '\x1A';
    std::ofstream("million.dbf", std::ios::binary) << out;
  }
  Open("million.dbf");
  ASSERT_TRUE(p.Call("DBMAKEINDEX", {Str("million"), Str("CODE")}).i);
  EXPECT_EQ(p.Call("DBKEYCOUNT").i, int32_t(n));
  std::vector<uint32_t> recs(n);
  for (uint32_t i = 0; i < n; ++i) recs[i] = i + 1;
  std::sort(recs.begin(), recs.end(), [&](uint32_t a, uint32_t b) {
    return keys[a - 1] != keys[b - 1] ? keys[a - 1] < keys[b - 1] : a < b;
  });
  Method(AM_GOTOP);
  EXPECT_EQ(D()->recNo, recs.front());
  Method(AM_GOBOTTOM);
  EXPECT_EQ(D()->recNo, recs.back());
  for (int i = 0; i < 2000; ++i) {
    uint32_t k = rng() % n;
    ASSERT_TRUE(Seek(Str(keys[recs[k] - 1])));
    // The first record with that key in key order.
    uint32_t first = k;
    while (first > 0 && keys[recs[first - 1] - 1] == keys[recs[k] - 1]) --first;
    ASSERT_EQ(D()->recNo, recs[first]);
  }
  p.Call("DBSHUTAREA");
  remove("million.dbf");
  remove("million.ntx");
}

#ifndef _WIN32
// A table and its index written by libxbase64 open here and read the keys
// that the independent Perl reader finds in the file, in the same order with
// the same records; every key is found by a seek. (That library writes the
// key text in lower case, adds keys as records are appended, and indexes one
// record twice in place of another at its first split: the file's content,
// as Perl reads it, is the reference.)
TEST_F(Ntx, IndexesWrittenByLibxbase64OpenAndSeek) {
#ifndef XB64_WRITER
  GTEST_SKIP() << "libxbase64 (libxbase64-dev, libxbase64-1:i386) is not installed";
#else
  const int count = 300;
  ASSERT_EQ(system((std::string(XB64_WRITER) + " . " + std::to_string(count)).c_str()), 0);
  ASSERT_EQ(system("perl -MXBase::Index -e '$i=XBase::Index->new(\"x64.ntx\", type=>\"char\") or die; "
                   "$i->prepare_select; while(($k,$r)=$i->fetch){print \"$k $r\\n\"}' > x64.keys 2>&1"),
            0);
  std::vector<std::pair<std::string, uint32_t>> file;
  std::ifstream in("x64.keys");
  for (std::string k; in >> k;) {
    uint32_t r;
    in >> r;
    file.push_back({k, r});
  }
  ASSERT_GT(file.size(), size_t(count - 5));
  Open("x64.dbf");
  ASSERT_TRUE(p.Call("DBOPENINDEX", {Str("x64")}).i) << p.errors();
  std::vector<uint32_t> recs;
  for (auto& f : file) recs.push_back(f.second);
  EXPECT_EQ(Walk(), recs);
  EXPECT_EQ(Walk(false), recs);
  EXPECT_EQ(p.Call("DBKEYCOUNT").i, int32_t(file.size()));
  for (auto& f : file) {
    EXPECT_TRUE(Seek(Str(f.first))) << f.first;
    Item v = p.Call("DBREADFIELD", {Str("NAME")});
    EXPECT_EQ(Text(v), Pad(f.first, 10));
  }
  EXPECT_FALSE(Seek(Str("K99999X")));
  EXPECT_TRUE(A()->eof);
#endif
}
#endif

#ifndef _WIN32
TEST_F(Ntx, PerlReadsAnIndexBuiltOverATable) {
  People people(2500, 5);
  people.Write("perl.dbf");
  Open("perl.dbf");
  ASSERT_TRUE(p.Call("DBMAKEINDEX", {Str("perlname"), Str("NAME")}).i);
  p.Call("DBSHUTAREA");
  int rc = system(
      "perl -MXBase::Index -e '$i=XBase::Index->new(\"perlname.ntx\", type=>\"char\") or die; $i->prepare_select; "
      "while(($k,$r)=$i->fetch){print \"$r\\n\"}' > perlname.out 2>&1");
  ASSERT_EQ(rc, 0);
  std::ifstream in("perlname.out");
  std::vector<uint32_t> got;
  for (std::string line; std::getline(in, line);) got.push_back(uint32_t(atol(line.c_str())));
  EXPECT_EQ(got, people.ByName());
}
#endif

}  // namespace
