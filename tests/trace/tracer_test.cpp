// The tracer: targets, line formats, the log file and its name, the
// low-disk guard, start, restart and shutdown.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "trace/trace_fixture.h"
#include "trace/veTracer.h"
#include "vexplatform/simulator.h"

namespace {

using tracetest::kLogDirectory;
using tracetest::Lines;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Starts the tracer on a directory of the simulated root and compares the exact text that reaches
// stdout, stderr and the log file. A test usually calls veInitTracer with a mask, a target set, a
// directory and a low-disk threshold, traces through TraceOutput or TraceArgsHelper, then reads
// back the captured streams and the directory. The tracer's state is global and a second start
// keeps the first file name, so loops that start it once per case call ResetTracerState first.
// Free space and failing file calls are simulated with the plat_ functions, which must run before
// the line they are meant to affect.
const char16_t kLogDirectoryWide[] = u"/c/tmp/KIV/Logs";

// Pins the time zone to UTC so that the digits in file names and context lines can be turned back
// into seconds with timegm. A test may change TZ itself, because the next SetUp sets it again.
class TracerTest : public tracetest::TracerTest {
protected:
    void SetUp() override {
        tracetest::TracerTest::SetUp();
        // This narrow name and kLogDirectoryWide must mean the same directory: the tracer is given
        // the wide one and the tests look for its files under this one.
        MakeDirectory(kLogDirectory);
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the new TZ at once; localtime_r, unlike localtime, need not
        // reread it by itself.
        tzset();
    }
};

// The seconds of the clock the tracer stamps its lines with. time() reads a
// coarser clock that can lag it by a tick, so near a second boundary a
// bracket made with time() would miss the line's own second.
// `aheadNanos` later than now: the second a time printed rounded to the
// nearest millisecond may show (half a millisecond ahead at most).
time_t RealtimeSeconds(long aheadNanos = 0) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // The division carries into the next second only when the sum reaches a full one: 999600000 +
    // 500000 nanoseconds gives 1 more second, 999400000 + 500000 gives 0.
    return now.tv_sec + (now.tv_nsec + aheadNanos) / 1000000000L;
}

// Seconds since 1970 of a "YYYYMMDD" and "HHMMSS" pair read as UTC.
time_t StampSeconds(const std::string &date, const std::string &clock) {
    struct tm parts;
    memset(&parts, 0, sizeof parts);
    // struct tm counts years from 1900 and months from 0, so "20240305" becomes 124, 2 and 5.
    parts.tm_year = std::stoi(date.substr(0, 4)) - 1900;
    parts.tm_mon = std::stoi(date.substr(4, 2)) - 1;
    parts.tm_mday = std::stoi(date.substr(6, 2));
    parts.tm_hour = std::stoi(clock.substr(0, 2));
    parts.tm_min = std::stoi(clock.substr(2, 2));
    parts.tm_sec = std::stoi(clock.substr(4, 2));
    // timegm reads the parts as UTC whatever TZ says, where mktime would apply the local zone. The
    // local time test depends on this when it takes off its five hours.
    return timegm(&parts);
}

// A trace object whose GetString can answer in three ways: with the buffer it was given, with a
// pointer of its own, or with null. It keeps only the pointer to the text, so the text must
// outlive the object; the tests pass string literals.
struct TestTrace : veTracer0 {
    explicit TestTrace(char severity, const char *text, bool own = false) : veTracer0(severity), text(text), own(own) {}
    const char *GetString(char *buffer, size_t size) override {
        if (own)
            return text; // a text of its own, not the buffer
        if (!text)
            return nullptr;
        snprintf(buffer, size, "%s", text);
        return buffer;
    }
    const char *text;
    bool own;
};

// Fills the buffer to its last byte, so a caller that trusted GetString to end the text with a
// zero would read past the end.
struct FillingTrace : veTracerX {
    FillingTrace() : veTracerX('F') {}
    const char *GetString(char *buffer, size_t size) override {
        memset(buffer, 'z', size); // no terminator
        return buffer;
    }
};

