// Windows-1252 text with the Spanish collation: the three character tables
// (collation weights, upper and lower case, character classes), the
// comparison primitive and the small text routines shared by the built-in
// functions, the macro compiler, the symbol table and the database drivers.
// Layer: builtins, leaf code: calls nothing of the run-time and never
// allocates.
#include "builtins/strings.h"

#include <cstring>

// Collation weight = sort position. The plain characters keep their order
// with one gap after N (for Ñ) and one after n (for ñ); accented vowels share
// the weight of their plain vowel, so every capital still sorts before every
// small letter.
const uint8_t g_collation[256] = {
      0,   1,   2,   3,   4,   5,   6,   7,   8,   9,  10,  11,  12,  13,  14,  15,  // 0..15
     16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,  // 16..31
     32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,  // 32..47
     48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  // 48..63
     64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  80,  // 64..79
     81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,  96,  // 80..95
     97,  98,  99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 113,  // 96..111
    114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129,  // 112..127
    130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145,  // 128..143
    146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161,  // 144..159
    162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175, 176, 177,  // 160..175
    178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 193,  // 176..191
     65,  65,  65,  65,  65,  65, 200, 201,  69,  69,  69,  69,  73,  73,  73,  73,  // 192..207
    210,  79,  80,  80,  80,  80,  80, 216, 217,  86,  86,  86,  86,  90, 223, 224,  // 208..223
     98,  98,  98,  98,  98,  98, 231, 232, 102, 102, 102, 102, 106, 106, 106, 106,  // 224..239
    241, 112, 113, 113, 113, 113, 113, 247, 248, 119, 119, 119, 119, 123, 254, 123,  // 240..255
};

namespace {

// The small letters that have a capital, 32 below them: a..z, à..ï, ñ..ö
// and ø..þ; ð, ß, ÷ and ÿ have none here.
constexpr bool HasCapital(uint32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xEF) || (c >= 0xF1 && c <= 0xF6) || (c >= 0xF8 && c <= 0xFE);
}

// Lower case is the exact reverse of upper case.
constexpr CaseTables MakeCaseTables() {
  CaseTables t{};
  for (uint32_t c = 0; c < 256; ++c) t.upper[c] = t.lower[c] = uint8_t(c);
  for (uint32_t c = 0; c < 256; ++c)
    if (HasCapital(c)) {
      t.upper[c] = uint8_t(c - 32);
      t.lower[c - 32] = uint8_t(c);
    }
  return t;
}

}  // namespace

constexpr CaseTables g_case = MakeCaseTables();
static_assert(g_case.upper[0xF1] == 0xD1 && g_case.lower[0xD1] == 0xF1 && g_case.upper[0xFF] == 0xFF &&
              g_case.lower[0xD7] == 0xD7 && g_case.upper[0xDF] == 0xDF && g_case.lower['['] == '[');

// Character classes (CC_* bits). The eight-bit letters are the sixteen
// accented letters of the DOS code page 850 (ü é ä å Ä Å É ö ù Ö Ü á í ó ñ Ñ at
// their 850 codes), not Windows-1252 letters: the table is used as it stands.
const uint8_t g_charClass[256] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0..15
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 16..31
    0x04, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 32..47
    0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 48..63
    0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x11, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x11, 0x01,  // 64..79
    0x01, 0x01, 0x01, 0x09, 0x09, 0x01, 0x01, 0x01, 0x01, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,  // 80..95
    0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x11, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x11, 0x01,  // 96..111
    0x01, 0x01, 0x01, 0x09, 0x09, 0x01, 0x01, 0x01, 0x01, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,  // 112..127
    0x00, 0x01, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01,  // 128..143
    0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,  // 144..159
    0x01, 0x01, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 160..175
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 176..191
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 192..207
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 208..223
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 224..239
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 240..255
};

