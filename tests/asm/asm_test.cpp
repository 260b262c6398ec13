// Assembler tests: the encoding of every operand kind, labels and jumps,
// nested codeblocks, the statics line, diagnostics with file:line, the UTF-8
// to Windows-1252 conversion, the layout of the symbol region and the image
// source, and a few programs run in process through the harness.
//
// Expected bytes are written from the instruction numbers and encodings of
// the instruction set (PUSHSYM 18, PUSHINT 54, ...), not taken from the
// assembler's own tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "asm/asm.h"
#include "core/rt.h"
#include "support/xbtest.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A module with records MAIN, FOO, BAR and the given body as MAIN, closed
// by an ENDPROC of its own (Main() leaves that byte out).
const char* const kWrapEnd = "\n  ENDPROC  ; wrap\nend\n";
std::string Wrap(const std::string& body) {
  return "module T\nsym MAIN\nsym FOO\nsym BAR\nproc MAIN\n" + body + kWrapEnd;
}

struct Assembled {
  bool ok;
  bool wrapped = false;  // made by Wrap: the last ENDPROC is the wrapper's
  xbasm::Module m;
  std::vector<std::string> errors;
  std::string Errors() const {
    std::string s;
    for (const auto& e : errors) s += e + "\n";
    return s;
  }
  Bytes Main() const {
    const xbasm::Procedure* p = m.FindProc("MAIN");
    if (!p) return Bytes{};
    Bytes code = p->code;
    if (wrapped && !code.empty() && code.back() == 96) code.pop_back();
    return code;
  }
};

Assembled Asm(const std::string& text) {
  Assembled a;
  a.ok = xbasm::Assemble(text, "t.xpc", a.m, a.errors);
  std::string end = kWrapEnd;
  a.wrapped = text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
  return a;
}

Bytes Dbl(uint8_t op, uint8_t w, uint8_t d, double v) {
  uint8_t raw[11] = {op, w, d};
  memcpy(raw + 3, &v, 8);
  return Bytes(raw, raw + 11);
}

// ---- encodings ---------------------------------------------------------------------

struct EncodeCase {
  const char* source;
  Bytes bytes;
};

TEST(AsmEncode, EveryOperandKind) {
  const EncodeCase cases[] = {
      {"NOP", {0}},
      {"ENDPROC", {96}},
      {"nop2", {111}},                                  // mnemonics in any case
      {"EOF", {130}},                                   // function opcodes
      {"QSUPER", {207}},
      {"PUSHSYM FOO", {18, 2, 0}},                      // sym by name
      {"PUSHSYMNIL bar", {19, 3, 0}},                   // names in any case
      {"PUSHSYM 3", {18, 3, 0}},                        // sym by index
      {"PUSHINT -2", {54, 0xFE, 0xFF}},                 // s16
      {"PUSHINT 32767", {54, 0xFF, 0x7F}},
      {"PUSHINT -32768", {54, 0x00, 0x80}},
      {"PUSHWORD 65535", {59, 0xFF, 0xFF}},             // u16
      {"PUSHWORD 0x1234", {59, 0x34, 0x12}},
      {"LINE 300", {42, 0x2C, 0x01}},
      {"DO 2", {39, 2, 0}},
      {"TEMP 1", {2, 1}},                               // u8
      {"FRAME 1 2", {40, 1, 2}},                        // u8 u8
      {"JUMP 0", {30, 0, 0}},                           // rel given as a number
      {"JUMPTRUE -3", {32, 0xFD, 0xFF}},
      {"SEQBEGIN 2", {25, 2, 0}},                       // off given as a number
      {"PUSHSTR \"ab\"", {1, 2, 'a', 'b', 0}},          // str: length, text, NUL
      {"PUSHSTR \"\"", {1, 0, 0}},
      {"PUSHSTR \"\\r\\n\\t\\\"\\\\\\0\\xff\\x41\"", {1, 8, '\r', '\n', '\t', '"', '\\', 0, 0xFF, 'A', 0}},
      {"PUSHSTR \"; not a comment\"", {1, 15, ';', ' ', 'n', 'o', 't', ' ', 'a', ' ', 'c', 'o', 'm', 'm', 'e', 'n', 't', 0}},
      {"PUSHBLOCK { ENDBLOCK }", {35, 1, 0, 95}},       // blk: length, body
      {"bytes 4 255 0x15", {4, 255, 0x15}},             // raw bytes
      {"ONE ZERO PLUS POP", {114, 124, 117, 118}},      // several on a line
      {"ONE ; a comment\nZERO", {114, 124}},
  };
  for (const EncodeCase& c : cases) {
    Assembled a = Asm(Wrap(c.source));
    ASSERT_TRUE(a.ok) << c.source << "\n" << a.Errors();
    EXPECT_EQ(a.Main(), c.bytes) << c.source;
  }
}

TEST(AsmEncode, Doubles) {
  struct Case {
    const char* source;
    Bytes bytes;
  } cases[] = {
      {"PUSHDBL 2.5 10 2", Dbl(5, 10, 2, 2.5)},
      {"PUSHDBL 1.25", Dbl(5, 0, 2, 1.25)},     // decimals as written, width 0
      {"PUSHDBL 7", Dbl(5, 0, 0, 7.0)},
      {"PUSHDBL -0.001 0 3", Dbl(5, 0, 3, -0.001)},
      {"PUSHDBL 1e3 6 0", Dbl(5, 6, 0, 1000.0)},
      {"PUSHDBL 1.5e-2", Dbl(5, 0, 1, 0.015)},
      {"PUSHDBL -inf", Dbl(5, 0, 0, -INFINITY)},
  };
  for (const auto& c : cases) {
    Assembled a = Asm(Wrap(c.source));
    ASSERT_TRUE(a.ok) << c.source << "\n" << a.Errors();
    EXPECT_EQ(a.Main(), c.bytes) << c.source;
  }
}

