/*
 * The INI engine, first half: the document model, name comparison and
 * look-up, the line reader and the parser (see IniModel.h for the layout in
 * memory and the index, IniEngine.h for the text format).
 */
#include "ini/IniModel.h"

#include "vexplatform/target.h"

#include <stdlib.h>
#include <string.h>

#include <new>

namespace ini {

/* ------------------------------------------------------------------ */
/* Heap                                                                */
/* ------------------------------------------------------------------ */

namespace {
Allocator s_allocator = {malloc, realloc, free};
}

void SetAllocator(const Allocator *allocator) {
    s_allocator = allocator ? *allocator : Allocator{malloc, realloc, free};
}
void *Allocate(size_t size) { return s_allocator.allocate(size ? size : 1); }
void *Resize(void *block, size_t size) { return s_allocator.resize(block, size ? size : 1); }
void Release(void *block) {
    if (block)
        s_allocator.release(block);
}

/* ------------------------------------------------------------------ */
/* Names                                                               */
/* ------------------------------------------------------------------ */

namespace {

// ASCII a-z of eight bytes at once to A-Z; other bytes unchanged.
inline uint64_t UpperWord(uint64_t w) {
    const uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
    uint64_t seven = w & ~high;
    uint64_t atLeastA = seven + (0x80 - 'a') * ones;  // high bit: byte >= 'a'
    uint64_t aboveZ = seven + (0x80 - 'z' - 1) * ones; // high bit: byte > 'z'
    uint64_t lower = atLeastA & ~aboveZ & ~w & high;
    return w - (lower >> 2); // 0x80 >> 2 is the 0x20 between the cases
}

inline uint64_t Mix(uint64_t h) {
    h *= 0xD6E8FEB86659FD93ull;
    return h ^ (h >> 29);
}

inline uint64_t Load64(const unsigned char *p) {
    uint64_t w;
    memcpy(&w, p, 8);
    return w;
}

inline uint64_t Load32(const unsigned char *p) {
    uint32_t w;
    memcpy(&w, p, 4);
    return w;
}

} // namespace

namespace {

// The hash of a name already without surrounding whitespace.
uint32_t TrimmedHash(const unsigned char *p, size_t n) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    for (; n > 8; n -= 8, p += 8)
        h = Mix(h ^ UpperWord(Load64(p)));
    // The last 1 to 8 bytes, read without going past the name (the two
    // loads may overlap; equal names still give equal words).
    uint64_t w;
    if (n >= 4)
        w = Load32(p) | (Load32(p + n - 4) << 32);
    else if (n > 0)
        w = (uint64_t)p[0] | ((uint64_t)p[n / 2] << 8) | ((uint64_t)p[n - 1] << 16);
    else
        w = 0;
    h = Mix(h ^ UpperWord(w));
    return (uint32_t)(h ^ (h >> 32));
}

} // namespace

uint32_t NameHash(const char *name, size_t length) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
    const unsigned char *end = p + length;
    while (p < end && IsSpace(*p))
        ++p;
    while (end > p && IsSpace(end[-1]))
        --end;
    return TrimmedHash(p, (size_t)(end - p));
}

uint32_t NameHash(const char *name) { return NameHash(name, strlen(name)); }

namespace {

bool OnlySpace(const unsigned char *p) {
    while (IsSpace(*p))
        ++p;
    return *p == 0;
}

// The comparison of both look-ups: leading whitespace skipped, letters
// compared upper-cased, whitespace left over at the end of either name
// ignored. The sign tells which name sorts first.
int CompareNames(const char *given, const char *stored) {
    const unsigned char *g = reinterpret_cast<const unsigned char *>(given ? given : "");
    const unsigned char *s = reinterpret_cast<const unsigned char *>(stored);
    while (IsSpace(*g))
        ++g;
    while (IsSpace(*s))
        ++s;
    for (;; ++g, ++s) {
        if (*s == 0)
            return OnlySpace(g) ? 0 : 1;
        if (*g == 0)
            return OnlySpace(s) ? 0 : -1;
        unsigned char a = Upper(*g), b = Upper(*s);
        if (a != b)
            return a < b ? -1 : 1;
    }
}

// A name to look up: as given (for the byte-wise comparison), without its
// surrounding whitespace, and its hash.
struct Query {
    const char *given;
    const unsigned char *text;
    size_t length;
    uint32_t hash;
};

Query MakeQuery(const char *name) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
    while (IsSpace(*p))
        ++p;
    size_t n = strlen(reinterpret_cast<const char *>(p));
    while (n > 0 && IsSpace(p[n - 1]))
        --n;
    return Query{name, p, n, TrimmedHash(p, n)};
}

// A name already without surrounding whitespace and zero-terminated at its end.
Query TrimmedQuery(const char *name, size_t length, uint32_t hash) {
    return Query{name, reinterpret_cast<const unsigned char *>(name), length, hash};
}

