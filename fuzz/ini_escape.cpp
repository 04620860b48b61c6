// Fuzzes the value escapes and the number reader.
//
// Input: one control byte, then a value (up to its first zero byte).
// Checked: a value set with escaping reads back decoded as it was set (less
// surrounding spaces), and its stored form holds no control character; any
// stored text decodes without overrunning (never longer than stored) and
// the bounded copy honours its size; IniGetUnsigned agrees with a plain
// reference reading of "[ws][+]digits[ws]".
#include "ini/IniEngine.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

bool Space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// 1 and the number, 0 for empty / blank, -5022 otherwise.
int ReferenceUnsigned(const std::string &s, uint64_t *out) {
    size_t i = 0, n = s.size();
    while (i < n && Space((unsigned char)s[i]))
        ++i;
    if (i == n)
        return 0;
    if (s[i] == '+')
        ++i;
    size_t digits = i;
    uint64_t v = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') {
        v = v * 10 + (uint64_t)(s[i] - '0');
        if (v > 0xFFFFFFFFull)
            return IniResultNotNumber;
        ++i;
    }
    if (i == digits)
        return IniResultNotNumber;
    while (i < n && Space((unsigned char)s[i]))
        ++i;
    if (i != n)
        return IniResultNotNumber;
    *out = v;
    return 1;
}

std::string TrimSpaces(const std::string &s) {
    size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string TrimWhitespace(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && Space((unsigned char)s[b]))
        ++b;
    while (e > b && Space((unsigned char)s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const int quoted = data[0] & 1;
    const size_t bufferSize = data[0] >> 1;
    const std::string value(reinterpret_cast<const char *>(data + 1), strnlen(reinterpret_cast<const char *>(data + 1), size - 1));

    IniStructForwardReferenceTag *doc = IniNew();
    if (!doc)
        return 0;
    if (IniSetString(doc, "S", "escaped", value.c_str(), quoted, 1) != 1)
        abort();
    const char *stored = nullptr, *decoded = nullptr;
    if (IniGetRawString(doc, "S", "escaped", &stored) != 1)
        abort();
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(stored); *p; ++p)
        if (*p < 32 || *p == 127)
            abort();
    if (IniGetString(doc, "S", "escaped", &decoded) != 1 || TrimSpaces(value) != decoded)
        abort();

    if (IniSetString(doc, "S", "raw", value.c_str(), 0, 0) != 1)
        abort();
    if (IniGetString(doc, "S", "raw", &decoded) != 1)
        abort();
    const std::string raw = TrimWhitespace(value);
    if (strlen(decoded) > raw.size())
        abort();
    const std::string decodedCopy = decoded;
    char buffer[130];
    memset(buffer, 0x55, sizeof buffer);
    if (IniGetStringToBuffer(doc, "S", "raw", buffer, bufferSize) != 1)
        abort();
    if (bufferSize == 0) {
        if (buffer[0] != 0x55)
            abort();
    } else {
        size_t n = strlen(buffer);
        if (n >= bufferSize || decodedCopy.compare(0, n, buffer) != 0)
            abort();
        if (n < bufferSize - 1 && n != decodedCopy.size())
            abort();
    }
    if (buffer[bufferSize] != 0x55 && bufferSize < sizeof buffer)
        abort();

    uint64_t expected = 0;
    uint32_t got = 7;
    int want = ReferenceUnsigned(raw, &expected);
    int rc = IniGetUnsigned(doc, "S", "raw", &got);
    if (rc != want || (rc == 1 && got != expected) || (rc != 1 && got != 7))
        abort();
    IniDispose(doc);
    return 0;
}
