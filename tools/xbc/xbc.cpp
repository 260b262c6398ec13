// xbc: the command-line xBase source compiler.
//
//   xbc [options] [-o out.xpc | -d DIR] file.prg...
//                              compile each source into a module (.xpc)
//   xbc check [options] file.prg...
//                              compile only, report errors and warnings
//   xbc link [options] [xbasm link options] -o prog file.prg... [mod.xpc...]
//                              compile, then link with `xbasm link` (the
//                              xbasm beside this xbc) into a program or DLL
// options: -I DIR (include search path), -D NAME[=VALUE], --no-line (no
// LINE markers), -M DEPFILE (make-style dependencies of the outputs).
//
// Messages are file:line:col: message; the exit code is 1 on any error.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "xbc.h"
#include "xbc_config.h"

namespace {

int Usage() {
  fprintf(stderr,
          "usage:\n"
          "  xbc [-I DIR] [-D NAME[=VALUE]] [--no-line] [-M DEPFILE] [-o out.xpc | -d DIR] file.prg...\n"
          "  xbc check [-I DIR] [-D NAME[=VALUE]] file.prg...\n"
          "  xbc link [-I DIR] [-D NAME[=VALUE]] [--no-line] [--target linux|windows] [--dll] [--console]\n"
          "           [--runtime DIR] [--keep-source] [-v] -o prog file.prg... [mod.xpc...]\n");
  return 2;
}

// The module name of a source: its base name upper-cased, other characters
// than letters, digits and '_' as '_'.
std::string ModuleName(const std::string& path) {
  std::string b = xbhost::PathBase(path), m;
  for (char c : b) {
    if (c >= 'a' && c <= 'z') c = char(c - 32);
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) c = '_';
    m += c;
  }
  if (m.empty() || (m[0] >= '0' && m[0] <= '9')) m = "M" + m;
  if (m.size() > 56) m.resize(56);
  return m;
}

struct Options {
  xbc::PreprocOptions pre;
  xbc::CompileOptions comp;
  std::string out, dir, depfile;
  std::vector<std::string> files;
  std::vector<std::string> linkArgs;  // passed to xbasm link
  bool verbose = false;
};

// Compiles one source; the module text in xpc. Messages go to stderr.
bool CompileOne(const std::string& path, Options& o, std::string& xpc, std::vector<std::string>& deps) {
  xbc::Diagnostics diag;
  std::vector<xbc::Token> toks;
  xbc::LexFile(path, o.pre, diag, toks, &deps);
  xbc::CompileOptions co = o.comp;
  co.moduleName = ModuleName(path);
  bool ok = diag.errors == 0;
  if (ok || toks.size() > 1) {
    // Compile anyway after lexer errors, so one run reports what it can.
    xbc::CompileModule(toks, co, diag, xpc);
  }
  diag.Sort();
  for (const std::string& l : diag.lines) fprintf(stderr, "%s\n", l.c_str());
  return diag.errors == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  int i = 1;
  std::string cmd = "compile";
  if (strcmp(argv[1], "check") == 0 || strcmp(argv[1], "link") == 0) {
    cmd = argv[1];
    i = 2;
  }
  Options o;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    auto val = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string v;
    if (a == "-I" && val(v)) {
      o.pre.includeDirs.push_back(v);
    } else if (a.size() > 2 && a.compare(0, 2, "-I") == 0) {
      o.pre.includeDirs.push_back(a.substr(2));
    } else if ((a == "-D" && val(v)) || (a.size() > 2 && a.compare(0, 2, "-D") == 0 && (v = a.substr(2), true))) {
      size_t eq = v.find('=');
      o.pre.defines.emplace_back(v.substr(0, eq), eq == std::string::npos ? "" : v.substr(eq + 1));
    } else if (a == "--no-line") {
      o.comp.lines = false;
    } else if (a == "-o" && val(v)) {
      o.out = v;
    } else if (a == "-d" && val(v)) {
      o.dir = v;
    } else if (a == "-M" && val(v)) {
      o.depfile = v;
    } else if (cmd == "link" && (a == "--target" || a == "--runtime") && val(v)) {
      o.linkArgs.push_back(a);
      o.linkArgs.push_back(v);
    } else if (cmd == "link" && (a == "--dll" || a == "--console" || a == "--keep-source" || a == "-v")) {
      o.linkArgs.push_back(a);
      if (a == "-v") o.verbose = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage();
    } else {
      o.files.push_back(a);  // "-" reads the standard input
    }
  }
  if (o.files.empty()) return Usage();
  o.pre.includeDirs.push_back(XBC_INCLUDE_DIR);

  std::vector<std::string> deps;
  bool ok = true;
  if (cmd == "check") {
    for (const std::string& f : o.files) {
      std::string xpc;
      if (!CompileOne(f, o, xpc, deps)) ok = false;
    }
    return ok ? 0 : 1;
  }
  if (cmd == "compile") {
    if (!o.out.empty() && o.files.size() != 1) {
      fprintf(stderr, "xbc: -o names one output; give -d DIR for several sources\n");
      return 2;
    }
    std::vector<std::string> outs;
    for (const std::string& f : o.files) {
      std::string xpc;
      if (!CompileOne(f, o, xpc, deps)) {
        ok = false;
        continue;
      }
      std::string dir = o.dir.empty() ? xbhost::PathDir(f) : o.dir;
      std::string out = !o.out.empty() ? o.out : dir + "/" + xbhost::PathBase(f) + ".xpc";
      if (!xbhost::WriteIfChanged("xbc", out, xpc)) ok = false;
      outs.push_back(out);
    }
    if (ok && !o.depfile.empty()) {
      std::string d;
      for (const std::string& out : outs) d += out + " ";
      d += ":";
      for (const std::string& dep : deps) d += " " + dep;
      d += "\n";
      if (!xbhost::WriteIfChanged("xbc", o.depfile, d)) ok = false;
    }
    return ok ? 0 : 1;
  }
  // link: the modules beside the program, then xbasm link.
  if (o.out.empty()) return Usage();
  std::vector<std::string> mods;
  std::string modDir = o.out + ".xbc";
  xbhost::MakeDir(modDir);
  for (const std::string& f : o.files) {
    if (xbhost::PathEndsWith(f, ".xpc")) {
      mods.push_back(f);
      continue;
    }
    std::string xpc;
    if (!CompileOne(f, o, xpc, deps)) {
      ok = false;
      continue;
    }
    std::string out = modDir + "/" + xbhost::PathBase(f) + ".xpc";
    if (!xbhost::WriteIfChanged("xbc", out, xpc)) ok = false;
    mods.push_back(out);
  }
  if (!ok) return 1;
  std::vector<std::string> args = {xbhost::SelfDir(argv[0]) + "/xbasm", "link"};
  for (const std::string& a : o.linkArgs) args.push_back(a);
  args.push_back("-o");
  args.push_back(o.out);
  for (const std::string& m : mods) args.push_back(m);
  return xbhost::Run("xbc", args, o.verbose) == 0 ? 0 : 1;
}
