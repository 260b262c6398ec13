// Items, the native item API, cells, the memory manager and the collector,
// and the dynamic symbol table, on a run-time instance started over a small
// hand-made symbol region.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "builtins/settings.h"
#include "core/item.h"
#include "core/mem.h"
#include "core/rt.h"
#include "core/symbols.h"
#include "errors/errors.h"
#include "os/os.h"
#include "vm/vm.h"

#ifndef _WIN32
#include <pthread.h>
#include <sys/resource.h>
#endif

namespace {

void Rec(ModSym* r, const char* name, uint8_t scope, void* code) {
  memset(r, 0, sizeof *r);
  strncpy(r->name, name, sizeof r->name - 1);
  r->scope = scope;
  r->code = code;
}

void FnA() {}
void FnB() {}
void FnStatic1() {}
void FnStatic2() {}

// Two modules: both mention ERRORBLOCK and SHARED; each has a static DEFERROR.
struct Region {
  ModSym r[12];
  Region() {
    memset(r, 0, sizeof r);
    // r[0] start marker, r[1] module base
    Rec(&r[2], "MODA", SCOPE_PUBLIC, reinterpret_cast<void*>(FnA));
    Rec(&r[3], "SHARED", SCOPE_PUBLIC, nullptr);
    Rec(&r[4], "DEFERROR", SCOPE_STATIC, reinterpret_cast<void*>(FnStatic1));
    Rec(&r[5], "ERRORBLOCK", SCOPE_PUBLIC, nullptr);
    // r[6] module base
    Rec(&r[7], "MODB", SCOPE_PUBLIC, reinterpret_cast<void*>(FnB));
    Rec(&r[8], "SHARED", SCOPE_PUBLIC, reinterpret_cast<void*>(FnB));
    Rec(&r[9], "DEFERROR", SCOPE_STATIC, reinterpret_cast<void*>(FnStatic2));
    Rec(&r[10], "ERRORBLOCK", SCOPE_PUBLIC, nullptr);
    // r[11] end marker
  }
};

class Core : public ::testing::Test {
 protected:
  Region region;
  void SetUp() override {
    g_rtEmbedded = true;
    ASSERT_EQ(RtStart(&region.r[0], &region.r[11]), 0);
  }
  void TearDown() override { RtStop(0); }
};

TEST_F(Core, ItemLayoutAndLongStrings) {
  char* text = NewString(70000);
  memset(text, 'x', 70000);
  EXPECT_EQ(RETURN_ITEM->type, IT_STRING);
  EXPECT_EQ(RETURN_ITEM->width, 4464);
  EXPECT_EQ(RETURN_ITEM->decimals, 1);
  EXPECT_EQ(ItemStrLen(RETURN_ITEM), 70000u);
  EXPECT_EQ(ItemStrText(RETURN_ITEM)[70000], 0);
}

TEST_F(Core, NumberWidthCases) {
  struct Case {
    uint16_t type;
    double value;
    uint16_t width, decimals;
    bool fixed;
    uint16_t wantWidth, wantDec;
  } cases[] = {
      {IT_INTEGER, -5, 0, 0, false, 10, 0},
      {IT_INTEGER, 5, 0, 0, false, 10, 0},
      {IT_INTEGER, 1000000000, 0, 0, false, 20, 0},
      {IT_INTEGER, -999999999, 0, 0, false, 10, 0},
      {IT_DOUBLE, -5, 0, 2, false, 16, 2},
      {IT_DOUBLE, 5, 0, 2, false, 13, 2},
      {IT_DOUBLE, 1e9, 0, 0, false, 20, 0},
      {IT_DOUBLE, 3, 7, 1, false, 9, 1},
      {IT_INTEGER, 7, 0, 0, true, 13, 2},    // fixed decimals: the decimals setting
      {IT_DOUBLE, 1.5, 8, 3, true, 7, 2},    // 8 - (3 + 1) = 4, then + 2 + 1
  };
  for (const Case& c : cases) {
    Item it;
    ItemSetNil(&it);
    it.type = c.type;
    if (c.type == IT_INTEGER)
      it.i = int32_t(c.value);
    else
      it.d = c.value;
    it.width = c.width;
    it.decimals = c.decimals;
    g_set.fixed = c.fixed;
    NumberWidth(&it);
    g_set.fixed = 0;
    EXPECT_EQ(it.width, c.wantWidth) << c.value;
    EXPECT_EQ(it.decimals, c.wantDec) << c.value;
  }
}

// A native function reached through DoCall, to look at its parameters.
struct ParamProbe {
  Item* third;
  Item* ret;
  Item* first;
  int32_t firstAfter;
  uint16_t firstType;
};
ParamProbe g_probe;
void FnParams() {
  g_probe.third = ParamItem(3, IM_ANY);
  g_probe.ret = ParamItem(0xFFFF, 0);
  g_probe.first = ParamItem(1, IT_INTEGER);
  g_probe.firstAfter = g_probe.first ? g_probe.first->i : -1;
  g_probe.firstType = FrameLocal(g_frame, 1)->type;
}

TEST_F(Core, ParamItemRules) {
  DynSym* s = SymbolFindOrCreate("PARAMPROBE");
  s->func = FnParams;
  PushSymbol(s);
  PushNil();
  Item d;
  ItemSetDouble(&d, 3.9, 0, 1);
  PushItem(&d);
  PushLong(2);
  DoCall(2);
  EXPECT_EQ(g_probe.third, nullptr);
  EXPECT_EQ(g_probe.ret, RETURN_ITEM);
  ASSERT_NE(g_probe.first, nullptr);
  EXPECT_EQ(g_probe.firstAfter, 3);
  EXPECT_EQ(g_probe.firstType, IT_INTEGER);  // converted in place
  EXPECT_EQ(g_stackTop, g_stackBase);
}

TEST_F(Core, PopToItemThroughReferenceAndFixedDecimals) {
  Item target;
  ItemSetLong(&target, 1);
  Item ref;
  ItemSetNil(&ref);
  ref.type = IT_REF;
  ref.ref = &target;
  PushLong(42);
  PopToItem(&ref);
  EXPECT_EQ(ref.type, IT_REF);
  EXPECT_EQ(target.i, 42);

  g_set.fixed = 1;
  Item v;
  ItemSetDouble(&v, 2.5, 9, 4);
  PushItem(&v);
  Item dest;
  ItemSetNil(&dest);
  PopToItem(&dest);
  g_set.fixed = 0;
  EXPECT_EQ(dest.type, IT_DOUBLE);
  EXPECT_EQ(dest.width, 0);
  EXPECT_EQ(dest.decimals, 2);
  EXPECT_EQ(g_stackTop, g_stackBase);
}

TEST_F(Core, CellsReuseLowestAndFreeList) {
  Item* a = CellNew(nullptr);
  Item* b = CellNew(nullptr);
  Item* c = CellNew(nullptr);
  EXPECT_EQ(b, a - 1);
  CellFree(c);  // the lowest: uncarved
  EXPECT_EQ(CellNew(nullptr), c);
  CellFree(a);  // a higher one: onto the free list
  EXPECT_EQ(a->type, IT_NIL);
  EXPECT_EQ(CellNew(nullptr), a);
  Item v;
  ItemSetLong(&v, 7);
  Item* d = CellNew(&v);
  EXPECT_EQ(d->i, 7);
}

TEST_F(Core, ArraysGrowWithinCapacity) {
  Item* elems = NewArray(0);
  Item arr = *RETURN_ITEM;
  EXPECT_EQ(arr.obj->capacity, 64u);
  EXPECT_EQ(ArrayLength(&arr), 0u);
  ArrayResize(&arr, 1);
  EXPECT_EQ(arr.obj->data, elems);  // no reallocation
  EXPECT_EQ(ArrayLength(&arr), 1u);
  Item v;
  ItemSetLong(&v, 5);
  EXPECT_EQ(ArraySetItem(&arr, 1, &v), 0);
  EXPECT_EQ(ArraySetItem(&arr, 2, &v), 1);
  EXPECT_EQ(ArraySetItem(&arr, 0, &v), 1);
  Item out;
  EXPECT_EQ(ArrayGetItem(&arr, 1, IT_INTEGER, &out), 1);
  EXPECT_EQ(out.i, 5);
  EXPECT_EQ(ArrayGetItem(&arr, 1, IT_STRING, &out), 0);
  ArrayResize(&arr, 100);  // past the capacity: 101 + 64 + 64
  EXPECT_EQ(arr.obj->capacity, 229u);
  EXPECT_EQ(ArrayLength(&arr), 101u);
  ArrayResize(&arr, -500);
  EXPECT_EQ(ArrayLength(&arr), 0u);
}

TEST_F(Core, TrackedBlocks) {
  uint32_t before = MemUsed();
  void* z = MemAlloc(0);
  EXPECT_NE(z, nullptr);
  EXPECT_EQ(MemUsed(), before);
  char* p = static_cast<char*>(MemAlloc(10));
  memcpy(p, "abcdefghij", 10);
  EXPECT_EQ(MemUsed(), before + 10);
  p = static_cast<char*>(MemRealloc(p, 100000));
  EXPECT_EQ(memcmp(p, "abcdefghij", 10), 0);
  EXPECT_EQ(MemUsed(), before + 100000);
  EXPECT_GE(MemPeak(), before + 100000);
  MemFree(p);
  MemFree(z);
  EXPECT_EQ(MemUsed(), before);
}

// Blocks of every size class, resized across classes and into and out of the
// large blocks, against a model of their bytes; the count of bytes in use is
// exact after every step.
TEST_F(Core, BlocksOfEverySizeKeepTheirBytes) {
  struct Live {
    char* p;
    uint32_t n;
    char fill;
  };
  std::vector<Live> live;
  uint32_t before = MemUsed();
  uint64_t expect = before;
  uint32_t seed = 12345;
  auto next = [&]() { return seed = seed * 1103515245u + 12345u, (seed >> 8); };
  auto check = [&](const Live& b) {
    for (uint32_t i = 0; i < b.n; ++i)
      if (b.p[i] != char(b.fill + i)) return false;
    return true;
  };
  for (int step = 0; step < 4000; ++step) {
    uint32_t op = next() % 3;
    if (op == 0 || live.empty()) {
      uint32_t n = next() % 3 == 0 ? next() % 3000 : next() % 1100;
      Live b{static_cast<char*>(MemAlloc(n)), n, char(next())};
      for (uint32_t i = 0; i < n; ++i) b.p[i] = char(b.fill + i);
      live.push_back(b);
      expect += n;
    } else if (op == 1) {
      size_t k = next() % live.size();
      ASSERT_TRUE(check(live[k])) << "step " << step;
      uint32_t n = next() % 2 == 0 ? next() % 1100 : next() % 5000;
      live[k].p = static_cast<char*>(MemRealloc(live[k].p, n));
      expect = expect - live[k].n + n;
      uint32_t kept = live[k].n < n ? live[k].n : n;
      live[k].n = kept;
      ASSERT_TRUE(check(live[k])) << "step " << step << ": bytes kept by a resize";
      live[k].p = static_cast<char*>(MemRealloc(live[k].p, n));  // same size: nothing moves out
      for (uint32_t i = kept; i < n; ++i) live[k].p[i] = char(live[k].fill + i);
      live[k].n = n;
    } else {
      size_t k = next() % live.size();
      ASSERT_TRUE(check(live[k])) << "step " << step;
      expect -= live[k].n;
      MemFree(live[k].p);
      live.erase(live.begin() + long(k));
    }
    ASSERT_EQ(MemUsed(), expect) << "step " << step;
  }
  for (const Live& b : live) {
    EXPECT_TRUE(check(b));
    MemFree(b.p);
  }
  EXPECT_EQ(MemUsed(), before);
}

// A large block resized through every path: grown within the room it was
// given by an earlier growth (it stays where it is), grown past it (giving
// back the room first when much of it was idle), shrunk a little and to a
// tenth, shrunk into the small classes (it moves to a pool) and grown out of
// them again. After every step the bytes it kept are its own, the bytes in
// use count exactly the sizes asked for, and the peak never counts the room.
TEST_F(Core, LargeBlocksGrowAndShrinkKeepingTheirBytes) {
  enum Where { kStays, kMoves, kEither };
  struct Step {
    uint32_t n;
    Where where;
    const char* what;
  };
  // A block grown to n holds 8 * (n + 8) bytes, head included.
  const Step steps[] = {
      {3000, kEither, "grown: the heap block takes room"},
      {3001, kStays, "grown by a byte within the room"},
      {24056, kStays, "grown to the end of the room"},
      {24057, kEither, "grown past the room"},
      {150000, kStays, "grown within the new room"},
      {200000, kEither, "grown past the room with much of it idle"},
      {190000, kEither, "shrunk a little"},
      {19000, kEither, "shrunk to a tenth"},
      {900, kMoves, "shrunk into a small class"},
      {904, kStays, "grown within its class"},
      {70000, kMoves, "grown out of the small classes"},
      {70001, kStays, "grown by a byte within the room"},
      {0, kMoves, "shrunk to nothing"},
      {5000, kMoves, "grown from nothing"},
  };
  uint32_t before = MemUsed();
  uint32_t peakBefore = MemPeak();
  uint32_t highest = 0;
  uint32_t n = 2000;
  auto* p = static_cast<uint8_t*>(MemAlloc(n));
  for (uint32_t i = 0; i < n; ++i) p[i] = uint8_t(i * 7);
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    auto* q = static_cast<uint8_t*>(MemRealloc(p, st.n));
    if (st.where != kEither) {
      EXPECT_EQ(q == p, st.where == kStays);
    }
    uint32_t kept = n < st.n ? n : st.n;
    for (uint32_t i = 0; i < kept; ++i) ASSERT_EQ(q[i], uint8_t(i * 7)) << "byte " << i;
    for (uint32_t i = kept; i < st.n; ++i) q[i] = uint8_t(i * 7);
    EXPECT_EQ(MemUsed(), before + st.n);
    if (st.n > highest) highest = st.n;
    p = q;
    n = st.n;
  }
  EXPECT_LE(MemPeak(), (peakBefore > before + highest ? peakBefore : before + highest));
  EXPECT_GE(MemPeak(), before + highest);
  MemFree(p);
  EXPECT_EQ(MemUsed(), before);
}