// What a stored name keeps for the word-wise confirmation: its length when
// it has no whitespace at either end (then two names compare equal exactly
// when they are as long and equal byte for byte after upper-casing).
uint16_t FastLength(const char *name, size_t length) {
    if (length == 0 || length >= kIniSlowName || IsSpace((unsigned char)name[0]) ||
        IsSpace((unsigned char)name[length - 1]))
        return kIniSlowName;
    return (uint16_t)length;
}

// a[0..n) and b[0..n) equal after upper-casing ASCII letters.
inline bool SameUpper(const unsigned char *a, const unsigned char *b, size_t n) {
    for (; n > 8; n -= 8, a += 8, b += 8)
        if (UpperWord(Load64(a)) != UpperWord(Load64(b)))
            return false;
    uint64_t x, y;
    if (n == 8) {
        x = Load64(a);
        y = Load64(b);
    } else if (n >= 4) {
        x = Load32(a) | (Load32(a + n - 4) << 32);
        y = Load32(b) | (Load32(b + n - 4) << 32);
    } else if (n > 0) {
        x = (uint64_t)a[0] | ((uint64_t)a[n / 2] << 8) | ((uint64_t)a[n - 1] << 16);
        y = (uint64_t)b[0] | ((uint64_t)b[n / 2] << 8) | ((uint64_t)b[n - 1] << 16);
    } else {
        return true;
    }
    return UpperWord(x) == UpperWord(y);
}

/* ------------------------------------------------------------------ */
/* Arena                                                               */
/* ------------------------------------------------------------------ */

struct alignas(16) ArenaBlockHeader {
    IniArenaBlock *next;
};

constexpr size_t kArenaFirstBlock = 4096;
constexpr size_t kArenaMaxBlock = 1u << 20;
constexpr size_t kArenaAlign = alignof(IniEntry) > alignof(IniSection) ? alignof(IniEntry) : alignof(IniSection);

void *ArenaAllocate(IniArena &arena, size_t size) {
    if (size > SIZE_MAX / 2)
        return nullptr;
    size = (size + kArenaAlign - 1) & ~(kArenaAlign - 1);
    if (size <= arena.left) {
        void *p = arena.next;
        arena.next += size;
        arena.left -= size;
        return p;
    }
    size_t blockSize = arena.blockSize ? arena.blockSize : kArenaFirstBlock;
    // Large items get a block of their own; the newest block keeps its space.
    bool alone = size > blockSize / 4;
    size_t bytes = sizeof(ArenaBlockHeader) + (alone ? size : blockSize);
    auto *header = static_cast<ArenaBlockHeader *>(Allocate(bytes));
    if (!header)
        return nullptr;
    char *data = reinterpret_cast<char *>(header + 1);
    if (alone && arena.blocks) {
        // Keep the newest block first so that its free space stays in use.
        auto *newest = reinterpret_cast<ArenaBlockHeader *>(arena.blocks);
        header->next = newest->next;
        newest->next = reinterpret_cast<IniArenaBlock *>(header);
        return data;
    }
    header->next = arena.blocks;
    arena.blocks = reinterpret_cast<IniArenaBlock *>(header);
    if (alone) {
        arena.next = data + size;
        arena.left = 0;
        return data;
    }
    arena.next = data + size;
    arena.left = blockSize - size;
    if (blockSize < kArenaMaxBlock)
        arena.blockSize = blockSize * 2;
    else
        arena.blockSize = blockSize;
    return data;
}

// The same, starting a cache line.
void *ArenaAllocateLine(IniArena &arena, size_t size) {
    constexpr uintptr_t kLine = 64;
    uintptr_t at = reinterpret_cast<uintptr_t>(arena.next);
    size_t skip = (size_t)((kLine - (at & (kLine - 1))) & (kLine - 1));
    if (arena.next && skip + size <= arena.left) {
        arena.next += skip;
        arena.left -= skip;
    }
    return ArenaAllocate(arena, size);
}

void ArenaFree(IniArena &arena) {
    IniArenaBlock *b = arena.blocks;
    while (b) {
        IniArenaBlock *next = reinterpret_cast<ArenaBlockHeader *>(b)->next;
        Release(b);
        b = next;
    }
    arena = IniArena{nullptr, nullptr, 0, 0};
}

/* ------------------------------------------------------------------ */
/* Index                                                               */
/* ------------------------------------------------------------------ */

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

