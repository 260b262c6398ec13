// Helpers of the table tests: a run-time instance with the error-recording
// kit (support/errkit.h: the error block stores each error and answers a
// chosen value), structure arrays built from C++, a scratch directory for
// the files, raw file access to check bytes on disk, and shortcuts that call
// the current area's methods.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/item.h"
#include "core/symbols.h"
#include "builtins/dates.h"
#include "dbf/dbf.h"
#include "errors/errors.h"
#include "os/os.h"
#include "rdd/rdd.h"
#include "support/errkit.h"
#include "support/files.h"
#include "support/tables.h"
#include "support/xbtest.h"
#include "vm/variables.h"
#include "vm/vm.h"

namespace dbfkit {

using xbtest::Dbl;
using xbtest::Int;
using xbtest::Log;
using xbtest::Nil;
using xbtest::Program;
using xbtest::Str;

using xbtest::ErrSeen;
using xbtest::TextOf;
using xbtest::Elem;


// A run-time instance with the kit, a scratch directory and the helpers.
class Tables : public ::testing::Test, public xbtest::TableProgram {
 protected:
  Tables() : TableProgram({xbtest::kErrKit}) {}
  std::string dir;

  void SetUp() override {
    ASSERT_TRUE(p.assembled()) << p.asmErrors;
    p.RunInits();
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = std::string("tbl_") + info->test_suite_name() + "_" + info->name();
    DirCreate(dir.c_str());
    Catch();
  }
  void TearDown() override { Done(); }

  // The path of a file of the scratch directory, with "\" as on Windows.
  std::string Path(const std::string& name) const { return dir + "\\" + name; }
  // The same file as Path(), spelled with "/" for the direct fopen calls in ReadFile() and
  // WriteFile().
  std::string HostPath(const std::string& name) const { return dir + "/" + name; }

  // The error block records the errors and answers v (breaks without one).
  void Catch() {
    p.Call("CATCH", {Nil()});
    ItemSetNil(MemvarFind(p.Sym("LASTERR")));
  }
  void Catch(bool v) {
    p.Call("CATCH", {Log(v)});
    ItemSetNil(MemvarFind(p.Sym("LASTERR")));
  }
  int ErrCount() { return MemvarFind(p.Sym("ERRCOUNT"))->i; }
  bool NoError() { return !xbtest::ErrRecorded(p); }
  void ClearErr() {
    g_callStatus = 0;
    xbtest::ErrClear(p);
  }
  ErrSeen LastErr() { return xbtest::LastErr(p, false); }

  // Creates a table (DBNEWTABLE) of the scratch directory.
  bool Create(const std::string& name, const std::vector<F>& fields, const char* driver = nullptr) {
    return NewTable(Path(name), fields, driver);
  }
  // Opens a table of the scratch directory in a new area; the area on success.
  AreaObj* Open(const std::string& name, const char* alias = nullptr, bool shared = false,
                bool readOnly = false, const char* driver = nullptr) {
    return OpenTable(Path(name), alias, shared, readOnly, driver);
  }

  // Method shortcuts on an area.
  static DbfArea* Dbf(AreaObj* a) { return AsDbf(a); }
  static uint16_t GoTo(AreaObj* a, uint32_t n) { return AreaCall<am::GoToFn>(a, AM_GOTO, n); }
  static uint16_t GoTop(AreaObj* a) { return AreaCall<am::Void>(a, AM_GOTOP); }
  static uint16_t GoBottom(AreaObj* a) { return AreaCall<am::Void>(a, AM_GOBOTTOM); }
  static uint16_t Skip(AreaObj* a, int32_t n) { return AreaCall<am::SkipFn>(a, AM_SKIP, n); }
  static uint16_t Append(AreaObj* a) { return AreaCall<am::AppendFn>(a, AM_APPEND, 1); }
  static uint16_t Delete(AreaObj* a) { return AreaCall<am::Void>(a, AM_DELETE); }
  static uint16_t Commit(AreaObj* a) { return AreaCall<am::Void>(a, AM_RECORDCOMMIT); }
  static uint32_t RecNo(AreaObj* a) {
    Item it;
    ItemSetLong(&it, 0);
    AreaCall<am::ItemFn>(a, AM_RECNO, &it);
    return uint32_t(it.i);
  }
  static uint32_t RecCount(AreaObj* a) {
    uint32_t n = 0;
    AreaCall<am::RecCountFn>(a, AM_RECCOUNT, &n);
    return n;
  }
  static bool Logical(AreaObj* a, uint16_t method) {
    uint16_t v = 0;
    AreaCall<am::OutLogical>(a, method, &v);
    return v;
  }
  static bool Bof(AreaObj* a) { return Logical(a, AM_BOF); }
  static bool Eof(AreaObj* a) { return Logical(a, AM_EOF); }
  static bool Deleted(AreaObj* a) { return Logical(a, AM_DELETED); }
  // Reads field pos (0-based) as the virtual machine does.
  Item Get(AreaObj* a, uint16_t pos) {
    Item* v = StackPushRaw();
    ItemSetNil(v);
    uint16_t s = AreaFieldRead(a, pos, v);
    Item r = *v;
    StackPop();
    if (s) ItemSetNil(&r);
    return Keep(r);
  }
  uint16_t Put(AreaObj* a, uint16_t pos, const Item& value) {
    Item* v = StackPushRaw();
    *v = value;
    uint16_t s = AreaCall<am::FieldPutFn>(a, AM_FIELDPUT, pos, v);
    StackPop();
    return s;
  }
  uint16_t Info(AreaObj* a, uint16_t code, Item* out) {
    ItemSetNil(out);
    uint16_t s = AreaCall<am::InfoFn>(a, AM_INFO, code, out);
    *out = Keep(*out);
    return s;
  }
  void Close() { ShutArea(); }

  // Raw file bytes.
  std::string ReadFile(const std::string& name) const { return xbtest::FileBytes(HostPath(name)); }
  void WriteFile(const std::string& name, const std::string& bytes) const {
    FILE* f = fopen(HostPath(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
};

}  // namespace dbfkit
