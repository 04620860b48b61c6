// Many callers on one registrar: 8 threads of this process mix every public
// operation of every interface on one registrar for a bounded time, while 2
// other processes read string resources of the same database and then do
// the same mix through the module vexutils.out (their registrar waits for
// the database's lock, which this process's registrar holds while it
// lives). At the end the database, its companion and a fresh registrar's
// table agree with the log of every successful call: each successful
// registration is there, each refused one is not. Run under
// ThreadSanitizer in CI (no race report, no crash).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ini/IniEngine.h"
#include "registrar/registrar_support.h"
#include "vexutils/vexguid.h"

namespace {

using namespace registrartest;
using Clock = std::chrono::steady_clock;

constexpr int kInitialExperts = 6; // even: object experts, odd: resource experts
constexpr int kInitialDictionaries = 2;

GUID Expert(int i) { return GUID{0x10000000u + uint32_t(i), 1, 2, {0, 0, 0, 0, 0, 0, 0, 1}}; }
GUID Class(int i) { return GUID{0x20000000u + uint32_t(i), 1, 2, {0, 0, 0, 0, 0, 0, 0, 2}}; }
GUID Dictionary(int i) { return GUID{0x30000000u + uint32_t(i), 1, 2, {0, 0, 0, 0, 0, 0, 0, 3}}; }
// The component a caller registers: one per process, thread and step.
GUID Registered(int process, int thread, int step) {
    return GUID{0x50000000u | (uint32_t(process) << 24) | (uint32_t(thread) << 16) | uint32_t(step), 7, 8,
                {0, 0, 0, 0, 0, 0, 0, 4}};
}

std::string Text(const GUID &g) {
    char text[64];
    snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
             g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

std::u16string Wide(const std::string &text) { return std::u16string(text.begin(), text.end()); }

// The fragments of the installed components.
void InstallFragments() {
    for (int i = 0; i < kInitialExperts; ++i) {
        const std::string name = "Expert" + std::to_string(i);
        vextest::WriteFile("/c/zo-rt/system/exp" + std::to_string(i) + ".ver",
                           "[KIVComponents]\r\n" + name + " = \"" + name + "\"\r\n[" + name + "]\r\nIdentifier = \"" +
                               Text(Expert(i)) + "\"\r\nFileName = \"exp" + std::to_string(i) + ".out\"\r\n" +
                               (i % 2 ? "PnP = \"pnp\"\r\n" : "") + "BINDING_CLASSES = \"" + Text(Expert(i)) +
                               ":1:" + Text(Class(i)) + "\"\r\n");
    }
    for (int i = 0; i < kInitialDictionaries; ++i) {
        const std::string name = "Dict" + std::to_string(i);
        vextest::WriteFile("/c/zo-rt/system/dict" + std::to_string(i) + ".ver",
                           "[KIVComponents]\r\n" + name + " = \"" + name + "\"\r\n[" + name + "]\r\nIdentifier = \"" +
                               Text(Dictionary(i)) + "\"\r\nFileName = \"dict" + std::to_string(i) +
                               ".out\"\r\nPrefix = \"d\"\r\nSchemaVersion = 1\r\n");
    }
}

// What the callers of one process did, as lines "R type data1 name"
// (registered), "F data1 name" (refused), "C bytes" (cache size set), and
// "X what" for a call that gave an unexpected result.
struct Log {
    std::vector<std::string> lines;
    void Add(const std::string &line) { lines.push_back(line); }
};

typedef HRESULT (*StringResourceFn)(const char *, const vexchar *, const vexchar *, char **, uint32_t);

// One caller's mix of every public operation, until `until`.
void MixOperations(IvexRegistrar *registrar, CvexLinuxRegistrar *direct, StringResourceFn stringResource,
                   int process, int thread, Clock::time_point until, Log &log) {
    std::mt19937 random(uint32_t(process * 100 + thread));
    auto unexpected = [&](const char *what, HRESULT hr) {
        char line[128];
        snprintf(line, sizeof line, "X %s 0x%08X", what, unsigned(hr));
        log.Add(line);
    };
    IvexRegistrar2 *registrar2 = nullptr;
    IvexPharlapRegistrarEx *ex = nullptr;
    IvexDynamicRegistrar *dynamic = nullptr;
    IvexDowngradeRegistrar *downgrade = nullptr;
    if (registrar->QueryInterface(IID_IvexRegistrar2, reinterpret_cast<void **>(&registrar2)) != S_OK ||
        registrar->QueryInterface(IID_IvexPharlapRegistrarEx, reinterpret_cast<void **>(&ex)) != S_OK ||
        registrar->QueryInterface(IID_IvexDynamicRegistrar, reinterpret_cast<void **>(&dynamic)) != S_OK ||
        registrar->QueryInterface(IID_IvexDowngradeRegistrar, reinterpret_cast<void **>(&downgrade)) != S_OK) {
        unexpected("QueryInterface", E_NOINTERFACE);
        return;
    }
    for (int step = 0; Clock::now() < until && step < 0xFFFF; ++step) {
        const int op = int(random() % 18);
        const int which = int(random() % kInitialExperts);
        HRESULT hr = S_OK;
        switch (op) {
        case 0:
        case 1:
        case 2:
        case 3: {
            // A dictionary, an object expert, a resource expert, or a type
            // no registration accepts.
            static const int32_t kTypes[] = {vexComponentDataDictionary, vexComponentObjectExpert,
                                             vexComponentResourceExpert, 6};
            const int32_t type = kTypes[op];
            const GUID id = Registered(process, thread, step);
            const std::string name = "S" + std::to_string(process) + "T" + std::to_string(thread) + "N" +
                                     std::to_string(step);
            const std::u16string file = Wide("/c/zo-rt/system/" + name + ".out");
            _vexComponent2 record = Record(type, Wide(name).c_str(), id, file.c_str(), u"px");
            hr = registrar->RegisterComponent(&record);
            vexutilsFreeComponent2(&record);
            char line[128];
            if (type == 6) {
                if (hr != E_FAIL)
                    unexpected("RegisterComponent(6)", hr);
                snprintf(line, sizeof line, "F %08X %s", id.Data1, name.c_str());
            } else if (hr == S_OK) {
                snprintf(line, sizeof line, "R %d %08X %s", int(type), id.Data1, name.c_str());
            } else {
                unexpected("RegisterComponent", hr);
                break;
            }
            log.Add(line);
            break;
        }
        case 4: {
            const uint32_t bytes = uint32_t(process) * 1000000u + uint32_t(thread) * 10000u + uint32_t(step);
            hr = registrar->SetStorageServerCacheSize(bytes);
            if (hr == S_OK)
                log.Add("C " + std::to_string(bytes));
            else
                unexpected("SetStorageServerCacheSize", hr);
            break;
        }
        case 5: {
            uint32_t bytes = 0;
            if ((hr = registrar->GetStorageServerCacheSize(&bytes)) != S_OK)
                unexpected("GetStorageServerCacheSize", hr);
            break;
        }
        case 6: {
            if ((hr = registrar->SetConfigurationPath(u"/c/zo-rt/system/config3.vex")) != S_OK)
                unexpected("SetConfigurationPath", hr);
            vexchar *path = nullptr;
            if ((hr = registrar->GetConfigurationPath(&path)) != S_OK || Narrow(path) != "/c/zo-rt/system/config3.vex")
                unexpected("GetConfigurationPath", hr);
            vexFree(path);
            break;
        }
        case 7: {
            if ((hr = registrar->SetSchemaVersion(0)) != S_OK)
                unexpected("SetSchemaVersion", hr);
            uint32_t version = 1;
            if ((hr = registrar->GetSchemaVersion(&version)) != S_OK || version != 0)
                unexpected("GetSchemaVersion", hr);
            break;
        }
        case 8:
            if ((hr = ex->ResetDDUpdatedFlags()) != S_OK)
                unexpected("ResetDDUpdatedFlags", hr);
            break;
        case 9: {
            static const _vexComponentType kKinds[] = {vexComponentDataDictionary, vexComponentObjectExpert,
                                                       vexComponentResourceExpert};
            const _vexComponentType kind = kKinds[which % 3];
            IvexEnumComponent *enumerator = nullptr;
            if ((hr = registrar->EnumComponents(kind, &enumerator)) != S_OK || !enumerator) {
                unexpected("EnumComponents", hr);
                break;
            }
            uint32_t fetched = 0;
            _vexComponent2 record = {};
            while ((hr = enumerator->Next(1, &record, &fetched)) == S_OK) {
                if (record.type != kind || !record.name)
                    unexpected("Next", hr);
                vexutilsFreeComponent2(&record);
                record = _vexComponent2();
            }
            if (hr != S_FALSE)
                unexpected("Next", hr);
            // The table holds what the start-up read: 3 of each kind of
            // expert, the dictionaries and the built-in one in the first
            // process; what the processes before registered besides in the
            // later ones.
            const uint32_t expected = kind == vexComponentDataDictionary ? kInitialDictionaries + 1 : 3;
            if (process == 0 ? fetched != expected : fetched < expected)
                unexpected("Next count", HRESULT(fetched));
            enumerator->Release();
            break;
        }
        case 10:
        case 11: {
            _vexComponent2 record = {};
            if (op == 11 && direct) {
                // The internal look-up, under the lock as its callers hold it.
                CvexRegistrar::RegistrarLock hold(*direct);
                CvexComponent *stored = nullptr;
                if ((hr = direct->FindComponent(Expert(which), &stored)) != S_OK || !stored || !stored->name)
                    unexpected("FindComponent", hr);
                break;
            }
            if ((hr = registrar->GetComponent(Expert(which), &record)) != S_OK ||
                Narrow(record.name) != "Expert" + std::to_string(which))
                unexpected("GetComponent", hr);
            vexutilsFreeComponent2(&record);
            break;
        }
        case 12: {
            uint32_t count = 0;
            GUID *served = nullptr;
            hr = dynamic->GetComponentsForBindingClass(which % 2 ? vexComponentResourceExpert
                                                                 : vexComponentObjectExpert,
                                                       Class(which), &count, &served);
            if (hr != S_OK || count != 1 || !served || served[0].Data1 != Expert(which).Data1)
                unexpected("GetComponentsForBindingClass", hr);
            vexFree(served);
            break;
        }
        case 13: {
            const std::u16string path = Wide("/c/zo-rt/system/exp" + std::to_string(which) + ".out");
            char *value = nullptr;
            hr = stringResource(":", path.c_str(), u"BINDING_CLASSES", &value, 1024);
            if (hr != S_OK || !value || std::string(value) != Text(Expert(which)) + ":1:" + Text(Class(which)))
                unexpected("vexGetStringResource", hr);
            vexFree(value);
            break;
        }
        case 14: {
            if (!direct)
                break;
            _vexComponent2 source = {}, copy = {};
            if ((hr = direct->GetComponent(Dictionary(which % kInitialDictionaries), &source)) != S_OK ||
                (hr = direct->Duplicate(&copy, &source)) != S_OK || Narrow(copy.name) != Narrow(source.name) ||
                copy.name == source.name)
                unexpected("Duplicate", hr);
            vexutilsFreeComponent2(&copy);
            vexutilsFreeComponent2(&source);
            break;
        }
        case 15: {
            // IUnknown of every interface.
            IUnknown *faces[] = {registrar, registrar2, ex, dynamic, downgrade};
            for (IUnknown *face : faces) {
                IUnknown *again = nullptr;
                if ((hr = face->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&again))) != S_OK)
                    unexpected("QueryInterface", hr);
                else
                    again->Release();
                face->AddRef();
                face->Release();
            }
            break;
        }
        case 16: {
            if ((hr = registrar->UnregisterComponent(Expert(which))) != E_FAIL)
                unexpected("UnregisterComponent", hr);
            vexchar *path = nullptr;
            if ((hr = registrar2->GetSnapshotPath(&path)) != E_FAIL)
                unexpected("GetSnapshotPath", hr);
            break;
        }
        default: {
            uint32_t count = 0;
            vexchar **paths = nullptr;
            hr = downgrade->GetPreviousDictionaries(nullptr, &count, &paths);
            if (hr != S_FALSE || count != 0)
                unexpected("GetPreviousDictionaries", hr);
            if ((hr = downgrade->RemovePreviousDictionaries(nullptr)) != S_OK)
                unexpected("RemovePreviousDictionaries", hr);
            break;
        }
        }
    }
    downgrade->Release();
    dynamic->Release();
    ex->Release();
    registrar2->Release();
}

