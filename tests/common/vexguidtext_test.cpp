// GUID text: canonical and structure text, parsing, order.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <string>

#include "common/text_helpers.h"
#include "source/Common/vexTypeToString2.h"
#include "source/Common/vexTestPoints.h"
#include "support/hooks.h"
#include "support/target_root.h"
#include "vexplatform/simulator.h"
#include "vexutils/vexguid.h"

namespace {

using vextest::CanonicalText;
using vextest::Narrow;
using vextest::SameGuid;
using vextest::Take;
using vextest::Wide;

// Checks the conversion of GUIDs to and from text, and their ordering, by comparing the vex
// functions with small independent models written here: StructText, ReferenceParse and
// FieldwiseCompare. The random tests feed both sides with values from RandomGuid, using generators
// with fixed seeds so that a failure can be repeated. Fixed cases add exact texts, malformed input
// and null pointers. The tests on StringFromCLSIDTest also look at the runtime log and therefore
// start with an empty one.
const GUID kNull = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
// All sixteen bytes differ, so a swapped or shifted byte changes the text.
const GUID kSample = {0x0123ABCD, 0x4E5F, 0x6A7B, {0x8C, 0x9D, 0xAE, 0xBF, 0xC0, 0xD1, 0xE2, 0xF3}};

// Fills every field from the generator, then adjusts some of them in three cases out of five. The
// generator is passed by reference so that successive calls continue one sequence.
GUID RandomGuid(std::mt19937 &random) {
    GUID g;
    g.Data1 = (uint32_t)random();
    g.Data2 = (uint16_t)random();
    g.Data3 = (uint16_t)random();
    for (uint8_t &b : g.Data4)
        b = (uint8_t)random();
    // Some fields zero or all ones, so leading zeros and extremes are covered.
    switch (random() % 5) {
    case 0:
        // Leaves at most two significant digits: 0x2A has to come out as 0000002A in canonical
        // text but as 0x2a in structure text.
        g.Data1 &= 0xFF;
        break;
    case 1:
        g.Data2 = 0;
        g.Data4[7] = 0;
        break;
    case 2:
        g.Data1 = 0xFFFFFFFF;
        g.Data3 = 0xFFFF;
        break;
    default:
        break;
    }
    return g;
}

// The structure text, written here: each field "0" when zero, else "0x" and
// lower-case digits without leading zeros.
std::string Field(uint32_t v) {
    // Without this case the loop below would add no digit for zero and the result would be a bare
    // "0x".
    if (v == 0)
        return "0";
    // Digits come off the low end and each goes in front of the earlier ones: 0x12ab grows as b,
    // ab, 2ab, 12ab.
    std::string digits;
    for (; v; v >>= 4)
        digits.insert(digits.begin(), "0123456789abcdef"[v & 0xF]);
    return "0x" + digits;
}
std::string StructText(const GUID &g) {
    std::string s = "{" + Field(g.Data1) + "," + Field(g.Data2) + "," + Field(g.Data3) + ",{";
    for (int i = 0; i < 8; ++i)
        s += (i ? "," : "") + Field(g.Data4[i]);
    return s + "}}";
}

// Compares the eleven fields as unsigned numbers in declaration order, and the first difference
// decides. It returns exactly -1, 0 or 1, because the test demands the same number from
// vexDceGuidCompare and not just the same sign.
int FieldwiseCompare(const GUID &a, const GUID &b) {
    const uint32_t fa[] = {a.Data1, a.Data2, a.Data3, a.Data4[0], a.Data4[1], a.Data4[2],
                           a.Data4[3], a.Data4[4], a.Data4[5], a.Data4[6], a.Data4[7]};
    const uint32_t fb[] = {b.Data1, b.Data2, b.Data3, b.Data4[0], b.Data4[1], b.Data4[2],
                           b.Data4[3], b.Data4[4], b.Data4[5], b.Data4[6], b.Data4[7]};
    for (int i = 0; i < 11; ++i)
        if (fa[i] != fb[i])
            return fa[i] < fb[i] ? -1 : 1;
    return 0;
}

GUID Parse(const std::string &text) {
    std::u16string wide = Wide(text);
    return vexGuidFromString(wide.c_str());
}

std::string Lower(std::string s) {
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

TEST(GuidText, CanonicalTextOfRandomGuidsMatchesTheFieldValues) {
    std::mt19937 random(4711);
    for (int i = 0; i < 3000; ++i) {
        GUID g = RandomGuid(random);
        std::string expected = CanonicalText(g);
        ASSERT_EQ(Take(vexGuidToString(g)), expected);
        // Read back in upper case, lower case, and without braces.
        ASSERT_TRUE(SameGuid(Parse(expected), g)) << expected;
        ASSERT_TRUE(SameGuid(Parse(Lower(expected)), g)) << expected;
        // Canonical text has 38 characters, so 36 from position 1 leaves out just the two braces.
        ASSERT_TRUE(SameGuid(Parse(expected.substr(1, 36)), g)) << expected;
    }
}

TEST(GuidText, NullAndSampleHaveTheirFixedTexts) {
    EXPECT_EQ(Take(vexGuidToString(kNull)), "{00000000-0000-0000-0000-000000000000}");
    EXPECT_EQ(Take(vexGuidToString(kSample)), "{0123ABCD-4E5F-6A7B-8C9D-AEBFC0D1E2F3}");
}

TEST(GuidText, StructureTextOfRandomGuidsMatchesTheFieldValues) {
    EXPECT_EQ(Take(vexGuidToStructString(kNull)), "{0,0,0,{0,0,0,0,0,0,0,0}}");
    GUID g = kNull;
    g.Data1 = 0x12AB;
    // One leading zero has to disappear here: the byte 0x0F is written 0xf, not 0x0f.
    g.Data4[7] = 0x0F;
    EXPECT_EQ(Take(vexGuidToStructString(g)), "{0x12ab,0,0,{0,0,0,0,0,0,0,0xf}}");
    std::mt19937 random(99);
    for (int i = 0; i < 1000; ++i) {
        GUID r = RandomGuid(random);
        ASSERT_EQ(Take(vexGuidToStructString(r)), StructText(r));
    }
}

TEST(GuidText, MalformedTextGivesGuidNull) {
    const std::string good = "{0123ABCD-4E5F-6A7B-8C9D-AEBFC0D1E2F3}";
    const std::u16string cases[] = {
        Wide(good + "0"),                                   // one character too many
        Wide(good.substr(0, 37)),                           // closing brace missing
        Wide("{0123ABCD-4E5F-6A7B-8C9D-AEBFC0D1E2F-}"),     // "-" where a digit belongs
        Wide("{0123ABCD-4E5F-6A7B-8C9D-AEBFC0D1E2F3"),     // only the opening brace
        Wide("0123ABCD-4E5F-6A7B-8C9D-AEBFC0D1E2F3}"),     // only the closing brace: enclosed, too long
        Wide(""),
        Wide("{}"),
        Wide("{"),
        Wide("{0123ABCD-4E5F-6A7B-8C9DAAEBFC0D1E2F3}"),    // digit where "-" belongs
        Wide("{0123ABCG-4E5F-6A7B-8C9D-AEBFC0D1E2F3}"),    // not a hex digit
        Wide("(0123ABCD-4E5F-6A7B-8C9D-AEBFC0D1E2F3)"),    // wrong brackets (enclosed: too long)
        Wide("{0123ABCD-4E5F-6A7B-8C9D-AEBFC0D1E2F3)"),
        Wide(" {0123ABCD-4E5F-6A7B-8C9D-AEBFC0D1E2F3}"),
        Wide("{{123ABCD-4E5F-6A7B-8C9D-AEBFC0D1E2F3}"),
        Wide("{0x23ABCD-4E5F-6A7B-8C9D-AEBFC0D1E2F3}"),
        Wide("0123ABCD4E5F6A7B8C9DAEBFC0D1E2F3"),           // 32 bare digits
        Wide("{0123ABCD-4E5F-6A7B-8C9D-AEBFC0D1E2F3}{0123ABCD-4E5F-6A7B-8C9D-AEBFC0D1E2F3}"),
        // Units whose low byte is a hex digit, or that a code page folds to one.
        u"{0123ABCD-4E5F-6A7B-8C9D-AEBFC0D1E2F\u0133}",
        u"{0123ABCD-4E5F-6A7B-8C9D-AEBFC0D1E2F\uFF13}",
        u"{0123ABCD\u012D4E5F-6A7B-8C9D-AEBFC0D1E2F3}",
    };
    for (const std::u16string &text : cases) {
        SCOPED_TRACE(Narrow(text.c_str()));
        EXPECT_TRUE(SameGuid(vexGuidFromString(text.c_str()), kNull));
    }
    EXPECT_TRUE(SameGuid(vexGuidFromString(nullptr), kNull));
}

// An independent reading of GUID text: the braces added when there is no
// "{" at all, then exactly 38 units in the canonical layout.
bool ReferenceParse(const std::u16string &input, GUID *out) {
    // A text with only a closing brace has 37 units, gets a pair added and is refused at 39. A
    // text with only an opening brace gets nothing added and is refused at 37.
    std::u16string text = input.find(u'{') == std::u16string::npos ? u"{" + input + u"}" : input;
    // The length is tested first, which keeps the reads of text[0] and text[37] in range for empty
    // or short input.
    if (text.size() != 38 || text[0] != u'{' || text[37] != u'}')
        return false;
    std::string digits;
    for (size_t i = 1; i < 37; ++i) {
        char16_t c = text[i];
        // Dash positions count the opening brace at 0: eight digits fill 1 to 8, so the first dash
        // is at 9, and groups of four digits put the others at 14, 19 and 24.
        bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash) {
            if (c != u'-')
                return false;
            continue;
        }
        bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex)
            return false;
        // Only ASCII hex digits get this far, so narrowing to char loses nothing.
        digits += (char)c;
    }
    // digits now holds 32 characters: 38 units less two braces and four dashes. Data4[i] starts at
    // 16 + 2 * i, so the last byte takes characters 30 and 31.
    auto value = [&](size_t from, size_t count) { return strtoull(digits.substr(from, count).c_str(), nullptr, 16); };
    // Nothing is stored until every unit has passed, so for refused text the caller's GUID keeps
    // the value it was preset with.
    out->Data1 = (uint32_t)value(0, 8);
    out->Data2 = (uint16_t)value(8, 4);
    out->Data3 = (uint16_t)value(12, 4);
    for (int i = 0; i < 8; ++i)
        out->Data4[i] = (uint8_t)value(16 + 2 * i, 2);
    return true;
}

