/*
 * Absolute time: construction from a double, the current time, file times,
 * the conversion to seconds since 1970 and the calendar break-down.
 */
#include "zo/kel/AbsTime.h"

#include <math.h>
#include <sys/stat.h>

#include "vexplatform/target.h"
#include "zo/kel/Exceptions.h"
#include "zo/kel/StringBase.h"

namespace zo {
namespace kel {

namespace {
const char kSource[] = "zo/kel/AbsTime";
}

const AbsTime AbsTime::min = AbsTime::FromParts(INT64_MIN, 0);
const AbsTime k_1970_TO_1904_BIAS = AbsTime(int64_t(2082844800));

tFixedPoint128<64u, true>::tFixedPoint128(double seconds) {
    // Scaling by 2^64 is exact for every double in range, and floor() then
    // drops exactly the bits below 2^-64 (towards minus infinity, as the
    // two's-complement representation does).
    double scaled = floor(ldexp(seconds, 64));
    if (!(scaled >= -0x1p127 && scaled < 0x1p127))
        ZO_THROW(exception::OutOfRange(), kSource);
    *this = FromBits((unsigned __int128)(__int128)scaled);
}

AbsTime CurrentSystemTime() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // The controller's clock counts unsigned 32-bit seconds since 1970.
    AbsTime time(int64_t(uint32_t(now.tv_sec)));
    time += AbsTime(double(now.tv_nsec) / 1e9);
    time += k_1970_TO_1904_BIAS;
    return time;
}

namespace {

// A stat's modification time in whole seconds of the controller's clock.
AbsTime LastWriteTimeOf(const struct stat &st) {
    AbsTime time(int64_t(uint32_t(st.st_mtime)));
    time += k_1970_TO_1904_BIAS;
    return time;
}

} // namespace

AbsTime GetFileLastWriteTime(const vexchar *path) {
    if (!path)
        return AbsTime::min;
    String8 narrow(path);
    struct stat st;
    if (plat_stat(narrow.c_str(), &st) != 0)
        return AbsTime::min;
    return LastWriteTimeOf(st);
}

bool GetRegularFileLastWriteTime(const String &path, AbsTime &time) {
    String8 narrow(path.c_str(), path.length());
    struct stat st;
    if (plat_stat(narrow.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    time = LastWriteTimeOf(st);
    return true;
}

int32_t ToTimeT(const AbsTime &time, int mode) {
    AbsTime sinceUnixEpoch = time - k_1970_TO_1904_BIAS;
    // Unsigned arithmetic: the result is the low 32 bits whatever the range.
    uint64_t seconds = uint64_t(sinceUnixEpoch.Seconds());
    const uint64_t fraction = sinceUnixEpoch.Fraction();
    const uint64_t half = uint64_t(1) << 63;
    switch (mode) {
    case kToTimeTRoundNearest:
        if (fraction > half || (fraction == half && (seconds & 1) != 0))
            ++seconds;
        break;
    case kToTimeTTruncate:
        // The fraction counts up from the whole second below, so a negative
        // time with a fraction truncates to the second above.
        if (int64_t(seconds) < 0 && fraction != 0)
            ++seconds;
        break;
    default:
        ZO_THROW(exception::InvalidArgument(), kSource);
    }
    return int32_t(uint32_t(seconds));
}

void TimeTToLocalDateTime(int32_t seconds, struct tm *out) {
    if (!out)
        ZO_THROW(exception::InvalidArgument(), kSource);
    time_t t = seconds;
    if (!localtime_r(&t, out))
        ZO_THROW(exception::OutOfRange(), kSource);
}

void TimeTToUTCDateTime(int32_t seconds, struct tm *out) {
    if (!out)
        ZO_THROW(exception::InvalidArgument(), kSource);
    time_t t = seconds;
    if (!gmtime_r(&t, out))
        ZO_THROW(exception::OutOfRange(), kSource);
    out->tm_isdst = -1;
}

} // namespace kel
} // namespace zo
