// SPDX-License-Identifier: Apache-2.0
// For tests that watch a program in a child process: runs a shell command
// with no library search path of the caller's and collects its exit status,
// standard output and standard error.
#ifndef VELMO_TEST_CHILD_PROCESS_H
#define VELMO_TEST_CHILD_PROCESS_H

#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>

#include "scratch_dir.h"

struct Child {
    int status = -1;
    std::string out, err;

    bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
    // Ended by SIGABRT (or by a shell that reports it as 128 + SIGABRT).
    bool aborted() const
    {
        return (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) ||
               (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGABRT);
    }
};

// Runs command through the shell, unsetting LD_LIBRARY_PATH first; dir
// holds the captured output meanwhile.
inline Child runChild(const std::string &command, const ScratchDir &dir)
{
    const std::string full = "unset LD_LIBRARY_PATH; exec " + command + " >" + (dir / "out") +
                             " 2>" + (dir / "err");
    Child child;
    child.status = std::system(full.c_str());
    child.out = readWholeFile(dir / "out");
    child.err = readWholeFile(dir / "err");
    return child;
}

// The rest of the first line of text that starts with prefix, or "".
inline std::string lineStartingWith(const std::string &text, const std::string &prefix)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            return line.substr(prefix.size());
    return "";
}

#endif  // VELMO_TEST_CHILD_PROCESS_H
