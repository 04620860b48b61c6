// Throughput of Utf8ToWide and WideToUtf8 on 16 MB of mixed text, against
// the host's iconv (UTF-8 <-> UTF-16LE) on the same text.
//
// The text is words of ASCII, of two-byte characters (Latin, Greek,
// Cyrillic), of three-byte characters (CJK) and of characters beyond the
// basic multilingual plane (emoji, surrogate pairs in 16-bit text). The
// library writes each unit of a surrogate pair as its own three-byte
// sequence and reads only those forms back, so its UTF-8 input holds the
// emoji as 6 bytes where iconv's holds them as the 4-byte form; both decode
// the same 16-bit text. Compare the "units/s" figures (16-bit units
// produced or consumed per second): they count the same text on both sides.
//
//   cmake -S . -B build-text-rel -G Ninja -DVEX_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   ninja -C build-text-rel utf8_bench && build-text-rel/bench/utf8_bench
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#ifdef VEX_HAVE_ICONV
#include <iconv.h>
#endif

#include "zo/kel/Utf8.h"

namespace {

const size_t kTargetBytes = 16u << 20;

void AppendUtf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

void AppendUtf16(std::u16string &out, uint32_t cp) {
    if (cp < 0x10000) {
        out.push_back(char16_t(cp));
    } else {
        cp -= 0x10000;
        out.push_back(char16_t(0xD800 | (cp >> 10)));
        out.push_back(char16_t(0xDC00 | (cp & 0x3FF)));
    }
}

struct Corpus {
    std::u16string wide;     // the text as 16-bit units
    std::string utf8;        // standard UTF-8 (4-byte forms), for iconv
    std::string libraryUtf8; // what WideToUtf8 writes, for Utf8ToWide
    std::u16string ascii;
    std::string asciiUtf8;
};

// Mixed words until the standard UTF-8 form reaches 16 MB.
const Corpus &TheCorpus() {
    static Corpus *corpus = [] {
        Corpus *c = new Corpus;
        std::mt19937 rng(20261222);
        std::uniform_int_distribution<int> kind(0, 99), length(2, 10);
        while (c->utf8.size() < kTargetBytes) {
            int k = kind(rng);
            int n = length(rng);
            for (int i = 0; i < n; ++i) {
                uint32_t cp;
                if (k < 60)
                    cp = 'a' + rng() % 26; // ASCII
                else if (k < 75)
                    cp = 0x00C0 + rng() % 0x0400; // Latin-1 .. Cyrillic, 2 bytes
                else if (k < 92)
                    cp = 0x4E00 + rng() % 0x5000; // CJK, 3 bytes
                else
                    cp = 0x1F300 + rng() % 0x0300; // emoji, 4 bytes
                AppendUtf8(c->utf8, cp);
                AppendUtf16(c->wide, cp);
            }
            AppendUtf8(c->utf8, ' ');
            AppendUtf16(c->wide, ' ');
        }
        zo::kel::String8 library = zo::kel::WideToUtf8(c->wide.data(), c->wide.data() + c->wide.size());
        c->libraryUtf8.assign(library.c_str(), library.length());
        std::uniform_int_distribution<int> letter(0x20, 0x7E);
        while (c->asciiUtf8.size() < kTargetBytes)
            c->asciiUtf8.push_back(char(letter(rng)));
        c->ascii.assign(c->asciiUtf8.begin(), c->asciiUtf8.end());
        return c;
    }();
    return *corpus;
}

void SetRates(benchmark::State &state, size_t utf8Bytes, size_t units) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(utf8Bytes));
    state.counters["units/s"] =
        benchmark::Counter(double(units), benchmark::Counter::kIsIterationInvariantRate);
}

void LibraryDecode(benchmark::State &state, const std::string &in, size_t units) {
    std::vector<char16_t> out(units);
    for (auto _ : state) {
        const char *position = in.data();
        size_t written = zo::kel::Utf8ToWide(&position, in.data() + in.size(), out.data(),
                                             out.data() + out.size());
        if (written != units)
            state.SkipWithError("short conversion");
        benchmark::DoNotOptimize(out.data());
    }
    SetRates(state, in.size(), units);
}

void LibraryEncode(benchmark::State &state, const std::u16string &in, size_t bytes) {
    std::vector<char> out(bytes);
    for (auto _ : state) {
        const char16_t *position = in.data();
        size_t written = zo::kel::WideToUtf8(&position, in.data() + in.size(), out.data(),
                                             out.data() + out.size());
        if (written != bytes)
            state.SkipWithError("short conversion");
        benchmark::DoNotOptimize(out.data());
    }
    SetRates(state, bytes, in.size());
}

void BM_Utf8ToWide_Mixed(benchmark::State &state) {
    const Corpus &c = TheCorpus();
    LibraryDecode(state, c.libraryUtf8, c.wide.size());
}
BENCHMARK(BM_Utf8ToWide_Mixed)->Unit(benchmark::kMillisecond);

