// Trace configuration: the trace flags of vextrace.txt, the console trace
// they gate, the tracer options of vediag.ini, the log directory and the
// tracer symbol aliases.
//
// The trace flags are read once per process, so every test of them runs in
// a fresh child process and reports back through a pipe.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ini/IniEngine.h"
#include "trace/trace_fixture.h"
#include "trace/veTraceConfig.h"
#include "trace/veTracer.h"
#include "trace/vexConsoleTrace.h"
#include "vexplatform/simulator.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using tracetest::kLogDirectory;
using tracetest::Lines;

// Both names are target paths. WriteFile takes them as they stand, but a host call such as unlink
// needs HostPath first, because the root lies in a different host folder for every test.
const char kTraceFlagsFile[] = "/c/zo-rt/system/vextrace.txt";
const char kOptionsFile[] = "/c/zo-rt/system/vediag.ini";

// Runs `body` in a child process and returns what it wrote to the pipe;
// fails the test unless the child exits with 0.
std::string InChild(const std::function<std::string()> &body) {
    // The pipe carries one string from the child to the parent. Checks made inside the child would
    // not count in the parent's test result, so the bodies return text and the parent compares it.
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return std::string();
    }
    // RunInChild returns the wait status, so the child has ended before the parent reads anything.
    // The result therefore has to fit in the pipe's own buffer: a larger one would block the
    // child's write while the parent is still waiting for it.
    int status = vextest::RunInChild([&]() {
        close(fds[0]);
        std::string result = body();
        size_t done = 0;
        // A write may take only part of the bytes, so the loop goes on from where the last one
        // stopped. A failed write ends the child with 3, which the status check in the parent
        // reports.
        while (done < result.size()) {
            ssize_t n = write(fds[1], result.data() + done, result.size() - done);
            if (n <= 0)
                return 3;
            done += size_t(n);
        }
        close(fds[1]);
        return 0;
    });
    // The parent has to close its own write end before it reads. A read reports the end of the
    // data only when no write end is left open, so the loop below would otherwise never finish.
    close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, size_t(n));
    close(fds[0]);
    // This is an EXPECT because the function returns a value, and an ASSERT works only in
    // functions that return void. What was read is returned even when the child failed, so the
    // caller's comparison shows it too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return out;
}

// Upper-case digits without prefix or leading zeros: 0x32 becomes "32" and 0 becomes "0".
std::string Hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "%X", value);
    return text;
}

class TraceFlagsTest : public vextest::TargetRootTest {};

// The flags are the first number ORed with the second shifted left by four: "2 3" gives 2 | 0x30 =
// 0x32, and "3 268435455" gives 3 | 0xFFFFFFF0. "16 1" shows that it is an OR and not a sum, as
// 0x10 | 0x10 stays 0x10. Unless the text starts with two numbers the result is 0, so "1" alone
// does not give 1; words or numbers after the second are ignored.
TEST_F(TraceFlagsTest, FlagsAreFirstNumberOrSecondShiftedByFour) {
    struct Case {
        const char *content; // null: no file
        uint32_t flags;
    } cases[] = {
        {"2 3", 0x32},
        {"1", 0},
        {nullptr, 0},
        {"", 0},
        {"abc 1", 0},
        {"1 x", 0},
        {"  7\n\t1 and then words", 0x17},
        {"16 1", 0x10}, // a first number of 16 or more overlaps the second's bits
        {"0 0", 0},
        {"3 268435455", 0xFFFFFFF3},
        {"1 2 3", 0x21},
    };
    for (const Case &c : cases) {
        // The cases share one root, so the case without a file has to remove the one that an
        // earlier case wrote.
        if (c.content)
            vextest::WriteFile(kTraceFlagsFile, c.content);
        else
            unlink(vextest::HostPath(kTraceFlagsFile).c_str());
        std::string flags = InChild([] { return Hex(vexGetTraceFlags()); });
        EXPECT_EQ(Hex(c.flags), flags) << (c.content ? c.content : "(no file)");
    }
}

