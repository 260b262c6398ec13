// The parser and encoder of the module text form (docs/pcode.md): a module
// line, the symbol records in order, an optional statics line, then the
// procedures with their instructions, labels and inline codeblocks. Every
// error is collected as "file:line: message"; assembling goes on after an
// error so that one run reports as many as it can.
#include <cctype>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <unordered_map>
#include <sstream>

#include "asm/asm.h"

namespace xbasm {

// Turns module text into records and encoded procedures in one pass over the lines. Run splits a
// line into tokens with Lex and hands them to TopLine outside a procedure or ProcLine inside one;
// Instruction then writes bytes into the innermost open Body. Jumps to labels are written as zeros
// and patched by Resolve when their body closes, a closed block is copied into the body around it,
// and EndProc moves the finished code into the module. Symbol operands are indexes into the record
// list, so the records must be complete before the first procedure. Errors are counted, and one is
// enough to make the result false.
uint16_t Module::FindRecord(std::string_view name) const {
  // The index follows the records as they are appended (names never change
  // once a record is in the list); the first record of a name wins.
  for (; indexed_ < records.size(); ++indexed_) index_.emplace(records[indexed_].name, uint16_t(indexed_ + 1));
  // The list stores names in upper case, so the key is folded the same way. The caller passes
  // Windows-1252 bytes, not UTF-8. The result 0 can mean "not found" because indexes start at 1.
  auto it = index_.find(NameUpper(name));
  return it == index_.end() ? 0 : it->second;
}

// Searches the procedures in order. The pointer leads into the procs vector, so adding a procedure
// to the module may invalidate it.
const Procedure* Module::FindProc(std::string_view name) const {
  std::string key = NameUpper(name);
  for (const Procedure& p : procs)
    if (p.name == key) return &p;
  return nullptr;
}

namespace {

// ---- tokens --------------------------------------------------------------------

struct Token {
  // The lexer decides the kind by spelling alone. A NUMBER may still be malformed, such as 12abc,
  // and is refused later by the instruction that reads it.
  enum Type { IDENT, NUMBER, STRING, LABEL, LBRACE, RBRACE } type;
  std::string text;  // IDENT/NUMBER/LABEL: as written (UTF-8); STRING: Windows-1252 bytes
  int line;
};

// Bytes from 0x80 up are accepted so that letters in UTF-8 stay within a name; whether they form
// valid characters is decided later, in RecordName. The parameter is unsigned because isalpha must
// not be given a negative value.
bool IsIdentStart(unsigned char c) { return isalpha(c) || c == '_' || c == '$' || c == '@' || c >= 0x80; }
bool IsIdentChar(unsigned char c) { return IsIdentStart(c) || isdigit(c); }

// Used for directives, mnemonics and labels. Symbol names go through NameUpper instead, which also
// folds accented Windows-1252 letters.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(tolower(static_cast<unsigned char>(c)));
  return out;
}

// Integer literal: decimal or 0x hex, optional sign.
bool ParseInt(const std::string& text, long long& v) {
  const char* s = text.c_str();
  bool neg = false;
  // A sign is consumed here for both bases, so -0x10 gives -16. A sign with nothing after it is
  // refused by the next line.
  if (*s == '+' || *s == '-') neg = *s++ == '-';
  if (!*s) return false;
  int base = 10;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
    // A bare 0x has no digits and would otherwise come out as 0.
    if (!*s) return false;
  }
  long long r = 0;
  for (; *s; ++s) {
    int d;
    if (isdigit(static_cast<unsigned char>(*s)))
      d = *s - '0';
    else if (base == 16 && isxdigit(static_cast<unsigned char>(*s)))
      d = tolower(*s) - 'a' + 10;
    else
      return false;
    // The bound is checked after each digit, so r never exceeds 0xFFFFFFFF before the next
    // multiplication and cannot overflow a long long. For 0x1F, r becomes 1 and then 1 * 16 + 15 =
    // 31.
    r = r * base + d;
    if (r > 0xFFFFFFFFLL) return false;
  }
  // The result lies between -4294967295 and 4294967295, which is wider than any operand, so
  // callers must check their own range before they narrow it.
  v = neg ? -r : r;
  return true;
}

bool ParseDouble(const std::string& text, double& v) {
  if (text.find_first_of("xX") != std::string::npos) return false;  // no hex doubles
  char* end = nullptr;
  v = strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so the whole text counts as a number only
  // if it stopped at the end: 1.5abc is refused. Empty text also stops at the end and needs its
  // own test.
  return end && *end == 0 && !text.empty();
}

// ---- the assembler -------------------------------------------------------------

struct LabelDef {
  // Offset in the body's code of whatever is emitted next, counted from the start of that body and
  // not of the procedure.
  size_t pos;
  int line;
};

// A jump whose label may not have been seen yet. The two operand bytes are already in the code as
// zeros, and Resolve overwrites them once all the labels of the body are known.
struct Fixup {
  size_t pos;  // offset of the operand in the body
  size_t end;  // offset of the end of the instruction
  std::string label;
  // Chooses the range check in Resolve: OFF is an unsigned distance forward, the other kind a
  // signed one.
  OperandKind kind;
  int line;
  std::string mnemonic;
};

// The state of one procedure or one open block. Labels, fixups and locals belong to a single body,
// so a jump cannot name a label in another one, and a block's own locals are numbered from 1
// again.
struct Body {
  std::vector<uint8_t> code;
  std::map<std::string, LabelDef> labels;  // key: lower-case name
  std::vector<Fixup> fixups;
  std::vector<std::string> locals;  // upper-case names of locals 1, 2, ...
  // Must grow together with locals: the value is the position in that list plus 1, the number that
  // goes into the operand.
  std::unordered_map<std::string, size_t> localIndex;  // name -> local number
  int localsLine = 0;   // the first locals line
  int frameSlots = -1;  // parameters + locals of its FRAME, -1 without one
  int lastOp = -1;      // the last instruction written (kRawBytes for bytes)
  std::string endLabel; // a label after the last instruction, if any
  int endLabelLine = 0;
  // Compared with the current error count when the body closes, to tell whether anything in
  // between went wrong.
  int errorsBefore = 0; // errors reported before the body began
  int line = 0;
};

