// Numbered lines through a write: what the reader joins from "K Line1",
// "K Line2", ... the writer writes so that the reader gives it back, with
// the reader itself as the oracle.
#include "ini_test_util.h"

#include <random>

using namespace initest;

namespace {

// What a read of the text, a write, a read of that and a second write give.
struct RoundTrip {
    std::string firstDump, firstText, secondDump, secondText;
};

RoundTrip Trip(const std::string &text, uint32_t flags = IniReadStripDoubleQuotes) {
    RoundTrip t;
    Doc first = Parse(text, flags);
    t.firstDump = Dump(first.get());
    t.firstText = WriteText(first.get());
    Doc second = Parse(t.firstText, flags);
    t.secondDump = Dump(second.get());
    t.secondText = WriteText(second.get());
    return t;
}

// Entries as look-ups see them: the key without surrounding blanks, upper
// case, and the value; in order, per section.
std::string Answers(const std::string &text, uint32_t flags) {
    Doc doc = Parse(text, flags);
    std::string out;
    for (int i = 1; i <= IniGetNumSections(doc.get()); ++i) {
        const char *section = nullptr;
        IniGetSectionName(doc.get(), i, &section);
        const std::string name = section;
        out += "[" + Printable(section) + "]\n";
        for (int k = 1; k <= IniGetNumEntries(doc.get(), name.c_str()); ++k) {
            const char *key = nullptr, *value = nullptr;
            IniGetEntryName(doc.get(), name.c_str(), k, &key);
            EXPECT_EQ(1, IniGetRawString(doc.get(), name.c_str(), key, &value)) << Printable(key);
            std::string folded;
            for (const char *p = key; *p; ++p)
                folded += (char)toupper((unsigned char)*p);
            while (!folded.empty() && isspace((unsigned char)folded.back()))
                folded.pop_back();
            out += Printable(folded.c_str()) + "=" + Printable(value ? value : "(null)") + "\n";
        }
    }
    return out;
}

TEST(IniNumberedLinesTest, SmallFilesReadBackAfterAWrite) {
    struct Case {
        const char *name, *text, *dump, *written;
    } cases[] = {
        // A joined key equal to a plain one: the later in order wins, as for
        // any repeated key, in the place of the first.
        {"plain then joined", "[S]\nk = plain\nk Line1 = joined\n", "[S] line 1\nk|0|joined\n",
         "[S]\nk Line1 = joined\n"},
        {"joined then plain", "[S]\nk Line1 = a\nk Line2 = b\nk = later\n", "[S] line 1\nk|0|later\n",
         "[S]\nk = later\n"},
        // The joined text starts and ends with a quote: not one quoted line.
        {"quotes across lines", "[S]\nk Line1 = \"a\nk Line2 = b\"\n", "[S] line 1\nk|0|\"ab\"\n",
         "[S]\nk Line1 = \"ab\nk Line2 = \"\n"},
        // A quoted last line keeps its blank.
        {"trailing blank", "[S]\nk Line1 = a\nk Line2 = \"b \"\n", "[S] line 1\nk|0|ab \n",
         "[S]\nk Line1 = ab\nk Line2 = \" \"\n"},
        // A key is stored without blanks at its end, also the base of a run.
        {"two blanks before Line", "[S]\nk  Line1 = v\n", "[S] line 1\nk|0|v\n", "[S]\nk Line1 = v\n"},
        {"quoted first line", "[S]\nk Line1 = \" a\"\nk Line2 = b\n", "[S] line 1\nk|\"| ab\n",
         "[S]\nk Line1 = \" ab\"\n"},
        {"two runs of one name", "[S]\nk Line1 = x\nmid = 1\nk  Line1 = y\nk Line2 = z\n",
         "[S] line 1\nk|0|yz\nmid|0|1\n", "[S]\nk Line1 = yz\nmid = 1\n"},
        {"orphan after a merge", "[S]\nk = p\nz Line2 = q\nk Line1 = j\n", "[S] line 1\nk|0|j\nz Line2|0|q\n",
         "[S]\nk = j\nz Line2 = q\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RoundTrip t = Trip(c.text);
        EXPECT_EQ(c.dump, t.firstDump);
        EXPECT_EQ(c.written, t.firstText);
        EXPECT_EQ(t.firstDump, t.secondDump);
        EXPECT_EQ(t.firstText, t.secondText);
    }
}

TEST(IniNumberedLinesTest, ValueSetInMemoryIsWrittenOnOneLine) {
    Doc doc = Parse("[S]\nk Line1 = a\nk Line2 = b\n");
    ASSERT_EQ(1, IniSetString(doc.get(), "S", "k", "new", 0, 0));
    EXPECT_EQ("[S]\nk = new\n", WriteText(doc.get()));
}

// A key "X Line2" that was read as a key of its own, brought next to a
// joined entry by an edit, is not swallowed by the joined entry's lines.
TEST(IniNumberedLinesTest, EntryOfItsOwnAfterAJoinedOneStaysApart) {
    Doc doc = Parse("[S]\nk Line1 = a\nk Line2 = \"b \"\nmid = 1\nz Line2 = q\n");
    ASSERT_EQ(1, IniRemoveEntry(doc.get(), "S", "mid"));
    const std::string text = WriteText(doc.get());
    EXPECT_EQ("[S]\nk = \"ab \"\nz Line2 = q\n", text);
    EXPECT_EQ("[S]\nK=ab \nZ LINE2=q\n", Answers(text, IniReadStripDoubleQuotes));
}

// Random mixes of plain, numbered, quoted and repeated lines under every
// set of read flags: the reader gives the same answers for the text and for
// what the writer made of it, and a second write changes nothing.
TEST(IniNumberedLinesTest, GeneratedMixesReadBackTheSame) {
    std::mt19937 rng(2718);
    auto pick = [&](std::initializer_list<const char *> options) {
        return std::string(options.begin()[rng() % options.size()]);
    };
    const uint32_t flagSets[] = {IniReadStripDoubleQuotes, IniReadStripDoubleQuotes | IniReadStripSingleQuotes,
                                 IniReadStripSingleQuotes, 0};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        int sections = 1 + (int)(rng() % 3);
        for (int s = 0; s < sections; ++s) {
            text += "[" + pick({"A", "b", "a ", "C"}) + "]\n";
            int lines = (int)(rng() % 24);
            for (int l = 0; l < lines; ++l) {
                std::string key = pick({"k", "K", "k ", "key two", "x", "z"});
                switch (rng() % 4) {
                case 0:
                    break;
                case 1:
                    key += pick({" Line1", " Line0001", "  Line1"});
                    break;
                default:
                    key += pick({" Line2", " Line3", " Line0002", " Line9", " Line1x"});
                    break;
                }
                std::string value = pick({"v", "a b", "\"", "'", "\"q\"", "'s'", "\"open", "close\"", "\" \"",
                                          "' x '", "\"\"", "x\"y", "  pad  ", "\xC3\xA9"});
                text += pick({"", " ", "\t"}) + key + pick({"=", " = ", " =\t"}) + value + "\n";
            }
        }
        const uint32_t flags = flagSets[rng() % 4];
        SCOPED_TRACE(text + "flags " + std::to_string(flags));
        RoundTrip t = Trip(text, flags);
        ASSERT_EQ(Answers(text, flags), Answers(t.firstText, flags));
        ASSERT_EQ(t.firstText, t.secondText);
    }
}

} // namespace