TEST(GuidText, MutatedTextParsesExactlyWhenItIsStillAGuid) {
    const char16_t alphabet[] = u"{}-0123456789abcdefABCDEFgG xX\u00E9\u0130\u0133\uFF10";
    // The minus one leaves out the terminating null. Inserted into a text, it would end the string
    // for vexGuidFromString while ReferenceParse still saw all units.
    const size_t alphabetSize = sizeof alphabet / sizeof alphabet[0] - 1;
    std::mt19937 random(8080);
    int stillValid = 0;
    for (int i = 0; i < 20000; ++i) {
        GUID g = RandomGuid(random);
        std::u16string text = Wide(random() % 2 ? CanonicalText(g) : CanonicalText(g).substr(1, 36));
        int edits = 1 + (int)(random() % 3);
        for (int e = 0; e < edits; ++e) {
            // The extra position lets an insertion append at the end. Replace and delete do
            // nothing there, which leaves some texts as they were.
            size_t at = text.empty() ? 0 : random() % (text.size() + 1);
            char16_t unit = alphabet[random() % alphabetSize];
            switch (random() % 3) {
            case 0: // replace
                if (at < text.size())
                    text[at] = unit;
                break;
            case 1: // insert
                text.insert(text.begin() + (std::ptrdiff_t)at, unit);
                break;
            default: // delete
                if (at < text.size())
                    text.erase(at, 1);
                break;
            }
        }
        // Preset to GUID_NULL, the result vexGuidFromString has to give whenever ReferenceParse
        // refuses the text.
        GUID expected = kNull;
        if (ReferenceParse(text, &expected))
            ++stillValid;
        GUID parsed;
        ASSERT_NO_THROW(parsed = vexGuidFromString(text.c_str())) << Narrow(text.c_str());
        ASSERT_TRUE(SameGuid(parsed, expected)) << Narrow(text.c_str());
        // The 8-bit reading the registrar uses gives the same GUID for the
        // same text in UTF-8.
        ASSERT_TRUE(SameGuid(vex::GuidFromText(Narrow(text.c_str())), expected)) << Narrow(text.c_str());
    }
    // The mutations leave some texts valid, so both outcomes are exercised.
    EXPECT_GT(stillValid, 100);
}

