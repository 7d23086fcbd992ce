// Number words of the JSON reader. A word is a number only when the whole
// of it is one, and it reads the same in every locale:
//
// - A word with "." or a lower-case "e" is a float when it is a decimal
//   number: an optional sign, digits with an optional point (a digit on at
//   least one side), an optional exponent of "e" or "E", an optional sign
//   and digits. Hexadecimal floats, "inf" and "nan" are not numbers here.
//   Most floats of a few digits are exact products or quotients of two
//   doubles; the others go to strtod_l in the C locale.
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
#include "osal_msmalloc.h"

namespace {

constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,
                                        1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17,
                                        1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMaxExactPower = 22;
constexpr u8 kMaxExactMantissa = u8{1} << 53;
constexpr int kMaxMantissaDigits = 19;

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

// The decimal float word of length n, or JSON_WORD_STRING.
JsonWord decimalFloat(const char *word, size_t n, JSONVal *value)
{
    const char *s = word;
    const char *end = word + n;
    const bool negative = takeSign(s);
    u8 mantissa = 0;
    int kept = 0;         // digits in mantissa
    s8 shift = 0;         // power of ten the mantissa is to be scaled by
    bool inexact = false; // non-zero digits left out of mantissa
    bool digits = false;
    bool point = false;
    bool lowerE = false;
    for (; s < end; s++) {
        if (*s == '.' && !point) {
            point = true;
            continue;
        }
        if (!isDigit(*s))
            break;
        digits = true;
        const int digit = *s - '0';
        if (mantissa == 0 && digit == 0) {
            shift -= point;  // a leading zero only moves the point
        } else if (kept < kMaxMantissaDigits) {
            mantissa = mantissa * 10 + static_cast<u8>(digit);
            kept++;
            shift -= point;
        } else {
            inexact |= digit != 0;
            shift += !point;
        }
    }
    if (!digits)
        return JSON_WORD_STRING;
    if (s < end && (*s == 'e' || *s == 'E')) {
        lowerE = *s == 'e';
        s++;
        const bool down = takeSign(s);
        if (s == end || !isDigit(*s))
            return JSON_WORD_STRING;
        s8 exponent = 0;
        for (; s < end && isDigit(*s); s++)
            if (exponent < 1000000)
                exponent = exponent * 10 + (*s - '0');
        shift += down ? -exponent : exponent;
    }
    if (s != end || !(point || lowerE))
        return JSON_WORD_STRING;
    if (!inexact && (mantissa == 0 || (mantissa < kMaxExactMantissa &&
                                        shift >= -kMaxExactPower && shift <= kMaxExactPower))) {
        double d = static_cast<double>(mantissa);
        if (mantissa != 0)
            d = shift < 0 ? d / kExactPowersOfTen[-shift] : d * kExactPowersOfTen[shift];
        value->double_value = negative ? -d : d;
        return JSON_WORD_FLOAT;
    }
    return readWithStrtod(word, n, value);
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

// The integer word of length n, or JSON_WORD_STRING.
JsonWord integer(const char *word, size_t n, JSONVal *value)
{
    const char *s = word;
    const char *end = word + n;
    const bool negative = takeSign(s);
    int base = 10;
    if (s < end && *s == '0') {
        base = 8;
        if (end - s >= 2 && (s[1] | 0x20) == 'x') {
            base = 16;
            s += 2;
        }
    }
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
    const u8 limit = negative ? u8{1} << 63 : u8{INT64_MAX};
    if (!overflow && magnitude <= limit) {
        value->int_value = negative ? static_cast<s8>(0 - magnitude) : static_cast<s8>(magnitude);
        return JSON_WORD_INTEGER;
    }
    if (base == 10)
        return readWithStrtod(word, n, value);
    const double d = wideValue(digits, end, base);
    if (std::isinf(d))
        return JSON_WORD_OUT_OF_RANGE;
    value->double_value = negative ? -d : d;
    return JSON_WORD_FLOAT;
}

}  // namespace

// An integer word never has a point, and has an "e" only as a hexadecimal
// digit after "0x", which no decimal float has: so trying the integer
// first, and the float only when that fails, gives the same answers as the
// other order, in one pass over most words.
VELMO_HIDDEN JsonWord json_number_word(const char *word, size_t length,
                                       JSONVal *value)
{
    const char first = word[0];
    if (!isDigit(first) && first != '-' && first != '+' && first != '.')
        return JSON_WORD_STRING;
    const JsonWord number = integer(word, length, value);
    return number != JSON_WORD_STRING ? number : decimalFloat(word, length, value);
}
