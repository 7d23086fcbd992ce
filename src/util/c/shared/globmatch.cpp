// SPDX-License-Identifier: Apache-2.0
// Glob matching over one string or over strings joined by separators, and
// ordered pattern sets.
//
// The matcher walks the pattern and a cursor over the text together. At a
// star it remembers the pattern after the star and the text position; on a
// mismatch it resumes from there with the star absorbing one more byte.
// Backtracking to the last star only is exact for patterns whose sole
// wildcard is the star: whatever an earlier star could absorb, the last one
// can absorb as well. So a match costs at most pattern length times text
// length steps, with no recursion.
//
// The text is never built: a cursor yields the bytes of the virtual
// concatenation (the strings with their non-zero separators between them)
// and tells its end by a 0, which no string byte or separator can be.

#include <emmintrin.h>

#include <cstdarg>
#include <cstring>

#include "globmatch.h"
#include "osal_msmalloc.h"

namespace {

using uchar = unsigned char;

// The text as one string.
class StringText {
public:
    explicit StringText(const char *s) : p_(reinterpret_cast<const uchar *>(s)) {}
    uchar peek() const { return *p_; }
    void advance() { ++p_; }

private:
    const uchar *p_;
};

// The text as n strings with a separator at each boundary, the strings and
// separators read from a Source: first() gives the first string, then
// separator() the separator after the current string and next() the string
// after it, each called once per boundary in that order, and only while
// strings follow. The cursor stands on a byte of a string, on a pending
// separator, or at the end; empty strings and separators of 0 take no
// position.
template <class Source>
class JoinedText {
public:
    JoinedText(u4 n, const Source &source) : source_(source), left_(n - 1)
    {
        p_ = reinterpret_cast<const uchar *>(source_.first());
        settle();
    }
    uchar peek() const { return current_; }
    void advance()
    {
        if (atSeparator_)
            nextString();
        else
            ++p_;
        settle();
    }

private:
    void nextString()
    {
        atSeparator_ = false;
        --left_;
        p_ = reinterpret_cast<const uchar *>(source_.next());
    }
    void settle()
    {
        while (*p_ == 0 && left_ > 0) {
            const uchar separator = source_.separator();
            if (separator != 0) {
                atSeparator_ = true;
                current_ = separator;
                return;
            }
            nextString();
        }
        current_ = *p_;
    }

    Source source_;
    u4 left_;  // strings after the current one
    const uchar *p_ = nullptr;
    bool atSeparator_ = false;
    uchar current_ = 0;
};

// Strings and separators from two arrays.
class ArraySource {
public:
    ArraySource(const char *const *strs, const char *separators)
        : strs_(strs), separators_(reinterpret_cast<const uchar *>(separators))
    {
    }
    const char *first() const { return strs_[0]; }
    uchar separator() const { return *separators_; }
    const char *next()
    {
        ++separators_;
        return *++strs_;
    }

private:
    const char *const *strs_;
    const uchar *separators_;
};

// Strings and separators from (string, separator) pairs of a variable
// argument list, each separator passed as an int. The source owns a copy
// of the list positioned after what it has read, so the separator of the
// last pair is never read.
class ListSource {
public:
    explicit ListSource(va_list ap) { va_copy(ap_, ap); }
    ListSource(const ListSource &other) { va_copy(ap_, const_cast<ListSource &>(other).ap_); }
    ListSource &operator=(const ListSource &other)
    {
        if (this != &other) {
            va_end(ap_);
            va_copy(ap_, const_cast<ListSource &>(other).ap_);
        }
        return *this;
    }
    ~ListSource() { va_end(ap_); }
    const char *first() { return va_arg(ap_, const char *); }
    uchar separator() { return static_cast<uchar>(va_arg(ap_, int)); }
    const char *next() { return va_arg(ap_, const char *); }

private:
    va_list ap_;
};

using ArrayText = JoinedText<ArraySource>;
using ListText = JoinedText<ListSource>;

// Moves t on to the next byte equal to c, or to the end.
template <class Text>
void skipTo(Text &t, uchar c)
{
    while (t.peek() != 0 && t.peek() != c)
        t.advance();
}

template <class Text>
bool matches(const char *patternText, Text t)
{
    const uchar *pat = reinterpret_cast<const uchar *>(patternText);
    const uchar *afterStar = nullptr;
    Text resume = t;  // where the last star's next attempt starts
    for (;;) {
        if (*pat == '*') {
            do
                ++pat;
            while (*pat == '*');
            if (*pat == 0)
                return true;
            afterStar = pat;
            resume = t;
            skipTo(resume, *afterStar);
            t = resume;
            continue;
        }
        const uchar c = t.peek();
        if (c != 0 && c == *pat) {
            ++pat;
            t.advance();
            continue;
        }
        if (c == 0 && *pat == 0)
            return true;
        // Mismatch: let the last star absorb one more byte, up to the next
        // place where the byte after the star can match.
        if (afterStar == nullptr || resume.peek() == 0)
            return false;
        resume.advance();
        skipTo(resume, *afterStar);
        if (resume.peek() == 0)
            return false;
        t = resume;
        pat = afterStar;
    }
}

bool isSeparator(char c) { return c == ' ' || c == ','; }

// Bits set in a 16-bit mask.
unsigned bitsIn(unsigned m)
{
    m = m - ((m >> 1) & 0x5555u);
    m = (m & 0x3333u) + ((m >> 2) & 0x3333u);
    m = (m + (m >> 4)) & 0x0f0fu;
    return (m + (m >> 8)) & 0x1fu;
}

// Number of patterns in the length bytes of a non-empty set text: its runs
// of separators plus one. False when that does not fit a set's 32-bit
// count. Sixteen bytes a step: a run starts at a separator whose previous
// byte is not one.
bool countPatterns(const char *str, size_t length, u4 *count)
{
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i comma = _mm_set1_epi8(',');
    u8 runs = 0;
    unsigned previous = 0;  // whether the byte before the block is a separator
    size_t i = 0;
    for (; length - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(str + i));
        const unsigned seps = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, blank), _mm_cmpeq_epi8(v, comma))));
        runs += bitsIn(seps & ~((seps << 1) | previous) & 0xffffu);
        previous = seps >> 15;
    }
    for (; i < length; i++) {
        const unsigned sep = isSeparator(str[i]);
        runs += sep & ~previous;
        previous = sep;
    }
    if (runs >= UINT32_MAX)
        return false;
    *count = static_cast<u4>(runs + 1);
    return true;
}

