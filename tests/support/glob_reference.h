// SPDX-License-Identifier: Apache-2.0
// Glob matching written out as the textbook table, for tests and fuzz
// targets to compare the matcher with: a star matches any run of bytes,
// every other byte itself. Also the joining of strings with separators
// that the multi-string forms match against.
#ifndef VELMO_TEST_GLOB_REFERENCE_H
#define VELMO_TEST_GLOB_REFERENCE_H

#include <string>
#include <string_view>
#include <vector>

// Whether pattern p matches the whole text t: row i of the table says which
// prefixes of t the first i bytes of p match.
inline bool globReferenceMatch(std::string_view p, std::string_view t)
{
    std::vector<char> row(t.size() + 1, 0), next(t.size() + 1);
    row[0] = 1;
    for (char c : p) {
        if (c == '*') {
            char any = 0;
            for (size_t j = 0; j <= t.size(); j++)
                next[j] = any = any || row[j];
        } else {
            next[0] = 0;
            for (size_t j = 1; j <= t.size(); j++)
                next[j] = row[j - 1] && t[j - 1] == c;
        }
        row.swap(next);
    }
    return row[t.size()];
}

// The strings joined with the separator bytes between them (0: none).
inline std::string globReferenceJoin(const std::vector<std::string> &strs,
                                     const std::vector<char> &separators)
{
    std::string joined;
    for (size_t i = 0; i < strs.size(); i++) {
        if (i > 0 && separators[i - 1] != 0)
            joined += separators[i - 1];
        joined += strs[i];
    }
    return joined;
}

#endif  // VELMO_TEST_GLOB_REFERENCE_H
