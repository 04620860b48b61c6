// Reading INI text into a document: files, encoding marks, line splitting,
// the line-input contract, syntax, merging, numbered lines, look-up.
#include "ini_test_util.h"

#include "ini/CveIniInspect.h"
#include "ini/CveIniMgr.h"

#include "support/target_root.h"
#include "vexplatform/simulator.h"

#include <errno.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

using namespace initest;

namespace {

// Binary mode keeps CR and LF as stored, so a comparison with a dump is byte for byte. A path that
// cannot be opened gives an empty string, not an error.
std::string HostFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class IniReadFileTest : public vextest::TargetRootTest {};

// Golden files: each data/<name>.ini read with the given flags gives the
// model in data/<name>.expected.
TEST_F(IniReadFileTest, GoldenFilesGiveExpectedModel) {
    struct Case {
        const char *name;
        uint32_t flags;
    } cases[] = {
        {"line_ends", IniReadStripDoubleQuotes},
        {"utf8_mark", IniReadStripDoubleQuotes},
        {"quotes", IniReadStripDoubleQuotes},
        {"quotes_single", IniReadStripDoubleQuotes | IniReadStripSingleQuotes},
        {"numbered", IniReadStripDoubleQuotes},
        {"duplicates", IniReadStripDoubleQuotes},
        {"invalid", IniReadStripDoubleQuotes},
    };
    // One copy serves all the cases. The .ini files are read through the target path, while the
    // .expected texts are read straight from the source tree.
    vextest::CopyTreeIn(vextest::SourcePath("tests/ini/data"), "/c/data");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Doc doc = NewDoc(c.flags);
        ASSERT_EQ(0, IniReadFile(doc.get(), ("/c/data/" + std::string(c.name) + ".ini").c_str()));
        EXPECT_EQ(HostFile(vextest::SourcePath("tests/ini/data/" + std::string(c.name) + ".expected")),
                  Dump(doc.get()));
    }
}

TEST_F(IniReadFileTest, MissingOrUnopenableFileLeavesDocumentUntouched) {
    vextest::WriteFile("/c/zo-rt/system/kiv.ini", "[S]\r\nk = v\r\n");
    Doc doc = Parse("[Old]\r\nx = 1\r\n");
    // This snapshot is compared once, after all four refused reads, so a change made by any one of
    // them shows up there.
    const std::string before = Dump(doc.get());

    EXPECT_EQ(IniResultNoFile, IniReadFile(doc.get(), nullptr));
    EXPECT_EQ(IniResultNoFile, IniReadFile(doc.get(), ""));
    EXPECT_EQ(IniResultNoFile, IniReadFile(doc.get(), "/c/zo-rt/system/absent.ini"));
    // The file exists, so only the injected open error can make this read fail. That is what
    // separates IniResultOpenFailed from IniResultNoFile, and the fault has to be cleared before
    // the last read.
    plat_fault_inject(PLAT_OP_OPEN, 0, -1, EACCES, "kiv.ini");
    EXPECT_EQ(IniResultOpenFailed, IniReadFile(doc.get(), "/c/zo-rt/system/kiv.ini"));
    plat_fault_clear();
    EXPECT_EQ(before, Dump(doc.get()));

    // The same path now opens and the read succeeds. Its contents replace [Old] instead of being
    // added to it.
    EXPECT_EQ(0, IniReadFile(doc.get(), "/c/zo-rt/system/kiv.ini"));
    EXPECT_EQ("[S] line 1\nk|0|v\n", Dump(doc.get()));
}

TEST_F(IniReadFileTest, ReadErrorGivesReadFailedAndKeepsSectionsReadSoFar) {
    // Long enough for several blocks of the line reader.
    std::string text = "[First]\r\nk = v\r\n";
    // The 2000 lines take 32890 bytes, which with the 16 bytes before them make a file of 32906
    // bytes.
    for (int i = 0; i < 2000; ++i)
        text += "key" + std::to_string(i) + " = value\r\n";
    vextest::WriteFile("/c/zo-rt/system/big.ini", text);
    struct Case {
        int skip;
    } cases[] = {{0}, {1}, {3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.skip);
        plat_fault_inject(PLAT_OP_READ, c.skip, -1, EIO, "big.ini");
        Doc doc = NewDoc();
        EXPECT_EQ(IniResultReadFailed, IniReadFile(doc.get(), "/c/zo-rt/system/big.ini"));
        plat_fault_clear();
        // With no read or only one let through before the error, the section may not have been
        // reached yet, so its presence is asserted only for the larger skip.
        if (c.skip >= 2) {
            EXPECT_EQ(1, IniSectionExists(doc.get(), "First"));
        }
        // The whole file holds 2001 entries in [First], k and key0 to key1999. A smaller count
        // proves that the read stopped early and that the error did not come after a complete
        // document.
        EXPECT_LT(IniGetNumEntries(doc.get(), "First"), 2001);
    }
}

