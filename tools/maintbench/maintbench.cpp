// xbmaintbench: how fast orders are kept up to date. Prints, from one run:
//   - n appends (100,000 by default) to an exclusive table without orders
//     (the baseline), and to the same table with two orders open (a
//     10-character name and a numeric amount);
//   - n key changes: a random record gets a new name and a new amount, so
//     both orders remove one key and insert another;
//   - the same appends and changes in a shared table (each change under the
//     index lock of each order, the header update written after it);
//   - SQLite (the sqlite3 program) doing the same work on a table with two
//     indexes: the inserts and the updates in one transaction, and each in a
//     transaction of its own (synchronous=OFF there, since this run-time
//     does not flush to the disk either: the figures compare the work, not
//     the disk's sync);
// and checks afterwards, outside the timings, that both orders hold every
// record in order. Times are processor time (user + system; sqlite3's is
// its process's, statement parsing included); ratios are of this run.
//   xbmaintbench [--records N] [--dir D]
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "builtins/strings.h"
#include "core/item.h"
#include "dbf/dbf.h"
#include "ntx/ntxdriver.h"
#include "os/os.h"
#include "rdd/rdd.h"
#include "support/tables.h"
#include "support/xbtest.h"
#include "vm/vm.h"

namespace {

double Cpu() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
double ChildrenCpu() {
  rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}
using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Timing {
  double cpu = 0, wall = 0;
};

struct Bench : xbtest::TableProgram {
  std::string dir;