// Lies outside the range of a byte, so it cannot be mistaken for an opcode. Raw bytes are accepted
// as the end of a body because the assembler does not decode them.
constexpr int kRawBytes = 256;
// Instructions after which execution never goes on to the next byte.
bool EndsFlow(int op) { return op == 96 || op == 95 || op == 30 || op == 90 || op == kRawBytes; }

// At most this many errors are reported for one file; then it is dropped.
constexpr int kMaxErrors = 100;

// A message safe to print: valid UTF-8 text as it is, control characters and
// bytes that are not UTF-8 (a Windows-1252 name, say) as \xNN.
std::string Printable(const std::string& s) {
  std::string out;
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The length of the sequence is read from the lead byte; 0 marks a byte that cannot start one.
    // The next lines refuse sequences cut off by the end of the text, lead bytes that UTF-8 never
    // uses, and wrong continuation bytes.
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool ok = len > 0 && i + len <= n && !(c >= 0xC0 && c <= 0xC1) && c <= 0xF4;
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && len == 1 && (c < 0x20 || c == 0x7F)) ok = false;
    if (ok) {
      out.append(s, i, len);
      i += len;
    } else {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
      // Moves on by one byte, not by the supposed length, so that readable text after a bad byte
      // survives. For the byte C4 followed by B, the B is no continuation byte: C4 is printed as
      // \xC4 and the B as itself.
      ++i;
    }
  }
  return out;
}

// Holds the state for one text and is used for a single Run, since nothing resets the flags for a
// second one. The module and the error list belong to the caller and must outlive the object.
class Assembler {
 public:
  Assembler(const std::string& file, Module& m, std::vector<std::string>& errors)
      : file_(file), m_(m), errors_(errors) {}

  bool Run(std::string_view text);

 private:
  void Error(int line, const std::string& msg) {
    if (stopped_) return;
    errors_.push_back(Printable(file_ + ":" + std::to_string(line) + ": " + msg));
    // The 100th error is followed by one closing message, and after that stopped_ silences this
    // method and ends the reading loop in Run. A file therefore adds at most 101 messages.
    if (++errorCount_ >= kMaxErrors) {
      errors_.push_back(Printable(file_ + ":" + std::to_string(line) + ": too many errors; the rest of the file is not read"));
      stopped_ = true;
    }
  }
  void CheckBodyEnd(const Body& b, const char* what, int line);

  bool Lex(const std::string& line, int lineNo, std::vector<Token>& out);
  void TopLine(std::vector<Token>& toks);
  void ProcLine(std::vector<Token>& toks);
  void DeclareSym(std::vector<Token>& toks);
  void DeclareStatics(std::vector<Token>& toks);
  void BeginProc(std::vector<Token>& toks);
  void EndProc(int line);
  void FinishRecords(int line);
  bool Instruction(std::vector<Token>& toks, size_t& i);
  bool RecordName(const Token& t, std::string& name);
  bool SymOperand(const Token& t, uint16_t& index);
  bool LocalOperand(const OpInfo* op, const Token& t, long long& v);
  void Resolve(Body& b);
  void CloseBlock(int line);

  // The body that receives the next byte. The reference points into a vector, so it must not be
  // kept across opening or closing a block.
  Body& Cur() { return bodies_.back(); }
  void EmitPushLong(int32_t v);
  void Emit(uint8_t b) { Cur().code.push_back(b); }
  // Writes 16-bit operands low byte first, the same order in which Resolve patches them.
  void Emit16(uint32_t v) {
    Emit(uint8_t(v & 0xFF));
    Emit(uint8_t((v >> 8) & 0xFF));
  }

  std::string file_;
  Module& m_;
  std::vector<std::string>& errors_;
  // Counts the errors of this text alone. The caller's list may already hold messages from other
  // modules, so its size says nothing about this run.
  int errorCount_ = 0;
  bool stopped_ = false;  // too many errors

  bool haveModule_ = false;
  bool recordsDone_ = false;  // the first proc line fixes the records
  bool haveStatics_ = false;
  int staticsLine_ = 0;
  // The name at position k stands for static number k + 1. The list may be shorter than the number
  // of statics; those without a name are reached by number.
  std::vector<std::string> staticNames_;
  uint16_t staticsIndex_ = 0;  // symbol index of STATICS$ (statics line given)

  bool inProc_ = false;
  std::string procName_;
  int procLine_ = 0;
  std::vector<Body> bodies_;   // [0] the procedure, then open blocks
  // The line where each open block began, innermost last. It always has one entry fewer than
  // bodies_ while a procedure is open, so both are pushed and popped together.
  std::vector<int> blockLines_;
};

