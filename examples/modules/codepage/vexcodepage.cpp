/*
 * vexcodepage.out: the controller's code-page module.
 *
 * It exports the two conversion functions that vexutils finds by name in the
 * system symbol table, "MultiByteToWideChar" and "WideCharToMultiByte",
 * with C linkage and the usual calling rules of those functions:
 *
 * - the result is the number of units (bytes) written, or, when the output
 *   size is 0, the number needed; 0 means failure, with errno set;
 * - an input length of -1 means a zero-terminated input, terminator
 *   included; an input length of 0 fails (EINVAL);
 * - an output that is too small fails (E2BIG) without a partial result
 *   counted as success.
 *
 * The system code page of this module is UTF-8: code page 0 (the system
 * default) and 65001 (UTF-8) are accepted, any other fails with EINVAL.
 * UTF-8 is the one 8-bit encoding that holds every 16-bit text without loss,
 * so a controller with this module keeps non-Latin-1 names intact where the
 * Latin-1 fallback of vexutils would turn them into "?". Characters beyond
 * the basic multilingual plane are 4-byte sequences here and surrogate pairs
 * in 16-bit text.
 *
 * Malformed input (bad UTF-8, or an unpaired surrogate in 16-bit text)
 * becomes U+FFFD, or fails with EILSEQ when the caller passes
 * MB_ERR_INVALID_CHARS (0x8) or WC_ERR_INVALID_CHARS (0x80) respectively.
 */
#include <errno.h>
#include <stddef.h>
#include <stdint.h>

#define CODEPAGE_API extern "C" __attribute__((visibility("default")))

namespace {

const uint32_t kDefaultCodePage = 0;
const uint32_t kUtf8CodePage = 65001;
const uint32_t kMbErrInvalidChars = 0x8;
const uint32_t kWcErrInvalidChars = 0x80;
const char16_t kReplacement = 0xFFFD;

bool KnownCodePage(uint32_t codePage) {
    return codePage == kDefaultCodePage || codePage == kUtf8CodePage;
}

int32_t Fail(int errorNumber) {
    errno = errorNumber;
    return 0;
}

// Decodes one UTF-8 character at `in` (before `end`) into a code point;
// returns its length, or 0 when it is malformed (then one byte is skipped).
size_t DecodeUtf8(const unsigned char *in, const unsigned char *end, uint32_t *codePoint) {
    unsigned char lead = in[0];
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    size_t length;
    uint32_t value;
    uint32_t minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (size_t(end - in) < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((in[i] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (in[i] & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *codePoint = value;
    return length;
}

size_t EncodeUtf8(uint32_t codePoint, unsigned char *out) {
    if (codePoint < 0x80) {
        out[0] = (unsigned char)codePoint;
        return 1;
    }
    if (codePoint < 0x800) {
        out[0] = (unsigned char)(0xC0 | (codePoint >> 6));
        out[1] = (unsigned char)(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000) {
        out[0] = (unsigned char)(0xE0 | (codePoint >> 12));
        out[1] = (unsigned char)(0x80 | ((codePoint >> 6) & 0x3F));
        out[2] = (unsigned char)(0x80 | (codePoint & 0x3F));
        return 3;
    }
    out[0] = (unsigned char)(0xF0 | (codePoint >> 18));
    out[1] = (unsigned char)(0x80 | ((codePoint >> 12) & 0x3F));
    out[2] = (unsigned char)(0x80 | ((codePoint >> 6) & 0x3F));
    out[3] = (unsigned char)(0x80 | (codePoint & 0x3F));
    return 4;
}

} // namespace

CODEPAGE_API int32_t MultiByteToWideChar(uint32_t codePage, uint32_t flags, const char *input,
                                         int32_t inputBytes, char16_t *output,
                                         int32_t outputUnits) {
    if (!KnownCodePage(codePage) || !input || inputBytes == 0 || inputBytes < -1 ||
        outputUnits < 0 || (outputUnits > 0 && !output))
        return Fail(EINVAL);
    size_t length = 0;
    if (inputBytes == -1) {
        while (input[length])
            ++length;
        ++length; // the terminator is converted too
    } else {
        length = size_t(inputBytes);
    }
    const unsigned char *in = reinterpret_cast<const unsigned char *>(input);
    const unsigned char *end = in + length;
    int64_t written = 0;
    while (in < end) {
        uint32_t codePoint;
        size_t used = DecodeUtf8(in, end, &codePoint);
        if (!used) {
            if (flags & kMbErrInvalidChars)
                return Fail(EILSEQ);
            codePoint = kReplacement;
            used = 1;
        }
        in += used;
        int units = codePoint >= 0x10000 ? 2 : 1;
        if (written + units > INT32_MAX)
            return Fail(EOVERFLOW);
        if (outputUnits > 0) {
            if (written + units > outputUnits)
                return Fail(E2BIG);
            if (units == 2) {
                codePoint -= 0x10000;
                output[written] = char16_t(0xD800 | (codePoint >> 10));
                output[written + 1] = char16_t(0xDC00 | (codePoint & 0x3FF));
            } else {
                output[written] = char16_t(codePoint);
            }
        }
        written += units;
    }
    return int32_t(written);
}

CODEPAGE_API int32_t WideCharToMultiByte(uint32_t codePage, uint32_t flags, const char16_t *input,
                                         int32_t inputUnits, char *output, int32_t outputBytes,
                                         const char *defaultChar, int32_t *usedDefaultChar) {
    (void)defaultChar; // UTF-8 represents every character: no default is used
    if (!KnownCodePage(codePage) || !input || inputUnits == 0 || inputUnits < -1 ||
        outputBytes < 0 || (outputBytes > 0 && !output))
        return Fail(EINVAL);
    if (usedDefaultChar)
        *usedDefaultChar = 0;
    size_t length = 0;
    if (inputUnits == -1) {
        while (input[length])
            ++length;
        ++length;
    } else {
        length = size_t(inputUnits);
    }
    int64_t written = 0;
    for (size_t i = 0; i < length; ++i) {
        uint32_t codePoint = input[i];
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF && i + 1 < length &&
            input[i + 1] >= 0xDC00 && input[i + 1] <= 0xDFFF) {
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (input[i + 1] - 0xDC00);
            ++i;
        } else if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
            if (flags & kWcErrInvalidChars)
                return Fail(EILSEQ);
            codePoint = kReplacement;
        }
        unsigned char bytes[4];
        size_t count = EncodeUtf8(codePoint, bytes);
        if (written + int64_t(count) > INT32_MAX)
            return Fail(EOVERFLOW);
        if (outputBytes > 0) {
            if (written + int64_t(count) > outputBytes)
                return Fail(E2BIG);
            for (size_t k = 0; k < count; ++k)
                output[written + k] = char(bytes[k]);
        }
        written += count;
    }
    return int32_t(written);
}
