// The listing of encoded pcode: one instruction a line with its offset, the
// operands decoded (symbol names when the module is known, jump targets as
// offsets), codeblock bodies indented under their PUSHBLOCK.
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

void List(const std::vector<uint8_t>& c, size_t from, size_t to, int depth, const Module* m, std::string& out) {
  size_t p = from;
  std::string indent(size_t(depth) * 4, ' ');
  while (p < to) {
    char head[32];
    snprintf(head, sizeof head, "%04zX  ", p - from);
    std::string text = head + indent;
    const OpInfo* op = OpByCode(c[p]);
    if (!op) {
      char buf[32];
      snprintf(buf, sizeof buf, "bytes %u", unsigned(c[p]));
      out += text + buf + "   ; invalid opcode\n";
      ++p;
      continue;
    }
    size_t size = op->kind == OperandKind::STR ? 0 : OpSize(op->kind);
    if (op->kind == OperandKind::STR && p + 1 < to) size = size_t(3) + c[p + 1];
    if (p + size > to) {
      out += text + op->name + "   ; truncated\n";
      return;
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
      case OperandKind::BLK: {
        size_t len = U16(c, p + 1);
        if (p + 3 + len > to) {
          out += text + "   ; truncated block\n";
          return;
        }
        out += text + " {\n";
        List(c, p + 3, p + 3 + len, depth + 1, m, out);
        out += std::string(6, ' ') + indent + "}\n";
        p += 3 + len;
        continue;
      }
    }
    out += text + "\n";
    p += size;
  }
}

}  // namespace

std::string Disassemble(const std::vector<uint8_t>& code, const Module* module) {
  std::string out;
  List(code, 0, code.size(), 0, module, out);
  return out;
}

}  // namespace xbasm