TEST(AsmEncode, TenCharacterStringTakesThirteenBytes) {
  Assembled a = Asm(Wrap("PUSHSTR \"0123456789\""));
  ASSERT_TRUE(a.ok) << a.Errors();
  Bytes code = a.Main();
  ASSERT_EQ(code.size(), 13u);
  EXPECT_EQ(code[0], 1);
  EXPECT_EQ(code[1], 10);
  EXPECT_EQ(std::string(code.begin() + 2, code.begin() + 12), "0123456789");
  EXPECT_EQ(code[12], 0);
}

TEST(AsmEncode, LocalsByName) {
  Assembled a = Asm(Wrap(
      "locals h s\n"
      "FRAME 0 2\n"
      "PUSHLOCAL s\n"
      "POPLOCAL H\n"
      "PUSHLOCALREF s\n"
      "PUSHLOCAL 7\n"
      "PUSHBLOCK {\n"
      "  locals x\n"
      "  FRAME 1 0\n"
      "  PUSHLOCAL x\n"         // the block's own local 1
      "  PUSHBLOCKLOCAL s\n"    // the procedure's local 2
      "  POPBLOCKLOCAL h\n"
      "  PUSHBLOCKLOCALREF s\n"
      "  ENDBLOCK\n"
      "}"));
  ASSERT_TRUE(a.ok) << a.Errors();
  Bytes want = {40, 0, 2, 55, 2, 0, 47, 1, 0, 56, 2, 0, 55, 7, 0,
                35, 16, 0, 40, 1, 0, 55, 1, 0, 52, 2, 0, 46, 1, 0, 53, 2, 0, 95};
  EXPECT_EQ(a.Main(), want);
}

// PUSHLONG n: a 32-bit integer literal of width 10, as PUSHINT makes one for
// 16 bits: PUSHINT itself when n fits, else a short sequence of existing
// instructions that keeps the value integral at every step.
TEST(AsmEncode, PushLongGivesThe32BitIntegerWithTheLiteralWidth) {
  EXPECT_EQ(Asm(Wrap("PUSHLONG 5")).Main(), (Bytes{54, 5, 0}));
  EXPECT_EQ(Asm(Wrap("PUSHLONG -32768")).Main(), (Bytes{54, 0, 0x80}));
  const int32_t values[] = {32768, -32769, 40000, 65535, 65536, 123456789, -123456789,
                            2147483646, 2147483647, -2147483647, -2147483647 - 1};
  std::string src = "module L\n";
  for (size_t k = 0; k < std::size(values); ++k) src += "sym V" + std::to_string(k) + "\n";
  for (size_t k = 0; k < std::size(values); ++k)
    src += "proc V" + std::to_string(k) + "\n  PUSHLONG " + std::to_string(values[k]) + " POPRETVAL ENDPROC\nend\n";
  xbtest::Program p({src}, false);
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  for (size_t k = 0; k < std::size(values); ++k) {
    Item r = p.Call(("V" + std::to_string(k)).c_str());
    EXPECT_EQ(r.type, IT_INTEGER) << values[k];
    EXPECT_EQ(r.i, values[k]);
    EXPECT_EQ(r.width, 10) << values[k];
  }
  Assembled over = Asm(Wrap("PUSHLONG 2147483648"));
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.Errors(), "t.xpc:6: PUSHLONG needs a number from -2147483648 to 2147483647, not 2147483648\n");
}

// ---- labels and jumps ----------------------------------------------------------------

TEST(AsmJumps, BothDirectionsFromTheEndOfTheInstruction) {
  Assembled a = Asm(Wrap(
      "top:\n"
      "  NOP\n"              // 0
      "  JUMP top\n"         // 1: end 4, target 0 -> -4
      "  JUMPFALSE done\n"   // 4: end 7, target 10 -> +3
      "  NOP NOP NOP\n"      // 7 8 9
      "done: ENDPROC\n"      // 10
      "  JUMPTRUEKEEP Done\n"  // 11: end 14, target 10 -> -4 (labels in any case)
      "  JUMPNEINT here here:\n"));  // 14: end 17, target 17 -> 0
  ASSERT_TRUE(a.ok) << a.Errors();
  Bytes want = {0, 30, 0xFC, 0xFF, 27, 3, 0, 0, 0, 0, 96, 33, 0xFC, 0xFF, 31, 0, 0};
  EXPECT_EQ(a.Main(), want);
}

TEST(AsmJumps, SequenceRecoverAddressIsForward) {
  Assembled a = Asm(Wrap(
      "SEQBEGIN recover\n"   // 0: end 3, target 5 -> 2
      "ONE BREAK\n"          // 3 4
      "recover: SEQEND\n"    // 5
      "PUSHRETVAL"));
  ASSERT_TRUE(a.ok) << a.Errors();
  EXPECT_EQ(a.Main(), (Bytes{25, 2, 0, 114, 90, 97, 119}));
}

TEST(AsmJumps, LongestDistances) {
  // 32767 bytes forward fit, 32768 do not; the filler is NOPs.
  std::string fits = "JUMP far\nbytes";
  for (int i = 0; i < 32767; ++i) fits += " 0";
  fits += "\nfar: ENDPROC";
  Assembled a = Asm(Wrap(fits));
  ASSERT_TRUE(a.ok) << a.Errors();
  Bytes code = a.Main();
  EXPECT_EQ(code[1], 0xFF);
  EXPECT_EQ(code[2], 0x7F);
  std::string over = "JUMP far\nbytes";
  for (int i = 0; i < 32768; ++i) over += " 0";
  over += "\nfar: ENDPROC";
  Assembled b = Asm(Wrap(over));
  EXPECT_FALSE(b.ok);
  EXPECT_NE(b.Errors().find("t.xpc:6: jump to far out of range (32768 bytes)"), std::string::npos) << b.Errors();
}

