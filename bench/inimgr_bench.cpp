// Latency of one open-change-save-with-checksum cycle of a small validated
// INI file (the size of a jar), with its durable writes and without the
// syncs, beside a durable one-row update in SQLite (synchronous=FULL, with
// the rollback journal and with WAL) in the same run and directory.
//
// The files live under $VEX_BENCH_DIR (default: the current directory), so
// the figures are those of a real disk, not of a memory file system.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "ini/CveIniMgr.h"
#include "source/Utilities/vexjarvalidation.h"

#ifdef VEX_HAVE_SQLITE
#include <sqlite3.h>
#endif

// The cycle without the syncs: this program's fsync and fdatasync stand in
// for the C library's (the target layer calls them by name) and do nothing
// while g_syncs is off. SQLite goes through the same functions, always on.
static bool g_syncs = true;

extern "C" int fsync(int fd) {
    static int (*real)(int) = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    return g_syncs ? real(fd) : 0;
}

extern "C" int fdatasync(int fd) {
    static int (*real)(int) = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
    return g_syncs ? real(fd) : 0;
}

namespace {

// A fresh target root on disk for one benchmark.
class BenchRoot {
public:
    BenchRoot() {
        const char *base = getenv("VEX_BENCH_DIR");
        std::string pattern = std::string(base && *base ? base : ".") + "/inimgr-bench-XXXXXX";
        std::unique_ptr<char[]> buffer(new char[pattern.size() + 1]);
        memcpy(buffer.get(), pattern.c_str(), pattern.size() + 1);
        if (!mkdtemp(buffer.get()))
            abort();
        char *absolute = realpath(buffer.get(), nullptr);
        if (!absolute)
            abort();
        m_root = absolute;
        free(absolute);
        setenv("VEX_TARGET_ROOT", m_root.c_str(), 1);
        Run("mkdir -p '" + m_root + "/c/zo-rt/system'");
    }
    ~BenchRoot() { Run("rm -rf '" + m_root + "'"); }
    std::string HostPath(const char *targetPath) const { return m_root + targetPath; }

private:
    static void Run(const std::string &command) {
        if (system(command.c_str()) != 0)
            abort();
    }
    std::string m_root;
};

const vexchar kJar[] = u"/c/zo-rt/system/vexjar.ini";

// A jar of eight storages with four keys each, about 1 KB.
void FillJar() {
    CveIniMgr *raw = nullptr;
    if (FAILED(VexjarOpenIniWithValidation(kJar, &raw)) || !raw)
        abort();
    std::unique_ptr<CveIniMgr> jar(raw);
    for (int s = 0; s < 8; ++s) {
        const std::string section = "OfflineStorage" + std::to_string(s);
        jar->SetString(section.c_str(), "Endpoint", "ncacn_ip_tcp:192.168.10.20[4021]", true);
        jar->SetString(section.c_str(), "Protocol", "ncacn_ip_tcp", false);
        jar->SetString(section.c_str(), "ProcessID", "12345", false);
        jar->SetString(section.c_str(), "SettingsFile", "/c/zo-rt/system/offline.ini", true);
    }
    jar->SetString("Counter", "Value", "0", false);
    if (SaveIniWithChecksum(kJar, jar.get()) != S_OK)
        abort();
}

void OneJarCycle() {
    CveIniMgr *raw = nullptr;
    if (VexjarOpenIniWithValidation(kJar, &raw) != S_OK || !raw)
        abort();
    std::unique_ptr<CveIniMgr> jar(raw);
    char value[32];
    long counter = jar->GetString("Counter", "Value", value, sizeof value) == S_OK ? atol(value) : 0;
    const std::string next = std::to_string(counter + 1);
    jar->SetString("Counter", "Value", next.c_str(), false);
    if (SaveIniWithChecksum(kJar, jar.get()) != S_OK)
        abort();
}

void BM_JarCycleDurable(benchmark::State &state) {
    BenchRoot root;
    FillJar();
    for (auto _ : state)
        OneJarCycle();
}
BENCHMARK(BM_JarCycleDurable)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

void BM_JarCycleWithoutSyncs(benchmark::State &state) {
    BenchRoot root;
    FillJar();
    g_syncs = false;
    for (auto _ : state)
        OneJarCycle();
    g_syncs = true;
}
BENCHMARK(BM_JarCycleWithoutSyncs)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

#ifdef VEX_HAVE_SQLITE
void Exec(sqlite3 *db, const char *sql) {
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        fprintf(stderr, "%s: %s\n", sql, error ? error : "?");
        abort();
    }
}

// state.range(0): 0 rollback journal, 1 WAL.
void BM_SqliteDurableUpdate(benchmark::State &state) {
    BenchRoot root;
    sqlite3 *db = nullptr;
    if (sqlite3_open(root.HostPath("/c/zo-rt/system/store.db").c_str(), &db) != SQLITE_OK)
        abort();
    Exec(db, state.range(0) ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    Exec(db, "PRAGMA synchronous=FULL");
    Exec(db, "CREATE TABLE kv(section TEXT, key TEXT, value TEXT, PRIMARY KEY(section, key))");
    Exec(db, "BEGIN");
    for (int s = 0; s < 8; ++s) {
        std::string insert = "INSERT INTO kv VALUES('OfflineStorage" + std::to_string(s) +
                             "', 'Endpoint', 'ncacn_ip_tcp:192.168.10.20[4021]'), ('OfflineStorage" +
                             std::to_string(s) + "', 'Protocol', 'ncacn_ip_tcp')";
        Exec(db, insert.c_str());
    }
    Exec(db, "INSERT INTO kv VALUES('Counter', 'Value', '0')");
    Exec(db, "COMMIT");
    sqlite3_stmt *update = nullptr;
    if (sqlite3_prepare_v2(db, "UPDATE kv SET value = value + 1 WHERE section = 'Counter' AND key = 'Value'", -1,
                           &update, nullptr) != SQLITE_OK)
        abort();
    for (auto _ : state) {
        if (sqlite3_step(update) != SQLITE_DONE)
            abort();
        sqlite3_reset(update);
    }
    sqlite3_finalize(update);
    sqlite3_close(db);
}
BENCHMARK(BM_SqliteDurableUpdate)
    ->ArgName("wal")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(2.0);
#endif

} // namespace

BENCHMARK_MAIN();