void DropIndex(IniNameIndex &index) {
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

uintptr_t EntryHint(const IniSection *s) {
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

inline void PrefetchEntries(uintptr_t hint, uint32_t keyHash) {
    if (!hint)
        return;
    uintptr_t at = hint & kHintAddress;
    unsigned bits = (unsigned)(hint >> kHintShift);
    if (bits)
        at += (uintptr_t)(keyHash & (uint32_t)((((uint64_t)1) << bits) - 1)) * sizeof(uintptr_t);
    __builtin_prefetch(reinterpret_cast<const void *>(at));
}
#else
inline uintptr_t EntryHint(const IniSection *) { return 0; }
inline void PrefetchEntries(uintptr_t, uint32_t) {}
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
// gets room to grow; one in the arena (a finished section) gets the
// smallest size that is not too full.
template <class Item>
void RebuildIndex(IniNameIndex &index, Item *const *items, size_t count, IniArena *arena = nullptr) {
    DropIndex(index);
    if (count <= kIniScanLimit)
        return;
    size_t slots = 16;
    while (arena ? TooFull(items[0], count, slots) : slots < SlotsFor(items[0], count))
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
IniSection *SectionLookUp(IniStructForwardReferenceTag *doc, const Query &q, const Query *key) {
    const IniNameIndex &index = doc->index;
    if (!index.slots)
        return IndexLookUp(index, doc->sections, doc->count, q, nullptr);
    const uintptr_t tag = TagOf(q.hash);
    for (uint32_t i = q.hash & index.mask; index.slots[2 * i]; i = (i + 1) & index.mask) {
        if ((index.slots[2 * i] & kTagMask) != tag)
            continue;
        IniSection *s = static_cast<IniSection *>(ItemOf(index.slots[2 * i]));
        if (key)
            PrefetchEntries(index.slots[2 * i + 1], key->hash);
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

} // namespace

/* ------------------------------------------------------------------ */
/* Sections and entries                                                */
/* ------------------------------------------------------------------ */

namespace {

IniSection *MakeSection(IniStructForwardReferenceTag *doc, const char *name, size_t nameLength, uint32_t hash,
                        int32_t headerLine, bool inArena) {
    if (nameLength > SIZE_MAX - sizeof(IniSection) - 1)
        return nullptr;
    size_t bytes = sizeof(IniSection) + nameLength + 1;
    void *block = inArena ? ArenaAllocateLine(doc->arena, bytes) : Allocate(bytes);
    if (!block)
        return nullptr;
    auto *s = new (block) IniSection();
    memcpy(s->name(), name, nameLength);
    s->name()[nameLength] = 0;
    s->hash = hash;
    s->nameLength = FastLength(name, nameLength);
    s->headerLine = headerLine;
    s->flags = inArena ? 0 : kIniOwnBlock;
    return s;
}

IniEntry *MakeEntry(IniStructForwardReferenceTag *doc, const char *key, size_t keyLength, uint32_t hash,
                    const char *value, size_t valueLength, bool inArena) {
    if (keyLength > SIZE_MAX / 2 - sizeof(IniEntry) || valueLength > SIZE_MAX / 2)
        return nullptr;
    size_t bytes = sizeof(IniEntry) + keyLength + 1 + valueLength + 1;
    void *block = inArena ? ArenaAllocate(doc->arena, bytes) : Allocate(bytes);
    if (!block)
        return nullptr;
    auto *e = new (block) IniEntry();
    memcpy(e->key(), key, keyLength);
    e->key()[keyLength] = 0;
    e->value = e->key() + keyLength + 1;
    memcpy(e->value, value, valueLength);
    e->value[valueLength] = 0;
    e->hash = hash;
    e->keyLength = FastLength(key, keyLength);
    e->quote = 0;
    e->flags = inArena ? 0 : kIniOwnBlock;
    return e;
}

} // namespace

IniSection *NewSection(IniStructForwardReferenceTag *doc, const char *name, size_t nameLength,
                       int32_t headerLine, bool inArena) {
    return MakeSection(doc, name, nameLength, NameHash(name, nameLength), headerLine, inArena);
}

IniEntry *NewEntry(IniStructForwardReferenceTag *doc, const char *key, size_t keyLength,
                   const char *value, size_t valueLength, bool inArena) {
    return MakeEntry(doc, key, keyLength, NameHash(key, keyLength), value, valueLength, inArena);
}

void FreeEntry(IniEntry *entry) {
    if (entry->flags & kIniValueOwnBlock)
        Release(entry->value);
    if (entry->flags & kIniOwnBlock)
        Release(entry);
}

void FreeSection(IniSection *section) {
    // Entries that all live in the arena need no visit.
    if (section->flags & kIniOwnEntries)
        for (size_t i = 0; i < section->count; ++i)
            FreeEntry(section->entries[i]);
    if (!(section->flags & kIniArenaEntries))
        Release(section->entries);
    DropIndex(section->index);
    if (section->flags & kIniOwnBlock)
        Release(section);
}

bool SetEntryValue(IniSection *section, IniEntry *entry, const char *value, size_t length) {
    // The old value's bytes are reused when the new one fits in them.
    if (length <= strlen(entry->value)) {
        memmove(entry->value, value, length);
        entry->value[length] = 0;
        return true;
    }
    if (length == SIZE_MAX)
        return false;
    char *block = static_cast<char *>(Allocate(length + 1));
    if (!block)
        return false;
    memcpy(block, value, length);
    block[length] = 0;
    if (entry->flags & kIniValueOwnBlock)
        Release(entry->value);
    entry->value = block;
    entry->flags |= kIniValueOwnBlock;
    section->flags |= kIniOwnEntries;
    return true;
}

bool AppendEntry(IniSection *section, IniEntry *entry, bool keepIndex) {
    bool inArena = (section->flags & kIniArenaEntries) != 0;
    bool ok = Reserve(section->entries, section->count, section->capacity, inArena);
    if (!inArena)
        section->flags &= (uint8_t)~kIniArenaEntries;
    if (!ok)
        return false;
    section->entries[section->count++] = entry;
    if (entry->flags & (kIniOwnBlock | kIniValueOwnBlock))
        section->flags |= kIniOwnEntries;
    if (keepIndex || section->index.slots)
        IndexAppended(section->index, section->entries, section->count);
    return true;
}

bool AppendSection(IniStructForwardReferenceTag *doc, IniSection *section) {
    bool inArena = false;
    if (!Reserve(doc->sections, doc->count, doc->capacity, inArena))
        return false;
    doc->sections[doc->count++] = section;
    IndexAppended(doc->index, doc->sections, doc->count);
    return true;
}

void RemoveEntryAt(IniSection *section, size_t position) {
    FreeEntry(section->entries[position]);
    memmove(section->entries + position, section->entries + position + 1,
            (section->count - position - 1) * sizeof(IniEntry *));
    --section->count;
    RebuildIndex(section->index, section->entries, section->count);
}

void RemoveSectionAt(IniStructForwardReferenceTag *doc, size_t position) {
    IniSection *s = doc->sections[position];
    if (doc->recent == s)
        doc->recent = nullptr;
    FreeSection(s);
    memmove(doc->sections + position, doc->sections + position + 1,
            (doc->count - position - 1) * sizeof(IniSection *));
    --doc->count;
    RebuildIndex(doc->index, doc->sections, doc->count);
}

IniSection *LookUpSection(IniStructForwardReferenceTag *doc, const char *name, size_t *position) {
    return IndexLookUp(doc->index, doc->sections, doc->count, MakeQuery(name), position);
}

IniEntry *LookUpEntry(IniSection *section, const char *key, size_t *position) {
    return IndexLookUp(section->index, section->entries, section->count, MakeQuery(key), position);
}

namespace {

void ClearDocument(IniStructForwardReferenceTag *doc) {
    for (size_t i = 0; i < doc->count; ++i)
        FreeSection(doc->sections[i]);
    Release(doc->sections);
    doc->sections = nullptr;
    doc->count = doc->capacity = 0;
    DropIndex(doc->index);
    doc->recent = nullptr;
    ArenaFree(doc->arena);
}

/* ------------------------------------------------------------------ */
/* Numbered lines                                                      */
/* ------------------------------------------------------------------ */

// The first " Line" in a key, or null.
const char *FindLineMark(const char *key, size_t length) {
    const char *end = key + length;
    for (const char *p = key; (p = static_cast<const char *>(memchr(p, ' ', (size_t)(end - p)))) != nullptr; ++p)
        if (end - p >= 5 && memcmp(p + 1, "Line", 4) == 0)
            return p;
    return nullptr;
}

// A key "<base> Line<digits>" whose number fits the target's 32-bit long
// (what strtol accepts there without a range error). Stores the number and
// the length of the base.
bool NumberedLineKey(const char *key, int32_t *number, size_t *baseLength) {
    const char *mark = FindLineMark(key, strlen(key));
    if (!mark)
        return false;
    const char *d = mark + 5;
    if (*d < '0' || *d > '9')
        return false;
    uint64_t n = 0; // at most 0x7FFFFFFF * 10 + 9 before the test: no wrap
    bool inRange = true;
    for (; *d >= '0' && *d <= '9'; ++d) {
        if (inRange) {
            n = n * 10 + (uint64_t)(*d - '0');
            if (n > 0x7FFFFFFFu)
                inRange = false;
        }
    }
    if (*d != 0 || !inRange)
        return false;
    *number = (int32_t)n;
    *baseLength = (size_t)(mark - key);
    return true;
}

// Joins every run "K Line1", "K Line<n>", ... of the section into one entry
// "K" holding the run's values in order. False when out of memory (the
// section is then as it was).
bool JoinNumberedLines(IniSection *section) {
    bool changed = false, ok = true;
    size_t out = 0, i = 0;
    while (i < section->count) {
        IniEntry *first = section->entries[i];
        int32_t number;
        size_t baseLength;
        if (!NumberedLineKey(first->key(), &number, &baseLength) || number != 1) {
            section->entries[out++] = first;
            ++i;
            continue;
        }
        size_t end = i + 1;
        size_t total = strlen(first->value);
        for (; end < section->count; ++end) {
            int32_t n;
            size_t b;
            if (!NumberedLineKey(section->entries[end]->key(), &n, &b) || n == 1)
                break;
            size_t len = strlen(section->entries[end]->value);
            if (len > SIZE_MAX - 1 - total) {
                ok = false;
                break;
            }
            total += len;
        }
        char *joined = nullptr;
        if (ok && end > i + 1 && !(joined = static_cast<char *>(Allocate(total + 1))))
            ok = false;
        if (!ok)
            break;
        if (joined) {
            size_t at = 0;
            for (size_t k = i; k < end; ++k) {
                size_t len = strlen(section->entries[k]->value);
                memcpy(joined + at, section->entries[k]->value, len);
                at += len;
            }
            joined[at] = 0;
            if (first->flags & kIniValueOwnBlock)
                Release(first->value);
            first->value = joined;
            first->flags |= kIniValueOwnBlock;
            section->flags |= kIniOwnEntries;
            for (size_t k = i + 1; k < end; ++k)
                FreeEntry(section->entries[k]);
        }
        first->key()[baseLength] = 0;
        first->hash = NameHash(first->key(), baseLength);
        first->keyLength = FastLength(first->key(), baseLength);
        section->entries[out++] = first;
        changed = true;
        i = end;
    }
    // Out of memory: the entries not yet looked at stay as they were.
    for (; i < section->count; ++i)
        section->entries[out++] = section->entries[i];
    section->count = out;
    if (changed)
        RebuildIndex(section->index, section->entries, section->count);
    return ok;
}

/* ------------------------------------------------------------------ */
/* Parser                                                              */
/* ------------------------------------------------------------------ */

constexpr size_t kParseScanLimit = 12;

struct ParseState {
    IniStructForwardReferenceTag *doc;
    IniSection *current;
    IniEntry **spare; // a heap entry array to lend to the next new section
    size_t spareCapacity;
};

// A section that has been read to its end keeps exact copies of its entry
// array and index in the arena; the heap array goes back to the state for
// the next section. Without arena memory the section keeps its heap arrays.
void EndSection(ParseState &st) {
    IniSection *s = st.current;
    st.current = nullptr;
    if (!s || (s->flags & kIniArenaEntries) || s->count == 0)
        return;
    auto **exact = static_cast<IniEntry **>(ArenaAllocate(st.doc->arena, s->count * sizeof(IniEntry *)));
    if (!exact)
        return;
    memcpy(exact, s->entries, s->count * sizeof(IniEntry *));
    if (!st.spare || s->capacity > st.spareCapacity) {
        Release(st.spare);
        st.spare = s->entries;
        st.spareCapacity = s->capacity;
    } else {
        Release(s->entries);
    }
    s->entries = exact;
    s->capacity = s->count;
    s->flags |= kIniArenaEntries;
    // A section whose numbered lines will be joined gets its index after
    // the join, which changes the entries.
    if (s->count > kIniScanLimit && !(s->index.slots && s->index.inArena) && !(s->flags & kIniMayJoin)) {
        IniNameIndex copy = {nullptr, 0, false};
        RebuildIndex(copy, s->entries, s->count, &st.doc->arena);
        if (copy.slots) {
            DropIndex(s->index);
            s->index = copy;
        }
    }
}

void BeginSection(ParseState &st, IniSection *s) {
    EndSection(st);
    st.current = s;
    if (s->count == 0 && !s->entries && st.spare) {
        s->entries = st.spare;
        s->capacity = st.spareCapacity;
        st.spare = nullptr;
    }
}

inline char *SkipSpace(char *p, char *end) {
    while (p < end && IsSpace((unsigned char)*p))
        ++p;
    return p;
}
inline char *TrimEnd(char *begin, char *end) {
    while (end > begin && IsSpace((unsigned char)end[-1]))
        --end;
    return end;
}

// One complete line (line[0..length), zero-terminated; the parser may write
// into it). Invalid lines are skipped; only running out of memory fails.
int ParseLine(ParseState &st, char *line, size_t length, int32_t lineNumber) {
    char *end = line + length;
    char *p = SkipSpace(line, end);
    if (p == end || *p == ';')
        return 0;
    if (*p == '[') {
        char *name = SkipSpace(p + 1, end);
        char *close = static_cast<char *>(memchr(name, ']', (size_t)(end - name)));
        if (!close)
            return 0;
        char *nameEnd = TrimEnd(name, close);
        if (nameEnd == name)
            return 0;
        *nameEnd = 0;
        uint32_t hash = NameHash(name, (size_t)(nameEnd - name));
        IniSection *s = IndexLookUp(st.doc->index, st.doc->sections, st.doc->count,
                                    TrimmedQuery(name, (size_t)(nameEnd - name), hash), nullptr);
        if (s) {
            s->headerLine = lineNumber;
            BeginSection(st, s);
            return 0;
        }
        s = MakeSection(st.doc, name, (size_t)(nameEnd - name), hash, lineNumber, true);
        if (!s || !AppendSection(st.doc, s))
            return IniResultNoMemory; // an arena section is freed with the arena
        BeginSection(st, s);
        return 0;
    }
    char *eq = p; // keys are short: a plain loop beats a library call
    while (eq < end && *eq != '=')
        ++eq;
    if (eq == end)
        return 0;
    char *keyEnd = TrimEnd(p, eq);
    if (keyEnd == p)
        return 0;
    char *value = SkipSpace(eq + 1, end);
    char *valueEnd = TrimEnd(value, end);
    if (valueEnd == value || !st.current)
        return 0;
    char quote = 0;
    size_t valueLength = (size_t)(valueEnd - value);
    uint32_t flags = st.doc->readFlags;
    if (valueLength >= 2) {
        if ((flags & IniReadStripDoubleQuotes) && value[0] == '"' && valueEnd[-1] == '"')
            quote = '"';
        else if ((flags & IniReadStripSingleQuotes) && value[0] == '\'' && valueEnd[-1] == '\'')
            quote = '\'';
        if (quote) {
            ++value;
            valueLength -= 2;
        }
    }
    *keyEnd = 0;
    size_t keyLength = (size_t)(keyEnd - p);
    uint32_t hash = NameHash(p, keyLength);
    IniSection *s = st.current;
    IniEntry *e = IndexLookUp(s->index, s->entries, s->count, TrimmedQuery(p, keyLength, hash), nullptr);
    if (e) {
        if (!SetEntryValue(s, e, value, valueLength))
            return IniResultNoMemory;
    } else {
        e = MakeEntry(st.doc, p, keyLength, hash, value, valueLength, true);
        // The entries of the section being read are in cache: up to
        // kParseScanLimit of them are scanned rather than indexed.
        if (!e || !AppendEntry(s, e, s->count >= kParseScanLimit))
            return IniResultNoMemory;
        if (FindLineMark(p, keyLength))
            s->flags |= kIniMayJoin;
    }
    e->quote = quote;
    return 0;
}

/* ------------------------------------------------------------------ */
/* Line reader                                                         */
/* ------------------------------------------------------------------ */

constexpr size_t kLineFileBlock = 2084;

// Line-end bytes: CR, LF and NUL.
inline bool IsLineEnd(unsigned char c) { return c == '\r' || c == '\n' || c == 0; }

// High bit of every byte of w that is zero (exact: no borrow between bytes).
inline uint64_t ZeroBytes(uint64_t w) {
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((w & low7) + low7) | w | low7);
}

// Offset of the first line-end byte in p[0..n), or n; eight bytes a step.
inline size_t FindLineEnd(const unsigned char *p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, p + i, 8);
        uint64_t m = ZeroBytes(w) | ZeroBytes(w ^ 0x0D0D0D0D0D0D0D0Dull) | ZeroBytes(w ^ 0x0A0A0A0A0A0A0A0Aull);
        if (m) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            return i + (size_t)(__builtin_clzll(m) >> 3);
#else
            return i + (size_t)(__builtin_ctzll(m) >> 3);
#endif
        }
    }
    while (i < n && !IsLineEnd(p[i]))
        ++i;
    return i;
}

inline int StoredCount(size_t n) { return n > (size_t)INT32_MAX ? INT32_MAX : (int)n; }

} // namespace
} // namespace ini

