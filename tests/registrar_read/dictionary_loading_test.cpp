// Loading the data dictionaries: every module loaded and really unloaded
// again (its destructors run), in the registrar's order; modules that do
// not load and records without a file are skipped.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "registrar_read/registrar_read_support.h"

namespace {

using namespace readtest;

std::string Dictionary(const std::string &name, const GUID &id, const std::string &file) {
    std::string lines = "Identifier = \"" + Bare(id) + "\"\r\nSchemaVersion = 1\r\n";
    if (!file.empty())
        lines += "FileName = \"" + file + "\"\r\n";
    return Section(name, lines);
}

class DictionaryLoadingTest : public vextest::TargetRootTest {
protected:
    void CopyModule(const std::string &module, const std::string &target) {
        std::ifstream in(vextest::ModuleDirectory() + "/" + module, std::ios::binary);
        ASSERT_TRUE(in) << module << " not built";
        std::stringstream bytes;
        bytes << in.rdbuf();
        vextest::WriteFile(target, bytes.str());
    }
    std::string Marks() {
        std::ifstream in(markFile);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string markFile;
};

TEST_F(DictionaryLoadingTest, LoadsAndUnloadsEachInOrderAndSkipsFailures) {
    markFile = vextest::HostPath("/c/tmp/marks.txt");
    setenv("VEX_MARK_FILE", markFile.c_str(), 1);
    CopyModule("vexmarkdict.out", "/c/zo-rt/system/mark1.out");
    CopyModule("vexmarkdict.out", "/c/zo-rt/system/mark2.out");
    CopyModule("vexdemodict.out", "/c/zo-rt/system/vexdemodict.out");
    vextest::WriteFile("/c/zo-rt/system/broken.out", "not a module");
    // GUID order: kA, kB, kC, kD.
    std::string db = "[KIVComponents]\r\nM2 = \"M2\"\r\nBroken = \"Broken\"\r\nM1 = \"M1\"\r\nDemo = \"Demo\"\r\n"
                     "NoFile = \"NoFile\"\r\n" +
                     Dictionary("M2", kD, "/c/zo-rt/system/mark2.out") +
                     Dictionary("Broken", kB, "/c/zo-rt/system/broken.out") +
                     Dictionary("M1", kA, "/c/zo-rt/system/mark1.out") +
                     Dictionary("Demo", kC, "/c/zo-rt/system/vexdemodict.out") +
                     Dictionary("NoFile", GUID{0xE0000000, 1, 2, {0, 0, 0, 0, 0, 0, 0, 0x0E}}, "");
    CvexLinuxRegistrar *r = Start(db);
    Releaser release{static_cast<IvexRegistrar2 *>(r)};
    EXPECT_EQ(S_OK, vexLoadDataDictionaries2(r));
    // Each module's destructor ran before the next module was loaded.
    EXPECT_EQ("load mark1.out\nunload mark1.out\nload mark2.out\nunload mark2.out\n", Marks());
    EXPECT_EQ(E_POINTER, vexLoadDataDictionaries2(nullptr));
}

// A registrar whose enumeration fails, or has nothing to deliver.
class FixedRegistrar : public CvexLinuxRegistrar {
public:
    FixedRegistrar() : CvexLinuxRegistrar(zo::kel::String(u"/c/zo-rt/system/vex.ver"), zo::kel::String(u"/c/zo-rt/system")) {}
    HRESULT EnumComponents(_vexComponentType type, IvexEnumComponent **enumerator) override {
        if (fail)
            return E_ACCESSDENIED;
        return CvexLinuxRegistrar::EnumComponents(type, enumerator);
    }
    bool fail = false;
};

TEST_F(DictionaryLoadingTest, ResultIsThatOfTheEnumeration) {
    FixedRegistrar *r = new FixedRegistrar;
    r->AddRef();
    Releaser release{static_cast<IvexRegistrar2 *>(r)};
    // Only the built-in dictionary, whose module this target lacks.
    EXPECT_EQ(S_OK, vexLoadDataDictionaries2(r));
    r->fail = true;
    EXPECT_EQ(E_ACCESSDENIED, vexLoadDataDictionaries2(r));
}

} // namespace
