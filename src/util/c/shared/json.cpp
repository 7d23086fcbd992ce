// The JSON reader: the text is checked as UTF-8 once, then read front to
// back in one pass with one character of look-ahead, and every token is
// handed to the caller's callback as it completes.
//
// Nesting is kept in the parse record (one bit per open level: object or
// array) instead of on the machine stack, so the depth a text can reach
// does not depend on the stack of the calling thread, and is limited to
// JSON_MAX_DEPTH. Values are collected in the record's own buffer, moving
// to a heap block that doubles when a value outgrows it; the block is
// reused for every later value of the parse and freed at its end.
//
// Strings are copied sixteen bytes at a time while the buffer has room for
// a whole block and the text has sixteen bytes left before its terminator;
// the rest goes byte by byte, so no read passes the terminator.

#include <emmintrin.h>

#include <array>
#include <cstring>

#include "json_internal.h"
#include "osal_msmalloc.h"
#include "stacked_threadlocal.h"
#include "utf8.h"

namespace {

constexpr u4 kBitsPerWord = 64;

// The eleven characters that end an unquoted word, besides the end of the
// text and the characters of 32 and below.
constexpr const char kDelimiters[] = ",:]}/\"[{;=#";

struct ByteClasses {
    std::array<bool, 256> wordEnd;      // ends an unquoted word
    std::array<bool, 256> quotedStop;   // needs a look inside a quoted string
};

constexpr ByteClasses makeByteClasses()
{
    ByteClasses classes{};
    for (int c = 0; c <= ' '; c++)
        classes.wordEnd[c] = true;
    for (const char *d = kDelimiters; *d != '\0'; d++)
        classes.wordEnd[static_cast<u1>(*d)] = true;
    for (u1 c : {u1{0}, u1{'\n'}, u1{'\r'}, u1{'\\'}, u1{'"'}, u1{'\''}})
        classes.quotedStop[c] = true;
    return classes;
}

constexpr ByteClasses kClasses = makeByteClasses();

u1 byteAt(const char *s) { return static_cast<u1>(*s); }

bool isContinuation(char c) { return (static_cast<u1>(c) & 0xc0) == 0x80; }

// Bytes of the character at s: one, or the two or three of a sequence whose
// continuation bytes are there. A continuation test fails at the
// terminator, so none looks past it.
size_t characterLength(const char *s)
{
    const u1 lead = byteAt(s);
    switch (lead >> 4) {
    case 0xc:
    case 0xd:
        return isContinuation(s[1]) ? 2 : 1;
    case 0xe:
        return isContinuation(s[1]) && isContinuation(s[2]) ? 3 : 1;
    default:
        return 1;
    }
}

int hexDigit(u1 c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    const u1 lower = c | 0x20;
    if (lower >= 'a' && lower <= 'f')
        return lower - 'a' + 10;
    return -1;
}

// ---- The value buffer -------------------------------------------------

// The value being collected, kept in registers while a string is scanned:
// stores through a character pointer would make the compiler reload the
// record's fields after each one.
struct Collector {
    char *buf;
    u8 used;
    u8 size;
};

// Room for n more bytes: a buffer of size bytes holds at most size - 1.
// The heap block doubles, so a long value costs a logarithmic number of
// moves; when it cannot grow the old block stays in the record, to be
// freed at the end of the parse.
[[gnu::noinline]] void grow(json *p, Collector &out, u8 n)
{
    u8 size = out.size;
    while (out.used + n >= size) {
        if (size > SIZE_MAX / 2)
            json_fail(p, "Out of memory");
        size *= 2;
    }
    char *heap = out.buf == p->static_buf ? nullptr : out.buf;
    char *grown = static_cast<char *>(gsRealloc(heap, size));
    if (grown == nullptr)
        json_fail(p, "Out of memory");
    if (heap == nullptr)
        memcpy(grown, out.buf, out.used);
    p->buffer = out.buf = grown;
    p->size = out.size = size;
}

inline void reserve(json *p, Collector &out, u8 n)
{
    if (out.used + n >= out.size)
        grow(p, out, n);
}

inline void putByte(json *p, Collector &out, char c)
{
    reserve(p, out, 1);
    out.buf[out.used++] = c;
}

// Appends code point cp as UTF-8 of one to three bytes; 0 as C0 80.
void putCodePoint(json *p, Collector &out, u4 cp)
{
    if (cp != 0 && cp < 0x80) {
        putByte(p, out, static_cast<char>(cp));
        return;
    }
    const u8 n = cp < 0x800 ? 2 : 3;
    reserve(p, out, n);
    char *d = out.buf + out.used;
    if (n == 2) {
        d[0] = static_cast<char>(0xc0 | (cp >> 6));
        d[1] = static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        d[0] = static_cast<char>(0xe0 | (cp >> 12));
        d[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        d[2] = static_cast<char>(0x80 | (cp & 0x3f));
    }
    out.used += n;
}

// Terminates the collected value and hands it back to the record.
void finish(json *p, Collector &out)
{
    putByte(p, out, '\0');
    p->used = out.used;
}

// ---- Blanks and comments ------------------------------------------------

// s is just after "/*": the position after the closing "*/", or the
// terminator when the text ends inside the comment.
const char *skipBlockComment(json *p, const char *s)
{
    bool star = false;
    for (;;) {
        const char c = *s;
        if (c == '\0')
            return s;
        s++;
        if (c == '/' && star)
            return s;
        if (c == '\n')
            p->line++;
        star = c == '*';
    }
}

// The next significant character at or after s, not consumed, or the
// terminator. A character directly after "*/" is only tested for being a
// blank, so a second comment that follows without a blank is not skipped.
// A count of the set bits of a mask that has few (baseline x86-64 has no
// population count instruction).
u4 bitsSet(u4 mask)
{
    u4 n = 0;
    for (; mask != 0; mask &= mask - 1)
        n++;
    return n;
}

[[gnu::noinline]] const char *skipBlanksFrom(json *p, const char *s)
{
    u4 line = p->line;
    const char *const end = p->end;
    for (;;) {
        // Runs of blanks sixteen bytes at a time: the lanes of 1 to 32, and
        // the newlines among them.
        while (end - s >= 15) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
            const __m128i less = _mm_sub_epi8(v, _mm_set1_epi8(1));
            const __m128i blank = _mm_cmpeq_epi8(_mm_min_epu8(less, _mm_set1_epi8(31)), less);
            const u4 stops = ~static_cast<u4>(_mm_movemask_epi8(blank)) & 0xffff;
            const u4 newlines =
                static_cast<u4>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
            if (stops == 0) {
                line += bitsSet(newlines);
                s += 16;
                continue;
            }
            const u4 run = static_cast<u4>(__builtin_ctz(stops));
            line += bitsSet(newlines & ((1u << run) - 1));
            s += run;
            break;
        }
        u1 c = byteAt(s);
        while (static_cast<u1>(c - 1) < ' ') {  // 1 to 32, near the end
            line += c == '\n';
            c = byteAt(++s);
        }
        if (c != '/' || (s[1] != '/' && s[1] != '*'))
            break;
        if (s[1] == '/') {
            s += 2;
            while (*s != '\n' && *s != '\0')
                s++;
            continue;  // the newline is a blank; the terminator ends it all
        }
        p->line = line;
        s = skipBlockComment(p, s + 2);
        line = p->line;
        c = byteAt(s);
        if (c > ' ' || c == 0)
            break;
    }
    p->line = line;
    return s;
}

bool isPlainSignificant(char c) { return static_cast<u1>(c) > ' ' && c != '/'; }

inline const char *skipBlanks(json *p, const char *s)
{
    // Most tokens follow the last one at once or after one blank.
    if (isPlainSignificant(*s))
        return s;
    if (*s == ' ' && isPlainSignificant(s[1]))
        return s + 1;
    return skipBlanksFrom(p, s);
}

// ---- Strings ------------------------------------------------------------

// s is just after "\u" or "\x": reads count characters as hexadecimal
// digits, exactly, and appends their code point.
const char *hexEscape(json *p, Collector &out, const char *s, int count)
{
    u4 value = 0;
    bool digits = true;
    for (int i = 0; i < count; i++) {
        const u1 c = byteAt(s);
        if (c == 0)
            json_fail(p, "Unexpected end of input");
        const int digit = hexDigit(c);
        digits = digits && digit >= 0;
        value = value << 4 | static_cast<u4>(digit & 0xf);
        if (c == '\n')
            p->line++;
        s += characterLength(s);
    }
    if (!digits)
        json_fail(p, "Bad format number");
    putCodePoint(p, out, value);
    return s;
}

// s is just after a backslash.
const char *escape(json *p, Collector &out, const char *s)
{
    switch (*s) {
    case 'b': putByte(p, out, '\b'); return s + 1;
    case 'f': putByte(p, out, '\f'); return s + 1;
    case 'n': putByte(p, out, '\n'); return s + 1;
    case 'r': putByte(p, out, '\r'); return s + 1;
    case 't': putByte(p, out, '\t'); return s + 1;
    case 'u': return hexEscape(p, out, s + 1, 4);
    case 'x': return hexEscape(p, out, s + 1, 2);
    case '\n':
        p->line++;
        break;
    default:
        break;
    }
    json_fail(p, "Bad escape sequence");
}

// Lanes of v that hold the quote, a backslash, or a byte of 13 or below:
// among those the terminator, a newline and a carriage return, and a few
// control characters that are copied like any other byte.
u4 stopLanes(__m128i v, __m128i quote)
{
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(13)), v);
    const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), low),
                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    return static_cast<u4>(_mm_movemask_epi8(m));
}

