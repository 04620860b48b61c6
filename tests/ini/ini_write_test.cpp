// Writing INI documents: the text layout, the stream output, the temporary
// file name, durable replacement of a file and what a failure leaves.
#include "ini_test_util.h"

#include "support/target_root.h"
#include "vexplatform/simulator.h"

#include <errno.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>

using namespace initest;

namespace {

// The bytes IniWriteStream produces for a document.
std::string StreamText(IniStructForwardReferenceTag *doc, int *rc = nullptr) {
    char *data = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&data, &size);
    int r = IniWriteStream(doc, f);
    // open_memstream sets data and size only on a flush or close, so the stream is closed before
    // they are used. The buffer then belongs to the caller and must be freed.
    fclose(f);
    std::string out(data, size);
    free(data);
    if (rc)
        *rc = r;
    return out;
}

TEST(IniWriteTest, SectionsReadBackToBackAndSectionsMadeInMemorySetOff) {
    Doc doc = Parse("[A]\nx=1\n\n[B]\ny=2\n");
    // The blank line of the source is not kept, and "x=1" comes out as "x = 1".
    EXPECT_EQ("[A]\r\nx = 1\r\n[B]\r\ny = 2\r\n", StreamText(doc.get()));
    IniSetString(doc.get(), "C", "k", "v", 0, 0);
    IniSetString(doc.get(), "D", "q", "quoted value", 1, 0);
    IniSetString(doc.get(), "D", "e", "", 0, 0);
    // C and D were made by IniSetString, so each is followed by a blank line and C is also set off
    // from B, which was read. Between C and D there is one blank line, not two.
    EXPECT_EQ("[A]\r\nx = 1\r\n[B]\r\ny = 2\r\n\r\n[C]\r\nk = v\r\n\r\n[D]\r\nq = \"quoted value\"\r\ne = \r\n\r\n",
              StreamText(doc.get()));

    Doc fresh = NewDoc();
    IniSetString(fresh.get(), "M", "k", "v", 0, 0);
    EXPECT_EQ("[M]\r\nk = v\r\n\r\n", StreamText(fresh.get()));
    // The temporary document lives until the end of the full expression, so the pointer stays
    // valid during the call.
    EXPECT_EQ("", StreamText(NewDoc().get()));
}

TEST(IniWriteTest, WrittenValuesReadBackWithTheirQuotes) {
    Doc doc = NewDoc();
    IniSetString(doc.get(), "S", "quoted", "  inner \"text\"  ", 1, 0);
    IniSetString(doc.get(), "S", "empty quoted", "", 1, 0);
    IniSetString(doc.get(), "S", "empty", "", 0, 0);
    IniSetString(doc.get(), "S", "single", "'s'", 0, 0);
    Doc back = Parse(StreamText(doc.get()));
    // The outer blanks of the first value are trimmed when it is set, while its inner quotes
    // survive. "empty" is missing because an unquoted empty value is not read back. The single
    // quotes stay part of the value, with quote 0, since the default flags strip double quotes
    // only.
    EXPECT_EQ("[S] line 1\nquoted|\"|inner \"text\"\nempty quoted|\"|\nsingle|0|'s'\n", Dump(back.get()));
}

TEST(IniWriteTest, LineFeedsAreWrittenAsCarriageReturnLineFeed) {
    // The function ends the text with its own CR LF in addition to converting line feeds, so
    // "\n\n" gives three line ends and the empty text gives one. A lone CR passes through as it
    // is.
    struct Case {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"", "\r\n"},
        {"a\nb", "a\r\nb\r\n"},
        {"\n\n", "\r\n\r\n\r\n"},
        {"cr\rstays", "cr\rstays\r\n"},
        {std::string(600, 'x') + "\n" + std::string(700, 'y'), std::string(600, 'x') + "\r\n" + std::string(700, 'y') + "\r\n"},
    };
    for (const Case &c : cases) {
        char *data = nullptr;
        size_t size = 0;
        FILE *f = open_memstream(&data, &size);
        EXPECT_EQ(0, IniFileOutputFunc(f, c.text.c_str()));
        fclose(f);
        EXPECT_EQ(c.bytes, std::string(data, size));
        free(data);
    }
}

