// xbc, the xBase source compiler: shared declarations of its three stages.
//   lexer.cpp     source text -> tokens, with the preprocessor (#define,
//                 #include, #ifdef ...) applied on the way
//   compiler.cpp  tokens -> statements and expressions -> a module in the
//                 assembler's text form (docs/pcode.md)
//   xbc.cpp       the command line: compile, check, link (through xbasm)
// The token codes and expression node kinds are the macro compiler's
// (macro/macro_internal.h), and so is the reserved-function table
// (macro/reserved.cpp): both compilers accept one expression language.
// This is a host tool: it uses the standard library freely and never calls
// the run-time.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "macro/macro_internal.h"

namespace xbc {

// Token codes beyond the macro compiler's.
enum : uint8_t {
  TK_EOL = 200,  // end of a statement: a line end or a ';' between statements
  TK_EOF = 201,
  TK_BAD = 202,  // where the lexer found an error: the statement is skipped silently
  TK_QOUT = 203, // "?" or "??" (raw tells which): the output statements
};

struct Pos {
  int file = 0;  // index in Diagnostics::files
  int line = 0;  // 1-based
  int col = 0;   // 1-based, in bytes
};

struct Token {
  uint8_t type = TK_EOF;
  bool inner = false;     // an identifier holding "&" (macro text)
  bool spaced = false;    // blanks stand before it on its line
  std::string text;       // identifiers upper-cased (macro text as written); strings without quotes
  std::string raw;        // the token as written
  Pos pos;
};

// Messages as file:line:col: message, in the order they were found.
struct Diagnostics {
  std::vector<std::string> files;  // names as given or found
  std::vector<std::string> lines;
  int errors = 0;
  int warnings = 0;
  void Error(const Pos& p, const std::string& msg);
  void Warning(const Pos& p, const std::string& msg);
  std::string Where(const Pos& p) const;
  // In the order of their places (files in the order they were read).
  void Sort();
  std::vector<Pos> places;  // of each line
};

struct PreprocOptions {
  std::vector<std::string> includeDirs;            // -I, searched in order after the file's own folder
  std::vector<std::pair<std::string, std::string>> defines;  // -D NAME[=value]
};

// Reads a source file, runs the preprocessor and cuts it into tokens; every
// statement ends with TK_EOL and the stream with TK_EOF. Files read
// (includes too) are added to deps.
bool LexFile(const std::string& path, const PreprocOptions& opt, Diagnostics& diag, std::vector<Token>& out,
             std::vector<std::string>* deps);
// The same over a text in memory (named file for messages).
bool LexText(const std::string& text, const std::string& file, const PreprocOptions& opt, Diagnostics& diag,
             std::vector<Token>& out, std::vector<std::string>* deps);

struct CompileOptions {
  bool lines = true;          // LINE markers
  std::string moduleName;     // default: the file's base name, upper case
};

// Compiles the tokens of one source file into the text of one module.
bool CompileModule(const std::vector<Token>& toks, const CompileOptions& opt, Diagnostics& diag, std::string& xpc);

}  // namespace xbc
