// A time as text, checked against calendar arithmetic and exact fraction
// rounding done independently here (days-from-civil and its inverse).
#include <gtest/gtest.h>

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <random>
#include <string>

#include "zo/kel/AbsTime.h"
#include "zo/kel/Exceptions.h"
#include "zo/kel/StringBase.h"
#include "zo/kel/osdep/AbsTimeToString.h"

namespace {

using zo::kel::AbsTime;
using zo::kel::osdep::AbsTimeToString;
using zo::kel::osdep::kZoneLocal;
using zo::kel::osdep::kZoneUTC;
// Expected builds the reference text for a time: it rounds the exact 128-bit value, turns the
// seconds into a calendar date with its own arithmetic and prints the parts. Format calls the
// library with short defaults and narrows the result so the two can be compared. At and Fraction
// build the instants the tests use. The reference is first checked against literal dates, then
// serves for tables and random instants, while ordering, separators, suffixes and locales are
// checked against literals. The fixture sets a zone three hours east of UTC, which the local-time
// comparisons rely on.
typedef __int128 i128;

const int64_t kBias = 2082844800;
const i128 kOne = i128(1) << 64;

// Times before the epoch need rounding down: second -1 belongs to day -1, whereas plain division
// would put it in day 0.
i128 FloorDiv(i128 a, i128 b) {
    i128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day is the last day of its year.
    y -= m <= 2;
    // Subtracting 399 first makes the truncating division round down for negative years: -1
    // becomes -400 / 400 = -1.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // With months counted from March, (153 * m + 2) / 5 is the number of days before month m: 0
    // for March, 31 for April, 61 for May.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01.
    // For 2000-02-29 the era is 4 and the day within it 146096, so the result is 584388 + 146096 -
    // 719468 = 11016.
    return era * 146097 + doe - 719468;
}

struct Civil {
    int64_t year;
    int month, day, hour, minute, second;
};

Civil CivilFromSeconds(int64_t sinceUnix) {
    // Rounding down keeps the rest between 0 and 86399. Second -1 gives day -1 and rest 86399,
    // which is 23:59:59.
    int64_t days = int64_t(FloorDiv(sinceUnix, 86400));
    int64_t rest = sinceUnix - days * 86400;
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    // The terms take out the leap days before dividing by 365. On the last day of an era, 146096 -
    // 100 + 4 - 1 = 145999 gives year 399. Without the final term it would be 146000 / 365 = 400,
    // one year too many.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverse of the month formula: day 30 gives 152 / 153 = 0, still March, and day 31 gives 157
    // / 153 = 1, April.
    const int64_t mp = (5 * doy + 2) / 153;
    Civil c;
    c.day = int(doy - (153 * mp + 2) / 5 + 1);
    c.month = int(mp < 10 ? mp + 3 : mp - 9);
    // Uses the month just computed, so that must come first. January and February move back into
    // the following calendar year.
    c.year = yoe + era * 400 + (c.month <= 2);
    c.hour = int(rest / 3600);
    c.minute = int(rest / 60 % 60);
    c.second = int(rest % 60);
    return c;
}

std::string Narrow(const zo::kel::String &s) {
    std::string out;
    // Each unit is cut to one char, which is enough because the texts compared here are ASCII.
    for (const char16_t *p = s.c_str(); *p; ++p)
        out += char(*p);
    return out;
}

// By default the text is in UTC, date first, with no suffix and a full stop before the fraction.
std::string Format(const AbsTime &t, const vexchar *date, const vexchar *clock, uint32_t digits, int zone = kZoneUTC,
                   bool timeFirst = false, const vexchar *suffix = nullptr, int separator = 1) {
    zo::kel::String out;
    AbsTimeToString(out, t, date, clock, digits, zone, timeFirst, suffix, separator);
    return Narrow(out);
}

// The text "YYYYMMDD HHMMSS[.f...]" for `t` shifted by `offset` seconds,
// with the fraction rounded half up to `digits` digits and carried into the
// seconds, or without digits the time rounded to the nearest second (half
// to even).
std::string Expected(const AbsTime &t, uint32_t digits, int64_t offset = 0) {
    // The table ends at 10^6, so digits must not exceed 6.
    static const int64_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    const i128 exact = i128(t.Seconds()) * kOne + i128(t.Fraction());
    i128 whole;
    int64_t fraction = 0;
    if (digits) {
        // Adding half a unit and rounding down rounds half up. For 0.9996 with three digits, 999.6
        // + 0.5 gives 1000 units, which the next two lines split into one more second and a
        // fraction of 0. With seconds of about 32 bits the product needs some 116 bits and fits.
        const i128 units = FloorDiv(exact * kPow10[digits] + kOne / 2, kOne);
        whole = FloorDiv(units, kPow10[digits]);
        fraction = int64_t(units - whole * kPow10[digits]);
    } else {
        whole = FloorDiv(exact, kOne);
        const i128 twice = 2 * (exact - whole * kOne);
        // The parity is that of seconds since 1904. The bias is even and minutes have 60 seconds,
        // so it is also the parity of the second shown.
        if (twice > kOne || (twice == kOne && (whole & 1)))
            ++whole;
    }
    // The offset is added after rounding. Being a whole number of seconds, it cannot change the
    // fraction.
    Civil c = CivilFromSeconds(int64_t(whole) - kBias + offset);
    char text[64];
    snprintf(text, sizeof text, "%04lld%02d%02d %02d%02d%02d", (long long)c.year, c.month, c.day, c.hour, c.minute,
             c.second);
    std::string result = text;
    if (digits) {
        // The width keeps leading zeros, so 5 hundredths print as ".05" and not ".5".
        snprintf(text, sizeof text, ".%0*lld", int(digits), (long long)fraction);
        result += text;
    }
    return result;
}

// The fraction counts forward from the given second, also for dates before 1970 or 1904.
AbsTime At(int64_t year, int month, int day, int hour, int minute, int second, uint64_t fraction = 0) {
    int64_t sinceUnix = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return AbsTime::FromParts(sinceUnix + kBias, fraction);
}

// Scales by 2^64. The argument must be at least 0 and below 1, because 1 would give 2^64, which
// does not fit the result.
uint64_t Fraction(double f) { return uint64_t(ldexp(f, 64)); }

class AbsTimeToStringTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "XYZ-3", 1); // three hours east of UTC all year
        tzset();
    }
};

