// SPDX-License-Identifier: Apache-2.0
// Numbers, times and booleans read from option texts.
//
// Integers are read by one scanner of our own rather than by sscanf or
// strtoull: each digit is checked, a sign is taken only where it may stand
// (never after "0x", never twice), and every step that could leave 64 bits
// is detected, so that a value too large for its type fails instead of
// wrapping into a plausible one. The scanner yields a magnitude, a sign and
// whether the number was written in hexadecimal; each typed reader then
// checks the range of its own type. Floating point goes through strtod_l in
// the C locale, with its end checked by hand.

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include <atomic>

#include "strparse.h"

namespace {

constexpr const char *kNegative = "negative value not allowed";
constexpr const char *kNoNumber = "could not parse number";
constexpr const char *kSuffix = "illegal suffix";
constexpr const char *kRange = "number out of range";
constexpr const char *kFloat = "illegal floating point value";
constexpr const char *kUnitRequired = "unit required";
constexpr const char *kUnit = "illegal unit";
constexpr const char *kTimeSyntax = "syntax error";
constexpr const char *kBool = "illegal boolean value";

bool fail(const char **error_msg, const char *text)
{
    if (error_msg != nullptr)
        *error_msg = text;
    return false;
}

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

const char *skipSpace(const char *p)
{
    while (isSpace(*p))
        p++;
    return p;
}

// The value of every byte as a hexadecimal digit, or -1.
struct HexDigits {
    signed char value[256];
    constexpr HexDigits() : value()
    {
        for (int c = 0; c < 256; c++)
            value[c] = c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
                       : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
                       : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                                              : -1;
    }
};
constexpr HexDigits kHexDigits;

int hexDigit(char c) { return kHexDigits.value[static_cast<unsigned char>(c)]; }

// A character that makes a decimal number hexadecimal when it follows the
// digits: a hexadecimal letter, or an 'x' as in a marker written late.
bool continuesAsHex(char c) { return hexDigit(c) >= 0 || (c | 0x20) == 'x'; }

bool isHexMarker(const char *p) { return p[0] == '0' && (p[1] | 0x20) == 'x'; }

// A run of digits: its value, where it ends and whether it left 64 bits.
struct Digits {
    u8 value = 0;
    const char *end;
    bool overflow = false;
};

bool isDecimal(char c) { return c >= '0' && c <= '9'; }

Digits readDecimal(const char *p)
{
    // Nineteen digits always fit in 64 bits; only the ones after them need
    // an overflow check.
    Digits d{0, p, false};
    for (const char *safe = p + 19; d.end < safe && isDecimal(*d.end); d.end++)
        d.value = d.value * 10 + static_cast<u8>(*d.end - '0');
    for (; isDecimal(*d.end); d.end++) {
        const u8 digit = static_cast<u8>(*d.end - '0');
        d.overflow |= __builtin_mul_overflow(d.value, 10u, &d.value);
        d.overflow |= __builtin_add_overflow(d.value, digit, &d.value);
    }
    return d;
}

Digits readHex(const char *p)
{
    Digits d{0, p, false};
    for (int digit; (digit = hexDigit(*d.end)) >= 0; d.end++) {
        d.overflow |= (d.value >> 60) != 0;
        d.value = (d.value << 4) | static_cast<u8>(digit);
    }
    return d;
}

// What the integer scanner found.
struct Scanned {
    u8 magnitude;
    bool negative;
    bool hex;
};

// Reads an integer with an optional size suffix (see strparse.h). Only
// the syntax and the 64-bit magnitude are checked here; the caller checks
// the range of its type with fitsUnsigned or fitsSigned.
bool scanNumber(const char *str, bool allow_undecorated_hex, bool allow_negative,
                Scanned *out, const char **error_msg)
{
    const char *p = skipSpace(str);
    bool negative = false;
    if (*p == '-') {
        if (!allow_negative)
            return fail(error_msg, kNegative);
        negative = true;
        p++;
    } else if (*p == '+') {
        p++;
    }
    bool hex = isHexMarker(p);
    if (hex)
        p += 2;
    Digits digits = hex ? readHex(p) : readDecimal(p);
    if (!hex && continuesAsHex(*digits.end)) {
        if (!allow_undecorated_hex)
            return fail(error_msg, kNoNumber);
        hex = true;
        digits = readHex(p);
    }
    if (digits.end == p)
        return fail(error_msg, kNoNumber);
    const char *suffix = digits.end;
    if ((*suffix | 0x20) == 'h') {
        if (!hex) {
            // Decimal digits read again as hexadecimal end at the same 'h'.
            hex = true;
            digits = readHex(p);
        }
        suffix++;
    }
    u8 value = digits.value;
    bool overflow = digits.overflow;
    if (*suffix != '\0') {
        u8 multiplier;
        if (!strSuffixToMultiplier(*suffix, &multiplier))
            return fail(error_msg, kSuffix);
        overflow |= __builtin_mul_overflow(value, multiplier, &value);
    }
    if (overflow)
        return fail(error_msg, kRange);
    *out = Scanned{value, negative, hex};
    return true;
}

// The largest magnitude an unsigned type of bits bits holds.
constexpr u8 unsignedMax(int bits) { return bits == 64 ? ~u8{0} : (u8{1} << bits) - 1; }

// Whether a scanned value fits a signed type of bits bits. A hexadecimal
// value may use the whole bit pattern ("0xFFFFFFFF" is -1 in 32 bits);
// a negative one may reach the minimum.
bool fitsSigned(const Scanned &s, int bits)
{
    const u8 limit = u8{1} << (bits - 1);
    if (s.negative)
        return s.magnitude <= limit;
    return s.magnitude <= (s.hex ? unsignedMax(bits) : limit - 1);
}

// The value of a scanned number that fits a signed type of bits bits.
s8 signedValue(const Scanned &s, int bits)
{
    if (s.negative)
        return static_cast<s8>(u8{0} - s.magnitude);
    if (bits == 32)
        return static_cast<s4>(static_cast<u4>(s.magnitude));
    return static_cast<s8>(s.magnitude);
}

bool readUnsigned(const char *str, bool allow_undecorated_hex, int bits, u8 *value,
                  const char **error_msg)
{
    Scanned s;
    if (!scanNumber(str, allow_undecorated_hex, false, &s, error_msg))
        return false;
    if (s.magnitude > unsignedMax(bits))
        return fail(error_msg, kRange);
    *value = s.magnitude;
    return true;
}

bool readSigned(const char *str, int bits, s8 *value, const char **error_msg)
{
    Scanned s;
    if (!scanNumber(str, false, true, &s, error_msg))
        return false;
    if (!fitsSigned(s, bits))
        return fail(error_msg, kRange);
    *value = signedValue(s, bits);
    return true;
}

// The C locale, for reading floating point whatever the process locale.
// glibc hands out its static C locale object here, so this never
// allocates; a failure falls back to the process locale.
locale_t cLocale()
{
    static std::atomic<locale_t> cached{nullptr};
    locale_t loc = cached.load(std::memory_order_acquire);
    if (loc == nullptr) {
        loc = newlocale(LC_ALL_MASK, "C", nullptr);
        locale_t expected = nullptr;
        if (loc != nullptr && !cached.compare_exchange_strong(expected, loc)) {
            freelocale(loc);
            loc = expected;
        }
    }
    return loc;
}

// Reads a decimal floating-point number; *end is where it stops. A text
// marked hexadecimal reads as the 0 before its 'x', so that the 'x' is a
// bad suffix rather than the start of a hexadecimal float.
bool readFloat(const char *str, double *value, const char **end)
{
    const char *p = skipSpace(str);
    const char *digits = p + (*p == '-' || *p == '+');
    if (isHexMarker(digits)) {
        *value = *p == '-' ? -0.0 : 0.0;
        *end = digits + 1;
        return true;
    }
    char *stop;
    const locale_t loc = cLocale();
    *value = loc != nullptr ? strtod_l(p, &stop, loc) : strtod(p, &stop);
    *end = stop;
    return stop != p;
}

struct TimeUnit {
    char text[3];
    s8 factor;
};

constexpr TimeUnit kTimeUnits[] = {
    {"ns", 1},
    {"us", 1000},
    {"ms", 1000000},
    {"s", 1000000000},
    {"m", 60LL * 1000000000},
    {"h", 3600LL * 1000000000},
    {"d", 86400LL * 1000000000},
};

bool lookUpTimeUnit(const char *unit, s8 *factor)
{
    for (const TimeUnit &u : kTimeUnits) {
        if (strcmp(u.text, unit) == 0) {
            *factor = u.factor;
            return true;
        }
    }
    return false;
}

// Case-insensitive comparison for the ASCII words of strToBool,
// independent of the process locale.
bool equalsIgnoringCase(const char *text, const char *word)
{
    for (; *word != '\0'; text++, word++)
        if ((*text | 0x20) != *word)
            return false;
    return *text == '\0';
}

}  // namespace

