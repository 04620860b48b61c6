// Cost of one trace line: to the log file (flushed after every line), with
// the context line, and of the time text the context line is made of.
//
// Runs on a throw-away target root under /tmp.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "trace/veTracer.h"
#include "vexplatform/simulator.h"
#include "zo/kel/AbsTime.h"
#include "zo/kel/osdep/AbsTimeToString.h"

namespace {

// Host path of the scratch tree; empty means that no benchmark has needed one yet, which both
// MakeRoot and RemoveRoot test.
std::string s_root;

void MakeRoot() {
    if (!s_root.empty())
        return;
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/vex-trace-bench-XXXXXX";
    s_root = mkdtemp(pattern);
    // Parents come before children because mkdir creates one level at a time.
    for (const char *dir : {"/c", "/c/tmp", "/c/tmp/KIV", "/c/tmp/KIV/Logs"})
        mkdir((s_root + dir).c_str(), 0777);
    setenv("VEX_TARGET_ROOT", s_root.c_str(), 1);
}

void RemoveRoot() {
    if (s_root.empty())
        return;
    std::string command = "rm -rf '" + s_root + "'";
    if (system(command.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", s_root.c_str());
}

// The benchmark library may call a benchmark function several times with growing iteration counts,
// so each call shuts down the previous tracer and clears the file name and low-disk flag before
// starting again. The root is made once and reused.
void StartTracer(uint32_t threshold) {
    MakeRoot();
    veShutdownTracer();
    gs_traceFileName[0] = '\0';
    gs_traceLowDiskCondition = false;
    veInitTracer(1, kTraceTargetFile, u"/c/tmp/KIV/Logs", threshold);
}

void BM_TraceLineToFile(benchmark::State &state) {
    StartTracer(uint32_t(state.range(0)));
    // 1 << 30 is 1 GiB, far above the larger threshold of 1024 bytes.
    plat_set_free_space(int64_t(1) << 30);
    // Built before the loop so that its allocation is not timed.
    const std::string text(80, 'x');
    for (auto _ : state)
        veTracer::TraceOutput(' ', text.c_str(), false);
    state.SetItemsProcessed(state.iterations());
    veShutdownTracer();
    plat_set_free_space(-1);
}
// Threshold 0 (no free-space check) and 1 KiB (a check before every line).
BENCHMARK(BM_TraceLineToFile)->Arg(0)->Arg(1024);

void BM_TraceLineWithContextToFile(benchmark::State &state) {
    StartTracer(0);
    const std::string text(80, 'x');
    for (auto _ : state)
        veTracer::TraceOutput('E', text.c_str(), true);
    state.SetItemsProcessed(state.iterations());
    veShutdownTracer();
}
BENCHMARK(BM_TraceLineWithContextToFile);

void BM_TraceLineNoTarget(benchmark::State &state) {
    StartTracer(0);
    // Must follow StartTracer, which passes the file target to veInitTracer.
    gs_traceTarget = 0; // formatting and the lock only
    const std::string text(80, 'x');
    for (auto _ : state)
        veTracer::TraceOutput(' ', text.c_str(), false);
    state.SetItemsProcessed(state.iterations());
    veShutdownTracer();
}
BENCHMARK(BM_TraceLineNoTarget);

void BM_ContextTimeText(benchmark::State &state) {
    zo::kel::String text;
    for (auto _ : state) {
        // The clock is read inside the loop, so its cost is part of the result.
        zo::kel::osdep::AbsTimeToString(text, zo::kel::CurrentSystemTime(), u"%Y%m%d", u"%H%M%S", 3,
                                        zo::kel::osdep::kZoneLocal, false, nullptr, 0);
        benchmark::DoNotOptimize(text.c_str());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ContextTimeText);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    veShutdownTracer();
    // Does nothing if a filter selected only BM_ContextTimeText, which makes no root.
    RemoveRoot();
    return 0;
}
