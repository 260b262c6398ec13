// The statement parser and code generator: the tokens of one source file
// become one module in the assembler's text form. Expressions are parsed
// into trees by the macro compiler's grammar (its node kinds, precedence
// levels and re-association, its reserved-function table) and turned into
// pcode text; statements generate their code as they are parsed, each
// procedure into a body that gets its locals line and FRAME when it ends.
//
// Statements are found through a table of commands (CommandTable): a new
// command is one more entry and one handler. The database commands (USE,
// REPLACE, SEEK, ...) and ? / ?? build expression trees of the calls a
// program would write by hand (DBOPENAREA(...), DBEVALSCOPE({|| ...}, ...))
// and compile those like any other expression.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>

#include "asm/asm.h"
#include "vm/opcodes.h"
#include "xbc.h"

namespace xbc {
namespace {

// Node kinds beyond the macro compiler's.
enum : uint8_t { NK_POSTINC = 100, NK_POSTDEC = 101 };

// One struct serves every node kind, so kind decides which fields mean anything. The pointers own
// nothing: arena_ keeps each node alive as long as the Compiler, which is why one node may hang in
// several places, as AVERAGE's counter does.
struct Expr {
  uint8_t kind = 0;
  bool prefix = false;     // written after a standalone "&"
  bool flag1 = false;      // send: with parentheses; aliased: parenthesised right side
  bool inner = false;      // call: the name holds "&"
  Pos pos;
  std::string text;        // names, strings, messages, macro text
  double number = 0;       // NK_DOUBLE
  int value = 0;           // NK_WORD, NK_INT, NK_LOGICAL; NK_DOUBLE: width
  int dec = 0;             // NK_DOUBLE: decimals
  int opcode = 0;          // NK_CALL: reserved opcode (0 none)
  Expr* a = nullptr;       // left / operand / base / receiver / alias
  Expr* b = nullptr;       // right / aliased right side
  std::vector<Expr*> list; // arguments, elements, indexes, block expressions
  std::vector<std::string> params;  // block parameters
};

// Gives the spelling for error messages, where it stands after words like "expected an operand
// after". It has no part in the generated code, and a token that is not listed gives an empty
// string.
const char* OpText(uint8_t tk) {
  switch (tk) {
    case TK_ASSIGN: return ":="; case TK_PLUSASSIGN: return "+="; case TK_MINUSASSIGN: return "-=";
    case TK_MULTASSIGN: return "*="; case TK_DIVASSIGN: return "/="; case TK_MODASSIGN: return "%=";
    case TK_POWERASSIGN: return "^="; case TK_OR: return ".OR."; case TK_AND: return ".AND.";
    case TK_NOT: return ".NOT."; case TK_EQ: return "="; case TK_EXACTEQ: return "=="; case TK_LT: return "<";
    case TK_GT: return ">"; case TK_LE: return "<="; case TK_GE: return ">="; case TK_NE: return "<>";
    case TK_INSTR: return "$"; case TK_PLUS: return "+"; case TK_MINUS: return "-"; case TK_MULT: return "*";
    case TK_DIV: return "/"; case TK_MOD: return "%"; case TK_POWER: return "^";
    default: return "";
  }
}

// The mnemonic of a binary operator node.
const char* BinaryOp(uint8_t k) {
  // Null tells Push that the kind is no plain binary operator, and Push then reports that it
  // cannot compile the expression. Push handles NK_AND and NK_OR before it asks here, because they
  // need a jump around their right operand.
  switch (k) {
    case NK_OR: return "OR"; case NK_AND: return "AND"; case NK_EQ: return "EQ"; case NK_EXACTEQ: return "EXACTEQ";
    case NK_LT: return "LT"; case NK_GT: return "GT"; case NK_LE: return "LE"; case NK_GE: return "GE";
    case NK_NE: return "NE"; case NK_INSTR: return "INSTR"; case NK_PLUS: return "PLUS"; case NK_MINUS: return "MINUS";
    case NK_MULT: return "MULT"; case NK_DIV: return "DIV"; case NK_MOD: return "MOD"; case NK_POWER: return "POWER";
    default: return nullptr;
  }
}

// The operator of a compound assignment.
const char* CompoundOp(uint8_t k) {
  // Null for a plain NK_ASSIGN. Assign uses that to tell x := v from x += v: with a non-null
  // result it reads the target first and applies the operator before it stores.
  switch (k) {
    case NK_PLUSASSIGN: return "PLUS"; case NK_MINUSASSIGN: return "MINUS"; case NK_MULTASSIGN: return "MULT";
    case NK_DIVASSIGN: return "DIV"; case NK_MODASSIGN: return "MOD"; case NK_POWERASSIGN: return "POWER";
    default: return nullptr;
  }
}

// A body of pcode text (a procedure's or a block's).
struct Body {
  // Finished text lines, each instruction indented by two blanks. Other code compares whole lines
  // with that indent, "  ENDPROC" in EndProc and "  LINE n" in While, so a change of the indent
  // here has to be made there too.
  std::vector<std::string> lines;
  // The number in the last LINE marker of this body, or -1 when the current line is not known.
  // Line() leaves out a marker that would repeat it.
  int lastLine = -1;
  void Op(const std::string& s) {
    std::string l;
    l.reserve(s.size() + 2);
    l += "  ";
    l += s;
    lines.push_back(std::move(l));
  }
  // A label can be reached by a jump from code of another source line, so after it the marked line
  // is unknown. Resetting lastLine makes the next Line() write its marker even when the number is
  // the same as before.
  void Label(const std::string& l) {
    lines.push_back(l + ":");
    lastLine = -1;
  }
};

// A codeblock being compiled. Its code is gathered in a body of its own, since whether it needs
// BLOCKLOCALS (usesLocals) is known only when all its expressions have been pushed. PushBlock then
// copies the body into the enclosing one.
struct BlockCtx {
  std::vector<std::string> params;
  bool usesLocals = false;
  Body body;
};

// Where LOOP and EXIT jump to. In a FOR loop top holds the label of the increment and not that of
// the test, or LOOP would repeat the same value for ever. seqDepth is the number of sequences open
// when the loop began; leaving by EXIT or LOOP must close those opened since.
struct Loop {
  std::string top, exit;
  int seqDepth;
};

// What is known of one procedure while its statements are compiled. A LOCAL statement may add a
// name after code is already in body, so the locals line and FRAME cannot be written until
// ProcText runs on the finished procedure.
struct Proc {
  std::string name;
  bool function = false;
  Pos pos;
  std::vector<std::string> formals;
  std::vector<std::string> locals;
  int paramsStmt = 0;  // names of a PARAMETERS statement (they use the first frame slots)
  // Maps a name to the number of the static. The numbers come from staticCount_, which runs
  // through the whole module, so statics of the same name in two procedures have different
  // numbers.
  std::map<std::string, int> statics;
  std::set<std::string> memvars;
  std::map<std::string, std::string> fields;  // name -> alias ("" the current area)
  // Undeclared names already reported, so that a name used many times gives one warning for each
  // procedure.
  std::set<std::string> warned;
  Body body;
  std::vector<Loop> loops;
  int seqDepth = 0;
  bool staticInit = false;  // the static initialiser procedure: no locals
};

// What a name turned out to be. index is set for STATIC and alias for FIELD; the rest are
// addressed by name. BPARAM is a parameter of the innermost block, which lives in that block's own
// frame and so uses PUSHLOCAL like a procedure's local. BLOCKLOCAL is a procedure's local seen
// from inside a block.
struct Var {
  enum Kind { BPARAM, LOCAL, BLOCKLOCAL, STATIC, MEMVAR, FIELD, UNDECLARED, NONE } kind = NONE;
  std::string name;
  int index = 0;
  std::string alias;
};

struct RecordInfo {
  std::string name;
  int scope = 0;  // xbasm::kScope*
  bool proc = false;
};

class Compiler {
 public:
  // Keeps references to the tokens, the options and the diagnostics, so all three must outlive the
  // object. The token list must not be empty and must end in TK_EOF: T() falls back on its last
  // token, and the parsing loops stop on that type.
  Compiler(const std::vector<Token>& toks, const CompileOptions& opt, Diagnostics& diag)
      : t_(toks), opt_(opt), diag_(diag) {}

  bool Run(std::string& out);

 private:
  // ---- tokens --------------------------------------------------------------------
  const Token& T(int k = 0) const {
    // Looking past the end gives the last token again, so a lookahead such as T(2) near the end of
    // the file needs no check of its own.
    size_t i = pos_ + size_t(k);
    return i < t_.size() ? t_[i] : t_.back();
  }
  uint8_t TT(int k = 0) const { return T(k).type; }
  bool AtEnd() const { return TT() == TK_EOL || TT() == TK_EOF; }
  void Next() {
    // Stays on the last token once it is reached, so that code which keeps reading after an error
    // still sees the end of the file.
    if (pos_ < t_.size() - 1) ++pos_;
  }
  // The usual recovery after an error: the rest of the statement is dropped, so that one mistake
  // does not cause a chain of messages. It stops on the end token without taking it; Statements
  // and Run step over TK_EOL themselves.
  void SkipLine() {
    while (!AtEnd()) Next();
  }
  // An identifier matching a keyword, or its abbreviation of four letters or more.
  static bool Kw(const Token& t, const char* word, size_t minLen = 4) {
    // A full match is accepted before minLen is looked at, so short words work without passing a
    // length. For PROCEDURE, "PROC" and "PROCED" match, "PRO" is too short, and "PROCEDURES" is
    // longer than the word and fails. A name holding "&" matches no keyword, since its text is not
    // known until run time.
    if (t.type != TK_IDENT || t.inner) return false;
    size_t n = t.text.size(), full = strlen(word);
    if (n == full) return t.text == word;
    if (n < minLen || n > full) return false;
    return t.text.compare(0, n, word, n) == 0;
  }
  // A module's messages stop after 100 errors, with a last line that says so.
  void Error(const Pos& p, const std::string& m) {
    // With 100 errors counted, the next call gives the closing message in place of its own; above
    // 100 nothing more is reported. The count is that of the Diagnostics object, so errors already
    // in it when the module starts use up the same limit.
    if (diag_.errors > 100) return;
    diag_.Error(p, diag_.errors == 100 ? "too many errors; the rest of the module is not reported" : m);
  }
  // On a mismatch the token stays where it is. The caller decides how to recover, mostly by
  // returning null up to the statement, which skips the line.
  bool Expect(uint8_t type, const char* what) {
    if (TT() == type) {
      Next();
      return true;
    }
    Error(T().pos, std::string("expected ") + what + Found());
    return false;
  }
  std::string Found() const {
    if (TT() == TK_EOL || TT() == TK_EOF) return " at the end of the statement";
    return ", found " + T().raw;
  }
  // Statement end: anything left over is an error.
  void EndStatement() {
    if (!AtEnd()) {
      Error(T().pos, "unexpected " + T().raw + " after the statement");
      SkipLine();
    }
  }

  // Every node is made here and belongs to arena_ until the Compiler goes. An error path can
  // therefore drop a half-built tree without freeing anything.
  Expr* New(uint8_t kind, const Pos& p) {
    arena_.push_back(std::make_unique<Expr>());
    Expr* e = arena_.back().get();
    e->kind = kind;
    e->pos = p;
    return e;
  }

  // ---- expressions ----------------------------------------------------------------
  Expr* Combine(uint8_t kind, Expr* l, Expr* r, const Pos& p) {
    // The right side arrives parsed as a whole: for 2 * 3 + 4, l is 2 and r is 3 + 4. When
    // TakesWhole refuses r, the operator moves down r's left edge, so that r->a becomes 2 * 3 and
    // the result is (2 * 3) + 4. TakesWhole must accept a node without a left operand, or the
    // descent would reach a null pointer.
    if (TakesWhole(kind, r->kind)) {
      Expr* n = New(kind, p);
      n->a = l;
      n->b = r;
      return n;
    }
    r->a = Combine(kind, l, r->a, p);
    return r;
  }

  // A caller that has read the first operand itself passes it as left, as Statement does to see
  // whether "=" follows. The recursion for the right side groups everything to the right, and
  // Combine then puts the precedence straight. Null means that the error has been dealt with:
  // callers return or skip and add no message.
  Expr* Expression(Expr* left = nullptr) {
    if (!left) left = UnaryTerm();
    if (!left) return nullptr;
    uint8_t t = TT();
    if (!IsBinaryToken(t)) return left;
    Pos p = T().pos;
    Next();
    if (AtEnd()) {
      Error(T().pos, std::string("expected an operand after ") + OpText(t) + Found());
      return nullptr;
    }
    if (TT() == TK_NOT && !NotMayFollow(t)) {
      Error(T().pos, std::string(".NOT. cannot follow ") + OpText(t));
      return nullptr;
    }
    Expr* right = Expression();
    if (!right) return nullptr;
    return Combine(BinaryKindOf(t), left, right, p);
  }

  // Expressions and statements nest through the native stack: deep enough
  // for any program, and an error (not a crash) beyond.
  static constexpr int kMaxDepth = 256;
  // Counts the nesting for as long as one call lasts; the destructor takes the count back on each
  // of the many early returns. UnaryTerm and Statement share one counter because they use up the
  // same native stack.
  struct DepthGuard {
    int& d;
    explicit DepthGuard(int& depth) : d(depth) { ++d; }
    ~DepthGuard() { --d; }
  };

  Expr* UnaryTerm() {
    DepthGuard guard(depth_);
    if (depth_ > kMaxDepth) {
      // One message is enough while the parser unwinds. Statement clears the flag again at the
      // next statement that is within the limit.
      if (!depthReported_) Error(T().pos, "expression nested too deeply");
      depthReported_ = true;
      return nullptr;
    }
    uint8_t t = TT();
    Pos p = T().pos;
    if (t == TK_NOT) {
      Next();
      Expr* e = Expression();
      if (!e) return nullptr;
      // .NOT. has read everything to its right, so it must now find the operand it belongs to: the
      // leftmost one below the ANDs and ORs. .NOT. a == b .AND. c comes in as (a == b) .AND. c,
      // and the node goes over a == b alone. Parentheses are an NK_LIST, where the walk stops, so
      // .NOT. (a .AND. b) negates the whole.
      Expr** slot = &e;
      while ((*slot)->kind == NK_AND || (*slot)->kind == NK_OR) slot = &(*slot)->a;
      Expr* n = New(NK_NOT, p);
      n->a = *slot;
      *slot = n;
      return e;
    }
    if (t == TK_MINUS || t == TK_PLUS) {
      Next();
      // The sign takes a single term and so binds tighter than any binary operator: -2 ^ 2 is read
      // as (-2) ^ 2. A leading plus leaves no node behind.
      Expr* e = UnaryTerm();
      if (!e) return nullptr;
      if (t == TK_PLUS) return e;
      Expr* n = New(NK_NEGATE, p);
      n->a = e;
      return n;
    }
    if (t == TK_INC || t == TK_DEC) {
      Next();
      Expr* e = UnaryTerm();
      if (!e) return nullptr;
      // The operand is not checked here. Something like ++5 parses, and IncDec refuses it when the
      // code is made.
      Expr* n = New(t == TK_INC ? NK_PREINC : NK_PREDEC, p);
      n->a = e;
      return n;
    }
    bool prefix = false;
    if (t == TK_MACRO) {
      Next();
      prefix = true;
      if (TT() != TK_IDENT && TT() != TK_LPAREN) {
        Error(T().pos, "expected a name or ( after &" + Found());
        return nullptr;
      }
    }
    Expr* e = Primary(prefix);
    if (!e) return nullptr;
    return Postfix(e);
  }

  Expr* NumberLiteral(const Token& t) {
    const std::string& s = t.text;
    size_t dot = s.find('.');
    double v = 0, scale = 0;
    // scale is 0 until the point has been seen, then 1, and grows tenfold with each decimal. 3.25
    // goes through 3, then 3 + 2/10, then 3.2 + 5/100.
    for (char c : s) {
      if (c == '.') {
        if (scale == 0) scale = 1;
        continue;
      }
      if (scale == 0) {
        v = v * 10 + (c - '0');
      } else {
        scale *= 10;
        v += (c - '0') / scale;
      }
    }
    // A whole number below 32768 becomes an integer node, while 5.0 stays a double because of its
    // point. The border at 10000 matters elsewhere: SmallIndex and the alias check in Postfix
    // accept NK_WORD but not NK_INT, so 9999 can be the operand of ARRAYGETN and 10000 goes
    // through the stack.
    if (dot == std::string::npos && v < 32768) {
      if (v == 0) return New(NK_ZERO, t.pos);
      if (v == 1) return New(NK_ONE, t.pos);
      Expr* n = New(v < 10000 ? NK_WORD : NK_INT, t.pos);
      n->value = int(v);
      return n;
    }
    Expr* n = New(NK_DOUBLE, t.pos);
    n->number = v;
    // Width and decimals go with the value into PUSHDBL. 12.345 has two digits before the point
    // and three after it, so dec is 3 and the width is 10 + 3 + 1 = 14; the part before the point
    // counts as at least 10.
    if (dot != std::string::npos) {
      int posn = int(dot), dec = int(s.size() - dot - 1);
      n->dec = dec;
      n->value = (posn > 10 ? posn : 10) + dec + 1;
    } else {
      // Without a point the width is the number of digits, at least 9, plus one: 40000 gets 10, a
      // number of twelve digits gets 13.
      n->value = (int(s.size()) > 9 ? int(s.size()) : 9) + 1;
    }
    return n;
  }

