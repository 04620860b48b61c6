// Fuzzes reading INI text, then writing the document and reading it again.
//
// Input: one control byte, then the text. Bits 0-1 of the control byte are
// the read flags (quote stripping); bit 2 reads through IniParse over a
// LineFile whose source hands out small blocks (their size from bits 3-7),
// otherwise through IniReadStream over a memory stream.
//
// Checked: no crash or sanitizer report; both ways of reading give the same
// document; every stored name is found by
// look-up, and found as the first equal one in order; the written text read
// again gives the same sections and entries (names that compare equal, the
// same values in the same order) and the same look-up answers, and writing
// it again gives the same bytes.
#include "ini/IniEngine.h"
#include "ini/IniModel.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

struct Blocks {
    const uint8_t *data;
    size_t size, at, chunk;
    static int Read(void *src, void *buffer, size_t size, size_t *got) {
        auto *b = static_cast<Blocks *>(src);
        size_t n = b->size - b->at;
        if (n > b->chunk)
            n = b->chunk;
        if (n > size)
            n = size;
        memcpy(buffer, b->data + b->at, n);
        b->at += n;
        *got = n;
        return 0;
    }
};

int Read(IniStructForwardReferenceTag *doc, const uint8_t *data, size_t size, bool blocks, size_t chunk) {
    if (blocks) {
        Blocks src{data, size, 0, chunk};
        LineFile *lf = LineFileCreate(&src, Blocks::Read);
        if (!lf)
            return IniResultNoMemory;
        int rc = IniParse(doc, IniLineFileInputFunction, lf);
        LineFileDispose(lf);
        return rc;
    }
    if (size == 0)
        return IniParse(doc, [](void *, char *b, size_t, int *eoi, int *, int32_t *) { b[0] = 0; *eoi = 1; return 0; },
                        nullptr);
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!f)
        abort();
    int rc = IniReadStream(doc, f);
    fclose(f);
    return rc;
}

std::string Write(IniStructForwardReferenceTag *doc) {
    std::string out;
    int rc = IniWriteToOutput(
        doc,
        [](void *ctx, const char *text) {
            *static_cast<std::string *>(ctx) += std::string(text) + "\r\n";
            return 0;
        },
        &out);
    if (rc != 0)
        abort();
    return out;
}

void CheckLookUps(IniStructForwardReferenceTag *doc) {
    size_t checked = 0;
    for (size_t i = 0; i < doc->count && checked < 2000; ++i) {
        IniSection *s = doc->sections[i];
        if (IniFindSection(doc, s->name()) != s) // section names are unique
            abort();
        for (size_t k = 0; k < s->count && checked < 2000; ++k, ++checked) {
            IniEntry *e = IniFindEntry(s, s->entries[k]->key());
            size_t first = 0;
            while (IniCompareIEntryToName(s->entries[k]->key(), s->entries[first]) != 0)
                ++first;
            if (e != s->entries[first])
                abort();
        }
    }
}

// `back`, read from what `doc` wrote, holds the same entries and answers
// every look-up of `doc`'s names as `doc` does.
void CheckSameEntries(IniStructForwardReferenceTag *doc, IniStructForwardReferenceTag *back) {
    if (back->count != doc->count)
        abort();
    for (size_t i = 0; i < doc->count; ++i) {
        IniSection *s = doc->sections[i], *t = back->sections[i];
        if (IniCompareISectionToName(s->name(), t) != 0 || s->count != t->count)
            abort();
        for (size_t k = 0; k < s->count; ++k) {
            IniEntry *e = s->entries[k], *f = t->entries[k];
            if (IniCompareIEntryToName(e->key(), f) != 0 || strcmp(e->value, f->value) != 0)
                abort();
            const char *a = nullptr, *b = nullptr;
            if (IniGetRawString(doc, s->name(), e->key(), &a) != 1 || IniGetRawString(back, s->name(), e->key(), &b) != 1 ||
                strcmp(a, b) != 0)
                abort();
        }
    }
}

// The same document to the byte: sections with their header lines, entries
// with their keys, values and quotes, in order.
void CheckIdentical(IniStructForwardReferenceTag *a, IniStructForwardReferenceTag *b) {
    if (a->count != b->count)
        abort();
    for (size_t i = 0; i < a->count; ++i) {
        IniSection *s = a->sections[i], *t = b->sections[i];
        if (strcmp(s->name(), t->name()) != 0 || s->headerLine != t->headerLine || s->count != t->count)
            abort();
        for (size_t k = 0; k < s->count; ++k) {
            IniEntry *e = s->entries[k], *f = t->entries[k];
            if (strcmp(e->key(), f->key()) != 0 || strcmp(e->value, f->value) != 0 || e->quote != f->quote)
                abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const uint32_t flags = (uint32_t)(data[0] & 3) << 1;
    const bool blocks = (data[0] & 4) != 0;
    const size_t chunk = 1 + (data[0] >> 3);
    ++data;
    --size;

    IniStructForwardReferenceTag *doc = IniNew();
    if (!doc)
        return 0;
    IniSetReadFlags(doc, flags);
    int rc = Read(doc, data, size, blocks, chunk);
    if (rc != 0 && rc != IniResultWideEncoding)
        abort(); // memory streams neither fail nor run out here
    CheckLookUps(doc);
    // IniReadStream cuts lines in place: it reads what a LineFile gives
    // from the text after the encoding mark.
    if (rc == 0) {
        const size_t mark = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ? 3 : 0;
        IniStructForwardReferenceTag *other = IniNew();
        IniSetReadFlags(other, flags);
        const bool wide = size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF));
        if (!blocks) {
            if (Read(other, data + mark, size - mark, true, 2084) != 0)
                abort();
            CheckIdentical(doc, other);
        } else if (!mark && !wide && !(size >= 4 && !data[0] && !data[1] && data[2] == 0xFE && data[3] == 0xFF)) {
            if (Read(other, data, size, false, 0) != 0)
                abort();
            CheckIdentical(doc, other);
        }
        IniDispose(other);
    }
    const std::string first = Write(doc);

    IniStructForwardReferenceTag *again = IniNew();
    IniSetReadFlags(again, flags);
    if (Read(again, reinterpret_cast<const uint8_t *>(first.data()), first.size(), false, 0) != 0)
        abort();
    CheckLookUps(again);
    CheckSameEntries(doc, again);
    const std::string second = Write(again);
    if (second != first)
        abort();
    if (Read(again, reinterpret_cast<const uint8_t *>(second.data()), second.size(), true, 7) != 0)
        abort();
    CheckSameEntries(doc, again);
    IniDispose(again);
    IniDispose(doc);
    return 0;
}
