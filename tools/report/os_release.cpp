// SPDX-License-Identifier: Apache-2.0
// The distribution's name from its os-release file.

#include "os_release.h"

#include <fstream>
#include <sstream>

namespace velmo::report {
namespace {

// A value as the file writes it, without its quotes and escapes.
std::string unquote(const std::string &raw)
{
    // Single quotes keep everything between them literally; only a double-quoted value goes
    // through the escape loop below. The size test stops a lone quote from serving as both ends.
    if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'')
        return raw.substr(1, raw.size() - 2);
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"')
        return raw;
    std::string value;
    for (size_t i = 1; i + 1 < raw.size(); i++) {
        // The backslash is dropped and the character after it kept, so "a\"b" yields a"b. A
        // backslash directly before the closing quote has nothing to escape and stays.
        if (raw[i] == '\\' && i + 2 < raw.size())
            i++;
        value += raw[i];
    }
    return value;
}

// The value of key in text, or empty.
std::string valueOf(const std::string &text, const std::string &key)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Otherwise the closing quote of a CRLF line would not be its last character, and unquote
        // would leave the quotes on.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The '=' must follow the key at once, so VERSION does not match VERSION_ID=. The first
        // match wins.
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
            line[key.size()] == '=')
            return unquote(line.substr(key.size() + 1));
    }
    return "";
}

}  // namespace

std::string distributionName(const std::string &osRelease)
{
    const std::string pretty = valueOf(osRelease, "PRETTY_NAME");
    if (!pretty.empty())
        return pretty;
    const std::string name = valueOf(osRelease, "NAME");
    const std::string version = valueOf(osRelease, "VERSION");
    return name.empty() || version.empty() ? name : name + " " + version;
}

std::string readOsRelease()
{
    for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        // The first file that opens is the answer, even if it is empty.
        if (file) {
            std::ostringstream text;
            text << file.rdbuf();
            return text.str();
        }
    }
    return "";
}

}  // namespace velmo::report
