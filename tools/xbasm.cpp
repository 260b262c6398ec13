// xbasm: the command-line pcode assembler.
//
//   xbasm check mod.xpc...                  assemble only, report errors
//   xbasm list mod.xpc...                   assemble and print a listing
//   xbasm gen --kind exe|dll -o out.cpp mod.xpc...
//                                           the program image source (the build uses this)
//   xbasm link [--target linux|windows] [--dll] [--console] [--runtime DIR]
//              [--keep-source] [-v] -o prog mod.xpc...
//                                           image + compiler + run-time: a program or a pcode DLL
//
// Errors are printed as file:line: message; the exit code is 1 on any error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "asm/asm.h"
#include "host/host.h"
#include "xbasm_config.h"

namespace {

// The callers return this 2 unchanged, so a malformed command line exits with 2, while a failed
// assembly, link or write exits with 1.
int Usage() {
  fprintf(stderr,
          "usage:\n"
          "  xbasm check mod.xpc...\n"
          "  xbasm list mod.xpc...\n"
          "  xbasm gen --kind exe|dll -o out.cpp mod.xpc...\n"
          "  xbasm link [--target linux|windows] [--dll] [--console] [--runtime DIR] [--keep-source] [-v]\n"
          "             -o prog mod.xpc...\n");
  return 2;
}

// Goes on past a file that fails, so one run covers all the files given. On false, mods still
// holds the modules that did assemble, so a caller must test the result before using them.
bool AssembleAll(const std::vector<std::string>& files, std::vector<xbasm::Module>& mods) {
  std::vector<std::string> errors;
  bool ok = true;
  for (const std::string& f : files) {
    xbasm::Module m;
    if (xbasm::AssembleFile(f, m, errors))
      mods.push_back(std::move(m));
    else
      ok = false;
  }
  for (const std::string& e : errors) fprintf(stderr, "%s\n", e.c_str());
  return ok;
}

// Assembles, links, then generates the image text. source is assigned only when each stage
// succeeded; on false it keeps what it held.
bool BuildImage(const std::vector<std::string>& files, xbasm::ImageKind kind, std::string& source) {
  std::vector<xbasm::Module> mods;
  if (!AssembleAll(files, mods)) return false;
  xbasm::Image img;
  std::vector<std::string> errors;
  // The modules are moved into the linker, so mods must not be read after this call. The messages
  // are printed before ok is tested, so whatever the linker reports on success is shown too.
  bool ok = xbasm::LinkProgram(std::move(mods), true, img, errors);
  for (const std::string& e : errors) fprintf(stderr, "%s\n", e.c_str());
  if (!ok) return false;
  source = xbasm::GenerateImage(img, kind);
  return true;
}

// Stops after assembling: LinkProgram is not called here, so errors that only linking finds do not
// appear. Without list, success prints nothing.
int CmdCheck(const std::vector<std::string>& files, bool list) {
  std::vector<xbasm::Module> mods;
  if (!AssembleAll(files, mods)) return 1;
  if (list) {
    for (const xbasm::Module& m : mods) {
      printf("module %s  ; %s\n", xbasm::Cp1252ToUtf8(m.name).c_str(), m.file.c_str());
      for (size_t i = 0; i < m.records.size(); ++i) {
        const xbasm::Record& r = m.records[i];
        // Scope is compared for equality, not bit by bit: a value of 3, for instance, prints no
        // scope word.
        const char* scope = r.scope == 1 ? " static" : r.scope == 2 ? " init" : r.scope == 4 ? " exit" : "";
        const char* kind = r.kind == xbasm::RecordKind::NATIVE ? " native" : r.kind == xbasm::RecordKind::PROC ? " proc" : "";
        printf("  %3zu  %s%s%s\n", i + 1, xbasm::Cp1252ToUtf8(r.name).c_str(), scope, kind);
      }
      for (const xbasm::Procedure& p : m.procs) {
        printf("proc %s  ; %zu bytes\n%s", xbasm::Cp1252ToUtf8(p.name).c_str(), p.code.size(),
               xbasm::Disassemble(p.code, &m).c_str());
      }
    }
  }
  return 0;
}

int CmdGen(int argc, char** argv) {
  std::string out, kind = "exe";
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // An option that takes a value needs one after it. A trailing "-o" fails this test, reaches
    // the leading-dash branch and ends in the usage text. A repeated option keeps its last value.
    if (a == "-o" && i + 1 < argc)
      out = argv[++i];
    else if (a == "--kind" && i + 1 < argc)
      kind = argv[++i];
    else if (!a.empty() && a[0] == '-')
      return Usage();
    else
      files.push_back(a);
  }
  if (out.empty() || files.empty() || (kind != "exe" && kind != "dll")) return Usage();
  std::string src;
  if (!BuildImage(files, kind == "dll" ? xbasm::ImageKind::DLL : xbasm::ImageKind::EXE, src)) return 1;
  return xbhost::WriteIfChanged("xbasm", out, src) ? 0 : 1;
}

