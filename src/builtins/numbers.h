// Numbers: layout in a 64-character field, fixed-width formatting, reading
// decimal text, rounding. Layer: builtins (no allocation).
#pragma once
#include <cstdint>

uint32_t NumLayout(char* buffer, uint32_t fieldLen, uint32_t decimals, double value);
void NumFormatDouble(double value, uint32_t width, uint32_t decimals, char* target);
void NumFormatLong(char* target, int32_t value, uint32_t width, uint32_t decimals);
double NumFromText(const char* text, uint32_t len);
void NumTextInfo(const char* text, uint32_t len, double* value, uint16_t* width, uint16_t* decimals);
double NumRound(double value, int16_t places);
double NumPower10(double base, int32_t exponent);
