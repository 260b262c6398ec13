// A run-time instance used the way programs use tables: the database
// functions called by name (DBNEWTABLE, DBOPENAREA, DBSHUTAREA), structure
// arrays built from C++, and the items handed to them kept reachable in
// cells until the instance's tables are done with. Shared by the table
// tests (tests/dbf/dbf_kit.h) and the table benchmarks (tools/maintbench,
// tools/sharebench).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/item.h"
#include "rdd/rdd.h"
#include "support/xbtest.h"
#include "vm/vm.h"

namespace xbtest {

// A program with nothing of its own to run (the instance only serves calls).
inline const char* kNoProgram = R"(
module NOPROG
sym MAIN
proc MAIN
  FRAME 0 0
  ENDPROC
end
)";

class TableProgram {
 public:
  explicit TableProgram(std::vector<std::string> modules = {kNoProgram}) : p(std::move(modules)) {}
  ~TableProgram() { Done(); }
  TableProgram(const TableProgram&) = delete;
  TableProgram& operator=(const TableProgram&) = delete;

  Program p;

  // Closes every area and gives back the kept items.
  void Done() {
    AreaCloseAll();
    for (Item* c : cells_) CellFree(c);
    cells_.clear();
  }
  // Keeps an item reachable until Done.
  Item Keep(const Item& it) {
    cells_.push_back(CellNew(&it));
    return *cells_.back();
  }
  Item S(const std::string& s) { return Keep(Str(s)); }
  // An array of the given items (made in the return item, then kept).
  Item Array(const std::vector<Item>& elems) {
    Item* e = NewArray(uint32_t(elems.size()));
    for (size_t i = 0; i < elems.size(); ++i) e[i] = elems[i];
    return Keep(*RETURN_ITEM);
  }
  // A field of a structure: name, type letter, length, decimals.
  struct F {
    const char* name;
    const char* type;
    int32_t len, dec;
  };
  Item Struct(const std::vector<F>& fields) {
    std::vector<Item> rows;
    for (const F& f : fields) rows.push_back(Array({S(f.name), S(f.type), Int(f.len), Int(f.dec)}));
    return Array(rows);
  }
  // DBNEWTABLE(path, structure [, driver]): whether the table was made.
  bool NewTable(const std::string& path, const std::vector<F>& fields, const char* driver = nullptr) {
    std::vector<Item> args = {S(path), Struct(fields)};
    if (driver) args.push_back(S(driver));
    Item r = p.Call("DBNEWTABLE", args);
    return r.type == IT_LOGICAL && r.i;
  }
  // DBOPENAREA(.T., driver, path, alias, shared, read-only); the area on
  // success.
  AreaObj* OpenTable(const std::string& path, const char* alias = nullptr, bool shared = false,
                     bool readOnly = false, const char* driver = nullptr) {
    p.Call("DBOPENAREA", {Log(true), driver ? S(driver) : Nil(), S(path), alias ? S(alias) : Nil(), Log(shared),
                          Log(readOnly)});
    return AreaCurrent();
  }
  void ShutArea() { p.Call("DBSHUTAREA"); }

 private:
  std::vector<Item*> cells_;
};

}  // namespace xbtest
