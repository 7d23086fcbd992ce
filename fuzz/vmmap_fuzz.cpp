// SPDX-License-Identifier: Apache-2.0
// The memory-map line parser on any text: it never reads outside a line or
// the text, every name it gives lies inside the text and is terminated
// there, and the walk moves forward through lines only. The order check
// of a fresh text reads nothing outside it either, and agrees with the
// walk: a text it passes is walked in ascending entries without overlap,
// and one it fails, walked without the permissions (which parses the same
// lines), shows the fault.

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "sysinfo_internal.h"
#include "vmemory_internal.h"

// The parser built alone: the rest of the subsystem stood in for.
extern "C" void vmmiReportError(const char *, const char *, s4, const char *, ...) {}
VELMO_HIDDEN char *read_procfile_fully(const char *, char *, size_t, size_t *) { return nullptr; }
namespace velmo::sysinfo {
VELMO_HIDDEN const char *systemRoot = "";
VELMO_HIDDEN bool systemPath(char (&)[PATH_MAX], const char *) { return false; }
}  // namespace velmo::sysinfo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses whether the permissions are asked for.
    const bool withPermissions = data[0] & 1;
    std::vector<char> text(data + 1, data + size);
    text.push_back('\0');
    const size_t len = text.size() - 1;
    size_t lines = 1;
    for (size_t i = 0; i < len; i++)
        lines += text[i] == '\n';
    auto iter = std::make_unique<mapiter>();
    velmo::vmm::mapiteriInitText(iter.get(), text.data(), len);
    char *const begin = text.data();
    char *const end = begin + len;
    const bool ascends = velmo::vmm::mapTextAscends(begin, end);
    bool walkAscends = true;
    uintptr_t floor = 0;
    velmo::vmm::MapLine line;
    size_t parsed = 0;
    char *previous = begin;
    while (velmo::vmm::nextMapLine(iter.get(), &line, withPermissions)) {
        parsed++;
        check(parsed <= lines);
        walkAscends = walkAscends && line.start >= floor && line.end > line.start;
        floor = line.end;
        check(line.prot >= 0 && line.prot <= 7);
        if (line.name != nullptr) {
            check(line.name >= previous && line.name < end);
            check(memchr(line.name, '\0', end - line.name + 1) != nullptr);
            check(*line.name != '\0');
        }
        check(iter->tmp == nullptr || (iter->tmp > previous && iter->tmp <= end));
        if (iter->tmp == nullptr)
            break;
        previous = iter->tmp;
    }
    // At the end, or stuck on a line that cannot be parsed: it stays so.
    check(!velmo::vmm::nextMapLine(iter.get(), &line, withPermissions));
    check(!ascends || walkAscends);
    check(withPermissions || ascends == walkAscends);
    return 0;
}