TEST(IniReadStreamTest, EncodingMarks) {
    // Rows with zero bytes inside pass an explicit length, because building the string from the
    // literal alone would stop at the first zero.
    struct Case {
        std::string bytes;
        int result;
        const char *dump; // null: the document keeps its previous contents
    } cases[] = {
        {std::string("\xEF\xBB\xBF[A]\nk=v\n"), 0, "[A] line 1\nk|0|v\n"},
        {std::string("\xEF\xBB\xBF"), 0, ""},
        {std::string("\xFF\xFE[\0A\0]\0", 8), IniResultWideEncoding, nullptr},
        {std::string("\xFE\xFF\0[\0A\0]", 8), IniResultWideEncoding, nullptr},
        {std::string("\xFF\xFE\0\0[\0\0\0", 8), IniResultWideEncoding, nullptr},
        {std::string("\0\0\xFE\xFF\0\0\0[", 8), IniResultWideEncoding, nullptr},
        {std::string("\xFF\xFE", 2), IniResultWideEncoding, nullptr},
        {std::string("\xFF"), 0, ""},
        // Marks count only at the start.
        {std::string("[A]\nk=\xFF\xFE\n"), 0, "[A] line 1\nk|0|\\xff\\xfe\n"},
        {std::string("\xEF\xBB[A]\nk=v"), 0, ""}, // not a mark: the header line is invalid
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Printable(c.bytes.c_str()));
        // The document starts with contents so that two outcomes can be told apart: a refused
        // encoding leaves [Old] in place, while an accepted text without any valid section empties
        // the document.
        Doc doc = Parse("[Old]\nx=1\n");
        EXPECT_EQ(c.result, ReadText(doc.get(), c.bytes));
        EXPECT_EQ(c.dump ? std::string(c.dump) : std::string("[Old] line 1\nx|0|1\n"), Dump(doc.get()));
    }
}

// A pipe cannot seek, and this text has no mark, so the reader cannot go back to the start after
// looking at the first bytes. The failure must come before the old contents are discarded.
TEST(IniReadStreamTest, SeekFailureAfterMarkIsPassedOn) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    ASSERT_EQ(7, write(fds[1], "[A]\nk=v", 7));
    // With the write end closed, the reader meets end of input after the seven bytes instead of
    // blocking for more. The fclose below also closes the read end, which the stream took over
    // from fdopen.
    close(fds[1]);
    FILE *f = fdopen(fds[0], "rb");
    Doc doc = Parse("[Old]\nx=1\n");
    EXPECT_EQ(IniResultSeekFailed, IniReadStream(doc.get(), f));
    fclose(f);
    EXPECT_EQ(1, IniSectionExists(doc.get(), "Old"));
}

// A null stream, a null document and a null input function share one result. The stdin argument is
// there only as a stream that is not null.
TEST(IniReadStreamTest, NullArgumentsAreRefused) {
    Doc doc = NewDoc();
    EXPECT_EQ(IniResultNoFile, IniReadStream(doc.get(), nullptr));
    EXPECT_EQ(IniResultNoFile, IniReadStream(nullptr, stdin));
    EXPECT_EQ(IniResultNoFile, IniParse(doc.get(), nullptr, nullptr));
}

TEST(IniParseTest, ReadingAgainDiscardsPreviousContents) {
    Doc doc = Parse("[A]\nx=1\n[B]\ny=2\n");
    // The look-up makes [B] the document's recent section. Without it, the later check that recent
    // is null would pass even if a read forgot to reset the pointer to a discarded section.
    ASSERT_NE(nullptr, IniFindSection(doc.get(), "B"));
    ASSERT_EQ(0, ReadText(doc.get(), "[C]\nz=3\n"));
    EXPECT_EQ("[C] line 1\nz|0|3\n", Dump(doc.get()));
    EXPECT_EQ(nullptr, doc->recent);
    EXPECT_EQ(nullptr, IniFindSection(doc.get(), "B"));
}

