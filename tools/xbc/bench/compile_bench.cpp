// xbcbench: how fast xbc compiles. Generates an xBase source of a given
// number of lines (default 100,000: functions of loops, conditions, CASE,
// sequences, blocks, literal arrays, strings, calls and comments), then
// times each stage on it (processor time, best of three): the preprocessor and lexer, the
// parser and code generator (to the module text), and the assembler turning
// that text into pcode. Prints lines per second for each stage and the
// whole. Not a test: built, never run by ctest.
//
//   xbcbench [lines] [-o FILE]    FILE: also write the generated source
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "asm/asm.h"
#include "xbc.h"

namespace {

// One function of the generated source; lines are counted as they are added.
void AddFunction(std::string& src, int& lines, int n) {
  auto L = [&](const std::string& s) {
    src += s;
    src += '\n';
    ++lines;
  };
  std::string id = std::to_string(n);
  L("// function " + id + ": a bit of everything the language has");
  L("FUNCTION F" + id + "(a, b)");
  L("  LOCAL i, s := 0, c := \"text " + id + "\", arr := {1, 2, {3, 4}}");
  L("  STATIC calls := 0");
  L("  calls++");
  L("  FOR i := 1 TO a STEP 2");
  L("    s += i * b - (i % 3) + arr[3][1] ** 2");
  L("  NEXT");
  L("  IF s > 100 .AND. !Empty(c) .OR. a == " + id);
  L("    s := s / 2  && halve it");
  L("  ELSEIF s < 0");
  L("    s := -s");
  L("  ELSE");
  L("    s += Len(c) + At(\"x\", c)");
  L("  ENDIF");
  L("  DO WHILE s > 10");
  L("    s -= 7");
  L("    IF s == 13 ; EXIT ; ENDIF");
  L("  ENDDO");
  L("  DO CASE");
  L("  CASE a == 1");
  L("    c += \"one\" + Str(s, 10, 2)");
  L("  CASE a == 2 .AND. b <> NIL");
  L("    c := Upper(SubStr(c, 2, 3))");
  L("  OTHERWISE");
  L("    c := Left(c, 3) + ;");
  L("         Right(c, 2)");
  L("  ENDCASE");
  L("  BEGIN SEQUENCE");
  L("    arr[2] := {|x, y| x + s - IIF(y == NIL, 0, y)}");
  L("    s += Eval(arr[2], arr[1]) /* a block over a local */");
  L("  RECOVER USING b");
  L("    s := 0");
  L("  END");
  if (n > 1) L("  s += F" + std::to_string(n - 1) + "(1, 2)");
  L("RETURN IIF(s > 0, s, -s)");
  L("");
}

std::string Generate(int wanted, int& lines, int& functions) {
  std::string src;
  src.reserve(size_t(wanted) * 32);
  lines = 0;
  functions = 0;
  auto L = [&](const std::string& s) {
    src += s;
    src += '\n';
    ++lines;
  };
  L("// A generated source for the compiler's benchmark.");
  L("#define LIMIT 10");
  L("PROCEDURE Main()");
  L("  OutErr(Str(F1(LIMIT, 2)))");
  L("RETURN");
  L("");
  while (lines < wanted) AddFunction(src, lines, ++functions);
  return src;
}

// Processor time of this thread: on a busy machine the wall clock says more
// about the other processes than about the compiler.
double CpuNow() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

double Seconds(double t0) { return CpuNow() - t0; }

}  // namespace

int main(int argc, char** argv) {
  int wanted = 100000;
  std::string outFile;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-o") == 0 && i + 1 < argc)
      outFile = argv[++i];
    else if (atoi(argv[i]) > 0)
      wanted = atoi(argv[i]);
  }
  int lines = 0, functions = 0;
  std::string src = Generate(wanted, lines, functions);
  if (!outFile.empty()) std::ofstream(outFile, std::ios::binary) << src;

  double tLex = 1e30, tCompile = 1e30, tAsm = 1e30;
  size_t tokens = 0, xpcBytes = 0, codeBytes = 0;
  for (int rep = 0; rep < 3; ++rep) {
    xbc::Diagnostics diag;
    xbc::PreprocOptions pre;
    std::vector<xbc::Token> toks;
    double t0 = CpuNow();
    xbc::LexText(src, "generated.prg", pre, diag, toks, nullptr);
    tLex = std::min(tLex, Seconds(t0));

    xbc::CompileOptions co;
    co.moduleName = "GENERATED";
    std::string xpc;
    t0 = CpuNow();
    bool ok = xbc::CompileModule(toks, co, diag, xpc) && diag.errors == 0;
    tCompile = std::min(tCompile, Seconds(t0));
    if (rep == 0)
      for (size_t i = 0; i < diag.lines.size() && ok; ++i) printf("%s\n", diag.lines[i].c_str());
    if (!ok) {
      diag.Sort();
      for (size_t i = 0; i < diag.lines.size() && i < 10; ++i) fprintf(stderr, "%s\n", diag.lines[i].c_str());
      fprintf(stderr, "the generated source does not compile cleanly\n");
      return 1;
    }

    xbasm::Module mod;
    std::vector<std::string> errors;
    t0 = CpuNow();
    ok = xbasm::Assemble(xpc, "generated.xpc", mod, errors);
    tAsm = std::min(tAsm, Seconds(t0));
    if (!ok) {
      for (size_t i = 0; i < errors.size() && i < 10; ++i) fprintf(stderr, "%s\n", errors[i].c_str());
      fprintf(stderr, "the compiled module does not assemble\n");
      return 1;
    }
    tokens = toks.size();
    xpcBytes = xpc.size();
    codeBytes = 0;
    for (const xbasm::Procedure& p : mod.procs) codeBytes += p.code.size();
  }

  printf("source: %d lines, %zu bytes, %d functions, %zu tokens\n", lines, src.size(), functions, tokens);
  printf("output: %zu bytes of module text, %zu bytes of pcode\n", xpcBytes, codeBytes);
  printf("%-34s %9s %14s\n", "stage (best of 3)", "cpu s", "lines/s");
  auto row = [&](const char* what, double s) { printf("%-34s %9.3f %14.0f\n", what, s, lines / s); };
  row("preprocessor + lexer", tLex);
  row("parser + code generation", tCompile);
  row("source to module text (xbc)", tLex + tCompile);
  row("assembling the module text", tAsm);
  row("source to pcode", tLex + tCompile + tAsm);
  return 0;
}
