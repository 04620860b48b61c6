/*
 * The INI engine, second half: queries, edits, escaping, and writing a
 * document as text, to a stream or durably in place of a file.
 */
#include "ini/IniModel.h"

#include "vexplatform/target.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>

using namespace ini;

namespace {

IniEntry *FindValue(IniStructForwardReferenceTag *doc, const char *section, const char *key) {
    if (!doc || !section || !key)
        return nullptr;
    return FindSectionEntry(doc, section, key);
}

// [begin, end) of text without surrounding whitespace.
void Trim(const char *text, const char **begin, size_t *length) {
    const char *p = text;
    while (IsSpace((unsigned char)*p))
        ++p;
    const char *end = p + strlen(p);
    while (end > p && IsSpace((unsigned char)end[-1]))
        --end;
    *begin = p;
    *length = (size_t)(end - p);
}

/* ------------------------------------------------------------------ */
/* Escapes                                                             */
/* ------------------------------------------------------------------ */

// The escaped form of `value` in a new heap block, or null without memory.
char *Escape(const char *value) {
    size_t length = strlen(value);
    if (length > (SIZE_MAX - 1) / 4)
        return nullptr;
    char *out = static_cast<char *>(Allocate(length * 4 + 1));
    if (!out)
        return nullptr;
    static const char kHex[] = "0123456789abcdef";
    char *o = out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(value); *p; ++p) {
        unsigned char c = *p;
        if (c == '"' || c == '\\') {
            *o++ = '\\';
            *o++ = (char)c;
        } else if (c == '\t') {
            *o++ = '\\';
            *o++ = 't';
        } else if (c == '\n') {
            *o++ = '\\';
            *o++ = 'n';
        } else if (c < 32 || c == 127) {
            *o++ = '\\';
            *o++ = 'x';
            *o++ = kHex[c >> 4];
            *o++ = kHex[c & 15];
        } else {
            *o++ = (char)c;
        }
    }
    *o = 0;
    return out;
}

int HexDigit(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes escaped text into `out` (when not null); returns the decoded
// length. A backslash drops itself and turns "n", "t" and "x" + two hex
// digits into line feed, tab and that byte; "\x" without two hex digits
// after it is an "x". Decoded text is never longer than the stored text.
size_t Unescape(const char *text, char *out) {
    // Text without a backslash (most values) decodes to itself.
    if (!strchr(text, '\\')) {
        const size_t length = strlen(text);
        if (out)
            memcpy(out, text, length);
        return length;
    }
    size_t n = 0;
    bool pending = false;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        unsigned char c = *p;
        unsigned char emit = c;
        if (c == '\\' && !pending) {
            pending = true;
            continue;
        }
        if (pending) {
            if (c == 'n') {
                emit = '\n';
            } else if (c == 't') {
                emit = '\t';
            } else if (c == 'x') {
                int hi = HexDigit(p[1]);
                int lo = hi >= 0 ? HexDigit(p[2]) : -1;
                if (lo >= 0) {
                    emit = (unsigned char)(hi * 16 + lo);
                    p += 2;
                }
            }
        }
        pending = false;
        if (out)
            out[n] = (char)emit;
        ++n;
    }
    return n;
}

/* ------------------------------------------------------------------ */
/* Writing                                                             */
/* ------------------------------------------------------------------ */

bool WriteAll(FILE *stream, const char *text, size_t n) {
    return n == 0 || plat_fwrite(text, 1, n, stream) == n;
}

} // namespace