using namespace ini;

struct LineFile {
    void *source;
    LineFileBlockReadFunction read;
    size_t position; // next unread byte of block
    size_t left;     // unread bytes in block
    int32_t lines;   // lines completed so far
    int lastEnd;     // the byte that ended the previous line, for the next byte only; -1: none
    bool inLine;     // part of the current line has been handed out
    bool atEnd;      // the source has no more data
    unsigned char block[kLineFileBlock];
};

/* ------------------------------------------------------------------ */
/* Documents                                                           */
/* ------------------------------------------------------------------ */

extern "C" IniStructForwardReferenceTag *IniNew(void) {
    void *block = Allocate(sizeof(IniStructForwardReferenceTag));
    if (!block)
        return nullptr;
    auto *doc = new (block) IniStructForwardReferenceTag();
    doc->readFlags = IniReadStripDoubleQuotes;
    doc->resultSize = 256;
    doc->result = static_cast<char *>(Allocate(doc->resultSize));
    if (!doc->result) {
        Release(doc);
        return nullptr;
    }
    doc->result[0] = 0;
    return doc;
}

extern "C" void IniDispose(IniStructForwardReferenceTag *doc) {
    if (!doc)
        return;
    ClearDocument(doc);
    Release(doc->result);
    Release(doc);
}