  // Arguments up to closer: empty positions are NIL; "@name" is by reference.
  bool ArgList(std::vector<Expr*>& list, uint8_t closer, const char* closeText) {
    // Called with the opening bracket already taken. f() gives no arguments, f(,) gives two NILs
    // and f(a,) gives a and NIL, because a comma just before the closer still opens a position.
    // Array literals come through here as well, so {1,} has two elements.
    if (TT() == closer) {
      Next();
      return true;
    }
    while (true) {
      if (TT() == TK_COMMA) {
        list.push_back(New(NK_NIL, T().pos));
      } else {
        Expr* a = Argument();
        if (!a) return false;
        list.push_back(a);
        if (TT() == closer) {
          Next();
          return true;
        }
        if (TT() != TK_COMMA) {
          Error(T().pos, std::string("expected , or ") + closeText + Found());
          return false;
        }
      }
      Next();
      if (TT() == closer) {
        list.push_back(New(NK_NIL, T().pos));
        Next();
        return true;
      }
    }
  }

  Expr* Argument() {
    if (TT() == TK_BYREF) {
      Pos p = T().pos;
      Next();
      Expr* e = Expression();
      if (!e) return nullptr;
      // Expression reads as far as it can, so @a[1], @(x) and @a + 1 arrive as other kinds and are
      // refused, and @&x is caught by its prefix. The node of a plain name is changed in place to
      // NK_REFNAME, which Push hands to PushRef.
      if (e->kind != NK_NAME || e->prefix) {
        Error(p, "only a variable can be passed by reference");
        return nullptr;
      }
      e->kind = NK_REFNAME;
      return e;
    }
    return Expression();
  }

  // The token after the brace decides: "|" starts a codeblock, anything else an array literal. Two
  // bars in a row mean a block without parameters, and {} is an array without elements.
  Expr* Braces() {
    Pos p = T().pos;
    Next();
    if (TT() == TK_BAR) {
      Next();
      Expr* b = New(NK_BLOCK, p);
      if (TT() == TK_BAR) {
        Next();
      } else {
        while (true) {
          if (TT() != TK_IDENT || T().inner) {
            Error(T().pos, "expected a parameter name" + Found());
            return nullptr;
          }
          for (const std::string& q : b->params)
            if (q == T().text) {
              Error(T().pos, "parameter " + T().text + " named twice");
              return nullptr;
            }
          b->params.push_back(T().text);
          Next();
          if (TT() == TK_COMMA) {
            Next();
            continue;
          }
          if (!Expect(TK_BAR, "| after the block's parameters")) return nullptr;
          break;
        }
      }
      if (TT() == TK_RBRACE) {
        Error(T().pos, "a codeblock needs an expression");
        return nullptr;
      }
      while (true) {
        Expr* e = Expression();
        if (!e) return nullptr;
        b->list.push_back(e);
        if (TT() == TK_COMMA) {
          Next();
          continue;
        }
        if (!Expect(TK_RBRACE, ", or } in the codeblock")) return nullptr;
        return b;
      }
    }
    Expr* a = New(NK_ARRAY, p);
    if (!ArgList(a->list, TK_RBRACE, "}")) return nullptr;
    return a;
  }

  Expr* Identifier(bool prefix) {
    const Token& t = T();
    Pos p = t.pos;
    if (!t.inner && t.text == "IF" && TT(1) != TK_LPAREN) {
      Error(p, "IF inside an expression needs its arguments in ()");
      return nullptr;
    }
    Expr* n;
    if (t.inner) {
      // A name with "&" inside cannot be resolved now. Its text is kept, with a leading "&" put
      // back in front, and is expanded at run time through MACROVALUE, MACROPOPMEMVAR or
      // MACROSYMBOL, depending on how the name is used.
      n = New(NK_STRING, p);
      n->inner = true;
      n->text = (prefix ? "&" : "") + t.text;
    } else {
      n = New(NK_NAME, p);
      n->text = t.text.size() > xbasm::kMaxNameBytes ? t.text.substr(0, xbasm::kMaxNameBytes) : t.text;
    }
    n->prefix = prefix;
    bool inner = t.inner;
    Next();
    if (prefix && TT() == TK_DOT) Next();  // the macro terminator
    if (TT() != TK_LPAREN) return n;
    Next();
    n->kind = NK_CALL;
    n->inner = inner;
    if (!ArgList(n->list, TK_RPAREN, ")")) return nullptr;
    // A name that is fully known is checked against the reserved functions. A negative answer
    // means that the function cannot take this number of arguments, 0 that the name is not
    // reserved, and a positive one is the instruction which Call writes instead of a call. IF and
    // IIF have no instruction: Call compiles them to jumps.
    if (!prefix && !inner) {
      if (n->text == "IF" || n->text == "IIF") {
        if (n->list.size() != 3) {
          Error(p, n->text + "() takes 3 arguments, not " + std::to_string(n->list.size()));
          return nullptr;
        }
      } else {
        int op = MacroReservedOpcode(n->text.c_str(), uint32_t(n->list.size()));
        if (op < 0) {
          Error(p, n->text + "() cannot take " + std::to_string(n->list.size()) + " argument" +
                       (n->list.size() == 1 ? "" : "s"));
          return nullptr;
        }
        n->opcode = op;
      }
    }
    return n;
  }

  Expr* Primary(bool prefix) {
    const Token& t = T();
    switch (t.type) {
      case TK_NIL: {
        Next();
        Expr* n = New(NK_NIL, t.pos);
        if (prefix) {  // &NIL names a variable called NIL
          n->kind = NK_NAME;
          n->text = "NIL";
          n->prefix = true;
        }
        return n;
      }
      case TK_NUMBER:
        Next();
        return NumberLiteral(t);
      case TK_STRING: {
        Next();
        if (t.text.empty()) return New(NK_NULLSTR, t.pos);
        Expr* n = New(NK_STRING, t.pos);
        n->text = t.text;
        return n;
      }
      case TK_TRUE: case TK_FALSE: {
        Next();
        Expr* n = New(NK_LOGICAL, t.pos);
        n->value = t.type == TK_TRUE;
        return n;
      }
      case TK_IDENT:
        return Identifier(prefix);
      case TK_LPAREN: {
        Next();
        // Even a single (x) stays a list node. That keeps the .NOT. walk out of the parentheses,
        // and it makes DO p WITH (x) pass a value, as the switch to a reference is made for bare
        // names.
        Expr* n = New(NK_LIST, t.pos);
        n->prefix = prefix;
        if (TT() == TK_RPAREN) {
          Error(T().pos, "expected an expression inside ()");
          return nullptr;
        }
        while (true) {
          Expr* a = Expression();
          if (!a) return nullptr;
          n->list.push_back(a);
          if (TT() == TK_COMMA) {
            Next();
            continue;
          }
          if (!Expect(TK_RPAREN, ")")) return nullptr;
          return n;
        }
      }
      case TK_LBRACE:
        return Braces();
      default:
        Error(t.pos, "expected an expression" + Found());
        return nullptr;
    }
  }

  Expr* Postfix(Expr* n) {
    // The index node that the last suffix built, or null after any other suffix. It lets a[1][2]
    // add to the node of a[1], so that a[1][2] and a[1, 2] give the same tree: one NK_INDEX with
    // two entries.
    Expr* lastIndex = nullptr;
    while (true) {
      uint8_t t = TT();
      Pos p = T().pos;
      if (t == TK_LINDEX) {
        Next();
        if (!lastIndex) {
          Expr* x = New(NK_INDEX, p);
          x->a = n;
          n = x;
        }
        while (true) {
          Expr* e = Expression();
          if (!e) return nullptr;
          n->list.push_back(e);
          if (TT() == TK_COMMA) {
            Next();
            continue;
          }
          if (!Expect(TK_RBRACKET, "] after the index")) return nullptr;
          break;
        }
        lastIndex = n;
        continue;
      }
      lastIndex = nullptr;
      if (t == TK_SEND) {
        Next();
        if (TT() != TK_IDENT || T().inner) {
          Error(T().pos, "expected a message name after :" + Found());
          return nullptr;
        }
        Expr* s = New(NK_SEND, p);
        s->a = n;
        s->text = T().text.size() > 55 ? T().text.substr(0, 55) : T().text;
        n = s;
        Next();
        if (TT() == TK_LPAREN) {
          Next();
          // The parentheses make this a method call, and Assignable refuses it: o:x := 1 is an
          // assignment, o:x() := 1 an error.
          s->flag1 = true;
          if (!ArgList(s->list, TK_RPAREN, ")")) return nullptr;
        }
        continue;
      }
      if (t == TK_ALIAS) {
        // Before -> may stand a name, a parenthesised expression or a small area number. Numbers
        // from 10000 are NK_INT or NK_DOUBLE nodes and are refused here.
        switch (n->kind) {
          case NK_NAME: case NK_ZERO: case NK_ONE: case NK_WORD: case NK_LIST:
            break;
          default:
            Error(p, "this cannot name a work area before ->");
            return nullptr;
        }
        Next();
        Expr* a = New(NK_ALIASED, p);
        a->a = n;
        n = a;
        // A name directly followed by "(" does not count as a field. alias->f(x) therefore ends in
        // the error below, and a call in another area is written alias->(f(x)).
        if (TT() == TK_IDENT && !T().inner && TT(1) != TK_LPAREN) {
          Expr* r = New(NK_NAME, T().pos);
          r->text = T().text.size() > xbasm::kMaxNameBytes ? T().text.substr(0, xbasm::kMaxNameBytes) : T().text;
          a->b = r;
          Next();
        } else if (TT() == TK_LPAREN) {
          Expr* r = New(NK_LIST, T().pos);
          Next();
          a->b = r;
          a->flag1 = true;
          while (true) {
            Expr* e = Expression();
            if (!e) return nullptr;
            r->list.push_back(e);
            if (TT() == TK_COMMA) {
              Next();
              continue;
            }
            if (!Expect(TK_RPAREN, ")")) return nullptr;
            break;
          }
        } else {
          Error(T().pos, "expected a field name or ( after ->" + Found());
          return nullptr;
        }
        continue;
      }
      // After something that cannot be assigned, the ++ or -- is left unread and the caller has to
      // deal with it.
      if ((t == TK_INC || t == TK_DEC) && Assignable(n)) {
        Next();
        Expr* x = New(t == TK_INC ? NK_POSTINC : NK_POSTDEC, p);
        x->a = n;
        n = x;
        continue;
      }
      return n;
    }
  }

  // Parentheses are looked through, so ((x)) is assignable if x is. &(expression) is too, because
  // its value names the variable. An alias with a parenthesised right side passes this test and is
  // refused later by Store.
  static bool Assignable(const Expr* e) {
    switch (e->kind) {
      case NK_NAME: case NK_INDEX: case NK_ALIASED: return true;
      case NK_SEND: return !e->flag1;
      case NK_STRING: return e->inner;
      case NK_LIST: return e->prefix || (e->list.size() == 1 && Assignable(e->list[0]));
      default: return false;
    }
  }

  // ---- records ----------------------------------------------------------------------
  std::string Sym(const std::string& name) {
    // recordSet_ answers whether a name is known; used_ keeps the order of first use, in which Run
    // writes the sym lines. BeginProc enters procedures in recordSet_ as well, so a procedure
    // defined before its first call does not get into used_. One called earlier does, and Run
    // leaves it out there.
    if (!recordSet_.count(name)) {
      recordSet_.insert(name);
      used_.push_back(name);
    }
    return name;
  }

  // A record used as a variable, a field or an alias (not as a procedure):
  // a STATIC procedure of the same name would give it a symbol of its own,
  // which no variable, field or alias is bound to.
  std::string VSym(const std::string& name) {
    // emplace keeps the first place and ignores later ones. The place is that of the whole
    // statement. It is needed in Run, because a STATIC procedure of the same name may follow much
    // later in the source.
    varUse_.emplace(name, stmtPos_);
    return Sym(name);
  }

  // All generated code goes through here: to the innermost open block, or else to the procedure.
  // That is why Push and its helpers need not know whether they are compiling a block.
  Body& B() { return blocks_.empty() ? proc_->body : blocks_.back()->body; }
  void Op(const std::string& s) { B().Op(s); }
  // Labels are numbered through the whole module, so code copied from a block into its procedure
  // cannot bring a label that is already taken.
  std::string NewLabel() { return "L" + std::to_string(++labels_); }
  // LINE takes a 16-bit number: later lines of a longer file are marked as
  // the last one that fits (said once per module).
  static int MarkedLine(int line) { return line > 65535 ? 65535 : line; }
  void Line(int line) {
    if (!opt_.lines) return;
    Body& b = B();
    if (b.lastLine == MarkedLine(line)) return;
    b.lastLine = MarkedLine(line);
    if (line > 65535 && !longWarned_) {
      longWarned_ = true;
      Pos p = T().pos;
      p.line = line;
      p.col = 1;
      diag_.Warning(p, "lines beyond 65535 are marked as line 65535 in PROCLINE and error messages");
    }
    Op("LINE " + std::to_string(MarkedLine(line)));
  }

  // ---- names ------------------------------------------------------------------------
  static int IndexOf(const std::vector<std::string>& v, const std::string& n) {
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i] == n) return int(i);
    return -1;
  }

  Var Resolve(const std::string& name, const Pos& p) {
    // The search runs from the inside out: block parameters, parameters and locals, statics of the
    // procedure, statics of the file, memvars, fields. The first match wins, so a local hides a
    // file-wide static of the same name. While a static's initial value is compiled, proc_ is the
    // initialiser and the declarations are looked up through initLocals_.
    Var v;
    v.name = name;
    for (size_t i = blocks_.size(); i-- > 0;) {
      if (IndexOf(blocks_[i]->params, name) >= 0) {
        // The parameters of an outer block are not in the inner block's frame, so a match further
        // out is an error. A usable Var is returned all the same, so that the rest of the
        // expression can still be checked.
        if (i + 1 == blocks_.size()) {
          v.kind = Var::BPARAM;
          return v;
        }
        Error(p, "parameter " + name + " of a codeblock cannot be used inside a codeblock nested in it");
        v.kind = Var::BPARAM;
        return v;
      }
    }
    if (IndexOf(proc_->formals, name) >= 0 || IndexOf(proc_->locals, name) >= 0) {
      if (blocks_.empty()) {
        v.kind = Var::LOCAL;
      } else {
        v.kind = Var::BLOCKLOCAL;
        // Every open block is marked, not just the one that names the local, so each level of
        // nesting gets its own BLOCKLOCALS.
        for (BlockCtx* b : blocks_) b->usesLocals = true;
      }
      return v;
    }
    // An initial value is computed at start-up, outside any call of the declaring procedure, so
    // there is no frame from which a local could be read.
    if (proc_->staticInit && initLocals_ && (IndexOf(initLocals_->formals, name) >= 0 || IndexOf(initLocals_->locals, name) >= 0)) {
      Error(p, "the initial value of a static cannot use the local " + name);
      v.kind = Var::LOCAL;
      return v;
    }
    // The initialiser has no statics of its own. In an initial value the lookup goes to the
    // declaring procedure, or to fileScope_ for a file-wide static, and after that to the file's
    // statics.
    const std::map<std::string, int>* st = initLocals_ ? &initLocals_->statics : &proc_->statics;
    auto s = st->find(name);
    if (s != st->end() || (s = fileStatics_.find(name)) != fileStatics_.end()) {
      v.kind = Var::STATIC;
      v.index = s->second;
      return v;
    }
    const Proc* decl = initLocals_ ? initLocals_ : proc_;
    if (decl->memvars.count(name) || fileMemvars_.count(name)) {
      v.kind = Var::MEMVAR;
      return v;
    }
    auto f = decl->fields.find(name);
    if (f != decl->fields.end() || (f = fileFields_.find(name)) != fileFields_.end()) {
      v.kind = Var::FIELD;
      v.alias = f->second;
      return v;
    }
    v.kind = Var::UNDECLARED;
    // The warning is booked on the procedure that declares the static, not on the initialiser,
    // which all procedures share; otherwise the second procedure with the same undeclared name
    // would get none.
    Proc* w = initLocals_ ? initLocals_ : proc_;
    if (!w->warned.count(name)) {
      w->warned.insert(name);
      diag_.Warning(p, "undeclared variable " + name + " assumed to be a memvar");
    }
    return v;
  }

