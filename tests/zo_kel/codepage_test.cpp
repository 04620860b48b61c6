// 8-bit text of the system code page, with the controller's code-page
// module (vexcodepage.out, UTF-8) and without it (Latin-1).
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/target_root.h"
#include "vexplatform/target.h"
#include "zo/kel/CodePage.h"
#include "zo/kel/Exceptions.h"
#include "zo/kel/StringBase.h"

using namespace zo::kel;
using namespace zo::kel::exception;
using zo::kel::osdep::PosixError;

namespace {

// Checks the conversions between 8-bit text and UTF-16 along two paths, chosen by the
// CodePageFunctions table passed in: without functions the Latin-1 fallback works, with them the
// module does. A conversion takes begin and end pointers for input and output and returns the
// number of elements written, while the Size functions give that number in advance. String and
// String8 take no table but use the one found at process start. That is why the fallback tests
// need a process without the module, and the last test starts a second process with it.
std::u16string Text(const String &s) { return std::u16string(s.c_str(), s.length()); }
std::string Bytes(const String8 &s) { return std::string(s.c_str(), s.length()); }

// A table without functions, which selects the Latin-1 fallback.
const CodePageFunctions kNoFunctions;

// Loads vexcodepage.out the way a module does on the controller: through
// the loader function found by name in the system symbol table.
void *LoadCodePageModule() {
    char *value = nullptr;
    SYM_TYPE type = 0;
    if (symFindByName(sysSymTbl, "VxLoadLibraryFromPath", &value, &type) != OK)
        return nullptr;
    // The symbol table hands every address out as a char pointer, so it needs a cast to the
    // function type before the call.
    VxLoadLibraryFromPathFn load = reinterpret_cast<VxLoadLibraryFromPathFn>(value);
    return load((vextest::ModuleDirectory() + "/vexcodepage.out").c_str(), 0);
}

TEST(CodePageFallbackTest, BytesBecomeUnitsOfTheSameValue) {
    const char bytes[] = "a\xE9\xFF\x01";
    char16_t out[4];
    // The end pointer stops before the literal's terminator, so four bytes are counted and not
    // five.
    ASSERT_EQ(4u, AnsiToWideSize(bytes, bytes + 4, kNoFunctions));
    ASSERT_EQ(4u, AnsiToWide(bytes, bytes + 4, "", out, out + 4, kNoFunctions));
    EXPECT_EQ(std::u16string(u"a\u00E9\u00FF\u0001"), std::u16string(out, 4));
}

TEST(CodePageFallbackTest, UnitsAboveLatin1BecomeQuestionMarks) {
    // U+0100 is the first value that no longer fits in a byte, U+00E9 one that does. The first
    // becomes '?', the second stays the byte E9.
    const char16_t units[] = u"\u00E9\u20AC\u0100x";
    char out[4];
    ASSERT_EQ(4u, WideToAnsiSize(units, units + 4, kNoFunctions));
    // The name US-ASCII is accepted but does not limit the output to 7 bits: E9 still comes out.
    ASSERT_EQ(4u, WideToAnsi(units, units + 4, "US-ASCII", out, out + 4, kNoFunctions));
    EXPECT_EQ(std::string("\xE9??x"), std::string(out, 4));
}

// The fallback takes an empty or null name, and US-ASCII in the test above. Even ISO-8859-1 is
// refused, although Latin-1 is what the fallback produces.
TEST(CodePageFallbackTest, OtherCodePageNamesAreRefused) {
    const char bytes[] = "abc";
    const char16_t units[] = u"abc";
    char16_t wide[3];
    char narrow[3];
    EXPECT_THROW(AnsiToWide(bytes, bytes + 3, "UTF-8", wide, wide + 3, kNoFunctions),
                 InvalidLocale);
    EXPECT_THROW(WideToAnsi(units, units + 3, "ISO-8859-1", narrow, narrow + 3, kNoFunctions),
                 InvalidLocale);
    EXPECT_NO_THROW(AnsiToWide(bytes, bytes + 3, nullptr, wide, wide + 3, kNoFunctions));
}

TEST(CodePageFallbackTest, FullOutputThrowsPosixErrorWithoutWritingPastIt) {
    const char bytes[] = "abcd";
    // The conversion is told of three units only; the fourth keeps its 0x5A and shows whether
    // anything was written past the end.
    char16_t out[4] = {0x5A, 0x5A, 0x5A, 0x5A};
    try {
        AnsiToWide(bytes, bytes + 4, "", out, out + 3, kNoFunctions);
        FAIL() << "no throw";
    } catch (const PosixError &e) {
        EXPECT_EQ(E2BIG, e.whatcode());
        EXPECT_EQ(42, e.getErrorCode());
    }
    EXPECT_EQ(0x5A, out[3]);
    const char16_t units[] = u"abcd";
    char narrow[2];
    EXPECT_THROW(WideToAnsi(units, units + 4, "", narrow, narrow + 2, kNoFunctions), PosixError);
}

// This test process starts without the module, so the strings use Latin-1.
TEST(CodePageFallbackTest, StringsConvertAsLatin1WithoutTheModule) {
    // Confirms the premise first: with the module present, the results below would differ.
    EXPECT_EQ(nullptr, SystemCodePageFunctions().multiByteToWideChar);
    EXPECT_EQ(nullptr, SystemCodePageFunctions().wideCharToMultiByte);
    // The UTF-8 bytes of one accented letter become two characters here, because each byte is
    // taken by itself.
    EXPECT_EQ(std::u16string(u"\u00C3\u00A9"), Text(String("\xC3\xA9")));
    EXPECT_EQ(std::u16string(u"\u00E9"), Text(String("\xE9")));
    EXPECT_EQ(std::string("?\xE9"), Bytes(String8(u"\u20AC\u00E9")));
}

// Stands in for a system function that fails: 0 is the failure result, and errno is cleared so
// that it gives no reason.
int32_t FailsWithoutErrno(uint32_t, uint32_t, const char *, int32_t, char16_t *, int32_t) {
    errno = 0;
    return 0;
}

// A system function that fails without an error number still gives an
// error that reads as a failure (not the code 0 of a PosixError for errno 0).
TEST(CodePageFailureTest, FailureWithoutErrnoStillReportsAnError) {
    CodePageFunctions failing;
    failing.multiByteToWideChar = &FailsWithoutErrno;
    const char bytes[] = "abc";
    char16_t out[3];
    try {
        AnsiToWide(bytes, bytes + 3, "", out, out + 3, failing);
        FAIL() << "no throw";
    } catch (const PosixError &e) {
        // EILSEQ takes the place of the missing error number, and its code 42 is not 0, so the
        // caller sees a failure.
        EXPECT_EQ(EILSEQ, e.whatcode());
        EXPECT_EQ(42, e.getErrorCode());
    }
    EXPECT_THROW(AnsiToWideSize(bytes, bytes + 3, failing), PosixError);
}

// Loads the module and then looks its functions up, in that order, since they cannot be found
// before the load. The tests pass this table explicitly and do not depend on the one the strings
// use. A failed ASSERT in SetUp keeps the test body from running with null functions.
class CodePageModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(nullptr, LoadCodePageModule()) << "vexcodepage.out did not load";
        functions_ = FindCodePageFunctions();
        ASSERT_NE(nullptr, functions_.multiByteToWideChar);
        ASSERT_NE(nullptr, functions_.wideCharToMultiByte);
    }
    CodePageFunctions functions_;
};

