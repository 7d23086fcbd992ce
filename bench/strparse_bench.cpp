// SPDX-License-Identifier: Apache-2.0
// The number readers against the C library's strtoull, strtoll and strtod
// on the same texts, with std::from_chars (no suffixes, no prefixes, no
// locale) as the ceiling; and argParse + argGetValues over lists of
// growing length against glibc's getsubopt with strtoull, to show that the
// parse is linear in the text.
//
// Rows: <reader>/<impl>/<text>; argparse/<impl>/<items> (the parse and
// every value collected) and parse_only/<impl>/<items> (the parse alone;
// getsubopt does no more in either).

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arguments.h"
#include "strparse.h"

namespace {

// The name goes into the row's title and the text is what gets parsed; they differ only where the
// title is shorthand, as 2^64-1 is for its twenty digits.
struct Text {
    const char *name;
    const char *text;
};

// Not every reader takes every text whole. For 64m strtoull stops at the letter and returns 64,
// and 18446744073709551615 is beyond a signed 64-bit integer, so strtoll returns its maximum
// instead.
const Text kTexts[] = {
    {"12345", "12345"},
    {"64m", "64m"},
    {"0x7fff0000", "0x7fff0000"},
    {"2^64-1", "18446744073709551615"},
};

// The C library and from_chars rows read only the digits here: 500ms gives 500, with the unit left
// unread.
const Text kTimes[] = {
    {"12345ns", "12345ns"},
    {"500ms", "500ms"},
    {"2h", "2h"},
};

template <typename Read>
void run(benchmark::State &state, const char *text, Read read)
{
    // A copy that the compiler cannot see through.
    std::string copy(text);
    for (auto _ : state) {
        // Letting the pointer escape on each pass makes the compiler assume the characters may
        // have changed; otherwise it could parse once and reuse the result for the whole loop.
        benchmark::DoNotOptimize(copy.data());
        auto value = read(copy.c_str());
        benchmark::DoNotOptimize(value);
    }
}

// from_chars after the prefix strtoull would take, in the base it would
// choose: what reading the digits alone costs.
template <typename T>
T fromChars(const char *text)
{
    const char *end = text + strlen(text);
    int base = 10;
    // from_chars takes no 0x prefix: without the skip it would read the 0 of 0x7fff0000 and stop
    // at the x. With it, 7fff0000 in base 16 gives 2147418112.
    if (text[0] == '0' && text[1] == 'x') {
        base = 16;
        text += 2;
    }
    // from_chars leaves the value untouched when it fails, so the zero is what comes back for
    // 2^64-1 read as long long.
    T value{};
    std::from_chars(text, end, value, base);
    return value;
}

// The default format knows no hexadecimal prefix, so 0x7fff0000 ends after its first 0 and yields
// 0, while strtod reads the whole number. That row therefore times a much shorter read.
double fromCharsDouble(const char *text)
{
    double value = 0;
    std::from_chars(text, text + strlen(text), value);
    return value;
}

void registerReaders()
{
    for (const Text &t : kTexts) {
        // The lambdas run long after this loop has ended, so they capture this pointer by value;
        // it points to a string literal, which lives as long as the program.
        const char *s = t.text;
        const std::string n = t.name;
        benchmark::RegisterBenchmark(("ulong/velmo/" + n).c_str(), [s](benchmark::State &st) {
            run(st, s, [](const char *x) { u8 v = 0; strToSuffixULong(x, &v, nullptr); return v; });
        });
        benchmark::RegisterBenchmark(("ulong/strtoull/" + n).c_str(), [s](benchmark::State &st) {
            // Base 0 lets strtoull pick the base from the prefix, so the hexadecimal text is read
            // whole.
            run(st, s, [](const char *x) { return strtoull(x, nullptr, 0); });
        });
        benchmark::RegisterBenchmark(("ulong/from_chars/" + n).c_str(), [s](benchmark::State &st) {
            run(st, s, fromChars<unsigned long long>);
        });
        benchmark::RegisterBenchmark(("long/velmo/" + n).c_str(), [s](benchmark::State &st) {
            run(st, s, [](const char *x) { s8 v = 0; strToSuffixLong(x, &v, nullptr); return v; });
        });
        benchmark::RegisterBenchmark(("long/strtoll/" + n).c_str(), [s](benchmark::State &st) {
            run(st, s, [](const char *x) { return strtoll(x, nullptr, 0); });
        });
        benchmark::RegisterBenchmark(("long/from_chars/" + n).c_str(), [s](benchmark::State &st) {
            run(st, s, fromChars<long long>);
        });
        benchmark::RegisterBenchmark(("double/velmo/" + n).c_str(), [s](benchmark::State &st) {
            run(st, s, [](const char *x) {
                double v = 0;
                strToSuffixDouble(x, &v, nullptr);
                return v;
            });
        });
        benchmark::RegisterBenchmark(("double/strtod/" + n).c_str(), [s](benchmark::State &st) {
            run(st, s, [](const char *x) { return strtod(x, nullptr); });
        });
        benchmark::RegisterBenchmark(("double/from_chars/" + n).c_str(), [s](benchmark::State &st) {
            run(st, s, fromCharsDouble);
        });
    }
    for (const Text &t : kTimes) {
        const char *s = t.text;
        const std::string n = t.name;
        benchmark::RegisterBenchmark(("nanotime/velmo/" + n).c_str(), [s](benchmark::State &st) {
            run(st, s, [](const char *x) {
                nanotime v = 0;
                strToSuffixNanoTime(x, &v, nullptr);
                return v;
            });
        });
        benchmark::RegisterBenchmark(("nanotime/strtoll/" + n).c_str(), [s](benchmark::State &st) {
            // Base 10 is enough, as none of the times has a prefix.
            run(st, s, [](const char *x) { return strtoll(x, nullptr, 10); });
        });
        benchmark::RegisterBenchmark(("nanotime/from_chars/" + n).c_str(), [s](benchmark::State &st) {
            run(st, s, fromChars<long long>);
        });
    }
}

// A list of items over eight option names, as a runtime's option string
// has them: sizes, counts, switches, times.
std::string optionList(int items)
{
    static const char *kItems[] = {"heap=64m", "threads=8", "verbose=1", "gc=0x10",
                                   "stack=512k", "pages=4096", "trace=1", "limit=2g"};
    std::string text;
    for (int i = 0; i < items; i++) {
        if (i != 0)
            text += ',';
        // The names repeat in a cycle of eight, so a list of 4096 items gives each option 512
        // values.
        text += kItems[i % 8];
    }
    return text;
}

// One parse of the list into eight repeatable options, and, when
// collect, every value of every option gathered with argGetValues.
void velmoParse(benchmark::State &state, bool collect)
{
    const std::string text = optionList(static_cast<int>(state.range(0)));
    const char *names[] = {"heap", "threads", "verbose", "gc", "stack", "pages", "trace", "limit"};
    // Room for as many values as the list has items, more than one option can receive; the options
    // take turns with the same buffer.
    std::vector<u8> values(state.range(0));
    for (auto _ : state) {
        // The parser state and its eight options are built anew on each pass, so registering and
        // freeing them is part of the measured time, in parse_only rows too.
        argsParse a{};
        argInfo info[8];
        u8 vars[8];
        for (int i = 0; i < 8; i++)
            argAddu8(names[i], &a, &info[i], &vars[i], 0, "", nullptr, _multiple);
        if (argParse(&a, text.data(), text.size(), ',') != 0)
            state.SkipWithError(argError(&a));
        // With collect false the condition fails at once and no values are gathered.
        for (int i = 0; collect && i < 8; i++)
            argGetValues(&a, &info[i], values.data(), values.size());
        benchmark::DoNotOptimize(vars);
        benchmark::DoNotOptimize(values.data());
        argFree(&a);
    }
    // Counting items gives a rate per item, which stays level across list lengths when the parse
    // is linear.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void argparseVelmo(benchmark::State &state) { velmoParse(state, true); }
void parseOnlyVelmo(benchmark::State &state) { velmoParse(state, false); }

void argparseGetsubopt(benchmark::State &state)
{
    const std::string text = optionList(static_cast<int>(state.range(0)));
    char *const tokens[] = {const_cast<char *>("heap"),  const_cast<char *>("threads"),
                            const_cast<char *>("verbose"), const_cast<char *>("gc"),
                            const_cast<char *>("stack"), const_cast<char *>("pages"),
                            const_cast<char *>("trace"), const_cast<char *>("limit"),
                            nullptr};
    std::vector<char> copy(text.size() + 1);
    std::vector<u8> values(state.range(0));
    for (auto _ : state) {
        // getsubopt overwrites the commas with terminators, so each pass needs a fresh copy,
        // including the final null character that ends the loop below.
        memcpy(copy.data(), text.c_str(), text.size() + 1);
        char *options = copy.data(), *value;
        size_t n = 0;
        while (*options != '\0') {
            const int k = getsubopt(&options, tokens, &value);
            // getsubopt returns -1 for an unknown name and a null value for an item without an
            // equals sign, which counts as 1 here. Suffixes are not applied: 64m is stored as 64,
            // while 0x10 becomes 16.
            if (k >= 0 && n < values.size())
                values[n++] = value != nullptr ? strtoull(value, nullptr, 0) : 1;
        }
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

// The lengths are 8, 64, 512 and 4096, all multiples of eight, so every option occurs equally
// often.
BENCHMARK(argparseVelmo)->Name("argparse/velmo")->RangeMultiplier(8)->Range(8, 4096);
BENCHMARK(argparseGetsubopt)->Name("argparse/getsubopt")->RangeMultiplier(8)->Range(8, 4096);
BENCHMARK(parseOnlyVelmo)->Name("parse_only/velmo")->RangeMultiplier(8)->Range(8, 4096);
// The same function as in the argparse rows, registered again so that parse_only has its own row
// to compare with.
BENCHMARK(argparseGetsubopt)->Name("parse_only/getsubopt")->RangeMultiplier(8)->Range(8, 4096);

int main(int argc, char **argv)
{
    // These rows depend on a table and are added at run time, which must happen before the
    // benchmarks are run; the BENCHMARK lines above register during static initialisation.
    registerReaders();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
