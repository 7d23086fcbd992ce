// SPDX-License-Identifier: Apache-2.0
// Process enumeration through the shared library. The walks that need to
// know every process run as process 1 of a private PID namespace with a
// /proc of its own (unshare -pf --mount-proc): there the only processes
// are the test and the children it starts, so the walk's result is known
// exactly.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "osal_process.h"

namespace {

namespace fs = std::filesystem;

constexpr char kNamespaceMark[] = "VELMO_TEST_IN_PID_NAMESPACE";

std::string ownExecutable() { return fs::canonical("/proc/self/exe").string(); }

// Runs the current test again as process 1 of a private PID namespace.
// Returns true inside it. Outside it returns false once the inner run has
// ended, having recorded the run's result, or a skip when the namespace is
// refused.
bool inPrivatePidNamespace()
{
    if (getenv(kNamespaceMark) != nullptr && getpid() == 1)
        return true;
    if (system("unshare -pf --mount-proc true >/dev/null 2>&1") != 0) {
        [] { GTEST_SKIP() << "no private PID namespace (unshare -pf --mount-proc refused)"; }();
        return false;
    }
    const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    const std::string self = ownExecutable();
    const pid_t pid = fork();
    if (pid == 0) {
        setenv(kNamespaceMark, "1", 1);
        execlp("unshare", "unshare", "-pf", "--mount-proc", self.c_str(), filter.c_str(),
               static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the run in the private PID namespace failed (status " << status << ")";
    return false;
}

// One walk, every record copied; a pid seen twice is a failure.
struct Seen {
    std::optional<std::string> name, path, commandLine;
};

std::optional<std::string> text(const char *s)
{
    return s != nullptr ? std::optional<std::string>(s) : std::nullopt;
}

std::map<OSPID, Seen> walk()
{
    std::map<OSPID, Seen> seen;
    ProcessesIteratorP it = nullptr;
    EXPECT_EQ(processIteratorCreate(&it), OSAL_OK);
    for (; processIteratorIsValid(it); processIteratorStep(it)) {
        ProcessInfoP info = nullptr;
        EXPECT_EQ(processIteratorGetCurrent(it, &info), OSAL_OK);
        const bool fresh =
            seen.emplace(info->pid, Seen{text(info->exeName), text(info->exePath),
                                         text(info->commandLine)})
                .second;
        EXPECT_TRUE(fresh) << "pid " << info->pid << " seen twice";
    }
    processIteratorDestroy(it);
    return seen;
}

// A child of the test, running the child program (or exiting at once);
// ended and reaped when it goes out of scope.
class Child {
public:
    // Starts program with args; ready() tells whether its set-up worked.
    explicit Child(const std::vector<std::string> &args, const std::string &program = VELMO_PROCESS_CHILD)
    {
        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(input[0], STDIN_FILENO);
            dup2(output[1], STDOUT_FILENO);
            std::vector<char *> argv;
            argv.push_back(const_cast<char *>(program.c_str()));
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            char *noEnvironment[] = {nullptr};
            execve(program.c_str(), argv.data(), noEnvironment);
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        stdin_ = input[1];
        char answer = 0;
        ready_ = read(output[0], &answer, 1) == 1 && answer == '1';
        close(output[0]);
    }
    // A child that exits at once and stays unreaped: a zombie.
    static Child zombie()
    {
        Child c;
        c.pid_ = fork();
        if (c.pid_ == 0)
            _exit(0);
        siginfo_t info;
        waitid(P_PID, static_cast<id_t>(c.pid_), &info, WEXITED | WNOWAIT);
        c.ready_ = true;
        return c;
    }
    Child(Child &&other) noexcept : pid_(other.pid_), stdin_(other.stdin_), ready_(other.ready_)
    {
        other.pid_ = -1;
        other.stdin_ = -1;
    }
    ~Child() { end(); }

    pid_t pid() const { return pid_; }
    bool ready() const { return ready_; }

    // Kills the child and reaps it.
    void end()
    {
        if (stdin_ >= 0)
            close(stdin_);
        stdin_ = -1;
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    Child() = default;
    pid_t pid_ = -1;
    int stdin_ = -1;
    bool ready_ = false;
};

const std::string kChild = VELMO_PROCESS_CHILD;
const std::string kChildPath = fs::canonical(VELMO_PROCESS_CHILD).string();

TEST(ProcessesInPrivateNamespace, EveryProcessOnceWithItsTexts)
{
    if (!inPrivatePidNamespace())
        return;
    Child args({"wait", "a", "b", "c"});
    Child parens({"name", "x) (y"});
    Child newline({"name", "a\nb"});
    Child rewritten({"rewrite", "abc def"});
    Child zombie = Child::zombie();
    // A copy of the child program, deleted while it runs.
    std::string dir = std::string(VELMO_TEST_BINARY_DIR) + "/gone-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string copy = dir + "/gone_child";
    fs::copy_file(kChild, copy);
    Child deleted({"wait"}, copy);
    fs::remove_all(dir);
    for (const Child *c : {&args, &parens, &newline, &rewritten, &zombie, &deleted})
        ASSERT_TRUE(c->ready()) << c->pid();

    const auto seen = walk();
    std::set<OSPID> pids;
    for (const auto &entry : seen)
        pids.insert(entry.first);
    EXPECT_EQ(pids, (std::set<OSPID>{1, args.pid(), parens.pid(), newline.pid(),
                                     rewritten.pid(), zombie.pid(), deleted.pid()}));

    const Seen &self = seen.at(1);
    EXPECT_EQ(self.name, "process_test");
    EXPECT_EQ(self.path, ownExecutable());
    ASSERT_TRUE(self.commandLine);
    EXPECT_EQ(*self.commandLine, ownExecutable() + " --gtest_filter=" +
                                     "ProcessesInPrivateNamespace.EveryProcessOnceWithItsTexts");

    const Seen &a = seen.at(args.pid());
    EXPECT_EQ(a.name, "process_child");
    EXPECT_EQ(a.path, kChildPath);
    EXPECT_EQ(a.commandLine, kChild + " wait a b c");

    // Names set by the process itself: everything between the first '('
    // and the last ')' of the stat text, newline included.
    EXPECT_EQ(seen.at(parens.pid()).name, "x) (y");
    EXPECT_EQ(seen.at(parens.pid()).commandLine, kChild + " name x) (y");
    EXPECT_EQ(seen.at(newline.pid()).name, "a\nb");
    EXPECT_EQ(seen.at(newline.pid()).commandLine, kChild + " name a\nb");

    // Arguments rewritten with no NUL left: every character stays.
    const std::string rewrittenArgs = kChild + " rewrite abc def";
    EXPECT_EQ(seen.at(rewritten.pid()).commandLine,
              "abc def" + std::string(rewrittenArgs.size() + 1 - 7, '.'));

    const Seen &z = seen.at(zombie.pid());
    EXPECT_EQ(z.name, "process_test");
    EXPECT_EQ(z.commandLine, std::nullopt);
    EXPECT_EQ(z.path, std::nullopt);

    const Seen &d = seen.at(deleted.pid());
    EXPECT_EQ(d.name, "gone_child");
    EXPECT_EQ(d.path, std::nullopt) << "the executable is gone";
    EXPECT_EQ(d.commandLine, copy + " wait");
}

TEST(ProcessesInPrivateNamespace, ProcessEndingDuringTheWalk)
{
    if (!inPrivatePidNamespace())
        return;
    Child first({"wait"});
    Child ending({"wait"});
    Child last({"wait"});
    ASSERT_TRUE(first.ready() && ending.ready() && last.ready());

    // The walk stands on the child when it ends: its record has the pid
    // and no texts. The last child ends before the walk reaches it and is
    // not reported.
    std::set<OSPID> pids;
    ProcessesIteratorP it = nullptr;
    ASSERT_EQ(processIteratorCreate(&it), OSAL_OK);
    for (; processIteratorIsValid(it); processIteratorStep(it)) {
        ProcessInfoP info = nullptr;
        const bool onEnding = pids.size() == 2;
        if (onEnding) {
            ending.end();
            last.end();
        }
        ASSERT_EQ(processIteratorGetCurrent(it, &info), OSAL_OK);
        EXPECT_TRUE(pids.insert(info->pid).second) << info->pid;
        if (onEnding) {
            EXPECT_EQ(info->exeName, nullptr);
            EXPECT_EQ(info->exePath, nullptr);
            EXPECT_EQ(info->commandLine, nullptr);
        }
    }
    processIteratorDestroy(it);
    EXPECT_EQ(pids.size(), 3u);
    EXPECT_EQ(pids.count(last.pid()), 0u);
}

TEST(ProcessesInPrivateNamespace, WalksWhileProcessesComeAndGo)
{
    if (!inPrivatePidNamespace())
        return;
    Child steady({"wait"});
    ASSERT_TRUE(steady.ready());
    const pid_t steadyPid = steady.pid();
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop.load()) {
            const pid_t pid = fork();
            if (pid == 0)
                _exit(0);
            if (pid > 0)
                waitpid(pid, nullptr, 0);
        }
    });
    for (int round = 0; round < 200; round++) {
        const auto seen = walk();
        ASSERT_EQ(seen.count(1), 1u) << round;
        ASSERT_EQ(seen.count(steadyPid), 1u) << round;
        EXPECT_EQ(seen.at(steadyPid).commandLine, kChild + " wait") << round;
    }
    stop.store(true);
    churn.join();
}

// The arguments of this process as the kernel keeps them, joined by blanks.
std::string ownCommandLine()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string args((std::istreambuf_iterator<char>(in)), {});
    if (!args.empty() && args.back() == '\0')
        args.pop_back();
    std::replace(args.begin(), args.end(), '\0', ' ');
    return args;
}

