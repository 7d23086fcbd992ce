// SPDX-License-Identifier: Apache-2.0
// utf8_validate throughput on ASCII and on mixed text, against a plain
// byte-at-a-time loop with the same rules and against simdjson's validator
// (standard UTF-8, so its rules differ: a speed ceiling only).

#include <benchmark/benchmark.h>

#include <string>

#include "utf8.h"

#ifdef VELMO_BENCH_SIMDJSON
#include <simdjson.h>
#endif

namespace {

// Times UTF-8 validators over two texts of equal size, one pure ASCII and one mixed, so that their
// rates compare directly. Both texts are built during static initialisation, before main runs any
// benchmark. Each validator is wrapped in a lambda with a common signature and handed to run,
// which loops over the text and reports bytes per second.
constexpr size_t kTextSize = 64 * 1024;

std::string asciiText()
{
    std::string text;
    while (text.size() < kTextSize)
        text += "The quick brown fox jumps over the lazy dog, 0123456789. ";
    // The loop overshoots: 1150 sentences of 57 bytes make 65550, so 14 bytes are cut. In ASCII no
    // cut can split a character.
    text.resize(kTextSize);
    return text;
}

// Mostly ASCII with Latin-1 and BMP characters every few words, as log
// and JSON text of a European locale has them.
std::string mixedText()
{
    std::string text;
    // The phrase is 33 bytes long, so this test admits it only when it fits whole; 1985 copies
    // give 65505 bytes and 31 fillers complete the size. The literal is split before the "e"
    // because the hex escape would otherwise swallow it.
    while (text.size() + 32 < kTextSize)
        text += "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln \xe2\x82\xac 42, na\xc3\xafve ";
    text.append(kTextSize - text.size(), 'x');
    return text;
}

bool naiveValidate(const u1 *b, size_t n)
{
    for (size_t i = 0; i < n;) {
        const u1 c = b[i];
        if (c == 0)
            return false;
        if (c < 0x80) {
            i++;
        } else if ((c & 0xe0) == 0xc0) {
            if (i + 1 >= n || (b[i + 1] & 0xc0) != 0x80)
                return false;
            const u4 v = ((c & 0x1fu) << 6) | (b[i + 1] & 0x3fu);
            // Zero is exempt because C0 80 is the accepted two-byte form of NUL; C1 81 decodes to
            // 0x41 and is refused as overlong.
            if (v != 0 && v < 0x80)
                return false;
            i += 2;
        } else if ((c & 0xf0) == 0xe0) {
            if (i + 2 >= n || (b[i + 1] & 0xc0) != 0x80 || (b[i + 2] & 0xc0) != 0x80)
                return false;
            const u4 v = ((c & 0x0fu) << 12) | ((b[i + 1] & 0x3fu) << 6) | (b[i + 2] & 0x3fu);
            // Only overlong forms fail here: E2 82 AC gives 0x20AC and passes, and so do
            // surrogates such as ED A0 80 (0xD800).
            if (v < 0x800)
                return false;
            i += 3;
        } else {
            // Reached by stray continuation bytes (0x80 to 0xBF) and by leads from 0xF0 up, so
            // four-byte sequences are refused.
            return false;
        }
    }
    return true;
}

template <typename Validate>
void run(benchmark::State &state, const std::string &text, Validate validate)
{
    const u1 *bytes = reinterpret_cast<const u1 *>(text.data());
    for (auto _ : state) {
        bool ok = validate(bytes, text.size());
        benchmark::DoNotOptimize(ok);
        // A validator that gives up early would look fast, so a rejection marks the row as an
        // error.
        if (!ok)
            state.SkipWithError("text rejected");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

const std::string kAscii = asciiText();
const std::string kMixed = mixedText();

// Each lambda has its own type, so run is instantiated per validator and needs no function pointer
// call.
auto velmo = [](const u1 *b, size_t n) { return utf8_validate(b, n, false); };
auto naive = [](const u1 *b, size_t n) { return naiveValidate(b, n); };

void ascii_velmo(benchmark::State &s) { run(s, kAscii, velmo); }
void ascii_naive(benchmark::State &s) { run(s, kAscii, naive); }
void mixed_velmo(benchmark::State &s) { run(s, kMixed, velmo); }
void mixed_naive(benchmark::State &s) { run(s, kMixed, naive); }
BENCHMARK(ascii_velmo)->Name("utf8_ascii/velmo");
BENCHMARK(ascii_naive)->Name("utf8_ascii/naive");
BENCHMARK(mixed_velmo)->Name("utf8_mixed/velmo");
BENCHMARK(mixed_naive)->Name("utf8_mixed/naive");

#ifdef VELMO_BENCH_SIMDJSON
auto simd = [](const u1 *b, size_t n) {
    return simdjson::validate_utf8(reinterpret_cast<const char *>(b), n);
};
void ascii_simdjson(benchmark::State &s) { run(s, kAscii, simd); }
void mixed_simdjson(benchmark::State &s) { run(s, kMixed, simd); }
BENCHMARK(ascii_simdjson)->Name("utf8_ascii/simdjson");
BENCHMARK(mixed_simdjson)->Name("utf8_mixed/simdjson");
#endif

}  // namespace

BENCHMARK_MAIN();
