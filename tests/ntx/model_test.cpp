// Index maintenance against a model: a table with six orders (a character
// key with Spanish letters, a numeric key with negatives and decimals, a
// date key, a descending expression, a unique key and one with a FOR
// condition) changed by thousands of seeded random appends, key changes,
// deletions, recalls, purges and an empty, with every order checked after
// each batch by the whole-index check of ntx_check.h against the records;
// and packing and zapping an indexed table rebuilding every order.
//
// XB_MODEL_SEED=n runs the model with another seed (the seed is printed with
// every failure).
#include <cstdlib>
#include <map>
#include <random>

#include "builtins/dates.h"
#include "ntx/ntx_check.h"

using namespace ntxcheck;
using xbtest::Dbl;
using xbtest::Int;
using xbtest::Log;
using xbtest::Nil;

namespace {

// Names whose keys differ only in accents and case, Ñ beside N and O.
const char* const kNames[] = {
    "Ana",        "\xC1" "na",      "ana",       "\xC1lvaro",   "Alvaro",      "Nu\xF1" "ez",
    "Nunez",      "Nu\xF1o",        "Nuno",      "Mu\xF1oz",    "Munoz",       "Jos\xE9",
    "Jose",       "\xD1" "and\xFA",    "Nandu",     "\xD3scar",    "Oscar",       "Zo\xE9",
    "zoe",        "Bego\xF1" "a",   "\xC1ngel",  "Angel",       "\xD1U",       "NU",
    "OU",         "Mar\xED" "a",       "Maria",     "Ra\xFAl",     "Raul",        "I\xF1igo",
};
constexpr int kNameCount = int(sizeof kNames / sizeof kNames[0]);

// The plain vowel of an accented one (Windows-1252), or 0.
char Plain(char c) {
  switch (uint8_t(c)) {
    case 0xC1: return 'A';
    case 0xE1: return 'a';
    case 0xE9: return 'e';
    case 0xED: return 'i';
    case 0xD3: return 'O';
    case 0xF3: return 'o';
    case 0xFA: return 'u';
    default: return 0;
  }
}

struct Row {
  std::string name;   // NAME C 12
  int64_t cents = 0;  // AMOUNT N 10 2
  int y = 0, m = 0, d = 0;  // DAY D 8 (0 0 0: the empty date)
  std::string code;   // CODE C 4
  std::string note;   // NOTE C 8, in no key
  bool deleted = false;
};

enum Field : uint16_t { F_NAME, F_AMOUNT, F_DAY, F_CODE, F_NOTE };
enum Order : uint16_t { O_NAME = 1, O_AMOUNT, O_DAY, O_UPNAME_DESC, O_CODE_UNIQUE, O_NAME_FOR_POSITIVE, O_LONG };
constexpr uint16_t kOrders = 7;

class ModelTest : public IndexTables {
 protected:
  std::vector<Row> rows;                  // record r is rows[r - 1]
  std::map<std::string, uint32_t> uniq;   // the unique order: code -> record
  std::vector<OrderModel> orders;         // orders[k - 1] is order k
  AreaObj* a = nullptr;
  std::mt19937 rng;
  uint32_t seed = 20261218;
  bool shared = false;  // the table and its orders opened shared: changes under locks

