// The one account of a checksum-validated file: every combination of file,
// companion and previous version, the state the inspection reports and what
// the manager's open then does; kills at every step of a first save; the
// companion replaced by a move.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "ini/CveIniInspect.h"
#include "ini/CveIniMgrValidated.h"
#include "ini/IniEngine.h"
#include "ini/ini_test_util.h"
#include "inimgr/inimgr_support.h"
#include "source/Utilities/vexjarvalidation.h"
#include "source/Utilities/vexsettingsinternal.h"
#include "vexplatform/simulator.h"

namespace {

using namespace inimgrtest;
using initest::Dump;
using initest::FailingAllocator;
using initest::Printable;

const std::string kA = "[Jar]\r\nValue = a\r\n";
const std::string kB = "[Jar]\r\nValue = b\r\n";
const std::string kWide = std::string("\xFF\xFE[\0J\0]\0", 8);
const std::string kPrevious = std::string(kJar) + ".prev";

class CveIniMgrValidatedTest : public vextest::TargetRootTest {
protected:
    void Clear() {
        for (const std::string &name : vextest::ListDirectory(vextest::kSystemDir)) {
            const std::string host = vextest::HostPath(std::string(vextest::kSystemDir) + "/" + name);
            if (unlink(host.c_str()) != 0)
                rmdir(host.c_str());
        }
    }
    // Lays out one side: "-" absent, "fifo", "dir", or the bytes.
    static void Lay(const std::string &path, const std::string &what) {
        if (what == "-")
            return;
        const std::string host = vextest::HostPath(path);
        if (what == "fifo")
            ASSERT_EQ(0, mkfifo(host.c_str(), 0600));
        else if (what == "dir")
            ASSERT_EQ(0, mkdir(host.c_str(), 0700));
        else
            vextest::WriteFile(path, what);
    }
    // The system directory's names, with the bytes of each regular file
    // (a fifo is never read).
    static std::string Listing() {
        std::string all;
        for (const std::string &name : vextest::ListDirectory(vextest::kSystemDir)) {
            const std::string path = std::string(vextest::kSystemDir) + "/" + name;
            struct stat st;
            if (lstat(vextest::HostPath(path).c_str(), &st) != 0)
                continue;
            all += name + (S_ISREG(st.st_mode) ? "=" + vextest::ReadFile(path) : " (not regular)") + "\n";
        }
        return all;
    }
    static std::string ValueOf(IniStructForwardReferenceTag *doc) {
        const char *v = nullptr;
        if (!doc)
            return "<none>";
        return IniGetRawString(doc, "Jar", "Value", &v) == 1 && v ? v : "";
    }
    static std::string ValueOf(CveIniMgr &m) {
        char v[64];
        return m.GetString("Jar", "Value", v, sizeof v) == S_OK ? v : "";
    }
};

TEST_F(CveIniMgrValidatedTest, EveryCombinationHasOneStateThatTheInspectionTellsAndTheOpenActsOn) {
    const std::string placeholder(16, '0');
    struct Case {
        const char *what;
        std::string file, companion, previous;
        IniCompanionPolicy policy;
        IniFileState state;
        IniOpenAction action;
        const char *opened;    // the value the open gives; "" an empty file; null when it refuses
        std::string fileAfter; // the file's bytes after the open
        std::string companionAfter; // "-": absent
        bool quarantined;
        HRESULT result;
    };
    const IniCompanionPolicy opt = IniCompanionPolicy::kOptional, req = IniCompanionPolicy::kRequired;
    const Case cases[] = {
        {"valid", kA, Md5(kA), "-", opt, IniFileState::kValid, IniOpenAction::kLoad, "a", kA, Md5(kA), false, S_OK},
        {"valid, stale previous version", kA, Md5(kA), kB, opt, IniFileState::kValid, IniOpenAction::kLoad, "a", kA,
         Md5(kA), false, S_OK},
        {"interrupted save", kB, Md5(kA), kA, opt, IniFileState::kInterruptedSave, IniOpenAction::kRestorePrevious,
         "a", kA, Md5(kA), false, S_OK},
        {"interrupted save, file gone", "-", Md5(kA), kA, req, IniFileState::kInterruptedSave,
         IniOpenAction::kRestorePrevious, "a", kA, Md5(kA), false, S_OK},
        {"damaged", kB, Md5(kA), "-", opt, IniFileState::kDamaged, IniOpenAction::kQuarantine, "", "", "-", true,
         S_OK},
        {"damaged, previous version matching nothing", kB, Md5(kA), kB, req, IniFileState::kDamaged,
         IniOpenAction::kQuarantine, "", "", "-", true, S_OK},
        {"short companion", kA, "short", "-", opt, IniFileState::kDamaged, IniOpenAction::kQuarantine, "", "", "-",
         true, E_FAIL},
        {"placeholder", kB, placeholder, kA, opt, IniFileState::kNoDigestYet, IniOpenAction::kLoadAndSeal, "b", kB,
         Md5(kB), false, S_OK},
        {"placeholder, required", kB, placeholder, "-", req, IniFileState::kNoDigestYet, IniOpenAction::kLoadAndSeal,
         "b", kB, Md5(kB), false, S_OK},
        {"no companion, optional", kB, "-", "-", opt, IniFileState::kNoCompanion, IniOpenAction::kLoad, "b", kB, "-",
         false, S_OK},
        {"no companion, required", kB, "-", "-", req, IniFileState::kNoDigestYet, IniOpenAction::kLoadAndSeal, "b",
         kB, Md5(kB), false, S_OK},
        {"absent, optional", "-", "-", "-", opt, IniFileState::kAbsent, IniOpenAction::kCreate, "", "", "-", false,
         S_OK},
        {"absent, required", "-", "-", "-", req, IniFileState::kAbsent, IniOpenAction::kCreate, "", "", Md5(""),
         false, S_OK},
        {"absent, stale companion", "-", Md5(kA), "-", opt, IniFileState::kAbsent, IniOpenAction::kCreate, "", "",
         Md5(kA), false, S_OK},
        {"valid but UTF-16", kWide, Md5(kWide), "-", opt, IniFileState::kValid, IniOpenAction::kQuarantine, "", "",
         "-", true, S_OK},
        {"a fifo", "fifo", Md5(kA), "-", req, IniFileState::kUnreadable, IniOpenAction::kRefuse, nullptr, "fifo",
         Md5(kA), false, S_OK},
        {"a folder", "dir", "-", "-", opt, IniFileState::kUnreadable, IniOpenAction::kRefuse, nullptr, "dir", "-",
         false, S_OK},
        {"companion is a folder", kA, "dir", "-", req, IniFileState::kUnreadable, IniOpenAction::kRefuse, nullptr, kA,
         "dir", false, S_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Clear();
        Lay(kJar, c.file);
        Lay(kCompanion, c.companion);
        Lay(kPrevious, c.previous);
        const std::string before = Listing();
        {
            CveIniFileLock lock(kJar);
            CveIniInspection view(lock, kJar, c.policy);
            EXPECT_EQ(c.state, view.State()) << IniFileStateName(view.State()) << ": " << view.Reason();
            EXPECT_EQ(c.action, view.Action()) << IniOpenActionName(view.Action());
            if (c.opened)
                EXPECT_EQ(c.opened, ValueOf(view.OpenedDocument()));
            else
                EXPECT_EQ(nullptr, view.OpenedDocument());
        }
        EXPECT_EQ(before, Listing()) << "the inspection changed something";

        CveIniMgr *raw = nullptr;
        if (!c.opened) {
            EXPECT_THROW(OpenValidatedIni(kJarWide, c.policy, &raw), IniFileRejected);
            EXPECT_EQ(before, Listing()) << "a refused open changed something";
            continue;
        }
        EXPECT_EQ(c.result, OpenValidatedIni(kJarWide, c.policy, &raw));
        std::unique_ptr<CveIniMgr> m(raw);
        ASSERT_NE(nullptr, m);
        EXPECT_EQ(c.opened, ValueOf(*m));
        m.reset();
        EXPECT_EQ(c.fileAfter, vextest::ReadFile(kJar));
        if (c.companionAfter == "-")
            EXPECT_FALSE(vextest::Exists(kCompanion));
        else
            EXPECT_EQ(c.companionAfter, vextest::ReadFile(kCompanion));
        EXPECT_FALSE(vextest::Exists(kPrevious));
        EXPECT_EQ(c.quarantined, vextest::Exists(DatedQuarantineName(kJar)));
        EXPECT_TRUE(LockIsFree(kJar));
    }
}

// A kill before each file-system call of a jar's first use (the open of a
// jar that is not there yet and its first save), whether the jar's own
// opener makes it (which records a digest at once) or a plain validated
// open does (the placeholder, then the digest): the inspection then tells
// a state that needs no attention, the next open quarantines nothing, and
// what it hands out is what the inspection said it would.
TEST_F(CveIniMgrValidatedTest, KillAtEveryStepOfAFirstSaveNeverQuarantines) {
    for (IniCompanionPolicy policy : {IniCompanionPolicy::kRequired, IniCompanionPolicy::kOptional}) {
        int kills = 0;
        for (int step = 1;; ++step) {
            SCOPED_TRACE("policy " + std::to_string((int)policy) + " step " + std::to_string(step));
            Clear();
            int status = vextest::RunInChild([policy, step] {
                plat_kill_at_call(step);
                CveIniMgr *raw = nullptr;
                OpenValidatedIni(kJarWide, policy, &raw);
                std::unique_ptr<CveIniMgr> jar(raw);
                if (!jar || jar->SetString("Jar", "Value", "first", false) != S_OK)
                    return 2;
                HRESULT hr = SaveIniWithChecksum(kJarWide, jar.get());
                plat_kill_at_call(0);
                return hr == S_OK ? 0 : 3;
            });
            const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
            std::string told;
            {
                CveIniFileLock lock(kJar);
                CveIniInspection view(lock, kJar, policy);
                EXPECT_NE(IniFileState::kDamaged, view.State()) << view.Reason();
                EXPECT_NE(IniOpenAction::kQuarantine, view.Action()) << view.Reason();
                told = view.OpenedDocument() ? ValueOf(view.OpenedDocument()) : "<none>";
            }
            CveIniMgr *raw = nullptr;
            EXPECT_EQ(S_OK, OpenValidatedIni(kJarWide, policy, &raw));
            std::unique_ptr<CveIniMgr> jar(raw);
            ASSERT_NE(nullptr, jar);
            const std::string value = ValueOf(*jar);
            EXPECT_TRUE(value == "" || value == "first") << value;
            EXPECT_EQ(told, value);
            if (!killed) {
                EXPECT_EQ("first", value);
            }
            jar.reset();
            EXPECT_TRUE(IniQuarantinedCopies(kJar).empty());
            if (!killed)
                break;
            ++kills;
            ASSERT_LT(step, 200) << "the save never completed";
        }
        EXPECT_GT(kills, 5);
    }
}

// The same through the library's own call: a kill anywhere in a first
// endpoint allocation never costs the jar, and the next allocation goes on
// from what the inspection said.
TEST_F(CveIniMgrValidatedTest, KillAtEveryStepOfAFirstAllocationKeepsTheCycle) {
    for (int step = 1;; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        Clear();
        int status = vextest::RunInChild([step] {
            plat_kill_at_call(step);
            zo::kel::String endpoint;
            HRESULT hr = GetOfflineStorageEndpoint(u"s1", endpoint);
            plat_kill_at_call(0);
            return hr == S_OK ? 0 : 3;
        });
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
        std::string next = "61901";
        {
            CveIniFileLock lock(kJar);
            CveIniInspection view(lock, kJar, IniCompanionPolicy::kRequired);
            EXPECT_NE(IniOpenAction::kQuarantine, view.Action()) << view.Reason();
            const char *v = nullptr;
            if (view.OpenedDocument() && IniGetRawString(view.OpenedDocument(), "OfflineStorageSection",
                                                         "NextEndpt", &v) == 1)
                next = v;
        }
        zo::kel::String endpoint;
        EXPECT_EQ(S_OK, GetOfflineStorageEndpoint(u"s2", endpoint));
        EXPECT_EQ(next, std::string(zo::kel::String8(endpoint.c_str()).c_str()));
        if (!killed) {
            EXPECT_EQ("61902", next);
        }
        EXPECT_TRUE(IniQuarantinedCopies(kJar).empty());
        if (!killed)
            break;
        ASSERT_LT(step, 200);
    }
}

// A companion is replaced, never written in place: one that is a hard link
// to a file outside the root leaves that file as it was.
TEST_F(CveIniMgrValidatedTest, CompanionLinkedToAFileOutsideTheRootIsReplacedNotWrittenThrough) {
    vextest::WriteFile(kJar, kA);
    const std::string outside = rootHostPath() + "/../outside-" + std::to_string(getpid());
    {
        FILE *f = fopen(outside.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fwrite(Md5(kA).data(), 1, 16, f);
        fclose(f);
    }
    ASSERT_EQ(0, link(outside.c_str(), vextest::HostPath(kCompanion).c_str()));
    CveIniMgr *raw = nullptr;
    ASSERT_EQ(S_OK, OpenValidatedIni(kJarWide, IniCompanionPolicy::kRequired, &raw));
    std::unique_ptr<CveIniMgr> jar(raw);
    ASSERT_EQ("a", ValueOf(*jar));
    ASSERT_EQ(S_OK, jar->SetString("Jar", "Value", "b", false));
    ASSERT_EQ(S_OK, SaveIniWithChecksum(kJarWide, jar.get()));
    jar.reset();
    char bytes[32] = {};
    FILE *f = fopen(outside.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    size_t n = fread(bytes, 1, sizeof bytes, f);
    fclose(f);
    unlink(outside.c_str());
    EXPECT_EQ(Md5(kA), std::string(bytes, n));
    EXPECT_EQ(Md5(vextest::ReadFile(kJar)), vextest::ReadFile(kCompanion));
}

// A hand-written save whose digest cannot be recorded fails, keeps the
// previous version, and the next open goes back to it.
TEST_F(CveIniMgrValidatedTest, SavedBytesWhoseDigestFailsReportFailureAndTheOpenRestores) {
    vextest::WriteFile(kJar, kA);
    vextest::WriteFile(kCompanion, Md5(kA));
    {
        CveIniFileLock lock(kJar);
        plat_fault_inject(PLAT_OP_SYNC, 0, -1, EIO, ".ve5");
        EXPECT_EQ(E_FAIL, IniSaveValidatedBytes(kJar, kB));
        plat_fault_clear();
    }
    EXPECT_EQ(kB, vextest::ReadFile(kJar));
    EXPECT_EQ(kA, vextest::ReadFile(kPrevious));
    EXPECT_EQ(Md5(kA), vextest::ReadFile(kCompanion));
    CveIniMgr *raw = nullptr;
    ASSERT_EQ(S_OK, VexjarOpenIniWithValidation(kJarWide, &raw));
    std::unique_ptr<CveIniMgr> jar(raw);
    EXPECT_EQ("a", ValueOf(*jar));
    EXPECT_TRUE(IniQuarantinedCopies(kJar).empty());
}

// An inspection reads only regular files, and of those at most its limit.
TEST_F(CveIniMgrValidatedTest, ReadsOnlyRegularFilesWithinTheLimit) {
    const std::string path = std::string(vextest::kSystemDir) + "/big.ini";
    vextest::WriteFile(path, std::string(4096, 'x'));
    EXPECT_EQ(IniFileKind::kTooLarge, IniReadRegularFile(path, 1024).kind);
    EXPECT_EQ(4096u, IniReadRegularFile(path, 1024).size);
    EXPECT_EQ(IniFileKind::kRegular, IniReadRegularFile(path, 4096).kind);
    const std::string fifo = std::string(vextest::kSystemDir) + "/fifo.ini";
    ASSERT_EQ(0, mkfifo(vextest::HostPath(fifo).c_str(), 0600));
    EXPECT_EQ(IniFileKind::kNotRegular, IniReadRegularFile(fifo, 1024).kind);
    EXPECT_EQ(IniFileKind::kAbsent, IniReadRegularFile(std::string(vextest::kSystemDir) + "/none", 1).kind);
}

// The whole file comes back, byte for byte, with its digest: empty, one
// byte, and larger than any one read; a read that fails after the bytes
// came (the check that nothing follows them) makes the file unreadable and
// keeps no bytes.
TEST_F(CveIniMgrValidatedTest, ReadsTheWholeFileWithItsDigest) {
    const std::string path = std::string(vextest::kSystemDir) + "/whole.ini";
    std::string big;
    for (int i = 0; i < 300007; ++i)
        big.push_back(char('a' + (i * 7 + i / 251) % 26));
    for (const std::string &text : {std::string(), std::string("x"), big}) {
        vextest::WriteFile(path, text);
        const IniFileRead r = IniReadRegularFile(path, 1 << 20);
        ASSERT_EQ(IniFileKind::kRegular, r.kind);
        EXPECT_EQ(text.size(), r.size);
        EXPECT_TRUE(r.bytes == text) << text.size() << " bytes";
        EXPECT_EQ(Md5(text), std::string(reinterpret_cast<const char *>(r.digest), sizeof r.digest));
    }
    plat_fault_inject(PLAT_OP_READ, 1, 1, EIO, "whole.ini");
    const IniFileRead failed = IniReadRegularFile(path, 1 << 20);
    plat_fault_clear();
    EXPECT_EQ(IniFileKind::kUnreadable, failed.kind);
    EXPECT_EQ(EIO, failed.error);
    EXPECT_TRUE(failed.bytes.empty());
}

// The open's read parses the file block by block as it reads it: the kind,
// size and digest are the whole read's, and the document and result are
// what IniParseBytes gives for the same bytes. Texts with every encoding
// mark, and larger than the read's chunk with line ends split across its
// boundaries; a read that fails, a file over the limit, and a parse that
// runs out of memory (the digest still covers the whole file).
TEST_F(CveIniMgrValidatedTest, TheParseWhileReadingIsTheParseOfTheBytes) {
    const std::string path = std::string(vextest::kSystemDir) + "/parsed.ini";
    std::string big;
    for (int i = 0; big.size() < 300000; ++i) {
        big += i % 40 == 0 ? "[S" + std::to_string(i % 7) + "]\r\n" : "";
        big += "k" + std::to_string(i % 50) + (i % 9 == 0 ? " Line" + std::to_string(i % 3 + 1) : "") + " = \"v" +
               std::to_string(i) + "\"" + (i % 5 == 0 ? "\n" : "\r\n");
    }
    // CR LF cut by the first chunk boundary (64 KiB), a line end on the second.
    std::string cut = big;
    cut.replace(65535, 2, "\r\n");
    cut.replace(131071, 1, "\n");
    const std::string bom = "\xEF\xBB\xBF";
    const std::string texts[] = {std::string(),
                                 "x",
                                 bom,
                                 bom + "[S]\r\nk = v\r\n",
                                 bom + big,
                                 kA,
                                 kWide,
                                 "\xFF\xFE",
                                 "\xFE\xFF[S]\n",
                                 std::string("\xFF\xFE\0\0[\0\0\0", 8),
                                 std::string("\0\0\xFE\xFF", 4),
                                 big,
                                 cut,
                                 std::string(2084 * 40, 'k') + " = v\n"};
    for (const std::string &text : texts) {
        SCOPED_TRACE(Printable(text.substr(0, 12).c_str()) + " (" + std::to_string(text.size()) + " bytes)");
        vextest::WriteFile(path, text);
        const IniFileRead whole = IniReadRegularFile(path, 1 << 20);
        IniParsedRead parsed;
        const IniFileRead read = IniReadRegularFile(path, 1 << 20, parsed);
        ASSERT_EQ(IniFileKind::kRegular, read.kind);
        EXPECT_EQ(whole.size, read.size);
        EXPECT_TRUE(read.bytes.empty());
        EXPECT_EQ(Md5(text), std::string(reinterpret_cast<const char *>(read.digest), sizeof read.digest));
        IniStructForwardReferenceTag *fromBytes = nullptr;
        const int rc = IniParseBytes(whole.bytes, &fromBytes);
        std::unique_ptr<IniStructForwardReferenceTag, decltype(&IniDispose)> expected(fromBytes, IniDispose);
        EXPECT_EQ(rc, parsed.result);
        ASSERT_EQ(expected != nullptr, parsed.document != nullptr);
        if (expected) {
            EXPECT_EQ(Dump(expected.get()), Dump(parsed.document));
        }
    }

    vextest::WriteFile(path, big);
    for (int skip : {0, 2}) {
        SCOPED_TRACE(skip);
        plat_fault_inject(PLAT_OP_READ, skip, 1, EIO, "parsed.ini");
        IniParsedRead parsed;
        const IniFileRead failed = IniReadRegularFile(path, 1 << 20, parsed);
        plat_fault_clear();
        EXPECT_EQ(IniFileKind::kUnreadable, failed.kind);
        EXPECT_EQ(EIO, failed.error);
        EXPECT_EQ(nullptr, parsed.document);
    }
    {
        IniParsedRead parsed;
        EXPECT_EQ(IniFileKind::kTooLarge, IniReadRegularFile(path, 4096, parsed).kind);
        EXPECT_EQ(nullptr, parsed.document);
    }
    for (long skip : {0L, 50L}) {
        SCOPED_TRACE(skip);
        IniParsedRead parsed;
        IniFileRead read;
        {
            FailingAllocator failing(skip);
            read = IniReadRegularFile(path, 1 << 20, parsed);
        }
        ASSERT_EQ(IniFileKind::kRegular, read.kind);
        EXPECT_EQ(IniResultNoMemory, parsed.result);
        EXPECT_EQ(nullptr, parsed.document);
        EXPECT_EQ(Md5(big), std::string(reinterpret_cast<const char *>(read.digest), sizeof read.digest));
    }
}

} // namespace