TEST_F(TraceFlagsTest, FileIsReadOnlyOncePerProcess) {
    struct Case {
        const char *first;
        const char *later;
        uint32_t flags;
    } cases[] = {
        {"1", "2 3", 0},      // malformed first: 0 for good
        {"2 3", "1 1", 0x32}, // read first: kept
        {nullptr, "2 3", 0},  // missing first: 0 for good
    };
    // The file is replaced between the first call and the next two, so a second read would show up
    // as other flags: "1 1" would give 11 in place of 32. The fault is armed only after the first
    // call and after the file is rewritten, so that it can hit nothing but a repeated read.
    for (const Case &c : cases) {
        if (c.first)
            vextest::WriteFile(kTraceFlagsFile, c.first);
        else
            unlink(vextest::HostPath(kTraceFlagsFile).c_str());
        std::string later = c.later;
        std::string result = InChild([later] {
            std::string out = Hex(vexGetTraceFlags());
            vextest::WriteFile(kTraceFlagsFile, later);
            // Any further open of the file would fail and be counted.
            plat_fault_inject(PLAT_OP_OPEN, 0, -1, EACCES, "vextrace.txt");
            out += " " + Hex(vexGetTraceFlags()) + " " + Hex(vexGetTraceFlags());
            out += " opens " + std::to_string(plat_fault_fired(PLAT_OP_OPEN));
            return out;
        });
        // All three calls must agree and the fault must not have fired; the second case, for
        // example, has to report "32 32 32 opens 0".
        EXPECT_EQ(Hex(c.flags) + " " + Hex(c.flags) + " " + Hex(c.flags) + " opens 0", result)
            << (c.first ? c.first : "(no file)");
    }
}

TEST_F(TraceFlagsTest, UnreadableFileGivesZero) {
    // The file holds valid flags that would read as 32, so a result of 0 can come only from the
    // failed open.
    vextest::WriteFile(kTraceFlagsFile, "2 3");
    std::string result = InChild([] {
        plat_fault_inject(PLAT_OP_OPEN, 0, -1, EACCES, "vextrace.txt");
        return Hex(vexGetTraceFlags());
    });
    EXPECT_EQ("0", result);
}

class TraceFlagsConcurrencyTest : public vextest::TargetRootTest {};

