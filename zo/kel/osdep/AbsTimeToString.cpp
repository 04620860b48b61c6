/*
 * A time as text: separate date and time formats (strftime conversions),
 * an optional fraction of a second inserted after each seconds conversion,
 * and the choice of UTC or local time.
 */
#include "zo/kel/osdep/AbsTimeToString.h"

#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "zo/kel/Exceptions.h"
#include "zo/kel/StringBase.h"

namespace zo {
namespace kel {
namespace osdep {

namespace {

const char kSource[] = "zo/kel/osdep/AbsTimeToString";

const char *DecimalSeparator(int selector) {
    switch (selector) {
    case kDecimalSeparatorPoint:
        return ".";
    case kDecimalSeparatorComma:
        return ",";
    default: {
        const struct lconv *conventions = localeconv();
        return conventions && conventions->decimal_point ? conventions->decimal_point : ".";
    }
    }
}

// Copies `format` with `fraction` inserted right after every seconds
// conversion ("%S" or "%#S"). "%%" is a literal percent sign, so the S of
// "%%S" is plain text and gets nothing.
std::u16string InsertFraction(const std::u16string &format, const std::u16string &fraction) {
    std::u16string result;
    result.reserve(format.size() + 4 * fraction.size());
    size_t i = 0;
    const size_t n = format.size();
    while (i < n) {
        if (format[i] != u'%') {
            result += format[i++];
            continue;
        }
        if (i + 1 < n && format[i + 1] == u'%') {
            result.append(u"%%");
            i += 2;
            continue;
        }
        size_t j = i + 1;
        if (j < n && format[j] == u'#')
            ++j;
        if (j < n && format[j] == u'S') {
            result.append(format, i, j + 1 - i);
            result += fraction;
            i = j + 1;
            continue;
        }
        result += format[i++];
    }
    return result;
}

} // namespace

void AbsTimeToString(String &out, const AbsTime &time, const vexchar *dateFormat, const vexchar *timeFormat,
                     uint32_t fractionDigits, int zone, bool timeFirst, const vexchar *timeSuffix,
                     int decimalSeparator) {
    if (fractionDigits > 6)
        ZO_THROW(exception::InvalidArgument(), kSource);
    if (time == AbsTime::min) {
        out = String();
        return;
    }

    std::u16string date;
    std::u16string clock;
    if (dateFormat) {
        date = dateFormat;
    } else {
        setlocale(LC_ALL, "");
        date = u"%x";
    }
    if (timeFormat) {
        clock = timeFormat;
    } else {
        setlocale(LC_ALL, "");
        clock = u"%X";
    }
    if (timeSuffix && timeSuffix[0] && !clock.empty()) {
        clock += u' ';
        clock += timeSuffix;
    }

    AbsTime shown = time;
    if (fractionDigits != 0 && !clock.empty()) {
        static const double kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
        const double scale = kScale[fractionDigits];
        // The fraction as a double; one within double rounding of 1 becomes
        // exactly 1 and so carries into the next second like any fraction
        // whose printed digits would reach 1.
        const double f = ldexp(double(time.Fraction()), -64);
        double v = f * scale + 0.5;
        if (v >= scale) {
            shown += AbsTime(int32_t(1));
            v = 0;
        }
        char text[64];
        snprintf(text, sizeof text, "%s%0*u", DecimalSeparator(decimalSeparator), int(fractionDigits),
                 unsigned(v));
        String wideText(text);
        clock = InsertFraction(clock, std::u16string(wideText.c_str(), wideText.length()));
    }

    std::u16string combined = timeFirst ? clock : date;
    const std::u16string &second = timeFirst ? date : clock;
    if (!combined.empty() && !second.empty())
        combined += u' ';
    combined += second;

    // With a fraction the seconds field shows the whole second the fraction
    // counts from (rounded down, also before 1970); without one, the time is
    // rounded to the nearest second.
    const int32_t seconds = fractionDigits != 0
                                ? ToTimeT(AbsTime::FromParts(shown.Seconds(), 0), kToTimeTTruncate)
                                : ToTimeT(shown, kToTimeTRoundNearest);
    struct tm parts;
    memset(&parts, 0, sizeof parts);
    if (zone == kZoneUTC)
        TimeTToUTCDateTime(seconds, &parts);
    else
        TimeTToLocalDateTime(seconds, &parts);

    String8 narrowFormat(combined.c_str());
    char buffer[512];
    size_t length = narrowFormat.length() ? strftime(buffer, sizeof buffer, narrowFormat.c_str(), &parts) : 0;
    // strftime leaves the buffer undefined when the text does not fit.
    buffer[length < sizeof buffer ? length : 0] = '\0';
    out = String(buffer);
}

} // namespace osdep
} // namespace kel
} // namespace zo
