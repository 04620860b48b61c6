// Reading the listed components into the table at start-up, the binding
// classes of experts, and expert registration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registrar_read/registrar_read_support.h"
#include "source/Common/vexBindingClasses.h"
#include "vexutils/vexguid.h"
#include "vexutils/vexregistrar.h"
#include "zo/kel/StringBase.h"

namespace {

using namespace readtest;

class ComponentReadingTest : public vextest::TargetRootTest {};

TEST_F(ComponentReadingTest, SectionKeysDecideTheType) {
    struct Case {
        const char *what;
        std::string lines;
        int32_t type, typeVersion;
    } cases[] = {
        {"schema version and PnP", "SchemaVersion = 3\r\nPnP = \"p\"\r\n", vexComponentDataDictionary, 2},
        {"PnP only", "PnP = \"p\"\r\n", vexComponentResourceExpert, 3},
        {"neither", "Other = 1\r\n", vexComponentObjectExpert, 3},
        // Keys are found whatever their letter case, as look-ups find them.
        {"pnp in lower case", "pnp = \"p\"\r\n", vexComponentResourceExpert, 3},
        {"schema version in upper case", "SCHEMAVERSION = 3\r\n", vexComponentDataDictionary, 2},
    };
    for (const Case &c : cases) {
        std::string db = "[KIVComponents]\r\nX = \"X\"\r\n" +
                         Section("X", "Identifier = \"" + Bare(kA) + "\"\r\nFileName = \"/a/x.out\"\r\n" + c.lines);
        CvexLinuxRegistrar *r = Start(db);
        Releaser release{static_cast<IvexRegistrar2 *>(r)};
        Got got(r, kA);
        ASSERT_EQ(S_OK, got.hr) << c.what;
        EXPECT_EQ(c.type, got.record.type) << c.what;
        EXPECT_EQ(c.typeVersion, got.record.typeVersion) << c.what;
        EXPECT_EQ(sizeof(_vexComponent2), got.record.size) << c.what;
        EXPECT_EQ("X", Narrow(got.record.name)) << c.what;
    }
}

// Every listed name is read under its own text: plain letters, letters
// beyond ASCII (through the code page, as the public read converts them),
// and a name of 1,023 bytes; a name of 1,024 bytes or more is passed over.
TEST_F(ComponentReadingTest, ListedNamesAreReadUnderTheirOwnTexts) {
    const std::string longest(1023, 'L'), tooLong(1024, 'T');
    struct Listed {
        std::string name;
        GUID id;
        bool read;
    } listed[] = {{"Plain", kA, true}, {"Vanne\xc3\xa9", kB, true}, {longest, kC, true}, {tooLong, kD, false}};
    std::string list = "[KIVComponents]\r\n", sections;
    for (const Listed &l : listed) {
        list += l.name + " = \"" + l.name + "\"\r\n";
        sections += Section(l.name, "Identifier = \"" + Bare(l.id) + "\"\r\nFileName = \"/a/x.out\"\r\n");
    }
    CvexLinuxRegistrar *r = Start(list + sections);
    Releaser release{static_cast<IvexRegistrar2 *>(r)};
    for (const Listed &l : listed) {
        SCOPED_TRACE(l.name.substr(0, 16));
        Got got(r, l.id);
        ASSERT_EQ(l.read ? S_OK : E_INVALIDARG, got.hr);
        if (l.read) {
            EXPECT_EQ(std::u16string(zo::kel::String(l.name.c_str()).c_str()), std::u16string(got.record.name));
        }
    }
}

TEST_F(ComponentReadingTest, DictionaryNumbersAndTexts) {
    struct Case {
        std::string lastLine;
        uint32_t last;
    } cases[] = {{"", 0xFFFFFFFFu}, {"LastInstalledSchemaVersion = \"\"\r\n", 0xFFFFFFFFu},
                 {"LastInstalledSchemaVersion = 4\r\n", 4}};
    for (const Case &c : cases) {
        std::string db = "[KIVComponents]\r\nDict = \"Dict\"\r\n" +
                         Section("Dict", "Identifier = \"" + Text(kB) +
                                             "\"\r\nFileName = \"dict.out\"\r\nPrefix = \"dp\"\r\n"
                                             "SchemaVersion = 9\r\nFragmentRegistered = 1\r\n" + c.lastLine);
        CvexLinuxRegistrar *r = Start(db);
        Releaser release{static_cast<IvexRegistrar2 *>(r)};
        Got got(r, kB);
        ASSERT_EQ(S_OK, got.hr);
        // A dictionary's bare file name is kept as it stands.
        EXPECT_EQ("dict.out", Narrow(got.record.fileName));
        EXPECT_EQ("dp", Narrow(got.record.u.dictionary.prefix));
        EXPECT_EQ(9u, got.record.u.dictionary.schemaVersion);
        EXPECT_EQ(1u, got.record.u.dictionary.fragmentRegistered);
        EXPECT_EQ(c.last, got.record.u.dictionary.lastInstalledSchemaVersion) << c.lastLine;
    }
}

TEST_F(ComponentReadingTest, IdentifierWithOrWithoutBracesAndMissingSection) {
    std::string db = "[KIVComponents]\r\nP = \"P\"\r\nQ = \"Q\"\r\nGone = \"Gone\"\r\n" +
                     Section("P", "Identifier = \"" + Text(kA) + "\"\r\nFileName = \"/a/p.out\"\r\n") +
                     Section("Q", "Identifier = \"" + Bare(kB) + "\"\r\nFileName = \"/a/q.out\"\r\n");
    CvexLinuxRegistrar *r = Start(db);
    Releaser release{static_cast<IvexRegistrar2 *>(r)};
    EXPECT_EQ(S_OK, Got(r, kA).hr);
    EXPECT_EQ(S_OK, Got(r, kB).hr);
    // A listed name without a section: an object expert with no identifier
    // and no file.
    Got gone(r, GUID{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}});
    ASSERT_EQ(S_OK, gone.hr);
    EXPECT_EQ(vexComponentObjectExpert, gone.record.type);
    EXPECT_EQ(nullptr, gone.record.fileName);
}

