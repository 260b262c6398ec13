// Shared indexes between real processes (this test binary started again for
// one disabled child case): two and four processes appending to one shared
// table with four orders and changing its keys under record locks at the
// same time leave every order exact (the whole-index check of ntx_check.h
// against the records afterwards); a process killed in the middle of its
// updates leaves files that the next opener either finds right, or finds
// damaged and says so (1210 for a record missing from an order, 1012 for a
// header that cannot be read), and after a rebuild they are right again.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>

#include "ntx/ntx_check.h"
#include "support/child.h"

using namespace ntxcheck;
using xbtest::Dbl;
using xbtest::Int;
using xbtest::Log;
using xbtest::Nil;

namespace {

using xbtest::Env;
using xbtest::Touch;

const char* const kNames[] = {"Ana", "\xC1ngel", "Nu\xF1" "ez", "Nunez", "Oscar", "\xD3scar", "Zoe", "Mu\xF1oz",
                              "Bego\xF1" "a", "Jos\xE9", "Jose", "\xD1" "u", "Nu", "Ra\xFAl"};
constexpr uint32_t kNameCount = sizeof kNames / sizeof kNames[0];

// The table: NAME C 10, AMOUNT N 9 2, WHO C 1, SEQ N 6; the orders: the
// name, the amount descending, who and sequence (an expression), and the
// name of the records with a positive amount.
struct Orders {
  const char* file;
  const char* key;
  const char* forText;
  bool descending;
};
const Orders kOrders[] = {{"sh_name", "NAME", nullptr, false},
                          {"sh_amt", "AMOUNT", nullptr, true},
                          {"sh_who", "WHO + STR(SEQ, 6)", nullptr, false},
                          {"sh_pos", "NAME", "AMOUNT > 0", false}};
constexpr uint16_t kOrderCount = 4;
constexpr uint32_t kInitial = 120;

struct SRow {
  std::string name, who;
  int64_t cents = 0;
  int32_t seq = 0;
};

class Shared : public IndexTables {
 protected:
  std::vector<SRow> rows;
  std::vector<OrderModel> models;

  void SetUp() override {
    IndexTables::SetUp();
    Catch(false);  // errors are counted and answered .F.
    auto name = [this](uint32_t r) { return CharKey(rows[r - 1].name, 10); };
    auto who = [this](uint32_t r) {
      char b[16];
      snprintf(b, sizeof b, "%6d", rows[r - 1].seq);
      return CharKey(rows[r - 1].who, 1) + b;
    };
    models = {
        {"sh_name", name, [name](uint32_t x, uint32_t y) { return Collate(name(x), name(y)); },
         [name](uint32_t r) { return xbtest::Str(name(r)); }},
        {"sh_amt", [this](uint32_t r) { return NumKey(double(rows[r - 1].cents) / 100.0, 9, 2); },
         [this](uint32_t x, uint32_t y) {
           int64_t a = rows[x - 1].cents, b = rows[y - 1].cents;
           return a > b ? -1 : a < b;
         },
         [this](uint32_t r) { return Dbl(double(rows[r - 1].cents) / 100.0, 9, 2); }},
        {"sh_who", who, [who](uint32_t x, uint32_t y) { return Collate(who(x), who(y)); },
         [who](uint32_t r) { return xbtest::Str(who(r)); }},
        {"sh_pos", name, [name](uint32_t x, uint32_t y) { return Collate(name(x), name(y)); },
         [name](uint32_t r) { return xbtest::Str(name(r)); }},
    };
  }

  void OpenIndexes() {
    for (const Orders& o : kOrders) ASSERT_TRUE(p.Call("DBOPENINDEX", {S(Path(o.file))}).i) << o.file;
  }

  static bool Lock(AreaObj* a, uint32_t rec, uint16_t method) {
    AreaLockRec r = {rec, method, 0};
    return AreaCall<am::LockFn>(a, AM_LOCK, &r) == 0 && r.result == 1;
  }
  static uint16_t Unlock(AreaObj* a) { return AreaCall<am::UnlockFn>(a, AM_UNLOCK, uint32_t(0)); }

