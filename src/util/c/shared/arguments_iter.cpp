// SPDX-License-Identifier: Apache-2.0
// The walk over a list of name=value items.
//
// Every search is a memchr bounded by the end of the list, so the text
// need not be terminated and no item can reach past its end; an item
// always moves the position forward by at least one byte.

#include <cstring>

#include "arguments.h"
#include "arguments_internal.h"
#include "osal_msmalloc.h"

using Allocator = void *(*)(size_t size);
constinit VELMO_HIDDEN Allocator argiMalloc = gsMalloc;

namespace {

// The first c in [from, end), or end.
const char *find(const char *from, const char *end, char c)
{
    const void *hit = memchr(from, c, static_cast<size_t>(end - from));
    return hit != nullptr ? static_cast<const char *>(hit) : end;
}

const char *skipDelimiters(const char *p, const char *end, char delim)
{
    while (p < end && *p == delim)
        p++;
    return p;
}

// The closing quote of a value that opens with quote at open: the first
// quote after it that no backslash directly precedes, or end.
const char *closingQuote(const char *open, const char *end, char quote)
{
    const char *p = open + 1;
    for (;;) {
        p = find(p, end, quote);
        if (p == end || p[-1] != '\\')
            return p;
        p++;
    }
}

// A terminated copy of len bytes at text, or NULL.
char *copyText(const char *text, size_t len)
{
    char *copy = static_cast<char *>(argiMalloc(len + 1));
    if (copy != nullptr) {
        memcpy(copy, text, len);
        copy[len] = '\0';
    }
    return copy;
}

}  // namespace

extern "C" {

VELMO_API void argIterInit(ArgIterP iter, const char *args, size_t len, char delim)
{
    *iter = ArgIter{};
    iter->end = args + len;
    iter->delim = delim;
    iter->args = skipDelimiters(args, iter->end, delim);
}

VELMO_API void argIterInitDefault(ArgIterP iter, const char *args)
{
    argIterInit(iter, args, args != nullptr ? strlen(args) : 0, ',');
}

VELMO_API bool argIterDone(ArgIterP iter) { return iter->args >= iter->end; }

VELMO_API void argIterNext(ArgIterP iter)
{
    const char *start = iter->args;
    const char *end = iter->end;
    if (start >= end) {
        iter->name = iter->value = end;
        iter->n_len = iter->v_len = 0;
        return;
    }
    const char *delim = find(start, end, iter->delim);
    const char *equals = find(start, delim, '=');
    iter->name = start;
    if (equals == delim) {
        // A bare name: everything up to the delimiter (also when the
        // delimiter is '=' itself, which then only separates items).
        iter->n_len = static_cast<size_t>(delim - start);
        iter->value = delim;
        iter->v_len = 0;
        iter->args = skipDelimiters(delim, end, iter->delim);
        return;
    }
    iter->n_len = static_cast<size_t>(equals - start);
    const char *value = equals + 1;
    const char *value_end = delim;
    if (value < end && (*value == '"' || *value == '\'')) {
        value_end = closingQuote(value, end, *value);
        value++;
        // Whatever stands between the closing quote and the next
        // delimiter is dropped.
        delim = value_end < end ? find(value_end, end, iter->delim) : end;
    }
    iter->value = value;
    iter->v_len = static_cast<size_t>(value_end - value);
    iter->args = skipDelimiters(delim, end, iter->delim);
}

VELMO_API bool argIterGetNext(ArgIterP iter, char **pname, char **pvalue)
{
    if (argIterDone(iter))
        return false;
    argIterNext(iter);
    char *name = copyText(iter->name, iter->n_len);
    char *value = copyText(iter->value, iter->v_len);
    if (name == nullptr || value == nullptr) {
        gsFree(name);
        gsFree(value);
        return false;
    }
    *pname = name;
    *pvalue = value;
    return true;
}

}  // extern "C"
