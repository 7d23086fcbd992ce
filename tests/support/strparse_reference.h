// SPDX-License-Identifier: Apache-2.0
// The rules of the integer and time readers of strparse.h written out
// plainly, with 128-bit arithmetic so that a value out of range is seen
// without any overflow check, for tests and fuzz targets to compare with.
#ifndef VELMO_TEST_STRPARSE_REFERENCE_H
#define VELMO_TEST_STRPARSE_REFERENCE_H

#include <cstring>
#include <string>

#include "osal_types.h"

using i128 = __int128;

struct ReferenceResult {
    const char *error;  // nullptr on success
    i128 value;         // the value stored on success (as the type holds it)
};

// What a reader allows and the range of the type it stores into.
struct IntegerRules {
    bool undecorated_hex;
    bool negative;
    int bits;
    bool is_signed;
};

namespace strparse_reference {

inline bool space(char c) { return c && std::strchr(" \t\n\v\f\r", c) != nullptr; }
inline bool dec(char c) { return c >= '0' && c <= '9'; }
inline bool hex(char c) { return c && std::strchr("0123456789abcdefABCDEF", c) != nullptr; }
inline int hexval(char c) { return dec(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Digits as a 128-bit number, held at 2^70 once larger: still out of every
// range, and no multiplier (at most a day in nanoseconds, below 2^47) can
// take it past 128 bits.
inline i128 number(const std::string &digits, int base)
{
    const i128 cap = i128{1} << 70;
    i128 v = 0;
    for (char c : digits) {
        v = v * base + hexval(c);
        if (v > cap)
            v = cap;
    }
    return v;
}

inline i128 multiplier(char c)
{
    switch (c | 0x20) {
    case 'k': return i128{1} << 10;
    case 'm': return i128{1} << 20;
    case 'g': return i128{1} << 30;
    default: return 0;
    }
}

}  // namespace strparse_reference

inline ReferenceResult referenceInteger(const char *text, IntegerRules rules)
{
    using namespace strparse_reference;
    const char *p = text;
    while (space(*p))
        p++;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        if (negative && !rules.negative)
            return {"negative value not allowed", 0};
        p++;
    }
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    std::string digits;
    if (base == 10) {
        size_t n = 0;
        while (dec(p[n]))
            n++;
        const char next = p[n];
        if (hex(next) || next == 'x' || next == 'X') {
            if (!rules.undecorated_hex)
                return {"could not parse number", 0};
            base = 16;
        } else {
            digits.assign(p, n);
            if (n > 0 && (next == 'h' || next == 'H'))
                base = 16;
        }
    }
    if (base == 16 && digits.empty()) {
        size_t n = 0;
        while (hex(p[n]))
            n++;
        digits.assign(p, n);
    }
    if (digits.empty())
        return {"could not parse number", 0};
    const char *rest = p + digits.size();
    if (*rest == 'h' || *rest == 'H')
        rest++;  // the hexadecimal marker; the number is already hexadecimal
    i128 value = number(digits, base);
    if (*rest != '\0') {
        if (multiplier(*rest) == 0)
            return {"illegal suffix", 0};
        value *= multiplier(*rest);
    }
    if (negative)
        value = -value;
    const i128 umax = (i128{1} << rules.bits) - 1;
    i128 lo = 0, hi = umax;
    if (rules.is_signed) {
        lo = -(i128{1} << (rules.bits - 1));
        hi = base == 16 ? umax : (i128{1} << (rules.bits - 1)) - 1;
    }
    if (value < lo || value > hi)
        return {"number out of range", 0};
    if (rules.is_signed && value > (i128{1} << (rules.bits - 1)) - 1)
        value -= i128{1} << rules.bits;  // a hexadecimal bit pattern
    return {nullptr, value};
}

constexpr IntegerRules kSizeRules{false, false, 64, false};
constexpr IntegerRules kULongRules{false, false, 64, false};
constexpr IntegerRules kUIntRules{false, false, 32, false};
constexpr IntegerRules kLongRules{false, true, 64, true};
constexpr IntegerRules kIntRules{false, true, 32, true};
constexpr IntegerRules kAddressRules{true, false, 64, false};

inline ReferenceResult referenceNanoTime(const char *text)
{
    using namespace strparse_reference;
    const char *p = text;
    while (space(*p))
        p++;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    size_t n = 0;
    while (dec(p[n]))
        n++;
    if (n == 0)
        return {"syntax error", 0};
    i128 value = number(std::string(p, n), 10);
    p += n;
    while (space(*p))
        p++;
    std::string unit;
    while (unit.size() < 2 && *p != '\0' && !space(*p))
        unit += *p++;
    if (unit.empty())
        return value == 0 ? ReferenceResult{nullptr, 0} : ReferenceResult{"unit required", 0};
    const struct {
        const char *name;
        long long factor;
    } units[] = {{"ns", 1}, {"us", 1000}, {"ms", 1000000}, {"s", 1000000000},
                 {"m", 60000000000}, {"h", 3600000000000}, {"d", 86400000000000}};
    i128 factor = 0;
    for (const auto &u : units)
        if (unit == u.name)
            factor = u.factor;
    if (factor == 0)
        return {"illegal unit", 0};
    value *= factor;
    if (negative)
        value = -value;
    if (value < -(i128{1} << 63) || value > (i128{1} << 63) - 1)
        return {"number out of range", 0};
    return {nullptr, value};
}

#endif  // VELMO_TEST_STRPARSE_REFERENCE_H