  uint16_t PutValue(AreaObj* a, uint16_t field, Item v) {
    Item* held = CellNew(&v);  // making the record hot evaluates the keys
    uint16_t s = AreaCallFieldPut(a, field, held);
    CellFree(held);
    return s;
  }
  static std::string RandomName(std::mt19937& rng) {
    return std::string(kNames[rng() % kNameCount]) + std::to_string(rng() % 30);
  }
  static int64_t RandomCents(std::mt19937& rng) { return int64_t(rng() % 200001) - 100000; }

  // The table with kInitial records and the four orders, closed.
  void MakeTable() {
    ASSERT_TRUE(Create("sh", {{"NAME", "C", 10, 0}, {"AMOUNT", "N", 9, 2}, {"WHO", "C", 1, 0}, {"SEQ", "N", 6, 0}}));
    AreaObj* a = Open("sh");
    ASSERT_NE(a, nullptr);
    std::mt19937 rng(7);
    for (uint32_t i = 1; i <= kInitial; ++i) {
      ASSERT_EQ(Append(a), 0);
      ASSERT_EQ(PutValue(a, 0, xbtest::Str(RandomName(rng))), 0);
      ASSERT_EQ(PutValue(a, 1, Dbl(double(RandomCents(rng)) / 100.0, 9, 2)), 0);
      ASSERT_EQ(PutValue(a, 2, xbtest::Str("P")), 0);
      ASSERT_EQ(PutValue(a, 3, Int(int32_t(i))), 0);
    }
    for (const Orders& o : kOrders) {
      Item made = p.Call("DBMAKEINDEX", {S(Path(o.file)), S(o.key), Nil(), Nil(), Nil(), o.forText ? S(o.forText) : Nil(),
                                         Nil(), Nil(), Nil(), Nil(), o.descending ? Log(true) : Nil()});
      ASSERT_TRUE(made.type == IT_LOGICAL && made.i) << o.file;
    }
    Close();
  }

  // The records of the table in area a, read field by field.
  void ReadRows(AreaObj* a) {
    rows.clear();
    uint32_t n = RecCount(a);
    for (uint32_t r = 1; r <= n; ++r) {
      GoTo(a, r);
      SRow w;
      w.name = dbfkit::TextOf(Get(a, 0));
      w.cents = llround(Get(a, 1).d * 100.0);
      w.who = dbfkit::TextOf(Get(a, 2));
      w.seq = int32_t(llround(Get(a, 3).d));
      rows.push_back(w);
    }
  }
  std::vector<uint32_t> Expected(uint16_t k) const {
    std::vector<uint32_t> out;
    for (uint32_t r = 1; r <= rows.size(); ++r)
      if (k != 4 || rows[r - 1].cents > 0) out.push_back(r);
    return out;
  }
  std::vector<std::string> Problems(AreaObj* a, uint32_t seekEvery) {
    std::vector<std::string> all;
    for (uint16_t k = 1; k <= kOrderCount; ++k)
      for (const std::string& s : OrderProblems(a, k, models[k - 1], Expected(k), seekEvery, 20)) all.push_back(s);
    return all;
  }

  // Index lock failures are tried again (as the start-up handler does);
  // any other error is counted and recorded (LASTERR) and answered .F.
  void RetryLockErrors(AreaObj* a) {
    const char* text =
        "{|e| IIF(e:GENCODE == 41, .T., (ERRCOUNT := ERRCOUNT + 1, LASTERR := ERRREC(e), .F.))}";
    ASSERT_EQ(AreaCall<am::CompileFn>(a, AM_COMPILE, text), 0);
    Item* maker = CellNew(a->result);
    ASSERT_EQ(AreaCall<am::ItemFn>(a, AM_EVALINAREA, maker), 0);
    CellFree(maker);
    Item block = Keep(*a->result);
    ASSERT_EQ(block.type, IT_BLOCK);
    p.Call("ERRORBLOCK", {block});
  }