TEST(IniWriteTest, OutputFailuresArePassedOn) {
    Doc doc = Parse("[A]\nx=1\ny=2\n[B]\nz=3\n");
    struct Sink {
        int calls = 0, failAt;
        static int Out(void *ctx, const char *) {
            auto *s = static_cast<Sink *>(ctx);
            // The count is raised before the comparison, so the first call is number 1 and failAt
            // = 0 never matches.
            return ++s->calls == s->failAt ? -77 : 0;
        }
    };
    // Two headers and three entries make five output calls, so this fails each of them once. The
    // writer must hand back the sink's own code and stop at once, which is why calls equals
    // failAt.
    for (int failAt = 1; failAt <= 5; ++failAt) {
        Sink sink{0, failAt};
        EXPECT_EQ(-77, IniWriteToOutput(doc.get(), Sink::Out, &sink));
        EXPECT_EQ(failAt, sink.calls);
    }
    Sink never{0, 0};
    EXPECT_EQ(0, IniWriteToOutput(doc.get(), Sink::Out, &never));
    EXPECT_EQ(5, never.calls);

    plat_fault_inject(PLAT_OP_WRITE, 2, -1, ENOSPC, nullptr);
    int rc = 0;
    StreamText(doc.get(), &rc);
    EXPECT_EQ(IniResultWriteFailed, rc);
    plat_fault_clear();
    // Here the writes themselves succeed; a failing flush alone must also be reported as a write
    // failure.
    plat_fault_inject(PLAT_OP_FLUSH, 0, -1, EIO, nullptr);
    StreamText(doc.get(), &rc);
    EXPECT_EQ(IniResultWriteFailed, rc);
    plat_fault_clear();
    {
        Doc big = NewDoc();
        IniSetString(big.get(), std::string(300, 's').c_str(), "k", "v", 0, 0);
        // Installed only after the document is filled, since from here on every engine allocation
        // fails. Being declared last it is destroyed first, so big is disposed with the normal
        // allocator back in place.
        FailingAllocator fail(0);
        EXPECT_EQ(IniResultNoMemory, IniWriteToOutput(big.get(), Sink::Out, &never));
    }
    EXPECT_EQ(IniResultNoFile, IniWriteStream(doc.get(), nullptr));
}

// The temporary file is the target's whole name followed by ".TMP": unique
// to its target (two files of one stem never share one), never the target
// itself in any letter case.
TEST(IniWriteTest, TemporaryFileNames) {
    // The suffix is appended, never put in place of an extension: "/d/a." becomes "/d/a..TMP" and
    // "/d/x.TMP" becomes "/d/x.TMP.TMP".
    struct Case {
        const char *path;
        const char *temporary;
    } cases[] = {
        {"/c/zo-rt/system/kiv.ini", "/c/zo-rt/system/kiv.ini.TMP"},
        {"/c/zo-rt/system/kiv.cfg", "/c/zo-rt/system/kiv.cfg.TMP"},
        {"data", "data.TMP"},
        {"/d/x.TMP", "/d/x.TMP.TMP"},
        {"/d/name", "/d/name.TMP"},
        {"data.ini", "data.ini.TMP"},
        {"/d.x/name", "/d.x/name.TMP"},
        {"c:\\dir\\f.ini", "c:\\dir\\f.ini.TMP"},
        {"/d/.ini", "/d/.ini.TMP"},
        {"/d/a.", "/d/a..TMP"},
        {"/d/a.b.c", "/d/a.b.c.TMP"},
        // The target's file system ignores letter case: "x.tmp" must not become "x.TMP".
        {"/d/x.tmp", "/d/x.tmp.TMP"},
        {"/d/x.Tmp", "/d/x.Tmp.TMP"},
    };
    for (const Case &c : cases) {
        char *t = ini::TemporaryFileName(c.path);
        EXPECT_STREQ(c.temporary, t) << c.path;
        EXPECT_NE(0, strcasecmp(c.path, t)) << c.path;
        // The name is allocated by the engine and owned by the caller, who gives it back through
        // ini::Release.
        ini::Release(t);
    }
}

// Fixture for tests that write real files. Paths such as kPath are target paths, as the library
// and the vextest helpers take them; direct host calls such as link, symlink and chmod need them
// mapped by HostPath first.
class IniWriteFileTest : public vextest::TargetRootTest {
protected:
    static constexpr const char *kPath = "/c/zo-rt/system/kiv.ini";
    static constexpr const char *kOld = "[Old]\r\nkeep = these bytes\r\n";

    // 50 sections of 20 keys give 1000 entries, half of them quoted. The size matters: the "later
    // write" case lets 30 writes pass and still needs another one to fail.
    static Doc Document() {
        Doc doc = NewDoc();
        for (int s = 0; s < 50; ++s)
            for (int k = 0; k < 20; ++k)
                IniSetString(doc.get(), ("Section" + std::to_string(s)).c_str(), ("key" + std::to_string(k)).c_str(),
                             "a value long enough to need several buffers", k % 2, 0);
        return doc;
    }
};