// Directory of a target path, for syncing it after the move.
char *ini::DirectoryOf(const char *path) {
    const char *slash = nullptr;
    for (const char *p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            slash = p;
    size_t length = !slash ? 1 : (slash == path ? 1 : (size_t)(slash - path));
    char *dir = static_cast<char *>(Allocate(length + 1));
    if (!dir)
        return nullptr;
    if (!slash)
        dir[0] = '.';
    else
        memcpy(dir, path, length);
    dir[length] = 0;
    return dir;
}

namespace {

} // namespace

/* ------------------------------------------------------------------ */
/* Queries                                                             */
/* ------------------------------------------------------------------ */

extern "C" int IniSectionExists(IniStructForwardReferenceTag *doc, const char *section) {
    return IniFindSection(doc, section) ? 1 : 0;
}

extern "C" int IniEntryExists(IniStructForwardReferenceTag *doc, const char *section, const char *key) {
    return FindValue(doc, section, key) ? 1 : 0;
}

extern "C" int32_t IniGetNumSections(IniStructForwardReferenceTag *doc) {
    return doc ? (int32_t)doc->count : 0;
}

extern "C" int IniGetSectionName(IniStructForwardReferenceTag *doc, int32_t index, const char **name) {
    if (!doc || index < 1 || (size_t)index > doc->count)
        return 0;
    IniSection *s = doc->sections[index - 1];
    doc->recent = s;
    if (name)
        *name = s->name();
    return 1;
}

extern "C" int32_t IniGetNumEntries(IniStructForwardReferenceTag *doc, const char *section) {
    IniSection *s = IniFindSection(doc, section);
    return s ? (int32_t)s->count : 0;
}

extern "C" int IniGetEntryName(IniStructForwardReferenceTag *doc, const char *section, int32_t index,
                               const char **key) {
    IniSection *s = IniFindSection(doc, section);
    if (!s || index < 1 || (size_t)index > s->count)
        return 0;
    if (key)
        *key = s->entries[index - 1]->key();
    return 1;
}

extern "C" int32_t IniSectionEntryCount(const IniSection *section) { return section ? (int32_t)section->count : 0; }

extern "C" int IniGetEntryAt(const IniSection *section, int32_t index, const char **key, const char **value) {
    if (!section || index < 1 || (size_t)index > section->count)
        return 0;
    const IniEntry *e = section->entries[index - 1];
    if (key)
        *key = e->key();
    if (value)
        *value = e->value;
    return 1;
}

extern "C" int IniGetRawString(IniStructForwardReferenceTag *doc, const char *section, const char *key,
                               const char **value) {
    IniEntry *e = FindValue(doc, section, key);
    if (value)
        *value = e ? e->value : nullptr;
    return e ? 1 : 0;
}

extern "C" int IniEntryForm(const IniEntry *e, char *quote, int *numbered) {
    if (quote)
        *quote = e ? e->quote : 0;
    if (numbered)
        *numbered = e && (e->flags & kIniNumbered) ? 1 : 0;
    return e ? 1 : 0;
}

extern "C" int IniGetEntryForm(IniStructForwardReferenceTag *doc, const char *section, const char *key,
                               char *quote, int *numbered) {
    return IniEntryForm(FindValue(doc, section, key), quote, numbered);
}

extern "C" const char *IniEntryRawValue(const IniEntry *entry) { return entry ? entry->value : nullptr; }

extern "C" int IniGetString(IniStructForwardReferenceTag *doc, const char *section, const char *key,
                            const char **value) {
    return IniGetEntryString(doc, FindValue(doc, section, key), value);
}

extern "C" int IniGetEntryString(IniStructForwardReferenceTag *doc, const IniEntry *e, const char **value) {
    if (value)
        *value = nullptr;
    if (!doc || !e)
        return 0;
    size_t need = Unescape(e->value, nullptr) + 1;
    // Made by the first call, the buffer follows the need, but is not
    // churned by small changes; a short first value gets room for the next.
    constexpr size_t kResultAtLeast = 64;
    if (!doc->result || doc->resultSize < need || doc->resultSize - need > 1024) {
        size_t size = need < kResultAtLeast ? kResultAtLeast : need;
        char *p = static_cast<char *>(Resize(doc->result, size));
        if (!p)
            return IniResultNoMemory;
        doc->result = p;
        doc->resultSize = size;
    }
    doc->result[Unescape(e->value, doc->result)] = 0;
    if (value)
        *value = doc->result;
    return 1;
}

extern "C" int IniGetStringToBuffer(IniStructForwardReferenceTag *doc, const char *section, const char *key,
                                    char *buffer, size_t size) {
    if (buffer && size)
        buffer[0] = 0;
    const char *value = nullptr;
    int rc = IniGetString(doc, section, key, &value);
    if (rc == 1 && buffer && size) {
        size_t n = strlen(value);
        if (n > size - 1)
            n = size - 1;
        memcpy(buffer, value, n);
        buffer[n] = 0;
    }
    return rc;
}

extern "C" int IniGetUnsigned(IniStructForwardReferenceTag *doc, const char *section, const char *key,
                              uint32_t *value) {
    IniEntry *e = FindValue(doc, section, key);
    if (!e)
        return 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(e->value);
    while (IsSpace(*p))
        ++p;
    if (*p == 0)
        return 0;
    if (*p == '+')
        ++p;
    if (*p < '0' || *p > '9')
        return IniResultNotNumber;
    uint32_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        uint32_t digit = (uint32_t)(*p - '0');
        if (n > 429496729u || (n == 429496729u && digit > 5))
            return IniResultNotNumber;
        n = n * 10 + digit;
    }
    while (IsSpace(*p))
        ++p;
    if (*p != 0)
        return IniResultNotNumber;
    if (value)
        *value = n;
    return 1;
}