// Splits one line into tokens. On false, Run drops the whole line, tokens already found included.
// Nothing carries over to the next line, so a string cannot continue there.
bool Assembler::Lex(const std::string& line, int lineNo, std::vector<Token>& out) {
  size_t i = 0, n = line.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    // Skipping the carriage return lets files with Windows line ends through, because getline
    // removes just the newline.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (c == ';') {
      // The rest of the line is a comment. A semicolon inside a string does not get here, since
      // the string branch below consumes its text whole.
      break;
    } else if (c == '{') {
      out.push_back({Token::LBRACE, "{", lineNo});
      ++i;
    } else if (c == '}') {
      out.push_back({Token::RBRACE, "}", lineNo});
      ++i;
    } else if (c == '"') {
      ++i;
      std::string bytes, pending;  // pending: UTF-8 run not yet converted
      bool closed = false, ok = true;
      // Converts the plain text gathered so far. Bytes written as escapes go straight into the
      // result and are never checked as UTF-8, so any byte value can be written that way. The ok
      // flag limits conversion errors to one a string.
      auto flush = [&]() {
        std::string conv, bad;
        if (!Utf8ToCp1252(pending, conv, &bad)) {
          if (ok)
            Error(lineNo, bad.compare(0, 2, "U+") == 0
                              ? "character " + bad + " in a string has no Windows-1252 code (write it as \\xNN)"
                              : std::string("a string holds bytes that are not UTF-8 (the module must be UTF-8 text; "
                                            "write other bytes as \\xNN)"));
          ok = false;
        }
        bytes += conv;
        pending.clear();
      };
      while (i < n) {
        char ch = line[i];
        if (ch == '"') {
          closed = true;
          ++i;
          break;
        }
        if (ch == '\\') {
          // The text before the escape has to be converted first, or its bytes would land after
          // the escaped one.
          flush();
          // A backslash as the last character leaves closed false, so it is reported below as an
          // unclosed string.
          if (i + 1 >= n) break;
          char e = line[i + 1];
          i += 2;
          switch (e) {
            case 'r': bytes += '\r'; break;
            case 'n': bytes += '\n'; break;
            case 't': bytes += '\t'; break;
            case '0': bytes += '\0'; break;
            case '"': bytes += '"'; break;
            case '\\': bytes += '\\'; break;
            case 'x': {
              if (i + 2 <= n && isxdigit(static_cast<unsigned char>(line[i])) &&
                  isxdigit(static_cast<unsigned char>(line[i + 1]))) {
                // Takes exactly two digits, so letters after them are text again: \xC1BC is the
                // byte C1 followed by B and C.
                bytes += char(strtol(line.substr(i, 2).c_str(), nullptr, 16));
                i += 2;
              } else {
                Error(lineNo, "\\x needs two hex digits");
                ok = false;
              }
              break;
            }
            default:
              Error(lineNo, std::string("unknown escape \\") + e + " (escapes: \\r \\n \\t \\0 \\\" \\\\ \\xNN)");
              ok = false;
          }
          continue;
        }
        pending += ch;
        ++i;
      }
      flush();
      if (!closed) {
        Error(lineNo, "string not closed");
        return false;
      }
      // Checked after the closing quote rather than at the first bad escape, so that several
      // mistakes in one string are reported together.
      if (!ok) return false;
      out.push_back({Token::STRING, bytes, lineNo});
    } else if (IsIdentStart(c)) {
      size_t s = i;
      while (i < n && IsIdentChar(static_cast<unsigned char>(line[i]))) ++i;
      std::string word = line.substr(s, i - s);
      // The colon must follow the word directly; with a space between them it is an unexpected
      // character. No check is made here that the label stands in a sensible place.
      if (i < n && line[i] == ':') {
        ++i;
        out.push_back({Token::LABEL, word, lineNo});
      } else {
        out.push_back({Token::IDENT, word, lineNo});
      }
    } else if ((c == '-' || c == '+') && line.compare(i + 1, 3, "inf") == 0 &&
               (i + 4 >= n || !IsIdentChar(static_cast<unsigned char>(line[i + 4])))) {
      // Signed infinities need their own branch because no digit follows the sign. Without a sign,
      // inf is lexed as an ordinary word, and the DBL operand accepts both forms. The test of the
      // next character keeps -info from being cut after -inf.
      out.push_back({Token::NUMBER, line.substr(i, 4), lineNo});
      i += 4;
    } else if (isdigit(c) || ((c == '-' || c == '+' || c == '.') && i + 1 < n &&
                              (isdigit(static_cast<unsigned char>(line[i + 1])) || line[i + 1] == '.'))) {
      // Letters are taken along with digits so that a mistyped number stays one token and is
      // quoted whole in the error. A sign belongs to the token just after an exponent letter: 1e-5
      // is one number, while 0x1e-5 gives 0x1e and -5, because e is a digit there.
      size_t s = i++;
      while (i < n) {
        unsigned char d = static_cast<unsigned char>(line[i]);
        if (isalnum(d) || d == '.') {
          ++i;
        } else if ((d == '+' || d == '-') && (line[i - 1] == 'e' || line[i - 1] == 'E') &&
                   line.compare(s, 2, "0x") != 0 && line.compare(s, 2, "0X") != 0) {
          ++i;
        } else {
          break;
        }
      }
      out.push_back({Token::NUMBER, line.substr(s, i - s), lineNo});
    } else {
      Error(lineNo, std::string("unexpected character '") + char(c) + "'");
      return false;
    }
  }
  return true;
}

bool Assembler::RecordName(const Token& t, std::string& name) {
  if (t.type != Token::IDENT) {
    Error(t.line, "a name was expected, not " + (t.type == Token::STRING ? std::string("a string") : "'" + t.text + "'"));
    return false;
  }
  std::string conv, bad;
  if (!Utf8ToCp1252(t.text, conv, &bad)) {
    Error(t.line, bad.compare(0, 2, "U+") == 0
                      ? "character " + bad + " in the name " + t.text + " has no Windows-1252 code"
                      : "the name " + t.text + " holds bytes that are not UTF-8 (the module must be UTF-8 text)");
    return false;
  }
  // Names are stored in Windows-1252 and upper case. The length is checked after the conversion,
  // so an accented letter that takes two bytes in UTF-8 counts as one.
  name = NameUpper(conv);
  if (name.size() > kMaxNameBytes) {
    Error(t.line, "the name " + t.text + " is longer than 56 bytes");
    return false;
  }
  return true;
}

// Reads the text line by line until it ends or too many errors have been found, then completes
// what the end of the text leaves open. The result depends on this run's error count, not on the
// contents of the caller's list.
bool Assembler::Run(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 byte-order mark
  std::string all(text);
  std::istringstream in(all);
  std::string line;
  int lineNo = 0;
  while (!stopped_ && std::getline(in, line)) {
    ++lineNo;
    std::vector<Token> toks;
    // A line with a lexical error is skipped as a whole, and reading goes on with the next one in
    // the same state.
    if (!Lex(line, lineNo, toks)) continue;
    if (toks.empty()) continue;
    if (inProc_)
      ProcLine(toks);
    else
      TopLine(toks);
  }
  if (inProc_) {
    Error(procLine_, "procedure " + procName_ + " has no end");
    // The unfinished procedure is closed as if its end stood here, so that its undefined labels
    // and open blocks are reported too.
    EndProc(lineNo);
  }
  // Covers a text with nothing but blanks and comments. If a line was already refused, this
  // message would add nothing.
  if (!haveModule_ && errorCount_ == 0) Error(1, "the text must begin with: module NAME");
  // Needed for a module with a statics line but no procedure, whose STATICS$ would otherwise never
  // be made. After a first proc line, the call does nothing.
  FinishRecords(lineNo);
  // Every record that a body defines must have got it; a body without a
  // record was reported where it began.
  for (Record& r : m_.records)
    if (r.kind == RecordKind::PROC && r.proc < 0)
      Error(r.line, "no procedure for " + r.name);
  return errorCount_ == 0;
}

