// SPDX-License-Identifier: Apache-2.0
// The rules of the list walk written out plainly over a std::string, for
// tests and fuzz targets to compare the in-place walk with.
#ifndef VELMO_TEST_ARGITER_REFERENCE_H
#define VELMO_TEST_ARGITER_REFERENCE_H

#include <string>
#include <utility>
#include <vector>

using ArgItems = std::vector<std::pair<std::string, std::string>>;

inline ArgItems referenceWalk(const std::string &text, char delim)
{
    const size_t n = text.size();
    const auto nextDelim = [&](size_t from) {
        const size_t d = text.find(delim, from);
        return d == std::string::npos ? n : d;
    };
    ArgItems items;
    size_t pos = 0;
    while (pos < n && text[pos] == delim)
        pos++;
    while (pos < n) {
        size_t d = nextDelim(pos);
        const size_t eq = text.find('=', pos);
        // An = that is the delimiter itself separates items.
        if (eq == std::string::npos || eq >= d) {
            items.emplace_back(text.substr(pos, d - pos), "");
        } else {
            size_t from = eq + 1, to = d;
            if (from < n && (text[from] == '"' || text[from] == '\'')) {
                const char quote = text[from];
                to = n;
                for (size_t k = from + 1; k < n; k++) {
                    if (text[k] == quote && text[k - 1] != '\\') {
                        to = k;
                        break;
                    }
                }
                from++;
                d = to < n ? nextDelim(to) : n;
            }
            items.emplace_back(text.substr(pos, eq - pos), text.substr(from, to - from));
        }
        pos = d;
        while (pos < n && text[pos] == delim)
            pos++;
    }
    return items;
}

#endif  // VELMO_TEST_ARGITER_REFERENCE_H