TEST_F(ComponentReadingTest, ExpertBareFileNameIsCompletedAndWrittenBack) {
    std::string db = "[KIVComponents]\r\nE = \"E\"\r\nR = \"R\"\r\n" +
                     Section("E", "Identifier = \"" + Text(kA) + "\"\r\nFileName = \"exp.out\"\r\n") +
                     Section("R", "Identifier = \"" + Text(kB) + "\"\r\nFileName = \"sub\\res.out\"\r\nPnP = \"x\"\r\n");
    {
        CvexLinuxRegistrar *r = Start(db);
        Releaser release{static_cast<IvexRegistrar2 *>(r)};
        Got e(r, kA);
        EXPECT_EQ("/c/zo-rt/system/exp.out", Narrow(e.record.fileName));
        // A name with a backslash is not bare.
        Got res(r, kB);
        EXPECT_EQ("sub\\res.out", Narrow(res.record.fileName));
        EXPECT_EQ("x", Narrow(res.record.u.resourceExpert.pnp));
    }
    std::string saved = vextest::ReadFile(kDatabase);
    EXPECT_NE(std::string::npos, saved.find("FileName = \"/c/zo-rt/system/exp.out\"")) << saved;
}

// The A/B/C/D example: A lists B and C, D lists B; all in one file.
std::string OneFileOfTwoExperts(const char *typeLine) {
    return "[KIVComponents]\r\nA = \"A\"\r\nD = \"D\"\r\n" +
           Section("A", "Identifier = \"" + Text(kA) + "\"\r\nFileName = \"/c/zo-rt/system/exp.out\"\r\n" +
                            typeLine + "BINDING_CLASSES = \"" + Text(kA) + ":2:" + Text(kB) + ":" + Text(kC) +
                            "\"\r\n") +
           Section("D", "Identifier = \"" + Text(kD) + "\"\r\nFileName = \"/other/EXP.OUT\"\r\n" + typeLine +
                            "BINDING_CLASSES = \"" + Bare(kD) + ":1:" + Bare(kB) + ":\"\r\n");
}

std::vector<GUID> Serving(IvexDynamicRegistrar *dynamic, int32_t type, const GUID &bindingClass, HRESULT *hr) {
    uint32_t count = 99;
    GUID *components = reinterpret_cast<GUID *>(&count);
    *hr = dynamic->GetComponentsForBindingClass(_vexComponentType(type), bindingClass, &count, &components);
    std::vector<GUID> out;
    if (*hr == S_OK)
        out.assign(components, components + count);
    else {
        EXPECT_EQ(0u, count);
        EXPECT_EQ(nullptr, components);
    }
    vexFree(*hr == S_OK ? components : nullptr);
    return out;
}

