// SPDX-License-Identifier: Apache-2.0
// Conversion of one value text to an ArgType, storage into a bound
// variable with the type's width, and the bounds check with its message.

#include <cstring>

#include "arguments.h"
#include "scaled_printfmt.h"
#include "stringutil.h"
#include "strparse.h"

namespace {

constexpr const char *kUnknownType = "unknown type";

// The two values of a bounds pair: minimum at index 0, maximum at 1.
template <typename T>
T bound(const void *bounds, int index)
{
    // Copied out byte by byte because the pair arrives untyped, so it needs no particular
    // alignment. The maximum lies sizeof(T) bytes after the minimum: for a 4-byte int, at offset
    // 4.
    T value;
    memcpy(&value, static_cast<const char *>(bounds) + index * sizeof(T), sizeof(T));
    return value;
}

const char *boolText(u1 b) { return b != 0 ? "true" : "false"; }
const char *textOrNull(const char *s) { return s != nullptr ? s : "(null)"; }

// Numbers order by value; texts and pointers by address.
template <typename T>
T orderKey(T x)
{
    return x;
}
// Relational operators on pointers into unrelated objects have no specified result, so pointers
// are compared as integers. For these exact pointer types the plain overloads win over the
// template above.
uintptr_t orderKey(const char *p) { return reinterpret_cast<uintptr_t>(p); }
uintptr_t orderKey(void *p) { return reinterpret_cast<uintptr_t>(p); }

// -1 when value is below the minimum, 1 when above the maximum, else 0;
// *limit receives the bound crossed. Written so that a NaN, which
// compares false with everything, is below.
template <typename T>
int check(T value, const void *bounds, T *limit)
{
    // Both bounds are inclusive: with 1 and 10, the value 10 gives 0 and 11 gives 1. When the
    // result is 0, *limit is never written, so callers may read it only after a nonzero result.
    const T min = bound<T>(bounds, 0), max = bound<T>(bounds, 1);
    if (!(orderKey(value) >= orderKey(min))) {
        *limit = min;
        return -1;
    }
    if (!(orderKey(value) <= orderKey(max))) {
        *limit = max;
        return 1;
    }
    return 0;
}


// Writes the "less" or "more" message for result; fmt prints one value and
// is used for both the value and the bound.
#define VELMO_BOUNDS_MESSAGE(result, buf, len, fmt, ...)                                  \
    ((result) < 0                                                                       \
         ? velmo_util_snprintf(buf, len, "(" fmt "B) is less than minimum required (" fmt \
                               "B)", __VA_ARGS__)                                         \
         : velmo_util_snprintf(buf, len, "(" fmt "B) is more than maximum allowed (" fmt  \
                               "B)", __VA_ARGS__))

}  // namespace

