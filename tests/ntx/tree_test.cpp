// NTX trees built from key lists: page geometry, key forms, the order of keys
// against a model (the stable sort of the arrivals by key, then record),
// searches in every mode with duplicates across pages, steps both ways,
// unique and descending orders, counting and positions, and the independent
// NTX reader of libdbd-xbase-perl on the files written here.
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

#include "builtins/strings.h"
#include "dbf/sort.h"
#include "ntx/ntx.h"
#include "support/xbtest.h"

namespace {

struct Key {
  std::string key;
  uint32_t rec;
};

// The model: keys by collation, then record number (descending orders
// reverse the key comparison only).
std::vector<Key> Model(std::vector<Key> keys, bool descending, bool unique) {
  std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    int c = StrCompare(a.key.data(), b.key.data(), uint32_t(a.key.size()), uint32_t(b.key.size()));
    if (descending) c = -c;
    if (c != 0) return c < 0;
    return a.rec < b.rec;
  });
  if (unique) {
    std::vector<Key> kept;
    for (const Key& k : keys)
      if (kept.empty() || StrCompare(kept.back().key.data(), k.key.data(), uint32_t(k.key.size()),
                                     uint32_t(k.key.size())) != 0)
        kept.push_back(k);
    keys = kept;
  }
  return keys;
}

// An order file built from keys through the sorter and the tree builder, as
// an index build does.
class Tree {
 public:
  Tree(const char* file, uint16_t keyLength, const std::vector<Key>& keys, bool unique = false,
       bool descending = false, const char* expr = "NAME") {
    NtxBuffersAcquire();
    order = NtxOrderNew(keyLength, 0);
    order->state->unique = unique;
    order->state->descending = descending;
    order->state->counter = 1;
    order->state->root = kNtxPage;
    order->handle = FileCreate(file, 0);
    EXPECT_NE(order->handle, kNoFile);
    EXPECT_TRUE(NtxWriteNewHeader(order, expr, "", ""));
    Sorter s;
    EXPECT_EQ(NtxSorterInit(&s, order, uint32_t(keys.size())), 0);
    std::string rec(keyLength + 4, ' ');
    for (const Key& k : keys) {
      memcpy(rec.data(), k.key.data(), keyLength);
      memcpy(rec.data() + keyLength, &k.rec, 4);
      SortAdd(&s, rec.data());
    }
    SortFlushInput(&s);
    bool ok = false;
    kept = keys.empty() ? 0 : NtxBuildFromSorter(order, &s, &ok);
    if (keys.empty()) ok = NtxWriteEmptyTree(order);
    EXPECT_TRUE(ok);
    SortFree(&s);
    EXPECT_TRUE(NtxWriteHeaderUpdate(order));
  }
  ~Tree() {
    NtxOrderFree(order);
    NtxBuffersRelease();
  }
  std::string Current() const { return std::string(order->state->currentKey, order->state->keyLength); }
  // Every key from the first forward, or from the last backward.
  std::vector<Key> Walk(bool forward) {
    std::vector<Key> out;
    for (uint32_t r = NtxSearch(order, "", 0, forward ? NTX_FIRST : NTX_LAST); r; r = NtxStep(order, forward ? 1 : -1))
      out.push_back({Current(), r});
    if (!forward) std::reverse(out.begin(), out.end());
    return out;
  }
  NtxOrder* order;
  uint32_t kept = 0;
};

bool Same(const std::vector<Key>& a, const std::vector<Key>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].key != b[i].key || a[i].rec != b[i].rec) return false;
  return true;
}

std::string Pad(const std::string& s, size_t n) { return (s + std::string(n, ' ')).substr(0, n); }

TEST(NtxFormat, GeometryAndFreshPage) {
  EXPECT_EQ(NtxHalfPage(10), 25);
  EXPECT_EQ(NtxMaxKeys(10), 50);
  EXPECT_EQ(NtxHalfPage(256), 1);
  EXPECT_EQ(NtxMaxKeys(256), 2);
  for (uint32_t len = 1; len <= 256; ++len) {
    // A page holds count, maximum + 1 offsets and maximum + 1 items.
    uint32_t max = NtxMaxKeys(len);
    EXPECT_LE(2 + 2 * (max + 1) + (max + 1) * (len + 8), kNtxPage) << len;
    EXPECT_EQ(max % 2, 0u);
  }
  uint8_t page[kNtxPage];
  NtxPageInit(page, 50, 18);
  EXPECT_EQ(NtxPageCount(page), 0);
  EXPECT_EQ(NtxPageItem(page, 0) - page, 104);  // 51 items of 18 bytes after 104 bytes
  EXPECT_EQ(NtxPageItem(page, 50) - page, 104 + 50 * 18);
  EXPECT_EQ(104 + 51 * 18, 1022);
}

