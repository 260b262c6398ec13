// The assembler's view of the shared lists: the instruction set of
// vm/opcodes.def and the native run-time functions of core/natives.def; and
// the text helpers (UTF-8 to Windows-1252, the upper-casing of names).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "asm/asm.h"

namespace xbasm {

namespace {

// Each line of the .def file expands to one row through OP. FindOp and OpByCode both scan the rows
// from the top, so the order need not follow the opcode numbers, and the first match wins.
const OpInfo kOps[] = {
#define OP(num, name, kind) {num, #name, OperandKind::kind},
#include "vm/opcodes.def"
#undef OP
};

const char* const kNatives[] = {
#define NATIVE(fn, name) name,
#include "core/natives.def"
#undef NATIVE
};

// Expanded from the same list as kNatives, so index i names the same native in both. GenerateImage
// depends on this: it looks up a function by the index NativesModule took from the names.
const char* const kNativeFns[] = {
#define NATIVE(fn, name) #fn,
#include "core/natives.def"
#undef NATIVE
};

// Only a is upper-cased, so b must already be in capitals to match.
bool SameNoCase(std::string_view a, const char* b) {
  size_t n = strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (toupper(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i])) return false;
  return true;
}

// Code points of Windows-1252 bytes 0x80..0x9F (0: undefined position).
const uint16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Three bytes are the longest form needed, since the callers pass only a byte value or a kHigh
// entry. 0x20AC gives E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

}  // namespace

const OpInfo* FindOp(std::string_view mnemonic) {
  for (const OpInfo& op : kOps)
    if (SameNoCase(mnemonic, op.name)) return &op;
  return nullptr;
}

// Returns nullptr for an unassigned code. List tests for that before it calls Decode, which uses
// the result unchecked.
const OpInfo* OpByCode(uint8_t code) {
  for (const OpInfo& op : kOps)
    if (op.code == code) return &op;
  return nullptr;
}

uint32_t OpSize(OperandKind kind) {
  switch (kind) {
    case OperandKind::NONE: return 1;
    case OperandKind::U8: return 2;
    case OperandKind::SYM:
    case OperandKind::REL:
    case OperandKind::OFF:
    case OperandKind::U16:
    case OperandKind::S16:
    case OperandKind::U8U8:
    // For BLK this covers the opcode and the 16-bit body length; List adds the body itself.
    case OperandKind::BLK: return 3;
    case OperandKind::DSYM: return 5;
    // The opcode, two single-byte values and an 8-byte double: 1 + 2 + 8.
    case OperandKind::DBL: return 11;
    case OperandKind::STR: return 3;  // plus the text
  }
  return 1;
}

// Built on the first call and kept, so the reference stays valid for later callers.
const std::vector<std::string>& NativeNames() {
  static const std::vector<std::string> names(std::begin(kNatives), std::end(kNatives));
  return names;
}

const std::vector<std::string>& NativeFunctions() {
  static const std::vector<std::string> fns(std::begin(kNativeFns), std::end(kNativeFns));
  return fns;
}

int FindNative(std::string_view name) {
  const auto& names = NativeNames();
  for (size_t i = 0; i < names.size(); ++i)
    if (SameNoCase(name, names[i].c_str())) return int(i);
  return -1;
}

// On failure out keeps the text converted so far, and bad, which may be null, receives either
// "invalid UTF-8" or the code point that has no Windows-1252 byte.
bool Utf8ToCp1252(std::string_view in, std::string& out, std::string* bad) {
  out.clear();
  size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80) {
      out += char(c);
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07, n = 4;
    } else {
      if (bad) *bad = "invalid UTF-8";
      return false;
    }
    // Must precede the loop below, which reads up to in[i + n - 1].
    if (i + n > in.size()) {
      if (bad) *bad = "invalid UTF-8";
      return false;
    }
    for (size_t k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(in[i + k]);
      if ((d & 0xC0) != 0x80) {
        if (bad) *bad = "invalid UTF-8";
        return false;
      }
      // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms are not UTF-8.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) {
      if (bad) *bad = "invalid UTF-8";
      return false;
    }
    i += n;
    int byte = -1;
    // In this range the byte equals the code point; anything else must be found in kHigh.
    if (cp >= 0xA0 && cp <= 0xFF) {
      byte = int(cp);
    } else {
      for (int k = 0; k < 32; ++k)
        if (kHigh[k] && kHigh[k] == cp) byte = 0x80 + k;
    }
    if (byte < 0) {
      if (bad) {
        char buf[32];
        snprintf(buf, sizeof buf, "U+%04X", unsigned(cp));
        *bad = buf;
      }
      return false;
    }
    out += char(byte);
  }
  return true;
}

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else if (c < 0xA0) {
      // An undefined position keeps its own number, so 0x81 becomes U+0081 and no byte is dropped.
      AppendUtf8(out, kHigh[c - 0x80] ? kHigh[c - 0x80] : c);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

// Works on Windows-1252 bytes, independent of the locale: 0xE9 becomes 0xC9. 0xF7 is the division
// sign, and 0xFF would land on 0xDF, a different letter, so both stay. Bytes 0x80 to 0x9F are also
// left unchanged.
std::string NameUpper(std::string_view name) {
  std::string out(name);
  for (char& ch : out) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 'a' && c <= 'z')
      ch = char(c - 32);
    else if (c >= 0xE0 && c <= 0xFE && c != 0xF0 && c != 0xF7)
      ch = char(c - 32);
  }
  return out;
}

}  // namespace xbasm