// Compares by collation weight over the shorter of the two lengths and returns 1, -1 or 0. The
// lengths themselves never decide: "AB" against "ABC" compares two bytes and gives 0, as does an
// empty text against anything. A caller that needs exact equality has to compare the lengths too.
int StrCompare(const char* a, const char* b, uint32_t m, uint32_t n) {
  uint32_t k = m < n ? m : n;
  // Unsigned pointers are needed because the bytes index a 256-entry table; a signed char above
  // 127 would give a negative index.
  const uint8_t* pa = reinterpret_cast<const uint8_t*>(a);
  const uint8_t* pb = reinterpret_cast<const uint8_t*>(b);
  uint32_t i = 0;
  while (i < k && pa[i] == pb[i]) ++i;
  // Equal bytes have equal weights, so the scan can start at the first differing byte. Differing
  // bytes may still tie, and then the loop goes on: É (201) and E (69) both weigh 69, so "É"
  // against "E" ends in 0. Ñ (209) weighs 79, between N at 78 and O at 80.
  for (; i < k; ++i) {
    uint8_t wa = g_collation[pa[i]];
    uint8_t wb = g_collation[pb[i]];
    if (wa != wb) return wa > wb ? 1 : -1;
  }
  return 0;
}

void StrUpper(char* target, const char* source, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i) target[i] = char(g_case.upper[uint8_t(source[i])]);
}

void StrLower(char* target, const char* source, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i) target[i] = char(g_case.lower[uint8_t(source[i])]);
}

// The standard table of the reflected CRC-32 (polynomial 0xEDB88320).
namespace {
// The array is wrapped in a struct because a function cannot return a bare array.
struct CrcTable {
  uint32_t v[256];
};
// Entry n is the CRC remainder of the single byte n after eight shift steps. For n = 128, seven
// steps shift the bit down to 1 and the eighth leaves the polynomial itself, so v[128] is
// 0xEDB88320.
constexpr CrcTable MakeCrcTable() {
  CrcTable t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t.v[n] = c;
  }
  return t;
}
// Built at compile time, so the table is ready even for code that runs during static
// initialization.
constexpr CrcTable kCrc = MakeCrcTable();
// Two known entries are checked at compile time, so a slip in the polynomial or the shift
// direction stops the build.
static_assert(kCrc.v[1] == 0x77073096u && kCrc.v[255] == 0x2D02EF8Du);
}  // namespace

// Name hash of the dynamic symbols: starts from 0xFFFFFFFF and is NOT
// inverted at the end.
uint32_t NameCrc(const char* text) {
  // An empty name hashes to this start value, 0xFFFFFFFF.
  uint32_t crc = 0xFFFFFFFFu;
  // Bytes are taken unsigned up to the NUL, with no case folding or trimming: "abc" and "ABC" hash
  // differently, so names must be brought to one form beforehand.
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p; ++p)
    crc = kCrc.v[(crc ^ *p) & 0xFF] ^ (crc >> 8);
  // The bitwise complement of this result is the usual CRC-32 of the same bytes.
  return crc;
}

// The range from 64 includes '@', so '@' passes here along with the ASCII letters and the
// underscore. Bytes above 127 are refused.
static inline bool NameStart(uint8_t c) { return c == '_' || (c >= 64 && c <= 90) || (c >= 97 && c <= 122); }
static inline bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Accepts optional blanks or tabs, one name, then optional blanks or tabs. A NUL after the name
// ends the text early, and whatever follows it is not looked at. The length of the name is not
// limited here.
bool IsValidName(const char* text, uint32_t len) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  uint32_t i = 0;
  while (i < len && (p[i] == ' ' || p[i] == '\t')) ++i;
  // Empty and all-blank texts fail here, and so does a text that begins with a digit or a NUL.
  if (i >= len || !NameStart(p[i])) return false;
  for (++i; i < len; ++i) {
    uint8_t c = p[i];
    if (NameStart(c) || IsDigit(c)) continue;
    if (c == 0) return true;
    if (c != ' ' && c != '\t') return false;
    // Leaves i on the blank, which the next loop simply accepts again. For "AB C" that loop then
    // meets C and returns false; for "AB  " it runs to the end and the result is true.
    break;
  }
  // After the name: only blanks and tabs up to the end or a NUL.
  for (; i < len; ++i) {
    uint8_t c = p[i];
    if (c == 0) return true;
    if (c != ' ' && c != '\t') return false;
  }
  return true;
}

