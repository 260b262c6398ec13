// Day numbers, calendar conversion, the text forms of dates, the parsing of
// date text with the two-digit-year rule, and the Spanish names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "builtins/dates.h"
#include "builtins/settings.h"
#include "os/os.h"

namespace {

// Sets a date format and an epoch for one test and puts the start-up state
// back afterwards.
class DateState : public ::testing::Test {
 protected:
  void Use(const char* format, uint16_t epoch) {
    ASSERT_TRUE(DateSetFormat(format));
    g_set.epoch = epoch;
    DateSetEpoch();
  }
  void TearDown() override {
    g_set.epoch = 1900;
    DateSetEpoch();
    DateSetFormat("mm/dd/yy");
  }
  static std::string ToText(int32_t n) {
    char buf[16];
    memset(buf, '#', sizeof buf);
    DateToText(buf, n);
    return buf;
  }
  static int32_t FromText(const std::string& s) { return DateFromText(s.data(), uint32_t(s.size())); }
};

// Independent count of days: day number of 1 January 2000 plus the days of
// the whole years and months in between.
int32_t CountDays(int d, int m, int y) {
  auto leap = [](int yr) { return (yr % 4 == 0 && yr % 100 != 0) || yr % 400 == 0; };
  const int len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int32_t n = 2451545;
  for (int yr = 2000; yr < y; ++yr) n += leap(yr) ? 366 : 365;
  for (int yr = y; yr < 2000; ++yr) n -= leap(yr) ? 366 : 365;
  for (int mo = 1; mo < m; ++mo) n += len[mo - 1] + (mo == 2 && leap(y));
  return n + d - 1;
}

TEST_F(DateState, EncodeTable) {
  struct C {
    uint16_t d, m, y;
    int32_t n;  // -1: compute independently
  } cases[] = {
      {1, 1, 2000, 2451545}, {29, 2, 1900, 0}, {29, 2, 2000, -1}, {31, 4, 2024, 0}, {1, 1, 3000, 0},
      {1, 1, 0, 0},          {0, 1, 2000, 0},  {1, 0, 2000, 0},   {1, 13, 2000, 0}, {32, 1, 2000, 0},
      {28, 2, 1900, -1},     {29, 2, 2024, -1}, {29, 2, 2023, 0}, {31, 12, 2999, -1}, {1, 1, 100, -1},
      {5, 3, 2024, -1},      {15, 10, 1582, -1}, {1, 3, 1600, -1},  {30, 6, 1999, -1},
  };
  for (auto c : cases) {
    int32_t expected = c.n == -1 ? CountDays(c.d, c.m, c.y) : c.n;
    EXPECT_EQ(DateEncode(c.d, c.m, c.y), expected) << c.d << "/" << c.m << "/" << c.y;
  }
  // Two-digit years take the epoch.
  EXPECT_EQ(DateEncode(5, 3, 24), CountDays(5, 3, 1924));
  Use("mm/dd/yy", 2000);
  EXPECT_EQ(DateEncode(5, 3, 24), CountDays(5, 3, 2024));
}

TEST_F(DateState, DecodeAndDayOfWeek) {
  const CalDate* cd = DateDecode(2451545);
  EXPECT_EQ(cd->day, 1);
  EXPECT_EQ(cd->month, 1);
  EXPECT_EQ(cd->year, 2000);
  EXPECT_EQ(cd->dow, 7);  // Saturday
  for (int32_t n : {0, -5, -2147483647 - 1}) {
    cd = DateDecode(n);
    EXPECT_EQ(cd->day + cd->month + cd->year + cd->dow, 0) << n;
  }
  struct C {
    uint16_t d, m, y, dow;
  } cases[] = {
      {5, 3, 2024, 3},   // Tuesday
      {1, 1, 1900, 2},   // Monday
      {29, 2, 2000, 3},  // Tuesday
      {31, 12, 1999, 6}, // Friday
      {1, 3, 2100, 2},   // Monday
      {12, 10, 1492, 4}, // Wednesday in the proleptic Gregorian calendar
      {25, 12, 2999, 4}, // Wednesday
  };
  for (auto c : cases) {
    int32_t n = DateEncode(c.d, c.m, c.y);
    ASSERT_NE(n, 0);
    cd = DateDecode(n);
    EXPECT_EQ(cd->day, c.d);
    EXPECT_EQ(cd->month, c.m);
    EXPECT_EQ(cd->year, c.y);
    // Consecutive days step through the week.
    EXPECT_EQ((DateDecode(n + 1)->dow - c.dow + 7) % 7, 1);
    EXPECT_EQ(DateDecode(n)->dow, c.dow) << c.d << "/" << c.m << "/" << c.y;
  }
  // Every day from 1 January 1 to 31 December 2999 round-trips and the week
  // cycles without a gap.
  int32_t first = DateEncode(1, 1, 100) - 36524;
  int32_t last = DateEncode(31, 12, 2999);
  uint16_t prevDow = DateDecode(first - 1)->dow;
  for (int32_t n = first; n <= last; ++n) {
    cd = DateDecode(n);
    ASSERT_EQ(cd->dow, prevDow % 7 + 1) << n;
    prevDow = cd->dow;
    if (cd->year >= 100) {
      ASSERT_EQ(DateEncode(cd->day, cd->month, cd->year), n) << n;
    }
  }
  // Large day numbers decode without overflow and keep a valid weekday.
  cd = DateDecode(2147483647);
  EXPECT_GE(cd->dow, 1);
  EXPECT_LE(cd->dow, 7);
  // Day number 1 lies before the year 1: the weekday stays in 1..7.
  cd = DateDecode(1);
  EXPECT_GE(cd->dow, 1);
  EXPECT_LE(cd->dow, 7);
}

TEST_F(DateState, DefaultFormatText) {
  int32_t n = DateEncode(5, 3, 1924);
  EXPECT_EQ(FromText("03/05/24"), n);
  EXPECT_EQ(ToText(n), "03/05/24");
  EXPECT_EQ(ToText(0), "  /  /  ");
  EXPECT_EQ(ToText(-3), "  /  /  ");
  EXPECT_EQ(ToText(DateEncode(31, 12, 2099)), "12/31/99");
}

TEST_F(DateState, FormatsToText) {
  int32_t n = DateEncode(5, 3, 2024);
  struct C {
    const char* format;
    const char* text;
    const char* empty;
  } cases[] = {
      {"DD/MM/YYYY", "05/03/2024", "  /  /    "},
      {"dd.mm.yy", "05.03.24", "  .  .  "},
      {"yyyy-mm-dd", "2024-03-05", "    -  -  "},
      {"YYMMDD", "240305", "      "},
      {"mm/dd/yyyy!!!", "03/05/2024", "  /  /    "},  // cut at 10 characters
      {"DDxDD", "05XDD", "  XDD"},                    // first occurrence only
      {"Fecha DD", "FECHA 05", "FECHA   "},             // the format is kept upper-cased
  };
  for (auto c : cases) {
    Use(c.format, 1900);
    EXPECT_EQ(ToText(n), c.text) << c.format;
    EXPECT_EQ(ToText(0), c.empty) << c.format;
  }
}

TEST_F(DateState, SetFormat) {
  EXPECT_FALSE(DateSetFormat(nullptr));
  EXPECT_TRUE(DateSetFormat("dd/mm/yyyy"));
  EXPECT_TRUE(DateSetFormat(""));  // changes nothing
  EXPECT_EQ(ToText(DateEncode(5, 3, 2024)), "05/03/2024");
}

TEST_F(DateState, TextFormsUnderFormats) {
  struct C {
    const char* format;
    uint16_t epoch;
    const char* text;
    uint16_t d, m, y;  // 0: the empty date
  } cases[] = {
      {"mm/dd/yy", 1900, "03/05/24", 5, 3, 1924},
      {"mm/dd/yy", 1900, "", 0, 0, 0},
      {"mm/dd/yy", 1900, "03/05", 0, 0, 0},            // two fields only
      {"mm/dd/yy", 1900, "  /  /  ", 0, 0, 0},
      {"mm/dd/yy", 1900, "13/05/24", 0, 0, 0},         // not a month
      {"mm/dd/yy", 1900, " 3 / 5 / 2 4", 5, 3, 1924},  // blanks are ignored
      {"mm/dd/yy", 1900, "03/05/00", 5, 3, 1900},
      {"mm/dd/yy", 1900, "03/05/1999", 5, 3, 1999},
      {"mm/dd/yy", 1900, "03/05/24/7", 5, 3, 1924},    // digits after the third field go nowhere
      {"DD/MM/YYYY", 1900, "05/03/24", 5, 3, 1924},    // epoch added by the encoder
      {"DD/MM/YYYY", 1950, "05/03/24", 5, 3, 1974},    // ... the epoch itself, not its rule
      {"DD/MM/YYYY", 1900, "05/03/2024", 5, 3, 2024},
      {"DD.MM.YY", 1900, "5-3-24", 5, 3, 1924},        // any non-digit separates
      {"DD.MM.YY", 1900, "5//3/24", 5, 3, 1924},       // repeated separators count once
      {"DD.MM.YY", 1900, "/5/3/24", 5, 3, 1924},       // a separator before any digit does nothing
      {"mm/dd/yy", 1950, "01/01/49", 1, 1, 2049},
      {"mm/dd/yy", 1950, "01/01/50", 1, 1, 1950},
      {"mm/dd/yy", 1950, "01/01/99", 1, 1, 1999},
      {"mm/dd/yy", 1950, "01/01/00", 1, 1, 2000},
      {"mm/dd/yy", 1950, "01/01/1949", 1, 1, 1949},
      {"mm/dd/yy", 1980, "02/29/76", 29, 2, 2076},
      {"yy/mm/dd", 1900, "24/03/05", 5, 3, 1924},
      {"yyyy/mm/dd", 1900, "2024.03.05", 5, 3, 2024},
  };
  for (auto c : cases) {
    Use(c.format, c.epoch);
    int32_t expected = c.d ? CountDays(c.d, c.m, c.y) : 0;
    EXPECT_EQ(FromText(c.text), expected) << c.format << " " << c.epoch << " [" << c.text << "]";
  }
}

TEST_F(DateState, Digits) {
  char buf[9] = {};
  DateToDigits(buf, DateEncode(5, 3, 2024));
  EXPECT_STREQ(buf, "20240305");
  DateToDigits(buf, 0);
  EXPECT_STREQ(buf, "        ");
  DateToDigits(buf, -1);
  EXPECT_STREQ(buf, "        ");
  struct C {
    std::string text;
    uint32_t len;
    uint16_t d, m, y;
  } cases[] = {
      {"20240305", 8, 5, 3, 2024}, {"19000101", 8, 1, 1, 1900}, {"2024030", 7, 0, 0, 0},
      {"        ", 8, 0, 0, 0},    {"20240230", 8, 0, 0, 0},     {"20241305", 8, 0, 0, 0},
      {"00240305", 8, 5, 3, 1924}, // a two-digit year takes the epoch
      {"20240305xyz", 11, 5, 3, 2024},
  };
  for (const auto& c : cases) {
    int32_t expected = c.d ? CountDays(c.d, c.m, c.y) : 0;
    EXPECT_EQ(DateFromDigits(c.text.data(), c.len), expected) << c.text;
  }
  // The two forms round-trip.
  for (int32_t n : {DateEncode(1, 1, 100), DateEncode(29, 2, 2000), DateEncode(31, 12, 2999)}) {
    DateToDigits(buf, n);
    EXPECT_EQ(DateFromDigits(buf, 8), n) << buf;
  }
}

TEST(DateToday, IsTheLocalDate) {
  OsTime before, after;
  int32_t today;
  do {  // read again when midnight passes in between
    OsLocalTime(&before);
    today = DateToday();
    OsLocalTime(&after);
  } while (before.day != after.day);
  const CalDate* cd = DateDecode(today);
  EXPECT_EQ(cd->day, before.day);
  EXPECT_EQ(cd->month, before.month);
  EXPECT_EQ(cd->year, before.year);
  EXPECT_EQ(cd->dow, before.dayOfWeek + 1);  // the clock counts Sunday as 0
}

TEST(DateNames, Spanish) {
  const char* days[] = {"", "Domingo", "Lunes", "Martes", "Mi\xE9rcoles", "Jueves", "Viernes", "S\xE1" "bado"};
  for (uint32_t i = 0; i < 8; ++i) EXPECT_STREQ(DayName(i), days[i]) << i;
  EXPECT_EQ(strlen(DayName(4)), 9u);
  EXPECT_EQ(uint8_t(DayName(4)[2]), 0xE9);
  EXPECT_EQ(uint8_t(DayName(7)[1]), 0xE1);
  EXPECT_EQ(strlen(DayName(7)), 6u);
  const char* months[] = {"",      "Enero",   "Febrero",    "Marzo",   "Abril",     "Mayo",     "Junio",
                          "Julio", "Agosto",  "Septiembre", "Octubre", "Noviembre", "Diciembre"};
  for (uint32_t i = 0; i < 13; ++i) EXPECT_STREQ(MonthName(i), months[i]) << i;
  EXPECT_STREQ(DayName(8), "");
  EXPECT_STREQ(MonthName(13), "");
  EXPECT_STREQ(MonthName(0xFFFFFFFFu), "");
  // The weekday of a decoded date names its day.
  EXPECT_STREQ(DayName(DateDecode(DateEncode(5, 3, 2024))->dow), "Martes");
  EXPECT_STREQ(DayName(DateDecode(0)->dow), "");
}

}  // namespace
