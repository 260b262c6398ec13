// The whole-index check of the maintenance tests: an order described by the
// test (how its key is made from a record, how two records compare in the
// order, which records it holds) is compared with what the run-time answers
// and with what its file holds:
//   - the keys visited by skipping forward from the top, and backward from
//     the bottom, are the expected records, in order;
//   - the file, read page by page here (not through the driver), holds the
//     same records in the same order, each with its record's key (equal by
//     the collation), every page in the tree or in the free-page list once,
//     no page in both, none lost;
//   - a seek of each record's key lands on the first record of its run of
//     equal keys, and a go-to then a skip either way steps to its
//     neighbours.
// Key bytes are made here by the key rule of the file format, written anew
// (not taken from the driver): text padded or cut, YYYYMMDD or blanks,
// numbers zero-filled with the negative digits mirrored.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "builtins/strings.h"
#include "dbf/dbf.h"
#include "dbf/dbf_kit.h"
#include "ntx/ntxdriver.h"
#include "os/os.h"
#include "rdd/rdd.h"

namespace ntxcheck {

inline std::string CharKey(const std::string& text, uint32_t len) {
  return (text + std::string(len, ' ')).substr(0, len);
}

// The key of a number in len characters with dec decimals.
inline std::string NumKey(double v, uint32_t len, uint32_t dec) {
  char buf[64];
  snprintf(buf, sizeof buf, "%*.*f", int(len), int(dec), v);
  std::string s = buf;
  if (s.size() > len) s = std::string(len, '*');
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') s[i++] = '0';
  if (i < s.size() && s[i] == '-') {
    s[i] = ',';
    for (size_t j = i + 1; j < s.size(); ++j)
      if (s[j] >= '0' && s[j] <= '9') s[j] = char(92 - s[j]);
  }
  return s;
}

inline std::string DateKey(int y, int m, int d) {
  if (y == 0) return std::string(8, ' ');
  char buf[16];
  snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
  return buf;
}

inline int Collate(const std::string& a, const std::string& b) {
  return StrCompare(a.data(), b.data(), uint32_t(a.size()), uint32_t(b.size()));
}

// One key of the file: its bytes and record number.
struct FileKey {
  std::string key;
  uint32_t rec;
};

// The file read page by page: its keys in tree order, and what is wrong
// with its structure.
struct FileTree {
  std::vector<FileKey> keys;
  std::vector<std::string> faults;
  uint32_t pages = 0, treePages = 0, freePages = 0;
  uint16_t keyLength = 0, maxKeys = 0;
  uint32_t root = 0;
};

inline uint16_t L16(const std::string& f, size_t at) { return uint16_t(uint8_t(f[at]) | uint8_t(f[at + 1]) << 8); }
inline uint32_t L32(const std::string& f, size_t at) {
  return uint32_t(uint8_t(f[at])) | uint32_t(uint8_t(f[at + 1])) << 8 | uint32_t(uint8_t(f[at + 2])) << 16 |
         uint32_t(uint8_t(f[at + 3])) << 24;
}

inline FileTree ReadTree(const std::string& bytes) {
  FileTree t;
  auto fault = [&](const std::string& s) {
    if (t.faults.size() < 20) t.faults.push_back(s);
  };
  if (bytes.size() < 2048 || bytes.size() % 1024 != 0) {
    fault("file size " + std::to_string(bytes.size()) + " is not a whole number of pages after the header");
    if (bytes.size() < 1024) return t;
  }
  t.pages = uint32_t(bytes.size() / 1024);
  t.root = L32(bytes, 4);
  uint32_t freeHead = L32(bytes, 8);
  uint16_t itemSize = L16(bytes, 12);
  t.keyLength = L16(bytes, 14);
  t.maxKeys = L16(bytes, 18);
  if (itemSize != t.keyLength + 8 || t.maxKeys < 2 || 2u * t.maxKeys + 4 + (t.maxKeys + 1u) * itemSize > 1024) {
    fault("header geometry");
    return t;
  }
  std::vector<int> use(t.pages, 0);  // 1 tree, 2 free
  auto pageOk = [&](uint32_t off, const char* what) {
    if (off < 1024 || off % 1024 != 0 || off / 1024 >= t.pages) {
      fault(std::string(what) + " page offset " + std::to_string(off) + " outside the file");
      return false;
    }
    return true;
  };
  std::function<void(uint32_t, int)> walk = [&](uint32_t off, int depth) {
    if (!pageOk(off, "tree")) return;
    if (depth > 40) {
      fault("tree deeper than 40 levels");
      return;
    }
    if (use[off / 1024]) {
      fault("page " + std::to_string(off) + " reached twice");
      return;
    }
    use[off / 1024] = 1;
    ++t.treePages;
    uint16_t n = L16(bytes, off);
    if (n > t.maxKeys) {
      fault("page " + std::to_string(off) + " holds " + std::to_string(n) + " keys");
      return;
    }
    std::set<uint16_t> slots;
    for (uint32_t i = 0; i <= t.maxKeys; ++i) {
      uint16_t at = L16(bytes, off + 2 + 2 * i);
      uint32_t first = 2u * t.maxKeys + 4;
      if (at < first || (at - first) % itemSize != 0 || at + itemSize > 1024 || !slots.insert(at).second) {
        fault("page " + std::to_string(off) + ": item offsets are not a permutation of the slots");
        return;
      }
    }
    if (off != t.root && n == 0 && L32(bytes, off + L16(bytes, off + 2)) == 0)
      fault("page " + std::to_string(off) + " is an empty leaf left in the tree");
    for (uint32_t i = 0; i <= n; ++i) {
      size_t item = off + L16(bytes, off + 2 + 2 * i);
      uint32_t child = L32(bytes, item);
      if (child) walk(child, depth + 1);
      if (i < n) t.keys.push_back({bytes.substr(item + 8, t.keyLength), L32(bytes, item + 4)});
    }
  };
  walk(t.root, 0);
  for (uint32_t off = freeHead, guard = 0; off != 0; off = L32(bytes, off + L16(bytes, off + 2)), ++guard) {
    if (!pageOk(off, "free") || guard > t.pages) {
      if (guard > t.pages) fault("the free-page list loops");
      break;
    }
    if (use[off / 1024]) {
      fault("page " + std::to_string(off) + (use[off / 1024] == 1 ? " is in the tree and free" : " is free twice"));
      break;
    }
    use[off / 1024] = 2;
    ++t.freePages;
  }
  for (uint32_t pg = 1; pg < t.pages; ++pg)
    if (!use[pg]) fault("page " + std::to_string(pg * 1024) + " is neither in the tree nor free");
  return t;
}

// An order as the test sees it.
struct OrderModel {
  std::string file;                                // without extension
  std::function<std::string(uint32_t rec)> key;   // the key bytes of the record
  // <0, 0, >0 as record a's key sorts before, with, after b's in this order
  std::function<int(uint32_t a, uint32_t b)> cmp;
  std::function<Item(uint32_t rec)> seekValue;    // a value whose key is the record's
};

// The table fixture with the check.
class IndexTables : public dbfkit::Tables {
 protected:
  // What is wrong with order number `order` of area a (the current one)
  // against the expected records; empty when nothing is. seekEvery: seek
  // every n-th expected record (1 = all); relocations: how many
  // go-to-and-skip probes.
  std::vector<std::string> OrderProblems(AreaObj* a_, uint16_t order, const OrderModel& m,
                                         std::vector<uint32_t> expected, uint32_t seekEvery, uint32_t relocations,
                                         bool readFile = true) {
    std::vector<std::string> out;
    auto problem = [&](const std::string& s) {
      if (out.size() < 12) out.push_back(m.file + ": " + s);
    };
    p.Call("DBPICKORDER", {xbtest::Int(order)});
    std::vector<uint32_t> fwd = Walk(a_, true), back = Walk(a_, false);
    std::sort(expected.begin(), expected.end());
    std::vector<uint32_t> sorted = fwd;
    std::sort(sorted.begin(), sorted.end());
    if (sorted != expected) {
      std::vector<uint32_t> missing, extra;
      std::set_difference(expected.begin(), expected.end(), sorted.begin(), sorted.end(), std::back_inserter(missing));
      std::set_difference(sorted.begin(), sorted.end(), expected.begin(), expected.end(), std::back_inserter(extra));
      problem("the order holds " + std::to_string(fwd.size()) + " keys, expected " + std::to_string(expected.size()) +
              "; missing " + List(missing) + "; extra " + List(extra));
      return out;
    }
    if (back != fwd) problem("skipping backward visits other records than skipping forward");
    for (size_t i = 1; i < fwd.size(); ++i)
      if (m.cmp(fwd[i - 1], fwd[i]) > 0) {
        problem("out of order at position " + std::to_string(i + 1) + ": record " + std::to_string(fwd[i - 1]) +
                " [" + m.key(fwd[i - 1]) + "] before record " + std::to_string(fwd[i]) + " [" + m.key(fwd[i]) + "]");
        return out;
      }
    if (readFile) {
      p.Call("DBFLUSHAREA");
      FileTree tree = ReadTree(OrderFile(a_, order));
      for (const std::string& f : tree.faults) problem(m.file + ".ntx: " + f);
      std::vector<uint32_t> inFile;
      for (const FileKey& k : tree.keys) inFile.push_back(k.rec);
      if (inFile != fwd) {
        problem("the file's keys are not the records the skips visit");
      } else {
        for (const FileKey& k : tree.keys)
          if (Collate(k.key, m.key(k.rec)) != 0) {
            problem("record " + std::to_string(k.rec) + " is kept under [" + k.key + "], its key is [" + m.key(k.rec) +
                    "]");
            break;
          }
      }
    }
    // Seeks: the first record of the run of equal keys.
    std::map<uint32_t, size_t> at;
    for (size_t i = 0; i < fwd.size(); ++i) at[fwd[i]] = i;
    for (size_t i = 0; i < expected.size(); i += seekEvery) {
      uint32_t r = expected[i];
      size_t first = at[r];
      while (first > 0 && m.cmp(fwd[first - 1], r) == 0) --first;
      Item found = p.Call("DBFINDKEY", {m.seekValue(r)});
      uint32_t now = RecNo(a_);
      bool yes = found.type == IT_LOGICAL && found.i;
      if (!yes || now != fwd[first])
        problem("seeking the key [" + m.key(r) + "] of record " + std::to_string(r) + ": found " +
                std::to_string(yes) + " on record " + std::to_string(now) + ", expected record " +
                std::to_string(fwd[first]));
    }
    // Go to a record, then skip: its neighbours in key order.
    for (uint32_t k = 0; k < relocations && !fwd.empty(); ++k) {
      size_t i = size_t(k) * 7919 % fwd.size();
      GoTo(a_, fwd[i]);
      Skip(a_, 1);
      uint32_t next = a_->eof ? 0 : RecNo(a_);
      if (next != (i + 1 < fwd.size() ? fwd[i + 1] : 0))
        problem("a skip after going to record " + std::to_string(fwd[i]) + " lands on " + std::to_string(next));
      GoTo(a_, fwd[i]);
      Skip(a_, -1);
      uint32_t prev = a_->bof ? 0 : RecNo(a_);
      if (prev != (i > 0 ? fwd[i - 1] : 0))
        problem("a skip back after going to record " + std::to_string(fwd[i]) + " lands on " + std::to_string(prev));
    }
    return out;
  }