  void SetUp() override {
    IndexTables::SetUp();
    if (const char* s = getenv("XB_MODEL_SEED")) seed = uint32_t(strtoul(s, nullptr, 10));
    rng.seed(seed);
    Catch(false);  // every error is counted and answered .F.
    auto name = [this](uint32_t r) { return CharKey(R(r).name, 12); };
    auto upname = [this](uint32_t r) {
      std::string k = CharKey(R(r).name, 12);
      for (char& c : k) c = char(CharUpper(uint8_t(c)));
      return k;
    };
    auto day = [this](uint32_t r) { return DateKey(R(r).y, R(r).m, R(r).d); };
    auto dayValue = [this](uint32_t r) { return R(r).y * 10000 + R(r).m * 100 + R(r).d; };
    orders = {
        {"m_name", name, [name](uint32_t x, uint32_t y) { return Collate(name(x), name(y)); },
         [name](uint32_t r) { return xbtest::Str(name(r)); }},
        {"m_amount", [this](uint32_t r) { return NumKey(double(R(r).cents) / 100.0, 10, 2); },
         [this](uint32_t x, uint32_t y) { return R(x).cents < R(y).cents ? -1 : R(x).cents > R(y).cents; },
         [this](uint32_t r) { return Dbl(double(R(r).cents) / 100.0, 10, 2); }},
        {"m_day", day, [dayValue](uint32_t x, uint32_t y) { return dayValue(x) < dayValue(y) ? -1 : dayValue(x) > dayValue(y); },
         [this](uint32_t r) {
           Item it;
           ItemSetDate(&it, R(r).y ? DateEncode(uint16_t(R(r).d), uint16_t(R(r).m), uint16_t(R(r).y)) : 0);
           return it;
         }},
        {"m_upd", upname, [upname](uint32_t x, uint32_t y) { return -Collate(upname(x), upname(y)); },
         [upname](uint32_t r) { return xbtest::Str(upname(r)); }},
        {"m_code", [this](uint32_t r) { return CharKey(R(r).code, 4); },
         [this](uint32_t x, uint32_t y) { return Collate(R(x).code, R(y).code); },
         [this](uint32_t r) { return xbtest::Str(R(r).code); }},
        {"m_pos", name, [name](uint32_t x, uint32_t y) { return Collate(name(x), name(y)); },
         [name](uint32_t r) { return xbtest::Str(name(r)); }},
        // 200-character keys: two keys a page, a tree a dozen levels deep,
        // pages split and freed all the time.
        {"m_long", [name](uint32_t r) { return name(r) + std::string(188, ' '); },
         [name](uint32_t x, uint32_t y) { return Collate(name(x), name(y)); },
         [name](uint32_t r) { return xbtest::Str(name(r) + std::string(188, ' ')); }},
    };
  }

  const Row& R(uint32_t r) const { return rows[r - 1]; }

  std::string Trace() const { return "seed " + std::to_string(seed) + " (XB_MODEL_SEED)"; }

  Row RandomRow() {
    Row w;
    w.name = RandomName();
    w.cents = RandomCents();
    RandomDay(&w);
    w.code = RandomCode();
    w.note = "n" + std::to_string(rng() % 1000);
    return w;
  }
  std::string RandomName() {
    std::string n = kNames[rng() % kNameCount];
    if (rng() % 3) n += std::to_string(rng() % 40);
    return n;
  }
  int64_t RandomCents() {
    switch (rng() % 6) {
      case 0: return 0;
      case 1: return -int64_t(rng() % 100);  // small negatives: -0.99 .. 0
      default: return int64_t(rng() % 2000001) - 1000000;  // -10000.00 .. 10000.00
    }
  }
  void RandomDay(Row* w) {
    if (rng() % 10 == 0) {
      w->y = w->m = w->d = 0;
    } else {
      w->y = 1990 + int(rng() % 40);
      w->m = 1 + int(rng() % 12);
      w->d = 1 + int(rng() % 28);
    }
  }
  std::string RandomCode() {
    char b[8];
    snprintf(b, sizeof b, "C%03u", unsigned(rng() % 400));
    return b;
  }

  void Put(uint16_t field, const Row& w) {
    Item v;
    switch (field) {
      case F_NAME: v = xbtest::Str(w.name); break;
      case F_AMOUNT: v = Dbl(double(w.cents) / 100.0, 10, 2); break;
      case F_DAY: ItemSetDate(&v, w.y ? DateEncode(uint16_t(w.d), uint16_t(w.m), uint16_t(w.y)) : 0); break;
      case F_CODE: v = xbtest::Str(w.code); break;
      default: v = xbtest::Str(w.note); break;
    }
    // Held in a cell: making the record hot evaluates the keys, which may collect.
    Item* held = CellNew(&v);
    uint16_t s = AreaCallFieldPut(a, field, held);
    CellFree(held);
    ASSERT_EQ(s, 0) << "field " << field;
  }

