// Shared set-up of the tracer tests: a fresh target root, a tracer state as
// at module start, and helpers to find and read the log file.
#ifndef VEXTEST_TRACE_FIXTURE_H
#define VEXTEST_TRACE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/target_root.h"
#include "trace/veTracer.h"
#include "vexplatform/simulator.h"

namespace tracetest {

constexpr const char kLogDirectory[] = "/c/tmp/KIV/Logs";

// Splits text into its lines (without the "\n"); a last line without one is
// kept as it is.
inline std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Puts the tracer state back as it is before module start.
inline void ResetTracerState() {
    veShutdownTracer();
    veTracer::gs_traceMask = 0;
    gs_traceTarget = 0;
    gs_traceLowDiskThreshold = 0;
    gs_traceLowDiskCondition = false;
    gs_traceFilePath[0] = '\0';
    gs_traceFileName[0] = '\0';
}

class TracerTest : public vextest::TargetRootTest {
protected:
    void SetUp() override {
        vextest::TargetRootTest::SetUp();
        ResetTracerState();
        plat_set_free_space(-1);
    }
    void TearDown() override {
        ResetTracerState();
        plat_set_free_space(-1);
        vextest::TargetRootTest::TearDown();
    }

    // Creates a target directory (and its parents) on the host side.
    static void MakeDirectory(const std::string &targetDir) {
        vextest::WriteFile(targetDir + "/.keep", "");
        std::remove(vextest::HostPath(targetDir + "/.keep").c_str());
    }

    // Names of the log files in the log directory.
    static std::vector<std::string> LogFiles(const std::string &dir = kLogDirectory) {
        return vextest::ListDirectory(dir);
    }

    // The one log file's lines; fails the test unless there is exactly one.
    static std::vector<std::string> LogLines(const std::string &dir = kLogDirectory) {
        std::vector<std::string> files = LogFiles(dir);
        EXPECT_EQ(1u, files.size());
        if (files.size() != 1)
            return {};
        return Lines(vextest::ReadFile(dir + "/" + files[0]));
    }
};

} // namespace tracetest

#endif