  void PushVar(const Var& v) {
    // A declared memvar is read by PUSHMEMVAR, an undeclared name by PUSHVAR. PopVar makes no such
    // difference and writes both with POPMEMVAR.
    switch (v.kind) {
      case Var::BPARAM: Op("PUSHLOCAL " + v.name); break;
      case Var::LOCAL: Op("PUSHLOCAL " + v.name); break;
      case Var::BLOCKLOCAL: Op("PUSHBLOCKLOCAL " + v.name); break;
      case Var::STATIC: Op("PUSHSTATIC " + std::to_string(v.index)); break;
      case Var::MEMVAR: Op("PUSHMEMVAR " + VSym(v.name)); break;
      case Var::FIELD:
        if (v.alias.empty()) {
          Op("PUSHFIELD " + VSym(v.name));
        } else {
          Op("PUSHALIAS " + VSym(v.alias));
          Op("PUSHALIASFIELD " + VSym(v.name));
        }
        break;
      default: Op("PUSHVAR " + VSym(v.name)); break;
    }
  }

  void PopVar(const Var& v) {
    switch (v.kind) {
      case Var::BPARAM: Op("POPLOCAL " + v.name); break;
      case Var::LOCAL: Op("POPLOCAL " + v.name); break;
      case Var::BLOCKLOCAL: Op("POPBLOCKLOCAL " + v.name); break;
      case Var::STATIC: Op("POPSTATIC " + std::to_string(v.index)); break;
      case Var::FIELD:
        if (v.alias.empty()) {
          Op("POPFIELD " + VSym(v.name));
        } else {
          // The value to store is already on the stack. The alias goes on top of it, and
          // POPALIASFIELD takes both.
          Op("PUSHALIAS " + VSym(v.alias));
          Op("POPALIASFIELD " + VSym(v.name));
        }
        break;
      default: Op("POPMEMVAR " + VSym(v.name)); break;
    }
  }

  void PushRef(Expr* e) {
    // Fields are refused here because there is no reference to a field. DO proc WITH name does not
    // reach this for a field: StDo pushes its value instead.
    Var v = Resolve(e->text, e->pos);
    switch (v.kind) {
      case Var::BPARAM: case Var::LOCAL: Op("PUSHLOCALREF " + v.name); break;
      case Var::BLOCKLOCAL: Op("PUSHBLOCKLOCALREF " + v.name); break;
      case Var::STATIC: Op("PUSHSTATICREF " + std::to_string(v.index)); break;
      case Var::FIELD: Error(e->pos, "field " + v.name + " cannot be passed by reference"); break;
      default: Op("PUSHMEMVARREF " + VSym(v.name)); break;
    }
  }

  // ---- code of expressions ----------------------------------------------------------
  static std::string Quote(const std::string& cp1252) {
    // The text has one byte for each character here. Everything outside printable ASCII is written
    // as an escape, byte 0xE9 as \xE9, so the module text stays plain ASCII. The loop variable
    // must be unsigned: a negative char would print as FFFFFFE9.
    std::string s = "\"";
    for (unsigned char c : cp1252) {
      if (c == '"' || c == '\\') {
        s += '\\';
        s += char(c);
      } else if (c < 0x20 || c >= 0x7F) {
        char buf[8];
        snprintf(buf, sizeof buf, "\\x%02X", c);
        s += buf;
      } else {
        s += char(c);
      }
    }
    return s + "\"";
  }

  void PushString(const std::string& utf8, const Pos& p) {
    std::string cp, bad;
    // After an error an empty string is pushed, so that the code around it still has its value and
    // compiling can go on; the error already makes the module fail.
    if (!xbasm::Utf8ToCp1252(utf8, cp, &bad)) {
      if (bad.compare(0, 2, "U+") == 0)
        Error(p, "character " + bad + " in a string has no Windows-1252 code");
      else
        Error(p, "a string holds bytes that are not UTF-8 (the source must be UTF-8 text)");
      Op("PUSHNULLSTR");
      return;
    }
    if (cp.empty()) {
      Op("PUSHNULLSTR");
      return;
    }
    // PUSHSTR is given at most 255 bytes, and longer text is joined at run time. 600 bytes are cut
    // at 0, 255 and 510 into pieces of 255, 255 and 90, with a PLUS after the second and the
    // third. The cut comes after the conversion to one-byte characters, so no character is split.
    for (size_t i = 0; i < cp.size(); i += 255) {
      Op("PUSHSTR " + Quote(cp.substr(i, 255)));
      if (i) Op("PLUS");
    }
  }

  // True for a literal that can be the operand of ARRAYGETN or ARRAYPUTN, which saves a push; from
  // the source these are 0 to 9999. k is set just when the answer is true. PushAliasSide uses the
  // same test to recognise an area number.
  static bool SmallIndex(const Expr* e, int& k) {
    if (e->kind == NK_ZERO) k = 0;
    else if (e->kind == NK_ONE) k = 1;
    else if (e->kind == NK_WORD) k = e->value;
    else return false;
    return true;
  }

  // Writes code that leaves one value on the stack, whatever the expression; all callers count on
  // that. It must not change the tree, because the same node is pushed more than once: the target
  // of x += v is read and then stored, and the limit of a FOR loop can appear in two branches.
  void Push(Expr* e) {
    switch (e->kind) {
      case NK_NIL: Op("NIL"); return;
      case NK_ZERO: Op("ZERO"); return;
      case NK_ONE: Op("ONE"); return;
      // PUSHINT makes the same integer as PUSHWORD below 32768, and the
      // execution loop runs it (and fuses it with a local and + or -) itself.
      case NK_WORD:
        Op((e->value <= 32767 ? "PUSHINT " : "PUSHWORD ") + std::to_string(e->value));
        return;
      case NK_INT: Op("PUSHINT " + std::to_string(e->value)); return;
      case NK_DOUBLE: {
        char buf[64];
        snprintf(buf, sizeof buf, "PUSHDBL %.17g %d %d", e->number, e->value, e->dec);
        Op(buf);
        return;
      }
      case NK_NULLSTR: Op("PUSHNULLSTR"); return;
      case NK_STRING:
        if (e->inner) {  // macro text
          PushString(e->text, e->pos);
          Op("MACROVALUE");
          return;
        }
        PushString(e->text, e->pos);
        // Text that holds "&" may contain a macro, so it gets one more step at run time. Literals
        // without it are pushed as they are.
        if (e->text.find('&') != std::string::npos) Op("MACROTEXT");
        return;
      case NK_LOGICAL: Op(e->value ? "TRUE" : "FALSE"); return;
      case NK_ARRAY:
        for (Expr* x : e->list) Push(x);
        Op("ARRAYGEN " + std::to_string(e->list.size()));
        return;
      case NK_BLOCK: PushBlock(e); return;
      case NK_NAME:
        if (e->prefix) {
          PushVar(Resolve(e->text, e->pos));
          Op("MACROVALUE");
          return;
        }
        PushVar(Resolve(e->text, e->pos));
        return;
      case NK_REFNAME: PushRef(e); return;
      case NK_INDEX: {
        Push(e->a);
        // Each step replaces the array on top of the stack by one of its elements. a[i, 3]
        // becomes: push a, push i, ARRAYGET, ARRAYGETN 3.
        for (Expr* x : e->list) {
          int k;
          if (SmallIndex(x, k)) {
            Op("ARRAYGETN " + std::to_string(k));
          } else {
            Push(x);
            Op("ARRAYGET");
          }
        }
        return;
      }
      case NK_CALL: Call(e, true); return;
      case NK_LIST:
        // Every expression in the parentheses is evaluated, and POP drops each value but the last,
        // which is the value of the whole.
        for (size_t i = 0; i < e->list.size(); ++i) {
          if (i) Op("POP");
          Push(e->list[i]);
        }
        if (e->prefix) Op("MACROVALUE");
        return;
      case NK_SEND:
        // The message symbol goes lowest, then the receiver, then the arguments. The number after
        // SEND counts the arguments alone, so o:f(1, 2) gives SEND 2.
        Op("PUSHSYM " + Sym(e->text));
        Push(e->a);
        for (Expr* x : e->list) Push(x);
        Op("SEND " + std::to_string(e->list.size()));
        return;
      case NK_ALIASED: PushAliased(e); return;
      case NK_AND: case NK_OR: {
        // Short circuit with a value left over. For a .AND. b, a false a stays on the stack as the
        // result and the jump passes over b. Otherwise a is gone, TRUE takes its place and is
        // combined with b, so that both ways reach the label with one value and b still goes
        // through the AND instruction.
        std::string l = NewLabel();
        Push(e->a);
        Op(std::string(e->kind == NK_AND ? "JUMPFALSEKEEP " : "JUMPTRUEKEEP ") + l);
        Op(e->kind == NK_AND ? "TRUE" : "FALSE");
        Push(e->b);
        Op(e->kind == NK_AND ? "AND" : "OR");
        B().Label(l);
        return;
      }
      case NK_NOT: Push(e->a); Op("NOT"); return;
      case NK_NEGATE: Push(e->a); Op("NEGATE"); return;
      case NK_PREINC: case NK_PREDEC: case NK_POSTINC: case NK_POSTDEC: IncDec(e, true); return;
      default:
        if (IsAssignKind(e->kind)) {
          Assign(e, true);
          return;
        }
        if (const char* op = BinaryOp(e->kind)) {
          Push(e->a);
          Push(e->b);
          Op(op);
          return;
        }
        Error(e->pos, "cannot compile this expression");
    }
  }

  // Conditional jumps: to label when the condition is .F. (or .T.).
  void JumpIf(Expr* e, bool when, const std::string& label) {
    // Turns a condition into jumps without making a logical value where the operators allow it;
    // when the condition does not equal when, control falls through. A constant needs no test: DO
    // WHILE .T. asks for a jump on .F. and gets no code at all.
    if (e->kind == NK_LOGICAL) {
      if (bool(e->value) == when) Op("JUMP " + label);
      return;
    }
    if (e->kind == NK_NOT) {
      JumpIf(e->a, !when, label);
      return;
    }
    if (e->kind == NK_LIST && !e->prefix && e->list.size() == 1) {
      JumpIf(e->list[0], when, label);
      return;
    }
    // Here either operand alone settles the matter. For a .AND. b jumping on .F., a false a goes
    // straight to label and b is not evaluated; .OR. jumping on .T. is the mirror image.
    if ((e->kind == NK_AND && !when) || (e->kind == NK_OR && when)) {
      JumpIf(e->a, when, label);
      JumpIf(e->b, when, label);
      return;
    }
    if (e->kind == NK_AND || e->kind == NK_OR) {  // AND jumping on .T., OR jumping on .F.
      // Here the first operand can just rule the jump out. For IF a .OR. b, jumping on .F., a true
      // a goes to skip, past the test of b, and b alone decides whether label is reached.
      std::string skip = NewLabel();
      JumpIf(e->a, !when, skip);
      JumpIf(e->b, when, label);
      B().Label(skip);
      return;
    }
    Push(e);
    Op(std::string(when ? "JUMPTRUE " : "JUMPFALSE ") + label);
  }

  void PushBlock(Expr* e) {
    // The block is compiled into ctx while blocks_ points at it, then copied into the enclosing
    // body. {|x| x + n} with a local n gives the locals line, FRAME 1 0, the code with
    // PUSHBLOCKLOCAL N, ENDBLOCK and, after the brace, BLOCKLOCALS. The entry must be popped
    // before anything is written outside, since B() would still return the block's own body.
    auto ctx = std::make_unique<BlockCtx>();
    ctx->params = e->params;
    blocks_.push_back(ctx.get());
    Line(e->pos.line);
    for (size_t i = 0; i < e->list.size(); ++i) {
      if (i) Op("POP");
      Push(e->list[i]);
    }
    blocks_.pop_back();
    Op("PUSHBLOCK {");
    if (!ctx->params.empty()) {
      std::string l = "  locals";
      for (const std::string& p : ctx->params) l += " " + p;
      B().lines.push_back("  " + l);
      B().lines.push_back("    FRAME " + std::to_string(ctx->params.size()) + " 0");
    }
    // The lines are copied directly and not through Line(), so lastLine of the enclosing body
    // stays as it was. That is right, because the block's LINE markers do not run where the block
    // is made.
    for (const std::string& l : ctx->body.lines) B().lines.push_back("  " + l);
    B().lines.push_back("    ENDBLOCK");
    B().lines.push_back("  }");
    if (ctx->usesLocals) Op("BLOCKLOCALS");
    if (ctx->params.size() > 255) Error(e->pos, "a codeblock takes at most 255 parameters");
  }

  // value says whether the result is wanted. FUNCTION leaves it on the stack and DO does not,
  // while the built-in instructions and IF leave one that has to be popped.
  void Call(Expr* e, bool value) {
    if (e->prefix || e->inner) {
      if (e->inner)
        PushString(e->text, e->pos);
      else
        PushVar(Resolve(e->text, e->pos));
      // For a name that is known after the macro is expanded, MACROSYMBOL and NIL together take
      // the place of PUSHSYMNIL, so the arguments lie in the same positions as in an ordinary
      // call.
      Op("MACROSYMBOL");
      Op("NIL");
      for (Expr* x : e->list) Push(x);
      Op((value ? "FUNCTION " : "DO ") + std::to_string(e->list.size()));
      return;
    }
    if (e->text == "IF" || e->text == "IIF") {
      // Just the chosen argument is evaluated. Both branches leave one value, so a single POP
      // after the end label serves either of them.
      std::string elseL = NewLabel(), endL = NewLabel();
      JumpIf(e->list[0], false, elseL);
      Push(e->list[1]);
      Op("JUMP " + endL);
      B().Label(elseL);
      Push(e->list[2]);
      B().Label(endL);
      if (!value) Op("POP");
      return;
    }
    if (e->opcode) {
      if (e->opcode == OP_EVAL) {
        Op("PUSHSYM " + Sym("EVAL"));
        for (Expr* x : e->list) Push(x);
        // The block itself is not counted as an argument: Eval(b, 1, 2) has three entries in the
        // list and gives EVAL 2.
        Op("EVAL " + std::to_string(e->list.size() - 1));
      } else {
        for (Expr* x : e->list) Push(x);
        const xbasm::OpInfo* oi = xbasm::OpByCode(uint8_t(e->opcode));
        Op(oi ? oi->name : "NOP");
      }
      // BREAK does not go on to the next instruction, so there is no value to drop after it.
      if (!value && e->opcode != OP_BREAK) Op("POP");
      return;
    }
    Op("PUSHSYMNIL " + Sym(e->text));
    for (Expr* x : e->list) Push(x);
    Op((value ? "FUNCTION " : "DO ") + std::to_string(e->list.size()));
  }

  // The alias side of an aliased expression: 0 memvar form, 1 field form,
  // 2 an area on the stack, 3 alias text on the stack (aliased macro).
  int PushAliasSide(Expr* a, bool target) {
    if (a->kind == NK_NAME && !a->prefix) {
      const std::string& n = a->text;
      // The same names read and assign (the macro compiler assigns only
      // through M-> and FIELD->/_FIELD->).
      (void)target;
      // These prefixes are tested before anything else, so they cannot serve as the alias of a
      // work area. The spellings are listed one by one: MEMV is a prefix, but MEMO is not in the
      // list and becomes an ordinary PUSHALIAS.
      bool m = n == "M" || n == "MEMV" || n == "MEMVA" || n == "MEMVAR";
      bool f = n == "_FIE" || n == "_FIEL" || n == "_FIELD" || n == "FIEL" || n == "FIELD";
      if (m) return 0;
      if (f) return 1;
      Op("PUSHALIAS " + VSym(n));
      return 2;
    }
    if (a->kind == NK_NAME) {  // &name-> : the variable holds the alias
      PushVar(Resolve(a->text, a->pos));
      return 3;
    }
    int k;
    // A number known now goes on the stack as the area: 2->NAME gives PUSHINT 2 and PUSHALIASFIELD
    // NAME. Form 3 needs the macro instructions instead, because there the value may be a number
    // or a text.
    if (SmallIndex(a, k)) {
      Push(a);
      return 2;
    }
    Push(a);  // a parenthesised expression: a number or an alias text
    return 3;
  }

