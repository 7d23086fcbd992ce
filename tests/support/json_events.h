// SPDX-License-Identifier: Apache-2.0
// The events of one JSON parse as one line of text, for comparing a parse
// with what it should give: "{", "}", "[", "]", "null", "true", "false",
// "i:<integer>", "f:<double, %.17g>", "s:<string>", "k:<key>", separated by
// blanks. Bytes of strings below 0x20, from 0x7f, and the backslash are
// written \xHH. An event whose value does not fit its type (a missing or
// unexpected value, a string whose length is not its strlen) is "!bad".
#ifndef VELMO_TEST_JSON_EVENTS_H
#define VELMO_TEST_JSON_EVENTS_H

#include <cstdio>
#include <cstring>
#include <string>

#include "json.h"

inline std::string jsonEscaped(const char *bytes, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length; i++) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x20 || c >= 0x7f || c == '\\') {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

inline std::string jsonEventText(JSONType type, const JSONVal *val)
{
    const bool valued = type == JSON_INTEGER || type == JSON_FLOAT ||
                        type == JSON_STRING || type == JSON_KEY;
    if (valued != (val != nullptr))
        return "!bad";
    char number[40];
    switch (type) {
    case JSON_OBJECT_BEGIN: return "{";
    case JSON_OBJECT_END: return "}";
    case JSON_ARRAY_BEGIN: return "[";
    case JSON_ARRAY_END: return "]";
    case JSON_NULL: return "null";
    case JSON_TRUE: return "true";
    case JSON_FALSE: return "false";
    case JSON_INTEGER:
        snprintf(number, sizeof number, "i:%lld", static_cast<long long>(val->int_value));
        return number;
    case JSON_FLOAT:
        snprintf(number, sizeof number, "f:%.17g", val->double_value);
        return number;
    case JSON_STRING:
    case JSON_KEY:
        if (val->str.utf8 == nullptr || strlen(val->str.utf8) != val->str.length)
            return "!bad";
        return (type == JSON_KEY ? "k:" : "s:") + jsonEscaped(val->str.utf8, val->str.length);
    default:
        return "!bad";
    }
}

// A json_cb whose arg is a std::string that collects the event line.
inline void jsonRecordEvent(JSONType type, const JSONVal *val, void *arg)
{
    std::string &line = *static_cast<std::string *>(arg);
    if (!line.empty())
        line += ' ';
    line += jsonEventText(type, val);
}

#endif  // VELMO_TEST_JSON_EVENTS_H
