// SPDX-License-Identifier: Apache-2.0
// Random strict JSON for tests and benchmarks, from a seed: the subset that
// every JSON reader reads alike. A top-level object or array; integers
// within the signed 64-bit range; floats as decimal words with a point or a
// lower-case "e" (short and long mantissas); true, false and null; strings
// with raw ASCII, raw two- and three-byte UTF-8 outside the surrogates, and
// the escapes \b \f \n \r \t and \u (\u0000 included, no surrogates); and
// blanks, tabs and newlines between tokens. No escaped quote, backslash or
// slash, no capital exponent, no four-byte UTF-8.
#ifndef VELMO_TEST_JSON_GENERATOR_H
#define VELMO_TEST_JSON_GENERATOR_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "utf8_reference.h"

class JsonGenerator {
public:
    explicit JsonGenerator(uint64_t seed) : state_(seed * 2654435761u + 1) {}

    uint64_t next()
    {
        // xorshift64*: deterministic on every platform.
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 2685821657736338717ull;
    }
    uint64_t below(uint64_t n) { return n == 0 ? 0 : next() % n; }
    bool chance(int percent) { return below(100) < static_cast<uint64_t>(percent); }

    // A document of containers at most depth deep, each of at most width
    // members.
    std::string document(int depth, int width)
    {
        std::string out;
        container(out, depth, width, chance(50));
        return out;
    }

    void container(std::string &out, int depth, int width, bool object)
    {
        out += object ? '{' : '[';
        const uint64_t n = below(static_cast<uint64_t>(width) + 1);
        for (uint64_t i = 0; i < n; i++) {
            if (i > 0)
                out += ',';
            blanks(out);
            if (object) {
                string(out, 12);
                blanks(out);
                out += ':';
                blanks(out);
            }
            value(out, depth - 1, width);
            blanks(out);
        }
        out += object ? '}' : ']';
    }

    void value(std::string &out, int depth, int width)
    {
        switch (below(depth > 0 ? 8 : 6)) {
        case 0: integer(out); break;
        case 1: decimal(out); break;
        case 2: out += chance(50) ? "true" : chance(50) ? "false" : "null"; break;
        case 3:
        case 4:
        case 5: string(out, chance(10) ? 300 : 20); break;
        case 6: container(out, depth, width, true); break;
        default: container(out, depth, width, false); break;
        }
    }

    void integer(std::string &out)
    {
        char text[32];
        switch (below(4)) {
        case 0: snprintf(text, sizeof text, "%d", static_cast<int>(below(200)) - 100); break;
        case 1: snprintf(text, sizeof text, "%lld", static_cast<long long>(next())); break;
        case 2: snprintf(text, sizeof text, "%s", chance(50) ? "9223372036854775807"
                                                             : "-9223372036854775808"); break;
        default: snprintf(text, sizeof text, "%lld", static_cast<long long>(next() >> below(64))); break;
        }
        out += text;
    }

    // A zero with an exponent ("0e40") is left out: RapidJSON 1.1 reads it
    // as a number other than zero.
    void decimal(std::string &out)
    {
        if (chance(30))
            out += '-';
        const bool point = chance(70);
        const bool exponent = !point || chance(40);
        const uint64_t whole = 1 + below(chance(20) ? 25 : 6);
        for (uint64_t i = 0; i < whole; i++)  // no leading zero
            out += static_cast<char>('0' + (i == 0 && (exponent || whole > 1) ? 1 + below(9) : below(10)));
        if (point) {
            out += '.';
            const uint64_t fraction = 1 + below(chance(20) ? 25 : 6);
            for (uint64_t i = 0; i < fraction; i++)
                out += static_cast<char>('0' + below(10));
        }
        if (exponent) {
            out += 'e';
            if (chance(50))
                out += chance(50) ? '-' : '+';
            out += std::to_string(below(280));
        }
    }

    void string(std::string &out, uint64_t maxLength)
    {
        out += '"';
        const uint64_t n = below(maxLength + 1);
        for (uint64_t i = 0; i < n; i++)
            character(out);
        out += '"';
    }

    void blanks(std::string &out)
    {
        static const char kinds[] = {' ', '\n', '\t', '\r'};
        while (chance(25))
            out += kinds[below(4)];
    }

private:
    void character(std::string &out)
    {
        const uint64_t kind = below(20);
        if (kind < 13) {
            char c;
            do
                c = static_cast<char>(' ' + below(95));
            while (c == '"' || c == '\\');
            out += c;
        } else if (kind < 15) {
            static const char *const escapes[] = {"\\b", "\\f", "\\n", "\\r", "\\t"};
            out += escapes[below(5)];
        } else if (kind < 17) {
            char text[8];
            snprintf(text, sizeof text, "\\u%04x", unicode());
            out += text;
        } else {
            utf8(out, unicode());
        }
    }

    // A code point of the basic plane outside the surrogates; 0 sometimes.
    unsigned unicode()
    {
        if (chance(5))
            return 0;
        unsigned cp;
        do
            cp = static_cast<unsigned>(chance(50) ? 0x80 + below(0x780) : below(0x10000));
        while (cp >= 0xd800 && cp <= 0xdfff);
        return cp;
    }

    static void utf8(std::string &out, unsigned cp)
    {
        if (cp == 0)
            out += "\\u0000";  // no raw zero byte in text
        else if (cp < 0x80)
            out += static_cast<char>(cp == '"' || cp == '\\' ? 'q' : cp < 0x20 ? ' ' : cp);
        else
            utf8ReferenceAppend(out, cp);
    }

    uint64_t state_;
};

#endif  // VELMO_TEST_JSON_GENERATOR_H