TEST_F(TraceFlagsConcurrencyTest, ConcurrentFirstCallsReadTheFileOnceAndAllSeeIt) {
    vextest::WriteFile(kTraceFlagsFile, "2 3");
    std::string result = InChild([] {
        // The first open passes; any second open would be counted.
        plat_fault_inject(PLAT_OP_OPEN, 1, -1, EACCES, "vextrace.txt");
        const int kThreads = 16;
        std::atomic<int> ready{0};
        // The threads count wrong values instead of checking them on the spot, since only the
        // returned string reaches the parent.
        std::atomic<int> unexpected{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                ++ready;
                // Each thread spins until all 16 have started, so that their first calls fall as
                // close together as possible. Without this the first thread could finish reading
                // before the others exist.
                while (ready.load() < kThreads) {
                }
                // Callers that come while the first reads wait for its value.
                if (vexGetTraceFlags() != 0x32)
                    ++unexpected;
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        return Hex(vexGetTraceFlags()) + " unexpected " + std::to_string(unexpected.load()) + " reopened " +
               std::to_string(plat_fault_fired(PLAT_OP_OPEN));
    });
    EXPECT_EQ("32 unexpected 0 reopened 0", result);
}

// The console trace calls; their lines are known to the checks below.
const int kErrorLine = __LINE__ + 2;
void EmitConsoleMessages() {
    vexConsoleTrace(vex::kConsoleTraceError, "disk gone");
    vexConsoleTracef(vex::kConsoleTraceWarning, "fragment %s skipped", "a.ver");
}
// The expected line numbers rest on the layout above: the error call stands two lines below the
// definition of kErrorLine and the warning call directly after it. Adding a line between them,
// even a comment, breaks the console tests.
const int kWarningLine = kErrorLine + 1;

class ConsoleTraceTest : public vextest::TargetRootTest {};

// Only the level part of the flags decides what is printed. "3 5" gives 0x53 and prints the same
// two messages as "2 0", while "16 1" gives 0x10, whose level is 0, and prints nothing.
TEST_F(ConsoleTraceTest, PrintsErrorsFromLevelOneAndWarningsFromLevelTwo) {
    struct Case {
        const char *content;
        bool errors, warnings;
    } cases[] = {
        {nullptr, false, false}, {"0 0", false, false}, {"1 0", true, false},
        {"2 0", true, true},     {"3 5", true, true},   {"16 1", false, false}, // level bits clear
    };
    for (const Case &c : cases) {
        if (c.content)
            vextest::WriteFile(kTraceFlagsFile, c.content);
        else
            unlink(vextest::HostPath(kTraceFlagsFile).c_str());
        // Output is captured in the child because that is the process that prints. Each message
        // line contains the id of the printing thread, which only the child knows, so it is sent
        // ahead of the text as the first line.
        std::string out = InChild([] {
            CaptureStdout();
            EmitConsoleMessages();
            std::string text = GetCapturedStdout();
            return std::to_string((long)pthread_self()) + "\n" + text;
        });
        std::vector<std::string> lines = Lines(out);
        ASSERT_FALSE(lines.empty());
        const std::string thread = lines[0];
        // With neither kind printed this stays empty, and the child's answer then has to consist
        // of the thread id alone.
        std::vector<std::string> expected;
        if (c.errors)
            expected.push_back(std::string(__FILE__) + "(" + std::to_string(kErrorLine) + ") : trace 0 " + thread +
                               ": disk gone");
        if (c.warnings)
            expected.push_back(std::string(__FILE__) + "(" + std::to_string(kWarningLine) + ") : trace 0 " +
                               thread + ": fragment a.ver skipped");
        EXPECT_EQ(expected, std::vector<std::string>(lines.begin() + 1, lines.end()))
            << (c.content ? c.content : "(no file)");
    }
}

// A message level of 0 or below counts as an error: nothing is printed at
// trace level 0, and it is printed from trace level 1 on.
TEST_F(ConsoleTraceTest, LevelsBelowOneCountAsErrors) {
    struct Case {
        const char *content;
        bool printed;
    } cases[] = {{"0 0", false}, {"1 0", true}, {"2 0", true}};
    for (const Case &c : cases) {
        vextest::WriteFile(kTraceFlagsFile, c.content);
        std::string out = InChild([] {
            CaptureStdout();
            vex::ConsoleTrace(0, "f.cpp", 1, "level zero");
            vex::ConsoleTrace(-3, "f.cpp", 2, "level below zero");
            return GetCapturedStdout();
        });
        // The two messages have levels 0 and -3 and must be printed or held back together, hence 2
        // or 0 lines.
        EXPECT_EQ(c.printed ? 2u : 0u, Lines(out).size()) << c.content << ": " << out;
    }
}

// Of 5000 characters 1023 are kept, both for a plain message and for a formatted one. The third
// call passes a null file and a null message, which must print as empty text around the line
// number and thread id.
TEST_F(ConsoleTraceTest, LongMessagesAreCut) {
    vextest::WriteFile(kTraceFlagsFile, "1 0");
    std::string out = InChild([] {
        std::string message(5000, 'm');
        CaptureStdout();
        vex::ConsoleTrace(vex::kConsoleTraceError, "f.cpp", 7, message.c_str());
        vex::ConsoleTraceFormat(vex::kConsoleTraceError, "f.cpp", 8, "%s", message.c_str());
        vex::ConsoleTrace(vex::kConsoleTraceError, nullptr, 9, nullptr);
        return GetCapturedStdout();
    });
    std::vector<std::string> lines = Lines(out);
    // The checks below index three lines, so the test has to stop here if there are fewer.
    ASSERT_EQ(3u, lines.size());
    // One pattern serves both long messages, as they differ only in line number 7 or 8. The thread
    // id is printed as a signed number and may start with a minus.
    const std::regex cut("f\\.cpp\\([78]\\) : trace 0 -?[0-9]+: m{1023}");
    EXPECT_TRUE(std::regex_match(lines[0], cut)) << lines[0].substr(0, 80);
    EXPECT_TRUE(std::regex_match(lines[1], cut)) << lines[1].substr(0, 80);
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("\\(9\\) : trace 0 -?[0-9]+: "))) << lines[2];
}

// These tests run in the test process itself: unlike the trace flags, the tracer's state can be
// put back, and the base fixture does so before and after each test.
class TracerOptionsTest : public tracetest::TracerTest {};

