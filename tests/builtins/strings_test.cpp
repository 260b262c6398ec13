// Character tables, collation and the text routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "builtins/strings.h"

namespace {

int Cmp(const std::string& a, const std::string& b) {
  return StrCompare(a.data(), b.data(), uint32_t(a.size()), uint32_t(b.size()));
}

struct CompareCase {
  const char* a;
  const char* b;
  int expected;
};

TEST(Collation, CompareTable) {
  const CompareCase cases[] = {
      {"ab", "abc", 0},                 // only the shorter length counts
      {"b", "a", 1},
      {"Z", "a", -1},                   // capitals before small letters
      {"\xF1", "o", -1},                // ñ before o
      {"\xF1", "n", 1},                 // ñ after n
      {"\xD1", "N", 1},                 // Ñ after N
      {"\xD1", "O", -1},                // Ñ before O
      {"\xD1", "a", -1},                // Ñ is a capital
      {"\xE9", "e", 0},                 // é equals e
      {"\xC9", "E", 0},                 // É sorts with E
      {"\xC9", "F", -1},
      {"CA\xD1" "A", "CANZ", 1},        // CAÑA after CANZ
      {"CA\xD1" "A", "CAOA", -1},       // and before CAOA
      {"\xC1gata", "Agata", 0},         // Ágata equals Agata
      {"\xFD", "y", 0},                 // ý and ÿ with y
      {"\xFF", "y", 0},
      {"\xFF", "z", -1},
      {"\xDD", "Y", 0},
      {"\xFC", "u", 0},                 // ü with u
      {"\xFC", "v", -1},
      {"[", "Z", 1},                    // punctuation after the capitals
      {"[", "\xD1", 1},
      {"~", "z", 1},
      {"\x7F", "\x80", -1},
      {"\xBF", "\xC6", -1},             // Æ after the upper half
      {"\xC7", "\xC6", 1},
      {"\xF7", "\xF8", -1},
      {"", "", 0},
      {"abc", "abd", -1},
      {"abd", "abc", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cmp(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(Cmp(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(Collation, WeightsOfTheTable) {
  struct W {
    int code, weight;
  } cases[] = {{0, 0},     {'0', '0'}, {'@', 64},  {'A', 65},  {'N', 78},  {'O', 80},  {'Z', 91},
               {'[', 92},  {'`', 97},  {'a', 98},  {'n', 111}, {'o', 113}, {'z', 124}, {'{', 125},
               {'~', 128}, {127, 129}, {128, 130}, {191, 193}, {192, 65},  {197, 65},  {198, 200},
               {199, 201}, {200, 69},  {207, 73},  {208, 210}, {209, 79},  {210, 80},  {214, 80},
               {215, 216}, {216, 217}, {217, 86},  {220, 86},  {221, 90},  {222, 223}, {223, 224},
               {224, 98},  {229, 98},  {230, 231}, {231, 232}, {232, 102}, {236, 106}, {240, 241},
               {241, 112}, {242, 113}, {246, 113}, {247, 247}, {248, 248}, {249, 119}, {252, 119},
               {253, 123}, {254, 254}, {255, 123}};
  for (auto c : cases) EXPECT_EQ(g_collation[c.code], c.weight) << c.code;
}

// Two different characters share a weight only when one is an accented form
// of the other: every shared weight belongs to a plain letter.
TEST(Collation, SharedWeightsAreAccentsOfPlainLetters) {
  for (int c = 0; c < 256; ++c) {
    bool shared = false;
    for (int o = 0; o < 256; ++o) shared |= o != c && g_collation[o] == g_collation[c];
    if (!shared) continue;
    int plain = -1;
    for (int l = 0; l < 128; ++l)
      if (((l >= 'A' && l <= 'Z') || (l >= 'a' && l <= 'z')) && g_collation[l] == g_collation[c]) plain = l;
    EXPECT_NE(plain, -1) << c;
    EXPECT_TRUE(c == plain || c >= 192) << c;
  }
}

TEST(CaseMapping, UpperAndLower) {
  struct C {
    int in, up, low;
  } cases[] = {
      {'a', 'A', 'a'}, {'z', 'Z', 'z'}, {'A', 'A', 'a'}, {'1', '1', '1'}, {'_', '_', '_'},
      {0xF1, 0xD1, 0xF1},  // ñ
      {0xD1, 0xD1, 0xF1},  // Ñ
      {0xE0, 0xC0, 0xE0},  // à
      {0xEF, 0xCF, 0xEF},  // ï
      {0xFE, 0xDE, 0xFE},  // þ
      {0xF8, 0xD8, 0xF8},  // ø
      {0xFF, 0xFF, 0xFF},  // ÿ unchanged
      {0xDF, 0xDF, 0xDF},  // ß unchanged
      {0xF0, 0xF0, 0xF0},  // ð unchanged
      {0xF7, 0xF7, 0xF7},  // ÷ unchanged
      {0xD0, 0xD0, 0xD0},  // Ð has no small form here
      {0xD7, 0xD7, 0xD7},  // ×
      {0x81, 0x81, 0x81},  // the 850 letters are not mapped
  };
  for (auto c : cases) {
    EXPECT_EQ(CharUpper(uint8_t(c.in)), c.up) << c.in;
    EXPECT_EQ(CharLower(uint8_t(c.in)), c.low) << c.in;
  }
}

// The name rule of the symbol table: a-z and 0xE0..0xFE except 0xF0 and 0xF7
// move down by 0x20, everything else stays. The lower table is its reverse.
TEST(CaseMapping, WholeTablesFollowTheNameRule) {
  for (int c = 0; c < 256; ++c) {
    bool moves = (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF0 && c != 0xF7);
    EXPECT_EQ(CharUpper(uint8_t(c)), moves ? c - 0x20 : c) << c;
    if (moves) {
      EXPECT_EQ(CharLower(uint8_t(c - 0x20)), c) << c;
    }
    bool isTarget = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD0 && c != 0xD7);
    if (!isTarget) {
      EXPECT_EQ(CharLower(uint8_t(c)), c) << c;
    }
  }
}

TEST(CaseMapping, StrUpperLowerInPlaceAndCopy) {
  char buf[16];
  strcpy(buf, "ca\xF1" "a \xFF" "x1");
  StrUpper(buf, buf, uint32_t(strlen(buf)));
  EXPECT_STREQ(buf, "CA\xD1" "A \xFF" "X1");
  char low[16] = {};
  StrLower(low, buf, 4);
  EXPECT_STREQ(low, "ca\xF1" "a");
}

TEST(CharClasses, Table) {
  struct C {
    int code, bits;
  } cases[] = {
      {'A', CC_LETTER}, {'z', CC_LETTER}, {'S', CC_LETTER | CC_YES}, {'t', CC_LETTER | CC_YES},
      {'Y', CC_LETTER | CC_YES}, {'F', CC_LETTER | CC_NO}, {'n', CC_LETTER | CC_NO}, {'0', CC_DIGIT},
      {'9', CC_DIGIT}, {' ', CC_BLANK}, {'\t', CC_BLANK}, {'$', CC_DOLLAR}, {'_', 0}, {'\n', 0},
      {0xF1, 0},        // ñ of Windows-1252 is no letter here
      {0xA4, CC_LETTER}, {0xA5, CC_LETTER},  // ñ Ñ of code page 850
      {0x81, CC_LETTER}, {0x82, CC_LETTER}, {0x83, 0}, {0xA3, 0}, {0xA6, 0},
  };
  for (auto c : cases) EXPECT_EQ(CharClass(uint8_t(c.code)), c.bits) << c.code;
  // Exactly the sixteen eight-bit letters.
  const int letters850[] = {129, 130, 132, 134, 142, 143, 144, 148, 151, 153, 154, 160, 161, 162, 164, 165};
  int count = 0;
  for (int c = 128; c < 256; ++c)
    if (CharClass(uint8_t(c))) {
      ++count;
      EXPECT_NE(std::find(std::begin(letters850), std::end(letters850), c), std::end(letters850)) << c;
      EXPECT_EQ(CharClass(uint8_t(c)), CC_LETTER) << c;
    }
  EXPECT_EQ(count, 16);
  int classified = 0;
  for (int c = 0; c < 128; ++c) classified += CharClass(uint8_t(c)) != 0;
  EXPECT_EQ(classified, 52 + 10 + 2 + 1);
}

// A bit-by-bit CRC-32 (reflected, polynomial 0xEDB88320) without the table,
// starting from 0xFFFFFFFF and not inverted at the end.
uint32_t BitwiseCrc(const std::string& s) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char ch : s) {
    crc ^= ch;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return crc;
}

TEST(NameCrc, MatchesTheBitwiseForm) {
  EXPECT_EQ(NameCrc(""), 0xFFFFFFFFu);
  // The published check value of CRC-32 over "123456789" is 0xCBF43926
  // after the final inversion.
  EXPECT_EQ(NameCrc("123456789"), ~0xCBF43926u);
  for (const char* name : {"ERRORBLOCK", "A", "_GENCODE", "RDDSETDEFAULT", "\xD1" "AND\xDA", "XBASE"})
    EXPECT_EQ(NameCrc(name), BitwiseCrc(name)) << name;
}

TEST(Names, IsValidName) {
  struct C {
    std::string text;
    bool valid;
  } cases[] = {
      {"_X1", true},      {"@VAR", true},      {"abc   ", true},    {"  abc", true},
      {"\tA\t ", true},   {std::string("AB\0xx", 5), true},          {"A_B_9", true},
      {"1A", false},      {"A-B", false},      {"A B", false},      {"   ", false},
      {"", false},        {"\t", false},       {"A[", false},       {"^A", false},
      {"\xD1" "A", false}, {"A\xF1", false},   {"A.B", false},      {"AB  x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsValidName(c.text.data(), uint32_t(c.text.size())), c.valid) << '[' << c.text << ']';
  // The length bounds the scan: the blank and the letter after it lie beyond.
  EXPECT_TRUE(IsValidName("AB x", 2));
}

TEST(Names, ReadName) {
  struct C {
    std::string text;
    uint32_t len;
    std::string name;
  } cases[] = {
      {"abc.def", 7, "abc"},  {"_x9+1", 5, "_x9"}, {"9abc", 4, ""},     {"@abc", 4, ""},
      {"abcdef", 3, "abc"},   {"", 0, ""},          {"A\xF1" "B", 3, "A"}, {"a b", 3, "a"},
      {std::string(70, 'Q'), 70, std::string(58, 'Q')},
  };
  for (const auto& c : cases) {
    char buf[64];
    memset(buf, 'z', sizeof buf);
    uint32_t n = ReadName(c.text.data(), c.len, buf);
    EXPECT_EQ(n, c.name.size()) << c.text;
    EXPECT_EQ(std::string(buf), c.name) << c.text;
  }
}

TEST(TextHelpers, TrimAndBlanks) {
  EXPECT_EQ(TrimRightLength("ab  ", 4), 2u);
  EXPECT_EQ(TrimRightLength("ab\t", 3), 3u);  // a tab stays
  EXPECT_EQ(TrimRightLength("   ", 3), 0u);
  EXPECT_EQ(TrimRightLength(" a", 2), 2u);
  EXPECT_EQ(LeadingBlanks(" \t x", 4), 3u);
  EXPECT_EQ(LeadingBlanks("  ", 2), 2u);
  EXPECT_EQ(LeadingBlanks("x ", 2), 0u);
  const char* t = " \t\n\rx";
  EXPECT_EQ(SkipBlanks(t), t + 3);
  EXPECT_EQ(*SkipBlanks(""), 0);
}

TEST(TextHelpers, Find) {
  EXPECT_EQ(FindChar("abcb", 4, 'b'), 1u);
  EXPECT_EQ(FindChar("abcb", 4, 'x'), 4u);
  EXPECT_EQ(FindChar("abcb", 1, 'b'), 1u);  // beyond the length: absent
  EXPECT_EQ(FindChar("a\xF1", 2, 0xF1), 1u);
  const char* s = "hello";
  EXPECT_EQ(FindCharZ(s, 'l'), s + 2);
  EXPECT_EQ(FindCharZ(s, 'x'), nullptr);
  EXPECT_EQ(FindCharZ(s, 0), s + 5);
  EXPECT_EQ(FindText(s, "llo"), s + 2);
  EXPECT_EQ(FindText(s, ""), s);
  EXPECT_EQ(FindText(s, "lo!"), nullptr);
  EXPECT_EQ(FindText(s, "hello world"), nullptr);
  const char* r = "aaab";
  EXPECT_EQ(FindText(r, "aab"), r + 1);
  EXPECT_EQ(FindText("", "a"), nullptr);
  EXPECT_EQ(*FindText("", ""), 0);
}

TEST(TextHelpers, PadCopy) {
  char buf[8];
  memset(buf, 'z', sizeof buf);
  PadCopy(buf, "abc", 6, 3);
  EXPECT_EQ(std::string(buf, 8), "abc   zz");
  PadCopy(buf, "abcdefgh", 4, 8);
  EXPECT_EQ(std::string(buf, 8), "abcd  zz");
  PadCopy(buf, "", 2, 0);
  EXPECT_EQ(std::string(buf, 8), "  cd  zz");
}

TEST(TextHelpers, TrimUpperName) {
  struct C {
    const char* in;
    uint32_t limit;
    const char* out;
  } cases[] = {
      {"dbfntx  ", 58, "DBFNTX"}, {"dbf\xF1x", 58, "DBF\xF1X"},  // only a..z change
      {"abcdef", 3, "ABC"},       {"ab  cd", 4, "AB"},            {"", 58, ""},
      {"   ", 58, ""},
  };
  for (auto c : cases) {
    char buf[80];
    strcpy(buf, c.in);
    TrimUpperName(buf, c.limit);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

}  // namespace
