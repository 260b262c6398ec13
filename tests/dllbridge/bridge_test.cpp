// The pcode-DLL bridge in process: the extended parameter readers and result
// setters, the five natives against native test DLLs that record what they
// receive (Recorder.dll, NoSymbol.dll, NoEval.dll), and the copying of
// results into this instance's storage.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/item.h"
#include "core/mem.h"
#include "core/symbols.h"
#include "dllbridge/bridge.h"
#include "os/os.h"
#include "support/xbtest.h"
#include "vm/vm.h"

#include "support/scratch.h"

// The test DLLs are built beside this binary, in dllbridge-test; the tests
// run in their scratch folder, so the DLLs are named by their full path.
#if defined(_WIN32)
#define DLLDIR "dllbridge-test\\"
#else
#define DLLDIR "dllbridge-test/"
#endif

namespace {

// A value to pass as an argument, built in the running instance at push time.
struct Val {
  enum Kind { NIL, INT, DBL, STR, LOG, DATE, ARR, REF, BLOCK } kind = NIL;
  double num = 0;
  std::string text;
  std::vector<Val> elems;

  static Val Int(int32_t v) { Val x; x.kind = INT; x.num = v; return x; }
  static Val Dbl(double v) { Val x; x.kind = DBL; x.num = v; return x; }
  static Val Str(std::string s) { Val x; x.kind = STR; x.text = std::move(s); return x; }
  static Val Log(bool v) { Val x; x.kind = LOG; x.num = v; return x; }
  static Val Date(int32_t day) { Val x; x.kind = DATE; x.num = day; return x; }
  static Val Arr(std::vector<Val> e) { Val x; x.kind = ARR; x.elems = std::move(e); return x; }
  // A reference (type 0x2000) to a cell holding the value.
  static Val Ref(Val target) { Val x; x.kind = REF; x.elems.push_back(std::move(target)); return x; }
  static Val Block() { Val x; x.kind = BLOCK; return x; }
};

std::vector<Item*> g_cells;  // cells made for references, freed by the fixture

void PushVal(const Val& v) {
  switch (v.kind) {
    case Val::NIL: PushNil(); break;
    case Val::INT: PushLong(int32_t(v.num)); break;
    case Val::DBL: ItemSetDouble(StackPushRaw(), v.num, 0, 2); break;
    case Val::STR: PushString(v.text.data(), uint32_t(v.text.size())); break;
    case Val::LOG: PushLogical(v.num != 0); break;
    case Val::DATE: ItemSetDate(StackPushRaw(), int32_t(v.num)); break;
    case Val::ARR: {
      NewArray(uint32_t(v.elems.size()));
      StackPushCopy(RETURN_ITEM);
      for (size_t i = 0; i < v.elems.size(); i++) {
        PushVal(v.elems[i]);
        ArraySetItem(g_stackTop - 1, uint32_t(i + 1), g_stackTop);
        StackPop();
      }
      break;
    }
    case Val::REF: {
      PushVal(v.elems[0]);
      Item* cell = CellNew(g_stackTop);
      g_cells.push_back(cell);
      StackPop();
      Item* r = StackPushRaw();
      ItemSetNil(r);
      r->type = IT_REF;
      r->ref = cell;
      break;
    }
    case Val::BLOCK: {
      BlockRecord* rec = NewBlock();
      (void)rec;
      StackPushCopy(RETURN_ITEM);
      break;
    }
  }
}

// Calls a function through its dynamic symbol as a DO from native code does;
// returns a copy of the return item.
Item Call(const char* name, const std::vector<Val>& args) {
  DynSym* sym = SymbolFind(name);
  EXPECT_NE(sym, nullptr) << name;
  if (!sym) return Item{};
  Item* before = g_stackTop;
  PushSymbol(sym);
  PushNil();
  for (const Val& a : args) PushVal(a);
  DoCall(uint16_t(args.size()));
  EXPECT_EQ(g_stackTop, before);
  return *RETURN_ITEM;
}

std::string Text(const Item& it) {
  if (!ItemIsString(&it)) return "<not a string>";
  return std::string(ItemStrText(&it), ItemStrLen(&it));
}

Val Handle(const Item& it) { return Val::Dbl(it.d); }

class Bridge : public ::testing::Test {
 protected:
  xbtest::Runtime rt{true};
  void TearDown() override {
    for (Item* c : g_cells) CellFree(c);
    g_cells.clear();
  }
  // Loads a test DLL through LOADLIBRARY; the handle item.
  Item Load(const char* file) {
    std::string path = xbtest::BinDir() + DLLDIR + file;
    Item h = Call("LOADLIBRARY", {Val::Str(path)});
    EXPECT_EQ(h.type, IT_DOUBLE);
    EXPECT_NE(h.d, 0.0) << "cannot load " << path;
    return h;
  }
  void Free(const Item& h) {
    Item r = Call("FREELIBRARY", {Handle(h)});
    EXPECT_EQ(r.type, IT_LOGICAL);
    EXPECT_EQ(r.i, 1);
  }
  static std::string Log(const Item& h, const char* fn) {
    auto f = reinterpret_cast<const char* (*)()>(
        OsGetProcAddress(reinterpret_cast<OsModule>(ParamHandleOf(h)), fn));
    EXPECT_NE(f, nullptr) << fn;
    return f ? f() : "";
  }
  static uintptr_t ParamHandleOf(const Item& h) { return uintptr_t(uint32_t(uint64_t(int64_t(h.d)))); }
};

// ---------------------------------------------------------------------------
// Readers and setters, through a probe function called with real frames.

struct ReadCase {
  uint16_t param;
  uint32_t element;
  const char* text;  // ParamString's expectation, null for none
  int32_t number;    // ParamNumber's
};
std::vector<ReadCase> g_readCases;
std::vector<std::string> g_readFailures;

void ReaderProbe() {
  for (const ReadCase& c : g_readCases) {
    const char* s = ParamString(c.param, c.element);
    int32_t n = ParamNumber(c.param, c.element);
    std::string where = "(" + std::to_string(c.param) + ", " + std::to_string(c.element) + ")";
    if ((s == nullptr) != (c.text == nullptr) || (s && strcmp(s, c.text) != 0))
      g_readFailures.push_back("ParamString" + where + " = " + (s ? s : "null"));
    if (n != c.number)
      g_readFailures.push_back("ParamNumber" + where + " = " + std::to_string(n));
  }
}

TEST_F(Bridge, ParamReadersFollowParametersElementsAndReferences) {
  SymbolFindOrCreate("BRIDGEPROBE")->func = ReaderProbe;
  g_readCases = {
      // A string parameter: the element number does not matter.
      {1, 0, "abc", 0},
      {1, 2, "abc", 0},
      // An array: element 0 is the array itself, then its elements.
      {2, 0, nullptr, 0},
      {2, 1, "x", 0},
      {2, 2, nullptr, 5},
      {2, 3, nullptr, 2},            // 2.9 truncated
      {2, 4, nullptr, -2},           // -2.9 truncated toward zero
      {2, 5, nullptr, 2451545},      // a date gives its day number
      {2, 6, nullptr, 0},            // a logical is neither
      {2, 7, "por ref", 0},          // a reference element is followed
      {2, 8, nullptr, 0},            // beyond the length: absent
      {2, 99, nullptr, 0},
      // A reference parameter is followed.
      {3, 0, "referido", 0},
      // A double beyond 2^31 keeps its 32 bits (handles above 2 GB).
      {4, 0, nullptr, int32_t(0xF0000000u)},
      // Parameters beyond the argument count read as NIL.
      {5, 0, nullptr, 0},
      {5, 1, nullptr, 0},
  };
  g_readFailures.clear();
  Call("BRIDGEPROBE",
       {Val::Str("abc"),
        Val::Arr({Val::Str("x"), Val::Int(5), Val::Dbl(2.9), Val::Dbl(-2.9), Val::Date(2451545),
                  Val::Log(true), Val::Ref(Val::Str("por ref"))}),
        Val::Ref(Val::Str("referido")), Val::Dbl(4026531840.0)});
  EXPECT_TRUE(g_readFailures.empty()) << ::testing::PrintToString(g_readFailures);
}

void SetterProbe() {
  switch (ParamNumber(1)) {
    case 1: ReturnLong(ParamNumber(2)); break;
    case 2: ReturnLongAsDouble(ParamNumber(2)); break;
    default: ReturnHandle(uintptr_t(uint32_t(ParamNumber(2)))); break;
  }
}

TEST_F(Bridge, ResultSettersGiveWidthZero) {
  SymbolFindOrCreate("BRIDGESETTER")->func = SetterProbe;
  Item r = Call("BRIDGESETTER", {Val::Int(1), Val::Int(-7)});
  EXPECT_EQ(r.type, IT_INTEGER);
  EXPECT_EQ(r.width, 0);
  EXPECT_EQ(r.i, -7);
  r = Call("BRIDGESETTER", {Val::Int(2), Val::Int(-7)});
  EXPECT_EQ(r.type, IT_DOUBLE);
  EXPECT_EQ(r.width, 0);
  EXPECT_EQ(r.decimals, 0);
  EXPECT_EQ(r.d, -7.0);
  // A handle is unsigned: the same 32 bits come out as a positive double.
  r = Call("BRIDGESETTER", {Val::Int(3), Val::Dbl(4026531840.0)});
  EXPECT_EQ(r.type, IT_DOUBLE);
  EXPECT_EQ(r.width, 0);
  EXPECT_EQ(r.decimals, 0);
  EXPECT_EQ(r.d, 4026531840.0);
}

// ---------------------------------------------------------------------------
// LOADLIBRARY, FREELIBRARY, GETV7PROCADDRESS.

TEST_F(Bridge, LoadLibraryGivesAHandleOrZero) {
  Item none = Call("LOADLIBRARY", {Val::Str(xbtest::BinDir() + DLLDIR "NoSuchFile.dll")});
  EXPECT_EQ(none.type, IT_DOUBLE);
  EXPECT_EQ(none.d, 0.0);
  Item notString = Call("LOADLIBRARY", {Val::Int(3)});
  EXPECT_EQ(notString.type, IT_DOUBLE);
  EXPECT_EQ(notString.d, 0.0);
  Item h = Load("Recorder.dll");
  EXPECT_EQ(h.width, 0);
  EXPECT_EQ(h.decimals, 0);
  EXPECT_GT(h.d, 0.0);
  Free(h);
  Item again = Call("FREELIBRARY", {Val::Int(0)});
  EXPECT_EQ(again.type, IT_LOGICAL);
  EXPECT_EQ(again.i, 0);
}

TEST_F(Bridge, GetProcAddressAsksTheDllByName) {
  Item h = Load("Recorder.dll");
  Item known = Call("GETV7PROCADDRESS", {Handle(h), Val::Str("ECHO")});
  EXPECT_EQ(known.type, IT_DOUBLE);
  EXPECT_EQ(known.width, 0);
  EXPECT_NE(known.d, 0.0);
  Item unknown = Call("GETV7PROCADDRESS", {Handle(h), Val::Str("Test1")});
  EXPECT_EQ(unknown.d, 0.0);
  EXPECT_NE(Log(h, "RecorderLog").find("get Test1 -> 0\n"), std::string::npos);
  // Neither a handle of 0 nor a missing name reaches the DLL.
  auto clear = reinterpret_cast<void (*)()>(
      OsGetProcAddress(reinterpret_cast<OsModule>(ParamHandleOf(h)), "RecorderClear"));
  ASSERT_NE(clear, nullptr);
  clear();
  Item zero = Call("GETV7PROCADDRESS", {Val::Int(0), Val::Str("ECHO")});
  EXPECT_EQ(zero.type, IT_INTEGER);
  EXPECT_EQ(zero.i, 0);
  Item noName = Call("GETV7PROCADDRESS", {Handle(h), Val::Int(1)});
  EXPECT_EQ(noName.type, IT_INTEGER);
  EXPECT_EQ(noName.i, 0);
  EXPECT_EQ(Log(h, "RecorderLog"), "");
  Free(h);
}

TEST_F(Bridge, DllWithoutGetSymbolGivesZeroAndRunsNothing) {
  Item h = Load("NoSymbol.dll");
  Item s = Call("GETV7PROCADDRESS", {Handle(h), Val::Str("Test1")});
  EXPECT_EQ(s.type, IT_INTEGER);
  EXPECT_EQ(s.i, 0);
  Item r = Call("CALLV7DLL", {Handle(h), Val::Int(s.i)});
  EXPECT_EQ(r.type, IT_NIL);
  EXPECT_EQ(Log(h, "PartialLog"), "");
  Free(h);
}

// Numbers that were never handles, and handles whose module has been freed,
// give the failure answers (.F., 0, NIL) without reaching the loader or the
// DLL; a module loaded twice keeps its symbols until its last load is freed.
TEST_F(Bridge, BogusAndStaleHandlesGiveTheFailureAnswer) {
  Item bogusFree = Call("FREELIBRARY", {Val::Int(12345)});
  EXPECT_EQ(bogusFree.type, IT_LOGICAL);
  EXPECT_EQ(bogusFree.i, 0);
  Item bogusGet = Call("GETV7PROCADDRESS", {Val::Int(12345), Val::Str("ECHO")});
  EXPECT_EQ(bogusGet.type, IT_INTEGER);
  EXPECT_EQ(bogusGet.i, 0);
  EXPECT_EQ(Call("CALLV7DLL", {Val::Int(12345), Val::Int(12345)}).type, IT_NIL);

  Item h = Load("Recorder.dll");
  Item s = Call("GETV7PROCADDRESS", {Handle(h), Val::Str("ECHO")});
  ASSERT_NE(s.d, 0.0);
  auto clear = reinterpret_cast<void (*)()>(
      OsGetProcAddress(reinterpret_cast<OsModule>(ParamHandleOf(h)), "RecorderClear"));
  ASSERT_NE(clear, nullptr);
  clear();
  EXPECT_EQ(Call("CALLV7DLL", {Handle(h), Val::Int(12345), Val::Int(1)}).type, IT_NIL);
  EXPECT_EQ(Call("CALLV7DLL", {Handle(h), Val::Dbl(s.d + 16), Val::Int(1)}).type, IT_NIL);
  EXPECT_EQ(Log(h, "RecorderLog"), "");

  Item again = Load("Recorder.dll");
  EXPECT_EQ(again.d, h.d);
  Free(again);
  Item r = Call("CALLV7DLL", {Handle(h), Handle(s), Val::Int(7)});
  EXPECT_EQ(r.type, IT_INTEGER);
  EXPECT_EQ(r.i, 7);
  Free(h);
  Item stale = Call("FREELIBRARY", {Handle(h)});
  EXPECT_EQ(stale.type, IT_LOGICAL);
  EXPECT_EQ(stale.i, 0);
  Item staleGet = Call("GETV7PROCADDRESS", {Handle(h), Val::Str("ECHO")});
  EXPECT_EQ(staleGet.type, IT_INTEGER);
  EXPECT_EQ(staleGet.i, 0);
  EXPECT_EQ(Call("CALLV7DLL", {Handle(h), Handle(s), Val::Int(1)}).type, IT_NIL);
}

// ---------------------------------------------------------------------------
// CALLV7DLL.

TEST_F(Bridge, CallHandsOverTheArgumentsAndRuns) {
  Item h = Load("Recorder.dll");
  Item s = Call("GETV7PROCADDRESS", {Handle(h), Val::Str("ECHO")});
  Item r = Call("CALLV7DLL", {Handle(h), Handle(s), Val::Int(1), Val::Str("abc")});
  EXPECT_EQ(Log(h, "RecorderLog"),
            "get ECHO -> known\n"
            "put ECHO\n"
            "item I 1\n"
            "item C abc\n"
            "do ECHO 2 (items 2)\n"
            "eval\n");
  EXPECT_EQ(r.type, IT_INTEGER);
  EXPECT_EQ(r.i, 1);
  // Any type is handed over as it is; a codeblock coming back does not cross.
  Item b = Call("CALLV7DLL", {Handle(h), Handle(s), Val::Block()});
  EXPECT_NE(Log(h, "RecorderLog").find("item type 1000\ndo ECHO 1 (items 1)\n"), std::string::npos);
  EXPECT_EQ(b.type, IT_NIL);
  Free(h);
}

TEST_F(Bridge, CallResolvesReferencesBeforeHandingThemOver) {
  Item h = Load("Recorder.dll");
  Item s = Call("GETV7PROCADDRESS", {Handle(h), Val::Str("ECHO")});
  Item r = Call("CALLV7DLL", {Handle(h), Handle(s), Val::Ref(Val::Str("por referencia"))});
  EXPECT_NE(Log(h, "RecorderLog").find("item C por referencia\n"), std::string::npos);
  EXPECT_EQ(Text(r), "por referencia");
  Free(h);
}

TEST_F(Bridge, CallIsSkippedWithoutAFunctionOrAnExport) {
  Item h = Load("Recorder.dll");
  Item nocode = Call("GETV7PROCADDRESS", {Handle(h), Val::Str("NOCODE")});
  ASSERT_NE(nocode.d, 0.0);
  struct Case {
    const char* what;
    std::vector<Val> args;
  } cases[] = {
      {"symbol without code", {Handle(h), Handle(nocode), Val::Int(1)}},
      {"symbol 0", {Handle(h), Val::Int(0), Val::Int(1)}},
      {"handle 0", {Val::Int(0), Handle(nocode)}},
      {"no arguments", {}},
  };
  auto clear = reinterpret_cast<void (*)()>(
      OsGetProcAddress(reinterpret_cast<OsModule>(ParamHandleOf(h)), "RecorderClear"));
  ASSERT_NE(clear, nullptr);
  for (const Case& c : cases) {
    clear();
    Item r = Call("CALLV7DLL", c.args);
    EXPECT_EQ(r.type, IT_NIL) << c.what;
    EXPECT_EQ(Log(h, "RecorderLog"), "") << c.what;
  }
  Free(h);

  // A DLL that lacks "_DllGetEval@0": nothing of the call starts.
  Item p = Load("NoEval.dll");
  Item ps = Call("GETV7PROCADDRESS", {Handle(p), Val::Str("F")});
  ASSERT_NE(ps.d, 0.0);
  Item r = Call("CALLV7DLL", {Handle(p), Handle(ps), Val::Int(1)});
  EXPECT_EQ(r.type, IT_NIL);
  EXPECT_EQ(Log(p, "PartialLog"), "DllGetSymbol\n");
  Free(p);
}

TEST_F(Bridge, StringResultIsCopiedAndOutlivesTheDll) {
  Item h = Load("Recorder.dll");
  Item s = Call("GETV7PROCADDRESS", {Handle(h), Val::Str("STRRESULT")});
  Item first = Call("CALLV7DLL", {Handle(h), Handle(s)});
  ASSERT_TRUE(ItemIsString(&first));
  Item* kept = CellNew(&first);
  // The DLL reuses its storage for the next result: the copy must not change.
  Item second = Call("CALLV7DLL", {Handle(h), Handle(s)});
  EXPECT_EQ(Text(second), "texto de la DLL 2");
  EXPECT_EQ(Text(*kept), "texto de la DLL 1");
  Free(h);
  GcForce();
  EXPECT_EQ(Text(*kept), "texto de la DLL 1");
  EXPECT_EQ(ItemStrText(kept)[ItemStrLen(kept)], '\0');
  CellFree(kept);
}

TEST_F(Bridge, ArrayResultIsCopiedWithItsShape) {
  Item h = Load("Recorder.dll");
  Item s = Call("GETV7PROCADDRESS", {Handle(h), Val::Str("ARRAYRESULT")});
  Item r = Call("CALLV7DLL", {Handle(h), Handle(s)});
  Item* kept = CellNew(&r);
  Free(h);
  GcForce();
  ASSERT_EQ(kept->type, IT_ARRAY);
  ASSERT_EQ(ArrayLength(kept), 8u);
  Item* e = ItemArrayElems(kept);
  EXPECT_EQ(e[0].type, IT_INTEGER);
  EXPECT_EQ(e[0].i, 7);
  EXPECT_EQ(Text(e[1]), "dos");
  ASSERT_EQ(e[2].type, IT_ARRAY);
  ASSERT_EQ(ArrayLength(&e[2]), 2u);
  EXPECT_EQ(ItemArrayElems(&e[2])[0].type, IT_DOUBLE);
  EXPECT_EQ(ItemArrayElems(&e[2])[0].d, 3.5);
  EXPECT_EQ(ItemArrayElems(&e[2])[1].type, IT_LOGICAL);
  EXPECT_EQ(e[3].type, IT_NIL) << "a codeblock does not cross";
  ASSERT_EQ(e[4].type, IT_ARRAY);
  EXPECT_EQ(e[4].obj, e[2].obj) << "an array met twice is copied once";
  EXPECT_EQ(e[5].type, IT_NIL) << "a reference does not cross";
  ASSERT_EQ(e[6].type, IT_ARRAY);
  EXPECT_EQ(e[6].obj, kept->obj) << "a cycle stays a cycle";
  ASSERT_EQ(e[7].type, IT_ARRAY);
  EXPECT_EQ(ArrayGetClass(&e[7]), 0) << "an object arrives as a plain array";
  EXPECT_EQ(ItemArrayElems(&e[7])[0].i, 42);
  CellFree(kept);
}

// ---------------------------------------------------------------------------
// BridgeCopyIn on values of this instance (the layout is the same on both
// sides): depth limit and what does not cross.

TEST_F(Bridge, CopyInStopsAtTheDepthLimit) {
  // A chain of nested one-element arrays, deeper than the limit.
  NewArray(0);
  Item* chain = CellNew(RETURN_ITEM);
  for (int i = 0; i < kBridgeMaxDepth + 10; i++) {
    NewArray(1);
    ArraySetItem(RETURN_ITEM, 1, chain);
    *chain = *RETURN_ITEM;
  }
  Item* copy = CellNew(nullptr);
  BridgeCopyIn(chain, copy);
  int depth = 0;
  const Item* it = copy;
  while (it->type == IT_ARRAY) {
    EXPECT_NE(it->obj, chain->obj);
    ASSERT_EQ(ArrayLength(it), 1u);
    it = ItemArrayElems(it);
    depth++;
  }
  EXPECT_EQ(depth, kBridgeMaxDepth);
  EXPECT_EQ(it->type, IT_NIL);
  CellFree(copy);
  CellFree(chain);
}

TEST_F(Bridge, CopyInTable) {
  struct Case {
    const char* what;
    Item src;
    uint16_t type;
  };
  Item sym = {};
  sym.type = IT_SYMBOL;
  sym.sym = SymbolFind("LOADLIBRARY");
  Item area = {};
  area.type = IT_AREA;
  area.i = 3;
  Item target;
  ItemSetLong(&target, 5);
  Item ref = {};
  ref.type = IT_REF;
  ref.ref = &target;
  Item mref = {};
  mref.type = IT_MEMVARREF;
  mref.u = 1;
  Item dbl;
  ItemSetDouble(&dbl, 2.25, 6, 2);
  Item date;
  ItemSetDate(&date, 2451545);
  Item logical;
  ItemSetLogical(&logical, true);
  Item word = {};
  word.type = IT_WORD;
  word.i = 9;
  NewBlock();
  Item* block = CellNew(RETURN_ITEM);
  Case cases[] = {
      {"symbol", sym, IT_NIL},          {"area item", area, IT_NIL},
      {"reference", ref, IT_NIL},       {"memvar reference", mref, IT_NIL},
      {"block", *block, IT_NIL},        {"double", dbl, IT_DOUBLE},
      {"date", date, IT_DATE},          {"logical", logical, IT_LOGICAL},
      {"word", word, IT_WORD},
  };
  for (const Case& c : cases) {
    Item out;
    ItemSetLong(&out, -1);
    BridgeCopyIn(&c.src, &out);
    EXPECT_EQ(out.type, c.type) << c.what;
    if (c.type != IT_NIL) {
      EXPECT_EQ(memcmp(&out, &c.src, sizeof out), 0) << c.what;
    }
  }
  CellFree(block);
  // A memo keeps its flag; the text is a new object of this instance.
  Item* memo = CellNew(nullptr);
  PushString("memo\0texto", 10);
  *memo = *g_stackTop;
  StackPop();
  memo->type = IT_MEMO;
  Item* out = CellNew(nullptr);
  BridgeCopyIn(memo, out);
  EXPECT_EQ(out->type, IT_MEMO);
  EXPECT_NE(out->obj, memo->obj);
  EXPECT_EQ(std::string(ItemStrText(out), ItemStrLen(out)), std::string("memo\0texto", 10));
  CellFree(out);
  CellFree(memo);
}

// ---------------------------------------------------------------------------
// MESSAGEBOX.

TEST_F(Bridge, MessageBoxWithYesNoGivesYesOrNo) {
  const char* text = "\xBF" "Seguimos?";
  const char* caption = "Informaci\xF3n";
  Item r = Call("MESSAGEBOX", {Val::Int(0), Val::Str(text), Val::Str(caption), Val::Int(4)});
  EXPECT_EQ(r.type, IT_INTEGER);
  EXPECT_EQ(r.width, 0);
  // The answer is the operating system's, passed through.
  EXPECT_EQ(r.i, OsMessageBox(0, text, caption, 4));
#if !defined(_WIN32)
  // Scripted (standard input is no terminal), the default button answers:
  // Yes or No. (A Win32 message box without a desktop fails with -1.)
  EXPECT_TRUE(r.i == 6 || r.i == 7) << r.i;
#endif
}

}  // namespace
