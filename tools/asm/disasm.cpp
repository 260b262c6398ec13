// The listing of encoded pcode: one instruction a line with its offset, the
// operands decoded (symbol names when the module is known, jump targets as
// offsets), codeblock bodies indented under their PUSHBLOCK (up to a depth;
// the listing takes memory and time in proportion to the code).
#include <cstdio>
#include <cstring>

#include "asm/asm.h"

namespace xbasm {

namespace {

uint16_t U16(const std::vector<uint8_t>& c, size_t p) { return uint16_t(c[p] | (c[p + 1] << 8)); }

std::string Quote(const uint8_t* p, size_t n) {
  std::string out = "\"";
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = p[i];
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += char(c);
        } else {
          char buf[8];
          snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        }
    }
  }
  return out + "\"";
}

// Indentation stops growing at this depth (the "{" line of a deeper block
// says its depth), so deeply nested blocks list in bounded width.
constexpr size_t kMaxIndentDepth = 16;

std::string Indent(size_t depth) { return std::string((depth < kMaxIndentDepth ? depth : kMaxIndentDepth) * 4, ' '); }

// One instruction's text (without the offset and indentation); its size, or
// 0 when it is truncated at to.
size_t Decode(const std::vector<uint8_t>& c, size_t p, size_t from, size_t to, const Module* m, std::string& text) {
  const OpInfo* op = OpByCode(c[p]);
  size_t size = op->kind == OperandKind::STR ? 0 : OpSize(op->kind);
  if (op->kind == OperandKind::STR && p + 1 < to) size = size_t(3) + c[p + 1];
  if (p + size > to) {
    text += std::string(op->name) + "   ; truncated";
    return 0;
  }
  text += op->name;
  char buf[64];
  switch (op->kind) {
    case OperandKind::NONE: break;
    case OperandKind::SYM: {
      uint16_t n = U16(c, p + 1);
      if (m && n >= 1 && n <= m->records.size())
        text += " " + Cp1252ToUtf8(m->records[n - 1].name);
      else
        text += " " + std::to_string(n);
      break;
    }
    case OperandKind::DSYM: {
      uint32_t a = uint32_t(c[p + 1]) | uint32_t(c[p + 2]) << 8 | uint32_t(c[p + 3]) << 16 | uint32_t(c[p + 4]) << 24;
      snprintf(buf, sizeof buf, " 0x%08X", unsigned(a));
      text += buf;
      break;
    }
    case OperandKind::REL: {
      int16_t d = int16_t(U16(c, p + 1));
      snprintf(buf, sizeof buf, " %+d   ; -> %04lX", int(d), long(p + 3 - from) + d);
      text += buf;
      break;
    }
    case OperandKind::OFF: {
      uint16_t d = U16(c, p + 1);
      snprintf(buf, sizeof buf, " %u   ; -> %04lX", unsigned(d), long(p + 3 - from) + d);
      text += buf;
      break;
    }
    case OperandKind::U16: text += " " + std::to_string(U16(c, p + 1)); break;
    case OperandKind::S16: text += " " + std::to_string(int16_t(U16(c, p + 1))); break;
    case OperandKind::U8: text += " " + std::to_string(c[p + 1]); break;
    case OperandKind::U8U8: text += " " + std::to_string(c[p + 1]) + " " + std::to_string(c[p + 2]); break;
    case OperandKind::STR: text += " " + Cp1252ToUtf8(Quote(&c[p + 2], c[p + 1])); break;
    case OperandKind::DBL: {
      double v;
      memcpy(&v, &c[p + 3], 8);
      snprintf(buf, sizeof buf, " %.17g %u %u", v, unsigned(c[p + 1]), unsigned(c[p + 2]));
      text += buf;
      break;
    }
    case OperandKind::BLK: break;  // the caller lists the body
  }
  return size;
}

// The listing, with an explicit stack of the open block bodies (no native
// recursion, whatever the nesting).
void List(const std::vector<uint8_t>& c, const Module* m, std::string& out) {
  struct Open {
    size_t from, to, p;
  };
  std::vector<Open> open{{0, c.size(), 0}};
  while (!open.empty()) {
    Open& f = open.back();
    size_t depth = open.size() - 1;
    if (f.p >= f.to) {
      open.pop_back();
      if (!open.empty()) out += std::string(6, ' ') + Indent(depth - 1) + "}\n";
      continue;
    }
    size_t p = f.p;
    char head[32];
    snprintf(head, sizeof head, "%04zX  ", p - f.from);
    std::string text = head + Indent(depth);
    const OpInfo* op = OpByCode(c[p]);
    if (!op) {
      char buf[32];
      snprintf(buf, sizeof buf, "bytes %u", unsigned(c[p]));
      out += text + buf + "   ; invalid opcode\n";
      ++f.p;
      continue;
    }
    if (op->kind == OperandKind::BLK) {
      text += op->name;
      size_t len = p + 3 <= f.to ? U16(c, p + 1) : 0;
      if (p + 3 > f.to || p + 3 + len > f.to) {
        out += text + "   ; truncated block\n";
        f.p = f.to;
        continue;
      }
      out += text + " {";
      if (depth + 1 > kMaxIndentDepth) out += "   ; depth " + std::to_string(depth + 1);
      out += "\n";
      f.p = p + 3 + len;
      open.push_back(Open{p + 3, p + 3 + len, p + 3});
      continue;
    }
    size_t size = Decode(c, p, f.from, f.to, m, text);
    out += text + "\n";
    f.p = size ? p + size : f.to;
  }
}

}  // namespace

std::string Disassemble(const std::vector<uint8_t>& code, const Module* module) {
  std::string out;
  List(code, module, out);
  return out;
}

}  // namespace xbasm
