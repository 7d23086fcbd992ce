// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: one process in a fake /proc, its stat text and its
// command line taken from the input (split at the first byte 0xFF). The
// walk must report it once, with the name between the first '(' and the
// last ')' of the stat text and the command line with NULs as blanks and
// one final NUL dropped.

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "osal_process.h"
#include "scratch_dir.h"
#include "sysinfo_internal.h"

namespace {

std::string expectedName(const std::string &stat)
{
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close <= open + 1)
        return "<none>";
    // The kernel writes no NUL into a stat text; the name, a C text, would
    // end at one.
    const std::string name = stat.substr(open + 1, std::min<size_t>(close - open - 1, 4095));
    return name.substr(0, name.find('\0'));
}

std::string expectedCommandLine(std::string args)
{
    if (args.empty())
        return "<none>";
    if (args.back() == '\0')
        args.pop_back();
    for (char &c : args)
        if (c == '\0')
            c = ' ';
    return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u1 *data, size_t size)
{
    static ScratchDir root;
    static const bool made = std::filesystem::create_directories(root / "proc/4242");
    (void)made;
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t cut = input.find('\xff');
    // A stat text longer than a page is not something the kernel writes.
    const std::string stat = input.substr(0, std::min<size_t>(cut, 4000));
    const std::string args = cut == std::string::npos ? "" : input.substr(cut + 1);
    writeWholeFile(root / "proc/4242/stat", stat);
    writeWholeFile(root / "proc/4242/cmdline", args);
    velmo::sysinfo::systemRoot = root.path().c_str();

    ProcessesIteratorP it = nullptr;
    if (processIteratorCreate(&it) != OSAL_OK || !processIteratorIsValid(it))
        abort();
    ProcessInfoP info = nullptr;
    if (processIteratorGetCurrent(it, &info) != OSAL_OK || info->pid != 4242 ||
        info->exePath != nullptr)
        abort();
    if ((info->exeName ? std::string(info->exeName) : "<none>") != expectedName(stat))
        abort();
    if ((info->commandLine ? std::string(info->commandLine) : "<none>") !=
        expectedCommandLine(args))
        abort();
    processIteratorStep(it);
    if (processIteratorIsValid(it))
        abort();
    processIteratorDestroy(it);
    return 0;
}
