// The macro compiler on its own: which texts lex, which compile (the
// grammar's accept and reject rules, precedence, the reserved functions and
// their argument counts, the token limit), and the exact pcode generated for
// representative expressions, whose name operands are symbol addresses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/mem.h"
#include "core/symbols.h"
#include "macro/macro.h"
#include "macro/macro_internal.h"
#include "support/xbtest.h"
#include "vm/opcodes.h"

namespace {

// GoogleTest builds a new fixture object for each test, so rt is constructed before a test body
// starts and destroyed after it ends. The helpers are static and use no member, but they are
// called while rt is alive.
class MacroCompiler : public ::testing::Test {
 protected:
  xbtest::Runtime rt;

  // Returns whether the text compiles and checks the form of the output on the way. On success the
  // code has a nonzero length and its last byte is OP_ENDPROC; on failure no buffer is handed out.
  // The caller of MacroCompile owns the buffer, which is released here, so a test using this
  // helper has nothing to free.
  static bool Compiles(const std::string& text, bool target = false) {
    uint8_t* code = nullptr;
    uint16_t len = 0;
    bool ok = MacroCompile(text.data(), uint32_t(text.size()), target, &code, &len);
    if (ok) {
      EXPECT_GT(len, 0);
      EXPECT_EQ(code[len - 1], OP_ENDPROC) << text;
    } else {
      // code starts as null, so a non-null pointer here means that a buffer was handed out for a
      // text that was rejected.
      EXPECT_EQ(code, nullptr);
    }
    MemFree(code);
    return ok;
  }

  // Returns a copy of the generated bytes, or an empty vector for a text that does not compile.
  // The expected sequences in the tests below end with OP_ENDPROC, so an empty result cannot match
  // one by accident: a rejected text shows up as a mismatch.
  static std::vector<uint8_t> Code(const std::string& text, bool target = false) {
    uint8_t* code = nullptr;
    uint16_t len = 0;
    if (!MacroCompile(text.data(), uint32_t(text.size()), target, &code, &len)) return {};
    std::vector<uint8_t> v(code, code + len);
    MemFree(code);
    return v;
  }
};

// Builders of expected code.
struct Bytes {
  std::vector<uint8_t> b;
  // The builders return *this so that calls can be chained. A chain that starts on a temporary
  // Bytes() yields a reference to that temporary, so the result must be copied within the same
  // full expression, as the table initialisers do.
  Bytes& op(uint8_t o) {
    b.push_back(o);
    return *this;
  }
  Bytes& u16(uint16_t v) {
    // Operands are stored low byte first: 10000 is 0x2710 and becomes 0x10, 0x27.
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
    return *this;
  }
  Bytes& op16(uint8_t o, uint16_t v) { return op(o).u16(v); }
  Bytes& sym(uint8_t o, const char* name) {
    op(o);
    // The operand is the low 32 bits of the symbol's address. Creating the symbol here fixes that
    // address before the compiler looks the name up, so both sides refer to one symbol. Names must
    // be given in upper case, because the compiler folds them: the text "a" is expected as "A".
    uint32_t a = uint32_t(reinterpret_cast<uintptr_t>(SymbolFindOrCreate(name)));
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(a >> (8 * i)));
    return *this;
  }
  Bytes& str(const std::string& s) {
    op(OP_PUSHSTR);
    // The length byte leaves out the closing zero, so "abc" takes six bytes: the opcode, 3, the
    // three letters and 0. A single byte holds at most 255, so longer texts have to be built from
    // several pieces.
    b.push_back(uint8_t(s.size()));
    for (char c : s) b.push_back(uint8_t(c));
    b.push_back(0);
    return *this;
  }
};

