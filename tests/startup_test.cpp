// SPDX-License-Identifier: Apache-2.0
// The load-time start-up of both libraries, watched from child processes:
// loading libvelosal first, loading libvelutil first, a program linked
// against both, and a Java VM loading them with System.loadLibrary in both
// orders. Each way is run with the libraries as built, for what the
// process finds once they are loaded, and with the traced copy of both
// libraries, whose start-up names every step on standard error as it runs
// it, so the order itself is checked and a step can be made to fail.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;

Child run(const std::string &command, const ScratchDir &dir) { return runChild(command, dir); }

std::string probe(const char *name) { return std::string(VELMO_PROBE_DIR) + "/" + name; }

const char kTracePrefix[] = "velmo-startup: ";

// The start-up steps that the traced copy named, in order.
std::vector<std::string> traceOf(const Child &child)
{
    std::vector<std::string> steps;
    std::istringstream in(child.err);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(kTracePrefix, 0) == 0)
            steps.push_back(line.substr(sizeof kTracePrefix - 1));
    return steps;
}

// The whole start-up, whichever library the process loads first: the log
// bridge of libvelosal, inside it libvelutil's three initialisers in their
// order (the stacked thread-local key, the "util" table, the
// counter-frequency copies), then libvelosal's subsystems.
const std::vector<std::string> kStartupOrder = {
    "osal _siloginit",   "util _sisltls",      "util _siloginit", "util _siinit_timing_vars",
    "osal _siosal_init", "osal cpuSystemInit", "osal timingInit", "osal vmmiInit",
    "osal msInit",       "osal threadInit",    "osal perfiInit",
};

void expectStartupOrder(const Child &traced)
{
    ASSERT_TRUE(traced.exitedWith(0)) << traced.status << "\n" << traced.out << traced.err;
    EXPECT_EQ(traceOf(traced), kStartupOrder) << traced.err;
}

// Every module of both libraries at its build-time settings, libvelutil's
// counter-frequency copies registered, no global mspace by default, and
// libvelosal's log sites printing through the line builder.
void expectStartedLibraries(const Child &child)
{
    ASSERT_TRUE(child.exitedWith(0)) << child.status << "\n" << child.out << child.err;
    for (const char *module : {"cpuid", "cpuinfo", "osal", "timing", "util"})
        EXPECT_NE(child.out.find(std::string("\t") + module +
                                 ": level=WARN, decorations=3, sanity=NONE\n"),
                  std::string::npos)
            << module << "\n" << child.out;
    EXPECT_EQ(lineStartingWith(child.out, "frequency: "), "registered");
    EXPECT_EQ(lineStartingWith(child.out, "global mspace: "), "none");
    EXPECT_NE(child.err.find("[DEBUG][osal   ] Failed to load native library: "
                             "velmo-startup-probe-none: "),
              std::string::npos)
        << child.err;
    EXPECT_EQ(child.err.find(kTracePrefix), std::string::npos)
        << "the libraries as built trace nothing\n" << child.err;
}

// libvelosal's own warning, with its level and module decorations.
void expectOsalWarning(const Child &child)
{
    EXPECT_NE(child.err.find("[WARN ][osal   ] Could not open /proc/self/statm (" +
                             std::string(strerror(EMFILE)) + ")\n"),
              std::string::npos)
        << child.err;
}

class Startup : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    ScratchDir dir;
};

std::string loadProbe(const char *order, const std::string &libDir)
{
    return probe("velmo_load_probe") + " " + order + " " + libDir;
}

TEST_F(Startup, OpeningLibvelosalFirst)
{
    const Child child = run(loadProbe("osal-first", VELMO_LIB_DIR), dir);
    expectStartedLibraries(child);
    expectOsalWarning(child);
    expectStartupOrder(run(loadProbe("osal-first", VELMO_TRACED_LIB_DIR), dir));
}

TEST_F(Startup, OpeningLibvelutilFirst)
{
    // The loader starts libvelosal first, as libvelutil needs it; the load
    // libvelosal makes of libvelutil then returns without starting it.
    const Child child = run(loadProbe("util-first", VELMO_LIB_DIR), dir);
    expectStartedLibraries(child);
    expectOsalWarning(child);
    expectStartupOrder(run(loadProbe("util-first", VELMO_TRACED_LIB_DIR), dir));
}

TEST_F(Startup, ProgramLinkedAgainstBoth)
{
    const Child child = run(probe("velmo_linked_probe"), dir);
    expectStartedLibraries(child);
    expectOsalWarning(child);
    expectStartupOrder(run(probe("velmo_linked_probe_traced"), dir));
}

