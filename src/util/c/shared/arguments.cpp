// SPDX-License-Identifier: Apache-2.0
// Declaration-driven parsing of option strings.
//
// Declarations are the caller's records chained into the parse record's
// list, so declaring allocates nothing. A parse copies the text into one
// block twice: it walks the first copy with the list iterator, terminates
// every name and value in place, and converts each value straight into the
// bound variable. argGetValues walks the second copy, which stays as given
// (the first has terminators where delimiters were), and reads the values
// from the first at the same offsets. So the caller's text is not read
// after argParse, and may even be a value of the record's earlier parse.

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "arguments.h"
#include "arguments_internal.h"
#include "osal.h"
#include "osal_msmalloc.h"
#include "stringutil.h"

namespace {

constexpr const char *kUnit = "src/util/c/shared/arguments";

// An error message is cut to this many characters.
constexpr size_t kMessageLength = 127;

// The message kept when not even the block for a message can be had. It
// is never freed.
const char kOutOfMemory[] = "Could not allocate memory";

constexpr unsigned kMaxHandled = 0xffff;

size_t widthOf(unsigned kind)
{
    switch (kind) {
    case TYPE_bool:
        return sizeof(bool);
    case TYPE_int:
        return sizeof(int);
    default:
        return 8;
    }
}

void declare(argsParse *pa, argInfo *arg, const char *name, ArgType kind, void *v,
             const char *desc, const char *aliases, unsigned int flags)
{
    // A record already in the list keeps its place (appending it again
    // would make the list a cycle).
    argInfo **link = &pa->args;
    while (*link != nullptr && *link != arg)
        link = &(*link)->next;
    const bool listed = *link == arg;
    arg->next = listed ? arg->next : nullptr;
    arg->name = name;
    arg->aliases = aliases;
    arg->pos = nullptr;
    arg->d.desc = desc;
    arg->v.pv = v;
    arg->kind = kind;
    arg->required = (flags & _required) != 0;
    arg->multiple = (flags & _multiple) != 0;
    arg->is_sink = 0;
    arg->handled = 0;
    if (!listed)
        *link = arg;
}

// Whether the len bytes of text spell word, which ends at its terminator
// or at stop. Reads word no further than its end, and stops at the first
// byte that differs.
bool spells(const char *text, size_t len, const char *word, char stop)
{
    for (size_t i = 0; i < len; i++)
        if (word[i] == '\0' || word[i] == stop || word[i] != text[i])
            return false;
    return word[len] == '\0' || word[len] == stop;
}

// Whether the item name of len bytes is the declaration's name or one of
// its comma-separated aliases (an empty alias names nothing).
bool matches(const argInfo *arg, const char *name, size_t len)
{
    if (arg->name != nullptr && spells(name, len, arg->name, '\0'))
        return true;
    for (const char *alias = arg->aliases; alias != nullptr && *alias != '\0';) {
        if (*alias != ',' && spells(name, len, alias, ','))
            return true;
        alias = strchr(alias, ',');
        if (alias != nullptr)
            alias++;
    }
    return false;
}

// The first declaration (not a fallback) that the name matches, or NULL;
// *fallback receives the last fallback passed on the way.
argInfo *findDeclaration(argsParse *a, const char *name, size_t len, argInfo **fallback)
{
    *fallback = nullptr;
    for (argInfo *arg = a->args; arg != nullptr; arg = arg->next) {
        if (arg->is_sink)
            *fallback = arg;
        else if (matches(arg, name, len))
            return arg;
    }
    return nullptr;
}

// Whether the parse gave the items of that name to another declaration
// than arg: the first declaration that answers to a name takes its items.
bool takenElsewhere(argsParse *a, const argInfo *arg, const char *name, size_t len)
{
    argInfo *fallback;
    return findDeclaration(a, name, len, &fallback) != arg;
}

// Whether some item that arg answers to may have gone to another
// declaration: one before it answers to one of its names.
bool shadowed(argsParse *a, const argInfo *arg)
{
    if (arg->name != nullptr && takenElsewhere(a, arg, arg->name, strlen(arg->name)))
        return true;
    for (const char *alias = arg->aliases; alias != nullptr && *alias != '\0';) {
        const size_t len = strcspn(alias, ",");
        if (len != 0 && takenElsewhere(a, arg, alias, len))
            return true;
        alias += len + (alias[len] == ',' ? 1 : 0);
    }
    return false;
}

// The block of a parse: two terminated copies of the len bytes at text, the
// first to be terminated item by item, the second to stay as given; or
// NULL.
char *copyText(const char *text, size_t len)
{
    if (len > (SIZE_MAX - 2) / 2)
        return nullptr;
    char *block = static_cast<char *>(argiMalloc(2 * (len + 1)));
    if (block == nullptr)
        return nullptr;
    if (len != 0) {
        memcpy(block, text, len);
        memcpy(block + len + 1, text, len);
    }
    block[len] = '\0';
    block[2 * len + 1] = '\0';
    return block;
}

// The copy of a's text that stays as given.
const char *givenText(const argsParse *a) { return a->data + a->len + 1; }

void countMatch(argInfo *arg, const char *name)
{
    arg->pos = name;
    if (arg->handled < kMaxHandled)
        arg->handled++;
}

void freeMessage(argsParse *a)
{
    if (a->errbuf != kOutOfMemory)
        gsFree(a->errbuf);
    a->errbuf = nullptr;
}

// Records a message for the caller and returns -1.
__attribute__((format(printf, 2, 3))) int fail(argsParse *a, const char *fmt, ...)
{
    char *block = static_cast<char *>(argiMalloc(kMessageLength + 2));
    if (block == nullptr) {
        if (a->errbuf == nullptr)
            a->errbuf = const_cast<char *>(kOutOfMemory);
        return -1;
    }
    va_list va;
    va_start(va, fmt);
    velmo_util_vsnprintf(block, kMessageLength + 1, fmt, va);
    va_end(va);
    freeMessage(a);
    a->errbuf = block;
    return -1;
}

// Takes one item of the walk over a->data: terminates it in place and
// stores it into its declaration, its fallback, or fails.
int parseItem(argsParse *a, const ArgIter &it)
{
    // The walk runs over a->data, which the record owns and may change.
    char *name = const_cast<char *>(it.name);
    char *value = const_cast<char *>(it.value);
    name[it.n_len] = '\0';
    value[it.v_len] = '\0';
    argInfo *fallback;
    argInfo *arg = findDeclaration(a, name, it.n_len, &fallback);
    if (arg == nullptr) {
        if (fallback == nullptr)
            return fail(a, "Unknown parameter %s", name);
        if (fallback->d.np != nullptr)
            *fallback->d.np = name;
        if (fallback->v.pv != nullptr)
            *fallback->v.ppcchar = value;
        return 0;
    }
    if (arg->handled != 0 && !arg->multiple)
        return fail(a, "Duplicate parameter %s", name);
    const char *error = "";
    const bool converted = argConvert(static_cast<ArgType>(arg->kind), &arg->v, value, &error);
    countMatch(arg, name);
    if (!converted)
        return fail(a, "Could not parse value for argument '%s': %s (%s)", name, value, error);
    return 0;
}

}  // namespace