TEST(Processes, OwnProcessWithItsCommandLine)
{
    const auto seen = walk();
    ASSERT_EQ(seen.count(getpid()), 1u);
    const Seen &self = seen.at(getpid());
    EXPECT_EQ(self.name, "process_test");
    EXPECT_EQ(self.path, ownExecutable());
    EXPECT_EQ(self.commandLine, ownCommandLine());
    for (const auto &entry : seen)
        EXPECT_GT(entry.first, 0);
}

// The state and parent of a process from its stat text, or nothing.
std::optional<std::pair<char, long>> stateAndParent(OSPID pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), {});
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size())
        return std::nullopt;
    return std::make_pair(stat[close + 2], std::strtol(stat.c_str() + close + 4, nullptr, 10));
}

TEST(Processes, KernelThreadHasANameAndNoCommandLine)
{
    // Kernel threads are the children of kthreadd (process 2); they are
    // visible unless this runs in a PID namespace of its own.
    for (const auto &[pid, s] : walk()) {
        const auto state = stateAndParent(pid);
        if (!state || state->second != 2 || state->first == 'Z')
            continue;
        EXPECT_TRUE(s.name.has_value()) << pid;
        EXPECT_EQ(s.commandLine, std::nullopt) << pid;
        return;
    }
    GTEST_SKIP() << "no kernel thread visible from here";
}

