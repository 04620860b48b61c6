// The INI engine beside inih and SimpleIni (when installed), measured in
// the same run and in turn (the engine, then each peer, the order swapped
// every round), so that every figure stands next to its peer's: parse time
// from memory, look-up rate, write throughput and the memory a parsed
// document holds. Each benchmark prints the ratios itself ("x_inih": inih's
// time over the engine's, above 1 when the engine is faster).
//
// Three generated corpora, each parsed from memory (the engine through
// IniReadStream on a memory stream into a fresh document, disposed after;
// inih through ini_parse_string; SimpleIni through LoadData; beside them
// the INI managers' read of a file's bytes, IniParseBytes, as "bytes", and
// IniParse over a LineFile of the same stream as "linefile"):
//   big      ~10 MB: 20,000 sections of 20 "key = value" entries, CR LF,
//            quoted values, ~29,000 ";" and "#" comment lines, some UTF-8;
//   registry ~1.9 MB, LF: a registration database of 10,000 components (a
//            [KIVComponents] list and one section per component, a
//            description in numbered lines);
//   small    ~930 bytes, 50 lines: a settings file.
// Memory: "vex_held_x_file" is what a parsed document holds (the live
// blocks of the engine's allocator, IniNew's included) over the file's
// size, "vex_served_x_file" the same once IniGetString has returned every
// value (its result buffer included); SimpleIni's is its heap growth
// (mallinfo2).
//
//   build: cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
//            -DVEX_BUILD_BENCH=ON -DVEX_BUILD_TESTS=OFF; ninja -C build-rel ini_bench
//   run:   taskset -c 2 build-rel/bench/ini_bench --benchmark_repetitions=5
//            [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ini/CveIniInspect.h"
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
    const char *name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> names; // every section/key pair
    int repeat; // parses per timed turn (small files need many to be timed)
};

Corpus g_big{"big", {}, {}, 1}, g_registry{"registry", {}, {}, 1}, g_small{"small", {}, {}, 200};
Corpus *const g_corpora[] = {&g_big, &g_registry, &g_small};

void MakeBig() {
    std::string &text = g_big.text;
    text.reserve(11 << 20);
    char line[160];
    for (int s = 0; s < 20000; ++s) {
        if (s % 2 == 0)
            text += "; section " + std::to_string(s) + "\r\n";
        snprintf(line, sizeof line, "[Section%05d]\r\n", s);
        text += line;
        char sec[32];
        snprintf(sec, sizeof sec, "Section%05d", s);
        for (int k = 0; k < 20; ++k) {
            if (k == 10 && s % 5 < 2)
                text += "# the second half\r\n";
            if (k == 15 && s % 10 < 3)
                text += "  ; caf\xC3\xA9 cr\xC3\xA8me\r\n";
            if (k % 4 == 1)
                snprintf(line, sizeof line, "Key%02d = \"quoted %06d\"\r\n", k, s);
            else if (k % 7 == 3)
                snprintf(line, sizeof line, "Key%02d = na\xC3\xAFve %06d\r\n", k, s);
            else
                snprintf(line, sizeof line, "Key%02d = value-%06d-%02d\r\n", k, s, k);
            text += line;
            char key[16];
            snprintf(key, sizeof key, "Key%02d", k);
            g_big.names.emplace_back(sec, key);
        }
    }
}