extern "C" {

VELMO_API bool strSuffixToMultiplier(char suffix, u8 *multiplier)
{
    switch (suffix) {
    case 'k':
    case 'K':
        *multiplier = u8{1} << 10;
        return true;
    case 'm':
    case 'M':
        *multiplier = u8{1} << 20;
        return true;
    case 'g':
    case 'G':
        *multiplier = u8{1} << 30;
        return true;
    default:
        return false;
    }
}

VELMO_API bool strToSuffixULong(const char *str, u8 *value, const char **error_msg)
{
    return readUnsigned(str, false, 64, value, error_msg);
}

VELMO_API bool strToSuffixSize(const char *str, size_t *value, const char **error_msg)
{
    static_assert(sizeof(size_t) == sizeof(u8), "size_t is 64 bits");
    u8 v;
    if (!readUnsigned(str, false, 64, &v, error_msg))
        return false;
    *value = v;
    return true;
}

VELMO_API bool strToSuffixUInt(const char *str, u4 *value, const char **error_msg)
{
    u8 v;
    if (!readUnsigned(str, false, 32, &v, error_msg))
        return false;
    *value = static_cast<u4>(v);
    return true;
}

VELMO_API bool strToSuffixAddress(const char *str, void **value, const char **error_msg)
{
    u8 v;
    if (!readUnsigned(str, true, 64, &v, error_msg))
        return false;
    *value = reinterpret_cast<void *>(static_cast<uintptr_t>(v));
    return true;
}

VELMO_API bool strToSuffixLong(const char *str, s8 *value, const char **error_msg)
{
    return readSigned(str, 64, value, error_msg);
}

VELMO_API bool strToSuffixInt(const char *str, int *value, const char **error_msg)
{
    s8 v;
    if (!readSigned(str, 32, &v, error_msg))
        return false;
    *value = static_cast<int>(v);
    return true;
}

VELMO_API bool strToSuffixDouble(const char *str, double *value, const char **error_msg)
{
    double v;
    const char *end;
    if (!readFloat(str, &v, &end) || !std::isfinite(v))
        return fail(error_msg, kFloat);
    if (*end != '\0') {
        u8 multiplier;
        if (!strSuffixToMultiplier(*end, &multiplier))
            return fail(error_msg, kSuffix);
        v *= static_cast<double>(multiplier);
        if (!std::isfinite(v))
            return fail(error_msg, kFloat);
    }
    *value = v;
    return true;
}

VELMO_API bool strToSuffixNanoTime(const char *str, nanotime *pvalue, const char **error_msg)
{
    const char *p = skipSpace(str);
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    const Digits digits = readDecimal(p);
    if (digits.end == p)
        return fail(error_msg, kTimeSyntax);
    // The unit: at most two characters up to the next blank.
    const char *u = skipSpace(digits.end);
    char unit[3] = {0, 0, 0};
    for (int i = 0; i < 2 && u[i] != '\0' && !isSpace(u[i]); i++)
        unit[i] = u[i];
    const bool zero = digits.value == 0 && !digits.overflow;
    if (unit[0] == '\0') {
        if (!zero)
            return fail(error_msg, kUnitRequired);
        *pvalue = 0;
        return true;
    }
    s8 factor;
    if (!lookUpTimeUnit(unit, &factor))
        return fail(error_msg, kUnit);
    u8 magnitude;
    bool overflow = digits.overflow;
    overflow |= __builtin_mul_overflow(digits.value, static_cast<u8>(factor), &magnitude);
    const Scanned s{magnitude, negative, false};
    if (overflow || !fitsSigned(s, 64))
        return fail(error_msg, kRange);
    *pvalue = signedValue(s, 64);
    return true;
}

VELMO_API bool strToBool(const char *str, bool *value, const char **error_msg)
{
    if (str[0] == '\0' || strcmp(str, "1") == 0 || equalsIgnoringCase(str, "true") ||
        equalsIgnoringCase(str, "on")) {
        *value = true;
        return true;
    }
    if (strcmp(str, "0") == 0 || equalsIgnoringCase(str, "false") ||
        equalsIgnoringCase(str, "off")) {
        *value = false;
        return true;
    }
    return fail(error_msg, kBool);
}

VELMO_API bool strStartsWith(const char *instr, const char *prefix)
{
    return strncmp(instr, prefix, strlen(prefix)) == 0;
}

VELMO_API int strSplitAt(char *str, char **sub1, char **sub2, char at)
{
    *sub1 = str;
    *sub2 = nullptr;
    // A terminator is not searched for: it would split after the text.
    if (char *found = at != '\0' ? strchr(str, at) : nullptr) {
        *found = '\0';
        *sub2 = found + 1;
    }
    return 0;
}

}  // extern "C"
