/*
 * The INI engine: in-memory INI documents, their parser and their writer.
 *
 * A plain C library. A document is an opaque handle; results are integers,
 * negative on failure (the Ini* result codes below); memory comes from the C
 * heap; nothing throws and nothing locks. One thread uses a document at a
 * time: callers that share one serialise access themselves.
 *
 * Text format, as read:
 *   - lines end at CR, LF or a NUL byte; CR LF and LF CR end one line;
 *   - leading whitespace is skipped; ";" starts a comment line;
 *   - "[name]" opens a section (text after "]" ignored); a section named
 *     again later continues the first one;
 *   - "key = value" is an entry of the current section; the first "="
 *     separates; key and value are trimmed; a line without "=", with an
 *     empty key or an empty value is skipped silently, and so are entries
 *     before the first section header; a repeated key keeps the last value;
 *   - a value enclosed in double quotes (or, when asked, single quotes)
 *     loses the outer pair, which is remembered as the entry's quote;
 *   - entries "K Line0001", "K Line0002", ... are joined into one entry "K".
 *     Joining can give a key that another entry of the section has: of
 *     the two the later in order wins, as for any repeated key, in the
 *     place of the first.
 * Names are compared without regard to ASCII letter case or surrounding
 * whitespace. Written text: "[name]" and "key = value" lines ended by CR LF;
 * an entry joined from numbered lines is written as numbered lines again
 * (with quotes where its text needs them), so that it reads back the same.
 *
 * Strings returned by pointer point into the document: they stay valid until
 * the entry or section is changed or removed, the document is read again, or
 * it is disposed.
 */
#ifndef VEXUTILS_INI_INIENGINE_H
#define VEXUTILS_INI_INIENGINE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An INI document; sections and entries belong to it. */
typedef struct IniStructForwardReferenceTag IniStructForwardReferenceTag;
typedef struct IniSection IniSection;
typedef struct IniEntry IniEntry;
/* Buffered line reader over a block source (a C stream). */
typedef struct LineFile LineFile;

/* ------------------------------------------------------------------ */
/* Result codes                                                        */
/* ------------------------------------------------------------------ */

enum {
    IniResultFound = 1,            /* found / done (queries and edits) */
    IniResultOk = 0,               /* success (read, write); not found (queries) */
    IniResultSeekFailed = -1,      /* positioning after the encoding mark failed */
    IniResultWideEncoding = -3,    /* text starts with a UTF-16 or UTF-32 mark */
    IniResultEmptyName = -6,       /* empty section name or key given to a set */
    IniResultNoMemory = -12,       /* out of memory */
    IniResultNotWritable = -13,    /* target not writable, or the move onto it failed */
    IniResultNoFile = -22,         /* no path (or handle) given, or no such file */
    IniResultWriteFailed = -28,    /* a write, flush or sync of the output failed */
    IniResultOpenFailed = -5001,   /* the file exists but could not be opened */
    IniResultReadFailed = -5002,   /* the stream reported a read error */
    IniResultCreateFailed = -5004, /* the output file could not be created */
    IniResultNotNumber = -5022     /* the value is not an unsigned decimal number */
};

/* Read flags (IniSetReadFlags). */
enum {
    /* "x" (two or more characters) loses its double quotes; quote becomes '"' */
    IniReadStripDoubleQuotes = 0x02,
    /* the same for single quotes, tried when the double-quote rule did not apply */
    IniReadStripSingleQuotes = 0x04
};

/* ------------------------------------------------------------------ */
/* Documents and reading                                               */
/* ------------------------------------------------------------------ */

/* A new empty document (read flags IniReadStripDoubleQuotes); null when out of memory. */
IniStructForwardReferenceTag *IniNew(void);
/* Frees the document and everything in it; null is ignored. */
void IniDispose(IniStructForwardReferenceTag *doc);
/* Replaces the read flags for the next read; returns 1 (0 for a null document). */
int IniSetReadFlags(IniStructForwardReferenceTag *doc, uint32_t flags);

/*
 * Replaces the document's contents with the file at `path` (a target path,
 * opened through the target layer). 0, or: -22 no path or no such file,
 * -5001 the file exists but cannot be opened (document untouched in both
 * cases), or the results of IniReadStream.
 */
int IniReadFile(IniStructForwardReferenceTag *doc, const char *path);

/*
 * The same from a stream opened for binary reading and positioned at its
 * start; the caller keeps and closes the stream. A UTF-8 mark is skipped;
 * UTF-16 and UTF-32 marks give -3 (document untouched); a failed seek past
 * the mark gives its result (-1). Then IniParse over a LineFile of the
 * stream: 0, -5002 read error, -12 out of memory.
 */
int IniReadStream(IniStructForwardReferenceTag *doc, FILE *stream);