// One character of a quoted string that the block copy stopped at: a plain
// byte, the closing quote (true: the string is complete), an escape, or the
// end of the line or text.
bool quotedStep(json *p, Collector &out, const char *&s, char quote)
{
    const char c = *s;
    if (!kClasses.quotedStop[static_cast<u1>(c)] || (c != quote && (c == '"' || c == '\''))) {
        putByte(p, out, c);
        s++;
        return false;
    }
    if (c == quote) {
        finish(p, out);
        s++;
        return true;
    }
    if (c == '\\') {
        s = escape(p, out, s + 1);
        return false;
    }
    if (c == '\n')
        p->line++;
    json_fail(p, "Unterminated string");
}

// How the copy of one block of a quoted string ended.
enum BlockEnd {
    BLOCK_PLAIN, // all sixteen bytes belong to the string
    BLOCK_DONE,  // the closing quote: the string is complete and terminated
    BLOCK_STOP   // another byte that needs a look
};

// Copies the sixteen bytes at s to buf + used (which has room for them) and
// moves s and used up to the first byte that needs a look, or over the
// whole block. At the closing quote the string is terminated there and s
// moves past the quote.
inline BlockEnd copyBlock(const char *&s, char *buf, u8 &used, __m128i quotes, char quote)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(buf + used), v);
    const u4 lanes = stopLanes(v, quotes);
    if (lanes == 0) {
        s += 16;
        used += 16;
        return BLOCK_PLAIN;
    }
    const u4 plain = static_cast<u4>(__builtin_ctz(lanes));
    s += plain;
    used += plain;
    if (*s != quote)
        return BLOCK_STOP;
    buf[used++] = '\0';
    s++;
    return BLOCK_DONE;
}

