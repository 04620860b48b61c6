/*
 * The foundation's owning string, in two instances:
 *
 *   zo::kel::String   16-bit text (char16_t), the library's wide string
 *   zo::kel::String8  8-bit text, for the C library, file names and messages
 *
 * Ordinary value semantics. What callers may rely on beyond that:
 * - c_str() is never null and always zero-terminated; a null text given to
 *   a constructor, assign or append counts as empty;
 * - building one instance from the other's text converts it with the
 *   8-bit conversion of the system code page (zo/kel/CodePage.h);
 * - lengths and offsets are 32-bit (npos = 0xFFFFFFFF) and every size
 *   computation is checked (zo/kel/SafeInteger.h): a string that would
 *   outgrow 32-bit sizes throws OutOfRange instead of wrapping;
 * - an offset beyond the length throws OutOfRange2 with the detail
 *   "String offset out of range" (source "zo/kel/StringBase");
 * - storage comes from zo::kel::Allocate (std::bad_alloc when the heap is
 *   exhausted), and a failed operation leaves the string as it was.
 *
 * An empty string that has never held text owns no storage.
 */
#ifndef ZO_KEL_STRINGBASE_H
#define ZO_KEL_STRINGBASE_H

#include <stdint.h>
#include <string.h>

#include <utility>

#include "zo/kel/Allocation.h"
#include "zo/kel/CodePage.h"
#include "zo/kel/SafeInteger.h"