// Copies the name at the very start of text and returns the number of characters copied. Leading
// blanks are not skipped. The buffer needs room for 59 bytes: up to 58 characters and the NUL.
uint32_t ReadName(const char* text, uint32_t len, char* buffer) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  uint32_t n = 0;
  // Narrower than NameStart: '@' is not accepted here.
  auto alpha = [](uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (len > 0 && alpha(p[0])) {
    // A longer name is cut, so a 60-character name gives 58 and the count does not reach the end
    // of the name in text.
    while (n < len && n < 58 && (alpha(p[n]) || IsDigit(p[n]))) {
      buffer[n] = char(p[n]);
      ++n;
    }
  }
  // Runs on every path, so a text with no name at its start gives an empty string and 0.
  buffer[n] = 0;
  return n;
}

// Returns the shortened length and leaves the text untouched. Spaces are dropped but tabs are
// kept; "AB  " with length 4 gives 2, and all spaces give 0.
uint32_t TrimRightLength(const char* text, uint32_t len) {
  while (len > 0 && text[len - 1] == ' ') --len;
  return len;
}

// Counts tabs as well as spaces; a text of nothing else gives len.
uint32_t LeadingBlanks(const char* text, uint32_t len) {
  uint32_t i = 0;
  while (i < len && (text[i] == ' ' || text[i] == '\t')) ++i;
  return i;
}

// Needs a NUL-terminated text, since the NUL is what stops the scan at the end. Newlines are
// skipped too, but a carriage return stops it.
const char* SkipBlanks(const char* text) {
  while (*text == ' ' || *text == '\t' || *text == '\n') ++text;
  return text;
}

// Returns a zero-based position, or len when the byte is absent. The length bounds the search, so
// a NUL can be searched for like any other byte.
uint32_t FindChar(const char* text, uint32_t len, uint8_t c) {
  for (uint32_t i = 0; i < len; ++i)
    if (uint8_t(text[i]) == c) return i;
  return len;
}

const char* FindCharZ(const char* text, uint8_t c) {
  for (;; ++text) {
    // Tested before the end check, so searching for 0 returns the terminator's address instead of
    // null.
    if (uint8_t(*text) == c) return text;
    if (*text == 0) return nullptr;
  }
}

// Tries each start position in turn, byte for byte and case-sensitive. In "aaab" the pattern "aab"
// fails at offset 0 after two matches and is found at offset 1. An empty pattern matches at once,
// even in an empty text.
const char* FindText(const char* text, const char* pattern) {
  for (;; ++text) {
    uint32_t k = 0;
    while (pattern[k] && text[k] == pattern[k]) ++k;
    if (pattern[k] == 0) return text;
    // The inner scan cannot pass the text's NUL, because a NUL never equals a non-zero pattern
    // byte.
    if (*text == 0) return nullptr;
  }
}

// Fills exactly targetLen bytes, cutting a longer source and padding a shorter one with spaces. No
// NUL is added: "AB" into 5 bytes gives "AB" and three spaces.
void PadCopy(char* target, const char* source, uint32_t targetLen, uint32_t sourceLen) {
  uint32_t n = sourceLen < targetLen ? sourceLen : targetLen;
  // memmove allows source and target to overlap, which memcpy would not.
  memmove(target, source, n);
  if (n < targetLen) memset(target + n, ' ', targetLen - n);
}

// Trims trailing spaces and upper-cases a name in place. The buffer must hold limit + 1 bytes,
// because a name without a NUL in its first limit bytes gets its terminator at text[limit].
void TrimUpperName(char* text, uint32_t limit) {
  uint32_t n = 0;
  while (n < limit && text[n]) ++n;
  while (n > 0 && text[n - 1] == ' ') --n;
  text[n] = 0;
  // Folds a to z alone, without the g_upper table, so accented letters stay as they are, unlike in
  // StrUpper.
  for (uint32_t i = 0; i < n; ++i)
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = char(text[i] - 32);
}