  Bench() { p.RunInits(); }
  std::string Path(const std::string& f) const { return dir + "/" + f; }
  bool Create(const std::string& file) { return NewTable(Path(file), {{"NAME", "C", 10, 0}, {"AMOUNT", "N", 10, 2}}); }
  AreaObj* Open(const std::string& file, bool shared) { return OpenTable(Path(file), nullptr, shared); }
  void Close() { ShutArea(); }
  bool MakeOrders(const std::string& prefix) {
    Item a = p.Call("DBMAKEINDEX", {S(Path(prefix + "_name")), S("NAME")});
    Item b = p.Call("DBMAKEINDEX", {S(Path(prefix + "_amt")), S("AMOUNT")});
    p.Call("DBCLOSEINDEXES");
    Item c = p.Call("DBOPENINDEX", {S(Path(prefix + "_name")), S(Path(prefix + "_amt"))});
    return a.i && b.i && c.i;
  }
  // A field written from a value held in a cell (making the record hot
  // evaluates the keys, which may collect; outside a running frame the
  // stack top is no safe place for the value).
  static uint16_t Put(AreaObj* a, uint16_t pos, Item v) {
    Item* held = CellNew(&v);
    uint16_t s = AreaCallFieldPut(a, pos, held);
    CellFree(held);
    return s;
  }
  // A text made in the return item and held in a cell only for the write
  // (xbtest::Str keeps every string until the instance stops).
  static uint16_t PutName(AreaObj* a, const std::string& name) {
    char* t = NewString(uint32_t(name.size()));
    memcpy(t, name.data(), name.size());
    Item* held = CellNew(RETURN_ITEM);
    ItemSetNil(RETURN_ITEM);
    uint16_t s = AreaCallFieldPut(a, 0, held);
    CellFree(held);
    return s;
  }
};

struct Work {
  std::vector<std::string> names;  // the appended records
  std::vector<double> amounts;
  std::vector<uint32_t> changed;   // the changes: record, new name, new amount
  std::vector<std::string> newNames;
  std::vector<double> newAmounts;
};

std::string Name(std::mt19937& rng) {
  char b[16];
  snprintf(b, sizeof b, "K%09u", unsigned(rng() % 1000000000u));
  return b;
}
double Amount(std::mt19937& rng) { return double(int32_t(rng() % 20000001) - 10000000) / 100.0; }

Timing Appends(Bench& b, AreaObj* a, const Work& w) {
  Timing t;
  double c0 = Cpu();
  auto w0 = Clock::now();
  for (size_t i = 0; i < w.names.size(); ++i) {
    AreaCall<am::AppendFn>(a, AM_APPEND, 1);
    Bench::PutName(a, w.names[i]);
    Bench::Put(a, 1, xbtest::Dbl(w.amounts[i], 10, 2));
    if (AsDbf(a)->shared) AreaCall<am::UnlockFn>(a, AM_UNLOCK, uint32_t(0));
  }
  AreaCall<am::Void>(a, AM_RECORDCOMMIT);
  t.cpu = Cpu() - c0;
  t.wall = Since(w0);
  (void)b;
  return t;
}

Timing Changes(AreaObj* a, const Work& w) {
  Timing t;
  bool shared = AsDbf(a)->shared;
  double c0 = Cpu();
  auto w0 = Clock::now();
  for (size_t i = 0; i < w.changed.size(); ++i) {
    AreaCall<am::GoToFn>(a, AM_GOTO, w.changed[i]);
    if (shared) {
      AreaLockRec r = {w.changed[i], LOCK_RECORD_ONLY, 0};
      AreaCall<am::LockFn>(a, AM_LOCK, &r);
    }
    Bench::PutName(a, w.newNames[i]);
    Bench::Put(a, 1, xbtest::Dbl(w.newAmounts[i], 10, 2));
  }
  AreaCall<am::Void>(a, AM_RECORDCOMMIT);
  if (shared) AreaCall<am::UnlockFn>(a, AM_UNLOCK, uint32_t(0));
  t.cpu = Cpu() - c0;
  t.wall = Since(w0);
  return t;
}

// Both orders hold every record in order, with the record's current key.
bool Verify(Bench& b, AreaObj* a, const std::vector<std::string>& names, const std::vector<double>& amounts,
            std::string* why) {
  for (int order = 1; order <= 2; ++order) {
    b.p.Call("DBPICKORDER", {xbtest::Int(order)});
    AreaCall<am::Void>(a, AM_GOTOP);
    size_t seen = 0;
    uint32_t prev = 0;
    while (!a->eof) {
      uint32_t r = AsDbf(a)->recNo;
      if (prev) {
        bool inOrder = order == 1 ? StrCompare(names[prev - 1].data(), names[r - 1].data(), 10, 10) <= 0
                                  : amounts[prev - 1] <= amounts[r - 1];
        if (!inOrder) {
          *why = "order " + std::to_string(order) + ": record " + std::to_string(prev) + " [" + names[prev - 1] + " " +
                 std::to_string(amounts[prev - 1]) + "] before record " + std::to_string(r) + " [" + names[r - 1] + " " +
                 std::to_string(amounts[r - 1]) + "]";
          return false;
        }
      }
      prev = r;
      ++seen;
      AreaCall<am::SkipFn>(a, AM_SKIP, int32_t(1));
    }
    if (seen != names.size()) {
      *why = "order " + std::to_string(order) + " holds " + std::to_string(seen) + " keys of " +
             std::to_string(names.size());
      return false;
    }
  }
  return true;
}

// Runs a script through sqlite3; its processor time (the child's).
bool Sqlite(const std::string& db, const std::string& script, Timing* t) {
  double c0 = ChildrenCpu();
  auto w0 = Clock::now();
  std::string cmd = "sqlite3 " + db + " < " + script + " > " + script + ".out 2>&1";
  int rc = system(cmd.c_str());
  t->cpu = ChildrenCpu() - c0;
  t->wall = Since(w0);
  return rc == 0;
}

void WriteSql(const std::string& file, const std::string& head, const std::vector<std::string>& statements,
              bool oneTransaction) {
  std::ofstream out(file);
  out << head;
  if (oneTransaction) out << "BEGIN;\n";
  for (const std::string& s : statements) out << s << "\n";
  if (oneTransaction) out << "COMMIT;\n";
}

void Row(const char* what, const Timing& t, const char* vs = nullptr, double base = 0) {
  if (vs && base > 0)
    printf("%-58s %9.3f %9.3f %8.2f  (vs %s)\n", what, t.cpu, t.wall, t.cpu / base, vs);
  else
    printf("%-58s %9.3f %9.3f\n", what, t.cpu, t.wall);
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t n = 100000;
  std::string dir = "maintbench.tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--records")) n = uint32_t(atol(argv[i + 1]));
    if (!strcmp(argv[i], "--dir")) dir = argv[i + 1];
  }
  if (n < 100) n = 100;
  DirCreate(dir.c_str());
  Bench b;
  b.dir = dir;

  std::mt19937 rng(20261218);
  Work w;
  for (uint32_t i = 0; i < n; ++i) {
    w.names.push_back(Name(rng));
    w.amounts.push_back(Amount(rng));
  }
  for (uint32_t i = 0; i < n; ++i) {
    w.changed.push_back(1 + rng() % n);
    w.newNames.push_back(Name(rng));
    w.newAmounts.push_back(Amount(rng));
  }
  std::vector<std::string> finalNames = w.names;
  std::vector<double> finalAmounts = w.amounts;
  for (uint32_t i = 0; i < n; ++i) {
    finalNames[w.changed[i] - 1] = w.newNames[i];
    finalAmounts[w.changed[i] - 1] = w.newAmounts[i];
  }

  bool ok = true;
  std::string why;
  // Without orders.
  if (!b.Create("plain")) {
    fprintf(stderr, "the table could not be made in %s\n", dir.c_str());
    return 1;
  }
  AreaObj* a = b.Open("plain", false);
  Timing plain = Appends(b, a, w);
  b.Close();

  // Two orders, exclusive.
  Timing excl, exclChanges;
  if (!b.Create("excl")) return 1;
  a = b.Open("excl", false);
  if (!b.MakeOrders("excl")) return 1;
  excl = Appends(b, a, w);
  if (!Verify(b, a, w.names, w.amounts, &why)) {
    fprintf(stderr, "exclusive appends: %s\n", why.c_str());
    ok = false;
  }
  exclChanges = Changes(a, w);
  if (!Verify(b, a, finalNames, finalAmounts, &why)) {
    fprintf(stderr, "exclusive: %s\n", why.c_str());
    ok = false;
  }
  b.Close();

  // Two orders, shared.
  Timing shAppends, shChanges;
  if (!b.Create("shared")) return 1;
  a = b.Open("shared", false);
  if (!b.MakeOrders("shared")) return 1;
  b.Close();
  a = b.Open("shared", true);
  b.p.Call("DBOPENINDEX", {b.S(b.Path("shared_name")), b.S(b.Path("shared_amt"))});
  shAppends = Appends(b, a, w);
  if (!Verify(b, a, w.names, w.amounts, &why)) {
    fprintf(stderr, "shared appends: %s\n", why.c_str());
    ok = false;
  }
  shChanges = Changes(a, w);
  if (!Verify(b, a, finalNames, finalAmounts, &why)) {
    fprintf(stderr, "shared: %s\n", why.c_str());
    ok = false;
  }
  b.Close();

  // SQLite.
  std::vector<std::string> inserts, updates;
  char buf[128];
  for (uint32_t i = 0; i < n; ++i) {
    snprintf(buf, sizeof buf, "INSERT INTO t VALUES('%s',%.2f);", w.names[i].c_str(), w.amounts[i]);
    inserts.push_back(buf);
    snprintf(buf, sizeof buf, "UPDATE t SET name='%s', amount=%.2f WHERE rowid=%u;", w.newNames[i].c_str(),
             w.newAmounts[i], w.changed[i]);
    updates.push_back(buf);
  }
  const std::string schema =
      "PRAGMA synchronous=OFF;\nCREATE TABLE t(name TEXT, amount REAL);\n"
      "CREATE INDEX tn ON t(name);\nCREATE INDEX ta ON t(amount);\n";
  const std::string pragma = "PRAGMA synchronous=OFF;\n";
  std::string db1 = b.Path("one.sqlite"), db2 = b.Path("each.sqlite");
  remove(db1.c_str());
  remove(db2.c_str());
  WriteSql(b.Path("ins1.sql"), schema, inserts, true);
  WriteSql(b.Path("insn.sql"), schema, inserts, false);
  WriteSql(b.Path("upd1.sql"), pragma, updates, true);
  WriteSql(b.Path("updn.sql"), pragma, updates, false);
  Timing sIns1, sInsN, sUpd1, sUpdN;
  bool sq = Sqlite(db1, b.Path("ins1.sql"), &sIns1) && Sqlite(db2, b.Path("insn.sql"), &sInsN) &&
            Sqlite(db1, b.Path("upd1.sql"), &sUpd1) && Sqlite(db2, b.Path("updn.sql"), &sUpdN);

  printf("records %u; processor and wall seconds of one run\n", n);
  printf("%-58s %9s %9s %8s\n", "what", "cpu", "wall", "ratio");
  Row("appends, no orders (exclusive)", plain);
  Row("appends, two orders (exclusive)", excl, "no orders", plain.cpu);
  Row("key changes, two orders (exclusive)", exclChanges);
  Row("appends, two orders (shared)", shAppends, "exclusive", excl.cpu);
  Row("key changes, two orders (shared)", shChanges, "exclusive", exclChanges.cpu);
  if (sq) {
    Row("sqlite3: inserts, two indexes, one transaction", sIns1);
    Row("sqlite3: inserts, two indexes, a transaction each", sInsN);
    Row("sqlite3: updates, two indexes, one transaction", sUpd1);
    Row("sqlite3: updates, two indexes, a transaction each", sUpdN);
    printf("ratios to sqlite3 (processor time):\n");
    Row("  appends, exclusive", excl, "sqlite3 one transaction", sIns1.cpu);
    Row("  appends, shared", shAppends, "sqlite3 a transaction each", sInsN.cpu);
    Row("  key changes, exclusive", exclChanges, "sqlite3 one transaction", sUpd1.cpu);
    Row("  key changes, shared", shChanges, "sqlite3 a transaction each", sUpdN.cpu);
  } else {
    printf("sqlite3 did not run (scripts/install-deps installs it)\n");
  }
  printf("checks: both orders %s\n", ok ? "hold every record in order" : "WRONG");
  for (const char* f : {"plain.dbf", "excl.dbf", "excl_name.ntx", "excl_amt.ntx", "shared.dbf", "shared_name.ntx",
                        "shared_amt.ntx", "one.sqlite", "each.sqlite", "ins1.sql", "insn.sql", "upd1.sql", "updn.sql",
                        "ins1.sql.out", "insn.sql.out", "upd1.sql.out", "updn.sql.out"})
    remove(b.Path(f).c_str());
  DirRemove(dir.c_str());
  return ok ? 0 : 1;
}