void MakeRegistry() {
    std::mt19937 rng(7);
    auto guid = [&](char *out, size_t size) {
        snprintf(out, size, "{%08X-%04X-%04X-%04X-%04X%08X}", (unsigned)rng(), (unsigned)rng() & 0xFFFF,
                 (unsigned)rng() & 0xFFFF, (unsigned)rng() & 0xFFFF, (unsigned)rng() & 0xFFFF, (unsigned)rng());
    };
    std::string &text = g_registry.text;
    text = "[VERContentsSection]\nVersion = 18.5.0\nDatabaseFormat = 3\n[KIVComponents]\n";
    char buf[512], id[48], cls[48];
    for (int i = 0; i < 10000; ++i) {
        snprintf(buf, sizeof buf, "Expert%05d = \"Expert%05d\"\n", i, i);
        text += buf;
        snprintf(buf, sizeof buf, "Expert%05d", i);
        g_registry.names.emplace_back("KIVComponents", buf);
    }
    for (int i = 0; i < 10000; ++i) {
        guid(id, sizeof id);
        guid(cls, sizeof cls);
        snprintf(buf, sizeof buf, "[Expert%05d]\nIdentifier = \"%s\"\nFileName = \"exp%05d.out\"\n%s"
                 "BINDING_CLASSES = \"%s:1:%s\"\n",
                 i, id, i, i % 2 ? "PnP = \"pnp\"\n" : "", id, cls);
        text += buf;
        if (i % 10 == 0) {
            snprintf(buf, sizeof buf, "Title Line0001 = Expert %05d of the\nTitle Line0002 =  plant's valves\n", i);
            text += buf;
        }
        snprintf(buf, sizeof buf, "Expert%05d", i);
        for (const char *k : {"Identifier", "FileName", "BINDING_CLASSES"})
            g_registry.names.emplace_back(buf, k);
    }
}

void MakeSmall() {
    std::string &text = g_small.text;
    text = "; Settings of the storage client and server\n"
           "[STORAGE]\n"
           "CacheSize = 4096\n"
           "CacheEntries = 512\n"
           "Protocol = \"tcp\"\n"
           "Endpoint = 7010\n"
           "Journal = 1\n"
           "JournalPath = /c/zo-rt/journal\n"
           "ServerName = \"controller one\"\n"
           "Cookie = 0x4A1F\n"
           "; endpoints of the offline storages\n"
           "[Offline]\n"
           "First = 7020\n"
           "Second = 7021\n"
           "Third = 7022\n"
           "[Trace]\n"
           "Mask = 0x22\n"
           "Level = 2\n"
           "File = /c/tmp/KIV/Logs/vex.log\n"
           "# kept for older tools\n"
           "Console = yes\n"
           "[Hooks]\n"
           "vexAlloc = 0\n"
           "vexGetRegistrar = 0\n"
           "LoadDictionary = 0\n"
           "[Paths]\n"
           "System = /c/zo-rt/system\n"
           "Temp = /c/tmp/\n"
           "Modules = \"/c/zo-rt/system/modules\"\n"
           "[Server]\n"
           "Identity = {6B29FC40-CA47-1067-B31D-00DD010662DA}\n"
           "Port = 7000\n"
           "Retries = 3\n"
           "Timeout = 30\n"
           "; local configuration\n"
           "URL = \"http://127.0.0.1:7000/config\"\n"
           "[Client]\n"
           "Name = vexclient\n"
           "Limit = 100\n"
           "Batch = 16\n"
           "Compress = no\n"
           "[Display]\n"
           "Language = fran\xC3\xA7" "ais\n"
           "Units = metric\n"
           "Path Line0001 = /c/zo-rt/system/\n"
           "Path Line0002 = experts\n"
           "[Last]\n"
           "Dictionary = vexdict.out\n"
           "Version = 18.5\n"
           "Stamp = 1735084800\n"
           "Checked = 1\n";
    const char *section = nullptr;
    std::string current;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            current = line.substr(1, line.find(']') - 1);
            continue;
        }
        std::string key = line.substr(0, line.find(" ="));
        if (key.find(" Line") != std::string::npos)
            key = key.substr(0, key.find(" Line"));
        g_small.names.emplace_back(current, key);
    }
    (void)section;
}

Corpus &CorpusOf(int64_t id) { return *g_corpora[id]; }

double Now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Runs the contenders in turn, `turns` at a time, the order reversed every
// round; their times, in seconds per call, go into the counters as "NAME_us"
// with the ratios "x_NAME" (the peer's time over the first contender's).
struct Contender {
    const char *name;
    std::function<void()> run;
    double seconds = 0;
};

void RunInTurn(benchmark::State &state, std::vector<Contender> &all, int turns) {
    size_t rounds = 0;
    for (auto _ : state) {
        for (size_t k = 0; k < all.size(); ++k) {
            Contender &c = all[rounds % 2 ? all.size() - 1 - k : k];
            double start = Now();
            for (int i = 0; i < turns; ++i)
                c.run();
            c.seconds += Now() - start;
        }
        ++rounds;
    }
    const double calls = (double)rounds * turns;
    for (const Contender &c : all) {
        state.counters[std::string(c.name) + "_us"] = c.seconds / calls * 1e6;
        if (&c != &all[0])
            state.counters[std::string("x_") + c.name] = c.seconds / all[0].seconds;
    }
}

