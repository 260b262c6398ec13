// Windows-1252 text with the Spanish collation: the character tables and the
// text routines shared by the built-in functions, the macro compiler, the
// symbol table and the database drivers. Layer: builtins (no allocation).
#pragma once
#include <cstdint>

enum : uint8_t { CC_LETTER = 0x01, CC_DIGIT = 0x02, CC_BLANK = 0x04, CC_YES = 0x08, CC_NO = 0x10, CC_DOLLAR = 0x40 };

extern const uint8_t g_collation[256];
extern const uint8_t g_charClass[256];
// The case tables: upper[c] and lower[c] for every character.
struct CaseTables {
  uint8_t upper[256];
  uint8_t lower[256];
};
extern const CaseTables g_case;

int StrCompare(const char* a, const char* b, uint32_t m, uint32_t n);
inline uint8_t CharUpper(uint8_t c) { return g_case.upper[c]; }
inline uint8_t CharLower(uint8_t c) { return g_case.lower[c]; }
inline uint8_t CharClass(uint8_t c) { return g_charClass[c]; }
void StrUpper(char* target, const char* source, uint32_t len);
void StrLower(char* target, const char* source, uint32_t len);
uint32_t NameCrc(const char* text);
bool IsValidName(const char* text, uint32_t len);
uint32_t ReadName(const char* text, uint32_t len, char* buffer);
uint32_t TrimRightLength(const char* text, uint32_t len);
uint32_t LeadingBlanks(const char* text, uint32_t len);
const char* SkipBlanks(const char* text);
uint32_t FindChar(const char* text, uint32_t len, uint8_t c);
const char* FindCharZ(const char* text, uint8_t c);
const char* FindText(const char* text, const char* pattern);
void PadCopy(char* target, const char* source, uint32_t targetLen, uint32_t sourceLen);
void TrimUpperName(char* text, uint32_t limit);