  // One step of a changer: an append (a new record with its keys) or a
  // change of the name and amount of a record locked first. False when the
  // lock was not had.
  bool Step(AreaObj* a, std::mt19937& rng, const std::string& who, int32_t* seq) {
    if (rng() % 100 < 40) {
      EXPECT_EQ(Append(a), 0);
      EXPECT_EQ(PutValue(a, 0, xbtest::Str(RandomName(rng))), 0);
      EXPECT_EQ(PutValue(a, 1, Dbl(double(RandomCents(rng)) / 100.0, 9, 2)), 0);
      EXPECT_EQ(PutValue(a, 2, xbtest::Str(who)), 0);
      EXPECT_EQ(PutValue(a, 3, Int(++*seq)), 0);
      EXPECT_EQ(Unlock(a), 0);
      return true;
    }
    uint32_t n = RecCount(a);
    uint32_t r = 1 + rng() % n;
    GoTo(a, r);
    // Locked first: a record that another process is appending (its keys
    // not in the orders yet) is locked by that process.
    if (!Lock(a, r, LOCK_RECORD_ONLY)) return false;
    if (rng() % 2) {
      // Reached through an order: the change starts from a position in it.
      p.Call("DBPICKORDER", {Int(int32_t(1 + rng() % kOrderCount))});
      Skip(a, 1);
      if (!a->eof) Skip(a, -1);
      if (a->eof || RecNo(a) != r) GoTo(a, r);
    }
    switch (rng() % 3) {
      case 0: EXPECT_EQ(PutValue(a, 0, xbtest::Str(RandomName(rng))), 0); break;
      case 1: EXPECT_EQ(PutValue(a, 1, Dbl(double(RandomCents(rng)) / 100.0, 9, 2)), 0); break;
      default:
        EXPECT_EQ(PutValue(a, 0, xbtest::Str(RandomName(rng))), 0);
        EXPECT_EQ(PutValue(a, 1, Dbl(double(RandomCents(rng)) / 100.0, 9, 2)), 0);
    }
    EXPECT_EQ(Unlock(a), 0);
    return true;
  }
};

// The child cases work in the parent's directory (XB_NTX_DIR).
class SharedChild : public Shared {
 protected:
  void SetUp() override {
    Shared::SetUp();
    dir = Env("XB_NTX_DIR");
    ASSERT_FALSE(dir.empty()) << "started by the process tests";
  }
};

// XB_OPS steps (appends and changes) of XB_WHO on the shared table, from
// when the file "go" appears; XB_KILL=1: on and on (after the first 40
// steps the file "running_WHO" appears) until killed, or 30 seconds.
TEST_F(SharedChild, DISABLED_Changer) {
  std::string who = Env("XB_WHO", "?");
  int ops = atoi(Env("XB_OPS", "0").c_str());
  bool untilKilled = Env("XB_KILL") == "1";
  std::mt19937 rng(uint32_t(atoi(Env("XB_SEED", "1").c_str())));
  AreaObj* a = Open("sh", nullptr, true);
  ASSERT_NE(a, nullptr);
  RetryLockErrors(a);
  OpenIndexes();
  ASSERT_TRUE(xbtest::WaitFor(HostPath("go"), 30000));
  int32_t seq = 0;
  int done = 0, missed = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; untilKilled || i < ops; ++i) {
    if (Step(a, rng, who, &seq))
      ++done;
    else
      ++missed;
    if (HasFailure()) break;
    if (untilKilled && i == 40) Touch(HostPath("running_" + who));
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) break;
  }
  if (untilKilled) Touch(HostPath("running_" + who));  // ended before it was killed
  Close();
  EXPECT_EQ(ErrCount(), 0) << "the last error " << LastErr().subCode;
  Touch(HostPath("done_" + who), std::to_string(seq) + " " + std::to_string(done) + " " + std::to_string(missed));
}

class SharedProcs : public Shared {
 protected:
  bool Start(xbtest::Child* c, const std::string& who, int ops, bool untilKilled = false) {
    return xbtest::ChildStart(c, "SharedChild.DISABLED_Changer",
                              {"XB_NTX_DIR=" + dir, "XB_WHO=" + who, "XB_OPS=" + std::to_string(ops),
                               "XB_SEED=" + std::to_string(100 + who[0]), untilKilled ? "XB_KILL=1" : "XB_KILL=0"});
  }
  // Appends that a child made: the first number of its done file.
  int Appended(const std::string& who) {
    std::string t = ReadFile("done_" + who);
    return t.empty() ? -1 : atoi(t.c_str());
  }