// With every descriptor in use (taken, say, by other threads of the
// process during the walk), no process file can be opened: each process
// is still reported, with the texts that need a file left null.
TEST(Processes, ReportedWhenNoDescriptorIsLeft)
{
    ProcessesIteratorP it = nullptr;
    ASSERT_EQ(processIteratorCreate(&it), OSAL_OK);
    ASSERT_TRUE(processIteratorIsValid(it));
    ProcessInfoP first = nullptr;
    ASSERT_EQ(processIteratorGetCurrent(it, &first), OSAL_OK);
    ASSERT_LT(first->pid, getpid()) << "this process comes later in the walk";
    // A small limit, so that few descriptors use it up (this process
    // only: each test runs in its own).
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    std::vector<int> taken;
    for (int fd; (fd = dup(STDERR_FILENO)) >= 0;)
        taken.push_back(fd);
    const int exhausted = errno;
    std::map<OSPID, Seen> seen;
    for (processIteratorStep(it); processIteratorIsValid(it); processIteratorStep(it)) {
        ProcessInfoP info = nullptr;
        if (processIteratorGetCurrent(it, &info) == OSAL_OK)
            seen.emplace(info->pid, Seen{text(info->exeName), text(info->exePath),
                                         text(info->commandLine)});
    }
    for (int fd : taken)
        close(fd);
    processIteratorDestroy(it);
    ASSERT_EQ(exhausted, EMFILE);
    ASSERT_EQ(seen.count(getpid()), 1u) << seen.size() << " processes reported";
    const Seen &self = seen.at(getpid());
    EXPECT_EQ(self.name, std::nullopt);
    EXPECT_EQ(self.commandLine, std::nullopt);
    EXPECT_EQ(self.path, ownExecutable()) << "a link is read without a descriptor";
}

TEST(Processes, UseOutsideTheWalkOrder)
{
    ProcessesIteratorP it = nullptr;
    ASSERT_EQ(processIteratorCreate(&it), OSAL_OK);
    ASSERT_TRUE(processIteratorIsValid(it)) << "no process at all";
    while (processIteratorIsValid(it))
        processIteratorStep(it);
    ProcessInfoP info = nullptr;
    EXPECT_EQ(processIteratorGetCurrent(it, &info), OSAL_ERROR);
    EXPECT_EQ(info, nullptr);
    processIteratorStep(it);  // nothing happens
    EXPECT_EQ(processIteratorIsValid(it), 0);
    processIteratorDestroy(it);

    processIteratorDestroy(nullptr);
    EXPECT_EQ(processIteratorIsValid(nullptr), 0);
    EXPECT_EQ(processIteratorCreate(nullptr), OSAL_BAD_ARGUMENT);
    EXPECT_EQ(processIteratorGetCurrent(nullptr, &info), OSAL_BAD_ARGUMENT);
}

}  // namespace
