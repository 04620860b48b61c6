// The registrar entry points through the exported module vexutils.out:
// one registrar per process, the files its start leaves in the target
// root, the named and old entry points, and the creation test point.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string.h>

#include <string>

#include "registrar/registrar_support.h"
#include "vexplatform/simulator.h"

namespace {

using namespace registrartest;

const char kSignature[] = "HRESULT vexGetRegistrar2(const TCHAR*, const TCHAR*, IvexRegistrar**)";

class RegistrarModuleTest : public vextest::TargetRootTest {
protected:
    typedef HRESULT (*GetFn)(IvexRegistrar **);
    typedef HRESULT (*Get2Fn)(const vexchar *, const vexchar *, IvexRegistrar **);
    typedef HRESULT (*NamedFn)(const vexchar *, IvexRegistrar **);
    typedef HRESULT (*Named2Fn)(const vexchar *, IvexRegistrar **, void *);

    void SetUp() override {
        vextest::TargetRootTest::SetUp();
        plat_rtlog_clear();
        module = dlopen((vextest::ModuleDirectory() + "/vexutils.out").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, module) << dlerror();
        get = Symbol<GetFn>("vexGetRegistrar");
        get2 = Symbol<Get2Fn>("vexGetRegistrar2");
        named = Symbol<NamedFn>("vexGetNamedRegistrar");
        named2 = Symbol<Named2Fn>("vexGetNamedRegistrar2");
        old = Symbol<GetFn>("vexGetOldRegistrar");
        iidRegistrar = Symbol<const IID *>("IID_IvexRegistrar");
    }
    // The module stays loaded: the registrar it made lives as long as the
    // module, held by the module's own pointer (unloading would strand it).
    template <class T> T Symbol(const char *name) {
        void *p = dlsym(module, name);
        EXPECT_NE(nullptr, p) << name;
        return reinterpret_cast<T>(p);
    }
    // The test-hook file, read by the module's own hook state.
    void Hooks(const std::string &text) {
        vextest::WriteFile("/c/zo-rt/system/VEXHooks.ini", text);
        Symbol<HRESULT (*)()>("vexRefreshHook")();
    }
    static int LockdownCount() {
        sem_t *sem = plat_sem_open("LockdownVEXEvent", 0, 0, 0);
        if (sem == SEM_FAILED)
            return -1;
        int value = -1;
        plat_sem_getvalue(sem, &value);
        plat_sem_close(sem);
        return value;
    }