/* ------------------------------------------------------------------ */
/* Edits                                                               */
/* ------------------------------------------------------------------ */

extern "C" int IniSetString(IniStructForwardReferenceTag *doc, const char *section, const char *key,
                            const char *value, int quoted, int escape) {
    if (!doc)
        return IniResultNoFile;
    if (!section || !key)
        return IniResultEmptyName;
    const char *name, *keyText;
    size_t nameLength, keyLength;
    Trim(section, &name, &nameLength);
    Trim(key, &keyText, &keyLength);
    // A name of whitespace only compares equal to the empty name: refused too.
    if (nameLength == 0 || keyLength == 0)
        return IniResultEmptyName;

    char *escaped = nullptr;
    if (escape && !(escaped = Escape(value ? value : ""))) {
        doc->recent = nullptr;
        return IniResultNoMemory;
    }
    const char *valueText;
    size_t valueLength;
    Trim(escaped ? escaped : (value ? value : ""), &valueText, &valueLength);

    int rc = 1;
    IniSection *s = IniFindSection(doc, section);
    bool created = false;
    if (!s) {
        s = NewSection(doc, name, nameLength, -1, false);
        created = s != nullptr;
    }
    IniEntry *e = s ? IniFindEntry(s, keyText) : nullptr;
    if (!s) {
        rc = IniResultNoMemory;
    } else if (e) {
        if (!SetEntryValue(s, e, valueText, valueLength))
            rc = IniResultNoMemory;
    } else {
        e = NewEntry(doc, keyText, keyLength, valueText, valueLength, false);
        if (!e || !AppendEntry(s, e)) {
            if (e)
                FreeEntry(e);
            rc = IniResultNoMemory;
        }
    }
    if (rc == 1 && created && !AppendSection(doc, s))
        rc = IniResultNoMemory;
    if (rc == 1) {
        e->quote = quoted ? '"' : 0;
        e->flags &= (uint8_t)~kIniNumbered; // a value set in memory is written on one line
        if (created)
            doc->recent = s;
    } else {
        if (created)
            FreeSection(s);
        doc->recent = nullptr;
    }
    Release(escaped);
    return rc;
}