  // The unique order after record r went cold with its code changed from
  // old (the order keeps the first record of a key; a record that is not in
  // it comes in when no record holds its key).
  void UniqueCommit(uint32_t r, const std::string& old) {
    const std::string& now = R(r).code;
    auto it = uniq.find(old);
    bool holder = it != uniq.end() && it->second == r;
    if (holder && old != now) uniq.erase(it);
    if ((!holder || old != now) && !uniq.count(now)) uniq[now] = r;
  }

  void AddRecord() {
    Row w = RandomRow();
    ASSERT_EQ(Append(a), 0);  // in a shared table the new record is locked
    rows.push_back(w);
    uint32_t r = uint32_t(rows.size());
    ASSERT_EQ(RecNo(a), r);
    for (uint16_t f = F_NAME; f <= F_NOTE; ++f) Put(f, w);
    if (!uniq.count(w.code)) uniq[w.code] = r;
  }

  // Positions the area on record r: by number, or through an order that
  // holds it (a seek, then skips over the equal keys before it).
  void Reach(uint32_t r) {
    uint16_t k = uint16_t(1 + rng() % (2 * kOrders));
    if (k <= kOrders && Holds(k, r)) {
      p.Call("DBPICKORDER", {Int(k)});
      p.Call("DBFINDKEY", {orders[k - 1].seekValue(r)});
      for (int guard = 0; !a->eof && RecNo(a) != r && guard < 5000; ++guard) Skip(a, 1);
      if (RecNo(a) == r && !a->eof) return;
      ADD_FAILURE() << Trace() << ": record " << r << " not reached through order " << k;
    }
    GoTo(a, r);
  }
  bool Holds(uint16_t k, uint32_t r) const {
    if (k == O_CODE_UNIQUE) {
      auto it = uniq.find(R(r).code);
      return it != uniq.end() && it->second == r;
    }
    if (k == O_NAME_FOR_POSITIVE) return R(r).cents > 0;
    return true;
  }

  // The lock a change in a shared table needs (the other locks go).
  void LockCurrent() {
    if (!shared) return;
    AreaLockRec lr = {RecNo(a), LOCK_RECORD_ONLY, 0};
    ASSERT_EQ(AreaCall<am::LockFn>(a, AM_LOCK, &lr), 0);
    ASSERT_EQ(lr.result, 1) << "record " << RecNo(a);
  }

  void ChangeRecord() {
    uint32_t r = 1 + rng() % uint32_t(rows.size());
    Reach(r);
    LockCurrent();
    Row& w = rows[r - 1];
    std::string oldCode = w.code;
    switch (rng() % 9) {
      case 0:
        w.name = RandomName();
        Put(F_NAME, w);
        break;
      case 1: {  // an accented vowel made plain: the same key by the collation
        for (char& c : w.name)
          if (Plain(c)) {
            c = Plain(c);
            break;
          }
        Put(F_NAME, w);
        break;
      }
      case 2:
        w.cents = RandomCents();
        Put(F_AMOUNT, w);
        break;
      case 3:
        w.cents = -w.cents;  // across zero: in and out of the FOR order
        Put(F_AMOUNT, w);
        break;
      case 4:
        RandomDay(&w);
        Put(F_DAY, w);
        break;
      case 5:
        w.code = RandomCode();
        Put(F_CODE, w);
        break;
      case 6:
        w.note = "x" + std::to_string(rng() % 1000);  // no key changes
        Put(F_NOTE, w);
        break;
      default: {  // several fields at once
        Row n = RandomRow();
        w.name = n.name;
        w.cents = n.cents;
        w.code = n.code;
        Put(F_NAME, w);
        Put(F_AMOUNT, w);
        Put(F_CODE, w);
        break;
      }
    }
    if (rng() % 2) Commit(a);  // else the next positioning writes it first
    UniqueCommit(r, oldCode);
  }

  void MarkRecord(bool del) {
    uint32_t r = 1 + rng() % uint32_t(rows.size());
    Reach(r);
    LockCurrent();
    ASSERT_EQ(AreaCall<am::Void>(a, del ? AM_DELETE : AM_RECALL), 0);
    rows[r - 1].deleted = del;
    if (rng() % 2) Commit(a);
    UniqueCommit(r, rows[r - 1].code);
  }

