// Throughput of the library's MD5 (Cmd5vex) on 64 MB, beside OpenSSL's MD5
// in the same run when OpenSSL is present.
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <random>
#include <vector>

#include "ini/Cmd5vex.h"

#ifdef VEX_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

// Built once, on the first call, and shared by both benchmarks, so they hash identical bytes; the
// fixed seed repeats them in every run. Each benchmark calls this before its timed loop, which
// keeps the filling out of the figures.
const std::vector<uint8_t> &Data() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(64u << 20);
        std::mt19937_64 rng(5);
        for (size_t i = 0; i < d.size(); i += 8) {
            uint64_t r = rng();
            // Eight bytes per draw, lowest first; the size must stay a multiple of 8, or the last
            // draw would write past the end.
            for (int j = 0; j < 8; ++j)
                d[i + j] = (uint8_t)(r >> (8 * j));
        }
        return d;
    }();
    return data;
}

void BM_Cmd5vex(benchmark::State &state) {
    const std::vector<uint8_t> &data = Data();
    const size_t size = (size_t)state.range(0);
    uint8_t digest[16];
    for (auto _ : state) {
        Cmd5vex::Digest(data.data(), size, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size);
}
// Sizes may not exceed the 64 << 20 bytes (67,108,864) that Data() holds; 4096 hashes just its
// start, so per-call cost weighs more.
BENCHMARK(BM_Cmd5vex)->Arg(64 << 20)->Arg(4096)->Unit(benchmark::kMillisecond);

#ifdef VEX_HAVE_OPENSSL
void BM_OpenSSL_MD5(benchmark::State &state) {
    const std::vector<uint8_t> &data = Data();
    const size_t size = (size_t)state.range(0);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        // The one-shot call sets up and frees its context every time, so that cost is timed too.
        EVP_Digest(data.data(), size, digest, &length, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size);
}
BENCHMARK(BM_OpenSSL_MD5)->Arg(64 << 20)->Arg(4096)->Unit(benchmark::kMillisecond);
#endif

} // namespace

BENCHMARK_MAIN();
