// Start-up of the registrar beside SQLite, measured in the same run and in
// turn (the registrar's pair of starts, then SQLite's, the order swapped
// every round), each start a fresh process: a child is forked that loads
// the library with dlopen and reads every component.
//
// The root: N experts, each in a fragment of its own with one of 64
// binding classes (every other one a resource expert with "PnP"), and 10
// data-dictionary fragments, for N = 100, 1,000 and 10,000.
//   first start   no database (every fragment new): merge, save durably, read;
//   steady start  nothing changed since the last start; the child then
//                 enumerates every expert (each record's strings freed);
// and the peer, the same N + 10 components in one SQLite table:
//   durable install  a new database file, the table made and every row
//                    inserted in one transaction (synchronous=FULL);
//   load             a fresh connection; every row read into an ordered map
//                    by GUID and the binding classes into a multimap.
// Each benchmark prints its figures in milliseconds with the ratios
// "first_x_install" and "steady_x_load". BM_SharedClass compares starts of
// 10,000 experts that share one binding class with 10,000 that have one
// each ("shared_x_distinct"). BM_Floor times, beside both starts and both
// peers, the part of each start that no start can leave out (see there):
// "steady_floor_x_load" and "first_floor_x_install" say how far under 3x
// and 8x of SQLite the floor itself already is.
//
// Beside them, in this process: one IniReadFile of the database the
// start-up leaves, GetComponent and GetComponentsForBindingClass with
// 10,000 components, and vexGetStringResource for each component in turn.
//
// The roots live under $VEX_BENCH_DIR (default: the current directory), so
// the figures are those of a real disk.
//   build: cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
//            -DVEX_BUILD_BENCH=ON -DVEX_BUILD_TESTS=OFF; ninja -C build-rel registrar_bench
//   run:   taskset -c 2 build-rel/bench/registrar_bench --benchmark_filter=Start
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifdef VEX_HAVE_SQLITE
#include <sqlite3.h>
#endif

#include "bench/registrar_bench_fixture.h"
#include "ini/CveIniMgr.h"
#include "ini/CveIniMgrValidated.h"
#include "ini/IniEngine.h"
#include "source/Pharlap/vexPharlapRegistrar.h"
#include "vexplatform/simulator.h"
#include "vexplatform/target.h"
#include "vexutils/vexframe.h"
#include "vexutils/vexregistrar.h"