TEST_F(ComponentReadingTest, ExpertsOfOneFileGetOnlyTheirOwnClasses) {
    struct Case {
        const char *typeLine;
        int32_t type, otherType;
    } cases[] = {{"", vexComponentObjectExpert, vexComponentResourceExpert},
                 {"PnP = \"p\"\r\n", vexComponentResourceExpert, vexComponentObjectExpert}};
    for (const Case &c : cases) {
        CvexLinuxRegistrar *r = Start(OneFileOfTwoExperts(c.typeLine));
        Releaser release{static_cast<IvexRegistrar2 *>(r)};
        IvexDynamicRegistrar *dynamic = nullptr;
        ASSERT_EQ(S_OK, r->QueryInterface(IID_IvexDynamicRegistrar, reinterpret_cast<void **>(&dynamic)));
        Releaser releaseDynamic{dynamic};
        HRESULT hr;
        std::vector<GUID> b = Serving(dynamic, c.type, kB, &hr);
        ASSERT_EQ(S_OK, hr);
        ASSERT_EQ(2u, b.size());
        // Components are read in list order: A, then D.
        EXPECT_TRUE(vex::GuidsEqual(kA, b[0]));
        EXPECT_TRUE(vex::GuidsEqual(kD, b[1]));
        std::vector<GUID> cc = Serving(dynamic, c.type, kC, &hr);
        ASSERT_EQ(1u, cc.size());
        EXPECT_TRUE(vex::GuidsEqual(kA, cc[0]));
        Serving(dynamic, c.type, kD, &hr);
        EXPECT_EQ(VEX_E_NO_COMPONENT_FOR_BINDING_CLASS, hr);
        Serving(dynamic, c.otherType, kB, &hr);
        EXPECT_EQ(VEX_E_NO_COMPONENT_FOR_BINDING_CLASS, hr);
        Serving(dynamic, vexComponentDataDictionary, kB, &hr);
        EXPECT_EQ(VEX_E_TYPE_HAS_NO_BINDING_CLASSES, hr);
    }
}

