// Integers as digit text and back, for the eight integer types.
#include <string.h>

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "zo/kel/Exceptions.h"
#include "zo/kel/NumberText.h"

using namespace zo::kel;
using namespace zo::kel::exception;

namespace {

// Writes integers as digits with IntegerToString, reads them back with StringToInteger, and ends
// by joining both directions. The type argument picks the integer width, which decides the bit
// pattern written for a negative value and the range accepted when reading. Base 10 input is
// checked against the signed range, while other bases may fill the type's whole bit width. Bases
// outside 2 to 36, and text or values that cannot be converted, give UnableToConvert.
template <typename T> std::u16string Digits(T value, uint32_t base) {
    String out;
    IntegerToString(out, value, base);
    return std::u16string(out.c_str(), out.length());
}

TEST(IntegerToStringTest, WritesDigitsInEveryType) {
    EXPECT_EQ(u"FF", Digits(uint32_t(255), 16));
    EXPECT_EQ(u"0", Digits(uint32_t(0), 10));
    EXPECT_EQ(u"0", Digits(int64_t(0), 2));
    EXPECT_EQ(u"255", Digits(uint8_t(255), 10));
    EXPECT_EQ(u"7F", Digits(int8_t(127), 16));
    EXPECT_EQ(u"FFFF", Digits(uint16_t(0xFFFF), 16));
    EXPECT_EQ(u"12345", Digits(int16_t(12345), 10));
    EXPECT_EQ(u"2147483647", Digits(std::numeric_limits<int32_t>::max(), 10));
    EXPECT_EQ(u"4294967295", Digits(std::numeric_limits<uint32_t>::max(), 10));
    EXPECT_EQ(u"9223372036854775807", Digits(std::numeric_limits<int64_t>::max(), 10));
    EXPECT_EQ(u"18446744073709551615", Digits(std::numeric_limits<uint64_t>::max(), 10));
    // 36 * 36 - 1 is 1295, or 35 * 36 + 35, the largest two-digit value in base 36.
    EXPECT_EQ(u"ZZ", Digits(uint32_t(36 * 36 - 1), 36));
    EXPECT_EQ(u"1010", Digits(uint16_t(10), 2));
    EXPECT_EQ(u"777", Digits(int32_t(511), 8));
}

TEST(IntegerToStringTest, NegativeNarrowValuesGiveTheirBitPattern) {
    // The pattern has the width of the type itself: -1 as int8_t gives FF, where sign extension to
    // 32 bits would give FFFFFFFF.
    EXPECT_EQ(u"FF", Digits(int8_t(-1), 16));
    EXPECT_EQ(u"8000", Digits(int16_t(std::numeric_limits<int16_t>::min()), 16));
    EXPECT_EQ(u"FFFFFFFF", Digits(int32_t(-1), 16));
    EXPECT_EQ(u"4294967295", Digits(int32_t(-1), 10));
}

TEST(IntegerToStringTest, NegativeSigned64BitValueCannotBeWritten) {
    // Unlike the narrower types, a negative int64_t is refused, and the next line shows that base
    // 16 makes no difference.
    EXPECT_THROW(Digits(int64_t(-1), 10), UnableToConvert);
    EXPECT_THROW(Digits(std::numeric_limits<int64_t>::min(), 16), UnableToConvert);
}

// A 64-bit value needs up to 64 digits in base 2.
TEST(IntegerToStringTest, WidestValueInBaseTwoFitsWhole) {
    EXPECT_EQ(std::u16string(64, u'1'), Digits(std::numeric_limits<uint64_t>::max(), 2));
    EXPECT_EQ(u"1" + std::u16string(63, u'0'), Digits(uint64_t(1) << 63, 2));
    EXPECT_EQ(std::u16string(63, u'1'), Digits(std::numeric_limits<int64_t>::max(), 2));
    // 3^40 is about 1.2e19 and 3^41 about 3.6e19; the maximum, about 1.8e19, lies between them and
    // so takes 41 digits.
    EXPECT_EQ(41u, Digits(std::numeric_limits<uint64_t>::max(), 3).size());
}

TEST(IntegerToStringTest, BadBaseThrowsAndLeavesOutputAlone) {
    // 1 and 37 sit just outside the accepted range of 2 to 36.
    const uint32_t bases[] = {0, 1, 37, 100};
    for (uint32_t base : bases) {
        // The preset text shows that a refused base is noticed before the output is cleared or
        // written.
        String out(u"kept");
        EXPECT_THROW(IntegerToString(out, uint32_t(5), base), UnableToConvert) << base;
        EXPECT_EQ(u"kept", std::u16string(out.c_str())) << base;
    }
}

TEST(ConvertDigitToCharacterTest, MapsDigitsBelowTheBase) {
    EXPECT_EQ(u'0', ConvertDigitToCharacter(0, 2));
    EXPECT_EQ(u'9', ConvertDigitToCharacter(9, 10));
    EXPECT_EQ(u'A', ConvertDigitToCharacter(10, 16));
    EXPECT_EQ(u'Z', ConvertDigitToCharacter(35, 36));
    // A digit must be smaller than its base, so 10 has no character in base 10. The two checks
    // after it use digit 0, which leaves the base as the only reason to throw.
    EXPECT_THROW(ConvertDigitToCharacter(10, 10), UnableToConvert);
    EXPECT_THROW(ConvertDigitToCharacter(0, 1), UnableToConvert);
    EXPECT_THROW(ConvertDigitToCharacter(0, 37), UnableToConvert);
}

// The text must not be null here, because strlen reads it; the null case calls StringToInteger
// directly.
template <typename T> T Parse(const char *text, uint32_t base, bool *negative = nullptr) {
    return StringToInteger<T>(text, strlen(text), base, negative);
}

TEST(StringToIntegerTest, ReadsSignsBlanksAndPrefixes) {
    bool negative = false;
    EXPECT_EQ(-12, Parse<int32_t>(" -12", 10, &negative));
    EXPECT_TRUE(negative);
    EXPECT_EQ(31, Parse<int32_t>("0x1f", 16, &negative));
    EXPECT_FALSE(negative);
    EXPECT_EQ(31u, Parse<uint32_t>("0X1F", 16));
    // A lone zero in base 16 is a number, not the start of an unfinished 0x prefix; "0x" with no
    // digits after it is refused further down.
    EXPECT_EQ(0u, Parse<uint32_t>("0", 16));
    EXPECT_EQ(7, Parse<int8_t>("+7", 10));
    EXPECT_EQ(35u, Parse<uint16_t>("z", 36));
    EXPECT_EQ(5, Parse<int64_t>("\t\n 101", 2));
    EXPECT_EQ(0, Parse<int32_t>("-0", 10));
}

TEST(StringToIntegerTest, AcceptsTheLimitsOfEveryType) {
    // The magnitude 128 is one more than int8_t can hold as a positive value, so the limit depends
    // on the sign: "-128" is accepted and "128" is not.
    EXPECT_EQ(std::numeric_limits<int8_t>::min(), Parse<int8_t>("-128", 10));
    EXPECT_EQ(std::numeric_limits<int8_t>::max(), Parse<int8_t>("127", 10));
    EXPECT_EQ(std::numeric_limits<uint8_t>::max(), Parse<uint8_t>("255", 10));
    EXPECT_EQ(std::numeric_limits<int16_t>::min(), Parse<int16_t>("-32768", 10));
    EXPECT_EQ(std::numeric_limits<uint16_t>::max(), Parse<uint16_t>("65535", 10));
    EXPECT_EQ(std::numeric_limits<int32_t>::min(), Parse<int32_t>("-2147483648", 10));
    EXPECT_EQ(std::numeric_limits<uint32_t>::max(), Parse<uint32_t>("4294967295", 10));
    EXPECT_EQ(std::numeric_limits<int64_t>::min(), Parse<int64_t>("-9223372036854775808", 10));
    EXPECT_EQ(std::numeric_limits<int64_t>::max(), Parse<int64_t>("9223372036854775807", 10));
    EXPECT_EQ(std::numeric_limits<uint64_t>::max(), Parse<uint64_t>("18446744073709551615", 10));
    EXPECT_EQ(std::numeric_limits<uint64_t>::max(), Parse<uint64_t>("FFFFFFFFFFFFFFFF", 16));
}

TEST(StringToIntegerTest, OtherBasesGiveTheBitPattern) {
    bool negative = false;
    // FF fits in 8 bits and is taken as the pattern of -1. In base 10 the same type stops at 127.
    EXPECT_EQ(-1, Parse<int8_t>("FF", 16));
    EXPECT_EQ(int32_t(0x80000000u), Parse<int32_t>("80000000", 16));
    // Outside base 10 a caller that wants the negative value has to apply the flag itself: "-1"
    // gives 1 with the flag set.
    EXPECT_EQ(1, Parse<int32_t>("-1", 16, &negative)); // the sign only sets the flag
    EXPECT_TRUE(negative);
    EXPECT_EQ(5u, Parse<uint32_t>("-5", 10, &negative)); // unsigned never negates
    EXPECT_TRUE(negative);
}

TEST(StringToIntegerTest, RejectsWhatIsNotANumberOfTheType) {
    struct Case {
        const char *text;
        uint32_t base;
    };
    // Leading blanks are skipped, but "12 " shows that a trailing one is an error. A 0x prefix
    // belongs to base 16 only, so in base 10 the x is a bad digit. "100000000" in base 16 is 2^32,
    // which needs 33 bits.
    const Case int32Cases[] = {
        {"12a", 10},         {"", 10},          {"   ", 10},       {"-", 10},
        {"+", 10},           {"12 ", 10},       {"2147483648", 10}, {"-2147483649", 10},
        {"4294967296", 10},  {"100000000", 16}, {"2", 2},           {"0x", 16},
        {"0x1f", 10},        {"1", 0},          {"1", 1},           {"1", 37},
        {"--1", 10},         {"1.5", 10},
    };
    for (const Case &c : int32Cases)
        EXPECT_THROW(Parse<int32_t>(c.text, c.base), UnableToConvert) << c.text << " " << c.base;
    EXPECT_THROW(Parse<int8_t>("128", 10), UnableToConvert);
    EXPECT_THROW(Parse<int8_t>("-129", 10), UnableToConvert);
    EXPECT_THROW(Parse<uint8_t>("256", 10), UnableToConvert);
    // 100 in base 16 is 256, which needs nine bits, so even the bit pattern rule cannot fit it
    // into int8_t.
    EXPECT_THROW(Parse<int8_t>("100", 16), UnableToConvert);
    EXPECT_THROW(Parse<int16_t>("32768", 10), UnableToConvert);
    EXPECT_THROW(Parse<uint16_t>("65536", 10), UnableToConvert);
    EXPECT_THROW(Parse<uint32_t>("4294967296", 10), UnableToConvert);
    EXPECT_THROW(Parse<int64_t>("9223372036854775808", 10), UnableToConvert);
    EXPECT_THROW(Parse<uint64_t>("18446744073709551616", 10), UnableToConvert);
    EXPECT_THROW(Parse<uint64_t>("10000000000000000", 16), UnableToConvert);
}

TEST(StringToIntegerTest, ReadsOnlyTheGivenLength) {
    // Only the first two characters are read, giving 12, so the text needs no terminator at the
    // given length.
    EXPECT_EQ(12, StringToInteger<int32_t>("1234", 2, 10));
    EXPECT_THROW(StringToInteger<int32_t>("1234", 0, 10), UnableToConvert);
    EXPECT_THROW(StringToInteger<int32_t>(nullptr, 4, 10), UnableToConvert);
    // The last argument turns off skipping of leading blanks, so the same kind of input that Parse
    // accepts fails at its first character.
    EXPECT_THROW(StringToInteger<int32_t>(" 1", 2, 10, nullptr, false), UnableToConvert);
}

TEST(NumberTextTest, EveryTypeRoundTripsInSeveralBases) {
    const uint32_t bases[] = {2, 8, 10, 16, 36};
    for (uint32_t base : bases) {
        for (uint64_t v : {uint64_t(0), uint64_t(1), uint64_t(35), uint64_t(127), uint64_t(200),
                           uint64_t(65535), uint64_t(0xDEADBEEF), uint64_t(0x0123456789ABCDEFull)}) {
            String out;
            IntegerToString(out, v, base);
            // IntegerToString writes 16-bit units while StringToInteger reads char, so the digits
            // are narrowed in between.
            String8 narrow(out.c_str());
            EXPECT_EQ(v, StringToInteger<uint64_t>(narrow.c_str(), narrow.length(), base))
                << v << " base " << base;
            // The cast keeps the low 32 bits, so 0x0123456789ABCDEF becomes 0x89ABCDEF here and
            // 0xEF in the 8-bit step below. The narrower types thus get values with their top bit
            // set.
            uint32_t v32 = uint32_t(v);
            IntegerToString(out, v32, base);
            narrow = String8(out.c_str());
            EXPECT_EQ(v32, StringToInteger<uint32_t>(narrow.c_str(), narrow.length(), base));
            uint8_t v8 = uint8_t(v);
            IntegerToString(out, v8, base);
            narrow = String8(out.c_str());
            EXPECT_EQ(v8, StringToInteger<uint8_t>(narrow.c_str(), narrow.length(), base));
        }
    }
}

} // namespace
