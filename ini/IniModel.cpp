/*
 * The INI engine's document model: documents, sections and entries, their
 * creation in the arena or on the heap, appending and removal with their
 * indexes kept, and the look-ups (see IniModel.h for the layout in memory).
 */
#include "ini/IniIndex.h"

#include <new>

namespace ini {

// Puts the structure and its name in one block, so a single release, or the arena's, frees both.
// Value-initialization leaves the section with no entries and no index. Null when the size would
// overflow or memory runs out.
IniSection *MakeSection(IniStructForwardReferenceTag *doc, const char *name, size_t nameLength, uint32_t hash,
                        int32_t headerLine, bool inArena) {
    if (nameLength > SIZE_MAX - sizeof(IniSection) - 1)
        return nullptr;
    size_t bytes = sizeof(IniSection) + nameLength + 1;
    // Sections of a document that has few are scanned and stay in cache;
    // packing them is worth more than aligning them (see IniSection).
    void *block = !inArena ? Allocate(bytes)
                  : doc->count >= kIniScanLimit ? ArenaAllocateLine(doc->arena, bytes)
                                                : ArenaAllocate(doc->arena, bytes);
    if (!block)
        return nullptr;
    auto *s = new (block) IniSection();
    memcpy(s->name(), name, nameLength);
    s->name()[nameLength] = 0;
    s->hash = hash;
    s->nameLength = FastLength(name, nameLength);
    s->headerLine = headerLine;
    // FreeSection releases the block only when this flag is set; an arena section must not carry
    // it, since its bytes go with the arena.
    s->flags = inArena ? 0 : kIniOwnBlock;
    return s;
}

// One block holds the structure, the key and the value, each text with its own zero. With 8-byte
// pointers the structure takes 16 bytes, so key "ab" and value "xyz" need 16 + 3 + 4 = 23 bytes,
// and the value starts 3 bytes after the key does.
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


IniSection *NewSection(IniStructForwardReferenceTag *doc, const char *name, size_t nameLength,
                       int32_t headerLine, bool inArena) {
    return MakeSection(doc, name, nameLength, NameHash(name, nameLength), headerLine, inArena);
}

IniEntry *NewEntry(IniStructForwardReferenceTag *doc, const char *key, size_t keyLength,
                   const char *value, size_t valueLength, bool inArena) {
    return MakeEntry(doc, key, keyLength, NameHash(key, keyLength), value, valueLength, inArena);
}

// The two flags are independent: an arena entry can own a heap value after SetEntryValue. The
// value goes first because its pointer is read from the entry. A value inline after the key has no
// flag and goes with the entry.
void FreeEntry(IniEntry *entry) {
    if (entry->flags & kIniValueOwnBlock)
        Release(entry->value);
    if (entry->flags & kIniOwnBlock)
        Release(entry);
}

// The section's own block is released last, since its array, index and flags are read until then.
// RemoveEntryAt leaves kIniOwnEntries set, which at worst costs a needless visit here.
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

// The key and its hash stay as they are, so the index needs no update.
bool SetEntryValue(IniSection *section, IniEntry *entry, const char *value, size_t length) {
    // The old value's bytes are reused when the new one fits in them.
    if (length <= strlen(entry->value)) {
        // The new value may be part of the old one, so the bytes can overlap. Room is judged by
        // the present text, not the block: after "abcdef" is cut to "ab", setting "abcd"
        // allocates.
        memmove(entry->value, value, length);
        entry->value[length] = 0;
        return true;
    }
    if (length == SIZE_MAX)
        return false;
    char *block = static_cast<char *>(Allocate(length + 1));
    if (!block)
        return false;
    // Copied before the old block is released, because the new value may point into it.
    memcpy(block, value, length);
    block[length] = 0;
    if (entry->flags & kIniValueOwnBlock)
        Release(entry->value);
    entry->value = block;
    entry->flags |= kIniValueOwnBlock;
    // Without this flag FreeSection would skip the entries of a section read from text, and the
    // new block would leak.
    section->flags |= kIniOwnEntries;
    return true;
}

// On failure the entry has not been stored and still belongs to the caller.
bool AppendEntry(IniSection *section, IniEntry *entry, bool indexed) {
    bool inArena = (section->flags & kIniArenaEntries) != 0;
    bool ok = Reserve(section->entries, section->count, section->capacity, inArena);
    // Reserve may have moved the array to the heap. The flag has to follow, or FreeSection would
    // take the heap array for arena memory and never release it.
    if (!inArena)
        section->flags &= (uint8_t)~kIniArenaEntries;
    if (!ok)
        return false;
    section->entries[section->count++] = entry;
    if (entry->flags & (kIniOwnBlock | kIniValueOwnBlock))
        section->flags |= kIniOwnEntries;
    if (indexed)
        IndexAppended(section->index, section->entries, section->count);
    return true;
}

bool AppendSection(IniStructForwardReferenceTag *doc, IniSection *section, bool indexed) {
    if (!Reserve(doc->sections, doc->count, doc->capacity, doc->sectionsInArena))
        return false;
    doc->sections[doc->count++] = section;
    if (indexed)
        IndexAppended(doc->index, doc->sections, doc->count);
    return true;
}

// The position must be below the count. Removing position 1 of 5 moves 3 pointers down over the
// freed one; removing the last moves none. The index holds item addresses, so it is rebuilt before
// any look-up can meet the freed entry.
void RemoveEntryAt(IniSection *section, size_t position) {
    FreeEntry(section->entries[position]);
    memmove(section->entries + position, section->entries + position + 1,
            (section->count - position - 1) * sizeof(IniEntry *));
    --section->count;
    RebuildIndex(section->index, section->entries, section->count);
}

void RemoveSectionAt(IniStructForwardReferenceTag *doc, size_t position) {
    IniSection *s = doc->sections[position];
    // IniFindSection tries the recent section before any look-up, so it must not be left pointing
    // at freed memory.
    if (doc->recent == s)
        doc->recent = nullptr;
    FreeSection(s);
    memmove(doc->sections + position, doc->sections + position + 1,
            (doc->count - position - 1) * sizeof(IniSection *));
    --doc->count;
    RebuildIndex(doc->index, doc->sections, doc->count);
}

// Unlike IniFindSection, this neither consults nor changes the recent section.
IniSection *LookUpSection(IniStructForwardReferenceTag *doc, const char *name, size_t *position) {
    return IndexLookUp(doc->index, doc->sections, doc->count, MakeQuery(name), position);
}

IniEntry *LookUpEntry(IniSection *section, const char *key, size_t *position) {
    return IndexLookUp(section->index, section->entries, section->count, MakeQuery(key), position);
}

// The arena goes last: the sections, their entries and the section array may lie in it and are
// read while the heap blocks are being freed. The fields are reset so that the document can be
// filled again.
void ClearDocument(IniStructForwardReferenceTag *doc) {
    for (size_t i = 0; i < doc->count; ++i)
        FreeSection(doc->sections[i]);
    if (!doc->sectionsInArena)
        Release(doc->sections);
    doc->sections = nullptr;
    doc->sectionsInArena = false;
    doc->count = doc->capacity = 0;
    DropIndex(doc->index);
    doc->recent = nullptr;
    ArenaFree(doc->arena);
}

namespace {

// Re-points what the parser left pointing into the block ArenaTrim moved.
struct Repoint {
    ArenaMove move;
    template <class T> void operator()(T *&p) const {
        uintptr_t at = reinterpret_cast<uintptr_t>(p);
        // One unsigned comparison checks both bounds. With from 1000, size 200 and to 5000,
        // address 1040 becomes 5040; 1200 gives 200 and stays; 960 wraps to a huge number and
        // stays, as null does.
        if (at - move.from < move.size)
            p = reinterpret_cast<T *>(at - move.from + move.to);
    }
    // Index slots: addresses with a tag in the low bits, which the move
    // keeps (blocks are aligned far beyond them).
    void operator()(IniNameIndex &index) const {
        (*this)(index.slots);
        if (!index.slots)
            return;
        // The mask is the slot count less one, hence the <=. Slots keep their places, which depend
        // on name hashes and not on addresses.
        for (size_t i = 0; i <= index.mask; ++i) {
            void *item = ItemOf(index.slots[i]);
            (*this)(item);
            index.slots[i] = reinterpret_cast<uintptr_t>(item) | (index.slots[i] & kTagMask);
        }
    }
};

} // namespace

// Each pointer is re-pointed before it is followed: the section array, then a section, then its
// entry array, then an entry and its value. Another order would read through addresses the move
// has made stale. Heap blocks lie outside the moved range and keep their addresses.
void TrimArena(IniStructForwardReferenceTag *doc) {
    const ArenaMove move = ArenaTrim(doc->arena);
    if (!move.size)
        return;
    const Repoint repoint{move};
    repoint(doc->sections);
    repoint(doc->recent);
    for (size_t i = 0; i < doc->count; ++i) {
        repoint(doc->sections[i]);
        IniSection *s = doc->sections[i];
        repoint(s->entries);
        for (size_t k = 0; k < s->count; ++k) {
            repoint(s->entries[k]);
            repoint(s->entries[k]->value);
        }
        repoint(s->index);
    }
    // The document's table holds entry hints beside the sections: made anew.
    if (doc->index.slots)
        RebuildIndex(doc->index, doc->sections, doc->count, nullptr, true);
}

} // namespace ini