TEST_F(IniWriteFileTest, ReplacesTargetAndLeavesNoTemporaryFile) {
    vextest::WriteFile(kPath, kOld);
    Doc doc = Parse("[A]\nx=1\n");
    ASSERT_EQ(0, IniWriteFile(doc.get(), kPath));
    EXPECT_EQ("[A]\r\nx = 1\r\n", vextest::ReadFile(kPath));
    // The exact listing is the check that the temporary file is gone.
    EXPECT_EQ(std::vector<std::string>{"kiv.ini"}, vextest::ListDirectory("/c/zo-rt/system"));

    ASSERT_EQ(0, IniWriteFile(doc.get(), "/c/zo-rt/system/new.ini"));
    EXPECT_EQ("[A]\r\nx = 1\r\n", vextest::ReadFile("/c/zo-rt/system/new.ini"));
    EXPECT_EQ((std::vector<std::string>{"kiv.ini", "new.ini"}), vextest::ListDirectory("/c/zo-rt/system"));
}

// Whatever already has the temporary file's name (a leftover of an
// interrupted save, a hard link or a symbolic link planted to another file)
// is replaced, never written through: the other file keeps its bytes.
TEST_F(IniWriteFileTest, TemporaryNameIsNeverWrittenThrough) {
    const std::string other = "/c/elsewhere/secret";
    const std::string tmp = std::string(kPath) + ".TMP";
    struct Case {
        const char *what;
        std::function<void()> plant;
    } cases[] = {
        {"a leftover temporary", [&] { vextest::WriteFile(tmp, "half a save"); }},
        {"a hard link", [&] {
             // A hard link shares its data with the other file, so opening the temporary name and
             // truncating it would destroy "keep me".
             ASSERT_EQ(0, link(vextest::HostPath(other).c_str(), vextest::HostPath(tmp).c_str()));
         }},
        {"a symbolic link", [&] {
             // The link is relative to its own directory: two levels up from /c/zo-rt/system is
             // /c, which leads to /c/elsewhere/secret.
             ASSERT_EQ(0, symlink("../../elsewhere/secret", vextest::HostPath(tmp).c_str()));
         }},
    };
    Doc doc = Parse("[A]\nx=1\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vextest::WriteFile(kPath, kOld);
        vextest::WriteFile(other, "keep me");
        // Must follow the two writes, because link needs an existing file to point to. It also
        // relies on the previous round having left no temporary file, as link and symlink fail on
        // a name already taken.
        c.plant();
        ASSERT_EQ(0, IniWriteFile(doc.get(), kPath));
        EXPECT_EQ("[A]\r\nx = 1\r\n", vextest::ReadFile(kPath));
        EXPECT_EQ("keep me", vextest::ReadFile(other));
        EXPECT_EQ(std::vector<std::string>{"kiv.ini"}, vextest::ListDirectory("/c/zo-rt/system"));
    }
}

TEST_F(IniWriteFileTest, RefusesMissingPathAndUnwritableTarget) {
    Doc doc = Parse("[A]\nx=1\n");
    EXPECT_EQ(IniResultNoFile, IniWriteFile(doc.get(), nullptr));
    EXPECT_EQ(IniResultNoFile, IniWriteFile(doc.get(), ""));
    EXPECT_EQ(IniResultNoFile, IniWriteFile(nullptr, kPath));
    // A missing directory is reported as a target that cannot be written, not as a failure to
    // create the temporary file.
    EXPECT_EQ(IniResultNotWritable, IniWriteFile(doc.get(), "/c/no/such/dir/x.ini"));

    vextest::WriteFile(kPath, kOld);
    const auto before = vextest::Snapshot();
    plat_fault_inject(PLAT_OP_OPEN, 0, -1, EACCES, "kiv.ini");
    EXPECT_EQ(IniResultNotWritable, IniWriteFile(doc.get(), kPath));
    plat_fault_clear();
    if (geteuid() != 0) { // root may write a read-only file
        ASSERT_EQ(0, chmod(vextest::HostPath(kPath).c_str(), 0444));
        EXPECT_EQ(IniResultNotWritable, IniWriteFile(doc.get(), kPath));
        // The mode is put back before the snapshots are compared.
        chmod(vextest::HostPath(kPath).c_str(), 0644);
    }
    EXPECT_EQ(before, vextest::Snapshot());
}