  // DBPURGE: the deleted records go, the rest are renumbered, every order is
  // rebuilt (a unique order keeps the first record of each key).
  void Purge() {
    p.Call("DBPURGE");
    std::vector<Row> kept;
    for (const Row& w : rows)
      if (!w.deleted) kept.push_back(w);
    rows = kept;
    RebuildUnique();
  }
  void RebuildUnique() {
    uniq.clear();
    for (uint32_t r = 1; r <= rows.size(); ++r)
      if (!uniq.count(R(r).code)) uniq[R(r).code] = r;
  }

  std::vector<uint32_t> Expected(uint16_t k) const {
    std::vector<uint32_t> out;
    if (k == O_CODE_UNIQUE) {
      for (const auto& [code, r] : uniq) out.push_back(r);
      return out;
    }
    for (uint32_t r = 1; r <= rows.size(); ++r)
      if (k != O_NAME_FOR_POSITIVE || R(r).cents > 0) out.push_back(r);
    return out;
  }

  void CheckAll(const std::string& when, bool full) {
    ASSERT_EQ(RecCount(a), uint32_t(rows.size())) << Trace() << ", " << when;
    for (uint16_t k = 1; k <= kOrders; ++k) {
      std::vector<uint32_t> e = Expected(k);
      uint32_t every = full ? 1 : std::max<uint32_t>(1, uint32_t(e.size() / 120));
      CheckOrder(a, k, orders[k - 1], e, every, full ? 60 : 12, Trace() + ", " + when);
    }
  }

  // Creates the table with n records and the six orders, all open.
  void Build(uint32_t n) {
    ASSERT_TRUE(Create("model", {{"NAME", "C", 12, 0},
                                 {"AMOUNT", "N", 10, 2},
                                 {"DAY", "D", 8, 0},
                                 {"CODE", "C", 4, 0},
                                 {"NOTE", "C", 8, 0}}));
    a = Open("model");
    ASSERT_NE(a, nullptr);
    for (uint32_t i = 0; i < n; ++i) AddRecord();
    RebuildUnique();
    auto make = [&](const char* file, const char* key, bool unique, const char* forText, bool desc) {
      Item made = p.Call("DBMAKEINDEX", {S(Path(file)), S(key), Nil(), Log(unique), Nil(), forText ? S(forText) : Nil(),
                                         Nil(), Nil(), Nil(), Nil(), desc ? Log(true) : Nil()});
      ASSERT_TRUE(made.type == IT_LOGICAL && made.i) << file;
    };
    make("m_name", "NAME", false, nullptr, false);
    make("m_amount", "AMOUNT", false, nullptr, false);
    make("m_day", "DAY", false, nullptr, false);
    make("m_upd", "UPPER(NAME)", false, nullptr, true);
    make("m_code", "CODE", true, nullptr, false);
    make("m_pos", "NAME", false, "AMOUNT > 0", false);
    make("m_long", "NAME + SPACE(188)", false, nullptr, false);
    p.Call("DBCLOSEINDEXES");
    if (shared) {
      Close();
      a = Open("model", nullptr, true);
      ASSERT_NE(a, nullptr);
    }
    for (const OrderModel& m : orders) ASSERT_TRUE(p.Call("DBOPENINDEX", {S(Path(m.file))}).i) << m.file;
    ASSERT_EQ(D()->orderCount, kOrders);
  }

