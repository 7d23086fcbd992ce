// SPDX-License-Identifier: Apache-2.0
// The process memory map: /proc/self/maps read whole into a snapshot and
// walked line by line, and the protection of a range found from it.
//
// Each line is parsed within its own bounds: the line end is found first
// and no field is ever taken from the next line, so a walk costs time in
// proportion to the text, whatever its length.
//
// The kernel writes the map a page of text at a time and lets the address
// space change between two pages, so while other threads map and unmap, a
// text may list a mapping that overlaps the one before, or out of order.
// A text whose entries do not ascend without overlap is read again, up to
// kMapReadTries times in all; the last one read is kept as it is.

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "sysinfo_internal.h"
#include "vmemory_internal.h"

namespace {

constexpr const char *kUnit = "src/osal/os/linux/vmemory_map_linux";

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value of each byte as a digit of base 16, or -1: one load per digit.
struct HexDigits {
    signed char value[256];
};

constexpr HexDigits makeHexDigits()
{
    HexDigits digits{};
    for (int c = 0; c < 256; c++) {
        if (c >= '0' && c <= '9')
            digits.value[c] = static_cast<signed char>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digits.value[c] = static_cast<signed char>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digits.value[c] = static_cast<signed char>(c - 'A' + 10);
        else
            digits.value[c] = -1;
    }
    return digits;
}

constexpr HexDigits kHexDigits = makeHexDigits();

int hexDigit(char c) { return kHexDigits.value[static_cast<unsigned char>(c)]; }

// A cursor over one line [pos, end).
struct LineScan {
    const char *pos;
    const char *end;

    void skipSpaces()
    {
        while (pos < end && isSpace(*pos))
            pos++;
    }
    // One word: the run of characters up to the next white space.
    bool word(const char **start, const char **stop)
    {
        skipSpaces();
        *start = pos;
        while (pos < end && !isSpace(*pos))
            pos++;
        *stop = pos;
        return *start < *stop;
    }
    // A number in base 16 or 10 with at least one digit; false on none or
    // when it does not fit in 64 bits.
    bool number(unsigned base, u8 *value)
    {
        const char *first = pos;
        u8 v = 0;
        for (; pos < end; pos++) {
            const int d = base == 16 ? hexDigit(*pos)
                                     : (*pos >= '0' && *pos <= '9' ? *pos - '0' : -1);
            if (d < 0)
                break;
            if (base == 16) {
                if (v >> 60 != 0)
                    return false;
                v = v << 4 | static_cast<u8>(d);
            } else if (__builtin_mul_overflow(v, u8{base}, &v) ||
                       __builtin_add_overflow(v, u8(d), &v)) {
                return false;
            }
        }
        *value = v;
        return pos > first;
    }
    bool literal(char c)
    {
        if (pos < end && *pos == c) {
            pos++;
            return true;
        }
        return false;
    }
};

s4 protectionOf(const char *perm, const char *stop)
{
    const size_t n = static_cast<size_t>(stop - perm);
    s4 prot = 0;
    if (n > 0 && perm[0] == 'r')
        prot |= 1;
    if (n > 1 && perm[1] == 'w')
        prot |= 2;
    if (n > 2 && perm[2] == 'x')
        prot |= 4;
    return prot;
}

// The fields after the permissions, as far as they are there: offset,
// device and inode. A missing or malformed field leaves it and the ones
// after it at their defaults.
void scanFileFields(LineScan scan, velmo::vmm::MapLine *line)
{
    u8 offset, major, minor, inode;
    scan.skipSpaces();
    if (!scan.number(16, &offset))
        return;
    line->offset = offset;
    scan.skipSpaces();
    if (!scan.number(16, &major) || !scan.literal(':') || !scan.number(16, &minor))
        return;
    line->devMajor = major;
    line->devMinor = minor;
    scan.skipSpaces();
    if (scan.number(10, &inode))
        line->inode = inode;
}

// The name: the last blank-separated word of [start, stop), or null when
// the line ends in white space.
char *lastWord(char *start, char *stop)
{
    if (stop == start || isSpace(stop[-1]))
        return nullptr;
    char *word = stop;
    while (word > start && !isSpace(word[-1]))
        word--;
    return word;
}

// The addresses at the start of a line: "start-end" in hexadecimal.
bool scanRange(LineScan &scan, u8 *start, u8 *end)
{
    scan.skipSpaces();
    if (!scan.number(16, start) || !scan.literal('-'))
        return false;
    scan.skipSpaces();
    return scan.number(16, end);
}

}  // namespace

VELMO_HIDDEN char *(*vmmiReadMaps)(const char *path, char *sbuf, size_t size,
                                   size_t *plen) = read_procfile_fully;