// s is inside a quoted string whose first used bytes are in the value
// buffer: the position after the closing quote. Blocks are copied while the
// buffer has room for a whole one and the text has sixteen bytes before its
// terminator; the bytes they stop at, and the rest, one at a time.
[[gnu::noinline]] const char *scanQuoted(json *p, const char *s, char quote, u8 used)
{
    char *buf = p->buffer;
    u8 size = p->size;
    const char *const end = p->end;
    const __m128i quotes = _mm_set1_epi8(quote);
    for (;;) {
        BlockEnd block = BLOCK_PLAIN;
        while (block == BLOCK_PLAIN && size - used > 16 && end - s >= 15)
            block = copyBlock(s, buf, used, quotes, quote);
        if (block == BLOCK_DONE) {
            p->used = used;
            return s;
        }
        Collector out{buf, used, size};
        if (quotedStep(p, out, s, quote))
            return s;
        buf = out.buf;
        used = out.used;
        size = out.size;
    }
}

// s is just after an opening quote. A string that ends within its first
// two blocks is taken here, inline (the empty buffer has room for both);
// anything else goes on in scanQuoted from where this stopped.
inline const char *quoted(json *p, const char *s, char quote)
{
    const __m128i quotes = _mm_set1_epi8(quote);
    u8 used = 0;
    for (int block = 0; block < 2 && p->end - s >= 15; block++) {
        const BlockEnd how = copyBlock(s, p->buffer, used, quotes, quote);
        if (how == BLOCK_DONE) {
            p->used = used;
            return s;
        }
        if (how == BLOCK_STOP)
            break;
    }
    return scanQuoted(p, s, quote, used);
}