TEST(NtxFormat, KeyForms) {
  xbtest::Runtime rt;
  struct KeyCase {
    Item value;
    uint32_t len, dec;
    std::string key;
  };
  Item emptyDate, someDate, yes, no;
  ItemSetDate(&emptyDate, 0);
  ItemSetDate(&someDate, 2451545);  // 2000-01-01
  ItemSetLogical(&yes, true);
  ItemSetLogical(&no, false);
  const KeyCase cases[] = {
      {xbtest::Int(5), 4, 0, "0005"},
      {xbtest::Int(-5), 4, 0, "00,'"},                 // "  -5": 92 - '5' is code 39
      {xbtest::Dbl(-12.5, 6, 1), 6, 1, "0,+*.'"},
      {xbtest::Dbl(3.25, 6, 2), 6, 2, "003.25"},
      {xbtest::Int(123456), 4, 0, "****"},             // does not fit
      {yes, 1, 0, "T"},
      {no, 3, 0, "F  "},
      {emptyDate, 8, 0, "        "},
      {someDate, 8, 0, "20000101"},
      {xbtest::Str("abc"), 5, 0, "abc  "},
      {xbtest::Str("abcdef"), 4, 0, "abcd"},
  };
  for (const KeyCase& c : cases) {
    char key[16];
    ASSERT_TRUE(NtxKeyFromItem(&c.value, key, c.len, c.dec));
    EXPECT_EQ(std::string(key, c.len), c.key) << c.key;
  }
  Item nil = xbtest::Nil();
  char key[4];
  EXPECT_FALSE(NtxKeyFromItem(&nil, key, 4, 0));
}

// The keys of numbers sort as the numbers do, negatives first.
TEST(NtxFormat, NumericKeysSortLikeNumbers) {
  xbtest::Runtime rt;
  std::mt19937 rng(7);
  std::vector<double> values = {0, -0.5, 0.5, -1, 1, -99.9, 99.9, -10, 10, -9.9, 9.9};
  for (int i = 0; i < 300; ++i) values.push_back((int(rng() % 20000) - 10000) / 10.0);
  std::vector<std::pair<std::string, double>> keys;
  for (double v : values) {
    Item it = xbtest::Dbl(v, 7, 1);
    char key[7];
    ASSERT_TRUE(NtxKeyFromItem(&it, key, 7, 1));
    keys.push_back({std::string(key, 7), v});
  }
  for (auto& a : keys)
    for (auto& b : keys) {
      int c = NtxKeyCompare(a.first.data(), b.first.data(), 7);
      int expected = a.second < b.second ? -1 : a.second > b.second ? 1 : 0;
      ASSERT_EQ(c < 0 ? -1 : c > 0 ? 1 : 0, expected) << a.second << " vs " << b.second << ": " << a.first
                                                       << " / " << b.first;
    }
}

std::vector<Key> RandomKeys(uint32_t n, uint32_t keyLength, uint32_t distinct, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Key> keys;
  for (uint32_t r = 1; r <= n; ++r) {
    uint32_t v = rng() % distinct;
    std::string k = "K" + std::to_string(v * 7919 % 100000);
    keys.push_back({Pad(k, keyLength), r});
  }
  return keys;
}

TEST(NtxTree, OrderAndStepsMatchTheModel) {
  xbtest::Runtime rt;
  for (uint32_t n : {0u, 1u, 50u, 51u, 2549u, 4000u}) {
    std::vector<Key> keys = RandomKeys(n, 10, n / 3 + 1, n);
    Tree t("tree.ntx", 10, keys);
    std::vector<Key> model = Model(keys, false, false);
    EXPECT_TRUE(Same(t.Walk(true), model)) << n;
    EXPECT_TRUE(Same(t.Walk(false), model)) << n;
    bool ok = false;
    EXPECT_EQ(NtxWalkCount(t.order, 0, nullptr, &ok), n);
    EXPECT_TRUE(ok);
    for (uint32_t k : {1u, n / 2, n}) {
      if (k == 0 || k > n) continue;
      EXPECT_EQ(NtxWalkTo(t.order, k, &ok), model[k - 1].rec) << n << " " << k;
    }
    EXPECT_EQ(NtxWalkTo(t.order, n + 1, &ok), 0u);
    if (n == 0) {
      EXPECT_EQ(t.order->state->root, kNtxPage);  // the root right after the header
      for (uint16_t mode : {NTX_EXACT, NTX_SOFT, NTX_LAST, NTX_FIRST}) EXPECT_EQ(NtxSearch(t.order, "K", 1, mode), 0u);
    }
  }
}