// The binding classes the start-up gives an expert are those of the text
// vexGetStringResource reads for its file, also where the registrar's own
// reading of the database differs from it (single quotes, which the
// registrar strips and the string resource keeps; a numbered line of its
// own quotes), and at a start that finds the database unchanged.
TEST_F(ComponentReadingTest, StartUpClassesAreThoseOfTheStringResource) {
    const std::string a = Text(kA), b = Text(kB);
    const std::string plainFile = "FileName = \"/c/zo-rt/system/exp.out\"\r\n";
    const std::string otherFile = "/c/zo-rt/system/vanne\xc3\xa9.out";
    struct Case {
        const char *what;
        std::string lines;
        std::string file = "/c/zo-rt/system/exp.out"; // the FileName the lines give
    } cases[] = {
        {"double quotes", plainFile + "BINDING_CLASSES = \"" + a + ":1:" + b + "\"\r\n"},
        {"a file name beyond ASCII",
         "FileName = \"" + otherFile + "\"\r\nBINDING_CLASSES = \"" + a + ":1:" + b + "\"\r\n", otherFile},
        {"single quotes", plainFile + "BINDING_CLASSES = '" + a + ":1:" + b + "'\r\n"},
        {"file name in single quotes",
         "FileName = '/c/zo-rt/system/exp.out'\r\nBINDING_CLASSES = \"" + a + ":1:" + b + "\"\r\n"},
        {"numbered lines", plainFile + "BINDING_CLASSES Line1 = " + a + ":1:\r\nBINDING_CLASSES Line2 = " + b + "\r\n"},
        {"numbered line in single quotes",
         plainFile + "BINDING_CLASSES Line1 = \"" + a + ":1:\"\r\nBINDING_CLASSES Line2 = '" + b + "'\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The first start stores its settings; the second finds the
        // database as it left it.
        Start("[KIVComponents]\r\nA = \"A\"\r\n" + Section("A", "Identifier = \"" + a + "\"\r\n" + c.lines))
            ->Release();
        CvexLinuxRegistrar *r = Start("");
        Releaser release{static_cast<IvexRegistrar2 *>(r)};
        IvexDynamicRegistrar *dynamic = nullptr;
        ASSERT_EQ(S_OK, r->QueryInterface(IID_IvexDynamicRegistrar, reinterpret_cast<void **>(&dynamic)));
        Releaser releaseDynamic{dynamic};

        char *text = nullptr;
        zo::kel::Vector<GUID> expected;
        if (vexGetStringResource(":", zo::kel::String(c.file.c_str()).c_str(), u"BINDING_CLASSES", &text, 4096) ==
            S_OK) {
            CvexBindingClasses(zo::kel::String(text)).Find(kA, expected);
            vexFree(text);
        }
        bool servesB = false;
        for (const GUID &g : expected)
            servesB = servesB || vex::GuidsEqual(g, kB);
        HRESULT hr;
        // Texts in double quotes serve the class, whatever the file's name.
        if (c.lines.find("FileName = \"") != std::string::npos &&
            c.lines.find("BINDING_CLASSES = \"") != std::string::npos) {
            EXPECT_TRUE(servesB);
        }
        const std::vector<GUID> serving = Serving(dynamic, vexComponentObjectExpert, kB, &hr);
        EXPECT_EQ(servesB ? 1u : 0u, serving.size());
        if (!serving.empty()) {
            EXPECT_TRUE(vex::GuidsEqual(kA, serving[0]));
        }
    }
}

TEST_F(ComponentReadingTest, RegisterResourceExpertWritesItsSectionAndUpdatesTheTable) {
    CvexLinuxRegistrar *r = Start(OneFileOfTwoExperts("PnP = \"old\"\r\n"));
    {
        Releaser release{static_cast<IvexRegistrar2 *>(r)};
        // A's file as the cache knows it; a subdirectory of the system
        // directory is written as the file name part only.
        _vexComponent2 record = {};
        record.size = sizeof record;
        record.type = vexComponentResourceExpert;
        record.id = kA;
        record.name = const_cast<vexchar *>(u"A");
        record.fileName = const_cast<vexchar *>(u"/c/zo-rt/system/exp.out");
        record.u.resourceExpert.pnp = const_cast<vexchar *>(u"new");
        EXPECT_EQ(S_OK, r->RegisterComponent(&record));
        Got a(r, kA);
        EXPECT_EQ("exp.out", Narrow(a.record.fileName));
        EXPECT_EQ("new", Narrow(a.record.u.resourceExpert.pnp));

        // Not in the table: written to the database, not added.
        const GUID kE = {0xE0000000, 1, 2, {0, 0, 0, 0, 0, 0, 0, 0x0E}};
        record.id = kE;
        record.name = const_cast<vexchar *>(u"E");
        record.fileName = const_cast<vexchar *>(u"/c/zo-rt/system/sub/e.out");
        EXPECT_EQ(S_OK, r->RegisterComponent(&record));
        EXPECT_EQ(E_INVALIDARG, Got(r, kE).hr);

        EXPECT_EQ(E_POINTER, r->RegisterComponent(nullptr));
        record.fileName = nullptr;
        EXPECT_EQ(E_POINTER, r->RegisterComponent(&record));
    }
    std::string saved = vextest::ReadFile(kDatabase);
    for (const std::string &line : std::vector<std::string>{
             "A = \"A\"", "E = \"E\"", "Identifier = \"" + Text(kA) + "\"", std::string("FileName = \"exp.out\""),
          std::string("PnP = \"new\""), "BINDING_CLASSES = \"" + Text(kA) + ":2:" + Text(kB) + ":" + Text(kC) + "\"",
          std::string("FileName = \"e.out\"")})
        EXPECT_NE(std::string::npos, saved.find(line)) << line << "\n" << saved;
    // E's file was never read for binding classes: no value written for it.
    EXPECT_EQ(std::string::npos, saved.find("BINDING_CLASSES = \"" + Text(GUID{0xE0000000, 1, 2, {0, 0, 0, 0, 0, 0, 0, 0x0E}})));

    // The next start-up reads E back in the system directory, losing "sub".
    CvexLinuxRegistrar *again = Start("");
    Releaser release{static_cast<IvexRegistrar2 *>(again)};
    Got e(again, GUID{0xE0000000, 1, 2, {0, 0, 0, 0, 0, 0, 0, 0x0E}});
    ASSERT_EQ(S_OK, e.hr);
    EXPECT_EQ("/c/zo-rt/system/e.out", Narrow(e.record.fileName));
}

TEST_F(ComponentReadingTest, RegisteringAsResourceExpertLeavesAnObjectExpertsNumbers) {
    std::string db = "[KIVComponents]\r\nO = \"O\"\r\n" +
                     Section("O", "Identifier = \"" + Text(kA) + "\"\r\nFileName = \"/a/o.out\"\r\n");
    CvexLinuxRegistrar *r = Start(db);
    Releaser release{static_cast<IvexRegistrar2 *>(r)};
    _vexComponent2 record = {};
    record.type = vexComponentResourceExpert;
    record.id = kA;
    record.name = const_cast<vexchar *>(u"O");
    record.fileName = const_cast<vexchar *>(u"/a/o.out");
    record.u.resourceExpert.pnp = const_cast<vexchar *>(u"pnp");
    EXPECT_EQ(S_OK, r->RegisterComponent(&record));
    Got o(r, kA);
    EXPECT_EQ(vexComponentObjectExpert, o.record.type);
    EXPECT_EQ(0u, o.record.u.expert.expertValue1);
}

} // namespace
