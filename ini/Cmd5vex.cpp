/*
 * Computes MD5 over a byte stream that may arrive in pieces of any size. Update counts the bytes,
 * tops up a partly filled 64-byte buffer and sends whole blocks to Transform, which folds them
 * into four 32-bit state words. Final pads what is left, runs the last one or two blocks and
 * writes the state out as the digest. Between calls the buffer holds fewer than 64 bytes, and both
 * Update and Final rely on that. Objects share no state, but one object has no locking of its own.
 */
#include "ini/Cmd5vex.h"

#include <string.h>

namespace {

// Little-endian 32-bit word at p, whatever the host's byte order.
inline uint32_t LoadLE32(const uint8_t *p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Copying through memcpy lets p have any alignment, which matters because Update passes the
    // caller's memory straight to Transform.
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
#else
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
#endif
}

inline void StoreLE32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// n must stay within 1 to 31, since a shift by 0 would make the right shift 32, which is undefined
// for a 32-bit value. The steps below use 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

} // namespace

// The four round functions of RFC 1321, in forms that need fewer
// dependent operations: F as a select, G split into two additions that do
// not overlap in their bits (so they can be added separately), I as given.
#define MD5_F(x, y, z) ((((y) ^ (z)) & (x)) ^ (z))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// The step macros expand to several statements, so they must not be the unbraced body of an if or
// a loop. Their first argument is assigned to and must be a plain variable; sums wrap modulo 2^32,
// as the algorithm needs.
#define MD5_STEP_F(a, b, c, d, k, s, t)                                                            \
    a += MD5_F(b, c, d) + (k) + (uint32_t)(t);                                                    \
    a = Rotl(a, s) + (b)
#define MD5_STEP_G(a, b, c, d, k, s, t)                                                            \
    a += (k) + (uint32_t)(t) + ((c) & ~(d));                                                      \
    a += (b) & (d);                                                                                \
    a = Rotl(a, s) + (b)
#define MD5_STEP_H(a, b, c, d, k, s, t)                                                            \
    a += MD5_H(b, c, d) + (k) + (uint32_t)(t);                                                    \
    a = Rotl(a, s) + (b)
#define MD5_STEP_I(a, b, c, d, k, s, t)                                                            \
    a += MD5_I(b, c, d) + (k) + (uint32_t)(t);                                                    \
    a = Rotl(a, s) + (b)

void Cmd5vex::Init() {
    m_state[0] = 0x67452301u;
    m_state[1] = 0xefcdab89u;
    m_state[2] = 0x98badcfeu;
    m_state[3] = 0x10325476u;
    m_length = 0;
    m_buffered = 0;
}