TEST(GuidText, CompareFollowsTheFieldValues) {
    GUID a = kNull, b = kNull;
    // The two differ only in the last byte, so the ten fields before it must compare equal before
    // this one decides.
    a.Data4[7] = 0x01;
    b.Data4[7] = 0x02;
    EXPECT_EQ(vexDceGuidCompare(&a, &b), -1);
    EXPECT_EQ(vexDceGuidCompare(&b, &a), 1);
    EXPECT_EQ(vexDceGuidCompare(&a, &a), 0);
    // Data1 decides before the bytes that come first in memory on this host.
    GUID c = kNull, d = kNull;
    c.Data1 = 0x00000100; // low byte 0 in memory on a little-endian host
    d.Data1 = 0x000000FF;
    // A plain memory comparison on a little-endian host would see 00 01 00 00 against FF 00 00 00
    // and give the opposite order.
    EXPECT_EQ(vexDceGuidCompare(&c, &d), 1);
    // A null pointer compares like GUID_NULL.
    EXPECT_EQ(vexDceGuidCompare(nullptr, &kNull), 0);
    EXPECT_EQ(vexDceGuidCompare(nullptr, &a), -1);
    EXPECT_EQ(vexDceGuidCompare(&a, nullptr), 1);

    std::mt19937 random(31337);
    for (int i = 0; i < 5000; ++i) {
        GUID x = RandomGuid(random);
        // Starting from a copy means that cases 1 and 2 below leave exactly one flipped bit, and
        // the default case leaves equal GUIDs that must compare as 0.
        GUID y = x;
        // Change a few fields so that every field gets to decide.
        switch (random() % 4) {
        case 0:
            y = RandomGuid(random);
            break;
        case 1:
            y.Data3 ^= (uint16_t)(1u << (random() % 16));
            break;
        case 2:
            y.Data4[random() % 8] ^= (uint8_t)(1u << (random() % 8));
            break;
        default:
            break;
        }
        ASSERT_EQ(vexDceGuidCompare(&x, &y), FieldwiseCompare(x, y))
            << CanonicalText(x) << " " << CanonicalText(y);
    }
}

