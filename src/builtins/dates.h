// Dates as Julian day numbers (0 = the empty date), the date format, the
// two-digit-year rule and the Spanish names. Layer: builtins.
#pragma once
#include <cstdint>

struct CalDate {
  uint16_t day, month, year, dow;  // dow 1 = Sunday; all 0 for the empty date
};

int32_t DateEncode(uint16_t day, uint16_t month, uint16_t year);
const CalDate* DateDecode(int32_t dayNumber);
int32_t DateToday();
void DateToText(char* buffer, int32_t dayNumber);
void DateToDigits(char* buffer, int32_t dayNumber);
int32_t DateFromDigits(const char* text, uint32_t len);
int32_t DateFromText(const char* text, uint32_t len);
bool DateSetFormat(const char* text);
void DateSetEpoch();
const char* DayName(uint32_t index);
const char* MonthName(uint32_t index);
