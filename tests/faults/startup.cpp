// SPDX-License-Identifier: Apache-2.0
// The load-time start-up of both libraries under failing system calls and
// allocations. The program is not linked against the libraries: it opens
// libvelosal (the copy whose start-up names each step on stderr) with the
// injector armed, so every call of the loader and of the start-up can
// fail: libvelosal's log bridge loading libvelutil, libvelutil's three
// initialisers, and the subsystems from processor identification to the
// performance counters.
//
// A start-up either completes, with every subsystem usable (a clock
// without its real-time library counts microseconds), or aborts the
// process where the libraries' start-up says it does, and only there:
//   - the stacked thread-local key or a key of the threads cannot be
//     made: abort, with nothing printed;
//   - the kernel's memory figures cannot be had: abort after
//     "vmmiInit: sysinfo failed with";
//   - the global mspace (when one is asked for) cannot be created: abort
//     after "Could not create global mspace";
//   - libvelutil cannot be loaded: abort after the system's text for the
//     reason of its load.
// A load the dynamic loader itself fails for want of memory fails as a
// whole and leaves nothing started; loading again then succeeds.

#include <dlfcn.h>
#include <signal.h>

#include <cstring>
#include <string>

#include "osal_msmalloc.h"
#include "osal_thread.h"
#include "osal_timing.h"
#include "scenario.h"

namespace {

constexpr const char kTrace[] = "velmo-startup: ";

// The step the start-up named last.
std::string lastStep(const std::string &out)
{
    const size_t at = out.rfind(kTrace);
    if (at == std::string::npos)
        return "";
    const size_t from = at + sizeof kTrace - 1;
    return out.substr(from, out.find('\n', from) - from);
}

// The first line printed after the last step was named.
std::string lineAfterLastStep(const std::string &out)
{
    const size_t at = out.rfind(kTrace);
    const size_t from = at == std::string::npos ? std::string::npos : out.find('\n', at);
    if (from == std::string::npos)
        return "";
    return out.substr(from + 1, out.find('\n', from + 1) - from - 1);
}

// The system's text for some error number, or the empty text of none.
bool isErrorText(const std::string &text)
{
    for (int e = 1; e < 4096 && !text.empty(); e++)
        if (text == strerror(e))
            return true;
    return text.empty();
}

// The text that must precede an abort in the step the start-up stopped in
// for the fault of this run, or "" where no abort may happen.
std::string permittedAbort(const std::string &out)
{
    const std::string step = lastStep(out), call = fault::faultCall();
    if ((step == "util _sisltls" || step == "osal threadInit") && call == "pthread_key_create")
        return kTrace + step;
    if (step == "osal vmmiInit" && call == "sysinfo")
        return "vmmiInit: sysinfo failed with";
    if (step == "osal msInit" && out.find("Could not create global mspace") != std::string::npos)
        return "Could not create global mspace";
    // libvelutil could not be loaded: the reason of its load, as text. (A
    // loader that interposes dlopen, a sanitizer's, makes the load by the
    // bare name fail; the reason of that failure is the one shown.)
    if (step == "osal _siloginit" && isErrorText(lineAfterLastStep(out)))
        return kTrace + step + "\n" + lineAfterLastStep(out) + "\n";
    return "";
}

// An abort of the start-up: declared to the sweep when it is one the
// start-up may make for this fault, with its text; any other shows as an
// unexpected death.
void judgeAbort(int)
{
    fault::controls().arm(0);
    const std::string text = permittedAbort(fault::stderrSince(0));
    if (!text.empty())
        fault::controls().expectAbort(text.c_str());
    else
        fprintf(stderr, "%s: the start-up aborted in step \"%s\" for %s %s\n", fault::state.name,
                lastStep(fault::stderrSince(0)).c_str(), fault::faultCall().c_str(),
                fault::faultMode().c_str());
}

template <class T>
T entry(void *library, const char *name)
{
    void *p = dlsym(library, name);
    if (p == nullptr)
        fault::fail("started", "no entry %s", name);
    return reinterpret_cast<T>(p);
}

// A function or variable of a loaded library, with its declared type.
#define ENTRY(library, name) (entry<decltype(&::name)>(library, #name))

// A fault that can keep the real-time library from opening: the platform
// clock then counts microseconds.
bool mayLoseTheRealTimeLibrary()
{
    const std::string call = fault::faultCall();
    return call == "dlopen" || call == "malloc" || call == "calloc" || call == "realloc";
}

// Every subsystem is up: both log tables registered, the counter
// frequency set and copied into libvelutil, memory, keys and thread ids.
void expectStarted(void *osal)
{
    void *util = dlopen(VELMO_FAULT_LIBVELUTIL, RTLD_LAZY | RTLD_NOLOAD);
    if (util == nullptr)
        fault::fail("started", "libvelutil is not loaded");
    char errbuf[128] = "";
    if (ENTRY(util, logParseMsgLevelsEx)("osal=warn,timing=warn,cpuinfo=warn,cpuid=warn,util=warn",
                                         errbuf, sizeof errbuf, nullptr) != 0)
        fault::fail("started", "the log modules are not all registered: %s", errbuf);

    const counterfreq frequency = *ENTRY(osal, counterFrequency);
    const counterfreq utilCopy = *ENTRY(util, counterFrequency);
    if (frequency == 0 || utilCopy != frequency)
        fault::fail("started", "counter frequency %llu, libvelutil's copy %llu",
                    static_cast<unsigned long long>(frequency),
                    static_cast<unsigned long long>(utilCopy));
    const counterfreq platform = ENTRY(osal, timingGetCounterFreqPlatform)();
    if (platform != 1000000000 && !(platform == 1000000 && mayLoseTheRealTimeLibrary()))
        fault::fail("started", "the platform clock ticks at %llu Hz",
                    static_cast<unsigned long long>(platform));

    void *block = ENTRY(osal, gsMalloc)(64);
    ENTRY(osal, gsFree)(block);
    TLSKey key{};
    if (block == nullptr || ENTRY(osal, tlsAlloc)(&key) != OSAL_OK ||
        ENTRY(osal, threadGetCurrentID)() <= 0)
        fault::fail("started", "memory, keys or thread ids do not work");
    ENTRY(osal, tlsFree)(key);
    dlclose(util);
}

}  // namespace

int main(int, char **argv)
{
    fault::beginBeforeLoad(argv[0]);
    struct sigaction onAbort{};
    onAbort.sa_handler = judgeAbort;
    onAbort.sa_flags = SA_RESETHAND;
    sigaction(SIGABRT, &onAbort, nullptr);

    fault::controls().arm(1);
    void *osal = dlopen(VELMO_FAULT_LIBVELOSAL, RTLD_NOW | RTLD_GLOBAL);
    fault::controls().arm(0);
    if (osal == nullptr) {
        const std::string why = dlerror();
        fault::check(fault::controls().injected() != 0, "load", "failed with no fault: %s",
                     why.c_str());
        fault::check(lastStep(fault::stderrSince(0)).empty(), "load",
                     "the loader failed (%s) after the start-up had begun", why.c_str());
        osal = dlopen(VELMO_FAULT_LIBVELOSAL, RTLD_NOW | RTLD_GLOBAL);
        fault::check(osal != nullptr, "load", "fails again with no fault: %s", dlerror());
    }
    expectStarted(osal);

    std::string listing;
    if (fault::openFds(&listing) != fault::state.fdsAtStart)
        fault::fail("finish", "descriptors were left open:\n%s", listing.c_str());
    return 0;
}