extern "C" {

// Sets the one member of *v that belongs to type, so the caller must read it back under the same
// type.
VELMO_API bool argConvert2(ArgType type, ArgVal *v, const char *str, const char **error_msg)
{
    switch (type) {
    case TYPE_bool:
        return strToBool(str, &v->vbool, error_msg);
    case TYPE_int:
        return strToSuffixInt(str, &v->vint, error_msg);
    case TYPE_s8:
        return strToSuffixLong(str, &v->vs8, error_msg);
    case TYPE_double:
        return strToSuffixDouble(str, &v->vdouble, error_msg);
    case TYPE_size_t:
        return strToSuffixSize(str, &v->vsize_t, error_msg);
    case TYPE_u8:
        return strToSuffixULong(str, &v->vu8, error_msg);
    case TYPE_nanotime:
        return strToSuffixNanoTime(str, &v->vnanotime, error_msg);
    case TYPE_pcchar:
        // Keeps the pointer, not a copy, so the text must outlive the result. For values bound by
        // argParse that text is in the record's own block, which argFree or the next parse
        // releases.
        v->vpcchar = str;
        return true;
    case TYPE_pvoid:
        return strToSuffixAddress(str, &v->vpvoid, error_msg);
    }
    // Reached only when type is none of the cases above; *v is then left unset.
    if (error_msg != nullptr)
        *error_msg = kUnknownType;
    return false;
}

VELMO_API bool argConvert(ArgType type, ArgPtr *a, const char *str, const char **error_msg)
{
    // Converting into a local first means a failed conversion leaves the bound variable as it was.
    // argGetValues depends on this for a slot that has to stay cleared.
    ArgVal value;
    if (!argConvert2(type, &value, str, error_msg))
        return false;
    argCopy(type, a, &value);
    return true;
}

// The bytes stored per type must agree with widthOf, by which argGetValues spaces its array: an
// int stored as 8 bytes would overwrite the next slot. An unknown type stores nothing.
VELMO_API void argCopy(ArgType type, ArgPtr *dst, const ArgVal *src)
{
    switch (type) {
    case TYPE_bool:
        *dst->pbool = src->vbool;
        break;
    case TYPE_int:
        *dst->pint = src->vint;
        break;
    case TYPE_s8:
    case TYPE_double:
    case TYPE_size_t:
    case TYPE_u8:
    case TYPE_nanotime:
    case TYPE_pcchar:
    case TYPE_pvoid:
        memcpy(dst->pv, src, 8);
        break;
    }
}

// Returns the result of check and writes buf only when that is nonzero; in range, buf keeps its
// old contents. bounds must hold two values of exactly the type named.
VELMO_API int argCheckBounds(ArgType type, const ArgVal *v, const void *bounds, char *buf,
                             size_t len)
{
    int r = 0;
    switch (type) {
    case TYPE_bool: {
        // Handled as a raw byte, since loading a bool whose byte is neither 0 nor 1 is undefined.
        // With both bounds 1, a false value gives -1 and "(falseB) is less than minimum required
        // (trueB)".
        u1 value, limit;
        memcpy(&value, &v->vbool, 1);
        if ((r = check(value, bounds, &limit)) != 0)
            VELMO_BOUNDS_MESSAGE(r, buf, len, "%s", boolText(value), boolText(limit));
        break;
    }
    case TYPE_int: {
        int limit;
        if ((r = check(v->vint, bounds, &limit)) != 0)
            VELMO_BOUNDS_MESSAGE(r, buf, len, "%d", v->vint, limit);
        break;
    }
    case TYPE_s8: {
        s8 limit;
        if ((r = check(v->vs8, bounds, &limit)) != 0)
            VELMO_BOUNDS_MESSAGE(r, buf, len, "%ld", v->vs8, limit);
        break;
    }
    case TYPE_double: {
        double limit;
        if ((r = check(v->vdouble, bounds, &limit)) != 0)
            VELMO_BOUNDS_MESSAGE(r, buf, len, "%lf", v->vdouble, limit);
        break;
    }
    case TYPE_size_t: {
        size_t x = v->vsize_t, limit;
        // The exact values are compared; scaling affects only the message, where value and bound
        // each get their own suffix.
        if ((r = check(x, bounds, &limit)) != 0)
            VELMO_BOUNDS_MESSAGE(r, buf, len, "%lu%s", scaledownSize(x), scaledDownSizeSuffix(x),
                                 scaledownSize(limit), scaledDownSizeSuffix(limit));
        break;
    }
    case TYPE_u8: {
        u8 x = v->vu8, limit;
        if ((r = check(x, bounds, &limit)) != 0)
            VELMO_BOUNDS_MESSAGE(r, buf, len, "%lu%s", scaledownU8(x), scaledDownU8Suffix(x),
                                 scaledownU8(limit), scaledDownU8Suffix(limit));
        break;
    }
    case TYPE_nanotime: {
        nanotime n = v->vnanotime, limit;
        if ((r = check(n, bounds, &limit)) != 0)
            VELMO_BOUNDS_MESSAGE(r, buf, len, "%ld%s", scaledownNanotime(n),
                                 scaledDownNanotimeSuffix(n), scaledownNanotime(limit),
                                 scaledDownNanotimeSuffix(limit));
        break;
    }
    case TYPE_pcchar: {
        pcchar limit;
        // The range is one of addresses, not alphabetical order. A null text or bound is printed
        // through textOrNull, because %s must not be given a null pointer.
        if ((r = check(v->vpcchar, bounds, &limit)) != 0)
            VELMO_BOUNDS_MESSAGE(r, buf, len, "%s", textOrNull(v->vpcchar), textOrNull(limit));
        break;
    }
    case TYPE_pvoid: {
        pvoid limit;
        if ((r = check(v->vpvoid, bounds, &limit)) != 0)
            VELMO_BOUNDS_MESSAGE(r, buf, len, "%p", v->vpvoid, limit);
        break;
    }
    }
    // Still 0 for an unknown type, which therefore counts as within bounds.
    return r;
}

}  // extern "C"