void Assembler::TopLine(std::vector<Token>& toks) {
  const Token& t = toks[0];
  std::string word = t.type == Token::IDENT ? Lower(t.text) : "";
  if (!haveModule_) {
    if (word != "module") {
      Error(t.line, "the text must begin with: module NAME");
      haveModule_ = true;  // report it once
      return;
    }
    // Set before the line is checked, so that a malformed module line is reported once and the
    // following lines are read as usual.
    haveModule_ = true;
    if (toks.size() != 2 || toks[1].type != Token::IDENT) {
      Error(t.line, "write: module NAME");
      return;
    }
    std::string name;
    if (RecordName(toks[1], name)) m_.name = name;
    return;
  }
  if (word == "sym") {
    DeclareSym(toks);
  } else if (word == "statics") {
    DeclareStatics(toks);
  } else if (word == "proc") {
    BeginProc(toks);
  } else if (word == "module") {
    Error(t.line, "one module a file");
  } else if (word == "end") {
    Error(t.line, "end without proc");
  } else if (t.type == Token::IDENT && FindOp(t.text)) {
    // Separated from the unknown directives because a valid mnemonic out here usually means that a
    // proc line is missing or an end came too early.
    Error(t.line, "instruction " + t.text + " outside a procedure");
  } else {
    Error(t.line, "unknown directive '" + t.text + "' (expected sym, statics or proc)");
  }
}

void Assembler::DeclareSym(std::vector<Token>& toks) {
  int line = toks[0].line;
  if (recordsDone_) {
    Error(line, "sym after the first proc: declare every record before the procedures");
    return;
  }
  if (toks.size() < 2) {
    Error(line, "write: sym NAME [static|init|exit] [native]");
    return;
  }
  // Built aside and appended as the last step, so a line that fails a check adds no record and
  // shifts no index.
  Record r;
  r.line = line;
  if (!RecordName(toks[1], r.name)) return;
  bool scoped = false;
  for (size_t i = 2; i < toks.size(); ++i) {
    std::string w = toks[i].type == Token::IDENT ? Lower(toks[i].text) : "";
    // 0xFF is none of the scope values and so means that the word is not a scope. Zero would not
    // do, because it is the public scope.
    uint8_t scope = 0xFF;
    if (w == "public") scope = kScopePublic;
    if (w == "static") scope = kScopeStatic;
    if (w == "init") scope = kScopeInit;
    if (w == "exit") scope = kScopeExit;
    if (scope != 0xFF) {
      if (scoped) Error(line, "more than one scope for " + r.name);
      scoped = true;
      r.scope = scope;
    } else if (w == "native") {
      r.native = FindNative(r.name);
      if (r.native < 0) {
        Error(line, r.name + " is not a native run-time function");
        return;
      }
      r.kind = RecordKind::NATIVE;
    } else {
      Error(line, "unknown attribute '" + toks[i].text + "' of " + r.name + " (static, init, exit, public, native)");
      return;
    }
  }
  // The new record is not in the list yet, so a match is an earlier one. Its index less 1 is its
  // position in the vector.
  if (uint16_t prev = m_.FindRecord(r.name)) {
    Error(line, "duplicate symbol " + r.name + " (record " + std::to_string(prev) + ", line " +
                    std::to_string(m_.records[prev - 1].line) + ")");
    return;
  }
  // Indexes are 16 bits and start at 1, which leaves 65535 of them; one more record would wrap
  // round to 0, the value for "not found".
  if (m_.records.size() >= 0xFFFF) {
    Error(line, "too many records (a module holds at most 65535)");
    return;
  }
  m_.records.push_back(r);
}

void Assembler::DeclareStatics(std::vector<Token>& toks) {
  int line = toks[0].line;
  if (recordsDone_) {
    Error(line, "statics after the first proc");
    return;
  }
  if (haveStatics_) {
    Error(line, "statics given twice (first at line " + std::to_string(staticsLine_) + ")");
    return;
  }
  long long n;
  // The upper bound comes from the code made in FinishRecords: the count becomes a PUSHINT
  // operand, which is signed, so 32768 would be read as -32768.
  if (toks.size() < 2 || toks[1].type != Token::NUMBER || !ParseInt(toks[1].text, n) || n < 1 || n > 32767) {
    Error(line, "write: statics N [names...] with N from 1 to 32767");
    return;
  }
  // Set before the names are read, so that a bad name does not also make a later statics line look
  // like the first one.
  haveStatics_ = true;
  staticsLine_ = line;
  m_.statics = uint16_t(n);
  for (size_t i = 2; i < toks.size(); ++i) {
    std::string name;
    if (!RecordName(toks[i], name)) return;
    for (const std::string& s : staticNames_)
      if (s == name) Error(line, "static " + name + " named twice");
    staticNames_.push_back(name);
  }
  if (staticNames_.size() > size_t(n)) Error(line, "more names than statics");
}

// The records are complete at the first procedure: add STATICS$ when the
// module has statics and no record of that name.
void Assembler::FinishRecords(int line) {
  // Called at each proc line and at the end of the text, but it acts once. From then on the record
  // list is fixed, and DeclareSym and DeclareStatics refuse further lines.
  if (recordsDone_) return;
  recordsDone_ = true;
  if (!haveStatics_) return;
  uint16_t idx = m_.FindRecord(kStaticsProc);
  if (idx) {
    // A module may declare STATICS$ itself to choose its place among the records. It must then be
    // an init record without code, since the code is supplied here.
    Record& r = m_.records[idx - 1];
    if (r.scope != kScopeInit || r.kind != RecordKind::NAME)
      Error(r.line, std::string(kStaticsProc) + " must be a plain init record: the statics line makes its procedure");
  } else {
    if (m_.records.size() >= 0xFFFF) {
      Error(staticsLine_, std::string("no room for the record ") + kStaticsProc +
                              " of the statics: the module already has 65535 records");
      return;
    }
    Record r;
    r.name = kStaticsProc;
    r.scope = kScopeInit;
    r.line = 0;
    m_.records.push_back(r);
    idx = uint16_t(m_.records.size());
  }
  staticsIndex_ = idx;
  // STATICS$: PUSHINT n / STATICALLOC STATICS$ / ENDPROC.
  Procedure p;
  p.name = kStaticsProc;
  p.record = idx;
  p.line = staticsLine_;
  uint32_t n = m_.statics;
  // Both operands are written low byte first. With 300 statics and STATICS$ as record 5 the bytes
  // are 54, 44, 1, 17, 5, 0, 96, as 300 = 1 * 256 + 44.
  p.code = {54, uint8_t(n & 0xFF), uint8_t(n >> 8), 17, uint8_t(idx & 0xFF), uint8_t(idx >> 8), 96};
  m_.records[idx - 1].kind = RecordKind::PROC;
  // Takes the size before the push on the next line, which is the position the procedure will get.
  m_.records[idx - 1].proc = int(m_.procs.size());
  m_.procs.push_back(p);
  (void)line;
}