// Many blocks grown at once: once their room in all reaches its budget, later
// growths get less room; every block still keeps its bytes through further
// growths and shrinks, and the count of bytes in use stays exact.
TEST_F(Core, ManyGrownBlocksKeepTheirBytes) {
  constexpr uint32_t kBlocks = 64;
  std::vector<char*> blocks(kBlocks);
  std::vector<uint32_t> sizes(kBlocks, 2000);
  uint32_t before = MemUsed();
  uint64_t expect = before;
  for (uint32_t i = 0; i < kBlocks; ++i) {
    blocks[i] = static_cast<char*>(MemAlloc(2000));
    memset(blocks[i], int(i), 2000);
    expect += 2000;
  }
  const uint32_t steps[] = {700000, 700001, 900000, 500000, 1200000};
  for (uint32_t n : steps) {
    for (uint32_t i = 0; i < kBlocks; ++i) {
      char* p = static_cast<char*>(MemRealloc(blocks[i], n));
      uint32_t kept = sizes[i] < n ? sizes[i] : n;
      ASSERT_EQ(p[0], char(i)) << "block " << i << " grown to " << n;
      ASSERT_EQ(p[kept - 1], char(i)) << "block " << i << " grown to " << n;
      memset(p + kept, int(i), n - kept);
      expect = expect - sizes[i] + n;
      blocks[i] = p;
      sizes[i] = n;
    }
    ASSERT_EQ(MemUsed(), expect) << "after the step to " << n;
  }
  for (char* p : blocks) MemFree(p);
  EXPECT_EQ(MemUsed(), before);
}

