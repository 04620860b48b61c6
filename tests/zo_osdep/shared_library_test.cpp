// Loading and unloading modules through the loader functions of the system
// symbol table, with the demonstration dictionary module.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "osdep_support.h"
#include "support/target_root.h"
#include "vexplatform/simulator.h"
#include "zo/kel/osdep/SharedLibrary.h"

using namespace zo::kel;
using namespace zo::kel::osdep;
using osdeptest::CatchPosixError;
using osdeptest::N;
using osdeptest::W;

namespace {

// The fixture copies a built module into the target's system directory, and the tests then load,
// query and unload it through SharedLibrary. They check two states side by side: what the object
// reports through isLoaded, and what the platform's module list holds. NullSymbol hides a loader
// function for the length of a scope to reach the error paths. The symbol table is shared by the
// whole process, so such an entry must be gone before the real loader is needed again.
typedef int32_t (*LookupFn)(const char *);
typedef const char *(*NameFn)(void);

class SharedLibraryTest : public vextest::TargetRootTest {
protected:
    void SetUp() override {
        vextest::TargetRootTest::SetUp();
        std::ifstream in(vextest::ModuleDirectory() + "/vexdemodict.out", std::ios::binary);
        // A fatal failure in SetUp keeps the test body from running, so a missing build product is
        // reported once, by name.
        ASSERT_TRUE(in) << "vexdemodict.out not built";
        std::stringstream bytes;
        bytes << in.rdbuf();
        vextest::WriteFile("/c/zo-rt/system/vexdemodict.out", bytes.str());
    }
    // Asks the platform and not the SharedLibrary object, so a test can notice when the two
    // disagree.
    static bool ModuleMapped() { return moduleFindByName("vexdemodict.out") != nullptr; }
};

// A loader-symbol entry with a null value shadows the real one while it
// lives (symAdd entries are found first).
struct NullSymbol {
    explicit NullSymbol(const char *n) : name(n) { symAdd(sysSymTbl, name, nullptr, SYM_TEXT | SYM_GLOBAL, 0); }
    ~NullSymbol() { symRemove(sysSymTbl, name, SYM_TEXT | SYM_GLOBAL); }
    // Only the pointer is kept, and the destructor needs it to remove the entry, so the text must
    // outlive the object. String literals do.
    const char *name;
};

// Only the last path component is searched for a dot: "/c/zo.rt/missingdict" still gets ".out"
// although a directory has one. An empty name stays empty.
TEST_F(SharedLibraryTest, AppendsOutWhenFileNameHasNoDot) {
    struct Case {
        const char *path, *name;
    } cases[] = {
        {"/c/zo-rt/system/missingdict", "/c/zo-rt/system/missingdict.out"},
        {"/c/zo-rt/system/missingdict.so", "/c/zo-rt/system/missingdict.so"},
        {"/c/zo.rt/missingdict", "/c/zo.rt/missingdict.out"},
        {"missingdict", "missingdict.out"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SharedLibrary library(W(c.path), true);
        EXPECT_EQ(c.name, N(library.name())) << c.path;
        EXPECT_FALSE(library.isLoaded()) << c.path;
    }
}

TEST_F(SharedLibraryTest, LoadsModuleAndFindsItsFunctions) {
    SharedLibrary library(u"/c/zo-rt/system/vexdemodict", true);
    ASSERT_TRUE(library.isLoaded());
    EXPECT_EQ("/c/zo-rt/system/vexdemodict.out", N(library.name()));
    EXPECT_TRUE(ModuleMapped());

    // The pointer comes back untyped, so LookupFn must match the signature of the function in the
    // module.
    LookupFn lookup = reinterpret_cast<LookupFn>(library.getFunctionPointer("vexDemoDictLookup"));
    ASSERT_NE(nullptr, lookup);
    EXPECT_EQ(0x00010003, lookup("serialnumber"));
    EXPECT_EQ(-1, lookup("nothing"));
    NameFn name = reinterpret_cast<NameFn>(library.getFunctionPointer(String(u"vexDemoDictName")));
    ASSERT_NE(nullptr, name);
    EXPECT_STREQ("VEX demonstration dictionary", name());
}

TEST_F(SharedLibraryTest, UnloadRemovesModuleAndItsSymbols) {
    SharedLibrary library(u"/c/zo-rt/system/vexdemodict.out", false);
    ASSERT_TRUE(library.isLoaded());
    library.unload();
    EXPECT_FALSE(library.isLoaded());
    EXPECT_FALSE(ModuleMapped());
    // With true as the second argument a missing symbol gives null. Without it the same lookup
    // throws.
    EXPECT_EQ(nullptr, library.getFunctionPointer("vexDemoDictLookup", true));

    PosixError e = CatchPosixError([&] { library.getFunctionPointer("vexDemoDictLookup"); });
    EXPECT_STREQ("SharedLibrary::getFunctionPointer failed", e.what());
    // The error carries no system error code, so the text is what identifies it.
    EXPECT_EQ(0, e.whatcode());
    EXPECT_EQ(0, e.getErrorCode());

    library.unload(); // not loaded: nothing to do
    library.load();
    EXPECT_TRUE(library.isLoaded());
    // The object was built with false, so its destructor would leave the module mapped without
    // this call.
    library.unload();
}

TEST_F(SharedLibraryTest, DestructionUnloadsOnlyWhenAsked) {
    { SharedLibrary library(u"/c/zo-rt/system/vexdemodict", true); }
    EXPECT_FALSE(ModuleMapped());

    // Declared outside the block so that it outlives the library object. It is compared with null
    // but not called.
    void *function = nullptr;
    {
        SharedLibrary library(u"/c/zo-rt/system/vexdemodict", false);
        ASSERT_TRUE(library.isLoaded());
        function = library.getFunctionPointer("vexDemoDictLookup");
    }
    EXPECT_TRUE(ModuleMapped());
    EXPECT_NE(nullptr, function);
}

// The constructor has already loaded the module. If load() took a second reference, the single
// unload() would leave the module mapped.
TEST_F(SharedLibraryTest, LoadingTwiceTakesOneReference) {
    SharedLibrary library(u"/c/zo-rt/system/vexdemodict", false);
    library.load();
    library.unload();
    EXPECT_FALSE(ModuleMapped());
}

TEST_F(SharedLibraryTest, MissingModuleLeavesObjectNotLoaded) {
    SharedLibrary library(u"/c/zo-rt/system/nosuchdict", true);
    EXPECT_FALSE(library.isLoaded());
    library.unload();
}

TEST_F(SharedLibraryTest, NullLoaderSymbolsThrowWithTheirTexts) {
    {
        NullSymbol loader("VxLoadLibraryFromPath");
        // The exception leaves the constructor, so no object exists and no destructor runs.
        PosixError e = CatchPosixError([] { SharedLibrary library(u"/c/zo-rt/system/vexdemodict", true); });
        EXPECT_STREQ("SharedLibrary::load loaded symbol OK but value was NULL", e.what());
        EXPECT_EQ(0, e.whatcode());
        EXPECT_STREQ("zo/kel/osdep/SharedLibrary", e.file);
    }
    SharedLibrary library(u"/c/zo-rt/system/vexdemodict", true);
    ASSERT_TRUE(library.isLoaded());
    {
        // Declared before `other`, hence destroyed after it: the destructor of `other` runs while
        // the unloader is still null.
        NullSymbol unloader("VxFreeLibrary");
        PosixError e = CatchPosixError([&] { library.unload(); });
        EXPECT_STREQ("SharedLibrary::unload loaded symbol OK but value was NULL", e.what());
        // A failed unload must leave the object loaded, so that the call after this block can try
        // again with the real unloader.
        EXPECT_TRUE(library.isLoaded());
        // The destructor of a module whose unloader is missing must not
        // throw out of the destructor.
        SharedLibrary other(u"/c/zo-rt/system/vexdemodict", true);
    }
    library.unload();
    EXPECT_FALSE(library.isLoaded());
}

} // namespace
