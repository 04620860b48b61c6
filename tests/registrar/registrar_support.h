// Shared pieces of the registrar tests: paths, records and a registrar made
// directly over the current target root.
#ifndef VEXTEST_REGISTRAR_SUPPORT_H
#define VEXTEST_REGISTRAR_SUPPORT_H

#include <gtest/gtest.h>

#include <string>

#include "ini/Cmd5vex.h"
#include "ini/CveIniMgr.h"
#include "source/Common/vexframe.h"
#include "source/Pharlap/vexPharlapRegistrar.h"
#include "support/target_root.h"

namespace registrartest {

constexpr const char kDatabase[] = "/c/zo-rt/system/vex.ver";
constexpr const vexchar kDatabaseWide[] = u"/c/zo-rt/system/vex.ver";
constexpr const char kCompanion[] = "/c/zo-rt/system/vex.ve5";
constexpr const vexchar kSystemWide[] = u"/c/zo-rt/system";

inline std::string Md5(const std::string &bytes) {
    uint8_t digest[Cmd5vex::kDigestSize];
    Cmd5vex::Digest(bytes.data(), bytes.size(), digest);
    return std::string(reinterpret_cast<const char *>(digest), sizeof digest);
}

inline std::string Narrow(const vexchar *text) {
    std::string out;
    for (; text && *text; ++text)
        out += (char)*text;
    return out;
}

// A registrar over the target's database, started (true) or not; the
// caller holds its one reference.
inline CvexPharlapRegistrar *MakeRegistrar(bool start = true) {
    auto *registrar = new CvexPharlapRegistrar(zo::kel::String(kDatabaseWide), zo::kel::String(kSystemWide), start);
    registrar->AddRef();
    return registrar;
}

// The registrar the entry points create, over the target's database.
inline CvexLinuxRegistrar *MakeLinuxRegistrar() {
    auto *registrar = new CvexLinuxRegistrar(zo::kel::String(kDatabaseWide), zo::kel::String(kSystemWide));
    registrar->AddRef();
    return registrar;
}

// Releases a registrar at the end of a scope.
struct Releaser {
    IUnknown *object;
    ~Releaser() {
        if (object)
            object->Release();
    }
};

// A record with fresh strings of its own (free with vexutilsFreeComponent2).
inline _vexComponent2 Record(int32_t type, const vexchar *name, const GUID &id, const vexchar *file,
                             const vexchar *extra = nullptr) {
    _vexComponent2 r = {};
    r.size = sizeof r;
    r.typeVersion = 3;
    r.type = type;
    r.id = id;
    if (name)
        vexDuplicateString2(name, &r.name);
    if (file)
        vexDuplicateString2(file, &r.fileName);
    if (type == vexComponentDataDictionary) {
        r.u.dictionary.schemaVersion = 7;
        r.u.dictionary.lastInstalledSchemaVersion = 6;
        r.u.dictionary.fragmentRegistered = 1;
        if (extra)
            vexDuplicateString2(extra, &r.u.dictionary.prefix);
    } else if (type == vexComponentResourceExpert && extra) {
        vexDuplicateString2(extra, &r.u.resourceExpert.pnp);
    } else if (type == vexComponentObjectExpert) {
        r.u.expert.expertValue1 = 11;
        r.u.expert.expertValue2 = 12;
    }
    return r;
}

constexpr GUID kIdA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kIdB = {0x11111111, 0x2222, 0x3334, {1, 2, 3, 4, 5, 6, 7, 8}};

} // namespace registrartest

#endif
