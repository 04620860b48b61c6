// Component enumeration: Next's counts and end, Reset, the built-in
// dictionary, the enumerator's own count and its hold on the registrar,
// and copies that fail part-way.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "registrar_read/registrar_read_support.h"
#include "source/Pharlap/vexRegistrarInternal.h"

namespace {

using namespace readtest;

// Two object experts (kB, kD), one resource expert (kA) with PnP, one
// more resource expert (kC).
std::string FourExperts() {
    return "[KIVComponents]\r\nD = \"D\"\r\nA = \"A\"\r\nB = \"B\"\r\nC = \"C\"\r\n" +
           Section("D", "Identifier = \"" + Text(kD) + "\"\r\nFileName = \"/a/d.out\"\r\n") +
           Section("A", "Identifier = \"" + Text(kA) + "\"\r\nFileName = \"/a/a.out\"\r\nPnP = \"pa\"\r\n") +
           Section("B", "Identifier = \"" + Text(kB) + "\"\r\nFileName = \"/a/b.out\"\r\n") +
           Section("C", "Identifier = \"" + Text(kC) + "\"\r\nFileName = \"/a/c.out\"\r\nPnP = \"pc\"\r\n");
}

class EnumerationTest : public vextest::TargetRootTest {
protected:
    void SetUp() override {
        vextest::TargetRootTest::SetUp();
        registrar = Start(FourExperts());
    }
    void TearDown() override {
        if (registrar)
            registrar->Release();
        vextest::TargetRootTest::TearDown();
    }
    IvexEnumComponent *Enumerate(int32_t type) {
        IvexEnumComponent *e = nullptr;
        EXPECT_EQ(S_OK, registrar->EnumComponents(_vexComponentType(type), &e));
        return e;
    }
    // Names delivered by Next(count) calls until the end.
    std::vector<std::string> Drain(IvexEnumComponent *e) {
        std::vector<std::string> names;
        _vexComponent2 record;
        uint32_t fetched = 0;
        while (e->Next(1, &record, &fetched) == S_OK) {
            names.push_back(Narrow(record.name));
            vexutilsFreeComponent2(&record);
        }
        return names;
    }
    CvexLinuxRegistrar *registrar = nullptr;
};

TEST_F(EnumerationTest, NextCountsAndEnds) {
    IvexEnumComponent *e = Enumerate(vexComponentObjectExpert);
    Releaser release{e};
    _vexComponent2 records[3];
    uint32_t fetched = 0;
    EXPECT_EQ(S_FALSE, e->Next(3, records, &fetched));
    ASSERT_EQ(2u, fetched);
    // GUID order: B before D, though D is listed first.
    EXPECT_EQ("B", Narrow(records[0].name));
    EXPECT_EQ("D", Narrow(records[1].name));
    EXPECT_EQ(vexComponentObjectExpert, records[1].type);
    vexutilsFreeComponent2(&records[0]);
    vexutilsFreeComponent2(&records[1]);
    EXPECT_EQ(S_FALSE, e->Next(3, records, &fetched));
    EXPECT_EQ(2u, fetched);

    // Reset: the same records again, in GUID order; the counter is only
    // ever added to.
    EXPECT_EQ(S_OK, e->Reset());
    fetched = 5;
    EXPECT_EQ(S_OK, e->Next(1, records, &fetched));
    EXPECT_EQ(6u, fetched);
    EXPECT_EQ("B", Narrow(records[0].name));
    vexutilsFreeComponent2(&records[0]);
    EXPECT_EQ(std::vector<std::string>{"D"}, Drain(e));

    EXPECT_EQ(E_POINTER, e->Next(1, nullptr, &fetched));
    EXPECT_EQ(E_POINTER, e->Next(1, records, nullptr));
    EXPECT_EQ(E_INVALIDARG, e->Next(0, records, &fetched));
    EXPECT_EQ(E_NOTIMPL, e->Skip(1));
    IvexEnumComponent *copy = reinterpret_cast<IvexEnumComponent *>(1);
    EXPECT_EQ(E_NOTIMPL, e->Clone(&copy));
}

TEST_F(EnumerationTest, OnlyComponentsOfTheTypeAndTheBuiltInDictionary) {
    IvexEnumComponent *dictionaries = Enumerate(vexComponentDataDictionary);
    Releaser r1{dictionaries};
    EXPECT_EQ(std::vector<std::string>{"vexdd"}, Drain(dictionaries));
    IvexEnumComponent *resources = Enumerate(vexComponentResourceExpert);
    Releaser r2{resources};
    EXPECT_EQ((std::vector<std::string>{"A", "C"}), Drain(resources));
    IvexEnumComponent *none = Enumerate(6);
    Releaser r3{none};
    EXPECT_TRUE(Drain(none).empty());
    EXPECT_EQ(E_POINTER, registrar->EnumComponents(vexComponentObjectExpert, nullptr));
}

TEST_F(EnumerationTest, InterfacesAndCounts) {
    IvexEnumComponent *e = Enumerate(vexComponentObjectExpert);
    IUnknown *unknown = nullptr;
    EXPECT_EQ(S_OK, e->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&unknown)));
    EXPECT_EQ(static_cast<IUnknown *>(e), unknown);
    EXPECT_EQ(1u, e->Release());
    void *other = &other;
    EXPECT_EQ(E_NOINTERFACE, e->QueryInterface(IID_IvexRegistrar, &other));
    EXPECT_EQ(nullptr, other);
    EXPECT_EQ(E_POINTER, e->QueryInterface(IID_IUnknown, nullptr));

    // The enumerator holds the registrar: the caller's release leaves it
    // alive until the enumerator goes.
    EXPECT_EQ(3u, registrar->AddRef());
    EXPECT_EQ(2u, registrar->Release());
    registrar->Release();
    registrar = nullptr;
    EXPECT_EQ((std::vector<std::string>{"B", "D"}), Drain(e));
    EXPECT_EQ(0u, e->Release());
}

