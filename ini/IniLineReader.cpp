/*
 * The INI engine's line reader: a LineFile cuts the blocks of a source (a C
 * stream, or any block-read function) into lines for IniParse. Lines end at
 * CR, LF or NUL; CR LF and LF CR end one line; a line of any length is
 * handed out in pieces as large as the room the caller offers.
 */
#include "ini/IniModel.h"

#include "vexplatform/target.h"

#include <string.h>

#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ini {
namespace {

constexpr size_t kLineFileBlock = 2084;

// Line-end bytes: CR, LF and NUL.
inline bool IsLineEnd(unsigned char c) { return c == '\r' || c == '\n' || c == 0; }

// High bit of every byte of w that is zero (exact: no borrow between bytes).
inline uint64_t ZeroBytes(uint64_t w) {
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((w & low7) + low7) | w | low7);
}

// Offset of the first line-end byte in p[0..n), or n; sixteen bytes a step
// where the processor compares them at once, then eight.
inline size_t FindLineEnd(const unsigned char *p, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, zero));
        if (unsigned mask = (unsigned)_mm_movemask_epi8(hit))
            return i + (size_t)__builtin_ctz(mask);
    }
#endif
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

// The same where 15 bytes past p + n may be read (a padded block); sixteen
// bytes a step where the processor compares them at once.
constexpr size_t kScanPadding = 15;
inline size_t FindLineEndPadded(const unsigned char *p, size_t n) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
    for (size_t i = 0; i < n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, zero));
        unsigned mask = (unsigned)_mm_movemask_epi8(hit);
        if (n - i < 16)
            mask &= (1u << (n - i)) - 1;
        if (mask)
            return i + (size_t)__builtin_ctz(mask);
    }
    return n;
#else
    return FindLineEnd(p, n);
#endif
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
/* Lines in place                                                      */
/* ------------------------------------------------------------------ */

// The same cut as IniLineFileInputFunction's, without handing each line
// out through a buffer: a line that lies within one block is passed where
// it lies, and only one that spans blocks is gathered.
int ini::ReadLines(void *source, LineFileBlockReadFunction read, LineSink sink, void *context) {
    char block[kLineFileBlock + kScanPadding];
    memset(block, 0, sizeof block); // the scan reads past the data, never past the block
    LineText carry; // the start of a line that continues in the next block
    int lastEnd = -1; // the byte that ended a line at the end of the previous block
    int32_t lines = 0;
    int rc = 0;
    for (;;) {
        size_t got = 0;
        rc = read(source, block, kLineFileBlock, &got);
        if (rc < 0)
            break;
        rc = 0;
        if (got > kLineFileBlock)
            got = kLineFileBlock;
        if (got == 0) {
            // A last line without a line end still counts when it has text.
            if (carry.length > 0) {
                if (lines < INT32_MAX)
                    ++lines;
                rc = sink(context, carry.text, carry.length, lines);
            }
            break;
        }
        char *p = block, *end = block + got;
        if (lastEnd >= 0) {
            // CR LF and LF CR end one line; the same byte twice ends two.
            if (IsLineEnd((unsigned char)*p) && (unsigned char)*p != lastEnd)
                ++p;
            lastEnd = -1;
        }
        while (p < end) {
            size_t n = FindLineEndPadded(reinterpret_cast<const unsigned char *>(p), (size_t)(end - p));
            if (n == (size_t)(end - p)) {
                if (!carry.Append(p, n))
                    rc = IniResultNoMemory;
                break;
            }
            char *q = p + n;
            const int ended = (unsigned char)*q;
            *q = 0;
            if (lines < INT32_MAX)
                ++lines;
            if (carry.length > 0) {
                if (!carry.Append(p, n)) {
                    rc = IniResultNoMemory;
                    break;
                }
                rc = sink(context, carry.text, carry.length, lines);
                carry.length = 0;
            } else {
                rc = sink(context, p, n, lines);
            }
            if (rc < 0)
                break;
            p = q + 1;
            if (p < end) {
                if (IsLineEnd((unsigned char)*p) && (unsigned char)*p != ended)
                    ++p;
            } else {
                lastEnd = ended;
            }
        }
        if (rc < 0)
            break;
    }
    return rc;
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