extern "C" int IniSetReadFlags(IniStructForwardReferenceTag *doc, uint32_t flags) {
    if (!doc)
        return 0;
    doc->readFlags = flags;
    return 1;
}

/* ------------------------------------------------------------------ */
/* Look-up                                                             */
/* ------------------------------------------------------------------ */

extern "C" int IniCompareISectionToName(const char *name, const IniSection *section) {
    return CompareNames(name, section ? section->name() : "");
}

extern "C" int IniCompareIEntryToName(const char *key, const IniEntry *entry) {
    return CompareNames(key, entry ? entry->key() : "");
}

extern "C" int IniCompareNames(const char *given, const char *stored) {
    return CompareNames(given, stored ? stored : "");
}

extern "C" IniSection *IniFindSection(IniStructForwardReferenceTag *doc, const char *name) {
    if (!doc || !name)
        return nullptr;
    Query q = MakeQuery(name);
    if (doc->recent && Matches(q, doc->recent))
        return doc->recent;
    IniSection *s = SectionLookUp(doc, q, nullptr);
    if (s)
        doc->recent = s;
    return s;
}

IniEntry *ini::FindSectionEntry(IniStructForwardReferenceTag *doc, const char *name, const char *key) {
    Query q = MakeQuery(name), k = MakeQuery(key);
    IniSection *s = doc->recent;
    if (!s || !Matches(q, s)) {
        s = SectionLookUp(doc, q, &k);
        if (!s)
            return nullptr;
        doc->recent = s;
    }
    return IndexLookUp(s->index, s->entries, s->count, k, nullptr);
}

