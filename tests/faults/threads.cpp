// SPDX-License-Identifier: Apache-2.0
// Threads and blocking primitives under failing system calls and
// allocations: the start-up check run again, thread-local keys, the attach
// record of a thread, starting a thread, the creators of mutexes,
// monitors, events, semaphores and sequence locks, and the timed waits of
// monitors, events and semaphores.
//
// A key that cannot be made is OSAL_OUT_OF_RESOURCES; an attach record
// that cannot be had is OSAL_OUT_OF_RESOURCES and leaves the thread not
// attached; a thread that cannot be started is OSAL_ERROR, with the
// system's text for the reason in the caller's buffer and the reason in
// the last error, and runs nothing. A creator whose allocation fails
// returns null with ENOMEM. A timed wait whose clock cannot be read waits
// no time: it reports a timeout unless what it waits for is already there.

#include <semaphore.h>
#include <signal.h>

#include <cstring>
#include <string>

#include "osal_monitor.h"
#include "osal_seqlock.h"
#include "osal_thread.h"
#include "scenario.h"

namespace {

using fault::Outcome;

// ---- Threads and keys ---------------------------------------------------------

void expectStartupCheck()
{
    fault::attempt("threadInit", [] { return threadInit(); },
        [](osalError e) { return e == OSAL_OK; },
        [](osalError e, const Outcome &o) {
            o.expect(false, "the start-up check failed (%d) once the library was up; it said:\n%s",
                     e, o.log.c_str());
        });
}

TLSKey allocateKey()
{
    TLSKey key{};
    fault::attempt("tlsAlloc", [&] { return tlsAlloc(&key); },
        [](osalError e) { return e == OSAL_OK; },
        [](osalError e, const Outcome &o) {
            o.expect(e == OSAL_OUT_OF_RESOURCES, "a key that could not be made gave %d", e);
        });
    int value = 0;
    tlsSet(key, &value);
    if (tlsGet(key) != &value)
        fault::fail("tlsAlloc", "the new key does not hold a value");
    return key;
}

void attachAndDetach()
{
    fault::attempt("threadAttachCurrent", [] { return threadAttachCurrent(); },
        [](osalError e) { return e == OSAL_OK && threadIsAttached(); },
        [](osalError e, const Outcome &o) {
            o.expect(e == OSAL_OUT_OF_RESOURCES, "an attach without memory gave %d", e);
            o.expect(!threadIsAttached(), "a failed attach left the thread attached");
        });
    threadDetachCurrent();
    if (threadIsAttached())
        fault::fail("threadDetachCurrent", "the thread is still attached");
}

sem_t started;

// A started thread's whole work: no call of it may be counted.
void announce(void *) { sem_post(&started); }

void startThread()
{
    char text[128] = "untouched";
    fault::attempt("threadStart",
        [&] { return threadStart(announce, nullptr, 256 * 1024, text, sizeof text); },
        [&](osalError e) { return e == OSAL_OK && strcmp(text, "untouched") == 0; },
        [&](osalError e, const Outcome &o) {
            o.expect(e == OSAL_ERROR, "a failed start gave %d", e);
            // The thread library reports a failed allocation of its own as
            // EAGAIN.
            o.expect(o.error == fault::faultError() || o.error == EAGAIN,
                     "the last error is %d, not the failed call's %d", o.error, fault::faultError());
            o.expect(std::string(text) == strerror(o.error), "the text is \"%s\", not \"%s\"",
                     text, strerror(o.error));
            o.expect(sem_trywait(&started) != 0, "a thread ran although its start failed");
            strcpy(text, "untouched");
        });
    // The thread of the successful start runs, once.
    while (sem_wait(&started) != 0) {
    }
}

// ---- Blocking primitives ------------------------------------------------------

// A creation from the global mspace (the system allocator here): null with
// ENOMEM when its allocation fails.
template <class Create>
auto create(const char *step, Create make) -> decltype(make())
{
    return fault::attempt(step, make, [](auto *record) { return record != nullptr; },
        [](auto *record, const Outcome &o) {
            o.expect(record == nullptr, "a failed creation returned a record");
            o.expect(o.error == ENOMEM, "the last error is %d, not ENOMEM", o.error);
        });
}

// Stack contents that make a deadline read from them a wait of centuries:
// a clock reading left unwritten must not become the deadline.
__attribute__((noinline)) void scribbleStack()
{
    volatile unsigned char junk[4096];
    for (size_t i = 0; i < sizeof junk; i++)
        junk[i] = 0x7f;
}

constexpr u8 kWaitMillis = 5;

// A timed wait after prepare(): one that times out (at once when its clock
// cannot be read), or one on something prepare() put there, which succeeds
// whatever the clock does. It runs once unarmed first, which binds the
// calls it makes, so that the armed one runs on the scribbled stack.
template <class Prepare, class Wait, class Check>
void timedWait(const char *step, Prepare prepare, Wait wait, bool expected, Check check)
{
    prepare();
    wait();
    prepare();
    fault::attempt(step,
        [&] {
            scribbleStack();
            return wait();
        },
        [&](bool got) { return got == expected && check(); },
        [&](bool got, const Outcome &o) {
            o.expect(false, "the wait gave %d, and what it left is %s", got,
                     check() ? "right" : "wrong");
        });
}

void monitorWait(OSMonitor *m)
{
    osMonitorEnter(m);
    osMonitorEnter(m);
    timedWait("osMonitorTimedWait", [] {}, [&] { return osMonitorTimedWait(m, kWaitMillis); },
              false, [&] {
                  return m->waitCount == 0 && m->notifyCount == 0 && osMonitorIsOwner(m) &&
                         m->mutex.recursion == 2;
              });
    osMonitorExit(m);
    osMonitorExit(m);
}

void eventWaits(OSEvent *e)
{
    auto wait = [&] { return osEventTimedWait(e, kWaitMillis); };
    auto taken = [&] { return !e->signaled && e->waiting == 0; };
    timedWait("osEventTimedWait clear", [] {}, wait, false, taken);
    timedWait("osEventTimedWait set", [&] { osEventSet(e); }, wait, true, taken);
}

void semaphoreWaits(OSSemaphore *s)
{
    auto wait = [&] { return osSemaphoreTimedWait(s, kWaitMillis); };
    timedWait("osSemaphoreTimedWait empty", [] {}, wait, false, [] { return true; });
    timedWait("osSemaphoreTimedWait posted", [&] { osSemaphorePost(s); }, wait, true,
              [&] { return !osSemaphoreTryWait(s); });
}

[[noreturn]] void hung(int)
{
    static const char text[] = "threads: a timed wait did not end\n";
    (void)!write(STDERR_FILENO, text, sizeof text - 1);
    _exit(velmo_fault::kCheckFailed);
}

}  // namespace

