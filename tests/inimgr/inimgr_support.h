// Shared pieces of the INI manager tests: the jar's paths, digests of
// target files, the test-hook file and a probe of the file lock.
#ifndef VEXTEST_INIMGR_SUPPORT_H
#define VEXTEST_INIMGR_SUPPORT_H

#include <gtest/gtest.h>

#include <time.h>

#include <string>

#include "ini/Cmd5vex.h"
#include "ini/CveIniMgr.h"
#include "support/target_root.h"
#include "vexplatform/target.h"
#include "vexutils/vexhooks.h"

namespace inimgrtest {

constexpr const char kJar[] = "/c/zo-rt/system/vexjar.ini";
constexpr const vexchar kJarWide[] = u"/c/zo-rt/system/vexjar.ini";
constexpr const char kCompanion[] = "/c/zo-rt/system/vexjar.ve5";
constexpr const char kHooks[] = "/c/zo-rt/system/VEXHooks.ini";

inline std::string Md5(const std::string &bytes) {
    uint8_t digest[Cmd5vex::kDigestSize];
    Cmd5vex::Digest(bytes.data(), bytes.size(), digest);
    return std::string(reinterpret_cast<const char *>(digest), sizeof digest);
}

// The name of the n-th quarantined copy of `path` today: "PATH_MMDDYYYY.bad"
// for the first, "PATH_MMDDYYYY_n.bad" for later ones.
inline std::string DatedQuarantineName(const std::string &path, int n = 1) {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[16];
    strftime(stamp, sizeof stamp, "%m%d%Y", &local);
    return path + "_" + stamp + (n > 1 ? "_" + std::to_string(n) : std::string()) + ".bad";
}

inline std::string Bytes(const uint8_t *digest) {
    return std::string(reinterpret_cast<const char *>(digest), kIniChecksumSize);
}

// Writes the test-hook file and reads it into this process's hook state.
inline void ConfigureHook(const std::string &name, const std::string &actions) {
    vextest::WriteFile(kHooks, "[Hook]\r\nName = " + name + "\r\n" + actions);
    vexRefreshHook();
}

// True when the lock of `path` could be taken at once (and was given back):
// no manager of that path is alive anywhere.
inline bool LockIsFree(const char *path) {
    plat_lock *lock = plat_lock_open(CveIniFileLock::LockName(path).c_str());
    if (!lock)
        return false;
    bool free = vextest::TakeLockIfFree(lock) == 0;
    plat_lock_close(lock);
    return free;
}

// The value of Counter/Value in a manager, as a number (-1 when missing).
inline long ReadCounter(CveIniMgr &manager) {
    char text[32];
    if (manager.GetString("Counter", "Value", text, sizeof text) != S_OK)
        return -1;
    return atol(text);
}

} // namespace inimgrtest

#endif