// The run-time library of a target: the build folder given, or the build
// this xbasm belongs to (Linux), or a Windows build beside it.
std::string FindRuntime(const std::string& given, bool windows, bool dll, const std::string& selfDir) {
  // Only a Linux DLL takes the _pic archive, matching the -fPIC that CmdLink adds for it; a
  // Windows DLL links the same archive name as a program.
  std::string lib = (!windows && dll) ? "libxbrt_pic.a" : "libxbrt.a";
  std::vector<std::string> dirs;
  if (!given.empty()) {
    // A folder given by the user replaces the default places: if neither of these two holds the
    // library, the search fails.
    dirs = {given + "/lib", given};
  } else {
    std::string build = xbhost::PathDir(selfDir);  // .../build/<name>/bin -> .../build/<name>
    if (!windows) {
      dirs = {build + "/lib", std::string(XBASM_BUILD_DIR) + "/lib"};
    } else {
      std::string parent = xbhost::PathDir(build);
      // With xbasm in /w/build/rel/bin, build is /w/build/rel, and the first two places are
      // /w/build/rel-win/lib and /w/build/windows/lib.
      dirs = {build + "-win/lib", parent + "/windows/lib", std::string(XBASM_BUILD_DIR) + "-win/lib"};
    }
  }
  // The order of dirs is the priority: the first folder that has the library wins.
  for (const std::string& d : dirs)
    if (xbhost::PathExists(d + "/" + lib)) return d + "/" + lib;
  fprintf(stderr, "xbasm: no %s run-time (%s) found; looked in:\n", windows ? "Windows" : "Linux", lib.c_str());
  for (const std::string& d : dirs) fprintf(stderr, "  %s\n", d.c_str());
  fprintf(stderr, "give the build folder with --runtime DIR\n");
  return "";
}

// The flags in DIR/<file> (written by the build that made the run-time
// there: xbrt-flags.txt for every program, xbrt-exe-flags.txt for the link of
// an executable), split at blanks; false when the file is missing.
bool RuntimeFlags(const std::string& dir, std::vector<std::string>& flags, const char* file = "xbrt-flags.txt") {
  std::ifstream in(dir + "/" + file);
  if (!in) return false;
  std::string f;
  while (in >> f) flags.push_back(f);
  // An empty file also gives true, with no flags added; CmdLink relies on telling that apart from
  // a missing file.
  return true;
}

