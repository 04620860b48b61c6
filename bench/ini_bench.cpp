// The INI engine on large documents, beside inih and SimpleIni in the same
// run when they are installed: parse throughput, random look-up rate, write
// throughput and the memory a parsed document holds.
//
// Two generated corpora, written to a scratch directory at start:
//   config   ~10 MB: 20,000 sections x 20 keys ("KeyNN = value-SSSSSS-NN");
//   registry a registration-database-like file: a [Components] list of
//            10,000 GUIDs and one section per component (name, type, path,
//            version, time stamp, a description in numbered lines, ...).
// Memory: "peak_bytes" is the peak of live bytes requested through the
// engine's allocator while reading, and "held_bytes" the heap growth
// (mallinfo2) of a parsed document; both also as a multiple of the file size.
// SimpleIni's held_bytes is measured the same way.
//
//   build: cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
//            -DVEX_BUILD_BENCH=ON -DVEX_BUILD_TESTS=OFF; ninja -C build-rel ini_bench
//   run:   build-rel/bench/ini_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ini/IniEngine.h"
#include "ini/IniModel.h"

#ifdef VEX_HAVE_INIH
#include <ini.h>
#endif
#ifdef VEX_HAVE_SIMPLEINI
// 8-bit text only: no converter library needed, and none of its cost.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION // Debian's header keeps the member definitions behind this
#include <SimpleIni.h>
#endif

namespace {

struct Corpus {
    std::string path;
    size_t bytes = 0;
    std::vector<std::pair<std::string, std::string>> names; // every section/key pair
};

std::string g_dir;
Corpus g_config, g_registry;

void WriteText(Corpus &c, const std::string &name, const std::string &text) {
    c.path = g_dir + "/" + name;
    FILE *f = fopen(c.path.c_str(), "wb");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) {
        perror(c.path.c_str());
        exit(1);
    }
    c.bytes = text.size();
}

void MakeConfig() {
    std::string text;
    text.reserve(11 << 20);
    char line[128];
    for (int s = 0; s < 20000; ++s) {
        snprintf(line, sizeof line, "[Section%05d]\r\n", s);
        text += line;
        for (int k = 0; k < 20; ++k) {
            snprintf(line, sizeof line, "Key%02d = value-%06d-%02d\r\n", k, s, k);
            text += line;
            char sec[32], key[16];
            snprintf(sec, sizeof sec, "Section%05d", s);
            snprintf(key, sizeof key, "Key%02d", k);
            g_config.names.emplace_back(sec, key);
        }
    }
    WriteText(g_config, "config.ini", text);
}

void MakeRegistry() {
    std::mt19937 rng(7);
    std::vector<std::string> guids;
    char buf[1024];
    for (int i = 0; i < 10000; ++i) {
        snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%04X-%04X%08X}", (unsigned)rng(), (unsigned)rng() & 0xFFFF,
                 (unsigned)rng() & 0xFFFF, (unsigned)rng() & 0xFFFF, (unsigned)rng() & 0xFFFF, (unsigned)rng());
        guids.push_back(buf);
    }
    std::string text = "[Settings]\r\nVersion = 18.5.0\r\nDatabaseFormat = 3\r\n[Components]\r\n";
    for (int i = 0; i < 10000; ++i) {
        snprintf(buf, sizeof buf, "Component%05d = %s\r\n", i, guids[i].c_str());
        text += buf;
        g_registry.names.emplace_back("Components", std::string(buf, strchr(buf, ' ') - buf));
    }
    const char *keys[] = {"Name", "Type", "Path", "Version", "TimeStamp", "ClassID", "Binding", "Description"};
    for (int i = 0; i < 10000; ++i) {
        text += "[" + guids[i] + "]\r\n";
        snprintf(buf, sizeof buf,
                 "Name = \"Component %d of the controller\"\r\nType = %d\r\n"
                 "Path = /c/zo-rt/system/experts/component%05d.out\r\nVersion = %d.%d.%d\r\n"
                 "TimeStamp = %u\r\nClassID = %s\r\nBinding = KIV.Class%d\r\n"
                 "Description Line0001 = A component registered by its installer, with a\r\n"
                 "Description Line0002 =  description long enough to be stored in lines\r\n",
                 i, 2 + i % 3 * (i % 2 + 1), i, 1 + i % 5, i % 10, i % 100, (unsigned)rng(),
                 guids[(i * 7) % 10000].c_str(), i % 50);
        text += buf;
        for (const char *k : keys)
            g_registry.names.emplace_back(guids[i], k);
    }
    WriteText(g_registry, "registry.ver", text);
}