namespace zo {
namespace kel {

// Throws OutOfRange2("String offset out of range") from "zo/kel/StringBase".
[[noreturn]] void ThrowStringOffsetOutOfRange();

namespace detail {
template <typename Unit> inline size_t TextLength(const Unit *text) {
    const Unit *p = text;
    while (*p)
        ++p;
    return size_t(p - text);
}
template <> inline size_t TextLength<char>(const char *text) { return strlen(text); }
} // namespace detail

template <typename Unit, typename OtherUnit, typename WideUnit> class StringBase {
public:
    typedef Unit value_type;
    typedef uint32_t size_type;
    typedef const Unit *const_iterator;
    typedef Unit *iterator;
    static const size_type npos = 0xFFFFFFFFu;

    StringBase() noexcept : start_(EmptyText()), finish_(start_), storageEnd_(start_) {}
    StringBase(const Unit *text) : StringBase() { assign(text); }
    StringBase(const Unit *text, size_type count) : StringBase() { assign(text, count); }
    StringBase(const Unit *first, const Unit *last) : StringBase() {
        if (first && last > first)
            assign(first, SafeCast<size_type>(last - first));
    }
    StringBase(size_type count, Unit unit) : StringBase() { append(count, unit); }
    // Converts the other instance's text (8-bit to wide, or wide to 8-bit).
    explicit StringBase(const OtherUnit *text) : StringBase() {
        if (text)
            assignConverted(text, text + detail::TextLength(text));
    }
    StringBase(const OtherUnit *text, size_type count) : StringBase() {
        if (text)
            assignConverted(text, text + count);
    }
    StringBase(const StringBase &other) : StringBase() { assign(other.start_, other.length()); }
    StringBase(StringBase &&other) noexcept : StringBase() { swap(other); }
    ~StringBase() { release(); }

    StringBase &operator=(const StringBase &other) {
        if (this != &other)
            assign(other.start_, other.length());
        return *this;
    }
    StringBase &operator=(StringBase &&other) noexcept {
        if (this != &other) {
            StringBase taken(std::move(other));
            swap(taken);
        }
        return *this;
    }
    StringBase &operator=(const Unit *text) { return assign(text); }

    void swap(StringBase &other) noexcept {
        std::swap(start_, other.start_);
        std::swap(finish_, other.finish_);
        std::swap(storageEnd_, other.storageEnd_);
    }

    // --- access ---------------------------------------------------------
    const Unit *c_str() const noexcept { return start_; }
    const Unit *data() const noexcept { return start_; }
    size_type length() const noexcept { return size_type(finish_ - start_); }
    size_type size() const noexcept { return length(); }
    bool empty() const noexcept { return finish_ == start_; }
    size_type capacity() const noexcept {
        return storageEnd_ == start_ ? 0 : size_type(storageEnd_ - start_ - 1);
    }
    const_iterator begin() const noexcept { return start_; }
    const_iterator end() const noexcept { return finish_; }
    iterator begin() noexcept { return start_; }
    iterator end() noexcept { return finish_; }

    // Unchecked; index == length() reads the terminator.
    const Unit &operator[](size_type index) const noexcept { return start_[index]; }
    Unit &operator[](size_type index) noexcept { return start_[index]; }
    // Checked: an index at or beyond the length throws OutOfRange2.
    const Unit &at(size_type index) const {
        if (index >= length())
            ThrowStringOffsetOutOfRange();
        return start_[index];
    }
    Unit &at(size_type index) {
        if (index >= length())
            ThrowStringOffsetOutOfRange();
        return start_[index];
    }
    // The last unit, or 0 for an empty string.
    Unit back() const noexcept { return empty() ? Unit(0) : finish_[-1]; }
    Unit front() const noexcept { return *start_; }
    bool endsWith(Unit unit) const noexcept { return !empty() && finish_[-1] == unit; }
    bool startsWith(Unit unit) const noexcept { return !empty() && *start_ == unit; }

    // --- changes ----------------------------------------------------------
    // (Never writes to a string without storage: the shared empty text
    // stays untouched.)
    void clear() noexcept {
        if (finish_ != start_) {
            finish_ = start_;
            *finish_ = 0;
        }
    }
    // Makes room for `units` units without changing the text.
    void reserve(size_type units) {
        if (units > capacity())
            regrow(units, length());
    }
    void resize(size_type units, Unit fill = Unit(0)) {
        size_type len = length();
        if (units < len) {
            finish_ = start_ + units;
            *finish_ = 0;
        } else if (units > len) {
            append(units - len, fill);
        }
    }

    StringBase &assign(const Unit *text) {
        return text ? assign(text, SafeCast<size_type>(detail::TextLength(text))) : assignEmpty();
    }
    StringBase &assign(const Unit *text, size_type count) {
        if (!text || count == 0)
            return assignEmpty();
        if (count > capacity() || overlaps(text)) {
            StringBase fresh;
            fresh.regrow(count, 0);
            Copy(fresh.start_, text, count);
            fresh.finish_ = fresh.start_ + count;
            *fresh.finish_ = 0;
            swap(fresh);
        } else {
            Copy(start_, text, count);
            finish_ = start_ + count;
            *finish_ = 0;
        }
        return *this;
    }
    StringBase &assign(const StringBase &other) { return *this = other; }

    StringBase &append(const Unit *text) {
        return text ? append(text, SafeCast<size_type>(detail::TextLength(text))) : *this;
    }
    StringBase &append(const Unit *text, size_type count) {
        if (!text || count == 0)
            return *this;
        size_type len = length();
        size_type grown = SafeAdd<size_type>(len, count);
        if (grown > capacity()) {
            // The text may lie inside this string: the old storage stays
            // alive until it has been copied.
            StringBase bigger;
            bigger.regrow(GrowthFor(grown), 0);
            Copy(bigger.start_, start_, len);
            Copy(bigger.start_ + len, text, count);
            bigger.finish_ = bigger.start_ + grown;
            *bigger.finish_ = 0;
            swap(bigger);
        } else {
            memmove(finish_, text, size_t(count) * sizeof(Unit));
            finish_ += count;
            *finish_ = 0;
        }
        return *this;
    }
    StringBase &append(const StringBase &other) { return append(other.start_, other.length()); }
    StringBase &append(size_type count, Unit unit) {
        if (count == 0)
            return *this;
        size_type grown = SafeAdd<size_type>(length(), count);
        if (grown > capacity())
            regrow(GrowthFor(grown), length());
        for (size_type i = 0; i < count; ++i)
            finish_[i] = unit;
        finish_ += count;
        *finish_ = 0;
        return *this;
    }
    // Grows the text by `count` units left for the caller to fill (before
    // anything else reads them) and returns the first; for conversions that
    // write straight into the string.
    Unit *appendUninitialized(size_type count) {
        if (count == 0)
            return finish_;
        size_type len = length();
        size_type grown = SafeAdd<size_type>(len, count);
        if (grown > capacity())
            regrow(GrowthFor(grown), len);
        finish_ += count;
        *finish_ = 0;
        return start_ + len;
    }
    void push_back(Unit unit) { append(1, unit); }
    StringBase &operator+=(const StringBase &other) { return append(other); }
    StringBase &operator+=(const Unit *text) { return append(text); }
    StringBase &operator+=(Unit unit) { return append(1, unit); }

    // Inserts `count` units of `text` before `offset` (offset > length
    // throws OutOfRange2).
    StringBase &insert(size_type offset, const Unit *text, size_type count) {
        size_type len = length();
        if (offset > len)
            ThrowStringOffsetOutOfRange();
        if (!text || count == 0)
            return *this;
        size_type grown = SafeAdd<size_type>(len, count);
        StringBase result;
        result.regrow(GrowthFor(grown), 0);
        Copy(result.start_, start_, offset);
        Copy(result.start_ + offset, text, count);
        Copy(result.start_ + offset + count, start_ + offset, len - offset);
        result.finish_ = result.start_ + grown;
        *result.finish_ = 0;
        swap(result);
        return *this;
    }
    StringBase &insert(size_type offset, const Unit *text) {
        return insert(offset, text, text ? SafeCast<size_type>(detail::TextLength(text)) : 0);
    }
    StringBase &insert(size_type offset, const StringBase &text) {
        return insert(offset, text.start_, text.length());
    }

    // Removes `count` units from `offset`. An offset beyond the length
    // throws OutOfRange2; a count past the end (npos included) is cut to
    // the end.
    StringBase &erase(size_type offset = 0, size_type count = npos) {
        size_type len = length();
        if (offset > len)
            ThrowStringOffsetOutOfRange();
        size_type available = len - offset;
        if (count > available)
            count = available;
        if (count == 0)
            return *this;
        memmove(start_ + offset, start_ + offset + count,
                size_t(available - count) * sizeof(Unit));
        finish_ -= count;
        *finish_ = 0;
        return *this;
    }

    // --- search and comparison -------------------------------------------
    size_type find(Unit unit, size_type offset = 0) const noexcept {
        for (size_type i = offset; i < length(); ++i)
            if (start_[i] == unit)
                return i;
        return npos;
    }
    size_type find(const Unit *text, size_type offset, size_type count) const noexcept {
        size_type len = length();
        if (offset > len || count > len - offset)
            return npos;
        if (count == 0)
            return offset;
        for (size_type i = offset; i + count <= len; ++i)
            if (memcmp(start_ + i, text, size_t(count) * sizeof(Unit)) == 0)
                return i;
        return npos;
    }
    size_type find(const Unit *text, size_type offset = 0) const noexcept {
        return text ? find(text, offset, size_type(detail::TextLength(text))) : npos;
    }
    size_type find(const StringBase &text, size_type offset = 0) const noexcept {
        return find(text.start_, offset, text.length());
    }
    // Last position at or before `offset` holding `unit`.
    size_type rfind(Unit unit, size_type offset = npos) const noexcept {
        size_type len = length();
        if (len == 0)
            return npos;
        size_type i = offset >= len ? len - 1 : offset;
        for (;; --i) {
            if (start_[i] == unit)
                return i;
            if (i == 0)
                return npos;
        }
    }
    size_type find_first_of(const Unit *units, size_type offset = 0) const noexcept {
        if (!units)
            return npos;
        for (size_type i = offset; i < length(); ++i)
            for (const Unit *u = units; *u; ++u)
                if (start_[i] == *u)
                    return i;
        return npos;
    }
    size_type find_last_of(const Unit *units) const noexcept {
        if (!units)
            return npos;
        for (size_type i = length(); i > 0; --i)
            for (const Unit *u = units; *u; ++u)
                if (start_[i - 1] == *u)
                    return i - 1;
        return npos;
    }

    // Copy of `count` units from `offset` (cut at the end); an offset beyond
    // the length throws OutOfRange2.
    StringBase substr(size_type offset = 0, size_type count = npos) const {
        size_type len = length();
        if (offset > len)
            ThrowStringOffsetOutOfRange();
        if (count > len - offset)
            count = len - offset;
        return StringBase(start_ + offset, count);
    }

    // Unit-by-unit comparison of the unsigned unit values.
    int compare(const Unit *text, size_type count) const noexcept {
        size_type len = length();
        size_type common = len < count ? len : count;
        for (size_type i = 0; i < common; ++i) {
            typedef typename std::make_unsigned<Unit>::type U;
            U a = U(start_[i]), b = U(text[i]);
            if (a != b)
                return a < b ? -1 : 1;
        }
        return len == count ? 0 : (len < count ? -1 : 1);
    }
    int compare(const StringBase &other) const noexcept {
        return compare(other.start_, other.length());
    }
    int compare(const Unit *text) const noexcept {
        return text ? compare(text, size_type(detail::TextLength(text))) : (empty() ? 0 : 1);
    }

    friend bool operator==(const StringBase &a, const StringBase &b) noexcept {
        return a.length() == b.length() && a.compare(b) == 0;
    }
    friend bool operator!=(const StringBase &a, const StringBase &b) noexcept { return !(a == b); }
    friend bool operator<(const StringBase &a, const StringBase &b) noexcept {
        return a.compare(b) < 0;
    }
    friend bool operator>(const StringBase &a, const StringBase &b) noexcept {
        return a.compare(b) > 0;
    }
    friend bool operator<=(const StringBase &a, const StringBase &b) noexcept {
        return a.compare(b) <= 0;
    }
    friend bool operator>=(const StringBase &a, const StringBase &b) noexcept {
        return a.compare(b) >= 0;
    }
    friend bool operator==(const StringBase &a, const Unit *b) noexcept { return a.compare(b) == 0; }
    friend bool operator!=(const StringBase &a, const Unit *b) noexcept { return a.compare(b) != 0; }
    friend StringBase operator+(const StringBase &a, const StringBase &b) {
        StringBase result;
        result.reserve(SafeAdd<size_type>(a.length(), b.length()));
        result.append(a).append(b);
        return result;
    }
    friend StringBase operator+(const StringBase &a, const Unit *b) {
        StringBase result(a);
        result.append(b);
        return result;
    }
    friend StringBase operator+(const StringBase &a, Unit b) {
        StringBase result(a);
        result.append(1, b);
        return result;
    }

private:
    static Unit *EmptyText() noexcept {
        static Unit terminator = 0;
        return &terminator;
    }
    static void Copy(Unit *to, const Unit *from, size_type count) noexcept {
        if (count)
            memcpy(to, from, size_t(count) * sizeof(Unit));
    }
    // Capacity to grow to for `needed` units: doubling while the checked
    // sizes allow it, so appending one unit at a time stays linear.
    size_type GrowthFor(size_type needed) const noexcept {
        size_type doubled = capacity() > (0x7FFFFFFFu / sizeof(Unit)) / 2 ? 0 : capacity() * 2;
        return doubled > needed ? doubled : needed;
    }
    bool overlaps(const Unit *text) const noexcept {
        return text >= start_ && text < storageEnd_;
    }
    StringBase &assignEmpty() noexcept {
        clear();
        return *this;
    }
    // New storage for `units` units plus the terminator, keeping the first
    // `keep` units. The byte count is checked to fit 32 bits.
    void regrow(size_type units, size_type keep) {
        size_type slots = SafeAdd<size_type>(units, 1u);
        size_type bytes = SafeMultiply<size_type>(slots, size_type(sizeof(Unit)));
        Unit *fresh = static_cast<Unit *>(Allocate(bytes));
        Copy(fresh, start_, keep);
        fresh[keep] = 0;
        release();
        start_ = fresh;
        finish_ = fresh + keep;
        storageEnd_ = fresh + slots;
    }
    void release() noexcept {
        if (storageEnd_ != start_)
            Free(start_);
        start_ = finish_ = storageEnd_ = EmptyText();
    }
    void assignConverted(const OtherUnit *first, const OtherUnit *last);

    Unit *start_;      // first unit of the text
    Unit *finish_;     // the terminator
    Unit *storageEnd_; // one past the storage; == start_ when none is owned
};

template <typename Unit, typename OtherUnit, typename WideUnit>
const typename StringBase<Unit, OtherUnit, WideUnit>::size_type
    StringBase<Unit, OtherUnit, WideUnit>::npos;

// 8-bit text to wide through the system code page.
template <>
inline void StringBase<char16_t, char, char16_t>::assignConverted(const char *first,
                                                                  const char *last) {
    size_type units = SafeCast<size_type>(AnsiToWideSize(first, last));
    StringBase result;
    if (units) {
        result.regrow(units, 0);
        size_t written = AnsiToWide(first, last, "", result.start_, result.start_ + units);
        result.finish_ = result.start_ + written;
        *result.finish_ = 0;
    }
    swap(result);
}

// Wide text to 8-bit through the system code page.
template <>
inline void StringBase<char, char16_t, char16_t>::assignConverted(const char16_t *first,
                                                                  const char16_t *last) {
    size_type bytes = SafeCast<size_type>(WideToAnsiSize(first, last));
    StringBase result;
    if (bytes) {
        result.regrow(bytes, 0);
        size_t written = WideToAnsi(first, last, "", result.start_, result.start_ + bytes);
        result.finish_ = result.start_ + written;
        *result.finish_ = 0;
    }
    swap(result);
}

// The library's wide string and its 8-bit sibling.
typedef StringBase<char16_t, char, char16_t> String;
typedef StringBase<char, char16_t, char16_t> String8;

extern template class StringBase<char16_t, char, char16_t>;
extern template class StringBase<char, char16_t, char16_t>;

} // namespace kel
} // namespace zo

#endif
