// The manager's lock across threads and processes: no update lost, no
// damage seen where there is none, and a dead holder blocks nobody.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "inimgr/inimgr_support.h"
#include "source/Utilities/vexjarvalidation.h"

namespace {

using namespace inimgrtest;

// Tests that a manager's lock serialises whole read-modify-save cycles between threads and between
// processes. Workers raise a counter stored in one INI file, and the final value tells whether an
// update was lost; the validated cycle also refuses a file whose digest does not match. Further
// tests kill a process while it holds the lock, and save two files with the same stem at once.
class CveIniMgrConcurrencyTest : public vextest::TargetRootTest {};

// One read-modify-save cycle of the counter in the validated jar. Returns
// false when the open reported anything but a clean file.
bool IncrementCounter() {
    CveIniMgr *raw = nullptr;
    if (VexjarOpenIniWithValidation(kJarWide, &raw) != S_OK || !raw)
        return false;
    // The manager keeps the file's lock for as long as it lives, so owning it here holds the lock
    // from the read until after the save below.
    std::unique_ptr<CveIniMgr> jar(raw);
    long value = ReadCounter(*jar);
    // A negative value means that no counter could be read, so the first cycle on a new file
    // stores 1.
    if (value < 0)
        value = 0;
    const std::string next = std::to_string(value + 1);
    if (jar->SetString("Counter", "Value", next.c_str(), false) != S_OK)
        return false;
    // The save runs while the manager is still alive. Releasing it earlier would let another
    // process read the old value or see a file and companion that do not match yet.
    return SaveIniWithChecksum(kJarWide, jar.get()) == S_OK;
}

TEST_F(CveIniMgrConcurrencyTest, ProcessesCountingInOneValidatedFileLoseNoUpdate) {
    const int kProcesses = 6, kCycles = 60;
    ASSERT_TRUE(IncrementCounter()); // creates the jar and its companion
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // Flushing first keeps the child from inheriting a copy of pending output that could be
        // printed twice.
        fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A test expectation failing in the child would be recorded only in the child's
            // memory, so failures are counted and passed on through the exit status.
            int failures = 0;
            for (int i = 0; i < kCycles; ++i)
                failures += IncrementCounter() ? 0 : 1;
            // _exit skips destructors and exit handlers, so the child does not tear down the
            // fixture its siblings still use.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status)) << "a cycle failed or saw a damaged file";
    }
    // No quarantined copy means that no process ever took a half-finished save for damage.
    EXPECT_FALSE(vextest::Exists(DatedQuarantineName(kJar)));
    EXPECT_EQ(Md5(vextest::ReadFile(kJar)), vextest::ReadFile(kCompanion));
    CveIniMgr *raw = nullptr;
    ASSERT_EQ(S_OK, VexjarOpenIniWithValidation(kJarWide, &raw));
    std::unique_ptr<CveIniMgr> jar(raw);
    // One setup cycle plus 6 * 60 gives 361; a lost update would leave less.
    EXPECT_EQ(1 + kProcesses * kCycles, ReadCounter(*jar));
}

TEST_F(CveIniMgrConcurrencyTest, ThreadsOfOneProcessExcludeEachOther) {
    const int kThreads = 4, kCycles = 40;
    // "inside" counts the threads currently holding a manager. fetch_add returns the value before
    // the addition, so anything but 0 means another thread was in there too.
    std::atomic<int> inside{0}, overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kCycles; ++i) {
                // The constructor waits for the lock. The counting starts after it and ends before
                // the destructor, so it lies wholly within the locked span.
                CveIniMgr manager(kJar, nullptr, false, false);
                if (inside.fetch_add(1) != 0)
                    overlaps.fetch_add(1);
                long value = ReadCounter(manager);
                manager.SetString("Counter", "Value", std::to_string(value < 0 ? 1 : value + 1).c_str(), false);
                // The manager was built not to save on destruction, so without this call the
                // increment would be dropped.
                manager.Save();
                inside.fetch_sub(1);
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(0, overlaps.load());
    CveIniMgr manager(kJar, nullptr, false, false);
    // The first increment stores 1, so 4 threads with 40 cycles each must reach exactly 160.
    EXPECT_EQ(kThreads * kCycles, ReadCounter(manager));
}