// Freed large blocks of a few hundred KB to a few MB are kept and handed out
// again for a block that they hold without wasting more than as much again;
// a kept block is counted in the bytes in use only while it is handed out,
// and the peak counts it once.
TEST_F(Core, FreedLargeBlocksAreReusedAndCountedOnce) {
  struct Case {
    uint32_t first, second;
    bool reused;
    const char* what;
  };
  const Case cases[] = {
      {1u << 20, 1u << 20, true, "the same size again"},
      {1u << 20, 600u << 10, true, "a smaller block it holds"},
      {1u << 20, 400u << 10, false, "a block it would hold with more than as much again idle"},
      {1u << 20, (1u << 20) + 1, false, "a block it does not hold"},
      {2u << 20, 1500u << 10, true, "a larger kept block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t before = MemUsed();
    auto* p = static_cast<char*>(MemAlloc(c.first));
    memset(p, 'a', c.first);
    MemFree(p);
    EXPECT_EQ(MemUsed(), before);
    uint32_t peakBefore = MemPeak();
    auto* q = static_cast<char*>(MemAlloc(c.second));
    EXPECT_EQ(q == p, c.reused);
    memset(q, 'b', c.second);
    EXPECT_EQ(MemUsed(), before + c.second);
    EXPECT_EQ(MemPeak(), peakBefore > before + c.second ? peakBefore : before + c.second);
    MemFree(q);
    EXPECT_EQ(MemUsed(), before);
  }
  // Many more freed than are kept: every block handed out is whole and
  // the count stays exact.
  std::vector<char*> blocks;
  uint32_t before = MemUsed();
  for (int round = 0; round < 3; ++round) {
    for (uint32_t i = 0; i < 20; ++i) {
      uint32_t n = (300u << 10) + i * 50000;
      auto* b = static_cast<char*>(MemAlloc(n));
      memset(b, int(i), n);
      blocks.push_back(b);
    }
    EXPECT_EQ(MemUsed(), before + 20 * (300u << 10) + 50000 * 190);
    for (uint32_t i = 0; i < 20; ++i) {
      uint32_t n = (300u << 10) + i * 50000;
      ASSERT_EQ(blocks[i][0], char(i));
      ASSERT_EQ(blocks[i][n - 1], char(i));
      MemFree(blocks[i]);
    }
    blocks.clear();
    EXPECT_EQ(MemUsed(), before);
  }
}

// MemAllocZero gives zero bytes whatever the block was before: a small block
// off a free list that held other bytes, a large block fresh from the heap
// (its pages are not written), a kept block of another size handed out
// again; each is counted as asked and can be written and freed.
TEST_F(Core, ZeroedBlocksAreZeroWhereverTheyComeFrom) {
  struct Case {
    uint32_t dirty;  // a block of this size filled and freed first (0: none)
    uint32_t n;
    const char* what;
  };
  const Case cases[] = {
      {0, 0, "no bytes"},
      {40, 40, "a small block off its free list"},
      {0, 3000, "a large block from the heap"},
      {0, 1u << 20, "a megabyte from the heap"},
      {1u << 20, 1u << 20, "a kept block of the same size"},
      {1u << 20, 700u << 10, "a smaller block in a kept one"},
      {2u << 20, (1u << 20) + 24, "a kept block with more room than asked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t before = MemUsed();
    uint8_t* old = nullptr;
    if (c.dirty) {
      old = static_cast<uint8_t*>(MemAlloc(c.dirty));
      memset(old, 0xA5, c.dirty);
      MemFree(old);
    }
    auto* z = static_cast<uint8_t*>(MemAllocZero(c.n));
    ASSERT_NE(z, nullptr);
    if (c.dirty) {
      EXPECT_EQ(z, old) << "the freed block is handed out again";
    }
    EXPECT_EQ(MemUsed(), before + c.n);
    uint32_t nonzero = 0;
    for (uint32_t i = 0; i < c.n; ++i) nonzero += z[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    if (c.n) memset(z, 0x5A, c.n);
    MemFree(z);
    EXPECT_EQ(MemUsed(), before);
  }
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build still catches a use of a large block after it was
// freed (given back to the heap or kept for reuse), and a use of a grown
// block's room past its size.
TEST(CoreSanitizer, LargeBlockUsesAfterFreeAndPastTheSizeAreCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [](int what) {
    Region region;
    g_rtEmbedded = true;
    if (RtStart(&region.r[0], &region.r[11]) != 0) std::exit(99);
    auto* p = static_cast<volatile char*>(static_cast<char*>(MemAlloc(what == 2 ? 1u << 20 : 5000)));
    if (what == 0 || what == 2) {
      MemFree(const_cast<char*>(p));  // 5000 bytes: back to the heap; 1 MB: kept for reuse
      p[10] = 1;
    } else {
      p = static_cast<volatile char*>(static_cast<char*>(MemRealloc(const_cast<char*>(p), 6000)));
      p[6000] = 1;  // within the room the growth gave it, past its size
    }
    std::exit(0);
  };
  EXPECT_DEATH(run(0), "use-after-free");
  EXPECT_DEATH(run(1), "use-after-poison|heap-buffer-overflow");
  EXPECT_DEATH(run(2), "use-after-poison");
}
#endif

// The leak report at shutdown counts the bytes asked for and still held,
// whatever room a grown block took or which pool a block came from.
TEST(CoreShutdown, LeakReportCountsTheBytesAskedFor) {
  static std::string written;
  auto hook = [](const char* text, uint32_t len) { written.append(text, len); };
  struct Case {
    const char* what;
    uint32_t first, grownTo, second;  // a block grown from first to grownTo, and another one
    const char* report;
  };
  const Case cases[] = {
      {"nothing left", 0, 0, 0, ""},
      {"a small block", 40, 40, 0, "Bytes sin liberar: 40"},
      {"a large block", 4000, 4000, 0, "Bytes sin liberar: 4000"},
      {"a large block grown with room", 4000, 90001, 0, "Bytes sin liberar: 90001"},
      {"a grown block and a small one", 1500, 700000, 24, "Bytes sin liberar: 700024"},
      {"a block shrunk into a class", 50000, 100, 0, "Bytes sin liberar: 100"},
      {"a block freed and kept for reuse", 1u << 20, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Region region;
    g_rtEmbedded = true;
    ASSERT_EQ(RtStart(&region.r[0], &region.r[11]), 0);
    g_classSystemStarted = true;  // the report is written once classes were used
    if (c.first) {
      void* p = MemAlloc(c.first);
      if (c.grownTo == 0) MemFree(p);
      else if (c.grownTo != c.first) MemRealloc(p, c.grownTo);
    }
    if (c.second) MemAlloc(c.second);
    written.clear();
    g_errorDeviceHook = hook;
    RtStop(0);
    g_errorDeviceHook = nullptr;
    g_classSystemStarted = false;
    EXPECT_EQ(written, c.report);
  }
}

// s := s + "x" again and again: after the first appends the results share one
// growable buffer (appending in place), while every earlier value that
// something still holds keeps its length, its bytes and its NUL.
TEST_F(Core, AppendsShareABufferAndKeepEveryHoldersValue) {
  auto push = [](const char* t) { PushCString(t); };
  auto append = [&](const char* t) {  // top := top + t
    push(t);
    StringConcat(g_stackTop - 1, g_stackTop);
    g_stackTop[-1] = *RETURN_ITEM;
    StackPop();
    ItemSetNil(RETURN_ITEM);
  };
  Item* base = g_stackTop;
  push("ab");
  std::string model = "ab";
  std::vector<std::pair<Item*, std::string>> held;
  void* buffer = nullptr;
  int inPlace = 0;
  for (int i = 0; i < 300; ++i) {
    char c[2] = {char('a' + i % 26), 0};
    void* was = g_stackTop->obj->data;
    append(c);
    model += c;
    if (g_stackTop->obj->data == was) {
      ++inPlace;
      EXPECT_EQ(was, buffer);
    }
    buffer = g_stackTop->obj->data;
    if (i % 37 == 5) held.push_back({CellNew(g_stackTop), model});
  }
  EXPECT_GT(inPlace, 280) << "appends onto the end of the buffer copy nothing";
  // A second append onto a held value that no longer ends the buffer makes a
  // value of its own.
  ASSERT_GE(held.size(), 3u);
  StackPushCopy(held[1].first);
  append("!");
  EXPECT_EQ(std::string(ItemStrText(g_stackTop), ItemStrLen(g_stackTop)), held[1].second + "!");
  StackPop();
  GcForce();  // only the cells and the stack hold anything now
  EXPECT_EQ(std::string(ItemStrText(g_stackTop), ItemStrLen(g_stackTop)), model);
  for (auto& [cell, text] : held) {
    ASSERT_EQ(ItemStrLen(cell), text.size());
    EXPECT_STREQ(ItemStrText(cell), text.c_str()) << "its own bytes, NUL-terminated";
  }
  g_stackTop = base;
  GcForce();
  for (auto& [cell, text] : held) {
    EXPECT_STREQ(ItemStrText(cell), text.c_str()) << "after the newest value died";
    CellFree(cell);
  }
  GcForce();
}

// An array literal has room for its own elements only, in its own block;
// growing it moves the elements to a block of their own.
TEST_F(Core, ExactArraysGrowOutOfTheirBlock) {
  Item* elems = NewArrayExact(2);
  Item* cell = CellNew(RETURN_ITEM);
  EXPECT_EQ(cell->obj->capacity, 2u);
  ItemSetLong(&elems[0], 7);
  PushCString("two");
  elems[1] = *g_stackTop;
  StackPop();
  GcForce();
  ArrayResize(cell, 1);
  EXPECT_NE(cell->obj->data, elems);
  EXPECT_EQ(cell->obj->capacity, 3u + 2u + 64u);
  Item out;
  ASSERT_EQ(ArrayGetItem(cell, 1, IT_INTEGER, &out), 1);
  EXPECT_EQ(out.i, 7);
  ASSERT_EQ(ArrayGetItem(cell, 2, IT_STRING, &out), 1);
  EXPECT_STREQ(ItemStrText(&out), "two");
  EXPECT_EQ(ItemArrayElems(cell)[2].type, IT_NIL);
  GcForce();
  ASSERT_EQ(ArrayGetItem(cell, 2, IT_STRING, &out), 1);
  EXPECT_STREQ(ItemStrText(&out), "two");
  CellFree(cell);
}

TEST_F(Core, CollectorKeepsWhatRootsReach) {
  GcForce();
  uint32_t base = GcObjectCount();
  // An array in a cell holding a string: both survive.
  NewArray(1);
  Item* cell = CellNew(RETURN_ITEM);
  PushCString("held");
  ArraySetItem(cell, 1, g_stackTop);
  StackPop();
  ItemSetNil(RETURN_ITEM);
  // Garbage: a string nobody holds.
  NewString(5);
  ItemSetNil(RETURN_ITEM);
  GcForce();
  EXPECT_EQ(GcObjectCount(), base + 2);
  Item out;
  ASSERT_EQ(ArrayGetItem(cell, 1, IT_STRING, &out), 1);
  EXPECT_STREQ(ItemStrText(&out), "held");
  // An array containing itself is marked once.
  ArraySetItem(cell, 1, cell);
  GcForce();
  EXPECT_EQ(GcObjectCount(), base + 1);
  CellFree(cell);
  GcForce();
  EXPECT_EQ(GcObjectCount(), base);
}

TEST_F(Core, CollectorRunsByTheClock) {
  GcForce();
  uint32_t base = GcObjectCount();
  for (int i = 0; i < 200; ++i) NewString(100000);  // 20 MB of garbage
  ItemSetNil(RETURN_ITEM);
  EXPECT_LT(GcObjectCount(), base + 60u);
}

TEST_F(Core, SymbolsSharedAndStatic) {
  DynSym* eb = SymbolFind("ERRORBLOCK");
  ASSERT_NE(eb, nullptr);
  EXPECT_EQ(region.r[5].dsym, eb);
  EXPECT_EQ(region.r[10].dsym, eb);
  DynSym* shared = SymbolFind("shared");
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->func, FnB);  // the record with code sets the function
  // Statics: own symbols, not in the table.
  EXPECT_NE(region.r[4].dsym, region.r[9].dsym);
  EXPECT_EQ(region.r[4].dsym->func, FnStatic1);
  EXPECT_EQ(region.r[9].dsym->func, FnStatic2);
  EXPECT_EQ(SymbolFind("DEFERROR"), nullptr);
  EXPECT_EQ(SymbolFindOrCreate(" errorblock more text"), eb);
  EXPECT_EQ(SymbolFind("MoDa"), region.r[2].dsym);
  EXPECT_EQ(SymbolFindTrimmed("  moda  "), region.r[2].dsym);
  uint32_t count = SymbolCount();
  EXPECT_EQ(SymbolFind("NOTHINGHERE"), nullptr);
  EXPECT_EQ(SymbolCount(), count);
  EXPECT_EQ(SymbolFind("C")->area, 3);
  EXPECT_EQ(SymbolFind("A")->area, 1);
  EXPECT_EQ(SymbolFind("J")->area, 10);
  EXPECT_EQ(SymbolFind("M")->area, 0xFFFF);
}

TEST_F(Core, SymbolNamesUpperCasedAndCut) {
  DynSym* s = SymbolFindOrCreate("ni\xF1o\xFA\xFF");
  EXPECT_STREQ(SymName(s), "NI\xD1O\xDA\xFF");
  std::string sixty(60, 'Q');
  std::string fiftyEight(58, 'Q');
  EXPECT_EQ(SymbolFindOrCreate(sixty.c_str()), SymbolFindOrCreate(fiftyEight.c_str()));
  EXPECT_EQ(strlen(SymName(SymbolFind(sixty.c_str()))), 58u);
  // Many names: the pools and the table grow and stay sorted.
  for (int i = 0; i < 1000; ++i) SymbolFindOrCreate(("NAME" + std::to_string(i)).c_str());
  for (int i = 0; i < 1000; i += 37) {
    DynSym* f = SymbolFind(("name" + std::to_string(i)).c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(SymName(f), "NAME" + std::to_string(i));
  }
}

#ifndef _WIN32
// The low end of the native stack: the main thread's is reckoned from the top
// of its stack and the soft limit (raised to what is asked) and is where the
// C library, reading the process's mappings, puts it (never below it when
// the limit is larger than what is asked); another thread's is that
// thread's own stack.
TEST(CoreNativeStack, LowEndAsTheCLibraryReckonsIt) {
  constexpr uint32_t kWant = 64u << 20;
  struct Stack {
    uintptr_t low, top;
  };
  auto libc = [] {
    pthread_attr_t attr;
    void* addr = nullptr;
    size_t size = 0;
    EXPECT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    EXPECT_EQ(pthread_attr_getstack(&attr, &addr, &size), 0);
    pthread_attr_destroy(&attr);
    return Stack{reinterpret_cast<uintptr_t>(addr), reinterpret_cast<uintptr_t>(addr) + size};
  };

  uintptr_t low = OsNativeStackLow(kWant);
  struct rlimit rl;
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &rl), 0);
  uintptr_t room = rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > kWant ? kWant : uintptr_t(rl.rlim_cur);
  if (rl.rlim_max == RLIM_INFINITY || rl.rlim_max >= kWant) {
    EXPECT_EQ(room, kWant) << "the soft limit raised";
  }
  Stack main = libc();
  ASSERT_NE(low, 0u);
  // The C library puts the top a page above where the arguments begin, and
  // the low end at the mapping's top less the soft limit.
  EXPECT_GE(low + room, main.top);
  EXPECT_GE(low, main.low);
  if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur <= kWant) {
    EXPECT_EQ(low, main.low);
  }
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  EXPECT_LT(low, here);

  struct Probe {
    uintptr_t low;
    Stack libc;
  } probe{};
  pthread_t t;
  auto body = [](void* arg) -> void* {
    auto* p = static_cast<Probe*>(arg);
    p->low = OsNativeStackLow(kWant);
    pthread_attr_t attr;
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0 && pthread_attr_getstack(&attr, &addr, &size) == 0)
      p->libc = {reinterpret_cast<uintptr_t>(addr), reinterpret_cast<uintptr_t>(addr) + size};
    pthread_attr_destroy(&attr);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, nullptr, body, &probe), 0);
  pthread_join(t, nullptr);
  EXPECT_NE(probe.libc.low, 0u);
  EXPECT_EQ(probe.low, probe.libc.low) << "another thread: its own stack";
}
#endif

TEST(CoreRestart, RegionUsableAgainAfterStop) {
  Region region;
  g_rtEmbedded = true;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(RtStart(&region.r[0], &region.r[11]), 0);
    EXPECT_EQ(SymbolFind("SHARED")->func, FnB);
    EXPECT_EQ(region.r[4].dsym->func, FnStatic1);
    RtStop(0);
  }
  EXPECT_EQ(region.r[2].code, reinterpret_cast<void*>(FnA));
}

}  // namespace