// Runs MixOperations on `threads` threads, all started at once.
Log MixOnThreads(IvexRegistrar *registrar, CvexLinuxRegistrar *direct, StringResourceFn stringResource, int process,
                 int threads, std::chrono::milliseconds duration) {
    std::vector<Log> logs(static_cast<size_t>(threads));
    std::vector<std::thread> running;
    std::atomic<int> ready{0};
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
            ++ready;
            while (ready.load() < threads)
                std::this_thread::yield();
            MixOperations(registrar, direct, stringResource, process, t, Clock::now() + duration, logs[size_t(t)]);
        });
    for (std::thread &t : running)
        t.join();
    Log all;
    for (const Log &log : logs)
        all.lines.insert(all.lines.end(), log.lines.begin(), log.lines.end());
    return all;
}

std::string LogPath(int process) { return vextest::HostPath("/c/tmp/stress-" + std::to_string(process) + ".log"); }

/*
 * Another process: once the first process has its registrar, reads string
 * resources (no lock) all the time, asks the module for its own registrar
 * (which waits for the database's lock), mixes the operations on two
 * threads, writes its log and exits. 0, or 1 when a step failed.
 */
int OtherProcess(int process, int startSignal) {
    void *module = dlopen((vextest::ModuleDirectory() + "/vexutils.out").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return 1;
    auto getRegistrar = reinterpret_cast<HRESULT (*)(IvexRegistrar **)>(dlsym(module, "vexGetRegistrar"));
    auto stringResource = reinterpret_cast<StringResourceFn>(dlsym(module, "vexGetStringResource"));
    if (!getRegistrar || !stringResource)
        return 1;
    char go = 0;
    const bool started = read(startSignal, &go, 1) == 1;
    // From now on the database exists, and the first process writes it.
    std::atomic<bool> stop{false};
    std::atomic<int> badReads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            char *value = nullptr;
            // The database is replaced by moves: a read sees one whole
            // version, in which every installed expert is listed.
            if (stringResource(":", u"/c/zo-rt/system/exp1.out", u"BINDING_CLASSES", &value, 1024) != S_OK)
                ++badReads;
            vexFree(value);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    IvexRegistrar *registrar = nullptr;
    Log log;
    if (started && getRegistrar(&registrar) == S_OK && registrar) {
        log = MixOnThreads(registrar, nullptr, stringResource, process, 2, std::chrono::milliseconds(400));
        registrar->Release();
    } else {
        log.Add("X vexGetRegistrar 0");
    }
    stop = true;
    reader.join();
    if (badReads.load())
        log.Add("X string resource read " + std::to_string(badReads.load()));
    std::ofstream out(LogPath(process));
    for (const std::string &line : log.lines)
        out << line << "\n";
    out.close();
    return out ? 0 : 1;
}

std::vector<std::string> ReadLog(int process) {
    std::vector<std::string> lines;
    std::ifstream in(LogPath(process));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class RegistrarStressConcurrencyTest : public vextest::TargetRootTest {};

TEST_F(RegistrarStressConcurrencyTest, EverySuccessfulCallOfManyCallersIsKept) {
    InstallFragments();
    // The other processes, forked while this one has no other thread yet.
    int signal[2];
    ASSERT_EQ(0, pipe(signal));
    std::vector<pid_t> others;
    for (int process = 1; process <= 2; ++process) {
        fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(signal[1]);
            _exit(OtherProcess(process, signal[0]));
        }
        others.push_back(pid);
    }
    close(signal[0]);

    CvexLinuxRegistrar *registrar = MakeLinuxRegistrar();
    ASSERT_EQ(2, write(signal[1], "gg", 2));
    close(signal[1]);
    Log log = MixOnThreads(static_cast<IvexRegistrar2 *>(registrar), registrar, vexGetStringResource, 0, 8,
                           std::chrono::milliseconds(1000));
    // The live table still holds what the start read, whole.
    EXPECT_EQ(size_t(kInitialExperts + kInitialDictionaries + 1), registrar->SnapshotIdentifiers().size());
    registrar->Release(); // frees the database's lock for the others

    for (pid_t pid : others) {
        int status = -1;
        for (int waited = 0; waited < 60000 && waitpid(pid, &status, WNOHANG) == 0; ++waited)
            usleep(1000);
        if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "process " << pid << " did not finish";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    for (int process = 1; process <= 2; ++process) {
        std::vector<std::string> lines = ReadLog(process);
        EXPECT_FALSE(lines.empty()) << "process " << process << " logged nothing";
        log.lines.insert(log.lines.end(), lines.begin(), lines.end());
    }

    // The companion describes the database as it is.
    const std::string database = vextest::ReadFile(kDatabase);
    EXPECT_EQ(Md5(database), vextest::ReadFile(kCompanion));

    // A fresh start reads every registration that succeeded and nothing
    // that was refused; the last cache size stored is one that was set.
    CvexLinuxRegistrar *fresh = MakeLinuxRegistrar();
    Releaser releaseFresh{static_cast<IvexRegistrar2 *>(fresh)};
    std::vector<uint32_t> sizes;
    int registered = 0, refused = 0;
    for (const std::string &line : log.lines) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "X") {
            ADD_FAILURE() << "unexpected result: " << line;
        } else if (kind == "C") {
            uint32_t bytes = 0;
            fields >> bytes;
            sizes.push_back(bytes);
        } else if (kind == "R" || kind == "F") {
            int type = 0;
            std::string data1, name;
            if (kind == "R")
                fields >> type;
            fields >> data1 >> name;
            GUID id = Registered(0, 0, 0);
            id.Data1 = uint32_t(strtoul(data1.c_str(), nullptr, 16));
            _vexComponent2 got = {};
            const HRESULT hr = fresh->GetComponent(id, &got);
            const bool inDatabase = database.find("[" + name + "]") != std::string::npos;
            if (kind == "R") {
                ++registered;
                EXPECT_EQ(S_OK, hr) << line;
                EXPECT_EQ(name, Narrow(got.name)) << line;
                EXPECT_EQ(type, got.type) << line;
                EXPECT_TRUE(inDatabase) << line;
            } else {
                ++refused;
                EXPECT_EQ(E_INVALIDARG, hr) << line;
                EXPECT_FALSE(inDatabase) << line;
            }
            vexutilsFreeComponent2(&got);
        }
    }
    EXPECT_GT(registered, 0);
    EXPECT_GT(refused, 0);
    uint32_t bytes = 0;
    ASSERT_EQ(S_OK, fresh->GetStorageServerCacheSize(&bytes));
    if (!sizes.empty()) {
        EXPECT_NE(sizes.end(), std::find(sizes.begin(), sizes.end(), bytes)) << bytes;
    }
}

} // namespace