namespace {

const int kDictionaries = 10;
const int kSharedClasses = 64;

GUID Dictionary(int i) { return GUID{0x30000000u + uint32_t(i), 1, 2, {0, 0, 0, 0, 0, 0, 0, 3}}; }

double Seconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// A component of the root, as both the fragments and the SQLite rows hold it.
struct Component {
    std::string name, id, fileName, pnp, classes;
    int type;
};

std::vector<Component> Components(int experts, int classes) {
    std::vector<Component> all;
    for (int i = 0; i < experts; ++i) {
        const std::string n = std::to_string(i);
        all.push_back({"Expert" + n, Text(Expert(i)), "exp" + n + ".out", i % 2 ? "pnp" : "",
                       Text(Expert(i)) + ":1:" + Text(Class(i % classes)), i % 2 ? 5 : 4});
    }
    for (int i = 0; i < kDictionaries; ++i) {
        const std::string n = std::to_string(i);
        all.push_back({"Dict" + n, Text(Dictionary(i)), "dict" + n + ".out", "", "", 2});
    }
    return all;
}

// A target root with the fragments of N experts and 10 dictionaries.
class Root {
public:
    Root(int experts, int classes) : experts(experts) {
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
        components = Components(experts, classes);
        for (const Component &c : components) {
            std::string text = "[KIVComponents]\r\n" + c.name + " = \"" + c.name + "\"\r\n[" + c.name +
                               "]\r\nIdentifier = \"" + c.id + "\"\r\nFileName = \"" + c.fileName + "\"\r\n";
            if (c.type == 2)
                text += "Prefix = \"d\"\r\nSchemaVersion = 1\r\n";
            if (!c.pnp.empty())
                text += "PnP = \"" + c.pnp + "\"\r\n";
            if (!c.classes.empty())
                text += "BINDING_CLASSES = \"" + c.classes + "\"\r\n";
            Write(system + "/" + c.fileName.substr(0, c.fileName.size() - 4) + ".ver", text);
        }
        sqlitePath = host + "/peer.db";
    }
    ~Root() {
        // The root's named objects (semaphores, lock files in /dev/shm)
        // go with it; the children that held them have ended.
        const char *was = getenv("VEX_TARGET_ROOT");
        const std::string previous = was ? was : "";
        setenv("VEX_TARGET_ROOT", host.c_str(), 1);
        plat_remove_named_objects();
        if (was)
            setenv("VEX_TARGET_ROOT", previous.c_str(), 1);
        else
            unsetenv("VEX_TARGET_ROOT");
        std::string command = "rm -rf '" + host + "'";
        if (::system(command.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", host.c_str());
    }
    // Back to "every fragment new": no database, no companion.
    void Forget() {
        for (const char *name : {"/vex.ver", "/vex.ve5", "/vex.ver.prev"})
            unlink((system + name).c_str());
    }
    int experts;
    std::string host, system, sqlitePath;
    std::vector<Component> components;
};

// Runs `work` in a fresh child process; the wall time from the fork to the
// child's exit, in seconds. The child's exit status must be 0.
template <class Work> double InChild(Work work) {
    fflush(nullptr);
    double start = Seconds();
    pid_t pid = fork();
    if (pid == 0)
        _exit(work());
    int status = 0;
    waitpid(pid, &status, 0);
    double took = Seconds() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "child failed (status %d)\n", status);
        abort();
    }
    return took;
}

// The child of a registrar start: the module loaded, the registrar made
// (the start-up), every expert enumerated and delivered. 0 when all N were.
int StartRegistrar(const Root &root) {
    setenv("VEX_TARGET_ROOT", root.host.c_str(), 1);
    void *module = dlopen(VEX_MODULE_DIR "/vexutils.out", RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return 10;
    auto get = reinterpret_cast<HRESULT (*)(IvexRegistrar **)>(dlsym(module, "vexGetRegistrar"));
    auto freeRecord = reinterpret_cast<HRESULT (*)(_vexComponent2 *)>(dlsym(module, "vexutilsFreeComponent2"));
    IvexRegistrar *registrar = nullptr;
    if (!get || !freeRecord || get(&registrar) != S_OK)
        return 11;
    int delivered = 0;
    for (_vexComponentType type : {vexComponentObjectExpert, vexComponentResourceExpert}) {
        IvexEnumComponent *e = nullptr;
        if (registrar->EnumComponents(type, &e) != S_OK)
            return 12;
        _vexComponent2 records[64];
        for (;;) {
            uint32_t fetched = 0;
            for (_vexComponent2 &r : records)
                r.size = sizeof r;
            HRESULT hr = e->Next(64, records, &fetched);
            for (uint32_t k = 0; k < fetched; ++k)
                freeRecord(&records[k]);
            delivered += (int)fetched;
            if (hr != S_OK)
                break;
        }
        e->Release();
    }
    registrar->Release();
    return delivered == root.experts ? 0 : 13;
}

#ifdef VEX_HAVE_SQLITE
// SQLite's functions as a child that loads the library finds them.
struct Sqlite {
    void *lib = nullptr;
    decltype(&sqlite3_open_v2) open;
    decltype(&sqlite3_exec) exec;
    decltype(&sqlite3_prepare_v2) prepare;
    decltype(&sqlite3_bind_text) bindText;
    decltype(&sqlite3_bind_int) bindInt;
    decltype(&sqlite3_step) step;
    decltype(&sqlite3_reset) reset;
    decltype(&sqlite3_column_text) text;
    decltype(&sqlite3_column_int) integer;
    decltype(&sqlite3_finalize) finalize;
    decltype(&sqlite3_close) close;
    bool Load() {
        lib = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return false;
#define VEX_SQLITE_FN(member, name) member = reinterpret_cast<decltype(member)>(dlsym(lib, name))
        VEX_SQLITE_FN(open, "sqlite3_open_v2");
        VEX_SQLITE_FN(exec, "sqlite3_exec");
        VEX_SQLITE_FN(prepare, "sqlite3_prepare_v2");
        VEX_SQLITE_FN(bindText, "sqlite3_bind_text");
        VEX_SQLITE_FN(bindInt, "sqlite3_bind_int");
        VEX_SQLITE_FN(step, "sqlite3_step");
        VEX_SQLITE_FN(reset, "sqlite3_reset");
        VEX_SQLITE_FN(text, "sqlite3_column_text");
        VEX_SQLITE_FN(integer, "sqlite3_column_int");
        VEX_SQLITE_FN(finalize, "sqlite3_finalize");
        VEX_SQLITE_FN(close, "sqlite3_close");
#undef VEX_SQLITE_FN
        return open && exec && prepare && bindText && bindInt && step && reset && text && integer && finalize &&
               close;
    }
};

// The child of a durable install: a new file, the table, every row in one
// transaction, committed to the disk.
int InstallSqlite(const Root &root) {
    Sqlite q;
    if (!q.Load())
        return 20;
    unlink(root.sqlitePath.c_str());
    unlink((root.sqlitePath + "-journal").c_str());
    sqlite3 *db = nullptr;
    if (q.open(root.sqlitePath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        return 21;
    if (q.exec(db,
               "PRAGMA synchronous=FULL; CREATE TABLE components(id TEXT PRIMARY KEY, name TEXT, type INTEGER, "
               "file TEXT, pnp TEXT, classes TEXT); BEGIN",
               nullptr, nullptr, nullptr) != SQLITE_OK)
        return 22;
    sqlite3_stmt *insert = nullptr;
    if (q.prepare(db, "INSERT INTO components VALUES(?,?,?,?,?,?)", -1, &insert, nullptr) != SQLITE_OK)
        return 23;
    for (const Component &c : root.components) {
        q.bindText(insert, 1, c.id.c_str(), -1, SQLITE_STATIC);
        q.bindText(insert, 2, c.name.c_str(), -1, SQLITE_STATIC);
        q.bindInt(insert, 3, c.type);
        q.bindText(insert, 4, c.fileName.c_str(), -1, SQLITE_STATIC);
        q.bindText(insert, 5, c.pnp.c_str(), -1, SQLITE_STATIC);
        q.bindText(insert, 6, c.classes.c_str(), -1, SQLITE_STATIC);
        if (q.step(insert) != SQLITE_DONE)
            return 24;
        q.reset(insert);
    }
    q.finalize(insert);
    if (q.exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return 25;
    q.close(db);
    return 0;
}

bool ParseGuid(const char *text, GUID *g) {
    unsigned d1, d2, d3, b[8];
    if (!text || sscanf(text, "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
                        &b[4], &b[5], &b[6], &b[7]) != 11)
        return false;
    g->Data1 = d1;
    g->Data2 = (uint16_t)d2;
    g->Data3 = (uint16_t)d3;
    for (int k = 0; k < 8; ++k)
        g->Data4[k] = (uint8_t)b[k];
    return true;
}

struct GuidLess {
    bool operator()(const GUID &a, const GUID &b) const {
        if (a.Data1 != b.Data1)
            return a.Data1 < b.Data1;
        if (a.Data2 != b.Data2)
            return a.Data2 < b.Data2;
        if (a.Data3 != b.Data3)
            return a.Data3 < b.Data3;
        return memcmp(a.Data4, b.Data4, 8) < 0;
    }
};

struct Row {
    std::string name, fileName, pnp;
    int type;
};

// The child of a load: a fresh connection, every row into the maps. 0 when
// all N experts were read.
int LoadSqlite(const Root &root) {
    Sqlite q;
    if (!q.Load())
        return 30;
    sqlite3 *db = nullptr;
    if (q.open(root.sqlitePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return 31;
    sqlite3_stmt *select = nullptr;
    if (q.prepare(db, "SELECT id, name, type, file, pnp, classes FROM components", -1, &select, nullptr) !=
        SQLITE_OK)
        return 32;
    std::map<GUID, Row, GuidLess> table;
    std::multimap<GUID, GUID, GuidLess> byClass;
    int experts = 0;
    while (q.step(select) == SQLITE_ROW) {
        GUID id;
        if (!ParseGuid(reinterpret_cast<const char *>(q.text(select, 0)), &id))
            return 33;
        Row row{reinterpret_cast<const char *>(q.text(select, 1)), reinterpret_cast<const char *>(q.text(select, 3)),
                reinterpret_cast<const char *>(q.text(select, 4)), q.integer(select, 2)};
        experts += row.type == 4 || row.type == 5;
        // "{expert}:count:{class}:{class}..."
        const char *classes = reinterpret_cast<const char *>(q.text(select, 5));
        if (classes && *classes) {
            const char *at = strchr(classes, ':');
            at = at ? strchr(at + 1, ':') : nullptr;
            while (at) {
                GUID c;
                if (!ParseGuid(at + 1, &c))
                    return 34;
                byClass.emplace(c, id);
                at = strchr(at + 1, ':');
            }
        }
        table.emplace(id, std::move(row));
    }
    q.finalize(select);
    q.close(db);
    benchmark::DoNotOptimize(table.size() + byClass.size());
    return experts == root.experts ? 0 : 35;
}
#endif

// One root per size and class count, kept for every benchmark of that size.
Root &RootFor(int experts, int classes) {
    static std::map<std::pair<int, int>, std::unique_ptr<Root>> roots;
    std::unique_ptr<Root> &root = roots[{experts, classes}];
    if (!root)
        root.reset(new Root(experts, classes));
    return *root;
}

// SQLite's durable install and load of a root, summed over the rounds.
struct PeerTimes {
    double install = 0, load = 0;
    void Run(const Root &root) {
#ifdef VEX_HAVE_SQLITE
        install += InChild([&] { return InstallSqlite(root); });
        load += InChild([&] { return LoadSqlite(root); });
#else
        (void)root;
#endif
    }
    // Their counters: milliseconds a round.
    void Report(benchmark::State &state, int rounds) const {
#ifdef VEX_HAVE_SQLITE
        state.counters["install_ms"] = install / rounds * 1e3;
        state.counters["load_ms"] = load / rounds * 1e3;
#else
        (void)state, (void)rounds;
#endif
    }
};

// Runs `ours` and the peer's pair once a round, the order swapped every
// round; the number of rounds.
template <class Ours> int InTurn(benchmark::State &state, const Root &root, PeerTimes &peer, Ours ours) {
    int rounds = 0;
    for (auto _ : state) {
        if (rounds % 2) {
            peer.Run(root);
            ours();
        } else {
            ours();
            peer.Run(root);
        }
        ++rounds;
    }
    return rounds;
}

void BM_Start(benchmark::State &state) {
    Root &root = RootFor(int(state.range(0)), kSharedClasses);
    double first = 0, steady = 0;
    PeerTimes peer;
    const int rounds = InTurn(state, root, peer, [&] {
        root.Forget();
        first += InChild([&] { return StartRegistrar(root); });
        steady += InChild([&] { return StartRegistrar(root); });
    });
    state.counters["first_ms"] = first / rounds * 1e3;
    state.counters["steady_ms"] = steady / rounds * 1e3;
    peer.Report(state, rounds);
#ifdef VEX_HAVE_SQLITE
    state.counters["first_x_install"] = first / peer.install;
    state.counters["steady_x_load"] = steady / peer.load;
#endif
}
BENCHMARK(BM_Start)->Arg(100)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Start)->Arg(1000)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Start)->Arg(10000)->Iterations(4)->Unit(benchmark::kMillisecond);

// 10,000 experts sharing one binding class beside 10,000 with one each.
void BM_SharedClass(benchmark::State &state) {
    const int n = int(state.range(0));
    Root &shared = RootFor(n, 1), &distinct = RootFor(n, n);
    double firstShared = 0, firstDistinct = 0, steadyShared = 0, steadyDistinct = 0;
    int rounds = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            Root &root = (k == rounds % 2) ? shared : distinct;
            root.Forget();
            double first = InChild([&] { return StartRegistrar(root); });
            double steady = InChild([&] { return StartRegistrar(root); });
            (&root == &shared ? firstShared : firstDistinct) += first;
            (&root == &shared ? steadyShared : steadyDistinct) += steady;
        }
        ++rounds;
    }
    state.counters["first_shared_ms"] = firstShared / rounds * 1e3;
    state.counters["first_distinct_ms"] = firstDistinct / rounds * 1e3;
    state.counters["steady_shared_ms"] = steadyShared / rounds * 1e3;
    state.counters["steady_distinct_ms"] = steadyDistinct / rounds * 1e3;
    state.counters["first_shared_x_distinct"] = firstShared / firstDistinct;
    state.counters["steady_shared_x_distinct"] = steadyShared / steadyDistinct;
}
BENCHMARK(BM_SharedClass)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

// The floor of a start: what a start cannot leave out, timed beside the
// starts and SQLite's peers in the same run, each a fresh child in turn.
//   steady floor  the install directory listed, one fstatat per entry from
//                 the directory's descriptor (the time check), and the
//                 database read, digested and parsed in one pass, as a
//                 manager's open reads it (IniReadRegularFile);
//   first floor   the same listing, then for every fragment its lock taken
//                 and given back (CveIniFileLock, as the merge takes it) and
//                 its bytes read through the confined open; then a file the
//                 size of the database written and made durable (file and
//                 directory synced).
// No parse of a fragment, no merge, no component read: a lower bound.
// "*_floor_x_load" and "*_floor_x_install" are the floors over SQLite's
// times; "*_floor_share" the floor's part of the start it bounds.

// The install directory's entries, each stat-ed from the directory's
// descriptor; the names of the fragments (".ver", the database aside).
bool ListWithStatus(const Root &root, std::vector<std::string> *fragments) {
    DIR *dir = opendir(root.system.c_str());
    if (!dir)
        return false;
    const int fd = dirfd(dir);
    struct stat st;
    while (const struct dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2])))
            continue;
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            closedir(dir);
            return false;
        }
        const size_t n = strlen(e->d_name);
        if (fragments && S_ISREG(st.st_mode) && n > 4 && strcmp(e->d_name + n - 4, ".ver") == 0 &&
            strcmp(e->d_name, "vex.ver") != 0)
            fragments->push_back(e->d_name);
    }
    closedir(dir);
    return true;
}

