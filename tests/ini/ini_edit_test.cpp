// Queries and edits of an INI document: enumeration, values with and
// without escapes, unsigned numbers, setting and removing.
#include "ini_test_util.h"

#include <string.h>

using namespace initest;

namespace {

// Look-ups by name ignore case and surrounding blanks, so "a" finds [A] and "X " finds x, while
// indexes run from 1 to the count. Everything out of that range, and every unknown name, gives 0
// rather than an error code.
TEST(IniQueryTest, EnumeratesSectionsAndEntriesByOneBasedIndex) {
    Doc doc = Parse("[A]\nx=1\ny=2\n[B]\nz=3\n");
    EXPECT_EQ(2, IniGetNumSections(doc.get()));
    EXPECT_EQ(2, IniGetNumEntries(doc.get(), "a"));
    EXPECT_EQ(0, IniGetNumEntries(doc.get(), "C"));
    const char *name = nullptr;
    // With two sections the valid indexes are 1 and 2; 0, 3 and -1 cover both sides of the range,
    // and the name pointer must still be null after the three refusals.
    EXPECT_EQ(0, IniGetSectionName(doc.get(), 0, &name));
    EXPECT_EQ(0, IniGetSectionName(doc.get(), 3, &name));
    EXPECT_EQ(0, IniGetSectionName(doc.get(), -1, &name));
    EXPECT_EQ(nullptr, name);
    ASSERT_EQ(1, IniGetSectionName(doc.get(), 2, &name));
    EXPECT_STREQ("B", name);
    // The public index 2 is slot 1 of the zero-based array. Asking for a section by index also
    // makes it the recent one, just as finding it by name does.
    EXPECT_EQ(doc->sections[1], doc->recent);
    const char *key = nullptr;
    EXPECT_EQ(0, IniGetEntryName(doc.get(), "A", 0, &key));
    EXPECT_EQ(0, IniGetEntryName(doc.get(), "A", 3, &key));
    EXPECT_EQ(0, IniGetEntryName(doc.get(), "C", 1, &key));
    ASSERT_EQ(1, IniGetEntryName(doc.get(), "A", 2, &key));
    EXPECT_STREQ("y", key);
    EXPECT_EQ(1, IniSectionExists(doc.get(), " b"));
    EXPECT_EQ(0, IniSectionExists(doc.get(), "C"));
    EXPECT_EQ(1, IniEntryExists(doc.get(), "A", "X "));
    EXPECT_EQ(0, IniEntryExists(doc.get(), "B", "x"));
    EXPECT_EQ(0, IniEntryExists(doc.get(), "C", "x"));
    // A null document counts as one without sections, and a null name as one that is not there.
    EXPECT_EQ(0, IniGetNumSections(nullptr));
    EXPECT_EQ(0, IniSectionExists(doc.get(), nullptr));
}

// The value holds a backslash and a t as two characters, and the raw getter must hand them over
// undecoded. A failed call overwrites the caller's pointer with null, whether the key or the
// section is missing.
TEST(IniQueryTest, RawStringIsStoredValueOrNull) {
    Doc doc = Parse("[A]\nk = a\\tb\n");
    const char *v = "unchanged";
    ASSERT_EQ(1, IniGetRawString(doc.get(), "A", "k", &v));
    EXPECT_STREQ("a\\tb", v);
    EXPECT_EQ(0, IniGetRawString(doc.get(), "A", "missing", &v));
    EXPECT_EQ(nullptr, v);
    // The failed call above left null here, so without this reset the next check for null would
    // prove nothing.
    v = "unchanged";
    EXPECT_EQ(0, IniGetRawString(doc.get(), "Missing", "k", &v));
    EXPECT_EQ(nullptr, v);
}

// Three outcomes are kept apart: 1 for a number, IniResultNotNumber for text that is not one, and
// 0 when there is nothing to convert, be it a missing section, a missing key or a value that is
// empty or blank. 4294967295 is the largest uint32_t and passes; one more is refused instead of
// wrapping to 0.
TEST(IniQueryTest, GetUnsignedAcceptsOnlyPlainDecimalNumbers) {
    struct Case {
        const char *stored; // read as k = "<stored>", so whitespace survives
        int result;
        uint32_t value;
    } cases[] = {
        {" 42 ", 1, 42},        {"+7", 1, 7},           {"4294967295", 1, 4294967295u}, {"0", 1, 0},
        {"007", 1, 7},          {"\t9\v", 1, 9},        {"-0", IniResultNotNumber, 0},  {"4294967296", IniResultNotNumber, 0},
        {"42949672950", IniResultNotNumber, 0},         {"12a", IniResultNotNumber, 0}, {"1 2", IniResultNotNumber, 0},
        {"+ 5", IniResultNotNumber, 0},                 {"++1", IniResultNotNumber, 0}, {"1+", IniResultNotNumber, 0},
        {"+", IniResultNotNumber, 0},                   {"0x10", IniResultNotNumber, 0},
        {"", 0, 0},             {"   ", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        Doc doc = Parse(std::string("[A]\nk = \"") + c.stored + "\"\n");
        // No row of the table expects 12345, so finding it afterwards shows that a call with any
        // result but 1 left the caller's variable alone.
        uint32_t value = 12345;
        EXPECT_EQ(c.result, IniGetUnsigned(doc.get(), "A", "k", &value));
        EXPECT_EQ(c.result == 1 ? c.value : 12345u, value);
    }
    Doc doc = Parse("[A]\nk=1\n");
    uint32_t value = 5;
    EXPECT_EQ(0, IniGetUnsigned(doc.get(), "A", "other", &value));
    EXPECT_EQ(0, IniGetUnsigned(doc.get(), "B", "k", &value));
    EXPECT_EQ(5u, value);
}

// Tab and newline get short escapes, while carriage return and the other control bytes, 0x7f
// included, become \x with two digits. Bytes from 0x80 up are stored as they are.
TEST(IniEscapeTest, EscapedValueIsStoredEscapedAndReadBackAsSet) {
    const std::string value = std::string("a\tb\nc\rd\"e\\f\x01\x1f\x7f g\x80\xff") + " end";
    Doc doc = NewDoc();
    ASSERT_EQ(1, IniSetString(doc.get(), "S", "k", value.c_str(), 0, 1));
    const char *raw = nullptr;
    ASSERT_EQ(1, IniGetRawString(doc.get(), "S", "k", &raw));
    // In \x0dd the escape ends after two digits and the last d is the letter that followed the
    // carriage return. A decoder taking more digits would break the read-back below.
    EXPECT_STREQ("a\\tb\\nc\\x0dd\\\"e\\\\f\\x01\\x1f\\x7f g\x80\xff end", raw);
    const char *decoded = nullptr;
    ASSERT_EQ(1, IniGetString(doc.get(), "S", "k", &decoded));
    EXPECT_EQ(value, decoded);
    // The decoded text lives in the document's own result buffer, not in memory of the caller's. A
    // later IniGetString on the same document reuses or resizes that buffer, so a caller who needs
    // the text longer has to copy it.
    EXPECT_EQ(doc->result, decoded);
}

// A backslash before a character without a special meaning is dropped and the character kept, and
// a lone backslash at the end vanishes. Only a lower-case x starts a hex escape, though its digits
// may be of either case.
TEST(IniEscapeTest, DecodesStoredEscapes) {
    struct Case {
        const char *stored;
        const char *decoded;
    } cases[] = {
        {"plain n t x", "plain n t x"},
        {"\\n\\t", "\n\t"},
        {"\\x41\\x7a\\xFf", "Az\xff"},
        {"\\\\n", "\\n"},
        {"\\\"q\\\"", "\"q\""},
        {"a\"b", "a\"b"},
        {"\\q\\%", "q%"},
        {"end\\", "end"},
        {"\\\\", "\\"},
        {"\\x4", "x4"},   // no two hex digits: the x stands for itself
        {"\\x4g", "x4g"},
        {"\\xZZ", "xZZ"},
        {"\\X41", "X41"},
        {"\\x", "x"},
        {"\\x41\\", "A"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        Doc doc = NewDoc();
        // The last argument is 0 so that the text is stored exactly as given. With 1 the
        // backslashes would themselves be escaped, and decoding would merely return the input.
        ASSERT_EQ(1, IniSetString(doc.get(), "S", "k", c.stored, 0, 0));
        const char *v = nullptr;
        ASSERT_EQ(1, IniGetString(doc.get(), "S", "k", &v));
        EXPECT_STREQ(c.decoded, v);
    }
}

// The buffer holds at least 64 bytes and otherwise grows to the decoded length plus the
// terminator: 2000 characters need 2001. It is kept while the excess is moderate, as with 1501
// needed of 2001 or 11 of 302, but 11 of 2001 makes it shrink to 64 again. The order of the steps
// therefore matters. For "escaped", 300 letters and one decoded newline plus the terminator make
// 302, although 302 characters are stored.
TEST(IniGetStringTest, ResultBufferFollowsNeedWithSlack) {
    Doc doc = NewDoc();
    IniSetString(doc.get(), "S", "small", "0123456789", 0, 0);
    IniSetString(doc.get(), "S", "big", std::string(2000, 'b').c_str(), 0, 0);
    IniSetString(doc.get(), "S", "mid", std::string(1500, 'm').c_str(), 0, 0);
    IniSetString(doc.get(), "S", "escaped", std::string(300, 'e').append("\\n").c_str(), 0, 0);
    struct Step {
        const char *key;
        size_t size;
    } steps[] = {
        {"small", 64}, {"big", 2001}, {"mid", 2001}, {"small", 64}, {"escaped", 302}, {"small", 302},
    };
    // The four sets above store values only and must not create the buffer.
    EXPECT_EQ(nullptr, doc->result); // made by the first call
    EXPECT_EQ(0u, doc->resultSize);
    for (const Step &s : steps) {
        SCOPED_TRACE(s.key);
        const char *v = nullptr;
        ASSERT_EQ(1, IniGetString(doc.get(), "S", s.key, &v));
        EXPECT_EQ(s.size, doc->resultSize);
    }
    const char *v = "x";
    EXPECT_EQ(0, IniGetString(doc.get(), "S", "missing", &v));
    EXPECT_EQ(nullptr, v);
    {
        // The buffer stands at 302 bytes here, so "big" needs an allocation, and that fails. The
        // old buffer has to outlive the failure, because "small" is then read through it without
        // any new memory.
        FailingAllocator fail(0);
        v = "x";
        EXPECT_EQ(IniResultNoMemory, IniGetString(doc.get(), "S", "big", &v));
        EXPECT_EQ(nullptr, v);
        EXPECT_EQ(1, IniGetString(doc.get(), "S", "small", &v)); // fits the buffer it has
        EXPECT_STREQ("0123456789", v);
    }
}

// The result buffer is made by the first call: without memory for it the
// call gives -12 and null, and a later one succeeds.
TEST(IniGetStringTest, FirstCallWithoutMemoryForTheBufferGivesNoMemory) {
    Doc doc = Parse("[A]\nk = abc\n");
    const char *v = "x";
    // It starts non-empty so that the empty string found after the failure must have been written
    // by the call.
    char buffer[8] = "x";
    {
        FailingAllocator fail(0);
        EXPECT_EQ(IniResultNoMemory, IniGetString(doc.get(), "A", "k", &v));
        EXPECT_EQ(nullptr, v);
        // The caller's own buffer would be large enough for "abc", yet the call still reports a
        // lack of memory, since the value is decoded into the document's buffer first.
        EXPECT_EQ(IniResultNoMemory, IniGetStringToBuffer(doc.get(), "A", "k", buffer, sizeof buffer));
        EXPECT_STREQ("", buffer);
    }
    ASSERT_EQ(1, IniGetString(doc.get(), "A", "k", &v));
    EXPECT_STREQ("abc", v);
}

// At most size minus one characters are copied and then terminated: size 4 leaves "abc" of
// "abcdef". The result is 1 even when text was cut, so it cannot be used to detect truncation. A
// missing key empties the buffer, and size 0 writes nothing at all.
TEST(IniGetStringTest, ToBufferCutsToSizeAndEmptiesFirst) {
    Doc doc = Parse("[A]\nk = abcdef\n");
    struct Case {
        const char *key;
        size_t size;
        int result;
        const char *text; // null: buffer untouched
    } cases[] = {
        {"k", 4, 1, "abc"},     {"k", 7, 1, "abcdef"}, {"k", 100, 1, "abcdef"},
        {"k", 1, 1, ""},        {"k", 0, 1, nullptr},  {"missing", 8, 0, ""},
        {"missing", 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.size));
        char buffer[16];
        // The fill makes any stray write visible. It leaves no terminator, which is why the
        // untouched case compares all 16 bytes by length instead of as a C string.
        memset(buffer, 'Z', sizeof buffer);
        // The size 100 is larger than the real array, so this row relies on the call writing just
        // the seven bytes it needs and not padding up to the size.
        EXPECT_EQ(c.result, IniGetStringToBuffer(doc.get(), "A", c.key, buffer, c.size));
        if (c.text) {
            EXPECT_STREQ(c.text, buffer);
        } else {
            EXPECT_EQ(std::string(16, 'Z'), std::string(buffer, 16));
        }
    }
    // Without a destination the call still reports that the key exists.
    EXPECT_EQ(1, IniGetStringToBuffer(doc.get(), "A", "k", nullptr, 10));
}

TEST(IniSetStringTest, SetsCreatesAndReplaces) {
    Doc doc = Parse("[A]\nx=1\n");
    EXPECT_EQ(1, IniSetString(doc.get(), "a", " x ", "  abc  ", 0, 0));
    EXPECT_EQ(1, IniSetString(doc.get(), " New ", " key ", nullptr, 1, 0));
    // A section created by a set becomes the recent one too.
    EXPECT_EQ(doc->sections[1], doc->recent);
    EXPECT_EQ(1, IniSetString(doc.get(), "new", "q", "\"kept\"", 0, 0));
    EXPECT_EQ(1, IniSetString(doc.get(), "A", "x", "re", 1, 0));
    // Each entry is dumped as key, quote mark or 0, and value. Names are stored trimmed, a null
    // value is stored as empty text, and quotes inside a given value stay part of it instead of
    // turning into the quote mark. A section that was not read from text has line -1.
    EXPECT_EQ("[A] line 1\nx|\"|re\n[New] line -1\nkey|\"|\nq|0|\"kept\"\n", Dump(doc.get()));
    std::string longer(5000, 'L');
    EXPECT_EQ(1, IniSetString(doc.get(), "A", "x", longer.c_str(), 0, 0));
    const char *v;
    ASSERT_EQ(1, IniGetRawString(doc.get(), "A", "x", &v));
    EXPECT_EQ(longer, v);
    EXPECT_EQ(1, IniSetString(doc.get(), "A", "x", "short", 0, 0));
    ASSERT_EQ(1, IniGetRawString(doc.get(), "A", "x", &v));
    EXPECT_STREQ("short", v);
}

// Null, empty and blank-only names are all refused, for sections as for keys, and a refusal must
// leave no half-made section or entry behind.
TEST(IniSetStringTest, EmptyNamesAreRefused) {
    Doc doc = Parse("[A]\nx=1\n");
    const std::string before = Dump(doc.get());
    struct Case {
        const char *section;
        const char *key;
    } cases[] = {{"", "k"}, {"A", ""}, {nullptr, "k"}, {"A", nullptr}, {" \t", "k"}, {"A", "  "}};
    for (const Case &c : cases)
        EXPECT_EQ(IniResultEmptyName, IniSetString(doc.get(), c.section, c.key, "v", 0, 0));
    EXPECT_EQ(before, Dump(doc.get()));
}

// Every allocation of a set failing in turn: the result is 1, or -12 with
// the document as it was and the recent section cleared.
TEST(IniSetStringTest, FailedSetLeavesDocumentAsItWas) {
    // The rows cover the different paths of a set: a new section, a new key in an existing
    // section, a much longer value for an existing key, and values that need or merely request
    // escaping.
    struct Case {
        const char *section;
        const char *key;
        std::string value;
        int escape;
    } cases[] = {
        {"New", "k", "v", 0},
        {"A", "k10", "v", 0},
        {"A", "k1", std::string(4000, 'w'), 0},
        {"A", "k2", "tab\there", 1},
        {"Many", "k", std::string(300, 'n'), 1},
    };
    std::string text = "[A]\n";
    for (int i = 0; i < 10; ++i)
        text += "k" + std::to_string(i) + " = v\n";
    for (int i = 0; i < 9; ++i)
        text += "[S" + std::to_string(i) + "]\nk=v\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.section) + " " + c.key);
        bool done = false;
        // Each round lets one more allocation succeed before the failure, until a set runs through
        // without meeting one. The limit of 50 only stops an endless loop; the check of done after
        // it shows that the limit was not what ended the search.
        for (long skip = 0; skip < 50 && !done; ++skip) {
            // A fresh document is needed each round, since a set that succeeds changes it.
            Doc doc = Parse(text);
            const std::string before = Dump(doc.get());
            // This makes S3 the recent section, so that finding null after a failure means the set
            // cleared it.
            IniFindSection(doc.get(), "S3");
            int rc;
            {
                FailingAllocator fail(skip);
                rc = IniSetString(doc.get(), c.section, c.key, c.value.c_str(), 1, c.escape);
                done = FailingAllocator::failed() == 0;
            }
            if (rc == IniResultNoMemory) {
                EXPECT_EQ(before, Dump(doc.get()));
                EXPECT_EQ(nullptr, doc->recent);
            } else {
                ASSERT_EQ(1, rc);
                const char *v;
                ASSERT_EQ(1, IniGetString(doc.get(), c.section, c.key, &v));
                // The getter decodes, so the tab stored as an escape for "k2" must come back as a
                // real tab.
                EXPECT_EQ(c.value, v);
            }
        }
        EXPECT_TRUE(done);
    }
}

TEST(IniRemoveTest, RemovesSectionsAndEntries) {
    Doc doc = Parse("[A]\nx=1\ny=2\n[B]\nz=3\n[C]\nw=4\n");
    EXPECT_EQ(0, IniRemoveSection(doc.get(), "D"));
    EXPECT_EQ(0, IniRemoveEntry(doc.get(), "A", "q"));
    EXPECT_EQ(0, IniRemoveEntry(doc.get(), "D", "x"));
    EXPECT_EQ(1, IniRemoveEntry(doc.get(), " a", "X"));
    EXPECT_EQ(1, IniRemoveSection(doc.get(), "b "));
    EXPECT_EQ(0, IniRemoveSection(doc.get(), "B"));
    EXPECT_EQ("[A] line 1\ny|0|2\n[C] line 6\nw|0|4\n", Dump(doc.get()));
    EXPECT_EQ(0, IniRemoveSection(nullptr, "A"));
    EXPECT_EQ(0, IniRemoveEntry(doc.get(), nullptr, "y"));
}

TEST(IniRemoveTest, KeyMergedFromNumberedLinesIsRemovedWhole) {
    // The joined "k" comes later than the plain one and takes its place.
    Doc doc = Parse("[A]\nk = first\nk Line1 = se\nk Line2 = cond\nother = 1\n");
    const char *v;
    ASSERT_EQ(1, IniGetRawString(doc.get(), "A", "k", &v));
    EXPECT_STREQ("second", v);
    // The count is 2, for k and other, so the plain "first" is not kept as a hidden duplicate that
    // could reappear once the joined entry is removed.
    EXPECT_EQ(2, IniGetNumEntries(doc.get(), "A"));
    EXPECT_EQ(1, IniRemoveEntry(doc.get(), "A", "k"));
    EXPECT_EQ(0, IniEntryExists(doc.get(), "A", "k"));
}

} // namespace