TEST_F(CodePageModuleTest, ConvertsThroughTheSystemFunctions) {
    // Characters of one, two, three and four bytes, 10 bytes in all. They make 5 units, because
    // the last one needs a surrogate pair.
    const std::string bytes = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    const std::u16string units = u"a\u00E9\u20AC\U0001F600";
    const char *b = bytes.data();
    ASSERT_EQ(units.size(), AnsiToWideSize(b, b + bytes.size(), functions_));
    char16_t wide[8];
    size_t n = AnsiToWide(b, b + bytes.size(), "", wide, wide + 8, functions_);
    EXPECT_EQ(units, std::u16string(wide, n));

    const char16_t *u = units.data();
    ASSERT_EQ(bytes.size(), WideToAnsiSize(u, u + units.size(), functions_));
    char narrow[16];
    n = WideToAnsi(u, u + units.size(), "", narrow, narrow + 16, functions_);
    EXPECT_EQ(bytes, std::string(narrow, n));
}

TEST_F(CodePageModuleTest, CodePageNameDoesNotMatterWithTheSystemFunctions) {
    const char bytes[] = "\xC3\xA9";
    char16_t wide[2];
    // UTF-8 is a name the fallback refuses; with the system functions it is accepted.
    EXPECT_EQ(1u, AnsiToWide(bytes, bytes + 2, "UTF-8", wide, wide + 2, functions_));
    EXPECT_EQ(0xE9, wide[0]);
}

TEST_F(CodePageModuleTest, FullOutputThrowsPosixErrorWithoutWritingPastIt) {
    // Six bytes make three units, but the output range ends after two.
    const char bytes[] = "\xC3\xA9\xC3\xA9\xC3\xA9";
    char16_t out[3] = {0x5A, 0x5A, 0x5A};
    EXPECT_THROW(AnsiToWide(bytes, bytes + 6, "", out, out + 2, functions_), PosixError);
    EXPECT_EQ(0x5A, out[2]);
    // One unit that needs three bytes, with room for two.
    const char16_t units[] = u"\u20AC";
    char narrow[3] = {0x5A, 0x5A, 0x5A};
    EXPECT_THROW(WideToAnsi(units, units + 1, "", narrow, narrow + 2, functions_), PosixError);
    EXPECT_EQ(0x5A, narrow[2]);
}