// A failure at any step before the move leaves the target byte for byte as
// it was, removes the temporary file and changes nothing in the document.
TEST_F(IniWriteFileTest, FailedStepLeavesTargetAndRemovesTemporary) {
    // skip is the number of matching operations that succeed first, so the table also fixes the
    // order of steps: the temporary is opened twice, to create it and to move it, and flushed
    // three times. The result tells the phase: creation, then anything up to the close, then the
    // move.
    struct Case {
        const char *what;
        plat_op op;
        int skip;
        int result;
    } cases[] = {
        {"create temporary", PLAT_OP_OPEN, 0, IniResultCreateFailed},
        {"write", PLAT_OP_WRITE, 0, IniResultWriteFailed},
        {"later write", PLAT_OP_WRITE, 30, IniResultWriteFailed},
        {"flush of the stream", PLAT_OP_FLUSH, 0, IniResultWriteFailed},
        {"flush before sync", PLAT_OP_FLUSH, 1, IniResultWriteFailed},
        {"flush on close", PLAT_OP_FLUSH, 2, IniResultWriteFailed},
        {"sync of the temporary", PLAT_OP_SYNC, 0, IniResultWriteFailed},
        {"close", PLAT_OP_CLOSE, 0, IniResultWriteFailed},
        {"open for the move", PLAT_OP_OPEN, 1, IniResultNotWritable},
        {"move", PLAT_OP_MOVE, 0, IniResultNotWritable},
    };
    for (bool targetExists : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (targetExists ? " (target exists)" : " (no target)"));
            if (targetExists)
                vextest::WriteFile(kPath, kOld);
            else
                plat_unlink(kPath);
            const auto before = vextest::Snapshot();
            Doc doc = Document();
            const std::string model = Dump(doc.get());
            // The ".TMP" filter keeps operations on the target itself out of the count. The fault
            // fires once, so the cleanup that follows is not hit by it.
            plat_fault_inject(c.op, c.skip, 1, EIO, ".TMP");
            EXPECT_EQ(c.result, IniWriteFile(doc.get(), kPath));
            // Guards the table itself: if the writer drops a step, the fault never fires and the
            // case fails instead of passing for nothing.
            EXPECT_EQ(1, plat_fault_fired(c.op));
            plat_fault_clear();
            EXPECT_EQ(before, vextest::Snapshot());
            EXPECT_EQ(model, Dump(doc.get()));
        }
    }
}

// After the move the directory is synced; when that fails the new text is
// in place (the old one cannot come back) and the failure is reported.
TEST_F(IniWriteFileTest, DirectorySyncFollowsTheMove) {
    vextest::WriteFile(kPath, kOld);
    Doc doc = Parse("[A]\nx=1\n");
    // The first sync under this path is that of the temporary file, which lies in the same
    // directory; skipping it makes the directory's own sync fail.
    plat_fault_inject(PLAT_OP_SYNC, 1, 1, EIO, "/c/zo-rt/system");
    // The same code as for a target left alone, so a caller cannot conclude from
    // IniResultNotWritable that the old text is still there.
    EXPECT_EQ(IniResultNotWritable, IniWriteFile(doc.get(), kPath));
    EXPECT_EQ(1, plat_fault_fired(PLAT_OP_SYNC));
    plat_fault_clear();
    EXPECT_EQ("[A]\r\nx = 1\r\n", vextest::ReadFile(kPath));
    EXPECT_EQ(std::vector<std::string>{"kiv.ini"}, vextest::ListDirectory("/c/zo-rt/system"));

    // Both syncs happen on success: a fault on the third sync never fires.
    plat_fault_inject(PLAT_OP_SYNC, 2, 1, EIO, nullptr);
    EXPECT_EQ(0, IniWriteFile(doc.get(), kPath));
    EXPECT_EQ(0, plat_fault_fired(PLAT_OP_SYNC));
    plat_fault_clear();
}

TEST_F(IniWriteFileTest, OutOfMemoryLeavesTarget) {
    vextest::WriteFile(kPath, kOld);
    const auto before = vextest::Snapshot();
    Doc doc = NewDoc();
    IniSetString(doc.get(), std::string(1000, 'S').c_str(), "k", "v", 0, 0);
    // Fails the first, second and third allocation in turn. Each must end in IniResultNoMemory, so
    // the write has to make at least three allocations for a name this long.
    for (long skip = 0; skip < 3; ++skip) {
        FailingAllocator fail(skip);
        EXPECT_EQ(IniResultNoMemory, IniWriteFile(doc.get(), kPath));
    }
    EXPECT_EQ(before, vextest::Snapshot());
}