extern "C" IniEntry *IniFindEntry(IniSection *section, const char *key) {
    if (!section || !key)
        return nullptr;
    return LookUpEntry(section, key, nullptr);
}

/* ------------------------------------------------------------------ */
/* Line reader                                                         */
/* ------------------------------------------------------------------ */

extern "C" int LineFileReadFromFile(void *stream, void *buffer, size_t size, size_t *bytesRead) {
    FILE *f = static_cast<FILE *>(stream);
    *bytesRead = 0;
    if (!f)
        return IniResultReadFailed;
    *bytesRead = plat_fread(buffer, 1, size, f);
    // A short read that is not the end of the data is a failed read, also
    // when the stream's error indicator was not set by it.
    return ferror(f) || (*bytesRead < size && !feof(f)) ? IniResultReadFailed : 0;
}

extern "C" LineFile *LineFileCreate(void *source, LineFileBlockReadFunction read) {
    if (!read)
        return nullptr;
    void *block = Allocate(sizeof(LineFile));
    if (!block)
        return nullptr;
    auto *lf = new (block) LineFile();
    lf->source = source;
    lf->read = read;
    lf->lastEnd = -1;
    return lf;
}

extern "C" void LineFileDispose(LineFile *lineFile) { Release(lineFile); }

extern "C" int IniLineFileInputFunction(void *context, char *buffer, size_t capacity, int *endOfInput,
                                        int *endOfLine, int32_t *lineNumber) {
    LineFile *lf = static_cast<LineFile *>(context);
    if (!lf || !buffer || !endOfInput || !endOfLine || !lineNumber)
        return IniResultNoFile;
    *endOfInput = 0;
    *endOfLine = 0;
    size_t n = 0;
    for (;;) {
        if (lf->left == 0) {
            if (!lf->atEnd) {
                size_t got = 0;
                int rc = lf->read(lf->source, lf->block, sizeof lf->block, &got);
                if (rc < 0) {
                    buffer[n] = 0;
                    return rc;
                }
                if (got > sizeof lf->block)
                    got = sizeof lf->block;
                lf->position = 0;
                lf->left = got;
                if (got == 0)
                    lf->atEnd = true;
            }
            if (lf->atEnd) {
                // A last line without a line end still counts when it has text.
                buffer[n] = 0;
                if (lf->inLine) {
                    lf->inLine = false;
                    if (lf->lines < INT32_MAX)
                        ++lf->lines;
                    *endOfLine = 1;
                }
                *lineNumber = lf->lines;
                *endOfInput = 1;
                return StoredCount(n);
            }
        }
        const unsigned char *p = lf->block + lf->position;
        if (lf->lastEnd >= 0) {
            // CR LF and LF CR end one line; the same byte twice ends two.
            int previous = lf->lastEnd;
            lf->lastEnd = -1;
            if (IsLineEnd(*p) && *p != previous) {
                ++lf->position;
                --lf->left;
                continue;
            }
        }
        size_t limit = capacity - n < lf->left ? capacity - n : lf->left;
        size_t taken = FindLineEnd(p, limit);
        memcpy(buffer + n, p, taken);
        n += taken;
        lf->position += taken;
        lf->left -= taken;
        if (taken)
            lf->inLine = true;
        if (taken < limit) {
            lf->lastEnd = p[taken];
            ++lf->position;
            --lf->left;
            lf->inLine = false;
            if (lf->lines < INT32_MAX)
                ++lf->lines;
            buffer[n] = 0;
            *lineNumber = lf->lines;
            *endOfLine = 1;
            return StoredCount(n);
        }
        if (n == capacity) {
            // Full without a line end: the caller makes room and calls again.
            buffer[n] = 0;
            *lineNumber = lf->lines < INT32_MAX ? lf->lines + 1 : INT32_MAX;
            return StoredCount(n);
        }
    }
}

