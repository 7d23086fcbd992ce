// SPDX-License-Identifier: Apache-2.0
// Whole-text matching against a POSIX extended regular expression, with
// "\d" for a digit, "\n" for a newline and "\]" for a bracket. (The
// library's own std::regex draws false uninitialised-use warnings from g++
// 12 in optimised sanitizer builds.)
#ifndef VELMO_TEST_TEXT_MATCH_H
#define VELMO_TEST_TEXT_MATCH_H

#include <regex.h>

#include <string>
#include <vector>

inline bool fullMatch(const std::string &text, const std::string &pattern,
                      std::vector<std::string> *groups = nullptr)
{
    std::string ere = "^";
    for (size_t i = 0; i < pattern.size(); i++) {
        if (pattern[i] == '\\' && i + 1 < pattern.size()) {
            const char c = pattern[++i];
            ere += c == 'd' ? std::string("[0-9]") : c == 'n' ? std::string("\n")
                             : c == ']' ? std::string("]") : std::string("\\") + c;
        } else {
            ere += pattern[i];
        }
    }
    ere += "$";
    regex_t re;
    if (regcomp(&re, ere.c_str(), REG_EXTENDED) != 0)
        return false;
    regmatch_t match[10];
    const bool ok = regexec(&re, text.c_str(), 10, match, 0) == 0;
    if (ok && groups != nullptr) {
        groups->clear();
        for (size_t g = 0; g <= re.re_nsub && g < 10; g++)
            groups->push_back(match[g].rm_so < 0 ? std::string()
                                                 : text.substr(match[g].rm_so, match[g].rm_eo - match[g].rm_so));
    }
    regfree(&re);
    return ok;
}

#endif  // VELMO_TEST_TEXT_MATCH_H