// Opens a procedure. The body is set up before the header is checked, so that after a faulty proc
// line the lines up to end are still read as instructions instead of each being reported as an
// unknown directive.
void Assembler::BeginProc(std::vector<Token>& toks) {
  int line = toks[0].line;
  FinishRecords(line);
  inProc_ = true;
  procLine_ = line;
  // A placeholder that is kept when the header is refused early; EndProc sees it and drops the
  // body.
  procName_ = "?";
  bodies_.clear();
  blockLines_.clear();
  bodies_.push_back(Body{});
  bodies_.back().line = line;
  bodies_.back().errorsBefore = errorCount_;
  if (toks.size() != 2) {
    Error(line, "write: proc NAME");
    return;
  }
  std::string name;
  if (!RecordName(toks[1], name)) return;
  procName_ = name;
  uint16_t idx = m_.FindRecord(name);
  if (!idx) {
    Error(line, "procedure " + name + " has no record (declare it: sym " + name + ")");
    return;
  }
  Record& r = m_.records[idx - 1];
  if (r.kind == RecordKind::NATIVE) {
    Error(line, name + " is declared native");
    return;
  }
  if (r.kind == RecordKind::PROC) {
    Error(line, "procedure " + name + " defined twice" +
                    (r.proc >= 0 && m_.procs[size_t(r.proc)].line
                         ? " (first at line " + std::to_string(m_.procs[size_t(r.proc)].line) + ")"
                         : ""));
    return;
  }
  // The kind is set at the start so that a second proc of this name is refused, while the index
  // into procs stays -1 until EndProc stores the code.
  r.kind = RecordKind::PROC;
  // The statics of the module are selected on entry to each procedure.
  if (staticsIndex_) {
    // These three bytes come before the first written instruction, so a listing's offsets start
    // after them. Jumps are unaffected, as their distances are relative.
    Emit(16);
    Emit16(staticsIndex_);
  }
}

void Assembler::Resolve(Body& b) {
  for (const Fixup& f : b.fixups) {
    auto it = b.labels.find(Lower(f.label));
    if (it == b.labels.end()) {
      Error(f.line, "undefined label " + f.label);
      continue;
    }
    // The distance counts from the end of the jump, not from its start. With the operand at 10 the
    // instruction ends at 12; a label at 4 gives -8, stored as F8 FF, and a label at 12 gives 0.
    long long dist = (long long)it->second.pos - (long long)f.end;
    if (f.kind == OperandKind::OFF) {
      if (dist < 0) {
        Error(f.line, f.mnemonic + " needs a label after it: " + f.label + " lies behind");
        // The operand keeps its zeros after an error. That does no harm because the error already
        // makes the whole module unusable, and going on lets the other labels be checked.
        continue;
      }
      if (dist > 0xFFFF) {
        Error(f.line, "jump to " + f.label + " out of range (" + std::to_string(dist) + " bytes)");
        continue;
      }
    } else if (dist < -32768 || dist > 32767) {
      Error(f.line, "jump to " + f.label + " out of range (" + std::to_string(dist) + " bytes)");
      continue;
    }
    // Low byte first. For a negative distance the masks keep the two's complement bytes, which the
    // signed kind reads back.
    b.code[f.pos] = uint8_t(dist & 0xFF);
    b.code[f.pos + 1] = uint8_t((dist >> 8) & 0xFF);
  }
}

// A body must not run past its end into the bytes that follow it, and names
// only locals that its FRAME makes.
void Assembler::CheckBodyEnd(const Body& b, const char* what, int line) {
  // After an error in the body an instruction may be missing from the code, so the checks below
  // could complain about a consequence of it.
  if (errorCount_ > b.errorsBefore) return;  // its own errors come first
  if (!b.endLabel.empty())
    Error(b.endLabelLine, "label " + b.endLabel + " stands at the end of the " + what +
                              ", after its last instruction (nothing is there to run)");
  else if (!EndsFlow(b.lastOp))
    Error(line, std::string("the ") + what + " does not end with " + (std::strcmp(what, "block") ? "ENDPROC" : "ENDBLOCK") +
                    " (or a JUMP): it would run on into the bytes after it");
  // FRAME's slots are the parameters and locals together: locals a b c with FRAME 1 1 names three
  // where two exist, and is refused. Naming fewer than FRAME makes is allowed.
  if (!b.locals.empty() && b.frameSlots < 0)
    Error(b.localsLine, std::string("locals named but the ") + what +
                            " has no FRAME: its locals would be slots that were never pushed");
  else if (b.frameSlots >= 0 && b.locals.size() > size_t(b.frameSlots))
    Error(b.localsLine, "locals names " + std::to_string(b.locals.size()) + " locals but FRAME makes " +
                            std::to_string(b.frameSlots));
}

void Assembler::CloseBlock(int line) {
  // The block is taken out before the pop, so that Cur() below is the body around it, which
  // receives the length and the bytes.
  Body blk = std::move(bodies_.back());
  bodies_.pop_back();
  int opened = blockLines_.back();
  blockLines_.pop_back();
  CheckBodyEnd(blk, "block", line);
  // Must come before the copy: labels and fixups are offsets in the block's own code. The
  // distances stay right afterwards, since the block moves as a whole.
  Resolve(blk);
  if (blk.code.size() > 0xFFFF) {
    Error(opened, "block too long (" + std::to_string(blk.code.size()) + " bytes, at most 65535)");
    blk.code.resize(0);
  }
  // The opcode was written when the block was opened; its length could not be known until now. The
  // length includes the blocks nested inside, which were copied in when they closed.
  Emit16(uint32_t(blk.code.size()));
  Cur().code.insert(Cur().code.end(), blk.code.begin(), blk.code.end());
  (void)line;
}

