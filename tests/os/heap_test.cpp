// Private heaps: blocks that keep their bytes across a resize, a failed
// resize that leaves the block alone, and a destroy that takes the blocks
// left in the heap with it (the sanitizer build reports any it would leak).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "os/os.h"

TEST(OsHeap, BlocksKeepTheirBytesAcrossResizes) {
  void* heap = OsHeapCreate(4096);
  ASSERT_NE(heap, nullptr);
  std::vector<unsigned char*> blocks;
  for (uint32_t i = 0; i < 64; ++i) {
    auto* p = static_cast<unsigned char*>(OsHeapAlloc(heap, 100 + i));
    ASSERT_NE(p, nullptr);
    memset(p, int(i), 100 + i);
    blocks.push_back(p);
  }
  // Grow every other block a lot (it moves), shrink the rest.
  for (uint32_t i = 0; i < 64; ++i) {
    uint32_t n = i % 2 ? 70000 : 10;
    auto* p = static_cast<unsigned char*>(OsHeapRealloc(heap, blocks[i], n));
    ASSERT_NE(p, nullptr);
    blocks[i] = p;
    for (uint32_t k = 0; k < (i % 2 ? 100 + i : 10); ++k) ASSERT_EQ(p[k], i) << "block " << i << " byte " << k;
    if (i % 2) p[69999] = 0xAB;
  }
  for (uint32_t i = 0; i < 64; i += 4) OsHeapFree(heap, blocks[i]);
  OsHeapFree(heap, nullptr);  // nothing
  OsHeapDestroy(heap);        // the other 48 blocks go with the heap
}

TEST(OsHeap, ZeroBytesAreAValidBlockAndHugeRequestsFail) {
  void* heap = OsHeapCreate(4096);
  ASSERT_NE(heap, nullptr);
  void* a = OsHeapAlloc(heap, 0);
  void* b = OsHeapAlloc(heap, 0);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(OsHeapAlloc(heap, 0xFFFFFFF0u), nullptr);
  auto* p = static_cast<char*>(OsHeapAlloc(heap, 16));
  ASSERT_NE(p, nullptr);
  memcpy(p, "fifteen chars..", 16);
  EXPECT_EQ(OsHeapRealloc(heap, p, 0xFFFFFFF0u), nullptr);
  EXPECT_STREQ(p, "fifteen chars..");  // still valid and unchanged
  OsHeapFree(heap, p);
  OsHeapFree(heap, a);
  OsHeapDestroy(heap);
}

TEST(OsHeap, HeapsAreIndependent) {
  void* h1 = OsHeapCreate(4096);
  void* h2 = OsHeapCreate(4096);
  ASSERT_NE(h1, nullptr);
  ASSERT_NE(h2, nullptr);
  auto* p = static_cast<int*>(OsHeapAlloc(h2, sizeof(int) * 100));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) p[i] = i;
  for (int i = 0; i < 100; ++i) OsHeapAlloc(h1, 50);
  OsHeapDestroy(h1);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], i);
  OsHeapDestroy(h2);
}
