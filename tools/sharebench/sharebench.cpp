// xbsharebench: how fast shared tables go. Prints, from one run:
//   - appends to an exclusive table (the baseline of the appends);
//   - appends to a shared table by one process (each one under the header
//     lock, written at once, its record locked);
//   - appends by four processes at once to one shared table, and a check that
//     every record is there exactly once;
//   - reading 100,000 memo texts of 1 KB through the memo field, beside
//     reading the memo file from start to end (the baseline of the reads).
// The driver is reached as the database functions reach it (the work-area
// methods), in a run-time instance of the test harness; the four appenders
// are this program started again with XB_BENCH_ROLE=append.
//   xbsharebench [--records N] [--memos N] [--dir D]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/item.h"
#include "dbf/dbf.h"
#include "os/os.h"
#include "rdd/rdd.h"
#include "support/child.h"
#include "support/tables.h"
#include "support/xbtest.h"
#include "vm/vm.h"

namespace {

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Bench : xbtest::TableProgram {
  Bench() { p.RunInits(); }
  bool Create(const std::string& file, bool memo) {
    std::vector<F> fields = {{"WHO", "C", 2, 0}, {"SEQ", "N", 8, 0}, {"NAME", "C", 20, 0}};
    if (memo) fields.push_back({"NOTE", "M", 10, 0});
    return NewTable(file, fields);
  }
  AreaObj* Open(const std::string& file, bool shared) { return OpenTable(file, nullptr, shared); }
  void Close() { ShutArea(); }
  static uint16_t Put(AreaObj* a, uint16_t pos, Item v) {
    Item* slot = StackPushRaw();
    *slot = v;
    uint16_t s = AreaCall<am::FieldPutFn>(a, AM_FIELDPUT, pos, slot);
    StackPop();
    return s;
  }
  // Appends n records tagged who; false on the first failure.
  bool Append(AreaObj* a, const std::string& who, int n) {
    Item tag = S(who), name = S("a name of twenty ch.");
    for (int i = 1; i <= n; ++i) {
      if (AreaCall<am::AppendFn>(a, AM_APPEND, 1)) return false;
      if (Put(a, 0, tag) || Put(a, 1, xbtest::Int(i)) || Put(a, 2, name)) return false;
    }
    return AreaCall<am::Void>(a, AM_RECORDCOMMIT) == 0;
  }
};

std::string Env(const char* n) {
  const char* v = getenv(n);
  return v ? v : "";
}

int AppendRole() {
  Bench b;
  AreaObj* a = b.Open(Env("XB_BENCH_FILE"), true);
  if (!a) return 2;
  // Start together: wait for the go file.
  std::string go = Env("XB_BENCH_GO");
  for (int i = 0; i < 20000; ++i) {
    if (FILE* f = fopen(go.c_str(), "rb")) {
      fclose(f);
      break;
    }
    xbtest::SleepMs(1);
  }
  bool ok = b.Append(a, Env("XB_BENCH_WHO"), atoi(Env("XB_BENCH_COUNT").c_str()));
  b.Close();
  return ok ? 0 : 3;
}

// Every (WHO, SEQ) of the table once, and count records.
bool CheckTable(Bench& b, const std::string& file, size_t count, const std::vector<std::string>& tags, int each) {
  AreaObj* a = b.Open(file, false);
  if (!a) return false;
  DbfArea* d = AsDbf(a);
  std::set<std::string> seen;
  uint32_t n = 0;
  AreaCall<am::RecCountFn>(a, AM_RECCOUNT, &n);
  for (uint32_t r = 1; r <= n; ++r) {
    AreaCall<am::GoToFn>(a, AM_GOTO, r);
    uint8_t* rec = nullptr;
    AreaCall<am::RecordBufferFn>(a, AM_RECORDBUFFER, &rec);
    seen.insert(std::string(reinterpret_cast<char*>(rec) + 1, 10));
  }
  (void)d;
  b.Close();
  if (n != count || seen.size() != count) return false;
  for (const std::string& t : tags)
    for (int i = 1; i <= each; i += each / 7 + 1) {
      char key[16];
      snprintf(key, sizeof key, "%-2s%8d", t.c_str(), i);
      if (!seen.count(key)) return false;
    }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  OsSetArgs(argc, argv);
  if (Env("XB_BENCH_ROLE") == "append") return AppendRole();
  int records = 20000, memos = 100000;
  std::string dir = "sharebench-files";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--records")) records = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--memos")) memos = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--dir")) dir = argv[i + 1];
  }
  DirCreate(dir.c_str());
  Bench b;
  auto path = [&](const char* n) { return dir + "/" + n; };

  // Exclusive appends: the baseline.
  b.Create(path("excl"), false);
  AreaObj* a = b.Open(path("excl"), false);
  auto t = Clock::now();
  bool ok = a && b.Append(a, "X", records * 5);
  b.Close();
  double excl = records * 5 / Since(t);
  printf("exclusive appends, 1 process   %10.0f records/s%s\n", excl, ok ? "" : "  FAILED");

  // Shared appends by one process.
  b.Create(path("one"), false);
  a = b.Open(path("one"), true);
  t = Clock::now();
  ok = a && b.Append(a, "A", records);
  b.Close();
  double one = records / Since(t);
  ok = ok && CheckTable(b, path("one"), size_t(records), {"A"}, records);
  printf("shared appends, 1 process      %10.0f records/s  (%.2f of exclusive)%s\n", one, one / excl,
         ok ? "" : "  FAILED");

  // Shared appends by four processes at once.
  b.Create(path("four"), false);
  std::string go = path("four.go");
  remove(go.c_str());
  const char* tags[] = {"P1", "P2", "P3", "P4"};
  int each = records / 4;
  xbtest::Child kids[4];
  bool started = true;
  for (int i = 0; i < 4; ++i)
    started = started && xbtest::ChildStart(&kids[i], "-", {"XB_BENCH_ROLE=append", "XB_BENCH_FILE=" + path("four"),
                                                            "XB_BENCH_GO=" + go, std::string("XB_BENCH_WHO=") + tags[i],
                                                            "XB_BENCH_COUNT=" + std::to_string(each)});
  xbtest::SleepMs(300);  // let them open the table
  if (FILE* f = fopen(go.c_str(), "wb")) fclose(f);
  t = Clock::now();
  int bad = 0;
  for (xbtest::Child& k : kids) bad += xbtest::ChildWait(&k, 300000) != 0;
  double four = 4.0 * each / Since(t);
  ok = started && bad == 0 && CheckTable(b, path("four"), size_t(4 * each), {"P1", "P2", "P3", "P4"}, each);
  printf("shared appends, 4 processes    %10.0f records/s  (%.2f of one process), all present: %s\n", four,
         four / one, ok ? "yes" : "NO");

  // Memos of 1 KB: written, read through the field, and the file read whole.
  b.Create(path("memo"), true);
  a = b.Open(path("memo"), false);
  std::string text(1024, 'm');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
  Item note = b.S(text);
  t = Clock::now();
  ok = a != nullptr;
  for (int i = 1; ok && i <= memos; ++i)
    ok = AreaCall<am::AppendFn>(a, AM_APPEND, 1) == 0 && Bench::Put(a, 3, note) == 0;
  double written = memos / Since(t);
  t = Clock::now();
  size_t bytes = 0;
  for (int i = 1; ok && i <= memos; ++i) {
    AreaCall<am::GoToFn>(a, AM_GOTO, uint32_t(i));
    Item* v = StackPushRaw();
    ItemSetNil(v);
    ok = AreaFieldRead(a, 3, v) == 0 && ItemStrLen(v) == 1024 && memcmp(ItemStrText(v), text.data(), 16) == 0;
    bytes += ItemStrLen(v);
    StackPop();
  }
  double readRate = memos / Since(t);
  double readMb = bytes / 1048576.0 / Since(t);
  b.Close();
  // The baseline: the memo file read sequentially in 64 KB pieces.
  t = Clock::now();
  size_t fileBytes = 0;
  if (FILE* f = fopen(path("memo.dbt").c_str(), "rb")) {
    std::vector<char> buf(65536);
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) fileBytes += n;
    fclose(f);
  }
  double fileMb = fileBytes / 1048576.0 / Since(t);
  printf("memo writes of 1 KB            %10.0f memos/s%s\n", written, ok ? "" : "  FAILED");
  printf("memo reads of 1 KB             %10.0f memos/s  (%.1f MB/s of text; the file read whole: %.1f MB/s, "
         "%.2f of it)\n",
         readRate, readMb, fileMb, readMb / fileMb);
  return ok ? 0 : 1;
}
