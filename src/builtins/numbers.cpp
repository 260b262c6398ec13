// Numbers: the layout of a number as right-aligned text, the fixed-width
// formatter behind STR, the output conversion, pictures, DBF numeric fields
// and NTX numeric keys; the reader of decimal text (VAL, numeric fields); the
// rounding routines. Layer: builtins, leaf code: only <cmath>, no allocation.
//
// The layout works on the integer part i = floor(|x|) and on the fraction
// scaled to units of the last decimal, both obtained by multiplying by ten one
// step at a time (so the binary value carries through: 1.005 shows as 1.00).
// Integer parts up to 2^31 * 10^9 - 1 are written as the part above 10^9
// followed by nine digits; larger magnitudes, infinities and NaNs have no
// layout and are reported as not fitting (the formatter prints asterisks).
#include "builtins/numbers.h"

#include <cmath>
#include <cstring>

namespace {

// Fraction digits computed by the scaling; further decimals are zeros (the
// digits of a double are exhausted long before, and the scaled fraction must
// stay within the integer layout).
constexpr uint32_t kMaxFracDigits = 17;
// 2^31 * 10^9: the first integer part whose upper part leaves 32 bits.
constexpr double kIntLimit = 2147483648e9;

// Every intermediate result is rounded to a double as it is made: the x87
// unit would otherwise keep some of them in extended precision, and the digits
// of a layout would depend on how the compiler happened to use registers.
inline double Dbl(double x) {
  volatile double v = x;
  return v;
}

// A number taken apart for layout.
struct NumParts {
  bool ok;              // false: no layout (infinity, NaN, too large)
  bool negative;        // the value was below zero
  char intText[24];     // the integer part with its sign ("0" for zero)
  uint32_t intLen;
  char frac[kMaxFracDigits];  // the computed fraction digits
  uint32_t fracLen;     // min(decimals, kMaxFracDigits)
  bool fracZero;        // every fraction digit is 0
};

// Decimal digits of a non-negative integer value below 10^18, at least
// minDigits long (leading zeros); returns the count.
uint32_t Digits(char* out, uint64_t v, uint32_t minDigits) {
  char tmp[24];
  uint32_t n = 0;
  do {
    tmp[n++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  while (n < minDigits) tmp[n++] = '0';
  for (uint32_t k = 0; k < n; ++k) out[k] = tmp[n - 1 - k];
  return n;
}

// The text of a signed integer part |v| < kIntLimit: the part above 10^9 as
// an integer, then the lower nine digits with leading zeros.
uint32_t IntegerText(char* out, double v) {
  uint32_t n = 0;
  double a = v < 0 ? -v : v;
  if (v < 0) out[n++] = '-';
  if (a >= 1e9) {
    double low = std::fmod(a, 1e9);            // exact
    double high = (a - low) / 1e9;             // exact: high < 2^31
    n += Digits(out + n, uint64_t(high), 1);
    n += Digits(out + n, uint64_t(low), 9);
  } else {
    n += Digits(out + n, uint64_t(a), 1);
  }
  return n;
}

void Decompose(double x, uint32_t decimals, NumParts* p) {
  p->ok = false;
  p->negative = x < 0;
  p->intLen = 0;
  p->fracLen = 0;
  p->fracZero = true;
  double ax = std::fabs(x);
  if (!(ax < kIntLimit)) return;  // also NaN
  double i = std::floor(ax);
  uint32_t d = decimals < kMaxFracDigits ? decimals : kMaxFracDigits;
  double sx = ax, si = i, s = 1;
  for (uint32_t k = 0; k <= d; ++k) {
    sx = Dbl(sx * 10);
    si = Dbl(si * 10);
    s *= 10;
  }
  double f = Dbl(Dbl(sx - si) / 10);
  if (Dbl(f - std::floor(f)) >= 0.5) f = Dbl(f + 1);
  // The fraction overflowed its digits: carry into the integer part. (Also
  // reached without rounding when the scaling itself rounded up to s.)
  if (Dbl(f * 10) >= s) {
    f = 0;
    i += 1;
  }
  if (!(i < kIntLimit)) return;
  uint64_t fd = uint64_t(std::floor(f));  // below 10^17
  p->fracZero = fd == 0;
  p->intLen = IntegerText(p->intText, p->negative && i != 0 ? -i : i);
  if (d > 0) p->fracLen = Digits(p->frac, fd, d);
  p->ok = true;
}

// Length of the text without leading blanks.
uint32_t ContentLength(const NumParts& p, uint32_t decimals) {
  uint32_t n = p.intLen;
  if (decimals > 0) {
    n += 1 + decimals;
    if (p.negative && p.intText[0] == '0' && !p.fracZero) n += 1;  // "-0.4"
  }
  return n;
}

// Writes the content (sign, integer part, point, decimals) at out.
void WriteContent(char* out, const NumParts& p, uint32_t decimals) {
  uint32_t n = 0;
  if (decimals > 0 && p.negative && p.intText[0] == '0' && !p.fracZero) out[n++] = '-';
  memcpy(out + n, p.intText, p.intLen);
  n += p.intLen;
  if (decimals > 0) {
    out[n++] = '.';
    memcpy(out + n, p.frac, p.fracLen);
    n += p.fracLen;
    if (decimals > p.fracLen) memset(out + n, '0', decimals - p.fracLen);
  }
}

}  // namespace

// The buffer must hold max(fieldLen, decimals + 22) bytes: a text longer than
// the field is written whole and its length returned. A value without a
// layout fills the field with asterisks and returns fieldLen + 1 (longer than
// the field, so that it never fits).
uint32_t NumLayout(char* buffer, uint32_t fieldLen, uint32_t decimals, double value) {
  NumParts p;
  Decompose(value, decimals, &p);
  if (!p.ok) {
    memset(buffer, '*', fieldLen);
    return fieldLen + 1;
  }
  uint32_t c = ContentLength(p, decimals);
  if (c >= fieldLen) {
    WriteContent(buffer, p, decimals);
    return c;
  }
  memset(buffer, ' ', fieldLen - c);
  WriteContent(buffer + (fieldLen - c), p, decimals);
  return fieldLen;
}

// Laying the number out in 64 characters and keeping the last w of them comes
// down to this: the text without its leading blanks either fits w (the result
// is then that text right-aligned in w) or it does not (w asterisks). Widths
// above 64 follow the same rule, so the number is right-aligned in the whole
// requested width.
void NumFormatDouble(double value, uint32_t width, uint32_t decimals, char* target) {
  NumParts p;
  Decompose(value, decimals, &p);
  uint32_t c = p.ok ? ContentLength(p, decimals) : 0;
  if (!p.ok || c > width) {
    memset(target, '*', width);
    return;
  }
  memset(target, ' ', width - c);
  WriteContent(target + (width - c), p, decimals);
}

void NumFormatLong(char* target, int32_t value, uint32_t width, uint32_t decimals) {
  NumFormatDouble(double(value), width, decimals, target);
}

double NumFromText(const char* text, uint32_t len) {
  if (len >= 64) return 0;
  uint32_t k = 0;
  while (k < len && (text[k] == ' ' || text[k] == '\t')) ++k;
  bool negative = false;
  if (k < len && text[k] == '-') {
    negative = true;
    ++k;
  }
  double whole = 0;
  while (k < len && text[k] >= '0' && text[k] <= '9') whole = Dbl(Dbl(whole * 10) + (text[k++] - '0'));
  double frac = 0;
  int32_t fracDigits = 0;
  if (k < len && text[k] == '.') {
    ++k;
    while (k < len && text[k] >= '0' && text[k] <= '9') {
      frac = Dbl(Dbl(frac * 10) + (text[k++] - '0'));
      ++fracDigits;
    }
  }
  double v = whole;
  if (fracDigits > 0) v = Dbl(v + Dbl(frac / NumPower10(10, fracDigits)));
  return negative ? -v : v;
}

void NumTextInfo(const char* text, uint32_t len, double* value, uint16_t* width, uint16_t* decimals) {
  *value = NumFromText(text, len);
  *width = uint16_t(len);
  uint32_t dot = 0;
  while (dot < len && text[dot] != '.') ++dot;
  *decimals = dot < len ? uint16_t(len - dot - 1) : 0;
}

// The powers of ten that a double holds exactly (5^22 < 2^53): what the
// squaring below gives for them, since every product it makes on the way is
// one of them too.
static const double kExactTens[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

static double RoundHalfAway(double x) { return x >= 0 ? std::floor(Dbl(x + 0.5)) : std::ceil(Dbl(x - 0.5)); }

// Beyond the range of doubles the scaling is skipped: a value whose scaled
// form overflows is already whole to that many places, and a power of ten
// that overflows rounds every finite value to 0.
double NumRound(double value, int16_t places) {
  if (value == 0) return 0;
  if (places == 0) return RoundHalfAway(value);
  if (places > 0) {
    double p = places <= 22 ? kExactTens[places] : NumPower10(10, places);
    double scaled = Dbl(value * p);
    if (!std::isfinite(scaled)) return value;
    return Dbl(RoundHalfAway(scaled) / p);
  }
  double p = places >= -22 ? kExactTens[-int32_t(places)] : NumPower10(10, -int32_t(places));
  if (!std::isfinite(p)) return std::isfinite(value) ? 0 : value;
  return Dbl(RoundHalfAway(Dbl(value / p)) * p);
}

double NumPower10(double base, int32_t exponent) {
  if (base == 10 && exponent >= 0 && exponent <= 22) return kExactTens[exponent];
  uint32_t e = exponent < 0 ? 0u - uint32_t(exponent) : uint32_t(exponent);
  double result = 1, b = base;
  while (e) {
    if (e & 1) result = Dbl(result * b);
    b = Dbl(b * b);
    e >>= 1;
  }
  return exponent < 0 ? Dbl(1 / result) : result;
}