  void PushAliased(Expr* e) {
    if (e->flag1) {
      int form = PushAliasSide(e->a, false);
      if (form == 0 || form == 1) {
        Error(e->pos, "M-> and FIELD-> take a name, not an expression");
        return;
      }
      // Everything up to ALIASEND runs in the area that was pushed. The two instructions must stay
      // a pair, so a new way out of this loop would need its own ALIASEND.
      Op("ALIASSTART");
      for (size_t i = 0; i < e->b->list.size(); ++i) {
        if (i) Op("POP");
        Push(e->b->list[i]);
      }
      Op("ALIASEND");
      return;
    }
    const std::string& name = e->b->text;
    switch (PushAliasSide(e->a, false)) {
      case 0: Op("PUSHMEMVAR " + VSym(name)); break;
      case 1: Op("PUSHFIELD " + VSym(name)); break;
      case 2: Op("PUSHALIASFIELD " + VSym(name)); break;
      default:
        PushString(name, e->b->pos);
        Op("MACROPUSHALIASED");
        break;
    }
  }

  // Stores the value on top into target.
  void Store(Expr* t) {
    // Expects the value on top of the stack and takes it away. Whatever is needed to find the
    // target, such as an array with its index or an alias, is pushed above the value. So in a[f()]
    // := g() the call of g comes before that of f.
    switch (t->kind) {
      case NK_NAME:
        if (t->prefix) {
          PushVar(Resolve(t->text, t->pos));
          Op("MACROPOPMEMVAR");
          return;
        }
        PopVar(Resolve(t->text, t->pos));
        return;
      case NK_STRING:
        if (t->inner) {
          PushString(t->text, t->pos);
          Op("MACROPOPMEMVAR");
          return;
        }
        break;
      case NK_LIST:
        if (t->prefix) {
          for (size_t i = 0; i < t->list.size(); ++i) {
            if (i) Op("POP");
            Push(t->list[i]);
          }
          Op("MACROPOPMEMVAR");
          return;
        }
        if (t->list.size() == 1) {
          Store(t->list[0]);
          return;
        }
        break;
      case NK_INDEX: {
        Push(t->a);
        // All indexes but the last lead down to the inner array; the last one says where the value
        // goes. x[1, 2] := v ends in ARRAYGETN 1 and ARRAYPUTN 2.
        for (size_t i = 0; i + 1 < t->list.size(); ++i) {
          int k;
          if (SmallIndex(t->list[i], k)) {
            Op("ARRAYGETN " + std::to_string(k));
          } else {
            Push(t->list[i]);
            Op("ARRAYGET");
          }
        }
        int k;
        if (SmallIndex(t->list.back(), k)) {
          Op("ARRAYPUTN " + std::to_string(k));
        } else {
          Push(t->list.back());
          Op("ARRAYPUT");
        }
        return;
      }
      case NK_ALIASED: {
        if (t->flag1) break;
        Expr* a = t->a;
        const std::string& name = t->b->text;
        switch (PushAliasSide(a, true)) {
          case 0: Op("POPMEMVAR " + VSym(name)); break;
          case 1: Op("POPFIELD " + VSym(name)); break;
          case 2: Op("POPALIASFIELD " + VSym(name)); break;
          default:
            PushString(name, t->b->pos);
            Op("MACROPOPALIASED");
            break;
        }
        return;
      }
      default:
        break;
    }
    Error(t->pos, "cannot assign to this expression");
  }

  void Assign(Expr* e, bool value) {
    Expr* t = e->a;
    const char* op = CompoundOp(e->kind);
    // Assigning to o:x sends the message _X with the new value as its one argument. There is no
    // Store and no DUP here: what SEND leaves on the stack is the value of the assignment, and a
    // statement pops it.
    if (t->kind == NK_SEND && !t->flag1) {
      Op("PUSHSYM " + Sym("_" + t->text));
      Push(t->a);
      if (op) Push(t);
      Push(e->b);
      if (op) Op(op);
      Op("SEND 1");
      if (!value) Op("POP");
      return;
    }
    if (!Assignable(t)) {
      Error(t->pos, "cannot assign to this expression");
      return;
    }
    // x += v becomes: push x, push v, PLUS, and then the store. DUP has to come before Store,
    // which takes the value away; without a wanted value it is left out and the stack ends as it
    // began.
    if (op) Push(t);
    Push(e->b);
    if (op) Op(op);
    if (value) Op("DUP");
    Store(t);
  }

  void IncDec(Expr* e, bool value) {
    Expr* t = e->a;
    bool inc = e->kind == NK_PREINC || e->kind == NK_POSTINC;
    bool post = e->kind == NK_POSTINC || e->kind == NK_POSTDEC;
    if (t->kind == NK_SEND && !t->flag1) {
      Op("PUSHSYM " + Sym("_" + t->text));
      Push(t->a);
      Push(t);
      Op(inc ? "INC" : "DEC");
      Op("SEND 1");
      if (!value) Op("POP");
      return;
    }
    if (!Assignable(t)) {
      Error(t->pos, std::string(inc ? "++" : "--") + " needs a variable");
      return;
    }
    Push(t);
    // The place of DUP makes the difference between the two forms. With x = 5, x++ copies the 5
    // before INC and ++x copies the 6 after it; both store 6 in x.
    if (value && post) Op("DUP");
    Op(inc ? "INC" : "DEC");
    if (value && !post) Op("DUP");
    Store(t);
  }

  // An expression used as a statement: calls through DO, no value left.
  void Effect(Expr* e) {
    if (e->kind == NK_CALL) {
      Call(e, false);
    } else if (IsAssignKind(e->kind)) {
      Assign(e, false);
    } else if (e->kind == NK_PREINC || e->kind == NK_PREDEC || e->kind == NK_POSTINC || e->kind == NK_POSTDEC) {
      IncDec(e, false);
    } else {
      Push(e);
      Op("POP");
    }
  }

  // ---- statements -------------------------------------------------------------------
  // kind: 0 a statement word (a name before "(", "++" or "--"); 1 takes an
  // expression first (a command before any of them: IF (x), RETURN ++n);
  // 2 a command before "(" after a blank (SELECT (n), GO (n)), a name
  // before "(" without one and before ++/--.
  struct Command {
    // minLen is the shortest abbreviation accepted. Statement has already taken the command word
    // when fn is called; fn gets that token as a reference into t_, so it stays valid while the
    // handler reads on.
    const char* name;
    size_t minLen;
    void (Compiler::*fn)(const Token&);
    int kind = 0;
  };
  static const std::vector<Command>& CommandTable() {
    // The table is searched from the top, so the order matters where an abbreviation fits two
    // words: LOCA is read as LOCAL, which stands before LOCATE, and LOCATE needs at least LOCAT.
    static const std::vector<Command> k = {
        {"LOCAL", 4, &Compiler::StLocal},       {"STATIC", 4, &Compiler::StStatic},
        {"PRIVATE", 4, &Compiler::StPrivate},   {"PUBLIC", 4, &Compiler::StPublic},
        {"PARAMETERS", 4, &Compiler::StParameters}, {"MEMVAR", 4, &Compiler::StMemvar},
        {"FIELD", 4, &Compiler::StField},       {"IF", 2, &Compiler::StIf, 1},
        {"DO", 2, &Compiler::StDo},             {"WHILE", 4, &Compiler::StWhile, 1},
        {"FOR", 3, &Compiler::StFor},           {"BEGIN", 4, &Compiler::StBegin},
        {"EXIT", 4, &Compiler::StExit},         {"LOOP", 4, &Compiler::StLoop},
        {"RETURN", 4, &Compiler::StReturn, 1},  {"BREAK", 4, &Compiler::StBreak, 1},
        {"QUIT", 4, &Compiler::StQuit},
        // The database commands.
        {"USE", 3, &Compiler::StUse, 2},        {"SELECT", 4, &Compiler::StSelect, 2},
        {"CLOSE", 4, &Compiler::StClose, 2},     {"GO", 2, &Compiler::StGo, 2},
        {"GOTO", 4, &Compiler::StGo, 2},        {"SKIP", 4, &Compiler::StSkip, 2},
        {"SEEK", 4, &Compiler::StSeek, 2},      {"FIND", 4, &Compiler::StFind, 2},
        {"LOCATE", 4, &Compiler::StLocate},     {"CONTINUE", 4, &Compiler::StContinue},
        {"APPEND", 4, &Compiler::StAppend},     {"REPLACE", 4, &Compiler::StReplace},
        {"DELETE", 4, &Compiler::StDelete},     {"RECALL", 4, &Compiler::StRecall},
        {"PACK", 4, &Compiler::StPack},         {"ZAP", 3, &Compiler::StZap},
        {"COMMIT", 4, &Compiler::StCommit},     {"UNLOCK", 4, &Compiler::StUnlock},
        {"INDEX", 4, &Compiler::StIndex},       {"REINDEX", 4, &Compiler::StReindex},
        {"SET", 3, &Compiler::StSet},           {"COUNT", 4, &Compiler::StCount},
        {"SUM", 3, &Compiler::StSum},           {"AVERAGE", 4, &Compiler::StAverage},
        {"CREATE", 4, &Compiler::StCreate, 2},
    };
    return k;
  }

  // The command a statement starts with, or null for an expression statement.
  const Command* FindCommand() const {
    const Token& t = T();
    if (t.type != TK_IDENT || t.inner) return nullptr;
    // What follows the word is looked at first. An assignment, an index, a message, -> or "="
    // makes it a variable of that name, so COUNT = 0 assigns and does not count records.
    uint8_t n = TT(1);
    if (IsAssignKind(BinaryKindOf(n)) || n == TK_LINDEX || n == TK_SEND || n == TK_ALIAS || n == TK_EQ)
      return nullptr;
    for (const Command& c : CommandTable())
      if (Kw(t, c.name, c.minLen)) {
        // RETURN ++n is a command; EXIT++ increments a variable.
        if ((n == TK_INC || n == TK_DEC) && c.kind != 1) return nullptr;
        // LOCAL(x), EXIT(), ...: a call of a function of that name; the
        // database commands take "(" after a blank (SELECT (n)), and
        // without one are calls too (Find(x) of a program's own).
        if (n == TK_LPAREN && (c.kind == 0 || (c.kind == 2 && !T(1).spaced))) return nullptr;
        return &c;
      }
    return nullptr;
  }

  // The shortest accepted form of an end word.
  static size_t EndMin(const char* w) {
    // ELSEIF needs all its letters. If four were enough, a plain ELSE would match it, and StIf
    // asks for ELSEIF before ELSE. ENDIF can be cut to ENDI and ENDDO to ENDD, while END and CASE
    // are taken whole.
    if (strcmp(w, "ELSEIF") == 0) return 6;
    return strlen(w) <= 4 ? strlen(w) : 4;
  }

  // Words that end a nested statement list (checked before commands).
  int EndWord(const std::vector<const char*>& words) const {
    // A word followed by one of these is a variable and ends nothing, as in next := 1. "(" is not
    // among them, since CASE (x) and ELSEIF (x) are real end words. The result is the position in
    // the caller's list, so a change in the order of such a list changes the numbers its caller
    // tests.
    uint8_t n = TT(1);
    if (IsAssignKind(BinaryKindOf(n)) || n == TK_EQ || n == TK_LINDEX || n == TK_SEND || n == TK_ALIAS ||
        n == TK_INC || n == TK_DEC)
      return -1;
    for (size_t i = 0; i < words.size(); ++i)
      if (Kw(T(), words[i], EndMin(words[i]))) return int(i);
    return -1;
  }

  bool AtHeader() const {
    const Token& t = T();
    // A name must follow, so a call like Function(x) is no header. After STATIC, INIT or EXIT two
    // more words are looked at, which tells STATIC FUNCTION f from the declaration STATIC f. EXIT
    // is compared whole and has no short form here.
    if (Kw(t, "PROCEDURE") || Kw(t, "FUNCTION")) return TT(1) == TK_IDENT;
    if ((Kw(t, "STATIC") || Kw(t, "INIT") || t.text == "EXIT") && t.type == TK_IDENT && !t.inner)
      return (Kw(T(1), "PROCEDURE") || Kw(T(1), "FUNCTION")) && TT(2) == TK_IDENT;
    return false;
  }

  // Statements up to one of the end words (returned: its index, with the
  // word as the current token), a procedure header or the end of the file (-1).
  int Statements(const std::vector<const char*>& ends) {
    // A header ends the list at any depth. With a missing ENDIF each open statement gets -1 and
    // reports itself, and Run then goes on with the next procedure.
    while (true) {
      while (TT() == TK_EOL) Next();
      if (TT() == TK_EOF || AtHeader()) return -1;
      int w = EndWord(ends);
      if (w >= 0) return w;
      Statement();
    }
  }

  void Statement() {
    DepthGuard guard(depth_);
    if (depth_ > kMaxDepth) {
      if (!depthReported_) Error(T().pos, "statements nested too deeply");
      depthReported_ = true;
      SkipLine();
      return;
    }
    // Cleared by a statement within the limit, so a run of statements that are too deep gives one
    // message and not one each.
    depthReported_ = false;
    // A statement where the lexer found an error has been reported already.
    for (size_t k = pos_; k < t_.size() && t_[k].type != TK_EOL && t_[k].type != TK_EOF; ++k)
      if (t_[k].type == TK_BAD) {
        SkipLine();
        return;
      }
    const Token& first = T();
    // VSym notes this place for names used as variables, so it must be set before any code of the
    // statement is made.
    stmtPos_ = first.pos;
    Line(first.pos.line);
    // From the first statement on, STATIC, MEMVAR and FIELD no longer declare names for the whole
    // file; Run tests this flag.
    executable_ = true;
    if (first.type == TK_QOUT) {
      Next();
      StOut(first);
      return;
    }
    if (const Command* c = FindCommand()) {
      Next();
      (this->*(c->fn))(first);
      return;
    }
    static const char* kStray[] = {"ENDIF", "ELSE", "ELSEIF", "ENDDO", "ENDCASE", "CASE", "OTHERWISE", "NEXT",
                                   "RECOVER", "END", "ENDSEQUENCE"};
    // An end word gets this far when no enclosing statement list was waiting for it, for example
    // NEXT inside an IF that has not been closed. The EndWord test lets a variable of the same
    // name through.
    for (const char* w : kStray)
      if (Kw(first, w, EndMin(w)) && EndWord({w}) == 0) {
        Error(first.pos, first.text + " without a statement that it ends");
        SkipLine();
        return;
      }
    // An expression statement; "name = value" is an assignment here.
    Expr* term = UnaryTerm();
    if (!term) {
      SkipLine();
      return;
    }
    Expr* e;
    // The first term was read alone because Expression would take this "=" as a comparison.
    // Further right it is one again: x = y = z stores the result of y = z in x.
    if (TT() == TK_EQ) {
      Pos p = T().pos;
      Next();
      Expr* v = Expression();
      if (!v) {
        SkipLine();
        return;
      }
      e = New(NK_ASSIGN, p);
      e->a = term;
      e->b = v;
    } else {
      e = Expression(term);
      if (!e) {
        SkipLine();
        return;
      }
    }
    if (!AtEnd()) {
      Error(T().pos, "unexpected " + T().raw + " after the expression");
      SkipLine();
      return;
    }
    Effect(e);
  }

  Expr* ParseExpr() {
    Expr* e = Expression();
    if (!e) SkipLine();
    return e;
  }

  // A declared name with optional dimensions and initial value:
  // name [ [d1, d2] ] [:= value]
  struct Decl {
    Token name;
    std::vector<Expr*> dims;
    Expr* init = nullptr;
  };
  // Parses the whole list before any code is made. After an error the result is false, but the
  // declarations read so far stay in out, and callers go on with them so that later uses of those
  // names are not reported as undeclared. a[3][4] and a[3, 4] both collect two dimensions.
  bool DeclList(std::vector<Decl>& out, bool allowInit, bool allowDims) {
    while (true) {
      if (TT() != TK_IDENT || T().inner) {
        Error(T().pos, "expected a variable name" + Found());
        SkipLine();
        return false;
      }
      Decl d;
      d.name = T();
      if (d.name.text.size() > xbasm::kMaxNameBytes) d.name.text.resize(xbasm::kMaxNameBytes);
      Next();
      while (allowDims && TT() == TK_LINDEX) {
        Next();
        while (true) {
          Expr* x = Expression();
          if (!x) {
            SkipLine();
            return false;
          }
          d.dims.push_back(x);
          if (TT() == TK_COMMA) {
            Next();
            continue;
          }
          if (!Expect(TK_RBRACKET, "]")) {
            SkipLine();
            return false;
          }
          break;
        }
      }
      if (allowInit && (TT() == TK_ASSIGN || (TT() == TK_EQ))) {
        Next();
        d.init = Expression();
        if (!d.init) {
          SkipLine();
          return false;
        }
      }
      out.push_back(d);
      if (TT() == TK_COMMA) {
        Next();
        continue;
      }
      EndStatement();
      return true;
    }
  }