// ---- codeblocks -------------------------------------------------------------------------

TEST(AsmBlocks, NestedBodiesCarryTheirLength) {
  Assembled a = Asm(Wrap(
      "PUSHBLOCK {\n"
      "  FRAME 1 0\n"
      "  PUSHBLOCK { PUSHLOCAL 1 ENDBLOCK }\n"
      "  ENDBLOCK\n"
      "}\n"
      "ENDPROC"));
  ASSERT_TRUE(a.ok) << a.Errors();
  Bytes want = {35, 11, 0, 40, 1, 0, 35, 4, 0, 55, 1, 0, 95, 95, 96};
  EXPECT_EQ(a.Main(), want);
}

TEST(AsmBlocks, LabelsBelongToTheirBody) {
  // The same label name in the procedure and in a block; jumps inside the
  // block are measured within the block.
  Assembled a = Asm(Wrap(
      "again: NOP\n"                    // 0
      "PUSHBLOCK {\n"                   // 1, body at 4
      "  again: TRUE JUMPTRUE again\n"  // body 0: TRUE, 1: JUMPTRUE end 4 -> -4
      "  ENDBLOCK\n"
      "}\n"
      "JUMP again"));                   // 4 + 5 = 9: end 12 -> -12
  ASSERT_TRUE(a.ok) << a.Errors();
  EXPECT_EQ(a.Main(), (Bytes{0, 35, 5, 0, 122, 32, 0xFC, 0xFF, 95, 30, 0xF4, 0xFF}));

  Assembled b = Asm(Wrap("out: NOP\nPUSHBLOCK {\n  JUMP out\n  ENDBLOCK\n}"));
  EXPECT_FALSE(b.ok);
  EXPECT_NE(b.Errors().find("t.xpc:8: undefined label out"), std::string::npos) << b.Errors();
}

TEST(AsmBlocks, TooLong) {
  std::string body = "PUSHBLOCK {\n";
  std::string s250(250, 'x');
  for (int i = 0; i < 262; ++i) body += "PUSHSTR \"" + s250 + "\"\n";  // 262 * 253 = 66286 bytes
  body += "ENDBLOCK\n}";
  Assembled a = Asm(Wrap(body));
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.Errors().find("t.xpc:6: block too long"), std::string::npos) << a.Errors();

  // 65535 bytes of body still fit: 259 strings of 253 bytes + 8 bytes.
  std::string fits = "PUSHBLOCK {\n";
  for (int i = 0; i < 259; ++i) fits += "PUSHSTR \"" + s250 + "\"\n";
  fits += "bytes 0 0 0 0 0 0 0 95\n}";
  Assembled b = Asm(Wrap(fits));
  ASSERT_TRUE(b.ok) << b.Errors();
  EXPECT_EQ(b.Main()[1], 0xFF);
  EXPECT_EQ(b.Main()[2], 0xFF);
  EXPECT_EQ(b.Main().size(), 3u + 65535u);
}

// ---- records and the statics line ---------------------------------------------------

TEST(AsmRecords, ScopesKindsAndOrder) {
  Assembled a = Asm(
      "module DEMO\n"
      "sym MAIN\n"
      "sym HELPER static\n"
      "sym SETUP$ init\n"
      "sym BYE exit\n"
      "sym ERRORBLOCK native\n"
      "sym GETLIST\n"
      "proc HELPER\nENDPROC\nend\n"
      "proc MAIN\nENDPROC\nend\n"
      "proc SETUP$\nENDPROC\nend\n"
      "proc BYE\nENDPROC\nend\n");
  ASSERT_TRUE(a.ok) << a.Errors();
  EXPECT_EQ(a.m.name, "DEMO");
  struct Want {
    const char* name;
    uint8_t scope;
    xbasm::RecordKind kind;
  } want[] = {
      {"MAIN", 0, xbasm::RecordKind::PROC},       {"HELPER", 1, xbasm::RecordKind::PROC},
      {"SETUP$", 2, xbasm::RecordKind::PROC},     {"BYE", 4, xbasm::RecordKind::PROC},
      {"ERRORBLOCK", 0, xbasm::RecordKind::NATIVE}, {"GETLIST", 0, xbasm::RecordKind::NAME},
  };
  ASSERT_EQ(a.m.records.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(a.m.records[i].name, want[i].name);
    EXPECT_EQ(a.m.records[i].scope, want[i].scope) << want[i].name;
    EXPECT_EQ(a.m.records[i].kind, want[i].kind) << want[i].name;
  }
  EXPECT_EQ(xbasm::NativeNames()[size_t(a.m.records[4].native)], "ERRORBLOCK");
  // Each body is tied to its own record whatever the order of definition.
  for (const xbasm::Procedure& p : a.m.procs) EXPECT_EQ(a.m.records[p.record - 1].name, p.name);
}

