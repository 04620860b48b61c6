// Component records and the component table: deep copies, the strings a
// component releases, Duplicate's out-of-memory rule, registration,
// replacement and look-up, and the interfaces of a registrar object.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "registrar/registrar_support.h"
#include "source/Pharlap/vexRegistrarInternal.h"

namespace {

using namespace registrartest;

// The table's base class alone, with a Scan whose result a test chooses.
class TableRegistrar : public CvexRegistrar {
public:
    // Tests set this to a failure code to make a table operation stop at its scan; Scan returns it
    // unchanged.
    HRESULT scanResult = S_OK;
    // Counts the calls of Scan, so a test can show that a refused record was turned away before
    // the table was scanned.
    int scans = 0;
    HRESULT GetSnapshotPath(vexchar **) override { return E_NOTIMPL; }
    HRESULT SetSnapshotPath(const vexchar *) override { return E_NOTIMPL; }
    // Reads the table size under the registrar's own lock, because m_components must not change
    // while it is being counted.
    size_t Count() {
        RegistrarLock hold(*this);
        return m_components.size();
    }

protected:
    HRESULT Scan() override {
        ++scans;
        return scanResult;
    }
};

// Makes the n-th (0-based) string allocation of the registrar fail.
struct FailingAllocation {
    // Number of allocations that still succeed before the one that fails. It is static because the
    // hook is a plain function pointer and carries no object, so two guards alive at once would
    // share one count.
    static int countdown;
    // The count is compared before it is lowered. With failAt 1 the first call sees 1 and
    // allocates, the second sees 0 and returns null, and later calls see -1 and below and allocate
    // again, so one guard causes a single failure.
    static void *Allocate(int32_t size) { return countdown-- == 0 ? nullptr : vexAlloc(size); }
    explicit FailingAllocation(int failAt) {
        countdown = failAt;
        vex::g_RegistrarStringAlloc = Allocate;
    }
    // Puts vexAlloc back rather than whatever hook was set before, so guards must not be nested.
    ~FailingAllocation() { vex::g_RegistrarStringAlloc = vexAlloc; }
};
int FailingAllocation::countdown = -1;

TEST(RegistrarRecordTest, EmptyComponentHasTheRecordSizeAndNoStrings) {
    CvexComponent c;
    EXPECT_EQ(sizeof(_vexComponent2), c.size);
    EXPECT_EQ(-1, c.typeVersion);
    EXPECT_EQ(nullptr, c.name);
    EXPECT_TRUE(vex::GuidIsNull(c.id));
}

TEST(RegistrarRecordTest, CopyComponentRecordMakesFreshBlocksOfEveryString) {
    struct Case {
        int32_t type;
        // Text for the one string that depends on the type: the prefix of a dictionary or the pnp
        // of a resource expert. An object expert has none.
        const vexchar *extra;
    } cases[] = {{vexComponentDataDictionary, u"pre"}, {vexComponentResourceExpert, u"pnp"},
                 {vexComponentObjectExpert, nullptr}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.type);
        _vexComponent2 source = Record(k.type, u"Name", kIdA, u"/c/file.out", k.extra);
        CvexComponent copy;
        ASSERT_EQ(S_OK, CvexRegistrar::CopyComponentRecord(&copy, &source));
        // Different pointers with equal text are what prove a deep copy; either check alone would
        // also pass for a shared block or for a wrong string.
        EXPECT_NE(source.name, copy.name);
        EXPECT_EQ("Name", Narrow(copy.name));
        EXPECT_NE(source.fileName, copy.fileName);
        EXPECT_TRUE(vex::GuidsEqual(kIdA, copy.id));
        EXPECT_EQ(source.typeVersion, copy.typeVersion);
        if (k.type == vexComponentDataDictionary) {
            EXPECT_NE(source.u.dictionary.prefix, copy.u.dictionary.prefix);
            EXPECT_EQ("pre", Narrow(copy.u.dictionary.prefix));
            EXPECT_EQ(7u, copy.u.dictionary.schemaVersion);
            EXPECT_EQ(6u, copy.u.dictionary.lastInstalledSchemaVersion);
            EXPECT_EQ(1u, copy.u.dictionary.fragmentRegistered);
            // A string that is null in the source stays null in the copy and does not become an
            // empty block.
            EXPECT_EQ(nullptr, copy.u.dictionary.dictText1);
        } else if (k.type == vexComponentResourceExpert) {
            EXPECT_NE(source.u.resourceExpert.pnp, copy.u.resourceExpert.pnp);
            EXPECT_EQ("pnp", Narrow(copy.u.resourceExpert.pnp));
        } else {
            EXPECT_EQ(11u, copy.u.expert.expertValue1);
            EXPECT_EQ(12u, copy.u.expert.expertValue2);
        }
        vexutilsFreeComponent2(&source);
    }
}

