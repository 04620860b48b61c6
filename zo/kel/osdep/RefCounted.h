/*
 * Allocation and reference-counting policies of the foundation's shared
 * objects.
 *
 * DLLAlloced objects are allocated from this module's C heap and returned to
 * it, whoever deletes them. RefCountedThreadSafePolicy adds a lock-free
 * reference count; the object deletes itself when the count returns to 0.
 */
#ifndef ZO_KEL_OSDEP_REFCOUNTED_H
#define ZO_KEL_OSDEP_REFCOUNTED_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

namespace zo {
namespace kel {

class DLLAlloced {
public:
    // The foundation's allocate-or-throw function: std::bad_alloc, never null.
    static void *operator new(size_t size);
    static void operator delete(void *block) noexcept;
    static void *operator new[](size_t size);
    static void operator delete[](void *block) noexcept;

protected:
    DLLAlloced() {}
    ~DLLAlloced() {}
};

class RefCountedThreadSafePolicy : public DLLAlloced {
public:
    explicit RefCountedThreadSafePolicy(uint32_t initialCount = 0) : m_refCount(initialCount) {}
    virtual ~RefCountedThreadSafePolicy() {}

    RefCountedThreadSafePolicy(const RefCountedThreadSafePolicy &) = delete;
    RefCountedThreadSafePolicy &operator=(const RefCountedThreadSafePolicy &) = delete;

    // Returns the new count.
    uint32_t AddRef() { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Returns the new count; deletes the object when it is 0.
    uint32_t Release() {
        uint32_t left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }
    // The count as it is now (a snapshot; other threads may change it).
    uint32_t RefCount() const { return m_refCount.load(std::memory_order_acquire); }

private:
    std::atomic<uint32_t> m_refCount;
};

// A counted reference to a RefCountedThreadSafePolicy object (or a child).
template <class T>
class RefPtr {
public:
    RefPtr() : m_object(nullptr) {}
    explicit RefPtr(T *object) : m_object(object) {
        if (m_object)
            m_object->AddRef();
    }
    RefPtr(const RefPtr &other) : RefPtr(other.m_object) {}
    ~RefPtr() { reset(); }
    RefPtr &operator=(const RefPtr &other) {
        RefPtr copy(other);
        T *old = m_object;
        m_object = copy.m_object;
        copy.m_object = old;
        return *this;
    }
    void reset() {
        T *old = m_object;
        m_object = nullptr;
        if (old)
            old->Release();
    }
    T *get() const { return m_object; }
    T *operator->() const { return m_object; }
    T &operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T *m_object;
};

} // namespace kel
} // namespace zo

#endif
