// What a start-up hands out through the exported module, read back by the
// registrar's readers, from databases laid out here: values longer than
// any fixed buffer, a module file with many experts, file names completed
// at start-up, and the dictionary loading's reference on the registrar.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "registrar_scan/scan_support.h"
#include "vexutils/vexframe.h"

namespace {

using namespace scantest;

// In a child: the module loaded, its registrar fetched; `body` runs on it
// and its result is the child's exit status.
int WithModuleRegistrar(const std::function<int(void *module, IvexRegistrar2 *)> &body) {
    // Statuses 100 to 102 mark failures before the body runs, clear of the numbers the bodies
    // below return.
    std::string path = vextest::ModuleDirectory() + "/vexutils.out";
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return 100;
    auto get = reinterpret_cast<HRESULT (*)(IvexRegistrar **)>(dlsym(module, "vexGetRegistrar"));
    IvexRegistrar *registrar = nullptr;
    if (!get || get(&registrar) != S_OK || !registrar)
        return 101;
    IvexRegistrar2 *r2 = nullptr;
    if (registrar->QueryInterface(IID_IvexRegistrar2, reinterpret_cast<void **>(&r2)) != S_OK)
        return 102;
    // QueryInterface took a reference of its own, so the first one is given back and the body runs
    // with a single reference held by this test.
    registrar->Release();
    const int rc = body(module, r2);
    r2->Release();
    return rc;
}

// The body's checks reach the parent through the exit status, so each failure needs its own
// non-zero number. A failed ASSERT here leaves this helper, not the test that called it.
void ExpectChildPasses(const std::function<int(void *, IvexRegistrar2 *)> &body) {
    int status = vextest::RunWithDeadline([&] { return WithModuleRegistrar(body); }, 20);
    ASSERT_NE(-1, status) << "hung";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status)) << "failed check " << WEXITSTATUS(status);
}

// Counts vexchar units up to the terminator; a null pointer counts as empty, so a missing string
// fails a length comparison instead of crashing.
size_t Length(const vexchar *text) {
    size_t n = 0;
    while (text && text[n])
        ++n;
    return n;
}

class ScanProbeTest : public vextest::TargetRootTest {};

