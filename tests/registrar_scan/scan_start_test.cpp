// Start-ups through the exported module, each in a child process that must
// end before a deadline: fragments an installer might leave broken, files
// that share the database's lock, a database inside the install directory,
// and start-ups killed at random points.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "registrar_scan/scan_support.h"

namespace {

using namespace scantest;

const char kGood[] = "[KIVComponents]\r\nGood%d=Good%d\r\n[Good%d]\r\nIdentifier=0A1B2C3D-1111-2222-3333-0000000000%02d\r\n"
                     "FileName=good%d\r\n";

void WriteGoodFragments(int count, const std::string &dir = "/c/zo-rt/system/") {
    for (int i = 0; i < count; ++i) {
        char text[512];
        snprintf(text, sizeof text, kGood, i, i, i, i % 100, i);
        WriteFragment(dir + "good" + std::to_string(i) + ".ver", text, 1500000000 + i);
    }
}

void ExpectGoodMerged(int count, const std::string &database = kDatabase) {
    std::string text = DatabaseText(database);
    for (int i = 0; i < count; ++i)
        EXPECT_TRUE(Contains(text, "[Good" + std::to_string(i) + "]")) << i << "\n" << text;
}

// Every file of the system directory except the database's own.
std::map<std::string, std::string> Others() {
    auto files = vextest::Snapshot(vextest::kSystemDir);
    for (const char *own : {"vex.ver", "vex.ve5", "vex.ver.prev"})
        files.erase(own);
    return files;
}

// The name of the quarantined copy of `name` ("name_MMDDYYYY[_n].bad").
std::string QuarantinedCopy(const std::map<std::string, std::string> &files, const std::string &name) {
    for (const auto &file : files)
        if (file.first.compare(0, name.size() + 1, name + "_") == 0 && file.first.size() > 4 &&
            file.first.compare(file.first.size() - 4, 4, ".bad") == 0)
            return file.first;
    return std::string();
}

std::string WithoutBlankLines(std::string text) {
    size_t at;
    while ((at = text.find("\r\n\r\n")) != std::string::npos)
        text.erase(at, 2);
    return text;
}

class ScanStartTest : public vextest::TargetRootTest {};

TEST_F(ScanStartTest, FragmentsSharingTheDatabasesLockAreSkipped) {
    WriteGoodFragments(3);
    for (const char *name : {"vex..ver", ".vex.ver", "v.ex.ver"})
        WriteFragment(std::string(kSystem) + name, "[KIVComponents]\r\nClash=Clash\r\n[Clash]\r\nIdentifier=\"c\"\r\n");
    auto before = Others();
    ExpectStarts();
    ExpectGoodMerged(3);
    EXPECT_FALSE(Contains(DatabaseText(), "Clash"));
    EXPECT_EQ(before, Others());
}

TEST_F(ScanStartTest, DatabaseInsideTheInstallDirectoryIsNotMergedIntoItself) {
    WriteGoodFragments(2, "/c/inst/");
    ExpectStarts(u"/c/inst/reg.ver", u"/c/inst");
    ExpectGoodMerged(2, "/c/inst/reg.ver");
    EXPECT_FALSE(Contains(DatabaseText("/c/inst/reg.ver"), "[Registration]\r\n/c/inst/reg.ver"));
    // And a second start over it, now that it has content, too.
    ExpectStarts(u"/c/inst/reg.ver", u"/c/inst");
    EXPECT_FALSE(Contains(DatabaseText("/c/inst/reg.ver"), "/c/inst/reg.ver\""));
}

TEST_F(ScanStartTest, BadFragmentsChangeNothingButTheirOwnQuarantine) {
    WriteGoodFragments(3);
    struct Bad {
        const char *name;
        std::string bytes;
        bool quarantined;
    } bad[] = {
        {"empty.ver", "", false},
        {"binary.ver", std::string("\x00\x01\x02\xff[\x00]\x7f=\x80\r\n\x00", 14), false},
        {"utf16.ver", std::string("\xff\xfe[\x00K\x00]\x00", 8), true},
        {"long.ver", "[Long]\r\nKey=" + std::string(5 * 1024 * 1024, 'v') + "\r\n", false},
        {"noid.ver", "[KIVComponents]\r\nNoId=NoId\r\n[NoId]\r\nFileName=noid\r\nSchemaVersion=1\r\n", false},
        {"nosection.ver", "[KIVComponents]\r\nGhost=Ghost\r\nPhantom=Phantom\r\n", false},
    };
    for (const Bad &b : bad)
        WriteFragment(std::string(kSystem) + b.name, b.bytes);
    ASSERT_EQ(0, mkdir(vextest::HostPath("/c/zo-rt/system/x.ver").c_str(), 0755));
    const bool root = geteuid() == 0;
    if (!root) {
        WriteFragment("/c/zo-rt/system/unreadable.ver", "[KIVComponents]\r\nHidden=Hidden\r\n");
        chmod(vextest::HostPath("/c/zo-rt/system/unreadable.ver").c_str(), 0);
    }
    auto before = Others();
    ExpectStarts();
    ExpectGoodMerged(3);
    std::string text = DatabaseText();
    EXPECT_TRUE(Contains(text, "[NoId]"));
    EXPECT_TRUE(Contains(text, "Ghost"));
    EXPECT_FALSE(Contains(text, "Hidden"));

    // What changed: only bad fragments moved to their quarantine names,
    // with their bytes; nothing re-created in their place.
    auto after = Others();
    for (const Bad &b : bad) {
        if (!b.quarantined) {
            EXPECT_EQ(before[b.name], after[b.name]) << b.name;
            continue;
        }
        EXPECT_EQ(0u, after.count(b.name)) << b.name;
        const std::string moved = QuarantinedCopy(after, b.name);
        ASSERT_FALSE(moved.empty()) << b.name;
        EXPECT_EQ(b.bytes, after[moved]) << b.name;
        before.erase(b.name);
        after.erase(moved);
    }
    if (!root) {
        EXPECT_FALSE(vextest::Exists("/c/zo-rt/system/unreadable.ver"));
        const std::string moved = QuarantinedCopy(after, "unreadable.ver");
        EXPECT_FALSE(moved.empty());
        chmod(vextest::HostPath(std::string(kSystem) + moved).c_str(), 0644);
        before.erase("unreadable.ver");
        after.erase(moved);
    }
    EXPECT_EQ(before, after);
    EXPECT_TRUE(vextest::Exists("/c/zo-rt/system/x.ver/"));

    // The next start still merges nothing twice and hangs on nothing.
    ExpectStarts();
}

// Killed at random points of a first start over 200 fragments, a clean
// start then gives the database an uninterrupted start gives.
TEST_F(ScanStartTest, StartKilledAnywhereConvergesOnTheNextStart) {
    const int kFragments = 200;
    WriteGoodFragments(kFragments);
    auto clearDatabase = [] {
        for (const char *f : {"vex.ver", "vex.ve5", "vex.ver.prev", "vex.ver.TMP"})
            unlink(vextest::HostPath(std::string(kSystem) + f).c_str());
    };
    clearDatabase();
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    ExpectStarts();
    clock_gettime(CLOCK_MONOTONIC, &t1);
    const std::string reference = DatabaseText();
    ExpectGoodMerged(kFragments);
    const long span = (t1.tv_sec - t0.tv_sec) * 1000000L + (t1.tv_nsec - t0.tv_nsec) / 1000;

    std::mt19937 random(12345);
    std::uniform_int_distribution<long> at(0, span + span / 4);
    for (int round = 0; round < 12; ++round) {
        clearDatabase();
        const long delay = at(random);
        fflush(nullptr);
        pid_t child = fork();
        if (child == 0)
            _exit(StartThroughModule());
        usleep((useconds_t)delay);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ExpectStarts();
        SCOPED_TRACE("killed after " + std::to_string(delay) + " us");
        // The same entries in the same order; where the saves of the
        // interrupted start fell only changes the blank lines between sections.
        const std::string recovered = DatabaseText();
        EXPECT_EQ(WithoutBlankLines(reference), WithoutBlankLines(recovered));
        uint8_t digest[16];
        Cmd5vex::Digest(recovered.data(), recovered.size(), digest);
        EXPECT_EQ(std::string((const char *)digest, 16), vextest::ReadFile(kCompanion));
        for (const std::string &name : vextest::ListDirectory(vextest::kSystemDir))
            EXPECT_EQ(std::string::npos, name.find(".bad")) << name;
    }
}

} // namespace