    void *module = nullptr;
    GetFn get = nullptr, old = nullptr;
    Get2Fn get2 = nullptr;
    NamedFn named = nullptr;
    Named2Fn named2 = nullptr;
    const IID *iidRegistrar = nullptr;
};

TEST_F(RegistrarModuleTest, EveryRequestReturnsTheOneRegistrar) {
    IvexRegistrar *first = nullptr, *second = nullptr, *third = nullptr;
    ASSERT_EQ(S_OK, get(&first));
    ASSERT_NE(nullptr, first);
    ASSERT_EQ(S_OK, get(&second));
    EXPECT_EQ(first, second);
    // Releasing the callers' references leaves the process's own.
    first->Release();
    EXPECT_EQ(1u, second->Release());
    // A null path is vexGetRegistrar; other paths are ignored now.
    ASSERT_EQ(S_OK, get2(nullptr, u"ignored", &third));
    EXPECT_EQ(first, third);
    IvexRegistrar *other = nullptr;
    ASSERT_EQ(S_OK, get2(u"/c/elsewhere/other.ver", u"/c/elsewhere", &other));
    EXPECT_EQ(first, other);
    other->Release();
    third->Release();
    EXPECT_FALSE(vextest::Exists("/c/elsewhere/other.ver"));
}

TEST_F(RegistrarModuleTest, FirstRequestLeavesAValidatedDatabaseAndLaterOnesDoNotScan) {
    IvexRegistrar *first = nullptr;
    ASSERT_EQ(S_OK, get(&first));
    const std::string database = vextest::ReadFile(kDatabase);
    EXPECT_NE(std::string::npos, database.find("ConfigFile = \"/c/zo-rt/system/config3.vex\""));
    EXPECT_NE(std::string::npos, database.find("SchemaVersion = 0"));
    EXPECT_NE(std::string::npos, database.find("[vexdd]"));
    EXPECT_EQ(Md5(database), vextest::ReadFile(kCompanion));
    // Nothing but the database and its companion is left behind.
    for (const std::string &name : vextest::ListDirectory(vextest::kSystemDir))
        EXPECT_TRUE(name == "vex.ver" || name == "vex.ve5") << name;

    // The built-in dictionary as the table holds it: a record of the
    // record's size, with its own strings.
    _vexComponent2 dictionary = {};
    ASSERT_EQ(S_OK, first->GetComponent(KivDictionaryID, &dictionary));
    EXPECT_EQ(sizeof(_vexComponent2), dictionary.size);
    EXPECT_EQ("vexdd", Narrow(dictionary.name));
    Symbol<HRESULT (*)(_vexComponent2 *)>("vexutilsFreeComponent2")(&dictionary);

    // A fragment dropped now is not merged by a later request: no second scan.
    vextest::WriteFile("/c/zo-rt/system/late.ver",
                       "[KIVComponents]\r\nLate = \"Late\"\r\n[Late]\r\n"
                       "Identifier = \"11111111-2222-3333-0102-030405060708\"\r\nFileName = \"/c/late.out\"\r\n");
    const auto before = vextest::Snapshot(vextest::kSystemDir);
    IvexRegistrar *second = nullptr;
    ASSERT_EQ(S_OK, get(&second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(before, vextest::Snapshot(vextest::kSystemDir));
    EXPECT_EQ(E_INVALIDARG, second->GetComponent(kIdA, &dictionary));
    first->Release();
    second->Release();
}

TEST_F(RegistrarModuleTest, RecordsReadFromTheDatabaseHaveTheRecordSize) {
    // A database written by hand (no companion: opened unchecked) with an
    // object expert and a resource expert.
    vextest::WriteFile(kDatabase,
                       "[KIVComponents]\r\nObj = \"Obj\"\r\nRes = \"Res\"\r\n"
                       "[Obj]\r\nIdentifier = \"{11111111-2222-3333-0102-030405060708}\"\r\nFileName = \"/c/o.out\"\r\n"
                       "[Res]\r\nIdentifier = \"{11111111-2222-3334-0102-030405060708}\"\r\nFileName = \"/c/r.out\"\r\n"
                       "PnP = \"p\"\r\n");
    IvexRegistrar *r = nullptr;
    ASSERT_EQ(S_OK, get(&r));
    auto release = Symbol<HRESULT (*)(_vexComponent2 *)>("vexutilsFreeComponent2");
    for (const GUID *id : {&kIdA, &kIdB}) {
        _vexComponent2 got = {};
        ASSERT_EQ(S_OK, r->GetComponent(*id, &got));
        EXPECT_EQ(sizeof(_vexComponent2), got.size);
        release(&got);
    }
    r->Release();
}

TEST_F(RegistrarModuleTest, NamedAndOldEntryPoints) {
    IvexRegistrar *r = reinterpret_cast<IvexRegistrar *>(1);
    EXPECT_EQ(E_POINTER, named2(u"config3.vex", nullptr, nullptr));
    EXPECT_EQ(E_POINTER, get2(u"/c/zo-rt/system/vex.ver", u"/c/zo-rt/system", nullptr));
    EXPECT_EQ(E_FAIL, named(u"/c/zo-rt/system/offline.vex", &r));
    EXPECT_EQ(reinterpret_cast<IvexRegistrar *>(1), r); // unchanged
    EXPECT_EQ(E_POINTER, old(nullptr));
    EXPECT_EQ(E_NOTIMPL, old(&r));
    EXPECT_EQ(nullptr, r);

    IvexRegistrar *byName = nullptr, *byNull = nullptr, *plain = nullptr;
    ASSERT_EQ(S_OK, named(u"/c/zo-rt/system/CONFIG3.VEX", &byName));
    ASSERT_EQ(S_OK, named2(nullptr, &byNull, nullptr));
    ASSERT_EQ(S_OK, get(&plain));
    EXPECT_EQ(byName, byNull);
    EXPECT_EQ(byName, plain);
    for (IvexRegistrar *p : {byName, byNull, plain})
        p->Release();
}

TEST_F(RegistrarModuleTest, CreationTestPointGivesTheFatalOutOfMemoryReport) {
    Hooks("[Hook]\r\nName = TestHookNT\"./source/Utilities/vexutils\"1216\r\n"
          "SimulateMemoryAllocationFailure = true\r\n");
    IvexRegistrar *r = reinterpret_cast<IvexRegistrar *>(1);
    EXPECT_EQ(E_OUTOFMEMORY, get(&r));
    EXPECT_EQ(nullptr, r);
    EXPECT_EQ(2, LockdownCount()); // created signalled, then set
    ASSERT_EQ(1, plat_rtlog_count());
    plat_rtlog_entry e;
    ASSERT_EQ(0, plat_rtlog_get(0, &e));
    EXPECT_EQ((int32_t)0x8007000E, e.code);
    EXPECT_STREQ("Fatal error: Out of memory", e.message);
    EXPECT_STREQ(kSignature, e.detail);
    // No registrar was made: nothing of the database exists.
    EXPECT_FALSE(vextest::Exists(kDatabase));

    // Once the point no longer fires, the next request creates it.
    Hooks("[Hook]\r\nName = none\r\n");
    ASSERT_EQ(S_OK, get(&r));
    ASSERT_NE(nullptr, r);
    r->Release();
}

} // namespace
