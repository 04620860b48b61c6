// The GUID class and its canonical text.
#include <string>

#include <gtest/gtest.h>

#include "zo/kel/Exceptions.h"
#include "zo/kel/Guid.h"

using namespace zo::kel;
using namespace zo::kel::exception;

namespace {

// Turns a Guid into braced, 38-character text and back, expects BadGuidString for other text, and
// compares values field by field. The tests share this sample, whose 0x0F0E and 0x01 lose a digit
// in the text if leading zeros are dropped. A default-built Guid stands for the null value.
const GUID kSample = {0x12AB34CDu, 0x0F0Eu, 0xA0B1u, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

TEST(GuidTest, CanonicalTextIsUpperCaseWithLeadingZeros) {
    String text = Guid(kSample).toString();
    EXPECT_EQ(u"{12AB34CD-0F0E-A0B1-0123-456789ABCDEF}", std::u16string(text.c_str()));
    EXPECT_STREQ("{00000000-0000-0000-0000-000000000000}", Guid().toString8().c_str());
    EXPECT_TRUE(Guid().isNull());
}

TEST(GuidTest, ParsesEitherLetterCase) {
    Guid upper(u"{12AB34CD-0F0E-A0B1-0123-456789ABCDEF}");
    Guid lower(String8("{12ab34cd-0f0e-a0b1-0123-456789abcdef}"));
    EXPECT_EQ(Guid(kSample), upper);
    EXPECT_EQ(Guid(kSample), lower);
}

TEST(GuidTest, MalformedTextThrowsBadGuidString) {
    const char16_t *cases[] = {
        u"",
        u"12AB34CD-0F0E-A0B1-0123-456789ABCDEF",    // no braces: 36 characters
        u"{12AB34CD-0F0E-A0B1-0123-456789ABCDEF}0", // one too many
        u"{12AB34CD-0F0E-A0B1-0123-456789ABCDE}",   // one too few
        u"{12AB34CD-0F0E-A0B1-0123--56789ABCDEF}",  // "-" where a digit belongs
        u"{12AB34CD-0F0E-A0B1-0123-456789ABCDEG}",
        u"(12AB34CD-0F0E-A0B1-0123-456789ABCDEF)",
        u"{12AB34CD+0F0E-A0B1-0123-456789ABCDEF}",
        u"{12AB34CD-0F0E-A0B1-01234-56789ABCDEF}",
        nullptr,
    };
    // The nullptr entry must throw like the badly formed ones; a null Guid text is not read as an
    // empty or null Guid.
    for (const char16_t *text : cases) {
        try {
            Guid g(text);
            ADD_FAILURE() << "accepted";
        } catch (const BadGuidString &e) {
            EXPECT_STREQ("Badly formatted Guid string.", e.what());
            EXPECT_STREQ("zo/kel/Guid", e.file);
            // The cast is needed because 0x8ABC7032 has its top bit set, so the signed code is
            // negative.
            EXPECT_EQ(int32_t(0x8ABC7032u), e.getErrorCode());
        }
    }
}

TEST(GuidTest, OrdersByFieldValuesNotMemoryBytes) {
    GUID a = kSample, b = kSample;
    // The last byte of the sample is 0xEF, so 0xF0 makes b larger while the fields before it stay
    // equal.
    b.Data4[7] = 0xF0;
    EXPECT_LT(Guid(a), Guid(b));
    a = kSample;
    b = kSample;
    a.Data1 = 0x00000100u; // larger than b's 0x000000FF, smaller in its first memory byte
    b.Data1 = 0x000000FFu;
    EXPECT_LT(Guid(b), Guid(a));
    EXPECT_EQ(0, Guid(kSample).compare(Guid(kSample)));
}

TEST(GuidTest, TextRoundTrips) {
    Guid g(kSample);
    EXPECT_EQ(g, Guid(g.toString()));
    EXPECT_EQ(g, Guid(g.toString8()));
}

} // namespace