TEST_F(AbsTimeToStringTest, OracleAgreesWithHandWrittenDates) {
    // The oracle itself, on dates worked out by hand.
    EXPECT_EQ("19040101 000000", Expected(AbsTime(int32_t(0)), 0));
    EXPECT_EQ("19700101 000000.000", Expected(AbsTime(int64_t(kBias)), 3));
    EXPECT_EQ("20000229 235959", Expected(At(2000, 2, 29, 23, 59, 59), 0));
    // 0.96 to one digit is 9.6 + 0.5, rounded down to 10 tenths. The carry runs through the leap
    // day into 1 March.
    EXPECT_EQ("20000301 000000.0", Expected(At(2000, 2, 29, 23, 59, 59, Fraction(0.96)), 1));
    EXPECT_EQ("19031231 235959.50", Expected(AbsTime::FromParts(-1, uint64_t(1) << 63), 2));
}

TEST_F(AbsTimeToStringTest, FormatsInstantsLikeTheCalendar) {
    const uint64_t half = uint64_t(1) << 63;
    const AbsTime instants[] = {
        AbsTime(int32_t(0)),                          // the epoch, 1904-01-01
        AbsTime::FromParts(-1, half),                 // before the epoch: 1903-12-31 23:59:59.5
        AbsTime::FromParts(-86400 * 365, Fraction(0.123456)),
        At(1901, 12, 13, 20, 45, 52),                 // the earliest 32-bit second
        At(1901, 12, 13, 20, 45, 52, Fraction(0.25)),
        At(1904, 2, 29, 12, 30, 45, Fraction(0.75)),  // leap days
        At(1960, 2, 29, 23, 59, 59, Fraction(0.9996)),
        At(2000, 2, 29, 23, 59, 59, Fraction(0.9999996)),
        At(2024, 2, 29, 0, 0, 0, Fraction(0.0004)),
        At(1969, 12, 31, 23, 59, 59, Fraction(0.75)), // just before 1970 with a fraction
        At(1969, 12, 31, 23, 59, 59, Fraction(0.9996)),
        AbsTime(int64_t(kBias)),                      // 1970-01-01
        At(1970, 1, 1, 0, 0, 0, Fraction(0.5)),
        At(1999, 12, 31, 23, 59, 59, 0xFFFFFFFFFFFFFFFFu), // a fraction next to 1
        At(1999, 12, 31, 23, 59, 59, 0xFFFFFFFFFFFFF000u),
        At(2026, 12, 22, 17, 4, 12, half),            // exact halves without digits: to the even second
        At(2026, 12, 22, 17, 4, 13, half),
        At(2038, 1, 19, 3, 14, 6, Fraction(0.9)),     // the last 32-bit second
        At(2038, 1, 19, 3, 14, 7),
        At(2038, 1, 19, 3, 14, 7, Fraction(0.25)),
    };
    for (const AbsTime &t : instants) {
        for (uint32_t digits = 0; digits <= 6; ++digits) {
            EXPECT_EQ(Expected(t, digits), Format(t, u"%Y%m%d", u"%H%M%S", digits))
                << t.Seconds() << "." << t.Fraction() << " digits " << digits;
            // The offset given to the reference must match the zone set in SetUp.
            EXPECT_EQ(Expected(t, digits, 3 * 3600), Format(t, u"%Y%m%d", u"%H%M%S", digits, kZoneLocal))
                << t.Seconds() << "." << t.Fraction() << " digits " << digits;
        }
    }
}