void BM_Utf8ToWide_Mixed_Allocating(benchmark::State &state) {
    const Corpus &c = TheCorpus();
    for (auto _ : state) {
        zo::kel::String s =
            zo::kel::Utf8ToWide(c.libraryUtf8.data(), c.libraryUtf8.data() + c.libraryUtf8.size());
        benchmark::DoNotOptimize(s.c_str());
    }
    SetRates(state, c.libraryUtf8.size(), c.wide.size());
}
BENCHMARK(BM_Utf8ToWide_Mixed_Allocating)->Unit(benchmark::kMillisecond);

void BM_WideToUtf8_Mixed(benchmark::State &state) {
    const Corpus &c = TheCorpus();
    LibraryEncode(state, c.wide, c.libraryUtf8.size());
}
BENCHMARK(BM_WideToUtf8_Mixed)->Unit(benchmark::kMillisecond);

void BM_WideToUtf8_Mixed_Allocating(benchmark::State &state) {
    const Corpus &c = TheCorpus();
    for (auto _ : state) {
        zo::kel::String8 s = zo::kel::WideToUtf8(c.wide.data(), c.wide.data() + c.wide.size());
        benchmark::DoNotOptimize(s.c_str());
    }
    SetRates(state, c.libraryUtf8.size(), c.wide.size());
}
BENCHMARK(BM_WideToUtf8_Mixed_Allocating)->Unit(benchmark::kMillisecond);

void BM_Utf8ToWide_Ascii(benchmark::State &state) {
    const Corpus &c = TheCorpus();
    LibraryDecode(state, c.asciiUtf8, c.ascii.size());
}
BENCHMARK(BM_Utf8ToWide_Ascii)->Unit(benchmark::kMillisecond);

void BM_WideToUtf8_Ascii(benchmark::State &state) {
    const Corpus &c = TheCorpus();
    LibraryEncode(state, c.ascii, c.asciiUtf8.size());
}
BENCHMARK(BM_WideToUtf8_Ascii)->Unit(benchmark::kMillisecond);

#ifdef VEX_HAVE_ICONV
// One whole conversion with iconv; returns the bytes written.
size_t IconvConvert(iconv_t cd, const char *in, size_t inBytes, char *out, size_t outBytes) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *src = const_cast<char *>(in);
    char *dst = out;
    size_t left = inBytes, room = outBytes;
    if (iconv(cd, &src, &left, &dst, &room) == size_t(-1) || left != 0)
        return 0;
    return size_t(dst - out);
}

void IconvRun(benchmark::State &state, const char *to, const char *from, const char *in,
              size_t inBytes, size_t outBytes, size_t utf8Bytes, size_t units) {
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) {
        state.SkipWithError("iconv_open failed");
        for (auto _ : state) {
        }
        return;
    }
    std::vector<char> out(outBytes);
    for (auto _ : state) {
        size_t written = IconvConvert(cd, in, inBytes, out.data(), out.size());
        if (written != outBytes)
            state.SkipWithError("short iconv conversion");
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(cd);
    SetRates(state, utf8Bytes, units);
}

void BM_Iconv_Utf8ToUtf16_Mixed(benchmark::State &state) {
    const Corpus &c = TheCorpus();
    IconvRun(state, "UTF-16LE", "UTF-8", c.utf8.data(), c.utf8.size(), c.wide.size() * 2,
             c.utf8.size(), c.wide.size());
}
BENCHMARK(BM_Iconv_Utf8ToUtf16_Mixed)->Unit(benchmark::kMillisecond);

void BM_Iconv_Utf16ToUtf8_Mixed(benchmark::State &state) {
    const Corpus &c = TheCorpus();
    IconvRun(state, "UTF-8", "UTF-16LE", reinterpret_cast<const char *>(c.wide.data()),
             c.wide.size() * 2, c.utf8.size(), c.utf8.size(), c.wide.size());
}
BENCHMARK(BM_Iconv_Utf16ToUtf8_Mixed)->Unit(benchmark::kMillisecond);

void BM_Iconv_Utf8ToUtf16_Ascii(benchmark::State &state) {
    const Corpus &c = TheCorpus();
    IconvRun(state, "UTF-16LE", "UTF-8", c.asciiUtf8.data(), c.asciiUtf8.size(),
             c.ascii.size() * 2, c.asciiUtf8.size(), c.ascii.size());
}
BENCHMARK(BM_Iconv_Utf8ToUtf16_Ascii)->Unit(benchmark::kMillisecond);

void BM_Iconv_Utf16ToUtf8_Ascii(benchmark::State &state) {
    const Corpus &c = TheCorpus();
    IconvRun(state, "UTF-8", "UTF-16LE", reinterpret_cast<const char *>(c.ascii.data()),
             c.ascii.size() * 2, c.asciiUtf8.size(), c.asciiUtf8.size(), c.ascii.size());
}
BENCHMARK(BM_Iconv_Utf16ToUtf8_Ascii)->Unit(benchmark::kMillisecond);
#endif

} // namespace

BENCHMARK_MAIN();
