// The VM benchmark: runs the loops of bench.xpc (linked into this program
// through the image xbasm generates) on an embedded run-time instance and
// prints, for each, the instructions it executed, the time, the instructions
// per second, and its speed relative to the counting loop of the same run.
//
// Instructions are counted exactly in a separate run of the same loop with
// every dispatch-table entry replaced by a counting trampoline and every
// instruction sent through the table; the timed run uses the real loop. Not a test: built, never run by ctest.
//
//   xbbench [scale]     scale multiplies the loop sizes (default 1)
#include <chrono>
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

// Calls NAME(n) and returns the result as an integer.
int32_t Run(DynSym* sym, int32_t n) {
  PushSymbol(sym);
  PushNil();
  PushLong(n);
  DoCall(1);
  int32_t r = RETURN_ITEM->type == IT_INTEGER ? RETURN_ITEM->i : int32_t(RETURN_ITEM->d);
  ItemSetNil(RETURN_ITEM);
  return r;
}

struct Bench {
  const char* name;
  const char* what;
  int32_t n;
  uint64_t instructions = 0;
  double seconds = 0;
  int32_t result = 0;
};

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

  Bench benches[] = {
      {"COUNTLOOP", "for i := 1 to n", int32_t(3000000 * scale)},
      {"FIB", "recursive fib(n)", int32_t(25 + (scale > 1 ? 2 : 0))},
      {"LOCALLOOP", "n passes over four locals", int32_t(1500000 * scale)},
  };
  for (Bench& b : benches) {
    DynSym* sym = SymbolFind(b.name);
    if (!sym || !sym->func) {
      fprintf(stderr, "no procedure %s\n", b.name);
      return 1;
    }
    // Counting run.
    for (int i = 0; i < 256; ++i) s_real[i] = g_ops[i];
    InstallCounters(std::make_integer_sequence<int, 256>{});
    s_count = 0;
    g_vmTableOnly = true;  // the loop would run its own instructions without the table
    int32_t counted = Run(sym, b.n);
    g_vmTableOnly = false;
    b.instructions = s_count;
    for (int i = 0; i < 256; ++i) g_ops[i] = s_real[i];
    // Timed run (best of three).
    b.seconds = 1e30;
    for (int rep = 0; rep < 3; ++rep) {
      auto t0 = std::chrono::steady_clock::now();
      b.result = Run(sym, b.n);
      auto t1 = std::chrono::steady_clock::now();
      double s = std::chrono::duration<double>(t1 - t0).count();
      if (s < b.seconds) b.seconds = s;
    }
    if (counted != b.result) fprintf(stderr, "%s: the counting run gave %d, the timed run %d\n", b.name, counted, b.result);
  }

  double base = benches[0].instructions / benches[0].seconds;
  printf("%-10s %-28s %10s %14s %9s %12s %8s\n", "loop", "what", "n", "instructions", "seconds", "Minstr/s", "ratio");
  for (const Bench& b : benches) {
    double ips = b.instructions / b.seconds;
    printf("%-10s %-28s %10d %14llu %9.3f %12.1f %8.2f\n", b.name, b.what, b.n, (unsigned long long)b.instructions,
           b.seconds, ips / 1e6, ips / base);
  }
  printf("ratio: instructions per second relative to COUNTLOOP in this run\n");
  RtStop(0);
  return 0;
}
