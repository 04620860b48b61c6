/*
 * Inside the INI engine: the structures behind the handles of IniEngine.h
 * and the helpers the engine's files share. The engine is, one subject a
 * file:
 *   IniNames.h/.cpp   name hash and comparison (what every look-up decides by)
 *   IniArena.h/.cpp   the C heap through one allocator, and the document's arena
 *   IniIndex.h        the tagged hash index of sections and of entries
 *   IniModel.cpp      documents, sections and entries, look-up
 *   IniLineReader.cpp the LineFile, cutting blocks of a stream into lines
 *   IniParser.cpp     lines to a document, numbered lines, reading files
 *   IniEdit.cpp       queries, edits, escapes and writing
 * Tests and benchmarks may include this header; nothing outside ini/ should.
 *
 * Memory. Sections and entries read from text live in the document's arena:
 * a list of large blocks that is freed as a whole when the document is read
 * again or disposed. That keeps a parsed document compact (one header plus
 * the key and value bytes per entry) and parsing free of per-entry heap
 * calls. Sections and entries created by IniSetString get heap blocks of
 * their own, freed on removal, so that a long-lived document that is edited
 * over and over does not grow. A removed arena entry's bytes stay in the
 * arena until the next read; they are bounded by the size of the text read.
 *
 * The entry arrays of sections read from text, and their indexes, are
 * copied into the arena, exactly sized, when the parser leaves the section;
 * an edit that must grow one moves it to the heap. A section read from text
 * that holds numbered lines gets its index only after they are joined.
 * Values joined from numbered lines are cut from the arena too, and so is
 * the document's section array, exactly sized, once the text has been read.
 * Then the newest block's unused tail goes back to the heap (TrimArena; an
 * allocator that moves the block as it shrinks it is followed), so that a
 * document read holds what its text needs and no block's slack. Only the
 * first IniGetString makes the result buffer.
 *
 * Look-up. Each section keeps its entries in file order in an array and,
 * once it holds more than kIniScanLimit of them, a hash index beside it;
 * the document does the same for its sections. The index is an
 * open-addressing table (linear probing) of the items themselves, keyed by
 * a hash of the name as the comparison sees it (ASCII upper case, without
 * surrounding whitespace); a hit is confirmed with the comparison function
 * itself, so the index changes the cost of a look-up and never its result.
 * Items are only ever added at the end of the array, and the table is
 * rebuilt in array order after a removal or a rename, so among equal names
 * the probe meets the earliest first: first-match order is that of the
 * array. A table that cannot be grown for lack of memory is dropped; the
 * look-up then scans the cached hashes, which is slower but exact.
 */
#ifndef VEXUTILS_INI_INIMODEL_H
#define VEXUTILS_INI_INIMODEL_H

#include "ini/IniEngine.h"
#include "zo/kel/Letters.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* ------------------------------------------------------------------ */
/* Structures                                                          */
/* ------------------------------------------------------------------ */

// A stored name's length, kept beside its hash so that a look-up can confirm
// a hit by comparing words; names that are long or carry whitespace at an
// end (a joined numbered-line key may) are marked with kIniSlowName and
// confirmed by the byte-wise comparison.
constexpr uint16_t kIniSlowName = 0xFFFF;

enum : uint8_t {
    kIniOwnBlock = 0x01,      // the section or entry is a heap block of its own
    kIniValueOwnBlock = 0x02, // the entry's value is a heap block of its own
    kIniOwnEntries = 0x04,    // the section holds an entry with a block of its own
    kIniMayJoin = 0x08,       // the section holds a key with " Line" in it
    kIniArenaEntries = 0x10,  // the section's entry array lives in the arena
    kIniNumbered = 0x20,      // the entry was joined from numbered lines, and is written as such
};

struct alignas(8) IniEntry {
    char *value;      // inline after the key, or kIniValueOwnBlock
    uint32_t hash;    // NameHash of the key
    char quote;       // 0, '"' or '\''
    uint8_t flags;
    uint16_t keyLength; // the key's length, or kIniSlowName (see above)
    // The key follows the structure, zero-terminated.
    char *key() { return reinterpret_cast<char *>(this + 1); }
    const char *key() const { return reinterpret_cast<const char *>(this + 1); }
};

// Hash index of an array of sections or entries; slots == null: none yet.
struct IniNameIndex {
    uintptr_t *slots; // the items' addresses (tagged, see IniIndex.h), 0 when free
    uint32_t mask; // slot count - 1 (a power of two)
    bool inArena;  // the slots live in the document's arena
};

