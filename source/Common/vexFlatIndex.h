/*
 * An index from keys to values, for the start-up's look-ups by path, by
 * file name and by identifier: one array of slots (open addressing, linear
 * probing, at most half full), each slot holding its key, the key's hash
 * (32 bits) and the value. A look-up touches the slots of one probe run and compares
 * keys only where the whole hash is equal; nothing is allocated per key.
 *
 * ViewIndex keys by text views: the texts they view must outlive the index
 * (the owner keeps them in a list of its own). A removed key leaves a
 * marker that keeps the probe runs through its slot whole; the markers go
 * when the array grows. One owner uses an index at a time (no lock of its
 * own).
 */
#ifndef VEXUTILS_COMMON_VEXFLATINDEX_H
#define VEXUTILS_COMMON_VEXFLATINDEX_H

#include <stddef.h>
#include <stdint.h>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "zo/kel/Letters.h"

namespace vex {

template <class Key, class Value, class Hash, class Equal = std::equal_to<Key>>
class FlatIndex {
public:
    explicit FlatIndex(size_t expected = 0) { Reserve(expected); }

    // Room for `expected` keys without growing.
    void Reserve(size_t expected) {
        size_t slots = kFirstSlots;
        while (slots < 2 * expected + 2)
            slots *= 2;
        if (slots > m_slots.size())
            Rebuild(slots);
    }

    // The value filed under `key`, or null.
    Value *Find(const Key &key) {
        const size_t at = SlotOf(key, HashOf(key));
        return m_slots[at].state == kFull ? &m_slots[at].value : nullptr;
    }
    const Value *Find(const Key &key) const { return const_cast<FlatIndex *>(this)->Find(key); }

    // Files `value` under `key` unless the key has a value already (which
    // is kept): the value filed, and whether it is the new one.
    std::pair<Value *, bool> Insert(const Key &key, const Value &value) {
        const uint32_t hash = HashOf(key);
        size_t at = SlotOf(key, hash);
        if (m_slots[at].state == kFull)
            return {&m_slots[at].value, false};
        if (2 * (m_used + 1) > m_slots.size()) {
            Rebuild(2 * m_slots.size());
            at = SlotOf(key, hash);
        }
        Slot &slot = m_slots[at];
        if (slot.state == kEmpty)
            ++m_used;
        slot = Slot{key, hash, kFull, value};
        ++m_count;
        return {&slot.value, true};
    }

    // Removes `key`; false when it had no value.
    bool Erase(const Key &key) {
        Slot &slot = m_slots[SlotOf(key, HashOf(key))];
        if (slot.state != kFull)
            return false;
        slot.state = kRemoved;
        --m_count;
        return true;
    }

    size_t size() const { return m_count; }

private:
    enum State : uint8_t { kEmpty, kFull, kRemoved };
    // The hash in 32 bits and the state before the value: a slot of a
    // 16-byte key and a value of up to 8 bytes takes 32 bytes.
    struct Slot {
        Key key;
        uint32_t hash;
        State state;
        Value value;
    };
    static constexpr size_t kFirstSlots = 16;

    static uint32_t HashOf(const Key &key) {
        const uint64_t h = uint64_t(Hash()(key));
        return uint32_t(h ^ (h >> 32));
    }

    // The slot of `key`: its own, or the first of its probe run that is
    // free (a removed key's slot when the run passes one, so that a key
    // filed again takes it and the run stays as short as it was).
    size_t SlotOf(const Key &key, uint32_t hash) const {
        const size_t mask = m_slots.size() - 1;
        size_t reuse = SIZE_MAX;
        for (size_t at = size_t(hash) & mask;; at = (at + 1) & mask) {
            const Slot &slot = m_slots[at];
            if (slot.state == kEmpty)
                return reuse != SIZE_MAX ? reuse : at;
            if (slot.state == kRemoved) {
                if (reuse == SIZE_MAX)
                    reuse = at;
                continue;
            }
            if (slot.hash == hash && Equal()(slot.key, key))
                return at;
        }
    }

    void Rebuild(size_t slots) {
        std::vector<Slot> old(slots, Slot{Key(), 0, kEmpty, Value()});
        old.swap(m_slots);
        m_used = 0;
        for (const Slot &slot : old) {
            if (slot.state != kFull)
                continue;
            const size_t mask = m_slots.size() - 1;
            size_t at = size_t(slot.hash) & mask;
            while (m_slots[at].state != kEmpty)
                at = (at + 1) & mask;
            m_slots[at] = slot;
            ++m_used;
        }
    }

    std::vector<Slot> m_slots;
    size_t m_used = 0;  // slots full or removed: what probe runs pass over
    size_t m_count = 0; // keys with a value
};

// Keyed by views of texts the owner keeps.
template <class Value, class Hash = std::hash<std::string_view>>
using ViewIndex = FlatIndex<std::string_view, Value, Hash>;

// Texts equal but for the case of their letters (zo::kel::UpperC) are one
// key: hashed and compared as the INI engine's names are (zo/kel/Letters.h).
struct NoCaseTextHash {
    size_t operator()(std::string_view text) const noexcept {
        return size_t(zo::kel::UpperHash(reinterpret_cast<const unsigned char *>(text.data()), text.size()));
    }
};
struct NoCaseTextEqual {
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        return a.size() == b.size() && zo::kel::SameUpper(reinterpret_cast<const unsigned char *>(a.data()),
                                                          reinterpret_cast<const unsigned char *>(b.data()), a.size());
    }
};
// Keyed by views of texts the owner keeps, letter case ignored.
template <class Value> using NoCaseViewIndex = FlatIndex<std::string_view, Value, NoCaseTextHash, NoCaseTextEqual>;

} // namespace vex

#endif