int main(int, char **argv)
{
    fault::begin(argv[0]);
    // The thread threadStart starts is set up by the thread library (and a
    // sanitizer's runtime) while the step runs: none of that is counted.
    fault::armOnlyThisThread();
    sem_init(&started, 0, 0);

    expectStartupCheck();
    const TLSKey key = allocateKey();
    tlsFree(key);
    attachAndDetach();
    startThread();

    OSMutex *mutex = create("osMutexCreateAttr", [] { return osMutexCreateAttr(0); });
    OSMonitor *monitor = create("osMonitorCreateAttr", [] { return osMonitorCreateAttr(0); });
    OSEvent *event = create("osEventCreate", [] { return osEventCreate(true); });
    OSSemaphore *semaphore = create("osSemaphoreCreate", [] { return osSemaphoreCreate(4, 0); });
    SeqLock *seqlock = create("seqlockNew", [] { return seqlockNew(); });
    if (seqlock->sequence != 0)
        fault::fail("seqlockNew", "a new lock's sequence is %u", seqlock->sequence);

    signal(SIGALRM, hung);
    alarm(20);
    monitorWait(monitor);
    eventWaits(event);
    semaphoreWaits(semaphore);
    alarm(0);

    seqlockFree(seqlock);
    osSemaphoreFree(semaphore);
    osEventFree(event);
    osMonitorFree(monitor);
    osMutexFree(mutex);
    sem_destroy(&started);
    return fault::finish();
}
