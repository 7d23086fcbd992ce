// SPDX-License-Identifier: Apache-2.0
// The values of the report's fields, and formatting into a std::string.

#include "report_output.h"

#include <cstdarg>
#include <utility>

namespace velmo::report {

// The factories set kind and the member that goes with it and leave the other members at their
// defaults, so a reader has to look at kind first.
Value Value::text(std::string s)
{
    Value v;
    v.kind = Kind::kText;
    v.textValue = std::move(s);
    return v;
}

Value Value::integer(long long n)
{
    Value v;
    v.kind = Kind::kSigned;
    v.signedValue = n;
    return v;
}

Value Value::natural(unsigned long long n)
{
    Value v;
    v.kind = Kind::kUnsigned;
    v.unsignedValue = n;
    return v;
}

Value Value::real(double x)
{
    Value v;
    v.kind = Kind::kReal;
    v.realValue = x;
    return v;
}

Value Value::boolean(bool b)
{
    Value v;
    v.kind = Kind::kBoolean;
    v.booleanValue = b;
    return v;
}

Value Value::reals(std::vector<double> xs)
{
    Value v;
    v.kind = Kind::kReals;
    v.realsValue = std::move(xs);
    return v;
}

Value Value::none()
{
    Value v;
    v.kind = Kind::kNone;
    return v;
}

std::string format(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy, taken beforehand.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    // A negative n, a formatting error, gives an empty string. The length leaves out the
    // terminator, hence the + 1 when writing: "abc" has n = 3 and the second pass is given 4.
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    return text;
}

}  // namespace velmo::report