TEST_F(TracerTest, BeforeInitialisationNothingIsWrittenAndMaskIsZero) {
    EXPECT_EQ(0u, veTracer::GetTraceMask());
    // The targets are switched on by hand, so the silence checked below comes from the missing
    // start and not from an empty target set.
    gs_traceTarget = kTraceTargetFile | kTraceTargetStdout | kTraceTargetStderr;
    CaptureStdout();
    CaptureStderr();
    veTracer::TraceOutput('E', "nobody hears this", true);
    TestTrace trace('W', "nor this");
    trace.TraceArgsHelper();
    EXPECT_EQ("", GetCapturedStderr());
    EXPECT_EQ("", GetCapturedStdout());
    EXPECT_TRUE(LogFiles().empty());
}

TEST_F(TracerTest, WritesToEverySelectedTarget) {
    struct Case {
        uint32_t target;
        bool file, out, err;
    } cases[] = {
        {0, false, false, false},
        {kTraceTargetFile, true, false, false},
        {kTraceTargetStdout, false, true, false},
        {kTraceTargetStderr, false, false, true},
        {kTraceTargetStdout | kTraceTargetStderr, false, true, true},
        {kTraceTargetFile | kTraceTargetStdout | kTraceTargetStderr, true, true, true},
    };
    for (const Case &c : cases) {
        tracetest::ResetTracerState();
        // The file count is judged for each case, so the files of the case before must go. Names
        // differ only by second and process, so two quick cases could otherwise share one file and
        // append to it.
        for (const std::string &name : LogFiles())
            unlink(vextest::HostPath(std::string(kLogDirectory) + "/" + name).c_str());
        veInitTracer(0x02, c.target, kLogDirectoryWide, 0);
        CaptureStdout();
        CaptureStderr();
        veTracer::TraceOutput('E', "abc", false);
        veTracer::TraceOutput(' ', "second", false);
        // Both captures end before the first assertion. googletest allows one capture of a stream
        // at a time, and a failing ASSERT_EQ leaves the test at once, which would leave the
        // capture open for the next test.
        std::string err = GetCapturedStderr();
        std::string out = GetCapturedStdout();
        // A line is the severity character, a blank, the text and a line feed, so the severity ' '
        // shows as two leading blanks.
        const std::string both = "E abc\n  second\n";
        EXPECT_EQ(c.out ? both : "", out) << c.target;
        EXPECT_EQ(c.err ? both : "", err) << c.target;
        std::vector<std::string> files = LogFiles();
        // An assertion that stops the test, because files[0] below needs the one file to exist.
        ASSERT_EQ(c.file ? 1u : 0u, files.size()) << c.target;
        if (c.file) {
            EXPECT_EQ(both, vextest::ReadFile(std::string(kLogDirectory) + "/" + files[0]));
        }
    }
}

TEST_F(TracerTest, StandardErrorOnlyWritesTwoBlanksAndTheTextAndNoFile) {
    veInitTracer(1, kTraceTargetStderr, kLogDirectoryWide, 0);
    CaptureStderr();
    veTracer::TraceOutput(' ', "x", false);
    EXPECT_EQ("  x\n", GetCapturedStderr());
    EXPECT_TRUE(LogFiles().empty());
}

