// SPDX-License-Identifier: Apache-2.0
// Log configuration and log output under failing calls: modules routed to
// a new file, to the same open file under another spelling of its path, to
// a further file while the first is left and closed, to another module's
// stream and, by a bare word, every module to one file and back; levels,
// sanity levels and decorations set by lists; and lines written to a log
// file and to standard error, with and without every decoration.
//
// A configuration item that fails returns -1 with "Could not open stream
// '%s'" (a file that cannot be opened or recorded) or "argIterGetNext
// failed. Out of memory?" (an item that cannot be copied); the items
// before it stay applied, the failing one moves no module, leaves no
// descriptor open and never cuts a file that is open already. A line is
// written whole, however the write is interrupted or cut short, or, when
// the write fails, not at all; the caller's last error stays as it was.

#include <algorithm>
#include <string>
#include <vector>

#include "logging_types.h"
#include "scenario.h"
#include "scratch_dir.h"

#define LOG_MODULES(X)                             \
    X(FA, "fa", NULL, MSG_WARN, SANITY_NONE, 3, 0) \
    X(FB, "fb", NULL, MSG_WARN, SANITY_NONE, 3, 0) \
    X(FC, "fc", NULL, MSG_WARN, SANITY_NONE, 3, 0)
#define LOGGING_STATIC_GEN_DEFINE
#include "logging_static_gen.h"