TEST(RegistrarRecordTest, FailedStringCopyIsReportedAndLeavesNoForeignPointer) {
    // Allocation 0 name, 1 fileName, 2 dictText1 (null: none), 2 prefix.
    for (int failAt : {0, 1, 2}) {
        SCOPED_TRACE(failAt);
        _vexComponent2 source = Record(vexComponentDataDictionary, u"Name", kIdA, u"/f", u"pre");
        CvexComponent copy;
        {
            // The inner scope ends the simulated failure as soon as the copy returns, so the
            // checks and the clean-up run with the normal allocator.
            FailingAllocation fail(failAt);
            EXPECT_EQ(E_OUTOFMEMORY, CvexRegistrar::CopyComponentRecord(&copy, &source));
        }
        // A pointer still shared with the source after a failed copy would be freed twice, once
        // through each record.
        EXPECT_NE(source.name, copy.name);
        EXPECT_NE(source.fileName, copy.fileName);
        EXPECT_NE(source.u.dictionary.prefix, copy.u.dictionary.prefix);
        // When the file name fails (failAt 1), the name has already been copied, yet it must be
        // null again as well. For failAt 2 the test only demands that neither pointer is the
        // source's.
        if (failAt <= 1) {
            EXPECT_EQ(nullptr, copy.name);
            EXPECT_EQ(nullptr, copy.fileName);
        }
        vexutilsFreeComponent2(&source);
    }
}

TEST(RegistrarRecordTest, MotionExpertNamesBelongToTheirOtherOwner) {
    struct Case {
        const vexchar *name;
        // False when the name contains both "Motion" and "Expert", in either order and with this
        // exact case: the component then forgets its name and pnp without freeing them.
        bool released;
    } cases[] = {{u"MotionExpert", false}, {u"xMotion.Expertx", false}, {u"ExpertMotion", false},
                 {u"Motion", true},        {u"Expert", true},           {u"motionexpert", true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(Narrow(k.name));
        // These local pointers outlive the component's own, which are cleared in both cases, so
        // the strings can still be read and freed when the component did not release them.
        vexchar *name = nullptr, *pnp = nullptr;
        vexDuplicateString2(k.name, &name);
        vexDuplicateString2(u"pnp", &pnp);
        {
            CvexComponent c;
            c.type = vexComponentResourceExpert;
            c.name = name;
            c.u.resourceExpert.pnp = pnp;
            // No local pointer is kept for the file name, so releasing it is left to the component
            // even when the name and pnp are not its own.
            vexDuplicateString2(u"/f", &c.fileName);
            c.ReleaseRecordStrings();
            EXPECT_EQ(nullptr, c.name);
            EXPECT_EQ(0, c.type);
        }
        if (!k.released) {
            // Still ours to free (the leak checker would say so otherwise).
            EXPECT_EQ(Narrow(k.name), Narrow(name));
            vexFree(name);
            vexFree(pnp);
        }
    }
}

TEST(RegistrarRecordTest, DuplicateGivesFreshBlocks) {
    CvexPharlapRegistrar *registrar = nullptr;
    (void)registrar;
    _vexComponent2 source = Record(vexComponentResourceExpert, u"R", kIdA, u"/f", u"pnp");
    _vexComponent2 target;
    // The fill makes the old pointers invalid. Duplicate must treat the target as raw memory: it
    // may not free what is there, and a pointer it failed to set would show up.
    memset(&target, 0x5A, sizeof target);
    struct Probe : CvexPharlapRegistrar {
        Probe() : CvexPharlapRegistrar(zo::kel::String(), zo::kel::String(), false) {}
    };
    Probe *probe = new Probe;
    // The test's own reference, given back by the Releaser when the test ends.
    probe->AddRef();
    Releaser release{static_cast<IvexRegistrar2 *>(probe)};
    ASSERT_EQ(S_OK, probe->Duplicate(&target, &source));
    EXPECT_EQ(0, memcmp(&target.id, &source.id, sizeof(GUID)));
    EXPECT_NE(source.name, target.name);
    EXPECT_NE(source.u.resourceExpert.pnp, target.u.resourceExpert.pnp);
    EXPECT_EQ("pnp", Narrow(target.u.resourceExpert.pnp));
    // Must come before the loop, which passes the same target again and would lose these blocks.
    vexutilsFreeComponent2(&target);

    // Any failing copy: E_OUTOFMEMORY, nothing shared, nothing leaked.
    for (int failAt : {0, 1, 2}) {
        SCOPED_TRACE(failAt);
        // A new guard for each round restarts the count. With failAt 2 two strings are already
        // copied when the third fails; both must be freed and their pointers cleared.
        FailingAllocation fail(failAt);
        EXPECT_EQ(E_OUTOFMEMORY, probe->Duplicate(&target, &source));
        EXPECT_EQ(nullptr, target.name);
        EXPECT_EQ(nullptr, target.fileName);
        EXPECT_EQ(nullptr, target.u.resourceExpert.pnp);
    }
    vexutilsFreeComponent2(&source);
}

// ------------------------------------------------------------------
// The table
// ------------------------------------------------------------------

class RegistrarTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        table = new TableRegistrar;
        // A new registrar starts with no references, so this one keeps the table alive until
        // TearDown releases it.
        table->AddRef();
    }
    void TearDown() override { table->Release(); }
    TableRegistrar *table = nullptr;
};

