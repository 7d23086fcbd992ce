// The load-time start-up of both libraries, watched from child processes:
// loading libvelosal first, loading libvelutil first, a program linked
// against both, and a Java VM loading them with System.loadLibrary in both
// orders. A recorder library in each child sees the start-up's calls, so
// the order itself is checked, not only its outcome.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

struct Child {
    int status = -1;
    std::string out, err;

    bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
    bool aborted() const
    {
        return (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) ||
               (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGABRT);
    }
};

// Runs command through the shell, with no library path of the caller's.
Child run(const std::string &command, const ScratchDir &dir)
{
    const std::string full = "unset LD_LIBRARY_PATH; exec " + command + " >" + (dir / "out") +
                             " 2>" + (dir / "err");
    Child child;
    child.status = std::system(full.c_str());
    child.out = readWholeFile(dir / "out");
    child.err = readWholeFile(dir / "err");
    return child;
}

std::string probe(const char *name) { return std::string(VELMO_PROBE_DIR) + "/" + name; }

std::string lineStartingWith(const std::string &text, const std::string &prefix)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            return line.substr(prefix.size());
    return "";
}

// The start-up calls of the trace in order, each start-up step only once:
// the two early calls that libvelutil's timing registration makes are kept
// apart from the subsystem start-up proper.
void expectStartupOrder(const std::string &report)
{
    std::istringstream trace(lineStartingWith(report, "trace: "));
    std::vector<std::string> calls;
    for (std::string call; trace >> call;)
        calls.push_back(call);
    ASSERT_GE(calls.size(), 3u) << report;
    // libvelutil first, in its order: the stacked thread-local key, the
    // "util" table, the counter-frequency copies (which start processor
    // identification and the clocks early).
    EXPECT_EQ(calls[0], "tlsAlloc") << report;
    EXPECT_EQ(calls[1], "_log_add_logger(util)") << report;
    EXPECT_EQ(calls[2], "_timing_get_vars") << report;
    // Then libvelosal's subsystems, strictly in order, each once.
    const std::vector<std::string> steps = {"vmmiInit", "msInit", "threadInit", "perfiInit"};
    std::vector<std::string> seen;
    for (size_t i = 3; i < calls.size(); i++)
        for (const std::string &step : steps)
            if (calls[i] == step)
                seen.push_back(step);
    EXPECT_EQ(seen, steps) << report;
    const std::string joined = lineStartingWith(report, "trace: ");
    const size_t subsystems = joined.find("vmmiInit");
    ASSERT_NE(subsystems, std::string::npos);
    EXPECT_NE(joined.rfind("cpuSystemInit timingInit", subsystems), std::string::npos) << report;
    EXPECT_GT(joined.rfind("cpuSystemInit timingInit", subsystems), joined.find("_timing_get_vars"))
        << "the subsystem start-up begins with processor identification and the clocks";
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
    expectStartupOrder(child.out);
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

TEST_F(Startup, OpeningLibvelosalFirst)
{
    const Child child = run(probe("velmo_load_probe") + " osal-first " VELMO_LIB_DIR, dir);
    expectStartedLibraries(child);
    expectOsalWarning(child);
}

TEST_F(Startup, OpeningLibvelutilFirst)
{
    // The loader starts libvelosal first, as libvelutil needs it; the load
    // libvelosal makes of libvelutil then returns without starting it.
    const Child child = run(probe("velmo_load_probe") + " util-first " VELMO_LIB_DIR, dir);
    expectStartedLibraries(child);
    expectOsalWarning(child);
}

TEST_F(Startup, ProgramLinkedAgainstBoth)
{
    const Child child = run(probe("velmo_linked_probe"), dir);
    expectStartedLibraries(child);
    expectOsalWarning(child);
}

TEST_F(Startup, EnvironmentCanAskForAGlobalMSpace)
{
    const Child child =
        run("env USE_OS_MALLOC=0 " + probe("velmo_load_probe") + " osal-first " VELMO_LIB_DIR, dir);
    ASSERT_TRUE(child.exitedWith(0)) << child.err;
    EXPECT_EQ(lineStartingWith(child.out, "global mspace: "), "yes");
}

TEST_F(Startup, MissingLibvelutilAbortsWithTheSystemsReason)
{
    // libvelosal alone in a directory: the bridge cannot find libvelutil.
    fs::copy_file(VELMO_LIBVELOSAL, dir / "libvelosal.so");
    // The recorder echoes every start-up call: there must be none.
    const Child child = run("env VELMO_RECORDER_ECHO=1 " + probe("velmo_load_probe") +
                                " osal-first " + dir.path(),
                            dir);
    EXPECT_TRUE(child.aborted()) << child.status;
    EXPECT_EQ(child.err, std::string(strerror(ENOENT)) + "\n");
}

TEST_F(Startup, AFailingSubsystemAbortsTheLoadAtOnce)
{
    const std::vector<std::string> steps = {"vmmiInit", "msInit", "threadInit", "perfiInit"};
    for (size_t failing = 0; failing < steps.size(); failing++) {
        const Child child = run("env VELMO_RECORDER_ECHO=1 VELMO_RECORDER_FAIL=" + steps[failing] +
                                    " " + probe("velmo_load_probe") + " osal-first " VELMO_LIB_DIR,
                                dir);
        EXPECT_TRUE(child.aborted()) << steps[failing] << ": " << child.status;
        for (size_t i = 0; i < steps.size(); i++) {
            const bool called = child.err.find("call: " + steps[i] + "\n") != std::string::npos;
            EXPECT_EQ(called, i <= failing) << steps[failing] << " failing, " << steps[i] << "\n"
                                            << child.err;
        }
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
    Child java(const std::string &libraries)
    {
        return run("env LD_PRELOAD=" VELMO_RECORDER " " VELMO_JAVA " -Xshare:auto -cp " + dir.path() +
                       " -Djava.library.path=" VELMO_LIB_DIR ":" VELMO_PROBE_DIR
                       " StartupProbe " + libraries,
                   dir);
    }
};

TEST_F(JavaStartup, LoadLibraryVelosalThenVelutil)
{
    expectStartedLibraries(java("velosal velutil"));
}

TEST_F(JavaStartup, LoadLibraryVelutilThenVelosal)
{
    expectStartedLibraries(java("velutil velosal"));
}
#else
TEST(JavaStartup, NeedsAJdk) { GTEST_SKIP() << "no JDK, or a sanitized build"; }
#endif

}  // namespace
