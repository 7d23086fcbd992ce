// SPDX-License-Identifier: Apache-2.0
// The kernel's pool of 2 MiB huge pages, raised for a while by a test that
// needs huge pages and set back afterwards. Every test process on the
// machine that changes the pool takes one lock file first and holds it
// until it has restored the pool, so the tests that change it run one at
// a time.
#ifndef VELMO_TEST_HUGEPAGE_POOL_H
#define VELMO_TEST_HUGEPAGE_POOL_H

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace hugepage_pool {

constexpr const char *kPoolFile = "/proc/sys/vm/nr_hugepages";
// Every test process on the machine that changes the pool takes this lock
// first and holds it until it has restored the pool.
constexpr const char *kPoolLock = "/tmp/velmo-hugepage-pool.lock";

// A field of /proc/meminfo ("HugePages_Free"), or -1.
inline long meminfo(const char *field)
{
    std::ifstream in("/proc/meminfo");
    std::string name;
    long value;
    while (in >> name >> value) {
        if (name == std::string(field) + ":")
            return value;
        in.ignore(1 << 20, '\n');
    }
    return -1;
}

inline long readPool()
{
    long n = -1;
    std::ifstream(kPoolFile) >> n;
    return n;
}

inline bool writePool(long n)
{
    std::ofstream out(kPoolFile);
    out << n << "\n";
    out.flush();
    return static_cast<bool>(out);
}

// Raises the huge-page pool by pages for its lifetime, under the lock.
class Pool {
public:
    explicit Pool(long pages)
    {
        lockFd_ = open(kPoolLock, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lockFd_ < 0 || flock(lockFd_, LOCK_EX) != 0) {
            reason_ = std::string("cannot lock ") + kPoolLock + ": " + strerror(errno);
            return;
        }
        original_ = readPool();
        if (original_ < 0 || !writePool(original_ + pages)) {
            reason_ = "cannot raise the huge-page pool (" + std::string(strerror(errno)) + ")";
            return;
        }
        raised_ = true;
        if (meminfo("HugePages_Free") < pages)
            reason_ = "the kernel gives no huge pages (HugePages_Free " +
                      std::to_string(meminfo("HugePages_Free")) + " after raising the pool by " +
                      std::to_string(pages) + ")";
    }
    ~Pool()
    {
        if (raised_)
            writePool(original_);
        if (lockFd_ >= 0)
            close(lockFd_);
    }
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;
    // Empty when the pool is ready.
    const std::string &reason() const { return reason_; }

private:
    int lockFd_ = -1;
    long original_ = -1;
    bool raised_ = false;
    std::string reason_;
};

}  // namespace hugepage_pool

#endif  // VELMO_TEST_HUGEPAGE_POOL_H