  void RunBatches(int batches, int ops, bool purgeAndEmpty) {
    for (int batch = 1; batch <= batches; ++batch) {
      for (int op = 0; op < ops; ++op) {
        uint32_t dice = rng() % 100;
        if (dice < 30 || rows.size() < 20)
          AddRecord();
        else if (dice < 80)
          ChangeRecord();
        else if (dice < 95)
          MarkRecord(true);
        else
          MarkRecord(false);
        if (HasFatalFailure()) return;
      }
      std::string when = "batch " + std::to_string(batch);
      if (purgeAndEmpty && batch % 6 == 3) {
        Purge();
        when += " (purged)";
      }
      if (purgeAndEmpty && batch == 13) {
        p.Call("DBEMPTY");
        rows.clear();
        uniq.clear();
        CheckAll("emptied", false);
        for (int i = 0; i < 150; ++i) AddRecord();
        when += " (emptied and refilled)";
      }
      CheckAll(when, batch == batches);
      if (HasFailure()) return;  // the first batch that goes wrong is the one to read
    }
  }
  DbfArea* D() { return AsDbf(a); }
};

TEST_F(ModelTest, RandomChangesKeepEveryOrderExact) {
  SCOPED_TRACE(Trace());
  Build(200);
  ASSERT_NO_FATAL_FAILURE(CheckAll("after the build", true));
  RunBatches(20, 200, true);
  if (HasFailure()) return;
  // Closed and opened again: the files alone give the same orders.
  p.Call("DBSHUTAREA");
  a = Open("model");
  ASSERT_NE(a, nullptr);
  for (const OrderModel& m : orders) ASSERT_TRUE(p.Call("DBOPENINDEX", {S(Path(m.file))}).i) << m.file;
  CheckAll("reopened", true);
}

// The same in a shared table (one process: every change under its record
// lock, every order under its index lock, the header update written after
// each change); no purges, which need the table exclusively.
TEST_F(ModelTest, RandomChangesInASharedTable) {
  SCOPED_TRACE(Trace());
  shared = true;
  Build(150);
  ASSERT_NO_FATAL_FAILURE(CheckAll("after the build", true));
  RunBatches(6, 150, false);
}

// A record left out of a unique order (another record held its key) comes
// in at its next change once no record holds that key, also when the
// unique order is not the controlling one and its page stack still points
// at the record of an earlier update.
TEST_F(ModelTest, AUniqueOrderTakesARecordWhoseKeyWasFreed) {
  ASSERT_TRUE(Create("u", {{"CODE", "C", 4, 0}, {"NOTE", "C", 4, 0}}));
  a = Open("u");
  ASSERT_NE(a, nullptr);
  auto put = [&](uint16_t field, const char* value) {
    Item v = xbtest::Str(value);
    Item* held = CellNew(&v);  // making the record hot evaluates the keys
    ASSERT_EQ(AreaCallFieldPut(a, field, held), 0);
    CellFree(held);
  };
  for (const char* code : {"X", "X", "Y"}) {
    ASSERT_EQ(Append(a), 0);
    put(0, code);
    put(1, "-");
  }
  ASSERT_TRUE(p.Call("DBMAKEINDEX", {S(Path("u_code")), S("CODE"), Nil(), Log(true)}).i);
  ASSERT_TRUE(p.Call("DBMAKEINDEX", {S(Path("u_note")), S("NOTE")}).i);
  p.Call("DBCLOSEINDEXES");
  ASSERT_TRUE(p.Call("DBOPENINDEX", {S(Path("u_code")), S(Path("u_note"))}).i);
  auto codes = [&] {
    p.Call("DBPICKORDER", {Int(1)});
    std::vector<uint32_t> v = Walk(a, true);
    p.Call("DBPICKORDER", {Int(2)});
    return v;
  };
  EXPECT_EQ(codes(), (std::vector<uint32_t>{1, 3}));
  auto change = [&](uint32_t r, uint16_t field, const char* value) {
    GoTo(a, r);
    put(field, value);
    Commit(a);
  };
  change(1, 0, "Z");  // X is free now
  EXPECT_EQ(codes(), (std::vector<uint32_t>{3, 1}));
  change(3, 1, "n");  // not a key of the unique order: it stays where it is
  change(2, 1, "m");  // record 2's X is no one's: it comes in
  EXPECT_EQ(codes(), (std::vector<uint32_t>{2, 3, 1}));
  change(2, 1, "k");  // and stays once
  EXPECT_EQ(codes(), (std::vector<uint32_t>{2, 3, 1}));
  EXPECT_EQ(ErrCount(), 0);
}

// Two keys a page (200-character keys), a tree built bottom-up over 200
// records (its right edge holds inner pages with no key of their own, only
// a last child); then the largest keys are changed into the smallest, one
// by one, emptying the right edge page by page, and the keys that come in
// fill the left edge: after every change the order is checked whole.
TEST_F(ModelTest, EmptyingTheRightEdgeOfADeepTree) {
  ASSERT_TRUE(Create("deep", {{"CODE", "C", 4, 0}}));
  a = Open("deep");
  ASSERT_NE(a, nullptr);
  auto put = [&](const std::string& value) {
    Item v = xbtest::Str(value);
    Item* held = CellNew(&v);  // making the record hot evaluates the keys
    ASSERT_EQ(AreaCallFieldPut(a, 0, held), 0);
    CellFree(held);
  };
  std::vector<std::string> codes;
  char b[8];
  for (int i = 1; i <= 200; ++i) {
    snprintf(b, sizeof b, "K%03d", i);
    codes.push_back(b);
    ASSERT_EQ(Append(a), 0);
    put(b);
  }
  ASSERT_TRUE(p.Call("DBMAKEINDEX", {S(Path("deep")), S("CODE + SPACE(196)")}).i);
  auto key = [&](uint32_t r) { return CharKey(codes[r - 1], 200); };
  OrderModel m{"deep", key, [&](uint32_t x, uint32_t y) { return Collate(key(x), key(y)); },
               [&](uint32_t r) { return xbtest::Str(key(r)); }};
  std::vector<uint32_t> all;
  for (uint32_t r = 1; r <= 200; ++r) all.push_back(r);
  CheckOrder(a, 1, m, all, 1, 30, "built");
  for (int i = 200; i >= 101 && !HasFailure(); --i) {
    GoTo(a, uint32_t(i));
    snprintf(b, sizeof b, "A%03d", i);
    codes[size_t(i - 1)] = b;
    put(b);
    Commit(a);
    CheckOrder(a, 1, m, all, 20, 4, "record " + std::to_string(i) + " changed to " + b);
    GoBottom(a);
    EXPECT_EQ(RecNo(a), uint32_t(i - 1)) << "the last key after changing record " << i;
  }
}

// Packing an indexed table rebuilds every order over the renumbered
// records; zapping leaves each order an empty tree whose root is the page
// after the header (the model test appends into emptied orders).
TEST_F(ModelTest, PackAndZapRebuildEveryOrder) {
  Build(900);
  for (uint32_t r = 1; r <= rows.size(); ++r)
    if (r % 3 == 0 || r % 7 == 0) {
      GoTo(a, r);
      ASSERT_EQ(AreaCall<am::Void>(a, AM_DELETE), 0);
      rows[r - 1].deleted = true;
    }
  Commit(a);
  ASSERT_EQ(AreaCall<am::Void>(a, AM_PACK), 0);
  std::vector<Row> kept;
  for (const Row& w : rows)
    if (!w.deleted) kept.push_back(w);
  rows = kept;
  RebuildUnique();
  ASSERT_EQ(RecCount(a), uint32_t(rows.size()));
  CheckAll("packed", true);

  ASSERT_EQ(AreaCall<am::Void>(a, AM_ZAP), 0);
  rows.clear();
  uniq.clear();
  EXPECT_EQ(RecCount(a), 0u);
  p.Call("DBFLUSHAREA");
  for (uint16_t k = 1; k <= kOrders; ++k) {
    SCOPED_TRACE(orders[k - 1].file);
    std::string bytes = OrderFile(a, k);
    ASSERT_EQ(bytes.size(), 2048u) << "the header and one empty root page";
    EXPECT_EQ(L32(bytes, 4), 1024u) << "the root";
    EXPECT_EQ(L32(bytes, 8), 0u) << "no free page";
    EXPECT_EQ(L16(bytes, 1024), 0) << "the root's key count";
    FileTree tree = ReadTree(bytes);
    EXPECT_TRUE(tree.faults.empty()) << tree.faults.front();
    p.Call("DBPICKORDER", {Int(k)});
    EXPECT_EQ(p.Call("DBKEYCOUNT").i, 0);
    GoTop(a);
    EXPECT_TRUE(a->eof && a->bof);
  }
  EXPECT_EQ(ErrCount(), 0);
  CheckAll("zapped", true);
}

}  // namespace
