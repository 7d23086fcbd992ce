// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: the glob matcher, in its one-string, array and list
// forms, agrees with the reference table on any pattern and any split of a
// text into strings and separators; a pattern set made of the pattern text
// decides as its patterns, tried in order by the reference, do.
//
// Input: one byte choosing the number of strings (1 to 4), three separator
// bytes, then the pattern and the strings, each ended by a 0 byte.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "glob_reference.h"
#include "globmatch.h"
#include "osal_msmalloc.h"

// The set's block comes from the system allocator here.
extern "C" void *gsMalloc(size_t size) { return malloc(size); }
extern "C" void gsFree(void *ptr) { free(ptr); }

namespace {

// The verdict of the set text, split and tried by the reference.
MatchType referenceSetMatch(const patternset &ps, const std::string &text)
{
    for (u4 i = 0; i < ps.num_patterns; i++)
        if (globReferenceMatch(ps.patterns[i].str, text))
            return ps.patterns[i].type;
    return NOMATCH;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size < 4)
        return 0;
    const size_t n = 1 + data[0] % 4;
    const std::vector<char> separators(data + 1, data + 1 + (n - 1));
    std::vector<std::string> pieces(1 + n);
    size_t piece = 0;
    for (size_t i = 4; i < size && piece < pieces.size(); i++) {
        if (data[i] == 0)
            piece++;
        else
            pieces[piece] += static_cast<char>(data[i]);
    }
    const std::string &pattern = pieces[0];
    const std::vector<std::string> strs(pieces.begin() + 1, pieces.end());
    const std::string joined = globReferenceJoin(strs, separators);
    const bool expected = globReferenceMatch(pattern, joined);

    check(globMatch(pattern.c_str(), joined.c_str()) == expected);
    std::vector<const char *> v;
    for (const auto &s : strs)
        v.push_back(s.c_str());
    check(globMatchArray(pattern.c_str(), v.data(), static_cast<u4>(n), separators.data()) ==
          expected);
    const auto str = [&](size_t i) { return i < n ? v[i] : "never read"; };
    const auto sep = [&](size_t i) { return i + 1 < n ? separators[i] : 0; };
    check(globMatchList(pattern.c_str(), static_cast<u4>(n), str(0), sep(0), str(1), sep(1),
                        str(2), sep(2), str(3), sep(3)) == expected);

    patternset ps;
    check(patternSetCreate(&ps, pattern.c_str()) == 0);
    check((ps.num_patterns == 0) == pattern.empty());
    const MatchType verdict = referenceSetMatch(ps, joined);
    check(patternSetMatch(&ps, joined.c_str()) == verdict);
    check(patternSetMatchArray(&ps, v.data(), static_cast<u4>(n), separators.data()) == verdict);
    patternSetFree(&ps);
    return 0;
}
