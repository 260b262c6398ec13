// Orders kept up to date as records change: appends after equal keys, changes
// that leave the file alone, FOR conditions turning false and true, leaf and
// root splits checked page by page, pages freed and taken again, the
// predecessor of an inner key, error 1210 for a key missing from a plain
// order, unique and descending orders against a model, and shared orders
// (the update counter, another handle relocating, a held lock retried).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "builtins/settings.h"
#include "builtins/strings.h"
#include "dbf/dbf.h"
#include "ntx/ntxdriver.h"
#include "os/os.h"
#include "support/errkit.h"
#include "support/files.h"
#include "support/xbtest.h"
#include "vm/variables.h"

using xbtest::Dbl;
using xbtest::Int;
using xbtest::Log;
using xbtest::Nil;
using xbtest::Program;
using xbtest::Str;

namespace {

using xbtest::FileBytes;
using xbtest::WriteDbf;  // with no rows: a table with no records

std::string Pad(const std::string& s, size_t n) { return (s + std::string(n, ' ')).substr(0, n); }

uint32_t Le32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t Le16(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }

// An index file read page by page, as an independent check of the tree.
struct NtxImage {
  std::string b;
  uint32_t keyLength = 0;
  explicit NtxImage(const std::string& file) : b(FileBytes(file)) { keyLength = Le16(b, 14); }
  uint32_t Root() const { return Le32(b, 4); }
  uint32_t FreeHead() const { return Le32(b, 8); }
  uint16_t Counter() const { return Le16(b, 2); }
  struct Page {
    uint32_t count = 0;
    std::vector<std::string> keys;
    std::vector<uint32_t> recs;
    std::vector<uint32_t> children;  // count + 1
  };
  Page At(uint32_t offset) const {
    Page p;
    if (offset + 1024 > b.size()) return p;
    p.count = Le16(b, offset);
    for (uint32_t i = 0; i <= p.count; ++i) {
      uint32_t item = offset + Le16(b, offset + 2 + 2 * i);
      p.children.push_back(Le32(b, item));
      if (i < p.count) {
        p.recs.push_back(Le32(b, item + 4));
        p.keys.push_back(b.substr(item + 8, keyLength));
      }
    }
    return p;
  }
  // Every key in tree order; *ok false when a page other than the root has
  // neither keys nor a child, or a page is reached twice.
  std::vector<std::pair<std::string, uint32_t>> Keys(bool* ok, std::set<uint32_t>* pages = nullptr) const {
    std::vector<std::pair<std::string, uint32_t>> out;
    std::set<uint32_t> seen;
    *ok = true;
    std::function<void(uint32_t, bool)> walk = [&](uint32_t off, bool root) {
      if (!seen.insert(off).second || off + 1024 > b.size()) {
        *ok = false;
        return;
      }
      Page p = At(off);
      if (!root && p.count == 0 && p.children[0] == 0) *ok = false;
      for (uint32_t i = 0; i <= p.count && *ok; ++i) {
        if (p.children[i]) walk(p.children[i], false);
        if (i < p.count) out.push_back({p.keys[i], p.recs[i]});
      }
    };
    walk(Root(), true);
    if (pages) *pages = seen;
    return out;
  }
};

class Maintain : public ::testing::Test {
 protected:
  Program p{{xbtest::kErrKit}};
  void SetUp() override {
    ASSERT_TRUE(p.assembled()) << p.asmErrors;
    p.RunInits();
    g_set.deleted = 0;
  }
  void TearDown() override {
    for (uint16_t n : {2, 1}) {
      AreaSelect(n);
      p.Call("DBSHUTAREA");
    }
  }
  AreaObj* A() { return AreaCurrent(); }
  DbfArea* D() { return AsDbf(AreaCurrent()); }
  void Open(const char* file, bool shared = false, const char* alias = nullptr) {
    p.Call("DBOPENAREA", {Log(false), Str("DBFNTX"), Str(file), alias ? Str(alias) : Nil(), Log(shared), Log(false)});
    ASSERT_NE(A(), nullptr) << p.errors();
  }
  bool MakeIndex(const char* file, const char* key, const char* forText = nullptr, bool unique = false,
                 bool descending = false) {
    Item r = p.Call("DBMAKEINDEX", {Str(file), Str(key), Nil(), Log(unique), Nil(), forText ? Str(forText) : Nil(),
                                    Nil(), Nil(), Nil(), Nil(), Log(descending)});
    return r.type == IT_LOGICAL && r.i;
  }
  uint16_t Method(uint16_t pos) { return AreaCall<am::Void>(A(), pos); }
  uint16_t GoTo(uint32_t r) { return AreaCall<am::GoToFn>(A(), AM_GOTO, r); }
  void Lock() {
    if (D()->shared) {
      ASSERT_TRUE(p.Call("DBLOCKREC").i);
    }
  }
  uint16_t Put(uint16_t field, Item v) { return AreaCallFieldPut(A(), field, &v); }
  // Appends a record with these field values (committed by the next move).
  void Append(const std::vector<Item>& values) {
    ASSERT_EQ(AreaCall<am::AppendFn>(A(), AM_APPEND, 1), 0);
    for (uint16_t i = 0; i < values.size(); ++i) ASSERT_EQ(Put(i, values[i]), 0);
  }
  void Change(uint32_t r, uint16_t field, Item v) {
    ASSERT_EQ(GoTo(r), 0);
    Lock();
    ASSERT_EQ(Put(field, v), 0);
  }
  std::vector<uint32_t> Walk(bool forward = true) {
    std::vector<uint32_t> out;
    Method(forward ? AM_GOTOP : AM_GOBOTTOM);
    for (int guard = 0; !(forward ? A()->eof : A()->bof) && guard < 100000; ++guard) {
      out.push_back(D()->recNo);
      AreaCall<am::SkipFn>(A(), AM_SKIP, forward ? 1 : -1);
    }
    if (!forward) std::reverse(out.begin(), out.end());
    return out;
  }
  bool Seek(Item key) {
    Item r = p.Call("DBFINDKEY", {key});
    return r.type == IT_LOGICAL && r.i;
  }
  int32_t KeyCount() { return p.Call("DBKEYCOUNT").i; }
  // The error the kit's block recorded last.
  xbtest::ErrSeen Err() { return xbtest::LastErr(p); }
  bool Recorded() { return xbtest::ErrRecorded(p); }
  std::string Name(uint32_t r) {
    GoTo(r);
    return xbtest::Text(p.Call("DBREADFIELD", {Int(1)}));
  }
};

std::vector<std::string> Names(const std::vector<std::pair<std::string, uint32_t>>& keys) {
  std::vector<std::string> out;
  for (auto& k : keys) out.push_back(k.first);
  return out;
}

char NameBuf[16];
const char* K(int i) {
  snprintf(NameBuf, sizeof NameBuf, "N%03d", i);
  return NameBuf;
}

TEST_F(Maintain, AppendsGoAfterEqualKeysAndChangesMoveTheirKeys) {
  WriteDbf("app.dbf", {{"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 9, 2}});
  Open("app.dbf");
  for (const char* n : {"B", "A", "B", "C", "B"}) Append({Str(n), Int(1)});
  ASSERT_TRUE(MakeIndex("app", "NAME"));
  EXPECT_EQ(Walk(), (std::vector<uint32_t>{2, 1, 3, 5, 4}));
  Append({Str("B"), Int(2)});  // record 6: after every "B"
  Append({Str("A"), Int(2)});  // record 7: after the "A"
  EXPECT_EQ(Walk(), (std::vector<uint32_t>{2, 7, 1, 3, 5, 6, 4}));
  EXPECT_EQ(Walk(false), (std::vector<uint32_t>{2, 7, 1, 3, 5, 6, 4}));
  // A changed key leaves its place and goes after the keys equal to the new one.
  Change(3, 0, Str("A"));
  Change(4, 0, Str("0"));
  GoTo(1);
  EXPECT_EQ(Walk(), (std::vector<uint32_t>{4, 2, 7, 3, 1, 5, 6}));
  EXPECT_TRUE(Seek(Str("0")));
  EXPECT_EQ(D()->recNo, 4u);
  EXPECT_FALSE(Seek(Str("C")));
  // Close and open again: the file holds the same tree.
  p.Call("DBSHUTAREA");
  bool ok;
  std::vector<std::pair<std::string, uint32_t>> keys = NtxImage("app.ntx").Keys(&ok);
  ASSERT_TRUE(ok);
  std::vector<uint32_t> recs;
  for (auto& k : keys) recs.push_back(k.second);
  EXPECT_EQ(recs, (std::vector<uint32_t>{4, 2, 7, 3, 1, 5, 6}));
  Open("app.dbf");
  ASSERT_TRUE(p.Call("DBOPENINDEX", {Str("app")}).i);
  EXPECT_EQ(Walk(), (std::vector<uint32_t>{4, 2, 7, 3, 1, 5, 6}));
}

// A change outside the key, and an accented vowel changed to its plain vowel
// (equal in the collation), leave the index file as it was, exclusive or
// shared.
TEST_F(Maintain, ChangesThatKeepTheKeyLeaveTheFileAlone) {
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "exclusive");
    WriteDbf("same.dbf", {{"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 9, 2}});
    Open("same.dbf");
    for (int i = 0; i < 120; ++i) Append({Str(i == 60 ? "\xC1lvaro" : K(i)), Int(i)});
    ASSERT_TRUE(MakeIndex("same", "NAME"));
    p.Call("DBSHUTAREA");
    std::string before = FileBytes("same.ntx");
    Open("same.dbf", shared);
    ASSERT_TRUE(p.Call("DBOPENINDEX", {Str("same")}).i);
    Change(61, 1, Int(-5));                // not part of the key
    Change(61, 0, Str("Alvaro"));          // "Á" -> "A"
    Change(7, 1, Dbl(3.5, 9, 2));
    ASSERT_EQ(Method(AM_FLUSH), 0);
    if (shared) {  // (an exclusive open keeps other readers out on Windows)
      EXPECT_EQ(FileBytes("same.ntx"), before);
    }
    EXPECT_TRUE(Seek(Str("ALVARO")) || Seek(Str("Alvaro")));
    EXPECT_EQ(D()->recNo, 61u);
    p.Call("DBSHUTAREA");
    EXPECT_EQ(FileBytes("same.ntx"), before);
  }
}

// FOR conditions: a record whose condition turns false leaves the order, and
// comes back when it turns true; DBMARKDEL reaches an order on !DELETED().
TEST_F(Maintain, ForConditionsTurningFalseAndTrue) {
  WriteDbf("cond.dbf", {{"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 9, 2}});
  Open("cond.dbf");
  for (int i = 1; i <= 8; ++i) Append({Str(K(9 - i)), Int(i)});  // names descend with the record
  ASSERT_TRUE(MakeIndex("pos", "NAME", "AMOUNT > 0"));
  EXPECT_EQ(Walk(), (std::vector<uint32_t>{8, 7, 6, 5, 4, 3, 2, 1}));
  Change(3, 1, Int(-1));
  Change(6, 1, Int(0));
  GoTo(1);
  EXPECT_EQ(Walk(), (std::vector<uint32_t>{8, 7, 5, 4, 2, 1}));
  EXPECT_EQ(KeyCount(), 6);
  // Changing the key of a record outside the order changes nothing.
  Change(3, 0, Str("A"));
  GoTo(1);
  EXPECT_EQ(KeyCount(), 6);
  // True again: the key comes back (with the name it has now).
  Change(3, 1, Int(5));
  Change(6, 1, Int(5));
  GoTo(1);
  EXPECT_EQ(Walk(), (std::vector<uint32_t>{3, 8, 7, 6, 5, 4, 2, 1}));
  // Appended records go in only when they pass.
  Append({Str("B"), Int(-3)});
  Append({Str("B"), Int(3)});
  EXPECT_EQ(Walk(), (std::vector<uint32_t>{3, 10, 8, 7, 6, 5, 4, 2, 1}));
  // An order over the deletion mark.
  ASSERT_TRUE(MakeIndex("live", "NAME", "!DELETED()"));
  EXPECT_EQ(KeyCount(), 10);
  GoTo(7);
  p.Call("DBMARKDEL");
  GoTo(2);
  p.Call("DBMARKDEL");
  Method(AM_GOTOP);
  EXPECT_EQ(Walk(), (std::vector<uint32_t>{3, 9, 10, 8, 6, 5, 4, 1}));
  GoTo(7);
  p.Call("DBUNMARKDEL");
  Method(AM_GOTOP);
  EXPECT_EQ(KeyCount(), 9);
}

// A skip from a record that its order's FOR condition leaves out arrives at
// the first key; a change of that record then moves its one key (the key
// remembered for it is its own, not the last one the relocation passed).
TEST_F(Maintain, ChangeAfterSkippingFromAnExcludedRecord) {
  WriteDbf("skipx.dbf", {{"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 9, 2}});
  Open("skipx.dbf");
  Append({Str("B"), Int(1)});
  Append({Str("A"), Int(-1)});
  Append({Str("C"), Int(1)});
  ASSERT_TRUE(MakeIndex("skipx", "NAME", "AMOUNT > 0"));
  GoTo(2);
  AreaCall<am::SkipFn>(A(), AM_SKIP, 1);
  ASSERT_EQ(D()->recNo, 1u);
  Change(1, 0, Str("D"));
  GoTo(1);
  EXPECT_EQ(KeyCount(), 2);
  EXPECT_EQ(Walk(), (std::vector<uint32_t>{3, 1}));
}

// Key length 10: 50 keys fill the root leaf; the 51st splits it into two
// leaves of 25 keys with the 26th key alone in a new root.
TEST_F(Maintain, LeafSplitPagesAndTheNewRoot) {
  WriteDbf("split.dbf", {{"NAME", 'C', 10, 0}});
  Open("split.dbf");
  ASSERT_TRUE(MakeIndex("split", "NAME"));
  for (int i = 1; i <= 50; ++i) Append({Str(K(i))});
  Method(AM_FLUSH);
  {
    NtxImage img("split.ntx");
    EXPECT_EQ(img.Root(), 1024u);
    EXPECT_EQ(img.At(1024).count, 50u);
    EXPECT_EQ(img.b.size(), 2048u);
  }
  Append({Str(K(51))});
  Method(AM_FLUSH);
  NtxImage img("split.ntx");
  ASSERT_EQ(img.b.size(), 4096u);
  EXPECT_EQ(img.Root(), 3072u);
  NtxImage::Page root = img.At(3072), left = img.At(1024), right = img.At(2048);
  ASSERT_EQ(root.count, 1u);
  EXPECT_EQ(root.keys[0], Pad(K(26), 10));
  EXPECT_EQ(root.recs[0], 26u);
  EXPECT_EQ(root.children, (std::vector<uint32_t>{1024, 2048}));
  ASSERT_EQ(left.count, 25u);
  ASSERT_EQ(right.count, 25u);
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(left.keys[i], Pad(K(i + 1), 10));
    EXPECT_EQ(left.recs[i], uint32_t(i + 1));
    EXPECT_EQ(right.keys[i], Pad(K(i + 27), 10));
    EXPECT_EQ(right.recs[i], uint32_t(i + 27));
  }
  for (uint32_t c : left.children) EXPECT_EQ(c, 0u);
  for (uint32_t c : right.children) EXPECT_EQ(c, 0u);
  std::vector<uint32_t> all(51);
  for (uint32_t i = 0; i < 51; ++i) all[i] = i + 1;
  EXPECT_EQ(Walk(), all);
  EXPECT_EQ(Walk(false), all);
}

// Key length 100 (half page 4, maximum 8): ascending appends split the last
// leaf every fifth key; the 49th key fills the root's ninth place and the
// root splits, leaving a root of one key over two inner pages of four.
TEST_F(Maintain, RootSplitGrowsTheTreeByOneLevel) {
  WriteDbf("deep.dbf", {{"NAME", 'C', 100, 0}});
  Open("deep.dbf");
  ASSERT_TRUE(MakeIndex("deep", "NAME"));
  for (int i = 1; i <= 48; ++i) Append({Str(K(i))});
  Method(AM_FLUSH);
  {
    NtxImage img("deep.ntx");
    EXPECT_EQ(img.Root(), 3072u);
    NtxImage::Page root = img.At(3072);
    ASSERT_EQ(root.count, 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(root.keys[i], Pad(K(5 * i + 5), 100));
  }
  Append({Str(K(49))});
  Method(AM_FLUSH);
  NtxImage img("deep.ntx");
  // Pages in the order taken: the first leaf, its split, the first root,
  // eight more leaves, then the new inner page and the new root.
  EXPECT_EQ(img.b.size(), 14u * 1024u);
  ASSERT_EQ(img.Root(), 13u * 1024u);
  NtxImage::Page root = img.At(img.Root());
  ASSERT_EQ(root.count, 1u);
  EXPECT_EQ(root.keys[0], Pad(K(25), 100));
  EXPECT_EQ(root.children, (std::vector<uint32_t>{3072, 12u * 1024u}));
  NtxImage::Page low = img.At(3072), high = img.At(12 * 1024);
  ASSERT_EQ(low.count, 4u);
  ASSERT_EQ(high.count, 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(low.keys[i], Pad(K(5 * i + 5), 100));
    EXPECT_EQ(high.keys[i], Pad(K(5 * i + 30), 100));
  }
  EXPECT_EQ(high.children.back(), 11u * 1024u);  // the leaf of the last split
  EXPECT_EQ(img.At(11 * 1024).keys, (std::vector<std::string>{Pad(K(46), 100), Pad(K(47), 100), Pad(K(48), 100),
                                                               Pad(K(49), 100)}));
  bool ok;
  std::vector<std::pair<std::string, uint32_t>> keys = img.Keys(&ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(keys.size(), 49u);
  for (uint32_t i = 0; i < 49; ++i) EXPECT_EQ(keys[i].second, i + 1);
  EXPECT_EQ(Walk().size(), 49u);
  EXPECT_EQ(Walk(false).size(), 49u);
}

// Removing keys: the only key of a leaf that is not the root frees its page
// (the next split takes it back), an inner key gives way to its predecessor,
// and a key may land in an inner page whose child there is null.
TEST_F(Maintain, FreedPagesAreReusedAndInnerKeysTakeTheirPredecessor) {
  WriteDbf("free.dbf", {{"NAME", 'C', 100, 0}, {"ACTIVE", 'L', 1, 0}});
  Open("free.dbf");
  ASSERT_TRUE(MakeIndex("free", "NAME", "ACTIVE"));
  Item yes, no;
  ItemSetLogical(&yes, true);
  ItemSetLogical(&no, false);
  for (int i = 1; i <= 9; ++i) Append({Str(K(i)), yes});
  Method(AM_FLUSH);
  {
    NtxImage img("free.ntx");
    ASSERT_EQ(img.Root(), 3072u);
    EXPECT_EQ(img.At(3072).keys, (std::vector<std::string>{Pad(K(5), 100)}));
    EXPECT_EQ(img.At(2048).count, 4u);
  }
  for (int r : {6, 7, 8}) Change(uint32_t(r), 1, no);
  Method(AM_FLUSH);
  EXPECT_EQ(NtxImage("free.ntx").At(2048).count, 1u);
  EXPECT_EQ(NtxImage("free.ntx").FreeHead(), 0u);
  Change(9, 1, no);  // the leaf's only key
  Method(AM_FLUSH);
  {
    NtxImage img("free.ntx");
    EXPECT_EQ(img.FreeHead(), 2048u);
    EXPECT_EQ(img.At(3072).children, (std::vector<uint32_t>{1024, 0}));
    EXPECT_EQ(img.b.size(), 4096u);
  }
  EXPECT_EQ(Walk(), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Walk(false), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  Method(AM_GOBOTTOM);  // the last key is the root's own, past a null child
  EXPECT_EQ(D()->recNo, 5u);
  // Five keys between N002 and N003 split the first leaf: the new page is
  // the freed one, and the file does not grow.
  for (const char* n : {"N002A", "N002B", "N002C", "N002D", "N002E"}) Append({Str(n), yes});
  Method(AM_FLUSH);
  {
    NtxImage img("free.ntx");
    EXPECT_EQ(img.FreeHead(), 0u);
    EXPECT_EQ(img.b.size(), 4096u);
    NtxImage::Page root = img.At(3072);
    EXPECT_EQ(root.keys, (std::vector<std::string>{Pad("N002C", 100), Pad(K(5), 100)}));
    EXPECT_EQ(root.children, (std::vector<uint32_t>{1024, 2048, 0}));
    EXPECT_EQ(img.At(2048).keys, (std::vector<std::string>{Pad("N002D", 100), Pad("N002E", 100), Pad(K(3), 100),
                                                           Pad(K(4), 100)}));
  }
  // The root's N005 goes: N004, the last key before it, takes its place.
  Change(5, 1, no);
  Method(AM_FLUSH);
  {
    NtxImage img("free.ntx");
    EXPECT_EQ(img.At(3072).keys, (std::vector<std::string>{Pad("N002C", 100), Pad(K(4), 100)}));
    EXPECT_EQ(img.At(3072).recs[1], 4u);
    EXPECT_EQ(img.At(2048).keys, (std::vector<std::string>{Pad("N002D", 100), Pad("N002E", 100), Pad(K(3), 100)}));
  }
  // N006 sorts after every key: it goes into the root, where the last child
  // is null.
  Change(6, 1, yes);
  Method(AM_FLUSH);
  {
    NtxImage img("free.ntx");
    EXPECT_EQ(img.At(3072).keys, (std::vector<std::string>{Pad("N002C", 100), Pad(K(4), 100), Pad(K(6), 100)}));
    bool ok;
    EXPECT_EQ(Names(img.Keys(&ok)).size(), 10u);
    EXPECT_TRUE(ok);
  }
  std::vector<uint32_t> order{1, 2, 10, 11, 12, 13, 14, 3, 4, 6};
  EXPECT_EQ(Walk(), order);
  EXPECT_EQ(Walk(false), order);
  Method(AM_GOBOTTOM);
  EXPECT_EQ(D()->recNo, 6u);
  EXPECT_EQ(KeyCount(), 10);
}

// Removals in a tree of three levels keep every remaining key reachable:
// the predecessor of a root key is the last key of an inner page whose last
// leaf was freed (the subtree before it moves into its place), and an inner
// page left without keys hands its one remaining child to its parent.
TEST_F(Maintain, RemovalsKeepEverySubtreeReachable) {
  WriteDbf("keep.dbf", {{"NAME", 'C', 100, 0}, {"ACTIVE", 'L', 1, 0}});
  Open("keep.dbf");
  ASSERT_TRUE(MakeIndex("keep", "NAME", "ACTIVE"));
  Item yes, no;
  ItemSetLogical(&yes, true);
  ItemSetLogical(&no, false);
  // As in the root split: a root [25] over inner pages [5 10 15 20] and
  // [30 35 40 45], leaves of four keys.
  for (int i = 1; i <= 49; ++i) Append({Str(K(i)), yes});
  Method(AM_FLUSH);
  ASSERT_EQ(NtxImage("keep.ntx").At(3072).children.back(), 6u * 1024u);  // the leaf 21..24
  for (int r = 21; r <= 24; ++r) Change(uint32_t(r), 1, no);
  Change(25, 1, no);
  Method(AM_FLUSH);
  {
    NtxImage img("keep.ntx");
    NtxImage::Page root = img.At(img.Root()), inner = img.At(3072);
    EXPECT_EQ(root.keys, (std::vector<std::string>{Pad(K(20), 100)}));
    EXPECT_EQ(inner.keys, (std::vector<std::string>{Pad(K(5), 100), Pad(K(10), 100), Pad(K(15), 100)}));
    EXPECT_EQ(inner.children, (std::vector<uint32_t>{1024, 2048, 4096, 5120}));  // 16..19 still below
  }
  for (int r = 1; r <= 15; ++r) Change(uint32_t(r), 1, no);
  Method(AM_FLUSH);
  NtxImage img("keep.ntx");
  EXPECT_EQ(img.At(img.Root()).children, (std::vector<uint32_t>{5120, 12u * 1024u}));
  bool ok;
  std::vector<std::pair<std::string, uint32_t>> keys = img.Keys(&ok);
  EXPECT_TRUE(ok);
  std::vector<uint32_t> want;
  for (uint32_t r = 16; r <= 49; ++r)
    if (r < 21 || r > 25) want.push_back(r);
  std::vector<uint32_t> got;
  for (auto& k : keys) got.push_back(k.second);
  EXPECT_EQ(got, want);
  EXPECT_EQ(Walk(), want);
  EXPECT_EQ(Walk(false), want);
}

// A record whose old key is not in a plain order: error 1210 ("Se detectó
// corrupción", default allowed), and its new key is inserted as for a new
// record.
TEST_F(Maintain, MissingOldKeyIsCorruption1210) {
  WriteDbf("lost.dbf", {{"NAME", 'C', 10, 0}});
  Open("lost.dbf");
  for (const char* n : {"A", "B", "C", "D", "E"}) Append({Str(n)});
  ASSERT_TRUE(MakeIndex("lost", "NAME"));
  // Changed while the index is not open: the order still holds "C" for 3.
  p.Call("DBCLOSEINDEXES");
  Change(3, 0, Str("X"));
  GoTo(1);
  ASSERT_TRUE(p.Call("DBOPENINDEX", {Str("lost")}).i);
  p.Call("CATCH", {Log(false)});
  Change(3, 0, Str("Y"));
  EXPECT_FALSE(Recorded());
  GoTo(1);  // the commit finds no "X" for record 3
  ASSERT_TRUE(Recorded());
  EXPECT_EQ(Err().genCode, 32);
  EXPECT_EQ(Err().subCode, 1210);
  EXPECT_EQ(Err().subsystem, "DBFNTX");
  EXPECT_EQ(Err().description, "Se detect\xF3 corrupci\xF3n");
  EXPECT_TRUE(Err().canDefault);
  EXPECT_EQ(KeyCount(), 6);
  EXPECT_TRUE(Seek(Str("Y")));
  EXPECT_EQ(D()->recNo, 3u);
  // Unique orders and orders with a FOR condition may lack a record: no error.
  ASSERT_TRUE(MakeIndex("lostu", "NAME", nullptr, true));
  p.Call("DBCLOSEINDEXES");
  Change(2, 0, Str("Q"));
  ASSERT_TRUE(p.Call("DBOPENINDEX", {Str("lostu")}).i);
  xbtest::ErrClear(p);
  Change(2, 0, Str("R"));
  GoTo(1);
  EXPECT_FALSE(Recorded());
  EXPECT_TRUE(Seek(Str("R")));
  // A record that the order holds under a key that is not its own (its
  // change reached the table only) is 1210 when a movement relocates it,
  // whatever the order; the movement goes on from where it stands.
  p.Call("DBCLOSEINDEXES");
  Change(4, 0, Str("C2"));  // "D" in the order
  GoTo(1);
  ASSERT_TRUE(p.Call("DBOPENINDEX", {Str("lostu")}).i);
  GoTo(4);
  AreaCall<am::SkipFn>(A(), AM_SKIP, 1);
  ASSERT_TRUE(Recorded());
  EXPECT_EQ(Err().subCode, 1210);
  EXPECT_EQ(Name(D()->recNo), Pad("E", 10));
}

// A shared change that its process never finished (the header still says
// the tree is being changed) is reported once, as 1012, by the next holder
// of the index lock and by the next open; a rebuild makes the order whole.
TEST_F(Maintain, UnfinishedSharedChangesAreReported) {
  WriteDbf("dead.dbf", {{"NAME", 'C', 10, 0}});
  Open("dead.dbf");
  for (int i = 1; i <= 20; ++i) Append({Str(K(i))});
  ASSERT_TRUE(MakeIndex("dead", "NAME"));
  p.Call("DBSHUTAREA");
  Open("dead.dbf", true);
  ASSERT_TRUE(p.Call("DBOPENINDEX", {Str("dead")}).i);
  p.Call("CATCH", {Log(false)});
  // Changes of this process set and clear the mark.
  Change(3, 0, Str("A"));
  GoTo(1);
  EXPECT_EQ(Le16(FileBytes("dead.ntx"), 0) & NTXF_CHANGING, 0);
  EXPECT_FALSE(Recorded());
  // Another process's mark, left behind.
  OsHandle other = FileOpen("dead.ntx", FO_READWRITE | FO_DENYNONE);
  ASSERT_NE(other, kNoFile);
  uint8_t sig[2];
  ASSERT_EQ(FileRead(other, sig, 2), 2);
  sig[1] |= uint8_t(NTXF_CHANGING >> 8);
  FileSeek(other, 0, 0);
  ASSERT_EQ(FileWrite(other, sig, 2), 2);
  FileClose(other);
  Method(AM_GOTOP);
  ASSERT_TRUE(Recorded());
  EXPECT_EQ(Err().genCode, 32);
  EXPECT_EQ(Err().subCode, 1012);
  EXPECT_EQ(D()->recNo, 3u);  // the order still answers
  xbtest::ErrClear(p);
  Method(AM_GOBOTTOM);
  EXPECT_FALSE(Recorded()) << "reported once";
  AreaSelect(2);
  Open("dead.dbf", true, "DEAD2");
  p.Call("DBOPENINDEX", {Str("dead")});
  EXPECT_EQ(D()->orderCount, 1);
  ASSERT_TRUE(Recorded());
  EXPECT_EQ(Err().subCode, 1012);
  p.Call("DBSHUTAREA");
  AreaSelect(1);
  p.Call("DBSHUTAREA");
  // Opened exclusively: reported by the open.
  xbtest::ErrClear(p);
  Open("dead.dbf");
  p.Call("DBOPENINDEX", {Str("dead")});
  EXPECT_EQ(D()->orderCount, 1);
  ASSERT_TRUE(Recorded());
  EXPECT_EQ(Err().subCode, 1012);
  p.Call("DBREINDEX");
  p.Call("DBSHUTAREA");
  EXPECT_EQ(Le16(FileBytes("dead.ntx"), 0) & NTXF_CHANGING, 0);
  xbtest::ErrClear(p);
  Open("dead.dbf", true);
  ASSERT_TRUE(p.Call("DBOPENINDEX", {Str("dead")}).i);
  EXPECT_EQ(KeyCount(), 20);
  EXPECT_FALSE(Recorded());
}

// Unique orders: a changed or appended record goes in when no equal key is
// there, and stays out when one is.
TEST_F(Maintain, UniqueOrdersTakeNewKeysThatAreNotThere) {
  WriteDbf("uniq.dbf", {{"NAME", 'C', 10, 0}});
  Open("uniq.dbf");
  for (const char* n : {"X", "X", "Y"}) Append({Str(n)});
  ASSERT_TRUE(MakeIndex("uniq", "NAME", nullptr, true));
  EXPECT_EQ(Walk(), (std::vector<uint32_t>{1, 3}));
  Change(3, 0, Str("Z"));  // Y -> Z: not there, it goes in
  Append({Str("W")});      // 4: a new key
  Append({Str("X")});      // 5: X is there already
  GoTo(1);
  EXPECT_EQ(Walk(), (std::vector<uint32_t>{4, 1, 3}));
  Change(3, 0, Str("W"));  // onto a key that is there: it leaves the order
  GoTo(1);
  EXPECT_EQ(Walk(), (std::vector<uint32_t>{4, 1}));
  Change(1, 0, Str("V"));
  GoTo(1);
  EXPECT_EQ(Walk(), (std::vector<uint32_t>{1, 4}));
  EXPECT_FALSE(Seek(Str("X")));
  // A second order leads no movement here: the unique order's page stack,
  // left on record 3 by a change of that record, is no sign that record 2
  // is in the order when record 2 changes.
  WriteDbf("uniq2.dbf", {{"NAME", 'C', 10, 0}, {"NOTE", 'C', 10, 0}});
  Open("uniq2.dbf");
  for (const char* n : {"X", "X", "Y"}) Append({Str(n), Str("n")});
  ASSERT_TRUE(MakeIndex("uniq2", "NAME", nullptr, true));
  p.Call("DBCLOSEINDEXES");
  ASSERT_TRUE(MakeIndex("uniq2n", "NOTE"));
  p.Call("DBCLOSEINDEXES");
  ASSERT_TRUE(p.Call("DBOPENINDEX", {Str("uniq2"), Str("uniq2n")}).i);
  p.Call("DBPICKORDER", {Int(0)});
  Change(1, 0, Str("Z"));  // X is free now
  Change(3, 1, Str("m"));
  Change(2, 1, Str("m"));  // record 2 (X) comes in
  GoTo(1);
  p.Call("DBPICKORDER", {Int(1)});
  EXPECT_EQ(Walk(), (std::vector<uint32_t>{2, 3, 1}));
}

// A tree built bottom-up with two keys to a page has key-less inner pages on
// its right edge; taking the last keys away one by one frees the pages that
// lead nowhere any more, and the last key is always found.
TEST_F(Maintain, EmptyingTheRightEdgeOfABuiltTree) {
  WriteDbf("edge.dbf", {{"NAME", 'C', 10, 0}});
  Open("edge.dbf");
  for (int i = 1; i <= 60; ++i) Append({Str(K(i))});
  ASSERT_TRUE(MakeIndex("edge", "NAME + SPACE(190)"));
  for (int r = 60; r >= 30; --r) {
    SCOPED_TRACE(r);
    Change(uint32_t(r), 0, Str("A" + std::to_string(r)));
    Method(AM_GOBOTTOM);
    EXPECT_EQ(D()->recNo, uint32_t(r - 1));
    std::vector<uint32_t> forward = Walk();
    EXPECT_EQ(forward.size(), 60u);
    EXPECT_EQ(Walk(false), forward);
    Method(AM_FLUSH);
    bool ok;
    EXPECT_EQ(NtxImage("edge.ntx").Keys(&ok).size(), 60u);
    EXPECT_TRUE(ok);
  }
}

// Random appends and changes on a table with two orders, a descending
// numeric one (negatives too) and one of 100-character keys (eight to a
// page, so splits, freed pages and predecessors happen all the time),
// checked against a model and by reading the files page by page.
TEST_F(Maintain, DescendingAndLongKeyOrdersFollowRandomChanges) {
  WriteDbf("mix.dbf", {{"NAME", 'C', 100, 0}, {"AMOUNT", 'N', 9, 2}});
  Open("mix.dbf");
  std::mt19937 rng(7);
  std::vector<std::string> names;
  std::vector<int> amounts;  // distinct, in hundredths
  std::set<int> used;
  auto freshAmount = [&] {
    for (;;) {
      int v = int(rng() % 200001) - 100000;
      if (used.insert(v).second) return v;
    }
  };
  auto amountItem = [](int v) { return Dbl(v / 100.0, 9, 2); };
  auto freshName = [&] { return Pad("M" + std::to_string(rng() % 60), 100); };
  for (int i = 0; i < 40; ++i) {
    names.push_back(freshName());
    amounts.push_back(freshAmount());
    Append({Str(names.back()), amountItem(amounts.back())});
  }
  ASSERT_TRUE(MakeIndex("mixamt", "AMOUNT", nullptr, false, true));
  ASSERT_TRUE(MakeIndex("mixname", "NAME"));
  p.Call("DBCLOSEINDEXES");
  ASSERT_TRUE(p.Call("DBOPENINDEX", {Str("mixamt"), Str("mixname")}).i);
  auto check = [&](int round) {
    SCOPED_TRACE(round);
    uint32_t n = uint32_t(names.size());
    std::vector<uint32_t> byAmount(n);
    for (uint32_t i = 0; i < n; ++i) byAmount[i] = i + 1;
    std::sort(byAmount.begin(), byAmount.end(), [&](uint32_t a, uint32_t b) { return amounts[a - 1] > amounts[b - 1]; });
    p.Call("DBPICKORDER", {Int(1)});
    EXPECT_EQ(Walk(), byAmount);
    EXPECT_EQ(Walk(false), byAmount);
    p.Call("DBPICKORDER", {Int(2)});
    std::vector<uint32_t> walked = Walk();
    std::vector<std::string> got, want = names;
    for (uint32_t r : walked) got.push_back(names[r - 1]);
    std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
      return StrCompare(a.data(), b.data(), uint32_t(a.size()), uint32_t(b.size())) < 0;
    });
    EXPECT_EQ(got, want);
    std::set<uint32_t> distinct(walked.begin(), walked.end());
    EXPECT_EQ(distinct.size(), size_t(n));
    // Read with the files closed (an exclusive open keeps other readers out
    // on Windows), then opened again.
    p.Call("DBCLOSEINDEXES");
    for (const char* file : {"mixamt.ntx", "mixname.ntx"}) {
      NtxImage img(file);
      bool ok;
      std::set<uint32_t> pages;
      EXPECT_EQ(img.Keys(&ok, &pages).size(), size_t(n)) << file;
      EXPECT_TRUE(ok) << file;
      // Free pages are out of the tree and every page is one or the other.
      uint32_t freeCount = 0;
      for (uint32_t f = img.FreeHead(); f && freeCount < 10000; f = img.At(f).children[0], ++freeCount)
        EXPECT_EQ(pages.count(f), 0u) << file;
      EXPECT_EQ(pages.size() + freeCount, img.b.size() / 1024 - 1) << file;
    }
    ASSERT_TRUE(p.Call("DBOPENINDEX", {Str("mixamt"), Str("mixname")}).i);
  };
  for (int round = 0; round < 12; ++round) {
    for (int op = 0; op < 40; ++op) {
      uint32_t r = 1 + rng() % uint32_t(names.size());
      switch (rng() % 4) {
        case 0:
          names.push_back(freshName());
          amounts.push_back(freshAmount());
          Append({Str(names.back()), amountItem(amounts.back())});
          break;
        case 1:
          names[r - 1] = freshName();
          Change(r, 0, Str(names[r - 1]));
          break;
        default:
          used.erase(amounts[r - 1]);
          amounts[r - 1] = freshAmount();
          Change(r, 1, amountItem(amounts[r - 1]));
          break;
      }
    }
    GoTo(1);
    check(round);
  }
}

// Shared orders: each change advances the update counter in the header by
// one; another handle on the same files relocates after the change; a held
// index lock is retried (the _NTXERR handler answers the lock error) until
// it is released.
TEST_F(Maintain, SharedOrdersCountChangesAndOthersRelocate) {
  WriteDbf("share.dbf", {{"NAME", 'C', 10, 0}});
  Open("share.dbf");
  for (int i = 1; i <= 30; ++i) Append({Str(K(2 * i))});
  ASSERT_TRUE(MakeIndex("share", "NAME"));
  p.Call("DBSHUTAREA");
  AreaSelect(2);
  Open("share.dbf", true);
  ASSERT_TRUE(p.Call("DBOPENINDEX", {Str("share")}).i);
  ASSERT_TRUE(Seek(Str(K(10))));
  ASSERT_EQ(D()->recNo, 5u);
  AreaSelect(1);
  Open("share.dbf", true, "SHARE1");
  ASSERT_TRUE(p.Call("DBOPENINDEX", {Str("share")}).i);
  uint16_t counter = NtxImage("share.ntx").Counter();
  Change(6, 0, Str(K(1)));  // N012 -> N001
  GoTo(1);
  EXPECT_EQ(NtxImage("share.ntx").Counter(), uint16_t(counter + 1));
  // Enough appends to split the root leaf: the header's root follows.
  for (int i = 0; i < 40; ++i) Append({Str("N011" + std::to_string(i))});
  GoTo(1);
  NtxImage img("share.ntx");
  EXPECT_EQ(img.Counter(), uint16_t(counter + 41));
  EXPECT_NE(img.Root(), 1024u);
  bool ok;
  EXPECT_EQ(img.Keys(&ok).size(), 70u);
  EXPECT_TRUE(ok);
  // The other handle stood on N010: its next key is now the first N011x.
  AreaSelect(2);
  AreaCall<am::SkipFn>(A(), AM_SKIP, 1);
  EXPECT_EQ(Name(D()->recNo), Pad("N0110", 10));
  ASSERT_TRUE(Seek(Str(K(10))));
  AreaCall<am::SkipFn>(A(), AM_SKIP, -1);
  EXPECT_EQ(D()->recNo, 4u);  // N008
  EXPECT_EQ(KeyCount(), 70);
  // A lock byte held by another handle: the update waits, retried through
  // the lock error, and goes through once the byte is free.
  AreaSelect(1);
  OsHandle other = FileOpen("share.ntx", FO_READWRITE | FO_DENYNONE);
  ASSERT_NE(other, kNoFile);
  ASSERT_TRUE(FileLock(other, kNtxLockOffset, 1, 0));
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    FileLock(other, kNtxLockOffset, 1, 1);
  });
  Change(7, 0, Str("A"));
  uint16_t s = GoTo(1);
  release.join();
  FileClose(other);
  EXPECT_EQ(s, 0);
  EXPECT_TRUE(Seek(Str("A")));
  EXPECT_EQ(D()->recNo, 7u);
  EXPECT_EQ(NtxImage("share.ntx").Counter(), uint16_t(counter + 42));
}

}  // namespace