TEST_F(EnumerationTest, FailedCopyReleasesItsStringsAndTheNextMatchFillsTheElement) {
    IvexEnumComponent *e = Enumerate(vexComponentResourceExpert);
    Releaser release{e};
    // A's name and file name are copied, its PnP text fails: the element
    // is then filled with C, and A's two strings are not leaked (the
    // address sanitizer's leak check sees them otherwise).
    static int countdown;
    countdown = 2;
    vex::g_RegistrarStringAlloc = [](int32_t size) { return countdown-- == 0 ? nullptr : vexAlloc(size); };
    _vexComponent2 record;
    memset(&record, 0xAB, sizeof record);
    uint32_t fetched = 0;
    HRESULT hr = e->Next(1, &record, &fetched);
    vex::g_RegistrarStringAlloc = vexAlloc;
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ(1u, fetched);
    EXPECT_EQ("C", Narrow(record.name));
    EXPECT_EQ("pc", Narrow(record.u.resourceExpert.pnp));
    vexutilsFreeComponent2(&record);
}

// Many records in one call: every component of the type, in table order,
// each with its own texts, however the types alternate in the table.
TEST_F(EnumerationTest, ManyAtOnceComeInTableOrderWithTheirOwnRecords) {
    registrar->Release();
    registrar = nullptr;
    // Listed out of table order; types in the table: O R R O O R O O.
    const char types[] = "ORROOROO";
    std::string list = "[KIVComponents]\r\n", sections;
    for (int i = 7; i >= 0; --i) {
        const std::string name = "E" + std::to_string(i);
        const GUID id{0xC0000000u + uint32_t(i), 1, 2, {0, 0, 0, 0, 0, 0, 0, uint8_t(i)}};
        list += name + " = \"" + name + "\"\r\n";
        sections += Section(name, "Identifier = \"" + Text(id) + "\"\r\nFileName = \"/a/" + name + ".out\"\r\n" +
                                      (types[i] == 'R' ? "PnP = \"p\"\r\n" : ""));
    }
    registrar = Start(list + sections);
    ASSERT_NE(nullptr, registrar);
    IvexEnumComponent *e = Enumerate(vexComponentObjectExpert);
    Releaser release{e};
    // A component read into the table after the enumeration began, right
    // after E0 in table order, is not one of the enumeration's.
    const std::u16string lateName = u"Late", lateFile = u"/a/late.out";
    _vexComponent2 late;
    memset(&late, 0, sizeof late);
    late.size = sizeof late;
    late.typeVersion = 3;
    late.type = vexComponentObjectExpert;
    late.name = const_cast<vexchar *>(lateName.c_str());
    late.fileName = const_cast<vexchar *>(lateFile.c_str());
    late.id = GUID{0xC0000000u, 1, 2, {0, 0, 0, 0, 0, 0, 1, 0}};
    ASSERT_EQ(S_OK, registrar->RegisterObjectExpert(&late));
    ASSERT_EQ(S_OK, registrar->ReadComponent(lateName.c_str()));
    _vexComponent2 records[8];
    uint32_t fetched = 0;
    EXPECT_EQ(S_FALSE, e->Next(8, records, &fetched));
    ASSERT_EQ(5u, fetched);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < fetched; ++i) {
        names.push_back(Narrow(records[i].name));
        EXPECT_EQ("/a/" + names.back() + ".out", Narrow(records[i].fileName));
        EXPECT_EQ(0xC0000000u + uint32_t(names.back()[1] - '0'), records[i].id.Data1);
        vexutilsFreeComponent2(&records[i]);
    }
    EXPECT_EQ((std::vector<std::string>{"E0", "E3", "E4", "E6", "E7"}), names);
}

} // namespace