void Assembler::EndProc(int line) {
  // Open blocks are reported and closed from the innermost outwards, until the procedure's own
  // body is the last one left.
  while (bodies_.size() > 1) {
    Error(blockLines_.back(), "block not closed with } before end");
    CloseBlock(line);
  }
  if (procName_ != "?") CheckBodyEnd(bodies_[0], "procedure", line);
  Resolve(bodies_[0]);
  inProc_ = false;
  uint16_t idx = procName_ == "?" ? 0 : m_.FindRecord(procName_);
  // Drops a body that has no place to go: its name was refused, it has no record, the record is
  // native, or the record already has its procedure, as with a second definition. BeginProc
  // reported each of these.
  if (!idx || m_.records[idx - 1].kind != RecordKind::PROC || m_.records[idx - 1].proc >= 0) return;
  if (bodies_[0].code.size() > 0xFFFFFF) Error(procLine_, "procedure too long");
  Procedure p;
  p.name = procName_;
  p.record = idx;
  p.line = procLine_;
  p.code = std::move(bodies_[0].code);
  // The index is taken before the push, and it completes the record that BeginProc marked as a
  // procedure.
  m_.records[idx - 1].proc = int(m_.procs.size());
  m_.procs.push_back(std::move(p));
}

void Assembler::ProcLine(std::vector<Token>& toks) {
  const Token& t = toks[0];
  std::string word = t.type == Token::IDENT ? Lower(t.text) : "";
  if (word == "end") {
    if (toks.size() > 1) Error(t.line, "nothing may follow end");
    EndProc(t.line);
    return;
  }
  // Names locals of the innermost body, so inside a block they are the block's own. Several such
  // lines continue the numbering of the first.
  if (word == "locals") {
    Body& b = Cur();
    if (!b.localsLine) b.localsLine = t.line;
    for (size_t i = 1; i < toks.size(); ++i) {
      std::string name;
      if (!RecordName(toks[i], name)) return;
      // A repeated name gets no number, so the names after it keep consecutive ones: in a b a c, c
      // is local 3.
      if (!b.localIndex.emplace(name, b.locals.size() + 1).second) {
        Error(t.line, "local " + name + " named twice");
        continue;
      }
      b.locals.push_back(name);
    }
    return;
  }
  // Reported without closing the procedure, so one missing end leads to an error at each such line
  // until an end is found.
  if (word == "proc" || word == "sym" || word == "statics" || word == "module") {
    Error(t.line, word + " inside procedure " + procName_ + " (missing end?)");
    return;
  }
  size_t i = 0;
  while (i < toks.size()) {
    if (!Instruction(toks, i)) return;  // the rest of the line is skipped
  }
}

// PUSHLONG n: the integer n (width 10, as a literal has) from PUSHINT, DUP,
// PLUS and MINUS, which keep a 32-bit integer integral while the result is
// in range: PUSHINT n alone when it fits 16 bits; else the high half doubled
// sixteen times, then the low half subtracted as its negative (a sum must
// stay below 2147483647, a difference may reach it) in at most two steps.
void Assembler::EmitPushLong(int32_t v) {
  // The mask keeps the low 16 bits in two's complement, so negative values pass through the
  // unsigned parameter of Emit16 unchanged.
  auto pushInt = [&](int32_t k) {
    Emit(54);  // PUSHINT
    Emit16(uint32_t(k) & 0xFFFF);
  };
  if (v >= -32768 && v <= 32767) {
    pushInt(v);
    return;
  }
  // Splits v into hi * 65536 + lo with lo never negative, for negative v too. 100000 gives hi 1
  // and lo 34464; -100000 gives hi -2 and lo 31072, as -131072 + 31072 = -100000.
  int32_t hi = v >> 16;        // arithmetic: -32768..32767
  int32_t lo = int32_t(uint32_t(v) & 0xFFFF);  // 0..65535
  pushInt(hi);
  for (int k = 0; k < 16; ++k) {
    // DUP and PLUS add the top item to itself, so sixteen rounds multiply it by 65536. The largest
    // high half, 32767, reaches 2147418112 and so remains an integer.
    Emit(93);   // DUP
    Emit(117);  // PLUS
  }
  while (lo > 0) {
    // -32768 is the least number PUSHINT holds, which bounds a step. For 100000 the steps are
    // 32768 and 1696: 65536 + 32768 + 1696 = 100000. A low half of 0 needs none.
    int32_t step = lo > 32768 ? 32768 : lo;
    pushInt(-step);
    Emit(106);  // MINUS
    lo -= step;
  }
}

bool Assembler::SymOperand(const Token& t, uint16_t& index) {
  if (t.type == Token::NUMBER) {
    long long v;
    if (!ParseInt(t.text, v)) {
      Error(t.line, "bad symbol index " + t.text);
      return false;
    }
    // Numbers count from 1 as in the encoded operand, so 0 is refused. The record list is already
    // complete inside a procedure, which makes its size a valid limit.
    if (v < 1 || v > (long long)m_.records.size()) {
      Error(t.line, "symbol index " + t.text + " out of range (the module has " + std::to_string(m_.records.size()) +
                        " records)");
      return false;
    }
    index = uint16_t(v);
    return true;
  }
  if (t.type != Token::IDENT) {
    Error(t.line, "a symbol name was expected");
    return false;
  }
  std::string name;
  if (!RecordName(t, name)) return false;
  index = m_.FindRecord(name);
  if (!index) {
    Error(t.line, "undeclared symbol " + name + " (declare it: sym " + name + ")");
    return false;
  }
  return true;
}

