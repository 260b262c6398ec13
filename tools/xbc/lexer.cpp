// The source lexer and the preprocessor. Lines are read one at a time: a
// line whose first character (after blanks) is '#' is a directive; the
// others are cut into tokens by the expression language's rules (the macro
// compiler's token set) plus what source text adds: comments (a '*' line,
// //, && and /* */), the ';' that continues a line when nothing but
// blanks or a comment follows it and separates statements otherwise, and
// positions for messages. #define'd names are replaced as a logical line's
// tokens are produced (parameterised ones take their arguments from the same
// line); #include reads another file in place.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "xbc.h"

namespace xbc {

// lines and places grow together, one entry each per message, because Sort and its callers pair
// them by index. A message added to only one of them would shift every later pair.
void Diagnostics::Error(const Pos& p, const std::string& msg) {
  ++errors;
  lines.push_back(Where(p) + ": " + msg);
  places.push_back(p);
}

void Diagnostics::Warning(const Pos& p, const std::string& msg) {
  ++warnings;
  lines.push_back(Where(p) + ": warning: " + msg);
  places.push_back(p);
}

// Sorts an index list instead of the messages, then rebuilds both vectors from it so that they
// stay paired. Files compare by their index in files, which is the order they were registered in,
// not by name. The stable sort keeps messages at the same position in the order they were
// reported.
void Diagnostics::Sort() {
  std::vector<size_t> order(lines.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const Pos &x = places[a], &y = places[b];
    if (x.file != y.file) return x.file < y.file;
    if (x.line != y.line) return x.line < y.line;
    return x.col < y.col;
  });
  std::vector<std::string> l;
  std::vector<Pos> p;
  for (size_t i : order) {
    l.push_back(lines[i]);
    p.push_back(places[i]);
  }
  lines.swap(l);
  places.swap(p);
}

std::string Diagnostics::Where(const Pos& p) const {
  // The text of a define from the options carries file -1, so the range check is needed. Such a
  // position prints as "?".
  std::string f = p.file >= 0 && size_t(p.file) < files.size() ? files[size_t(p.file)] : "?";
  return f + ":" + std::to_string(p.line) + ":" + std::to_string(p.col);
}

