// SPDX-License-Identifier: Apache-2.0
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
//
// Where a token starts depends on where the one before it ended, so that
// chain decides the speed on short tokens, and the reading keeps it short:
// - a run of blanks between two lines of an indented text usually repeats
//   the one seen last before a token of the same depth; such a run is
//   stepped over by its length once it is seen to match, not scanned;
// - the common number words (short integers and decimals) and the literals
//   are read while they are scanned, not scanned and then read;
// - line numbers are not counted while reading: an error message counts
//   them (see json_internal.h).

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
const char *skipBlockComment(const char *s)
{
    bool star = false;
    for (;;) {
        const char c = *s;
        if (c == '\0')
            return s;
        s++;
        if (c == '/' && star)
            return s;
        star = c == '*';
    }
}

__m128i loadBlock(const void *s) { return _mm_loadu_si128(static_cast<const __m128i *>(s)); }

// Lanes of v that hold a blank: a byte of 1 to 32.
u4 blankLanes(__m128i v)
{
    const __m128i less = _mm_sub_epi8(v, _mm_set1_epi8(1));
    return static_cast<u4>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(less, _mm_set1_epi8(31)), less)));
}

// The next significant character at or after s, not consumed, or the
// terminator at end. A character directly after "*/" is only tested for
// being a blank, so a second comment that follows without a blank is not
// skipped.
[[gnu::noinline]] const char *skipBlanksFrom(const char *s, const char *end)
{
    for (;;) {
        // Runs of blanks sixteen bytes at a time.
        while (end - s >= 15) {
            const u4 stops = ~blankLanes(loadBlock(s)) & 0xffff;
            if (stops == 0) {
                s += 16;
                continue;
            }
            s += __builtin_ctz(stops);
            break;
        }
        u1 c = byteAt(s);
        while (static_cast<u1>(c - 1) < ' ')  // 1 to 32, near the end
            c = byteAt(++s);
        if (c != '/' || (s[1] != '/' && s[1] != '*'))
            return s;
        if (s[1] == '/') {
            s += 2;
            while (*s != '\n' && *s != '\0')
                s++;
            continue;  // the newline is a blank; the terminator ends it all
        }
        s = skipBlockComment(s + 2);
        c = byteAt(s);
        if (c > ' ' || c == 0)
            return s;
    }
}

bool isPlainSignificant(char c) { return static_cast<u1>(c) > ' ' && c != '/'; }

// Where the reader steps back to the significant character it found and
// reads again: that character once more, unless it is the "/" of a comment
// that followed "*/" directly, which the second read skips (with the
// blanks after it, and up to the next such comment). s is at a "/".
[[gnu::noinline]] const char *readAgainAtSlash(json *p, const char *s)
{
    s = skipBlanksFrom(s, p->end);
    p->prev = s;
    return s;
}

// The read again from s, which is at the significant character found and
// recorded in prev.
inline const char *readAgain(json *p, const char *s)
{
    return *s == '/' ? readAgainAtSlash(p, s) : s;
}

// The longest run of blanks kept for the next one to be compared with: the
// blocks compared are sixteen bytes, and the byte after the run must be in
// them.
constexpr u4 kMaxKeptRun = 15;

// s is at a blank or a "/", with a whole block before the terminator, and
// v holds that block: skips as skipBlanksFrom does, and keeps the run of
// blanks it skipped in slot when it is short and holds no comment.
[[gnu::noinline]] const char *skipAndKeepRun(json *p, const char *s, __m128i v, u4 slot)
{
    const char *next = skipBlanksFrom(s, p->end);
    const u4 n = static_cast<u4>(next - s);
    if (n <= kMaxKeptRun && (blankLanes(v) | ~((1u << n) - 1)) == ~0u) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p->indent_run[slot]), v);
        p->indent[slot] = static_cast<u1>(n);
    }
    return next;
}

// Skips blanks and comments from s, as skipBlanksFrom does. The run of
// blanks between two lines of an indented text depends on the depth of the
// token after it, so each depth has a slot for the run seen there last:
// members and elements look in the slot of their own depth, the bracket
// that closes them in the slot of the depth of its opener.
inline const char *skipBlanks(json *p, const char *s, u4 depth)
{
    // Most tokens follow the last one at once or after one blank.
    if (isPlainSignificant(*s))
        return s;
    if (*s == ' ' && isPlainSignificant(s[1]))
        return s + 1;
    if (p->end - s < 15)
        return skipBlanksFrom(s, p->end);
    // The run kept in the slot, when these bytes repeat it and a plain
    // significant character follows (with none kept, the length is 0 and
    // *s decides).
    const u4 slot = depth % JSON_KEPT_RUNS;
    const __m128i v = loadBlock(s);
    const u4 n = p->indent[slot];
    const u4 run = (1u << n) - 1;
    const __m128i kept = loadBlock(p->indent_run[slot]);
    const u4 same = static_cast<u4>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, kept)));
    if ((same & run) == run && isPlainSignificant(s[n]))
        return s + n;
    return skipAndKeepRun(p, s, v, slot);
}

