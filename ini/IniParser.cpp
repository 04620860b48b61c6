/*
 * The INI engine's parser: lines to sections and entries, the joining of
 * numbered lines, and reading a stream or a file (encoding marks, then the
 * parser over the engine's line reader). The text format is described in
 * IniEngine.h.
 */
#include "ini/IniIndex.h"

#include "vexplatform/target.h"

#include <stdlib.h>
#include <string.h>

namespace ini {
namespace {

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

// Whether a key can be a numbered-line key: the text after its first
// " Line" is digits only, so it ends in " Line" and digits. A quick test
// from the end; the join decides with NumberedLineKey.
inline bool MayBeNumbered(const char *key, size_t length) {
    size_t n = length;
    while (n > 0 && key[n - 1] >= '0' && key[n - 1] <= '9')
        --n;
    return n < length && n >= 5 && memcmp(key + n - 5, " Line", 5) == 0;
}

// Of entries whose keys compare equal, the later in order wins, as a
// repeated key does, and takes the place of the first; the others go. A
// joined key can equal another entry's: a plain "K" beside "K Line1 = ...",
// or two runs whose bases differ only in case or in blanks before " Line". False
// when out of memory (nothing changed).
bool MergeEqualKeys(IniSection *section) {
    const size_t n = section->count;
    IniEntry **entries = section->entries;
    // Where each name was first met: a table of positions + 1 keyed by the
    // entries' hashes; short sections are compared pairwise.
    constexpr size_t kPairwise = 16;
    uint32_t *table = nullptr;
    size_t mask = 0;
    if (n > kPairwise) {
        size_t slots = 32;
        while (slots < n * 2)
            slots *= 2;
        table = static_cast<uint32_t *>(Allocate(slots * sizeof(uint32_t)));
        if (!table)
            return false;
        memset(table, 0, slots * sizeof(uint32_t));
        mask = slots - 1;
    }
    bool merged = false;
    for (size_t p = 0; p < n; ++p) {
        IniEntry *e = entries[p];
        const Query q = MakeQuery(e->key());
        size_t home = p;
        if (table) {
            size_t i = e->hash & mask;
            for (; table[i]; i = (i + 1) & mask) {
                if (Matches(q, entries[table[i] - 1])) {
                    home = table[i] - 1;
                    break;
                }
            }
            if (home == p)
                table[i] = (uint32_t)(p + 1);
        } else {
            for (size_t k = 0; k < p; ++k) {
                if (entries[k] && Matches(q, entries[k])) {
                    home = k;
                    break;
                }
            }
        }
        if (home == p)
            continue;
        FreeEntry(entries[home]);
        entries[home] = e;
        entries[p] = nullptr;
        merged = true;
    }
    Release(table);
    if (merged) {
        size_t out = 0;
        for (size_t p = 0; p < n; ++p)
            if (entries[p])
                entries[out++] = entries[p];
        section->count = out;
    }
    return true;
}

// Joins every run "K Line1", "K Line<n>", ... of the section into one entry
// "K" holding the run's values in order (the joined value in the arena).
// False when out of memory (the section is then as it was).
bool JoinNumberedLines(IniArena &arena, IniSection *section) {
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
        if (ok && end > i + 1 && !(joined = static_cast<char *>(ArenaAllocate(arena, total + 1))))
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
            first->flags &= (uint8_t)~kIniValueOwnBlock;
            for (size_t k = i + 1; k < end; ++k)
                FreeEntry(section->entries[k]);
        }
        // Keys are stored without surrounding whitespace, the base of
        // "K  Line1" too; that also keeps equal keys an equivalence (the
        // comparison compares blanks at both ends character by character).
        while (baseLength > 0 && IsSpace((unsigned char)first->key()[baseLength - 1]))
            --baseLength;
        first->key()[baseLength] = 0;
        first->hash = NameHash(first->key(), baseLength);
        first->keyLength = FastLength(first->key(), baseLength);
        first->flags |= kIniNumbered;
        section->entries[out++] = first;
        changed = true;
        i = end;
    }
    // Out of memory: the entries not yet looked at stay as they were.
    for (; i < section->count; ++i)
        section->entries[out++] = section->entries[i];
    section->count = out;
    if (changed && ok && !MergeEqualKeys(section))
        ok = false;
    if (changed)
        RebuildIndex(section->index, section->entries, section->count);
    return ok;
}

/* ------------------------------------------------------------------ */
/* Parser                                                              */
/* ------------------------------------------------------------------ */