int CmdLink(int argc, char** argv) {
  std::string out, target = "linux", runtime;
  bool dll = false, console = false, keep = false, verbose = false;
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-o" && i + 1 < argc)
      out = argv[++i];
    else if (a == "--target" && i + 1 < argc)
      target = argv[++i];
    else if (a == "--runtime" && i + 1 < argc)
      runtime = argv[++i];
    else if (a == "--dll")
      dll = true;
    else if (a == "--console")
      console = true;
    else if (a == "--keep-source")
      keep = true;
    else if (a == "-v")
      verbose = true;
    else if (!a.empty() && a[0] == '-')
      return Usage();
    else
      files.push_back(a);
  }
  if (out.empty() || files.empty() || (target != "linux" && target != "windows")) return Usage();
  bool windows = target == "windows";
  std::string src;
  // The image is built before the run-time is looked for, so errors in the pcode are reported
  // first.
  if (!BuildImage(files, dll ? xbasm::ImageKind::DLL : xbasm::ImageKind::EXE, src)) return 1;
  std::string lib = FindRuntime(runtime, windows, dll, xbhost::SelfDir(argv[0]));
  if (lib.empty()) return 1;
  std::string srcDir = XBASM_SOURCE_DIR "/src";
  // The generated source lies beside the output: "-o prog" gives prog.image.cpp.
  std::string image = out + ".image.cpp";
  if (!xbhost::WriteIfChanged("xbasm", image, src)) return 1;

  std::vector<std::string> cmd;
  cmd.push_back(windows ? "i686-w64-mingw32-g++-posix" : "g++");
  if (!windows) cmd.push_back("-m32");
  cmd.push_back("-msse2");
  cmd.push_back("-mfpmath=sse");
  // The flags the run-time was built with that its programs need too (the
  // sanitizers), from the run-time's own folder: a run-time carries them,
  // whichever xbasm links with it.
  std::vector<std::string> rtFlags;
  // The fallback applies only when the flags file is missing, and only for Linux; a file that is
  // present but empty means no extra flags.
  if (!RuntimeFlags(xbhost::PathDir(lib), rtFlags) && !windows && XBASM_SANITIZE)
    rtFlags = {"-fsanitize=address,undefined"};
  for (const std::string& f : rtFlags) cmd.push_back(f);
  for (const char* f : {"-std=gnu++20", "-O2", "-fno-exceptions", "-fno-rtti", "-fno-strict-aliasing"}) cmd.push_back(f);
  cmd.push_back("-I" + srcDir);
  if (dll && !windows) cmd.push_back("-fPIC");
  if (!dll && !windows) {
    cmd.push_back("-fno-pie");
    cmd.push_back("-no-pie");
  }
  if (dll) cmd.push_back("-shared");
  cmd.push_back(image);
  cmd.push_back(srcDir + (dll ? "/dllbridge/entry_dll.cpp" : "/core/entry_exe.cpp"));
  // The archive must follow the image and the entry source: the linker takes from an archive only
  // members that resolve symbols already wanted. The system libraries come after it for the same
  // reason.
  cmd.push_back(lib);
  if (windows) {
    if (dll) cmd.push_back(srcDir + "/dllbridge/pcodedll.def");
    for (const char* f : {"-luser32", "-lkernel32", "-ladvapi32", "-static", "-static-libgcc", "-static-libstdc++"})
      cmd.push_back(f);
    // -mwindows makes a program without a console window; --console leaves it out. For Linux
    // targets and DLLs, --console has no effect.
    if (!dll && !console) cmd.push_back("-mwindows");
    // The stack reserve is read from the executable's header, so it is set for programs only; a
    // DLL runs on the stacks of its host's threads.
    if (!dll) cmd.push_back("-Wl,--stack," XBASM_STACK_RESERVE);
  } else {
    cmd.push_back("-ldl");
    std::vector<std::string> exeFlags;
    if (!dll && RuntimeFlags(xbhost::PathDir(lib), exeFlags, "xbrt-exe-flags.txt"))
      for (const std::string& f : exeFlags) cmd.push_back(f);
    if (dll) {
      // Binds the library's references to its own global symbols, so a host or another library
      // that defines the same names does not take them over.
      cmd.push_back("-Wl,-Bsymbolic");
      cmd.push_back("-Wl,--version-script=" + srcDir + "/dllbridge/pcodedll.map");
    }
  }
  cmd.push_back("-o");
  cmd.push_back(out);
  int rc = xbhost::Run("xbasm", cmd, verbose);
  // Runs before rc is tested, so the image is removed after a failed compile too; --keep-source
  // leaves it for inspection.
  if (!keep) remove(image.c_str());
  if (rc != 0) {
    fprintf(stderr, "xbasm: the compiler failed (exit code %d)\n", rc);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string cmd = argv[1];
  if (cmd == "gen") return CmdGen(argc, argv);
  if (cmd == "link") return CmdLink(argc, argv);
  if (cmd == "check" || cmd == "list") {
    // No options are parsed here: an argument with a leading dash is taken as a file name. With
    // argc 2 the range is empty and the usage text follows.
    std::vector<std::string> files(argv + 2, argv + argc);
    if (files.empty()) return Usage();
    return CmdCheck(files, cmd == "list");
  }
  return Usage();
}