/* ------------------------------------------------------------------ */
/* Parsing and reading                                                 */
/* ------------------------------------------------------------------ */

extern "C" int IniParse(IniStructForwardReferenceTag *doc, IniLineInputFunction input, void *context) {
    if (!doc || !input)
        return IniResultNoFile;
    ClearDocument(doc);
    size_t capacity = 256;
    char *line = static_cast<char *>(Allocate(capacity + 1));
    if (!line)
        return IniResultNoMemory;
    ParseState st = {doc, nullptr, nullptr, 0};
    int rc = 0;
    for (;;) {
        size_t length = 0;
        int endOfInput = 0, endOfLine = 0;
        int32_t lineNumber = 0;
        for (;;) {
            endOfInput = endOfLine = 0;
            line[length] = 0;
            int got = input(context, line + length, capacity - length, &endOfInput, &endOfLine, &lineNumber);
            if (got < 0) {
                rc = got;
                break;
            }
            line[capacity] = 0; // whatever the input did, the text ends inside the buffer
            // The engine's own line reader says how much it stored.
            if (input == IniLineFileInputFunction && got < INT32_MAX)
                length += (size_t)got;
            else
                length += strlen(line + length);
            if (endOfLine || endOfInput)
                break;
            if (length == capacity) {
                if (capacity > (SIZE_MAX - 1) / 2) {
                    rc = IniResultNoMemory;
                    break;
                }
                char *grown = static_cast<char *>(Resize(line, capacity * 2 + 1));
                if (!grown) {
                    rc = IniResultNoMemory;
                    break;
                }
                line = grown;
                capacity *= 2;
            }
        }
        if (rc < 0)
            break;
        if (endOfLine || length > 0) {
            rc = ParseLine(st, line, length, lineNumber);
            if (rc < 0)
                break;
        }
        if (endOfInput)
            break;
    }
    Release(line);
    EndSection(st);
    Release(st.spare);
    if (rc < 0)
        return rc;
    for (size_t i = 0; i < doc->count; ++i) {
        IniSection *s = doc->sections[i];
        if (!(s->flags & kIniMayJoin))
            continue;
        if (!JoinNumberedLines(s))
            return IniResultNoMemory;
        if (s->count > kIniScanLimit && !s->index.slots)
            RebuildIndex(s->index, s->entries, s->count, &doc->arena);
    }
    return 0;
}