TEST(AsmRecords, StaticsLineMakesStaticsProcAndSelectsThemOnEntry) {
  Assembled a = Asm(
      "module COUNTER\n"
      "statics 3 count total\n"
      "sym NEXT\n"
      "sym OTHER\n"
      "proc NEXT\n"
      "  PUSHSTATIC count ONE PLUS POPSTATIC count PUSHSTATICREF total PUSHSTATIC 3\n"
      "  ENDPROC\n"
      "end\n"
      "proc OTHER\n"
      "  ENDPROC\n"
      "end\n");
  ASSERT_TRUE(a.ok) << a.Errors();
  ASSERT_EQ(a.m.records.size(), 3u);
  EXPECT_EQ(a.m.records[2].name, "STATICS$");
  EXPECT_EQ(a.m.records[2].scope, xbasm::kScopeInit);
  const xbasm::Procedure* st = a.m.FindProc("STATICS$");
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->code, (Bytes{54, 3, 0, 17, 3, 0, 96}));  // PUSHINT 3, STATICALLOC STATICS$, ENDPROC
  EXPECT_EQ(a.m.FindProc("NEXT")->code,
            (Bytes{16, 3, 0, 57, 1, 0, 114, 117, 48, 1, 0, 58, 2, 0, 57, 3, 0, 96}));
  EXPECT_EQ(a.m.FindProc("OTHER")->code, (Bytes{16, 3, 0, 96}));

  // A declared STATICS$ record keeps its place.
  Assembled b = Asm("module M\nsym MAIN\nsym STATICS$ init\nsym X\nstatics 1\nproc MAIN\nPUSHSYM X ENDPROC\nend\n");
  ASSERT_TRUE(b.ok) << b.Errors();
  EXPECT_EQ(b.m.FindProc("STATICS$")->code, (Bytes{54, 1, 0, 17, 2, 0, 96}));
  EXPECT_EQ(b.m.FindProc("MAIN")->code, (Bytes{16, 2, 0, 18, 3, 0, 96}));
}

// ---- diagnostics ----------------------------------------------------------------------

struct ErrorCase {
  std::string text;
  std::string message;  // the whole line expected among the errors
};

TEST(AsmErrors, ReportedAsFileLineMessage) {
  const std::string head = "module T\nsym MAIN\nsym FOO\nproc MAIN\n";  // the body starts at line 5
  const ErrorCase cases[] = {
      {head + "NOP\nFROB 1\nend\n", "t.xpc:6: unknown mnemonic FROB"},
      {head + "PUSHINT 40000\nend\n", "t.xpc:5: PUSHINT needs a number from -32768 to 32767, not 40000"},
      {head + "PUSHWORD -1\nend\n", "t.xpc:5: PUSHWORD needs a number from 0 to 65535, not -1"},
      {head + "TEMP 256\nend\n", "t.xpc:5: TEMP needs a number from 0 to 255, not 256"},
      {head + "PUSHINT\nend\n", "t.xpc:5: PUSHINT needs a number"},
      {head + "FRAME 1\nend\n", "t.xpc:5: FRAME needs two numbers"},
      {head + "PUSHSTR 5\nend\n", "t.xpc:5: PUSHSTR needs a string in double quotes"},
      {head + "PUSHSTR \"" + std::string(256, 'a') + "\"\nend\n",
       "t.xpc:5: string too long for PUSHSTR (256 bytes, at most 255)"},
      {head + "PUSHSTR \"abc\nend\n", "t.xpc:5: string not closed"},
      {head + "PUSHSTR \"\\q\"\nend\n", "t.xpc:5: unknown escape \\q (escapes: \\r \\n \\t \\0 \\\" \\\\ \\xNN)"},
      {head + "PUSHDBL abc\nend\n", "t.xpc:5: PUSHDBL needs a number, not abc"},
      {head + "PUSHLOCAL x\nend\n", "t.xpc:5: unknown local x"},
      {head + "PUSHWORD x\nend\n", "t.xpc:5: PUSHWORD needs a number"},
      {head + "JUMP nowhere\nend\n", "t.xpc:5: undefined label nowhere"},
      {head + "a: NOP\n\na: NOP\nend\n", "t.xpc:7: duplicate label a (first at line 5)"},
      {head + "back: NOP\nSEQBEGIN back\nend\n", "t.xpc:6: SEQBEGIN needs a label after it: back lies behind"},
      {head + "PUSHSYM 3\nend\n", "t.xpc:5: symbol index 3 out of range (the module has 2 records)"},
      {head + "PUSHSYM 0\nend\n", "t.xpc:5: symbol index 0 out of range (the module has 2 records)"},
      {head + "PUSHSYM BAR\nend\n", "t.xpc:5: undeclared symbol BAR (declare it: sym BAR)"},
      {head + "PUSHMEMVARD FOO\nend\n",
       "t.xpc:5: PUSHMEMVARD takes the address of a dynamic symbol, which only macro-compiled pcode has; use the "
       "form with a symbol operand"},
      {head + "PUSHBLOCK\nend\n", "t.xpc:5: PUSHBLOCK needs its body in { } (the { on the same line)"},
      {head + "PUSHBLOCK {\nENDBLOCK\nend\n", "t.xpc:5: block not closed with } before end"},
      {head + "}\nend\n", "t.xpc:5: } without a block"},
      {head + "5\nend\n", "t.xpc:5: unexpected '5' (an instruction was expected)"},
      {head + "NOP\n", "t.xpc:4: procedure MAIN has no end"},
      {head + "sym BAR\nend\n", "t.xpc:5: sym inside procedure MAIN (missing end?)"},
      {head + "PUSHSTR \"\xE4\xB8\xAD\"\nend\n",  // a Chinese character
       "t.xpc:5: character U+4E2D in a string has no Windows-1252 code (write it as \\xNN)"},
      {head + "PUSHSTR \"\xE9t\xE9\"\nend\n",  // Latin-1 bytes, not UTF-8
       "t.xpc:5: a string holds bytes that are not UTF-8 (the module must be UTF-8 text; write other bytes as \\xNN)"},
      {"module T\nsym MAIN\nsym main\n", "t.xpc:3: duplicate symbol MAIN (record 1, line 2)"},
      {"module T\nsym FROBNICATE native\n", "t.xpc:2: FROBNICATE is not a native run-time function"},
      {"module T\nsym X sometimes\n", "t.xpc:2: unknown attribute 'sometimes' of X (static, init, exit, public, native)"},
      {"module T\nsym MAIN\nproc OTHER\nend\n", "t.xpc:3: procedure OTHER has no record (declare it: sym OTHER)"},
      {"module T\nsym MAIN\nproc MAIN\nend\nproc MAIN\nend\n", "t.xpc:5: procedure MAIN defined twice (first at line 3)"},
      {"module T\nsym MAIN\nproc MAIN\nend\nsym LATE\n",
       "t.xpc:5: sym after the first proc: declare every record before the procedures"},
      {"module T\nsym " + std::string(57, 'N') + "\n", "t.xpc:2: the name " + std::string(57, 'N') + " is longer than 56 bytes"},
      {"sym MAIN\n", "t.xpc:1: the text must begin with: module NAME"},
      {"module T\nstatics 0\n", "t.xpc:2: write: statics N [names...] with N from 1 to 32767"},
      {"module T\nNOP\n", "t.xpc:2: instruction NOP outside a procedure"},
  };
  for (const ErrorCase& c : cases) {
    Assembled a = Asm(c.text);
    EXPECT_FALSE(a.ok) << c.text;
    bool found = false;
    for (const std::string& e : a.errors) found = found || e == c.message;
    EXPECT_TRUE(found) << "wanted: " << c.message << "\ngot:\n" << a.Errors();
  }
}