// Each option is looked up on its own, so one may come from [vex] and another from
// [AllComponents]: Severity=34 and Target=5 are combined that way. A value that is not wholly an
// unsigned 32-bit number counts as absent and the search goes on: 4294967295 is taken, but
// 4294967296, "abc", "-1", "12x" and an empty value are not. Section and option names match in
// either case. The defaults are 1, 1 and 0.
TEST_F(TracerOptionsTest, OptionsComeFromTheComponentThenAllComponentsThenDefaults) {
    struct Case {
        const char *content; // null: no vediag.ini
        uint32_t mask, target, threshold;
    } cases[] = {
        {nullptr, 1, 1, 0},
        {"", 1, 1, 0},
        {"\x01\x02\xff garbage [[[ ===\n=\n[\n", 1, 1, 0},
        {"\xff\xfe[\0v\0e\0x\0]\0", 1, 1, 0}, // UTF-16 text is not read
        {"[vex]\r\nSeverity=34\r\n[AllComponents]\r\nTarget=5\r\n", 34, 5, 0},
        {"[vex]\nSeverity=abc\n[AllComponents]\nSeverity=7\n", 7, 1, 0},
        {"[vex]\nSeverity=abc\n", 1, 1, 0},
        {"[VEX]\n severity = 3 \nTARGET=2\n", 3, 2, 0},
        {"[other]\nSeverity=9\n", 1, 1, 0},
        {"[AllComponents]\nLowDiskThreshold=4096\nSeverity=2\n[vex]\nSeverity=6\n", 6, 1, 4096},
        {"[vex]\nTarget=-1\nLowDiskThreshold=12x\n", 1, 1, 0},
        {"[vex]\nSeverity=4294967295\n", 0xFFFFFFFF, 1, 0},
        {"[vex]\nSeverity=4294967296\n[AllComponents]\nSeverity=8\n", 8, 1, 0},
        {"[vex]\nSeverity=\n[AllComponents]\nSeverity=8\n", 8, 1, 0},
    };
    for (const Case &c : cases) {
        // The tracer must be shut down and its options cleared between cases, or a value from the
        // case before could pass for one that was read.
        tracetest::ResetTracerState();
        // strlen would stop at the first zero byte of the UTF-16 case, so text that starts with
        // 0xFF is written with a fixed length of 10 bytes.
        if (c.content)
            vextest::WriteFile(kOptionsFile, std::string(c.content, c.content[0] == '\xff' ? 10 : strlen(c.content)));
        else
            unlink(vextest::HostPath(kOptionsFile).c_str());
        veStartTracing("vex");
        const char *what = c.content ? c.content : "(no file)";
        // The tracer has to start in every case, even when the options file is absent or garbage.
        EXPECT_NE(nullptr, gs_traceSync) << what;
        EXPECT_EQ(c.mask, veTracer::GetTraceMask()) << what;
        EXPECT_EQ(c.target, gs_traceTarget) << what;
        EXPECT_EQ(c.threshold, gs_traceLowDiskThreshold) << what;
    }
}

TEST_F(TracerOptionsTest, ReadsDefaultsFromANullDocument) {
    // 9 is none of the defaults, so an output that the call failed to set would be noticed.
    uint32_t mask = 9, target = 9, threshold = 9;
    veReadTracerOptions(nullptr, "vex", &mask, &target, &threshold);
    EXPECT_EQ(1u, mask);
    EXPECT_EQ(1u, target);
    EXPECT_EQ(0u, threshold);
    IniStructForwardReferenceTag *document = IniNew();
    ASSERT_NE(nullptr, document);
    // A null component name leaves only the [AllComponents] section to supply the 6.
    IniSetString(document, "AllComponents", "Target", "6", 0, 0);
    veReadTracerOptions(document, nullptr, &mask, &target, &threshold);
    EXPECT_EQ(6u, target);
    veReadTracerOptions(document, "vex", nullptr, nullptr, nullptr); // nothing to store: no crash
    IniDispose(document);
}

TEST_F(TracerOptionsTest, StartCreatesTheLogDirectoryAndTracesIntoIt) {
    // Not even the parent of the log directory exists yet, so starting has to create both levels.
    ASSERT_FALSE(vextest::Exists("/c/tmp/KIV"));
    vextest::WriteFile(kOptionsFile, "[vex]\nSeverity=34\n");
    veStartTracing("vex");
    EXPECT_TRUE(vextest::Exists(kLogDirectory));
    // The stored path ends in a slash, although kLogDirectory has none.
    EXPECT_EQ(std::string(kLogDirectory) + "/", gs_traceFilePath);
    veTracer::TraceOutput(' ', "vexutils: Process attach", false);
    // The line is the type character, a space and the text; as the type is itself a space, it
    // begins with two. LogLines also requires that exactly one log file exists.
    EXPECT_EQ(std::vector<std::string>{"  vexutils: Process attach"}, LogLines());
}

