/*
 * Checked integer arithmetic. Every size computation of the strings, the
 * vectors and the text conversions goes through these: a result that does
 * not fit its type throws zo::kel::exception::OutOfRange, recorded with the
 * source "./zo/kel/SafeInteger", instead of wrapping around.
 *
 * The free functions are the common form (SafeAdd<uint32_t>(a, b));
 * SafeInteger<T> wraps a value for longer expressions.
 */
#ifndef ZO_KEL_SAFEINTEGER_H
#define ZO_KEL_SAFEINTEGER_H

#include <stdint.h>

#include <type_traits>

namespace zo {
namespace kel {

// Throws OutOfRange from "./zo/kel/SafeInteger".
[[noreturn]] void ThrowSafeIntegerOutOfRange();

// `value` as a T; throws OutOfRange when it does not fit.
template <typename T, typename U> inline T SafeCast(U value) {
    static_assert(std::is_integral<T>::value && std::is_integral<U>::value, "integers only");
    T result;
    if (__builtin_add_overflow(value, U(0), &result))
        ThrowSafeIntegerOutOfRange();
    return result;
}

template <typename T, typename A, typename B> inline T SafeAdd(A a, B b) {
    T result;
    if (__builtin_add_overflow(a, b, &result))
        ThrowSafeIntegerOutOfRange();
    return result;
}

template <typename T, typename A, typename B> inline T SafeSubtract(A a, B b) {
    T result;
    if (__builtin_sub_overflow(a, b, &result))
        ThrowSafeIntegerOutOfRange();
    return result;
}

template <typename T, typename A, typename B> inline T SafeMultiply(A a, B b) {
    T result;
    if (__builtin_mul_overflow(a, b, &result))
        ThrowSafeIntegerOutOfRange();
    return result;
}

// An integer of type T whose arithmetic is checked.
template <typename T> class SafeInteger {
    static_assert(std::is_integral<T>::value, "integers only");

public:
    SafeInteger() : value_(0) {}
    template <typename U> SafeInteger(U value) : value_(SafeCast<T>(value)) {}

    // No implicit conversion back to T: it would let `a + 1` bypass the
    // checked operators.
    T get() const { return value_; }

    template <typename U> SafeInteger &operator+=(U other) {
        value_ = SafeAdd<T>(value_, other);
        return *this;
    }
    template <typename U> SafeInteger &operator-=(U other) {
        value_ = SafeSubtract<T>(value_, other);
        return *this;
    }
    template <typename U> SafeInteger &operator*=(U other) {
        value_ = SafeMultiply<T>(value_, other);
        return *this;
    }
    // Division by zero, and the one signed quotient that overflows
    // (minimum / -1), throw OutOfRange too.
    template <typename U> SafeInteger &operator/=(U other) {
        if (other == 0)
            ThrowSafeIntegerOutOfRange();
        if (std::is_signed<T>::value && std::is_signed<U>::value && other == U(-1)) {
            value_ = SafeSubtract<T>(T(0), value_);
            return *this;
        }
        value_ = SafeCast<T>(value_ / SafeCast<T>(other));
        return *this;
    }

    SafeInteger &operator+=(SafeInteger other) { return *this += other.value_; }
    SafeInteger &operator-=(SafeInteger other) { return *this -= other.value_; }
    SafeInteger &operator*=(SafeInteger other) { return *this *= other.value_; }
    SafeInteger &operator/=(SafeInteger other) { return *this /= other.value_; }

    friend SafeInteger operator+(SafeInteger a, SafeInteger b) { return a += b; }
    friend SafeInteger operator-(SafeInteger a, SafeInteger b) { return a -= b; }
    friend SafeInteger operator*(SafeInteger a, SafeInteger b) { return a *= b; }
    friend SafeInteger operator/(SafeInteger a, SafeInteger b) { return a /= b; }
    friend bool operator==(SafeInteger a, SafeInteger b) { return a.value_ == b.value_; }
    friend bool operator!=(SafeInteger a, SafeInteger b) { return a.value_ != b.value_; }
    friend bool operator<(SafeInteger a, SafeInteger b) { return a.value_ < b.value_; }

private:
    T value_;
};

} // namespace kel
} // namespace zo

#endif
