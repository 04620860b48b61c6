// Absolute time: representation, arithmetic, the current and file times and
// the conversion to seconds since 1970, checked against exact 128-bit
// arithmetic done here.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

#include <random>
#include <string>

#include "support/target_root.h"
#include "vexplatform/simulator.h"
#include "zo/kel/AbsTime.h"
#include "zo/kel/Exceptions.h"

namespace {

using zo::kel::AbsTime;
// The tests treat a time as one signed 128-bit count of 1/2^64 seconds since 1904, made of signed
// whole seconds above an unsigned fraction. Exact and FromExact convert between AbsTime and that
// count, and ExpectedTimeT derives from it the results that ToTimeT must give. Hand-worked tables
// cover the edges, and generators with fixed seeds add the same random values on each run. The
// later tests compare with the host's clock, time zone and file times, and the file tests need a
// target root for their paths.
typedef __int128 i128;

// From 1904 to 1970 there are 66 years with 17 leap days: 66 * 365 + 17 = 24107 days, times 86400
// gives 2082844800.
const int64_t kBias = 2082844800; // seconds from 1904 to 1970
// One second in units of the fraction's last bit.
const i128 kOne = i128(1) << 64;

// The fraction counts upwards even for negative times: seconds -1 with fraction 2^63 is -2^64 +
// 2^63 = -2^63, which is minus half a second.
i128 Exact(const AbsTime &t) { return i128(t.Seconds()) * kOne + i128(t.Fraction()); }

// The shift has to keep the sign, so that it rounds down and the low 64 bits are the matching
// fraction: -2^63 splits into -1 and 2^63.
AbsTime FromExact(i128 v) { return AbsTime::FromParts(int64_t(v >> 64), uint64_t(v)); }

// Floor division, which C++ does not have for negative numbers.
i128 FloorDiv(i128 a, i128 b) {
    // For -3 / 2 the language gives -1 with remainder -1. The signs differ and the division is not
    // exact, so the quotient drops to -2.
    i128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

TEST(AbsTimeTest, ConstantsHaveTheirDocumentedValues) {
    EXPECT_EQ(INT64_MIN, AbsTime::min.Seconds());
    EXPECT_EQ(0u, AbsTime::min.Fraction());
    EXPECT_EQ(kBias, zo::kel::k_1970_TO_1904_BIAS.Seconds());
    EXPECT_EQ(0x7C25B080, zo::kel::k_1970_TO_1904_BIAS.Seconds());
    EXPECT_EQ(0u, zo::kel::k_1970_TO_1904_BIAS.Fraction());
    EXPECT_EQ(16u, sizeof(AbsTime));
    // One second more and one fraction unit more must both compare greater than min, which makes
    // min the lowest value.
    EXPECT_TRUE(AbsTime::min < AbsTime(int64_t(INT64_MIN) + 1));
    EXPECT_TRUE(AbsTime::min < AbsTime::FromParts(INT64_MIN, 1));
}

// The high word comes first whatever the byte order of the host, while the bytes inside each word
// keep the host's order. Copying the bytes reads the object without breaking the aliasing rules.
TEST(AbsTimeTest, LaysOutFourWordsMostSignificantFirst) {
    AbsTime t = AbsTime::FromParts(int64_t(0x0102030405060708), 0x090A0B0C0D0E0F10u);
    uint32_t words[4];
    memcpy(words, &t, sizeof words);
    EXPECT_EQ(0x01020304u, words[0]);
    EXPECT_EQ(0x05060708u, words[1]);
    EXPECT_EQ(0x090A0B0Cu, words[2]);
    EXPECT_EQ(0x0D0E0F10u, words[3]);
}

// The expected pair is the floor and the distance above it. For -0.25 that is -1 and 0.75, where
// 0.75 * 2^64 is 0xC000000000000000.
TEST(AbsTimeTest, ConstructsFromDoubleDroppingBitsBelowTheFraction) {
    struct Case {
        double seconds;
        int64_t whole;
        uint64_t fraction;
    } cases[] = {
        {0.0, 0, 0},
        {-0.0, 0, 0},
        {1.5, 1, uint64_t(1) << 63},
        {-0.25, -1, 0xC000000000000000u},
        {-1.5, -2, uint64_t(1) << 63},
        {0x1p-64, 0, 1},
        {0x1p-65, 0, 0},                     // below the last fraction bit: dropped
        {-0x1p-65, -1, 0xFFFFFFFFFFFFFFFFu}, // dropped towards minus infinity
        {1e-30, 0, 0},
        {-1e-30, -1, 0xFFFFFFFFFFFFFFFFu},
        {2082844800.0, kBias, 0},
        {-0x1p63, INT64_MIN, 0},
        {0x1p62 + 0.5 * 0x1p10, int64_t(1) << 62, 0}, // the half is below the double's precision here
    };
    for (const Case &c : cases) {
        AbsTime t(c.seconds);
        EXPECT_EQ(c.whole, t.Seconds()) << c.seconds;
        EXPECT_EQ(c.fraction, t.Fraction()) << c.seconds;
    }
}

TEST(AbsTimeTest, DoubleOutsideTheRangeThrowsOutOfRange) {
    // 2^63 is the first double above the range, and -2^63 - 2^11 is the next double below -2^63,
    // which is itself still accepted. NaN compares false with both bounds, so a plain range test
    // would let it through.
    for (double d : {0x1p63, -0x1p63 - 0x1p11, 1e300, -1e300, double(INFINITY), double(-INFINITY), double(NAN)})
        EXPECT_THROW(AbsTime{d}, zo::kel::exception::OutOfRange) << d;
}

TEST(AbsTimeTest, AddsAndSubtractsWithCarryBetweenTheHalves) {
    std::mt19937_64 rng(1904);
    const AbsTime values[] = {
        AbsTime::FromParts(0, 0xFFFFFFFFFFFFFFFFu), AbsTime::FromParts(0, 1),
        AbsTime::FromParts(-1, 0), AbsTime::FromParts(-1, 0xFFFFFFFFFFFFFFFFu),
        AbsTime::FromParts(INT64_MAX, 0xFFFFFFFFFFFFFFFFu), AbsTime::min,
        AbsTime(int64_t(kBias)), AbsTime::FromParts(12345, uint64_t(1) << 63),
    };
    // The compound operators work on copies and are compared with the 128-bit result. The binary
    // operators must then give the same values, including where the sum wraps.
    auto check = [](const AbsTime &a, const AbsTime &b) {
        // Two's-complement wrap-around, done on unsigned 128-bit numbers.
        unsigned __int128 ua = (unsigned __int128)Exact(a), ub = (unsigned __int128)Exact(b);
        AbsTime sum = a;
        sum += b;
        AbsTime difference = a;
        difference -= b;
        EXPECT_EQ(FromExact(i128(ua + ub)), sum);
        EXPECT_EQ(FromExact(i128(ua - ub)), difference);
        EXPECT_EQ(sum, a + b);
        EXPECT_EQ(difference, a - b);
    };
    for (const AbsTime &a : values)
        for (const AbsTime &b : values)
            check(a, b);
    // Random halves cover the full 128-bit range, so overflow past either end is part of what is
    // checked.
    for (int i = 0; i < 2000; ++i)
        check(AbsTime::FromParts(int64_t(rng()), rng()), AbsTime::FromParts(int64_t(rng()), rng()));

    // The fraction goes from all ones to zero and carries, giving exactly one second.
    AbsTime carry = AbsTime::FromParts(0, 0xFFFFFFFFFFFFFFFFu);
    carry += AbsTime::FromParts(0, 1);
    EXPECT_EQ(AbsTime(int32_t(1)), carry);
    // Taking one fraction unit from zero borrows a whole second, leaving -1 and a fraction of all
    // ones.
    AbsTime borrow = AbsTime(int32_t(0));
    borrow -= AbsTime::FromParts(0, 1);
    EXPECT_EQ(-1, borrow.Seconds());
    EXPECT_EQ(0xFFFFFFFFFFFFFFFFu, borrow.Fraction());
}

// The seconds must compare as signed and the fractions as unsigned. If fractions were signed,
// 0x8000000000000000 would sort below 0.
TEST(AbsTimeTest, ComparesAsSigned128BitNumbers) {
    std::mt19937_64 rng(1970);
    std::vector<AbsTime> values = {AbsTime::min,
                                   AbsTime::FromParts(-1, 0xFFFFFFFFFFFFFFFFu),
                                   AbsTime(int32_t(0)),
                                   AbsTime::FromParts(0, 1),
                                   AbsTime::FromParts(0, 0x8000000000000000u),
                                   AbsTime(int32_t(1)),
                                   AbsTime::FromParts(INT64_MAX, 0xFFFFFFFFFFFFFFFFu)};
    // Odd rounds use the full fraction, even rounds only its low eight bits.
    for (int i = 0; i < 500; ++i)
        values.push_back(AbsTime::FromParts(int64_t(rng()), rng() & (i % 2 ? ~0ull : 0xFFull)));
    // Each value also meets itself, so the equal case is exercised for every entry.
    for (const AbsTime &a : values) {
        for (const AbsTime &b : values) {
            i128 ea = Exact(a), eb = Exact(b);
            EXPECT_EQ(ea == eb, a == b);
            EXPECT_EQ(ea != eb, a != b);
            EXPECT_EQ(ea < eb, a < b);
            EXPECT_EQ(ea > eb, a > b);
        }
    }
}

// Seconds since 1970 the way ToTimeT must reduce them, from the exact value.
int32_t ExpectedTimeT(const AbsTime &t, int mode) {
    i128 v = Exact(t) - i128(kBias) * kOne;
    i128 whole;
    if (mode == zo::kel::kToTimeTTruncate) {
        whole = v / kOne; // C++ division truncates towards zero
    } else {
        // Rounding starts from the floor, so the remainder lies from 0 up to but not including one
        // second, for negative times too.
        whole = FloorDiv(v, kOne);
        i128 remainder = v - whole * kOne;
        // Comparing twice the remainder with one second keeps the test in integers. For 11.5 the
        // two are equal and 11 is odd, so the result is 12, while 10.5 stays at 10. For -0.5 the
        // floor is -1, also odd, and the result is 0.
        i128 twice = 2 * remainder;
        if (twice > kOne || (twice == kOne && (whole & 1) != 0))
            ++whole;
    }
    // Going through unsigned types keeps the low 32 bits, so INT32_MAX + 1 becomes INT32_MIN.
    return int32_t(uint32_t(uint64_t(whole)));
}

TEST(AbsTimeTest, ToTimeTRoundsOrTruncatesLikeExactArithmetic) {
    const uint64_t half = uint64_t(1) << 63;
    struct Case {
        int64_t sinceUnix;
        uint64_t fraction;
        int32_t nearest;
        int32_t truncated;
    } cases[] = {
        {0, 0, 0, 0},
        {10, half, 10, 10},              // exact half: to the even second
        {11, half, 12, 11},
        {11, half + 1, 12, 11},
        {11, half - 1, 11, 11},
        {-1, half, 0, 0},                // -0.5: between -1 and 0, the even one is 0
        {-2, half, -2, -1},              // -1.5 rounds to -2, truncates to -1
        {-1, 0xC000000000000000u, 0, 0}, // -0.25
        {-1, 0x4000000000000000u, -1, 0}, // -0.75
        {-5, 0, -5, -5},
        {INT32_MAX, 0, INT32_MAX, INT32_MAX},
        {INT32_MIN, 0, INT32_MIN, INT32_MIN},
        {int64_t(INT32_MAX) + 1, 0, INT32_MIN, INT32_MIN}, // the low 32 bits
        {int64_t(1) << 32, 0, 0, 0},
    };
    for (const Case &c : cases) {
        AbsTime t = AbsTime::FromParts(c.sinceUnix + kBias, c.fraction);
        // The table's hand-worked values and the exact arithmetic agree...
        ASSERT_EQ(ExpectedTimeT(t, zo::kel::kToTimeTTruncate), c.truncated) << c.sinceUnix;
        ASSERT_EQ(ExpectedTimeT(t, zo::kel::kToTimeTRoundNearest), c.nearest) << c.sinceUnix;
        // ...and so does the library.
        EXPECT_EQ(c.nearest, zo::kel::ToTimeT(t, zo::kel::kToTimeTRoundNearest)) << c.sinceUnix;
        EXPECT_EQ(c.truncated, zo::kel::ToTimeT(t, zo::kel::kToTimeTTruncate)) << c.sinceUnix;
    }

    std::mt19937_64 rng(2038);
    for (int i = 0; i < 20000; ++i) {
        // The shift of 0 to 39 bits varies the size of the seconds, and every third value is
        // negated. Every seventh gets a fraction of exactly one half, a tie that random fractions
        // would practically never hit.
        AbsTime t = AbsTime::FromParts(int64_t(rng() >> (i % 40)) * (i % 3 ? 1 : -1), i % 7 ? rng() : half);
        for (int mode : {zo::kel::kToTimeTRoundNearest, zo::kel::kToTimeTTruncate})
            ASSERT_EQ(ExpectedTimeT(t, mode), zo::kel::ToTimeT(t, mode)) << t.Seconds() << " " << t.Fraction();
    }
}

TEST(AbsTimeTest, ToTimeTRejectsUnknownRoundingMode) {
    // Zero is not taken as a default mode. It is rejected like the other values that name no mode.
    for (int mode : {0, 3, -1})
        EXPECT_THROW(zo::kel::ToTimeT(AbsTime(int64_t(kBias)), mode), zo::kel::exception::InvalidArgument);
}

TEST(AbsTimeTest, BreaksDownUtcAndLocalTime) {
    setenv("TZ", "XYZ-3", 1); // three hours east of UTC, no daylight saving
    // The C library rereads TZ here. The setting belongs to the process, and this test does not
    // put the old one back.
    tzset();
    struct Case {
        int32_t seconds;
        int year, month, day, hour, minute, second;
    } cases[] = {
        {0, 1970, 1, 1, 0, 0, 0},
        {-1, 1969, 12, 31, 23, 59, 59},
        {951782400, 2000, 2, 29, 0, 0, 0},
        {INT32_MAX, 2038, 1, 19, 3, 14, 7},
        {INT32_MIN, 1901, 12, 13, 20, 45, 52},
    };
    for (const Case &c : cases) {
        struct tm utc;
        // The fill pattern makes a field that the call leaves unwritten show up as a wrong value.
        memset(&utc, 0x55, sizeof utc);
        zo::kel::TimeTToUTCDateTime(c.seconds, &utc);
        EXPECT_EQ(c.year, utc.tm_year + 1900);
        EXPECT_EQ(c.month, utc.tm_mon + 1);
        EXPECT_EQ(c.day, utc.tm_mday);
        EXPECT_EQ(c.hour, utc.tm_hour);
        EXPECT_EQ(c.minute, utc.tm_min);
        EXPECT_EQ(c.second, utc.tm_sec);
        // The UTC breakdown marks daylight saving as unknown with -1, where gmtime would give 0.
        // The local breakdown below gives 0.
        EXPECT_EQ(-1, utc.tm_isdst);

        struct tm local;
        zo::kel::TimeTToLocalDateTime(c.seconds, &local);
        // Only the hour is compared across the shift, modulo 24: 23:59:59 becomes hour 2 of the
        // next day. A shift of whole hours leaves the minutes alone.
        EXPECT_EQ((c.hour + 3) % 24, local.tm_hour) << c.seconds;
        EXPECT_EQ(c.minute, local.tm_min);
        EXPECT_EQ(0, local.tm_isdst);
    }
    EXPECT_THROW(zo::kel::TimeTToUTCDateTime(0, nullptr), zo::kel::exception::InvalidArgument);
    EXPECT_THROW(zo::kel::TimeTToLocalDateTime(0, nullptr), zo::kel::exception::InvalidArgument);
}

TEST(AbsTimeTest, CurrentSystemTimeIsTheRealTimeClockSince1904) {
    struct timespec before, after;
    clock_gettime(CLOCK_REALTIME, &before);
    AbsTime now = zo::kel::CurrentSystemTime();
    clock_gettime(CLOCK_REALTIME, &after);
    // The two clock readings bracket the call, and one microsecond on each side allows for
    // rounding in the conversion. The nanoseconds are multiplied before the division to keep
    // precision, and the product still fits in 128 bits.
    i128 lower = i128(before.tv_sec + kBias) * kOne + i128(before.tv_nsec) * kOne / 1000000000 - kOne / 1000000;
    i128 upper = i128(after.tv_sec + kBias) * kOne + i128(after.tv_nsec) * kOne / 1000000000 + kOne / 1000000;
    EXPECT_GE(Exact(now), lower);
    EXPECT_LE(Exact(now), upper);
}

class FileTimeTest : public vextest::TargetRootTest {};

TEST_F(FileTimeTest, LastWriteTimeIsModificationTimeSince1904) {
    vextest::WriteFile("/c/tmp/stamp.txt", "x");
    for (time_t mtime : {time_t(0), time_t(86400 * 366), time_t(1766422800), time_t(INT32_MAX)}) {
        // The first entry is the access time and the second the modification time. Only the latter
        // has half a second added, so the zero fraction expected below shows that it is dropped.
        struct timeval times[2] = {{mtime, 0}, {mtime, 500000}};
        // utimes works on the host's file system, so the target path has to be mapped first.
        ASSERT_EQ(0, utimes(vextest::HostPath("/c/tmp/stamp.txt").c_str(), times));
        AbsTime t = zo::kel::GetFileLastWriteTime(u"/c/tmp/stamp.txt");
        EXPECT_EQ(int64_t(mtime) + kBias, t.Seconds());
        EXPECT_EQ(0u, t.Fraction()); // whole seconds only
        EXPECT_EQ(t, zo::kel::GetFileLastWriteTime(zo::kel::String(u"/c/tmp/stamp.txt")));
    }
    // A directory has a modification time too.
    EXPECT_NE(AbsTime::min, zo::kel::GetFileLastWriteTime(u"/c/tmp"));
}

TEST_F(FileTimeTest, UnreadableFileTimeIsMin) {
    EXPECT_EQ(AbsTime::min, zo::kel::GetFileLastWriteTime(u"/c/tmp/missing.txt"));
    EXPECT_EQ(AbsTime::min, zo::kel::GetFileLastWriteTime(nullptr));
    vextest::WriteFile("/c/tmp/stamp.txt", "x");
    // The file exists, so the injected stat error is what leads to min here. The counter below
    // confirms that the injection was reached.
    plat_fault_inject(PLAT_OP_STAT, 0, -1, EACCES, "stamp.txt");
    EXPECT_EQ(AbsTime::min, zo::kel::GetFileLastWriteTime(u"/c/tmp/stamp.txt"));
    EXPECT_GE(plat_fault_fired(PLAT_OP_STAT), 1);
}

} // namespace