/* ------------------------------------------------------------------ */
/* Contenders                                                          */
/* ------------------------------------------------------------------ */

// The engine from a memory stream (rewound for every parse).
struct VexParse {
    FILE *stream;
    explicit VexParse(const Corpus &c) : stream(fmemopen(const_cast<char *>(c.text.data()), c.text.size(), "rb")) {
        if (!stream)
            abort();
    }
    ~VexParse() { fclose(stream); }
    IniStructForwardReferenceTag *Read() const {
        IniStructForwardReferenceTag *doc = IniNew();
        rewind(stream);
        if (!doc || IniReadStream(doc, stream) != 0) {
            fprintf(stderr, "IniReadStream failed\n");
            exit(1);
        }
        return doc;
    }
};

#ifdef VEX_HAVE_INIH
int InihHandler(void *user, const char *, const char *, const char *) {
    ++*static_cast<size_t *>(user);
    return 1;
}
#endif

void BM_Parse(benchmark::State &state) {
    const Corpus &c = CorpusOf(state.range(0));
    state.SetLabel(c.name);
    VexParse vex(c);
    size_t entries = 0;
    std::vector<Contender> all;
    all.push_back({"vex", [&] {
                       IniStructForwardReferenceTag *doc = vex.Read();
                       benchmark::DoNotOptimize(doc);
                       IniDispose(doc);
                   }});
    // The managers' read of a file's bytes, and the line-input path it took
    // before (IniParse over a LineFile of the same bytes).
    all.push_back({"bytes", [&] {
                       IniStructForwardReferenceTag *doc = nullptr;
                       if (IniParseBytes(c.text, &doc) != 0)
                           abort();
                       benchmark::DoNotOptimize(doc);
                       IniDispose(doc);
                   }});
    all.push_back({"linefile", [&] {
                       IniStructForwardReferenceTag *doc = IniNew();
                       rewind(vex.stream);
                       LineFile *lines = LineFileCreate(vex.stream, LineFileReadFromFile);
                       if (!doc || !lines || IniParse(doc, IniLineFileInputFunction, lines) != 0)
                           abort();
                       LineFileDispose(lines);
                       benchmark::DoNotOptimize(doc);
                       IniDispose(doc);
                   }});
#ifdef VEX_HAVE_INIH
    all.push_back({"inih", [&] {
                       if (ini_parse_string(c.text.c_str(), InihHandler, &entries) != 0)
                           abort();
                   }});
#endif
#ifdef VEX_HAVE_SIMPLEINI
    all.push_back({"simpleini", [&] {
                       CSimpleIniA ini;
                       if (ini.LoadData(c.text.data(), c.text.size()) < 0)
                           abort();
                       benchmark::DoNotOptimize(&ini);
                   }});
#endif
    RunInTurn(state, all, c.repeat);
    benchmark::DoNotOptimize(entries);
}
BENCHMARK(BM_Parse)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Look-ups in random order, a tenth of them misses, 4,096 a turn.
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