// Before a member or an element (or the end of an empty object or array).
inline const char *skipBeforeItem(json *p, const char *s) { return skipBlanks(p, s, p->depth); }

// After a member or an element: a separator, or the closing bracket.
inline const char *skipAfterItem(json *p, const char *s) { return skipBlanks(p, s, p->depth - 1); }

// ---- Strings ------------------------------------------------------------

// s is just after "\u" or "\x": reads count characters as hexadecimal
// digits, exactly, and appends their code point. A newline among them is a
// line read.
const char *hexEscape(json *p, Collector &out, const char *s, int count)
{
    u4 value = 0;
    bool digits = true;
    for (int i = 0; i < count; i++) {
        const u1 c = byteAt(s);
        if (c == 0)
            json_fail_at(p, s, "Unexpected end of input");
        const int digit = hexDigit(c);
        digits = digits && digit >= 0;
        value = value << 4 | static_cast<u4>(digit & 0xf);
        s += characterLength(s);
    }
    if (!digits)
        json_fail_at(p, s, "Bad format number");
    putCodePoint(p, out, value);
    return s;
}

// s is just after a backslash; a newline there is a line read.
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
    default:
        json_fail_at(p, *s == '\n' ? s + 1 : s, "Bad escape sequence");
    }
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
// end of the line (a line read) or text.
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
    json_fail_at(p, c == '\n' ? s + 1 : s, "Unterminated string");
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

void emit(const json *p, JSONType type, const JSONVal *val) { p->callback(type, val, p->arg); }

void emitCollected(const json *p, JSONType type)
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

bool endsWord(char c) { return kClasses.wordEnd[static_cast<u1>(c)]; }

// The most common number words, read at once while they are scanned from
// s: at most 18 decimal digits without a leading zero (the integer), or
// digits, a point and digits, at most 15 digits in all (the float: its
// digits and their power of ten are exact doubles, so one division rounds
// it correctly), either maybe after a minus. json_number_word reads these
// words the same way; every other word is left to it (NULL).
const char *shortNumber(const char *s, JSONType &type, JSONVal &val)
{
    const bool negative = *s == '-';
    const char *const digits = s + negative;
    const char *t = digits;
    u8 mantissa = 0;
    for (unsigned d; (d = static_cast<unsigned>(byteAt(t) - '0')) <= 9; t++)
        mantissa = mantissa * 10 + d;
    const size_t whole = static_cast<size_t>(t - digits);
    if (whole - 1 >= 18 || (*digits == '0' && whole > 1 && *t != '.'))
        return nullptr;
    if (endsWord(*t)) {
        type = JSON_INTEGER;
        val.int_value = negative ? -static_cast<s8>(mantissa) : static_cast<s8>(mantissa);
        return t;
    }
    if (*t != '.')
        return nullptr;
    const char *const point = t++;
    for (unsigned d; (d = static_cast<unsigned>(byteAt(t) - '0')) <= 9; t++)
        mantissa = mantissa * 10 + d;
    const size_t fraction = static_cast<size_t>(t - point - 1);
    if (fraction == 0 || whole + fraction > 15 || !endsWord(*t))
        return nullptr;
    const double v = static_cast<double>(mantissa) / json_exact_powers_of_ten[fraction];
    type = JSON_FLOAT;
    val.double_value = negative ? -v : v;
    return t;
}

u4 load4(const char *s)
{
    u4 v;
    memcpy(&v, s, sizeof v);
    return v;
}

constexpr u4 word4(const char (&w)[5])
{
    return static_cast<u4>(static_cast<u1>(w[0])) | static_cast<u4>(static_cast<u1>(w[1])) << 8 |
           static_cast<u4>(static_cast<u1>(w[2])) << 16 | static_cast<u4>(static_cast<u1>(w[3])) << 24;
}