TEST_F(TracerOptionsTest, UncreatableLogDirectoryLeavesTheTracerRunningWithoutFile) {
    vextest::WriteFile(kOptionsFile, "[vex]\nTarget=3\n");
    plat_fault_inject(PLAT_OP_MKDIR, 0, -1, EACCES, nullptr);
    veStartTracing("vex");
    // This proves that the directory was attempted and the fault was hit. The number of attempts
    // is left open.
    EXPECT_GE(plat_fault_fired(PLAT_OP_MKDIR), 1);
    ASSERT_NE(nullptr, gs_traceSync);
    CaptureStdout();
    veTracer::TraceOutput(' ', "one", false);
    veTracer::TraceOutput(' ', "two", false);
    // Target=3 sends the lines to stdout, which shows that tracing goes on although no file could
    // be opened.
    EXPECT_EQ("  one\n  two\n", GetCapturedStdout());
    EXPECT_EQ(nullptr, gs_traceFileHandle);
    EXPECT_FALSE(vextest::Exists("/c/tmp/KIV"));
}

TEST_F(TracerOptionsTest, EnsureLogDirectoryCreatesMissingParentsOrReportsAccessDenied) {
    // A plain file in the middle of a path is one of the reasons why a directory cannot be made
    // below it.
    vextest::WriteFile("/c/tmp/plain.txt", "not a directory");
    struct Case {
        const char16_t *directory;
        HRESULT result;
        const char *created; // a directory that exists afterwards, or null
    } cases[] = {
        {u"/c/tmp", S_OK, "/c/tmp"},
        {u"/c/tmp/", S_OK, "/c/tmp"},
        {u"/c/tmp/a/b/c", S_OK, "/c/tmp/a/b/c"},
        {u"/c/tmp/d/e/", S_OK, "/c/tmp/d/e"},
        {u"/c/tmp/plain.txt/sub", E_ACCESSDENIED, nullptr},
        {u"relative/dir", E_ACCESSDENIED, nullptr},
        {u"", E_ACCESSDENIED, nullptr},
        {nullptr, E_ACCESSDENIED, nullptr},
    };
    for (const Case &c : cases) {
        // A trailing slash makes no difference, and a directory that already exists counts as
        // success. Relative, empty and null paths are refused with the same result as a path that
        // cannot be created.
        EXPECT_EQ(c.result, veEnsureLogDirectory(c.directory)) << (c.directory ? "" : "(null)");
        if (c.created) {
            EXPECT_TRUE(vextest::Exists(c.created)) << c.created;
        }
    }
    // A refused relative path must not leave a directory behind.
    EXPECT_FALSE(vextest::Exists("relative"));

    // An existing directory is not created again.
    plat_fault_inject(PLAT_OP_MKDIR, 0, -1, EACCES, nullptr);
    EXPECT_EQ(S_OK, veEnsureLogDirectory(u"/c/tmp/a/b/c"));
    EXPECT_EQ(0, plat_fault_fired(PLAT_OP_MKDIR));
    // The fault is still armed, so a path that does need a new directory now fails. This also
    // shows that the success just above was not due to a fault that does nothing.
    EXPECT_EQ(E_ACCESSDENIED, veEnsureLogDirectory(u"/c/tmp/x/y"));
}

class TracerSymbolsTest : public vextest::TargetRootTest {};