TEST_F(AbsTimeToStringTest, FormatsRandomInstantsLikeTheCalendar) {
    std::mt19937_64 rng(29021904);
    // The upper end stays one second below INT32_MAX, so rounding up still gives a second that
    // fits in 32 bits.
    std::uniform_int_distribution<int64_t> seconds(int64_t(INT32_MIN) + kBias, int64_t(INT32_MAX) - 1 + kBias);
    for (int i = 0; i < 5000; ++i) {
        AbsTime t = AbsTime::FromParts(seconds(rng), rng());
        uint32_t digits = uint32_t(i % 7);
        ASSERT_EQ(Expected(t, digits), Format(t, u"%Y%m%d", u"%H%M%S", digits))
            << t.Seconds() << "." << t.Fraction() << " digits " << digits;
    }
}

TEST_F(AbsTimeToStringTest, AgreesWithGmtimeOnEveryDayOfLeapYears) {
    // The calendar of the C library over whole days of 1904, 2000 and 2024.
    for (int year : {1904, 2000, 2024}) {
        // Starting at 06:07:08 keeps each step of 86400 seconds well inside its day.
        AbsTime start = At(year, 1, 1, 6, 7, 8);
        for (int day = 0; day < 366; ++day) {
            AbsTime t = start + AbsTime(int32_t(day * 86400));
            time_t unixSeconds = time_t(t.Seconds() - kBias);
            struct tm parts;
            ASSERT_NE(nullptr, gmtime_r(&unixSeconds, &parts));
            char text[64];
            strftime(text, sizeof text, "%Y-%m-%d %j", &parts);
            // The day of the year is passed as the time format, so the library's own joining
            // supplies the space that strftime has in its format.
            EXPECT_EQ(text, Format(t, u"%Y-%m-%d", u"%j", 0)) << year << " " << day;
        }
    }
}

TEST_F(AbsTimeToStringTest, FractionThatWouldPrintAsOneCarriesIntoTheNextSecond) {
    AbsTime t = At(2026, 12, 31, 23, 59, 59, Fraction(0.9996));
    EXPECT_EQ("20270101 000000.000", Format(t, u"%Y%m%d", u"%H%M%S", 3));
    // With four digits 0.9996 is exactly 9996 units, so nothing carries and the old year stays.
    EXPECT_EQ("20261231 235959.9996", Format(t, u"%Y%m%d", u"%H%M%S", 4));
    // A fraction so close to 1 that it is 1 as a double carries the same way.
    AbsTime nearOne = At(2026, 12, 31, 23, 59, 59, 0xFFFFFFFFFFFFFFFFu);
    EXPECT_EQ("20270101 000000.000000", Format(nearOne, u"%Y%m%d", u"%H%M%S", 6));
    EXPECT_EQ("20270101 000000.0", Format(nearOne, u"%Y%m%d", u"%H%M%S", 1));
}

