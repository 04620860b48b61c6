/*
 * Test support: a fresh simulated target root for every test.
 *
 * TargetRootTest makes an empty root under the build tree's test-scratch
 * folder with the controller's directories (/c/zo-rt/system, /c/tmp), points
 * VEX_TARGET_ROOT at it, and on tear-down removes it together with its named
 * semaphores and locks and disarms every injected fault. A named object of
 * the root that cannot be removed then (a lock held by a process the test
 * left running) fails the test: it would outlive the root.
 */
#ifndef VEXTEST_TARGET_ROOT_H
#define VEXTEST_TARGET_ROOT_H

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vexplatform/target.h"

namespace vextest {

// Host path of a target path under the current root.
std::string HostPath(const std::string &targetPath);
// Whole contents of a target file; fails the test if it cannot be read.
std::string ReadFile(const std::string &targetPath);
// Writes a target file (creating its directories); fails the test on error.
void WriteFile(const std::string &targetPath, const std::string &bytes);
bool Exists(const std::string &targetPath);
// Every file under a target directory with its contents, keyed by the path
// relative to it: equal snapshots mean an untouched tree.
std::map<std::string, std::string> Snapshot(const std::string &targetDir = "/");
// The paths that differ between two snapshots (" PATH" changed or gone,
// " +PATH" new), for a test's message.
std::string SnapshotDifferences(const std::map<std::string, std::string> &before,
                                const std::map<std::string, std::string> &after);
// Names in a target directory (no "." or ".."), sorted.
std::vector<std::string> ListDirectory(const std::string &targetDir);
// Copies a host directory tree into the target root at targetDir.
void CopyTreeIn(const std::string &hostDir, const std::string &targetDir);

// Where the built modules are (vexutils.out, the helper modules).
std::string ModuleDirectory();
// Host path of a file of the source tree.
std::string SourcePath(const std::string &relative);

// Takes `lock` (a handle of plat_lock_open; null fails) if nobody holds
// it: 0 when taken, -1 otherwise. Every test process's fixture sweeps the
// unheld lock files of every root, holding each file's lock for an instant
// while it looks; a lock found busy is therefore tried again for up to a
// second, which such an instant never lasts and a real holder outlasts (the
// fixture's own removal of a root's objects waits the same way).
int TakeLockIfFree(plat_lock *lock);

// Runs `body` in a child process; returns its wait status.
// The child's exit status is body's result (or what it does itself).
int RunInChild(const std::function<int()> &body);
// The same, waiting at most `seconds`: a child still running then is killed
// and -1 returned (a hang); -2 when it could not be started. The child's
// stdio buffers are written before it exits.
int RunWithDeadline(const std::function<int()> &body, double seconds);
// RunWithDeadline with a pipe: `body` gets the pipe's write end, and what
// the child wrote to it is stored in `said`.
int RunWithDeadlineTelling(const std::function<int(int fd)> &body, double seconds, std::string &said);

class TargetRoot {
public:
    TargetRoot();
    ~TargetRoot();
    TargetRoot(const TargetRoot &) = delete;
    TargetRoot &operator=(const TargetRoot &) = delete;
    const std::string &host() const { return root_; }

private:
    std::string root_;
};

class TargetRootTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    const std::string &rootHostPath() const { return root_->host(); }

private:
    std::unique_ptr<TargetRoot> root_;
};

// The system directory and temporary directory of the controller.
constexpr const char kSystemDir[] = "/c/zo-rt/system";
constexpr const char kTempDir[] = "/c/tmp";

} // namespace vextest

#endif