// A body must end where execution stops (ENDPROC, ENDBLOCK, JUMP, BREAK or
// raw bytes) and name only the locals its FRAME makes; each fault is one
// message at its line.
TEST(AsmErrors, BodiesThatRunPastTheirEndOrNameMissingLocals) {
  struct Case {
    const char* body;
    const char* error;  // null: assembles
  } cases[] = {
      {"PUSHINT 1", "t.xpc:5: the procedure does not end with ENDPROC (or a JUMP): it would run on into the bytes after it"},
      {"ONE JUMPFALSE out\nENDPROC\nout:",
       "t.xpc:6: label out stands at the end of the procedure, after its last instruction (nothing is there to run)"},
      {"PUSHBLOCK {\n ONE\n}\nPOP ENDPROC",
       "t.xpc:6: the block does not end with ENDBLOCK (or a JUMP): it would run on into the bytes after it"},
      {"locals a b\nPUSHLOCAL a POP ENDPROC",
       "t.xpc:4: locals named but the procedure has no FRAME: its locals would be slots that were never pushed"},
      {"locals a b c\nFRAME 1 1\nENDPROC", "t.xpc:4: locals names 3 locals but FRAME makes 2"},
      {"PUSHBLOCK {\n locals x\n ONE ENDBLOCK\n}\nPOP ENDPROC",
       "t.xpc:5: locals named but the block has no FRAME: its locals would be slots that were never pushed"},
      {"top: NOP JUMP top", nullptr},
      {"ONE BREAK", nullptr},
      {"bytes 208", nullptr},
      {"locals a b\nLINE 1\nFRAME 1 1\nPUSHLOCAL b POPRETVAL ENDPROC", nullptr},
      {"PUSHBLOCK {\n locals x\n FRAME 1 0\n PUSHLOCAL x ENDBLOCK\n}\nPOP ENDPROC", nullptr},
  };
  for (const Case& c : cases) {
    Assembled a = Asm(std::string("module T\nsym MAIN\nproc MAIN\n") + c.body + "\nend\n");
    if (!c.error) {
      EXPECT_TRUE(a.ok) << c.body << "\n" << a.Errors();
    } else {
      EXPECT_FALSE(a.ok) << c.body;
      EXPECT_EQ(a.Errors(), std::string(c.error) + "\n") << c.body;
    }
  }
}

// Inputs that once took time, memory or a buffer past their bounds: every
// one gives its file:line: message, in proportion to its size.
TEST(AsmErrors, LargeAndHostileInputsStayBounded) {
  // 65,534 records and a statics line: no room for STATICS$ (index 65536).
  std::string many = "module M\n";
  for (int k = 1; k <= 65534; ++k) many += "sym R" + std::to_string(k) + "\n";
  Assembled full = Asm(many + "sym LAST\nstatics 1\nproc LAST\nENDPROC\nend\n");
  EXPECT_FALSE(full.ok);
  EXPECT_EQ(full.Errors(),
            "t.xpc:65537: no room for the record STATICS$ of the statics: the module already has 65535 records\n");
  // 65,535 records assemble, each found by name.
  Assembled big = Asm(many + "sym LAST\nproc LAST\nPUSHSYM R65534 PUSHSYM LAST ENDPROC\nend\n");
  ASSERT_TRUE(big.ok) << big.Errors().substr(0, 500);
  EXPECT_EQ(big.m.FindRecord("r65534"), 65534);
  EXPECT_EQ(big.m.FindProc("LAST")->code, (Bytes{18, 0xFE, 0xFF, 18, 0xFF, 0xFF, 96}));
  EXPECT_FALSE(Asm(many + "sym LAST\nsym ONEMORE\n").ok);

  // One local named 5,000 times: a message for each duplicate up to the
  // limit, then the file is dropped.
  std::string dup = "locals";
  for (int k = 0; k < 5000; ++k) dup += " x";
  Assembled d = Asm(Wrap(dup + "\nFRAME 0 1"));
  ASSERT_EQ(d.errors.size(), 101u);
  EXPECT_EQ(d.errors[0], "t.xpc:6: local X named twice");
  EXPECT_EQ(d.errors[100], "t.xpc:6: too many errors; the rest of the file is not read");

  // Control characters and bytes that are not UTF-8 are shown as \xNN.
  Assembled raw = Asm(Wrap("FR\xF3OB\nPUSHSTR \"a\" \x01"));
  EXPECT_EQ(raw.Errors(), "t.xpc:6: unknown mnemonic FR\\xF3OB\nt.xpc:7: unexpected character '\\x01'\n");

  // A UTF-8 byte-order mark before the module line is skipped.
  Assembled bom = Asm("\xEF\xBB\xBF" + Wrap("NOP"));
  EXPECT_TRUE(bom.ok) << bom.Errors();
}