Corpus &CorpusOf(int64_t id) { return id == 0 ? g_config : g_registry; }
const char *NameOf(int64_t id) { return id == 0 ? "config" : "registry"; }

// A million look-ups in random order, a tenth of them misses.
std::vector<std::pair<std::string, std::string>> LookUps(const Corpus &c) {
    std::mt19937 rng(99);
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(1 << 20);
    for (int i = 0; i < (1 << 20); ++i) {
        auto p = c.names[rng() % c.names.size()];
        if (i % 10 == 0)
            p.second += "Missing";
        out.push_back(std::move(p));
    }
    return out;
}

/* ------------------------------------------------------------------ */
/* vexutils INI engine                                                 */
/* ------------------------------------------------------------------ */

IniStructForwardReferenceTag *ReadVex(const Corpus &c) {
    IniStructForwardReferenceTag *doc = IniNew();
    if (!doc || IniReadFile(doc, c.path.c_str()) != 0) {
        fprintf(stderr, "IniReadFile %s failed\n", c.path.c_str());
        exit(1);
    }
    return doc;
}

void BM_Parse_Vex(benchmark::State &state) {
    const Corpus &c = CorpusOf(state.range(0));
    state.SetLabel(NameOf(state.range(0)));
    for (auto _ : state) {
        IniStructForwardReferenceTag *doc = ReadVex(c);
        benchmark::DoNotOptimize(doc);
        IniDispose(doc);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)c.bytes);
}
BENCHMARK(BM_Parse_Vex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LookUp_Vex(benchmark::State &state) {
    const Corpus &c = CorpusOf(state.range(0));
    state.SetLabel(NameOf(state.range(0)));
    IniStructForwardReferenceTag *doc = ReadVex(c);
    auto queries = LookUps(c);
    size_t i = 0, found = 0;
    for (auto _ : state) {
        const auto &q = queries[i++ & (queries.size() - 1)];
        const char *v;
        found += (size_t)IniGetRawString(doc, q.first.c_str(), q.second.c_str(), &v);
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed((int64_t)state.iterations());
    IniDispose(doc);
}
BENCHMARK(BM_LookUp_Vex)->Arg(0)->Arg(1);

void BM_Write_Vex(benchmark::State &state) {
    const Corpus &c = CorpusOf(state.range(0));
    state.SetLabel(NameOf(state.range(0)));
    IniStructForwardReferenceTag *doc = ReadVex(c);
    const std::string out = g_dir + "/vex-out.ini";
    size_t bytes = 0;
    for (auto _ : state) {
        FILE *f = fopen(out.c_str(), "wb");
        if (IniWriteStream(doc, f) != 0)
            state.SkipWithError("write failed");
        bytes = (size_t)ftell(f);
        fclose(f);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
    IniDispose(doc);
}
BENCHMARK(BM_Write_Vex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The whole durable replacement: temporary file, sync, move, directory sync.
void BM_WriteFile_Vex(benchmark::State &state) {
    const Corpus &c = CorpusOf(state.range(0));
    state.SetLabel(NameOf(state.range(0)));
    IniStructForwardReferenceTag *doc = ReadVex(c);
    const std::string out = g_dir + "/vex-replaced.ini";
    for (auto _ : state) {
        if (IniWriteFile(doc, out.c_str()) != 0)
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)c.bytes);
    IniDispose(doc);
}
BENCHMARK(BM_WriteFile_Vex)->Arg(0)->Unit(benchmark::kMillisecond);

// Live and peak bytes requested through the engine's allocator.
size_t g_live = 0, g_peak = 0;
void *CountAllocate(size_t n) {
    void *p = malloc(n);
    if (p) {
        g_live += malloc_usable_size(p);
        if (g_live > g_peak)
            g_peak = g_live;
    }
    return p;
}
void *CountResize(void *p, size_t n) {
    size_t old = p ? malloc_usable_size(p) : 0;
    void *q = realloc(p, n);
    if (q) {
        g_live += malloc_usable_size(q);
        g_live -= old;
        if (g_live > g_peak)
            g_peak = g_live;
    }
    return q;
}
void CountRelease(void *p) {
    g_live -= malloc_usable_size(p);
    free(p);
}

size_t HeapInUse() {
    malloc_trim(0);
    return mallinfo2().uordblks;
}

void BM_Memory_Vex(benchmark::State &state) {
    const Corpus &c = CorpusOf(state.range(0));
    state.SetLabel(NameOf(state.range(0)));
    size_t peak = 0, held = 0;
    for (auto _ : state) {
        ini::Allocator counting = {CountAllocate, CountResize, CountRelease};
        g_live = g_peak = 0;
        size_t before = HeapInUse();
        ini::SetAllocator(&counting);
        IniStructForwardReferenceTag *doc = ReadVex(c);
        held = HeapInUse() - before;
        peak = g_peak;
        IniDispose(doc);
        ini::SetAllocator(nullptr);
    }
    state.counters["peak_bytes"] = (double)peak;
    state.counters["peak_x_file"] = (double)peak / (double)c.bytes;
    state.counters["held_bytes"] = (double)held;
    state.counters["held_x_file"] = (double)held / (double)c.bytes;
}
BENCHMARK(BM_Memory_Vex)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

/* ------------------------------------------------------------------ */
/* inih: a callback parser, no document                                */
/* ------------------------------------------------------------------ */

#ifdef VEX_HAVE_INIH
int InihHandler(void *user, const char *, const char *, const char *) {
    ++*static_cast<size_t *>(user);
    return 1;
}

void BM_Parse_Inih(benchmark::State &state) {
    const Corpus &c = CorpusOf(state.range(0));
    state.SetLabel(NameOf(state.range(0)));
    size_t entries = 0;
    for (auto _ : state) {
        if (ini_parse(c.path.c_str(), InihHandler, &entries) != 0)
            state.SkipWithError("ini_parse failed");
    }
    benchmark::DoNotOptimize(entries);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)c.bytes);
}
BENCHMARK(BM_Parse_Inih)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

/* ------------------------------------------------------------------ */
/* SimpleIni: a document of std::map                                   */
/* ------------------------------------------------------------------ */

#ifdef VEX_HAVE_SIMPLEINI
void BM_Parse_SimpleIni(benchmark::State &state) {
    const Corpus &c = CorpusOf(state.range(0));
    state.SetLabel(NameOf(state.range(0)));
    for (auto _ : state) {
        CSimpleIniA ini;
        if (ini.LoadFile(c.path.c_str()) < 0)
            state.SkipWithError("LoadFile failed");
        benchmark::DoNotOptimize(&ini);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)c.bytes);
}
BENCHMARK(BM_Parse_SimpleIni)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LookUp_SimpleIni(benchmark::State &state) {
    const Corpus &c = CorpusOf(state.range(0));
    state.SetLabel(NameOf(state.range(0)));
    CSimpleIniA ini;
    ini.LoadFile(c.path.c_str());
    auto queries = LookUps(c);
    size_t i = 0, found = 0;
    for (auto _ : state) {
        const auto &q = queries[i++ & (queries.size() - 1)];
        found += ini.GetValue(q.first.c_str(), q.second.c_str(), nullptr) != nullptr;
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_LookUp_SimpleIni)->Arg(0)->Arg(1);

void BM_Write_SimpleIni(benchmark::State &state) {
    const Corpus &c = CorpusOf(state.range(0));
    state.SetLabel(NameOf(state.range(0)));
    CSimpleIniA ini;
    ini.LoadFile(c.path.c_str());
    const std::string out = g_dir + "/simpleini-out.ini";
    for (auto _ : state) {
        if (ini.SaveFile(out.c_str(), false) < 0)
            state.SkipWithError("SaveFile failed");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)c.bytes);
}
BENCHMARK(BM_Write_SimpleIni)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Memory_SimpleIni(benchmark::State &state) {
    const Corpus &c = CorpusOf(state.range(0));
    state.SetLabel(NameOf(state.range(0)));
    size_t held = 0;
    for (auto _ : state) {
        size_t before = HeapInUse();
        auto *ini = new CSimpleIniA;
        ini->LoadFile(c.path.c_str());
        held = HeapInUse() - before;
        delete ini;
    }
    state.counters["held_bytes"] = (double)held;
    state.counters["held_x_file"] = (double)held / (double)c.bytes;
}
BENCHMARK(BM_Memory_SimpleIni)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
#endif

} // namespace

int main(int argc, char **argv) {
    // Host paths, not target paths: the target root must not remap them.
    unsetenv("VEX_TARGET_ROOT");
    char dir[] = "/tmp/vex-ini-bench.XXXXXX";
    if (!mkdtemp(dir)) {
        perror("mkdtemp");
        return 1;
    }
    g_dir = dir;
    MakeConfig();
    MakeRegistry();
    fprintf(stderr, "corpus: config %zu bytes, registry %zu bytes in %s\n", g_config.bytes, g_registry.bytes,
            g_dir.c_str());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char *f : {"config.ini", "registry.ver", "vex-out.ini", "vex-replaced.ini", "simpleini-out.ini"})
        unlink((g_dir + "/" + f).c_str());
    rmdir(g_dir.c_str());
    return 0;
}