extern "C" {

#define VELMO_ARG_ADD(type_name, c_type)                                                   \
    VELMO_API c_type argAdd##type_name(const char *name, argsParse *pa, argInfo *arg,     \
                                       c_type *v, c_type d, const char *desc,             \
                                       const char *aliases, unsigned int flags)           \
    {                                                                                      \
        declare(pa, arg, name, TYPE_##type_name, v, desc, aliases, flags);                 \
        return d;                                                                          \
    }

VELMO_ARG_ADD(bool, bool)
VELMO_ARG_ADD(int, int)
VELMO_ARG_ADD(s8, s8)
VELMO_ARG_ADD(double, double)
VELMO_ARG_ADD(size_t, size_t)
VELMO_ARG_ADD(u8, u8)
VELMO_ARG_ADD(nanotime, nanotime)
VELMO_ARG_ADD(pcchar, pcchar)
VELMO_ARG_ADD(pvoid, pvoid)

#undef VELMO_ARG_ADD

VELMO_API pcchar argAddFallback(argsParse *a, argInfo *ai, pcchar *np, pcchar *vp)
{
    declare(a, ai, "*", TYPE_pcchar, vp, nullptr, nullptr, 0);
    ai->d.np = np;
    ai->is_sink = 1;
    return nullptr;
}

VELMO_API int argParse(argsParse *a, const char *args, size_t len, char delim)
{
    // The text may be a value of the earlier parse, inside the block that
    // parse owns: it is copied before that block is released.
    char *data = copyText(args, len);
    argFree(a);
    for (argInfo *arg = a->args; arg != nullptr; arg = arg->next) {
        arg->handled = 0;
        arg->pos = nullptr;
    }
    a->src = args;
    a->len = len;
    a->delim = delim;
    a->data = data;
    if (data == nullptr)
        return fail(a, "Could not allocate memory");

    ArgIter it;
    argIterInit(&it, a->data, len, delim);
    while (!argIterDone(&it)) {
        argIterNext(&it);
        if (parseItem(a, it) != 0)
            return -1;
    }
    for (argInfo *arg = a->args; arg != nullptr; arg = arg->next)
        if (arg->required && arg->handled == 0 && !arg->is_sink)
            return fail(a, "Required parameter %s missing", arg->name);
    return 0;
}

VELMO_API void argGetValues(argsParse *args, argInfo *a, void *dest, size_t count)
{
    const size_t width = widthOf(a->kind);
    if (count != 0)
        memset(dest, 0, count * width);
    const size_t n = count < a->handled ? count : a->handled;
    if (n == 0 || args->data == nullptr)
        return;
    // Only the items the parse gave to a: a declaration before it that
    // answers to the same name took the others.
    const bool check_owner = shadowed(args, a);
    const char *text = givenText(args);
    ArgIter it;
    argIterInit(&it, text, args->len, args->delim);
    for (size_t stored = 0; stored < n && !argIterDone(&it);) {
        argIterNext(&it);
        if (!matches(a, it.name, it.n_len) ||
            (check_owner && takenElsewhere(args, a, it.name, it.n_len)))
            continue;
        const char *name = args->data + (it.name - text);
        const char *tmp = args->data + (it.value - text);
        ArgPtr p;
        p.pv = static_cast<char *>(dest) + stored * width;
        // The one value that may not convert is the one that stopped a
        // failed parse: the last occurrence it matched. It stays cleared.
        if (!argConvert(static_cast<ArgType>(a->kind), &p, tmp, nullptr) && name != a->pos)
            assertReport("argConvert(a->kind, &p, tmp, NULL)", kUnit, __LINE__, "argGetValues",
                         nullptr);
        stored++;
    }
}

VELMO_API int argCount(argsParse *args)
{
    int count = 0;
    for (const argInfo *arg = args->args; arg != nullptr; arg = arg->next)
        count += arg->is_sink ? 0 : 1;
    return count;
}

VELMO_API const char *argError(argsParse *a) { return a->errbuf != nullptr ? a->errbuf : ""; }

VELMO_API void argFree(argsParse *a)
{
    gsFree(a->data);
    a->data = nullptr;
    freeMessage(a);
}

}  // extern "C"
