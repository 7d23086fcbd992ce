// SPDX-License-Identifier: Apache-2.0
// The JSON reader against RapidJSON's SAX Reader, yajl and simdjson (a
// ceiling: it builds its tape with SIMD and reports no events) on the same
// strict JSON: configuration-sized documents, number-heavy arrays,
// string-heavy objects, long strings and deep nesting. Every reader counts
// its events in a handler that does nothing else; yajl converts numbers
// (integer and double callbacks), RapidJSON reads with its default flags
// (and, for the numbers, also in full precision).
// Rows report bytes and events per second; the long-string and nesting rows
// take a size argument, so that growth with length and depth shows as
// throughput that stays level.
//
// Rows: json/<impl>/<input>[/<size>], impl velmo for this system.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "json.h"
#include "json_generator.h"

#ifdef VELMO_BENCH_RAPIDJSON
#include <rapidjson/reader.h>
#endif
#ifdef VELMO_BENCH_YAJL
#include <yajl/yajl_parse.h>
#endif
#ifdef VELMO_BENCH_SIMDJSON
#include <simdjson.h>
#endif

namespace {

// ---- Inputs ---------------------------------------------------------------

std::string identifier(JsonGenerator &g)
{
    static const char *const words[] = {"name", "level", "size", "path", "enabled", "timeout",
                                        "threads", "heap", "mode", "file", "limit", "ratio"};
    std::string s = words[g.below(12)];
    if (g.chance(50)) {
        s += '_';
        s += std::to_string(g.below(20));
    }
    return s;
}

// A settings file of about 2 KB, pretty-printed: short ASCII keys, small
// numbers, short strings, flags, nested sections and short lists.
void settings(JsonGenerator &g, std::string &out, int depth, const std::string &indent)
{
    out += "{\n";
    const uint64_t n = 3 + g.below(5);
    for (uint64_t i = 0; i < n; i++) {
        out += indent + "  \"" + identifier(g) + "\": ";
        const uint64_t kind = g.below(depth > 0 ? 7 : 5);
        if (kind == 0)
            out += std::to_string(g.below(100000));
        else if (kind == 1)
            out += std::to_string(g.below(1000)) + "." + std::to_string(g.below(100));
        else if (kind == 2)
            out += g.chance(50) ? "true" : "false";
        else if (kind <= 4)
            out += "\"/opt/runtime/" + identifier(g) + ".log\"";
        else if (kind == 5)
            out += "[\"" + identifier(g) + "\", \"" + identifier(g) + "\", " +
                   std::to_string(g.below(64)) + "]";
        else
            settings(g, out, depth - 1, indent + "  ");
        out += i + 1 < n ? ",\n" : "\n";
    }
    out += indent + "}";
}

std::string configInput()
{
    JsonGenerator g(11);
    std::string out;
    while (out.size() < 2000) {
        out.clear();
        settings(g, out, 3, "");
    }
    return out;
}

// Numbers as measurements and tables have them: small and large integers,
// short decimals, and doubles printed in full (%.17g).
std::string numberInput()
{
    JsonGenerator g(12);
    std::string out = "[";
    char text[40];
    while (out.size() < 64 * 1024) {
        if (out.size() > 1)
            out += ",";
        switch (g.below(4)) {
        case 0:
            snprintf(text, sizeof text, "%d", static_cast<int>(g.below(20000)) - 10000);
            break;
        case 1:
            snprintf(text, sizeof text, "%lld", static_cast<long long>(g.next() >> (1 + g.below(40))));
            break;
        case 2:
            snprintf(text, sizeof text, "%d.%02d", static_cast<int>(g.below(1000)),
                     static_cast<int>(g.below(100)));
            break;
        default: {
            const double d = static_cast<double>(g.next() >> 11) / 9007199254740992.0 *
                             (g.chance(50) ? 1e-3 : 1e6);
            snprintf(text, sizeof text, "%.17g", g.chance(30) ? -d : d);
            break;
        }
        }
        out += text;
    }
    return out + "]";
}

// Text as messages and descriptions have it: words of ASCII letters, now
// and then one with Latin-1 or euro letters, and a rare \n, \t or \u
// escape.
void sentence(JsonGenerator &g, std::string &out, uint64_t words)
{
    static const char *const special[] = {"\xc3\xa9t\xc3\xa9", "Gr\xc3\xbc\xc3\x9f\x65", "10\xe2\x82\xac",
                                          "\\n", "\\t", "\\u00e9"};
    out += '"';
    for (uint64_t w = 0; w < words; w++) {
        if (w > 0)
            out += g.chance(10) ? ", " : " ";
        if (g.chance(4)) {
            out += special[g.below(6)];
            continue;
        }
        const uint64_t n = 2 + g.below(8);
        for (uint64_t i = 0; i < n; i++)
            out += static_cast<char>((i == 0 && g.chance(20) ? 'A' : 'a') + g.below(26));
    }
    out += '"';
}

std::string stringInput()
{
    JsonGenerator g(13);
    std::string out = "{";
    while (out.size() < 64 * 1024) {
        if (out.size() > 1)
            out += ",";
        out += '"';
        out += identifier(g);
        out += "\":";
        sentence(g, out, 1 + g.below(12));
    }
    return out + "}";
}

std::string longStringInput(size_t length)
{
    JsonGenerator g(14);
    std::string s;
    while (s.size() < length) {
        const char c = static_cast<char>(' ' + g.below(95));
        if (c != '"' && c != '\\')
            s += c;
    }
    return "[\"" + s + "\", \"" + s + "\"]";
}

std::string deepInput(int depth)
{
    std::string out;
    for (int i = 0; i < depth; i++)
        out += i % 2 == 0 ? "{\"k\":" : "[1,";
    out += "null";
    for (int i = depth - 1; i >= 0; i--)
        out += i % 2 == 0 ? "}" : "]";
    return out;
}

// ---- Readers ----------------------------------------------------------------

void report(benchmark::State &state, const std::string &text, int64_t events)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(events),
                                                    benchmark::Counter::kIsRate);
}