TEST_F(Startup, EnvironmentCanAskForAGlobalMSpace)
{
    const Child child = run("env USE_OS_MALLOC=0 " + loadProbe("osal-first", VELMO_LIB_DIR), dir);
    ASSERT_TRUE(child.exitedWith(0)) << child.err;
    EXPECT_EQ(lineStartingWith(child.out, "global mspace: "), "yes");
}

TEST_F(Startup, MissingLibvelutilAbortsWithTheSystemsReason)
{
    // libvelosal alone in a directory: the bridge cannot find libvelutil.
    fs::copy_file(VELMO_LIBVELOSAL, dir / "libvelosal.so");
    const Child child = run(loadProbe("osal-first", dir.path()), dir);
    EXPECT_TRUE(child.aborted()) << child.status;
    EXPECT_EQ(child.err, std::string(strerror(ENOENT)) + "\n");

    // The traced copy alone: nothing after the bridge's first step starts.
    ScratchDir alone;
    ASSERT_TRUE(alone.ok());
    fs::copy_file(VELMO_TRACED_LIB_DIR "/libvelosal.so", alone / "libvelosal.so");
    const Child traced = run(loadProbe("osal-first", alone.path()), dir);
    EXPECT_TRUE(traced.aborted()) << traced.status;
    EXPECT_EQ(traceOf(traced), std::vector<std::string>{"osal _siloginit"}) << traced.err;
}

TEST_F(Startup, LibvelutilWithoutItsEntryPointsAbortsNamingTheMissingOne)
{
    const struct {
        const char *standIn;
        const char *message;
    } cases[] = {
        {"fake-none", "Could not bind _logforceprintv\n"},
        {"fake-print", "Could not bind _log_add_logger\n"},
    };
    for (const auto &c : cases) {
        ScratchDir libs;
        ASSERT_TRUE(libs.ok());
        fs::copy_file(VELMO_LIBVELOSAL, libs / "libvelosal.so");
        fs::copy_file(probe(c.standIn) + "/libvelutil.so", libs / "libvelutil.so");
        const Child child = run(loadProbe("osal-first", libs.path()), dir);
        EXPECT_TRUE(child.aborted()) << c.standIn << ": " << child.status;
        EXPECT_EQ(child.err, c.message) << c.standIn;
    }
}

TEST_F(Startup, AFailingSubsystemAbortsTheLoadAtOnce)
{
    for (const char *step : {"timingInit", "vmmiInit", "msInit", "threadInit", "perfiInit"}) {
        const Child child = run(std::string("env VELMO_STARTUP_FAIL=") + step + " " +
                                    loadProbe("osal-first", VELMO_TRACED_LIB_DIR),
                                dir);
        EXPECT_TRUE(child.aborted()) << step << ": " << child.status;
        // Every step up to the failing one ran, and none after it.
        const auto failing = std::find(kStartupOrder.begin(), kStartupOrder.end(),
                                       std::string("osal ") + step);
        ASSERT_NE(failing, kStartupOrder.end());
        EXPECT_EQ(traceOf(child), std::vector<std::string>(kStartupOrder.begin(), failing + 1))
            << step << " failing\n" << child.err;
    }
}

#ifdef VELMO_JAVA
class JavaStartup : public Startup {
protected:
    void SetUp() override
    {
        Startup::SetUp();
        const Child compiled =
            run(std::string(VELMO_JAVAC) + " -d " + dir.path() + " " VELMO_JAVA_SOURCE, dir);
        ASSERT_TRUE(compiled.exitedWith(0)) << compiled.err;
    }
    Child java(const std::string &libDir, const std::string &libraries)
    {
        return run(std::string(VELMO_JAVA) + " -Xshare:auto -cp " + dir.path() +
                       " -Djava.library.path=" + libDir + ":" VELMO_PROBE_DIR " StartupProbe " +
                       libraries,
                   dir);
    }
};

TEST_F(JavaStartup, LoadLibraryVelosalThenVelutil)
{
    expectStartedLibraries(java(VELMO_LIB_DIR, "velosal velutil"));
    expectStartupOrder(java(VELMO_TRACED_LIB_DIR, "velosal velutil"));
}

TEST_F(JavaStartup, LoadLibraryVelutilThenVelosal)
{
    expectStartedLibraries(java(VELMO_LIB_DIR, "velutil velosal"));
    expectStartupOrder(java(VELMO_TRACED_LIB_DIR, "velutil velosal"));
}
#else
TEST(JavaStartup, NeedsAJdk) { GTEST_SKIP() << "no JDK, or a sanitized build"; }
#endif

}  // namespace
