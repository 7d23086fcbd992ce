// SPDX-License-Identifier: Apache-2.0
// Glob matching and pattern sets against glibc's fnmatch (no flags, C
// locale: the same rules for patterns without '?', '[' and '\').
//
// Rows are <family>/<impl>[/args]:
//   typical/velmo|fnmatch         a mix of class-name patterns and names,
//                                 matching and not;
//   stars/velmo|fnmatch/N         "*a*a*a*a*a*a*a*a*b" against N a's (no
//                                 match);
//   stars_long/velmo/N            the same for long texts, alone: its time
//                                 should grow linearly with N;
//   joined/velmo|fnmatch_join     the typical mix given as three strings
//                                 with '.' separators: matched in place, or
//                                 joined into a buffer and fnmatch'ed;
//   set/velmo|fnmatch_loop/N      a set of N patterns (the last one
//                                 matching) against a name, or a loop of
//                                 fnmatch over the same patterns.

#include <benchmark/benchmark.h>

#include <fnmatch.h>

#include <cstring>
#include <string>
#include <vector>

#include "globmatch.h"

namespace {

struct Case {
    const char *pattern;
    const char *text;
};

const Case kTypical[] = {
    {"java.*", "java.lang.String"},
    {"java.*", "javax.swing.JFrame"},
    {"*.String", "java.lang.String"},
    {"*.String", "java.lang.StringBuilder"},
    {"org.demo.*.Item*", "org.demo.shop.ItemList"},
    {"org.demo.*.Item*", "org.demo.shop.Basket"},
    {"com.example.*", "java.util.concurrent.ConcurrentHashMap"},
    {"*Test", "norvane.velmo.log.NativeLogModuleTest"},
};

template <class Match>
void runTypical(benchmark::State &state, Match match)
{
    for (auto _ : state) {
        for (const Case &c : kTypical)
            benchmark::DoNotOptimize(match(c.pattern, c.text));
    }
    state.SetItemsProcessed(state.iterations() * std::size(kTypical));
}

bool velmoMatch(const char *p, const char *t) { return globMatch(p, t); }
bool fnmatchMatch(const char *p, const char *t) { return fnmatch(p, t, 0) == 0; }

const char *kStars = "*a*a*a*a*a*a*a*a*b";

template <class Match>
void runStars(benchmark::State &state, Match match)
{
    const std::string text(static_cast<size_t>(state.range(0)), 'a');
    for (auto _ : state)
        benchmark::DoNotOptimize(match(kStars, text.c_str()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The typical names cut at their dots into three strings, the rest of the
// name going into the last one.
struct Split {
    std::string parts[3];
    char separators[2] = {'.', '.'};
};

std::vector<Split> splitTypical()
{
    std::vector<Split> out;
    for (const Case &c : kTypical) {
        Split s;
        std::string rest = c.text;
        for (int i = 0; i < 2; i++) {
            const size_t dot = rest.find('.');
            s.parts[i] = rest.substr(0, dot);
            rest = dot == std::string::npos ? "" : rest.substr(dot + 1);
        }
        s.parts[2] = rest;
        out.push_back(s);
    }
    return out;
}

void joinedVelmo(benchmark::State &state)
{
    const std::vector<Split> splits = splitTypical();
    for (auto _ : state) {
        for (size_t i = 0; i < splits.size(); i++) {
            const Split &s = splits[i];
            const char *strs[] = {s.parts[0].c_str(), s.parts[1].c_str(), s.parts[2].c_str()};
            benchmark::DoNotOptimize(globMatchArray(kTypical[i].pattern, strs, 3, s.separators));
        }
    }
}

void joinedFnmatch(benchmark::State &state)
{
    const std::vector<Split> splits = splitTypical();
    char buffer[256];
    for (auto _ : state) {
        for (size_t i = 0; i < splits.size(); i++) {
            const Split &s = splits[i];
            size_t n = 0;
            for (int k = 0; k < 3; k++) {
                if (k > 0)
                    buffer[n++] = '.';
                memcpy(buffer + n, s.parts[k].data(), s.parts[k].size());
                n += s.parts[k].size();
            }
            buffer[n] = 0;
            benchmark::DoNotOptimize(fnmatch(kTypical[i].pattern, buffer, 0));
        }
    }
}

// N patterns that do not match the name, then one that does.
std::string setText(int64_t n)
{
    std::string text;
    for (int64_t i = 0; i + 1 < n; i++)
        text += "-com.example.module" + std::to_string(i) + ".*, ";
    return text + "+norvane.velmo.*";
}

const char *kSetName = "norvane.velmo.log.NativeLogModule";

void setVelmo(benchmark::State &state)
{
    patternset ps;
    patternSetCreate(&ps, setText(state.range(0)).c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(patternSetMatch(&ps, kSetName));
    patternSetFree(&ps);
}

void setFnmatchLoop(benchmark::State &state)
{
    patternset ps;
    patternSetCreate(&ps, setText(state.range(0)).c_str());
    for (auto _ : state) {
        MatchType verdict = NOMATCH;
        for (u4 i = 0; i < ps.num_patterns; i++) {
            if (fnmatch(ps.patterns[i].str, kSetName, 0) == 0) {
                verdict = ps.patterns[i].type;
                break;
            }
        }
        benchmark::DoNotOptimize(verdict);
    }
    patternSetFree(&ps);
}

}  // namespace

BENCHMARK_CAPTURE(runTypical, typical/velmo, velmoMatch)->Name("typical/velmo");
BENCHMARK_CAPTURE(runTypical, typical/fnmatch, fnmatchMatch)->Name("typical/fnmatch");
BENCHMARK_CAPTURE(runStars, stars/velmo, velmoMatch)->Name("stars/velmo")->Arg(16)->Arg(24)->Arg(64);
BENCHMARK_CAPTURE(runStars, stars/fnmatch, fnmatchMatch)->Name("stars/fnmatch")->Arg(16)->Arg(24)->Arg(64);
BENCHMARK_CAPTURE(runStars, stars_long/velmo, velmoMatch)
    ->Name("stars_long/velmo")
    ->Arg(64)->Arg(640)->Arg(6400)->Arg(64000);
BENCHMARK(joinedVelmo)->Name("joined/velmo");
BENCHMARK(joinedFnmatch)->Name("joined/fnmatch_join");
BENCHMARK(setVelmo)->Name("set/velmo")->Arg(1)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(setFnmatchLoop)->Name("set/fnmatch_loop")->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

BENCHMARK_MAIN();