/*
 * Line input for IniParse. Stores up to `capacity` characters of the current
 * line into `buffer` (which holds capacity + 1 bytes) and a terminating zero:
 * the characters stored are the text before that zero, for every input.
 * Sets *endOfLine to 1 when the line is complete and *endOfInput to 1 when
 * no further line exists; stores the 1-based line number in *lineNumber.
 * Filling `capacity` without completing the line sets neither flag: the
 * caller then offers more room and calls again for the rest of the same
 * line. Returns a negative result code on failure, non-negative otherwise
 * (the parser does not read the value).
 */
typedef int (*IniLineInputFunction)(void *context, char *buffer, size_t capacity, int *endOfInput,
                                    int *endOfLine, int32_t *lineNumber);

/*
 * Replaces the document's contents with the lines of `input`. Returns 0, -12,
 * or the first negative result of `input` (the document then holds what was
 * read up to that point).
 */
int IniParse(IniStructForwardReferenceTag *doc, IniLineInputFunction input, void *context);

/*
 * Block source of a LineFile: reads up to `size` bytes into `buffer`, stores
 * the count in *bytesRead (0 at the end of the data) and returns 0, or a
 * negative result code that ends the line input.
 */
typedef int (*LineFileBlockReadFunction)(void *source, void *buffer, size_t size, size_t *bytesRead);

/* Block source over a C stream: -5002 when the stream's error indicator is set after the read. */
int LineFileReadFromFile(void *stream, void *buffer, size_t size, size_t *bytesRead);

/* A line reader over `source`; null when out of memory. */
LineFile *LineFileCreate(void *source, LineFileBlockReadFunction read);
/* Frees a line reader (not its source); null is ignored. */
void LineFileDispose(LineFile *lineFile);
/*
 * IniLineInputFunction over a LineFile (the context). Returns the number of
 * characters it stored (capped at INT32_MAX) or a negative result code. A
 * line never holds a zero byte (it ends a line).
 */
int IniLineFileInputFunction(void *context, char *buffer, size_t capacity, int *endOfInput,
                             int *endOfLine, int32_t *lineNumber);

/* ------------------------------------------------------------------ */
/* Look-up                                                             */
/* ------------------------------------------------------------------ */

/* The section whose name compares equal to `name`, or null. */
IniSection *IniFindSection(IniStructForwardReferenceTag *doc, const char *name);
/* The section's first entry whose key compares equal to `key`, or null (also for a null section). */
IniEntry *IniFindEntry(IniSection *section, const char *key);

/*
 * Name comparison: case-blind for ASCII letters, surrounding whitespace
 * ignored. 0 for equal, negative when the given name sorts first, positive
 * otherwise.
 */
int IniCompareISectionToName(const char *name, const IniSection *section);
int IniCompareIEntryToName(const char *key, const IniEntry *entry);
/* The same comparison of two names: 0 when a look-up of `given` finds a
 * section or key stored as `stored`. */
int IniCompareNames(const char *given, const char *stored);

/* ------------------------------------------------------------------ */
/* Queries                                                             */
/* ------------------------------------------------------------------ */

/* 1 if the section exists, else 0. */
int IniSectionExists(IniStructForwardReferenceTag *doc, const char *section);
/* 1 if the section exists and holds the key, else 0. */
int IniEntryExists(IniStructForwardReferenceTag *doc, const char *section, const char *key);
int32_t IniGetNumSections(IniStructForwardReferenceTag *doc);
/* 1-based index; 1 and the name (the section becomes the recent one), or 0. */
int IniGetSectionName(IniStructForwardReferenceTag *doc, int32_t index, const char **name);
/* Number of entries of the section, 0 if it does not exist. */
int32_t IniGetNumEntries(IniStructForwardReferenceTag *doc, const char *section);
/* 1-based index; 1 and the key, or 0. */
int IniGetEntryName(IniStructForwardReferenceTag *doc, const char *section, int32_t index,
                    const char **key);
/*
 * A walk over a section found once (IniFindSection), without a look-up per
 * entry: its number of entries (0 for null), and the entry at a 1-based
 * index: 1 with its key and stored value (escapes not decoded), or 0. The
 * keys and values are those IniGetEntryName and IniGetRawString give.
 */
int32_t IniSectionEntryCount(const IniSection *section);
int IniGetEntryAt(const IniSection *section, int32_t index, const char **key, const char **value);
/* 1 and the stored value (escapes not decoded), or 0 and null. */
int IniGetRawString(IniStructForwardReferenceTag *doc, const char *section, const char *key,
                    const char **value);
/*
 * How the entry was read: 1, its quote ('"', '\'' or 0) and whether it was
 * joined from numbered lines (1 or 0); 0 when not found. Either out
 * argument may be null.
 */
int IniGetEntryForm(IniStructForwardReferenceTag *doc, const char *section, const char *key, char *quote,
                    int *numbered);