namespace {

// The reader's quote rule (with `flags`) strips a pair from text[0..n).
bool Strips(const char *text, size_t n, uint32_t flags) {
    return n >= 2 && (((flags & IniReadStripDoubleQuotes) && text[0] == '"' && text[n - 1] == '"') ||
                      ((flags & IniReadStripSingleQuotes) && text[0] == '\'' && text[n - 1] == '\''));
}

// text[0..n), written bare after "key = ", reads back as itself.
bool ReadsBackBare(const char *text, size_t n, uint32_t flags) {
    return n > 0 && !IsSpace((unsigned char)text[0]) && !IsSpace((unsigned char)text[n - 1]) &&
           !Strips(text, n, flags);
}

// The quote whose pair the reader strips from any text (the double quote
// is tried first); 0 when the read flags strip none.
char ProtectingQuote(uint32_t flags) {
    return (flags & IniReadStripDoubleQuotes) ? '"' : (flags & IniReadStripSingleQuotes) ? '\'' : 0;
}

// One line "key = value" with the value in `quote` (0: bare).
int WriteEntryLine(LineText &line, const char *key, size_t keyLength, const char *value, size_t valueLength,
                   char quote, IniLineOutputFunction output, void *context) {
    line.length = 0;
    bool ok = line.Append(key, keyLength) && line.Append(" = ", 3) && (!quote || line.Append(&quote, 1)) &&
              line.Append(value, valueLength) && (!quote || line.Append(&quote, 1));
    if (!ok)
        return IniResultNoMemory;
    return output(context, line.text);
}

// "<key> Line<digit>" into `out`, with as many zeros before the digit as it
// takes to make a key that no entry of the section has (a key of its own
// "K Line2", or "K LINE1", would take the written line's value on reading).
bool NumberedKey(IniSection *section, const char *key, size_t keyLength, char digit, LineText &out) {
    for (size_t zeros = 0;; ++zeros) {
        out.length = 0;
        if (!out.Append(key, keyLength) || !out.Append(" Line", 5))
            return false;
        for (size_t z = 0; z < zeros; ++z)
            if (!out.Append("0", 1))
                return false;
        if (!out.Append(&digit, 1))
            return false;
        if (!LookUpEntry(section, out.text, nullptr))
            return true;
    }
}

// An entry joined from numbered lines goes out as numbered lines again, so
// that the reader joins it into the same key, value and quote: "K Line1"
// holds the value in its quote, or, unquoted, the longest head of it that
// reads back bare, and "K Line2" the rest, in quotes where it needs them.
// A run would swallow a following entry "X Line<n>" (n not 1) that was
// read as a key of its own; before one of those the entry is written as
// one plain line instead (a value that needs quotes then gets them).
int WriteNumbered(IniStructForwardReferenceTag *doc, IniSection *section, size_t position, LineText &line,
                  IniLineOutputFunction output, void *context) {
    const IniEntry *e = section->entries[position];
    const IniEntry *next = position + 1 < section->count ? section->entries[position + 1] : nullptr;
    const uint32_t flags = doc->readFlags;
    const char *key = e->key();
    const char *value = e->value;
    const size_t keyLength = strlen(key), length = strlen(value);
    int32_t number;
    size_t baseLength;
    bool swallows = next && !(next->flags & kIniNumbered) && NumberedLineKey(next->key(), &number, &baseLength) &&
                    number != 1;
    const char protect = ProtectingQuote(flags);
    if (!swallows) {
        LineText numbered;
        size_t head = length;
        if (!e->quote) {
            for (;;) {
                while (head > 0 && IsSpace((unsigned char)value[head - 1]))
                    --head;
                if (!Strips(value, head, flags))
                    break;
                --head;
            }
        }
        const char *rest = value + head;
        const size_t restLength = length - head;
        bool restBare = ReadsBackBare(rest, restLength, flags);
        if (e->quote || (ReadsBackBare(value, head, flags) && (restLength == 0 || restBare || protect))) {
            if (!NumberedKey(section, key, keyLength, '1', numbered))
                return IniResultNoMemory;
            int rc = WriteEntryLine(line, numbered.text, numbered.length, value, head, e->quote, output, context);
            if (rc < 0 || restLength == 0)
                return rc;
            if (!NumberedKey(section, key, keyLength, '2', numbered))
                return IniResultNoMemory;
            return WriteEntryLine(line, numbered.text, numbered.length, rest, restLength, restBare ? 0 : protect,
                                  output, context);
        }
    }
    char quote = e->quote;
    if (!quote && !ReadsBackBare(value, length, flags))
        quote = protect;
    return WriteEntryLine(line, key, keyLength, value, length, quote, output, context);
}

} // namespace

extern "C" int IniNameReadsBack(const char *name, int isKey) {
    if (!name)
        return 0;
    const char *text;
    size_t length;
    Trim(name, &text, &length);
    if (length == 0)
        return 0;
    // The header "[name]" ends at the first "]"; the line "key = value" at
    // its first "=", and it is a comment or a header by its first character.
    const char stop = isKey ? '=' : ']';
    if (memchr(text, '\r', length) || memchr(text, '\n', length) || memchr(text, stop, length))
        return 0;
    if (!isKey)
        return 1;
    if (text[0] == ';' || text[0] == '[')
        return 0;
    // Only a key with " Line" in it can be a numbered line's.
    if (!memmem(text, length, " Line", 5))
        return 1;
    char *key = static_cast<char *>(Allocate(length + 1));
    if (!key)
        return IniResultNoMemory;
    memcpy(key, text, length);
    key[length] = 0;
    int32_t number;
    size_t baseLength;
    bool first = NumberedLineKey(key, &number, &baseLength) && number == 1;
    Release(key);
    return first ? 0 : 1;
}