using namespace ini;

/* ------------------------------------------------------------------ */
/* Documents                                                           */
/* ------------------------------------------------------------------ */

extern "C" IniStructForwardReferenceTag *IniNew(void) {
    void *block = Allocate(sizeof(IniStructForwardReferenceTag));
    if (!block)
        return nullptr;
    // All other fields start as zero, which is the empty document.
    auto *doc = new (block) IniStructForwardReferenceTag();
    doc->readFlags = IniReadStripDoubleQuotes;
    return doc;
}

extern "C" void IniDispose(IniStructForwardReferenceTag *doc) {
    if (!doc)
        return;
    ClearDocument(doc);
    // ClearDocument keeps the result buffer for the next read, so it is released here.
    Release(doc->result);
    Release(doc);
}

extern "C" int IniSetReadFlags(IniStructForwardReferenceTag *doc, uint32_t flags) {
    if (!doc)
        return 0;
    // Replaces the whole set, including the default from IniNew.
    doc->readFlags = flags;
    return 1;
}


/* ------------------------------------------------------------------ */
/* Look-up                                                             */
/* ------------------------------------------------------------------ */

extern "C" IniSection *IniFindSection(IniStructForwardReferenceTag *doc, const char *name) {
    if (!doc || !name)
        return nullptr;
    Query q = MakeQuery(name);
    // Repeated queries to one section are answered here without a look-up.
    if (doc->recent && Matches(q, doc->recent))
        return doc->recent;
    IniSection *s = SectionLookUp(doc, q, nullptr);
    // A miss leaves the recent section as it was.
    if (s)
        doc->recent = s;
    return s;
}

// A missing key still makes the section found the recent one, so the next query for that section
// skips the section look-up.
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

// Accepting a null section lets the result of IniFindSection be passed straight in.
extern "C" IniEntry *IniFindEntry(IniSection *section, const char *key) {
    if (!section || !key)
        return nullptr;
    return LookUpEntry(section, key, nullptr);
}

