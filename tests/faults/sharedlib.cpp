// SPDX-License-Identifier: Apache-2.0
// Shared libraries under failing system calls and allocations: a bare name
// that is already loaded (libvelutil), a library loaded afresh by its path,
// entry lookups, a bare name that names no library, unloading, and the
// path of the library that holds an address.
//
// A failed load returns null, leaves the system's text for the reason in
// the caller's buffer and the reason itself in the last error, and logs
// "Failed to load native library" at the debug level of module osal;
// nothing stays loaded. A failed allocation of the loader's own is such a
// failure, with ENOMEM. A failed path query returns OSAL_ERROR with the
// reason in the last error.

#include <dlfcn.h>

#include <climits>
#include <cstring>
#include <string>

#include "scenario.h"

namespace {

using fault::Outcome;

constexpr size_t kErrorText = 256;

struct Load {
    void *handle = nullptr;
    char text[kErrorText] = "untouched";
};

using LoadFn = void *(*)(const char *, char *, size_t);

// The failure of a load: null, the failed call's reason as text and last
// error, and the debug line naming the library as the caller did.
void expectFailedLoad(const Load &l, const char *name, int reason, const Outcome &o)
{
    o.expect(l.handle == nullptr, "a failed load returned a handle");
    o.expect(o.error == reason, "the last error is %d, not %d", o.error, reason);
    o.expect(std::string(l.text) == strerror(reason), "the error text is \"%s\", not \"%s\"",
             l.text, strerror(reason));
    o.expectLogged(std::string("Failed to load native library: ") + name + ": " + l.text);
}

Load load(const char *step, LoadFn fn, const char *name, void *expected)
{
    return fault::attempt(step,
        [&] {
            Load l;
            l.handle = fn(name, l.text, sizeof l.text);
            return l;
        },
        [&](const Load &l) {
            return l.handle != nullptr && strcmp(l.text, "untouched") == 0 &&
                   (expected == nullptr || l.handle == expected);
        },
        [&](const Load &l, const Outcome &o) { expectFailedLoad(l, name, fault::faultError(), o); });
}

bool loaded(const char *path)
{
    void *h = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (h != nullptr)
        dlclose(h);
    return h != nullptr;
}

}  // namespace

int main(int, char **argv)
{
    fault::begin(argv[0]);
    char errbuf[128];
    if (logParseMsgLevelsEx("osal=debug", errbuf, sizeof errbuf, nullptr) != 0)
        fault::fail("setup", "cannot set the debug level (%s)", errbuf);

    char ownPath[PATH_MAX];
    fault::attempt("sharedLibGetDLLPath",
        [&] {
            return sharedLibGetDLLPath(ownPath, sizeof ownPath,
                                       reinterpret_cast<void *>(&sharedlibLoad));
        },
        [&](osalError e) { return e == OSAL_OK && ownPath[0] == '/' && loaded(ownPath); },
        [&](osalError e, const Outcome &o) {
            o.expect(e == OSAL_ERROR, "a failed path query returned %d", e);
            o.expectInjectedError();
        });

    // A bare name: mapped to libvelutil.so and found beside libvelosal,
    // where it is already loaded.
    void *util = dlopen("libvelutil.so", RTLD_LAZY | RTLD_NOLOAD);
    if (util == nullptr)
        fault::fail("setup", "libvelutil is not loaded");
    Load bare = load("sharedlibLoad velutil", sharedlibLoad, "velutil", util);
    fault::attempt("sharedlibFindEntry",
        [&] { return sharedlibFindEntry(bare.handle, "logParseMsgLevelsEx"); },
        [&](void *p) { return p == dlsym(util, "logParseMsgLevelsEx"); },
        [&](void *p, const Outcome &o) { o.expect(p == nullptr, "a failed lookup gave %p", p); });
    fault::attempt("sharedlibFindEntry missing",
        [&] { return sharedlibFindEntry(bare.handle, "velmo_no_such_entry"); },
        [&](void *p) { return p == nullptr; },
        [&](void *p, const Outcome &o) { o.expect(false, "a missing entry gave %p", p); });
    sharedlibUnload(bare.handle);
    dlclose(util);

    // A library loaded afresh, by its path: every allocation of the loader
    // can fail it.
    Load fresh = load("sharedlibLoadEx plugin", sharedlibLoadEx, VELMO_FAULT_PLUGIN, nullptr);
    auto answer = reinterpret_cast<int (*)()>(fault::attempt("sharedlibFindEntry plugin",
        [&] { return sharedlibFindEntry(fresh.handle, "velmo_fault_plugin_answer"); },
        [&](void *p) { return p != nullptr; },
        [&](void *p, const Outcome &o) { o.expect(p == nullptr, "a failed lookup gave %p", p); }));
    if (answer() != 42)
        fault::fail("plugin", "the plugin's entry answers %d", answer());
    fault::perform("sharedlibUnload plugin", [&] { sharedlibUnload(fresh.handle); },
        [&](const Outcome &o) {
            o.expect(!loaded(VELMO_FAULT_PLUGIN), "the plugin is still loaded after its unload");
        });

    // A bare name that names no library: the reason is ENOENT, unless an
    // injected fault came first.
    constexpr const char *kAbsent = "velmo-no-such-library";
    fault::attempt("sharedlibSystemLoad absent",
        [&] {
            Load l;
            l.handle = sharedlibSystemLoad(kAbsent, l.text, sizeof l.text);
            return l;
        },
        [&](const Load &l) { return l.handle == nullptr && std::string(l.text) == strerror(ENOENT); },
        [&](const Load &l, const Outcome &o) { expectFailedLoad(l, kAbsent, fault::faultError(), o); });
    return fault::finish();
}