  void InitValue(const Decl& d) {
    // Callers must make sure that there is a dimension or a value, since init is null without one.
    // For a[3, 4] the sizes 3 and 4 are pushed, followed by ARRAYDIM 2.
    if (!d.dims.empty()) {
      for (Expr* x : d.dims) Push(x);
      Op("ARRAYDIM " + std::to_string(d.dims.size()));
    } else {
      Push(d.init);
    }
  }

  bool CheckNew(const Token& n) {
    if (IndexOf(proc_->formals, n.text) >= 0 || IndexOf(proc_->locals, n.text) >= 0) {
      Error(n.pos, n.text + " is already a local or parameter of " + proc_->name);
      return false;
    }
    return true;
  }

  void StLocal(const Token&) {
    std::vector<Decl> ds;
    DeclList(ds, true, true);
    for (const Decl& d : ds) {
      // Each name is entered before its own value is compiled and before the next declaration, so
      // LOCAL a := 1, b := a + 1 finds a. A local without a value needs no code: it just counts in
      // the procedure's FRAME.
      if (!CheckNew(d.name)) continue;
      proc_->locals.push_back(d.name.text);
      if (d.init || !d.dims.empty()) {
        InitValue(d);
        Op("POPLOCAL " + d.name.text);
      }
    }
  }

  // STATIC inside a procedure (file-wide ones are taken by the top level).
  void StStatic(const Token&) { StaticDecl(false); }

  void StaticDecl(bool fileWide) {
    std::vector<Decl> ds;
    DeclList(ds, true, true);
    for (const Decl& d : ds) {
      // Numbers start at 1 and are shared by file-wide and procedure statics. In the generated
      // code the number is all that is left of the name.
      int k = ++staticCount_;
      if (fileWide) {
        if (fileStatics_.count(d.name.text)) Error(d.name.pos, "static " + d.name.text + " declared twice");
        fileStatics_[d.name.text] = k;
      } else {
        if (!CheckNew(d.name)) continue;
        if (proc_->statics.count(d.name.text)) Error(d.name.pos, "static " + d.name.text + " declared twice");
      }
      if (d.init || !d.dims.empty()) {
        // Initial values are computed once, at start-up, by the module's
        // static initialiser procedure.
        Proc* outer = proc_;
        int saveLabels = labels_;
        (void)saveLabels;
        // The value's code is sent to the initialiser by exchanging proc_ for a while, and
        // initLocals_ tells Resolve whose declarations apply. Both must be put back before the
        // next declaration, or the procedure's own code would end up in the initialiser.
        initLocals_ = fileWide ? &fileScope_ : outer;
        proc_ = &sinit_;
        Line(d.name.pos.line);
        InitValue(d);
        Op("POPSTATIC " + std::to_string(k));
        proc_ = outer;
        initLocals_ = nullptr;
      }
      // The name is entered after its value has been compiled, so the value cannot refer to the
      // new static: in STATIC n := n + 1 the right-hand n is a file-wide one, if there is one.
      if (!fileWide) proc_->statics[d.name.text] = k;
    }
  }

  void MemvarDecl(const char* op) {
    std::vector<Decl> ds;
    DeclList(ds, true, true);
    // One instruction creates all the variables from the symbols pushed below, and the values are
    // stored afterwards one by one. Entering the names in memvars lets later uses resolve without
    // a warning.
    if (ds.empty()) return;
    for (const Decl& d : ds) {
      if (!CheckNew(d.name)) return;
      Op("PUSHSYM " + VSym(d.name.text));
    }
    Op(std::string(op) + " " + std::to_string(ds.size()));
    for (const Decl& d : ds) {
      proc_->memvars.insert(d.name.text);
      if (d.init || !d.dims.empty()) {
        InitValue(d);
        Op("POPMEMVAR " + Sym(d.name.text));
      }
    }
  }

  void StPrivate(const Token&) { MemvarDecl("MPRIVATE"); }
  void StPublic(const Token&) { MemvarDecl("MPUBLIC"); }

  void StParameters(const Token& kw) {
    std::vector<Decl> ds;
    DeclList(ds, false, false);
    if (ds.empty()) return;
    if (!proc_->formals.empty()) {
      Error(kw.pos, "PARAMETERS in a procedure that declares its parameters");
      return;
    }
    if (proc_->paramsStmt) {
      Error(kw.pos, "a second PARAMETERS statement in " + proc_->name);
      return;
    }
    // The names become memvars, but the arguments still arrive in the frame. This count makes
    // ProcText set aside as many slots under made-up names, which is also why the statement cannot
    // be joined with parameters in the header.
    proc_->paramsStmt = int(ds.size());
    for (const Decl& d : ds) {
      if (!CheckNew(d.name)) return;
      Op("PUSHSYM " + VSym(d.name.text));
      proc_->memvars.insert(d.name.text);
    }
    Op("MPARAMETERS " + std::to_string(ds.size()));
  }

  void StMemvar(const Token&) {
    std::vector<Decl> ds;
    DeclList(ds, false, false);
    for (const Decl& d : ds) proc_->memvars.insert(d.name.text);
  }

  void FieldDecl(Proc* into) {
    // The names are collected first because IN alias stands behind them and applies to them all. A
    // null into means the declaration is for the whole file.
    std::vector<Token> names;
    while (true) {
      if (TT() != TK_IDENT || T().inner) {
        Error(T().pos, "expected a field name" + Found());
        SkipLine();
        return;
      }
      names.push_back(T());
      Next();
      if (TT() == TK_COMMA) {
        Next();
        continue;
      }
      break;
    }
    std::string alias;
    if (Kw(T(), "IN", 2)) {
      Next();
      if (TT() != TK_IDENT) {
        Error(T().pos, "expected an alias after IN" + Found());
        SkipLine();
        return;
      }
      alias = T().text;
      Next();
    }
    EndStatement();
    for (const Token& n : names) (into ? into->fields : fileFields_)[n.text] = alias;
  }

  void StField(const Token&) { FieldDecl(proc_); }

  void StIf(const Token& kw) {
    Expr* c = ParseExpr();
    EndStatement();
    // endL is the end of the whole statement, nextL the place where a false condition goes. With
    // IF a, ELSEIF b, a false a jumps to the first nextL, where b is tested with a new nextL; each
    // branch that has run jumps to endL.
    std::string endL = NewLabel();
    std::string nextL = NewLabel();
    if (c) JumpIf(c, false, nextL);
    while (true) {
      int w = Statements({"ELSEIF", "ELSE", "ENDIF", "END"});
      if (w < 0) {
        Error(kw.pos, "IF without ENDIF");
        break;
      }
      if (w == 0) {  // ELSEIF cond
        Next();
        Op("JUMP " + endL);
        B().Label(nextL);
        nextL = NewLabel();
        // Placing the label cleared the marked line, so the condition of ELSEIF gets its own LINE
        // and a run-time error in it is shown there.
        Line(T().pos.line);
        Expr* c2 = ParseExpr();
        EndStatement();
        if (c2) JumpIf(c2, false, nextL);
        continue;
      }
      if (w == 1) {
        Next();
        SkipLine();
        Op("JUMP " + endL);
        B().Label(nextL);
        // After ELSE there is no further branch. The empty string tells the end of the method that
        // this label is already placed; without an ELSE a false condition has to land there.
        nextL.clear();
        int w2 = Statements({"ENDIF", "END"});
        if (w2 < 0) {
          Error(kw.pos, "IF without ENDIF");
          break;
        }
        Next();
        SkipLine();
        break;
      }
      Next();
      SkipLine();
      break;
    }
    if (!nextL.empty()) B().Label(nextL);
    B().Label(endL);
  }

  void LoopBody(const std::string& top, const std::string& exit, const std::vector<const char*>& ends,
                const char* what, const Pos& where) {
    // The depth of sequences is noted on entry, so that EXIT and LOOP can tell which ones were
    // opened inside the loop. The first word in ends is the one the error message names.
    proc_->loops.push_back(Loop{top, exit, proc_->seqDepth});
    int w = Statements(ends);
    proc_->loops.pop_back();
    if (w < 0) {
      Error(where, std::string(what) + " without " + ends[0]);
      return;
    }
    Next();
    SkipLine();
  }

  void While(const Token& kw) {
    Expr* c = ParseExpr();
    EndStatement();
    std::string top = NewLabel(), exit = NewLabel();
    // The statement's own LINE is not needed: the loop head sets it.
    if (!B().lines.empty() && B().lines.back() == "  LINE " + std::to_string(MarkedLine(kw.pos.line))) B().lines.pop_back();
    B().Label(top);
    // Stands behind the top label, so it runs on each pass, also when LOOP jumps back. The
    // condition follows it, so the body may run no times at all.
    Op("LOOPHOOK");
    Line(kw.pos.line);
    if (c) JumpIf(c, false, exit);
    LoopBody(top, exit, {"ENDDO", "END"}, "DO WHILE", kw.pos);
    Op("JUMP " + top);
    B().Label(exit);
  }

  void StWhile(const Token& kw) { While(kw); }

  void StDo(const Token& kw) {
    if (Kw(T(), "WHILE")) {
      Next();
      While(kw);
      return;
    }
    // CASE counts as the keyword just at the end of the line. DO case WITH x therefore calls a
    // procedure named CASE.
    if (Kw(T(), "CASE") && (TT(1) == TK_EOL || TT(1) == TK_EOF)) {
      Next();
      EndStatement();
      DoCase(kw.pos);
      return;
    }
    // DO proc [WITH args]: variables are passed by reference.
    if (TT() != TK_IDENT || T().inner) {
      Error(T().pos, "expected a procedure name after DO" + Found());
      SkipLine();
      return;
    }
    std::string name = T().text.size() > xbasm::kMaxNameBytes ? T().text.substr(0, xbasm::kMaxNameBytes) : T().text;
    Next();
    std::vector<Expr*> args;
    if (Kw(T(), "WITH")) {
      Next();
      while (true) {
        Expr* a;
        if (TT() == TK_COMMA) {
          a = New(NK_NIL, T().pos);
        } else {
          a = Argument();
          if (!a) {
            SkipLine();
            return;
          }
        }
        // Just a bare name becomes a reference. (x) is a list node and stays a value, which lets a
        // program protect its variable; an array element or any other expression is passed by
        // value too.
        if (a->kind == NK_NAME && !a->prefix) a->kind = NK_REFNAME;
        args.push_back(a);
        if (TT() == TK_COMMA) {
          Next();
          continue;
        }
        break;
      }
    }
    EndStatement();
    Op("PUSHSYMNIL " + Sym(name));
    for (Expr* a : args) {
      if (a->kind == NK_REFNAME) {
        Var v = Resolve(a->text, a->pos);
        if (v.kind == Var::FIELD) {  // a field goes by value
          PushVar(v);
          continue;
        }
      }
      Push(a);
    }
    Op("DO " + std::to_string(args.size()));
  }

  void DoCase(const Pos& where) {
    // nextL is empty until the first CASE, when there is no earlier branch to leave and so no jump
    // to the end is written. From then on each CASE closes the branch before it and opens its own
    // label for a false condition.
    std::string endL = NewLabel();
    std::string nextL;
    while (TT() == TK_EOL) Next();
    bool other = false;
    while (true) {
      int w = Statements({"CASE", "OTHERWISE", "ENDCASE", "END"});
      if (w < 0) {
        Error(where, "DO CASE without ENDCASE");
        break;
      }
      if (w == 0 || w == 1) {
        if (other) {
          Error(T().pos, std::string(w == 0 ? "CASE" : "OTHERWISE") + " after OTHERWISE");
        }
        const Token& kwt = T();
        Next();
        if (!nextL.empty()) {
          Op("JUMP " + endL);
          B().Label(nextL);
        }
        nextL = NewLabel();
        Line(kwt.pos.line);
        if (w == 0) {
          Expr* c = ParseExpr();
          EndStatement();
          if (c) JumpIf(c, false, nextL);
        } else {
          EndStatement();
          other = true;
        }
        continue;
      }
      Next();
      SkipLine();
      break;
    }
    if (!nextL.empty()) B().Label(nextL);
    B().Label(endL);
  }

  // Finds the sign of a step that is a literal: -2 is a negation over a number and gives -1. Zero
  // counts as positive, so STEP 0 compares with LE. Anything else, even (2) in parentheses,
  // returns false and is tested at run time.
  static bool ConstSign(Expr* e, int& sign) {
    if (e->kind == NK_NEGATE) {
      if (!ConstSign(e->a, sign)) return false;
      sign = -sign;
      return true;
    }
    if (e->kind == NK_ZERO || e->kind == NK_ONE || e->kind == NK_WORD || e->kind == NK_INT) {
      sign = 1;
      return true;
    }
    if (e->kind == NK_DOUBLE) {
      sign = e->number < 0 ? -1 : 1;
      return true;
    }
    return false;
  }

  void StFor(const Token& kw) {
    // FOR v := start TO limit [STEP step]
    Expr* var = UnaryTerm();
    // A single term is read, because Expression would take the "=" in FOR i = 1 TO 5 as a
    // comparison.
    if (!var) {
      SkipLine();
      return;
    }
    if (var->kind != NK_NAME || var->prefix) {
      Error(var->pos, "FOR needs a variable");
      SkipLine();
      return;
    }
    if (TT() != TK_ASSIGN && TT() != TK_EQ) {
      Error(T().pos, "expected := after the FOR variable" + Found());
      SkipLine();
      return;
    }
    Next();
    Expr* start = Expression();
    if (!start) {
      SkipLine();
      return;
    }
    if (!Kw(T(), "TO", 2)) {
      Error(T().pos, "expected TO" + Found());
      SkipLine();
      return;
    }
    Next();
    Expr* limit = Expression();
    if (!limit) {
      SkipLine();
      return;
    }
    Expr* step = nullptr;
    if (Kw(T(), "STEP")) {
      Next();
      step = Expression();
      if (!step) {
        SkipLine();
        return;
      }
    }
    EndStatement();
    Var v = Resolve(var->text, var->pos);
    // The start is stored once, before the top label. The limit and the step are compiled inside
    // the loop and evaluated again on each pass, so a change to them in the body takes effect.
    Push(start);
    PopVar(v);
    std::string top = NewLabel(), cont = NewLabel(), exit = NewLabel();
    B().Label(top);
    B().lastLine = MarkedLine(kw.pos.line);  // every way in has set the FOR line
    Op("LOOPHOOK");
    int sign = 1;
    bool known = !step || ConstSign(step, sign);
    // With the direction known, one comparison is enough: no step or a positive one continues
    // while the variable is <= the limit, STEP -1 while it is >= the limit.
    if (known) {
      PushVar(v);
      Push(limit);
      Op(sign >= 0 ? "LE" : "GE");
    } else {
      // The sign is known just at run time, so the step itself is tested first and picks the
      // comparison. Both ways reach the test label with one logical value, which the JUMPFALSE
      // below takes.
      std::string neg = NewLabel(), test = NewLabel();
      Push(step);
      Op("ZERO");
      Op("GE");
      Op("JUMPFALSE " + neg);
      PushVar(v);
      Push(limit);
      Op("LE");
      Op("JUMP " + test);
      B().Label(neg);
      PushVar(v);
      Push(limit);
      Op("GE");
      B().Label(test);
    }
    Op("JUMPFALSE " + exit);
    // LOOP goes to cont and not to top, so that it still adds the step. EXIT jumps past the
    // addition and leaves the variable as it is.
    proc_->loops.push_back(Loop{cont, exit, proc_->seqDepth});
    int w = Statements({"NEXT", "ENDFOR", "END"});
    proc_->loops.pop_back();
    if (w < 0) {
      Error(kw.pos, "FOR without NEXT");
    } else {
      Next();
      SkipLine();
    }
    // The addition comes before the next test, so FOR i := 1 TO 3 ends with i = 4. Line() puts the
    // FOR line back before the jump, which is what allows the head of the loop to go without a
    // marker.
    B().Label(cont);
    Line(kw.pos.line);
    PushVar(v);
    if (step) {
      Push(step);
      Op("PLUS");
    } else {
      Op("ONE");
      Op("PLUS");
    }
    PopVar(v);
    Op("JUMP " + top);
    B().Label(exit);
  }