// What a look-up touches comes first, and the name follows at once: a
// section read from text starts a cache line once the document holds
// kIniScanLimit sections, so a short name shares it (the first ones are
// packed: a document of so few is scanned, and stays in cache).
struct alignas(8) IniSection {
    uint32_t hash;      // NameHash of the name
    int32_t headerLine; // line of the header in the text last read; -1: made in memory
    uint32_t count;
    uint32_t capacity;
    IniEntry **entries;
    IniNameIndex index;
    uint8_t flags;
    uint16_t nameLength; // the name's length, or kIniSlowName (see above)
    // The name follows the structure, zero-terminated.
    char *name() { return reinterpret_cast<char *>(this + 1); }
    const char *name() const { return reinterpret_cast<const char *>(this + 1); }
};

struct IniArenaBlock;
struct IniArena {
    IniArenaBlock *blocks;
    char *next;        // free space of the newest block
    size_t left;       // bytes free there
    size_t blockSize;  // size of the next block (grows up to a limit)
};

struct IniStructForwardReferenceTag {
    IniSection **sections;
    size_t count;
    size_t capacity;
    IniNameIndex index;
    IniSection *recent; // most recently found by name or enumerated by index
    uint32_t readFlags;
    bool sectionsInArena; // the section array lives in the arena (a document just read)
    char *result; // IniGetString's result buffer, made by its first call
    size_t resultSize;
    IniArena arena;
};

/* ------------------------------------------------------------------ */
/* Helpers shared by the engine's files                                */
/* ------------------------------------------------------------------ */

