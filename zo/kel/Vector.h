/*
 * The foundation's growable array: ordinary value semantics, elements kept
 * in the order they were appended, access by index.
 *
 * Storage comes from zo::kel::Allocate (std::bad_alloc when the heap is
 * exhausted). Sizes are 32-bit and every size computation (count + n,
 * count x element size) is checked: a vector that would outgrow them
 * throws OutOfRange (source "./zo/kel/SafeInteger") instead of wrapping
 * and writing past its storage. at() with an index at or beyond the size
 * throws OutOfRange too. A failed append or insert leaves the vector as it
 * was.
 */
#ifndef ZO_KEL_VECTOR_H
#define ZO_KEL_VECTOR_H

#include <stdint.h>

#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

#include "zo/kel/Allocation.h"
#include "zo/kel/SafeInteger.h"

namespace zo {
namespace kel {

template <typename T> class Vector {
public:
    typedef T value_type;
    typedef uint32_t size_type;
    typedef T *iterator;
    typedef const T *const_iterator;

    Vector() noexcept : items_(nullptr), count_(0), capacity_(0) {}
    Vector(std::initializer_list<T> items) : Vector() {
        reserve(SafeCast<size_type>(items.size()));
        for (const T &item : items)
            push_back(item);
    }
    Vector(const Vector &other) : Vector() {
        reserve(other.count_);
        for (size_type i = 0; i < other.count_; ++i)
            push_back(other.items_[i]);
    }
    Vector(Vector &&other) noexcept : Vector() { swap(other); }
    ~Vector() {
        clear();
        Free(items_);
    }
    Vector &operator=(const Vector &other) {
        if (this != &other) {
            Vector copy(other);
            swap(copy);
        }
        return *this;
    }
    Vector &operator=(Vector &&other) noexcept {
        if (this != &other) {
            Vector taken(std::move(other));
            swap(taken);
        }
        return *this;
    }
    void swap(Vector &other) noexcept {
        std::swap(items_, other.items_);
        std::swap(count_, other.count_);
        std::swap(capacity_, other.capacity_);
    }

    size_type size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    size_type capacity() const noexcept { return capacity_; }

    T &operator[](size_type index) noexcept { return items_[index]; }
    const T &operator[](size_type index) const noexcept { return items_[index]; }
    T &at(size_type index) {
        if (index >= count_)
            ThrowSafeIntegerOutOfRange();
        return items_[index];
    }
    const T &at(size_type index) const {
        if (index >= count_)
            ThrowSafeIntegerOutOfRange();
        return items_[index];
    }
    T &front() noexcept { return items_[0]; }
    const T &front() const noexcept { return items_[0]; }
    T &back() noexcept { return items_[count_ - 1]; }
    const T &back() const noexcept { return items_[count_ - 1]; }
    T *data() noexcept { return items_; }
    const T *data() const noexcept { return items_; }

    iterator begin() noexcept { return items_; }
    iterator end() noexcept { return items_ + count_; }
    const_iterator begin() const noexcept { return items_; }
    const_iterator end() const noexcept { return items_ + count_; }

    // Room for `wanted` elements; the byte count is checked to fit 32 bits.
    void reserve(size_type wanted) {
        if (wanted <= capacity_)
            return;
        size_type bytes = SafeMultiply<size_type>(wanted, size_type(sizeof(T)));
        T *fresh = static_cast<T *>(Allocate(bytes));
        for (size_type i = 0; i < count_; ++i) {
            // Elements whose move may throw are copied, so a failure leaves
            // the old elements untouched.
            try {
                new (fresh + i) T(std::move_if_noexcept(items_[i]));
            } catch (...) {
                for (size_type j = 0; j < i; ++j)
                    fresh[j].~T();
                Free(fresh);
                throw;
            }
        }
        for (size_type i = 0; i < count_; ++i)
            items_[i].~T();
        Free(items_);
        items_ = fresh;
        capacity_ = wanted;
    }

    void push_back(const T &item) { emplace_back(item); }
    void push_back(T &&item) { emplace_back(std::move(item)); }
    template <typename... Args> T &emplace_back(Args &&...args) {
        if (count_ == capacity_) {
            // The new element is built before the old storage goes, since
            // the arguments may refer to an element of this vector.
            size_type grown = SafeAdd<size_type>(count_, 1u);
            Vector bigger;
            bigger.reserve(GrowthFor(grown));
            new (bigger.items_ + count_) T(std::forward<Args>(args)...);
            try {
                for (size_type i = 0; i < count_; ++i) {
                    new (bigger.items_ + i) T(std::move_if_noexcept(items_[i]));
                    bigger.count_ = i + 1;
                }
            } catch (...) {
                bigger.items_[count_].~T();
                throw;
            }
            bigger.count_ = grown;
            swap(bigger);
        } else {
            new (items_ + count_) T(std::forward<Args>(args)...);
            ++count_;
        }
        return items_[count_ - 1];
    }
    void pop_back() noexcept {
        if (count_) {
            --count_;
            items_[count_].~T();
        }
    }

    // Inserts before `index` (index > size throws OutOfRange).
    void insert(size_type index, const T &item) {
        if (index > count_)
            ThrowSafeIntegerOutOfRange();
        Vector result;
        result.reserve(GrowthFor(SafeAdd<size_type>(count_, 1u)));
        for (size_type i = 0; i < index; ++i)
            result.push_back(items_[i]);
        result.push_back(item);
        for (size_type i = index; i < count_; ++i)
            result.push_back(items_[i]);
        swap(result);
    }
    // Removes the element at `index` (index >= size throws OutOfRange).
    void erase(size_type index) {
        if (index >= count_)
            ThrowSafeIntegerOutOfRange();
        for (size_type i = index; i + 1 < count_; ++i)
            items_[i] = std::move(items_[i + 1]);
        pop_back();
    }
    void clear() noexcept {
        while (count_)
            pop_back();
    }
    void resize(size_type wanted) {
        if (wanted < count_) {
            while (count_ > wanted)
                pop_back();
            return;
        }
        reserve(wanted);
        while (count_ < wanted)
            emplace_back();
    }

    friend bool operator==(const Vector &a, const Vector &b) {
        if (a.count_ != b.count_)
            return false;
        for (size_type i = 0; i < a.count_; ++i)
            if (!(a.items_[i] == b.items_[i]))
                return false;
        return true;
    }
    friend bool operator!=(const Vector &a, const Vector &b) { return !(a == b); }

private:
    // Doubling while the checked byte count allows it.
    size_type GrowthFor(size_type needed) const noexcept {
        const size_type limit = size_type(0xFFFFFFFFu / sizeof(T));
        size_type doubled = capacity_ > limit / 2 ? 0 : (capacity_ ? capacity_ * 2 : 4);
        if (doubled > limit)
            doubled = 0;
        return doubled > needed ? doubled : needed;
    }

    T *items_;
    size_type count_;
    size_type capacity_;
};

} // namespace kel
} // namespace zo

#endif
