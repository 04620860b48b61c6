// Symbolic links inside the target root never lead a file call out of it:
// a link to an absolute host path, or one climbing with "..", is resolved
// inside the target, as the controller's file system would resolve it.
// Every case runs both ways the target layer confines paths: with openat2,
// and with its own walk where openat2 is refused.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>

#include <fstream>
#include <sstream>

#include "support/target_root.h"
#include "vexplatform/simulator.h"

namespace {

// The parameter of the suite: each TEST_P below runs once for each value.
enum class Way { Openat2, Walk };

// The result becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores, and needs a different name for each value.
std::string WayName(const ::testing::TestParamInfo<Way> &info) {
    return info.param == Way::Openat2 ? "Openat2" : "OwnWalk";
}

// Makes the target layer choose `way` afresh: the walk through the test
// switch, openat2 without it.
void Choose(Way way) {
    if (way == Way::Walk)
        setenv("VEX_PLAT_NO_OPENAT2", "1", 1);
    else
        unsetenv("VEX_PLAT_NO_OPENAT2");
    // Has to come after the environment change, which is what the new choice is meant to see.
    plat_choose_confinement_again();
}

// Gives each test a directory outside the target root with one file, "secret", holding "outside".
// Tests plant links towards it and then check that its names and its bytes are unchanged.
class ConfinementTest : public vextest::TargetRootTest, public ::testing::WithParamInterface<Way> {
protected:
    void SetUp() override {
        vextest::TargetRootTest::SetUp();
        // The value and whether there was one are kept apart, because a variable set to "" differs
        // from one not set, and TearDown has to put back the right one.
        const char *switched = getenv("VEX_PLAT_NO_OPENAT2");
        switch_ = switched ? switched : "";
        hadSwitch_ = switched != nullptr;
        Choose(GetParam());
        // TearDown still runs after a skip here, with outside_ still empty, so it must cope with
        // that.
        if (GetParam() == Way::Openat2 && plat_path_walk_reason() != 0)
            GTEST_SKIP() << "this host refuses openat2: " << strerror(plat_path_walk_reason());
        // The test switch is reported as ENOSYS and openat2 in use as 0. Checking it keeps a case
        // from quietly running the other way than its name says.
        ASSERT_EQ(GetParam() == Way::Walk ? ENOSYS : 0, plat_path_walk_reason());
        // mkdtemp writes the generated name into this array, so it cannot be a string literal.
        char tmpl[] = "/tmp/vex-outside-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        outside_ = tmpl;
        WriteHost(outside_ + "/secret", "outside");
        // Results are ignored because the directories may exist already.
        mkdir(vextest::HostPath("/c").c_str(), 0777);
        mkdir(vextest::HostPath("/c/zo-rt").c_str(), 0777);
    }
    void TearDown() override {
        // Empty when SetUp skipped before making the directory; there is then nothing to remove.
        if (!outside_.empty()) {
            std::string cmd = "rm -rf '" + outside_ + "'";
            (void)system(cmd.c_str());
        }
        if (hadSwitch_)
            setenv("VEX_PLAT_NO_OPENAT2", switch_.c_str(), 1);
        else
            unsetenv("VEX_PLAT_NO_OPENAT2");
        // The choice is shared by the whole process, so it is made again from the restored
        // environment before the next test runs.
        plat_choose_confinement_again();
        vextest::TargetRootTest::TearDown();
    }
    static void WriteHost(const std::string &path, const std::string &bytes) {
        // The temporary stream is closed at the end of the statement, so the bytes are in the file
        // when this returns.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // A file that is missing reads as "", which differs from the "outside" the tests expect, so a
    // deleted secret is noticed too.
    static std::string ReadHost(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The outside directory's names, to show nothing was made there.
    std::string OutsideNames() {
        // Each name is followed by a space, so the untouched directory gives "secret ". Entries
        // starting with a dot, including "." and "..", are left out.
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
        // rmdir removes only an empty directory. On anything else it fails and changes nothing,
        // and the symlink below then reports a name that is still taken.
        rmdir(vextest::HostPath(target).c_str()); // an empty directory the fixture made
        ASSERT_EQ(0, symlink(to.c_str(), vextest::HostPath(target).c_str())) << target;
    }
    std::string outside_;
    std::string switch_;
    bool hadSwitch_ = false;
};

TEST_P(ConfinementTest, LinkedFilesOutsideTheRootAreNeitherReadNorWritten) {
    mkdir(vextest::HostPath("/c/zo-rt/system").c_str(), 0777);
    // More ".." than the link is deep, then the absolute outside path. The host would stop at its
    // own "/" and reach the secret; inside the target the climb stops at the target root instead.
    const std::string climb = "../../../../../../../../../../../../.." + outside_ + "/secret";
    for (const std::string &to : {outside_ + "/secret", climb}) {
        SCOPED_TRACE(to);
        // On the second pass this removes the first pass's link, since symlink does not replace an
        // existing name.
        unlink(vextest::HostPath("/c/zo-rt/system/kiv.ini").c_str());
        Link(to, "/c/zo-rt/system/kiv.ini");
        EXPECT_EQ(nullptr, plat_fopen("/c/zo-rt/system/kiv.ini", "rb"));
        struct stat st;
        // Opening and stat are separate calls, so each is shown to refuse the link.
        EXPECT_NE(0, plat_stat("/c/zo-rt/system/kiv.ini", &st));
        // A write through the link lands inside the root or nowhere.
        if (FILE *f = plat_fopen("/c/zo-rt/system/kiv.ini", "wb")) {
            plat_fputs("inside", f);
            plat_fclose(f);
        }
        // Tried after the write, so it also shows that the write left no readable file behind the
        // link.
        EXPECT_EQ(-1, plat_open("/c/zo-rt/system/kiv.ini", O_RDONLY));
        EXPECT_EQ("outside", ReadHost(outside_ + "/secret"));
        EXPECT_EQ(ERROR, copy("/c/zo-rt/system/kiv.ini", "/c/zo-rt/system/copy.ini"));
    }
    // Removing the link removes the link, not what it points at.
    EXPECT_EQ(0, plat_unlink("/c/zo-rt/system/kiv.ini"));
    EXPECT_EQ("outside", ReadHost(outside_ + "/secret"));
    EXPECT_EQ("secret ", OutsideNames());
}

TEST_P(ConfinementTest, ALinkedSystemDirectoryOutsideTheRootIsNotUsed) {
    // Here the directory is the link, so the last part of each path is an ordinary name and the
    // escape would happen midway.
    Link(outside_, "/c/zo-rt/system");
    EXPECT_EQ(nullptr, plat_fopen("/c/zo-rt/system/secret", "rb"));
    EXPECT_EQ(nullptr, plat_fopen("/c/zo-rt/system/new.ini", "wb"));
    EXPECT_NE(0, plat_mkdir("/c/zo-rt/system/sub", 0777));
    // Both names go through the linked directory. The listing below shows that neither the rename
    // nor the other calls changed anything outside.
    EXPECT_NE(0, plat_rename("/c/zo-rt/system/secret", "/c/zo-rt/system/moved"));
    EXPECT_NE(0, plat_unlink("/c/zo-rt/system/secret"));
    EXPECT_EQ(nullptr, plat_opendir("/c/zo-rt/system"));
    EXPECT_EQ("secret ", OutsideNames());
    EXPECT_EQ("outside", ReadHost(outside_ + "/secret"));
}

TEST_P(ConfinementTest, LinksWithinTheRootStillWork) {
    mkdir(vextest::HostPath("/c/zo-rt/real").c_str(), 0777);
    Link("real", "/c/zo-rt/system"); // relative
    vextest::WriteFile("/c/zo-rt/real/kiv.ini", "[S]\n");
    Link("/c/zo-rt/real/kiv.ini", "/c/zo-rt/real/alias.ini"); // absolute, read as a target path
    // Passes two links: system leads to real, and alias.ini leads to kiv.ini by an absolute path
    // that is read from the target root.
    FILE *f = plat_fopen("/c/zo-rt/system/alias.ini", "rb");
    ASSERT_NE(nullptr, f) << errno;
    char buf[8] = {};
    // The file holds "[S]" and a newline, 4 bytes, fewer than the buffer takes.
    EXPECT_EQ(4u, plat_fread(buf, 1, sizeof buf, f));
    plat_fclose(f);
    // Renames through the linked directory, so the new name has to appear in real, where the next
    // line looks for it.
    EXPECT_EQ(0, plat_rename("/c/zo-rt/system/kiv.ini", "/c/zo-rt/system/renamed.ini"));
    EXPECT_TRUE(vextest::Exists("/c/zo-rt/real/renamed.ini"));
    char host[4096];
    // The resolved path names real, not system: the link has been replaced by the directory it
    // leads to.
    ASSERT_GT(plat_resolved_host_path("/c/zo-rt/system/renamed.ini", host, sizeof host), 0);
    EXPECT_EQ(vextest::HostPath("/c/zo-rt/real/renamed.ini"), std::string(host));
}

// What reading a target path gives: its bytes, or the error.
std::string Outcome(const std::string &path) {
    errno = 0;
    FILE *f = plat_fopen(path.c_str(), "rb");
    if (!f)
        return std::string("error ") + strerror(errno);
    // A directory can be opened for reading but gives no bytes, so its outcome is "" and not an
    // error. Files longer than 64 bytes would be cut.
    char buf[64] = {};
    size_t n = plat_fread(buf, 1, sizeof buf, f);
    plat_fclose(f);
    return std::string(buf, n);
}

// Words its errors as Outcome does, so one expected string serves for both reading and stat.
std::string StatOutcome(const std::string &path) {
    struct stat st;
    errno = 0;
    if (plat_stat(path.c_str(), &st) != 0)
        return std::string("error ") + strerror(errno);
    return S_ISDIR(st.st_mode) ? "directory" : S_ISREG(st.st_mode) ? "file" : "other";
}

TEST_P(ConfinementTest, EveryKindOfLinkResolvesInsideTheRoot) {
    mkdir(vextest::HostPath("/c/zo-rt/real").c_str(), 0777);
    vextest::WriteFile("/c/zo-rt/real/kiv.ini", "[S]");
    // The climbing links go up further than their depth in the root, to show that extra ".." steps
    // stay at the top.
    const std::string climb = "../../../../../../../../../..";
    struct LinkSpec {
        std::string name, to;
    } links[] = {
        {"abs-out", outside_ + "/secret"},       {"climb-out", climb + outside_ + "/secret"},
        {"dir-out", outside_},                    {"climb-dir-out", climb + outside_},
        {"abs-in", "/c/zo-rt/real/kiv.ini"},      {"rel-in", "real/kiv.ini"},
        {"climb-in", climb + "/c/zo-rt/real/kiv.ini"}, {"to-root", "/"},
        {"dir-in", "real"},                       {"dangling", "nothing-here"},
        {"loop-a", "loop-b"},                     {"loop-b", "loop-a"},
        {"self", "self"},                         {"file-slash", "real/kiv.ini/"},
        {"chain0", "real/kiv.ini"},
    };
    // Order does not matter: symlink does not check its target, so loop-a can be made before
    // loop-b exists.
    for (const LinkSpec &l : links)
        Link(l.to, "/c/zo-rt/" + l.name);
    // chainN leads to chain(N-1): chain39 follows 40 links, the most a
    // resolution follows; chain40 one too many.
    for (int n = 1; n <= 40; ++n)
        Link("chain" + std::to_string(n - 1), "/c/zo-rt/chain" + std::to_string(n));

    const std::string found = "[S]", missing = "error No such file or directory";
    const std::string loop = "error Too many levels of symbolic links", notDir = "error Not a directory";
    // What a read and a stat of the path should give. They differ only where the path succeeds:
    // bytes for one, the kind of entry for the other.
    struct Case {
        const char *path;
        std::string read, stat;
    } cases[] = {
        {"/c/zo-rt/real/kiv.ini", found, "file"},
        {"/c/zo-rt/abs-out", missing, missing},
        {"/c/zo-rt/climb-out", missing, missing},
        {"/c/zo-rt/dir-out/secret", missing, missing},
        {"/c/zo-rt/climb-dir-out/secret", missing, missing},
        {"/c/zo-rt/abs-in", found, "file"},
        {"/c/zo-rt/rel-in", found, "file"},
        {"/c/zo-rt/climb-in", found, "file"}, // ".." above the root stays at the root
        {"/c/zo-rt/to-root/c/zo-rt/real/kiv.ini", found, "file"},
        {"/c/zo-rt/dir-in/kiv.ini", found, "file"},
        {"/c/zo-rt/dir-in", "", "directory"}, // opens; nothing to read
        {"/c/zo-rt/to-root", "", "directory"},
        {"/c/zo-rt/dangling", missing, missing},
        {"/c/zo-rt/loop-a", loop, loop},
        {"/c/zo-rt/self/x", loop, loop},
        {"/c/zo-rt/chain39", found, "file"},
        {"/c/zo-rt/chain40", loop, loop},
        {"/c/zo-rt/real/kiv.ini/x", notDir, notDir},
        {"/c/zo-rt/file-slash", notDir, notDir},
        {"/c/zo-rt/missing/x", missing, missing},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.read, Outcome(c.path)) << c.path;
        EXPECT_EQ(c.stat, StatOutcome(c.path)) << c.path;
    }
    // An entry looked up from its listed directory's descriptor answers as
    // plat_stat does, whatever kind of link it is.
    DIR *dir = plat_opendir("/c/zo-rt");
    ASSERT_NE(nullptr, dir);
    int entries = 0;
    while (struct dirent *e = plat_readdir(dir)) {
        const std::string path = std::string("/c/zo-rt/") + e->d_name;
        struct stat viaEntry, viaRoot;
        // Cleared before each of the two calls, so that neither reports an error left by the
        // other.
        errno = 0;
        const int entryResult = plat_stat_entry(dir, path.c_str(), &viaEntry);
        // Kept here because the plat_stat below overwrites errno.
        const int entryError = errno;
        errno = 0;
        const int rootResult = plat_stat(path.c_str(), &viaRoot);
        EXPECT_EQ(rootResult, entryResult) << path;
        if (rootResult == 0 && entryResult == 0) {
            // The same inode shows that both lookups reached the same object, not merely two of
            // the same kind.
            EXPECT_EQ(viaRoot.st_ino, viaEntry.st_ino) << path;
            EXPECT_EQ(viaRoot.st_mode, viaEntry.st_mode) << path;
        } else {
            // errno is still plat_stat's here, and is compared with the one saved from the entry
            // lookup.
            EXPECT_EQ(errno, entryError) << path;
        }
        ++entries;
    }
    plat_closedir(dir);
    // The links alone make 55 entries, 15 named ones and chain1 to chain40, so a listing that
    // ended early fails here.
    EXPECT_GT(entries, 50);
    // A file made through a dangling link is made where the link points,
    // inside the root; nothing is made outside it.
    FILE *f = plat_fopen("/c/zo-rt/dangling", "wb");
    ASSERT_NE(nullptr, f) << strerror(errno);
    plat_fclose(f);
    EXPECT_TRUE(vextest::Exists("/c/zo-rt/nothing-here"));
    // The directory this link names does not exist inside the root, so there is nowhere to make
    // the file.
    EXPECT_EQ(nullptr, plat_fopen("/c/zo-rt/climb-dir-out/new", "wb"));
    EXPECT_EQ("secret ", OutsideNames());
}

INSTANTIATE_TEST_SUITE_P(BothWays, ConfinementTest, ::testing::Values(Way::Openat2, Way::Walk), WayName);

// A sandbox whose seccomp profile predates openat2 answers it with EPERM:
// the process walks paths itself, confined as before, and says so once.
class ConfinementRefusedTest : public vextest::TargetRootTest {};

TEST_F(ConfinementRefusedTest, ASandboxThatRefusesOpenat2GetsTheWalkAndSaysSoOnce) {
#if defined(__x86_64__)
    const unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    const unsigned arch = AUDIT_ARCH_AARCH64;
#else
    GTEST_SKIP() << "no seccomp filter written for this architecture";
    // Never used, since the skip returns first, but the filter below needs the name in order to
    // compile.
    const unsigned arch = 0;
#endif
    vextest::WriteFile("/c/zo-rt/real/kiv.ini", "[S]");
    ASSERT_EQ(0, symlink("/c/zo-rt/real/kiv.ini", vextest::HostPath("/c/zo-rt/system/abs-in").c_str()));
    // The host has an /etc/passwd, so a link followed out of the root would open it instead of
    // reporting a missing file.
    ASSERT_EQ(0, symlink("../../../../../../etc/passwd", vextest::HostPath("/c/zo-rt/system/out").c_str()));
    std::string said;
    // A seccomp filter cannot be taken off again, so it is installed in a function whose result
    // comes back as an exit status. What that function writes to err is collected in said.
    int status = vextest::RunWithDeadlineTelling(
        [&](int err) {
            // The layer's message goes to standard error, so descriptor 2 is pointed at the
            // collecting one before the choice is made.
            dup2(err, 2);
            // Jump counts are instructions to skip. A matching architecture skips the first ALLOW,
            // and any other is allowed at once. Then openat2 falls through to the EPERM return,
            // while other calls skip it and reach the last ALLOW.
            struct sock_filter filter[] = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            };
            struct sock_fprog program = {(unsigned short)(sizeof filter / sizeof filter[0]), filter};
            // The kernel accepts a filter from an unprivileged process only after no_new_privs is
            // set, so the order matters.
            if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
                return 10;
            // With the switch still set, the walk would be chosen for that reason and the refusal
            // never tried.
            unsetenv("VEX_PLAT_NO_OPENAT2");
            plat_choose_confinement_again();
            if (Outcome("/c/zo-rt/system/abs-in") != "[S]")
                return 1;
            // The walk must confine as well as work: the climbing link finds no such file inside
            // the root.
            if (Outcome("/c/zo-rt/system/out") != "error No such file or directory")
                return 2;
            // EPERM, not the ENOSYS of the test switch, shows that the walk was chosen because of
            // the filter.
            if (plat_path_walk_reason() != EPERM)
                return 3;
            return 0;
        },
        20, said);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // 10 means the filter could not be installed, which says nothing about the layer. 1 to 3 tell
    // which check failed.
    if (WEXITSTATUS(status) == 10)
        GTEST_SKIP() << "seccomp filters are not allowed here";
    EXPECT_EQ(0, WEXITSTATUS(status)) << said;
    // An exact comparison: the function reads two files after the choice, so a message for each
    // call would fail here.
    EXPECT_EQ("vexplatform: openat2 refused (Operation not permitted); paths are confined to the target root "
              "by the target layer's own walk\n",
              said);
}

} // namespace