TEST_F(AbsTimeToStringTest, ExactHalfWithoutDigitsRoundsToTheEvenSecond) {
    const uint64_t half = uint64_t(1) << 63;
    // Second 2 is even and stays, while second 3 below goes up to 4.
    EXPECT_EQ("12:00:02", Format(At(2026, 1, 1, 12, 0, 2, half), u"", u"%H:%M:%S", 0));
    EXPECT_EQ("12:00:04", Format(At(2026, 1, 1, 12, 0, 3, half), u"", u"%H:%M:%S", 0));
    // One fraction unit past the half is no longer a tie, so it rounds up to the odd second.
    EXPECT_EQ("12:00:03", Format(At(2026, 1, 1, 12, 0, 2, half + 1), u"", u"%H:%M:%S", 0));
}

TEST_F(AbsTimeToStringTest, TimeBefore1970WithDigitsShowsTheSecondTheFractionCountsFrom) {
    // Relative to 1970 this is -0.25 seconds. Cutting towards zero would show midnight of the next
    // day, so the seconds must be rounded down for ".750" to fit them.
    EXPECT_EQ("19691231 235959.750", Format(At(1969, 12, 31, 23, 59, 59, Fraction(0.75)), u"%Y%m%d", u"%H%M%S", 3));
    EXPECT_EQ("19031231 235959.5", Format(AbsTime::FromParts(-1, uint64_t(1) << 63), u"%Y%m%d", u"%H%M%S", 1));
    // Date only: the day the time lies in.
    EXPECT_EQ("19691231", Format(At(1969, 12, 31, 23, 59, 59, Fraction(0.75)), u"%Y%m%d", u"", 3));
}

TEST_F(AbsTimeToStringTest, MinFormatsAsEmptyWhateverTheFormats) {
    EXPECT_EQ("", Format(AbsTime::min, u"%Y%m%d", u"%H%M%S", 3));
    // Null formats, local zone and suffix make no difference for min, not even the suffix is
    // printed.
    EXPECT_EQ("", Format(AbsTime::min, nullptr, nullptr, 0, kZoneLocal, true, u"UTC", 0));
    EXPECT_EQ("", Format(AbsTime::min, u"x", u"y", 6));
}

TEST_F(AbsTimeToStringTest, AcceptsUpToSixDigits) {
    AbsTime t = At(2026, 5, 6, 7, 8, 9, Fraction(0.1234567));
    EXPECT_EQ("07:08:09.123457", Format(t, u"", u"%H:%M:%S", 6));
    EXPECT_THROW(Format(t, u"", u"%H:%M:%S", 7), zo::kel::exception::InvalidArgument);
    // The digit count is checked before min is handled, so the empty result does not hide a bad
    // argument.
    EXPECT_THROW(Format(AbsTime::min, u"", u"%H:%M:%S", 7), zo::kel::exception::InvalidArgument);
    // This is also the value that -1 takes when converted to the unsigned parameter.
    EXPECT_THROW(Format(t, u"", u"%H:%M:%S", 0xFFFFFFFFu), zo::kel::exception::InvalidArgument);
}