TEST(AsmErrors, GoesOnAfterAnErrorAndReportsEach) {
  Assembled a = Asm(
      "module T\n"
      "sym MAIN\n"
      "proc MAIN\n"
      "  FROB\n"
      "  PUSHINT 1\n"
      "  JUMP missing\n"
      "  PUSHSYM NOPE\n"
      "end\n");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.errors, (std::vector<std::string>{"t.xpc:4: unknown mnemonic FROB",
                                                "t.xpc:7: undeclared symbol NOPE (declare it: sym NOPE)",
                                                "t.xpc:6: undefined label missing"}));
}

// ---- text conversion ------------------------------------------------------------------

TEST(AsmText, Utf8StringsBecomeWindows1252) {
  struct Case {
    const char* utf8;
    std::string cp1252;
  } cases[] = {
      {"Información", "Informaci\xF3n"},
      {"año ÑANDÚ", "a\xF1o \xD1" "AND\xDA"},
      {"€ ‚ ƒ „ … † ‡ ˆ ‰ Š ‹ Œ Ž", "\x80 \x82 \x83 \x84 \x85 \x86 \x87 \x88 \x89 \x8A \x8B \x8C \x8E"},
      {"‘ ’ “ ” • – — ˜ ™ š › œ ž Ÿ", "\x91 \x92 \x93 \x94 \x95 \x96 \x97 \x98 \x99 \x9A \x9B \x9C \x9E \x9F"},
      {"\u00A0¿ÿ", "\xA0\xBF\xFF"},
  };
  for (const auto& c : cases) {
    Assembled a = Asm(Wrap(std::string("PUSHSTR \"") + c.utf8 + "\""));
    ASSERT_TRUE(a.ok) << a.Errors();
    Bytes code = a.Main();
    EXPECT_EQ(std::string(code.begin() + 2, code.end() - 1), c.cp1252) << c.utf8;
    EXPECT_EQ(xbasm::Cp1252ToUtf8(c.cp1252), c.utf8);
  }
  // Characters outside the code page, C1 controls and broken UTF-8 are refused.
  for (const char* bad : {"\xE4\xB8\xAD", "\xC2\x81", "\xC3", "\xC0\xAF", "\xFF"}) {
    std::string out;
    EXPECT_FALSE(xbasm::Utf8ToCp1252(bad, out)) << bad;
  }
}

TEST(AsmText, NamesAreUpperCasedByTheLatin1Rule) {
  Assembled a = Asm("module año\nsym año\nsym ÿes\nsym ðx\nsym a÷b\nsym _x$@9\n");
  ASSERT_TRUE(a.ok) << a.Errors();
  EXPECT_EQ(a.m.name, "A\xD1O");
  EXPECT_EQ(a.m.records[0].name, "A\xD1O");
  EXPECT_EQ(a.m.records[1].name, "\xFF" "ES");  // y-diaeresis stays
  EXPECT_EQ(a.m.records[2].name, "\xF0X");      // eth stays
  EXPECT_EQ(a.m.records[3].name, "A\xF7" "B");  // the division sign stays
  EXPECT_EQ(a.m.records[4].name, "_X$@9");
}

// ---- linking and the image --------------------------------------------------------

const char* kModA =
    "module ALPHA\n"
    "sym MAIN\n"
    "sym BETA\n"
    "sym ERRORLEVEL native\n"
    "proc MAIN\n ENDPROC\nend\n";
const char* kModB =
    "module BETA\n"
    "sym BETA\n"
    "sym HIDDEN static\n"
    "sym GETLIST\n"
    "proc BETA\n ENDPROC\nend\n"
    "proc HIDDEN\n ENDPROC\nend\n";

bool IsZero(const ModSym& r) {
  static const ModSym zero{};
  return memcmp(&r, &zero, sizeof r) == 0;
}

TEST(AsmLink, RegionOfTwoModulesWithMarkersAndBases) {
  xbtest::Program p({kModA, kModB}, false);
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  const auto& natives = xbasm::NativeNames();
  ASSERT_EQ(p.RegionCount(), 1 + (1 + 3) + (1 + 3) + (1 + natives.size()) + 1);
  EXPECT_EQ(p.ModuleBases(), (std::vector<uint32_t>{1, 5, 9}));
  ModSym* r = p.Region();
  for (uint32_t i : {0u, 1u, 5u, 9u, p.RegionCount() - 1}) EXPECT_TRUE(IsZero(r[i])) << "slot " << i;
  struct Want {
    uint32_t slot;
    const char* name;
    uint8_t scope;
    bool code;
  } want[] = {{2, "MAIN", 0, true},    {3, "BETA", 0, false}, {4, "ERRORLEVEL", 0, true},
              {6, "BETA", 0, true},    {7, "HIDDEN", 1, true}, {8, "GETLIST", 0, false}};
  for (const Want& w : want) {
    EXPECT_STREQ(r[w.slot].name, w.name);
    EXPECT_EQ(r[w.slot].scope, w.scope) << w.name;
    EXPECT_EQ(r[w.slot].code != nullptr, w.code) << w.name;
    EXPECT_EQ(r[w.slot].zero[0] | r[w.slot].zero[1] | r[w.slot].zero[2], 0);
  }
  // The natives module: one public record with code for each native, in order.
  for (size_t i = 0; i < natives.size(); ++i) {
    EXPECT_EQ(natives[i], r[10 + i].name);
    EXPECT_EQ(r[10 + i].scope, 0);
    EXPECT_NE(r[10 + i].code, nullptr);
  }
  // A module's native record and the natives module's record hold the same address.
  for (size_t i = 0; i < natives.size(); ++i)
    if (natives[i] == "ERRORLEVEL") {
      EXPECT_EQ(r[4].code, r[10 + i].code);
    }
  // Two procedures, two different stubs.
  EXPECT_NE(r[6].code, r[7].code);
}

