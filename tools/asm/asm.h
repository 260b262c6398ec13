// The pcode assembler: turns the text form of a module (docs/pcode.md) into
// symbol records and encoded procedures, links modules into the symbol region
// of a program, and writes the C++ source of a program image.
//
// This library depends on nothing of the run-time but two shared lists: the
// instruction set (vm/opcodes.def) and the native run-time functions
// (core/natives.def). Tools and tests may use the standard library freely.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace xbasm {

// ---- the instruction set -------------------------------------------------------

enum class OperandKind { NONE, SYM, DSYM, REL, OFF, U16, S16, U8, U8U8, STR, DBL, BLK };

struct OpInfo {
  uint8_t code;
  const char* name;  // the mnemonic, upper case
  OperandKind kind;
};

// The mnemonic (any case) or null.
const OpInfo* FindOp(std::string_view mnemonic);
// The instruction of an opcode byte, or null for an invalid opcode.
const OpInfo* OpByCode(uint8_t code);
// Bytes of an instruction of this kind, opcode included (BLK: without the body).
uint32_t OpSize(OperandKind kind);

// The native run-time functions, in the order of natives.def (xBase names).
const std::vector<std::string>& NativeNames();
int FindNative(std::string_view name);  // index, or -1
// The C++ functions of the natives, in the same order (Fn_ERRORLEVEL, ...).
const std::vector<std::string>& NativeFunctions();

// ---- text helpers --------------------------------------------------------------

// UTF-8 to Windows-1252. Returns false (and the offending character in *bad,
// e.g. "U+4E2D" or "invalid UTF-8") when a character has no single byte.
bool Utf8ToCp1252(std::string_view utf8, std::string& out, std::string* bad = nullptr);
// Windows-1252 to UTF-8 (undefined positions become U+0080..U+009F).
std::string Cp1252ToUtf8(std::string_view text);
// Upper-cases a name byte by byte: a-z, and 0xE0..0xFE except 0xF0 and 0xF7.
std::string NameUpper(std::string_view name);

// ---- modules -------------------------------------------------------------------

enum : uint8_t { kScopePublic = 0, kScopeStatic = 1, kScopeInit = 2, kScopeExit = 4 };

enum class RecordKind {
  NAME,    // no code here: a memvar, field, message, alias, or a function defined elsewhere
  PROC,    // a procedure of this module
  NATIVE,  // a native run-time function
};

struct Record {
  std::string name;  // Windows-1252, upper case, at most 56 bytes
  uint8_t scope = kScopePublic;
  RecordKind kind = RecordKind::NAME;
  int proc = -1;     // PROC: index in Module::procs
  int native = -1;   // NATIVE: index in NativeNames()
  int line = 0;      // where it was declared (0: made by the assembler)
};

struct Procedure {
  std::string name;
  uint16_t record = 0;        // its symbol index (1-based)
  std::vector<uint8_t> code;  // the encoded pcode
  int line = 0;
};

constexpr size_t kMaxNameBytes = 56;
constexpr const char* kStaticsProc = "STATICS$";
constexpr uint32_t kMaxProgramStatics = 65535;

struct Module {
  std::string name;             // from the module line
  std::string file;             // as given to Assemble
  std::vector<Record> records;  // records[i] is symbol index i + 1
  std::vector<Procedure> procs;
  uint16_t statics = 0;         // from the statics line

  // Symbol index (1-based) of a name (any case), or 0.
  uint16_t FindRecord(std::string_view name) const;
  const Procedure* FindProc(std::string_view name) const;

 private:
  mutable std::unordered_map<std::string, uint16_t> index_;  // names of records[0 .. indexed_)
  mutable size_t indexed_ = 0;
};

// Assembles one module text. Errors are "file:line: message"; on any error
// the result is false and the module must not be used.
bool Assemble(std::string_view text, const std::string& file, Module& out, std::vector<std::string>& errors);
// Reads and assembles a file (UTF-8 text).
bool AssembleFile(const std::string& path, Module& out, std::vector<std::string>& errors);

// The module of records for every native of natives.def (public, each with
// the native's code), linked last so every native is found by name.
Module NativesModule();
// The built-in modules embedded in the assembler, assembled, in link order.
bool BuiltinModules(std::vector<Module>& out, std::vector<std::string>& errors);

// ---- linking -------------------------------------------------------------------

// One record of the symbol region.
struct Slot {
  enum Kind { MARKER, BASE, RECORD } kind = MARKER;
  int module = -1;  // BASE, RECORD: index in Image::modules
  int record = -1;  // RECORD: index in Module::records
};

struct Image {
  std::vector<Module> modules;    // link order
  std::vector<uint32_t> bases;    // region index of each module's base record
  std::vector<Slot> region;       // start marker ... end marker

  const Record& RecordAt(uint32_t slot) const {
    const Slot& s = region[slot];
    return modules[size_t(s.module)].records[size_t(s.record)];
  }
  uint32_t SymbolCount() const { return uint32_t(region.size()); }
};

// Lays out the region: the start marker, per module its base and its records,
// the end marker.
Image Link(std::vector<Module> modules);
// The modules of a program in link order: the given ones, the built-in
// modules (when builtins is true), the natives module; then Link. A program
// whose modules have more than kMaxProgramStatics statics together is
// refused (their offsets in the cell area are 16 bits).
bool LinkProgram(std::vector<Module> own, bool builtins, Image& out, std::vector<std::string>& errors);

// ---- the program image ---------------------------------------------------------

enum class ImageKind { EXE, DLL };
// The C++ source that defines xb_symbols, xb_symbolCount, the pcode arrays
// and the stubs. Compiled with the run-time's include path.
std::string GenerateImage(const Image& image, ImageKind kind);

// ---- listing -------------------------------------------------------------------

// A readable listing of encoded pcode (one instruction a line, offsets, jump
// targets, nested blocks indented), for `xbasm list` and test messages.
std::string Disassemble(const std::vector<uint8_t>& code, const Module* module = nullptr);

}  // namespace xbasm