TEST_F(RegistrarTableTest, RegisterRefusesIncompleteRecordsAndStoresNothing) {
    _vexComponent2 good = Record(vexComponentObjectExpert, u"E", kIdA, u"/f");
    struct Case {
        const char *what;
        void (*spoil)(_vexComponent2 &);
    } cases[] = {{"null id", [](_vexComponent2 &r) { r.id = GUID(); }},
                 {"null name", [](_vexComponent2 &r) { r.name = nullptr; }},
                 {"null file", [](_vexComponent2 &r) { r.fileName = nullptr; }}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // A shallow copy: its strings still belong to good, so spoiling a pointer loses nothing
        // and only good is freed at the end.
        _vexComponent2 r = good;
        k.spoil(r);
        EXPECT_EQ(E_POINTER, table->RegisterComponent(&r));
    }
    EXPECT_EQ(E_POINTER, table->RegisterComponent(nullptr));
    EXPECT_EQ(0u, table->Count());
    // The record is checked before the table is scanned, so a bad one costs no scan.
    EXPECT_EQ(0, table->scans);
    vexutilsFreeComponent2(&good);
}

TEST_F(RegistrarTableTest, SecondRegistrationReplacesTheFirst) {
    _vexComponent2 first = Record(vexComponentObjectExpert, u"First", kIdA, u"/f1");
    _vexComponent2 second = Record(vexComponentObjectExpert, u"Second", kIdA, u"/f2");
    _vexComponent2 other = Record(vexComponentObjectExpert, u"Other", kIdB, u"/f3");
    ASSERT_EQ(S_OK, table->RegisterComponent(&first));
    ASSERT_EQ(S_OK, table->RegisterComponent(&other));
    ASSERT_EQ(S_OK, table->RegisterComponent(&second));
    // Three registrations under two identifiers leave two entries.
    EXPECT_EQ(2u, table->Count());
    _vexComponent2 got = {};
    ASSERT_EQ(S_OK, table->GetComponent(kIdA, &got));
    EXPECT_EQ("Second", Narrow(got.name));
    vexutilsFreeComponent2(&got);
    // The table is in GUID order.
    zo::kel::Vector<GUID> ids = table->SnapshotIdentifiers();
    ASSERT_EQ(2u, ids.size());
    // kIdA comes first although its present record was registered last, so the order follows the
    // identifier and not the time of registration.
    EXPECT_TRUE(vex::GuidsEqual(kIdA, ids[0]));
    for (_vexComponent2 *r : {&first, &second, &other})
        vexutilsFreeComponent2(r);
}

TEST_F(RegistrarTableTest, ScanFailureStopsEveryTableOperation) {
    _vexComponent2 r = Record(vexComponentObjectExpert, u"E", kIdA, u"/f");
    // Stored while the scan still succeeds, so the later calls fail because of the scan and not
    // because the table is empty.
    ASSERT_EQ(S_OK, table->RegisterComponent(&r));
    table->scanResult = E_ACCESSDENIED;
    _vexComponent2 got = {};
    IvexEnumComponent *e = nullptr;
    EXPECT_EQ(E_ACCESSDENIED, table->RegisterComponent(&r));
    EXPECT_EQ(E_ACCESSDENIED, table->GetComponent(kIdA, &got));
    EXPECT_EQ(E_ACCESSDENIED, table->UnregisterComponent(kIdA));
    EXPECT_EQ(E_ACCESSDENIED, table->EnumComponents(vexComponentObjectExpert, &e));
    CvexComponent *found = nullptr;
    CvexRegistrar::TableWalk walk;
    EXPECT_EQ(E_ACCESSDENIED, table->FindComponentWalking(kIdA, walk, &found));
    EXPECT_EQ(nullptr, got.name);
    // The failed UnregisterComponent has not removed the stored record.
    EXPECT_EQ(1u, table->Count());
    vexutilsFreeComponent2(&r);
}

