// xbcrun: compiled programs against hand-written pcode. The loop, fib and
// array programs of progs.prg (compiled by xbc twice: with LINE markers, as
// programs are normally built, and with --no-line) and of hand.xpc (the same
// programs written by hand) are linked into this program's image; each runs
// on an embedded run-time instance, and the table gives, per program, the
// instructions executed, the best processor time of five (the versions take
// turns) and the time relative to the
// hand-written version in the same run. The results of the three versions
// must agree. Not a test: built, never run by ctest.
//
//   xbcrun [scale]     scale multiplies the sizes (default 1)
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/item.h"
#include "core/rt.h"
#include "core/symbols.h"
#include "vm/vm.h"

namespace {

OpHandler s_real[256];
uint64_t s_count = 0;

template <int N>
uint16_t Counting() {
  ++s_count;
  return s_real[N]();
}

template <int... N>
void InstallCounters(std::integer_sequence<int, N...>) {
  ((g_ops[N] = &Counting<N>), ...);
}

double Result(int32_t n, DynSym* sym) {
  PushSymbol(sym);
  PushNil();
  PushLong(n);
  DoCall(1);
  double r = RETURN_ITEM->type == IT_INTEGER ? RETURN_ITEM->i : RETURN_ITEM->d;
  ItemSetNil(RETURN_ITEM);
  return r;
}

struct Run {
  uint64_t instructions = 0;
  double seconds = 1e30;
  double result = 0;
  bool ok = false;
};

// The instruction count of one call (every dispatch-table entry replaced by
// a counting trampoline, every instruction sent through the table) and its
// result.
void Count(Run& r, DynSym* sym, int32_t n) {
  for (int i = 0; i < 256; ++i) s_real[i] = g_ops[i];
  InstallCounters(std::make_integer_sequence<int, 256>{});
  s_count = 0;
  g_vmTableOnly = true;  // the execution loop would run the common instructions itself
  r.result = Result(n, sym);
  g_vmTableOnly = false;
  r.instructions = s_count;
  for (int i = 0; i < 256; ++i) g_ops[i] = s_real[i];
}

// One timed call (processor time: the machine may be busy with others); the
// best of all is kept, and every result must be the counted one.
void Time(Run& r, DynSym* sym, int32_t n) {
  std::clock_t t0 = std::clock();
  double result = Result(n, sym);
  double s = double(std::clock() - t0) / CLOCKS_PER_SEC;
  if (s < r.seconds) r.seconds = s;
  if (result != r.result) r.ok = false;
}

}  // namespace

int main(int argc, char** argv) {
  double scale = argc > 1 ? atof(argv[1]) : 1.0;
  if (scale <= 0) scale = 1.0;
  g_rtEmbedded = true;
  if (RtStart(xb_symbols, xb_symbols + xb_symbolCount - 1) != 0) {
    fprintf(stderr, "the run-time did not start\n");
    return 1;
  }
  RtRunInits();

  struct Program {
    const char* what;
    const char* names[3];  // hand-written, compiled, compiled without LINE
    int32_t n;
  } programs[] = {
      {"loop: sum of 1..n", {"HLOOP", "CLOOP", "NLOOP"}, int32_t(3000000 * scale)},
      {"fib: recursive fib(n)", {"HFIB", "CFIB", "NFIB"}, int32_t(25 + (scale > 1 ? 2 : 0))},
      {"array: n stores and reads", {"HARRAY", "CARRAY", "NARRAY"}, int32_t(1500000 * scale)},
  };
  const char* versions[3] = {"hand-written", "compiled", "compiled --no-line"};
  int status = 0;
  printf("%-26s %-19s %9s %12s %9s %8s\n", "program", "version", "n", "instructions", "cpu s", "ratio");
  for (const Program& p : programs) {
    Run runs[3];
    DynSym* syms[3];
    for (int v = 0; v < 3; ++v) {
      syms[v] = SymbolFind(p.names[v]);
      if (!syms[v] || !syms[v]->func) {
        fprintf(stderr, "no procedure %s\n", p.names[v]);
        return 1;
      }
      Count(runs[v], syms[v], p.n);
      runs[v].ok = true;
    }
    // The versions take turns, so that a change of load hits all of them.
    for (int round = 0; round < 5; ++round)
      for (int v = 0; v < 3; ++v) Time(runs[v], syms[v], p.n);
    for (int v = 0; v < 3; ++v) {
      const Run& r = runs[v];
      printf("%-26s %-19s %9d %12llu %9.3f %8.2f\n", v == 0 ? p.what : "", versions[v], p.n,
             (unsigned long long)r.instructions, r.seconds, r.seconds / runs[0].seconds);
      if (!r.ok || r.result != runs[0].result) {
        fprintf(stderr, "%s gave %.0f, %s gave %.0f\n", p.names[v], r.result, p.names[0], runs[0].result);
        status = 1;
      }
    }
  }
  printf("ratio: time relative to the hand-written version in this run (1.00 = as fast)\n");
  RtStop(0);
  return status;
}