/*
 * 1 and the decoded value in the document's result buffer (valid until the
 * next IniGetString or IniGetStringToBuffer on the document), 0 and null when
 * not found, -12 and null when out of memory.
 */
int IniGetString(IniStructForwardReferenceTag *doc, const char *section, const char *key,
                 const char **value);
/*
 * The same answers for an entry found once (IniFindEntry), so that several
 * reads of one section cost one look-up: its stored value (null for a null
 * entry), how it was read (as IniGetEntryForm), and its decoded value in the
 * document's result buffer (as IniGetString; 0 for a null entry).
 */
const char *IniEntryRawValue(const IniEntry *entry);
int IniEntryForm(const IniEntry *entry, char *quote, int *numbered);
int IniGetEntryString(IniStructForwardReferenceTag *doc, const IniEntry *entry, const char **value);
/*
 * Empties the buffer, then copies at most size - 1 bytes of the decoded value
 * and a zero into it. Size 0 writes nothing. Returns what IniGetString returns.
 */
int IniGetStringToBuffer(IniStructForwardReferenceTag *doc, const char *section, const char *key,
                         char *buffer, size_t size);
/*
 * The stored value as an unsigned 32-bit decimal number ("[ws][+]digits[ws]").
 * 1 and the number; 0 when absent, empty or all whitespace (*value untouched);
 * -5022 when present but not such a number.
 */
int IniGetUnsigned(IniStructForwardReferenceTag *doc, const char *section, const char *key,
                   uint32_t *value);

/* ------------------------------------------------------------------ */
/* Edits                                                               */
/* ------------------------------------------------------------------ */

/*
 * Sets the entry, creating section and entry as needed. A null value is
 * empty. With `escape` the value is escaped first (control characters,
 * backslash and double quote); with `quoted` it is written in double quotes.
 * Name, key and value are trimmed. 1, -6 (empty section name or key), -12.
 */
int IniSetString(IniStructForwardReferenceTag *doc, const char *section, const char *key,
                 const char *value, int quoted, int escape);
/*
 * Whether text survives a write and a re-read: set with IniSetString,
 * written with IniWriteToOutput and read again, is it found (a name) or
 * given back (a value) as it was stored? Text is judged as IniSetString
 * stores it (without surrounding whitespace; a value escaped first when
 * asked).
 *
 * IniNameReadsBack: a section name (isKey 0) may not hold "]" or a line
 * break; a key (isKey 1) may not hold "=" or a line break, start with ";"
 * or "[", or be the first of a run of numbered lines ("K Line1", read back
 * as "K"). An empty name is never written (IniSetString refuses it). The
 * key is judged in a section of its own: after a run of numbered lines any
 * key "K Line<n>" joins that run. 1, 0, or -12 when out of memory.
 *
 * IniValueReadsBack: with the read flags of the re-read; a value that would
 * be read back as empty, lose quotes it does not have or break its line does
 * not. 1, 0, or -12 when out of memory.
 */
int IniNameReadsBack(const char *name, int isKey);
int IniValueReadsBack(const char *value, int quoted, int escape, uint32_t readFlags);

/* 1 when removed, 0 when there was no such section / entry. */
int IniRemoveSection(IniStructForwardReferenceTag *doc, const char *section);
int IniRemoveEntry(IniStructForwardReferenceTag *doc, const char *section, const char *key);

/* ------------------------------------------------------------------ */
/* Writing                                                             */
/* ------------------------------------------------------------------ */

/* Writes one line (text without its line end); negative result code on failure. */
typedef int (*IniLineOutputFunction)(void *context, const char *text);

/* The document's text line by line: 0, -12, or the first failure of `output`. */
int IniWriteToOutput(IniStructForwardReferenceTag *doc, IniLineOutputFunction output, void *context);
/* Line output to a C stream: the text and CR LF, every LF written as CR LF. 0 or -28. */
int IniFileOutputFunc(void *stream, const char *text);
/* IniWriteToOutput with IniFileOutputFunc, then a flush: 0, -12 or -28. */
int IniWriteStream(IniStructForwardReferenceTag *doc, FILE *stream);
/*
 * Replaces the file at `path` through a temporary file beside it, synced
 * before it is moved onto the target and followed by a sync of the
 * directory. 0, or -22 (no path), -13 (target not writable, the move
 * failed, or the directory could not be synced after it), -5004 (temporary
 * file not created), -28 (write, flush or sync of the temporary file), -12.
 * On failure the temporary file is gone and the target unchanged, except
 * after a failed sync of the directory: the move has then happened and the
 * target holds the new text, which may not survive a power loss. The
 * document is never changed.
 */
int IniWriteFile(IniStructForwardReferenceTag *doc, const char *path);

#ifdef __cplusplus
}
#endif

#endif
