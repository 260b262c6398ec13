// Linking: the natives module, the embedded built-in modules, the layout of
// the symbol region (start marker, per module its base and its records, end
// marker), and the C++ source of a program image.
#include <cstdio>

#include "asm/asm.h"
#include "asm/builtin_modules.h"

namespace xbasm {

Module NativesModule() {
  Module m;
  m.name = "NATIVES";
  m.file = "natives";
  const auto& names = NativeNames();
  for (size_t i = 0; i < names.size(); ++i) {
    Record r;
    r.name = names[i];
    r.kind = RecordKind::NATIVE;
    r.native = int(i);
    m.records.push_back(r);
  }
  return m;
}

bool BuiltinModules(std::vector<Module>& out, std::vector<std::string>& errors) {
  bool ok = true;
  for (const BuiltinModule* b = g_builtinModules; b->file; ++b) {
    Module m;
    if (Assemble(b->text, b->file, m, errors))
      out.push_back(std::move(m));
    else
      ok = false;
  }
  return ok;
}

Image Link(std::vector<Module> modules) {
  Image img;
  img.modules = std::move(modules);
  img.region.push_back(Slot{});  // start marker
  for (size_t m = 0; m < img.modules.size(); ++m) {
    img.bases.push_back(uint32_t(img.region.size()));
    img.region.push_back(Slot{Slot::BASE, int(m), -1});
    for (size_t r = 0; r < img.modules[m].records.size(); ++r)
      img.region.push_back(Slot{Slot::RECORD, int(m), int(r)});
  }
  img.region.push_back(Slot{});  // end marker
  return img;
}

bool LinkProgram(std::vector<Module> own, bool builtins, Image& out, std::vector<std::string>& errors) {
  if (builtins) {
    std::vector<std::string> builtinErrors;
    bool ok = BuiltinModules(own, builtinErrors);
    for (const std::string& e : builtinErrors) errors.push_back("built-in module " + e);
    if (!ok) return false;
  }
  // The run-time finds a module's statics by their 16-bit offset from the top
  // of the cell area, and the statics of all modules lie one after another
  // there: a program whose statics do not fit is refused here.
  uint32_t total = 0;
  const Module* last = nullptr;
  std::string each;
  for (const Module& m : own) {
    if (!m.statics) continue;
    total += m.statics;
    last = &m;
    each += (each.empty() ? "" : ", ") + m.file + " " + std::to_string(m.statics);
  }
  if (total > kMaxProgramStatics) {
    const Procedure* p = last->FindProc(kStaticsProc);
    errors.push_back(last->file + ":" + std::to_string(p ? p->line : 0) + ": the program has " + std::to_string(total) +
                     " statics in all (" + each + "); at most " + std::to_string(kMaxProgramStatics) + " fit");
    return false;
  }
  own.push_back(NativesModule());
  out = Link(std::move(own));
  return true;
}

namespace {

// A C string literal of Windows-1252 bytes (octal escapes never run into the
// next character, as hex escapes would).
std::string CString(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7F && c != '?') {
      out += ch;
    } else {
      char buf[8];
      snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

// Text for a // comment: UTF-8, no line breaks.
std::string Comment(const std::string& s) {
  std::string out;
  for (char c : Cp1252ToUtf8(s)) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

const char* ScopeName(uint8_t scope) {
  switch (scope) {
    case kScopeStatic: return "static";
    case kScopeInit: return "init";
    case kScopeExit: return "exit";
    default: return "public";
  }
}

}  // namespace

std::string GenerateImage(const Image& img, ImageKind kind) {
  std::string o;
  auto line = [&](const std::string& s) { o += s + "\n"; };
  line("// Program image made by xbasm (do not edit): the symbol region of the");
  line(std::string("// ") + (kind == ImageKind::DLL ? "pcode DLL" : "executable") +
       " and the pcode of its procedures, for these modules in link order:");
  for (const Module& m : img.modules) line("//   " + Comment(m.name) + " (" + Comment(m.file) + ")");
  line("#include <cstdint>");
  line("");
  line("#include \"core/natives.h\"");
  line("#include \"core/rt.h\"");
  line("#include \"core/symbols.h\"");
  line("#include \"vm/vm.h\"");
  line("");

  // Pcode and stub numbers: procedures numbered across all modules.
  std::vector<std::vector<int>> stubOf(img.modules.size());
  int next = 0;
  for (size_t mi = 0; mi < img.modules.size(); ++mi) {
    const Module& m = img.modules[mi];
    if (m.procs.empty()) continue;
    line("// " + Comment(m.name));
    for (const Procedure& p : m.procs) {
      int n = next++;
      stubOf[mi].push_back(n);
      line("static const uint8_t pcode_" + std::to_string(n) + "[] = {  // " + Comment(p.name));
      std::string row = "   ";
      for (size_t i = 0; i < p.code.size(); ++i) {
        char buf[8];
        snprintf(buf, sizeof buf, " %u,", unsigned(p.code[i]));
        row += buf;
        if (row.size() > 92) {
          line(row);
          row = "   ";
        }
      }
      if (row.size() > 3) line(row);
      line("};");
      line("static void stub_" + std::to_string(n) + "();");
    }
    line("");
  }

  line("ModSym xb_symbols[] = {");
  line("    {},  // start marker");
  for (size_t slot = 1; slot + 1 < img.region.size(); ++slot) {
    const Slot& s = img.region[slot];
    const Module& m = img.modules[size_t(s.module)];
    if (s.kind == Slot::BASE) {
      line("    {},  // module base: " + Comment(m.name));
      continue;
    }
    const Record& r = m.records[size_t(s.record)];
    std::string code = "nullptr";
    if (r.kind == RecordKind::PROC && r.proc >= 0)
      code = "reinterpret_cast<void*>(&stub_" + std::to_string(stubOf[size_t(s.module)][size_t(r.proc)]) + ")";
    else if (r.kind == RecordKind::NATIVE)
      code = "reinterpret_cast<void*>(&" + NativeFunctions()[size_t(r.native)] + ")";
    line("    {" + CString(r.name) + ", {0, 0, 0}, " + std::to_string(r.scope) + ", {" + code + "}},  // " +
         std::to_string(s.record + 1) + " " + ScopeName(r.scope));
  }
  line("    {},  // end marker");
  line("};");
  line("const uint32_t xb_symbolCount = " + std::to_string(img.region.size()) + ";");
  line("");

  for (size_t mi = 0; mi < img.modules.size(); ++mi) {
    const Module& m = img.modules[mi];
    for (size_t pi = 0; pi < m.procs.size(); ++pi) {
      std::string n = std::to_string(stubOf[mi][pi]);
      line("static void stub_" + n + "() { VmExecute(pcode_" + n + ", &xb_symbols[" + std::to_string(img.bases[mi]) +
           "]); }");
    }
  }
  return o;
}

}  // namespace xbasm