TEST_F(TracerTest, LogFileIsNamedByStartTimeAndProcessAndCreatedByTheFirstLine) {
    // The clock is read on both sides of veInitTracer, not of the first line, because the name is
    // fixed at the start.
    const time_t before = RealtimeSeconds();
    veInitTracer(1, kTraceTargetFile, kLogDirectoryWide, 0);
    const time_t after = RealtimeSeconds();
    EXPECT_TRUE(LogFiles().empty()); // not before the first line

    std::smatch m;
    const std::string name = strrchr(gs_traceFileName, '/') + 1;
    ASSERT_TRUE(std::regex_match(name, m, std::regex("([0-9]{8})_([0-9]{6})-KMRT-([0-9A-F]{8})\\.log")))
        << gs_traceFileName;
    EXPECT_EQ(std::string(kLogDirectory) + "/", gs_traceFilePath);
    EXPECT_EQ(std::string(kLogDirectory) + "/" + name, gs_traceFileName);
    const time_t stamp = StampSeconds(m[1], m[2]);
    EXPECT_GE(stamp, before);
    // A start at 10.6 seconds is stamped 11 while `after` is still 10, hence the extra second.
    // Rounding down needs no allowance: 10.4 gives 10, which is not below `before`.
    EXPECT_LE(stamp, after + 1); // the stamp is rounded to the nearest second
    char pid[16];
    // Eight upper-case digits with leading zeros: process 4660 appears as 00001234.
    snprintf(pid, sizeof pid, "%08X", unsigned(getpid()));
    EXPECT_EQ(pid, m[3].str());

    veTracer::TraceOutput(' ', "first", false);
    ASSERT_EQ(std::vector<std::string>{name}, LogFiles());
    // Flushed after every line: readable while the tracer keeps it open.
    EXPECT_EQ("  first\n", vextest::ReadFile(std::string(kLogDirectory) + "/" + name));
    veTracer::TraceOutput('I', "second", false);
    EXPECT_EQ("  first\nI second\n", vextest::ReadFile(std::string(kLogDirectory) + "/" + name));
}

TEST_F(TracerTest, AppendsToALogFileThatAlreadyExists) {
    veInitTracer(1, kTraceTargetFile, kLogDirectoryWide, 0);
    const std::string name = strrchr(gs_traceFileName, '/') + 1;
    // Written after the start, which tells the name, and before the first line, which opens the
    // file. The tracer therefore meets a file with contents and must not truncate it.
    vextest::WriteFile(std::string(kLogDirectory) + "/" + name, "earlier\n");
    veTracer::TraceOutput(' ', "later", false);
    EXPECT_EQ("earlier\n  later\n", vextest::ReadFile(std::string(kLogDirectory) + "/" + name));
}

TEST_F(TracerTest, ContextLineFollowsWithTaskAndTime) {
    veInitTracer(1, kTraceTargetFile | kTraceTargetStdout, kLogDirectoryWide, 0);
    CaptureStdout();
    const time_t before = RealtimeSeconds();
    veTracer::TraceOutput('E', "abc", true);
    // The line's time is rounded to the millisecond, which may carry it
    // into the next second.
    const time_t after = RealtimeSeconds(500000);
    std::vector<std::string> out = Lines(GetCapturedStdout());
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ("E abc", out[0]);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out[1], m,
                                 std::regex("  Thread = 0x([0-9A-F]+), Time = ([0-9]{8}) ([0-9]{6})\\.[0-9]{3}")))
        << out[1];
    char task[16];
    // The task is printed without leading zeros, unlike the process number in the file name.
    snprintf(task, sizeof task, "%X", unsigned(taskIdSelf()));
    EXPECT_EQ(task, m[1].str());
    const time_t stamp = StampSeconds(m[2], m[3]);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    // The log file must hold the same two lines as stdout, context line included.
    EXPECT_EQ(out, tracetest::TracerTest::LogLines());
}

TEST_F(TracerTest, ContextTimeIsLocalTime) {
    // POSIX counts the offset westwards, so the minus sign puts the zone east of Greenwich.
    setenv("TZ", "XYZ-5", 1); // five hours east of UTC
    tzset();
    veInitTracer(1, kTraceTargetStdout, kLogDirectoryWide, 0);
    CaptureStdout();
    const time_t before = RealtimeSeconds();
    veTracer::TraceOutput('E', "abc", true);
    // The line's time is rounded to the millisecond, which may carry it
    // into the next second.
    const time_t after = RealtimeSeconds(500000);
    std::vector<std::string> out = Lines(GetCapturedStdout());
    ASSERT_EQ(2u, out.size());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out[1], m, std::regex("Time = ([0-9]{8}) ([0-9]{6})")));
    // The local digits were read as if they were UTC, which is 18000 seconds too late. Taking that
    // off the seconds also handles midnight: 03:00 local becomes 22:00 of the day before.
    const time_t stamp = StampSeconds(m[1], m[2]) - 5 * 3600;
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