TEST(AsmLink, ImageSourceMatchesTheLayout) {
  std::vector<xbasm::Module> mods(2);
  std::vector<std::string> errors;
  ASSERT_TRUE(xbasm::Assemble(kModA, "a.xpc", mods[0], errors));
  ASSERT_TRUE(xbasm::Assemble(kModB, "b.xpc", mods[1], errors));
  xbasm::Image img;
  ASSERT_TRUE(xbasm::LinkProgram(mods, false, img, errors));
  std::string src = xbasm::GenerateImage(img, xbasm::ImageKind::EXE);

  EXPECT_NE(src.find("const uint32_t xb_symbolCount = " + std::to_string(img.SymbolCount()) + ";"), std::string::npos);
  // Each stub runs its pcode with its own module's base.
  std::regex stub(R"(static void stub_(\d+)\(\) \{ VmExecute\(pcode_(\d+), &xb_symbols\[(\d+)\]\); \})");
  std::vector<std::string> bases;
  for (std::sregex_iterator it(src.begin(), src.end(), stub), end; it != end; ++it) {
    EXPECT_EQ((*it)[1], (*it)[2]);
    bases.push_back((*it)[3]);
  }
  EXPECT_EQ(bases, (std::vector<std::string>{"1", "5", "5"}));
  // The records, in region order, between the markers.
  std::regex rec(R"(\n    \{("[^"]*"), \{0, 0, 0\}, (\d), \{([^}]*)\}\},)");
  std::vector<std::string> names;
  for (std::sregex_iterator it(src.begin(), src.end(), rec), end; it != end; ++it) names.push_back((*it)[1]);
  ASSERT_GE(names.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6),
            (std::vector<std::string>{"\"MAIN\"", "\"BETA\"", "\"ERRORLEVEL\"", "\"BETA\"", "\"HIDDEN\"", "\"GETLIST\""}));
  EXPECT_NE(src.find("{\"ERRORLEVEL\", {0, 0, 0}, 0, {reinterpret_cast<void*>(&Fn_ERRORLEVEL)}}"), std::string::npos);
  EXPECT_NE(src.find("{\"GETLIST\", {0, 0, 0}, 0, {nullptr}}"), std::string::npos);
  size_t markers = 0;
  for (size_t pos = 0; (pos = src.find("    {},", pos)) != std::string::npos; ++pos) ++markers;
  EXPECT_EQ(markers, 2u + 3u);  // two markers, three module bases
}

TEST(AsmLink, NonAsciiNamesInTheImageSource) {
  std::vector<xbasm::Module> mods(1);
  std::vector<std::string> errors;
  ASSERT_TRUE(xbasm::Assemble("module M\nsym año\n", "m.xpc", mods[0], errors));
  xbasm::Image img = xbasm::Link(mods);
  std::string src = xbasm::GenerateImage(img, xbasm::ImageKind::DLL);
  EXPECT_NE(src.find("{\"A\\321O\", {0, 0, 0}, 0, {nullptr}}"), std::string::npos);
}

TEST(AsmLink, BuiltinModulesAssemble) {
  std::vector<xbasm::Module> mods;
  std::vector<std::string> errors;
  EXPECT_TRUE(xbasm::BuiltinModules(mods, errors));
  for (const auto& e : errors) ADD_FAILURE() << e;
}

// ---- listing ----------------------------------------------------------------------------

TEST(AsmList, ListingShowsOperandsAndNesting) {
  Assembled a = Asm(Wrap("loop: PUSHSYMNIL FOO PUSHSTR \"a\\r\" PUSHBLOCK { PUSHINT -1 ENDBLOCK } JUMP loop bytes 4"));
  ASSERT_TRUE(a.ok) << a.Errors();
  std::string list = xbasm::Disassemble(a.Main(), &a.m);
  EXPECT_EQ(list,
            "0000  PUSHSYMNIL FOO\n"
            "0003  PUSHSTR \"a\\r\"\n"
            "0008  PUSHBLOCK {\n"
            "0000      PUSHINT -1\n"
            "0003      ENDBLOCK\n"
            "      }\n"
            "000F  JUMP -18   ; -> 0000\n"
            "0012  bytes 4   ; invalid opcode\n");
}

// ---- programs run in process -----------------------------------------------------------

// 16,000 nested blocks: the listing stops indenting at a depth (the deeper
// "{" lines say their depth), so its size follows the code's.
TEST(AsmList, DeeplyNestedBlocksListInBoundedWidth) {
  const int kDepth = 16000;
  std::string body;
  for (int k = 0; k < kDepth; ++k) body += "PUSHBLOCK {\n";
  body += "ONE ENDBLOCK\n";
  for (int k = 0; k < kDepth; ++k) body += "} ENDBLOCK\n";
  Assembled a = Asm(Wrap(body.substr(0, body.size() - 10) + "\nPOP"));  // the outermost } closes, no ENDBLOCK after it
  ASSERT_TRUE(a.ok) << a.Errors().substr(0, 500);
  std::string list = xbasm::Disassemble(a.Main(), &a.m);
  size_t lines = size_t(std::count(list.begin(), list.end(), '\n'));
  EXPECT_EQ(lines, size_t(3 * kDepth + 2));  // per level: {, ENDBLOCK (none for the outermost), }; ONE, ENDBLOCK, POP
  EXPECT_LT(list.size(), lines * 120);
  EXPECT_NE(list.find("PUSHBLOCK {   ; depth 16000\n"), std::string::npos);
}