namespace ini {

// Arrays of up to this many sections or entries have no index: they are
// scanned, by look-ups and by the parser looking for a repeated key alike.
constexpr size_t kIniScanLimit = 12;
constexpr size_t kIniMaxItems = 0x7FFFFFFFu; // positions and counts stay 32-bit

// Whitespace and upper case exactly as isspace/toupper in the C locale,
// whatever locale the process has set.
inline bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline unsigned char Upper(unsigned char c) { return (unsigned char)zo::kel::UpperC(unsigned(c)); }

// Hash of a name as the comparison sees it: surrounding whitespace ignored,
// ASCII letters upper-cased. Names that compare equal hash equal.
uint32_t NameHash(const char *name, size_t length);
uint32_t NameHash(const char *name);

// The C heap, through one place so that tests can make it fail and
// benchmarks can count it. Null restores malloc/realloc/free.
struct Allocator {
    void *(*allocate)(size_t size);
    void *(*resize)(void *block, size_t size);
    void (*release)(void *block);
};
void SetAllocator(const Allocator *allocator);
void *Allocate(size_t size);
void *Resize(void *block, size_t size);
void Release(void *block);

// A growable text on that heap, always ended by a zero: the writer's
// lines, and the reader's line that spans blocks. Append is false when
// out of memory (the text then stays as it was).
struct LineText {
    char *text = nullptr;
    size_t size = 0;
    size_t length = 0;
    LineText() = default;
    LineText(const LineText &) = delete;
    LineText &operator=(const LineText &) = delete;
    ~LineText() { Release(text); }
    bool Append(const char *s, size_t n) {
        if (n > SIZE_MAX - 1 - length)
            return false;
        if (length + n + 1 > size) {
            size_t grown = size ? size : 256;
            while (grown < length + n + 1)
                grown = grown > SIZE_MAX / 2 ? length + n + 1 : grown * 2;
            char *p = static_cast<char *>(Resize(text, grown));
            if (!p)
                return false;
            text = p;
            size = grown;
        }
        memcpy(text + length, s, n);
        length += n;
        text[length] = 0;
        return true;
    }
    bool Append(const char *s) { return Append(s, strlen(s)); }
};

// Creation: in the document's arena (parsing) or in a heap block of its own
// (edits). Name, key and value are copied as given. Null when out of memory.
IniSection *NewSection(IniStructForwardReferenceTag *doc, const char *name, size_t nameLength,
                       int32_t headerLine, bool inArena);
IniEntry *NewEntry(IniStructForwardReferenceTag *doc, const char *key, size_t keyLength,
                   const char *value, size_t valueLength, bool inArena);
// The same with the name's hash (NameHash) already known.
IniSection *MakeSection(IniStructForwardReferenceTag *doc, const char *name, size_t nameLength, uint32_t hash,
                        int32_t headerLine, bool inArena);
IniEntry *MakeEntry(IniStructForwardReferenceTag *doc, const char *key, size_t keyLength, uint32_t hash,
                    const char *value, size_t valueLength, bool inArena);
// Frees what is not in the arena: own blocks, arrays and indexes.
void FreeSection(IniSection *section);
void FreeEntry(IniEntry *entry);

// Replaces the value of the section's entry (copied); false when out of
// memory, the old value then stays.
bool SetEntryValue(IniSection *section, IniEntry *entry, const char *value, size_t length);

// Appending keeps the index (made when the array outgrows kIniScanLimit),
// unless `indexed` is false: the parser builds the indexes once a section,
// or the document, has been read, and passes an array without an index;
// false when out of memory (nothing changed).
bool AppendEntry(IniSection *section, IniEntry *entry, bool indexed = true);
bool AppendSection(IniStructForwardReferenceTag *doc, IniSection *section, bool indexed = true);
// Removal at a position frees the item and rebuilds the index.
void RemoveEntryAt(IniSection *section, size_t position);
void RemoveSectionAt(IniStructForwardReferenceTag *doc, size_t position);

// First item in order whose name compares equal, and its position.
IniSection *LookUpSection(IniStructForwardReferenceTag *doc, const char *name, size_t *position);
IniEntry *LookUpEntry(IniSection *section, const char *key, size_t *position);
// IniFindEntry(IniFindSection(doc, name), key), with the same effect on the
// recent section, in one go (doc, name and key not null).
IniEntry *FindSectionEntry(IniStructForwardReferenceTag *doc, const char *name, const char *key);

// A key "<base> Line<digits>" whose number fits the target's 32-bit long:
// the number and the length of the base. Such keys are joined after a read.
bool NumberedLineKey(const char *key, int32_t *number, size_t *baseLength);

// Cuts what `read` delivers from `source` (blocks of the LineFile's size)
// into lines exactly as IniLineFileInputFunction does and hands each
// complete line to `sink` where it lies: the text (writable, zero-
// terminated), its length and its 1-based number. 0 at the end of the
// data, or the first negative result of `read` or `sink` (-12 when a line
// that spans blocks cannot be gathered).
using LineSink = int (*)(void *context, char *line, size_t length, int32_t number);
int ReadLines(void *source, LineFileBlockReadFunction read, LineSink sink, void *context);

// Clears doc and parses into it what `read` delivers from `source`, each
// line parsed where ReadLines hands it: the document IniParse builds over a
// LineFile of the same source, and its result.
int ReadDocument(IniStructForwardReferenceTag *doc, void *source, LineFileBlockReadFunction read);

// The encoding mark at the start of a text whose first `length` bytes
// (all of them, or at least the first 4) are at `head`: -1 for a UTF-16 or
// UTF-32 mark (such a text is not read: IniResultWideEncoding), 3 for the
// UTF-8 mark (skipped), 0 for none. Every read of a file or of bytes asks it.
int EncodingMarkLength(const unsigned char *head, size_t length);

// Frees every section and the arena; the document is empty (read flags and
// result buffer kept).
void ClearDocument(IniStructForwardReferenceTag *doc);

// After a read: the arena's unused tail goes back to the heap (ArenaTrim),
// and whatever points into a block the allocator moved is re-pointed.
void TrimArena(IniStructForwardReferenceTag *doc);

// Where the last failed IniWriteFile of this thread stopped (a phrase such
// as "moving the temporary file onto the file") and the system's error
// number of that step (0 when it has none). The engine reports nothing
// itself; the INI manager traces it.
struct WriteFailure {
    const char *step;
    int error;
};
WriteFailure LastWriteFailure();

// The directory holding `path` ("/" or "\\" separate; "." when there is
// none, "/" for a file in the root); null when out of memory. The caller
// frees it with Release.
char *DirectoryOf(const char *path);

// The temporary file name IniWriteFile uses for `path`; null when out of
// memory. The caller frees it with Release.
char *TemporaryFileName(const char *path);

// Replaces the file `path` by the text `write` puts into a stream (0, or
// an IniResult code when it fails): the text goes into the temporary file,
// reaches the device, is moved onto `path`, and the directory is synced.
// 0, or the failing step's IniResult code with the temporary file removed
// and the step recorded for LastWriteFailure. The target is not probed
// first: IniWriteFile does that.
int ReplaceFile(const char *path, int (*write)(FILE *file, const void *context), const void *context);

} // namespace ini

#endif
