// Shared pieces of the start-up scan tests: fragments laid out in the
// target root, their modification times, values of the database, and
// start-ups in child processes that must end before a deadline.
#ifndef VEXTEST_REGISTRAR_SCAN_SUPPORT_H
#define VEXTEST_REGISTRAR_SCAN_SUPPORT_H

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "ini/Cmd5vex.h"
#include "ini/CveIniMgr.h"
#include "source/Pharlap/vexPharlapRegistrar.h"
#include "support/target_root.h"
#include "vexutils/vexregistrar.h"

namespace scantest {

constexpr const char kDatabase[] = "/c/zo-rt/system/vex.ver";
constexpr const char kCompanion[] = "/c/zo-rt/system/vex.ve5";
constexpr const char kSystem[] = "/c/zo-rt/system/";

// Sets a target file's modification time (whole seconds since 1970).
inline void SetModified(const std::string &targetPath, time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, vextest::HostPath(targetPath).c_str(), times, 0)) << targetPath;
}

// A fragment with the given text and modification time.
inline void WriteFragment(const std::string &targetPath, const std::string &text, time_t modified = 1500000000) {
    vextest::WriteFile(targetPath, text);
    SetModified(targetPath, modified);
}

// A value of the registrar's open database ("<none>" when missing).
inline std::string Value(CvexPharlapRegistrar &registrar, const char *section, const char *key) {
    char buffer[1024];
    CveIniMgr *db = registrar.Database();
    if (!db || db->GetString(section, key, buffer, sizeof buffer) != S_OK)
        return "<none>";
    return buffer;
}
inline bool HasSection(CvexPharlapRegistrar &registrar, const char *section) {
    return registrar.Database() && registrar.Database()->SectionExists(section) == S_OK;
}

// A started registrar over the usual database; releases it at scope end.
class Registrar {
public:
    explicit Registrar(const char16_t *database = u"/c/zo-rt/system/vex.ver",
                       const char16_t *install = u"/c/zo-rt/system")
        : m_r(new CvexPharlapRegistrar(zo::kel::String(database), zo::kel::String(install), true)) {
        m_r->AddRef();
    }
    ~Registrar() { static_cast<IvexRegistrar2 *>(m_r)->Release(); }
    Registrar(const Registrar &) = delete;
    Registrar &operator=(const Registrar &) = delete;
    CvexPharlapRegistrar &operator*() { return *m_r; }
    CvexPharlapRegistrar *operator->() { return m_r; }

private:
    CvexPharlapRegistrar *m_r;
};

using vextest::RunWithDeadline;

// In a child: loads vexutils.out and asks it for the registrar, over the
// usual database (null paths) or the given ones. 0 when the registrar
// was handed out, other values for each failure.
inline int StartThroughModule(const char16_t *database = nullptr, const char16_t *install = nullptr) {
    std::string path = vextest::ModuleDirectory() + "/vexutils.out";
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return 10;
    typedef HRESULT (*GetRegistrar2)(const vexchar *, const vexchar *, IvexRegistrar **);
    auto get = reinterpret_cast<GetRegistrar2>(dlsym(module, "vexGetRegistrar2"));
    if (!get)
        return 11;
    IvexRegistrar *registrar = nullptr;
    if (get(database, install, &registrar) != S_OK || !registrar)
        return 12;
    registrar->Release();
    return 0;
}

// In a child: a registrar started over the given (or the usual) paths.
inline int StartInProcess(const char16_t *database = nullptr, const char16_t *install = nullptr) {
    auto *r = new CvexPharlapRegistrar(zo::kel::String(database ? database : u"/c/zo-rt/system/vex.ver"),
                                       zo::kel::String(install ? install : u"/c/zo-rt/system"), true);
    r->AddRef();
    const bool opened = r->Database() != nullptr;
    static_cast<IvexRegistrar2 *>(r)->Release();
    return opened ? 0 : 13;
}

// A start-up in a child that must end within 20 s.
inline void ExpectStarts(const char16_t *database = nullptr, const char16_t *install = nullptr) {
    int status = RunWithDeadline([&] { return StartThroughModule(database, install); }, 20);
    ASSERT_NE(-1, status) << "the start-up hung";
    ASSERT_TRUE(WIFEXITED(status)) << "the start-up crashed, status " << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
}

// A start-up through the module in a child that must end within 20 s.
inline void ExpectModuleStarts(const char16_t *database = nullptr, const char16_t *install = nullptr) {
    int status = RunWithDeadline([&] { return StartThroughModule(database, install); }, 20);
    ASSERT_NE(-1, status) << "the start-up hung";
    ASSERT_TRUE(WIFEXITED(status)) << "the start-up crashed, status " << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
}

// The database's text once no registrar holds it.
inline std::string DatabaseText(const std::string &path = kDatabase) { return vextest::ReadFile(path); }

inline bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

} // namespace scantest

#endif