TEST(IniParseTest, SyntaxEdgeCases) {
    struct Case {
        const char *text;
        const char *dump;
    } cases[] = {
        {"[A]\nkey=\nk2=\"\"\n", "[A] line 1\nk2|\"|\n"},
        {"[A]\nkey = 'x'\n", "[A] line 1\nkey|0|'x'\n"},
        {"[ Name ] trailing text\nk=v\n[]\n[Name\n", "[Name] line 1\nk|0|v\n"},
        {"k=v\n[A]\n", "[A] line 2\n"},
        {"[A]\nx=1\n[a]\nx=2\ny=3\n", "[A] line 3\nx|0|2\ny|0|3\n"},
        {"[A]\n# note = 5\n", "[A] line 1\n# note|0|5\n"},
        {"[A]\nx Line0001 = ab\nx Line0002 = cd\n", "[A] line 1\nx|0|abcd\n"},
        {"[A]\nx Line0002 = cd\n", "[A] line 1\nx Line0002|0|cd\n"},
        {"[A]\r\na=1\nb=2\rc=3", "[A] line 1\na|0|1\nb|0|2\nc|0|3\n"},
        {"\v\f[A]\t\n\tk\v=\fv\t\n", "[A] line 1\nk|0|v\n"},
        {"[A]\nk=\"\x80\"\n", "[A] line 1\nk|\"|\\x80\n"},
        {"[A]\n\"k\"=v\n", "[A] line 1\n\"k\"|0|v\n"},
        {"[A]\nk = \"\n", "[A] line 1\nk|0|\"\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Printable(c.text));
        Doc doc = Parse(c.text);
        EXPECT_EQ(c.dump, Dump(doc.get()));
    }
}

// The flags belong to the document and take effect at its next read. With 0 both values keep their
// quotes; with single-quote stripping only s loses them, and its form then records the quote
// character.
TEST(IniParseTest, QuoteFlagsAreReadAtEachRead) {
    const char *text = "[A]\nd=\"x\"\ns='y'\n";
    Doc doc = Parse(text, 0);
    EXPECT_EQ("[A] line 1\nd|0|\"x\"\ns|0|'y'\n", Dump(doc.get()));
    IniSetReadFlags(doc.get(), IniReadStripSingleQuotes);
    ASSERT_EQ(0, ReadText(doc.get(), text));
    EXPECT_EQ("[A] line 1\nd|0|\"x\"\ns|'|y\n", Dump(doc.get()));
    EXPECT_EQ(1, IniSetReadFlags(doc.get(), 0));
}

TEST(IniParseTest, LinesOfSeveralMegabytesAreReadWhole) {
    const std::string value(5 * 1024 * 1024 + 17, 'v');
    const std::string name(3 * 1024 * 1024 + 5, 'n');
    // The last line has no line end and is the longest: 3145733 bytes of name, 3 of separator and
    // 5242897 of value, 8388633 in all. It tests growth of the line buffer and the end of input
    // together.
    std::string text = "[" + name + "]\r\n" + "k = " + value + "\r\n" + name + " = " + value;
    Doc doc = Parse(text);
    ASSERT_EQ(1, IniGetNumSections(doc.get()));
    const char *v = nullptr;
    ASSERT_EQ(1, IniGetRawString(doc.get(), name.c_str(), "k", &v));
    EXPECT_EQ(value, v);
    ASSERT_EQ(1, IniGetRawString(doc.get(), name.c_str(), name.c_str(), &v));
    EXPECT_EQ(value, v);
}

// Line input that hands out prepared lines in pieces of at most `piece`
// bytes, the way IniParse's contract allows.
struct ScriptedInput {
    ScriptedInput(std::vector<std::string> l, size_t p, int f) : lines(std::move(l)), piece(p), failAtLine(f) {}
    std::vector<std::string> lines;
    size_t piece;
    int failAtLine; // -1: never
    size_t line = 0, offset = 0;
    // The capacity offered at each call, in order, from which a test can work out how the parser's
    // buffer grew.
    std::vector<size_t> capacities;

    // Returns 0 or a negative failure. The end flags are only ever set here, never cleared, so the
    // caller has to zero them before each call.
    static int Call(void *ctx, char *buffer, size_t capacity, int *endOfInput, int *endOfLine, int32_t *lineNumber) {
        auto *in = static_cast<ScriptedInput *>(ctx);
        in->capacities.push_back(capacity);
        // This is tested before anything is written, at the start of the chosen line. The index
        // counts from zero, so 3 fails on the fourth line.
        if ((int)in->line == in->failAtLine)
            return -777;
        // The end of input is reported by a call of its own with an empty buffer, after the last
        // line has already been delivered with its end flag.
        if (in->line == in->lines.size()) {
            buffer[0] = 0;
            *endOfInput = 1;
            return 0;
        }
        const std::string &l = in->lines[in->line];
        // A piece is limited by the room offered, the scripted piece size and the rest of the
        // line. Since n may equal capacity, the terminator goes to buffer[capacity], so the buffer
        // needs one byte more than the capacity passed in.
        size_t n = std::min({capacity, in->piece, l.size() - in->offset});
        memcpy(buffer, l.data() + in->offset, n);
        buffer[n] = 0;
        in->offset += n;
        *lineNumber = (int32_t)in->line + 1;
        // An empty line satisfies this at once with n equal to 0, so it is delivered as one empty
        // piece with its end flag set.
        if (in->offset == l.size()) {
            *endOfLine = 1;
            ++in->line;
            in->offset = 0;
        }
        return 0;
    }
};

TEST(IniParseTest, ParserEnlargesBufferAndJoinsPiecesOfALine) {
    std::string longKey(1000, 'k');
    // Pieces of 10000 bytes exceed every line here, so only the parser's own buffer size splits
    // the long line of 1000 + 3 + 600 = 1603 bytes.
    ScriptedInput in{{"[Sec]", longKey + " = " + std::string(600, 'v'), "short=1"}, 10000, -1};
    Doc doc = NewDoc();
    ASSERT_EQ(0, IniParse(doc.get(), ScriptedInput::Call, &in));
    const char *v;
    ASSERT_EQ(1, IniGetRawString(doc.get(), "Sec", longKey.c_str(), &v));
    EXPECT_EQ(std::string(600, 'v'), v);
    EXPECT_EQ(1, IniEntryExists(doc.get(), "Sec", "short"));
    // The buffer started at 256 and doubled while the long line did not
    // fit; each call offered the room left after what was already read.
    const std::vector<size_t> offered = {256, 256, 256, 512, 1024, 2048};
    // The first 256 is for [Sec]. The long line then takes 256, 256, 512 and 1024 as the buffer
    // grows to 2048, the last call needing only 579 bytes, and "short=1" is offered the full 2048.
    // The size test keeps the range within the list when fewer than six calls were made; the whole
    // list is then compared and shown.
    EXPECT_EQ(offered, in.capacities.size() >= 6 ? std::vector<size_t>(in.capacities.begin(), in.capacities.begin() + 6)
                                                 : in.capacities);
}

TEST(IniParseTest, InputsDeliveringSmallPiecesAreJoined) {
    // At three bytes a piece, the 13 characters of "key = a value" arrive in five calls of 3, 3,
    // 3, 3 and 1, so names, separators and numbered suffixes are all cut somewhere inside.
    ScriptedInput in{{"[Sec]", "key = a value", "x Line1 = p", "x Line2 = q"}, 3, -1};
    Doc doc = NewDoc();
    ASSERT_EQ(0, IniParse(doc.get(), ScriptedInput::Call, &in));
    EXPECT_EQ("[Sec] line 1\nkey|0|a value\nx|0|pq\n", Dump(doc.get()));
}

// The input fails when "[B]" is due. By then the old contents are gone, and since numbered lines
// are joined only after a complete read, x Line1 and x Line2 stay separate entries.
TEST(IniParseTest, InputFailureEndsParsingWithSectionsReadSoFarAndNoJoin) {
    ScriptedInput in{{"[A]", "x Line1 = a", "x Line2 = b", "[B]", "y = 1"}, 100, 3};
    Doc doc = Parse("[Old]\nk=v\n");
    EXPECT_EQ(-777, IniParse(doc.get(), ScriptedInput::Call, &in));
    EXPECT_EQ("[A] line 1\nx Line1|0|a\nx Line2|0|b\n", Dump(doc.get()));
}

// The line reader alone: every line with its number, over a source that
// delivers `chunk` bytes per block read, into a buffer of `capacity`.
struct ChunkSource {
    std::string data;
    size_t chunk;
    size_t at = 0;
    // The end of the data is reported as success with zero bytes, the same way
    // LineFileReadFromFile reports it, so a source needs no separate end signal.
    static int Read(void *src, void *buffer, size_t size, size_t *got) {
        auto *s = static_cast<ChunkSource *>(src);
        size_t n = std::min({size, s->chunk, s->data.size() - s->at});
        memcpy(buffer, s->data.data() + s->at, n);
        s->at += n;
        *got = n;
        return 0;
    }
};

std::string ReadLines(const std::string &data, size_t chunk, size_t capacity) {
    ChunkSource src{data, chunk};
    LineFile *lf = LineFileCreate(&src, ChunkSource::Read);
    std::string out, line;
    // One byte more than the capacity, for the terminator the input function writes after the
    // text.
    std::vector<char> buffer(capacity + 1);
    // The bound turns a reader that never reports the end into a wrong result instead of an
    // endless loop.
    for (int guard = 0; guard < 100000; ++guard) {
        int eoi = 0, eol = 0;
        int32_t number = 0;
        EXPECT_GE(IniLineFileInputFunction(lf, buffer.data(), capacity, &eoi, &eol, &number), 0);
        // Appending as a C string loses nothing, because a zero byte counts as a line end and so
        // never appears inside a line.
        line += buffer.data();
        // The line end is handled before the end of input, as one call may report both. Text that
        // never gets an end flag is left out of the result, so the "last without end" row also
        // checks that the reader flags an unterminated last line.
        if (eol) {
            out += std::to_string(number) + ":" + Printable(line.c_str()) + "\n";
            line.clear();
        }
        if (eoi)
            break;
    }
    LineFileDispose(lf);
    return out;
}

TEST(LineFileTest, SplitsOnEveryLineEndAcrossBlockAndBufferBoundaries) {
    struct Case {
        std::string data;
        const char *lines;
    } cases[] = {
        {"a\r\nb\nc\rd\n\re", "1:a\n2:b\n3:c\n4:d\n5:e\n"},
        {"a\n\nb\r\rc", "1:a\n2:\n3:b\n4:\n5:c\n"},
        {std::string("a\0b\0\0c\0\nd", 10), "1:a\n2:b\n3:\n4:c\n5:d\n"},
        {"a\r\n\r\nb", "1:a\n2:\n3:b\n"},
        {"a\n\r\n\rb", "1:a\n2:\n3:b\n"},
        {"a\n", "1:a\n"},
        {"", ""},
        {"\n", "1:\n"},
        {"last without end", "1:last without end\n"},
        {"\xff\x80\x01\n", "1:\\xff\\x80\\x01\n"},
    };
    for (const Case &c : cases) {
        // A chunk of 1 puts the two bytes of every pair into different block reads, and a capacity
        // of 1 hands lines out one character at a time. The expected lines are the same for all
        // sixteen combinations.
        for (size_t chunk : {1, 2, 3, 2084}) {
            for (size_t capacity : {1, 2, 5, 256}) {
                SCOPED_TRACE(Printable(c.data.c_str()) + " chunk " + std::to_string(chunk) + " capacity " +
                             std::to_string(capacity));
                EXPECT_EQ(c.lines, ReadLines(c.data, chunk, capacity));
            }
        }
    }
}

// A line end at every place of a long line (the search takes sixteen and
// eight bytes a step, then one), in a block whole or cut anywhere.
TEST(LineFileTest, FindsTheLineEndAtEveryPlaceOfALongLine) {
    for (const std::string &end : {std::string("\r"), std::string("\n"), std::string("\0", 1)}) {
        // The text is 41 bytes for every position. At 40 the line end is the last byte, and no
        // empty second line may follow it, which is why the expected text drops its "2:" part
        // there.
        for (size_t before = 0; before <= 40; ++before) {
            const std::string data = std::string(before, 'x') + end + std::string(40 - before, 'y');
            const std::string lines =
                "1:" + std::string(before, 'x') + "\n" + (before < 40 ? "2:" + std::string(40 - before, 'y') + "\n" : "");
            // Blocks of 7 cut the 41 bytes into six reads, so the search restarts at many offsets;
            // 2084 delivers the text in one.
            for (size_t chunk : {size_t(7), size_t(2084)}) {
                SCOPED_TRACE(Printable(data.c_str()) + " chunk " + std::to_string(chunk));
                EXPECT_EQ(lines, ReadLines(data, chunk, 256));
            }
        }
    }
}

// IniReadStream and the managers' read of bytes cut lines in place; what
// they read equals what IniParse reads over a LineFile of the same text,
// line numbers included, with line ends of every kind on and around the
// block boundaries.
TEST(IniReadStreamTest, ReadsWhatTheLineFileReads) {
    // The seed is fixed so that a failing round, named by the trace, comes up again on the next
    // run.
    std::mt19937 rng(31337);
    const std::string ends[] = {"\r\n", "\n", "\r", "\n\r", std::string("\0", 1), "\r\r", "\n\n", std::string("\r\0", 2)};
    for (int round = 0; round < 300; ++round) {
        std::string text;
        size_t target = 1 + rng() % 9000;
        while (text.size() < target) {
            switch (rng() % 4) {
            case 0:
                text += "[S" + std::to_string(rng() % 5) + "]";
                break;
            case 1:
                // Up to 2499 letters make some lines longer than a 2084-byte block. A count of
                // zero gives a line with an empty key, which all three readers must treat alike.
                text += std::string(rng() % 2500, 'p') + " = " + std::to_string(rng());
                break;
            default:
                // One key in three gets a Line0, Line1 or Line2 suffix, so numbered lines occur
                // with gaps, repeats and plain keys of the same name.
                text += "k" + std::to_string(rng() % 30) + (rng() % 3 ? "" : " Line" + std::to_string(rng() % 3)) +
                        " = v" + std::to_string(rng() % 100);
                break;
            }
            text += ends[rng() % 8];
        }
        // Half the rounds lose one to three bytes at the end, leaving a last line without its end
        // or with half of a pair. The shortest text possible is five bytes, so the subtraction
        // cannot wrap and the text is never empty.
        if (rng() % 2)
            text.resize(text.size() - 1 - rng() % 3);
        // A line end just before, on or just after the first block boundary.
        const size_t block = 2084, at = block - 2 + rng() % 4;
        // The line end starts at byte 2082, 2083, 2084 or 2085, so a pair may lie before the
        // boundary, straddle it or follow it. Texts too short to reach that place stay as they
        // are.
        if (text.size() > at + 2)
            text.replace(at, 2, ends[rng() % 8].substr(0, 2));
        SCOPED_TRACE(round);
        auto viaLineFile = [&](uint32_t flags) {
            Doc doc = NewDoc(flags);
            FILE *f = fmemopen((void *)text.data(), text.size(), "rb");
            EXPECT_NE(nullptr, f);
            LineFile *lf = LineFileCreate(f, LineFileReadFromFile);
            EXPECT_EQ(0, IniParse(doc.get(), IniLineFileInputFunction, lf));
            // Disposing of the LineFile does not close the stream beneath it, so the stream is
            // closed separately, and only after its last user is gone.
            LineFileDispose(lf);
            fclose(f);
            return Dump(doc.get());
        };
        Doc viaStream = NewDoc();
        ASSERT_EQ(0, ReadText(viaStream.get(), text));
        ASSERT_EQ(viaLineFile(IniReadStripDoubleQuotes), Dump(viaStream.get()));
        // The managers' read of a file's bytes, with the managers' flags.
        IniStructForwardReferenceTag *fromBytes = nullptr;
        // The parsed document comes back as a raw pointer that the caller owns; the Doc on the
        // next line takes it over so that it is freed even when the assertion below fails.
        ASSERT_EQ(0, IniParseBytes(text, &fromBytes));
        Doc viaBytes(fromBytes);
        ASSERT_EQ(viaLineFile(kIniManagerReadFlags), Dump(viaBytes.get()));
    }
}

TEST(LineFileTest, BlockReadFailureEndsInputWithItsResult) {
    // A source that fails on its first block. It ignores its context, so the LineFile can be
    // created with a null one.
    struct Failing {
        static int Read(void *, void *, size_t, size_t *got) {
            *got = 0;
            return IniResultReadFailed;
        }
    };
    LineFile *lf = LineFileCreate(nullptr, Failing::Read);
    char buffer[16];
    int eoi = 0, eol = 0;
    int32_t n = 0;
    EXPECT_EQ(IniResultReadFailed, IniLineFileInputFunction(lf, buffer, 15, &eoi, &eol, &n));
    LineFileDispose(lf);

    // The same failure seen through the parser: IniParse hands on the input's own result
    // unchanged.
    Doc doc = NewDoc();
    lf = LineFileCreate(nullptr, Failing::Read);
    EXPECT_EQ(IniResultReadFailed, IniParse(doc.get(), IniLineFileInputFunction, lf));
    LineFileDispose(lf);
}

TEST(LineFileTest, ReadFromFileReportsStreamErrors) {
    FILE *f = fopen("/dev/null", "wb"); // reading a write-only stream sets its error indicator
    ASSERT_NE(nullptr, f);
    char buffer[8];
    // Starting from 99 shows that the function itself sets the count to zero, on an error as well
    // as at the end of the file.
    size_t got = 99;
    EXPECT_EQ(IniResultReadFailed, LineFileReadFromFile(f, buffer, sizeof buffer, &got));
    EXPECT_EQ(0u, got);
    fclose(f);
    f = fopen("/dev/null", "rb");
    EXPECT_EQ(0, LineFileReadFromFile(f, buffer, sizeof buffer, &got));
    EXPECT_EQ(0u, got);
    fclose(f);
}

TEST(IniCompareTest, ComparesCaseBlindIgnoringSurroundingWhitespace) {
    // Only surrounding whitespace is ignored: "a  b" differs from "a b" because a space (32) meets
    // 'B' (66). Bytes above 0x7F compare as unsigned and without case folding, so 0xE9 is greater
    // than 0xC9, and 0xA0 is not whitespace.
    struct Case {
        const char *given;
        const char *stored;
        int sign;
    } cases[] = {
        {" name ", "NAME", 0},  {"Name", "name", 0},    {"\tname\v", "NaMe", 0}, {"nam", "name", -1},
        {"names", "name", 1},   {"a b", "A B", 0},      {"a  b", "a b", -1},      {"abc", "abd", -1},
        {"abd", "abc", 1},      {"", "a", -1},          {"  ", "a", -1},         {"\xe9", "\xc9", 1},
        {"a\xa0", "a", 1},      {"[x]", "[X]", 0},      {"_", "a", 1}, // '_' (95) > 'A' (65)
    };
    Doc doc = NewDoc();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.given) + " vs " + c.stored);
        // Section and key get the same name, so each row checks both comparison functions and both
        // look-ups.
        ASSERT_EQ(1, IniSetString(doc.get(), c.stored, c.stored, "v", 0, 0));
        IniSection *s = IniFindSection(doc.get(), c.stored);
        ASSERT_NE(nullptr, s);
        IniEntry *e = IniFindEntry(s, c.stored);
        ASSERT_NE(nullptr, e);
        int rs = IniCompareISectionToName(c.given, s), re = IniCompareIEntryToName(c.given, e);
        // Only the sign of a comparison is relied on, so the results are reduced to -1, 0 or 1
        // first.
        EXPECT_EQ(c.sign, (rs > 0) - (rs < 0));
        EXPECT_EQ(c.sign, (re > 0) - (re < 0));
        // The document keeps the sections of earlier rows, so a name that differs from the stored
        // one may still find another section, as "abd" does in the row after it was stored. The
        // test is therefore whether s is found, not whether the result is null.
        EXPECT_EQ(c.sign == 0, IniFindSection(doc.get(), c.given) == s);
        EXPECT_EQ(c.sign == 0, IniFindEntry(s, c.given) == e);
    }
}