TEST_F(TracerSymbolsTest, AddsAliasesWithTheValueAndTypeOfEveryNameFound) {
    // This program does not export the tracer's names, so the table holds
    // them only as added here; one of the three is left out.
    char *before = nullptr;
    const bool helperVisible = symFindByName(sysSymTbl, g_TracerSymbols[0].name, &before, nullptr) == OK;
    // Made-up addresses: they are only stored and compared, never called or read through.
    char *outputValue = reinterpret_cast<char *>(0x1000);
    char *maskValue = reinterpret_cast<char *>(0x2000);
    // The two entries get different types, so that the checks below notice an alias that receives
    // a fixed type instead of the type of its original.
    ASSERT_EQ(OK, symAdd(sysSymTbl, g_TracerSymbols[1].name, outputValue, SYM_TEXT | SYM_GLOBAL, 0));
    ASSERT_EQ(OK, symAdd(sysSymTbl, g_TracerSymbols[2].name, maskValue, SYM_DATA, 0));

    vexExportTracerSymbols();

    struct Case {
        const char *alias;
        char *value;
        SYM_TYPE type;
    } cases[] = {
        {"_ZN12vex_veTracer11TraceOutputEcPKcb", outputValue, SYM_TEXT | SYM_GLOBAL},
        {"_ZN12vex_veTracer12GetTraceMaskEv", maskValue, SYM_DATA},
    };
    for (const Case &c : cases) {
        char *value = nullptr;
        SYM_TYPE type = 0;
        ASSERT_EQ(OK, symFindByName(sysSymTbl, c.alias, &value, &type)) << c.alias;
        EXPECT_EQ(c.value, value) << c.alias;
        EXPECT_EQ(c.type, type) << c.alias;
    }
    char *helper = nullptr;
    // The first name was not added here, so its alias may exist only if the name was already in
    // the table beforehand.
    EXPECT_EQ(helperVisible ? OK : ERROR,
              symFindByName(sysSymTbl, "_ZN12vex_veTracer15TraceArgsHelperEv", &helper, nullptr));

    // The system symbol table belongs to the process and not to the test root, so tear-down does
    // not clear it. Aliases left behind would give the next test these made-up values in place of
    // the module's addresses. Removal names the type as well, which has to be the one used when
    // adding.
    symRemove(sysSymTbl, "_ZN12vex_veTracer11TraceOutputEcPKcb", SYM_TEXT | SYM_GLOBAL);
    symRemove(sysSymTbl, "_ZN12vex_veTracer12GetTraceMaskEv", SYM_DATA);
    symRemove(sysSymTbl, g_TracerSymbols[1].name, SYM_TEXT | SYM_GLOBAL);
    symRemove(sysSymTbl, g_TracerSymbols[2].name, SYM_DATA);
}

// In a mangled name the number gives the length of the name after it. The alias puts vex_ in front
// of the class name, so 8 for veTracer becomes 12 for vex_veTracer while the rest stays the same.
TEST_F(TracerSymbolsTest, SymbolListNamesTheTracersExportedOperations) {
    // The list's names are the mangled forms of the members as compiled.
    struct Case {
        const char *name;
        const char *alias;
    } expected[] = {
        {"_ZN8veTracer15TraceArgsHelperEv", "_ZN12vex_veTracer15TraceArgsHelperEv"},
        {"_ZN8veTracer11TraceOutputEcPKcb", "_ZN12vex_veTracer11TraceOutputEcPKcb"},
        {"_ZN8veTracer12GetTraceMaskEv", "_ZN12vex_veTracer12GetTraceMaskEv"},
    };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(expected[i].name, g_TracerSymbols[i].name);
        EXPECT_STREQ(expected[i].alias, g_TracerSymbols[i].alias);
    }
    EXPECT_STREQ("", g_TracerSymbols[3].name);
    // The module exports exactly these names.
    void *module = dlopen((vextest::ModuleDirectory() + "/vexutils.out").c_str(), RTLD_NOW | RTLD_LOCAL);
    // Without the module the lookups below would mean nothing, so the test stops here and shows
    // the loader's own message.
    ASSERT_NE(nullptr, module) << dlerror();
    for (size_t i = 0; i < 3; ++i) {
        void *exported = dlsym(module, g_TracerSymbols[i].name);
        EXPECT_NE(nullptr, exported) << g_TracerSymbols[i].name;
        // With the module loaded, its start published the alias with the
        // module's own address.
        char *alias = nullptr;
        EXPECT_EQ(OK, symFindByName(sysSymTbl, g_TracerSymbols[i].alias, &alias, nullptr));
        EXPECT_EQ(exported, static_cast<void *>(alias)) << g_TracerSymbols[i].alias;
    }
    // The module stays loaded until every address has been compared, since the addresses are valid
    // only while it is.
    dlclose(module);
}

} // namespace
