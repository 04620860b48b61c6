// Look-ups from several threads at once on one registrar with 10,000
// experts (one file, one fragment and one binding class each):
// GetComponent and GetComponentsForBindingClass from 1, 4 and 8 threads,
// and vexGetStringResource from 1 and 8 threads over the database the
// start-up leaves. The figure to read is items_per_second (all threads
// together, wall-clock time).
//
// The root lives under $VEX_BENCH_DIR (default: the current directory).
// The registrar holds the database's lock while it lives, so it is made
// once and kept for the whole run.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/registrar_bench_fixture.h"
#include "source/Pharlap/vexPharlapRegistrar.h"
#include "vexutils/vexframe.h"

namespace {

const int kExperts = 10000;


// The root, the started registrar over it, and the component paths.
struct Fixture {
    Fixture() {
        const char *base = getenv("VEX_BENCH_DIR");
        std::string pattern = std::string(base && *base ? base : ".") + "/registrar-threads-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data()))
            abort();
        host = buffer.data();
        for (const char *part : {"/c", "/c/zo-rt", "/c/zo-rt/system", "/c/tmp"})
            mkdir((host + part).c_str(), 0755);
        const std::string system = host + "/c/zo-rt/system";
        for (int i = 0; i < kExperts; ++i) {
            const std::string name = "Expert" + std::to_string(i);
            Write(system + "/exp" + std::to_string(i) + ".ver",
                  "[KIVComponents]\r\n" + name + " = \"" + name + "\"\r\n[" + name + "]\r\nIdentifier = \"" +
                      Text(Expert(i)) + "\"\r\nFileName = \"exp" + std::to_string(i) + ".out\"\r\n" +
                      (i % 2 ? "PnP = \"pnp\"\r\n" : "") + "BINDING_CLASSES = \"" + Text(Expert(i)) + ":1:" +
                      Text(Class(i)) + "\"\r\n");
            std::u16string path = u"/c/zo-rt/system/exp";
            for (char c : std::to_string(i))
                path += char16_t(c);
            path += u".out";
            paths.push_back(path);
        }
        setenv("VEX_TARGET_ROOT", host.c_str(), 1);
        registrar = new CvexLinuxRegistrar(zo::kel::String(u"/c/zo-rt/system/vex.ver"),
                                           zo::kel::String(u"/c/zo-rt/system"));
        registrar->AddRef();
    }
    ~Fixture() {
        registrar->Release();
        std::string command = "rm -rf '" + host + "'";
        if (::system(command.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", host.c_str());
    }
    std::string host;
    std::vector<std::u16string> paths;
    CvexLinuxRegistrar *registrar = nullptr;
};

Fixture &Shared() {
    static Fixture fixture;
    return fixture;
}

// Each thread starts at its own place in the table, so that threads do
// not walk the same entries in step.
int FirstOf(const benchmark::State &state) { return int((state.thread_index() * 1237) % kExperts); }

void BM_GetComponent(benchmark::State &state) {
    CvexLinuxRegistrar *r = Shared().registrar;
    int i = FirstOf(state);
    for (auto _ : state) {
        _vexComponent2 record;
        if (r->GetComponent(Expert(i), &record) != S_OK)
            abort();
        vexutilsFreeComponent2(&record);
        i = (i + 1) % kExperts;
    }
    state.SetItemsProcessed(state.iterations());
}

// The same component every time: the cost of the call itself, without the
// cache misses of walking 10,000 components.
void BM_GetComponentOfOne(benchmark::State &state) {
    CvexLinuxRegistrar *r = Shared().registrar;
    const GUID id = Expert(FirstOf(state));
    for (auto _ : state) {
        _vexComponent2 record;
        if (r->GetComponent(id, &record) != S_OK)
            abort();
        vexutilsFreeComponent2(&record);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_GetComponentsForBindingClass(benchmark::State &state) {
    CvexLinuxRegistrar *r = Shared().registrar;
    int i = FirstOf(state);
    for (auto _ : state) {
        uint32_t count = 0;
        GUID *served = nullptr;
        HRESULT hr = r->GetComponentsForBindingClass(i % 2 ? vexComponentResourceExpert : vexComponentObjectExpert,
                                                     Class(i), &count, &served);
        if (hr != S_OK || count != 1)
            abort();
        vexFree(served);
        i = (i + 1) % kExperts;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_StringResource(benchmark::State &state) {
    Fixture &fixture = Shared();
    int i = FirstOf(state);
    for (auto _ : state) {
        char *value = nullptr;
        if (vexGetStringResource(":", fixture.paths[size_t(i)].c_str(), u"BINDING_CLASSES", &value, 1024) != S_OK)
            abort();
        vexFree(value);
        i = (i + 1) % kExperts;
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_GetComponent)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_GetComponentOfOne)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_GetComponentsForBindingClass)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_StringResource)->Threads(1)->Threads(8)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Shared(); // the start-up is not part of any figure
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
