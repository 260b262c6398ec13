// The picture engine and the TRANSFORM opcode (198). Layer: builtins. Calls
// core/ (items, MemAlloc for the result buffer, NewString for the opcode's
// result), the number layout (NumFormatDouble, NumberWidth), the date text
// routines and the character tables of builtins/. It raises nothing: the
// opcode answers a wrong argument with its status word.
//
// A call formats into its own zero-filled result buffer of at least 64 bytes
// (more when the value or the picture is a longer string). Every write checks
// the room left; a text that needs more room than the buffer reports the
// buffer's whole size as its length, so a caller never reads past it.
#include "builtins/picture.h"

#include <cstring>

#include "builtins/dates.h"
#include "builtins/numbers.h"
#include "builtins/settings.h"
#include "builtins/strings.h"
#include "core/item.h"
#include "core/mem.h"
#include "vm/opcodes.h"
#include "vm/operators.h"
#include "vm/vm.h"

namespace {

constexpr uint32_t kMinBuffer = 64;
constexpr uint32_t kMaxNumberWidth = 64;
constexpr uint8_t OPN_TRANSFORM = 58;
static_assert(OpStatus(OPN_TRANSFORM, GEN_ARGUMENT, 2) == 0x907A);

// The two answers of the Y placeholder: the first and third characters.
const char kYesNo[] = "Y/N";

enum WalkType { WT_NUMERIC, WT_DATE, WT_LOGICAL, WT_STRING };

bool IsPlaceholder(uint8_t c, WalkType type) {
  c = CharUpper(c);
  switch (type) {
    case WT_NUMERIC:
    case WT_DATE: return c == '9' || c == '#' || c == '*' || c == '$';
    case WT_LOGICAL: return c == 'L' || c == '#' || c == 'Y';
    case WT_STRING:
      return c == '9' || c == '#' || c == 'A' || c == 'L' || c == 'N' || c == 'X' || c == 'Y' || c == '!';
  }
  return false;
}

// The output being built: out[0..o) in a buffer of size bytes. full records
// that a write found no room.
struct Out {
  char* text;
  uint32_t size;
  uint32_t o;
  bool full;

  bool Room(uint32_t n) {
    if (o + n <= size) return true;
    full = true;
    return false;
  }
  void Put(char c) {
    if (Room(1)) text[o++] = c;
  }
};

// The template walk: source S (n characters) against template T (m
// characters) into out. Once the template is exhausted every further
// position counts as the placeholder "#".
void Walk(const char* S, uint32_t n, const char* T, uint32_t m, WalkType type, const PictureFlags& f,
          Out* out) {
  const bool numeric = type == WT_NUMERIC;
  uint32_t s = 0, t = 0;
  char* O = out->text;
  while (s < n) {
    if (!out->Room(1)) break;
    uint32_t o = out->o;
    if (t < m && !IsPlaceholder(uint8_t(T[t]), type)) {
      char lit = T[t];
      if (numeric && lit == '.') {
        O[o] = f.european ? ',' : '.';
        ++s;  // the source's decimal point
      } else if (numeric && lit == ',' && o > 0) {
        char prev = O[o - 1];
        if (prev >= '0' && prev <= '9') {
          O[o] = f.european ? '.' : ',';
        } else if (prev == '+' || prev == '-') {
          // The sign moves onto the separator's position; the one it leaves
          // takes the fill from two back (a blank after a "$").
          O[o] = prev;
          O[o - 1] = (o < 2 || (o - 2 < m && T[o - 2] == '$')) ? ' ' : O[o - 2];
        } else {
          O[o] = (o - 1 < m && T[o - 1] == '$') ? ' ' : prev;
        }
      } else {
        O[o] = lit;
        if (!numeric && !f.insert) ++s;  // the literal replaces a source character
      }
      ++t;
    } else {
      uint8_t tc = t < m ? uint8_t(T[t]) : uint8_t('#');
      uint8_t sc = uint8_t(S[s]);
      if (tc == 'Y' || tc == 'y')
        O[o] = (CharClass(sc) & CC_YES) ? kYesNo[0] : kYesNo[2];
      else if (sc == ' ' && (tc == '*' || tc == '$'))
        O[o] = char(tc);  // fill
      else if (numeric && f.european && sc == '.')
        O[o] = ',';
      else if (f.upper || tc == '!')
        O[o] = char(CharUpper(sc));
      else
        O[o] = char(sc);
      ++s;
      if (t < m) ++t;
    }
    out->o = o + 1;
  }
  // The rest of the template: literals as they are, placeholders as blanks.
  if (f.insert || numeric) {
    for (; t < m; ++t) {
      if (!out->Room(1)) break;
      O[out->o++] = IsPlaceholder(uint8_t(T[t]), type) ? ' ' : T[t];
    }
  }
}

// The date template: the text of the empty date in the current format with
// every blank turned into "9".
uint32_t DateTemplate(char* buf) {
  DateToText(buf, 0);
  uint32_t n = uint32_t(strlen(buf));
  for (uint32_t i = 0; i < n; ++i)
    if (buf[i] == ' ') buf[i] = '9';
  return n;
}

// Number of placeholders of a numeric template before its first "." and
// after it.
void CountNumericPlaceholders(const char* T, uint32_t m, uint32_t* before, uint32_t* after) {
  *before = *after = 0;
  bool seenDot = false;
  for (uint32_t i = 0; i < m; ++i) {
    if (!seenDot && T[i] == '.') {
      seenDot = true;
      continue;
    }
    if (IsPlaceholder(uint8_t(T[i]), WT_NUMERIC)) ++(seenDot ? *after : *before);
  }
}

uint16_t FnTransform() {
  Item* pic = g_stackTop;
  Item* value = pic - 1;
  switch (value->type) {
    case IT_STRING: case IT_MEMO: case IT_LOGICAL: case IT_DATE: case IT_DOUBLE: case IT_INTEGER: break;
    default: return OpStatus(OPN_TRANSFORM, GEN_ARGUMENT, 2);
  }
  if (pic->type != IT_NIL && !ItemIsString(pic)) return OpStatus(OPN_TRANSFORM, GEN_ARGUMENT, 2);
  PictureResult r;
  PictureTransform(value, pic, &r);
  // Both arguments stay on the stack while the result string is created.
  char* text = NewString(r.length);
  if (r.length) memcpy(text, r.text, r.length);
  MemFree(r.text);
  *value = *RETURN_ITEM;
  g_stackTop = value;
  return 0;
}

}  // namespace

