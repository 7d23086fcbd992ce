// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: every reader of strparse.h on any text (copied into a
// buffer of exactly its size with its terminator). The integer and time
// readers agree with the 128-bit reference: on success the value equals
// the reference's and lies in the type's range; on failure the message is
// the reference's and the output is untouched. The floating-point reader
// gives a finite value or leaves its output alone, and strToBool succeeds
// exactly on its words.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "fuzz_check.h"
#include "strparse.h"
#include "strparse_reference.h"

namespace {

template <typename T>
void compare(const char *text, bool (*read)(const char *, T *, const char **),
             const ReferenceResult &want)
{
    T out;
    memset(static_cast<void *>(&out), 0xa5, sizeof out);
    const T sentinel = out;
    const char *error = nullptr;
    const bool ok = read(text, &out, &error);
    check(ok == (want.error == nullptr));
    if (ok) {
        check(error == nullptr);
        check(static_cast<i128>(out) == want.value);
    } else {
        check(error != nullptr && strcmp(error, want.error) == 0);
        check(memcmp(&out, &sentinel, sizeof out) == 0);
    }
}

bool readAddress(const char *text, u8 *value, const char **error)
{
    void *p;
    if (!strToSuffixAddress(text, &p, error))
        return false;
    *value = reinterpret_cast<u8>(p);
    return true;
}

bool isBoolWord(const char *t)
{
    for (const char *w : {"", "1", "0"})
        if (strcmp(t, w) == 0)
            return true;
    for (const char *w : {"true", "on", "false", "off"})
        if (strcasecmp(t, w) == 0)
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u1 *data, size_t size)
{
    auto copy = std::make_unique<char[]>(size + 1);
    memcpy(copy.get(), data, size);
    copy[size] = '\0';
    const char *text = copy.get();

    compare<size_t>(text, strToSuffixSize, referenceInteger(text, kSizeRules));
    compare<u8>(text, strToSuffixULong, referenceInteger(text, kULongRules));
    compare<u4>(text, strToSuffixUInt, referenceInteger(text, kUIntRules));
    compare<s8>(text, strToSuffixLong, referenceInteger(text, kLongRules));
    compare<int>(text, strToSuffixInt, referenceInteger(text, kIntRules));
    compare<u8>(text, readAddress, referenceInteger(text, kAddressRules));
    compare<nanotime>(text, strToSuffixNanoTime, referenceNanoTime(text));

    double d = 77.0;
    const char *error = nullptr;
    if (strToSuffixDouble(text, &d, &error))
        check(std::isfinite(d) && error == nullptr);
    else
        check(d == 77.0 && error != nullptr);

    bool b = false;
    check(strToBool(text, &b, nullptr) == isBoolWord(text));
    return 0;
}