// A result of 0 from a system function means failure, so empty input has to be dealt with before
// the call; otherwise it would end in an exception.
TEST_F(CodePageModuleTest, EmptyInputConvertsToNothingWithoutCallingTheModule) {
    char16_t wide[1] = {0x5A};
    const char *empty = "";
    EXPECT_EQ(0u, AnsiToWideSize(empty, empty, functions_));
    EXPECT_EQ(0u, AnsiToWide(empty, empty, "", wide, wide + 1, functions_));
    EXPECT_EQ(0x5A, wide[0]);
}

// The module's own rules: malformed UTF-8 becomes U+FFFD (flags 0), or
// fails on request; a failed call reports errno.
TEST_F(CodePageModuleTest, ModuleReplacesMalformedInputAndReportsFailures) {
    char16_t out[4];
    // The literal is split because "\xC0a" would be read as one longer hexadecimal escape. The bad
    // byte becomes one U+FFFD and the letter follows, two units in all.
    EXPECT_EQ(2, functions_.multiByteToWideChar(0, 0, "\xC0" "a", 2, out, 4));
    EXPECT_EQ(0xFFFD, out[0]);
    // Cleared first, so that EILSEQ below can only come from this call.
    errno = 0;
    EXPECT_EQ(0, functions_.multiByteToWideChar(0, 0x8, "\xC0", 1, out, 4));
    EXPECT_EQ(EILSEQ, errno);
    EXPECT_EQ(0, functions_.multiByteToWideChar(1252, 0, "a", 1, out, 4));
    EXPECT_EQ(EINVAL, errno);
    char narrow[8];
    const char16_t lone[] = {0xD800, u'a'};
    // A surrogate without its partner becomes the three bytes of U+FFFD; with the letter that
    // makes 4.
    EXPECT_EQ(4, functions_.wideCharToMultiByte(0, 0, lone, 2, narrow, 8, nullptr, nullptr));
    EXPECT_EQ(std::string("\xEF\xBF\xBD" "a"), std::string(narrow, 4));
    // A length of -1 means that the input ends at its terminator, which is converted and counted
    // too: 2 letters and 1.
    EXPECT_EQ(3, functions_.multiByteToWideChar(0, 0, "ab", -1, out, 4)); // with terminator
}

// The run-time symbol loader looks the functions up at module start, so the
// module has to be there before this process starts: the test runs itself
// again with the module preloaded.
TEST(CodePageSystemTest, StringsUseTheModuleFoundAtModuleStart) {
    const char *child = getenv("VEX_CODEPAGE_CHILD");
    // This branch runs only in the second process. Its return matters: without it that process
    // would fork yet another one.
    if (child && strcmp(child, "1") == 0) {
        ASSERT_NE(nullptr, SystemCodePageFunctions().multiByteToWideChar);
        ASSERT_NE(nullptr, SystemCodePageFunctions().wideCharToMultiByte);
        EXPECT_EQ(std::u16string(u"\u00E9\u20AC"), Text(String("\xC3\xA9\xE2\x82\xAC")));
        EXPECT_EQ(std::string("\xE2\x82\xAC"), Bytes(String8(u"\u20AC")));
        EXPECT_EQ(std::u16string(u"plain"), Text(String("plain")));
        return;
    }
    std::string module = vextest::ModuleDirectory() + "/vexcodepage.out";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The preload takes effect when the program is started anew, so the variable has to be set
        // before execl.
        setenv("LD_PRELOAD", module.c_str(), 1);
        setenv("VEX_CODEPAGE_CHILD", "1", 1);
        // The preloaded module comes before a sanitizer runtime.
        std::string asan = "verify_asan_link_order=0";
        if (const char *old = getenv("ASAN_OPTIONS"))
            asan = std::string(old) + ":" + asan;
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
        // Starts this same test program again, with a filter that names this test alone.
        execl("/proc/self/exe", "test_zo_kel",
              "--gtest_filter=CodePageSystemTest.StringsUseTheModuleFoundAtModuleStart",
              static_cast<char *>(nullptr));
        // Reached only if execl fails. _exit leaves without running the exit handlers copied from
        // the parent, and 127 fails the parent's check below.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    // A child ended by a signal has no exit status, so this has to hold before the status is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the run with the module preloaded failed";
}

} // namespace
