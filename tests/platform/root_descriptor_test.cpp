// The target layer keeps the root's directory open between calls. These
// cases pin what that must not change: a call always works in the directory
// that VEX_TARGET_ROOT names, when the variable changes, when the root is
// removed and made again under the same name, and in a forked child, and
// never outside the root.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/target_root.h"
#include "vexplatform/target.h"

namespace {

std::string ReadTarget(const char *path) {
    FILE *f = plat_fopen(path, "rb");
    if (!f)
        return "<none>";
    char buf[64] = {};
    size_t n = plat_fread(buf, 1, sizeof buf - 1, f);
    plat_fclose(f);
    return std::string(buf, n);
}

void WriteHost(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f) << path;
    fputs(bytes.c_str(), f);
    fclose(f);
}

class RootDescriptorTest : public vextest::TargetRootTest {
protected:
    void SetUp() override {
        vextest::TargetRootTest::SetUp();
        root_ = rootHostPath();
        vextest::WriteFile("/c/tmp/f", "first");
    }
    // Removes the root and makes it again, empty but for /c/tmp/f.
    void RemakeRoot(const std::string &contents) {
        std::string cmd = "rm -rf '" + root_ + "'";
        ASSERT_EQ(0, system(cmd.c_str()));
        for (const char *part : {"", "/c", "/c/tmp"})
            ASSERT_EQ(0, mkdir((root_ + part).c_str(), 0777));
        WriteHost(root_ + "/c/tmp/f", contents);
    }
    std::string root_;
};

TEST_F(RootDescriptorTest, ARootRemovedAndMadeAgainIsTheOneUsed) {
    ASSERT_EQ("first", ReadTarget("/c/tmp/f"));
    RemakeRoot("second");
    EXPECT_EQ("second", ReadTarget("/c/tmp/f"));
    // Calls on names at the top of the root and on the root itself too.
    RemakeRoot("third");
    EXPECT_EQ(0, plat_mkdir("/top", 0777));
    struct stat st;
    EXPECT_EQ(0, stat((root_ + "/top").c_str(), &st));
    RemakeRoot("fourth");
    DIR *d = plat_opendir("/");
    ASSERT_NE(nullptr, d);
    std::vector<std::string> names;
    while (struct dirent *e = plat_readdir(d))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    plat_closedir(d);
    EXPECT_EQ(std::vector<std::string>{"c"}, names);
    FILE *f = plat_fopen("/c/tmp/g", "wb");
    ASSERT_NE(nullptr, f);
    plat_fclose(f);
    EXPECT_EQ(0, stat((root_ + "/c/tmp/g").c_str(), &st));
}

TEST_F(RootDescriptorTest, ARootThatIsGoneFailsLikeOneNeverMade) {
    ASSERT_EQ("first", ReadTarget("/c/tmp/f"));
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(0, system(cmd.c_str()));
    struct stat st;
    errno = 0;
    EXPECT_EQ(-1, plat_stat("/c/tmp/f", &st));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(nullptr, plat_fopen("/c/tmp/new", "wb"));
    EXPECT_NE(0, plat_mkdir("/top", 0777));
    RemakeRoot("back");
    EXPECT_EQ("back", ReadTarget("/c/tmp/f"));
}

TEST_F(RootDescriptorTest, ChangingTheVariableChangesTheRoot) {
    char other[] = "/tmp/vex-other-root-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(other));
    const std::string second = other;
    mkdir((second + "/c").c_str(), 0777);
    mkdir((second + "/c/tmp").c_str(), 0777);
    WriteHost(second + "/c/tmp/f", "other");
    struct Case {
        std::string value;
        std::string expected;
    };
    const Case cases[] = {
        {root_, "first"}, {second, "other"}, {root_ + "/", "first"}, {second + "/.", "other"}, {root_, "first"},
    };
    for (const Case &c : cases) {
        setenv("VEX_TARGET_ROOT", c.value.c_str(), 1);
        EXPECT_EQ(c.expected, ReadTarget("/c/tmp/f")) << c.value;
    }
    setenv("VEX_TARGET_ROOT", (root_ + "-missing").c_str(), 1);
    EXPECT_EQ("<none>", ReadTarget("/c/tmp/f"));
    setenv("VEX_TARGET_ROOT", root_.c_str(), 1);
    EXPECT_EQ("first", ReadTarget("/c/tmp/f"));
    std::string cmd = "rm -rf '" + second + "'";
    EXPECT_EQ(0, system(cmd.c_str()));
}

// A child that closes every descriptor it inherited and reuses their
// numbers for a directory outside the root still works inside the root.
TEST_F(RootDescriptorTest, AForkedChildNeverResolvesUnderAnInheritedNumber) {
    char outside[] = "/tmp/vex-outside-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(outside));
    mkdir((std::string(outside) + "/c").c_str(), 0777);
    mkdir((std::string(outside) + "/c/tmp").c_str(), 0777);
    WriteHost(std::string(outside) + "/c/tmp/f", "outside");
    ASSERT_EQ("first", ReadTarget("/c/tmp/f")); // the parent has its root open
    const std::string outsideDir = outside;
    int status = vextest::RunInChild([&] {
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        for (int i = 0; i < 64; ++i)
            if (open(outsideDir.c_str(), O_PATH | O_DIRECTORY) < 0)
                return 2;
        return ReadTarget("/c/tmp/f") == "first" ? 0 : 1;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string cmd = "rm -rf '" + outsideDir + "'";
    EXPECT_EQ(0, system(cmd.c_str()));
}

class RootDescriptorConcurrencyTest : public RootDescriptorTest {};

// Threads that use the root while another removes and remakes it, and while
// they miss files (which makes them look at the root's name again): every
// read gives the file or nothing, and afterwards all of them find it.
TEST_F(RootDescriptorConcurrencyTest, RootRemadeWhileThreadsUseIt) {
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop.load()) {
                std::string got = ReadTarget("/c/tmp/f");
                if (got != "first" && got != "again" && got != "<none>" && got != "")
                    ++wrong;
                struct stat st;
                if (plat_stat("/c/tmp/missing", &st) == 0)
                    ++wrong;
            }
        });
    for (int i = 0; i < 20; ++i)
        RemakeRoot("again");
    stop = true;
    for (std::thread &t : readers)
        t.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ("again", ReadTarget("/c/tmp/f"));
}

} // namespace