TEST(IniLookUpTest, RecentSectionIsSetByFindAndClearedByRemoval) {
    Doc doc = Parse("[A]\nx=1\n[B]\ny=2\n");
    EXPECT_EQ(nullptr, doc->recent);
    IniSection *b = IniFindSection(doc.get(), " b ");
    EXPECT_EQ(b, doc->recent);
    // A look-up that finds nothing leaves the recent section as it was.
    EXPECT_EQ(nullptr, IniFindSection(doc.get(), "C"));
    EXPECT_EQ(b, doc->recent);
    EXPECT_EQ(1, IniRemoveSection(doc.get(), "B"));
    // The removed section was the recent one; keeping the pointer would let a later look-up reach
    // a section no longer in the document.
    EXPECT_EQ(nullptr, doc->recent);
    EXPECT_EQ(nullptr, IniFindEntry(nullptr, "x"));
    EXPECT_EQ(nullptr, IniFindSection(nullptr, "A"));
}

// Look-ups through the index give exactly what a first-match scan with the
// comparison functions gives, on large documents with edits and with
// joined numbered lines merged into plain keys of the same name.
TEST(IniLookUpTest, IndexedLookUpMatchesFirstMatchScan) {
    std::mt19937 rng(12345);
    auto name = [&](int i) {
        std::string n = "Name" + std::to_string(i);
        for (char &ch : n)
            if (rng() % 2)
                ch = (char)toupper((unsigned char)ch);
        return n;
    };
    std::string text;
    for (int s = 0; s < 300; ++s) {
        text += "[" + name(s) + "]\n";
        int entries = (int)(rng() % 40);
        for (int k = 0; k < entries; ++k)
            text += name(k) + " = v" + std::to_string(k) + "\n";
        // This holds for 43 of the 300 sections, s = 0, 7 and so on up to 294. The join produces a
        // name that may already exist as a plain key, which the index has to resolve to one entry.
        if (s % 7 == 0)
            text += "Name3 = plain\nName3 Line1 = a\nName3 Line2 = b\n"; // one "Name3" after the join
    }
    Doc doc = Parse(text);
    // The reference for the indexed look-up: a walk in stored order that returns the first match
    // and uses no index.
    auto scanSection = [&](const char *n) -> IniSection * {
        for (size_t i = 0; i < doc->count; ++i)
            if (IniCompareISectionToName(n, doc->sections[i]) == 0)
                return doc->sections[i];
        return nullptr;
    };
    auto scanEntry = [&](IniSection *s, const char *n) -> IniEntry * {
        // A null section yields null, matching IniFindEntry, so rounds whose section is not found
        // need no special case.
        for (size_t i = 0; s && i < s->count; ++i)
            if (IniCompareIEntryToName(n, s->entries[i]) == 0)
                return s->entries[i];
        return nullptr;
    };
    const char *pads[] = {"", " ", "\t", "  \v"};
    for (int round = 0; round < 4000; ++round) {
        // Section numbers run to 319 and key numbers to 44, while the text has sections only up to
        // 299 and keys up to 39, so look-ups that find nothing are tested too.
        std::string sn = std::string(pads[rng() % 4]) + name((int)(rng() % 320)) + pads[rng() % 4];
        std::string kn = std::string(pads[rng() % 4]) + name((int)(rng() % 45)) + pads[rng() % 4];
        IniSection *expected = scanSection(sn.c_str());
        ASSERT_EQ(expected, IniFindSection(doc.get(), sn.c_str())) << sn;
        ASSERT_EQ(scanEntry(expected, kn.c_str()), IniFindEntry(expected, kn.c_str())) << kn;
        // Edits follow the look-ups, so each later round checks the index after them. One round in
        // ten removes an entry, one in ten sets a value, creating section and key if needed, and
        // about one in a hundred removes a whole section.
        switch (rng() % 10) {
        case 0:
            IniRemoveEntry(doc.get(), sn.c_str(), kn.c_str());
            break;
        case 1:
            ASSERT_EQ(1, IniSetString(doc.get(), sn.c_str(), kn.c_str(), "set", 0, 0));
            break;
        case 2:
            if (rng() % 10 == 0)
                IniRemoveSection(doc.get(), sn.c_str());
            break;
        default:
            break;
        }
    }
}