namespace {

using fault::Outcome;

constexpr const char *kNoCopy = "argIterGetNext failed. Out of memory?";
constexpr int kCallersError = EDOM;

log_output streamOf(LogModule m) { return _loggers.loggers[m].out; }

struct Config {
    int result;
    char error[256];
};

// One configuration call, its error text kept.
template <class Parse>
Config configure(Parse parse, const char *list)
{
    Config c{0, ""};
    c.result = parse(list, c.error, sizeof c.error, nullptr);
    return c;
}

// A list that failed at an item: one of the two texts of a failed item.
void expectItemFailed(const Outcome &o, const Config &c, const std::string &file)
{
    o.expect(c.result == -1, "a failed item gave %d", c.result);
    const std::string error = c.error;
    o.expect(error == kNoCopy || (!file.empty() && error == "Could not open stream '" + file + "'"),
             "the error is \"%s\"", c.error);
}

// The log files of the scenario and what each holds.
struct Files {
    ScratchDir dir;
    std::vector<std::string> paths;
    std::vector<std::string> held;
    size_t fdsBefore = 0;  // descriptors open before any routing
};

void expectFilesKept(const Outcome &o, const Files &f)
{
    for (size_t i = 0; i < f.paths.size(); i++)
        o.expect(readWholeFile(f.paths[i]) == f.held[i], "%s lost what it held",
                 f.paths[i].c_str());
}

// Every open descriptor but those of before is a log file that one of the
// modules writes to (the modules of other tables go where these go).
bool onlyHeldFilesOpen(const Files &f)
{
    std::vector<log_output> held;
    for (int m = 0; m < NumLogModules; m++)
        if (streamOf(static_cast<LogModule>(m)) != stderr &&
            std::find(held.begin(), held.end(), streamOf(static_cast<LogModule>(m))) == held.end())
            held.push_back(streamOf(static_cast<LogModule>(m)));
    return fault::openFds(nullptr) == f.fdsBefore + held.size();
}

// Routes modules by list. done() tells the routing made; after a failure
// passed() must tell a state the list passes through (the items before
// the failing one applied), with no descriptor but the modules' files open
// and every file holding what it held.
template <class Done, class Passed>
void route(const char *step, const std::string &list, const std::string &file, Files &files,
           Done done, Passed passed)
{
    fault::attempt(step, [&] { return configure(logParseLogFilesEx, list.c_str()); },
        [&](const Config &c) { return c.result == 0 && done() && onlyHeldFilesOpen(files); },
        [&](const Config &c, const Outcome &o) {
            expectItemFailed(o, c, file);
            o.expect(passed(), "a failed list left the modules in a state it never passes");
            o.expect(onlyHeldFilesOpen(files), "a failed list left a descriptor open");
            expectFilesKept(o, files);
        });
}

// ---- Lines ------------------------------------------------------------------------

constexpr size_t kStderr = ~size_t{0};

// What file (or standard error, from mark on) ends with now.
std::string tailOf(const Files &files, size_t file, off_t mark)
{
    return file == kStderr ? fault::stderrSince(mark) : readWholeFile(files.paths[file]);
}

bool endsWith(const std::string &s, const std::string &end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// A line through module m, which writes to file: on success the file ends
// with head (its decorations) and the message; a write that fails leaves
// the line out whole. Either way the caller's last error is as it was.
void print(const char *step, LogModule m, const std::string &message, Files &files, size_t file,
           const std::string &head)
{
    const std::string line = head + message + "\n";
    const off_t mark = fault::stderrMark();
    const std::string before = file == kStderr ? "" : files.held[file];
    fault::attempt(step,
        [&] {
            errno = kCallersError;
            _logforceprint(&_loggers, m, MSG_WARN, "%s", message.c_str());
            return errno;
        },
        [&](int error) {
            const std::string now = tailOf(files, file, mark);
            return error == kCallersError && endsWith(now, line) &&
                   (file == kStderr || now == before + line);
        },
        [&](int error, const Outcome &o) {
            o.expect(error == kCallersError, "the print changed the last error to %d", error);
            if (file != kStderr)
                o.expect(readWholeFile(files.paths[file]) == before,
                         "a failed write left part of the line in the file");
        });
    if (file != kStderr)
        files.held[file] = readWholeFile(files.paths[file]);
}

// ---- Levels -----------------------------------------------------------------------

// A list of levels for fa, fb and fc, in that order, that failed at an
// item: the items before it are applied, the others not.
template <class Level>
bool appliedUpTo(const Level *levels, const Level *wanted, Level unset)
{
    int m = 0;
    while (m < NumLogModules && levels[m] == wanted[m])
        m++;
    for (; m < NumLogModules; m++)
        if (levels[m] != unset)
            return false;
    return true;
}

template <class Level, class Parse>
void levels(const char *step, Parse parse, const char *list, Level *levels,
            std::vector<Level> wanted, Level unset)
{
    fault::attempt(step,
        [&] {
            for (int m = 0; m < NumLogModules; m++)
                levels[m] = unset;
            return configure(parse, list);
        },
        [&](const Config &r) {
            return r.result == 0 && std::equal(wanted.begin(), wanted.end(), levels);
        },
        [&](const Config &r, const Outcome &o) {
            expectItemFailed(o, r, "");
            o.expect(appliedUpTo(levels, wanted.data(), unset),
                     "a failed list applied an item after the failing one");
        });
}

// Routing, each routing followed by lines where the modules now write.
void routeAndPrint(Files &files)
{
    const std::string a = files.paths[0], b = files.paths[1], c = files.paths[2];
    const size_t kA = 0, kB = 1;

    // A new file.
    route("route fa to a new file", "fa=" + a, a, files,
          [&] { return streamOf(FA) != stderr && streamOf(FB) == stderr; },
          [&] { return streamOf(FA) == stderr; });
    const log_output fileA = streamOf(FA);
    print("print fa", FA, "the first line", files, kA, "[WARN ][fa     ] ");
    print("print fa long", FA, std::string(1000, 'x'), files, kA, "[WARN ][fa     ] ");

    // The same open file under another spelling: shared, not cut.
    route("route fb to the open file", "fb=" + files.dir.path() + "/./a.log",
          files.dir.path() + "/./a.log", files, [&] { return streamOf(FB) == fileA; },
          [&] { return streamOf(FB) == stderr && streamOf(FA) == fileA; });
    print("print fb", FB, "fb shares a.log", files, kA, "[WARN ][fb     ] ");

    // To a further file, leaving the first, which closes.
    route("route fb away and fa back", "fb=" + b + ",fa=stderr", b, files,
          [&] { return streamOf(FB) != fileA && streamOf(FB) != stderr && streamOf(FA) == stderr; },
          [&] {
              return streamOf(FA) == fileA && (streamOf(FB) == fileA || streamOf(FB) != stderr);
          });
    const log_output fileB = streamOf(FB);
    route("redirect fc", "fc=>fb", "", files, [&] { return streamOf(FC) == fileB; },
          [&] { return streamOf(FC) == stderr; });
    print("print fc", FC, "fc writes where fb does", files, kB, "[WARN ][fc     ] ");

    // Every module to one file, by a bare word, and back.
    route("route every module", c, c, files,
          [&] { return streamOf(FA) == streamOf(FB) && streamOf(FB) == streamOf(FC) &&
                       streamOf(FA) != stderr; },
          [&] { return streamOf(FA) == stderr && streamOf(FB) == fileB && streamOf(FC) == fileB; });
    route("route every module back", "stderr", "", files,
          [&] { return streamOf(FA) == stderr && streamOf(FB) == stderr && streamOf(FC) == stderr; },
          [&] { return streamOf(FA) != stderr; });
    print("print fa to stderr", FA, "fa is on standard error", files, kStderr, "[WARN ][fa     ] ");
    _log_set_decorations(&_loggers, FA, 0x7c);  // with level and module: every standard one
    print("print fa decorated", FA, "decorated", files, kStderr, "] ");

}

void lists()
{
    levels("message levels", logParseMsgLevelsEx, "fa=debug,fb=trace,fc", _logLevels,
           {MSG_DEBUG, MSG_TRACE, MSG_INFO}, MSG_WARN);
    levels("sanity levels", logParseSanityLevelsEx, "fa=check,fb,fc=trace", _sanityLevels,
           {SANITY_CHECK, SANITY_CHECK, SANITY_TRACE}, SANITY_NONE);
    // A list that fails half way has replaced the decorations by those of
    // the names before the failure.
    const u4 before = _log_get_decorations(&_loggers, FA);
    fault::attempt("decorations", [&] { return logParseLogDecorations("level,module,pid"); },
        [&](int r) {
            return r == 0 && _log_get_decorations(&_loggers, FA) == 0x43 &&
                   _log_get_decorations(&_loggers, FC) == 0x43;
        },
        [&](int r, const Outcome &o) {
            const u4 now = _log_get_decorations(&_loggers, FA);
            o.expect(r == -1, "a failed list gave %d", r);
            o.expect(now == before || (now & ~0x43u) == 0, "decorations %#x after a failed list",
                     now);
        });
    fault::attempt("own decorations",
        [&] { return apply_log_decorations(&_loggers, "level,nanos"); },
        [&](int r) { return r == 0 && _log_get_decorations(&_loggers, FB) == 0x11; },
        [&](int r, const Outcome &o) {
            o.expect(r == -1, "a failed list gave %d", r);
            o.expect((_log_get_decorations(&_loggers, FB) & ~0x11u) == 0,
                     "decorations %#x after a failed list", _log_get_decorations(&_loggers, FB));
        });
}

}  // namespace

int main(int, char **argv)
{
    fault::begin(argv[0]);
    Files files;
    if (!files.dir.ok())
        fault::fail("setup", "no scratch directory");
    files.paths = {files.dir / "a.log", files.dir / "b.log", files.dir / "c.log"};
    files.held = {"", "", ""};
    files.fdsBefore = fault::openFds(nullptr);
    routeAndPrint(files);
    lists();
    return fault::finish();
}