  void RunChangers(int processes, int opsEach) {
    MakeTable();
    std::vector<xbtest::Child> kids(static_cast<size_t>(processes));
    std::vector<std::string> names;
    for (int i = 0; i < processes; ++i) {
      names.push_back(std::string(1, char('A' + i)));
      ASSERT_TRUE(Start(&kids[size_t(i)], names.back(), opsEach));
    }
    Touch(HostPath("go"));
    for (int i = 0; i < processes; ++i) EXPECT_EQ(xbtest::ChildWait(&kids[size_t(i)], 120000), 0) << names[size_t(i)];
    int appended = 0;
    for (const std::string& w : names) {
      int n = Appended(w);
      EXPECT_GE(n, 0) << w << " did not finish";
      appended += n;
      printf("process %s: appends, steps done, record locks missed: %s\n", w.c_str(), ReadFile("done_" + w).c_str());
    }
    AreaObj* a = Open("sh");
    ASSERT_NE(a, nullptr);
    OpenIndexes();
    EXPECT_EQ(RecCount(a), kInitial + uint32_t(appended));
    ReadRows(a);
    // Every appended record once: who and sequence 1..n of each process.
    std::map<std::string, int> seen;
    for (const SRow& w : rows) ++seen[w.who + std::to_string(w.seq)];
    EXPECT_EQ(seen.size(), rows.size()) << "a record appended twice";
    for (uint16_t k = 1; k <= kOrderCount; ++k)
      CheckOrder(a, k, models[k - 1], Expected(k), 1, 40, std::to_string(processes) + " processes");
    Close();
  }
};

TEST_F(SharedProcs, TwoProcessesChangingOneTableLeaveEveryOrderExact) { RunChangers(2, 600); }

TEST_F(SharedProcs, FourProcessesChangingOneTableLeaveEveryOrderExact) { RunChangers(4, 300); }

// Killed at a few moments in the middle of its updates, a process leaves
// files that are either right or reported as damaged when they are used,
// never wrong without a word; a rebuild makes them right.
TEST_F(SharedProcs, AProcessKilledInTheMiddleOfItsUpdates) {
  MakeTable();
  Touch(HostPath("go"));
  std::mt19937 rng(5);
  int damagedRuns = 0;
  const int kRuns = 4;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::string who(1, char('K' + run));
    xbtest::Child c;
    ASSERT_TRUE(Start(&c, who, 0, true));
    ASSERT_TRUE(xbtest::WaitFor(HostPath("running_" + who), 30000));
    xbtest::SleepMs(int(10 + rng() % 150));
    xbtest::ChildKill(&c);
    // The next opener: shared, as the killed one had it, so that the
    // record count comes from the file.
    ClearErr();
    AreaObj* a = Open("sh", nullptr, true);
    ASSERT_NE(a, nullptr);
    for (const Orders& o : kOrders) p.Call("DBOPENINDEX", {S(Path(o.file))});
    bool opened = AsDbf(a)->orderCount == kOrderCount;
    std::vector<std::string> problems;
    if (opened) {
      ReadRows(a);
      problems = Problems(a, 3);
      // Every record relocated in every order: one missing from a plain order is
      // reported (1210).
      for (uint16_t k = 1; k <= 3; ++k) {
        p.Call("DBPICKORDER", {Int(k)});
        for (uint32_t r = 1; r <= rows.size(); ++r) {
          GoTo(a, r);
          Skip(a, 1);
        }
      }
    }
    int reported = ErrCount();
    int32_t sub = LastErr().subCode;
    if (!problems.empty() || !opened) ++damagedRuns;
    if ((!problems.empty() || !opened) && reported == 0) {
      ADD_FAILURE() << "damaged files answered without an error:";
      for (const std::string& s : problems) ADD_FAILURE() << s;
    }
    if (reported) {
      EXPECT_TRUE(sub == 1210 || sub == 1012) << "reported with " << sub;
    }
    Close();
    // Rebuilt, the orders are right, and the next run starts from them.
    ClearErr();
    a = Open("sh");
    ASSERT_NE(a, nullptr);
    OpenIndexes();
    p.Call("DBREINDEX");
    ReadRows(a);
    for (uint16_t k = 1; k <= kOrderCount; ++k)
      CheckOrder(a, k, models[k - 1], Expected(k), 2, 20, "rebuilt after the kill");
    Close();
    if (HasFailure()) return;
  }
  printf("%d of %d killed runs left damaged files, each reported\n", damagedRuns, kRuns);
}

}  // namespace
