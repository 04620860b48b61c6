// Loading and unloading vexutils.out, observed from outside: the log
// directory, the start message, the tracer aliases, the closed trace file,
// and the module's identity and install path.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "source/Utilities/vexutils.h"
#include "support/target_root.h"
#include "vexplatform/target.h"

namespace {

// Loads the built module into the test process with dlopen and checks what loading and unloading
// leave behind: log files, open descriptors, registered symbols and exported functions. The
// fixture tests reach the module through dlsym on the handle from Load, so those function pointers
// are valid only until dlclose. Configuration has to be written before Load, because the start
// message is traced during loading. The last test needs no handle and calls the install path query
// directly from several threads.
class ModuleStartTest : public vextest::TargetRootTest {
protected:
    void *Load() {
        std::string path = vextest::ModuleDirectory() + "/vexutils.out";
        // RTLD_NOW resolves the module's undefined functions here, so a missing one fails the load
        // instead of a later call. RTLD_LOCAL keeps its symbols out of global lookup.
        void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // ASSERT cannot be used in a function that returns a value, so callers check the handle
        // again before using it.
        EXPECT_NE(nullptr, h) << dlerror();
        return h;
    }
    static std::vector<std::string> LogFiles() {
        std::vector<std::string> logs;
        for (const std::string &n : vextest::ListDirectory("/c/tmp/KIV/Logs"))
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".log") == 0)
                logs.push_back(n);
        return logs;
    }
    // Whether this process still has a file of that host path open.
    static bool IsOpen(const std::string &hostPath) {
        bool open = false;
        if (DIR *d = opendir("/proc/self/fd")) {
            while (struct dirent *e = readdir(d)) {
                char link[4096];
                std::string fd = std::string("/proc/self/fd/") + e->d_name;
                // readlink adds no terminating zero, so the string below is built from the
                // returned length.
                ssize_t n = readlink(fd.c_str(), link, sizeof link - 1);
                if (n > 0 && std::string(link, (size_t)n) == hostPath)
                    open = true;
            }
            closedir(d);
        }
        return open;
    }
};

TEST_F(ModuleStartTest, StartTracesAttachWithMask0x20AndStopClosesTheFile) {
    // 34 is 0x22, which contains the 0x20 bit that the attach message depends on.
    vextest::WriteFile("/c/zo-rt/system/vediag.ini", "[vex]\nSeverity=34\nTarget=1\n");
    void *h = Load();
    ASSERT_NE(nullptr, h);
    // The start made the log directory; the first line opened the log file.
    std::vector<std::string> logs = LogFiles();
    // Must stop the test on failure, since logs[0] is read next.
    ASSERT_EQ(1u, logs.size());
    std::string logPath = "/c/tmp/KIV/Logs/" + logs[0];
    EXPECT_NE(std::string::npos, logs[0].find("-KMRT-"));
    // Seeing the file open here gives meaning to the check after dlclose that it is closed.
    EXPECT_TRUE(IsOpen(vextest::HostPath(logPath)));

    // The tracer's operations are published a second time under vex_veTracer.
    for (const char *alias : {"_ZN12vex_veTracer11TraceOutputEcPKcb", "_ZN12vex_veTracer12GetTraceMaskEv",
                              "_ZN12vex_veTracer15TraceArgsHelperEv"}) {
        // Reset for each alias, so a value left from the previous lookup cannot satisfy the check.
        char *value = nullptr;
        EXPECT_EQ(OK, symFindByName(sysSymTbl, alias, &value, nullptr)) << alias;
        EXPECT_NE(nullptr, value);
    }
    // The mangled name stands for veTracer::GetTraceMask(), called here without an object.
    auto getMask = reinterpret_cast<uint32_t (*)()>(dlsym(h, "_ZN8veTracer12GetTraceMaskEv"));
    ASSERT_NE(nullptr, getMask);
    EXPECT_EQ(34u, getMask());

    ASSERT_EQ(0, dlclose(h));
    EXPECT_FALSE(IsOpen(vextest::HostPath(logPath)));
    std::string log = vextest::ReadFile(logPath);
    EXPECT_NE(std::string::npos, log.find("vexutils: Process attach")) << log;
}