// A section found once answers, entry by entry, what the queries by name
// answer: keys and stored values in order, forms, decoded values.
TEST(IniLookUpTest, FoundSectionsAndEntriesAnswerAsQueriesByName) {
    Doc doc = Parse("[S]\nplain = v\nquoted = \"q \"\nsingle = 'x'\nescaped = a\\tb\\x41\n"
                    "joined Line1 = one\njoined Line2 = two\n[Empty]\n[Many]\n" +
                        [] {
                            std::string many;
                            for (int i = 0; i < 40; ++i)
                                many += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
                            return many;
                        }(),
                    IniReadStripDoubleQuotes | IniReadStripSingleQuotes);
    for (const char *name : {"S", "Empty", "Many", "missing"}) {
        SCOPED_TRACE(name);
        const IniSection *section = IniFindSection(doc.get(), name);
        // For "missing" the section is null, and its count must still agree with the count asked
        // by name.
        ASSERT_EQ(IniGetNumEntries(doc.get(), name), IniSectionEntryCount(section));
        // The range reaches past the entries on purpose: for the five entries of [S] it asks for 0
        // to 6. Both functions must agree on which indexes exist.
        for (int32_t i = 0; i <= IniSectionEntryCount(section) + 1; ++i) {
            const char *key = nullptr, *value = nullptr, *expectedKey = nullptr, *expectedValue = nullptr;
            const int found = IniGetEntryAt(section, i, &key, &value);
            ASSERT_EQ(IniGetEntryName(doc.get(), name, i, &expectedKey), found) << i;
            if (!found)
                continue;
            EXPECT_STREQ(expectedKey, key);
            ASSERT_EQ(1, IniGetRawString(doc.get(), name, key, &expectedValue));
            EXPECT_STREQ(expectedValue, value);
            IniEntry *entry = IniFindEntry(const_cast<IniSection *>(section), key);
            EXPECT_STREQ(expectedValue, IniEntryRawValue(entry));
            // The four starting values all differ, so a function that leaves an output unwritten
            // cannot pass as equal by chance.
            char quote = 1, expectedQuote = 2;
            int numbered = 3, expectedNumbered = 4;
            EXPECT_EQ(1, IniEntryForm(entry, &quote, &numbered));
            IniGetEntryForm(doc.get(), name, key, &expectedQuote, &expectedNumbered);
            EXPECT_EQ(expectedQuote, quote) << key;
            EXPECT_EQ(expectedNumbered, numbered) << key;
            const char *decoded = nullptr;
            ASSERT_EQ(1, IniGetString(doc.get(), name, key, &decoded));
            // Copied before the second decoding, so the comparison does not depend on the first
            // pointer staying valid.
            const std::string expectedDecoded = decoded;
            ASSERT_EQ(1, IniGetEntryString(doc.get(), entry, &decoded));
            EXPECT_EQ(expectedDecoded, decoded) << key;
        }
    }
    // What a missing entry answers.
    EXPECT_EQ(nullptr, IniEntryRawValue(nullptr));
    char quote = 1;
    // A missing entry still resets the quote to 0, and the numbered output may be null.
    EXPECT_EQ(0, IniEntryForm(nullptr, &quote, nullptr));
    EXPECT_EQ(0, quote);
    const char *decoded = "left";
    EXPECT_EQ(0, IniGetEntryString(doc.get(), nullptr, &decoded));
    EXPECT_EQ(nullptr, decoded);
}