// Fills the records and the text area of a set from its text.
void splitPatterns(const char *str, pattern *records, u4 count, char *texts)
{
    const char *p = str;
    for (u4 i = 0; i < count; i++) {
        MatchType type = MATCH;
        if (*p == '+' || *p == '-') {
            type = *p == '+' ? FORCE : REJECT;
            ++p;
        }
        const char *start = p;
        while (*p != 0 && !isSeparator(*p))
            ++p;
        const size_t n = static_cast<size_t>(p - start);
        memcpy(texts, start, n);
        texts[n] = 0;
        records[i] = pattern{texts, type};
        texts += n + 1;
        while (isSeparator(*p))
            ++p;
    }
}

template <class MakeText>
MatchType matchSet(const patternset *ps, MakeText makeText)
{
    for (u4 i = 0; i < ps->num_patterns; i++) {
        if (matches(ps->patterns[i].str, makeText()))
            return ps->patterns[i].type;
    }
    return NOMATCH;
}

}  // namespace

extern "C" {

VELMO_API bool globMatch(const char *pattern, const char *s)
{
    return matches(pattern, StringText(s));
}

VELMO_API bool globMatchArray(const char *pattern, const char *const *strs, u4 n_strs,
                              const char *separators)
{
    if (n_strs == 0)
        return globMatch(pattern, "");
    return matches(pattern, ArrayText(n_strs, ArraySource(strs, separators)));
}

VELMO_API bool globMatchList(const char *pattern, u4 n, ...)
{
    if (n == 0)
        return globMatch(pattern, "");
    va_list ap;
    va_start(ap, n);
    const bool result = matches(pattern, ListText(n, ListSource(ap)));
    va_end(ap);
    return result;
}

VELMO_API s4 patternSetCreate(patternset *dst, const char *str)
{
    *dst = patternset{nullptr, 0};
    if (str == nullptr || *str == 0)
        return 0;
    const size_t length = strlen(str);
    u4 count;
    if (!countPatterns(str, length, &count))
        return -1;
    // The texts need at most the whole text plus one terminator: every
    // pattern but the last gives up at least one separator byte for its own.
    const size_t recordBytes = size_t{count} * sizeof(pattern);
    size_t bytes;
    if (__builtin_add_overflow(recordBytes, length + 1, &bytes))
        return -1;
    void *block = gsMalloc(bytes);
    if (block == nullptr)
        return -1;
    splitPatterns(str, static_cast<pattern *>(block), count,
                  static_cast<char *>(block) + recordBytes);
    *dst = patternset{static_cast<pattern *>(block), count};
    return 0;
}

VELMO_API MatchType patternSetMatch(const patternset *ps, const char *str)
{
    return matchSet(ps, [str] { return StringText(str); });
}

VELMO_API MatchType patternSetMatchArray(const patternset *ps, const char *const *strs,
                                         u4 n_strs, const char *separators)
{
    if (n_strs == 0)
        return patternSetMatch(ps, "");
    return matchSet(ps, [=] { return ArrayText(n_strs, ArraySource(strs, separators)); });
}

VELMO_API MatchType patternSetMatchList(const patternset *ps, u4 n, ...)
{
    if (n == 0)
        return patternSetMatch(ps, "");
    va_list ap;
    va_start(ap, n);
    // Each pattern reads its own copy of the list.
    const MatchType result = matchSet(ps, [&ap, n] { return ListText(n, ListSource(ap)); });
    va_end(ap);
    return result;
}

VELMO_API void patternSetFree(patternset *p)
{
    if (p->patterns == nullptr)
        return;
    gsFree(p->patterns);
    *p = patternset{nullptr, 0};
}

}  // extern "C"