// false, true and null in any case, from s, which has at least five bytes
// before the terminator (a letter or-ed with 0x20 is the lower-case
// letter); NULL for any other word.
const char *shortLiteral(const char *s, JSONType &type)
{
    const u4 head = load4(s) | 0x20202020u;
    if (head == word4("true") && endsWord(s[4])) {
        type = JSON_TRUE;
        return s + 4;
    }
    if (head == word4("null") && endsWord(s[4])) {
        type = JSON_NULL;
        return s + 4;
    }
    if (head == word4("fals") && (s[4] | 0x20) == 'e' && endsWord(s[5])) {
        type = JSON_FALSE;
        return s + 5;
    }
    return nullptr;
}

// The unquoted value word of n bytes: a literal, a number, or a string.
// Only a string is copied into the value buffer.
void emitWord(json *p, const char *word, u8 n)
{
    JSONVal val;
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

// Where a scalar may start, how often the reading rules step back to the
// character found and read again (see document).
enum ReadAgain {
    READ_AGAIN_NEVER,   // the character found starts the scalar
    READ_AGAIN_ONCE,    // once: the value of a member
    READ_AGAIN_ELEMENT  // for the value, and once more unless a bracket opens
};

const char *valueAfterSlash(json *p, const char *s, ReadAgain again);

// s is at the first character of an unquoted value word other than a
// short number or a literal: sends it and returns the position after it.
// A "/" there starts no word: where the value is to be read again, it is
// read again (a comment right after "*/" is skipped then).
[[gnu::noinline]] const char *otherWord(json *p, const char *s, ReadAgain again)
{
    if (*s == '/' && again != READ_AGAIN_NEVER)
        return valueAfterSlash(p, s, again);
    const char *end = wordEnd(p, s);
    emitWord(p, s, static_cast<u8>(end - s));
    return end;
}

// s is at the first character of an unquoted value: sends it and returns
// the position after it. Short numbers and the literals are read as they
// are scanned; anything else is scanned first, then read.
inline const char *word(json *p, const char *s, ReadAgain again)
{
    const u1 c = byteAt(s);
    JSONType type;
    JSONVal val;
    if (c == '-' || static_cast<unsigned>(c - '0') <= 9) {
        if (const char *end = shortNumber(s, type, val)) {
            emit(p, type, &val);
            return end;
        }
    } else if (p->end - s >= 5) {
        if (const char *end = shortLiteral(s, type)) {
            emit(p, type, nullptr);
            return end;
        }
    }
    return otherWord(p, s, again);
}

// s is at the first character of a key: sends it and returns the position
// after it. A "/" there is a comment right after "*/", which the key's
// read again skips.
const char *key(json *p, const char *s)
{
    if (*s == '/')
        s = readAgainAtSlash(p, s);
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

// s is at the first character found of a scalar value: sends it and
// returns the position after it.
inline const char *scalar(json *p, const char *s, ReadAgain again)
{
    if (isQuote(*s)) {
        s = quoted(p, s + 1, *s);
        emitCollected(p, JSON_STRING);
        return s;
    }
    return word(p, s, again);
}

// s is at a "/" found where a value starts, a comment right after "*/":
// reads again as the rules say. An element that then finds a bracket is
// left to the element loop, which takes the bracket as the next element:
// nothing is sent, and the result is the bracket's position.
const char *valueAfterSlash(json *p, const char *s, ReadAgain again)
{
    s = readAgainAtSlash(p, s);
    if (again == READ_AGAIN_ELEMENT) {
        if (*s == '{' || *s == '[')
            return s;
        s = readAgain(p, s);
    }
    return scalar(p, s, READ_AGAIN_NEVER);
}

// ---- Structure ------------------------------------------------------------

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

// What encloses the object or array that has just ended.
enum Enclosing { ENCLOSING_NONE, ENCLOSING_OBJECT, ENCLOSING_ARRAY };

// prev is at the closing bracket of the innermost object or array, whose
// end event is type.
Enclosing close(json *p, JSONType type)
{
    emit(p, type, nullptr);
    const u4 depth = --p->depth;
    if (depth == 0)
        return ENCLOSING_NONE;
    const u4 level = depth - 1;
    const bool object = (p->objects[level / kBitsPerWord] >> (level % kBitsPerWord)) & 1;
    return object ? ENCLOSING_OBJECT : ENCLOSING_ARRAY;
}

// Reads the top-level object or array. Each label is a place in the
// grammar: inside an object before a member or after one, inside an array
// before an element or after one. The enclosing kind is looked up only when
// a bracket closes, and each place has branches of its own, which learn
// the patterns of that place. Every significant character is recorded in
// prev before it is looked at, as the context of an error (or of an abort
// from the callback of its event). Not inlined into run: the frame that
// calls setjmp keeps what it holds in memory rather than in registers.
//
// A comment directly after "*/" is not skipped by the read that ends the
// first one: its "/" is the significant character found. The reading rules
// step back to the character found and read again before a key, before the
// value of a member, and twice before an element (for the value, and for a
// scalar unless a bracket opens); each read again skips one such comment.
// So [/*a*//*b*/1] holds 1 and [1/*a*//*b*/,2] misses a value where the
// comma stands, while {"a"/*x*//*y*/:1} finds "/" where ":" must be. As
// nothing else that starts with "/" is a key or a value, the reads again
// are made where a key or a word finds its "/" (key, otherWord), so the
// common paths do not test for it.
[[gnu::noinline]] void document(json *p)
{
    const char *s = skipBlanks(p, p->text, 0);
    p->prev = s;
    if (*s == '[')
        goto array;
    if (*s != '{')
        json_fail(p, "Object must start with '{'");

object:  // s and prev at "{"
    open(p, true);
    s++;
member:  // a key, or the end of the object
    s = skipBeforeItem(p, s);
    p->prev = s;
    if (*s == '}')
        goto objectEnd;
    if (*s == '\0')
        json_fail(p, "Object must end with '}'");
    s = key(p, s);
    s = skipBlanks(p, s, p->depth);
    p->prev = s;
    if (*s != ':' && *s != '=')
        json_fail(p, "Unexpected char");
    s = skipBlanks(p, s + 1, p->depth);
    p->prev = s;
    if (*s == '{')
        goto object;
    if (*s == '[')
        goto array;
    s = scalar(p, s, READ_AGAIN_ONCE);
afterMember:  // a separator, or the end of the object
    s = skipAfterItem(p, s);
    p->prev = s;
    if (*s == ',' || *s == ';') {
        s++;
        goto member;
    }
    if (*s != '}')
        json_fail(p, "Bad character");
objectEnd:  // s and prev at "}"
    s++;
    switch (close(p, JSON_OBJECT_END)) {
    case ENCLOSING_OBJECT: goto afterMember;
    case ENCLOSING_ARRAY: goto afterElement;
    case ENCLOSING_NONE: return;
    }

array:  // s and prev at "["
    open(p, false);
    s++;
element:  // an element, a comma (an empty element), or the end of the array
    s = skipBeforeItem(p, s);
    p->prev = s;
    if (*s == ',') {
        s++;
        goto element;
    }
    if (*s == ']')
        goto arrayEnd;
value:  // s and prev at an element
    if (*s == '{')
        goto object;
    if (*s == '[')
        goto array;
    s = scalar(p, s, READ_AGAIN_ELEMENT);
afterElement:  // a comma, the end of the array, or the next element at once
    s = skipAfterItem(p, s);
    p->prev = s;
    if (*s == ',') {
        s++;
        goto element;
    }
    if (*s != ']')
        goto value;
arrayEnd:  // s and prev at "]"
    s++;
    switch (close(p, JSON_ARRAY_END)) {
    case ENCLOSING_OBJECT: goto afterMember;
    case ENCLOSING_ARRAY: goto afterElement;
    case ENCLOSING_NONE: return;
    }
}

// The frame that every error jumps back to. Nothing of this frame is
// changed after setjmp, and the record it works on lives in the caller's
// frame, which the jump does not cross.
[[gnu::noinline]] int run(json *p)
{
    if (setjmp(p->jmp) != 0)
        return -1;
    const size_t length = static_cast<size_t>(p->end - p->text);
    if (!utf8_validate(reinterpret_cast<const u1 *>(p->text), length, false))
        json_fail(p, "Illegal UTF8 text stream");
    document(p);
    return 0;
}

}  // namespace

VELMO_HIDDEN int json_parse_text(const char *text, size_t length, json_cb cb,
                                 void *arg, char *errbuf, u8 errlen)
{
    json p;
    p.text = text;
    p.prev = nullptr;
    p.callback = cb;
    p.arg = arg;
    p.errbuf = errbuf;
    p.errlen = errlen;
    p.buffer = p.static_buf;
    p.used = 0;
    p.size = sizeof p.static_buf;
    p.end = text + length;
    p.depth = 0;
    memset(p.indent, 0, sizeof p.indent);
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
