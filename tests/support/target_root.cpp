/*
 * Gives a test a scratch directory that stands in for the target's file system, with helpers to
 * read, write, list, compare and copy files in it. TargetRoot builds the tree and points
 * VEX_TARGET_ROOT at it; target paths then become host paths through HostPath. Its destructor
 * removes named objects before the tree, and TargetRootTest ties both ends to SetUp and TearDown.
 * Separate helpers run a function in a forked child, with or without a deadline, and report its
 * wait status.
 */
#include "support/target_root.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <chrono>

#include "vexplatform/simulator.h"
#include "vexplatform/target.h"

namespace vextest {
namespace {

// Creates the missing directories one level at a time. mkdir results are ignored because most
// levels usually exist already. The path is rebuilt with a leading '/', so callers must pass an
// absolute one; empty parts, as in "/a//b/", are skipped.
void MakeDirs(const std::string &path) {
    std::string partial;
    std::stringstream in(path);
    std::string part;
    if (!path.empty() && path[0] == '/')
        partial = "";
    while (std::getline(in, part, '/')) {
        if (part.empty())
            continue;
        partial += "/" + part;
        mkdir(partial.c_str(), 0777);
    }
}

void RemoveTree(const std::string &path) {
    struct stat st;
    // lstat does not follow symbolic links, so a link to a directory is unlinked itself and what
    // it points to stays.
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR *d = opendir(path.c_str())) {
            while (struct dirent *e = readdir(d)) {
                if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
                    continue;
                RemoveTree(path + "/" + e->d_name);
            }
            closedir(d);
        }
        // rmdir takes only an empty directory, hence the entries go first.
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// Keys are paths relative to the starting directory. A directory gets a trailing '/' and an empty
// value, so empty directories show up too: a directory "a" holding "b" gives "a/" and "a/b". A
// missing starting directory adds nothing.
void SnapshotInto(const std::string &host, const std::string &rel, std::map<std::string, std::string> &out) {
    DIR *d = opendir(host.c_str());
    if (!d)
        return;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        std::string h = host + "/" + e->d_name;
        std::string r = rel.empty() ? e->d_name : rel + "/" + e->d_name;
        struct stat st;
        if (lstat(h.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            out[r + "/"] = "";
            SnapshotInto(h, r, out);
        } else {
            std::ifstream f(h, std::ios::binary);
            std::stringstream ss;
            ss << f.rdbuf();
            out[r] = ss.str();
        }
    }
    closedir(d);
}

std::atomic<int> s_counter{0};

} // namespace

std::string HostPath(const std::string &targetPath) {
    char buf[4096];
    if (plat_host_path(targetPath.c_str(), buf, sizeof buf) < 0)
        ADD_FAILURE() << "path too long: " << targetPath;
    return buf;
}

std::string ReadFile(const std::string &targetPath) {
    std::ifstream f(HostPath(targetPath), std::ios::binary);
    if (!f) {
        ADD_FAILURE() << "cannot read " << targetPath;
        return std::string();
    }
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void WriteFile(const std::string &targetPath, const std::string &bytes) {
    std::string host = HostPath(targetPath);
    size_t slash = host.rfind('/');
    // Opening an output stream does not create directories, so the parents are made first.
    if (slash != std::string::npos)
        MakeDirs(host.substr(0, slash));
    std::ofstream f(host, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), (std::streamsize)bytes.size());
    if (!f)
        ADD_FAILURE() << "cannot write " << targetPath;
}

bool Exists(const std::string &targetPath) {
    struct stat st;
    return stat(HostPath(targetPath).c_str(), &st) == 0;
}

// Entries of `a` that are changed or missing in `b` are listed by name, and entries only in `b`
// get a '+'. With a = {x:1, y:1} and b = {x:2, z:1} the result is " x y +z"; equal snapshots give
// an empty string.
std::string SnapshotDifferences(const std::map<std::string, std::string> &a,
                                const std::map<std::string, std::string> &b) {
    std::string out;
    for (const auto &x : a)
        if (!b.count(x.first) || b.at(x.first) != x.second)
            out += " " + x.first;
    for (const auto &y : b)
        if (!a.count(y.first))
            out += " +" + y.first;
    return out;
}

std::map<std::string, std::string> Snapshot(const std::string &targetDir) {
    std::map<std::string, std::string> out;
    SnapshotInto(HostPath(targetDir), "", out);
    return out;
}

std::vector<std::string> ListDirectory(const std::string &targetDir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(HostPath(targetDir).c_str())) {
        while (struct dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    // readdir promises no order; sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

void CopyTreeIn(const std::string &hostDir, const std::string &targetDir) {
    std::map<std::string, std::string> files;
    SnapshotInto(hostDir, "", files);
    for (const auto &f : files) {
        // The trailing '/' that SnapshotInto puts on directories tells them from files here, so
        // empty directories are copied as well.
        if (!f.first.empty() && f.first.back() == '/')
            MakeDirs(HostPath(targetDir + "/" + f.first));
        else
            WriteFile(targetDir + "/" + f.first, f.second);
    }
}

std::string ModuleDirectory() { return VEX_MODULE_DIR; }

std::string SourcePath(const std::string &relative) { return std::string(VEX_SOURCE_DIR) + "/" + relative; }

namespace {

// Forks and runs `body` in the child, whose exit status is body's result
// (126 when it throws); `flush` writes the child's stdio buffers first.
pid_t StartChild(const std::function<int()> &body, bool flush) {
    // Empties the parent's buffers before the fork; otherwise the child would inherit that text
    // and could print it a second time when it flushes.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int rc = 127;
        try {
            rc = body();
        } catch (...) {
            rc = 126;
        }
        if (flush)
            fflush(nullptr);
        // _exit skips the exit handlers and static destructors, which belong to the parent's test
        // run.
        _exit(rc);
    }
    return pid;
}

} // namespace

// How long a look at lock files waits out another process's sweep: up to
// a second, in steps.
constexpr std::chrono::milliseconds kSweepWaitStep(10);
constexpr int kSweepWaitSteps = 100;

// Returns 0 with the lock held, which the caller must then release, or -1 for a null lock or one
// still busy after the wait. With 100 steps there are up to 101 attempts and 100 sleeps of 10 ms.
int TakeLockIfFree(plat_lock *lock) {
    if (!lock)
        return -1;
    for (int tries = 0;; ++tries) {
        if (plat_lock_acquire(lock, NO_WAIT) == 0)
            return 0;
        if (tries == kSweepWaitSteps)
            return -1;
        std::this_thread::sleep_for(kSweepWaitStep);
    }
}

int RunInChild(const std::function<int()> &body) {
    pid_t pid = StartChild(body, false);
    int status = -1;
    // A signal can interrupt the wait, which is then taken up again. If the fork failed, the
    // status stays -1.
    if (pid > 0)
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    return status;
}

// Returns the raw wait status when the child ends in time, -1 when it is killed at the deadline
// and -2 when the fork fails. The child is polled about once a millisecond, so 1.5 seconds means
// 1500 polls.
int RunWithDeadline(const std::function<int()> &body, double seconds) {
    pid_t pid = StartChild(body, true);
    if (pid < 0)
        return -2;
    const long steps = (long)(seconds * 1000);
    for (long i = 0; i < steps; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        usleep(1000);
    }
    kill(pid, SIGKILL);
    int status = 0;
    // Collects the killed child so that it does not remain as a zombie.
    waitpid(pid, &status, 0);
    return -1;
}

// The pipe is read only after the child has ended, so `body` should write no more than a pipe
// holds.
int RunWithDeadlineTelling(const std::function<int(int fd)> &body, double seconds, std::string &said) {
    said.clear();
    int fds[2];
    if (pipe(fds) != 0)
        return -2;
    int status = RunWithDeadline(
        [&] {
            close(fds[0]);
            return body(fds[1]);
        },
        seconds);
    // The parent's own write end has to be closed before reading, or read would wait for more data
    // and never report end of file.
    close(fds[1]);
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        said.append(buf, size_t(n));
    close(fds[0]);
    return status;
}

// The directory name joins the test's name, the process id and a counter, which keeps parallel
// test processes and several roots in one process apart. Parameterized tests have '/' in their
// names, which would otherwise add directory levels.
TargetRoot::TargetRoot() {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "root";
    for (char &c : name)
        if (c == '/')
            c = '_';
    root_ = std::string(VEX_TEST_SCRATCH) + "/" + name + "-" + std::to_string(getpid()) + "-" +
            std::to_string(s_counter++);
    // Clears a leftover directory of the same name, possible when a process id comes round again.
    RemoveTree(root_);
    MakeDirs(root_ + kSystemDir);
    MakeDirs(root_ + kTempDir);
    setenv("VEX_TARGET_ROOT", root_.c_str(), 1);
}

TargetRoot::~TargetRoot() {
    plat_fault_clear();
    // The root's own named objects, whatever the test left the variable at.
    setenv("VEX_TARGET_ROOT", root_.c_str(), 1);
    // What is still there has a live holder (a child process the test left
    // running): it would outlive the root. Another test process's sweep of
    // unheld lock files (below) holds a file for an instant, so what is left
    // is removed again, for up to a second, before it counts.
    int left = 0;
    for (int tries = 0;; ++tries) {
        plat_remove_named_objects();
        left = plat_named_objects_left();
        if (left == 0 || tries == kSweepWaitSteps)
            break;
        std::this_thread::sleep_for(kSweepWaitStep);
    }
    if (left != 0)
        ADD_FAILURE() << left << " named object(s) of the target root " << root_
                      << " are left behind (still held by a process that outlives the test?)";
    // And what killed holders of other roots left (a test process that
    // died before its own tear-down).
    plat_remove_unheld_lock_files();
    // Any value of the variable, even an empty one, keeps the tree for inspection.
    if (!getenv("VEX_KEEP_TEST_ROOT"))
        RemoveTree(root_);
}

// A fixture that overrides SetUp has to call this before it writes target files, as the root does
// not exist until then.
void TargetRootTest::SetUp() { root_.reset(new TargetRoot); }

// Destroys the root while the test is still current, so failures the destructor adds are counted
// against that test.
void TargetRootTest::TearDown() { root_.reset(); }

} // namespace vextest