// Local operands by name: PUSHLOCAL and company look in the innermost body
// (procedure or block), the block-local forms in the procedure, the static
// forms in the names of the statics line.
bool Assembler::LocalOperand(const OpInfo* op, const Token& t, long long& v) {
  std::string name;
  if (!RecordName(t, name)) return false;
  const std::vector<std::string>* names = nullptr;
  const char* what = "";
  switch (op->code) {
    case 47: case 55: case 56:  // POPLOCAL, PUSHLOCAL, PUSHLOCALREF
      names = &Cur().locals, what = "local";
      break;
    case 46: case 52: case 53:  // POPBLOCKLOCAL, PUSHBLOCKLOCAL, PUSHBLOCKLOCALREF
      names = &bodies_[0].locals, what = "local of the procedure";
      break;
    case 48: case 57: case 58:  // POPSTATIC, PUSHSTATIC, PUSHSTATICREF
      names = &staticNames_, what = "static";
      break;
    default:
      Error(t.line, std::string(op->name) + " needs a number");
      return false;
  }
  // The lists are told apart by address. Statics have no index map and are searched in order,
  // while locals go through the map of their body. Directly inside a procedure both local forms
  // end up at the same body.
  if (names == &staticNames_) {
    for (size_t k = 0; k < names->size(); ++k)
      if ((*names)[k] == name) {
        v = (long long)k + 1;
        return true;
      }
  } else {
    const Body& b = names == &Cur().locals ? Cur() : bodies_[0];
    auto it = b.localIndex.find(name);
    if (it != b.localIndex.end()) {
      v = (long long)it->second;
      return true;
    }
  }
  Error(t.line, std::string("unknown ") + what + " " + t.text);
  return false;
}