TEST(NtxTree, SearchModesWithDuplicatesAcrossPages) {
  xbtest::Runtime rt;
  // 300 records share one key (six leaves' worth), among others before and after.
  std::vector<Key> keys;
  uint32_t r = 1;
  for (int i = 0; i < 400; ++i) keys.push_back({Pad("B" + std::to_string(i % 40), 10), r++});
  for (int i = 0; i < 300; ++i) keys.push_back({Pad("DUP", 10), r++});
  for (int i = 0; i < 400; ++i) keys.push_back({Pad("F" + std::to_string(i % 40), 10), r++});
  std::shuffle(keys.begin(), keys.end(), std::mt19937(3));
  for (uint32_t i = 0; i < keys.size(); ++i) keys[i].rec = i + 1;
  Tree t("dups.ntx", 10, keys);
  std::vector<Key> model = Model(keys, false, false);
  auto first = std::find_if(model.begin(), model.end(), [](const Key& k) { return k.key == Pad("DUP", 10); });
  auto last = std::find_if(model.rbegin(), model.rend(), [](const Key& k) { return k.key == Pad("DUP", 10); });
  // Exact: the first of the duplicates in key order.
  EXPECT_EQ(NtxSearch(t.order, Pad("DUP", 10).data(), 10, NTX_EXACT), first->rec);
  // The stack points at it: stepping walks the duplicates in record order.
  uint32_t steps = 1;
  for (uint32_t rec; (rec = NtxStep(t.order, 1)) && t.Current() == Pad("DUP", 10);) ++steps;
  EXPECT_EQ(steps, 300u);
  // A prefix matches the first key that begins with it.
  EXPECT_EQ(NtxSearch(t.order, "DU", 2, NTX_EXACT), first->rec);
  // Missing: exact finds nothing, soft the next key.
  EXPECT_EQ(NtxSearch(t.order, "C", 1, NTX_EXACT), 0u);
  EXPECT_EQ(NtxSearch(t.order, "C", 1, NTX_SOFT), first->rec);
  EXPECT_EQ(NtxSearch(t.order, "Z", 1, NTX_SOFT), 0u);
  // Insertion point: after every equal key; the page stack ends in a leaf.
  EXPECT_EQ(NtxSearch(t.order, Pad("DUP", 10).data(), 10, NTX_INSERT), 0u);
  EXPECT_GT(t.order->state->depth, 1);
  EXPECT_EQ(NtxStep(t.order, -1), last->rec);
  // Last and first.
  EXPECT_EQ(NtxSearch(t.order, "", 0, NTX_LAST), model.back().rec);
  EXPECT_EQ(NtxStep(t.order, 1), 0u);
  EXPECT_EQ(NtxSearch(t.order, "", 0, NTX_FIRST), model.front().rec);
  EXPECT_EQ(NtxStep(t.order, -1), 0u);
  // Skip and locate.
  NtxSearch(t.order, "", 0, NTX_FIRST);
  EXPECT_EQ(NtxSkip(t.order, 500), model[500].rec);
  EXPECT_EQ(NtxSkip(t.order, -250), model[250].rec);
  EXPECT_EQ(NtxSkip(t.order, 2000), 0u);
  for (size_t i : {size_t(0), size_t(399), size_t(400), size_t(550), size_t(699), size_t(1099)})
    EXPECT_EQ(NtxLocate(t.order, model[i].key.data(), 10, model[i].rec), model[i].rec) << i;
  EXPECT_EQ(NtxLocate(t.order, Pad("DUP", 10).data(), 10, 999999), 0u);
  bool found = false, ok = false;
  EXPECT_EQ(NtxWalkCount(t.order, last->rec, &found, &ok), uint32_t(std::distance(model.begin(), last.base())));
  EXPECT_TRUE(found);
}

TEST(NtxTree, UniqueAndDescendingOrders) {
  xbtest::Runtime rt;
  for (uint32_t n : {10u, 51u, 52u, 101u, 3000u}) {
    // Unique: the lowest record of each key, also when the last keys in order are duplicates.
    std::vector<Key> keys = RandomKeys(n, 10, n / 4 + 1, n + 100);
    keys.push_back({Pad("ZZZ", 10), n + 1});
    keys.push_back({Pad("ZZZ", 10), n + 2});
    keys.push_back({Pad("ZZZ", 10), n + 3});
    {
      Tree t("uniq.ntx", 10, keys, true);
      std::vector<Key> model = Model(keys, false, true);
      EXPECT_EQ(t.kept, model.size());
      EXPECT_TRUE(Same(t.Walk(true), model)) << n;
      EXPECT_EQ(NtxSearch(t.order, "", 0, NTX_LAST), n + 1) << n;
    }
    {
      Tree t("desc.ntx", 10, keys, false, true);
      std::vector<Key> model = Model(keys, true, false);
      EXPECT_TRUE(Same(t.Walk(true), model)) << n;
      EXPECT_TRUE(Same(t.Walk(false), model)) << n;
      EXPECT_EQ(NtxSearch(t.order, "ZZZ", 3, NTX_EXACT), n + 1);
      EXPECT_EQ(NtxSearch(t.order, "A", 1, NTX_SOFT), 0u);  // every key is above "A" in a descending order
    }
  }
}

