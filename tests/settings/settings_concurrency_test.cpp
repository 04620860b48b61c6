// The jar and the settings under concurrent use: real processes sharing one
// target root, and threads of one process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "settings/settings_helpers.h"
#include "source/Utilities/vexsettingsinternal.h"
#include "vexutils/vexguid.h"
#include "vexutils/vexsettings.h"

namespace {

using namespace settingstest;

// Runs the settings and jar calls from forked processes and from threads against one target root,
// then checks the results and the jar left behind. Child processes report the endpoints they
// receive as text lines through a pipe, and the parent counts how often an endpoint appears. Spawn
// and Collect belong together for children that finish by themselves; the kill test forks its own
// children, which share one pipe. Threads write into their own slot of a vector that is read after
// the join. Where the jar is changed, the test ends by comparing it with its companion and looking
// for quarantined files.
class SettingsConcurrencyTest : public vextest::TargetRootTest {};

// Whoever holds a Child must pass it to Collect once, which closes readFd and reaps pid.
struct Child {
    pid_t pid;
    int readFd;
};

// Forks a process that runs `body` with the write end of a pipe; its exit
// status is 0 when body returned true.
Child Spawn(const std::function<bool(int)> &body) {
    int fds[2];
    EXPECT_EQ(0, pipe(fds));
    // The child inherits a copy of unwritten stdio buffers. Emptying them before the fork keeps
    // text from being printed by both processes.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        bool ok = false;
        // An exception must not leave the child's branch: it would unwind into the test runner's
        // frames, and the forked copy would go on as a second test run. It counts as a failed body
        // instead.
        try {
            ok = body(fds[1]);
        } catch (...) {
        }
        close(fds[1]);
        // _exit skips the exit handlers and static destructors inherited from the parent, which
        // must run in the parent alone.
        _exit(ok ? 0 : 1);
    }
    // The parent has to give up its write end here, because read in Collect reports end of file
    // once no process holds one. Doing it before the next fork also keeps later children from
    // inheriting it.
    close(fds[1]);
    return {pid, fds[0]};
}

// Reads to end of file first and waits second. In the other order, a child with more output than
// the pipe can hold would block in write and never exit. `status` receives the raw wait status, to
// be taken apart with WIFEXITED and WEXITSTATUS.
std::string Collect(Child &c, int &status) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(c.readFd, buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(c.readFd);
    waitpid(c.pid, &status, 0);
    return out;
}

bool NoQuarantinedFiles() {
    // A name counts when something stands before the ending: "a.bad" does, a file called just
    // ".bad" does not.
    for (const std::string &name : vextest::ListDirectory(vextest::kSystemDir))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bad") == 0)
            return false;
    return true;
}