TEST_F(TracerTest, LongTextIsCutTo2047Characters) {
    veInitTracer(1, kTraceTargetStdout, kLogDirectoryWide, 0);
    std::string text(5000, 'q');
    CaptureStdout();
    veTracer::TraceOutput('E', text.c_str(), false);
    veTracer::TraceOutput('E', nullptr, false);
    std::vector<std::string> out = Lines(GetCapturedStdout());
    ASSERT_EQ(2u, out.size());
    // The limit covers the whole line without its line feed: severity and blank take 2 characters,
    // which leaves 2045 of the 5000 for the text.
    EXPECT_EQ("E " + std::string(2045, 'q'), out[0]);
    EXPECT_EQ("E ", out[1]); // a null text is empty
}

TEST_F(TracerTest, TraceArgsHelperRendersTheObjectAndAddsTheContextLine) {
    veInitTracer(1, kTraceTargetStdout, kLogDirectoryWide, 0);
    // One case for each way GetString can answer. A null answer is traced as an empty text, not
    // skipped.
    struct Case {
        TestTrace trace;
        const char *line;
    } cases[] = {
        {TestTrace('W', "rendered into the buffer"), "W rendered into the buffer"},
        {TestTrace('I', "a text of its own", true), "I a text of its own"},
        {TestTrace('E', nullptr), "E "},
    };
    for (Case &c : cases) {
        CaptureStdout();
        c.trace.TraceArgsHelper();
        std::vector<std::string> out = Lines(GetCapturedStdout());
        ASSERT_EQ(2u, out.size());
        EXPECT_EQ(c.line, out[0]);
        // Position 0 means the second line begins with the context text; the task and time that
        // follow differ from run to run.
        EXPECT_EQ(0u, out[1].find("  Thread = 0x")) << out[1];
    }
    FillingTrace filling;
    CaptureStdout();
    filling.TraceArgsHelper();
    std::vector<std::string> out = Lines(GetCapturedStdout());
    ASSERT_EQ(2u, out.size());
    // GetString left no terminator, yet the text stops after 1023 characters, so the helper must
    // bound it by itself.
    EXPECT_EQ("F " + std::string(1023, 'z'), out[0]);
}

TEST_F(TracerTest, DirectoryGetsASeparatorUnlessItEndsWithOne) {
    struct Case {
        const char16_t *directory;
        const char *path;
    } cases[] = {
        {u"/c/tmp/KIV/Logs", "/c/tmp/KIV/Logs/"},
        {u"/c/tmp/KIV/Logs/", "/c/tmp/KIV/Logs/"},
        {u"c:\\logs\\", "c:\\logs\\"},
        {u"x", "x/"},
    };
    for (const Case &c : cases) {
        tracetest::ResetTracerState();
        // No line is traced here, so no file is opened and a directory such as "x" need not exist.
        // Both '/' and '\' count as a separator at the end; the one added is '/'.
        veInitTracer(1, kTraceTargetFile, c.directory, 0);
        EXPECT_STREQ(c.path, gs_traceFilePath);
        EXPECT_EQ(0, strncmp(gs_traceFileName, c.path, strlen(c.path))) << gs_traceFileName;
        EXPECT_TRUE(std::regex_match(gs_traceFileName + strlen(c.path),
                                     std::regex("[0-9]{8}_[0-9]{6}-KMRT-[0-9A-F]{8}\\.log")))
            << gs_traceFileName;
    }
}

