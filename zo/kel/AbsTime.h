/*
 * Absolute time: a signed 128-bit binary fixed-point number of seconds since
 * 1904-01-01 00:00:00 UTC, with 64 integer bits and 64 fraction bits.
 *
 * The value is the 128-bit two's-complement number divided by 2^64, so the
 * fraction of a negative time counts upwards from its (more negative) whole
 * second: -0.25 s is whole second -1 with fraction 0.75.
 */
#ifndef ZO_KEL_ABSTIME_H
#define ZO_KEL_ABSTIME_H

#include <stdint.h>
#include <time.h>

#include "vexutils/vexdefs.h"
#include "zo/kel/StringBase.h"

namespace zo {
namespace kel {

template <unsigned IntegerBits, bool Signed> class tFixedPoint128;

template <> class tFixedPoint128<64u, true> {
public:
    // Zero: the epoch itself.
    constexpr tFixedPoint128() : m_words{0, 0, 0, 0} {}
    // Whole seconds, fraction 0.
    constexpr explicit tFixedPoint128(int32_t seconds) : tFixedPoint128(int64_t(seconds)) {}
    constexpr explicit tFixedPoint128(int64_t seconds)
        : m_words{uint32_t(uint64_t(seconds) >> 32), uint32_t(uint64_t(seconds)), 0, 0} {}
    // Seconds as a double; the bits below 2^-64 are dropped (rounded down).
    // NaN and values outside the range of 64 whole-second bits throw
    // OutOfRange.
    explicit tFixedPoint128(double seconds);

    // A value from its two halves.
    static constexpr tFixedPoint128 FromParts(int64_t seconds, uint64_t fraction) {
        return tFixedPoint128(uint32_t(uint64_t(seconds) >> 32), uint32_t(uint64_t(seconds)),
                              uint32_t(fraction >> 32), uint32_t(fraction));
    }

    // The whole seconds (rounded towards minus infinity).
    constexpr int64_t Seconds() const { return int64_t((uint64_t(m_words[0]) << 32) | m_words[1]); }
    // The fraction in units of 2^-64 s, counting upwards from Seconds().
    constexpr uint64_t Fraction() const { return (uint64_t(m_words[2]) << 32) | m_words[3]; }

    // 128-bit addition and subtraction with the carry between the halves;
    // they wrap around like the two's-complement numbers they are.
    tFixedPoint128 &operator+=(const tFixedPoint128 &other) {
        *this = FromBits(Bits() + other.Bits());
        return *this;
    }
    tFixedPoint128 &operator-=(const tFixedPoint128 &other) {
        *this = FromBits(Bits() - other.Bits());
        return *this;
    }
    friend tFixedPoint128 operator+(tFixedPoint128 a, const tFixedPoint128 &b) { return a += b; }
    friend tFixedPoint128 operator-(tFixedPoint128 a, const tFixedPoint128 &b) { return a -= b; }

    // Signed 128-bit comparison.
    friend constexpr bool operator==(const tFixedPoint128 &a, const tFixedPoint128 &b) {
        return a.Bits() == b.Bits();
    }
    friend constexpr bool operator!=(const tFixedPoint128 &a, const tFixedPoint128 &b) {
        return a.Bits() != b.Bits();
    }
    friend constexpr bool operator<(const tFixedPoint128 &a, const tFixedPoint128 &b) {
        return a.Signed() < b.Signed();
    }
    friend constexpr bool operator>(const tFixedPoint128 &a, const tFixedPoint128 &b) {
        return a.Signed() > b.Signed();
    }

    // The most negative value: "no time" (a file whose times cannot be
    // read); it formats as the empty string.
    static const tFixedPoint128 min;

private:
    constexpr tFixedPoint128(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) : m_words{w0, w1, w2, w3} {}

    constexpr unsigned __int128 Bits() const {
        return ((unsigned __int128)(((uint64_t)m_words[0] << 32) | m_words[1]) << 64) |
               (((uint64_t)m_words[2] << 32) | m_words[3]);
    }
    constexpr __int128 Signed() const { return (__int128)Bits(); }
    static constexpr tFixedPoint128 FromBits(unsigned __int128 bits) {
        return FromParts(int64_t(uint64_t(bits >> 64)), uint64_t(bits));
    }

    // Four 32-bit words, most significant first, as the value is laid out
    // on the controller.
    uint32_t m_words[4];
};

typedef tFixedPoint128<64u, true> AbsTime;

// Seconds from 1904-01-01 to 1970-01-01.
extern const AbsTime k_1970_TO_1904_BIAS;

// Rounding modes of ToTimeT.
enum : int {
    kToTimeTRoundNearest = 1, // to the nearest second, an exact half to the even one
    kToTimeTTruncate = 2      // towards zero
};

// The current time of the real-time clock.
AbsTime CurrentSystemTime();

// Last modification time of the file at a target path (whole seconds), or
// AbsTime::min when it cannot be read or the path is null.
AbsTime GetFileLastWriteTime(const vexchar *path);
inline AbsTime GetFileLastWriteTime(const String &path) { return GetFileLastWriteTime(path.c_str()); }
// True when the target path names a regular file; `time` is then its last
// modification time as GetFileLastWriteTime gives it. One stat for both.
bool GetRegularFileLastWriteTime(const String &path, AbsTime &time);

// Seconds since 1970-01-01 as the low 32 bits of the whole-second count,
// reduced with `mode` (kToTimeTRoundNearest or kToTimeTTruncate; any other
// mode throws InvalidArgument).
int32_t ToTimeT(const AbsTime &time, int mode);

// Broken-down local time (localtime_r) and UTC (gmtime_r, with tm_isdst set
// to -1) of a count of seconds since 1970. A failure throws OutOfRange.
void TimeTToLocalDateTime(int32_t seconds, struct tm *out);
void TimeTToUTCDateTime(int32_t seconds, struct tm *out);

} // namespace kel
} // namespace zo

#endif