uint32_t PictureReadFunctions(const char* pic, uint32_t len, PictureFlags* f) {
  memset(f, 0, sizeof *f);
  if (len == 0 || pic[0] != '@') return 0;
  uint32_t i = 1;
  while (i < len && pic[i] != ' ') {
    uint8_t c = CharUpper(uint8_t(pic[i++]));
    switch (c) {
      case '!': f->upper = 1; break;
      case '(': f->paren = 1; break;
      case ')': f->tightParen = 1; break;
      case 'C': f->credit = 1; break;
      case 'X': f->debit = 1; break;
      case 'B': f->left = 1; break;
      case 'Z': f->zeroBlank = 1; break;
      case 'D': f->date = 1; break;
      case 'E': f->european = 1; break;
      case 'A': f->alpha = 1; break;
      case 'R': f->insert = 1; break;
      case 'K': f->k = 1; break;
      case 'S': {
        uint32_t w = 0;
        while (i < len && pic[i] >= '0' && pic[i] <= '9') {
          w = w * 10 + uint32_t(pic[i++] - '0');
          if (w > 0xFFFF) w = 0xFFFF;
        }
        f->width = uint16_t(w);
        break;
      }
      default: break;  // other letters are ignored
    }
  }
  return i < len ? i + 1 : len;  // the template starts after the blank
}

