// SPDX-License-Identifier: Apache-2.0
// Loading, lookup and unloading of shared libraries through the dynamic
// loader, and the path of the object that holds an address.

#include <dlfcn.h>
#include <limits.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "osal_internal.h"
#include "stringutil_pd.h"

namespace {

// The error text handed back to callers: at most 255 characters.
constexpr size_t kErrorTextSize = 256;

struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

// dlopen with lazy binding and local symbols. errno is cleared first so
// that what it holds afterwards is the reason of this load, not a stale
// value from earlier work of the thread.
void *openLibrary(const char *file)
{
    errno = 0;
    return dlopen(file, RTLD_LAZY);
}

// The error number of the failed load. glibc's dlopen gives the caller's
// errno back unchanged and keeps the number with its message; dlerror
// then stores it in errno. 0 when the failure had no system reason (a file
// that is no library, for one).
int loadError()
{
    if (errno == 0)
        (void)dlerror();
    return errno;
}

// The loader looks for a bare name beside the library that calls dlopen.
// When a run-time interposes dlopen (a sanitizer's, for one), that caller
// is the interposer, not this library, and the file beside this library is
// missed: then it is opened by its path.
void *openBesideThisLibrary(const char *file)
{
    char path[PATH_MAX];
    if (sharedLibGetDLLPath(path, sizeof path, reinterpret_cast<const void *>(&sharedlibLoad)) !=
        OSAL_OK)
        return nullptr;
    char *slash = strrchr(path, '/');
    if (slash == nullptr || static_cast<size_t>(slash + 1 - path) + strlen(file) >= sizeof path)
        return nullptr;
    memcpy(slash + 1, file, strlen(file) + 1);
    void *handle = dlopen(path, RTLD_LAZY);
    if (handle == nullptr)
        (void)dlerror();  // the first failure names the reason
    return handle;
}

void *load(const char *name, char *err_buf, size_t err_buflen)
{
    char localerrstr[kErrorTextSize] = {};
    void *handle = nullptr;
    int error = 0;

    // A bare name is mapped in a buffer sized by the name, so on the heap:
    // a long name must not grow the stack.
    HeapText mapped;
    const char *file = name;
    if (!sharedlibIsDecoratedName(name)) {
        const size_t len = strlen(name) + 7;
        mapped.reset(static_cast<char *>(std::malloc(len)));
        if (char *buf = mapped.get())
            OSAL_ASSERT(sharedlibMapLibraryName(name, buf, len) == OSAL_OK);
        file = mapped.get();
    }
    if (file == nullptr) {
        error = ENOMEM;
    } else if ((handle = openLibrary(file)) == nullptr) {
        error = loadError();
        if (strchr(file, '/') == nullptr)
            handle = openBesideThisLibrary(file);
    }

    if (handle != nullptr) {
        LOG_MSG(DBG_OSAL, MSG_DEBUG, "Loaded native library: %s\n", name);
        return handle;
    }
    if (error != 0)
        osGetErrorString(error, localerrstr, sizeof localerrstr);
    LOG_MSG(DBG_OSAL, MSG_DEBUG, "Failed to load native library: %s: %s\n",
            name, localerrstr);
    if (err_buf != nullptr)
        velmo_util_strncpy(err_buf, localerrstr, err_buflen);
    errno = error;
    return nullptr;
}

}  // namespace

extern "C" {

VELMO_API void *sharedlibLoad(const char *name, char *err_buf,
                              size_t err_buflen)
{
    return load(name, err_buf, err_buflen);
}

VELMO_API void *sharedlibLoadEx(const char *name, char *err_buf,
                                size_t err_buflen)
{
    return load(name, err_buf, err_buflen);
}

VELMO_API void *sharedlibSystemLoad(const char *name, char *err_buf,
                                    size_t err_buflen)
{
    return load(name, err_buf, err_buflen);
}

VELMO_API void *sharedlibFindEntry(void *handle, const char *name)
{
    // A null handle would be RTLD_DEFAULT, the whole process.
    return handle != nullptr ? dlsym(handle, name) : nullptr;
}

VELMO_API void sharedlibUnload(void *handle)
{
    if (handle != nullptr)
        (void)dlclose(handle);
}

VELMO_API osalError sharedLibGetDLLPath(char *buf, size_t size,
                                        const void *member)
{
    if (size < PATH_MAX)
        return OSAL_ERROR;
    Dl_info info;
    if (dladdr(member, &info) == 0 || info.dli_fname == nullptr)
        return OSAL_ERROR;
    return realpath(info.dli_fname, buf) != nullptr ? OSAL_OK : OSAL_ERROR;
}

}  // extern "C"