int SteadyFloor(const Root &root) {
    setenv("VEX_TARGET_ROOT", root.host.c_str(), 1);
    if (!ListWithStatus(root, nullptr))
        return 40;
    IniParsedRead parsed;
    const IniFileRead read = IniReadRegularFile("/c/zo-rt/system/vex.ver", UINT64_MAX, parsed);
    return read.kind == IniFileKind::kRegular && parsed.result == 0 ? 0 : 41;
}

int FirstFloor(const Root &root, size_t databaseSize) {
    setenv("VEX_TARGET_ROOT", root.host.c_str(), 1);
    std::vector<std::string> fragments;
    if (!ListWithStatus(root, &fragments) || fragments.size() != root.components.size())
        return 50;
    std::vector<char> bytes(std::max<size_t>(databaseSize, 4096));
    for (const std::string &name : fragments) {
        const std::string path = "/c/zo-rt/system/" + name;
        CveIniFileLock lock(path.c_str());
        const int fd = plat_open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0 || plat_read(fd, bytes.data(), bytes.size()) != st.st_size)
            return 51;
        plat_close(fd);
    }
    const char *out = "/c/zo-rt/system/floor.tmp";
    const int fd = plat_open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || plat_write(fd, bytes.data(), databaseSize) != ssize_t(databaseSize) || plat_fsync(fd) != 0)
        return 52;
    plat_close(fd);
    if (plat_fsync_dir("/c/zo-rt/system") != 0 || plat_unlink(out) != 0)
        return 53;
    return 0;
}

