// SPDX-License-Identifier: Apache-2.0
// A child process for the process-enumeration tests, in one of these forms:
//   child wait [args...]    waits until its standard input ends
//   child name TEXT         names itself TEXT (prctl), then waits
//   child rewrite TEXT      overwrites its arguments with TEXT padded
//                           with '.', leaving no NUL, then waits
// Once set up it writes one byte to standard output: '1', or '0' when the
// set-up was refused. Then it waits for the end of standard input.

#include <sys/prctl.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// Overwrites the argument strings, final NUL included, with text padded
// with '.' to their length. Started with an empty environment, the kernel
// then shows exactly those bytes as the command line, with no NUL at all.
bool rewriteCommandLine(int argc, char **argv, const char *text)
{
    char *start = argv[0];
    char *end = argv[argc - 1] + strlen(argv[argc - 1]) + 1;
    // text is one of the arguments: keep it before they are overwritten.
    const std::string copy = text;
    if (static_cast<size_t>(end - start) < copy.size())
        return false;
    memset(start, '.', static_cast<size_t>(end - start));
    memcpy(start, copy.data(), copy.size());
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    bool ready = true;
    if (strcmp(argv[1], "name") == 0 && argc == 3)
        ready = prctl(PR_SET_NAME, argv[2], 0, 0, 0) == 0;
    else if (strcmp(argv[1], "rewrite") == 0 && argc == 3)
        ready = rewriteCommandLine(argc, argv, argv[2]);
    else if (strcmp(argv[1], "wait") != 0)
        return 2;
    const char answer = ready ? '1' : '0';
    if (write(STDOUT_FILENO, &answer, 1) != 1)
        return 1;
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}