namespace {

// These tests cover ASCII only and do not depend on the locale. Taking uint8_t keeps bytes of 0x80
// and above from turning negative where char is signed.
inline bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
inline bool IsNameChar(uint8_t c) { return IsLetter(c) || IsDigit(c) || c == '_'; }
inline char Up(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

std::string Upper(std::string s) {
  for (char& c : s) c = Up(c);
  return s;
}

// The key in defines_ is the name as written, case included, while params are held in upper case
// to match the text of identifier tokens.
struct Define {
  bool function = false;
  std::vector<std::string> params;  // upper case
  std::vector<Token> body;
  Pos pos;
};

// One open #ifdef or #ifndef. active already includes the enclosing state, so the top of the stack
// alone tells whether a line counts, and parentOn lets #else flip the branch without looking
// further down.
struct Cond {
  bool active;      // this branch's lines are compiled
  bool parentOn;    // the enclosing state
  bool seenElse;
  Pos pos;
  std::string word;  // ifdef or ifndef
};

// Holds the state that must outlive one text: definitions, open conditionals and the block-comment
// flag. An #include re-enters File and Text on the same object, so what the included file defines
// stays defined for the lines after it. opt, diag and out are references and must outlive the
// lexer.
class Lexer {
 public:
  Lexer(const PreprocOptions& opt, Diagnostics& diag, std::vector<Token>& out, std::vector<std::string>* deps)
      : opt_(opt), diag_(diag), out_(out), deps_(deps) {
    for (auto& d : opt.defines) {
      Define def;
      std::vector<Token> toks;
      Pos p{-1, 0, 0};
      // With no cont pointer a ';' at the end of the value becomes TK_EOL instead of a
      // continuation, since no next line exists to join.
      CutLine(d.second, p, toks, nullptr);
      def.body = toks;
      defines_[d.first] = def;
    }
  }

  // from is the position of the #include that asks for the file, and null for the top-level one.
  // It decides where a read failure is reported, and "-" means standard input only when it is
  // null.
  bool File(const std::string& path, const Pos* from) {
    if (path == "-" && !from) {  // the standard input
      std::stringstream ss;
      ss << std::cin.rdbuf();
      return Text(ss.str(), "<stdin>");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      if (from)
        diag_.Error(*from, "cannot read " + path);
      else
        diag_.Error(Pos{AddFile(path), 0, 0}, "cannot read the file");
      return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    // Recorded only after the file has opened, so a path that cannot be read is not listed as a
    // dependency. Standard input never gets here.
    if (deps_) deps_->push_back(path);
    return Text(ss.str(), path);
  }

  bool Text(const std::string& text, const std::string& name) {
    // depth_ counts the texts already open, so a main file and 15 levels of includes below it are
    // accepted and the next level is refused. This is what stops a file that includes itself.
    if (depth_ >= 16) {
      diag_.Error(Pos{AddFile(name), 1, 1}, "#include nested too deeply");
      return false;
    }
    ++depth_;
    int fi = AddFile(name);
    // Conditionals opened in this text sit above this mark. At the end whatever is left above it
    // is reported and popped, so that an unclosed #ifdef here does not switch off lines of the
    // including file.
    size_t condBase = conds_.size();
    if (depth_ == 1) out_.reserve(out_.size() + text.size() / 2);  // more than the tokens of most texts
    // The views point into text, so text must stay unchanged until the loop over the lines is
    // done.
    std::vector<std::string_view> lines;  // into text
    lines.reserve(text.size() / 24);
    {
      // A UTF-8 byte-order mark (some editors write one) is no part of the text.
      size_t s = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
      // The <= gives the part after the last newline a line of its own, even when empty: "a\n"
      // yields "a" and "". An s of text.size() + 1 then ends the loop.
      while (s <= text.size()) {
        size_t e = text.find('\n', s);
        if (e == std::string::npos) e = text.size();
        std::string_view l(text.data() + s, e - s);
        // The file is read in binary mode, so the '\r' of a CR LF ending is still here. Left in
        // place it would reach CutLine as a character to cut.
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        lines.push_back(l);
        s = e + 1;
      }
    }
    std::vector<Token> logical;  // the tokens of the logical line being joined
    bool continued = false;
    for (size_t n = 0; n < lines.size(); ++n) {
      std::string_view line = lines[n];
      Pos lp{fi, int(n) + 1, 1};
      // Tested before directives and conditionals, so a line starting with '#' inside a block
      // comment is not obeyed. Lines skipped here leave continued alone, so a statement can carry
      // on after the comment.
      if (inComment_) {
        size_t e = line.find("*/");
        if (e == std::string::npos) continue;
        inComment_ = false;
        std::string rest(e + 2, ' ');
        rest += std::string(line.substr(e + 2));
        LineBody(rest, lp, logical, continued);
        continue;
      }
      size_t f = 0;
      while (f < line.size() && (line[f] == ' ' || line[f] == '\t')) ++f;
      // A continued line belongs to the statement before it, so a leading '#' or '*' there is cut
      // as a token. When continued is false, logical has already been flushed, so a directive,
      // #include among them, never lands in the middle of a statement.
      if (!continued && f < line.size() && line[f] == '#') {
        lp.col = int(f) + 1;
        Directive(std::string(line.substr(f + 1)), lp, fi, name);
        continue;
      }
      // Comes after the directive test: a skipped branch must still see its nested #ifdef, #else
      // and #endif to find where it ends.
      if (!Active()) continue;
      if (!continued && f < line.size() && line[f] == '*') continue;  // a comment line
      LineBody(line, lp, logical, continued);
    }
    // The text may end on a continuing ';', and the tokens gathered so far still have to go out as
    // a line.
    if (continued || !logical.empty()) Flush(logical);
    while (conds_.size() > condBase) {
      diag_.Error(conds_.back().pos, "#" + conds_.back().word + " without #endif");
      conds_.pop_back();
    }
    --depth_;
    return true;
  }

  // Call once, after all text is read. The end token takes the position of the last token
  // produced, and last is used only when there is none.
  void Finish(Pos last) {
    Token t;
    t.type = TK_EOF;
    t.pos = last;
    if (!out_.empty()) t.pos = out_.back().pos;
    out_.push_back(t);
  }

 private:
  // Returns the index of name in diag_.files and adds it if it is new. A file included twice keeps
  // one index, and existing indexes never move, so the positions stored in tokens stay valid.
  int AddFile(const std::string& name) {
    for (size_t i = 0; i < diag_.files.size(); ++i)
      if (diag_.files[i] == name) return int(i);
    diag_.files.push_back(name);
    return int(diag_.files.size()) - 1;
  }

  bool Active() const { return conds_.empty() || conds_.back().active; }

  // One physical line (not a directive): its tokens join the logical line;
  // a final ';' continues it, other ';' end statements.
  void LineBody(std::string_view line, Pos lp, std::vector<Token>& logical, bool& continued) {
    bool cont = false;
    std::vector<Token>& toks = lineToks_;
    toks.clear();
    CutLine(line, lp, toks, &cont);
    // Statements separated by ';' inside the line.
    for (Token& t : toks) {
      // Each separator closes the statement gathered so far, including what came from earlier
      // continued lines. Flush ignores an empty one, so "a;;b" gives two lines, not three.
      if (t.type == TK_EOL) {
        Flush(logical);
        continue;
      }
      logical.push_back(std::move(t));
    }
    // Every line decides anew whether the statement goes on. A blank line sets no continuation, so
    // it ends a statement that a ';' had left open.
    continued = cont;
    if (!cont) Flush(logical);
  }

  // Cuts one line's text into tokens. A ';' that only blanks or a comment
  // follow sets *cont (when cont is given); other ';' become TK_EOL.
  void CutLine(std::string_view s, Pos lp, std::vector<Token>& toks, bool* cont) {
    size_t i = 0, len = s.size();
    // The type of the token before, needed to tell an index '[' from a string '['. It starts as
    // TK_EOL on every physical line, so a '[' that opens a continued line starts a string.
    uint8_t prev = TK_EOL;
    while (i < len) {
      bool spaced = false;
      while (i < len && (s[i] == ' ' || s[i] == '\t')) {
        ++i;
        spaced = true;
      }
      if (i >= len) break;
      // Columns count from 1 and a tab counts as one column.
      Pos p{lp.file, lp.line, int(i) + 1};
      char c = s[i];
      size_t left = len - i;
      if (c == '/' && left > 1 && s[i + 1] == '/') break;
      if (c == '&' && left > 1 && s[i + 1] == '&') break;
      if (c == '/' && left > 1 && s[i + 1] == '*') {
        size_t e = s.find("*/", i + 2);
        if (e == std::string::npos) {
          inComment_ = true;
          break;
        }
        i = e + 2;
        continue;
      }
      Token t;
      t.pos = p;
      t.spaced = spaced;
      if (c == ';') {
        size_t j = i + 1;
        while (j < len && (s[j] == ' ' || s[j] == '\t')) ++j;
        bool tailComment = j + 1 < len && ((s[j] == '/' && (s[j + 1] == '/' || s[j + 1] == '*')) ||
                                           (s[j] == '&' && s[j + 1] == '&'));
        // Takes "a, ;" or "a, ; // note" as continued. In "a ; b" the text after the ';' is
        // neither blank nor a comment, so a separator is produced below.
        if (cont && (j >= len || tailComment)) {
          if (j < len && s[j] == '/' && s[j + 1] == '*') {
            size_t e = s.find("*/", j + 2);
            // The comment runs on into the following lines. Without the flag Text would cut its
            // words as part of the continued statement.
            if (e == std::string::npos) inComment_ = true;
          }
          *cont = true;
          return;
        }
        t.type = TK_EOL;
        t.raw = ";";
        toks.push_back(t);
        prev = TK_EOL;
        ++i;
        continue;
      }
      size_t n = 0;
      if (c == '?') {
        n = left > 1 && s[i + 1] == '?' ? 2 : 1;
        t.type = TK_QOUT;
        t.text = s.substr(i, n);
      } else if (c == '"' || c == '\'') {
        // Strings have no escapes: the same quote character ends them, and the other kind may
        // stand inside. For 'ab' the end is 3 past the start, so n is 4, raw is 'ab' with its
        // quotes and text is the 2 characters between.
        size_t e = s.find(c, i + 1);
        if (e == std::string::npos) {
          diag_.Error(p, "unterminated string");
          // The rest of the line has no reliable meaning once a string is left open, so cutting
          // stops here. TK_BAD marks the place in the statement.
          Bad(toks, p);
          return;
        }
        n = e - i + 1;
        t.type = TK_STRING;
        t.text = s.substr(i + 1, n - 2);
      } else if (c == '[') {
        // After something that can be indexed, '[' opens an index, as in a[1]. Anywhere else, as
        // in x = [text], it delimits a string that ends at the first ']'.
        if (prev == TK_IDENT || prev == TK_NIL || prev == TK_RBRACKET || prev == TK_RPAREN || prev == TK_RBRACE ||
            prev == TK_DOT) {
          n = 1;
          t.type = TK_LINDEX;
        } else {
          size_t e = s.find(']', i + 1);
          if (e == std::string::npos) {
            diag_.Error(p, "unterminated string (no ] on the line)");
            Bad(toks, p);
            return;
          }
          n = e - i + 1;
          t.type = TK_STRING;
          t.text = s.substr(i + 1, n - 2);
        }
      } else if (c == '&' && left > 1 && (IsLetter(uint8_t(s[i + 1])) || s[i + 1] == '_')) {
        // &name: a macro prefix and a name; &name.rest or &name&other: macro text.
        size_t j = i + 1;
        while (j < len && IsNameChar(uint8_t(s[j]))) ++j;
        // "&a" alone gives TK_MACRO and then the identifier A on the next turn. "&a.b" and "&a&b"
        // are taken whole as one identifier with inner set, because the name is only known after
        // substitution.
        bool text = false;
        if (j < len && s[j] == '&') text = true;
        if (j + 1 < len && s[j] == '.' && (IsNameChar(uint8_t(s[j + 1])) || s[j + 1] == '&')) text = true;
        if (!text) {
          t.type = TK_MACRO;
          t.raw = "&";
          toks.push_back(t);
          prev = TK_MACRO;
          ++i;
          continue;
        }
        while (j < len && (IsNameChar(uint8_t(s[j])) || s[j] == '&' || s[j] == '.')) ++j;
        n = j - i;
        t.type = TK_IDENT;
        t.inner = true;
        t.text = s.substr(i, n);
      } else if ((c == 'N' || c == 'n') && left >= 3 && Up(s[i + 1]) == 'I' && Up(s[i + 2]) == 'L' &&
                 prev != TK_MACRO && !(left > 3 && (IsNameChar(uint8_t(s[i + 3])) || s[i + 3] == '&'))) {
        n = 3;
        t.type = TK_NIL;
        t.text = "NIL";
      } else if (IsLetter(uint8_t(c)) || c == '_') {
        bool inner = false;
        // A '&' inside the name joins it to what follows, and only after one may a '.' join too.
        // So "a&b.c" is one token, while "a.b" stops at "a" and leaves the dot for the next turn.
        while (n < left) {
          uint8_t d = uint8_t(s[i + n]);
          if (IsNameChar(d)) {
          } else if (d == '&' && n + 1 < left && (IsNameChar(uint8_t(s[i + n + 1])))) {
            inner = true;
          } else if (!(d == '.' && inner && n + 1 < left && IsNameChar(uint8_t(s[i + n + 1])))) {
            break;
          }
          ++n;
        }
        t.type = TK_IDENT;
        t.inner = inner;
        // Plain names are put in upper case, so they compare without regard to case. Text with a
        // '&' inside keeps its case.
        t.text = inner ? std::string(s.substr(i, n)) : Upper(std::string(s.substr(i, n)));
      } else if (IsDigit(uint8_t(c)) || (c == '.' && left > 1 && IsDigit(uint8_t(s[i + 1])))) {
        bool point = false;
        while (n < left) {
          uint8_t d = uint8_t(s[i + n]);
          if (IsDigit(d)) {
            ++n;
            continue;
          }
          if (d != '.') break;
          // A dot followed by a digit is the decimal point, and a second one is an error: "1.5" is
          // a number, "1.2.3" is not.
          if (n + 1 < left && IsDigit(uint8_t(s[i + n + 1]))) {
            if (point) {
              diag_.Error(Pos{lp.file, lp.line, int(i + n) + 1}, "a second decimal point in a number");
              Bad(toks, p);
              return;
            }
            point = true;
            ++n;
            continue;
          }
          uint8_t ty;
          // Here the dot has no digit after it. If MacroDotWord matches at it, or a letter
          // follows, it belongs to the next token and the number ends before it. Otherwise, as in
          // "1." before a blank, the number keeps it.
          if (MacroDotWord(s.data() + i + n, uint32_t(left - n), &ty)) break;
          if (n + 1 < left && IsLetter(uint8_t(s[i + n + 1]))) break;
          ++n;
        }
        t.type = TK_NUMBER;
        t.text = s.substr(i, n);
      } else if (c == '.') {
        uint8_t ty = TK_DOT;
        n = MacroDotWord(s.data() + i, uint32_t(left), &ty);
        if (!n) n = 1;
        t.type = ty;
        t.text = Upper(std::string(s.substr(i, n)));
      } else {
        n = MacroPunct(s.data() + i, uint32_t(left), &t.type);
        if (n == 0) {
          unsigned char uc = uint8_t(c);
          char buf[64];
          if (uc >= 0x20 && uc < 0x7F)
            snprintf(buf, sizeof buf, "unexpected character '%c'", c);
          else
            snprintf(buf, sizeof buf, "unexpected character 0x%02X", uc);
          diag_.Error(p, buf);
          // Unlike an open string, one unknown byte does not spoil the rest of the line, so
          // cutting goes on behind it. Each such byte gets its own message.
          Bad(toks, p);
          ++i;
          continue;
        }
        t.text = s.substr(i, n);
      }
      // raw is the exact source spelling. Define lookups use it, which makes them case-sensitive,
      // and Flush uses its length to place the line's end.
      t.raw = s.substr(i, n);
      prev = t.type;
      toks.push_back(std::move(t));
      i += n;
    }
  }

  static void Bad(std::vector<Token>& toks, const Pos& p) {
    Token t;
    t.type = TK_BAD;
    t.pos = p;
    toks.push_back(t);
  }

  // Ends a logical line: macro replacement, then out with a TK_EOL.
  void Flush(std::vector<Token>& logical) {
    // Without this check blank lines and doubled separators would put out stray TK_EOL tokens.
    if (logical.empty()) return;
    // Read before the tokens are moved out below, since a moved-from token can no longer be relied
    // on.
    Pos last = logical.back().pos;
    last.col += int(logical.back().raw.size());  // just after the last token
    // Most lines use no definition: their tokens go out as they are.
    bool uses = false;
    if (!defines_.empty())
      for (const Token& t : logical)
        if ((t.type == TK_IDENT || t.type == TK_NIL) && defines_.count(t.raw)) {
          uses = true;
          break;
        }
    if (uses) {
      std::vector<Token> expanded;
      std::set<std::string> busy;
      Expand(logical, 0, logical.size(), busy, expanded, nullptr);
      for (Token& t : expanded) out_.push_back(std::move(t));
    } else {
      for (Token& t : logical) out_.push_back(std::move(t));
    }
    logical.clear();
    Token e;
    e.type = TK_EOL;
    e.pos = last;
    out_.push_back(e);
  }

  // Replaces #define'd names in in[from, to) into out; at is the position
  // the replacement tokens take (the use's), null for the original places.
  void Expand(const std::vector<Token>& in, size_t from, size_t to, std::set<std::string>& busy,
              std::vector<Token>& out, const Pos* at) {
    if (busy.size() > 64) {  // a chain of definitions this long is a loop in all but name
      diag_.Error(at ? *at : in[from].pos, "#define replacements nested too deeply");
      return;
    }
    for (size_t i = from; i < to; ++i) {
      const Token& t = in[i];
      if (t.type == TK_IDENT || t.type == TK_NIL) {
        auto it = defines_.find(t.raw);
        if (it != defines_.end() && !busy.count(t.raw)) {
          const Define& d = it->second;
          Pos use = at ? *at : t.pos;
          if (!d.function) {
            // Marked only while the body is expanded and released afterwards, so that the same
            // name can be replaced again later on the line.
            busy.insert(t.raw);
            Expand(d.body, 0, d.body.size(), busy, out, &use);
            busy.erase(t.raw);
            continue;
          }
          // A parameterised name without a '(' after it is left as an ordinary token.
          if (i + 1 < to && in[i + 1].type == TK_LPAREN) {
            // Arguments: split at commas outside brackets, up to the matching ')'.
            std::vector<std::vector<Token>> args(1);
            size_t j = i + 2;
            int depth = 0;
            bool closed = false;
            for (; j < to; ++j) {
              uint8_t ty = in[j].type;
              // Commas inside nested brackets do not split: F(a[1,2],b) has the two arguments
              // a[1,2] and b. A ')' ends the call only at depth 0.
              if (ty == TK_LPAREN || ty == TK_LINDEX || ty == TK_LBRACE) ++depth;
              if (ty == TK_RBRACKET || ty == TK_RBRACE) --depth;
              if (ty == TK_RPAREN) {
                if (depth == 0) {
                  closed = true;
                  break;
                }
                --depth;
              }
              if (ty == TK_COMMA && depth == 0) {
                args.emplace_back();
                continue;
              }
              args.back().push_back(in[j]);
            }
            if (!closed) {
              diag_.Error(t.pos, "missing ) after the arguments of " + t.raw);
              Bad(out, use);
              // No end is known for the arguments, so the rest of the range is dropped behind the
              // TK_BAD.
              i = to;
              break;
            }
            // args starts with one empty entry, so F() looks like one empty argument. That is
            // right for one parameter, but with none it must count as zero.
            if (args.size() == 1 && args[0].empty() && d.params.empty()) args.clear();
            if (args.size() != d.params.size()) {
              diag_.Error(t.pos, t.raw + " takes " + std::to_string(d.params.size()) + " argument" +
                                     (d.params.size() == 1 ? "" : "s") + ", not " + std::to_string(args.size()));
              Bad(out, use);
              i = j;
              continue;
            }
            // The arguments are expanded first, then put in place of the parameters.
            std::vector<std::vector<Token>> done(args.size());
            for (size_t a = 0; a < args.size(); ++a) Expand(args[a], 0, args[a].size(), busy, done[a], &use);
            std::vector<Token> body;
            for (const Token& b : d.body) {
              bool replaced = false;
              // Parameters match by upper-case text, so their case is free. Tokens with inner set
              // are skipped, so a parameter name inside "&x.y" is not replaced.
              if (b.type == TK_IDENT && !b.inner)
                for (size_t k = 0; k < d.params.size(); ++k)
                  if (d.params[k] == b.text) {
                    for (const Token& x : done[k]) body.push_back(x);
                    replaced = true;
                    break;
                  }
              if (!replaced) body.push_back(b);
            }
            // The body with its arguments in place is scanned again, now with this name busy, so
            // names that only appear after substitution are replaced too. The arguments above were
            // expanded before it was marked, so F(F(1)) replaces both uses.
            busy.insert(t.raw);
            Expand(body, 0, body.size(), busy, out, &use);
            busy.erase(t.raw);
            i = j;
            continue;
          }
        }
      }
      // Copied, not moved: in may be a Define's body, which later uses need intact.
      Token c = t;
      if (at) c.pos = *at;
      out.push_back(std::move(c));
    }
  }

  // Skips blanks and takes the name characters at i, leaving i just behind them. The result is
  // empty when none are there, and callers test for that.
  static std::string Word(const std::string& s, size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t b = i;
    while (i < s.size() && IsNameChar(uint8_t(s[i]))) ++i;
    return s.substr(b, i - b);
  }

  // d is the text after the '#' and p the position of the '#' itself. The directive's word is
  // matched without regard to case, and blanks may stand before it.
  void Directive(const std::string& d, Pos p, int fi, const std::string& file) {
    size_t i = 0;
    std::string word = Word(d, i);
    std::string lw;
    for (char c : word) lw += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    Pos wp{fi, p.line, p.col + 1};
    if (lw == "ifdef" || lw == "ifndef") {
      std::string name = Word(d, i);
      if (name.empty()) diag_.Error(wp, "#" + lw + " needs a name");
      // A conditional inside a skipped branch is still pushed, with both states off, so that its
      // #endif closes it and not the outer one.
      bool on = Active();
      bool def = defines_.count(name) > 0;
      conds_.push_back(Cond{on && (lw == "ifdef" ? def : !def), on, false, p, lw});
      return;
    }
    if (lw == "else") {
      if (conds_.empty() || conds_.back().seenElse) {
        diag_.Error(p, conds_.empty() ? "#else without #ifdef" : "a second #else");
        return;
      }
      Cond& c = conds_.back();
      c.seenElse = true;
      // If the enclosing branch is off, both halves stay off. Otherwise exactly one of them is on.
      c.active = c.parentOn && !c.active;
      return;
    }
    if (lw == "endif") {
      if (conds_.empty()) {
        diag_.Error(p, "#endif without #ifdef");
        return;
      }
      conds_.pop_back();
      return;
    }
    // From here on directives have effects, so a skipped branch must not reach them.
    if (!Active()) return;
    if (lw == "define") {
      while (i < d.size() && (d[i] == ' ' || d[i] == '\t')) ++i;
      Pos np{fi, p.line, p.col + 1 + int(i)};
      std::string name = Word(d, i);
      if (name.empty() || IsDigit(uint8_t(name[0]))) {
        diag_.Error(np, "#define needs a name");
        return;
      }
      Define def;
      def.pos = np;
      // The '(' must touch the name. "#define F(x) x" takes a parameter, while "#define F (x)" is
      // a plain name with the body (x).
      if (i < d.size() && d[i] == '(') {
        def.function = true;
        size_t e = d.find(')', i);
        if (e == std::string::npos) {
          diag_.Error(np, "missing ) after the parameters of " + name);
          return;
        }
        std::string plist = d.substr(i + 1, e - i - 1);
        size_t k = 0;
        while (true) {
          std::string prm = Word(plist, k);
          while (k < plist.size() && (plist[k] == ' ' || plist[k] == '\t')) ++k;
          // Accepts "()" as no parameters. In "(a,)" the second name is empty but params already
          // holds A, so it falls to the error below.
          if (prm.empty() && def.params.empty() && k >= plist.size()) break;
          if (prm.empty()) {
            diag_.Error(np, "a parameter of " + name + " is not a name");
            return;
          }
          def.params.push_back(Upper(prm));
          if (k >= plist.size()) break;
          if (plist[k] != ',') {
            diag_.Error(np, "a parameter of " + name + " is not a name");
            return;
          }
          ++k;
        }
        i = e + 1;
      }
      // The body's tokens take the places of their uses, so their own
      // positions only serve the messages of the body itself.
      std::vector<Token> body;
      // The blanks put the body back at its column in the source line: d[i] stands at offset p.col
      // + i of that line. A ';' in the body becomes TK_EOL, so one use can produce several
      // statements.
      CutLine(std::string(size_t(p.col) + i, ' ') + d.substr(i), Pos{fi, p.line, 1}, body, nullptr);
      def.body = body;
      auto old = defines_.find(name);
      if (old != defines_.end()) diag_.Warning(np, name + " redefined (first at line " + std::to_string(old->second.pos.line) + ")");
      defines_[name] = def;
      return;
    }
    if (lw == "undef") {
      std::string name = Word(d, i);
      if (name.empty()) diag_.Error(wp, "#undef needs a name");
      // Erasing a name that is not defined does nothing and is no error.
      defines_.erase(name);
      return;
    }
    if (lw == "include") {
      while (i < d.size() && (d[i] == ' ' || d[i] == '\t')) ++i;
      char open = i < d.size() ? d[i] : 0;
      // Quotes and <> differ only in the closing character. Both search the same directories.
      char close = open == '"' ? '"' : open == '<' ? '>' : 0;
      size_t e = close ? d.find(close, i + 1) : std::string::npos;
      if (!close || e == std::string::npos) {
        diag_.Error(wp, "#include needs a file name in quotes or <>");
        return;
      }
      std::string inc = d.substr(i + 1, e - i - 1);
      std::vector<std::string> dirs;
      size_t slash = file.rfind('/');
      // The directory of the including file comes first, then the option directories in their
      // order, and the first file that opens wins. A name without a slash, such as that of
      // standard input, means the current directory.
      dirs.push_back(slash == std::string::npos ? "." : file.substr(0, slash));
      for (const std::string& dd : opt_.includeDirs) dirs.push_back(dd);
      for (const std::string& dd : dirs) {
        std::string path = inc[0] == '/' ? inc : dd + "/" + inc;
        std::ifstream probe(path);
        if (probe) {
          probe.close();
          // Runs the whole file through this lexer before returning, so its tokens land in out_
          // between the lines around the #include. The search ends here even if reading it reports
          // errors.
          File(path, &wp);
          return;
        }
      }
      diag_.Error(wp, "cannot find include file " + inc);
      return;
    }
    if (lw == "error") {
      // i stands just after the word, so the rest of the line goes out with its leading blank.
      diag_.Error(p, "#error" + d.substr(i));
      return;
    }
    diag_.Error(p, "unknown directive #" + word);
  }

  const PreprocOptions& opt_;
  Diagnostics& diag_;
  std::vector<Token>& out_;
  std::vector<std::string>* deps_;
  // Keyed by exact spelling and shared by all included texts.
  std::map<std::string, Define> defines_;
  std::vector<Token> lineToks_;  // the tokens of the line being cut (kept for its capacity)
  std::vector<Cond> conds_;
  bool inComment_ = false;
  int depth_ = 0;
};

}  // namespace

bool LexFile(const std::string& path, const PreprocOptions& opt, Diagnostics& diag, std::vector<Token>& out,
             std::vector<std::string>* deps) {
  // diag may already hold errors from earlier work. Comparing with the count at entry makes the
  // result speak for this call alone; warnings do not affect it.
  int before = diag.errors;
  Lexer lx(opt, diag, out, deps);
  lx.File(path, nullptr);
  // Runs even when the file could not be read, so out ends with TK_EOF in every case. Tokens are
  // appended, and what out held before stays.
  lx.Finish(Pos{0, 1, 1});
  return diag.errors == before;
}

bool LexText(const std::string& text, const std::string& file, const PreprocOptions& opt, Diagnostics& diag,
             std::vector<Token>& out, std::vector<std::string>* deps) {
  int before = diag.errors;
  Lexer lx(opt, diag, out, deps);
  // file is only a name here: it labels messages and gives the directory that #include searches
  // first. Nothing is read from it, and it is not added to deps.
  lx.Text(text, file);
  lx.Finish(Pos{0, 1, 1});
  return diag.errors == before;
}

}  // namespace xbc