  // The same, each problem a test failure, and no error raised meanwhile.
  void CheckOrder(AreaObj* a_, uint16_t order, const OrderModel& m, std::vector<uint32_t> expected,
                  uint32_t seekEvery, uint32_t relocations, const std::string& context, bool readFile = true) {
    int errorsBefore = ErrCount();
    for (const std::string& s : OrderProblems(a_, order, m, expected, seekEvery, relocations, readFile))
      ADD_FAILURE() << context << ": " << s;
    EXPECT_EQ(ErrCount(), errorsBefore) << context << ", order " << m.file
                                        << ": errors raised during the check, the last " << LastErr().subCode;
  }

  // The bytes of an order's file, read through the order's own handle (an
  // exclusive area keeps every other open of its files out on Windows).
  static std::string OrderFile(AreaObj* area, uint16_t order) {
    std::string out;
    NtxOrder* o = NtxOrderOf(area, order);
    if (!o) return out;
    uint32_t size = FileSeek(o->handle, 0, 2);
    if (size == 0xFFFFFFFFu) return out;
    out.resize(size);
    if (FileSeek(o->handle, 0, 0) != 0 || FileRead32(o->handle, &out[0], size) != int32_t(size)) out.clear();
    return out;
  }

  static std::vector<uint32_t> Walk(AreaObj* a_, bool forward) {
    std::vector<uint32_t> out;
    if (forward)
      GoTop(a_);
    else
      GoBottom(a_);
    for (uint32_t guard = 0; !(forward ? a_->eof : a_->bof) && guard < 1000000; ++guard) {
      out.push_back(RecNo(a_));
      Skip(a_, forward ? 1 : -1);
    }
    if (!forward) std::reverse(out.begin(), out.end());
    return out;
  }

  static std::string List(const std::vector<uint32_t>& v) {
    std::string s;
    for (size_t i = 0; i < v.size() && i < 12; ++i) s += (i ? " " : "") + std::to_string(v[i]);
    if (v.size() > 12) s += " ... (" + std::to_string(v.size()) + ")";
    return s.empty() ? "none" : s;
  }
};

}  // namespace ntxcheck