extern "C" int IniValueReadsBack(const char *value, int quoted, int escape, uint32_t readFlags) {
    char *escaped = nullptr;
    if (escape && !(escaped = Escape(value ? value : "")))
        return IniResultNoMemory;
    const char *text;
    size_t length;
    Trim(escaped ? escaped : (value ? value : ""), &text, &length);
    bool ok = memchr(text, '\r', length) == nullptr && memchr(text, '\n', length) == nullptr;
    if (ok && quoted) {
        // Written in double quotes: read back only when they are stripped.
        ok = (readFlags & IniReadStripDoubleQuotes) != 0;
    } else if (ok) {
        // Written bare: an empty value is no entry, and a value enclosed in
        // a pair of quotes the reader strips loses them.
        bool strips = length >= 2 && (((readFlags & IniReadStripDoubleQuotes) && text[0] == '"' &&
                                       text[length - 1] == '"') ||
                                      ((readFlags & IniReadStripSingleQuotes) && text[0] == '\'' &&
                                       text[length - 1] == '\''));
        ok = length > 0 && !strips;
    }
    Release(escaped);
    return ok ? 1 : 0;
}

extern "C" int IniRemoveSection(IniStructForwardReferenceTag *doc, const char *section) {
    if (!doc || !section)
        return 0;
    size_t position;
    if (!LookUpSection(doc, section, &position))
        return 0;
    RemoveSectionAt(doc, position);
    return 1;
}

extern "C" int IniRemoveEntry(IniStructForwardReferenceTag *doc, const char *section, const char *key) {
    if (!doc || !section || !key)
        return 0;
    IniSection *s = IniFindSection(doc, section);
    if (!s)
        return 0;
    size_t position;
    if (!LookUpEntry(s, key, &position))
        return 0;
    RemoveEntryAt(s, position);
    return 1;
}

/* ------------------------------------------------------------------ */
/* Writing                                                             */
/* ------------------------------------------------------------------ */

extern "C" int IniWriteToOutput(IniStructForwardReferenceTag *doc, IniLineOutputFunction output, void *context) {
    if (!doc || !output)
        return IniResultNoFile;
    LineText line;
    for (size_t i = 0; i < doc->count; ++i) {
        IniSection *s = doc->sections[i];
        bool inMemory = s->headerLine == -1;
        int rc;
        // A section made in memory is set off by an empty line before it
        // (after a section that was read) and after it.
        if (inMemory && i > 0 && doc->sections[i - 1]->headerLine != -1 && (rc = output(context, "")) < 0)
            return rc;
        line.length = 0;
        if (!line.Append("[", 1) || !line.Append(s->name()) || !line.Append("]", 1))
            return IniResultNoMemory;
        if ((rc = output(context, line.text)) < 0)
            return rc;
        for (size_t k = 0; k < s->count; ++k) {
            const IniEntry *e = s->entries[k];
            if (e->flags & kIniNumbered) {
                if ((rc = WriteNumbered(doc, s, k, line, output, context)) < 0)
                    return rc;
                continue;
            }
            line.length = 0;
            bool ok = line.Append(e->key()) && line.Append(" = ", 3) && (!e->quote || line.Append(&e->quote, 1)) &&
                      line.Append(e->value) && (!e->quote || line.Append(&e->quote, 1));
            if (!ok)
                return IniResultNoMemory;
            if ((rc = output(context, line.text)) < 0)
                return rc;
        }
        if (inMemory && (rc = output(context, "")) < 0)
            return rc;
    }
    return 0;
}

extern "C" int IniFileOutputFunc(void *stream, const char *text) {
    FILE *f = static_cast<FILE *>(stream);
    if (!f || !text)
        return IniResultWriteFailed;
    // Every line feed, the line end included, is written as CR LF.
    const char *p = text;
    for (const char *nl; (nl = strchr(p, '\n')) != nullptr; p = nl + 1) {
        if (!WriteAll(f, p, (size_t)(nl - p)) || !WriteAll(f, "\r\n", 2))
            return IniResultWriteFailed;
    }
    size_t rest = strlen(p);
    char small[512];
    if (rest + 2 <= sizeof small) { // one write for the usual short line
        memcpy(small, p, rest);
        small[rest] = '\r';
        small[rest + 1] = '\n';
        return WriteAll(f, small, rest + 2) ? 0 : IniResultWriteFailed;
    }
    return WriteAll(f, p, rest) && WriteAll(f, "\r\n", 2) ? 0 : IniResultWriteFailed;
}

extern "C" int IniWriteStream(IniStructForwardReferenceTag *doc, FILE *stream) {
    if (!doc || !stream)
        return IniResultNoFile;
    int rc = IniWriteToOutput(doc, IniFileOutputFunc, stream);
    if (plat_fflush(stream) != 0)
        return IniResultWriteFailed;
    return rc;
}