namespace velmo::vmm {

bool mapTextAscends(const char *text, const char *end)
{
    u8 floor = 0;  // the end of the entry before
    for (const char *line = text; line < end && *line != '\0';) {
        const char *stop = line + strcspn(line, "\n");
        if (stop > end)
            stop = end;
        LineScan scan{line, stop};
        u8 start, last;
        if (!scanRange(scan, &start, &last))
            return true;  // the walk ends at this line
        if (start < floor || last <= start)
            return false;
        floor = last;
        if (stop == end || *stop != '\n')
            break;
        line = stop + 1;
    }
    return true;
}

void mapiteriInitText(mapiter *iter, char *text, size_t len)
{
    iter->data = text;
    iter->tmp = text;
    iter->end = text + len;
}

bool nextMapLine(mapiter *iter, MapLine *out, bool withPermissions)
{
    char *cursor = iter->tmp;
    if (cursor == nullptr || cursor >= iter->end || *cursor == '\0')
        return false;
    // The line ends at its newline, or where the text does (its terminator
    // is the first NUL).
    char *stop = cursor + strcspn(cursor, "\n");
    if (stop > iter->end)
        stop = iter->end;
    char *newline = stop < iter->end && *stop == '\n' ? stop : nullptr;

    MapLine line{};
    line.devMajor = line.devMinor = ~u8{0};
    LineScan scan{cursor, stop};
    u8 start, end;
    bool parsed = scanRange(scan, &start, &end);
    const char *perm = nullptr, *permStop = nullptr;
    if (parsed && !scan.word(&perm, &permStop) && withPermissions)
        parsed = false;
    if (!parsed) {
        errno = EINVAL;
        VMM_REPORT("mapiter_next2", kUnit);
        return false;
    }
    line.start = start;
    line.end = end;
    if (perm < permStop) {
        line.prot = protectionOf(perm, permStop);
        scanFileFields(scan, &line);
    }
    line.name = lastWord(cursor, stop);
    // The name ends where the line does; a last line without a newline is
    // already terminated by the text's end.
    if (newline != nullptr) {
        *newline = '\0';
        iter->tmp = newline + 1;
    } else {
        iter->tmp = nullptr;
    }
    *out = line;
    return true;
}

}  // namespace velmo::vmm

extern "C" {

VELMO_API bool mapiter_init(mapiter *iter)
{
    char path[PATH_MAX];
    if (!velmo::sysinfo::systemPath(path, "/proc/self/maps"))
        return false;
    for (int tries = 1;; tries++) {
        size_t len = 0;
        char *text = vmmiReadMaps(path, iter->buffer, sizeof iter->buffer, &len);
        if (text == nullptr)
            return false;
        text[len] = '\0';
        if (tries == velmo::vmm::kMapReadTries || velmo::vmm::mapTextAscends(text, text + len)) {
            velmo::vmm::mapiteriInitText(iter, text, len);
            return true;
        }
        if (text != iter->buffer)
            free(text);
    }
}

VELMO_API bool mapiter_next2(mapiter *iter, pages *ps, pages *pe, s4 *pprot, char **pname)
{
    if (pname != nullptr)
        *pname = nullptr;
    velmo::vmm::MapLine line;
    if (!velmo::vmm::nextMapLine(iter, &line, pprot != nullptr))
        return false;
    *ps = reinterpret_cast<pages>(line.start);
    *pe = reinterpret_cast<pages>(line.end);
    if (pprot != nullptr)
        *pprot = line.prot;
    if (pname != nullptr)
        *pname = line.name;
    return true;
}

VELMO_API bool mapiter_next(mapiter *iter, pages *ps, pages *pe)
{
    return mapiter_next2(iter, ps, pe, nullptr, nullptr);
}

VELMO_API void mapiter_destroy(mapiter *iter)
{
    if (iter->data != iter->buffer)
        free(iter->data);
    iter->data = nullptr;
    iter->tmp = nullptr;
    iter->end = nullptr;
}

VELMO_API VMMapIterP vmMapIterCreate(void)
{
    auto *iter = static_cast<VMMapIter *>(calloc(1, sizeof(VMMapIter)));
    if (iter == nullptr) {
        VMM_REPORT("vmMapIterCreate", kUnit);
        return nullptr;
    }
    if (!mapiter_init(&iter->base)) {
        free(iter);
        return nullptr;
    }
    return iter;
}

VELMO_API osalError vmMapIterNext(VMMapIterP iter)
{
    return mapiter_next2(&iter->base, &iter->start, &iter->end, &iter->prot, &iter->name)
               ? OSAL_OK
               : OSAL_ERROR;
}

VELMO_API pages vmMapIterGetStart(VMMapIterP iter) { return iter->start; }

VELMO_API pages vmMapIterGetEnd(VMMapIterP iter) { return iter->end; }

VELMO_API pflags vmMapIterGetFlags(VMMapIterP iter)
{
    pflags flags = 0;
    if (iter->prot & 1)
        flags |= VMF_READ;
    if (iter->prot & 2)
        flags |= VMF_WRITE;
    if (iter->prot & 4)
        flags |= VMF_EXECUTE;
    return flags;
}

VELMO_API const char *vmMapIterGetName(VMMapIterP iter) { return iter->name; }

VELMO_API void vmMapIterGet(VMMapIterP iter, pages *pstart, pages *pend, pflags *pprot,
                            const char **pname)
{
    if (pstart != nullptr)
        *pstart = iter->start;
    if (pend != nullptr)
        *pend = iter->end;
    if (pprot != nullptr)
        *pprot = vmMapIterGetFlags(iter);
    if (pname != nullptr)
        *pname = iter->name;
}

VELMO_API void vmMapIterDestroy(VMMapIterP iter)
{
    if (iter == nullptr)
        return;
    mapiter_destroy(&iter->base);
    free(iter);
}

VELMO_API s4 get_protection(pages p, size_t size)
{
    const uintptr_t first = reinterpret_cast<uintptr_t>(p);
    uintptr_t last;
    if (__builtin_add_overflow(first, size, &last))
        return -1;
    mapiter iter;
    if (!mapiter_init(&iter))
        return -1;
    s4 result = 0;
    velmo::vmm::MapLine line;
    while (velmo::vmm::nextMapLine(&iter, &line, true)) {
        if (last < line.start)
            break;
        if (first < line.start || first >= line.end)
            continue;
        result = last <= line.end ? line.prot : -1;
        break;
    }
    mapiter_destroy(&iter);
    return result;
}

}  // extern "C"