bool isQuote(char c) { return c == '"' || c == '\''; }

// s is at the first character of an unquoted word: the position after its
// last, before the end of the text, a blank or a delimiter.
const char *wordEnd(json *p, const char *s)
{
    const char *start = s;
    while (!kClasses.wordEnd[byteAt(s)])
        s++;
    if (s == start)
        json_fail(p, "Missing value");
    return s;
}

// Puts the n bytes at word into the value buffer, terminated.
void collect(json *p, const char *word, u8 n)
{
    Collector out{p->buffer, 0, p->size};
    reserve(p, out, n);
    memcpy(out.buf, word, n);
    out.used = n;
    finish(p, out);
}

// ---- Events -------------------------------------------------------------

void emit(json *p, JSONType type, const JSONVal *val)
{
    p->callback(type, val, p->arg);
    p->mark = nullptr;
}

void emitCollected(json *p, JSONType type)
{
    JSONVal val;
    val.str.utf8 = p->buffer;
    val.str.length = p->used - 1;
    emit(p, type, &val);
}

// word, of length n, equals the lower-case literal without regard to case.
bool isLiteral(const char *word, u8 n, const char *literal, u8 length)
{
    if (n != length)
        return false;
    for (u8 i = 0; i < n; i++)
        if ((static_cast<u1>(word[i]) | 0x20) != static_cast<u1>(literal[i]))
            return false;
    return true;
}