TEST_F(TracerTest, NoLogFileWithoutTheFileTargetOrAUsableDirectory) {
    struct Case {
        uint32_t target;
        const char16_t *directory;
    } cases[] = {
        {kTraceTargetStdout, kLogDirectoryWide},
        {kTraceTargetFile | kTraceTargetStdout, nullptr},
        {kTraceTargetFile | kTraceTargetStdout, u""},
    };
    for (const Case &c : cases) {
        tracetest::ResetTracerState();
        veInitTracer(1, c.target, c.directory, 0);
        // An empty file name is how the tracer shows that it has no log file. The other targets go
        // on working, as the captured line proves.
        EXPECT_STREQ("", gs_traceFileName);
        CaptureStdout();
        veTracer::TraceOutput(' ', "still traced", false);
        EXPECT_EQ("  still traced\n", GetCapturedStdout());
        EXPECT_EQ(nullptr, gs_traceFileHandle);
    }
    EXPECT_TRUE(LogFiles().empty());
    // An empty directory with a separator added would be "/", so the root is looked at as well.
    EXPECT_TRUE(vextest::ListDirectory("/").size() == 1); // only /c: nothing written at the root
}

TEST_F(TracerTest, OverLongDirectoryGivesNoLogFileAndNoOverflow) {
    // The file name is "YYYYMMDD_HHMMSS-KMRT-PPPPPPPP.log", 33 characters:
    // with the separator a directory of 221 characters just fits 256 bytes.
    const size_t nameLength = 33;
    struct Case {
        size_t length;
        bool fits;
    } cases[] = {
        {255 - nameLength - 1, true},
        {256 - nameLength - 1, false},
        {254, false},
        {255, false},
        {256, false},
        {4000, false},
    };
    for (const Case &c : cases) {
        tracetest::ResetTracerState();
        // "/c/tmp/" is 7 characters, so the rest is filled up to the wanted length.
        std::u16string directory = u"/c/tmp/" + std::u16string(c.length - 7, u'd');
        veInitTracer(1, kTraceTargetFile | kTraceTargetStdout, directory.c_str(), 0);
        if (c.fits) {
            EXPECT_EQ(c.length + 1, strlen(gs_traceFilePath));
            EXPECT_EQ(c.length + 1 + nameLength, strlen(gs_traceFileName));
        } else {
            // The path is emptied together with the name, so no directory is left behind without a
            // file to go with it.
            EXPECT_STREQ("", gs_traceFilePath) << c.length;
            EXPECT_STREQ("", gs_traceFileName) << c.length;
        }
        CaptureStdout();
        veTracer::TraceOutput(' ', "line", false);
        EXPECT_EQ("  line\n", GetCapturedStdout());
    }
    // Nothing was created under a shortened directory name. The fitting case leaves nothing
    // either, since its directory does not exist.
    EXPECT_EQ(std::vector<std::string>{"KIV"}, vextest::ListDirectory("/c/tmp"));
}

TEST_F(TracerTest, SecondInitialisationChangesMaskAndTargetButKeepsTheFileName) {
    veInitTracer(0x02, kTraceTargetFile, kLogDirectoryWide, 0);
    // Copied into a string, because the global may be written again by the second start.
    const std::string firstName = gs_traceFileName;
    sleep(1); // a later start would give a later stamp
    // Each argument differs from the first start. Mask, targets and threshold are taken over,
    // while the new directory is ignored, so the line below lands in the first file.
    veInitTracer(0x22, kTraceTargetFile | kTraceTargetStdout, u"/c/tmp/elsewhere", 4096);
    EXPECT_EQ(0x22u, veTracer::GetTraceMask());
    EXPECT_EQ(0x22u, veTracer::gs_traceMask);
    EXPECT_EQ(kTraceTargetFile | kTraceTargetStdout, gs_traceTarget);
    EXPECT_EQ(4096u, gs_traceLowDiskThreshold);
    EXPECT_EQ(firstName, gs_traceFileName);
    CaptureStdout();
    veTracer::TraceOutput(' ', "both", false);
    EXPECT_EQ("  both\n", GetCapturedStdout());
    EXPECT_EQ(std::vector<std::string>{"  both"}, LogLines());
}

