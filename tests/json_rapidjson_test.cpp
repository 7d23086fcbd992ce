// SPDX-License-Identifier: Apache-2.0
// The JSON reader against RapidJSON's SAX reader on generated strict JSON
// of the subset both read alike: the same events in the same order, strings
// compared after writing RapidJSON's zero bytes as C0 80 (as this reader
// writes the code point 0), floats compared bitwise (RapidJSON reads them
// in full precision). Skipped where RapidJSON's headers are not installed
// (Debian rapidjson-dev; tools/run-tests installs it).

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "json.h"
#include "json_events.h"
#include "json_generator.h"

#if __has_include(<rapidjson/reader.h>)
#include <rapidjson/reader.h>
#define VELMO_HAVE_RAPIDJSON 1
#endif

#ifdef VELMO_HAVE_RAPIDJSON
namespace {

// Writes RapidJSON's events in the form of jsonRecordEvent.
struct Recorder : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Recorder> {
    std::string line;

    bool add(JSONType type, const JSONVal *val)
    {
        jsonRecordEvent(type, val, &line);
        return true;
    }
    bool number(s8 v)
    {
        JSONVal val;
        val.int_value = v;
        return add(JSON_INTEGER, &val);
    }
    bool text(JSONType type, const char *s, rapidjson::SizeType n)
    {
        std::string mapped;
        for (rapidjson::SizeType i = 0; i < n; i++) {
            if (s[i] == '\0')
                mapped += "\xc0\x80";
            else
                mapped += s[i];
        }
        JSONVal val;
        val.str.utf8 = mapped.c_str();
        val.str.length = mapped.size();
        return add(type, &val);
    }

    bool Null() { return add(JSON_NULL, nullptr); }
    bool Bool(bool b) { return add(b ? JSON_TRUE : JSON_FALSE, nullptr); }
    bool Int(int i) { return number(i); }
    bool Uint(unsigned u) { return number(u); }
    bool Int64(int64_t i) { return number(i); }
    bool Uint64(uint64_t u) { return u <= INT64_MAX && number(static_cast<s8>(u)); }
    bool Double(double d)
    {
        JSONVal val;
        val.double_value = d;
        return add(JSON_FLOAT, &val);
    }
    bool String(const char *s, rapidjson::SizeType n, bool) { return text(JSON_STRING, s, n); }
    bool Key(const char *s, rapidjson::SizeType n, bool) { return text(JSON_KEY, s, n); }
    bool StartObject() { return add(JSON_OBJECT_BEGIN, nullptr); }
    bool EndObject(rapidjson::SizeType) { return add(JSON_OBJECT_END, nullptr); }
    bool StartArray() { return add(JSON_ARRAY_BEGIN, nullptr); }
    bool EndArray(rapidjson::SizeType) { return add(JSON_ARRAY_END, nullptr); }
};

// Floats as their bits, so that the comparison is exact.
void recordBits(JSONType type, const JSONVal *val, void *arg)
{
    if (type != JSON_FLOAT) {
        jsonRecordEvent(type, val, arg);
        return;
    }
    std::string &line = *static_cast<std::string *>(arg);
    u8 bits;
    memcpy(&bits, &val->double_value, sizeof bits);
    line += (line.empty() ? "" : " ") + std::string("b:") + std::to_string(bits);
}

struct BitsRecorder : Recorder {
    bool Double(double d)
    {
        u8 bits;
        memcpy(&bits, &d, sizeof bits);
        line += (line.empty() ? "" : " ") + std::string("b:") + std::to_string(bits);
        return true;
    }
};

}  // namespace
#endif

TEST(JsonAgainstRapidJson, SameEventsOnGeneratedDocuments)
{
#ifndef VELMO_HAVE_RAPIDJSON
    GTEST_SKIP() << "RapidJSON's headers are not installed (rapidjson-dev)";
#else
    for (uint64_t seed = 1; seed <= 2000; seed++) {
        JsonGenerator gen(seed);
        const std::string text = gen.document(1 + static_cast<int>(seed % 6), 1 + static_cast<int>(seed % 9));

        BitsRecorder theirs;
        rapidjson::Reader reader;
        rapidjson::StringStream in(text.c_str());
        ASSERT_TRUE(reader.Parse<rapidjson::kParseFullPrecisionFlag>(in, theirs))
            << "seed " << seed << ": RapidJSON refused the document (error "
            << reader.GetParseErrorCode() << " at " << reader.GetErrorOffset() << ")\n"
            << text;

        std::string ours;
        char error[256] = "";
        ASSERT_EQ(jsonParse(text.c_str(), recordBits, &ours, error, sizeof error), 0)
            << "seed " << seed << ": " << error << "\n" << text;
        ASSERT_EQ(ours, theirs.line) << "seed " << seed << "\n" << text;
    }
#endif
}