// Handles one label, closing brace or instruction and moves i past it. On false, an error has been
// reported and ProcLine gives up the rest of the line, because it is unclear where the next
// instruction would begin.
bool Assembler::Instruction(std::vector<Token>& toks, size_t& i) {
  const Token& t = toks[i];
  if (t.type == Token::LABEL) {
    Body& b = Cur();
    std::string key = Lower(t.text);
    auto it = b.labels.find(key);
    if (it != b.labels.end()) {
      Error(t.line, "duplicate label " + t.text + " (first at line " + std::to_string(it->second.line) + ")");
    } else {
      // Marks the position of the next byte. The label also counts as standing at the end until
      // another token clears it, which is how CheckBodyEnd finds a label with nothing after it.
      b.labels[key] = {b.code.size(), t.line};
      b.endLabel = t.text;
      b.endLabelLine = t.line;
    }
    ++i;
    return true;
  }
  // Whatever follows is an instruction (or raw bytes) of this body, unless
  // it closes the block.
  if (t.type != Token::RBRACE) Cur().endLabel.clear();
  // A closing brace does not clear endLabel above, so CloseBlock can still see a label that stands
  // right before it.
  if (t.type == Token::RBRACE) {
    if (bodies_.size() < 2) {
      Error(t.line, "} without a block");
      return false;
    }
    CloseBlock(t.line);
    ++i;
    return true;
  }
  if (t.type != Token::IDENT) {
    Error(t.line, "unexpected " + (t.type == Token::STRING ? std::string("string") : "'" + t.text + "'") +
                      " (an instruction was expected)");
    return false;
  }
  if (Lower(t.text) == "bytes") {
    ++i;
    if (i >= toks.size() || toks[i].type != Token::NUMBER) {
      Error(t.line, "write: bytes N...");
      return false;
    }
    while (i < toks.size() && toks[i].type == Token::NUMBER) {
      long long v;
      if (!ParseInt(toks[i].text, v) || v < 0 || v > 255) {
        Error(t.line, "bytes takes numbers from 0 to 255, not " + toks[i].text);
        return false;
      }
      Emit(uint8_t(v));
      ++i;
    }
    // The bytes are not looked into, so a FRAME written this way does not set frameSlots, and a
    // body that names locals needs the FRAME instruction itself.
    Cur().lastOp = kRawBytes;
    return true;
  }
  if (Lower(t.text) == "pushlong") {
    ++i;
    long long v;
    if (i >= toks.size() || toks[i].type != Token::NUMBER || !ParseInt(toks[i].text, v) || v < -2147483648LL ||
        v > 2147483647LL) {
      Error(t.line, "PUSHLONG needs a number from -2147483648 to 2147483647" +
                        (i < toks.size() ? ", not " + toks[i].text : std::string()));
      return false;
    }
    ++i;
    EmitPushLong(int32_t(v));
    // The sequence may really end in a MINUS, but lastOp serves just to tell whether the body ends
    // here, and neither instruction ends the flow.
    Cur().lastOp = 54;
    return true;
  }
  const OpInfo* op = FindOp(t.text);
  if (!op) {
    Error(t.line, "unknown mnemonic " + t.text);
    return false;
  }
  ++i;
  // Stored before a block is opened, so for a block instruction it lands in the enclosing body,
  // where it belongs. The new body starts with -1, and an empty block is therefore reported as not
  // ended.
  Cur().lastOp = op->code;
  // Takes the next token, or reports what was missing and returns null. The pointer stays valid
  // because the token list does not grow while its line is encoded.
  auto operand = [&](const char* what) -> const Token* {
    if (i >= toks.size()) {
      Error(t.line, std::string(op->name) + " needs " + what);
      return nullptr;
    }
    return &toks[i++];
  };
  // The bounds are checked here so that the narrowing casts at the Emit calls cannot drop bits.
  auto integer = [&](const Token* o, long long lo, long long hi, long long& v) -> bool {
    if (o->type != Token::NUMBER || !ParseInt(o->text, v) || v < lo || v > hi) {
      Error(o->line, std::string(op->name) + " needs a number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                         ", not " + (o->type == Token::STRING ? std::string("a string") : o->text));
      return false;
    }
    return true;
  };
  switch (op->kind) {
    case OperandKind::NONE:
      Emit(op->code);
      return true;
    case OperandKind::SYM: {
      const Token* o = operand("a symbol");
      uint16_t idx;
      if (!o || !SymOperand(*o, idx)) return false;
      Emit(op->code);
      Emit16(idx);
      return true;
    }
    case OperandKind::DSYM:
      Error(t.line, std::string(op->name) +
                        " takes the address of a dynamic symbol, which only macro-compiled pcode has; use the form "
                        "with a symbol operand");
      return false;
    case OperandKind::REL:
    case OperandKind::OFF: {
      const Token* o = operand("a label");
      if (!o) return false;
      // The opcode goes in first because pos must be the offset of the operand behind it.
      Emit(op->code);
      size_t pos = Cur().code.size();
      if (o->type == Token::NUMBER) {
        long long v;
        bool ok = op->kind == OperandKind::REL ? integer(o, -32768, 32767, v) : integer(o, 0, 65535, v);
        if (!ok) return false;
        // A number is taken as the distance itself and written as it stands, without a check that
        // an instruction begins there.
        Emit16(uint32_t(v) & 0xFFFF);
        return true;
      }
      if (o->type != Token::IDENT) {
        Error(o->line, std::string(op->name) + " needs a label");
        return false;
      }
      Emit16(0);
      // The instruction ends right after its two operand bytes, and pos + 2 is the point from
      // which Resolve measures.
      Cur().fixups.push_back({pos, pos + 2, o->text, op->kind, o->line, op->name});
      return true;
    }
    case OperandKind::U16:
    case OperandKind::S16:
    case OperandKind::U8: {
      const Token* o = operand("a number");
      if (!o) return false;
      long long v;
      // A name is accepted for the 16-bit forms that LocalOperand knows; with any other
      // instruction of this kind it reports that a number is needed.
      if (op->kind == OperandKind::U16 && o->type == Token::IDENT) {
        if (!LocalOperand(op, *o, v)) return false;
      } else if (op->kind == OperandKind::U16) {
        if (!integer(o, 0, 65535, v)) return false;
      } else if (op->kind == OperandKind::S16) {
        if (!integer(o, -32768, 32767, v)) return false;
      } else if (!integer(o, 0, 255, v)) {
        return false;
      }
      Emit(op->code);
      if (op->kind == OperandKind::U8)
        Emit(uint8_t(v));
      else
        Emit16(uint32_t(v) & 0xFFFF);
      return true;
    }
    case OperandKind::U8U8: {
      const Token* a = operand("two numbers");
      if (!a) return false;
      const Token* b = operand("two numbers");
      long long x, y;
      if (!b || !integer(a, 0, 255, x) || !integer(b, 0, 255, y)) return false;
      Emit(op->code);
      Emit(uint8_t(x));
      Emit(uint8_t(y));
      // The first FRAME of a body counts. FRAME 3 2 gives 5 slots, against which CheckBodyEnd
      // holds the names of the locals line.
      if (op->code == 40 && Cur().frameSlots < 0) Cur().frameSlots = int(x + y);  // FRAME
      return true;
    }
    case OperandKind::STR: {
      const Token* o = operand("a string");
      if (!o) return false;
      if (o->type != Token::STRING) {
        Error(o->line, std::string(op->name) + " needs a string in double quotes");
        return false;
      }
      // The length is stored in one byte, which sets the limit. It counts Windows-1252 bytes after
      // the escapes were resolved.
      if (o->text.size() > 255) {
        Error(o->line, "string too long for " + std::string(op->name) + " (" + std::to_string(o->text.size()) +
                           " bytes, at most 255)");
        return false;
      }
      Emit(op->code);
      Emit(uint8_t(o->text.size()));
      for (char c : o->text) Emit(uint8_t(c));
      // A closing zero follows the text but is not part of the length: "abc" becomes the opcode,
      // 3, the three letters and 0. Since the length is stored, the text may itself hold zero
      // bytes.
      Emit(0);
      return true;
    }
    case OperandKind::DBL: {
      const Token* o = operand("a number");
      if (!o) return false;
      double v;
      std::string low = Lower(o->text);
      uint32_t decimals = 0;
      if (o->type == Token::IDENT && (low == "inf" || low == "nan")) {
        v = low == "inf" ? INFINITY : NAN;
      } else if (o->type == Token::NUMBER && (Lower(o->text) == "-inf" || Lower(o->text) == "+inf")) {
        v = o->text[0] == '-' ? -INFINITY : INFINITY;
      } else if (o->type != Token::NUMBER || !ParseDouble(o->text, v)) {
        Error(o->line, std::string(op->name) + " needs a number, not " + o->text);
        return false;
      } else {
        size_t dot = o->text.find('.');
        // The decimals are counted from the spelling, because the double no longer shows them:
        // 12.50 gives 2, 1.5e3 gives 1, and a number without a point gives 0.
        if (dot != std::string::npos) {
          size_t e = o->text.find_first_of("eE", dot);
          decimals = uint32_t((e == std::string::npos ? o->text.size() : e) - dot - 1);
        }
      }
      long long w = 0, d = decimals;
      // A number right after the value is always read as the width and must be followed by the
      // decimals, which then replace the counted ones. PUSHDBL 1500000 10 0 has width 10 and no
      // decimals.
      if (i < toks.size() && toks[i].type == Token::NUMBER) {
        const Token* wt = &toks[i++];
        const Token* dt = operand("a width and decimals");
        if (!dt || !integer(wt, 0, 255, w) || !integer(dt, 0, 255, d)) return false;
      }
      // Limits the count taken from the spelling to what its byte can hold; decimals given
      // explicitly were already checked.
      if (d > 255) d = 255;
      Emit(op->code);
      Emit(uint8_t(w));
      Emit(uint8_t(d));
      uint8_t raw[8];
      // Copies the bits of the double as they lie in memory, so NaN and infinities pass through
      // unchanged and the byte order is that of the machine running the assembler.
      memcpy(raw, &v, 8);
      for (uint8_t b : raw) Emit(b);
      return true;
    }
    case OperandKind::BLK: {
      if (i >= toks.size() || toks[i].type != Token::LBRACE) {
        Error(t.line, std::string(op->name) + " needs its body in { } (the { on the same line)");
        return false;
      }
      ++i;
      // The opcode belongs to the enclosing body and must be written before the new one is pushed.
      // The two length bytes are not reserved here; CloseBlock adds them together with the code.
      Emit(op->code);
      bodies_.push_back(Body{});
      bodies_.back().line = t.line;
      bodies_.back().errorsBefore = errorCount_;
      blockLines_.push_back(t.line);
      return true;
    }
  }
  return false;
}

}  // namespace

bool Assemble(std::string_view text, const std::string& file, Module& out, std::vector<std::string>& errors) {
  // Clears whatever an earlier use left in the module before the assembler starts filling it
  // through its reference. The error list is not cleared, so messages of several modules can
  // gather in it.
  out = Module{};
  out.file = file;
  Assembler a(file, out, errors);
  return a.Run(text);
}

bool AssembleFile(const std::string& path, Module& out, std::vector<std::string>& errors) {
  // Opened in binary so that the bytes arrive as they are; Run removes a byte-order mark and Lex
  // skips carriage returns.
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    errors.push_back(path + ": cannot read the file");
    return false;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  return Assemble(ss.str(), path, out, errors);
}

}  // namespace xbasm