  void StBegin(const Token& kw) {
    if (!Kw(T(), "SEQUENCE")) {
      Error(T().pos, "expected SEQUENCE after BEGIN" + Found());
      SkipLine();
      return;
    }
    Next();
    EndStatement();
    // SEQBEGIN names the place where a BREAK goes on. The normal way closes the sequence with
    // SEQEND and jumps over the recovery code. Without RECOVER both labels end up at the same
    // place, so a BREAK simply continues after END.
    std::string rec = NewLabel(), endL = NewLabel();
    Op("SEQBEGIN " + rec);
    ++proc_->seqDepth;
    if (proc_->seqDepth > 15) Error(kw.pos, "more than 15 nested BEGIN SEQUENCE");
    int w = Statements({"RECOVER", "ENDSEQUENCE", "END"});
    // Lowered before RECOVER is compiled: its statements stand outside the sequence, so a RETURN
    // or EXIT among them must not write a SEQEND for it.
    --proc_->seqDepth;
    Op("SEQEND");
    Op("JUMP " + endL);
    B().Label(rec);
    if (w == 0) {
      Line(T().pos.line);
      Next();
      if (Kw(T(), "USING")) {
        Next();
        if (TT() != TK_IDENT || T().inner) {
          Error(T().pos, "expected a variable after USING" + Found());
          SkipLine();
        } else {
          Var v = Resolve(T().text, T().pos);
          Next();
          Op("PUSHRETVAL");
          PopVar(v);
        }
      }
      EndStatement();
      w = Statements({"ENDSEQUENCE", "END"});
      // This list numbers its words differently from the first one. From here on just the sign
      // matters, negative meaning that the end was missing.
      if (w >= 0) w = 1;
    }
    if (w < 0) {
      Error(kw.pos, "BEGIN SEQUENCE without END");
    } else {
      Next();
      SkipLine();
    }
    B().Label(endL);
  }

  void LeaveSequences(int downTo) {
    // Writes one SEQEND for each sequence opened since downTo: from depth 3 out of a loop begun at
    // depth 1, two. seqDepth itself is not changed, because the statements that follow in the
    // source are still inside.
    for (int i = proc_->seqDepth; i > downTo; --i) Op("SEQEND");
  }

  void StExit(const Token& kw) {
    EndStatement();
    if (proc_->loops.empty()) {
      Error(kw.pos, "EXIT outside a loop");
      return;
    }
    LeaveSequences(proc_->loops.back().seqDepth);
    Op("JUMP " + proc_->loops.back().exit);
  }

  void StLoop(const Token& kw) {
    EndStatement();
    if (proc_->loops.empty()) {
      Error(kw.pos, "LOOP outside a loop");
      return;
    }
    LeaveSequences(proc_->loops.back().seqDepth);
    Op("JUMP " + proc_->loops.back().top);
  }

  void StReturn(const Token&) {
    if (AtEnd()) {
      LeaveSequences(0);
      Op("NIL");
      Op("POPRETVAL");
      Op("ENDPROC");
      return;
    }
    Expr* e = ParseExpr();
    EndStatement();
    if (!e) return;
    // The value is computed while the sequences are still open, so a BREAK inside RETURN f()
    // reaches this procedure's own RECOVER. They are closed after the value has been put away,
    // just before ENDPROC.
    Push(e);
    Op("POPRETVAL");
    LeaveSequences(0);
    Op("ENDPROC");
  }

  void StBreak(const Token&) {
    if (AtEnd()) {
      Op("NIL");
    } else {
      Expr* e = ParseExpr();
      EndStatement();
      if (!e) return;
      Push(e);
    }
    Op("BREAK");
  }

  void StQuit(const Token&) {
    EndStatement();
    Op("PUSHSYMNIL " + Sym("__QUIT"));
    Op("DO 0");
  }

  // ---- database commands ------------------------------------------------------------
  // Each command compiles to the calls of the run-time's database functions
  // that a program would make by hand (docs/xbase.md lists them): a scope or
  // condition becomes codeblocks given to DBEVALSCOPE or DBLOCATE; a
  // condition's source text goes with it where the function keeps one
  // (index keys, filters, relations).

  Expr* Nil(const Pos& p) { return New(NK_NIL, p); }
  Expr* Logical(bool v, const Pos& p) {
    Expr* e = New(NK_LOGICAL, p);
    e->value = v;
    return e;
  }
  Expr* Str(const std::string& text, const Pos& p) {
    if (text.empty()) return New(NK_NULLSTR, p);
    Expr* e = New(NK_STRING, p);
    e->text = text;
    return e;
  }
  // For small numbers that are not negative. It picks the same kinds as NumberLiteral, so 0 and 1
  // get their short instructions.
  Expr* Num(int v, const Pos& p) {
    Expr* e = New(v == 0 ? NK_ZERO : v == 1 ? NK_ONE : NK_WORD, p);
    e->value = v;
    return e;
  }
  // name must be in capitals, as the lexer's keywords are. opcode stays 0 because the reserved
  // functions are not looked up, so the result is a real call by name. NILs in the middle are
  // kept, since they hold the places of later arguments.
  Expr* CallOf(const char* name, std::vector<Expr*> args, const Pos& p) {
    // Trailing NILs are left out: the function sees them as absent.
    while (!args.empty() && args.back()->kind == NK_NIL) args.pop_back();
    Expr* e = New(NK_CALL, p);
    e->text = name;
    e->list = std::move(args);
    return e;
  }
  void DoCall(const char* name, std::vector<Expr*> args, const Pos& p) { Effect(CallOf(name, std::move(args), p)); }
  Expr* BlockOf(std::vector<Expr*> body, const Pos& p) {
    Expr* b = New(NK_BLOCK, p);
    b->list = std::move(body);
    return b;
  }
  Expr* BlockOrNil(Expr* e, const Pos& p) { return e ? BlockOf({e}, e->pos) : Nil(p); }
  Expr* TextOrNil(Expr* e, const std::string& text, const Pos& p) { return e ? Str(text, e->pos) : Nil(p); }

  // The source text of tokens [from, to), with one blank where blanks stood.
  std::string SourceText(size_t from, size_t to) const {
    // Built from raw, so the spelling is that of the source. Any run of blanks between two tokens
    // becomes one, and blanks before the first token are dropped.
    std::string s;
    for (size_t k = from; k < to && k < t_.size(); ++k) {
      if (k > from && t_[k].spaced) s += ' ';
      s += t_[k].raw;
    }
    return s;
  }

  // An expression and its source text.
  Expr* TextExpr(std::string& text) {
    size_t from = pos_;
    Expr* e = Expression();
    if (e) text = SourceText(from, pos_);
    return e;
  }

  // A name written in a command (a file, an alias, an area or a driver):
  // "text", (expression), &variable (its value), a name holding "&"
  // (expanded at run time), or the name as written. A file name may run on
  // over . / : - and digits while no blank separates them (use quotes for
  // names with other characters); an alias or driver name is upper-cased; a
  // number is an area number.
  Expr* NameArg(const char* what, bool file) {
    const Token& t = T();
    Pos p = t.pos;
    switch (t.type) {
      // The node stays an expression whose value is used at run time. So USE (cust) opens the file
      // named by the variable cust, while USE cust opens a file called cust.
      case TK_LPAREN: {
        Expr* e = Primary(false);
        return e;
      }
      case TK_STRING:
        Next();
        return Str(t.text, p);
      case TK_NUMBER:
        if (!file) {
          Next();
          return NumberLiteral(t);
        }
        break;
      case TK_MACRO: {
        Next();
        if (TT() != TK_IDENT || T().inner) {
          Error(T().pos, "expected a variable name after &" + Found());
          return nullptr;
        }
        Expr* e = New(NK_NAME, T().pos);
        e->text = T().text;
        Next();
        if (TT() == TK_DOT && !T().spaced) Next();
        return e;
      }
      case TK_IDENT:
        if (t.inner) {
          Next();
          return Str(t.text, p);
        }
        if (!file) {
          Next();
          return Str(t.text, p);
        }
        break;
      default:
        break;
    }
    if (file && (t.type == TK_IDENT || t.type == TK_NUMBER || t.type == TK_DOT || t.type == TK_DIV)) {
      std::string name;
      // raw keeps upper and lower case as written. USE data/cust.dbf NEW joins tokens up to the
      // blank into data/cust.dbf, and NEW is left for the caller.
      do {
        name += T().raw;
        Next();
      } while (!T().spaced && (TT() == TK_IDENT || TT() == TK_NUMBER || TT() == TK_DOT || TT() == TK_DIV ||
                               TT() == TK_MINUS || TT() == TK_SEND) &&
               !T().inner);
      return Str(name, p);
    }
    Error(p, std::string("expected ") + what + Found());
    return nullptr;
  }

  // The scope and conditions of a command: ALL, NEXT n, RECORD n, REST,
  // FOR cond, WHILE cond, in any order, each once.
  struct Scope {
    // The clauses read so far; null or false means not given. Any() decides how REPLACE, DELETE
    // and RECALL work: without a clause they act on the current record at once, with one they go
    // through DBEVALSCOPE.
    Expr* forE = nullptr;
    Expr* whileE = nullptr;
    Expr* next = nullptr;
    Expr* record = nullptr;
    bool rest = false, all = false;
    std::string forText, whileText;
    bool Any() const { return forE || whileE || next || record || rest || all; }
  };

  // Reads one clause of a scope if one stands here: 1 read, 0 none, -1 an
  // error (reported, the rest of the statement skipped).
  int ScopeClause(Scope& s, const char* cmd) {
    const Token& t = T();
    auto twice = [&](const char* w) {
      Error(t.pos, std::string(w) + " given twice in " + cmd);
      SkipLine();
      return -1;
    };
    auto scopeTwice = [&]() {
      Error(t.pos, std::string("a second scope (ALL, NEXT, RECORD, REST) in ") + cmd);
      SkipLine();
      return -1;
    };
    // ALL, NEXT, RECORD and REST exclude one another, so one flag covers them. FOR and WHILE are
    // checked for themselves and may stand next to any of the four.
    bool hasScope = s.next || s.record || s.rest || s.all;
    if (Kw(t, "FOR", 3)) {
      if (s.forE) return twice("FOR");
      Next();
      s.forE = TextExpr(s.forText);
      if (!s.forE) {
        SkipLine();
        return -1;
      }
      return 1;
    }
    if (Kw(t, "WHILE")) {
      if (s.whileE) return twice("WHILE");
      Next();
      s.whileE = TextExpr(s.whileText);
      if (!s.whileE) {
        SkipLine();
        return -1;
      }
      return 1;
    }
    if (Kw(t, "ALL", 3) || Kw(t, "REST")) {
      if (hasScope) return scopeTwice();
      (Kw(t, "ALL", 3) ? s.all : s.rest) = true;
      Next();
      return 1;
    }
    if (Kw(t, "NEXT") || Kw(t, "RECORD")) {
      if (hasScope) return scopeTwice();
      bool next = Kw(t, "NEXT");
      Next();
      if (AtEnd()) {
        Error(T().pos, std::string("expected a number after ") + (next ? "NEXT" : "RECORD") + Found());
        return -1;
      }
      Expr* e = Expression();
      if (!e) {
        SkipLine();
        return -1;
      }
      (next ? s.next : s.record) = e;
      return 1;
    }
    return 0;
  }

  // Reads scope clauses to the end of the statement; false after an error.
  bool ScopeToEnd(Scope& s, const char* cmd) {
    while (!AtEnd()) {
      int r = ScopeClause(s, cmd);
      if (r < 0) return false;
      if (r == 0) {
        Error(T().pos, "unexpected " + T().raw + " in " + cmd);
        SkipLine();
        return false;
      }
    }
    return true;
  }

  // DBEVALSCOPE(block, for, while, next, record, rest); ALL with WHILE
  // starts from the first record.
  void EvalScope(Expr* block, const Scope& s, const Pos& p) {
    if (s.all && s.whileE) DoCall("DBFIRST", {}, p);
    // The conditions go as codeblocks because they have to be evaluated anew for each record. The
    // numbers for NEXT and RECORD are plain values, computed once before the call.
    DoCall("DBEVALSCOPE",
           {block, BlockOrNil(s.forE, p), BlockOrNil(s.whileE, p), s.next ? s.next : Nil(p),
            s.record ? s.record : Nil(p), s.rest ? Logical(true, p) : Nil(p)},
           p);
  }

  // USE [file [ALIAS a] [VIA driver] [NEW] [SHARED | EXCLUSIVE] [READONLY]
  //      [INDEX f1 [, f2 ...]]]
  void StUse(const Token& kw) {
    if (AtEnd()) {
      DoCall("DBSHUTAREA", {}, kw.pos);
      return;
    }
    Expr* file = NameArg("a table's file name", true);
    if (!file) return SkipLine();
    Expr *alias = nullptr, *driver = nullptr, *shared = nullptr;
    bool isNew = false, readOnly = false;
    std::vector<Expr*> indexes;
    while (!AtEnd()) {
      const Token& t = T();
      // Each option is accepted while it has not been given yet. A second ALIAS or NEW therefore
      // matches no branch and ends in the "unexpected" error below.
      if (Kw(t, "ALIAS") && !alias) {
        Next();
        if (!(alias = NameArg("an alias after ALIAS", false))) return SkipLine();
      } else if (Kw(t, "VIA", 3) && !driver) {
        Next();
        if (!(driver = NameArg("a driver name after VIA", false))) return SkipLine();
      } else if (Kw(t, "NEW", 3) && !isNew) {
        Next();
        isNew = true;
      } else if ((Kw(t, "SHARED") || Kw(t, "EXCLUSIVE")) && !shared) {
        // Stays null when neither word is written and is then passed as NIL, so the function can
        // tell "nothing said" from EXCLUSIVE, which passes .F.
        shared = Logical(Kw(t, "SHARED"), t.pos);
        Next();
      } else if (Kw(t, "READONLY") && !readOnly) {
        Next();
        readOnly = true;
      } else if (Kw(t, "INDEX") && indexes.empty()) {
        Next();
        while (true) {
          Expr* f = NameArg("an index file name after INDEX", true);
          if (!f) return SkipLine();
          indexes.push_back(f);
          if (TT() != TK_COMMA) break;
          Next();
        }
      } else {
        Error(t.pos, "unexpected " + t.raw + " in USE");
        return SkipLine();
      }
    }
    DoCall("DBOPENAREA",
           {Logical(isNew, kw.pos), driver ? driver : Nil(kw.pos), file, alias ? alias : Nil(kw.pos),
            shared ? shared : Nil(kw.pos), readOnly ? Logical(true, kw.pos) : Nil(kw.pos)},
           kw.pos);
    if (!indexes.empty()) {
      // The indexes are opened only when the table is (an open refused
      // for sharing leaves NETERR() set and the area free).
      std::string skip = NewLabel();
      JumpIf(CallOf("DBINUSE", {}, kw.pos), false, skip);
      DoCall("DBOPENINDEX", indexes, kw.pos);
      B().Label(skip);
    }
  }

  // SELECT area | alias | (expression)
  void StSelect(const Token& kw) {
    Expr* a = NameArg("an area number or alias after SELECT", false);
    if (!a) return SkipLine();
    EndStatement();
    DoCall("DBPICKAREA", {a}, kw.pos);
  }

  // CLOSE [ALL | DATABASES | INDEXES | alias]
  void StClose(const Token& kw) {
    if (AtEnd()) {
      DoCall("DBSHUTAREA", {}, kw.pos);
      return;
    }
    if (Kw(T(), "ALL", 3) || Kw(T(), "DATABASES")) {
      Next();
      EndStatement();
      DoCall("DBCLOSEALL", {}, kw.pos);
      return;
    }
    if (Kw(T(), "INDEXES")) {
      Next();
      EndStatement();
      DoCall("DBCLOSEINDEXES", {}, kw.pos);
      return;
    }
    InArea("CLOSE", CallOf("DBSHUTAREA", {}, kw.pos), kw.pos);
  }

  // alias->(call) for the commands that name an area.
  void InArea(const char* cmd, Expr* call, const Pos& p) {
    Expr* a = NameArg((std::string("an alias after ") + cmd).c_str(), false);
    if (!a) return SkipLine();
    EndStatement();
    Expr* e = New(NK_ALIASED, p);
    // A plain name becomes the alias itself: CLOSE cust compiles as CUST->(DBSHUTAREA()). A
    // number, a variable or a text with "&" goes into parentheses, where its value is worked out
    // at run time.
    if (a->kind == NK_STRING && !a->inner && a->text.find('&') == std::string::npos) {
      Expr* n = New(NK_NAME, a->pos);
      n->text = a->text;
      e->a = n;
    } else {
      Expr* l = New(NK_LIST, a->pos);
      l->list.push_back(a);
      e->a = l;
    }
    Expr* body = New(NK_LIST, p);
    body->list.push_back(call);
    e->b = body;
    e->flag1 = true;
    Effect(e);
  }