// The read-back rules against the engine itself: every name and value is
// set, written and read again, and what came back decides whether it
// survived; the rule must agree with that in every case.
TEST(IniReadBackTest, RulesAgreeWithAWriteAndARead) {
    const char *names[] = {"plain", "  padded  ", "with space", "x]y", "a\nb", "a\rb", "k=v", ";note", "[sec",
                           "# hash", "x Line1", "x Line0001", "x Line2", "x Line", "x Line1a", "Line1", "tab\tinside",
                           "]", "=", "", "   ", "\xC3\xA9t\xC3\xA9", "trailing\n"};
    const uint32_t flagSets[] = {IniReadStripDoubleQuotes, IniReadStripDoubleQuotes | IniReadStripSingleQuotes,
                                 IniReadStripSingleQuotes, 0};
    // Names: a section of that name, and a key of that name in a section of
    // its own.
    for (const char *name : names) {
        for (int isKey = 0; isKey <= 1; ++isKey) {
            SCOPED_TRACE(Printable(name) + (isKey ? " as key" : " as section"));
            Doc doc = NewDoc();
            // Some names, such as the empty one, are refused right here. That counts as not
            // surviving, and the rule has to answer 0 for them as well.
            int set = isKey ? IniSetString(doc.get(), "S", name, "v", 0, 0) : IniSetString(doc.get(), name, "k", "v", 0, 0);
            bool survived = false;
            if (set == 1) {
                Doc back = Parse(WriteText(doc.get()));
                const char *v = nullptr;
                int found = isKey ? IniGetRawString(back.get(), "S", name, &v) : IniGetRawString(back.get(), name, "k", &v);
                // The found test must come first, because v is null after a failed look-up and
                // must not reach std::string. The counts catch a name that is found again but was
                // split into, or accompanied by, another section or entry.
                survived = found == 1 && std::string(v) == "v" && IniGetNumSections(back.get()) == 1 &&
                           IniGetNumEntries(back.get(), isKey ? "S" : name) == 1;
            }
            EXPECT_EQ(survived ? 1 : 0, IniNameReadsBack(name, isKey));
        }
    }
    // Values: bare, quoted, escaped, under each set of read flags.
    const char *values[] = {"plain", "  padded  ", "", "   ", "\"dq\"", "'sq'", "\"", "'", "\"mixed'", "a\nb",
                            "a\rb", "tab\there", "trailing\n", "back\\slash", "x = y", ";not a comment", "[not]",
                            "\"\"", "''", "\t"};
    for (const char *value : values) {
        for (int quoted = 0; quoted <= 1; ++quoted) {
            for (int escape = 0; escape <= 1; ++escape) {
                for (uint32_t flags : flagSets) {
                    SCOPED_TRACE(Printable(value) + " quoted " + std::to_string(quoted) + " escape " +
                                 std::to_string(escape) + " flags " + std::to_string(flags));
                    Doc doc = NewDoc();
                    // Setting must succeed for every combination, even for values that will not
                    // survive a file; only the rule tells the two apart.
                    ASSERT_EQ(1, IniSetString(doc.get(), "S", "k", value, quoted, escape));
                    const char *stored = nullptr;
                    // The comparison uses the stored form, not the value passed in. With escaping
                    // on, the newline of "a\nb" is stored as a backslash and an n, so it no longer
                    // breaks the line when written.
                    ASSERT_EQ(1, IniGetRawString(doc.get(), "S", "k", &stored));
                    std::string before = stored;
                    // The flags act on the read alone: the document is written the same way for
                    // all four sets, and the rule takes them because stripping quotes can change
                    // what comes back.
                    Doc back = Parse(WriteText(doc.get()), flags);
                    const char *v = nullptr;
                    // Comparing a std::string with v compares text, not pointers, and is reached
                    // only if the look-up succeeded. The entry count rules out leftovers of a
                    // broken line being read as a second key.
                    bool survived = IniGetRawString(back.get(), "S", "k", &v) == 1 && before == v &&
                                    IniGetNumEntries(back.get(), "S") == 1;
                    EXPECT_EQ(survived ? 1 : 0, IniValueReadsBack(value, quoted, escape, flags));
                }
            }
        }
    }
}
