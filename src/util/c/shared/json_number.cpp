// SPDX-License-Identifier: Apache-2.0
// Number words of the JSON reader. A word is a number only when the whole
// of it is one, and it reads the same in every locale:
//
// - A word with "." or a lower-case "e" is a float when it is a decimal
//   number: an optional sign, digits with an optional point (a digit on at
//   least one side), an optional exponent of "e" or "E", an optional sign
//   and digits. Hexadecimal floats, "inf" and "nan" are not numbers here.
//   Most floats of a few digits are exact products or quotients of two
//   doubles; most others of up to 19 digits are decided by a product with
//   a 128-bit power of five; the rest go to strtod_l in the C locale.
// - Otherwise a word is an integer when it is, in whole, what strtoll with
//   base 0 reads: an optional sign, then decimal digits, "0x" or "0X" and
//   hexadecimal digits, or a 0 and octal digits. Beyond the signed 64-bit
//   range it is a float of its value, correctly rounded.
// - A float beyond the range of a double is out of range; one too small
//   for a double is the nearest double (a subnormal, or zero).

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "json_internal.h"
#include "json_powers_of_five.h"
#include "osal_msmalloc.h"

namespace {

constexpr const double *kExactPowersOfTen = json_exact_powers_of_ten;
constexpr int kMaxExactPower = JSON_MAX_EXACT_POWER;
constexpr u8 kMaxExactMantissa = u8{1} << 53;
constexpr int kMaxMantissaDigits = 19;

// Exponent digits are added until the exponent reaches this; the digits
// after are stepped over. An exponent so cut is still at least 10**17,
// beyond any shift the mantissa's digits make (one per digit at most, and
// a word in memory is shorter than 2**47 bytes): the sum of the two lies
// far outside the range of a double, on the side of the true one, and no
// s8 overflows. Such words go on to strtod_l, which reads them exactly.
constexpr s8 kExponentCeiling = 100000000000000000;

bool isDigit(char c) { return static_cast<unsigned>(c - '0') < 10; }

// Steps over an optional sign; true for a minus.
bool takeSign(const char *&s)
{
    const bool negative = *s == '-';
    if (*s == '+' || *s == '-')
        s++;
    return negative;
}

// The C locale, made once per process and kept; NULL when it cannot be.
locale_t cLocale()
{
    static locale_t cached;
    locale_t locale = __atomic_load_n(&cached, __ATOMIC_ACQUIRE);
    if (locale != nullptr)
        return locale;
    locale_t fresh = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (fresh == nullptr)
        return nullptr;
    locale_t expected = nullptr;
    if (__atomic_compare_exchange_n(&cached, &expected, fresh, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
        return fresh;
    freelocale(fresh);  // another thread was first
    return expected;
}

constexpr size_t kShortWord = 128;

// strtod_l in the C locale on the n bytes of a word already known to be a
// decimal number, copied to be terminated.
JsonWord readWithStrtod(const char *word, size_t n, JSONVal *value)
{
    locale_t locale = cLocale();
    char local[kShortWord];
    char *copy = n < sizeof local ? local : static_cast<char *>(gsMalloc(n + 1));
    if (locale == nullptr || copy == nullptr) {
        if (copy != local)
            gsFree(copy);
        return JSON_WORD_NO_MEMORY;
    }
    memcpy(copy, word, n);
    copy[n] = '\0';
    const int saved = errno;
    errno = 0;
    const double d = strtod_l(copy, nullptr, locale);
    const bool overflow = errno == ERANGE && std::isinf(d);
    errno = saved;
    if (copy != local)
        gsFree(copy);
    if (overflow)
        return JSON_WORD_OUT_OF_RANGE;
    value->double_value = d;
    return JSON_WORD_FLOAT;
}

// w (not 0) times ten to the power q, correctly rounded, when the 128-bit
// powers of five decide it; false when they do not: the value lies too
// near a rounding boundary to tell, or is subnormal, or beyond a double.
//
// With w shifted to have its top bit set and T the table's 5**q, the
// product P = w * T (192 bits) falls short of the true w * 5**q (scaled
// alike) by less than w, and equals it where T is exact. The top 54 bits
// of P are the double's 53 and the rounding bit. Where T is exact, they are
// rounded to even as they stand; otherwise P + w - 1 must have the same top
// 54 bits, and then the true value, strictly above P, rounds the same way.
bool decimalToDouble(u8 w, s8 q, double *out)
{
    if (q < JSON_POW5_LOW || q > JSON_POW5_HIGH)
        return false;
    using u16 = unsigned __int128;
    const u8 *t = json_powers_of_five[q - JSON_POW5_LOW];
    const int lz = __builtin_clzll(w);
    const u8 wn = w << lz;
    const u16 high = static_cast<u16>(wn) * t[0];
    const u16 low = static_cast<u16>(wn) * t[1];
    const u8 p0 = static_cast<u8>(low);
    const u16 middle = static_cast<u16>(static_cast<u8>(high)) + (low >> 64);
    const u8 p1 = static_cast<u8>(middle);
    const u8 p2 = static_cast<u8>(high >> 64) + static_cast<u8>(middle >> 64);
    const int upper = static_cast<int>(p2 >> 63);
    const int dropped = 9 + upper;  // bits of p2 below the top 54
    const u8 top = p2 >> dropped;
    u8 mantissa = top >> 1;
    if (q >= 0 && q <= JSON_POW5_EXACT) {
        const bool sticky = (p2 & ((u8{1} << dropped) - 1)) != 0 || p1 != 0 || p0 != 0;
        if ((top & 1) != 0 && (sticky || (mantissa & 1) != 0))
            mantissa++;
    } else {
        const u8 b0 = p0 + (wn - 1);
        const u8 b1 = p1 + (b0 < p0);
        const u8 b2 = p2 + (b1 < p1 || (b0 < p0 && b1 == 0));
        if (b2 >> 63 != p2 >> 63 || b2 >> dropped != top)
            return false;
        mantissa += top & 1;
    }
    int exponent = 63 + upper + static_cast<int>((q * 217706) >> 16) - lz + 1023;
    if (mantissa == u8{1} << 53) {
        mantissa >>= 1;
        exponent++;
    }
    if (exponent <= 0 || exponent >= 0x7ff)
        return false;
    const u8 bits = static_cast<u8>(exponent) << 52 | (mantissa & ((u8{1} << 52) - 1));
    memcpy(out, &bits, sizeof *out);
    return true;
}

// A word of the decimal form: an optional sign, digits with an optional
// point, an optional exponent. Its first 19 significant digits, and the
// power of ten they are to be scaled by.
struct Decimal {
    u8 mantissa = 0;
    s8 shift = 0;
    bool inexact = false; // non-zero digits left out of mantissa
    bool negative = false;
    bool point = false;
    bool exponent = false;
    bool lowerE = false;  // the exponent is written with "e"
};

// Reads the n bytes at word as a decimal; false when they are not wholly one.
bool readDecimal(const char *word, size_t n, Decimal *d)
{
    const char *s = word;
    const char *end = word + n;
    d->negative = takeSign(s);
    int kept = 0;  // digits in mantissa
    bool digits = false;
    for (; s < end; s++) {
        if (*s == '.' && !d->point) {
            d->point = true;
            continue;
        }
        if (!isDigit(*s))
            break;
        digits = true;
        const int digit = *s - '0';
        if (d->mantissa == 0 && digit == 0) {
            d->shift -= d->point;  // a leading zero only moves the point
        } else if (kept < kMaxMantissaDigits) {
            d->mantissa = d->mantissa * 10 + static_cast<u8>(digit);
            kept++;
            d->shift -= d->point;
        } else {
            d->inexact |= digit != 0;
            d->shift += !d->point;
        }
    }
    if (!digits)
        return false;
    if (s < end && (*s == 'e' || *s == 'E')) {
        d->exponent = true;
        d->lowerE = *s == 'e';
        s++;
        const bool down = takeSign(s);
        if (s == end || !isDigit(*s))
            return false;
        s8 exponent = 0;
        for (; s < end && isDigit(*s); s++)
            if (exponent < kExponentCeiling)
                exponent = exponent * 10 + (*s - '0');
        d->shift += down ? -exponent : exponent;
    }
    return s == end;
}

// The value of the decimal word, correctly rounded: an exact product or
// quotient of two doubles, a product with a power of five, or strtod_l.
JsonWord decimalValue(const Decimal &d, const char *word, size_t n, JSONVal *value)
{
    double v;
    if (!d.inexact && (d.mantissa == 0 ||
                       (d.mantissa < kMaxExactMantissa && d.shift >= -kMaxExactPower &&
                        d.shift <= kMaxExactPower))) {
        v = static_cast<double>(d.mantissa);
        if (d.mantissa != 0)
            v = d.shift < 0 ? v / kExactPowersOfTen[-d.shift] : v * kExactPowersOfTen[d.shift];
    } else if (d.inexact || !decimalToDouble(d.mantissa, d.shift, &v)) {
        return readWithStrtod(word, n, value);
    }
    value->double_value = d.negative ? -v : v;
    return JSON_WORD_FLOAT;
}

int digitValue(char c, int base)
{
    int digit;
    if (isDigit(c))
        digit = c - '0';
    else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
        digit = (c | 0x20) - 'a' + 10;
    else
        return -1;
    return digit < base ? digit : -1;
}

// 2 to the power e, for e from 0 to 1023.
double powerOfTwo(int e)
{
    const u8 bits = static_cast<u8>(1023 + e) << 52;
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

// The value of the hexadecimal or octal digits [s, end), correctly rounded
// to a double: the top 60 bits or more, the rest only as a sticky bit below
// them, then the exponent.
double wideValue(const char *s, const char *end, int base)
{
    const int bits = base == 16 ? 4 : 3;
    u8 top = 0;
    int exponent = 0;
    bool sticky = false;
    for (; s < end; s++) {
        const int digit = digitValue(*s, base);
        if (top < (u8{1} << 60)) {
            top = top << bits | static_cast<u8>(digit);
        } else {
            exponent += bits;
            sticky |= digit != 0;
        }
    }
    double d = static_cast<double>(top | sticky);
    // Scaling by a power of two is exact until it overflows to infinity.
    while (exponent > 0 && !std::isinf(d)) {
        const int step = exponent < 1000 ? exponent : 1000;
        d *= powerOfTwo(step);
        exponent -= step;
    }
    return d;
}

// The hexadecimal or octal digits [s, end) of a word, or JSON_WORD_STRING
// when there are none or one is no such digit; beyond the signed 64-bit
// range, a float of their value.
JsonWord radixInteger(const char *s, const char *end, int base, bool negative,
                      JSONVal *value)
{
    if (s == end)
        return JSON_WORD_STRING;
    const char *digits = s;
    u8 magnitude = 0;
    bool overflow = false;
    for (; s < end; s++) {
        const int digit = digitValue(*s, base);
        if (digit < 0)
            return JSON_WORD_STRING;
        overflow |= __builtin_mul_overflow(magnitude, static_cast<u8>(base), &magnitude) ||
                    __builtin_add_overflow(magnitude, static_cast<u8>(digit), &magnitude);
    }
    if (!overflow && magnitude <= (negative ? u8{1} << 63 : u8{INT64_MAX})) {
        value->int_value = negative ? static_cast<s8>(0 - magnitude) : static_cast<s8>(magnitude);
        return JSON_WORD_INTEGER;
    }
    const double d = wideValue(digits, end, base);
    if (std::isinf(d))
        return JSON_WORD_OUT_OF_RANGE;
    value->double_value = negative ? -d : d;
    return JSON_WORD_FLOAT;
}

}  // namespace

// "0x" and hexadecimal digits, or a 0 and octal digits, are integers; a
// word with a leading 0 and other digits is a float if anything (08.5),
// never a decimal integer (08), as strtoll and strtod read them.
VELMO_HIDDEN JsonWord json_number_word(const char *word, size_t length,
                                       JSONVal *value)
{
    const char first = word[0];
    if (!isDigit(first) && first != '-' && first != '+' && first != '.')
        return JSON_WORD_STRING;
    const char *s = word;
    const char *end = word + length;
    const bool negative = takeSign(s);
    const bool leadingZero = end - s >= 2 && s[0] == '0';
    if (leadingZero && (s[1] | 0x20) == 'x')
        return radixInteger(s + 2, end, 16, negative, value);
    const bool octal = leadingZero && isDigit(s[1]);
    if (octal) {
        const JsonWord number = radixInteger(s + 1, end, 8, negative, value);
        if (number != JSON_WORD_STRING)
            return number;
    }
    Decimal d;
    if (!readDecimal(word, length, &d))
        return JSON_WORD_STRING;
    if (!d.point && !d.exponent) {
        if (octal)
            return JSON_WORD_STRING;
        const u8 limit = d.negative ? u8{1} << 63 : u8{INT64_MAX};
        if (!d.inexact && d.shift == 0 && d.mantissa <= limit) {
            value->int_value = d.negative ? static_cast<s8>(0 - d.mantissa)
                                          : static_cast<s8>(d.mantissa);
            return JSON_WORD_INTEGER;
        }
        return decimalValue(d, word, length, value);  // beyond 64 bits
    }
    if (!d.point && !d.lowerE)
        return JSON_WORD_STRING;  // a capital exponent alone makes no float
    return decimalValue(d, word, length, value);
}
