// Symbolic links inside the target root never lead a file call out of it:
// a link to an absolute host path, or one climbing with "..", is resolved
// inside the target, as the controller's file system would resolve it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/target_root.h"
#include "vexplatform/target.h"

namespace {

class ConfinementTest : public vextest::TargetRootTest {
protected:
    void SetUp() override {
        vextest::TargetRootTest::SetUp();
        char tmpl[] = "/tmp/vex-outside-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        outside_ = tmpl;
        WriteHost(outside_ + "/secret", "outside");
        mkdir(vextest::HostPath("/c").c_str(), 0777);
        mkdir(vextest::HostPath("/c/zo-rt").c_str(), 0777);
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + outside_ + "'";
        (void)system(cmd.c_str());
        vextest::TargetRootTest::TearDown();
    }
    static void WriteHost(const std::string &path, const std::string &bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string ReadHost(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The outside directory's names, to show nothing was made there.
    std::string OutsideNames() {
        std::string names;
        if (DIR *d = opendir(outside_.c_str())) {
            while (struct dirent *e = readdir(d))
                if (e->d_name[0] != '.')
                    names += std::string(e->d_name) + " ";
            closedir(d);
        }
        return names;
    }
    void Link(const std::string &to, const std::string &target) {
        rmdir(vextest::HostPath(target).c_str()); // an empty directory the fixture made
        ASSERT_EQ(0, symlink(to.c_str(), vextest::HostPath(target).c_str())) << target;
    }
    std::string outside_;
};

TEST_F(ConfinementTest, LinkedFilesOutsideTheRootAreNeitherReadNorWritten) {
    mkdir(vextest::HostPath("/c/zo-rt/system").c_str(), 0777);
    const std::string climb = "../../../../../../../../../../../../.." + outside_ + "/secret";
    for (const std::string &to : {outside_ + "/secret", climb}) {
        SCOPED_TRACE(to);
        unlink(vextest::HostPath("/c/zo-rt/system/kiv.ini").c_str());
        Link(to, "/c/zo-rt/system/kiv.ini");
        EXPECT_EQ(nullptr, plat_fopen("/c/zo-rt/system/kiv.ini", "rb"));
        struct stat st;
        EXPECT_NE(0, plat_stat("/c/zo-rt/system/kiv.ini", &st));
        // A write through the link lands inside the root or nowhere.
        if (FILE *f = plat_fopen("/c/zo-rt/system/kiv.ini", "wb")) {
            plat_fputs("inside", f);
            plat_fclose(f);
        }
        EXPECT_EQ(-1, plat_open("/c/zo-rt/system/kiv.ini", O_RDONLY));
        EXPECT_EQ("outside", ReadHost(outside_ + "/secret"));
        EXPECT_EQ(ERROR, copy("/c/zo-rt/system/kiv.ini", "/c/zo-rt/system/copy.ini"));
    }
    // Removing the link removes the link, not what it points at.
    EXPECT_EQ(0, plat_unlink("/c/zo-rt/system/kiv.ini"));
    EXPECT_EQ("outside", ReadHost(outside_ + "/secret"));
    EXPECT_EQ("secret ", OutsideNames());
}

TEST_F(ConfinementTest, ALinkedSystemDirectoryOutsideTheRootIsNotUsed) {
    Link(outside_, "/c/zo-rt/system");
    EXPECT_EQ(nullptr, plat_fopen("/c/zo-rt/system/secret", "rb"));
    EXPECT_EQ(nullptr, plat_fopen("/c/zo-rt/system/new.ini", "wb"));
    EXPECT_NE(0, plat_mkdir("/c/zo-rt/system/sub", 0777));
    EXPECT_NE(0, plat_rename("/c/zo-rt/system/secret", "/c/zo-rt/system/moved"));
    EXPECT_NE(0, plat_unlink("/c/zo-rt/system/secret"));
    EXPECT_EQ(nullptr, plat_opendir("/c/zo-rt/system"));
    EXPECT_EQ("secret ", OutsideNames());
    EXPECT_EQ("outside", ReadHost(outside_ + "/secret"));
}

TEST_F(ConfinementTest, LinksWithinTheRootStillWork) {
    mkdir(vextest::HostPath("/c/zo-rt/real").c_str(), 0777);
    Link("real", "/c/zo-rt/system"); // relative
    vextest::WriteFile("/c/zo-rt/real/kiv.ini", "[S]\n");
    Link("/c/zo-rt/real/kiv.ini", "/c/zo-rt/real/alias.ini"); // absolute, read as a target path
    FILE *f = plat_fopen("/c/zo-rt/system/alias.ini", "rb");
    ASSERT_NE(nullptr, f) << errno;
    char buf[8] = {};
    EXPECT_EQ(4u, plat_fread(buf, 1, sizeof buf, f));
    plat_fclose(f);
    EXPECT_EQ(0, plat_rename("/c/zo-rt/system/kiv.ini", "/c/zo-rt/system/renamed.ini"));
    EXPECT_TRUE(vextest::Exists("/c/zo-rt/real/renamed.ini"));
    char host[4096];
    ASSERT_GT(plat_resolved_host_path("/c/zo-rt/system/renamed.ini", host, sizeof host), 0);
    EXPECT_EQ(vextest::HostPath("/c/zo-rt/real/renamed.ini"), std::string(host));
}

} // namespace
