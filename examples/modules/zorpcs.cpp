/*
 * zorpcs.out: the module that gives the controller new GUIDs.
 *
 * UuidCreate fills a GUID with a random version-4 identifier (RFC 4122)
 * drawn from the host's random source. It returns 0 on success and a
 * non-zero status when the GUID pointer is null or the random source
 * cannot be read.
 */
#include <errno.h>
#include <string.h>
#include <sys/random.h>

#include "vexutils/vexdefs.h"

namespace {

constexpr int32_t kStatusOk = 0;
constexpr int32_t kStatusInvalidArgument = 87;   // the RPC layer's "invalid argument"
constexpr int32_t kStatusNoRandomSource = 1775;  // the RPC layer's "UUID not created"

bool FillRandom(uint8_t *bytes, size_t count) {
    size_t filled = 0;
    while (filled < count) {
        ssize_t n = getrandom(bytes + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        filled += (size_t)n;
    }
    return true;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int32_t UuidCreate(GUID *uuid) {
    if (!uuid)
        return kStatusInvalidArgument;
    uint8_t bytes[16];
    if (!FillRandom(bytes, sizeof bytes))
        return kStatusNoRandomSource;
    GUID g;
    g.Data1 = ((uint32_t)bytes[0] << 24) | ((uint32_t)bytes[1] << 16) | ((uint32_t)bytes[2] << 8) | bytes[3];
    g.Data2 = (uint16_t)((bytes[4] << 8) | bytes[5]);
    // Version 4 in the top four bits of Data3.
    g.Data3 = (uint16_t)((((bytes[6] & 0x0F) | 0x40) << 8) | bytes[7]);
    memcpy(g.Data4, bytes + 8, sizeof g.Data4);
    // Variant 10xx in the top bits of Data4[0].
    g.Data4[0] = (uint8_t)((g.Data4[0] & 0x3F) | 0x80);
    *uuid = g;
    return kStatusOk;
}