void BM_LookUp(benchmark::State &state) {
    const Corpus &c = CorpusOf(state.range(0));
    state.SetLabel(c.name);
    VexParse vex(c);
    IniStructForwardReferenceTag *doc = vex.Read();
    const auto queries = LookUps(c);
    constexpr size_t kTurn = 4096;
    size_t at = 0, found = 0;
    std::vector<Contender> all;
    all.push_back({"vex", [&] {
                       for (size_t i = 0; i < kTurn; ++i, ++at) {
                           const auto &q = queries[at & (queries.size() - 1)];
                           const char *v;
                           found += (size_t)IniGetRawString(doc, q.first.c_str(), q.second.c_str(), &v);
                       }
                   }});
#ifdef VEX_HAVE_SIMPLEINI
    CSimpleIniA ini;
    ini.LoadData(c.text.data(), c.text.size());
    size_t atPeer = 0;
    all.push_back({"simpleini", [&] {
                       for (size_t i = 0; i < kTurn; ++i, ++atPeer) {
                           const auto &q = queries[atPeer & (queries.size() - 1)];
                           found += ini.GetValue(q.first.c_str(), q.second.c_str(), nullptr) != nullptr;
                       }
                   }});
#endif
    RunInTurn(state, all, 1);
    // Per look-up rather than per turn of 4,096.
    for (auto &counter : state.counters)
        if (counter.first.size() > 3 && counter.first.compare(counter.first.size() - 3, 3, "_us") == 0)
            counter.second = counter.second / (double)kTurn * 1000.0;
    for (const char *name : {"vex", "simpleini"}) {
        auto it = state.counters.find(std::string(name) + "_us");
        if (it != state.counters.end()) {
            state.counters[std::string(name) + "_ns"] = it->second;
            state.counters.erase(it);
        }
    }
    benchmark::DoNotOptimize(found);
    IniDispose(doc);
}
BENCHMARK(BM_LookUp)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_Write_Vex(benchmark::State &state) {
    const Corpus &c = CorpusOf(state.range(0));
    state.SetLabel(c.name);
    VexParse vex(c);
    IniStructForwardReferenceTag *doc = vex.Read();
    char *data = nullptr;
    size_t size = 0;
    for (auto _ : state) {
        FILE *f = open_memstream(&data, &size);
        if (IniWriteStream(doc, f) != 0)
            state.SkipWithError("write failed");
        fclose(f);
        free(data);
        data = nullptr;
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size);
    IniDispose(doc);
}
BENCHMARK(BM_Write_Vex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Bytes the engine holds: every live block of its allocator, as large as
// malloc made it.
size_t g_live = 0;
void *CountAllocate(size_t n) {
    void *p = malloc(n);
    if (p)
        g_live += malloc_usable_size(p);
    return p;
}
void *CountResize(void *p, size_t n) {
    size_t old = p ? malloc_usable_size(p) : 0;
    void *q = realloc(p, n);
    if (q)
        g_live += malloc_usable_size(q) - old;
    return q;
}
void CountRelease(void *p) {
    if (p)
        g_live -= malloc_usable_size(p);
    free(p);
}

// The heap in use, mapped blocks included (for SimpleIni, which has no
// allocator of its own to count with).
size_t HeapInUse() {
    malloc_trim(0);
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

void BM_Memory(benchmark::State &state) {
    const Corpus &c = CorpusOf(state.range(0));
    state.SetLabel(c.name);
    VexParse vex(c);
    size_t held = 0, heldServed = 0, heldPeer = 0;
    for (auto _ : state) {
        ini::Allocator counting = {CountAllocate, CountResize, CountRelease};
        ini::SetAllocator(&counting);
        g_live = 0;
        IniStructForwardReferenceTag *doc = vex.Read();
        held = g_live;
        // IniGetString's result buffer is made by its first call and grows
        // to the longest value asked for: every name once.
        for (const auto &name : c.names) {
            const char *value;
            if (IniGetString(doc, name.first.c_str(), name.second.c_str(), &value) != 1)
                abort();
        }
        heldServed = g_live;
        IniDispose(doc);
        ini::SetAllocator(nullptr);
#ifdef VEX_HAVE_SIMPLEINI
        size_t before = HeapInUse();
        auto *ini = new CSimpleIniA;
        ini->LoadData(c.text.data(), c.text.size());
        heldPeer = HeapInUse() - before;
        delete ini;
#endif
    }
    state.counters["vex_held_x_file"] = (double)held / (double)c.text.size();
    state.counters["vex_served_x_file"] = (double)heldServed / (double)c.text.size();
    if (heldPeer)
        state.counters["simpleini_held_x_file"] = (double)heldPeer / (double)c.text.size();
}
BENCHMARK(BM_Memory)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    unsetenv("VEX_TARGET_ROOT");
    MakeBig();
    MakeRegistry();
    MakeSmall();
    fprintf(stderr, "corpora: big %zu bytes, registry %zu bytes, small %zu bytes (%d lines)\n", g_big.text.size(),
            g_registry.text.size(), g_small.text.size(),
            (int)std::count(g_small.text.begin(), g_small.text.end(), '\n'));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