// The arena's last block is trimmed after a read, and an allocator may move
// a block it shrinks: the document follows it. Documents of few sections (one
// block), of more (cache-line sections, an indexed section) and of several
// blocks read, answer, take edits and read again as with blocks that stay.
TEST(IniParseTest, ArenaBlockMovedByTrimIsFollowed) {
    std::string few = "[A]\nk = 1\nq = \"quoted\"\nn Line1 = joined \nn Line2 = text\n"
                      "k = a longer value than before\n[B]\nx = y\n[C]\n";
    // These keys belong to [C], the last header above, and give it 14 entries beside the small [A]
    // and [B].
    for (int k = 0; k < 14; ++k)
        few += "c" + std::to_string(k) + " = " + std::to_string(k) + "\n";
    std::string many = few;
    for (int s = 0; s < 20; ++s) {
        many += "[S" + std::to_string(s) + "]\n";
        // Section S3 gets 30 entries and the others two, so one large section lies among small
        // ones.
        for (int k = 0; k < (s == 3 ? 30 : 2); ++k)
            many += "key" + std::to_string(k) + " = value " + std::to_string(s * 100 + k) + "\n";
    }
    std::string blocks = many;
    // Values are 0 to 49 bytes long; the empty ones, at every fiftieth section, leave a key
    // without a value.
    for (int s = 0; s < 400; ++s)
        blocks += "[T" + std::to_string(s) + "]\nt = " + std::string((size_t)(s % 50), 't') + "\n";
    for (const std::string &text : {few, many, blocks}) {
        SCOPED_TRACE(text.size());
        Doc expected = Parse(text);
        // Declared outside the inner block so that the document outlives the moving allocator, and
        // everything after the read works on blocks that have already moved.
        Doc doc;
        {
            MovingAllocator moving;
            doc = Parse(text);
            // Without at least one block moved, the comparisons below would prove nothing.
            EXPECT_LT(0, MovingAllocator::moved());
        }
        ASSERT_EQ(Dump(expected.get()), Dump(doc.get()));
        for (size_t i = 0; i < expected->count; ++i) {
            IniSection *s = expected->sections[i];
            // Comparing the pointer with the section at the same position shows that the array and
            // the look-up both point into the moved block, not to its former place.
            EXPECT_EQ(doc->sections[i], IniFindSection(doc.get(), s->name()));
            for (size_t k = 0; k < s->count; ++k) {
                const char *v = nullptr;
                ASSERT_EQ(1, IniGetRawString(doc.get(), s->name(), s->entries[k]->key(), &v));
                EXPECT_STREQ(s->entries[k]->value, v);
            }
        }
        // The same edits go to both documents: a new section, a removed one, and a longer value
        // for the joined key, so stale pointers left by the move would show as a difference.
        for (IniStructForwardReferenceTag *d : {expected.get(), doc.get()}) {
            EXPECT_EQ(1, IniSetString(d, "New", "k", "v", 0, 0));
            EXPECT_EQ(1, IniRemoveSection(d, "B"));
            EXPECT_EQ(1, IniSetString(d, "A", "n", "a value longer than the joined one", 0, 0));
        }
        EXPECT_EQ(Dump(expected.get()), Dump(doc.get()));
        // The moved document must also be able to discard its blocks and be filled again.
        ASSERT_EQ(0, ReadText(doc.get(), text));
        ASSERT_EQ(0, ReadText(expected.get(), text));
        EXPECT_EQ(Dump(expected.get()), Dump(doc.get()));
    }
}