// Reads blocks * 64 bytes at p; with blocks 0 the state stays as it was. The state lives in locals
// during the loop and is stored back once at the end.
void Cmd5vex::Transform(const uint8_t *p, size_t blocks) {
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    for (; blocks != 0; --blocks, p += 64) {
        const uint32_t x0 = LoadLE32(p), x1 = LoadLE32(p + 4), x2 = LoadLE32(p + 8),
                       x3 = LoadLE32(p + 12), x4 = LoadLE32(p + 16), x5 = LoadLE32(p + 20),
                       x6 = LoadLE32(p + 24), x7 = LoadLE32(p + 28), x8 = LoadLE32(p + 32),
                       x9 = LoadLE32(p + 36), x10 = LoadLE32(p + 40), x11 = LoadLE32(p + 44),
                       x12 = LoadLE32(p + 48), x13 = LoadLE32(p + 52), x14 = LoadLE32(p + 56),
                       x15 = LoadLE32(p + 60);
        // The state before the block is kept because it is added back after the 64 steps.
        const uint32_t aa = a, bb = b, cc = c, dd = d;

        // Each step changes just its first argument, so the variables rotate by one place per step
        // and are back in order after four. Steps depend on earlier results and cannot be
        // reordered.
        MD5_STEP_F(a, b, c, d, x0, 7, 0xd76aa478);
        MD5_STEP_F(d, a, b, c, x1, 12, 0xe8c7b756);
        MD5_STEP_F(c, d, a, b, x2, 17, 0x242070db);
        MD5_STEP_F(b, c, d, a, x3, 22, 0xc1bdceee);
        MD5_STEP_F(a, b, c, d, x4, 7, 0xf57c0faf);
        MD5_STEP_F(d, a, b, c, x5, 12, 0x4787c62a);
        MD5_STEP_F(c, d, a, b, x6, 17, 0xa8304613);
        MD5_STEP_F(b, c, d, a, x7, 22, 0xfd469501);
        MD5_STEP_F(a, b, c, d, x8, 7, 0x698098d8);
        MD5_STEP_F(d, a, b, c, x9, 12, 0x8b44f7af);
        MD5_STEP_F(c, d, a, b, x10, 17, 0xffff5bb1);
        MD5_STEP_F(b, c, d, a, x11, 22, 0x895cd7be);
        MD5_STEP_F(a, b, c, d, x12, 7, 0x6b901122);
        MD5_STEP_F(d, a, b, c, x13, 12, 0xfd987193);
        MD5_STEP_F(c, d, a, b, x14, 17, 0xa679438e);
        MD5_STEP_F(b, c, d, a, x15, 22, 0x49b40821);

        // Message words are taken five apart from x1, modulo 16: 1, 6, 11, then 16 becomes 0.
        MD5_STEP_G(a, b, c, d, x1, 5, 0xf61e2562);
        MD5_STEP_G(d, a, b, c, x6, 9, 0xc040b340);
        MD5_STEP_G(c, d, a, b, x11, 14, 0x265e5a51);
        MD5_STEP_G(b, c, d, a, x0, 20, 0xe9b6c7aa);
        MD5_STEP_G(a, b, c, d, x5, 5, 0xd62f105d);
        MD5_STEP_G(d, a, b, c, x10, 9, 0x02441453);
        MD5_STEP_G(c, d, a, b, x15, 14, 0xd8a1e681);
        MD5_STEP_G(b, c, d, a, x4, 20, 0xe7d3fbc8);
        MD5_STEP_G(a, b, c, d, x9, 5, 0x21e1cde6);
        MD5_STEP_G(d, a, b, c, x14, 9, 0xc33707d6);
        MD5_STEP_G(c, d, a, b, x3, 14, 0xf4d50d87);
        MD5_STEP_G(b, c, d, a, x8, 20, 0x455a14ed);
        MD5_STEP_G(a, b, c, d, x13, 5, 0xa9e3e905);
        MD5_STEP_G(d, a, b, c, x2, 9, 0xfcefa3f8);
        MD5_STEP_G(c, d, a, b, x7, 14, 0x676f02d9);
        MD5_STEP_G(b, c, d, a, x12, 20, 0x8d2a4c8a);

        // Here the words are three apart from x5: 5, 8, 11, 14, then 17 becomes 1.
        MD5_STEP_H(a, b, c, d, x5, 4, 0xfffa3942);
        MD5_STEP_H(d, a, b, c, x8, 11, 0x8771f681);
        MD5_STEP_H(c, d, a, b, x11, 16, 0x6d9d6122);
        MD5_STEP_H(b, c, d, a, x14, 23, 0xfde5380c);
        MD5_STEP_H(a, b, c, d, x1, 4, 0xa4beea44);
        MD5_STEP_H(d, a, b, c, x4, 11, 0x4bdecfa9);
        MD5_STEP_H(c, d, a, b, x7, 16, 0xf6bb4b60);
        MD5_STEP_H(b, c, d, a, x10, 23, 0xbebfbc70);
        MD5_STEP_H(a, b, c, d, x13, 4, 0x289b7ec6);
        MD5_STEP_H(d, a, b, c, x0, 11, 0xeaa127fa);
        MD5_STEP_H(c, d, a, b, x3, 16, 0xd4ef3085);
        MD5_STEP_H(b, c, d, a, x6, 23, 0x04881d05);
        MD5_STEP_H(a, b, c, d, x9, 4, 0xd9d4d039);
        MD5_STEP_H(d, a, b, c, x12, 11, 0xe6db99e5);
        MD5_STEP_H(c, d, a, b, x15, 16, 0x1fa27cf8);
        MD5_STEP_H(b, c, d, a, x2, 23, 0xc4ac5665);

        // Here the words are seven apart from x0: 0, 7, 14, then 21 becomes 5.
        MD5_STEP_I(a, b, c, d, x0, 6, 0xf4292244);
        MD5_STEP_I(d, a, b, c, x7, 10, 0x432aff97);
        MD5_STEP_I(c, d, a, b, x14, 15, 0xab9423a7);
        MD5_STEP_I(b, c, d, a, x5, 21, 0xfc93a039);
        MD5_STEP_I(a, b, c, d, x12, 6, 0x655b59c3);
        MD5_STEP_I(d, a, b, c, x3, 10, 0x8f0ccc92);
        MD5_STEP_I(c, d, a, b, x10, 15, 0xffeff47d);
        MD5_STEP_I(b, c, d, a, x1, 21, 0x85845dd1);
        MD5_STEP_I(a, b, c, d, x8, 6, 0x6fa87e4f);
        MD5_STEP_I(d, a, b, c, x15, 10, 0xfe2ce6e0);
        MD5_STEP_I(c, d, a, b, x6, 15, 0xa3014314);
        MD5_STEP_I(b, c, d, a, x13, 21, 0x4e0811a1);
        MD5_STEP_I(a, b, c, d, x4, 6, 0xf7537e82);
        MD5_STEP_I(d, a, b, c, x11, 10, 0xbd3af235);
        MD5_STEP_I(c, d, a, b, x2, 15, 0x2ad7d2bb);
        MD5_STEP_I(b, c, d, a, x9, 21, 0xeb86d391);

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    m_state[0] = a;
    m_state[1] = b;
    m_state[2] = c;
    m_state[3] = d;
}

// With 60 bytes waiting and 100 arriving, 4 complete the buffer, 64 are hashed in place and 32 are
// kept for later.
void Cmd5vex::Update(const void *data, size_t size) {
    // Returning here keeps a null pointer with size 0 away from memcpy and pointer arithmetic.
    if (size == 0)
        return;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    m_length += size;
    if (m_buffered != 0) {
        size_t take = 64 - m_buffered;
        if (take > size)
            take = size;
        memcpy(m_buffer + m_buffered, p, take);
        m_buffered += take;
        p += take;
        size -= take;
        // Still short of a block means the input is used up, so nothing remains to be handled
        // below.
        if (m_buffered < 64)
            return;
        Transform(m_buffer, 1);
        m_buffered = 0;
    }
    // Whole blocks straight from the caller's memory, no copying.
    if (size >= 64) {
        size_t blocks = size / 64;
        Transform(p, blocks);
        p += blocks * 64;
        size -= blocks * 64;
    }
    if (size != 0) {
        memcpy(m_buffer, p, size);
        m_buffered = size;
    }
}

void Cmd5vex::Final(uint8_t digest[kDigestSize]) {
    // The padding goes straight into the buffer and is not counted in m_length. The bit count
    // wraps modulo 2^64.
    const uint64_t bits = m_length * 8;
    // Padding: one 0x80 byte, zeros up to 56 bytes modulo 64, then the
    // message length in bits as a 64-bit little-endian number.
    m_buffer[m_buffered++] = 0x80;
    // The length needs the last 8 bytes of a block. A 55-byte tail becomes 56 with the 0x80 and
    // fits in one block; a 56-byte tail becomes 57, so this block is filled with zeros and a
    // second one carries the length.
    if (m_buffered > 56) {
        memset(m_buffer + m_buffered, 0, 64 - m_buffered);
        Transform(m_buffer, 1);
        m_buffered = 0;
    }
    memset(m_buffer + m_buffered, 0, 56 - m_buffered);
    StoreLE32(m_buffer + 56, (uint32_t)bits);
    StoreLE32(m_buffer + 60, (uint32_t)(bits >> 32));
    Transform(m_buffer, 1);
    for (int i = 0; i < 4; ++i)
        StoreLE32(digest + 4 * i, m_state[i]);
    // Nothing of the message stays behind in the object.
    memset(m_buffer, 0, sizeof m_buffer);
    // This must follow the digest loop, as it overwrites the state words. It also leaves the
    // object ready for a new message without a separate Init.
    Init();
}

void Cmd5vex::Digest(const void *data, size_t size, uint8_t digest[kDigestSize]) {
    Cmd5vex md5;
    md5.Update(data, size);
    md5.Final(digest);
}
