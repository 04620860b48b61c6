// Tracing from many threads at once: every line arrives whole, and each
// call's context line follows its own trace line.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "trace/trace_fixture.h"
#include "trace/veTracer.h"
#include "vexplatform/simulator.h"

namespace {

using tracetest::kLogDirectory;

class TracerConcurrencyTest : public tracetest::TracerTest {
protected:
    // The base set-up has to come first because it creates the root. The tests here call
    // veInitTracer directly instead of veStartTracing, so the log directory is made beforehand.
    void SetUp() override {
        tracetest::TracerTest::SetUp();
        MakeDirectory(kLogDirectory);
    }
};

// A long payload that tells its writer and sequence number apart, so that
// an interleaved or torn line cannot match.
std::string Payload(int thread, int index) {
    // Thread 3 with index 7 gives "t3 n7 " and then 303 times the letter d, so both the letter and
    // the length depend on the thread.
    return "t" + std::to_string(thread) + " n" + std::to_string(index) + " " + std::string(300 + thread, 'a' + thread % 26);
}

TEST_F(TracerConcurrencyTest, EveryLineOfEveryThreadArrivesWhole) {
    veInitTracer(1, kTraceTargetFile, u"/c/tmp/KIV/Logs", 0);
    const int kThreads = 12;
    const int kLines = 150;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &ready] {
            ++ready;
            // The threads wait for each other so that they write at the same time and not one
            // after another.
            while (ready.load() < kThreads) {
            }
            for (int i = 0; i < kLines; ++i) {
                std::string text = Payload(t, i);
                veTracer::TraceOutput('T', text.c_str(), i % 3 == 0);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    std::vector<std::string> lines = LogLines();
    const std::regex context("  Thread = 0x[0-9A-F]+, Time = [0-9]{8} [0-9]{6}\\.[0-9]{3}");
    std::map<int, int> nextIndex;
    size_t contextLines = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        int t = -1, n = -1;
        ASSERT_EQ(2, sscanf(line.c_str(), "T t%d n%d", &t, &n)) << "torn line " << i << ": " << line;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        // The whole line is rebuilt from the two numbers just parsed, so a single lost or foreign
        // character fails the test.
        ASSERT_EQ("T " + Payload(t, n), line) << "line " << i;
        // Lines of one thread keep their order.
        EXPECT_EQ(nextIndex[t], n) << "thread " << t;
        // A missing map entry starts at 0, so each thread's first line must have index 0.
        nextIndex[t] = n + 1;
        if (n % 3 == 0) {
            ASSERT_LT(i + 1, lines.size());
            ASSERT_TRUE(std::regex_match(lines[i + 1], context)) << "line " << i + 1 << ": " << lines[i + 1];
            // The context line has been checked here and is skipped, as it would not parse as a
            // trace line.
            ++i;
            ++contextLines;
        }
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(kLines, nextIndex[t]) << "thread " << t;
    // Indexes 0, 3, up to 147 ask for context: (150 + 2) / 3 = 50 for each thread, 600 in all.
    EXPECT_EQ(size_t(kThreads * ((kLines + 2) / 3)), contextLines);
}

TEST_F(TracerConcurrencyTest, LowDiskMessageIsWrittenOnceUnderConcurrentTracing) {
    veInitTracer(1, kTraceTargetFile, u"/c/tmp/KIV/Logs", 1000);
    plat_set_free_space(5000);
    // This line is written while 5000 is still above the threshold of 1000, so the log exists
    // before space runs out.
    veTracer::TraceOutput('T', "first", false);
    const int kThreads = 8;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                // One thread drops the free space to 10 while the others are at unknown points, so
                // the number of ordinary lines is not checked.
                if (t == 0 && i == 50)
                    plat_set_free_space(10);
                veTracer::TraceOutput('T', "line", false);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 2u);
    // The message must be the last line, and the loop below rules out an earlier copy.
    EXPECT_EQ(errOutput, lines.back());
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(lines[i] == "T first" || lines[i] == "T line") << lines[i];
    EXPECT_EQ(nullptr, gs_traceFileHandle);
}

} // namespace