// Every unique order whose last keys are duplicates keeps a last key that a
// search for the last key finds, whatever the leaf boundary.
TEST(NtxTree, UniqueLastKeyAtEveryLeafBoundary) {
  xbtest::Runtime rt;
  for (uint32_t distinct = 45; distinct <= 160; ++distinct) {
    std::vector<Key> keys;
    uint32_t r = 1;
    for (uint32_t i = 0; i < distinct; ++i) keys.push_back({Pad("A" + std::to_string(1000 + i), 10), r++});
    for (int i = 0; i < 7; ++i) keys.push_back({Pad("A" + std::to_string(1000 + distinct - 1), 10), r++});
    Tree t("uniqb.ntx", 10, keys, true);
    EXPECT_EQ(t.kept, distinct);
    EXPECT_EQ(NtxSearch(t.order, "", 0, NTX_LAST), distinct) << distinct;
    EXPECT_EQ(NtxWalkCount(t.order, 0, nullptr, nullptr), distinct);
  }
}

#ifndef _WIN32
// libdbd-xbase-perl's XBase::Index reads the files: keys in order with their records.
std::string PerlRead(const std::string& file, const char* type) {
  std::string cmd = "perl -MXBase::Index -e '$i=XBase::Index->new(\"" + file + "\", type=>\"" + type +
                    "\") or die XBase::Index->errstr; $i->prepare_select; while(($k,$r)=$i->fetch){print \"$k|$r\\n\"}' > perl.out 2>&1";
  int rc = system(cmd.c_str());
  std::ifstream in("perl.out");
  std::stringstream ss;
  ss << in.rdbuf();
  return rc == 0 ? ss.str() : "perl failed: " + ss.str();
}

TEST(NtxPeer, PerlXBaseIndexReadsTheKeysInOrder) {
  xbtest::Runtime rt;
  std::vector<Key> keys = RandomKeys(3000, 10, 900, 11);
  std::string expected;
  {
    Tree t("peer.ntx", 10, keys);
    for (const Key& k : Model(keys, false, false)) {
      std::string trimmed = k.key.substr(0, k.key.find_last_not_of(' ') + 1);
      expected += trimmed + "|" + std::to_string(k.rec) + "\n";
    }
  }
  std::string got = PerlRead("peer.ntx", "char");
  // The reader may keep or trim trailing blanks: compare trimmed keys.
  std::string norm;
  std::istringstream lines(got);
  for (std::string line; std::getline(lines, line);) {
    size_t bar = line.rfind('|');
    std::string k = bar == std::string::npos ? line : line.substr(0, bar);
    k = k.substr(0, k.find_last_not_of(' ') + 1);
    norm += k + (bar == std::string::npos ? "" : line.substr(bar)) + "\n";
  }
  EXPECT_EQ(norm, expected);
}

TEST(NtxPeer, PerlXBaseIndexReadsNumericKeys) {
  // Numeric keys in numeric order, negatives first; the reader hands the key
  // texts back as stored.
  xbtest::Runtime rt;
  std::mt19937 rng(5);
  std::vector<Key> keys;
  std::vector<std::pair<double, Key>> values;
  for (uint32_t r = 1; r <= 700; ++r) {
    double v = (int(rng() % 200000) - 100000) / 100.0;
    Item it = xbtest::Dbl(v, 9, 2);
    char key[9];
    ASSERT_TRUE(NtxKeyFromItem(&it, key, 9, 2));
    keys.push_back({std::string(key, 9), r});
    values.push_back({v, keys.back()});
  }
  std::stable_sort(values.begin(), values.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::string expected;
  for (auto& v : values) expected += v.second.key + "|" + std::to_string(v.second.rec) + "\n";
  {
    Tree t("peern.ntx", 9, keys, false, false, "AMOUNT");
  }
  EXPECT_EQ(PerlRead("peern.ntx", "char"), expected);
}
#endif

}  // namespace
