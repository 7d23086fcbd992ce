// SPDX-License-Identifier: Apache-2.0
// The report for scripts: one JSON object, two blanks of indentation per
// level, members in the order the report gives them.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "report_output.h"

namespace velmo::report {

namespace {

// The length of the UTF-8 sequence that starts at text[i] (shortest form,
// no surrogates, at most U+10FFFF), or 0 when none starts there.
size_t sequenceLength(const std::string &text, size_t i)
{
    // Goes through unsigned char, since a plain char may be signed and bytes from 0x80 would then
    // compare as negative.
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned lead = at(i);
    if (lead < 0x80)
        return 1;
    // Leads from 0x80 to 0xC1 give 0: they are continuation bytes, or could only start an overlong
    // form of an ASCII character.
    const size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    // The length test also keeps the reads below inside the text when a sequence is cut off at the
    // end.
    if (n == 0 || lead > 0xF4 || i + n > text.size())
        return 0;
    for (size_t k = 1; k < n; k++)
        if ((at(i + k) & 0xC0) != 0x80)
            return 0;
    const unsigned second = at(i + 1);
    // These four leads allow only part of the usual range for the second byte. E0 80 80 would be
    // an overlong form, ED A0 80 is the surrogate U+D800 and F4 90 80 80 is U+110000.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90))
        return 0;
    return n;
}

bool isUtf8(const std::string &text)
{
    for (size_t i = 0; i < text.size();) {
        const size_t n = sequenceLength(text, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

}  // namespace

// A text that is not UTF-8 (a file of the machine in another encoding) is
// taken as Latin-1: each byte from 0x80 becomes the code point of its value.
std::string jsonQuote(const std::string &text)
{
    const bool utf8 = isUtf8(text);
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 && !utf8) {
            quoted += format("\\u%04x", byte);
            continue;
        }
        switch (c) {
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        case '\t': quoted += "\\t"; break;
        default:
            if (byte < 0x20)
                quoted += format("\\u%04x", byte);
            else
                quoted += c;
        }
    }
    return quoted + "\"";
}

namespace {

std::string realText(double x)
{
    // JSON has no infinity or NaN, hence null. 17 significant digits are enough to read the same
    // double back.
    return std::isfinite(x) ? format("%.17g", x) : "null";
}

std::string valueText(const Value &v)
{
    switch (v.kind) {
    case Value::Kind::kText: return jsonQuote(v.textValue);
    case Value::Kind::kSigned: return format("%lld", v.signedValue);
    case Value::Kind::kUnsigned: return format("%llu", v.unsignedValue);
    case Value::Kind::kReal: return realText(v.realValue);
    case Value::Kind::kBoolean: return v.booleanValue ? "true" : "false";
    case Value::Kind::kReals: {
        std::string list = "[";
        for (size_t i = 0; i < v.realsValue.size(); i++)
            list += (i ? ", " : "") + realText(v.realsValue[i]);
        return list + "]";
    }
    case Value::Kind::kNone: return "null";
    }
    // Every case above returns, so this serves a kind that none of them names.
    return "null";
}

// One line of the module listing, "\t<name>[ (<alias>)]: level=<L>,
// decorations=<hex>, sanity=<S>", as an object; a line of another shape
// is kept whole as "line".
std::string moduleObject(const std::string &line)
{
    // Takes the first match of each mark; the order test below then keeps the lengths given to
    // substr from going negative. "\tgc (g): level=info, decorations=1f, sanity=ok" gives name gc,
    // alias g, level info, decorations 31 and sanity ok.
    const size_t colon = line.find(": level=");
    const size_t comma = line.find(", decorations=");
    const size_t sanity = line.find(", sanity=");
    if (line.empty() || line[0] != '\t' || colon == std::string::npos ||
        comma == std::string::npos || sanity == std::string::npos || !(colon < comma) ||
        !(comma < sanity))
        return "{\"line\": " + jsonQuote(line) + "}";
    std::string name = line.substr(1, colon - 1), alias;
    const size_t open = name.find(" (");
    // The name is not empty once " (" was found, so back() is valid. The closing bracket lies at
    // least two places after open, so the alias length cannot drop below 0.
    if (open != std::string::npos && name.back() == ')') {
        alias = name.substr(open + 2, name.size() - open - 3);
        name.resize(open);
    }
    const std::string level = line.substr(colon + 8, comma - colon - 8);
    const std::string decorations = line.substr(comma + 14, sanity - comma - 14);
    std::string object = "{\"name\": " + jsonQuote(name);
    if (!alias.empty())
        object += ", \"alias\": " + jsonQuote(alias);
    // JSON has no hexadecimal numbers, so the decorations are written in decimal.
    return object + ", \"level\": " + jsonQuote(level) + ", \"decorations\": " +
           format("%lu", std::strtoul(decorations.c_str(), nullptr, 16)) +
           ", \"sanity\": " + jsonQuote(line.substr(sanity + 9)) + "}";
}

// Writes straight to the stream and keeps only whether a section is open and whether it has a
// field yet. header must come first: it leaves the outer object open without a comma, and each
// later member writes its own comma in front. finish comes last and closes what is open.
class JsonOutput final : public Output {
public:
    explicit JsonOutput(FILE *out) : out_(out) {}

    void header(const char *version, long long pid) override
    {
        std::fprintf(out_, "{\n  \"velmo_version\": %s,\n  \"process_id\": %lld",
                     jsonQuote(version).c_str(), pid);
    }
    void section(const char *, const char *key) override
    {
        closeSection();
        std::fprintf(out_, ",\n  %s: {", jsonQuote(key).c_str());
        inSection_ = true;
        firstField_ = true;
    }
    void row(const char *, const std::string &, std::initializer_list<Field> fields) override
    {
        // The fields of successive rows go into the same section object. firstField_ carries over
        // from row to row, so the comma is left out only before the first field of the section.
        for (const Field &f : fields) {
            std::fprintf(out_, "%s\n    %s: %s", firstField_ ? "" : ",", jsonQuote(f.key).c_str(),
                         valueText(f.value).c_str());
            firstField_ = false;
        }
    }
    void logModules(const std::string &listing) override
    {
        closeSection();
        std::fprintf(out_, ",\n  \"log_modules\": [");
        size_t start = 0;
        const char *separator = "";
        // A newline at the end of the listing adds no entry, while an empty line in between
        // becomes an object with an empty "line".
        while (start < listing.size()) {
            size_t end = listing.find('\n', start);
            if (end == std::string::npos)
                end = listing.size();
            std::fprintf(out_, "%s\n    %s", separator,
                         moduleObject(listing.substr(start, end - start)).c_str());
            separator = ",";
            start = end + 1;
        }
        std::fprintf(out_, "\n  ]");
    }
    void finish() override
    {
        closeSection();
        std::fprintf(out_, "\n}\n");
        std::fflush(out_);
    }

private:
    void closeSection()
    {
        // Does nothing when no section is open, so callers need not check. A section without
        // fields closes on the same line as {}.
        if (inSection_)
            std::fprintf(out_, firstField_ ? "}" : "\n  }");
        inSection_ = false;
    }

    FILE *out_;
    bool inSection_ = false;
    bool firstField_ = true;
};

}  // namespace

// The stream stays the caller's: the output flushes it in finish but does not close it.
std::unique_ptr<Output> makeJsonOutput(FILE *out) { return std::make_unique<JsonOutput>(out); }

}  // namespace velmo::report
