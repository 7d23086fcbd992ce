// SPDX-License-Identifier: Apache-2.0
// The reading rules of jsonParse written out plainly, for tests to compare
// the reader with: one character at a time, lines counted as they are
// read, objects and arrays by recursion. It gives the events (as
// jsonRecordEvent writes them), the result, and the error message with its
// line and context, cut to an error buffer as jsonParse cuts it.
//
// Number words as json.h describes them: a word with "." or a lower-case
// "e" that is wholly a decimal number is a float (strtod); otherwise a word
// that strtoll with base 0 reads wholly is an integer, beyond 64 bits a
// float of its value. Both in the process locale, which must be "C".
// Throws inside, never out of jsonReferenceParse.
#ifndef VELMO_TEST_JSON_REFERENCE_H
#define VELMO_TEST_JSON_REFERENCE_H

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "json.h"
#include "json_events.h"
#include "utf8_reference.h"

struct JsonReferenceOutcome {
    int result;
    std::string events;
    long count;         // of the events
    std::string error;  // as jsonParse leaves it in a buffer of errlen bytes
};

class JsonReference {
public:
    // abortAt: the event, counted from 0, whose callback ends the parse
    // with abortMessage; -1 for none.
    JsonReference(const std::string &text, long abortAt, const std::string &abortMessage)
        : text_(text.c_str()), abortAt_(abortAt), abortMessage_(abortMessage)
    {
    }

    JsonReferenceOutcome parse(size_t errlen)
    {
        JsonReferenceOutcome o{0, "", 0, ""};
        try {
            document();
        } catch (const Failure &f) {
            o.result = -1;
            o.error = cut(f, errlen);
        }
        o.events = events_;
        o.count = count_;
        return o;
    }

private:
    struct Failure {
        std::string message;
        bool hasContext;
        unsigned line;
        std::string context;
    };

    static constexpr int kMaxDepth = JSON_MAX_DEPTH;

    const char *text_;
    long abortAt_;
    std::string abortMessage_;
    size_t pos_ = 0;
    bool hasContext_ = false;
    size_t context_ = 0;
    unsigned line_ = 1;
    int depth_ = 0;
    long count_ = 0;
    std::string events_;

    // ---- Characters

    char at(size_t i) const { return text_[i]; }
    char peek() const { return at(pos_); }
    char peekNext() const { return peek() == '\0' ? '\0' : at(pos_ + 1); }

    size_t charLength(size_t i) const
    {
        const unsigned char lead = static_cast<unsigned char>(at(i));
        const auto cont = [&](size_t k) { return (static_cast<unsigned char>(at(i + k)) & 0xc0) == 0x80; };
        if ((lead >> 4) == 0xc || (lead >> 4) == 0xd)
            return cont(1) ? 2 : 1;
        if ((lead >> 4) == 0xe)
            return cont(1) && cont(2) ? 3 : 1;
        return 1;
    }

    // Reads the character at pos_ (never the terminator) and counts it
    // when it is a newline.
    void advance()
    {
        if (peek() == '\0')
            return;
        if (peek() == '\n')
            line_++;
        pos_ += charLength(pos_);
    }

    [[noreturn]] void fail(const std::string &message)
    {
        Failure f{message, hasContext_, line_, ""};
        for (size_t i = context_; hasContext_ && at(i) != '\0' && at(i) != '\n'; i++)
            f.context += at(i);
        throw f;
    }

    // The message cut to errlen bytes as the reader writes it: the text,
    // the line part, then context bytes while more than two bytes of room
    // are left, and the closing quote when two are.
    static std::string cut(const Failure &f, size_t errlen)
    {
        if (errlen == 0)
            return "";
        std::string out = f.message.substr(0, errlen - 1);
        if (!f.hasContext)
            return out;
        const std::string head = ", line " + std::to_string(f.line) + ", \"";
        out += head.substr(0, errlen - 1 - out.size());
        size_t room = errlen - out.size();
        for (size_t i = 0; room > 2 && i < f.context.size(); i++, room--)
            out += f.context[i];
        if (room >= 2)
            out += '"';
        return out;
    }

    // ---- Blanks and comments