TEST_F(ScanProbeTest, ValuesLongerThanAnyBufferReadBackWholeThroughEveryReader) {
    const std::string longName(300, 'N');
    // 16 characters of directory, 300 of name and 4 of extension make 320.
    const std::string longFile = "/c/zo-rt/system/" + std::string(300, 'f') + ".out";
    const std::string longText(400, 'p');
    const std::string config = "/c/" + std::string(300, 'c') + "/config3.vex";
    // The long numbers hide their meaning at the far end: CacheSize is 290 zeros followed by 7, so
    // a reader that cuts the text short gets 0 instead of 7.
    vextest::WriteFile(kDatabase,
                       "[KIV]\r\nSchemaVersion = " + std::string(290, '0') +
                           "\r\nCacheSize = " + std::string(290, '0') + "7\r\n"
                           "[KIVComponents]\r\n" + longName + " = \"" + longName + "\"\r\nDict = \"Dict\"\r\n"
                           "[" + longName + "]\r\nIdentifier = \"0A1B2C3D-1111-2222-3333-444455556666\"\r\n"
                           "FileName = \"" + longFile + "\"\r\nPnP = \"" + longText + "\"\r\n"
                           "[Dict]\r\nIdentifier = \"0A1B2C3D-1111-2222-3333-444455557777\"\r\nSchemaVersion = 1\r\n"
                           "FileName = \"" + longFile + "\"\r\nPrefix = \"" + longText + "\"\r\n");
    ExpectChildPasses([&](void *, IvexRegistrar2 *r) {
        _vexComponent2 record;
        memset(&record, 0, sizeof record);
        // The last eight bytes are the text's "3333-444455556666" in written order.
        const GUID expert = {0x0A1B2C3D, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
        if (r->GetComponent(expert, &record) != S_OK)
            return 1;
        // The lengths are compared before the record is freed, and the result is kept so that the
        // record is freed on failure too.
        const bool expertWhole = Length(record.name) == longName.size() && Length(record.fileName) == longFile.size() &&
                                 Length(record.u.resourceExpert.pnp) == longText.size();
        vexutilsFreeComponent2(&record);
        if (!expertWhole)
            return 2;
        IvexEnumComponent *e = nullptr;
        if (r->EnumComponents(vexComponentDataDictionary, &e) != S_OK)
            return 3;
        bool prefixWhole = false;
        uint32_t fetched = 0;
        // The fetched count is reset before each call, and the record is freed on each pass,
        // whether or not it is the dictionary sought.
        while (fetched = 0, e->Next(1, &record, &fetched) == S_OK) {
            if (Length(record.u.dictionary.prefix) == longText.size() && Length(record.fileName) == longFile.size())
                prefixWhole = true;
            vexutilsFreeComponent2(&record);
        }
        e->Release();
        if (!prefixWhole)
            return 4;
        // The start-up names its own configuration file; a long one set
        // afterwards reads back whole.
        const zo::kel::String wide(config.c_str());
        vexchar *path = nullptr;
        if (r->SetConfigurationPath(wide.c_str()) != S_OK || r->GetConfigurationPath(&path) != S_OK ||
            Length(path) != config.size())
            return 5;
        vexFree(path);
        // Starts at 1 because the expected version is 0; a call that left the number untouched
        // would otherwise pass.
        uint32_t number = 1;
        if (r->GetSchemaVersion(&number) != S_OK || number != 0)
            return 6;
        if (r->GetStorageServerCacheSize(&number) != S_OK || number != 7)
            return 7;
        return 0;
    });
}

// One module file with 20 experts: their joined binding classes are far
// longer than 1,023 bytes, and every expert still serves its class.
TEST_F(ScanProbeTest, EveryExpertOfABigModuleFileServesItsBindingClass) {
    // Each BINDING_CLASSES value is 38 + 3 + 38 = 79 characters, so 20 of them come to 1,580 even
    // without separators.
    std::string list = "[KIVComponents]\r\n", sections;
    char id[64], cls[64];
    for (int i = 0; i < 20; ++i) {
        snprintf(id, sizeof id, "{0A1B2C3D-1111-2222-3333-0000000000%02d}", i);
        snprintf(cls, sizeof cls, "{5B0D3C1E-7A44-4C2B-9E61-0000000000%02d}", i);
        const std::string name = "E" + std::to_string(i);
        list += name + "=" + name + "\r\n";
        sections += "[" + name + "]\r\nIdentifier=" + id + "\r\nFileName=big.out\r\nBINDING_CLASSES=" + id + ":1:" +
                    cls + "\r\n";
    }
    WriteFragment("/c/zo-rt/system/big.ver", list + sections);
    ExpectChildPasses([&](void *, IvexRegistrar2 *r) {
        IvexDynamicRegistrar *dynamic = nullptr;
        if (r->QueryInterface(IID_IvexDynamicRegistrar, reinterpret_cast<void **>(&dynamic)) != S_OK)
            return 1;
        int rc = 0;
        for (int i = 0; i < 20 && rc == 0; ++i) {
            // The two decimal digits in the text are read as hexadecimal, so the last byte is
            // built digit by digit: for i = 13 the text ends in "13", which is 1 * 16 + 3 = 19.
            GUID bindingClass = {0x5B0D3C1E, 0x7A44, 0x4C2B, {0x9E, 0x61, 0, 0, 0, 0, 0, uint8_t(i / 10 * 16 + i % 10)}};
            uint32_t count = 0;
            GUID *components = nullptr;
            if (dynamic->GetComponentsForBindingClass(vexComponentObjectExpert, bindingClass, &count, &components) !=
                    S_OK ||
                count != 1)
                rc = 10 + i;
            vexFree(components);
        }
        dynamic->Release();
        return rc;
    });
}

// A bare file name completed at start-up reaches the database file.
TEST_F(ScanProbeTest, FileNamesCompletedAtStartUpAreInTheDatabaseFile) {
    vextest::WriteFile(kDatabase, "[KIVComponents]\r\nX = \"X\"\r\n[X]\r\n"
                                  "Identifier = \"{0A1B2C3D-1111-2222-3333-444455556666}\"\r\nFileName = \"x.out\"\r\n");
    // The body is empty because fetching the registrar already runs the start-up. The parent then
    // reads the file after the child has ended, so a name completed just in memory would not pass.
    ExpectChildPasses([](void *, IvexRegistrar2 *) { return 0; });
    EXPECT_TRUE(Contains(DatabaseText(), "/c/zo-rt/system/x.out")) << DatabaseText();
}

// vexLoadDataDictionaries loads each dictionary's module and gives back
// the reference it took on the registrar.
TEST_F(ScanProbeTest, LoadDataDictionariesLoadsEachModuleAndReleasesItsReference) {
    const std::string marks = vextest::HostPath("/c/tmp/marks.txt");
    // Set before the child is started, so that the dictionary module loaded there inherits it.
    setenv("VEX_MARK_FILE", marks.c_str(), 1);
    std::ifstream in(vextest::ModuleDirectory() + "/vexmarkdict.out", std::ios::binary);
    ASSERT_TRUE(in) << "vexmarkdict.out not built";
    std::stringstream bytes;
    bytes << in.rdbuf();
    // The built module is copied into the target root, where the fragment's FileName points.
    vextest::WriteFile("/c/zo-rt/system/mark.out", bytes.str());
    WriteFragment("/c/zo-rt/system/mark.ver", "[KIVComponents]\r\nMark=Mark\r\n[Mark]\r\n"
                                              "Identifier=0A1B2C3D-1111-2222-3333-444455556666\r\n"
                                              "FileName=/c/zo-rt/system/mark.out\r\nSchemaVersion=1\r\n");
    ExpectChildPasses([](void *module, IvexRegistrar2 *r) {
        // Looked up in the module that supplied r, so both work on the same registrar.
        auto load = reinterpret_cast<HRESULT (*)()>(dlsym(module, "vexLoadDataDictionaries"));
        if (!load || load() != S_OK)
            return 1;
        // The process's own reference and this test's: no more.
        if (r->AddRef() != 3)
            return 2;
        r->Release();
        return 0;
    });
    // Read after the child has ended, so the unload line is there too. The exact text also shows
    // that the module was loaded once.
    std::ifstream text(marks);
    std::stringstream got;
    got << text.rdbuf();
    EXPECT_EQ("load mark.out\nunload mark.out\n", got.str());
}

} // namespace