// Where the names met while reading lie: an open-addressing table of
// positions keyed by the names' hashes, so that a repeated section or key
// is found without the document's own indexes being kept up to date line
// by line (they are built once, when a section or the document is read).
// Moving to the next generation empties the table at once.
struct SeenTable {
    struct Slot {
        uint32_t hash, position, generation;
    };
    Slot *slots = nullptr;
    uint32_t mask = 0; // slot count - 1
    uint32_t used = 0; // slots of this generation
    uint32_t generation = 1;

    ~SeenTable() { Release(slots); }

    void Clear() {
        used = 0;
        if (++generation == 0) { // wrapped: every slot must read as empty
            if (slots)
                memset(slots, 0, ((size_t)mask + 1) * sizeof(Slot));
            generation = 1;
        }
    }

    // The first of items[] met under this name, or null.
    template <class Item> Item *Find(Item *const *items, const Query &q) const {
        if (!slots)
            return nullptr;
        for (uint32_t i = q.hash & mask; slots[i].generation == generation; i = (i + 1) & mask)
            if (slots[i].hash == q.hash && Matches(q, items[slots[i].position]))
                return items[slots[i].position];
        return nullptr;
    }

    // Takes note of a name not met before at `position`; false when out of
    // memory (the table is then as it was).
    bool Add(uint32_t hash, size_t position) {
        if (position > UINT32_MAX)
            return false;
        if (!slots || (size_t)(used + 1) * 2 > (size_t)mask + 1) {
            size_t count = slots ? ((size_t)mask + 1) * 2 : 64;
            if (count > ((size_t)UINT32_MAX + 1) || count > SIZE_MAX / sizeof(Slot))
                return false;
            auto *grown = static_cast<Slot *>(Allocate(count * sizeof(Slot)));
            if (!grown)
                return false;
            memset(grown, 0, count * sizeof(Slot));
            const uint32_t newMask = (uint32_t)(count - 1);
            if (slots) {
                for (size_t k = 0; k <= mask; ++k) {
                    if (slots[k].generation != generation)
                        continue;
                    uint32_t i = slots[k].hash & newMask;
                    while (grown[i].generation == generation)
                        i = (i + 1) & newMask;
                    grown[i] = slots[k];
                }
            }
            Release(slots);
            slots = grown;
            mask = newMask;
        }
        uint32_t i = hash & mask;
        while (slots[i].generation == generation)
            i = (i + 1) & mask;
        slots[i] = Slot{hash, (uint32_t)position, generation};
        ++used;
        return true;
    }
};

struct ParseState {
    IniStructForwardReferenceTag *doc = nullptr;
    IniSection *current = nullptr;
    IniEntry **spare = nullptr; // a heap entry array to lend to the next new section
    size_t spareCapacity = 0;
    SeenTable sections; // the document's sections, by position
    SeenTable keys;     // the current section's entries, by position
};

// A section read to its end gets its index once it outgrows kIniScanLimit,
// in the arena when its entries are there.
void IndexReadSection(IniArena &arena, IniSection *s) {
    if (s->count > kIniScanLimit && !s->index.slots)
        RebuildIndex(s->index, s->entries, s->count, (s->flags & kIniArenaEntries) ? &arena : nullptr);
}

// A section that has been read to its end keeps exact copies of its entry
// array and index in the arena; the heap array goes back to the state for
// the next section. Without arena memory the section keeps its heap arrays.
void EndSection(ParseState &st) {
    IniSection *s = st.current;
    st.current = nullptr;
    if (!s || s->count == 0)
        return;
    if (!(s->flags & kIniArenaEntries)) {
        auto **exact = static_cast<IniEntry **>(ArenaAllocate(st.doc->arena, s->count * sizeof(IniEntry *)));
        if (exact) {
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
        }
    }
    // A section whose numbered lines will be joined gets its index after
    // the join, which changes the entries.
    if (!(s->flags & kIniMayJoin))
        IndexReadSection(st.doc->arena, s);
}