void PictureTransform(const Item* valueIn, const Item* picture, PictureResult* res) {
  Item value = *valueIn;
  const bool isNumber = value.type == IT_INTEGER || value.type == IT_DOUBLE;
  const bool isString = ItemIsString(&value);
  if (isNumber && (g_set.fixed || value.width == 0)) NumberWidth(&value);

  // The result buffer.
  const bool picIsString = picture && ItemIsString(picture);
  uint32_t size = kMinBuffer;
  if (isString && ItemStrLen(&value) > size) size = ItemStrLen(&value);
  if (picIsString && ItemStrLen(picture) > size) size = ItemStrLen(picture);
  Out out{static_cast<char*>(MemAllocZero(size)), size, 0, false};

  // Function part and template.
  PictureFlags f;
  memset(&f, 0, sizeof f);
  const char* T = "";
  uint32_t m = 0;
  if (picIsString && ItemStrLen(picture) > 0) {
    const char* p = ItemStrText(picture);
    uint32_t len = ItemStrLen(picture);
    uint32_t start = PictureReadFunctions(p, len, &f);
    T = p + start;
    m = len - start;
  }
  char dateTemplate[64];
  if (value.type == IT_DATE || f.date || (f.european && !isNumber)) {
    m = DateTemplate(dateTemplate);
    T = dateTemplate;
  }

  int sign = 0;
  WalkType type;
  if (isNumber) {
    type = WT_NUMERIC;
    double v;
    uint16_t width = value.width, decimals = value.decimals;
    if (value.type == IT_INTEGER) {
      v = double(value.i);
      decimals = 0;  // an integer becomes a double with no decimals
    } else {
      v = value.d;
    }
    sign = v < 0 ? -1 : (v > 0 ? 1 : 0);
    if (sign < 0 && (f.debit || f.paren || f.tightParen)) v = -v;
    if (m > 0) {
      uint32_t before, after;
      CountNumericPlaceholders(T, m, &before, &after);
      width = uint16_t(before + (after ? after + 1 : 0));
      decimals = uint16_t(after);
    }
    if (width > kMaxNumberWidth) width = kMaxNumberWidth;
    if (decimals > width) decimals = width;
    char src[kMaxNumberWidth + 8];
    if (decimals > 0 && decimals + 1 == width && v >= 0 && v < 1) {
      // ".99" shows 0.5 as ".50": written one wider, the leading "0" dropped.
      NumFormatDouble(v, width + 1u, decimals, src);
      if (src[0] == '0')
        memmove(src, src + 1, width);
      else
        NumFormatDouble(v, width, decimals, src);
    } else {
      NumFormatDouble(v, width, decimals, src);
    }
    Walk(src, width, T, m, type, f, &out);
  } else if (value.type == IT_DATE) {
    type = WT_DATE;
    char src[64];
    memset(src, 0, sizeof src);
    DateToText(src, value.i);
    Walk(src, uint32_t(strlen(src)), T, m, type, f, &out);
  } else if (value.type == IT_LOGICAL) {
    type = WT_LOGICAL;
    Walk(value.i ? "T" : "F", 1, T, m, type, f, &out);
  } else {
    type = WT_STRING;
    uint32_t n = ItemStrLen(&value);
    if (m > 0) {
      if (value.type == IT_STRING && f.insert) {
        uint32_t places = 0;
        for (uint32_t i = 0; i < m; ++i)
          if (IsPlaceholder(uint8_t(T[i]), WT_STRING)) ++places;
        if (places < n) n = places;
      } else if (m < n) {
        n = m;
      }
    }
    Walk(ItemStrText(&value), n, T, m, type, f, &out);
  }

  // Finishing, in order.
  char* O = out.text;
  const bool numeric = type == WT_NUMERIC;
  if (numeric && sign < 0 && (f.paren || f.tightParen) && out.o > 0) {
    // The "(" takes an output position; only the ")" needs room.
    if (f.tightParen) {
      uint32_t first = 0;
      while (first < out.o && O[first] == ' ') ++first;
      if (first > 0) {
        O[first - 1] = '(';
      } else if (out.Room(1)) {
        // No blank to take: the text moves right to make one.
        memmove(O + 1, O, out.o);
        O[0] = '(';
        ++out.o;
      }
    } else {
      O[0] = '(';
    }
    out.Put(')');
  }
  if (numeric && sign > 0 && f.credit) {
    if (out.Room(3)) {
      memcpy(O + out.o, " CR", 3);
      out.o += 3;
    }
  } else if (numeric && sign < 0 && f.debit) {
    if (out.Room(3)) {
      memcpy(O + out.o, " DB", 3);
      out.o += 3;
    }
  }
  if (numeric && sign == 0 && f.zeroBlank) memset(O, ' ', out.o);
  if (f.left) {
    uint32_t start = (numeric && sign < 0 && out.o > 0 && O[0] == '(') ? 1 : 0;
    uint32_t k = start;
    while (k < out.o && O[k] == ' ') ++k;
    if (k > start) {
      memmove(O + start, O + k, out.o - k);
      memset(O + out.o - (k - start), ' ', k - start);
    }
  }
  if (f.european && !numeric && out.o >= 5) {
    char a = O[0], b = O[1];
    O[0] = O[3];
    O[1] = O[4];
    O[3] = a;
    O[4] = b;
  }
  uint32_t length = out.o;
  if (out.full || length >= size) length = size;
  else O[length] = 0;
  if (f.width > length) length = f.width > size ? size : f.width;
  res->text = out.text;
  res->length = length;
  res->size = size;
}

void PictureInstallOps() { g_funcOps[OP_TRANSFORM - kCoreOps] = FnTransform; }