    void skip()
    {
        for (;;) {
            const unsigned char c = static_cast<unsigned char>(peek());
            if (c >= 1 && c <= ' ') {
                advance();
            } else if (c == '/' && peekNext() == '/') {
                while (peek() != '\n' && peek() != '\0')
                    advance();
            } else if (c == '/' && peekNext() == '*') {
                advance();
                advance();
                bool star = false;
                for (;;) {
                    const char d = peek();
                    if (d == '\0')
                        return;
                    advance();
                    if (d == '/' && star)
                        break;
                    star = d == '*';
                }
                const unsigned char after = static_cast<unsigned char>(peek());
                if (after > ' ' || after == 0)
                    return;  // examined as a blank only
            } else {
                return;
            }
        }
    }

    // The next significant character, which becomes the error context.
    // Where the rules step back to the character found and read again,
    // this is called again: a comment that followed "*/" directly, left
    // unskipped by the first call, is skipped by the second.
    char look()
    {
        skip();
        hasContext_ = true;
        context_ = pos_;
        return peek();
    }

    // ---- Events

    void emit(JSONType type, const JSONVal *val)
    {
        jsonRecordEvent(type, val, &events_);
        if (count_++ == abortAt_)
            fail(abortMessage_);
    }

    void emitText(JSONType type, const std::string &s)
    {
        JSONVal val;
        val.str.utf8 = s.c_str();
        val.str.length = s.size();
        emit(type, &val);
    }

    // ---- Strings and words