// False when out of memory.
bool BeginSection(ParseState &st, IniSection *s) {
    EndSection(st);
    st.current = s;
    st.keys.Clear();
    if (s->count == 0 && !s->entries && st.spare) {
        s->entries = st.spare;
        s->capacity = st.spareCapacity;
        st.spare = nullptr;
    }
    // A section named again: its keys are met again too.
    for (size_t i = 0; i < s->count; ++i)
        if (!st.keys.Add(s->entries[i]->hash, i))
            return false;
    return true;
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
        const size_t nameLength = (size_t)(nameEnd - name);
        const uint32_t hash = TrimmedHash(reinterpret_cast<const unsigned char *>(name), nameLength);
        IniSection *s = st.sections.Find(st.doc->sections, TrimmedQuery(name, nameLength, hash));
        if (s) {
            s->headerLine = lineNumber;
            return BeginSection(st, s) ? 0 : IniResultNoMemory;
        }
        s = MakeSection(st.doc, name, nameLength, hash, lineNumber, true);
        // An arena section is freed with the arena.
        if (!s || !AppendSection(st.doc, s, false) || !st.sections.Add(hash, st.doc->count - 1))
            return IniResultNoMemory;
        return BeginSection(st, s) ? 0 : IniResultNoMemory;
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
    const size_t keyLength = (size_t)(keyEnd - p);
    const uint32_t hash = TrimmedHash(reinterpret_cast<const unsigned char *>(p), keyLength);
    IniSection *s = st.current;
    IniEntry *e = st.keys.Find(s->entries, TrimmedQuery(p, keyLength, hash));
    if (e) {
        if (!SetEntryValue(s, e, value, valueLength))
            return IniResultNoMemory;
    } else {
        e = MakeEntry(st.doc, p, keyLength, hash, value, valueLength, true);
        // The section's index is built when it has been read; one read
        // before, when its header came earlier, is dropped here.
        if (s->index.slots)
            DropIndex(s->index);
        if (!e || !AppendEntry(s, e, false) || !st.keys.Add(hash, s->count - 1))
            return IniResultNoMemory;
        if (MayBeNumbered(p, keyLength))
            s->flags |= kIniMayJoin;
    }
    e->quote = quote;
    return 0;
}

// After the last line: the last section is finished and numbered lines
// are joined. `rc` is the reading's result so far.
int FinishParse(ParseState &st, int rc) {
    EndSection(st);
    Release(st.spare);
    st.spare = nullptr;
    IniStructForwardReferenceTag *doc = st.doc;
    for (size_t i = 0; rc >= 0 && i < doc->count; ++i) {
        IniSection *s = doc->sections[i];
        if (!(s->flags & kIniMayJoin))
            continue;
        if (!JoinNumberedLines(doc->arena, s))
            rc = IniResultNoMemory;
        IndexReadSection(doc->arena, s);
    }
    // The section array, exactly sized, joins the rest in the arena, whose
    // unused tail then goes back to the heap.
    if (doc->count && !doc->sectionsInArena) {
        auto **exact = static_cast<IniSection **>(ArenaAllocate(doc->arena, doc->count * sizeof(IniSection *)));
        if (exact) {
            memcpy(exact, doc->sections, doc->count * sizeof(IniSection *));
            Release(doc->sections);
            doc->sections = exact;
            doc->capacity = doc->count;
            doc->sectionsInArena = true;
        }
    }
    TrimArena(doc);
    // The document's index, once its sections are final (the entry hints
    // in it are taken now).
    RebuildIndex(doc->index, doc->sections, doc->count, nullptr, true);
    return rc < 0 ? rc : 0;
}

int ParseLineOf(void *state, char *line, size_t length, int32_t number) {
    return ParseLine(*static_cast<ParseState *>(state), line, length, number);
}

} // namespace
} // namespace ini

// IniParse over a LineFile of the source, with the lines parsed where the
// block holds them instead of copied out one by one.
int ini::ReadDocument(IniStructForwardReferenceTag *doc, void *source, LineFileBlockReadFunction read) {
    ClearDocument(doc);
    ParseState st;
    st.doc = doc;
    return FinishParse(st, ReadLines(source, read, ParseLineOf, &st));
}

int ini::EncodingMarkLength(const unsigned char *b, size_t n) {
    if (n >= 4 && ((b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0) ||
                   (b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF)))
        return -1;
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        return 3;
    if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF)))
        return -1;
    return 0;
}

// A key "<base> Line<digits>" whose number fits the target's 32-bit long
// (what strtol accepts there without a range error). Stores the number and
// the length of the base.
bool ini::NumberedLineKey(const char *key, int32_t *number, size_t *baseLength) {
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

using namespace ini;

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
    ParseState st;
    st.doc = doc;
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
            // What an input stored is the text up to its terminating zero,
            // whichever input it is.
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
    return FinishParse(st, rc);
}

extern "C" int IniReadStream(IniStructForwardReferenceTag *doc, FILE *stream) {
    if (!doc || !stream)
        return IniResultNoFile;
    unsigned char mark[4];
    size_t got = plat_fread(mark, 1, sizeof mark, stream);
    if (ferror(stream) || (got < sizeof mark && !feof(stream)))
        return IniResultReadFailed;
    const int start = EncodingMarkLength(mark, got);
    if (start < 0)
        return IniResultWideEncoding;
    int sought = fseek(stream, start, SEEK_SET);
    if (sought < 0)
        return sought;
    return ReadDocument(doc, stream, LineFileReadFromFile);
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
