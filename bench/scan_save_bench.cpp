// A first start-up scan over N new fragments, saving the database once at
// the end of the scan or once per merged fragment.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEX_BUILD_BENCH=ON
//   ninja -C build-bench scan_save_bench && build-bench/bench/scan_save_bench
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "source/Pharlap/vexPharlapRegistrar.h"
#include "source/Pharlap/vexRegistrationScan.h"

namespace {

// Stays empty until the first LayOut creates the directory. Later calls keep the same root and
// replace only what lies under /c.
std::string g_root;
int g_fragments = 0;

void Run(const std::string &command) {
    if (system(command.c_str()) != 0)
        abort();
}

// A target root holding `count` fragments of one component each.
void LayOut(int count) {
    // The library may call a benchmark several times with one argument while it settles the
    // iteration count, so an unchanged count reuses the fragments on disk.
    if (g_fragments == count)
        return;
    if (g_root.empty()) {
        char pattern[] = "/tmp/vex-scan-bench-XXXXXX";
        g_root = mkdtemp(pattern);
        // Registered after g_root is constructed, so at exit the handler runs before the string is
        // destroyed.
        atexit([] { Run("rm -rf " + g_root); });
        setenv("VEX_TARGET_ROOT", g_root.c_str(), 1);
    }
    // Fragments of the previous count must go: the second benchmark starts at 1000 after the first
    // ended at 10000, and leftovers would be scanned too.
    Run("rm -rf " + g_root + "/c && mkdir -p " + g_root + "/c/zo-rt/system " + g_root + "/c/tmp");
    for (int i = 0; i < count; ++i) {
        std::string path = g_root + "/c/zo-rt/system/frag" + std::to_string(i) + ".ver";
        FILE *f = fopen(path.c_str(), "wb");
        // Zero padding fills the GUID's last group of twelve digits, so i = 42 gives 000000000042
        // and each fragment has its own identifier.
        fprintf(f,
                "[KIVComponents]\r\nComp%d=Comp%d\r\n[Comp%d]\r\nIdentifier={0A1B2C3D-1111-2222-3333-%012d}\r\n"
                "FileName=comp%d\r\nPnP=\"pnp\"\r\nBINDING_CLASSES=\"{0A1B2C3D-1111-2222-3333-%012d}:0\"\r\n",
                i, i, i, i, i, i);
        fclose(f);
    }
    g_fragments = count;
}

void FirstScan(benchmark::State &state, vex::ScanSaving saving) {
    LayOut((int)state.range(0));
    const std::string system = g_root + "/c/zo-rt/system/";
    for (auto _ : state) {
        state.PauseTiming();
        // Without this, later iterations would start from the database the previous one saved, and
        // not be first scans.
        for (const char *f : {"vex.ver", "vex.ve5", "vex.ver.prev"})
            unlink((system + f).c_str());
        state.ResumeTiming();
        auto *registrar = new CvexPharlapRegistrar(zo::kel::String(u"/c/zo-rt/system/vex.ver"),
                                                   zo::kel::String(u"/c/zo-rt/system"), false);
        registrar->AddRef();
        registrar->OpenDatabase();
        vex::UpdateRegistrationFiles(*registrar, saving);
        static_cast<IvexRegistrar2 *>(registrar)->Release();
    }
    // With 1000 fragments and 5 iterations the total is 5000, which kIsRate divides by CPU time,
    // since UseRealTime is not set.
    state.counters["fragments/s"] =
        benchmark::Counter(double(state.range(0)) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FirstScanOneSaveAtEnd(benchmark::State &state) { FirstScan(state, vex::ScanSaving::AtEnd); }
void BM_FirstScanSavePerFragment(benchmark::State &state) { FirstScan(state, vex::ScanSaving::PerFragment); }

BENCHMARK(BM_FirstScanOneSaveAtEnd)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstScanSavePerFragment)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
