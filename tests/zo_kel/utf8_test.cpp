// UTF-8 <-> 16-bit text: the decoder's stress cases, the encoder, the
// buffer, size-query and allocating forms.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zo/kel/Exceptions.h"
#include "zo/kel/Utf8.h"

using namespace zo::kel;
using namespace zo::kel::exception;

namespace {

// Converts between UTF-8 and 16-bit units in forms that return a string, count the size, or fill a
// caller's buffer. Each unit is converted by itself, so a surrogate pair becomes two three-byte
// sequences and four-byte input is refused. The buffer forms advance the caller's position and
// return the count written, which lets a caller continue after the output fills up. A full buffer
// is a normal stop, while malformed input throws InvalidSequence.
std::u16string Text(const String &s) { return std::u16string(s.c_str(), s.length()); }

struct DecodeCase {
    const char *name;
    // A std::string can hold zero bytes, but a case with one must pass its length, or the literal
    // ends at the first zero.
    std::string bytes;
    bool valid;
    std::u16string units;
};

// The boundary entries sit on both sides of the overlong rule. E0 9F BF would decode to 0x7FF,
// which fits in two bytes and is refused; E0 A0 80 gives 0x800, the first value that needs three.
const DecodeCase kDecodeCases[] = {
    {"empty", "", true, u""},
    {"ascii", "A", true, u"A"},
    {"embedded nul", std::string("a\0b", 3), true, std::u16string(u"a\0b", 3)},
    {"two-byte e acute", "\xC3\xA9", true, u"\u00E9"},
    {"largest two-byte", "\xDF\xBF", true, u"\u07FF"},
    {"smallest two-byte", "\xC2\x80", true, u"\u0080"},
    {"three-byte euro", "\xE2\x82\xAC", true, u"\u20AC"},
    {"smallest three-byte", "\xE0\xA0\x80", true, u"\u0800"},
    {"largest three-byte", "\xEF\xBF\xBF", true, u"\uFFFF"},
    // Surrogate units written one by one (as WideToUtf8 writes them) come
    // back as the same units.
    {"encoded high surrogate", "\xED\xA0\x80", true, std::u16string(1, char16_t(0xD800))},
    {"encoded surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", true, u"\U0001F600"},
    {"ascii run then wide", "abcdefghij\xC3\xA9klmnopqrstuvwxyz", true,
     u"abcdefghij\u00E9klmnopqrstuvwxyz"},
    // Only the basic multilingual plane: four-byte forms are refused.
    {"four-byte emoji", "\xF0\x9F\x98\x80", false, u""},
    {"four-byte largest", "\xF4\x8F\xBF\xBF", false, u""},
    {"five-byte form", "\xF8\x88\x80\x80\x80", false, u""},
    {"byte FF", "\xFF", false, u""},
    // Overlong forms.
    {"overlong nul C0 80", "\xC0\x80", false, u""},
    {"overlong C1 BF", "\xC1\xBF", false, u""},
    {"overlong three-byte nul", "\xE0\x80\x80", false, u""},
    {"overlong three-byte 7FF", "\xE0\x9F\xBF", false, u""},
    // Stray and missing continuation bytes, cut-off sequences.
    {"stray continuation", "\x80", false, u""},
    {"stray continuation after ascii", "abc\xBF", false, u""},
    {"two-byte cut off", "\xC3", false, u""},
    {"three-byte cut off after two", "\xE2\x82", false, u""},
    {"three-byte cut off after one", "\xE2", false, u""},
    {"lead then ascii", "\xC3\x41", false, u""},
    {"three-byte bad second", "\xE2\x28\xA1", false, u""},
    {"three-byte bad third", "\xE2\x82\x28", false, u""},
    {"bad byte after an ascii block", "abcdefghi\x80", false, u""},
};

TEST(Utf8ToWideTest, DecodesValidAndRejectsMalformedSequences) {
    for (const DecodeCase &c : kDecodeCases) {
        const char *begin = c.bytes.data();
        const char *end = begin + c.bytes.size();
        if (c.valid) {
            EXPECT_EQ(c.units, Text(Utf8ToWide(begin, end))) << c.name;
            // The size query counts units without a terminator, so a caller who wants one must add
            // room for it.
            EXPECT_EQ(c.units.size(), Utf8ToWideSize(begin, end)) << c.name;
        } else {
            EXPECT_THROW(Utf8ToWide(begin, end), InvalidSequence) << c.name;
            EXPECT_THROW(Utf8ToWideSize(begin, end), InvalidSequence) << c.name;
            // The output has one unit more than the input has bytes, so the buffer cannot fill up
            // and end the call normally before the bad sequence is reached.
            std::vector<char16_t> out(c.bytes.size() + 1);
            const char *position = begin;
            EXPECT_THROW(Utf8ToWide(&position, end, out.data(), out.data() + out.size()),
                         InvalidSequence)
                << c.name;
        }
    }
}

TEST(Utf8ToWideTest, MalformedInputLeavesPositionAtTheBadSequence) {
    // The literal is split because a hex escape takes in all hex digits that follow it: "\xA9cd"
    // would be read as one escape. The same holds for \x80 before "ef".
    const char text[] = "ab\xC3\xA9" "cd\xE0\x80\x80" "ef";
    char16_t out[16];
    const char *position = text;
    try {
        Utf8ToWide(&position, text + sizeof text - 1, out, out + 16);
        FAIL() << "no throw";
    } catch (const InvalidSequence &e) {
        EXPECT_STREQ("Invalid UTF8 encoding sequence", e.what());
        EXPECT_EQ(int32_t(0x8ABC7030u), e.getErrorCode());
        EXPECT_NE(nullptr, e.file);
    }
    // Offset 6 is the lead byte E0, not the continuation byte that makes the sequence bad. The
    // five units decoded before it stay in the output.
    EXPECT_EQ(text + 6, position);
    EXPECT_EQ(std::u16string(u"ab\u00E9cd"), std::u16string(out, 5));
}

struct EncodeCase {
    std::u16string units;
    std::string bytes;
};

TEST(WideToUtf8Test, EncodesEachUnitInOneToThreeBytes) {
    // U+1F600 is the pair D83D DE00: the first unit gives ED A0 BD and the second ED B8 80.
    // Decoding those six bytes returns the same pair.
    const EncodeCase cases[] = {
        {u"", ""},
        {u"A", "A"},
        {std::u16string(1, u'\0'), std::string(1, '\0')},
        {u"\u007F", "\x7F"},
        {u"\u0080", "\xC2\x80"},
        {u"\u00E9", "\xC3\xA9"},
        {u"\u07FF", "\xDF\xBF"},
        {u"\u0800", "\xE0\xA0\x80"},
        {u"\u20AC", "\xE2\x82\xAC"},
        {u"\uFFFF", "\xEF\xBF\xBF"},
        // A surrogate pair is written unit by unit.
        {u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},
        {std::u16string(1, char16_t(0xDC00)), "\xED\xB0\x80"},
        {u"abcdefgh\u00E9ijkl", "abcdefgh\xC3\xA9ijkl"},
    };
    for (const EncodeCase &c : cases) {
        const char16_t *begin = c.units.data();
        const char16_t *end = begin + c.units.size();
        String8 bytes = WideToUtf8(begin, end);
        EXPECT_EQ(c.bytes, std::string(bytes.c_str(), bytes.length()));
        EXPECT_EQ(c.bytes.size(), WideToUtf8Size(begin, end));
    }
}

TEST(WideToUtf8Test, EveryUnitSurvivesTheRoundTrip) {
    std::u16string all;
    // The counter is wider than char16_t on purpose of range: a 16-bit one would wrap from 0xFFFF
    // to 0 and the loop would not end.
    for (uint32_t u = 0; u <= 0xFFFF; ++u)
        all.push_back(char16_t(u));
    String8 bytes = WideToUtf8(all.data(), all.data() + all.size());
    String back = Utf8ToWide(bytes.c_str(), bytes.c_str() + bytes.length());
    EXPECT_TRUE(all == Text(back));
}

// The output ends exactly where the next character no longer fits; the
// bytes behind the given end are never touched.
TEST(WideToUtf8Test, StopsBeforeACharacterThatDoesNotFit) {
    // The ten units take 1, 2 and 3 bytes and then one byte for each of the seven letters, 13
    // bytes in all.
    const std::u16string input = u"a\u00E9\u20ACbcdefgh";
    struct Case {
        size_t room;
        size_t written;
        size_t consumed;
    };
    // With room for 5, the first two characters use 3 bytes and the euro sign needs 3 more, so
    // output stops at 3 with two units consumed. The later "b" would fit but must not be written
    // out of order.
    const Case cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 1, 1}, {3, 3, 2},
                          {5, 3, 2}, {6, 6, 3}, {8, 8, 5}, {13, 13, 10}};
    for (const Case &c : cases) {
        char buffer[32];
        memset(buffer, 0x5A, sizeof buffer);
        const char16_t *position = input.data();
        size_t written =
            WideToUtf8(&position, input.data() + input.size(), buffer, buffer + c.room);
        EXPECT_EQ(c.written, written) << c.room;
        EXPECT_EQ(c.consumed, size_t(position - input.data())) << c.room;
        // The check starts at the given end, not at the count written, so it makes no demand on
        // bytes left over inside the room.
        for (size_t i = c.room; i < sizeof buffer; ++i)
            ASSERT_EQ(0x5A, buffer[i]) << "written past the end, room " << c.room;
    }
}

