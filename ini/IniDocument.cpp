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

uint32_t NameHash(const char *name, size_t length) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
    const unsigned char *end = p + length;
    while (p < end && IsSpace(*p))
        ++p;
    while (end > p && IsSpace(end[-1]))
        --end;
    uint32_t h = 2166136261u; // FNV-1a
    for (; p < end; ++p)
        h = (h ^ Upper(*p)) * 16777619u;
    return h;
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

void DropIndex(IniNameIndex &index) {
    Release(index.slots);
    index.slots = nullptr;
    index.mask = 0;
}

void PlaceInIndex(IniNameIndex &index, uint32_t hash, uint32_t position) {
    uint32_t i = hash & index.mask;
    while (index.slots[i] != kIniEmptySlot)
        i = (i + 1) & index.mask;
    index.slots[i] = position;
}

// Builds the index of items[0..count) anew in array order; without memory
// the array is left without an index (scanned).
template <class Item> void RebuildIndex(IniNameIndex &index, Item *const *items, size_t count) {
    DropIndex(index);
    if (count <= kIniScanLimit)
        return;
    size_t slots = 16;
    while (slots < count * 2)
        slots *= 2;
    index.slots = static_cast<uint32_t *>(Allocate(slots * sizeof(uint32_t)));
    if (!index.slots)
        return;
    memset(index.slots, 0xFF, slots * sizeof(uint32_t));
    index.mask = (uint32_t)(slots - 1);
    for (size_t i = 0; i < count; ++i)
        PlaceInIndex(index, HashOf(items[i]), (uint32_t)i);
}

// Takes note of items[count - 1], just appended.
template <class Item> void IndexAppended(IniNameIndex &index, Item *const *items, size_t count) {
    if (count <= kIniScanLimit)
        return;
    size_t slots = index.slots ? (size_t)index.mask + 1 : 0;
    if (count * 4 > slots * 3) {
        IniNameIndex grown = {nullptr, 0};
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
    PlaceInIndex(index, HashOf(items[count - 1]), (uint32_t)(count - 1));
}

template <class Item>
Item *IndexLookUp(const IniNameIndex &index, Item *const *items, size_t count, const char *name,
                  size_t *position) {
    uint32_t hash = NameHash(name);
    if (index.slots) {
        for (uint32_t i = hash & index.mask;; i = (i + 1) & index.mask) {
            uint32_t p = index.slots[i];
            if (p == kIniEmptySlot)
                return nullptr;
            Item *item = items[p];
            if (HashOf(item) == hash && Compare(name, item) == 0) {
                if (position)
                    *position = p;
                return item;
            }
        }
    }
    for (size_t p = 0; p < count; ++p) {
        Item *item = items[p];
        if (HashOf(item) == hash && Compare(name, item) == 0) {
            if (position)
                *position = p;
            return item;
        }
    }
    return nullptr;
}

// Makes room for one more pointer in a growable array.
template <class Item> bool Reserve(Item **&items, size_t count, size_t &capacity) {
    if (count < capacity)
        return true;
    if (count >= kIniMaxItems)
        return false;
    size_t grown = capacity ? capacity * 2 : 4;
    auto **p = static_cast<Item **>(Resize(items, grown * sizeof(Item *)));
    if (!p)
        return false;
    items = p;
    capacity = grown;
    return true;
}

} // namespace

/* ------------------------------------------------------------------ */
/* Sections and entries                                                */
/* ------------------------------------------------------------------ */

IniSection *NewSection(IniStructForwardReferenceTag *doc, const char *name, size_t nameLength,
                       int32_t headerLine, bool inArena) {
    if (nameLength > SIZE_MAX - sizeof(IniSection) - 1)
        return nullptr;
    size_t bytes = sizeof(IniSection) + nameLength + 1;
    void *block = inArena ? ArenaAllocate(doc->arena, bytes) : Allocate(bytes);
    if (!block)
        return nullptr;
    auto *s = new (block) IniSection();
    memcpy(s->name(), name, nameLength);
    s->name()[nameLength] = 0;
    s->hash = NameHash(name, nameLength);
    s->headerLine = headerLine;
    s->flags = inArena ? 0 : kIniOwnBlock;
    return s;
}

IniEntry *NewEntry(IniStructForwardReferenceTag *doc, const char *key, size_t keyLength,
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
    e->valueSize = valueLength + 1;
    e->hash = NameHash(key, keyLength);
    e->quote = 0;
    e->flags = inArena ? 0 : kIniOwnBlock;
    return e;
}

void FreeEntry(IniEntry *entry) {
    if (entry->flags & kIniValueOwnBlock)
        Release(entry->value);
    if (entry->flags & kIniOwnBlock)
        Release(entry);
}

void FreeSection(IniSection *section) {
    for (size_t i = 0; i < section->count; ++i)
        FreeEntry(section->entries[i]);
    Release(section->entries);
    DropIndex(section->index);
    if (section->flags & kIniOwnBlock)
        Release(section);
}

