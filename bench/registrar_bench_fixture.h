/*
 * What the registrar benchmarks lay out alike: the identifiers of expert i
 * and of its binding class, GUID text as the registration database holds it,
 * and a file written whole (a benchmark that cannot lay out its root stops).
 */
#ifndef VEXUTILS_BENCH_REGISTRAR_BENCH_FIXTURE_H
#define VEXUTILS_BENCH_REGISTRAR_BENCH_FIXTURE_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "vexutils/vexdefs.h"

namespace {

GUID Expert(int i) { return GUID{0x10000000u + uint32_t(i), 1, 2, {0, 0, 0, 0, 0, 0, 0, 1}}; }
GUID Class(int i) { return GUID{0x20000000u + uint32_t(i), 1, 2, {0, 0, 0, 0, 0, 0, 0, 2}}; }

std::string Text(const GUID &g) {
    char text[64];
    snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
             g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

void Write(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size())
        abort();
    fclose(f);
}

} // namespace

#endif