void countEvent(JSONType, const JSONVal *, void *arg) { ++*static_cast<int64_t *>(arg); }

void velmoRun(benchmark::State &state, const std::string &text)
{
    int64_t events = 0;
    char error[128];
    for (auto _ : state) {
        if (jsonParse(text.c_str(), countEvent, &events, error, sizeof error) != 0) {
            state.SkipWithError(error);
            return;
        }
    }
    report(state, text, events);
}

#ifdef VELMO_BENCH_RAPIDJSON
struct RapidCounter : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RapidCounter> {
    int64_t events = 0;
    bool Default()
    {
        events++;
        return true;
    }
};

template <unsigned flags>
void rapidjsonRun(benchmark::State &state, const std::string &text)
{
    RapidCounter counter;
    for (auto _ : state) {
        rapidjson::Reader reader;
        rapidjson::StringStream in(text.c_str());
        if (!reader.Parse<flags>(in, counter)) {
            state.SkipWithError("RapidJSON refused the input");
            return;
        }
    }
    report(state, text, counter.events);
}
#endif

#ifdef VELMO_BENCH_YAJL
int yajlEvent(void *ctx)
{
    ++*static_cast<int64_t *>(ctx);
    return 1;
}
int yajlBool(void *ctx, int) { return yajlEvent(ctx); }
int yajlInteger(void *ctx, long long) { return yajlEvent(ctx); }
int yajlDouble(void *ctx, double) { return yajlEvent(ctx); }
int yajlString(void *ctx, const unsigned char *, size_t) { return yajlEvent(ctx); }

const yajl_callbacks kYajlCallbacks = {yajlEvent,  yajlBool,   yajlInteger, yajlDouble,
                                       nullptr,    yajlString, yajlEvent,   yajlString,
                                       yajlEvent,  yajlEvent,  yajlEvent};

void yajlRun(benchmark::State &state, const std::string &text)
{
    int64_t events = 0;
    for (auto _ : state) {
        yajl_handle h = yajl_alloc(&kYajlCallbacks, nullptr, &events);
        const bool ok = yajl_parse(h, reinterpret_cast<const unsigned char *>(text.data()),
                                   text.size()) == yajl_status_ok &&
                        yajl_complete_parse(h) == yajl_status_ok;
        yajl_free(h);
        if (!ok) {
            state.SkipWithError("yajl refused the input");
            return;
        }
    }
    report(state, text, events);
}
#endif

#ifdef VELMO_BENCH_SIMDJSON
void simdjsonRun(benchmark::State &state, const std::string &text)
{
    simdjson::dom::parser parser;
    const simdjson::padded_string padded(text);
    for (auto _ : state) {
        simdjson::dom::element doc;
        if (parser.parse(padded).get(doc) != simdjson::SUCCESS) {
            state.SkipWithError("simdjson refused the input");
            return;
        }
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
#endif

using Runner = void (*)(benchmark::State &, const std::string &);

struct Reader {
    const char *name;
    Runner run;
};

const Reader kReaders[] = {
    {"velmo", velmoRun},
#ifdef VELMO_BENCH_RAPIDJSON
    {"rapidjson", rapidjsonRun<rapidjson::kParseDefaultFlags>},
#endif
#ifdef VELMO_BENCH_YAJL
    {"yajl", yajlRun},
#endif
#ifdef VELMO_BENCH_SIMDJSON
    {"simdjson", simdjsonRun},
#endif
};

// Each input is made once, on first use, and shared by every reader.
const std::string &input(const std::string &kind, int64_t size)
{
    static std::map<std::pair<std::string, int64_t>, std::string> made;
    std::string &text = made[{kind, size}];
    if (!text.empty())
        return text;
    if (kind == "config")
        text = configInput();
    else if (kind == "numbers")
        text = numberInput();
    else if (kind == "strings")
        text = stringInput();
    else if (kind == "long")
        text = longStringInput(static_cast<size_t>(size));
    else
        text = deepInput(static_cast<int>(size));
    return text;
}

int registerAll()
{
#ifdef VELMO_BENCH_RAPIDJSON
    // RapidJSON's default reading of floats is not always correctly rounded;
    // its full-precision reading is, as this reader's is.
    benchmark::RegisterBenchmark("json/rapidjson_full_precision/numbers", [](benchmark::State &state) {
        rapidjsonRun<rapidjson::kParseFullPrecisionFlag>(state, input("numbers", 0));
    });
#endif
    for (const char *kind : {"config", "numbers", "strings"})
        for (const Reader &r : kReaders)
            benchmark::RegisterBenchmark(
                (std::string("json/") + r.name + "/" + kind).c_str(),
                [r, kind](benchmark::State &state) { r.run(state, input(kind, 0)); });
    for (const char *kind : {"long", "deep"})
        for (const Reader &r : kReaders) {
            auto *b = benchmark::RegisterBenchmark(
                (std::string("json/") + r.name + "/" + kind).c_str(),
                [r, kind](benchmark::State &state) { r.run(state, input(kind, state.range(0))); });
            if (std::strcmp(kind, "long") == 0)
                b->Arg(16 << 10)->Arg(256 << 10)->Arg(4 << 20);
            else
                b->Arg(64)->Arg(256)->Arg(1000);
        }
    return 0;
}

const int registered = registerAll();

}  // namespace

BENCHMARK_MAIN();