// Eight children with 100 calls make 800 allocations over a cycle of 200 endpoints, so an exact
// count of four per endpoint shows that no update of the jar was lost or applied twice. The two
// further children write other sections meanwhile; a save based on an outdated copy of the jar
// would undo their changes or the allocators'.
TEST_F(SettingsConcurrencyTest, EightProcessesAllocateEveryEndpointExactlyFourTimes) {
    constexpr int kAllocators = 8;
    constexpr int kEach = 100;
    std::vector<Child> children;
    for (int p = 0; p < kAllocators; ++p) {
        children.push_back(Spawn([p](int fd) {
            std::u16string name = W("store" + std::to_string(p));
            for (int i = 0; i < kEach; ++i) {
                zo::kel::String endpoint;
                if (GetOfflineStorageEndpoint(name.c_str(), endpoint) != S_OK)
                    return false;
                zo::kel::String8 text(endpoint.c_str());
                std::string line = std::string(text.c_str()) + "\n";
                if (write(fd, line.data(), line.size()) != ssize_t(line.size()))
                    return false;
            }
            return true;
        }));
    }
    // Meanwhile others change the same jar.
    children.push_back(Spawn([](int) {
        // This child is the sole writer of the cookie, so the jar must end with 40 however the
        // processes interleave.
        for (int i = 1; i <= 40; ++i)
            if (vexSetServerCookie(i) != S_OK)
                return false;
        return true;
    }));
    children.push_back(Spawn([](int) {
        // Five names take turns, so later rounds replace the values of earlier ones. The last
        // round, i = 35 to 39, leaves 1035 for server0 up to 1039 for server4.
        for (int i = 0; i < 40; ++i)
            if (vexAddSvrProcessIDToJar(W("server" + std::to_string(i % 5)).c_str(), 1000 + i) != S_OK)
                return false;
        return true;
    }));

    std::map<int, int> handedOut;
    int total = 0;
    for (Child &c : children) {
        int status = -1;
        std::istringstream lines(Collect(c, status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << c.pid << " status " << status;
        std::string line;
        while (std::getline(lines, line)) {
            ++handedOut[std::stoi(line)];
            ++total;
        }
    }
    EXPECT_EQ(kAllocators * kEach, total);
    // Checked before the loop, because handedOut[e] inserts a zero entry for a missing endpoint
    // and would change the size. Together with the total and the count of four, it leaves no room
    // for an endpoint outside the range.
    EXPECT_EQ(200u, handedOut.size());
    for (int e = vex::kFirstOfflineEndpoint; e <= vex::kLastOfflineEndpoint; ++e)
        EXPECT_EQ(4, handedOut[e]) << e;

    std::string jar = vextest::ReadFile(kJar);
    // 800 allocations are four whole cycles, so the next endpoint is again the one a fresh jar
    // starts with.
    EXPECT_NE(std::string::npos, jar.find("NextEndpt = 61901\r\n")) << jar;
    EXPECT_NE(std::string::npos, jar.find("LastServerCookie = 40\r\n")) << jar;
    for (int s = 0; s < 5; ++s)
        EXPECT_NE(std::string::npos, jar.find("[server" + std::to_string(s) + "]\r\nServerProcessID = " +
                                              std::to_string(1035 + s) + "\r\n"))
            << jar;
    EXPECT_TRUE(JarMatchesCompanion());
    EXPECT_TRUE(NoQuarantinedFiles());
}

// Sixteen processes, given the one target root in four spellings, share
// its locks: every endpoint is handed out exactly as often as with one
// spelling, and the jar is never taken for damaged.
TEST_F(SettingsConcurrencyTest, ProcessesGivenDifferentSpellingsOfTheRootShareOneLock) {
    const std::string root = rootHostPath();
    const size_t slash = root.rfind('/');
    // For a root of /tmp/x these are /tmp/x, /tmp/x/, /tmp//x and /tmp/x/./, all naming one
    // directory. Locks told apart by the text of the path would let the four groups run side by
    // side and hand out duplicates.
    const std::string spellings[] = {root, root + "/", root.substr(0, slash) + "//" + root.substr(slash + 1),
                                     root + "/./"};
    constexpr int kProcesses = 16;
    constexpr int kEach = 25; // 400 in all: every endpoint twice
    std::vector<Child> children;
    for (int p = 0; p < kProcesses; ++p) {
        const std::string spelling = spellings[p % 4];
        children.push_back(Spawn([p, spelling](int fd) {
            // Set after the fork and before the child's first library call, so the parent and the
            // other children keep their own value.
            setenv("VEX_TARGET_ROOT", spelling.c_str(), 1);
            std::u16string name = W("store" + std::to_string(p));
            for (int i = 0; i < kEach; ++i) {
                zo::kel::String endpoint;
                if (GetOfflineStorageEndpoint(name.c_str(), endpoint) != S_OK)
                    return false;
                zo::kel::String8 text(endpoint.c_str());
                std::string line = std::string(text.c_str()) + "\n";
                if (write(fd, line.data(), line.size()) != ssize_t(line.size()))
                    return false;
            }
            return true;
        }));
    }
    std::map<int, int> handedOut;
    for (Child &c : children) {
        int status = -1;
        std::istringstream lines(Collect(c, status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << c.pid << " status " << status;
        std::string line;
        while (std::getline(lines, line))
            ++handedOut[std::stoi(line)];
    }
    EXPECT_EQ(200u, handedOut.size());
    for (int e = vex::kFirstOfflineEndpoint; e <= vex::kLastOfflineEndpoint; ++e)
        EXPECT_EQ(2, handedOut[e]) << e;
    EXPECT_TRUE(JarMatchesCompanion());
    EXPECT_TRUE(NoQuarantinedFiles());
}

// Eight processes allocate endpoints while they are killed with SIGKILL at
// random moments (and replaced). No endpoint that a finished call returned
// is returned again (the run stays well inside one cycle of 200), the
// listed storage keeps its endpoint, and the cookie and the identity
// survive; nothing is quarantined.
TEST_F(SettingsConcurrencyTest, RandomKillsNeverHandAnEndpointOutTwice) {
    const std::string identity = "{12345678-9ABC-DEF0-1234-56789ABCDEF0}";
    // The listed endpoint 5000 lies outside the allocated range, so it cannot be confused with an
    // allocated one. The cookie and the identity are never written by the children, so any change
    // to them comes from a damaged or lost save.
    WriteValidJar("[OfflineStorageSection]\r\nfixed = 5000\r\n[CookieSection]\r\nLastServerCookie = 77\r\n"
                  "[ServerSection]\r\nServerIdentity = " + identity + "\r\n");
    constexpr int kProcesses = 8;
    // Kills until 40 of them and 20 finished calls are seen, however slow the
    // machine: at most 80 kills and 110 finished calls (each kill costs at
    // most one endpoint), well below the 200 of a cycle.
    constexpr int kEnoughKills = 40, kMaxKills = 80;
    constexpr int kEnoughRecorded = 20, kMaxRecorded = 110;
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    // The parent looks into the pipe between kills. The children never close their end while they
    // run, so a blocking read would hold up the loop whenever no record is waiting.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    // Returns in the parent only; the child loops until it is killed or exits with 1 for a failed
    // call or 2 for a failed write. The parent keeps fds[1] open during the kills because each
    // replacement inherits it.
    auto spawn = [&fds](int p) {
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            std::u16string name = W("store" + std::to_string(p));
            for (int i = 0;; ++i) {
                zo::kel::String endpoint;
                // Calls 3, 7, 11 and so on ask for the listed storage, which must not use up an
                // endpoint.
                const bool listed = i % 4 == 3;
                if (GetOfflineStorageEndpoint(listed ? u"fixed" : name.c_str(), endpoint) != S_OK)
                    _exit(1);
                zo::kel::String8 text(endpoint.c_str());
                std::string line = std::string(listed ? "F " : "A ") + text.c_str() + "\n";
                // One short write per record: a pipe takes writes of up to PIPE_BUF bytes whole,
                // so lines of different children do not mix and a kill leaves a full line or none.
                // A child killed between the call and this write has used an endpoint that is
                // never recorded.
                if (write(fds[1], line.data(), line.size()) != ssize_t(line.size()))
                    _exit(2);
            }
        }
        return pid;
    };
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcesses; ++p)
        pids.push_back(spawn(p));
    // The fixed seed repeats the same pauses and victims in each run, though the moment a kill
    // hits still depends on scheduling.
    std::mt19937 random(12);
    std::string records;
    // Stops when the pipe is empty while reads do not block, and at end of file once they do.
    auto drain = [&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            records.append(buf, size_t(n));
    };
    int kills = 0, failedChildren = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    for (;;) {
        // The letter A occurs in records of allocated endpoints alone, so counting it counts
        // finished allocations seen up to the last drain.
        const long finished = std::count(records.begin(), records.end(), 'A');
        if (kills >= kMaxKills || finished >= kMaxRecorded || std::chrono::steady_clock::now() >= deadline ||
            (kills >= kEnoughKills && finished >= kEnoughRecorded))
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        const int victim = int(random() % kProcesses);
        kill(pids[victim], SIGKILL);
        int status = 0;
        waitpid(pids[victim], &status, 0);
        // A child that had already given up keeps its own exit status, since a signal no longer
        // affects it. Anything other than death by SIGKILL therefore means that a call or a write
        // failed.
        if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
            ++failedChildren;
        ++kills;
        pids[victim] = spawn(victim);
        drain();
    }
    for (pid_t pid : pids) {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
            ++failedChildren;
    }
    // The order matters: with all children reaped and this last write end closed, the blocking
    // drain reads what is left and meets end of file. With the end still open it would wait
    // forever.
    close(fds[1]);
    fcntl(fds[0], F_SETFL, 0);
    drain();
    close(fds[0]);
    EXPECT_EQ(0, failedChildren);

    std::map<int, int> handedOut;
    int listedWrong = 0, recorded = 0;
    std::istringstream lines(records);
    std::string kind, value;
    while (lines >> kind >> value) {
        if (kind == "F") {
            listedWrong += value != "5000";
        } else {
            ++recorded;
            ++handedOut[std::stoi(value)];
        }
    }
    RecordProperty("kills", kills);
    RecordProperty("recorded", recorded);
    EXPECT_GT(recorded, 0);
    // A run cut short by the deadline after hardly any kills would prove little, so it fails.
    EXPECT_GT(kills, 5);
    EXPECT_EQ(0, listedWrong);
    for (const auto &e : handedOut) {
        EXPECT_EQ(1, e.second) << "endpoint " << e.first << " handed out twice";
        EXPECT_TRUE(e.first >= vex::kFirstOfflineEndpoint && e.first <= vex::kLastOfflineEndpoint) << e.first;
    }

    // The next user finds the last completed save (going back over an
    // interrupted one), with everything that was there before.
    int32_t cookie = -1;
    // The library is asked before the jar's text and companion are read directly below, because a
    // kill may have left a save half done.
    EXPECT_EQ(S_OK, GetLastServerCookie(&cookie));
    EXPECT_EQ(77, cookie);
    GUID stored;
    ASSERT_EQ(S_OK, vexGetServerIdentity(&stored));
    LibString text;
    *text.out() = vexGuidToString(stored);
    EXPECT_EQ(identity, text.str());
    zo::kel::String listed;
    EXPECT_EQ(S_OK, GetOfflineStorageEndpoint(u"fixed", listed));
    EXPECT_TRUE(listed == zo::kel::String(u"5000"));
    const std::string jar = vextest::ReadFile(kJar);
    const size_t at = jar.find("NextEndpt = ");
    ASSERT_NE(std::string::npos, at) << jar;
    // 12 is the length of "NextEndpt = "; stoi stops at the line end.
    const int next = std::stoi(jar.substr(at + 12));
    // The recorded endpoints are distinct, so the counter must have moved past them: with a first
    // endpoint of 61901 and 3 records, it is at least 61904. It may be higher, as killed children
    // can use endpoints without recording them.
    EXPECT_GT(next, vex::kFirstOfflineEndpoint + recorded - 1);
    EXPECT_LE(next, vex::kLastOfflineEndpoint); // no wrap: the check above covers the whole run
    EXPECT_TRUE(JarMatchesCompanion());
    EXPECT_TRUE(NoQuarantinedFiles());
}

// The client and server calls here need both a settings file and the jar, while the cookie call
// needs the jar. If two threads took the locks in opposite orders, they could wait for each other
// and join would never return, so a broken order shows up as a hang and not as a failed check.
TEST_F(SettingsConcurrencyTest, SettingsAndJarLocksAreTakenInOneOrderByEveryThread) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 15;
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            // Six threads share three names, so two threads at a time also compete for the same
            // storage file.
            std::u16string name = W("store" + std::to_string(t % 3));
            for (int i = 0; i < kRounds; ++i) {
                LibString endpoint;
                if (vexGetClientSettings(3, FALSE, TRUE, name.c_str(), nullptr, nullptr, endpoint.out(), nullptr,
                                         nullptr) != S_OK)
                    ++failures[t];
                int32_t cookie = -1;
                if (vexGetServerSettings(3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &cookie,
                                         nullptr, nullptr, TRUE, name.c_str(), nullptr, nullptr, nullptr,
                                         nullptr) != S_OK ||
                    cookie < 0)
                    ++failures[t];
                if (vexSetServerCookie(t * 100 + i) != S_OK)
                    ++failures[t];
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(0, failures[t]) << "thread " << t;
    // Every client call allocated one endpoint.
    std::string expected = "NextEndpt = " + std::to_string(61901 + kThreads * kRounds) + "\r\n";
    EXPECT_NE(std::string::npos, vextest::ReadFile(kJar).find(expected));
    EXPECT_TRUE(JarMatchesCompanion());
    EXPECT_TRUE(NoQuarantinedFiles());
}

TEST_F(SettingsConcurrencyTest, ConcurrentFirstUrlCallsAllGetTheOneCompleteUrl) {
    // 61977 differs from the built-in 61900, so a thread that got a URL made without the file
    // would be noticed.
    vextest::WriteFile(kKivIni, "[STORAGE]\r\nLocalServerEndpoint3 = 61977\r\n");
    constexpr int kThreads = 12;
    std::vector<std::string> urls(kThreads);
    // A slot that no thread fills keeps E_UNEXPECTED and fails the check after the join.
    std::vector<HRESULT> results(kThreads, E_UNEXPECTED);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &urls, &results] {
            LibString url;
            results[t] = vexGetLocalConfigurationURL(url.out());
            urls[t] = url.str();
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(S_OK, results[t]);
        EXPECT_EQ("127.0.0.1:61977", urls[t]);
    }
}

} // namespace
