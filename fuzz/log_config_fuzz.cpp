// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: the four log configuration strings, in any order and
// number, over the fixture tables. The input is split at zero bytes; the
// first byte of each piece picks the string (message levels, sanity levels,
// log files, decorations) and the length of the error buffer, the rest is
// the string. File names stay inside a scratch directory that is the
// working directory: a log-files string with a slash is passed over.
//
// Invariants: each result is 0 or -1; the error buffer is terminated within
// its length and nothing is written past it; levels stay in their ranges
// and decoration words within the defined bits; and once every module is
// routed back to standard error, the process holds the descriptors it held
// before the input, and the scratch directory is emptied again.

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "log_fixture.h"

extern "C" void _log_add_logger(logger *log);

namespace {

constexpr char kSentinel = '\x5a';
constexpr size_t kGuard = 16;

std::string scratch;

int openDescriptors()
{
    int n = 0;
    DIR *dir = opendir("/proc/self/fd");
    check(dir != nullptr);
    while (readdir(dir) != nullptr)
        n++;
    closedir(dir);
    return n;
}

void emptyScratch()
{
    DIR *dir = opendir(".");
    check(dir != nullptr);
    while (dirent *e = readdir(dir)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            unlink(e->d_name);
    }
    closedir(dir);
}

void checkTable(logger &l)
{
    for (u8 i = 0; i < l.num_loggers; i++) {
        const s4 level = *l.loggers[i].pMsgLevel;
        const s4 sanity = *l.loggers[i].pSanityLevel;
        check(level >= MSG_QUIET && level < MSG_MAX);
        check(sanity >= SANITY_NONE && sanity < SANITY_MAX);
        check((_log_get_decorations(&l, static_cast<int>(i)) & ~DECORATION_ALL_DEFINED) == 0);
    }
}

int applyPiece(int which, const std::string &text, char *errbuf, size_t errlen)
{
    switch (which) {
    case 0: return logParseMsgLevelsEx(text.c_str(), errbuf, errlen, nullptr);
    case 1: return logParseSanityLevelsEx(text.c_str(), errbuf, errlen, nullptr);
    case 2: return logParseLogFilesEx(text.c_str(), errbuf, errlen, nullptr);
    default: return logParseLogDecorations(text.c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char pattern[] = "/tmp/velmo-log-config-fuzz-XXXXXX";
    check(mkdtemp(pattern) != nullptr);
    scratch = pattern;
    check(chdir(pattern) == 0);
    _log_add_logger(&older);
    _log_add_logger(&newer);
    _log_add_logger(&later);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u1 *data, size_t size)
{
    const int descriptors = openDescriptors();
    size_t start = 0;
    for (int pieces = 0; start < size && pieces < 8; pieces++) {
        const u1 *zero = static_cast<const u1 *>(memchr(data + start, 0, size - start));
        const size_t end = zero != nullptr ? static_cast<size_t>(zero - data) : size;
        if (end > start) {
            const u1 head = data[start];
            const std::string text(reinterpret_cast<const char *>(data) + start + 1, end - start - 1);
            const int which = head & 3;
            if (which != 2 || text.find('/') == std::string::npos) {
                const size_t errlen = head >> 2;  // 0 to 63
                std::vector<char> errbuf(errlen + kGuard, kSentinel);
                const int result = applyPiece(which, text, errbuf.data(), errlen);
                check(result == 0 || result == -1);
                for (size_t i = errlen; i < errbuf.size(); i++)
                    check(errbuf[i] == kSentinel);
                if (errlen > 0 && errbuf[0] != kSentinel)
                    check(memchr(errbuf.data(), '\0', errlen) != nullptr);
            }
        }
        start = end + 1;
    }
    for (logger *l : {&older, &newer, &later})
        checkTable(*l);

    check(logParseLogFilesEx("stderr", nullptr, 0, nullptr) == 0);
    for (logger *l : {&older, &newer, &later})
        for (u8 i = 0; i < l->num_loggers; i++)
            check(l->loggers[i].out == stderr);
    check(openDescriptors() == descriptors);
    emptyScratch();
    logResetMsgLevels();
    logResetSanityLevels();
    return 0;
}