class StringFromCLSIDTest : public vextest::TargetRootTest {
protected:
    void SetUp() override {
        vextest::TargetRootTest::SetUp();
        // Clearing comes after the base class set-up, so entries written during that set-up cannot
        // disturb the counts the tests expect.
        plat_rtlog_clear();
    }
};

TEST_F(StringFromCLSIDTest, NullPointersGiveEPointer) {
    vexchar *out = nullptr;
    EXPECT_EQ(vexStringFromCLSID(&kSample, nullptr), E_POINTER);
    EXPECT_EQ(vexStringFromCLSID(nullptr, &out), E_POINTER);
    EXPECT_EQ(out, nullptr);
    // A null argument is answered by the return code alone, unlike the allocation failure in the
    // next test, which is logged.
    EXPECT_EQ(plat_rtlog_count(), 0);
}

TEST_F(StringFromCLSIDTest, SimulatedAllocationFailureReportsAndLeavesOutputAlone) {
    // The failure has to stay in force for more than one call, because the vexGuidToString call at
    // the end of this test relies on it as well.
    vextest::FailAllocationAt(vex::testpoints::kStringFromCLSID);
    vexchar sentinel[] = u"x";
    // A real address instead of null, so that an output reset to null on failure would be noticed
    // too.
    vexchar *out = sentinel;
    EXPECT_EQ(vexStringFromCLSID(&kSample, &out), E_OUTOFMEMORY);
    EXPECT_EQ(out, sentinel);
    // ASSERT stops the test here if there is no entry, so the checks below do not read an entry
    // that was never filled in.
    ASSERT_EQ(plat_rtlog_count(), 1);
    plat_rtlog_entry entry;
    ASSERT_EQ(plat_rtlog_get(0, &entry), 0);
    // This is the value of E_OUTOFMEMORY. The literal does not fit a signed 32-bit integer, hence
    // the cast to the type of the code.
    EXPECT_EQ(entry.code, (int32_t)0x8007000E);
    EXPECT_STREQ(entry.message, "Fatal error: Out of memory");
    EXPECT_STREQ(entry.detail, "HRESULT vexStringFromCLSID(const GUID*, wchar_t**)");

    // vexGuidToString then hands out a new empty string.
    EXPECT_EQ(Take(vexGuidToString(kSample)), "");
    // The second entry shows that this failure was reported as well, although the caller of
    // vexGuidToString sees only an empty text.
    EXPECT_EQ(plat_rtlog_count(), 2);
}

TEST_F(StringFromCLSIDTest, GivesCanonicalText) {
    vexchar *out = nullptr;
    ASSERT_EQ(vexStringFromCLSID(&kSample, &out), S_OK);
    EXPECT_EQ(Take(out), CanonicalText(kSample));
}

} // namespace