TEST_F(ModuleStartTest, WithoutMaskBit0x20NothingIsTraced) {
    // No vediag.ini at all: mask 1, file target, and no start message.
    void *h = Load();
    ASSERT_NE(nullptr, h);
    auto getMask = reinterpret_cast<uint32_t (*)()>(dlsym(h, "_ZN8veTracer12GetTraceMaskEv"));
    ASSERT_NE(nullptr, getMask);
    EXPECT_EQ(1u, getMask());
    EXPECT_TRUE(vextest::Exists("/c/tmp/KIV/Logs"));
    ASSERT_EQ(0, dlclose(h));
    // Passes whether or not a log file was created; only the attach message is ruled out.
    for (const std::string &n : LogFiles())
        EXPECT_EQ(std::string::npos, vextest::ReadFile("/c/tmp/KIV/Logs/" + n).find("Process attach"));
}

TEST_F(ModuleStartTest, ModuleExportsItsIdentity) {
    void *h = Load();
    ASSERT_NE(nullptr, h);
    auto versions = reinterpret_cast<const char *const *(*)()>(dlsym(h, "nZOVersion_QNT_VEX_UTILS_getVersionStringArray"));
    ASSERT_NE(nullptr, versions);
    const char *const *v = versions();
    const char *keys[] = {"nZOVersion_CompanyName=", "nZOVersion_LegalCopyright=", "nZOVersion_ProductName=QNT_VEX_UTILS",
                          "nZOVersion_OriginalFilename=vexutils.out",
                          "nZOVersion_FileDescription=VEX storage utility functions",
                          "nZOVersion_ProductVersion=18.5.0f0", "nZOVersion_FileVersion=18.5.0f0",
                          "nZOVersion_InternalName=QNT_VEX_UTILS 18.5.0f0", "nZOVersion_Comments="};
    for (size_t i = 0; i < 9; ++i) {
        ASSERT_NE(nullptr, v[i]) << i;
        // Only the length of the key is compared, so entries ending in "=" may carry any value,
        // while the others also fix how the value begins.
        EXPECT_EQ(0, strncmp(v[i], keys[i], strlen(keys[i]))) << v[i];
    }
    // Nine entries are followed by a null that ends the array.
    EXPECT_EQ(nullptr, v[9]);
    // The build stamp: "yyyy/mm/dd hh:mm:ss, " then five parts joined by "/".
    std::string stamp = v[8] + strlen("nZOVersion_Comments=");
    // Offsets follow the 19-character date and time: slashes at 4 and 7, the first colon at 13,
    // then ", " at 19 and 20.
    EXPECT_EQ('/', stamp[4]);
    EXPECT_EQ('/', stamp[7]);
    EXPECT_EQ(':', stamp[13]);
    EXPECT_EQ(", ", stamp.substr(19, 2));
    // Five parts need four slashes; counting from 21 leaves out the two in the date.
    EXPECT_EQ(4, std::count(stamp.begin() + 21, stamp.end(), '/'));

    auto useZorpc = reinterpret_cast<bool (*)()>(dlsym(h, "vexUseZORPC"));
    auto standAlone = reinterpret_cast<bool (*)()>(dlsym(h, "vexStandAlone"));
    auto fileSecurity = reinterpret_cast<HRESULT (*)(const vexchar *)>(dlsym(h, "vexSetFileSecurity"));
    ASSERT_TRUE(useZorpc && standAlone && fileSecurity);
    // Repeated calls show that the answers do not change after the first one.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(useZorpc());
        EXPECT_TRUE(standAlone());
    }
    // A null path and a real path both have to give S_OK.
    EXPECT_EQ(S_OK, fileSecurity(nullptr));
    EXPECT_EQ(S_OK, fileSecurity(u"/c/zo-rt/system/kiv.ini"));
    dlclose(h);
}

TEST(InstallPathConcurrencyTest, ConcurrentFirstQueriesAllSeeTheSystemDirectory) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    std::atomic<bool> go{false};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // Threads wait here until all eight have been created, so that their first queries
            // overlap as much as possible.
            while (!go.load())
                std::this_thread::yield();
            const char *p = vex::GetInstallPathAnsi();
            if (!p || strcmp(p, "/c/zo-rt/system") != 0)
                ++wrong;
        });
    go = true;
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(vex::GetInstallPathAnsi(), vex::GetInstallPathAnsi()); // one buffer, set once
}

} // namespace