// MacroLex is called without the parser, so a count says nothing about whether the text is a valid
// expression. Compound operators are one token, which is why "x **= 2" gives 3 and "a != b # c <>
// d" gives 7: four names and three operators. A "[" opens a string at the start of the text but is
// an index bracket after a name, hence 1 for "[abc]" and 4 for "a[1]".
TEST_F(MacroCompiler, LexerCountsTokensAndRejectsStrayCharacters) {
  struct Case {
    const char* text;
    int tokens;  // -1: does not lex
  } cases[] = {
      {"a + b", 3},
      {"  a+b\t", 3},
      {"1.AND.x", 3},          // the number 1, .AND., x
      {"1.5.2", -1},           // a second decimal point
      {"1.", 1},               // a number
      {".5 * 2", 3},
      {"'abc", -1},            // unterminated
      {"\"it's\"", 1},         // the other quote inside
      {"[abc]", 1},            // a string at the start
      {"a[1]", 4},             // an index
      {"[abc", -1},
      {"a&b.c", 1},            // one identifier with an inner macro
      {"&x.", 3},              // macro, name, lone dot
      {"x **= 2", 3},
      {"x ** 2", 3},
      {"a->b", 3},
      {"a != b # c <> d", 7},
      {"a ; b", -1},
      {"a ? b", -1},
      {"a \\ b", -1},
      {"a ~ b", -1},
      {"a \xE9", -1},         // a non-ASCII byte
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MacroLex(c.text, uint32_t(strlen(c.text))), c.tokens) << c.text;
}

// Many rows are near twins that differ in one point, so keep them together when editing. An
// assignment is refused at the top level but accepted in parentheses. "LEN(a, b)" fails on its
// argument count, while "&LEN(a, b)" is accepted because it becomes an ordinary function call.
// "IF" alone is a variable name, yet "IF + 1" is refused. A numeric alias passes as 1 and fails as
// 10000 or with a decimal part.
TEST_F(MacroCompiler, AcceptsAndRejectsByTheGrammar) {
  struct Case {
    const char* text;
    bool compiles;
  } cases[] = {
      {"nil", true}, {"Nil", true}, {"NIL", true}, {"NILX", true},
      {"a .NOT. b", false}, {"a ! b", false}, {"a .AND. .NOT. b", true}, {"a .AND. !b", true},
      {"a == .NOT. b", false}, {"a = .NOT. b", false},   // "=" at the top is refused anyway
      {"(a = .NOT. b)", true}, {"a + .NOT. b", false},
      {"1.5.2", false}, {"1.AND.x", true}, {"1.", true},
      {"[abc]", true}, {"a[1]", true}, {"a[1][2]", true}, {"a[1,2]", true},
      {"x := 1", false}, {"(x := 1)", true}, {"x += 1", false}, {"(x += 1)", true},
      {"o:msg", false}, {"(o:msg)", true}, {"o:msg(1) + 1", true},
      {"a = b", false}, {"a == b", true}, {"(a = b)", true},
      {"++x", false}, {"(++x)", false},   // pre-increment has no code
      {"{|| }", false}, {"{|| 1}", true}, {"{|a, a| a}", false}, {"{|a, b| a + b, b}", true},
      {"{|a| }", false}, {"{|1| 1}", false},
      {"f(,)", true}, {"{1,}", true}, {"{}", true}, {"f()", true},
      {"IF", true}, {"IF + 1", false}, {"IF(a, b, c)", true}, {"IIF(a, b)", false}, {"IIF(a, b, c, d)", false},
      {"LEN(a, b)", false}, {"&LEN(a, b)", true}, {"LEN(a)", true}, {"LEN()", false},
      {"STR(1)", true}, {"STR(1, 2)", true}, {"STR(1, 2, 3)", true}, {"STR(1, 2, 3, 4)", false},
      {"SUBSTR('a')", false}, {"SUBS('a', 1)", true}, {"SUB('a')", true},   // SUB is no abbreviation
      {"EVAL()", false}, {"EVAL(b)", true}, {"EVAL(b, 1, 2, 3)", true},
      {"FIELD(1)", true}, {"FIELD()", false}, {"BREAK(1)", true}, {"BREA(1, 2)", true},
      {"SELECT()", true}, {"SELECT(1)", true}, {"SELECT(1, 2)", false},
      {"a +", false}, {"+", false}, {"-a", true}, {"- .NOT. a", false}, {"--a", false},
      {"&", false}, {"&a", true}, {"&1", false}, {"&'a'", false}, {"&{1}", false}, {"&(a)", true},
      {"&a.", true}, {"&a. + 1", true},
      {"@a", false}, {"f(@a)", true}, {"f(@a[1])", false}, {"f(@1)", false},
      {"M->x", true}, {"1->x", true}, {"10000->x", false}, {"1.5->x", false}, {"'a'->x", false},
      {"a&b->x", false}, {"NIL->x", false}, {".T.->x", false}, {"{1}->x", false}, {"f()->x", false},
      {"(a)->x", true}, {"a[1]->x", false} /* parses; no code for an index alias */, {"a->(x, y)", true}, {"a->&x", true}, {"a->f()", false},
      {"o:m->x", false}, {"a->", false}, {"a->1", false},
      {"(1, 2", false}, {"(1 2)", false}, {")", false}, {"a b", false}, {"{|a|", false},
      {"_GET_(a)", true},
  };
  // The default target of false applies, so the table describes expression mode; target mode has
  // different results and its own test below.
  for (const Case& c : cases) EXPECT_EQ(Compiles(c.text), c.compiles) << c.text;
}