// Every allocation of a read failing in turn: the result is -12 or the full
// document, and nothing leaks (checked by the sanitizer builds).
TEST(IniParseTest, OutOfMemoryAtAnyAllocationGivesNoMemory) {
    std::string text = "[A]\nk Line1 = a\nk Line2 = b\n";
    for (int s = 0; s < 12; ++s) {
        text += "[S" + std::to_string(s) + "]\n";
        for (int k = 0; k < 12; ++k)
            text += "key" + std::to_string(k) + " = " + std::string((size_t)k * 40, 'x') + "\n";
    }
    // A second [A] header with a 3000-byte value adds a merge and a large allocation to the
    // failure points.
    text += "[A]\nk = " + std::string(3000, 'y') + "\n";
    const std::string expected = Dump(Parse(text).get());
    bool completed = false;
    for (long skip = 0; skip < 10000 && !completed; ++skip) {
        // The document is created before the failing allocator starts, so only allocations of the
        // read itself are refused, and each pass begins with a fresh document.
        Doc doc = NewDoc();
        FailingAllocator fail(skip);
        int rc = ReadText(doc.get(), text);
        // An index that cannot grow is dropped, so some failures still read
        // the whole document.
        if (rc == 0)
            EXPECT_EQ(expected, Dump(doc.get())) << "skip " << skip;
        else
            EXPECT_EQ(IniResultNoMemory, rc) << "skip " << skip;
        // A pass in which no allocation was refused has gone beyond the last one, so the loop can
        // end. The limit of 10000 only keeps a read that never completes from running on, and the
        // check after the loop then fails.
        completed = FailingAllocator::failed() == 0;
    }
    EXPECT_TRUE(completed);
    {
        // Here the very first allocation is refused, and creating a document must report that with
        // null.
        FailingAllocator fail(0);
        EXPECT_EQ(nullptr, IniNew());
    }
}

} // namespace