// The unquoted value word of n bytes: a literal, a number, or a string.
// Only a string is copied into the value buffer.
// A word of at most 18 decimal digits, maybe after a minus, without a
// leading zero: the common integer, read here at once into *value.
bool shortInteger(const char *word, u8 n, s8 *value)
{
    const bool negative = *word == '-';
    const char *digits = word + negative;
    const u8 count = n - negative;
    if (count - 1 >= 18 || (*digits == '0' && count > 1))
        return false;
    u8 magnitude = 0;
    for (u8 i = 0; i < count; i++) {
        const unsigned digit = static_cast<unsigned>(digits[i] - '0');
        if (digit > 9)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    *value = negative ? -static_cast<s8>(magnitude) : static_cast<s8>(magnitude);
    return true;
}

void emitWord(json *p, const char *word, u8 n)
{
    JSONVal val;
    if (shortInteger(word, n, &val.int_value)) {
        emit(p, JSON_INTEGER, &val);
        return;
    }
    if (isLiteral(word, n, "false", 5)) {
        emit(p, JSON_FALSE, nullptr);
        return;
    }
    if (isLiteral(word, n, "true", 4)) {
        emit(p, JSON_TRUE, nullptr);
        return;
    }
    if (isLiteral(word, n, "null", 4)) {
        emit(p, JSON_NULL, nullptr);
        return;
    }
    switch (json_number_word(word, n, &val)) {
    case JSON_WORD_INTEGER:
        emit(p, JSON_INTEGER, &val);
        return;
    case JSON_WORD_FLOAT:
        emit(p, JSON_FLOAT, &val);
        return;
    case JSON_WORD_OUT_OF_RANGE:
        json_fail(p, "Number out of range");
    case JSON_WORD_NO_MEMORY:
        json_fail(p, "Out of memory");
    case JSON_WORD_STRING:
        break;
    }
    collect(p, word, n);
    emitCollected(p, JSON_STRING);
}

// s is at the first character of a key: sends it and returns the position
// after it.
const char *key(json *p, const char *s)
{
    p->mark = s;
    if (isQuote(*s)) {
        s = quoted(p, s + 1, *s);
    } else {
        const char *end = wordEnd(p, s);
        collect(p, s, static_cast<u8>(end - s));
        s = end;
    }
    emitCollected(p, JSON_KEY);
    return s;
}

// s is at the first character of a scalar value: sends it and returns the
// position after it.
const char *scalar(json *p, const char *s)
{
    p->mark = s;
    if (isQuote(*s)) {
        s = quoted(p, s + 1, *s);
        emitCollected(p, JSON_STRING);
        return s;
    }
    const char *end = wordEnd(p, s);
    emitWord(p, s, static_cast<u8>(end - s));
    return end;
}

// ---- Structure ------------------------------------------------------------

bool inObject(const json *p)
{
    const u4 level = p->depth - 1;
    return (p->objects[level / kBitsPerWord] >> (level % kBitsPerWord)) & 1;
}

// prev is at the opening bracket.
void open(json *p, bool object)
{
    if (p->depth == JSON_MAX_DEPTH)
        json_fail(p, "Nesting too deep");
    const u4 level = p->depth++;
    const u8 bit = u8{1} << (level % kBitsPerWord);
    if (object)
        p->objects[level / kBitsPerWord] |= bit;
    else
        p->objects[level / kBitsPerWord] &= ~bit;
    emit(p, object ? JSON_OBJECT_BEGIN : JSON_ARRAY_BEGIN, nullptr);
}

// prev is at the closing bracket.
void close(json *p)
{
    emit(p, inObject(p) ? JSON_OBJECT_END : JSON_ARRAY_END, nullptr);
    p->depth--;
}

// Where the reading stands inside the innermost object or array.
enum Step {
    MEMBER, // a key, or an element, or the end
    VALUE,  // the value of a key, or an element
    AFTER   // what follows a value
};

// Reads the top-level object or array. Every significant character is
// recorded in prev before it is looked at, as the context of an error (or
// of an abort from the callback of a bracket's event).
void document(json *p)
{
    const char *s = skipBlanks(p, p->pos);
    p->prev = s;
    if (*s != '{' && *s != '[')
        json_fail(p, "Object must start with '{'");
    open(p, *s == '{');
    s++;
    Step step = MEMBER;
    for (;;) {
        s = skipBlanks(p, s);
        p->prev = s;
        const char c = *s;
        const bool object = inObject(p);
        if (step != VALUE && c == (object ? '}' : ']')) {
            s++;
            close(p);
            if (p->depth == 0)
                return;
            step = AFTER;
            continue;
        }
        if (step == AFTER) {
            if (c == ',' || (object && c == ';')) {
                s++;
                step = MEMBER;
                continue;
            }
            if (object)
                json_fail(p, "Bad character");
            // An element follows another without a separator.
        } else if (step == MEMBER) {
            if (object) {
                if (c == '\0')
                    json_fail(p, "Object must end with '}'");
                s = key(p, s);
                s = skipBlanks(p, s);
                p->prev = s;
                if (*s != ':' && *s != '=')
                    json_fail(p, "Unexpected char");
                s++;
                step = VALUE;
                continue;
            }
            if (c == ',') {
                s++;
                continue;
            }
        }
        if (c == '[' || c == '{') {
            open(p, c == '{');
            s++;
            step = MEMBER;
            continue;
        }
        s = scalar(p, s);
        step = AFTER;
    }
}

// The frame that every error jumps back to. Nothing of this frame is
// changed after setjmp, and the record it works on lives in the caller's
// frame, which the jump does not cross.
[[gnu::noinline]] int run(json *p)
{
    if (setjmp(p->jmp) != 0)
        return -1;
    const size_t length = static_cast<size_t>(p->end - p->pos);
    if (!utf8_validate(reinterpret_cast<const u1 *>(p->pos), length, false))
        json_fail(p, "Illegal UTF8 text stream");
    document(p);
    return 0;
}

}  // namespace

VELMO_HIDDEN int json_parse_text(const char *text, size_t length, json_cb cb,
                                 void *arg, char *errbuf, u8 errlen)
{
    json p;
    p.pos = text;
    p.prev = nullptr;
    p.mark = nullptr;
    p.callback = cb;
    p.arg = arg;
    p.errbuf = errbuf;
    p.errlen = errlen;
    p.buffer = p.static_buf;
    p.used = 0;
    p.size = sizeof p.static_buf;
    p.line = 1;
    p.end = text + length;
    p.depth = 0;
    __tlnode node;
    stackedLocalPush(&node, &p, &jsonkey);
    const int result = run(&p);
    stackedLocalPop(&node);
    if (p.buffer != p.static_buf)
        gsFree(p.buffer);
    return result;
}

extern "C" VELMO_API int jsonParse(const char *str, json_cb cb, void *arg,
                                   char *errbuf, u8 errlen)
{
    return json_parse_text(str, strlen(str), cb, arg, errbuf, errlen);
}