    static int hexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
            return (c | 0x20) - 'a' + 10;
        return -1;
    }

    // The code point 0 as C0 80, so that a value holds no zero byte.
    static void putCodePoint(std::string &out, unsigned cp)
    {
        if (cp == 0)
            out += "\xc0\x80";
        else
            utf8ReferenceAppend(out, cp);
    }

    void escape(std::string &out)
    {
        const char e = peek();
        const char *simple = strchr("b\bf\fn\nr\rt\t", e);
        if (e != '\0' && simple != nullptr && (simple - "b\bf\fn\nr\rt\t") % 2 == 0) {
            out += simple[1];
            advance();
            return;
        }
        if (e == 'u' || e == 'x') {
            advance();
            unsigned value = 0;
            bool digits = true;
            for (int i = 0; i < (e == 'u' ? 4 : 2); i++) {
                const char c = peek();
                if (c == '\0')
                    fail("Unexpected end of input");
                const int d = charLength(pos_) == 1 ? hexDigit(c) : -1;
                digits = digits && d >= 0;
                value = value * 16 + static_cast<unsigned>(d & 0xf);
                advance();
            }
            if (!digits)
                fail("Bad format number");
            putCodePoint(out, value);
            return;
        }
        advance();
        fail("Bad escape sequence");
    }

    std::string quoted()
    {
        const char quote = peek();
        advance();
        std::string out;
        for (;;) {
            const char c = peek();
            if (c == '\0' || c == '\n' || c == '\r') {
                advance();
                fail("Unterminated string");
            }
            if (c == quote) {
                advance();
                return out;
            }
            if (c == '\\') {
                advance();
                escape(out);
                continue;
            }
            const size_t n = charLength(pos_);
            out.append(text_ + pos_, n);
            pos_ += n;
        }
    }

    static bool endsWord(char c)
    {
        return static_cast<unsigned char>(c) <= ' ' || strchr(",:]}/\"[{;=#", c) != nullptr;
    }

    std::string word()
    {
        const size_t start = pos_;
        while (!endsWord(peek()))
            pos_++;
        if (pos_ == start)
            fail("Missing value");
        return std::string(text_ + start, pos_ - start);
    }

    // ---- Number words

    static bool isDecimal(const std::string &w)
    {
        size_t i = w[0] == '-' || w[0] == '+' ? 1 : 0;
        bool digits = false;
        bool point = false;
        for (; i < w.size(); i++) {
            if (w[i] == '.' && !point)
                point = true;
            else if (w[i] >= '0' && w[i] <= '9')
                digits = true;
            else
                break;
        }
        if (!digits)
            return false;
        if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
            i++;
            if (i < w.size() && (w[i] == '-' || w[i] == '+'))
                i++;
            if (i == w.size())
                return false;
            while (i < w.size() && w[i] >= '0' && w[i] <= '9')
                i++;
        }
        return i == w.size();
    }

    // An integer word beyond 64 bits as a float: strtod reads decimal and
    // "0x" words alike; octal digits are rewritten as hexadecimal first.
    static double wideValue(const std::string &w)
    {
        const size_t sign = w[0] == '-' || w[0] == '+' ? 1 : 0;
        if (w.size() > sign + 1 && w[sign] == '0' && (w[sign + 1] | 0x20) != 'x') {
            std::string bits;
            for (size_t i = sign + 1; i < w.size(); i++)
                for (int b = 2; b >= 0; b--)
                    bits += static_cast<char>('0' + (((w[i] - '0') >> b) & 1));
            while (bits.size() % 4 != 0)
                bits.insert(bits.begin(), '0');
            std::string hex = w.substr(0, sign) + "0x";
            for (size_t i = 0; i < bits.size(); i += 4)
                hex += "0123456789abcdef"[std::stoi(bits.substr(i, 4), nullptr, 2)];
            return strtod(hex.c_str(), nullptr);
        }
        return strtod(w.c_str(), nullptr);
    }

    void scalarWord()
    {
        const std::string w = word();
        std::string lower;
        for (char c : w)
            lower += static_cast<char>(c | 0x20);
        if (w.size() <= 5 && (lower == "false" || lower == "true" || lower == "null")) {
            emit(lower == "false" ? JSON_FALSE : lower == "true" ? JSON_TRUE : JSON_NULL, nullptr);
            return;
        }
        JSONVal val;
        if ((w.find('.') != std::string::npos || w.find('e') != std::string::npos) && isDecimal(w)) {
            val.double_value = strtod(w.c_str(), nullptr);
            if (std::isinf(val.double_value))
                fail("Number out of range");
            emit(JSON_FLOAT, &val);
            return;
        }
        errno = 0;
        char *end;
        const long long n = strtoll(w.c_str(), &end, 0);
        if (end == w.c_str() + w.size()) {
            if (errno != ERANGE) {
                val.int_value = n;
                emit(JSON_INTEGER, &val);
                return;
            }
            val.double_value = wideValue(w);
            if (std::isinf(val.double_value))
                fail("Number out of range");
            emit(JSON_FLOAT, &val);
            return;
        }
        emitText(JSON_STRING, w);
    }

    // ---- Structure

    void open(JSONType type)
    {
        if (depth_ == kMaxDepth)
            fail("Nesting too deep");
        depth_++;
        emit(type, nullptr);
        advance();
    }

    void close(JSONType type)
    {
        advance();
        emit(type, nullptr);
        depth_--;
    }

    // A value, after the read that found where it starts: the reader steps
    // back and reads again, and for a scalar steps back and reads once more.
    void value()
    {
        char c = look();
        if (c == '{') {
            object();
            return;
        }
        if (c == '[') {
            array();
            return;
        }
        c = look();
        if (c == '"' || c == '\'')
            emitText(JSON_STRING, quoted());
        else
            scalarWord();
    }

    void object()
    {
        open(JSON_OBJECT_BEGIN);
        for (;;) {
            char c = look();
            if (c == '}')
                break;
            if (c == '\0')
                fail("Object must end with '}'");
            c = look();  // stepped back: the key is read again
            emitText(JSON_KEY, c == '"' || c == '\'' ? quoted() : word());
            c = look();
            if (c != ':' && c != '=')
                fail("Unexpected char");
            advance();
            value();
            c = look();
            if (c == ',' || c == ';') {
                advance();
                continue;
            }
            if (c != '}')
                fail("Bad character");
            break;
        }
        close(JSON_OBJECT_END);
    }

    void array()
    {
        open(JSON_ARRAY_BEGIN);
        char c = look();
        for (;;) {
            if (c == ',') {
                advance();
                c = look();
                continue;
            }
            if (c == ']')
                break;
            value();
            c = look();
        }
        close(JSON_ARRAY_END);
    }

    void document()
    {
        if (!utf8ReferenceValidate(reinterpret_cast<const u1 *>(text_), strlen(text_), false))
            fail("Illegal UTF8 text stream");
        const char c = look();
        if (c == '{')
            object();
        else if (c == '[')
            array();
        else
            fail("Object must start with '{'");
    }
};

inline JsonReferenceOutcome jsonReferenceParse(const std::string &text, long abortAt,
                                               const std::string &abortMessage, size_t errlen)
{
    return JsonReference(text, abortAt, abortMessage).parse(errlen);
}

#endif  // VELMO_TEST_JSON_REFERENCE_H