  // GO TOP | BOTTOM | n, GOTO n
  void StGo(const Token& kw) {
    if (Kw(T(), "TOP", 3) || Kw(T(), "BOTTOM")) {
      bool top = Kw(T(), "TOP", 3);
      Next();
      EndStatement();
      DoCall(top ? "DBFIRST" : "DBLAST", {}, kw.pos);
      return;
    }
    if (AtEnd()) {
      Error(T().pos, "expected TOP, BOTTOM or a record number after " + kw.raw + Found());
      return;
    }
    Expr* n = ParseExpr();
    if (!n) return;
    EndStatement();
    DoCall("DBJUMP", {n}, kw.pos);
  }

  // SKIP [n] [ALIAS a]
  void StSkip(const Token& kw) {
    Expr* n = nullptr;
    if (!AtEnd() && !Kw(T(), "ALIAS")) {
      if (!(n = ParseExpr())) return;
    }
    Expr* call = CallOf("DBMOVE", n ? std::vector<Expr*>{n} : std::vector<Expr*>{}, kw.pos);
    if (Kw(T(), "ALIAS")) {
      Next();
      InArea("SKIP ALIAS", call, kw.pos);
      return;
    }
    EndStatement();
    Effect(call);
  }

  // SEEK key [SOFTSEEK] [LAST]
  void StSeek(const Token& kw) {
    if (AtEnd()) {
      Error(T().pos, "expected a key after SEEK" + Found());
      return;
    }
    Expr* key = ParseExpr();
    if (!key) return;
    bool soft = false, last = false;
    while (!AtEnd()) {
      if (Kw(T(), "SOFTSEEK") && !soft) {
        soft = true;
      } else if (Kw(T(), "LAST") && !last) {
        last = true;
      } else {
        Error(T().pos, "unexpected " + T().raw + " in SEEK");
        return SkipLine();
      }
      Next();
    }
    DoCall("DBFINDKEY", {key, soft ? Logical(true, kw.pos) : Nil(kw.pos), last ? Logical(true, kw.pos) : Nil(kw.pos)},
           kw.pos);
  }

  // FIND text: the rest of the statement as written, "text", &variable or
  // (expression).
  void StFind(const Token& kw) {
    if (AtEnd()) {
      Error(T().pos, "expected a key after FIND" + Found());
      return;
    }
    Expr* key;
    if (TT() == TK_STRING || TT() == TK_LPAREN || TT() == TK_MACRO) {
      key = NameArg("a key after FIND", false);
      if (!key) return SkipLine();
      EndStatement();
    } else {
      // Without quotes the rest of the line is the key itself: FIND Smith looks for the text
      // Smith, not for the value of a variable of that name. SkipLine moves to the end, and the
      // tokens passed over are put together again.
      size_t from = pos_;
      SkipLine();
      key = Str(SourceText(from, pos_), kw.pos);
    }
    DoCall("DBFINDKEY", {key}, kw.pos);
  }

  // LOCATE [FOR cond] [WHILE cond] [scope], CONTINUE
  void StLocate(const Token& kw) {
    Scope s;
    if (!ScopeToEnd(s, "LOCATE")) return;
    if (s.all && s.whileE) DoCall("DBFIRST", {}, kw.pos);
    // No block of work is passed, unlike with DBEVALSCOPE, since the command just moves to a
    // record. The FOR condition goes twice, as a block and as its source text.
    DoCall("DBLOCATE",
           {BlockOrNil(s.forE, kw.pos), BlockOrNil(s.whileE, kw.pos), s.next ? s.next : Nil(kw.pos),
            s.record ? s.record : Nil(kw.pos), s.rest ? Logical(true, kw.pos) : Nil(kw.pos),
            TextOrNil(s.forE, s.forText, kw.pos)},
           kw.pos);
  }

  // The commands without arguments.
  void Plain(const Token& kw, const char* fn) {
    EndStatement();
    DoCall(fn, {}, kw.pos);
  }
  void StContinue(const Token& kw) { Plain(kw, "DBCONTINUE"); }
  void StPack(const Token& kw) { Plain(kw, "DBPURGE"); }
  void StZap(const Token& kw) { Plain(kw, "DBEMPTY"); }
  void StCommit(const Token& kw) { Plain(kw, "DBFLUSHALL"); }
  void StReindex(const Token& kw) { Plain(kw, "DBREINDEX"); }

  // UNLOCK [ALL]
  void StUnlock(const Token& kw) {
    bool all = Kw(T(), "ALL", 3);
    if (all) Next();
    Plain(kw, all ? "DBFREEALLLOCKS" : "DBFREELOCKS");
  }

  // APPEND BLANK
  void StAppend(const Token& kw) {
    if (!Kw(T(), "BLANK")) {
      Error(T().pos, "expected BLANK after APPEND" + Found());
      return SkipLine();
    }
    Next();
    Plain(kw, "DBADDREC");
  }

  // A field named in a command: FIELD->name unless an alias is written.
  Expr* FieldTarget() {
    // A bare name becomes FIELD->name, so REPLACE writes to the field even when a local has the
    // same name. cust->name is kept as written, while an alias with a parenthesised right side is
    // refused.
    Expr* t = UnaryTerm();
    if (!t) return nullptr;
    if (t->kind == NK_NAME && !t->prefix) {
      Expr* f = New(NK_ALIASED, t->pos);
      Expr* a = New(NK_NAME, t->pos);
      a->text = "FIELD";
      f->a = a;
      f->b = t;
      return f;
    }
    if (t->kind == NK_ALIASED && !t->flag1) return t;
    Error(t->pos, "expected a field name");
    return nullptr;
  }

  // REPLACE f WITH v [, f2 WITH v2 ...] [scope]
  void StReplace(const Token& kw) {
    std::vector<Expr*> assigns;
    Scope s;
    // REPLACE ALL f WITH v: the scope may also come first.
    if ((Kw(T(), "ALL", 3) || Kw(T(), "REST")) && !Kw(T(1), "WITH") && TT(1) != TK_ALIAS) {
      if (ScopeClause(s, "REPLACE") < 0) return;
    }
    while (true) {
      Expr* f = FieldTarget();
      if (!f) return SkipLine();
      if (!Kw(T(), "WITH")) {
        Error(T().pos, "expected WITH after the field" + Found());
        return SkipLine();
      }
      Next();
      Expr* v = Expression();
      if (!v) return SkipLine();
      Expr* a = New(NK_ASSIGN, f->pos);
      a->a = f;
      a->b = v;
      assigns.push_back(a);
      if (TT() != TK_COMMA) break;
      Next();
    }
    if (!ScopeToEnd(s, "REPLACE")) return;
    // Without a scope the assignments run in place. With one they become the expressions of a
    // single block: REPLACE price WITH 5 FOR qty > 0 turns into DBEVALSCOPE({|| FIELD->PRICE :=
    // 5}, {|| QTY > 0}).
    if (!s.Any()) {
      for (Expr* a : assigns) Effect(a);
      return;
    }
    EvalScope(BlockOf(assigns, kw.pos), s, kw.pos);
  }

  // DELETE and RECALL [scope]
  void Marks(const Token& kw, const char* fn, const char* cmd) {
    Scope s;
    if (!ScopeToEnd(s, cmd)) return;
    if (!s.Any()) {
      DoCall(fn, {}, kw.pos);
      return;
    }
    EvalScope(BlockOf({CallOf(fn, {}, kw.pos)}, kw.pos), s, kw.pos);
  }
  void StDelete(const Token& kw) { Marks(kw, "DBMARKDEL", "DELETE"); }
  void StRecall(const Token& kw) { Marks(kw, "DBUNMARKDEL", "RECALL"); }

  // INDEX ON key TO file [UNIQUE] [DESCENDING] [FOR cond]
  void StIndex(const Token& kw) {
    if (!Kw(T(), "ON", 2)) {
      Error(T().pos, "expected ON after INDEX" + Found());
      return SkipLine();
    }
    Next();
    std::string keyText;
    if (AtEnd()) {
      Error(T().pos, "expected a key expression after INDEX ON" + Found());
      return;
    }
    Expr* key = TextExpr(keyText);
    if (!key) return SkipLine();
    if (!Kw(T(), "TO", 2)) {
      Error(T().pos, "expected TO after the key expression" + Found());
      return SkipLine();
    }
    Next();
    Expr* file = NameArg("an index file name after TO", true);
    if (!file) return SkipLine();
    bool unique = false, descending = false;
    Expr* forE = nullptr;
    std::string forText;
    while (!AtEnd()) {
      const Token& t = T();
      if (Kw(t, "UNIQUE") && !unique) {
        Next();
        unique = true;
      } else if (Kw(t, "DESCENDING") && !descending) {
        Next();
        descending = true;
      } else if (Kw(t, "FOR", 3) && !forE) {
        Next();
        if (!(forE = TextExpr(forText))) return SkipLine();
      } else {
        Error(t.pos, "unexpected " + t.raw + " in INDEX");
        return SkipLine();
      }
    }
    Pos p = kw.pos;
    // The key and the FOR condition each go as source text and as a block. The arguments count by
    // position: the NILs in the middle hold places, and descending is the eleventh. CallOf drops
    // the NILs at the end, so a plain index passes three.
    DoCall("DBMAKEINDEX",
           {file, Str(keyText, p), BlockOf({key}, p), unique ? Logical(true, p) : Nil(p), Nil(p),
            TextOrNil(forE, forText, p), BlockOrNil(forE, p), Nil(p), Nil(p), Nil(p),
            descending ? Logical(true, p) : Nil(p)},
           p);
  }

  // The value of a settings switch: ON, OFF or (expression).
  Expr* OnOff(const char* what) {
    if (Kw(T(), "ON", 2) || Kw(T(), "OFF", 3)) {
      Expr* e = Logical(Kw(T(), "ON", 2), T().pos);
      Next();
      return e;
    }
    if (TT() == TK_LPAREN) return Primary(false);
    Error(T().pos, std::string("expected ON, OFF or (expression) after SET ") + what + Found());
    return nullptr;
  }

  bool ExpectTo(const char* what) {
    if (Kw(T(), "TO", 2)) {
      Next();
      return true;
    }
    Error(T().pos, std::string("expected TO after SET ") + what + Found());
    SkipLine();
    return false;
  }

  // The codes 1 to 10 in StSet must agree with what the function SETTING expects. Each is used by
  // one SET command, so a new setting needs a number of its own.
  void Setting(int code, Expr* value, const Pos& p) { DoCall("SETTING", {Num(code, p), value}, p); }

  // SET switch ON | OFF, SET name TO value, SET INDEX / ORDER / FILTER /
  // RELATION TO ...
  void StSet(const Token& kw) {
    const Token& w = T();
    Pos p = kw.pos;
    struct Switch {
      const char* name;
      int code;
    };
    static const Switch kSwitches[] = {{"EXACT", 1},     {"FIXED", 2},    {"EXCLUSIVE", 8},
                                       {"SOFTSEEK", 9},  {"DELETED", 10}};
    for (const Switch& s : kSwitches)
      if (Kw(w, s.name)) {
        Next();
        Expr* v = OnOff(s.name);
        if (!v) return SkipLine();
        EndStatement();
        Setting(s.code, v, p);
        return;
      }
    if (Kw(w, "DECIMALS") || Kw(w, "EPOCH")) {
      bool dec = Kw(w, "DECIMALS");
      Next();
      if (!ExpectTo(dec ? "DECIMALS" : "EPOCH")) return;
      Expr* v = ParseExpr();
      if (!v) return;
      EndStatement();
      Setting(dec ? 3 : 5, v, p);
      return;
    }
    if (Kw(w, "DATE")) {
      Next();
      // FORMAT and TO may each be left out, so SET DATE FORMAT x, SET DATE TO x and SET DATE
      // FORMAT TO x all mean the same.
      if (Kw(T(), "FORMAT")) Next();
      if (Kw(T(), "TO", 2)) Next();
      Expr* v = NameArg("a date format after SET DATE FORMAT", false);
      if (!v) return SkipLine();
      EndStatement();
      Setting(4, v, p);
      return;
    }
    if (Kw(w, "PATH") || Kw(w, "DEFAULT")) {
      bool path = Kw(w, "PATH");
      Next();
      if (!ExpectTo(path ? "PATH" : "DEFAULT")) return;
      Expr* v;
      if (AtEnd()) {
        v = New(NK_NULLSTR, p);
      } else if (TT() == TK_STRING || TT() == TK_LPAREN || TT() == TK_MACRO) {
        if (!(v = NameArg("a folder", false))) return SkipLine();
        EndStatement();
      } else {
        size_t from = pos_;
        SkipLine();
        v = Str(SourceText(from, pos_), p);
      }
      Setting(path ? 6 : 7, v, p);
      return;
    }
    if (Kw(w, "INDEX")) {
      Next();
      if (!ExpectTo("INDEX")) return;
      std::vector<Expr*> files;
      while (!AtEnd()) {
        Expr* f = NameArg("an index file name", true);
        if (!f) return SkipLine();
        files.push_back(f);
        if (TT() != TK_COMMA) break;
        Next();
        if (AtEnd()) {
          Error(T().pos, "expected an index file name after ," + Found());
          return;
        }
      }
      EndStatement();
      // The open indexes are closed first, so the list replaces them and does not add to them. SET
      // INDEX TO without a name just closes them.
      DoCall("DBCLOSEINDEXES", {}, p);
      if (!files.empty()) DoCall("DBOPENINDEX", files, p);
      return;
    }
    if (Kw(w, "ORDER")) {
      Next();
      if (!ExpectTo("ORDER")) return;
      Expr* v = AtEnd() ? Num(0, p) : ParseExpr();
      if (!v) return;
      EndStatement();
      DoCall("DBPICKORDER", {v}, p);
      return;
    }
    if (Kw(w, "FILTER")) {
      Next();
      if (!ExpectTo("FILTER")) return;
      if (AtEnd()) {
        DoCall("DBFILTEROFF", {}, p);
        return;
      }
      std::string text;
      Expr* c = TextExpr(text);
      if (!c) return SkipLine();
      EndStatement();
      DoCall("DBFILTERON", {BlockOf({c}, p), Str(text, p)}, p);
      return;
    }
    if (Kw(w, "RELATION")) {
      Next();
      bool additive = false;
      if (Kw(T(), "TO", 2)) {
        Next();
      } else if (!AtEnd()) {
        Error(T().pos, "expected TO after SET RELATION" + Found());
        return SkipLine();
      }
      struct Rel {
        Expr* e;
        std::string text;
        Expr* into;
      };
      std::vector<Rel> rels;
      while (!AtEnd()) {
        // ADDITIVE is the option when at least one relation stands before it. As the first word it
        // is read as the start of an expression.
        if (Kw(T(), "ADDITIVE") && !rels.empty()) {
          Next();
          additive = true;
          break;
        }
        Rel r;
        if (!(r.e = TextExpr(r.text))) return SkipLine();
        if (!Kw(T(), "INTO")) {
          Error(T().pos, "expected INTO after the relation's expression" + Found());
          return SkipLine();
        }
        Next();
        if (!(r.into = NameArg("an alias after INTO", false))) return SkipLine();
        rels.push_back(r);
        if (TT() != TK_COMMA) continue;
        Next();
        if (AtEnd()) {
          Error(T().pos, "expected a relation after ," + Found());
          return;
        }
      }
      EndStatement();
      // Earlier relations are dropped unless ADDITIVE was given. SET RELATION TO alone leaves rels
      // empty, so dropping them is all it does.
      if (!additive) DoCall("DBRELSOFF", {}, p);
      for (Rel& r : rels) DoCall("DBSETRELATION", {r.into, BlockOf({r.e}, p), Str(r.text, p)}, p);
      return;
    }
    Error(w.pos, "unknown SET command" + (AtEnd() ? std::string("") : " " + w.raw));
    SkipLine();
  }

  // A variable after TO: a name (or alias->field, M->name).
  Expr* TargetVar(const char* cmd) {
    Expr* t = UnaryTerm();
    if (!t) return nullptr;
    if (!Assignable(t) || t->kind == NK_SEND) {
      Error(t->pos, std::string("expected a variable after TO in ") + cmd);
      return nullptr;
    }
    return t;
  }

  Expr* AssignOf(uint8_t kind, Expr* target, Expr* value) {
    Expr* a = New(kind, target->pos);
    a->a = target;
    a->b = value;
    return a;
  }