TEST(Utf8ToWideTest, StopsWhenTheOutputIsFull) {
    const std::string input = "abcdefghijklmnop\xE2\x82\xAC";
    for (size_t room = 0; room <= 17; ++room) {
        char16_t buffer[32];
        for (char16_t &u : buffer)
            u = 0x5A5A;
        const char *position = input.data();
        size_t written =
            Utf8ToWide(&position, input.data() + input.size(), buffer, buffer + room);
        EXPECT_EQ(room, written);
        // The 16 letters take one byte and one unit each, so position and room agree up to 16. The
        // 17th unit uses the last three bytes and moves the position from 16 to 19.
        EXPECT_EQ(room <= 16 ? room : input.size(), size_t(position - input.data()));
        for (size_t i = room; i < 32; ++i)
            ASSERT_EQ(0x5A5A, buffer[i]) << "written past the end, room " << room;
    }
}

TEST(Utf8Test, BufferFormsCheckTheirArguments) {
    const char text[] = "abc";
    const char16_t wide[] = u"abc";
    char16_t units[4];
    char bytes[4];
    const char *p = text;
    const char16_t *q = wide;
    EXPECT_THROW(Utf8ToWide(&p, text + 3, nullptr, nullptr), InvalidArgument);
    EXPECT_THROW(Utf8ToWide(&p, text + 3, units + 2, units), InvalidArgument);
    EXPECT_THROW(WideToUtf8(&q, wide + 3, nullptr, nullptr), InvalidArgument);
    EXPECT_THROW(WideToUtf8(&q, wide + 3, bytes + 2, bytes), InvalidArgument);
    const char *late = text + 2;
    // Here the input position lies behind the input end, which counts as a bad argument, not as
    // empty input.
    EXPECT_THROW(Utf8ToWide(&late, text + 1, units, units + 4), InvalidArgument);
    // A null position pointer means there is nothing to convert and gives 0, whereas a null output
    // buffer throws.
    EXPECT_EQ(0u, Utf8ToWide(nullptr, text + 3, units, units + 4));
    EXPECT_EQ(0u, WideToUtf8(nullptr, wide + 3, bytes, bytes + 4));
    // The refused calls must not have moved the caller's positions.
    EXPECT_EQ(text, p);
    EXPECT_EQ(wide, q);
}

TEST(Utf8Test, ZeroTerminatedFormsTreatNullAsEmpty) {
    EXPECT_TRUE(Utf8ToWide(static_cast<const char *>(nullptr)).empty());
    EXPECT_TRUE(WideToUtf8(static_cast<const char16_t *>(nullptr)).empty());
    EXPECT_EQ(u"\u00E9t\u00E9", Text(Utf8ToWide("\xC3\xA9t\xC3\xA9")));
    EXPECT_STREQ("\xE2\x82\xAC", WideToUtf8(u"\u20AC").c_str());
}

} // namespace
