// Booleans and numbers as text.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <limits>
#include <random>
#include <string>

#include "common/text_helpers.h"
#include "vexutils/vexguid.h"

namespace {

using vextest::Narrow;
using vextest::Take;

// Checks how booleans, 32-bit integers and doubles are read from text and written as text. Most
// tests walk a table that pairs an input with its exact expected result, and the tables with
// unusual text name the current row in the failure trace. The last test sends seeded random
// numbers to text and back and takes the C library's output as the reference.
struct BoolCase {
    const vexchar *text;
    BOOL expected;
};

TEST(BoolText, OnlyTrueTYesAndYInAnyCaseReadAsTrue) {
    // The whole text has to match: "tru", "yess" and a space on either side all read as false. So
    // do "1" and "on", and a null pointer.
    const BoolCase cases[] = {
        {u"true", 1}, {u"TRUE", 1}, {u"True", 1}, {u"t", 1}, {u"T", 1}, {u"yes", 1}, {u"YES", 1},
        {u"Yes", 1},  {u"y", 1},    {u"Y", 1},    {u"on", 0}, {u"1", 0}, {u"false", 0}, {u"no", 0},
        {u"", 0},     {nullptr, 0}, {u" true", 0}, {u"true ", 0}, {u"tru", 0}, {u"yess", 0},
    };
    for (const BoolCase &c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        EXPECT_EQ(vexBoolFromString(c.text), c.expected);
    }
}

TEST(BoolText, NonZeroIsTrueAndZeroIsFalse) {
    EXPECT_EQ(Narrow(vexBoolToString(0)), "False");
    EXPECT_EQ(Narrow(vexBoolToString(1)), "True");
    EXPECT_EQ(Narrow(vexBoolToString(2)), "True");
    EXPECT_EQ(Narrow(vexBoolToString(-1)), "True");
    // Constant text: the same block every time.
    EXPECT_EQ(vexBoolToString(7), vexBoolToString(1));
}

struct I32Case {
    const vexchar *text;
    int32_t expected;
};

TEST(NumberText, I32FromStringReadsLikeA32BitStrtol) {
    // Reading skips leading blanks, takes a sign and digits, and stops at the first other
    // character, so 0x1F gives the 0 before the x. Text without digits and a null pointer also
    // give 0, which a caller cannot tell from a real zero.
    const I32Case cases[] = {
        {u"123", 123},
        {u"123abc", 123},
        {u"abc", 0},
        {u"", 0},
        {nullptr, 0},
        {u"  -42", -42},
        {u"+7", 7},
        {u"-0", 0},
        {u"0x1F", 0},       // base 10 only
        {u"1e3", 1},
        {u"007", 7},
        {u"2147483647", INT32_MAX},
        {u"-2147483648", INT32_MIN},
        // Out of range: the limits of a 32-bit long.
        {u"2147483648", INT32_MAX},
        {u"-2147483649", INT32_MIN},
        {u"99999999999999999999999", INT32_MAX},
        {u"-99999999999999999999999", INT32_MIN},
        {u"\u0661", 0}, // a non-ASCII digit is no digit
    };
    for (const I32Case &c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        EXPECT_EQ(vexI32FromString(c.text), c.expected);
    }
}

struct U32Case {
    const vexchar *text;
    uint32_t expected;
};

TEST(NumberText, U32FromStringReadsLikeA32BitStrtoul) {
    // For -4294967295 the magnitude still fits, and negating it in 32 bits gives 4294967296 -
    // 4294967295 = 1. For -4294967296 it no longer fits, so the result is the limit and not the 0
    // that wrapping would give.
    const U32Case cases[] = {
        {u"4294967295", 0xFFFFFFFFu},
        {u"0", 0},
        {u"12x", 12},
        {u"x", 0},
        {nullptr, 0},
        {u" 5", 5},
        {u"4294967296", 0xFFFFFFFFu},
        {u"99999999999999999999999", 0xFFFFFFFFu},
        // strtoul negates what it read, in 32 bits; a magnitude beyond 32
        // bits gives the limit.
        {u"-1", 0xFFFFFFFFu},
        {u"-4294967295", 1},
        {u"-4294967296", 0xFFFFFFFFu},
        {u"-99999999999999999999999", 0xFFFFFFFFu},
        {u"-", 0},
    };
    for (const U32Case &c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        EXPECT_EQ(vexU32FromString(c.text), c.expected);
    }
}

TEST(NumberText, F64FromStringReadsLikeStrtod) {
    // Unlike the integer readers, this one accepts hexadecimal, so 0x10 is 16. Overflow gives an
    // infinity with the sign of the text.
    const struct {
        const vexchar *text;
        double expected;
    } cases[] = {
        {u"0.1", 0.1},  {u"1e20", 1e20}, {u"abc", 0}, {u"3.5kg", 3.5}, {nullptr, 0},
        {u"", 0},       {u" -2.25", -2.25}, {u"0x10", 16}, {u"1e400", HUGE_VAL}, {u"-1e400", -HUGE_VAL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        EXPECT_EQ(vexF64FromString(c.text), c.expected);
    }
    // NaN is unequal even to itself, so it cannot be a row in the table above, which compares with
    // EXPECT_EQ.
    EXPECT_TRUE(isnan(vexF64FromString(u"nan")));
    EXPECT_TRUE(isinf(vexF64FromString(u"INF")));
}

TEST(NumberText, IntegersToStringAreDecimal) {
    // INT32_MIN is the awkward value: its magnitude 2147483648 does not fit an int32_t, so code
    // that negates first and prints afterwards would overflow.
    const struct {
        int32_t value;
        const char *text;
    } i32s[] = {{-5, "-5"}, {0, "0"}, {42, "42"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
    for (const auto &c : i32s)
        EXPECT_EQ(Take(vexI32ToString(c.value)), c.text);
    // From 0x80000000 upwards a conversion through a signed type would print a minus sign.
    const struct {
        uint32_t value;
        const char *text;
    } u32s[] = {{0, "0"}, {7, "7"}, {0x80000000u, "2147483648"}, {0xFFFFFFFFu, "4294967295"}};
    for (const auto &c : u32s)
        EXPECT_EQ(Take(vexU32ToString(c.value)), c.text);
}

TEST(NumberText, F64ToStringHasFifteenSignificantDigits) {
    // With 15 digits, plain notation covers decimal exponents from -4 to 14. So 123456789012345
    // and 0.0001 stay plain, while 1e15 and 1e-5 switch to an exponent. Trailing zeros are
    // dropped.
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {0.1, "0.1"},
        {1e20, "1e+20"},
        {123456789012345678.0, "1.23456789012346e+17"}, // 18 digits rounded to 15
        {1.0 / 3.0, "0.333333333333333"},
        {100, "100"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1e+15"},
        {-2.5, "-2.5"},
        {0.0, "0"},
        {-0.0, "-0"},
        {1e-5, "1e-05"},
        {0.0001, "0.0001"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {5e-324, "4.94065645841247e-324"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Take(vexF64ToString(c.value)), c.text);
    }
    std::string nan = Take(vexF64ToString(std::numeric_limits<double>::quiet_NaN()));
    // Whether a NaN is printed with a sign differs between C libraries, so both spellings pass.
    EXPECT_TRUE(nan == "nan" || nan == "-nan") << nan;
}

TEST(NumberText, RandomValuesRoundTripAndMatchTheCLibrary) {
    // A 64-bit generator, because a single draw has to fill all the bits of a double below.
    std::mt19937_64 random(20261222);
    for (int i = 0; i < 2000; ++i) {
        int32_t i32 = (int32_t)random();
        uint32_t u32 = (uint32_t)random();
        double f64;
        uint64_t bits = random();
        // Copying raw bits reaches very large and very small magnitudes as well as both signs, and
        // memcpy does it without breaking the aliasing rules.
        memcpy(&f64, &bits, sizeof f64);
        // About one pattern in 2048 has all exponent bits set and is an infinity or NaN. A NaN
        // would fail the equality check below, so such a pattern is turned into an ordinary
        // fraction instead.
        if (!isfinite(f64))
            f64 = (double)(int64_t)bits / 3.0;

        vexchar *text = vexI32ToString(i32);
        EXPECT_EQ(vexI32FromString(text), i32);
        EXPECT_EQ(Take(text), std::to_string(i32));

        text = vexU32ToString(u32);
        EXPECT_EQ(vexU32FromString(text), u32);
        EXPECT_EQ(Take(text), std::to_string(u32));

        // The longest %.15g result has 22 characters: sign, digit, point, 14 more digits and an
        // exponent such as e-324. It fits with room to spare.
        char expected[64];
        snprintf(expected, sizeof expected, "%.15g", f64);
        text = vexF64ToString(f64);
        // 15 digits are kept, so the value read back is the 15-digit one.
        EXPECT_EQ(vexF64FromString(text), strtod(expected, nullptr));
        EXPECT_EQ(Take(text), expected);
    }
}

} // namespace
