// A real pcode DLL (Probe.dll, built from probe.xpc with a run-time instance
// of its own) called through the bridge in process: arguments are copied
// into the DLL's storage, results copied back out, and the DLL's instance
// starts on every load and stops on every unload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/item.h"
#include "core/mem.h"
#include "core/symbols.h"
#include "os/os.h"
#include "support/scratch.h"
#include "support/xbtest.h"
#include "vm/vm.h"

// Probe.dll is built beside this binary, in dllbridge-test; the tests run in
// their scratch folder, so it is named by its full path.
#if defined(_WIN32)
#define PROBE "dllbridge-test\\Probe.dll"
#else
#define PROBE "dllbridge-test/Probe.dll"
#endif

namespace {

// Pushes one argument built from a tiny description: "i:5", "s:text",
// "b" (a codeblock), "a" followed by the element count and the elements.
void PushArg(const std::vector<std::string>& spec, size_t& at) {
  const std::string& s = spec[at++];
  if (s.rfind("i:", 0) == 0) {
    PushLong(std::stoi(s.substr(2)));
  } else if (s.rfind("n:", 0) == 0) {
    ItemSetDouble(StackPushRaw(), std::stod(s.substr(2)), 0, 0);
  } else if (s.rfind("s:", 0) == 0) {
    PushString(s.data() + 2, uint32_t(s.size() - 2));
  } else if (s == "b") {
    NewBlock();
    StackPushCopy(RETURN_ITEM);
  } else if (s.rfind("a:", 0) == 0) {
    uint32_t n = uint32_t(std::stoul(s.substr(2)));
    NewArray(n);
    StackPushCopy(RETURN_ITEM);
    for (uint32_t i = 1; i <= n; i++) {
      PushArg(spec, at);
      ArraySetItem(g_stackTop - 1, i, g_stackTop);
      StackPop();
    }
  } else {
    PushNil();
  }
}

// Calls a native by name with arguments given as items and descriptions.
Item CallWith(const char* name, const std::vector<Item>& items, const std::vector<std::string>& spec = {}) {
  PushSymbol(SymbolFind(name));
  PushNil();
  for (const Item& it : items) StackPushCopy(&it);
  size_t at = 0;
  uint16_t n = uint16_t(items.size());
  while (at < spec.size()) {
    PushArg(spec, at);
    n++;
  }
  DoCall(n);
  return *RETURN_ITEM;
}

std::string Text(const Item* it) {
  if (!ItemIsString(it)) return "<not a string>";
  return std::string(ItemStrText(it), ItemStrLen(it));
}

// The text of a value, to compare shapes: 7, "x", {..}, .T., NIL.
std::string Show(const Item* it) {
  switch (it->type) {
    case IT_INTEGER: return std::to_string(it->i);
    case IT_DOUBLE: return std::to_string(int64_t(it->d));
    case IT_LOGICAL: return it->i ? ".T." : ".F.";
    case IT_STRING: return "\"" + Text(it) + "\"";
    case IT_ARRAY: {
      std::string s = "{";
      for (uint32_t i = 0; i < ArrayLength(it); i++) s += (i ? ", " : "") + Show(ItemArrayElems(it) + i);
      return s + "}";
    }
    case IT_NIL: return "NIL";
    default: return "?";
  }
}

class ProbeDll : public ::testing::Test {
 protected:
  xbtest::Runtime rt{true};
  Item h{};
  void SetUp() override {
    Item name{};
    const std::string probe = xbtest::BinDir() + PROBE;
    PushCString(probe.c_str());
    name = *g_stackTop;
    StackPop();
    h = CallWith("LOADLIBRARY", {name});
    ASSERT_EQ(h.type, IT_DOUBLE);
    ASSERT_NE(h.d, 0.0) << "cannot load " << probe;
  }
  void TearDown() override {
    if (h.d != 0.0) Unload();
  }
  void Unload() {
    Item r = CallWith("FREELIBRARY", {h});
    EXPECT_EQ(r.type, IT_LOGICAL);
    EXPECT_EQ(r.i, 1);
    h.d = 0.0;
  }
  Item Sym(const char* fn) {
    PushCString(fn);
    Item name = *g_stackTop;
    StackPop();
    return CallWith("GETV7PROCADDRESS", {h, name});
  }
};

TEST_F(ProbeDll, FunctionsAreFoundByNameInAnyCase) {
  Item echo = Sym("echo");
  ASSERT_EQ(echo.type, IT_DOUBLE);
  EXPECT_NE(echo.d, 0.0);
  EXPECT_EQ(Sym("ECHO").d, echo.d);
  // A name the DLL never heard of: 0.
  EXPECT_EQ(Sym("NOSUCHFUNCTION").d, 0.0);
}

TEST_F(ProbeDll, ExportsTheProtocolAndNothingOfItsRunTime) {
  OsModule m = reinterpret_cast<OsModule>(uintptr_t(uint32_t(uint64_t(int64_t(h.d)))));
  for (const char* name : {"_DllGetSymbol@4", "_DllPutSymbol@4", "_DllPutItem@4", "_DllDo@4", "_DllGetEval@0"})
    EXPECT_NE(OsGetProcAddress(m, name), nullptr) << name;
  // Names of the DLL's image and run-time stay inside it, so neither
  // instance's globals or routines can stand in for the other's.
  for (const char* name : {"xb_symbols", "xb_symbolCount", "g_stackTop", "g_rtEmbedded",
                           "_Z7RtStartP6ModSymS0_", "DllMain", "RtStart"})
    EXPECT_EQ(OsGetProcAddress(m, name), nullptr) << name;
}

TEST_F(ProbeDll, ArgumentsArriveAsCopiesOfTheirValues) {
  Item describe = Sym("DESCRIBE");
  struct Case {
    std::vector<std::string> args;
    const char* shown;
  } cases[] = {
      {{}, "{0, \"U\", \"U\", \"U\"}"},
      {{"i:1", "s:x"}, "{2, \"N\", \"C\", \"U\"}"},
      {{"n:2", "a:1", "i:3", "b"}, "{3, \"N\", \"A\", \"U\"}"},  // a codeblock does not cross
  };
  for (const Case& c : cases) {
    Item r = CallWith("CALLV7DLL", {h, describe}, c.args);
    EXPECT_EQ(Show(&r), c.shown);
  }
}

TEST_F(ProbeDll, ValuesComeBackWithTheirShapeAndOutliveTheDll) {
  Item echo = Sym("ECHO");
  Item r = CallWith("CALLV7DLL", {h, echo},
                    {"a:4", "i:7", "s:dos", "a:2", "i:3", "s:cuatro", "a:0"});
  Item* kept = CellNew(&r);
  Item makestr = Sym("MAKESTR");
  Item big = CallWith("CALLV7DLL", {h, makestr}, {"i:5000"});
  Item* keptBig = CellNew(&big);
  Unload();
  GcForce();
  EXPECT_EQ(Show(kept), "{7, \"dos\", {3, \"cuatro\"}, {}}");
  std::string expect;
  for (int i = 0; i < 5000; i++) expect += "ab";
  EXPECT_EQ(Text(keptBig), expect);
  CellFree(keptBig);
  CellFree(kept);
}

TEST_F(ProbeDll, TheInstanceRestartsOnEveryLoad) {
  for (int round = 0; round < 3; round++) {
    Item echo = Sym("ECHO");
    ASSERT_NE(echo.d, 0.0) << "round " << round;
    Item r = CallWith("CALLV7DLL", {h, echo}, {"s:vuelta"});
    EXPECT_EQ(Text(&r), "vuelta") << "round " << round;
    Unload();
    SetUp();
  }
}

}  // namespace