// Round trip over generated documents: what is set, written and read again
// is what was set, and a second write of the re-read document is a fixed
// point.
TEST_F(IniWriteFileTest, GeneratedDocumentsSurviveWriteAndRead) {
    std::mt19937 rng(4711);
    // Both bounds are included: min 0 and max 8 draw from nine lengths, 0 to 8.
    auto pick = [&](const std::string &alphabet, size_t min, size_t max) {
        size_t n = min + rng() % (max - min + 1);
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += alphabet[rng() % alphabet.size()];
        return s;
    };
    // Names leave out "=", "]" and ";", which have a meaning of their own in a key or header line;
    // values may contain them. The bytes above 0x7F check that text outside ASCII passes through
    // unchanged.
    const std::string nameChars = std::string("abcXYZ09 _-.#'\"[") + "\x80\xe9\xff";
    const std::string valueChars = std::string("abcXYZ09 _-.=[];#'\"\\") + "\x80\xe9\xff";
    std::string controls;
    // Starts at 1 because a zero byte would end the C string. Control characters go only into
    // escaped values, since a raw line feed would break the line.
    for (int c = 1; c < 32; ++c)
        controls += (char)c;
    controls += '\x7f';
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        struct Value {
            std::string section, key, value;
            int quoted, escaped;
        };
        std::vector<Value> values;
        Doc doc = NewDoc();
        int sections = 1 + (int)(rng() % 15);
        for (int s = 0; s < sections; ++s) {
            // The number and "_" keep generated names apart in any letter case.
            std::string section = "S" + std::to_string(s) + "_" + pick(nameChars, 0, 8) + "x";
            // May be 0, and then the section is never created, because only IniSetString adds
            // sections here.
            int keys = (int)(rng() % 30);
            for (int k = 0; k < keys; ++k) {
                Value v{section, "K" + std::to_string(k) + "_" + pick(nameChars, 0, 10) + "k", "", (int)(rng() % 2),
                        (int)(rng() % 2)};
                v.value = v.escaped ? pick(valueChars + controls, 0, 40) : pick(valueChars, 0, 40);
                // Unquoted text must not look quoted, nor be empty after trimming
                // (an empty unquoted value is not read back).
                if (!v.quoted)
                    v.value = "v" + v.value + "v";
                // Setting reports success as 1, unlike reading and writing a file, which report it
                // as 0.
                ASSERT_EQ(1, IniSetString(doc.get(), v.section.c_str(), v.key.c_str(), v.value.c_str(), v.quoted,
                                          v.escaped));
                values.push_back(v);
            }
        }
        ASSERT_EQ(0, IniWriteFile(doc.get(), kPath));
        const std::string first = vextest::ReadFile(kPath);
        Doc back = NewDoc();
        ASSERT_EQ(0, IniReadFile(back.get(), kPath));
        ASSERT_EQ(IniGetNumSections(doc.get()), IniGetNumSections(back.get()));
        for (const Value &v : values) {
            const char *got = nullptr;
            // Values set without escaping are read raw, so a backslash in them must come back as a
            // plain backslash.
            ASSERT_EQ(1, v.escaped ? IniGetString(back.get(), v.section.c_str(), v.key.c_str(), &got)
                                   : IniGetRawString(back.get(), v.section.c_str(), v.key.c_str(), &got))
                << v.section << "/" << v.key;
            // A set trims the value; the only whitespace generated unescaped is
            // the space, and escaping leaves only spaces to be trimmed.
            size_t b = v.value.find_first_not_of(' '), e = v.value.find_last_not_of(' ');
            // For "  a b " the first and last non-blank positions are 2 and 4, which gives
            // substr(2, 3) = "a b". A value of blanks only, or an empty one, becomes "".
            const std::string expected = b == std::string::npos ? "" : v.value.substr(b, e - b + 1);
            EXPECT_EQ(expected, got) << v.section << "/" << v.key;
            IniEntry *entry = IniFindEntry(IniFindSection(back.get(), v.section.c_str()), v.key.c_str());
            ASSERT_NE(nullptr, entry);
            EXPECT_EQ(v.quoted ? '"' : 0, entry->quote);
        }
        ASSERT_EQ(0, IniWriteFile(back.get(), kPath));
        const std::string second = vextest::ReadFile(kPath);
        Doc again = NewDoc();
        ASSERT_EQ(0, IniReadFile(again.get(), kPath));
        ASSERT_EQ(0, IniWriteFile(again.get(), kPath));
        // The fixed point is the second text, not the first: the first has a blank line after each
        // section made in memory, while sections that were read are written back to back. For the
        // same reason the second is never longer.
        EXPECT_EQ(second, vextest::ReadFile(kPath));
        EXPECT_LE(second.size(), first.size());
    }
}

} // namespace