TEST_F(TracerTest, ShutdownClosesTheFileAndSilencesTheTracer) {
    veInitTracer(1, kTraceTargetFile | kTraceTargetStdout, kLogDirectoryWide, 0);
    veTracer::TraceOutput(' ', "before", false);
    // The first line opened the file, so there is an open handle for the shutdown to close.
    ASSERT_NE(nullptr, gs_traceFileHandle);
    veShutdownTracer();
    EXPECT_EQ(nullptr, gs_traceFileHandle);
    EXPECT_EQ(nullptr, gs_traceSync);
    CaptureStdout();
    veTracer::TraceOutput(' ', "after", false);
    EXPECT_EQ("", GetCapturedStdout());
    EXPECT_EQ(std::vector<std::string>{"  before"}, LogLines());
    veShutdownTracer(); // twice is harmless

    // Started again, it traces into the same file.
    veInitTracer(1, kTraceTargetFile, kLogDirectoryWide, 0);
    // The file name outlives the shutdown and the file is opened for appending, so "before" is
    // kept.
    veTracer::TraceOutput(' ', "again", false);
    EXPECT_EQ((std::vector<std::string>{"  before", "  again"}), LogLines());
}

TEST_F(TracerTest, UnopenableLogFileIsRetriedOnEveryLine) {
    veInitTracer(1, kTraceTargetFile | kTraceTargetStdout, kLogDirectoryWide, 0);
    // The first two opens fail with EACCES and the third succeeds. A failed open holds up neither
    // stdout nor the next try, and the lines missed meanwhile are not written later.
    plat_fault_inject(PLAT_OP_OPEN, 0, 2, EACCES, "KMRT");
    CaptureStdout();
    veTracer::TraceOutput(' ', "one", false);
    veTracer::TraceOutput(' ', "two", false);
    veTracer::TraceOutput(' ', "three", false);
    EXPECT_EQ("  one\n  two\n  three\n", GetCapturedStdout());
    EXPECT_EQ(2, plat_fault_fired(PLAT_OP_OPEN));
    EXPECT_EQ(std::vector<std::string>{"  three"}, LogLines());
}

TEST_F(TracerTest, LowDiskAtOpeningCreatesNoFile) {
    veInitTracer(1, kTraceTargetFile | kTraceTargetStdout, kLogDirectoryWide, 100);
    // Set after the start: the decision falls when the first line wants to open the file, with 50
    // bytes free against a threshold of 100.
    plat_set_free_space(50);
    CaptureStdout();
    veTracer::TraceOutput(' ', "one", false);
    plat_set_free_space(1 << 20); // the condition is never cleared
    veTracer::TraceOutput(' ', "two", false);
    EXPECT_EQ("  one\n  two\n", GetCapturedStdout());
    EXPECT_TRUE(gs_traceLowDiskCondition);
    EXPECT_TRUE(LogFiles().empty());
}

TEST_F(TracerTest, LowDiskLaterEndsTheFileWithTheMessageAndStopsFileTracing) {
    veInitTracer(1, kTraceTargetFile | kTraceTargetStdout | kTraceTargetStderr, kLogDirectoryWide, 100);
    // 150 bytes are not below 100, so "one" opens the file. The drop to 50 is noticed with "two",
    // which the file gets the message instead of.
    plat_set_free_space(150);
    CaptureStdout();
    CaptureStderr();
    veTracer::TraceOutput(' ', "one", false);
    plat_set_free_space(50);
    veTracer::TraceOutput(' ', "two", false);
    EXPECT_EQ(nullptr, gs_traceFileHandle);
    plat_set_free_space(1 << 20);
    veTracer::TraceOutput(' ', "three", false);
    // The low-disk message goes to the file alone; both streams carry the three lines and nothing
    // else.
    EXPECT_EQ("  one\n  two\n  three\n", GetCapturedStderr());
    EXPECT_EQ("  one\n  two\n  three\n", GetCapturedStdout());
    EXPECT_EQ((std::vector<std::string>{"  one", errOutput}), LogLines());
    EXPECT_STREQ("** Available disk space is below the desired threshold. Aborting tracing. **", errOutput);

    // A new start keeps the condition: no more file lines.
    veInitTracer(1, kTraceTargetFile, kLogDirectoryWide, 0);
    veTracer::TraceOutput(' ', "four", false);
    EXPECT_EQ((std::vector<std::string>{"  one", errOutput}), LogLines());
}

