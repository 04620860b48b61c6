// Shared pieces of the component-reading tests: a database laid out in the
// target root and a CvexLinuxRegistrar started over it.
#ifndef VEXTEST_REGISTRAR_READ_SUPPORT_H
#define VEXTEST_REGISTRAR_READ_SUPPORT_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "source/Pharlap/vexPharlapRegistrar.h"
#include "support/target_root.h"
#include "vexutils/vexframe.h"

namespace readtest {

constexpr const char kDatabase[] = "/c/zo-rt/system/vex.ver";

// "[name]" and its "key = value" lines; the caller lists the component in
// KIVComponents itself.
inline std::string Section(const std::string &name, const std::string &lines) {
    return "[" + name + "]\r\n" + lines;
}

inline std::string Narrow(const vexchar *text) {
    std::string out;
    for (; text && *text; ++text)
        out += (char)*text;
    return out;
}

// A registrar started over the target's database; Release ends it.
inline CvexLinuxRegistrar *Start(const std::string &database) {
    if (!database.empty()) {
        // A new database: no companion of an earlier one may judge it.
        unlink(vextest::HostPath("/c/zo-rt/system/vex.ve5").c_str());
        vextest::WriteFile(kDatabase, database);
    }
    auto *r = new CvexLinuxRegistrar(zo::kel::String(u"/c/zo-rt/system/vex.ver"), zo::kel::String(u"/c/zo-rt/system"));
    r->AddRef();
    return r;
}

struct Releaser {
    IUnknown *object;
    ~Releaser() {
        if (object)
            object->Release();
    }
};

// A component record from GetComponent, freed at the end of a scope.
struct Got {
    _vexComponent2 record;
    HRESULT hr;
    Got(CvexPharlapRegistrar *r, const GUID &id) {
        memset(&record, 0, sizeof record);
        hr = r->GetComponent(id, &record);
    }
    ~Got() {
        if (hr == S_OK)
            vexutilsFreeComponent2(&record);
    }
};

constexpr GUID kA = {0xA0000000, 0x0001, 0x0002, {0, 0, 0, 0, 0, 0, 0, 0x0A}};
constexpr GUID kB = {0xB0000000, 0x0001, 0x0002, {0, 0, 0, 0, 0, 0, 0, 0x0B}};
constexpr GUID kC = {0xC0000000, 0x0001, 0x0002, {0, 0, 0, 0, 0, 0, 0, 0x0C}};
constexpr GUID kD = {0xD0000000, 0x0001, 0x0002, {0, 0, 0, 0, 0, 0, 0, 0x0D}};

inline std::string Text(const GUID &g) {
    char text[64];
    snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
             g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}
inline std::string Bare(const GUID &g) { return Text(g).substr(1, 36); }

} // namespace readtest

#endif