char *ini::TemporaryFileName(const char *path) {
    // The target's whole name followed by ".TMP" ("kiv.ini" -> "kiv.ini.TMP",
    // "data" -> "data.TMP", "x.TMP" -> "x.TMP.TMP"): unique to its target, so
    // two files of one stem never share a temporary file, and never the
    // target itself in any letter case (the target's file system ignores
    // case).
    size_t length = strlen(path);
    if (length > SIZE_MAX - 5)
        return nullptr;
    char *name = static_cast<char *>(Allocate(length + 5));
    if (!name)
        return nullptr;
    memcpy(name, path, length);
    memcpy(name + length, ".TMP", 5);
    return name;
}

namespace {

// Where the last failed IniWriteFile of this thread stopped.
thread_local WriteFailure t_lastWriteFailure = {nullptr, 0};

int WriteFailed(int rc, const char *step, int error) {
    t_lastWriteFailure = WriteFailure{step, error};
    return rc;
}

} // namespace

WriteFailure ini::LastWriteFailure() { return t_lastWriteFailure; }

int ini::ReplaceFile(const char *path, int (*write)(FILE *file, const void *context), const void *context) {
    if (!path || !path[0])
        return WriteFailed(IniResultNoFile, "no path given", 0);
    char *temporary = TemporaryFileName(path);
    char *dir = DirectoryOf(path);
    if (!temporary || !dir) {
        Release(temporary);
        Release(dir);
        return WriteFailed(IniResultNoMemory, "forming the temporary file's name", ENOMEM);
    }
    // The temporary file is always a new file: whatever has its name (one
    // left by an interrupted save, or a hard link planted to a file
    // elsewhere) is removed by name first, never written through.
    (void)plat_unlink(temporary); // absent is the usual case
    FILE *f = plat_fopen(temporary, "wbx");
    if (!f) {
        int error = errno;
        Release(temporary);
        Release(dir);
        return WriteFailed(IniResultCreateFailed, "creating the temporary file", error);
    }
    // The text reaches the device before it replaces the target.
    const char *step = nullptr;
    int error = 0;
    int rc = write(f, context);
    if (rc != 0) {
        step = "writing the temporary file";
        error = errno;
    } else if (plat_fsync_file(f) != 0) {
        rc = IniResultWriteFailed;
        step = "syncing the temporary file";
        error = errno;
    }
    if (plat_fclose(f) != 0 && rc == 0) {
        rc = IniResultWriteFailed;
        step = "closing the temporary file";
        error = errno;
    }
    if (rc == 0) {
        int fd = plat_open(temporary, O_RDONLY);
        if (fd < 0) {
            rc = IniResultNotWritable;
            step = "opening the temporary file for the move";
            error = errno;
        } else {
            if (plat_ioctl(fd, FIOMOVE, (intptr_t)path) != 0) {
                rc = IniResultNotWritable;
                step = "moving the temporary file onto the file";
                error = errno;
            }
            plat_close(fd);
        }
    }
    if (rc != 0) {
        plat_unlink(temporary);
    } else if (plat_fsync_dir(dir) != 0) {
        // The move is done (the old text is gone) but may not be durable.
        rc = IniResultNotWritable;
        step = "syncing the directory after the move";
        error = errno;
    }
    Release(temporary);
    Release(dir);
    return rc == 0 ? 0 : WriteFailed(rc, step, error);
}

namespace {

int WriteDocument(FILE *file, const void *doc) {
    return IniWriteStream(static_cast<IniStructForwardReferenceTag *>(const_cast<void *>(doc)), file);
}

} // namespace

extern "C" int IniWriteFile(IniStructForwardReferenceTag *doc, const char *path) {
    if (!doc || !path || !path[0])
        return WriteFailed(IniResultNoFile, "no path given", 0);

    // The target must be writable before anything is written.
    struct stat st;
    bool exists = plat_stat(path, &st) == 0;
    FILE *probe = plat_fopen(path, exists ? "r+b" : "wb");
    if (!probe)
        return WriteFailed(IniResultNotWritable, exists ? "opening the file for writing" : "creating the file",
                           errno);
    plat_fclose(probe);
    if (!exists)
        plat_unlink(path);
    return ReplaceFile(path, WriteDocument, doc);
}