TEST_F(TracerTest, FreeSpaceIsCheckedOnlyWithAThreshold) {
    struct Case {
        uint32_t threshold;
        int64_t freeBytes;
        bool written;
    } cases[] = {
        {0, 0, true},
        {100, 100, true}, // not below
        {100, 99, false},
        {0x80000000u, int64_t(1) << 40, false}, // the free space is capped at 0x7FFFFFFF
        {0x7FFFFFFFu, int64_t(1) << 40, true},
    };
    for (const Case &c : cases) {
        // A low-disk case leaves its condition set, which would silence the file in the cases
        // after it.
        tracetest::ResetTracerState();
        for (const std::string &name : LogFiles())
            unlink(vextest::HostPath(std::string(kLogDirectory) + "/" + name).c_str());
        plat_set_free_space(c.freeBytes);
        // The fourth case can never be met: free space is capped at 2147483647, one less than the
        // threshold of 2147483648. In the fifth the two are equal, which is not below.
        veInitTracer(1, kTraceTargetFile, kLogDirectoryWide, c.threshold);
        veTracer::TraceOutput(' ', "line", false);
        EXPECT_EQ(c.written ? 1u : 0u, LogFiles().size()) << c.threshold << " " << c.freeBytes;
    }
}

TEST_F(TracerTest, FailedFreeSpaceQueryCountsAsBelowTheThreshold) {
    veInitTracer(1, kTraceTargetFile, kLogDirectoryWide, 1);
    // The query reports failure as -1. Taken as unsigned that would be 4294967295, far above the
    // threshold of 1, so a plain unsigned comparison would wrongly let the file be written.
    plat_fault_inject(PLAT_OP_FREESPACE, 0, -1, EIO, nullptr);
    veTracer::TraceOutput(' ', "line", false);
    EXPECT_GE(plat_fault_fired(PLAT_OP_FREESPACE), 1);
    EXPECT_TRUE(gs_traceLowDiskCondition);
    EXPECT_TRUE(LogFiles().empty());
}

TEST_F(TracerTest, FreeDiskSpaceReportsCappedBytesOrMinusOne) {
    struct Case {
        int64_t reported;
        int32_t expected;
    } cases[] = {
        {0, 0},
        {12345, 12345},
        {0x7FFFFFFF, 0x7FFFFFFF},
        {0x80000000LL, 0x7FFFFFFF},
        {int64_t(1) << 40, 0x7FFFFFFF},
    };
    // The result is a signed 32-bit number, so 0x80000000 would turn negative and look like a
    // failure without the cap.
    for (const Case &c : cases) {
        plat_set_free_space(c.reported);
        EXPECT_EQ(c.expected, veFreeDiskSpace(kLogDirectory)) << c.reported;
    }
    plat_set_free_space(-1);
    EXPECT_GT(veFreeDiskSpace(kLogDirectory), 0); // the host's real figure
    EXPECT_EQ(-1, veFreeDiskSpace("/c/tmp/missing"));
    EXPECT_EQ(-1, veFreeDiskSpace(nullptr));
    // The query can fail in two places, so each gets a fault of its own: first the free space
    // call, then the open of the directory that comes before it.
    plat_fault_inject(PLAT_OP_FREESPACE, 0, 1, EIO, nullptr);
    EXPECT_EQ(-1, veFreeDiskSpace(kLogDirectory));
    plat_fault_inject(PLAT_OP_OPEN, 0, 1, EACCES, nullptr);
    EXPECT_EQ(-1, veFreeDiskSpace(kLogDirectory));
}

} // namespace