// The suffix belongs to the time and follows it in either order, as in "134501 UTC 20261222". The
// quarter second rounds away because the loop asks for no digits.
TEST_F(AbsTimeToStringTest, CombinesDateAndTimeInTheChosenOrder) {
    AbsTime t = At(2026, 12, 22, 13, 45, 1, Fraction(0.25));
    struct Case {
        const vexchar *date;
        const vexchar *clock;
        bool timeFirst;
        const vexchar *suffix;
        const char *expected;
    } cases[] = {
        {u"%Y%m%d", u"", false, nullptr, "20261222"},
        {u"%Y%m%d", u"", true, nullptr, "20261222"},
        {u"", u"%H%M%S", false, nullptr, "134501"},
        {u"", u"%H%M%S", true, nullptr, "134501"},
        {u"%Y%m%d", u"%H%M%S", false, nullptr, "20261222 134501"},
        {u"%Y%m%d", u"%H%M%S", true, nullptr, "134501 20261222"},
        {u"%Y%m%d", u"%H%M%S", true, u"UTC", "134501 UTC 20261222"},
        {u"%Y%m%d", u"%H%M%S", false, u"", "20261222 134501"},
        {u"%Y%m%d", u"", false, u"UTC", "20261222"}, // no time, no suffix
        {u"_%m%d%Y", u"", false, nullptr, "_12222026"},
        {u"", u"", false, nullptr, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, Format(t, c.date, c.clock, 0, kZoneUTC, c.timeFirst, c.suffix)) << c.expected;
}

// The format has to be read in pairs: in "%%S" the two percent signs form one literal, and the S
// after them is plain text. The form "%#S" gets the fraction just like "%S".
TEST_F(AbsTimeToStringTest, InsertsTheFractionAfterEverySecondsConversion) {
    AbsTime t = At(2026, 12, 22, 13, 45, 1, Fraction(0.25));
    struct Case {
        const vexchar *clock;
        int separator;
        const vexchar *suffix;
        const char *expected;
    } cases[] = {
        {u"%H:%M:%S", 2, nullptr, "13:45:01,25"},
        {u"%H:%M:%S", 1, nullptr, "13:45:01.25"},
        {u"%S|%#S", 1, nullptr, "01.25|01.25"},
        {u"%S%S", 2, nullptr, "01,2501,25"},
        {u"%%S %S", 1, nullptr, "%S 01.25"},   // "%%" is a literal percent sign
        {u"S %M", 1, nullptr, "S 45"},         // a plain S is text
        {u"%H%M", 1, nullptr, "1345"},         // no seconds: no fraction
        {u"%H:%M:%S", 1, u"h", "13:45:01.25 h"},
        {u"%H", 1, u"%S", "13 01.25"},         // the suffix is part of the time format
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, Format(t, u"", c.clock, 2, kZoneUTC, false, c.suffix, c.separator)) << c.expected;
}

TEST_F(AbsTimeToStringTest, SeparatorSelectorZeroAndUnknownTakeTheLocaleDecimalPoint) {
    AbsTime t = At(2026, 12, 22, 13, 45, 1, Fraction(0.25));
    setlocale(LC_ALL, "C");
    for (int selector : {0, 3, -1})
        EXPECT_EQ("13:45:01.25", Format(t, u"", u"%H:%M:%S", 2, kZoneUTC, false, nullptr, selector));
    const char *commaLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE", "fr_FR"};
    const char *found = nullptr;
    for (const char *name : commaLocales) {
        // A null result means the locale is not installed and leaves the current one in place, so
        // the next name can be tried.
        if (setlocale(LC_NUMERIC, name)) {
            found = name;
            break;
        }
    }
    if (found) {
        for (int selector : {0, 3})
            EXPECT_EQ("13:45:01,25", Format(t, u"", u"%H:%M:%S", 2, kZoneUTC, false, nullptr, selector)) << found;
        // Selector 1 gives a full stop even under a locale with a decimal comma.
        EXPECT_EQ("13:45:01.25", Format(t, u"", u"%H:%M:%S", 2, kZoneUTC, false, nullptr, 1));
    }
    // Restored before the skip, because GTEST_SKIP returns from the test and the locale is shared
    // by the process.
    setlocale(LC_ALL, "C");
    if (!found)
        GTEST_SKIP() << "no locale with a decimal comma is installed";
}

TEST_F(AbsTimeToStringTest, NullFormatsTakeTheEnvironmentLocaleFormats) {
    // LC_ALL overrides the other locale variables, so the expected texts do not depend on the
    // settings of the machine.
    setenv("LC_ALL", "C", 1);
    AbsTime t = At(2026, 12, 22, 13, 45, 1);
    EXPECT_EQ("12/22/26 13:45:01", Format(t, nullptr, nullptr, 0));
    EXPECT_EQ("12/22/26", Format(t, nullptr, u"", 0));
    EXPECT_EQ("13:45:01", Format(t, u"", nullptr, 0));
    unsetenv("LC_ALL");
    setlocale(LC_ALL, "C");
}

TEST_F(AbsTimeToStringTest, TextLongerThanTheBufferGivesEmptyString) {
    AbsTime t = At(2026, 12, 22, 13, 45, 1);
    // 511 characters and the terminator fill 512 places. One character more gives an empty string,
    // neither cut text nor an exception.
    std::u16string fits(511, u'x');
    std::u16string tooLong(512, u'x');
    EXPECT_EQ(std::string(511, 'x'), Format(t, fits.c_str(), u"", 0));
    EXPECT_EQ("", Format(t, tooLong.c_str(), u"", 0));
}

} // namespace
