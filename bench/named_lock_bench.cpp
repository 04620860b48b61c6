// The cost of one named file lock of the target layer taken and released:
// plat_lock_open, plat_lock_acquire, plat_lock_release and plat_lock_close
// of 1,000 distinct names under one target root, as the registrar does for
// each fragment it merges on a first start. An argument of 1 also makes,
// before each lock, the confined stats of a file of the root and of a name
// that is not there, as the merge does (it looks for a free quarantine
// name): the root descriptor that the file calls keep stays in use beside
// the locks, and a name not found makes them look at the root's name.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "vexplatform/simulator.h"
#include "vexplatform/target.h"

namespace {

const int kNames = 1000;

// A fresh target root for the program's life, removed with its objects at
// the end.
struct Root {
    std::string path;
    Root() {
        char templ[] = "/tmp/vex-lockbench-XXXXXX";
        if (!mkdtemp(templ)) {
            perror("mkdtemp");
            exit(1);
        }
        path = templ;
        setenv("VEX_TARGET_ROOT", path.c_str(), 1);
        fclose(fopen((path + "/fragment.ini").c_str(), "w"));
    }
    ~Root() {
        plat_remove_named_objects();
        unlink((path + "/fragment.ini").c_str());
        rmdir(path.c_str());
    }
};

const std::vector<std::string> &Names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (int i = 0; i < kNames; ++i)
            n.push_back("fragment" + std::to_string(i) + ".ini");
        return n;
    }();
    return names;
}

void BM_NamedLockCycle(benchmark::State &state) {
    static Root root;
    const bool withStat = state.range(0) != 0;
    const std::vector<std::string> &names = Names();
    for (auto _ : state) {
        for (const std::string &name : names) {
            if (withStat) {
                struct stat st;
                benchmark::DoNotOptimize(plat_stat("/fragment.ini", &st));
                benchmark::DoNotOptimize(plat_stat("/fragment.ini.bad", &st));
            }
            plat_lock *lock = plat_lock_open(name.c_str());
            if (!lock || plat_lock_acquire(lock, WAIT_FOREVER) != 0) {
                state.SkipWithError("lock not taken");
                return;
            }
            plat_lock_release(lock);
            plat_lock_close(lock);
        }
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kNames);
}
BENCHMARK(BM_NamedLockCycle)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
