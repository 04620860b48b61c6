/*
 * Helpers of the INI engine tests: documents from text, a readable dump of
 * a document's model, and allocators that fail on demand or move blocks.
 */
#ifndef VEXTEST_INI_TEST_UTIL_H
#define VEXTEST_INI_TEST_UTIL_H

#include "ini/IniEngine.h"
#include "ini/IniModel.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

namespace initest {

struct DocDeleter {
    void operator()(IniStructForwardReferenceTag *doc) const { IniDispose(doc); }
};
using Doc = std::unique_ptr<IniStructForwardReferenceTag, DocDeleter>;

inline Doc NewDoc(uint32_t flags = IniReadStripDoubleQuotes) {
    Doc doc(IniNew());
    if (doc)
        IniSetReadFlags(doc.get(), flags);
    return doc;
}

// Reads `text` through IniReadStream (a memory stream); returns the result.
inline int ReadText(IniStructForwardReferenceTag *doc, const std::string &text) {
    FILE *f = text.empty() ? fopen("/dev/null", "rb") : fmemopen((void *)text.data(), text.size(), "rb");
    if (!f) {
        ADD_FAILURE() << "no memory stream";
        return -9999;
    }
    int rc = IniReadStream(doc, f);
    fclose(f);
    return rc;
}

inline Doc Parse(const std::string &text, uint32_t flags = IniReadStripDoubleQuotes) {
    Doc doc = NewDoc(flags);
    EXPECT_EQ(0, ReadText(doc.get(), text));
    return doc;
}

inline std::string Printable(const char *text) {
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (*p < 0x20 || *p >= 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", *p);
            out += hex;
        } else {
            out += (char)*p;
        }
    }
    return out;
}

// "[name] line N" per section, "key|quote|value" per entry (quote 0, " or ').
inline std::string Dump(IniStructForwardReferenceTag *doc) {
    std::string out;
    for (size_t i = 0; i < doc->count; ++i) {
        IniSection *s = doc->sections[i];
        out += "[" + Printable(s->name()) + "] line " + std::to_string(s->headerLine) + "\n";
        for (size_t k = 0; k < s->count; ++k) {
            IniEntry *e = s->entries[k];
            out += Printable(e->key());
            out += "|";
            out += e->quote ? std::string(1, e->quote) : std::string("0");
            out += "|" + Printable(e->value) + "\n";
        }
    }
    return out;
}

// Writes the document through IniWriteToOutput, lines joined by "\n".
inline std::string WriteText(IniStructForwardReferenceTag *doc, int *rc = nullptr) {
    std::string out;
    int r = IniWriteToOutput(
        doc,
        [](void *ctx, const char *text) {
            *static_cast<std::string *>(ctx) += std::string(text) + "\n";
            return 0;
        },
        &out);
    if (rc)
        *rc = r;
    return out;
}

// Makes the engine's allocations fail: the first `skip` succeed, then every
// one fails until the object is destroyed.
class FailingAllocator {
public:
    explicit FailingAllocator(long skip) {
        s_left = skip;
        s_failed = 0;
        ini::Allocator a = {Allocate, Resize, free};
        ini::SetAllocator(&a);
    }
    ~FailingAllocator() { ini::SetAllocator(nullptr); }
    static long failed() { return s_failed; }

private:
    static bool Fail() {
        if (s_left > 0) {
            --s_left;
            return false;
        }
        ++s_failed;
        return true;
    }
    static void *Allocate(size_t n) { return Fail() ? nullptr : malloc(n); }
    static void *Resize(void *p, size_t n) { return Fail() ? nullptr : realloc(p, n); }
    static inline long s_left = 0;
    static inline long s_failed = 0;
};

// Makes the engine's allocator move every block it resizes, as realloc may,
// and scribble over the old place before freeing it: what still points
// there reads garbage (and the sanitizer builds report it).
class MovingAllocator {
public:
    MovingAllocator() {
        s_moved = 0;
        ini::Allocator a = {malloc, Resize, free};
        ini::SetAllocator(&a);
    }
    ~MovingAllocator() { ini::SetAllocator(nullptr); }
    static long moved() { return s_moved; }

private:
    static void *Resize(void *p, size_t n) {
        void *q = malloc(n ? n : 1);
        if (q && p) {
            size_t old = malloc_usable_size(p);
            memcpy(q, p, old < n ? old : n);
            scribble(p, 0xA5, old); // through a volatile pointer: not dropped as a dead store
            free(p);
            ++s_moved;
        }
        return q;
    }
    static inline void *(*volatile scribble)(void *, int, size_t) = memset;
    static inline long s_moved = 0;
};

} // namespace initest

#endif