// The opcodes are written as plain numbers, so renumbering an opcode breaks this table even when
// the OP_ names still agree. The difference between 0 and -1 matters to the compiler: 0 lets the
// name become an ordinary call, as with "BREA(1, 2)" in the grammar test, while -1 rejects the
// text, as with "LEN()". "REPL" is accepted and "REP" is not, and a name longer than the full one,
// such as REPLICATES, is not reserved either. The argument count can also select the opcode:
// SUBSTR gives 189 for two and 190 for three.
TEST_F(MacroCompiler, ReservedFunctionsAndTheirAbbreviations) {
  struct Case {
    const char* name;
    uint32_t argc;
    int opcode;  // 0: not reserved, -1: reserved with another count
  } cases[] = {
      {"REPLICATE", 2, 181}, {"REPLICAT", 2, 181}, {"REPL", 2, 181}, {"REP", 2, 0}, {"REPLICATES", 2, 0},
      {"TRAN", 2, 198},      {"LAST", 0, 137},     {"RECC", 0, 137}, {"RECCOUNT", 0, 137}, {"FIEL", 1, 132},
      {"FIELD", 1, 132},     {"BREAK", 1, 90},     {"BREA", 1, 0},   {"QSUP", 0, 0},       {"QSUPER", 0, 207},
      {"EVAL", 0, -1},       {"EVAL", 5, 61},      {"INKEY", 0, 201}, {"INKE", 1, 202},    {"INKEY", 2, -1},
      {"SELE", 0, 135},      {"SELECT", 1, 136},   {"PCOU", 0, 116}, {"QSEL", 0, 120},     {"DELE", 0, 129},
      {"STR", 4, -1},        {"LEN", 0, -1},       {"ABS", 1, 86},   {"MIN", 2, 178},      {"TIME", 0, 191},
      {"RTRI", 1, 192},      {"TRIM", 1, 192},     {"SUBSTR", 3, 190}, {"SUBST", 2, 189},  {"COL", 0, 199},
      {"DEVP", 2, 200},      {"TYPE", 1, 144},     {"IIF", 3, 0},    {"MYFUNC", 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MacroReservedOpcode(c.name, c.argc), c.opcode) << c.name << "/" << c.argc;
}

TEST_F(MacroCompiler, TokenLimitIs255) {
  // "1" followed by n "+1" pairs has 2n + 1 tokens.
  auto text = [](int pairs) {
    std::string s = "1";
    for (int i = 0; i < pairs; ++i) s += "+1";
    return s;
  };
  // Both temporaries made by text(127) live until the end of the full expression, so the pointer
  // from data() stays valid during the call. 127 pairs give 2 * 127 + 1 = 255 tokens, the largest
  // accepted count.
  EXPECT_EQ(MacroLex(text(127).data(), uint32_t(text(127).size())), 255);
  EXPECT_TRUE(Compiles(text(127)));
  // One more "+" makes exactly 256 tokens. The text is also incomplete as an expression, so the
  // lexer is asked directly; a failed compile would not show which rule refused it.
  std::string t256 = text(127) + "+";
  EXPECT_EQ(MacroLex(t256.data(), uint32_t(t256.size())), -1);
  // 128 pairs make 257 tokens in a well-formed sum, so the grammar has no reason to refuse it and
  // the rejection comes from the limit.
  EXPECT_FALSE(Compiles(text(128)));
}

// Block and jump operands count the bytes that follow the three-byte instruction. For "{|x| x *
// 2}" that is 3 for the frame, 3 for the local, 3 for the word, 1 for OP_MULT and 1 for
// OP_ENDBLOCK, 11 in total. In the IIF row, OP_JUMPFALSE skips OP_ONE and the OP_JUMP after it, 1
// + 3 = 4 bytes, and OP_JUMP skips the 3 bytes of the last push. A change in the size of an
// instruction moves these numbers.
TEST_F(MacroCompiler, GeneratedCode) {
  struct Case {
    const char* text;
    Bytes want;
  };
  double d65536 = 65536.0, d15 = 1.5;
  Bytes dbl1, dbl2;
  // The two bytes after OP_PUSHDBL are the display width and the number of decimals: 10 and 0 for
  // 65536, 12 and 1 for 1.5. The eight bytes of the value follow in the machine's own order.
  dbl1.op(OP_PUSHDBL).op(10).op(0);
  dbl2.op(OP_PUSHDBL).op(12).op(1);
  for (int i = 0; i < 8; ++i) {
    dbl1.b.push_back(reinterpret_cast<uint8_t*>(&d65536)[i]);
    dbl2.b.push_back(reinterpret_cast<uint8_t*>(&d15)[i]);
  }
  // The rows fix the order of evaluation as well as the opcodes. An assignment pushes the value
  // and duplicates it before the store, so the value remains as the result; that is how "(a := b
  // := 1)" stores B first and then A. A method send pushes the message symbol before the object,
  // and assigning to a member sends the name with a leading underscore. A constant index is
  // embedded in the instruction, while a variable one is pushed first, so "a[1, i]" uses both
  // forms.
  std::vector<Case> cases = {
      {"1 + 2", Bytes().op(OP_ONE).op16(OP_PUSHWORD, 2).op(OP_PLUS)},
      {"A + 1", Bytes().sym(OP_PUSHVARD, "A").op(OP_ONE).op(OP_PLUS)},
      {"0", Bytes().op(OP_ZERO)},
      {"9999", Bytes().op16(OP_PUSHWORD, 9999)},
      {"10000", Bytes().op16(OP_PUSHINT, 10000)},
      {"65536", dbl1},
      {"1.5", dbl2},
      {"''", Bytes().op(OP_PUSHNULLSTR)},
      {"'a&b'", Bytes().str("a&b").op(OP_MACROTEXT)},
      {"a&b", Bytes().str("a&b").op(OP_MACROVALUE)},
      {"&a&b", Bytes().str("&a&b").op(OP_MACROVALUE)},
      {"{|x| x * 2}", Bytes().op16(OP_PUSHBLOCK, 11).op(OP_FRAME).op(1).op(0).op16(OP_PUSHLOCAL, 1)
                           .op16(OP_PUSHWORD, 2).op(OP_MULT).op(OP_ENDBLOCK)},
      {"{|| 1, 2}", Bytes().op16(OP_PUSHBLOCK, 6).op(OP_ONE).op(OP_POP).op16(OP_PUSHWORD, 2).op(OP_ENDBLOCK)},
      // The parameter of the outer block is a variable inside the inner one.
      {"{|x| {|| x}}", Bytes().op16(OP_PUSHBLOCK, 13).op(OP_FRAME).op(1).op(0).op16(OP_PUSHBLOCK, 6)
                            .sym(OP_PUSHVARD, "X").op(OP_ENDBLOCK).op(OP_ENDBLOCK)},
      {"IIF(c, 1, 2)", Bytes().sym(OP_PUSHVARD, "C").op16(OP_JUMPFALSE, 4).op(OP_ONE).op16(OP_JUMP, 3)
                            .op16(OP_PUSHWORD, 2)},
      {"LEN(\"abc\")", Bytes().str("abc").op(OP_LEN)},
      {"SUBSTR(s, 2)", Bytes().sym(OP_PUSHVARD, "S").op16(OP_PUSHWORD, 2).op(OP_SUBSTR2)},
      {"STR(n, 5, 2)", Bytes().sym(OP_PUSHVARD, "N").op16(OP_PUSHWORD, 5).op16(OP_PUSHWORD, 2).op(OP_STR3)},
      {"FIELD(1)", Bytes().op(OP_ONE).op(OP_FIELDNAME)},
      {"LASTREC() + RECC()", Bytes().op(OP_LASTREC).op(OP_LASTREC).op(OP_PLUS)},
      {"EVAL(b, 1)", Bytes().sym(OP_PUSHSYMD, "EVAL").sym(OP_PUSHVARD, "B").op(OP_ONE).op16(OP_EVAL, 1)},
      {"f(,)", Bytes().sym(OP_PUSHSYMNILD, "F").op(OP_NIL).op(OP_NIL).op16(OP_FUNCTION, 2)},
      {"&LEN(a, b)", Bytes().sym(OP_PUSHSYMNILD, "LEN").sym(OP_PUSHVARD, "A").sym(OP_PUSHVARD, "B")
                          .op16(OP_FUNCTION, 2)},
      {"f&x(1)", Bytes().str("f&x").op(OP_MACROSYMBOL).op(OP_NIL).op(OP_ONE).op16(OP_FUNCTION, 1)},
      {"_GET_(1)", Bytes().sym(OP_PUSHSYMNILD, "__GET").op(OP_ONE).op16(OP_FUNCTION, 1)},
      {"{1, }", Bytes().op(OP_ONE).op(OP_NIL).op16(OP_ARRAYGEN, 2)},
      {"a[1, i]", Bytes().sym(OP_PUSHVARD, "A").op16(OP_ARRAYGETN, 1).sym(OP_PUSHVARD, "I").op(OP_ARRAYGET)},
      {"a[1][2]", Bytes().sym(OP_PUSHVARD, "A").op16(OP_ARRAYGETN, 1).op16(OP_ARRAYGETN, 2)},
      {"(1, 2)", Bytes().op(OP_ONE).op(OP_POP).op16(OP_PUSHWORD, 2)},
      {"&(1)", Bytes().op(OP_ONE).op(OP_MACROVALUE)},
      {"(o:m(1))", Bytes().sym(OP_PUSHSYMD, "M").sym(OP_PUSHVARD, "O").op(OP_ONE).op16(OP_SEND, 1)},
      {"(o:m := 1)", Bytes().sym(OP_PUSHSYMD, "_M").sym(OP_PUSHVARD, "O").op(OP_ONE).op16(OP_SEND, 1)},
      {"(x := 1)", Bytes().op(OP_ONE).op(OP_DUP).sym(OP_POPMEMVARD, "X")},
      {"(x += 2)", Bytes().sym(OP_PUSHVARD, "X").op16(OP_PUSHWORD, 2).op(OP_PLUS).op(OP_DUP)
                        .sym(OP_POPMEMVARD, "X")},
      {"(a[2] := 1)", Bytes().op(OP_ONE).op(OP_DUP).sym(OP_PUSHVARD, "A").op16(OP_ARRAYPUTN, 2)},
      {"(&x := 1)", Bytes().op(OP_ONE).op(OP_DUP).sym(OP_PUSHVARD, "X").op(OP_MACROPOPMEMVAR)},
      {"{|v| v := 1}", Bytes().op16(OP_PUSHBLOCK, 9).op(OP_FRAME).op(1).op(0).op(OP_ONE).op(OP_DUP)
                            .op16(OP_POPLOCAL, 1).op(OP_ENDBLOCK)},
      {"f(@x)", Bytes().sym(OP_PUSHSYMNILD, "F").sym(OP_PUSHMEMVARREFD, "X").op16(OP_FUNCTION, 1)},
      {"M->x", Bytes().sym(OP_PUSHMEMVARD, "X")},
      {"MEMVAR->x", Bytes().sym(OP_PUSHMEMVARD, "X")},
      {"FIELD->x", Bytes().sym(OP_PUSHFIELDD, "X")},
      {"_FIELD->x", Bytes().sym(OP_PUSHFIELDD, "X")},
      {"2->x", Bytes().op16(OP_PUSHWORD, 2).sym(OP_PUSHALIASFIELDD, "X")},
      {"cust->x", Bytes().sym(OP_PUSHALIASD, "CUST").sym(OP_PUSHALIASFIELDD, "X")},
      {"&a->x", Bytes().str("A").op(OP_MACROALIAS).str("X").op(OP_MACROPUSHALIASED)},
      {"(n)->x", Bytes().sym(OP_PUSHVARD, "N").str("X").op(OP_MACROPUSHALIASED)},
      {"cust->(x, 1)", Bytes().sym(OP_PUSHALIASD, "CUST").op(OP_ALIASSTART).sym(OP_PUSHVARD, "X").op(OP_POP)
                            .op(OP_ONE).op(OP_ALIASEND)},
      {"(cust->x := 1)", Bytes().op(OP_ONE).op(OP_DUP).sym(OP_PUSHALIASD, "CUST").sym(OP_POPALIASFIELDD, "X")},
      {"(M->x := 1)", Bytes().op(OP_ONE).op(OP_DUP).sym(OP_POPMEMVARD, "X")},
      {"(FIELD->x := 1)", Bytes().op(OP_ONE).op(OP_DUP).sym(OP_POPFIELDD, "X")},
      {"-a", Bytes().sym(OP_PUSHVARD, "A").op(OP_NEGATE)},
      {"+a", Bytes().sym(OP_PUSHVARD, "A")},
      {"a % b ^ c $ d", Bytes().sym(OP_PUSHVARD, "A").sym(OP_PUSHVARD, "B").sym(OP_PUSHVARD, "C").op(OP_POWER)
                             .op(OP_MOD).sym(OP_PUSHVARD, "D").op(OP_INSTR)},
      // .AND. and .OR. evaluate both sides: no jumps.
      {"a .AND. b .OR. c", Bytes().sym(OP_PUSHVARD, "A").sym(OP_PUSHVARD, "B").op(OP_AND)
                                .sym(OP_PUSHVARD, "C").op(OP_OR)},
      {".NOT. a .AND. b", Bytes().sym(OP_PUSHVARD, "A").op(OP_NOT).sym(OP_PUSHVARD, "B").op(OP_AND)},
      {".NOT. a == b", Bytes().sym(OP_PUSHVARD, "A").sym(OP_PUSHVARD, "B").op(OP_EXACTEQ).op(OP_NOT)},
      {"a - b - c", Bytes().sym(OP_PUSHVARD, "A").sym(OP_PUSHVARD, "B").op(OP_MINUS).sym(OP_PUSHVARD, "C")
                         .op(OP_MINUS)},
      {"a + b * c", Bytes().sym(OP_PUSHVARD, "A").sym(OP_PUSHVARD, "B").sym(OP_PUSHVARD, "C").op(OP_MULT)
                         .op(OP_PLUS)},
      {"a * b + c", Bytes().sym(OP_PUSHVARD, "A").sym(OP_PUSHVARD, "B").op(OP_MULT).sym(OP_PUSHVARD, "C")
                         .op(OP_PLUS)},
      {"a < b .AND. c", Bytes().sym(OP_PUSHVARD, "A").sym(OP_PUSHVARD, "B").op(OP_LT).sym(OP_PUSHVARD, "C")
                             .op(OP_AND)},
      {"(a := b := 1)", Bytes().op(OP_ONE).op(OP_DUP).sym(OP_POPMEMVARD, "B").op(OP_DUP).sym(OP_POPMEMVARD, "A")},
      {"(a + b := 1)", Bytes().sym(OP_PUSHVARD, "A").op(OP_ONE).op(OP_DUP).sym(OP_POPMEMVARD, "B").op(OP_PLUS)},
  };
  for (Case& c : cases) {
    // The rows hold only the code of the expression; the terminator is added here, which is why
    // the loop variable is not const.
    c.want.op(OP_ENDPROC);
    EXPECT_EQ(Code(c.text), c.want.b) << c.text;
  }
}

TEST_F(MacroCompiler, LongStringsArePushedInPieces) {
  std::string body(600, 'x');
  // A short quoted text with an ampersand, such as 'a&b' in the test above, is followed by
  // OP_MACROTEXT. The expected code here has no such opcode, although the ampersand is present.
  body[10] = '&';  // no expansion test on long texts
  std::vector<uint8_t> code = Code("'" + body + "'");
  Bytes want;
  // 600 characters split into 255, 255 and 90. Each piece after the first is joined at once by
  // OP_PLUS, so no more than two strings wait on the stack at a time.
  want.str(body.substr(0, 255)).str(body.substr(255, 255)).op(OP_PLUS).str(body.substr(510)).op(OP_PLUS).op(OP_ENDPROC);
  EXPECT_EQ(code, want.b);
}

// In target mode the code contains just the store: the value to assign has to be on the stack
// before it runs, so no row pushes one. The mode also changes how aliases are treated. "MEMVAR->x"
// goes through the general alias path here, while in expression mode it reads the memory variable
// directly. "1 + 1" names no place to store into and compiles as an ordinary expression.
TEST_F(MacroCompiler, TargetModeCompilesTheStore) {
  struct Case {
    const char* text;
    Bytes want;
  } cases[] = {
      {"cust->x", Bytes().sym(OP_PUSHALIASD, "CUST").sym(OP_POPALIASFIELDD, "X")},
      {"001->x", Bytes().op(OP_ONE).sym(OP_POPALIASFIELDD, "X")},
      {"M->x", Bytes().sym(OP_POPMEMVARD, "X")},
      {"MEMVAR->x", Bytes().sym(OP_PUSHALIASD, "MEMVAR").sym(OP_POPALIASFIELDD, "X")},
      {"FIELD->x", Bytes().sym(OP_POPFIELDD, "X")},
      {"(n)->x", Bytes().sym(OP_PUSHVARD, "N").str("X").op(OP_MACROPOPALIASED)},
      {"a->b->c", Bytes().sym(OP_PUSHALIASD, "B").sym(OP_POPALIASFIELDD, "C")},
      {"a[3]", Bytes().sym(OP_PUSHVARD, "A").op16(OP_ARRAYPUTN, 3)},
      {"x", Bytes().sym(OP_POPMEMVARD, "X")},
      {"1 + 1", Bytes().op(OP_ONE).op(OP_ONE).op(OP_PLUS)},
  };
  for (Case& c : cases) {
    c.want.op(OP_ENDPROC);
    EXPECT_EQ(Code(c.text, true), c.want.b) << c.text;
  }
  // In expression mode the same shape is accepted, as "a->(x, y)" shows, so this refusal belongs
  // to target mode alone.
  EXPECT_FALSE(Compiles("a->(x)", true)) << "a parenthesised right side names no store";
}

TEST_F(MacroCompiler, NoLeaksOnFailure) {
  // Every failure path frees what the build made: texts that fail late,
  // after lists, blocks and calls were built.
  const char* texts[] = {"{|a, b| a + f(1, {2, 3}, 'x'), }", "f(1, 2, {|x| x}) +", "a[1, 2] := 3",
                         "(o:m() := 1)", "LEN(a, b)", "{|a, a| 1}", "a->b[1] c", "IIF(1, 2)"};
  for (const char* t : texts) EXPECT_FALSE(Compiles(t)) << t;  // the names exist from here on
  // The baseline is taken after a first pass because the symbols created for the names stay
  // allocated. Measured before it, that growth would look like a leak; the second pass creates no
  // new names, so the total must come back exactly.
  uint32_t before = MemUsed();
  for (const char* t : texts) EXPECT_FALSE(Compiles(t)) << t;
  EXPECT_EQ(MemUsed(), before);
}

}  // namespace