TEST(AsmRun, FunctionWithParametersAndStatics) {
  xbtest::Program p({
      "module MATH\n"
      "statics 1 calls\n"
      "sym ADD\n"
      "sym COUNT\n"
      "sym SETUP$ init\n"
      "proc SETUP$\n"       // runs after STATICS$ has made the statics
      "  ZERO POPSTATIC calls ENDPROC\n"
      "end\n"
      "proc ADD\n"
      "  locals a b\n"
      "  FRAME 2 0\n"
      "  PUSHSTATIC calls ONE PLUS POPSTATIC calls\n"
      "  PUSHLOCAL a PUSHLOCAL b PLUS POPRETVAL\n"
      "  ENDPROC\n"
      "end\n"
      "proc COUNT\n"
      "  PUSHSTATIC calls POPRETVAL ENDPROC\n"
      "end\n"});
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  ASSERT_EQ(p.Start(), 0);
  p.RunInits();
  Item r = p.Call("ADD", {xbtest::Int(2), xbtest::Int(40)});
  EXPECT_EQ(r.type, IT_INTEGER);
  EXPECT_EQ(r.i, 42);
  p.Call("ADD", {xbtest::Int(1), xbtest::Int(1)});
  EXPECT_EQ(p.Call("COUNT").i, 2);
  EXPECT_EQ(p.Stop(), 0u);
}

// Module M<k> with n statics, a setter SET<k>(i, v) and a getter GET<k>(i).
std::string StaticsModule(int k, int n) {
  std::string K = std::to_string(k);
  return "module M" + K + "\nstatics " + std::to_string(n) + "\nsym SET" + K + "\nsym GET" + K +
         "\nproc SET" + K + "\n  locals v\n  FRAME 1 0\n  PUSHLOCAL v POPSTATIC 1 PUSHLOCAL v POPSTATIC " +
         std::to_string(n) + "\n  ENDPROC\nend\nproc GET" + K + "\n  PUSHSTATIC 1 PUSHSTATIC " + std::to_string(n) +
         " PLUS POPRETVAL ENDPROC\nend\n";
}

// The statics of all modules lie one after another in the cell area, each
// module's found by a 16-bit offset: 32767 + 32767 statics link and every
// module reaches its first and last static; 32767 + 32767 + 2000 are refused
// when the program is linked.
TEST(AsmLink, ProgramStaticsBeyondTheirOffsetsAreRefused) {
  std::vector<xbasm::Module> mods(3);
  std::vector<std::string> errors;
  int sizes[] = {32767, 32767, 2000};
  for (int k = 0; k < 3; ++k)
    ASSERT_TRUE(xbasm::Assemble(StaticsModule(k, sizes[k]), "m" + std::to_string(k) + ".xpc", mods[size_t(k)], errors));
  xbasm::Image img;
  EXPECT_FALSE(xbasm::LinkProgram(mods, false, img, errors));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            "m2.xpc:2: the program has 67534 statics in all (m0.xpc 32767, m1.xpc 32767, m2.xpc 2000); at most 65535 "
            "fit");

  xbtest::Program p({StaticsModule(1, 32767), StaticsModule(2, 32767)}, false);
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  ASSERT_EQ(p.Start(), 0);
  p.RunInits();
  p.Call("SET1", {xbtest::Int(1)});
  p.Call("SET2", {xbtest::Int(20)});
  EXPECT_EQ(p.Call("GET1").i, 2);
  EXPECT_EQ(p.Call("GET2").i, 40);
  EXPECT_EQ(p.Stop(), 0u);
}

TEST(AsmRun, MainGetsTheArgumentsAndErrorTextIsCaptured) {
  xbtest::Program p({
      "module M\n"
      "sym MAIN\n"
      "sym OUTERR native\n"
      "sym ERRORLEVEL native\n"
      "proc MAIN\n"
      "  locals a b\n"
      "  FRAME 2 0\n"
      "  PUSHSYMNIL OUTERR PUSHLOCAL a PUSHSTR \"Información\" PUSHLOCAL b DO 3\n"
      "  PUSHSYMNIL ERRORLEVEL PUSHINT 7 DO 1\n"
      "  ENDPROC\n"
      "end\n"});
  ASSERT_TRUE(p.assembled()) << p.asmErrors;
  p.RunMain({"uno", "\"dos tres\""});
  EXPECT_EQ(p.errors(), "uno Informaci\xF3n \"dos tres\"");
  EXPECT_EQ(p.Stop(), 7u);
  EXPECT_EQ(p.errors(), "uno Informaci\xF3n \"dos tres\"");  // kept after the stop
}

TEST(AsmRun, InstancesRestartAndStringsComeBack) {
  const char* mod =
      "module M\n"
      "sym MAIN\n"
      "sym GREET\n"
      "proc MAIN\n ENDPROC\nend\n"
      "proc GREET\n"
      "  locals who\n"
      "  FRAME 1 0\n"
      "  PUSHSTR \"Hola, \" PUSHLOCAL who PLUS POPRETVAL\n"
      "  ENDPROC\n"
      "end\n";
  for (int round = 0; round < 3; ++round) {
    xbtest::Program p({mod});
    ASSERT_TRUE(p.assembled()) << p.asmErrors;
    ASSERT_EQ(p.Start(), 0);
    Item r = p.Call("GREET", {xbtest::Str("mundo")});
    EXPECT_EQ(xbtest::Text(r), "Hola, mundo") << "round " << round;
    EXPECT_EQ(xbtest::Text(xbtest::Int(12)), "        12");
    EXPECT_EQ(p.Stop(), 0u);
  }
}

}  // namespace