  // COUNT [TO v] [scope]; SUM e1 [, e2 ...] TO v1 [, v2 ...] [scope];
  // AVERAGE likewise (a hidden local counts the records).
  void Totals(const Token& kw, int kind) {  // 0 COUNT, 1 SUM, 2 AVERAGE
    const char* cmd = kind == 0 ? "COUNT" : kind == 1 ? "SUM" : "AVERAGE";
    std::vector<Expr*> exprs, vars;
    if (kind != 0) {
      while (true) {
        Expr* e = Expression();
        if (!e) return SkipLine();
        exprs.push_back(e);
        if (TT() != TK_COMMA) break;
        Next();
      }
    }
    if (Kw(T(), "TO", 2)) {
      Next();
      while (true) {
        Expr* v = TargetVar(cmd);
        if (!v) return SkipLine();
        vars.push_back(v);
        if (TT() != TK_COMMA) break;
        Next();
      }
    } else {
      Error(T().pos, std::string("expected TO after ") + (kind == 0 ? "COUNT" : "the expressions") + Found());
      return SkipLine();
    }
    // The loop above has read at least one variable, so a count other than 1 means that there is a
    // second, and vars[1] can be used for the position.
    if (kind == 0 && vars.size() != 1) {
      Error(vars[1]->pos, "COUNT takes one variable");
      return SkipLine();
    }
    if (kind != 0 && vars.size() != exprs.size()) {
      Error(vars[0]->pos, std::string(cmd) + " needs one variable for each expression");
      return SkipLine();
    }
    Scope s;
    if (!ScopeToEnd(s, cmd)) return;
    Pos p = kw.pos;
    std::vector<Expr*> body;
    Expr* counter = nullptr;
    if (kind == 2) {
      // The "$" is an operator in the source, so no variable of the program can be called N$1. The
      // name goes straight into the locals, and the number keeps the counters of several AVERAGE
      // commands in one procedure apart.
      std::string n = "N$" + std::to_string(++hidden_);
      proc_->locals.push_back(n);
      counter = New(NK_NAME, p);
      counter->text = n;
      Effect(AssignOf(NK_ASSIGN, counter, Num(0, p)));
      body.push_back(AssignOf(NK_PLUSASSIGN, counter, Num(1, p)));
    }
    // Each variable is set to 0 before the pass and added to inside the block. AVERAGE a, b TO x,
    // y gives a block of N$1 += 1, x += a, y += b, and afterwards x and y are divided by N$1.
    for (size_t i = 0; i < vars.size(); ++i) {
      Effect(AssignOf(NK_ASSIGN, vars[i], Num(0, p)));
      body.push_back(AssignOf(NK_PLUSASSIGN, vars[i], kind == 0 ? Num(1, p) : exprs[i]));
    }
    EvalScope(BlockOf(body, p), s, p);
    if (kind == 2) {
      // The average of no records is 0.
      for (Expr* v : vars) {
        std::string skip = NewLabel();
        Expr* none = New(NK_EQ, p);
        none->a = counter;
        none->b = Num(0, p);
        JumpIf(none, true, skip);
        Effect(AssignOf(NK_DIVASSIGN, v, counter));
        B().Label(skip);
      }
    }
  }
  void StCount(const Token& kw) { Totals(kw, 0); }
  void StSum(const Token& kw) { Totals(kw, 1); }
  void StAverage(const Token& kw) { Totals(kw, 2); }

  // CREATE file FROM structure [VIA driver]: the table made from a
  // structure array, {{name, type, length, decimals}, ...}.
  void StCreate(const Token& kw) {
    Expr* file = NameArg("a table's file name after CREATE", true);
    if (!file) return SkipLine();
    if (!Kw(T(), "FROM")) {
      Error(T().pos, "expected FROM and a structure array after the file name" + Found());
      return SkipLine();
    }
    Next();
    Expr* s = ParseExpr();
    if (!s) return;
    Expr* driver = nullptr;
    if (Kw(T(), "VIA", 3)) {
      Next();
      if (!(driver = NameArg("a driver name after VIA", false))) return SkipLine();
    }
    EndStatement();
    DoCall("DBNEWTABLE", {file, s, driver ? driver : Nil(kw.pos)}, kw.pos);
  }

  // ? [values], ?? [values]
  void StOut(const Token& kw) {
    std::vector<Expr*> args;
    while (!AtEnd()) {
      Expr* e = Expression();
      if (!e) return SkipLine();
      args.push_back(e);
      if (TT() != TK_COMMA) break;
      Next();
      if (AtEnd()) {
        Error(T().pos, "expected an expression after ," + Found());
        return;
      }
    }
    EndStatement();
    Expr* c = New(NK_CALL, kw.pos);
    c->text = kw.raw == "??" ? "QQOUT" : "QOUT";
    c->list = args;
    Effect(c);
  }

  // ---- procedures and the module ------------------------------------------------------
  void BeginProc(const std::string& name, bool function, int scope, const Pos& p) {
    // The previous procedure must have been ended by EndProc. The objects are held by pointer, so
    // proc_ stays valid when the vector grows.
    procs_.push_back(std::make_unique<Proc>());
    proc_ = procs_.back().get();
    proc_->name = name;
    proc_->function = function;
    proc_->pos = p;
    if (!procNames_.insert(name).second) Error(p, "procedure " + name + " defined twice");
    // Calls of a built-in function's name compile to its instruction, so a
    // procedure of that name is reached only through DO, a block or a macro.
    for (uint32_t argc = 0; argc <= 3; ++argc) {
      // A name may be reserved for some numbers of arguments only, so several are tried. A
      // positive answer means that such a call becomes an instruction; one warning for the
      // procedure is enough.
      if (MacroReservedOpcode(name.c_str(), argc) > 0) {
        diag_.Warning(p, name + " is the name of a built-in function: " + name +
                             "() calls compile to the built-in, not to this procedure");
        break;
      }
    }
    procRecords_.push_back(RecordInfo{name, scope, true});
    recordSet_.insert(name);
  }

  void EndProc() {
    if (!proc_) return;
    // A procedure that ends in RETURN needs no second end.
    if (proc_->body.lines.empty() || proc_->body.lines.back() != "  ENDPROC") {
      // Running off the end returns NIL. The test looks at the last line alone: a procedure that
      // ends in IF x, RETURN 1, ENDIF has a label there, so these lines are added and the label
      // has code to lead to.
      proc_->body.Op("NIL");
      proc_->body.Op("POPRETVAL");
      proc_->body.Op("ENDPROC");
    }
    if (!proc_->loops.empty()) Error(proc_->pos, "unclosed loop");
    proc_ = nullptr;
  }

  std::string ProcText(Proc& p) {
    // Runs on a finished procedure, when all its locals are known. The names go parameters first,
    // then locals: parameters A and B with locals I, S and C give "locals A B I S C" and FRAME 2
    // 3. Without any names both lines are left out.
    std::string s = "proc " + p.name + "\n";
    size_t nparams = p.formals.size();
    std::vector<std::string> names = p.formals;
    if (p.paramsStmt > 0 && size_t(p.paramsStmt) > nparams) {
      // PARAMETERS x, y needs two frame slots, but X and Y are memvars, so the slots are called
      // ARG1_ and ARG2_. More underscores are added while a local has the same name.
      for (int i = int(nparams); i < p.paramsStmt; ++i) {
        std::string n = "ARG" + std::to_string(i + 1) + "_";
        while (IndexOf(p.locals, n) >= 0) n += "_";
        names.push_back(n);
      }
      nparams = size_t(p.paramsStmt);
    }
    for (const std::string& l : p.locals) names.push_back(l);
    if (nparams > 255 || names.size() - nparams > 255) Error(p.pos, p.name + " has more than 255 parameters or locals");
    if (!names.empty()) {
      s += "  locals";
      for (const std::string& n : names) s += " " + n;
      s += "\n";
    }
    if (!names.empty()) s += "  FRAME " + std::to_string(nparams) + " " + std::to_string(names.size() - nparams) + "\n";
    s += Format(p.body.lines);
    s += "end\n";
    return s;
  }

  // The instructions of one statement share a text line (a LINE marker, a
  // label, a block's braces or a change of indentation start a new one).
  static std::string Format(const std::vector<std::string>& lines) {
    // Changes the layout and nothing else; the order of the instructions stays. The first pass
    // adds up the lengths so that out is allocated once.
    std::string out;
    size_t bytes = 0;
    for (const std::string& l : lines) bytes += l.size() + 1;
    out.reserve(bytes);
    size_t curStart = 0, curIndent = 0;  // the text line being filled: out from curStart
    bool open = false;    // a text line is being filled
    bool closed = true;   // the current line takes no more instructions
    for (const std::string& l : lines) {
      size_t indent = l.find_first_not_of(' ');
      if (indent == std::string::npos) continue;
      std::string_view c(l.data() + indent, l.size() - indent);
      bool label = c.back() == ':';
      bool isLocals = c.compare(0, 6, "locals") == 0, isFrame = c.compare(0, 6, "FRAME ") == 0;
      // alone means that the item must begin a text line, closed further down that nothing may
      // follow it on that line. LINE is the first but not the second, so a statement's
      // instructions come right behind its marker. A text line is also broken before it would grow
      // past about 100 characters.
      bool alone = label || c.compare(0, 5, "LINE ") == 0 || isLocals || isFrame || c == "}";
      if (closed || alone || indent != curIndent || (out.size() - curStart) + c.size() > 100) {
        if (open) out += '\n';
        curStart = out.size();
        out += l;
        open = true;
        curIndent = indent;
      } else {
        out += ' ';
        out += c;
      }
      closed = label || c == "}" || c.back() == '{' || isLocals || isFrame;
    }
    if (open) out += '\n';
    return out;
  }

  bool Header() {
    // AtHeader has already checked the words and the name, so they are taken here without further
    // tests. Messages about the procedure point at the first word, which may be STATIC, INIT or
    // EXIT.
    int scope = xbasm::kScopePublic;
    const Token& first = T();
    if (Kw(first, "STATIC")) scope = xbasm::kScopeStatic;
    else if (Kw(first, "INIT")) scope = xbasm::kScopeInit;
    else if (first.text == "EXIT") scope = xbasm::kScopeExit;
    if (scope != xbasm::kScopePublic) Next();
    bool function = Kw(T(), "FUNCTION");
    Next();
    const Token& nt = T();
    std::string name = nt.text.size() > xbasm::kMaxNameBytes ? nt.text.substr(0, xbasm::kMaxNameBytes) : nt.text;
    Next();
    // The old procedure is closed before the new one starts, since EndProc works on proc_ and
    // BeginProc replaces it.
    EndProc();
    BeginProc(name, function, scope, first.pos);
    if (TT() == TK_LPAREN) {
      Next();
      if (TT() == TK_RPAREN) {
        Next();
      } else {
        while (true) {
          if (TT() != TK_IDENT || T().inner) {
            Error(T().pos, "expected a parameter name" + Found());
            SkipLine();
            return true;
          }
          if (IndexOf(proc_->formals, T().text) >= 0) Error(T().pos, "parameter " + T().text + " named twice");
          proc_->formals.push_back(T().text);
          Next();
          if (TT() == TK_COMMA) {
            Next();
            continue;
          }
          if (!Expect(TK_RPAREN, ") after the parameters")) {
            SkipLine();
            return true;
          }
          break;
        }
      }
    }
    EndStatement();
    return true;
  }

  const std::vector<Token>& t_;
  const CompileOptions& opt_;
  Diagnostics& diag_;
  size_t pos_ = 0;
  // Owns all expression nodes until the module is done; nothing is taken out earlier.
  std::vector<std::unique_ptr<Expr>> arena_;
  std::vector<std::unique_ptr<Proc>> procs_;
  // The procedure that code goes to, or null before the first one and after the last. It points
  // for a while at sinit_ or fileScope_ when declarations are compiled.
  Proc* proc_ = nullptr;
  Proc sinit_;       // the static initialiser procedure
  Proc fileScope_;   // declarations outside procedures (the scope of file-wide static initialisers)
  // Set just while the initial value of a static is compiled: the procedure, or fileScope_, whose
  // declarations the value may use.
  Proc* initLocals_ = nullptr;
  // The blocks being compiled, the outermost first. The objects belong to the running PushBlock
  // calls, so each call must take its entry out again.
  std::vector<BlockCtx*> blocks_;
  std::vector<RecordInfo> procRecords_;
  std::set<std::string> recordSet_;
  std::vector<std::string> used_;
  std::map<std::string, int> fileStatics_;
  std::set<std::string> fileMemvars_;
  std::map<std::string, std::string> fileFields_;
  int staticCount_ = 0;
  int labels_ = 0;
  std::set<std::string> procNames_;
  bool longWarned_ = false;  // the warning about lines beyond 65535 was given
  bool executable_ = false;
  int depth_ = 0;
  bool depthReported_ = false;
  int hidden_ = 0;  // hidden locals made so far (AVERAGE's counters)
  Pos stmtPos_;     // the statement being compiled
  std::map<std::string, Pos> varUse_;  // names used as variables, fields or aliases: the first place
};

bool Compiler::Run(std::string& out) {
  // The result tells whether this run added errors; those counted before it, by the lexer for
  // example, do not make it false. The text is written to out even after an error, so the caller
  // has to look at the result.
  int before = diag_.errors;
  sinit_.name = "SINIT$";
  sinit_.staticInit = true;
  fileScope_.name = "the file";
  std::string modName = opt_.moduleName.empty() ? "MAIN" : opt_.moduleName;
  // Declarations before the first procedure are file-wide; other statements
  // there form a procedure named after the module.
  while (TT() != TK_EOF) {
    if (TT() == TK_EOL) {
      Next();
      continue;
    }
    if (AtHeader()) {
      Header();
      continue;
    }
    // Declarations count for the whole file while no procedure and no statement has come yet. Once
    // a loose statement has opened the module's main procedure, STATIC and the others belong to
    // that procedure.
    if (!proc_ && procs_.empty() && !executable_) {
      const Token& kw = T();
      if (Kw(kw, "STATIC") && FindCommand()) {
        Next();
        proc_ = &fileScope_;
        StaticDecl(true);
        proc_ = nullptr;
        continue;
      }
      if (Kw(kw, "MEMVAR") && FindCommand()) {
        Next();
        std::vector<Decl> ds;
        proc_ = &fileScope_;
        DeclList(ds, false, false);
        proc_ = nullptr;
        for (const Decl& d : ds) fileMemvars_.insert(d.name.text);
        continue;
      }
      if (Kw(kw, "FIELD") && FindCommand()) {
        Next();
        FieldDecl(nullptr);
        continue;
      }
    }
    if (!proc_) {
      if (!procs_.empty()) {
        Error(T().pos, "statement outside a procedure");
        SkipLine();
        continue;
      }
      BeginProc(modName, false, xbasm::kScopePublic, T().pos);
    }
    // Without end words the list ends at a header or at the end of the file. The result therefore
    // says nothing new, and the loop itself finds out which of the two it was.
    int w = Statements({});
    (void)w;
  }
  EndProc();
  for (const RecordInfo& r : procRecords_) {
    auto u = varUse_.find(r.name);
    if (r.scope == xbasm::kScopeStatic && u != varUse_.end())
      Error(u->second, r.name + " is the name of a STATIC procedure of this module: as a variable, field or alias "
                       "it would not be found; rename one of them");
  }

  // The module text: records (procedures first, in order), then the bodies.
  std::string s = "; compiled by xbc\nmodule " + modName + "\n";
  if (staticCount_ > 32767) Error(Pos{0, 1, 1}, "more than 32767 statics");
  if (staticCount_) s += "statics " + std::to_string(staticCount_) + "\n";
  s += "\n";
  auto scopeWord = [](int sc) {
    return sc == xbasm::kScopeStatic ? " static" : sc == xbasm::kScopeInit ? " init" : sc == xbasm::kScopeExit ? " exit" : "";
  };
  for (const RecordInfo& r : procRecords_) s += "sym " + r.name + scopeWord(r.scope) + "\n";
  // The initialiser exists when at least one static has an initial value. Its init scope is what
  // makes it run at start-up, and its body is written last.
  bool hasInit = !sinit_.body.lines.empty();
  if (hasInit) s += "sym SINIT$ init\n";
  std::set<std::string> procNames;
  for (const RecordInfo& r : procRecords_) procNames.insert(r.name);
  // A procedure called before its definition is in used_ as well, but its sym line has been
  // written above, so it is passed over. The other names get theirs in the order of first use,
  // marked native when the assembler knows such a function.
  for (const std::string& n : used_) {
    if (procNames.count(n)) continue;
    s += "sym " + n + (xbasm::FindNative(n) >= 0 ? " native" : "") + "\n";
  }
  s += "\n";
  for (auto& p : procs_) s += ProcText(*p) + "\n";
  if (hasInit) {
    sinit_.body.Op("ENDPROC");
    s += ProcText(sinit_);
  }
  out = s;
  return diag_.errors == before;
}

}  // namespace

bool CompileModule(const std::vector<Token>& toks, const CompileOptions& opt, Diagnostics& diag, std::string& xpc) {
  // One Compiler serves one module: labels, statics and symbols all start afresh, so compiling the
  // same tokens again gives the same text.
  Compiler c(toks, opt, diag);
  return c.Run(xpc);
}

}  // namespace xbc
