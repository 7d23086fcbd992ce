// SPDX-License-Identifier: Apache-2.0
// Operating-system identification: the distribution release, kernel and
// machine type as one text, and the id of the physical host.

#include <sys/utsname.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "osal_baremetal.h"
#include "sysinfo_internal.h"

using velmo::sysinfo::openSystemFile;

static_assert(std::is_same_v<osalPhysicalMachineIdFunction, baremetal::GetPhysicalMachineIdFn>);

extern "C" {
VELMO_API osalPhysicalMachineIdFunction bm_get_physical_machine_id = nullptr;
}

namespace {

// The distribution release files, in the order they are tried.
constexpr const char *kReleaseFiles[] = {
    "/etc/redflag-release", "/etc/redhat-release", "/etc/SuSE-release",
    "/etc/debian_version", "/etc/UnitedLinux-release",
};

// A text being built in a caller's buffer: every append is cut to the room
// left, and the text stays terminated. A buffer of 0 bytes takes nothing.
class BoundedText {
public:
    BoundedText(char *buf, size_t len) : buf_(buf), len_(len)
    {
        if (len_ > 0)
            buf_[0] = '\0';
    }

    void append(const char *text)
    {
        if (len_ == 0)
            return;
        const size_t room = len_ - 1 - pos_;
        const size_t n = std::min(strlen(text), room);
        memcpy(buf_ + pos_, text, n);
        pos_ += n;
        buf_[pos_] = '\0';
    }

    // Appends the contents of the file at path; false when it cannot be
    // opened. An empty file counts as found.
    bool appendFile(const char *path)
    {
        FILE *file = openSystemFile(path);
        if (file == nullptr)
            return false;
        char line[256];
        while (!full() && fgets(line, sizeof line, file) != nullptr)
            append(line);
        fclose(file);
        return true;
    }

    void dropTrailingNewline()
    {
        if (pos_ > 0 && buf_[pos_ - 1] == '\n')
            buf_[--pos_] = '\0';
    }

private:
    bool full() const { return len_ == 0 || pos_ == len_ - 1; }

    char *buf_;
    size_t len_;
    size_t pos_ = 0;
};

std::atomic<bool> bm_inited{false};

osalPhysicalMachineIdFunction bareMetalMachineId()
{
    if (!bm_inited.load(std::memory_order_acquire)) {
        __atomic_store_n(&bm_get_physical_machine_id,
                         reinterpret_cast<osalPhysicalMachineIdFunction>(
                             baremetal::lookup(baremetal::kGetPhysicalMachineId)),
                         __ATOMIC_RELAXED);
        bm_inited.store(true, std::memory_order_release);
    }
    return __atomic_load_n(&bm_get_physical_machine_id, __ATOMIC_RELAXED);
}

}  // namespace

extern "C" {

VELMO_API osalError osGetVersionString(char *buf, size_t len)
{
    BoundedText text(buf, len);
    bool release = false;
    for (const char *path : kReleaseFiles)
        if ((release = text.appendFile(path)))
            break;
    if (!release)
        text.append("Unknown linux release\n");
    if (!text.appendFile("/proc/version"))
        text.append("Unknown kernel version");
    text.dropTrailingNewline();
    struct utsname names;
    if (uname(&names) == 0) {
        text.append(" (");
        text.append(names.machine);
        text.append(")");
    }
    return OSAL_OK;
}

VELMO_API osalError osGetPhysicalMachineID(char *buf, size_t *bufLen)
{
    if (osalPhysicalMachineIdFunction fn = bareMetalMachineId())
        return fn(buf, bufLen) == 0 ? OSAL_OK : OSAL_ERROR;
    if (bufLen == nullptr || (buf == nullptr && *bufLen != 0))
        return OSAL_BAD_ARGUMENT;

    FILE *file = openSystemFile("/sys/hypervisor/host_uuid");
    if (file == nullptr)
        return OSAL_ERROR;
    // The size needed: the file's bytes, whose final newline makes room for
    // the terminator; an id without one needs a byte more.
    size_t n = 0;
    int last = '\n';
    for (int c; (c = fgetc(file)) != EOF; last = c)
        n++;
    if (last != '\n')
        n++;
    rewind(file);

    const size_t size = *bufLen;
    if (size >= n && size > 0) {
        if (fgets(buf, static_cast<int>(std::min<size_t>(size, INT32_MAX)), file) == nullptr) {
            fclose(file);
            return OSAL_ERROR;
        }
        const size_t got = strlen(buf);
        if (got > 0 && buf[got - 1] == '\n')
            buf[got - 1] = '\0';
    }
    *bufLen = n;
    fclose(file);
    return OSAL_OK;
}

}  // extern "C"
