// Dates: day numbers (the Julian day number of the proleptic Gregorian
// calendar; 0 and below is the empty date), calendar conversion, today's
// date, the text forms by the date format and the fixed YYYYMMDD form, the
// parsing of date text with the two-digit-year rule, the Spanish names.
// Layer: builtins; reads the settings record (g_set.epoch) and the local time
// of os/. No allocation.
//
// State: the date format (upper-cased, at most 10 characters) and the epoch
// with its value modulo 100. Both are set by the settings start-up and hold
// the start-up defaults at load, so the routines work before any start.
#include "builtins/dates.h"

#include <cstring>

#include "builtins/settings.h"
#include "builtins/strings.h"
#include "os/os.h"

namespace {

constexpr uint32_t kFormatMax = 10;

char s_format[kFormatMax + 1] = "MM/DD/YY";
uint32_t s_formatLen = 8;
uint16_t s_epoch = 1900;
uint16_t s_epochMod = 0;

CalDate s_decoded;

const char* const kDayNames[8] = {
    "", "Domingo", "Lunes", "Martes", "Mi\xE9rcoles", "Jueves", "Viernes", "S\xE1" "bado",
};
const char* const kMonthNames[13] = {
    "",      "Enero", "Febrero",    "Marzo",   "Abril",     "Mayo",      "Junio",
    "Julio", "Agosto", "Septiembre", "Octubre", "Noviembre", "Diciembre",
};

const uint8_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t FloorMod(int64_t a, int64_t b) { return a - b * FloorDiv(a, b); }

bool IsLeap(uint32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Writes v as exactly n digits (the lowest n).
void PutDigits(char* out, uint32_t v, uint32_t n) {
  for (uint32_t k = n; k-- > 0;) {
    out[k] = char('0' + v % 10);
    v /= 10;
  }
}

// Index of the first occurrence of pat (2 or 4 letters) in the format, or -1.
int FindInFormat(const char* pat, uint32_t n) {
  for (uint32_t i = 0; i + n <= s_formatLen; ++i)
    if (memcmp(s_format + i, pat, n) == 0) return int(i);
  return -1;
}

}  // namespace

int32_t DateEncode(uint16_t day, uint16_t month, uint16_t year) {
  if (year == 0 || year >= 3000 || month == 0 || month >= 13 || day == 0) return 0;
  int32_t y = year;
  if (y < 100) y += s_epoch;
  uint32_t len = kMonthDays[month - 1];
  if (month == 2 && IsLeap(uint32_t(y))) len = 29;
  if (day > len) return 0;
  int32_t a = month <= 2 ? 1 : 0;
  int32_t yy = y - a;
  int32_t m = month;
  return (1461 * yy + 7012800) / 4 + (4404 * a + 367 * m - 734) / 12 + day - (3 * ((yy + 4900) / 100)) / 4 - 32075;
}

const CalDate* DateDecode(int32_t dayNumber) {
  if (dayNumber <= 0) {
    s_decoded = CalDate{0, 0, 0, 0};
    return &s_decoded;
  }
  // 64-bit arithmetic: the intermediate products pass 2^31 for large day
  // numbers (reachable through date arithmetic).
  int64_t n = dayNumber;
  int64_t b = 4 * (n + 68569) / 146097;
  int64_t t = n + 68569 - (146097 * b + 3) / 4;
  int64_t c = 4000 * (t + 1) / 1461001;
  int64_t u = t + 31 - 1461 * c / 4;
  int64_t e = 80 * u / 26917;
  int64_t year = c + e + 100 * b - 4900;
  int64_t month = 80 * u / 2447 - 12 * e + 2;
  int64_t day = u - 2447 * (80 * u / 2447) / 80;
  int64_t h = month > 2 ? year : year - 1;
  int64_t l = month > 2 ? month + 1 : month + 13;
  // Floor divisions: years before 1 (day numbers below 1721426) have a
  // negative h, and the week must keep its cycle through them.
  int64_t w = FloorMod(h + day + 26 * l / 10 + FloorDiv(h, 4) + FloorDiv(h, 400) - FloorDiv(h, 100) + 6, 7);
  s_decoded.day = uint16_t(day);
  s_decoded.month = uint16_t(month);
  s_decoded.year = uint16_t(year);
  s_decoded.dow = uint16_t(w + 1);
  return &s_decoded;
}

int32_t DateToday() {
  OsTime t;
  OsLocalTime(&t);
  return DateEncode(t.day, t.month, t.year);
}

void DateToText(char* buffer, int32_t dayNumber) {
  memcpy(buffer, s_format, s_formatLen);
  buffer[s_formatLen] = 0;
  const CalDate* cd = DateDecode(dayNumber);
  bool empty = dayNumber <= 0;
  int at = FindInFormat("DD", 2);
  if (at >= 0) {
    if (empty) memset(buffer + at, ' ', 2);
    else PutDigits(buffer + at, cd->day, 2);
  }
  at = FindInFormat("MM", 2);
  if (at >= 0) {
    if (empty) memset(buffer + at, ' ', 2);
    else PutDigits(buffer + at, cd->month, 2);
  }
  at = FindInFormat("YYYY", 4);
  if (at >= 0) {
    if (empty) memset(buffer + at, ' ', 4);
    else PutDigits(buffer + at, cd->year, 4);
  } else {
    at = FindInFormat("YY", 2);
    if (at >= 0) {
      if (empty) memset(buffer + at, ' ', 2);
      else PutDigits(buffer + at, cd->year % 100u, 2);
    }
  }
}

void DateToDigits(char* buffer, int32_t dayNumber) {
  if (dayNumber <= 0) {
    memset(buffer, ' ', 8);
    return;
  }
  const CalDate* cd = DateDecode(dayNumber);
  PutDigits(buffer, cd->year, 4);
  PutDigits(buffer + 4, cd->month, 2);
  PutDigits(buffer + 6, cd->day, 2);
}

int32_t DateFromDigits(const char* text, uint32_t len) {
  if (len < 8) return 0;
  auto digit = [text](int k) { return int32_t(uint8_t(text[k])) - '0'; };
  int32_t y = digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3);
  int32_t m = digit(4) * 10 + digit(5);
  int32_t d = digit(6) * 10 + digit(7);
  // Characters that are not digits give values out of range, which the
  // encoder refuses (a field of blanks is the empty date).
  return DateEncode(uint16_t(d), uint16_t(m), uint16_t(y));
}