// A process killed while it holds the manager leaves no lock behind.
TEST_F(CveIniMgrConcurrencyTest, HolderKilledWithSigkillDoesNotBlockOthers) {
    ASSERT_TRUE(IncrementCounter());
    // The pipe tells the parent when the child has finished opening; without it the lock check
    // could run too early.
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    fflush(nullptr);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(ready[0]);
        CveIniMgr *raw = nullptr;
        VexjarOpenIniWithValidation(kJarWide, &raw);
        char byte = 1;
        if (write(ready[1], &byte, 1) != 1)
            _exit(2);
        // pause returns after a handled signal, hence the loop: the child must keep the manager
        // until it is killed.
        for (;;)
            pause();
    }
    // With the parent's write end closed, the read below returns 0 if the child dies early instead
    // of blocking forever.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(1, read(ready[0], &byte, 1));
    close(ready[0]);
    EXPECT_FALSE(LockIsFree(kJar)); // held by the child

    ASSERT_EQ(0, kill(holder, SIGKILL));
    int status = 0;
    // Waiting ensures that the holder is really gone before the others try. SIGKILL cannot be
    // caught, so the manager's destructor never ran.
    ASSERT_EQ(holder, waitpid(holder, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));

    // Others open at once and the file is intact.
    std::vector<pid_t> openers;
    for (int i = 0; i < 3; ++i) {
        int rc = vextest::RunInChild([] {
            // An opener stuck on the lock is ended by SIGALRM after 20 seconds, which the parent
            // sees as a signal instead of hanging.
            alarm(20);
            return IncrementCounter() ? 0 : 1;
        });
        ASSERT_TRUE(WIFEXITED(rc)) << "opener ended by signal " << WTERMSIG(rc);
        EXPECT_EQ(0, WEXITSTATUS(rc));
    }
    CveIniMgr *raw = nullptr;
    ASSERT_EQ(S_OK, VexjarOpenIniWithValidation(kJarWide, &raw));
    std::unique_ptr<CveIniMgr> jar(raw);
    // The setup cycle and three openers make 4; the killed holder opened the file but changed
    // nothing.
    EXPECT_EQ(4, ReadCounter(*jar));
}

} // namespace

// "kiv.ini" and "kiv.cfg" have different locks and are saved at the same
// time; each has a temporary file of its own, so neither ever ends up
// holding the other's text.
TEST_F(CveIniMgrConcurrencyTest, FilesOfOneStemNeverShareATemporaryFile) {
    const char *paths[] = {"/c/zo-rt/system/kiv.ini", "/c/zo-rt/system/kiv.cfg"};
    constexpr int kSaves = 60;
    std::atomic<int> mixed{0}, failed{0};
    std::vector<std::thread> threads;
    for (const char *path : paths) {
        // The path is captured by value because the loop variable changes; the counters are shared
        // by reference and outlive the threads, which are joined below.
        threads.emplace_back([path, &mixed, &failed] {
            for (int i = 0; i < kSaves; ++i) {
                {
                    CveIniMgr manager(path, nullptr, false, false);
                    // The value begins with the file's own path, so text that ended up in the
                    // wrong file can be recognised on reading.
                    const std::string value = std::string(path) + " " + std::to_string(i);
                    if (manager.SetString("File", "Name", value.c_str(), false) != S_OK || manager.Save() != S_OK)
                        ++failed;
                }
                // The first manager is gone by now, so this one loads what the save really put on
                // disk.
                CveIniMgr reread(path, nullptr, false, false);
                char text[96];
                if (reread.GetString("File", "Name", text, sizeof text) != S_OK ||
                    std::string(text).compare(0, strlen(path), path) != 0)
                    ++mixed;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(0, failed.load());
    EXPECT_EQ(0, mixed.load());
    // The last pass has i = 59, so each file ends with its own path and " 59". Only this path's
    // thread writes the file, which makes the result exact.
    for (const char *path : paths)
        EXPECT_EQ("[File]\r\nName = " + std::string(path) + " " + std::to_string(kSaves - 1) + "\r\n",
                  vextest::ReadFile(path));
    EXPECT_FALSE(vextest::Exists("/c/zo-rt/system/kiv.TMP"));
}
