// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: the list walk over text that is not terminated, with
// any delimiter and length. Items lie inside the text, the walk advances
// with every item and ends, the items are those of the plainly written
// rules, and argIterGetNext copies the same items.
//
// Input: the delimiter byte, a byte choosing how many of the remaining
// bytes make the list, then the bytes.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "argiter_reference.h"
#include "arguments.h"
#include "fuzz_support.h"


namespace {

ArgItems walk(const char *text, size_t len, char delim)
{
    const char *end = text + len;
    ArgIter it;
    argIterInit(&it, text, len, delim);
    ArgItems items;
    while (!argIterDone(&it)) {
        check(items.size() <= len && *it.args != delim);
        const char *before = it.args;
        argIterNext(&it);
        check(it.args > before && it.args <= end);
        check(it.name >= text && it.name + it.n_len <= end);
        check(it.value >= text && it.value + it.v_len <= end);
        items.emplace_back(std::string(it.name, it.n_len), std::string(it.value, it.v_len));
    }
    return items;
}

// The items as terminated copies show them: up to their first zero byte.
ArgItems asTerminated(ArgItems items)
{
    for (auto &[name, value] : items) {
        name = name.c_str();
        value = value.c_str();
    }
    return items;
}

ArgItems copies(const char *text, size_t len, char delim)
{
    ArgIter it;
    argIterInit(&it, text, len, delim);
    ArgItems items;
    char *name, *value;
    while (argIterGetNext(&it, &name, &value)) {
        items.emplace_back(name, value);
        free(name);
        free(value);
    }
    check(argIterDone(&it));
    return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u1 *data, size_t size)
{
    if (size < 2)
        return 0;
    const char delim = static_cast<char>(data[0]);
    const size_t len = data[1] % (size - 1);
    // Exactly len bytes: a read past the end is a heap overflow.
    auto text = std::make_unique<char[]>(len);
    memcpy(text.get(), data + 2, len);
    const ArgItems items = walk(text.get(), len, delim);
    check(items == referenceWalk(std::string(text.get(), len), delim));
    check(asTerminated(items) == copies(text.get(), len, delim));
    return 0;
}
