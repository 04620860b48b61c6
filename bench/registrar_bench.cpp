// Start-up of the registrar over a target root with N experts (one file,
// one fragment and one binding class each) and 10 data dictionaries, with
// durable writes, for N = 100, 1,000 and 10,000: the first start (every
// fragment new) and the steady-state start (nothing changed), each timed
// in a fresh process (a child forked per iteration). Beside them: one
// IniReadFile of the database the start-up leaves, GetComponent and
// GetComponentsForBindingClass with 10,000 components, and a
// vexGetStringResource for each of the 10,000 components in turn.
//
// The roots live under $VEX_BENCH_DIR (default: the current directory), so
// the figures are those of a real disk.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "ini/IniEngine.h"
#include "source/Pharlap/vexPharlapRegistrar.h"
#include "vexutils/vexframe.h"

namespace {

const int kDictionaries = 10;

GUID Expert(int i) { return GUID{0x10000000u + uint32_t(i), 1, 2, {0, 0, 0, 0, 0, 0, 0, 1}}; }
GUID Class(int i) { return GUID{0x20000000u + uint32_t(i), 1, 2, {0, 0, 0, 0, 0, 0, 0, 2}}; }
GUID Dictionary(int i) { return GUID{0x30000000u + uint32_t(i), 1, 2, {0, 0, 0, 0, 0, 0, 0, 3}}; }

std::string Text(const GUID &g) {
    char text[64];
    snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
             g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

void Write(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size())
        abort();
    fclose(f);
}

// A target root with the fragments of N experts and 10 dictionaries.
class Root {
public:
    explicit Root(int experts) {
        const char *base = getenv("VEX_BENCH_DIR");
        std::string pattern = std::string(base && *base ? base : ".") + "/registrar-bench-XXXXXX";
        std::unique_ptr<char[]> buffer(new char[pattern.size() + 1]);
        memcpy(buffer.get(), pattern.c_str(), pattern.size() + 1);
        if (!mkdtemp(buffer.get()))
            abort();
        host = buffer.get();
        for (const char *part : {"/c", "/c/zo-rt", "/c/zo-rt/system", "/c/tmp"})
            mkdir((host + part).c_str(), 0755);
        system = host + "/c/zo-rt/system";
        for (int i = 0; i < experts; ++i) {
            const std::string name = "Expert" + std::to_string(i);
            Write(system + "/exp" + std::to_string(i) + ".ver",
                  "[KIVComponents]\r\n" + name + " = \"" + name + "\"\r\n[" + name + "]\r\nIdentifier = \"" +
                      Text(Expert(i)) + "\"\r\nFileName = \"exp" + std::to_string(i) + ".out\"\r\n" +
                      (i % 2 ? "PnP = \"pnp\"\r\n" : "") + "BINDING_CLASSES = \"" + Text(Expert(i)) + ":1:" +
                      Text(Class(i)) + "\"\r\n");
        }
        for (int i = 0; i < kDictionaries; ++i) {
            const std::string name = "Dict" + std::to_string(i);
            Write(system + "/dict" + std::to_string(i) + ".ver",
                  "[KIVComponents]\r\n" + name + " = \"" + name + "\"\r\n[" + name + "]\r\nIdentifier = \"" +
                      Text(Dictionary(i)) + "\"\r\nFileName = \"dict" + std::to_string(i) +
                      ".out\"\r\nPrefix = \"d\"\r\nSchemaVersion = 1\r\n");
        }
        setenv("VEX_TARGET_ROOT", host.c_str(), 1);
    }
    ~Root() {
        std::string command = "rm -rf '" + host + "'";
        if (::system(command.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", host.c_str());
    }
    // Back to "every fragment new": no database, no companion.
    void Forget() {
        for (const char *name : {"/vex.ver", "/vex.ve5", "/vex.ver.prev"})
            unlink((system + name).c_str());
    }
    std::string host, system;
};

double Seconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

CvexLinuxRegistrar *NewRegistrar() {
    auto *r = new CvexLinuxRegistrar(zo::kel::String(u"/c/zo-rt/system/vex.ver"), zo::kel::String(u"/c/zo-rt/system"));
    r->AddRef();
    return r;
}

// One start-up in a child process; its duration in seconds.
double StartInChild() {
    int fds[2];
    if (pipe(fds) != 0)
        abort();
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        double start = Seconds();
        CvexLinuxRegistrar *r = NewRegistrar();
        double took = Seconds() - start;
        r->Release();
        (void)!write(fds[1], &took, sizeof took);
        _exit(0);
    }
    close(fds[1]);
    double took = -1;
    if (read(fds[0], &took, sizeof took) != sizeof took)
        abort();
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return took;
}

// One root per size, kept for every benchmark of that size.
Root &RootOf(int experts) {
    static std::map<int, std::unique_ptr<Root>> roots;
    std::unique_ptr<Root> &root = roots[experts];
    if (!root)
        root.reset(new Root(experts));
    setenv("VEX_TARGET_ROOT", root->host.c_str(), 1);
    return *root;
}

void BM_FirstStart(benchmark::State &state) {
    Root &root = RootOf(int(state.range(0)));
    for (auto _ : state) {
        root.Forget();
        state.SetIterationTime(StartInChild());
    }
}
BENCHMARK(BM_FirstStart)->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SteadyStart(benchmark::State &state) {
    Root &root = RootOf(int(state.range(0)));
    root.Forget();
    StartInChild(); // merges every fragment once
    for (auto _ : state)
        state.SetIterationTime(StartInChild());
}
BENCHMARK(BM_SteadyStart)->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One read of the database the start-up leaves behind.
void BM_IniReadFileOfDatabase(benchmark::State &state) {
    Root &root = RootOf(int(state.range(0)));
    struct stat st;
    if (stat((root.system + "/vex.ver").c_str(), &st) != 0) {
        root.Forget();
        StartInChild();
    }
    for (auto _ : state) {
        IniStructForwardReferenceTag *doc = IniNew();
        if (IniReadFile(doc, "/c/zo-rt/system/vex.ver") != 0)
            abort();
        IniDispose(doc);
    }
}
BENCHMARK(BM_IniReadFileOfDatabase)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Look-ups on a started registrar with 10,000 experts (it holds the
// database's lock while it lives, so it is made and released here).
void BM_GetComponentsForBindingClass(benchmark::State &state) {
    RootOf(10000);
    CvexLinuxRegistrar *r = NewRegistrar();
    int i = 0;
    for (auto _ : state) {
        uint32_t count = 0;
        GUID *served = nullptr;
        HRESULT hr = r->GetComponentsForBindingClass(i % 2 ? vexComponentResourceExpert : vexComponentObjectExpert,
                                                     Class(i), &count, &served);
        if (hr != S_OK || count != 1)
            abort();
        vexFree(served);
        i = (i + 1) % 10000;
    }
    r->Release();
}
BENCHMARK(BM_GetComponentsForBindingClass)->Unit(benchmark::kMicrosecond);

void BM_GetComponent(benchmark::State &state) {
    RootOf(10000);
    CvexLinuxRegistrar *r = NewRegistrar();
    int i = 0;
    for (auto _ : state) {
        _vexComponent2 record;
        if (r->GetComponent(Expert(i), &record) != S_OK)
            abort();
        vexutilsFreeComponent2(&record);
        i = (i + 1) % 10000;
    }
    r->Release();
}
BENCHMARK(BM_GetComponent)->Unit(benchmark::kMicrosecond);

// vexGetStringResource for each of the 10,000 components in turn; the
// first call of each loop reads the file afresh (it was replaced).
void BM_StringResourceOfEveryComponent(benchmark::State &state) {
    Root &root = RootOf(10000);
    const std::string db = root.system + "/vex.ver";
    struct stat st;
    if (stat(db.c_str(), &st) != 0) {
        root.Forget();
        StartInChild();
    }
    for (auto _ : state) {
        state.PauseTiming();
        // Replaced by a move, as a writer would: the next call must read it.
        std::string copy = "cp '" + db + "' '" + db + ".new' && mv '" + db + ".new' '" + db + "'";
        if (system(copy.c_str()) != 0)
            abort();
        state.ResumeTiming();
        for (int i = 0; i < 10000; ++i) {
            std::u16string path = u"/c/zo-rt/system/exp";
            for (char c : std::to_string(i))
                path += char16_t(c);
            path += u".out";
            char *value = nullptr;
            if (vexGetStringResource(":", path.c_str(), u"BINDING_CLASSES", &value, 1024) != S_OK)
                abort();
            vexFree(value);
        }
    }
}
BENCHMARK(BM_StringResourceOfEveryComponent)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
