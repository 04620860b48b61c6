// Editing INI text in place: only the lines an edit must change change, and
// the library's reader (IniReadStream) is the oracle for what the edited text
// says.
#include <gtest/gtest.h>

#include <random>

#include "ini/IniTextEdit.h"
#include "ini_test_util.h"

namespace {

// Drives IniTextSet and IniTextUnset over fixed and generated texts and judges each result both as
// text and by what the library's reader makes of it. ReadBack fetches the one edited value and
// DumpWithout lists everything else, so a set is right when ReadBack returns the new value and
// DumpWithout agrees for the text before and after. Both parse with these same flags, which strip
// either kind of quote: a stored 'x' reads as x.
const uint32_t kManagerFlags = IniReadStripDoubleQuotes | IniReadStripSingleQuotes;

// The value of [section] key as the library reads `text` (raw, or decoded).
std::string ReadBack(const std::string &text, const std::string &section, const std::string &key, bool decode = false) {
    // Parse expects the reader to return 0, so an edited text that the reader rejects fails the
    // test here, even before the value is compared.
    initest::Doc doc = initest::Parse(text, kManagerFlags);
    const char *v = nullptr;
    int rc = decode ? IniGetString(doc.get(), section.c_str(), key.c_str(), &v)
                    : IniGetRawString(doc.get(), section.c_str(), key.c_str(), &v);
    // A missing key gives "<absent>", which keeps it apart from a key whose value is empty. The
    // string is built while doc is still alive, so v may point into the document.
    return rc == 1 && v ? v : "<absent>";
}

// The document without [section] key, as a dump, to compare everything else.
std::string DumpWithout(const std::string &text, const std::string &section, const std::string &key) {
    initest::Doc doc = initest::Parse(text, kManagerFlags);
    // The result is ignored on purpose of the comparison: the text before a set often lacks the
    // key, and then there is nothing to remove.
    IniRemoveEntry(doc.get(), section.c_str(), key.c_str());
    std::string out;
    // The library numbers sections and entries from 1, hence the inclusive upper bounds in both
    // loops.
    for (int32_t s = 1; s <= IniGetNumSections(doc.get()); ++s) {
        const char *name = nullptr;
        IniGetSectionName(doc.get(), s, &name);
        // Without this skip a set that adds a section would look like a change elsewhere. For
        // "[A]\nk=1" with n set in B, the new text still has an empty [B] once n is removed, while
        // the old text has no [B] at all.
        if (IniGetNumEntries(doc.get(), name) == 0)
            continue; // a section that only held the key
        out += std::string("[") + name + "]\n";
        for (int32_t e = 1; e <= IniGetNumEntries(doc.get(), name); ++e) {
            const char *k = nullptr, *v = nullptr;
            IniGetEntryName(doc.get(), name, e, &k);
            IniGetRawString(doc.get(), name, k, &v);
            // Quote characters and line numbers are not part of this dump. A change of those shows
            // only in the comparison of whole texts.
            out += std::string(k) + "=" + v + "\n";
        }
    }
    return out;
}

struct SetCase {
    const char *name;
    std::string before, section, key, value;
    bool quoted;
    std::string after; // the whole expected text
};

TEST(IniTextEditTest, SetChangesOnlyTheLinesItMust) {
    // Expected texts show where a new line takes its look from: beside "k=1" it becomes "n=v",
    // under an empty header it follows "x = 2" of the next section and becomes "n = v", and an
    // empty file gets " = " and CR LF. Section and key lookups ignore letter case, so [A] and [a]
    // are one section and the last matching line is the one edited.
    const SetCase cases[] = {
        {"value keeps its line's layout", "; top\n[vex]\n  Severity\t=  34   \n\n", "vex", "Severity", "2", false,
         "; top\n[vex]\n  Severity\t=  2   \n\n"},
        {"CR LF kept", "[A]\r\nk=1\r\n[B]\r\nx=2\r\n", "A", "k", "10", false, "[A]\r\nk=10\r\n[B]\r\nx=2\r\n"},
        {"new entry after the section's last entry, like it", "[A]\r\nk=1\r\n\r\n; about B\r\n[B]\r\nx=2\r\n", "a",
         "n", "v", false, "[A]\r\nk=1\r\nn=v\r\n\r\n; about B\r\n[B]\r\nx=2\r\n"},
        {"new entry under a header without entries", "[A]\n[B]\nx = 2\n", "A", "n", "v", false,
         "[A]\nn = v\n[B]\nx = 2\n"},
        {"new section at the end, file without a last line end", "[A]\nk=1", "B", "n", "v", false,
         "[A]\nk=1\n\n[B]\nn = v\n"},
        {"empty file", "", "S", "k", "v", false, "[S]\r\nk = v\r\n"},
        {"quoted value stays a quoted value", "[A]\nk = \"old\"\n", "A", "k", "two words", true,
         "[A]\nk = \"two words\"\n"},
        {"duplicate sections: the later key line wins", "[A]\nk=1\n[B]\nx=1\n[a]\nk=2\n", "A", "k", "3", false,
         "[A]\nk=1\n[B]\nx=1\n[a]\nk=3\n"},
        {"duplicate sections: new entry in the last block", "[A]\nk=1\n[B]\nx=1\n[a]\nj=2\n", "A", "n", "4", false,
         "[A]\nk=1\n[B]\nx=1\n[a]\nj=2\nn=4\n"},
        {"byte-order mark kept", "\xEF\xBB\xBF[A]\nk=1\n", "A", "k", "2", false, "\xEF\xBB\xBF[A]\nk=2\n"},
        {"numbered lines of another key kept", "[A]\nP Line0001 = ab\nP Line0002 = cd\nk=1\n", "A", "k", "2", false,
         "[A]\nP Line0001 = ab\nP Line0002 = cd\nk=2\n"},
        {"invalid lines and entries before any section kept", "early=1\nnot an entry\n[A]\nk=\nk=1\n", "A", "k", "2",
         false, "early=1\nnot an entry\n[A]\nk=\nk=2\n"},
        {"LF CR and lone CR line ends", "[A]\n\rk=1\rj=2\r", "A", "j", "3", false, "[A]\n\rk=1\rj=3\r"},
        {"key of another letter case", "[Storage]\nLimit = 5\n", "STORAGE", "limit", "6", false,
         "[Storage]\nLimit = 6\n"},
        {"# is a key like any other", "[A]\n# note = 5\n", "A", "# note", "6", false, "[A]\n# note = 6\n"},
    };
    for (const SetCase &c : cases) {
        SCOPED_TRACE(c.name);
        IniTextEditResult r = IniTextSet(c.before, c.section, c.key, c.value, c.quoted, false);
        // An ASSERT, because the text checks below mean nothing for a set that was refused; the
        // reason is printed to say why.
        ASSERT_EQ(IniTextEditResult::kChanged, r.outcome) << r.reason;
        EXPECT_EQ(c.after, r.text);
        EXPECT_EQ(c.value, ReadBack(r.text, c.section, c.key));
        EXPECT_EQ(DumpWithout(c.before, c.section, c.key), DumpWithout(r.text, c.section, c.key));
        // The same set again changes nothing.
        IniTextEditResult again = IniTextSet(r.text, c.section, c.key, c.value, c.quoted, false);
        EXPECT_EQ(IniTextEditResult::kUnchanged, again.outcome) << again.reason;
        // An unchanged outcome still carries the complete text, not an empty string.
        EXPECT_EQ(r.text, again.text);
    }
}

TEST(IniTextEditTest, EscapedValuesReadBackDecoded) {
    IniTextEditResult r = IniTextSet("[A]\r\nk=1\r\n", "A", "k", "line\nbreak \"q\"", false, true);
    ASSERT_EQ(IniTextEditResult::kChanged, r.outcome) << r.reason;
    // The line feed is stored as backslash and n, so the value stays on one line, and each inner
    // quote gets a backslash. Reading it back needs decode = true, which goes through IniGetString
    // instead of the raw getter.
    EXPECT_EQ("[A]\r\nk=line\\nbreak \\\"q\\\"\r\n", r.text);
    EXPECT_EQ("line\nbreak \"q\"", ReadBack(r.text, "A", "k", true));
}

TEST(IniTextEditTest, SettingTheValueItHasLeavesTheTextAlone) {
    const std::string text = "; c\n[vex]\nSeverity=34\n[q]\nk = 'x'\n";
    EXPECT_EQ(IniTextEditResult::kUnchanged, IniTextSet(text, "vex", "Severity", "34", false, false).outcome);
    // What counts is the value as read, not the bytes of the line: 'x' reads as x, so setting x
    // without quotes leaves the single quotes in place.
    EXPECT_EQ(IniTextEditResult::kUnchanged, IniTextSet(text, "q", "k", "x", false, false).outcome);
}

TEST(IniTextEditTest, RefusesWhatWouldNotReadBack) {
    const std::string text = "[A]\nk=1\nP Line0001 = ab\nP Line0002 = cd\n";
    struct Case {
        std::string section, key, value;
        // Each case would read back as something else: "K=2" would split at the equals sign, "A]"
        // would end the header early, ";k" would be a comment, " pad" would lose its blank, and
        // "\"quoted\"" would lose its quotes.
        bool quoted, escape;
    } cases[] = {
        {"A", "K=2", "v", false, false},    {"A]", "k", "v", false, false},     {"A", "k\nx", "v", false, false},
        {"A", "k", "", false, false},       {"A", "k", "a\nb", false, false},   {"A", "k", " pad", false, false},
        {"A", ";k", "v", false, false},     {"", "k", "v", false, false},       {"A", "  ", "v", false, false},
        {"A", "k", "\"quoted\"", false, false},
    };
    for (const Case &c : cases) {
        IniTextEditResult r = IniTextSet(text, c.section, c.key, c.value, c.quoted, c.escape);
        EXPECT_EQ(IniTextEditResult::kRefused, r.outcome) << c.section << "/" << c.key << "/" << c.value;
        EXPECT_FALSE(r.reason.empty());
        // A refusal returns the input unchanged, together with a reason.
        EXPECT_EQ(text, r.text);
    }
    // A key of numbered lines set as a whole: the later plain line wins.
    IniTextEditResult whole = IniTextSet(text, "A", "P", "whole", false, false);
    ASSERT_EQ(IniTextEditResult::kChanged, whole.outcome) << whole.reason;
    EXPECT_EQ("whole", ReadBack(whole.text, "A", "P"));
    // An empty value is stored quoted.
    IniTextEditResult empty = IniTextSet(text, "A", "k", "", true, false);
    ASSERT_EQ(IniTextEditResult::kChanged, empty.outcome) << empty.reason;
    // The result must be "" and not "<absent>". The same empty value without quotes is among the
    // refused cases above.
    EXPECT_EQ("", ReadBack(empty.text, "A", "k"));
    // UTF-16 text is not INI text the library reads.
    EXPECT_EQ(IniTextEditResult::kRefused, IniTextSet(std::string("\xFF\xFE[\0A\0]\0", 8), "A", "k", "v", false, false).outcome);
}

// The first of a run of numbered lines reads back as the run's base key,
// wherever it is written: refused before any edit is tried.
TEST(IniTextEditTest, RefusesAKeyThatStartsNumberedLines) {
    for (const std::string &text : {std::string("[A]\nk=1\n"), std::string("[A]\nn Line1 = a\nn Line2 = b\n")}) {
        IniTextEditResult r = IniTextSet(text, "A", "n Line1", "v", false, false);
        EXPECT_EQ(IniTextEditResult::kRefused, r.outcome) << text;
        // The words "numbered lines" are matched here and in the generated test, so rewording the
        // message means changing both.
        EXPECT_NE(std::string::npos, r.reason.find("numbered lines")) << r.reason;
        EXPECT_EQ(text, r.text);
    }
}

TEST(IniTextEditTest, UnsetRemovesOnlyItsLines) {
    const std::string text = "; top\r\n[A]\r\nk = 1\r\n; keep\r\nj=2\r\n[B]\r\nx=1\r\n[a]\r\nk=3\r\n";
    IniTextEditResult key = IniTextUnset(text, "a", "K");
    ASSERT_EQ(IniTextEditResult::kChanged, key.outcome) << key.reason;
    // Both k lines go, from [A] and from [a]. Had only the later one been removed, the key would
    // still read back as 1.
    EXPECT_EQ("; top\r\n[A]\r\n; keep\r\nj=2\r\n[B]\r\nx=1\r\n[a]\r\n", key.text);
    // An empty key removes the whole section: both blocks with their headers, and the comment
    // inside the first one. The comment above the first header stays.
    IniTextEditResult section = IniTextUnset(text, "A", "");
    ASSERT_EQ(IniTextEditResult::kChanged, section.outcome) << section.reason;
    EXPECT_EQ("; top\r\n[B]\r\nx=1\r\n", section.text);
    EXPECT_EQ(IniTextEditResult::kNotFound, IniTextUnset(text, "C", "").outcome);
    IniTextEditResult noKey = IniTextUnset(text, "A", "zz");
    EXPECT_EQ(IniTextEditResult::kNotFound, noKey.outcome);
    EXPECT_EQ("no such key", noKey.reason);
    // Numbered lines cannot be unset through their base key, although setting that key as a whole
    // is accepted in the refusal test above.
    EXPECT_EQ(IniTextEditResult::kRefused, IniTextUnset("[A]\nP Line0001 = a\nP Line0002 = b\n", "A", "P").outcome);
}

// Many generated files: every set reads back through the library, and every
// other entry and every other line stays as it was.
TEST(IniTextEditTest, GeneratedFilesReadBackThroughTheLibrary) {
    std::mt19937 rng(17);
    // Returns std::string so that the results can be joined with +, and captures rng by reference
    // so that every draw moves it on.
    auto pick = [&](std::initializer_list<const char *> items) {
        auto it = items.begin();
        std::advance(it, rng() % items.size());
        return std::string(*it);
    };
    for (int file = 0; file < 300; ++file) {
        const std::string eol = pick({"\n", "\r\n", "\r"});
        std::string text = rng() % 4 == 0 ? "\xEF\xBB\xBF" : "";
        int sections = 1 + rng() % 4;
        for (int s = 0; s < sections; ++s) {
            if (rng() % 3 == 0)
                text += "; comment " + std::to_string(s) + eol;
            // Alpha and ALPHA are one section to the library, so files with duplicate sections
            // come up often.
            text += pick({"[", " [", "[ "}) + pick({"Alpha", "beta", "ALPHA", "Gamma"}) + pick({"]", " ]", "] tail"}) + eol;
            int entries = rng() % 5;
            for (int e = 0; e < entries; ++e) {
                // C++ leaves open in which order the pick calls of one expression run, so a file
                // number may mean another text under another compiler. The trace below prints the
                // whole text.
                text += pick({"", "  ", "\t"}) + pick({"k", "K", "key two", "n Line0001", "x"}) +
                        pick({"=", " = ", "\t= "}) + pick({"1", "\"q v\"", "'s'", "a=b", "v ; not a comment"}) +
                        pick({"", " ", "\t"}) + eol;
                if (rng() % 4 == 0)
                    text += pick({"", "junk", "k=", "[broken"}) + eol;
            }
        }
        if (rng() % 2)
            text.resize(text.size() - eol.size()); // no last line end
        // "Delta" and the key "new" never occur in a generated file, which exercises adding a
        // section and adding an entry. The other names match generated ones, some only when letter
        // case is ignored.
        const std::string section = pick({"alpha", "Beta", "gamma", "Delta"});
        const std::string key = pick({"k", "KEY TWO", "new", "x"});
        const std::string value = pick({"7", "two words", "x=y", "tab\tinside"});
        SCOPED_TRACE(testing::Message() << "file " << file << ": [" << section << "] " << key << "\n" << text);
        IniTextEditResult r = IniTextSet(text, section, key, value, false, false);
        if (r.outcome == IniTextEditResult::kRefused) {
            // Only a key that the reader keeps as numbered lines is refused.
            EXPECT_NE(std::string::npos, r.reason.find("numbered lines")) << r.reason;
            continue;
        }
        EXPECT_EQ(value, ReadBack(r.text, section, key));
        EXPECT_EQ(DumpWithout(text, section, key), DumpWithout(r.text, section, key));
        EXPECT_EQ(IniTextEditResult::kUnchanged, IniTextSet(r.text, section, key, value, false, false).outcome);
        IniTextEditResult removed = IniTextUnset(r.text, section, key);
        if (removed.outcome == IniTextEditResult::kChanged) {
            // A line left behind in a duplicate section would be read as the value, so "<absent>"
            // shows that all of them are gone.
            EXPECT_EQ("<absent>", ReadBack(removed.text, section, key));
        }
    }
}

} // namespace
