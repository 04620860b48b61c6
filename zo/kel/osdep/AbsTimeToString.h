/*
 * A time as text with separate date and time formats and an optional
 * fraction of a second.
 */
#ifndef ZO_KEL_OSDEP_ABSTIMETOSTRING_H
#define ZO_KEL_OSDEP_ABSTIMETOSTRING_H

#include <stdint.h>

#include "vexutils/vexdefs.h"
#include "zo/kel/AbsTime.h"
#include "zo/kel/StringBase.h"

namespace zo {
namespace kel {
namespace osdep {

// Zone argument: UTC; any other value means local time.
enum : int { kZoneUTC = 0, kZoneLocal = 1 };

// Decimal separator selectors: the C library locale's decimal point, ".",
// ","; any other value behaves as the locale's.
enum : int { kDecimalSeparatorLocale = 0, kDecimalSeparatorPoint = 1, kDecimalSeparatorComma = 2 };

/*
 * Formats `time` into `out`:
 * - dateFormat and timeFormat are strftime formats; null takes the locale's
 *   "%x" or "%X" after setting the C library locale from the environment;
 * - a non-empty timeSuffix is appended to a non-empty time format after a
 *   blank;
 * - fractionDigits (0 to 6; more throws InvalidArgument) digits of the
 *   fraction of a second, after the chosen decimal separator, follow every
 *   "%S" or "%#S" of the time format; when the printed fraction would reach
 *   1 the seconds move on and the fraction prints as zeros;
 * - date and time are joined by one blank when both are non-empty, the time
 *   first when timeFirst is set;
 * - AbsTime::min gives the empty string, and so does a text of more than
 *   511 bytes.
 * A time that cannot be broken down throws OutOfRange.
 */
void AbsTimeToString(String &out, const AbsTime &time, const vexchar *dateFormat, const vexchar *timeFormat,
                     uint32_t fractionDigits, int zone, bool timeFirst, const vexchar *timeSuffix,
                     int decimalSeparator);

} // namespace osdep
} // namespace kel
} // namespace zo

#endif
