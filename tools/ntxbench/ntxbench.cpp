// The index benchmark: on an embedded run-time instance it writes a table of
// n records (1,000,000 by default) with a 10-character key, then measures in
// the same run:
//   - the baseline: sorting the same (key, record) pairs in memory with the
//     collation, plus writing a file of the index's size sequentially;
//   - building an index on the key field (DBMAKEINDEX), and on an expression;
//   - 100,000 seeks of random keys through the controlling order, checked;
//   - SQLite (the sqlite3 program) answering 100,000 indexed point lookups of
//     the same keys over the same rows (a join of a probe table on the
//     indexed key, timed by sqlite3 itself);
//   - a full skip through the order, beside a full physical skip.
// Ratios are against the baselines of this run; times are processor time
// (user + system), sqlite3's as its own timer reports it. Not a test: built,
// never run by ctest.
//
//   xbntxbench [records]
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "builtins/strings.h"
#include "core/item.h"
#include "core/rt.h"
#include "core/symbols.h"
#include "dbf/dbf.h"
#include "dbf/sort.h"
#include "ntx/ntxdriver.h"
#include "rdd/rdd.h"
#include "vm/vm.h"

namespace {

// Processor time of this process (user + system): the machine may be shared
// with other work, and wall time would count their share too.
double Now() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Calls a run-time function with string, logical or NIL arguments.
struct Arg {
  enum { NIL, STR, LOG } kind;
  std::string s;
  bool b;
};
Arg S(const std::string& s) { return {Arg::STR, s, false}; }
Arg L(bool b) { return {Arg::LOG, "", b}; }
Arg N() { return {Arg::NIL, "", false}; }

Item Call(const char* name, std::vector<Arg> args) {
  PushSymbol(SymbolFind(name));
  PushNil();
  for (const Arg& a : args) {
    if (a.kind == Arg::STR)
      PushString(a.s.data(), uint32_t(a.s.size()));
    else if (a.kind == Arg::LOG)
      PushLogical(a.b);
    else
      PushNil();
  }
  DoCall(uint16_t(args.size()));
  Item r = *RETURN_ITEM;
  ItemSetNil(RETURN_ITEM);
  return r;
}

void WriteTable(const char* file, const std::vector<std::string>& keys) {
  uint32_t n = uint32_t(keys.size());
  const uint32_t recLen = 1 + 10 + 10, headerLen = 32 + 2 * 32 + 2;
  std::string h(32, '\0');
  h[0] = 3;
  h[1] = 124;
  h[2] = 1;
  h[3] = 1;
  memcpy(&h[4], &n, 4);
  memcpy(&h[8], &headerLen, 2);
  memcpy(&h[10], &recLen, 2);
  for (const char* f : {"NAME", "AMOUNT"}) {
    std::string d(32, '\0');
    memcpy(&d[0], f, strlen(f));
    d[11] = f[0] == 'N' ? 'C' : 'N';
    d[16] = 10;
    h += d;
  }
  h += "\x0D";
  h += '\0';
  std::string body;
  body.reserve(size_t(n) * recLen + 1);
  char num[16];
  for (uint32_t i = 0; i < n; ++i) {
    body += ' ';
    body += keys[i];
    snprintf(num, sizeof num, "%10u", i + 1);
    body += num;
  }
  body += '\x1A';
  std::ofstream out(file, std::ios::binary);
  out << h << body;
}

long FileSize(const char* file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  return in ? long(in.tellg()) : -1;
}

// SQLite's time for the lookups, read from its own timer ("Run Time: real").
double SqliteLookups(const std::vector<std::string>& keys, const std::vector<std::string>& probes, bool* ok) {
  *ok = false;
  {
    std::ofstream t("bench_rows.csv");
    for (size_t i = 0; i < keys.size(); ++i) t << keys[i] << "," << i + 1 << "\n";
    std::ofstream p("bench_probes.csv");
    for (const std::string& k : probes) p << k << "\n";
    std::ofstream s("bench_setup.sql");
    s << "CREATE TABLE t(key TEXT, rec INTEGER);\nCREATE TABLE p(key TEXT);\n.mode csv\n"
         ".import bench_rows.csv t\n.import bench_probes.csv p\nCREATE INDEX tk ON t(key);\n";
    std::ofstream q("bench_query.sql");
    // p drives the loop: one indexed lookup of t per probe.
    q << "SELECT count(*), sum(t.rec) FROM p CROSS JOIN t ON t.key = p.key;\n.timer on\n"
         "SELECT count(*), sum(t.rec) FROM p CROSS JOIN t ON t.key = p.key;\n";
  }
  remove("bench.sqlite");
  if (system("sqlite3 bench.sqlite < bench_setup.sql > bench_sqlite.out 2>&1") != 0) return 0;
  if (system("sqlite3 bench.sqlite < bench_query.sql > bench_sqlite.out 2>&1") != 0) return 0;
  std::ifstream in("bench_sqlite.out");
  // "Run Time: real R user U sys S": its processor time, as ours is measured.
  double cpu = 0;
  for (std::string line; std::getline(in, line);) {
    size_t u = line.find(" user "), sy = line.find(" sys ");
    if (line.find("Run Time:") != std::string::npos && u != std::string::npos && sy != std::string::npos) {
      cpu = atof(line.c_str() + u + 6) + atof(line.c_str() + sy + 5);
      *ok = true;
    }
  }
  return cpu;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t n = argc > 1 ? uint32_t(atol(argv[1])) : 1000000;
  if (n < 1000) n = 1000;
  const uint32_t probesWanted = 100000;
  g_rtEmbedded = true;
  if (RtStart(xb_symbols, xb_symbols + xb_symbolCount - 1) != 0) {
    fprintf(stderr, "the run-time did not start\n");
    return 1;
  }
  RtRunInits();

  std::mt19937 rng(20240601);
  std::vector<std::string> keys(n);
  char buf[16];
  for (uint32_t i = 0; i < n; ++i) {
    snprintf(buf, sizeof buf, "K%09u", uint32_t(rng() % 1000000000u));
    keys[i] = buf;
  }
  WriteTable("bench.dbf", keys);
  std::vector<std::string> probes;
  std::vector<uint32_t> probeRecs;
  for (uint32_t i = 0; i < probesWanted; ++i) {
    uint32_t r = uint32_t(rng() % n);
    probes.push_back(keys[r]);
    probeRecs.push_back(r + 1);
  }

  // Building.
  Call("DBOPENAREA", {L(false), S("DBFNTX"), S("bench.dbf"), N(), L(false), L(false)});
  AreaObj* area = AreaCurrent();
  if (!area) {
    fprintf(stderr, "the table did not open\n");
    return 1;
  }
  double t0 = Now();
  Item built = Call("DBMAKEINDEX", {S("bench_expr"), S("UPPER(NAME)")});
  double buildExpr = Now() - t0;
  t0 = Now();
  built = Call("DBMAKEINDEX", {S("bench"), S("NAME")});
  double buildField = Now() - t0;
  if (built.type != IT_LOGICAL || !built.i) {
    fprintf(stderr, "the index was not built\n");
    return 1;
  }
  long indexSize = FileSize("bench.ntx");

  // The baseline: the same pairs sorted in memory, and a sequential write of
  // a file of the index's size.
  std::vector<std::pair<std::string, uint32_t>> pairs(n);
  for (uint32_t i = 0; i < n; ++i) pairs[i] = {keys[i], i + 1};
  t0 = Now();
  std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    int c = StrCompare(a.first.data(), b.first.data(), 10, 10);
    return c != 0 ? c < 0 : a.second < b.second;
  });
  double sortTime = Now() - t0;
  // The record sorter alone on the same pairs.
  t0 = Now();
  {
    Sorter so;
    SortInit(&so, n, 14, 2, kSortPageSize);
    SortSetKey(&so, 0, 0, 10, SK_LOCAL);
    SortSetKey(&so, 1, 10, 4, SK_INT32 | SK_LOCAL);
    char rec[14];
    for (uint32_t i = 0; i < n; ++i) {
      memcpy(rec, keys[i].data(), 10);
      uint32_t r = i + 1;
      memcpy(rec + 10, &r, 4);
      SortAdd(&so, rec);
    }
    SortFlushInput(&so);
    SortOutput(&so, [](void*, const uint8_t*) -> uint16_t { return 0; }, nullptr);
    SortFree(&so);
  }
  double sorterTime = Now() - t0;
  t0 = Now();
  {
    std::vector<char> page(1024, 'x');
    FILE* f = fopen("bench_seq.bin", "wb");
    for (long done = 0; done < indexSize; done += 1024) fwrite(page.data(), 1, 1024, f);
    fclose(f);
  }
  double writeTime = Now() - t0;

  // Seeks.
  uint32_t wrong = 0;
  t0 = Now();
  for (uint32_t i = 0; i < probesWanted; ++i) {
    char* p = NewString(10);
    memcpy(p, probes[i].data(), 10);
    Item* key = CellNew(RETURN_ITEM);
    AreaCall<am::SeekFn>(area, AM_SEEK, int32_t(0), key, int32_t(0));
    CellFree(key);
    DbfArea* a = AsDbf(area);
    if (!area->found || keys[a->recNo - 1] != probes[i]) ++wrong;
  }
  double seekTime = Now() - t0;
  (void)probeRecs;

  // Skipping through the order and physically.
  t0 = Now();
  AreaCall<am::Void>(area, AM_GOTOP);
  uint32_t ordered = 0;
  std::string prev;
  uint32_t outOfOrder = 0;
  while (!area->eof) {
    ++ordered;
    AreaCall<am::SkipFn>(area, AM_SKIP, int32_t(1));
  }
  double orderedSkip = Now() - t0;
  // Order check outside the timing: the keys visited are ascending.
  AreaCall<am::Void>(area, AM_GOTOP);
  for (uint32_t k = 0; k < 2000 && !area->eof; ++k) {
    const std::string& cur = keys[AsDbf(area)->recNo - 1];
    if (!prev.empty() && StrCompare(prev.data(), cur.data(), 10, 10) > 0) ++outOfOrder;
    prev = cur;
    AreaCall<am::SkipFn>(area, AM_SKIP, int32_t(1));
  }
  Call("DBPICKORDER", {S("")});
  t0 = Now();
  AreaCall<am::Void>(area, AM_GOTOP);
  uint32_t physical = 0;
  while (!area->eof) {
    ++physical;
    AreaCall<am::SkipFn>(area, AM_SKIP, int32_t(1));
  }
  double physicalSkip = Now() - t0;
  Call("DBSHUTAREA", {});

  bool sqliteOk = false;
  double sqliteTime = SqliteLookups(keys, probes, &sqliteOk);

  printf("records %u, index file %ld bytes\n", n, indexSize);
  printf("%-44s %10s %10s\n", "what", "seconds", "ratio");
  double base = sortTime + writeTime;
  printf("%-44s %10.3f %10s\n", "baseline: sort the pairs in memory", sortTime, "");
  printf("%-44s %10.3f %10s\n", "baseline: write the index size sequentially", writeTime, "");
  printf("%-44s %10.3f %10.2f\n", "the record sorter alone (vs the sort)", sorterTime, sorterTime / sortTime);
  printf("%-44s %10.3f %10.2f\n", "build, key field (vs sort + write)", buildField, buildField / base);
  printf("%-44s %10.3f %10.2f\n", "build, key UPPER(NAME) (vs sort + write)", buildExpr, buildExpr / base);
  if (sqliteOk) {
    printf("%-44s %10.3f %10s\n", "sqlite3: 100,000 indexed lookups", sqliteTime, "");
    printf("%-44s %10.3f %10.2f\n", "100,000 seeks (vs sqlite3)", seekTime, seekTime / sqliteTime);
  } else {
    printf("%-44s %10.3f %10s\n", "100,000 seeks (sqlite3 not available)", seekTime, "");
  }
  printf("%-44s %10.3f %10s\n", "full physical skip", physicalSkip, "");
  printf("%-44s %10.3f %10.2f\n", "full skip through the order (vs physical)", orderedSkip, orderedSkip / physicalSkip);
  printf("checks: %u of %u seeks wrong, %u keys visited in order of %u, %u physical, %u out of order\n", wrong,
         probesWanted, ordered, n, physical, outOfOrder);
  for (const char* f : {"bench.dbf", "bench.ntx", "bench_expr.ntx", "bench_seq.bin", "bench_rows.csv",
                        "bench_probes.csv", "bench_setup.sql", "bench_query.sql", "bench_sqlite.out", "bench.sqlite"})
    remove(f);
  RtStop(0);
  return wrong || ordered != n || outOfOrder ? 1 : 0;
}