int32_t DateFromText(const char* text, uint32_t len) {
  // Orders of D, M and Y by their first appearance in the format.
  int order[3] = {0, 0, 0};  // day, month, year
  int next = 1;
  for (uint32_t i = 0; i < s_formatLen; ++i) {
    int which = s_format[i] == 'D' ? 0 : s_format[i] == 'M' ? 1 : s_format[i] == 'Y' ? 2 : -1;
    if (which >= 0 && order[which] == 0) order[which] = next++;
  }
  uint16_t value[3] = {0, 0, 0};
  bool filled[3] = {false, false, false};
  bool afterDigit = false;
  for (uint32_t i = 0; i < len; ++i) {
    uint8_t c = uint8_t(text[i]);
    if (c >= '0' && c <= '9') {
      for (int f = 0; f < 3; ++f) {
        if (order[f] == 1) {
          value[f] = uint16_t(value[f] * 10 + (c - '0'));
          filled[f] = true;
        }
      }
      afterDigit = true;
    } else if (c == ' ') {
      continue;
    } else if (afterDigit) {
      for (int f = 0; f < 3; ++f) --order[f];
      afterDigit = false;
    }
  }
  // A field that received no digit makes the empty date.
  if (!filled[0] || !filled[1] || !filled[2]) return 0;
  uint16_t year = value[2];
  if (year < 100 && s_formatLen == 8) {
    uint16_t century = uint16_t(s_epoch - s_epochMod);
    year = uint16_t(year + century + (year < s_epochMod ? 100 : 0));
  }
  return DateEncode(value[0], value[1], year);
}

bool DateSetFormat(const char* text) {
  if (!text) return false;
  if (!text[0]) return true;
  uint32_t n = 0;
  while (n < kFormatMax && text[n]) {
    s_format[n] = char(CharUpper(uint8_t(text[n])));
    ++n;
  }
  s_format[n] = 0;
  s_formatLen = n;
  return true;
}

void DateSetEpoch() {
  s_epoch = g_set.epoch;
  s_epochMod = uint16_t(g_set.epoch % 100);
}

const char* DayName(uint32_t index) { return index < 8 ? kDayNames[index] : ""; }

const char* MonthName(uint32_t index) { return index < 13 ? kMonthNames[index] : ""; }