void BM_Floor(benchmark::State &state) {
    Root &root = RootFor(int(state.range(0)), kSharedClasses);
    double first = 0, steady = 0, firstFloor = 0, steadyFloor = 0;
    PeerTimes peer;
    const int rounds = InTurn(state, root, peer, [&] {
        root.Forget();
        first += InChild([&] { return StartRegistrar(root); });
        steady += InChild([&] { return StartRegistrar(root); });
        struct stat st;
        if (stat((root.system + "/vex.ver").c_str(), &st) != 0)
            abort();
        steadyFloor += InChild([&] { return SteadyFloor(root); });
        firstFloor += InChild([&] { return FirstFloor(root, size_t(st.st_size)); });
    });
    state.counters["steady_ms"] = steady / rounds * 1e3;
    state.counters["steady_floor_ms"] = steadyFloor / rounds * 1e3;
    state.counters["steady_floor_share"] = steadyFloor / steady;
    state.counters["first_ms"] = first / rounds * 1e3;
    state.counters["first_floor_ms"] = firstFloor / rounds * 1e3;
    state.counters["first_floor_share"] = firstFloor / first;
    peer.Report(state, rounds);
#ifdef VEX_HAVE_SQLITE
    state.counters["steady_floor_x_load"] = steadyFloor / peer.load;
    state.counters["first_floor_x_install"] = firstFloor / peer.install;
#endif
}
BENCHMARK(BM_Floor)->Arg(1000)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor)->Arg(10000)->Iterations(4)->Unit(benchmark::kMillisecond);

CvexLinuxRegistrar *NewRegistrar() {
    auto *r = new CvexLinuxRegistrar(zo::kel::String(u"/c/zo-rt/system/vex.ver"), zo::kel::String(u"/c/zo-rt/system"));
    r->AddRef();
    return r;
}

// One start-up in a child process of this program (the library linked in),
// for the in-process benchmarks below that need a database.
void StartInChild() {
    InChild([] {
        NewRegistrar()->Release();
        return 0;
    });
}

// The root of the in-process benchmarks (one binding class per expert).
Root &RootOf(int experts) {
    Root &root = RootFor(experts, experts);
    setenv("VEX_TARGET_ROOT", root.host.c_str(), 1);
    return root;
}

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
