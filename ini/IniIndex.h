/*
 * Inside the INI engine: the tagged hash index of an array of sections or
 * entries (see IniModel.h for what it guarantees). Templates over the two
 * item types, in a header so that the parser and the look-ups inline them.
 * Included by the engine's own files only.
 */
#ifndef VEXUTILS_INI_INIINDEX_H
#define VEXUTILS_INI_INIINDEX_H

#include "ini/IniArena.h"
#include "ini/IniNames.h"

#include <string.h>

namespace ini {

inline uint32_t HashOf(const IniEntry *e) { return e->hash; }
inline uint32_t HashOf(const IniSection *s) { return s->hash; }
inline int Compare(const char *name, const IniEntry *e) { return CompareNames(name, e->key()); }
inline int Compare(const char *name, const IniSection *s) { return CompareNames(name, s->name()); }
inline uint16_t FastLengthOf(const IniEntry *e) { return e->keyLength; }
inline uint16_t FastLengthOf(const IniSection *s) { return s->nameLength; }
inline const unsigned char *TextOf(const IniEntry *e) { return reinterpret_cast<const unsigned char *>(e->key()); }
inline const unsigned char *TextOf(const IniSection *s) {
    return reinterpret_cast<const unsigned char *>(s->name());
}

// The item's name compares equal to the query's (CompareNames == 0).
template <class Item> inline bool Matches(const Query &q, const Item *item) {
    if (HashOf(item) != q.hash)
        return false;
    uint16_t length = FastLengthOf(item);
    if (length == kIniSlowName)
        return Compare(q.given, item) == 0;
    return length == q.length && SameUpper(q.text, TextOf(item), length);
}

inline void DropIndex(IniNameIndex &index) {
    if (!index.inArena)
        Release(index.slots);
    index = IniNameIndex{nullptr, 0, false};
}

// A slot holds the item's address with three bits of its name's hash in
// the low bits (items are 8-byte aligned), so most probes that cannot match
// are passed without touching the item.
constexpr uintptr_t kTagMask = 7;
inline uintptr_t TagOf(uint32_t hash) { return (uintptr_t)(hash >> 29); }
inline uintptr_t SlotOf(void *item, uint32_t hash) { return reinterpret_cast<uintptr_t>(item) | TagOf(hash); }
inline void *ItemOf(uintptr_t slot) { return reinterpret_cast<void *>(slot & ~kTagMask); }

// The document's table keeps a second word beside each section's slot: a
// hint where that section's entry index lies (see EntryHint), so that a
// look-up of a section and a key can start loading the entry index while
// the section itself is still on its way. A section's table holds the
// entries' slots alone.
constexpr size_t StrideOf(const IniEntry *) { return 1; }
constexpr size_t StrideOf(const IniSection *) { return 2; }

#if UINTPTR_MAX > 0xFFFFFFFFu
// A hint is the address of the section's index table with the number of
// bits of its mask in the top bits, or the address of its entry array (no
// mask bits) when it is scanned; 0 when there is none. It is used for
// prefetching only, so a stale hint costs time, never a result.
constexpr unsigned kHintShift = 58;
constexpr uintptr_t kHintAddress = ((uintptr_t)1 << kHintShift) - 1;

inline uintptr_t EntryHint(const IniSection *s) {
    uintptr_t at;
    uintptr_t bits = 0;
    if (s->index.slots) {
        at = reinterpret_cast<uintptr_t>(s->index.slots);
        bits = (uintptr_t)(32 - __builtin_clz(s->index.mask | 1));
    } else if (s->count) {
        at = reinterpret_cast<uintptr_t>(s->entries);
    } else {
        return 0;
    }
    return (at & ~kHintAddress) ? 0 : at | (bits << kHintShift);
}

// Where the key's slot (or the entry array) of a hint lies; null for no
// hint. The caller prefetches it itself: GCC takes a small inline function
// whose only effect is __builtin_prefetch for one without effects and drops
// its call, and with it the prefetch.
inline const void *EntriesToPrefetch(uintptr_t hint, uint32_t keyHash) {
    if (!hint)
        return nullptr;
    uintptr_t at = hint & kHintAddress;
    unsigned bits = (unsigned)(hint >> kHintShift);
    if (bits)
        at += (uintptr_t)(keyHash & (uint32_t)((((uint64_t)1) << bits) - 1)) * sizeof(uintptr_t);
    return reinterpret_cast<const void *>(at);
}
#else
inline uintptr_t EntryHint(const IniSection *) { return 0; }
inline const void *EntriesToPrefetch(uintptr_t, uint32_t) { return nullptr; }
#endif

inline void SetSecondWord(IniNameIndex &, uint32_t, const IniEntry *) {}
inline void SetSecondWord(IniNameIndex &index, uint32_t i, const IniSection *s) { index.slots[2 * i + 1] = EntryHint(s); }

template <class Item> void PlaceInIndex(IniNameIndex &index, uint32_t hash, Item *item) {
    constexpr size_t stride = StrideOf(static_cast<Item *>(nullptr));
    uint32_t i = hash & index.mask;
    while (index.slots[i * stride])
        i = (i + 1) & index.mask;
    index.slots[i * stride] = SlotOf(item, hash);
    SetSecondWord(index, i, item);
}

// How full a table may get. A section's entries lie close together in
// memory, so probing them is cheap and their tables are kept small (up to
// 3/4 full). The document's sections lie far apart, and a section new to
// the document (the usual case while reading) probes until a free slot:
// that table is kept at most half full.
inline size_t SlotsFor(const IniEntry *, size_t count) { return count * 2; }
inline bool TooFull(const IniEntry *, size_t count, size_t slots) { return count * 4 > slots * 3; }
inline size_t SlotsFor(const IniSection *, size_t count) { return count * 4; }
inline bool TooFull(const IniSection *, size_t count, size_t slots) { return count * 2 > slots; }

// Builds the index of items[0..count) anew in array order; without memory
// the array is left without an index (scanned). A table that will grow
// gets room to grow; one in the arena (a finished section), or one asked
// to be `tight` (a document just read), gets the smallest size that is
// not too full.
template <class Item>
void RebuildIndex(IniNameIndex &index, Item *const *items, size_t count, IniArena *arena = nullptr,
                  bool tight = false) {
    DropIndex(index);
    if (count <= kIniScanLimit)
        return;
    size_t slots = 16;
    while ((arena || tight) ? TooFull(items[0], count, slots) : slots < SlotsFor(items[0], count))
        slots *= 2;
    size_t bytes = slots * StrideOf(items[0]) * sizeof(uintptr_t);
    void *block = arena ? ArenaAllocate(*arena, bytes) : Allocate(bytes);
    if (!block)
        return;
    index.slots = static_cast<uintptr_t *>(block);
    index.mask = (uint32_t)(slots - 1);
    index.inArena = arena != nullptr;
    memset(index.slots, 0, bytes);
    for (size_t i = 0; i < count; ++i)
        PlaceInIndex(index, HashOf(items[i]), items[i]);
}

// Takes note of items[count - 1], just appended.
template <class Item> void IndexAppended(IniNameIndex &index, Item *const *items, size_t count) {
    if (count <= kIniScanLimit)
        return;
    size_t slots = index.slots ? (size_t)index.mask + 1 : 0;
    if (TooFull(items[0], count, slots)) {
        IniNameIndex grown = {nullptr, 0, false};
        RebuildIndex(grown, items, count);
        if (grown.slots) {
            DropIndex(index);
            index = grown;
            return;
        }
        if (count >= slots) { // no room left: scan from now on
            DropIndex(index);
            return;
        }
    }
    PlaceInIndex(index, HashOf(items[count - 1]), items[count - 1]);
}

template <class Item>
Item *IndexLookUp(const IniNameIndex &index, Item *const *items, size_t count, const Query &q, size_t *position) {
    Item *found = nullptr;
    if (index.slots) {
        constexpr size_t stride = StrideOf(static_cast<Item *>(nullptr));
        const uintptr_t tag = TagOf(q.hash);
        for (uint32_t i = q.hash & index.mask; index.slots[i * stride]; i = (i + 1) & index.mask) {
            if ((index.slots[i * stride] & kTagMask) != tag)
                continue;
            Item *item = static_cast<Item *>(ItemOf(index.slots[i * stride]));
            if (Matches(q, item)) {
                found = item;
                break;
            }
        }
        if (found && position) // only removals ask, and they move the array anyway
            for (size_t p = 0; p < count; ++p)
                if (items[p] == found)
                    *position = p;
        return found;
    }
    for (size_t p = 0; p < count; ++p) {
        Item *item = items[p];
        if (Matches(q, item)) {
            if (position)
                *position = p;
            return item;
        }
    }
    return nullptr;
}

// IndexLookUp of the document's sections for a look-up of `key` in the
// section found: the key's slot in the entry index is prefetched from the
// hint while the section is compared, and the hint of the section found is
// brought up to date (a hint is set when the table is built and refreshed
// here, so that reading a document spends nothing on hints).
inline IniSection *SectionLookUp(IniStructForwardReferenceTag *doc, const Query &q, const Query *key) {
    const IniNameIndex &index = doc->index;
    if (!index.slots)
        return IndexLookUp(index, doc->sections, doc->count, q, nullptr);
    const uintptr_t tag = TagOf(q.hash);
    for (uint32_t i = q.hash & index.mask; index.slots[2 * i]; i = (i + 1) & index.mask) {
        if ((index.slots[2 * i] & kTagMask) != tag)
            continue;
        IniSection *s = static_cast<IniSection *>(ItemOf(index.slots[2 * i]));
        if (key)
            if (const void *entries = EntriesToPrefetch(index.slots[2 * i + 1], key->hash))
                __builtin_prefetch(entries);
        if (Matches(q, s)) {
            uintptr_t hint = EntryHint(s);
            if (index.slots[2 * i + 1] != hint)
                index.slots[2 * i + 1] = hint;
            return s;
        }
    }
    return nullptr;
}

// Makes room for one more pointer in a growable array. An array in the
// arena moves to the heap when it must grow.
template <class Item, class Count> bool Reserve(Item **&items, Count count, Count &capacity, bool &inArena) {
    if (count < capacity)
        return true;
    if (count >= kIniMaxItems)
        return false;
    Count grown = capacity ? (Count)(capacity * 2 > kIniMaxItems ? kIniMaxItems : capacity * 2) : 4;
    Item **p;
    if (inArena) {
        p = static_cast<Item **>(Allocate(grown * sizeof(Item *)));
        if (p && count)
            memcpy(p, items, count * sizeof(Item *));
    } else {
        p = static_cast<Item **>(Resize(items, grown * sizeof(Item *)));
    }
    if (!p)
        return false;
    items = p;
    capacity = grown;
    inArena = false;
    return true;
}

} // namespace ini

#endif