extern "C" int IniReadStream(IniStructForwardReferenceTag *doc, FILE *stream) {
    if (!doc || !stream)
        return IniResultNoFile;
    unsigned char mark[4];
    size_t got = plat_fread(mark, 1, sizeof mark, stream);
    if (ferror(stream) || (got < sizeof mark && !feof(stream)))
        return IniResultReadFailed;
    if (got == 4 && ((mark[0] == 0xFF && mark[1] == 0xFE && mark[2] == 0 && mark[3] == 0) ||
                     (mark[0] == 0 && mark[1] == 0 && mark[2] == 0xFE && mark[3] == 0xFF)))
        return IniResultWideEncoding;
    long start = 0;
    if (got >= 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF)
        start = 3;
    if (got >= 2 && ((mark[0] == 0xFF && mark[1] == 0xFE) || (mark[0] == 0xFE && mark[1] == 0xFF)))
        return IniResultWideEncoding;
    int sought = fseek(stream, start, SEEK_SET);
    if (sought < 0)
        return sought;
    LineFile *lf = LineFileCreate(stream, LineFileReadFromFile);
    if (!lf)
        return IniResultNoMemory;
    int rc = IniParse(doc, IniLineFileInputFunction, lf);
    LineFileDispose(lf);
    return rc;
}

extern "C" int IniReadFile(IniStructForwardReferenceTag *doc, const char *path) {
    if (!doc || !path)
        return IniResultNoFile;
    FILE *f = plat_fopen(path, "rb");
    if (!f) {
        struct stat st;
        return (path[0] && plat_stat(path, &st) == 0) ? IniResultOpenFailed : IniResultNoFile;
    }
    // Fewer, larger reads from the device; the line reader still takes
    // blocks of its own size from the stream.
    setvbuf(f, nullptr, _IOFBF, 64 * 1024);
    int rc = IniReadStream(doc, f);
    plat_fclose(f);
    return rc;
}
