// The record sorter: order by each kind of key, equal records in arrival
// order, the page list under ascending and descending arrival, the record
// places of a page, and the early stop of the ordered walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dbf/sort.h"
#include "support/xbtest.h"

namespace {

// Collects the records handed out in order.
struct Collector {
  uint16_t length;
  std::vector<std::string> records;
  uint32_t stopAt = 0;  // 1-based record at which to answer stopAnswer
  uint16_t stopAnswer = 0;
};

uint16_t Collect(void* context, const uint8_t* record) {
  Collector* c = static_cast<Collector*>(context);
  c->records.emplace_back(reinterpret_cast<const char*>(record), c->length);
  if (c->stopAt && c->records.size() == c->stopAt) return c->stopAnswer;
  return 0;
}

// Sorts records (all of one length) through the input page as the callers do.
std::vector<std::string> SortAll(const std::vector<std::string>& in, std::vector<SortKey> keys,
                                 uint16_t pageSize = kSortPageSize, Sorter* keep = nullptr) {
  Sorter s;
  uint16_t len = uint16_t(in.empty() ? 1 : in[0].size());
  EXPECT_EQ(SortInit(&s, uint32_t(in.size()), len, uint16_t(keys.size()), pageSize), 0);
  for (uint16_t k = 0; k < keys.size(); ++k) SortSetKey(&s, k, keys[k].offset, keys[k].length, keys[k].flags);
  SortInputClear(&s);
  for (const std::string& r : in) SortAdd(&s, r.data());
  if (s.input->count) SortFlushInput(&s);
  Collector c{len, {}};
  EXPECT_EQ(SortOutput(&s, Collect, &c), 0);
  EXPECT_EQ(s.inserted, in.size());
  if (keep)
    *keep = s;
  else
    SortFree(&s);
  return c.records;
}

std::string Int32(int32_t v) {
  std::string s(4, '\0');
  memcpy(s.data(), &v, 4);
  return s;
}

TEST(Sorter, KindsOfKeys) {
  xbtest::Runtime rt;
  // Signed 32-bit: -1 before 0 before 7.
  auto out = SortAll({Int32(7), Int32(0), Int32(-1)}, {{0, 4, SK_INT32}});
  EXPECT_EQ(out, (std::vector<std::string>{Int32(-1), Int32(0), Int32(7)}));
  // Bytes: the right-aligned texts of 9 and 10 put 9 first (a blank before a digit).
  out = SortAll({"10", " 9"}, {{0, 2, SK_BYTES}});
  EXPECT_EQ(out, (std::vector<std::string>{" 9", "10"}));
  // Collation: N, then the Spanish enye, then O; an accented vowel with its plain vowel.
  out = SortAll({"O", "\xD1", "N"}, {{0, 1, 0}});
  EXPECT_EQ(out, (std::vector<std::string>{"N", "\xD1", "O"}));
  // Descending on the only key.
  out = SortAll({"b", "c", "a"}, {{0, 1, SK_DESCEND}});
  EXPECT_EQ(out, (std::vector<std::string>{"c", "b", "a"}));
  // The flag that the index builder sets changes nothing.
  out = SortAll({"b", "c", "a"}, {{0, 1, SK_LOCAL}});
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b", "c"}));
  // Two keys: the first decides, the second breaks its ties (descending here).
  out = SortAll({"a1", "b1", "a2", "b3"}, {{0, 1, 0}, {1, 1, SK_BYTES | SK_DESCEND}});
  EXPECT_EQ(out, (std::vector<std::string>{"a2", "a1", "b3", "b1"}));
}

// A model: many records of a byte key and a signed key, with many equal
// records, in random arrival, over small pages so that records move between
// many pages. The output must be the stable sort of the arrivals.
TEST(Sorter, MatchesStableSortAcrossPages) {
  xbtest::Runtime rt;
  std::mt19937 rng(12345);
  for (uint16_t pageSize : {uint16_t(12 + 3 * 10), uint16_t(256), kSortPageSize}) {
    std::vector<std::string> in;
    for (int i = 0; i < 5000; ++i) {
      std::string r(10, ' ');
      r[0] = char('a' + rng() % 4);                 // byte key: few values, many ties
      std::string v = Int32(int32_t(rng() % 7) - 3);  // signed key: negatives too
      memcpy(&r[1], v.data(), 4);
      std::string seq = std::to_string(i);          // arrival number (not a key)
      memcpy(&r[5], (std::string(5 - seq.size(), '0') + seq).data(), 5);
      in.push_back(r);
    }
    std::vector<std::string> model = in;
    std::stable_sort(model.begin(), model.end(), [](const std::string& a, const std::string& b) {
      if (a[0] != b[0]) return uint8_t(a[0]) < uint8_t(b[0]);
      int32_t va, vb;
      memcpy(&va, &a[1], 4);
      memcpy(&vb, &b[1], 4);
      return va > vb;  // descending
    });
    auto out = SortAll(in, {{0, 1, SK_BYTES}, {1, 4, SK_INT32 | SK_DESCEND}}, pageSize);
    EXPECT_EQ(out, model) << "page size " << pageSize;
  }
}

TEST(Sorter, AscendingArrivalFillsPagesInTurn) {
  xbtest::Runtime rt;
  std::vector<std::string> in;
  for (int i = 0; i < 100; ++i) in.push_back(Int32(i));
  Sorter s;
  auto out = SortAll(in, {{0, 4, SK_INT32}}, uint16_t(12 + 10 * 4), &s);
  EXPECT_EQ(out, in);
  ASSERT_EQ(s.perPage, 10);
  ASSERT_EQ(s.pageCount, 10u);
  for (uint32_t i = 0; i < s.pageCount; ++i) {
    EXPECT_EQ(s.pages[i]->count, 10) << i;
    int32_t last;
    memcpy(&last, s.pages[i]->last, 4);
    EXPECT_EQ(last, int32_t(i * 10 + 9)) << i;
  }
  SortFree(&s);
}

TEST(Sorter, DescendingArrivalPushesLastRecordsOn) {
  xbtest::Runtime rt;
  std::vector<std::string> in, expected;
  for (int i = 99; i >= 0; --i) in.push_back(Int32(i));
  for (int i = 0; i < 100; ++i) expected.push_back(Int32(i));
  Sorter s;
  auto out = SortAll(in, {{0, 4, SK_INT32}}, uint16_t(12 + 10 * 4), &s);
  EXPECT_EQ(out, expected);
  // Every page's last-record copy is its last record in order.
  uint32_t total = 0;
  for (uint32_t i = 0; i < s.pageCount; ++i) {
    SortPage* p = s.pages[i];
    ASSERT_GT(p->count, 0);
    EXPECT_EQ(memcmp(p->last, reinterpret_cast<uint8_t*>(p) + p->slots[p->count - 1], 4), 0) << i;
    total += p->count;
  }
  EXPECT_EQ(total, 100u);
  SortFree(&s);
}

TEST(Sorter, PagePlacesAndEarlyStop) {
  xbtest::Runtime rt;
  Sorter s;
  ASSERT_EQ(SortInit(&s, 10, 4000, 1, kSortPageSize), 0);
  EXPECT_EQ(s.perPage, 4);  // (16384 - 12) / 4000
  SortSetKey(&s, 0, 0, 4000, SK_BYTES);
  for (char c : std::string("edcba")) {
    std::string r(4000, c);
    SortAdd(&s, r.data());
  }
  SortFlushInput(&s);
  EXPECT_EQ(s.pageCount, 2u);
  Collector c{1, {}};
  c.stopAt = 3;
  c.stopAnswer = 77;
  EXPECT_EQ(SortOutput(&s, Collect, &c), 77);
  EXPECT_EQ(c.records, (std::vector<std::string>{"a", "b", "c"}));
  SortFree(&s);
  // A record longer than a page has no place.
  EXPECT_EQ(SortInit(&s, 1, 20000, 1, kSortPageSize), 1);
}

}  // namespace
