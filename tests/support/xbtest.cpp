// The in-process test harness: assembles module texts with the assembler
// library, links them with the built-in modules and the natives into a symbol
// region held in memory, gives every procedure a real native stub, and runs a
// run-time instance on that region through the embedded start-up (the test
// process stays alive). Error-device text is captured through the device hook.
//
// Stubs: a pool of functions Stub<N>, each calling VmExecute with entry N of
// a table {pcode, module base} that the running instance fills in. Only one
// instance runs at a time, so one table serves every program.
#include "support/xbtest.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <utility>

#include "asm/asm.h"
#include "builtins/settings.h"
#include "core/item.h"
#include "core/natives.h"
#include "core/rt.h"
#include "errors/errors.h"
#include "vm/vm.h"

namespace xbtest {

namespace {

constexpr int kStubs = 2048;

struct StubEntry {
  const uint8_t* pcode;
  ModSym* base;
};
StubEntry s_stubTable[kStubs];

template <int N>
void Stub() {
  VmExecute(s_stubTable[N].pcode, s_stubTable[N].base);
}

template <int... N>
constexpr std::array<XbFunc, sizeof...(N)> MakeStubs(std::integer_sequence<int, N...>) {
  return {&Stub<N>...};
}
const std::array<XbFunc, kStubs> kStubFns = MakeStubs(std::make_integer_sequence<int, kStubs>{});

// The error-device text of the running instance goes here.
std::string* s_capture = nullptr;
void CaptureHook(const char* text, uint32_t len) {
  if (s_capture) s_capture->append(text, len);
}

const Program* s_running = nullptr;

XbFunc NativeAddress(const std::string& name) {
  for (const NativeEntry* e = g_natives; e->name; ++e)
    if (name == e->name) return e->fn;
  return nullptr;
}

}  // namespace

struct Program::Image {
  xbasm::Image img;
  std::vector<ModSym> region;
  std::vector<std::pair<const uint8_t*, uint32_t>> stubs;  // pcode, base slot of each stub
  std::string errors;
  bool hadEmbedded = false;
  ErrorDeviceHook prevHook = nullptr;
};

Program::Program(std::vector<std::string> modules, bool builtins) {
  image_ = new Image;
  std::vector<xbasm::Module> mods;
  std::vector<std::string> errs;
  for (size_t i = 0; i < modules.size(); ++i) {
    xbasm::Module m;
    if (xbasm::Assemble(modules[i], "module" + std::to_string(i + 1) + ".xpc", m, errs)) mods.push_back(std::move(m));
  }
  if (errs.empty()) xbasm::LinkProgram(std::move(mods), builtins, image_->img, errs);
  for (const std::string& e : errs) asmErrors += e + "\n";
  if (!errs.empty()) return;

  // The region: names, scopes and code addresses; stubs numbered in order.
  const xbasm::Image& img = image_->img;
  image_->region.assign(img.SymbolCount(), ModSym{});
  std::vector<std::vector<int>> stubOf(img.modules.size());
  for (size_t mi = 0; mi < img.modules.size(); ++mi)
    for (const xbasm::Procedure& p : img.modules[mi].procs) {
      stubOf[mi].push_back(int(image_->stubs.size()));
      image_->stubs.push_back({p.code.data(), img.bases[mi]});
    }
  if (image_->stubs.size() > size_t(kStubs)) {
    asmErrors += "the harness has stubs for " + std::to_string(kStubs) + " procedures\n";
    return;
  }
  for (uint32_t slot = 0; slot < img.SymbolCount(); ++slot) {
    const xbasm::Slot& s = img.region[slot];
    if (s.kind != xbasm::Slot::RECORD) continue;
    const xbasm::Record& r = img.RecordAt(slot);
    ModSym& out = image_->region[slot];
    memcpy(out.name, r.name.data(), r.name.size());
    out.scope = r.scope;
    out.code = nullptr;
    if (r.kind == xbasm::RecordKind::PROC && r.proc >= 0) {
      out.code = reinterpret_cast<void*>(kStubFns[size_t(stubOf[size_t(s.module)][size_t(r.proc)])]);
    } else if (r.kind == xbasm::RecordKind::NATIVE) {
      XbFunc fn = NativeAddress(r.name);
      if (!fn) asmErrors += "native " + r.name + " has no address in this run-time\n";
      out.code = reinterpret_cast<void*>(fn);
    }
  }
}

Program::~Program() {
  if (started_) Stop();
  delete image_;
}

void Program::Install() {
  for (size_t i = 0; i < image_->stubs.size(); ++i)
    s_stubTable[i] = {image_->stubs[i].first, &image_->region[image_->stubs[i].second]};
}

uint16_t Program::Start() {
  if (!assembled()) {
    ADD_FAILURE() << "the program did not assemble:\n" << asmErrors;
    return 1;
  }
  if (started_) return 0;
  if (s_running) {
    ADD_FAILURE() << "another instance is running";
    return 1;
  }
  Install();
  image_->errors.clear();
  image_->prevHook = g_errorDeviceHook;
  s_capture = &image_->errors;
  g_errorDeviceHook = CaptureHook;
  image_->hadEmbedded = g_rtEmbedded;
  g_rtEmbedded = true;
  ModSym* region = image_->region.data();
  uint16_t rc = RtStart(region, region + image_->region.size() - 1);
  if (rc != 0) {
    g_errorDeviceHook = image_->prevHook;
    s_capture = nullptr;
    g_rtEmbedded = image_->hadEmbedded;
    return rc;
  }
  started_ = true;
  initsRun_ = false;
  s_running = this;
  return 0;
}

void Program::RunInits() {
  if (!started_ && Start() != 0) return;
  if (initsRun_) return;
  initsRun_ = true;
  RtRunInits();
}

void Program::RunMain(std::vector<std::string> args) {
  if (!started_ && Start() != 0) return;
  std::string line = "xbtest";
  for (const std::string& a : args) line += " " + a;
  RtSetCommandLine(line.c_str());
  RunInits();
  RtRunMain();
  RtFreeArgs();
}

uint32_t Program::Stop() {
  if (!started_) return 0;
  uint32_t code = RtStop(0);
  started_ = false;
  initsRun_ = false;
  s_running = nullptr;
  g_errorDeviceHook = image_->prevHook;
  s_capture = nullptr;
  g_rtEmbedded = image_->hadEmbedded;
  return code;
}

DynSym* Program::Sym(const char* name) { return started_ ? SymbolFind(name) : nullptr; }

namespace {
// Managed values handed to a test are kept in cells (roots of the collector)
// until the instance stops, so a later allocation cannot free them.
Item Keep(const Item& it) {
  if (it.type & IM_MANAGED) CellNew(&it);
  return it;
}
}  // namespace

Item Program::Call(const char* name, std::vector<Item> args) {
  Item nil;
  ItemSetNil(&nil);
  if (!initsRun_) RunInits();
  if (!started_) return nil;
  DynSym* sym = SymbolFind(name);
  if (!sym) {
    ADD_FAILURE() << "no symbol " << name;
    return nil;
  }
  PushSymbol(sym);
  PushNil();
  for (const Item& a : args) StackPushCopy(&a);
  DoCall(uint16_t(args.size()));
  Item r = *RETURN_ITEM;
  ItemSetNil(RETURN_ITEM);
  return Keep(r);
}

std::string Program::errors() const { return image_->errors; }
ModSym* Program::Region() const { return image_->region.data(); }
uint32_t Program::RegionCount() const { return uint32_t(image_->region.size()); }
std::vector<uint32_t> Program::ModuleBases() const { return image_->img.bases; }

// ---- Runtime -------------------------------------------------------------------

Runtime::Runtime(bool builtins) {
  program_ = new Program({}, builtins);
  if (program_->Start() != 0) ADD_FAILURE() << "the run-time did not start";
}

Runtime::~Runtime() {
  program_->Stop();
  delete program_;
}

std::string Runtime::errors() const { return program_->errors(); }

// ---- items ---------------------------------------------------------------------

Item Int(int32_t v, uint16_t width) {
  Item it;
  ItemSetLong(&it, v, width);
  return it;
}

std::string ItemBytes(const Item& it) {
  std::string b(reinterpret_cast<const char*>(&it), 8);
  if (ItemIsString(&it)) return b + "'" + Text(it);
  if (it.type == IT_ARRAY) {
    for (uint32_t k = 1; k <= ArrayLength(&it); ++k) {
      Item e;
      ArrayGetItem(&it, k, IM_ANY, &e);
      b += "[" + ItemBytes(e) + "]";
    }
    return b;
  }
  return b + std::string(reinterpret_cast<const char*>(&it.d), 8);
}

Item Dbl(double v, uint16_t width, uint16_t decimals) {
  Item it;
  ItemSetNil(&it);
  ItemSetDouble(&it, v, width, decimals);
  return it;
}

Item Log(bool v) {
  Item it;
  ItemSetLogical(&it, v);
  return it;
}

Item Nil() {
  Item it;
  ItemSetNil(&it);
  return it;
}

Item Str(const std::string& s) {
  if (!s_running) {
    ADD_FAILURE() << "xbtest::Str needs a running instance (Start first)";
    return Nil();
  }
  char* p = NewString(uint32_t(s.size()));
  memcpy(p, s.data(), s.size());
  Item it = *RETURN_ITEM;
  ItemSetNil(RETURN_ITEM);
  return Keep(it);
}

std::string Text(const Item& it) {
  if (ItemIsString(&it)) return std::string(ItemStrText(&it), ItemStrLen(&it));
  char buf[128];
  const char* out = buf;
  uint32_t n = ItemToText(&it, true, buf, &out);  // logicals as .T. / .F.
  return std::string(out, n);
}

}  // namespace xbtest