TEST_F(RegistrarTableTest, UnknownIdentifierLeavesTheRecordUntouched) {
    _vexComponent2 got;
    memset(&got, 0x5A, sizeof got);
    _vexComponent2 before = got;
    EXPECT_EQ(E_INVALIDARG, table->GetComponent(kIdB, &got));
    EXPECT_EQ(0, memcmp(&before, &got, sizeof got));
    // The value 1 is a marker that is never dereferenced; finding it unchanged shows that a failed
    // look-up does not write its result.
    CvexComponent *found = reinterpret_cast<CvexComponent *>(1);
    EXPECT_EQ(E_INVALIDARG, table->FindComponent(kIdB, &found));
    EXPECT_EQ(reinterpret_cast<CvexComponent *>(1), found);
    // A null result pointer is reported ahead of the unknown identifier, which alone would give
    // E_INVALIDARG.
    EXPECT_EQ(E_POINTER, table->GetComponent(kIdB, nullptr));
}

TEST_F(RegistrarTableTest, UnregisterRemovesOnlyAStoredComponent) {
    _vexComponent2 r = Record(vexComponentObjectExpert, u"E", kIdA, u"/f");
    ASSERT_EQ(S_OK, table->RegisterComponent(&r));
    // Removing an identifier that is not stored succeeds and changes nothing, whereas looking one
    // up is E_INVALIDARG.
    EXPECT_EQ(S_OK, table->UnregisterComponent(kIdB));
    EXPECT_EQ(1u, table->Count());
    EXPECT_EQ(S_OK, table->UnregisterComponent(kIdA));
    EXPECT_EQ(0u, table->Count());
    vexutilsFreeComponent2(&r);
}

TEST_F(RegistrarTableTest, BaseSettingsAreNotImplementedAndTouchNothing) {
    // Path and number start with marker values, so a getter that wrote anything before returning
    // E_NOTIMPL would be noticed.
    vexchar *path = reinterpret_cast<vexchar *>(1);
    uint32_t n = 77;
    EXPECT_EQ(E_NOTIMPL, table->GetConfigurationPath(&path));
    EXPECT_EQ(E_NOTIMPL, table->GetSDKPath(&path));
    EXPECT_EQ(E_NOTIMPL, table->GetSchemaVersion(&n));
    EXPECT_EQ(E_NOTIMPL, table->GetStorageServerCacheSize(&n));
    EXPECT_EQ(E_NOTIMPL, table->GetStorageClientCacheSize(&n));
    EXPECT_EQ(E_NOTIMPL, table->SetConfigurationPath(u"x"));
    EXPECT_EQ(E_NOTIMPL, table->SetSDKPath(u"x"));
    EXPECT_EQ(E_NOTIMPL, table->SetSchemaVersion(1));
    EXPECT_EQ(E_NOTIMPL, table->SetStorageServerCacheSize(1));
    EXPECT_EQ(E_NOTIMPL, table->SetStorageClientCacheSize(1));
    EXPECT_EQ(reinterpret_cast<vexchar *>(1), path);
    EXPECT_EQ(77u, n);
}

TEST_F(RegistrarTableTest, BaseQueryInterfaceKnowsOnlyThePrimaryInterfaces) {
    for (const GUID *iid : {&IID_IUnknown, &IID_IvexRegistrar, &IID_IvexRegistrar2}) {
        void *p = nullptr;
        EXPECT_EQ(S_OK, table->QueryInterface(*iid, &p));
        // Each of the three identifiers must give the same address, so callers can compare
        // interface pointers to tell whether they hold the same object.
        EXPECT_EQ(static_cast<IvexRegistrar2 *>(table), p);
    }
    // Starts non-null to show that a refused query clears the result, unlike the failed look-ups
    // of the table.
    void *p = reinterpret_cast<void *>(1);
    EXPECT_EQ(E_NOINTERFACE, table->QueryInterface(IID_IvexDynamicRegistrar, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(E_POINTER, table->QueryInterface(IID_IUnknown, nullptr));
    // Refused queries must not add a reference, or the count would be above 5. The loop below
    // drops four and leaves the one that TearDown releases.
    EXPECT_EQ(5u, table->AddRef()); // 1 + 3 queries + this one
    for (int i = 0; i < 4; ++i)
        table->Release();
}

} // namespace