bool SetEntryValue(IniEntry *entry, const char *value, size_t length) {
    if (length < entry->valueSize) {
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
    entry->valueSize = length + 1;
    entry->flags |= kIniValueOwnBlock;
    return true;
}

bool AppendEntry(IniSection *section, IniEntry *entry) {
    if (!Reserve(section->entries, section->count, section->capacity))
        return false;
    section->entries[section->count++] = entry;
    IndexAppended(section->index, section->entries, section->count);
    return true;
}

bool AppendSection(IniStructForwardReferenceTag *doc, IniSection *section) {
    if (!Reserve(doc->sections, doc->count, doc->capacity))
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
    return IndexLookUp(doc->index, doc->sections, doc->count, name, position);
}

IniEntry *LookUpEntry(IniSection *section, const char *key, size_t *position) {
    return IndexLookUp(section->index, section->entries, section->count, key, position);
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

// A key "<base> Line<digits>" whose number fits the target's 32-bit long
// (what strtol accepts there without a range error). Stores the number and
// the length of the base.
bool NumberedLineKey(const char *key, int32_t *number, size_t *baseLength) {
    const char *mark = strstr(key, " Line");
    if (!mark)
        return false;
    const char *d = mark + 5;
    if (*d < '0' || *d > '9')
        return false;
    uint32_t n = 0;
    bool inRange = true;
    for (; *d >= '0' && *d <= '9'; ++d) {
        if (inRange) {
            n = n * 10 + (uint32_t)(*d - '0');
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
            first->valueSize = total + 1;
            first->flags |= kIniValueOwnBlock;
            for (size_t k = i + 1; k < end; ++k)
                FreeEntry(section->entries[k]);
        }
        first->key()[baseLength] = 0;
        first->hash = NameHash(first->key(), baseLength);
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

// Gives back the unused tail of a section's entry array after a read.
void TrimEntryArray(IniSection *section) {
    if (section->capacity <= section->count + section->count / 8 || section->count == 0)
        return;
    auto **p = static_cast<IniEntry **>(Resize(section->entries, section->count * sizeof(IniEntry *)));
    if (p) {
        section->entries = p;
        section->capacity = section->count;
    }
}

/* ------------------------------------------------------------------ */
/* Parser                                                              */
/* ------------------------------------------------------------------ */

struct ParseState {
    IniStructForwardReferenceTag *doc;
    IniSection *current;
};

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
        IniSection *s = LookUpSection(st.doc, name, nullptr);
        if (s) {
            s->headerLine = lineNumber;
            st.current = s;
            return 0;
        }
        s = NewSection(st.doc, name, (size_t)(nameEnd - name), lineNumber, true);
        if (!s || !AppendSection(st.doc, s))
            return IniResultNoMemory; // an arena section is freed with the arena
        st.current = s;
        return 0;
    }
    char *eq = static_cast<char *>(memchr(p, '=', (size_t)(end - p)));
    if (!eq)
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
    IniEntry *e = LookUpEntry(st.current, p, nullptr);
    if (e) {
        if (!SetEntryValue(e, value, valueLength))
            return IniResultNoMemory;
    } else {
        e = NewEntry(st.doc, p, (size_t)(keyEnd - p), value, valueLength, true);
        if (!e || !AppendEntry(st.current, e))
            return IniResultNoMemory;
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

extern "C" IniSection *IniFindSection(IniStructForwardReferenceTag *doc, const char *name) {
    if (!doc || !name)
        return nullptr;
    if (doc->recent && IniCompareISectionToName(name, doc->recent) == 0)
        return doc->recent;
    IniSection *s = LookUpSection(doc, name, nullptr);
    if (s)
        doc->recent = s;
    return s;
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
                return 0;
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
        const unsigned char *q = p;
        const unsigned char *stop = p + limit;
        while (q < stop && !IsLineEnd(*q))
            ++q;
        size_t taken = (size_t)(q - p);
        memcpy(buffer + n, p, taken);
        n += taken;
        lf->position += taken;
        lf->left -= taken;
        if (taken)
            lf->inLine = true;
        if (q < stop) {
            lf->lastEnd = *q;
            ++lf->position;
            --lf->left;
            lf->inLine = false;
            if (lf->lines < INT32_MAX)
                ++lf->lines;
            buffer[n] = 0;
            *lineNumber = lf->lines;
            *endOfLine = 1;
            return 0;
        }
        if (n == capacity) {
            // Full without a line end: the caller makes room and calls again.
            buffer[n] = 0;
            *lineNumber = lf->lines < INT32_MAX ? lf->lines + 1 : INT32_MAX;
            return 0;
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
    ParseState st = {doc, nullptr};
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
    if (rc < 0)
        return rc;
    for (size_t i = 0; i < doc->count; ++i) {
        if (!JoinNumberedLines(doc->sections[i]))
            return IniResultNoMemory;
        TrimEntryArray(doc->sections[i]);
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
    int rc = IniReadStream(doc, f);
    plat_fclose(f);
    return rc;
}
