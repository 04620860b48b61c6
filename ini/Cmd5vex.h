/*
 * Cmd5vex: the MD5 message digest of RFC 1321, computed by the library
 * itself (checksum companions of validated INI files hold it).
 *
 * Use: Init (or construct), Update as often as needed, Final. Final writes
 * the standard 16-byte digest and leaves the object to be initialised
 * again. No allocation takes place; an object may be reused after Init.
 */
#ifndef VEXUTILS_INI_CMD5VEX_H
#define VEXUTILS_INI_CMD5VEX_H

#include <stddef.h>
#include <stdint.h>

class Cmd5vex {
public:
    static constexpr size_t kDigestSize = 16;

    Cmd5vex() { Init(); }

    // Starts a new digest.
    void Init();
    // Adds `size` bytes at `data` (null is allowed when size is 0).
    void Update(const void *data, size_t size);
    // Pads the message, writes the 16-byte digest and wipes the state.
    void Final(uint8_t digest[kDigestSize]);

    // The digest of one block of bytes.
    static void Digest(const void *data, size_t size, uint8_t digest[kDigestSize]);

private:
    // Runs the compression function over `blocks` consecutive 64-byte blocks.
    void Transform(const uint8_t *data, size_t blocks);

    uint32_t m_state[4];
    uint64_t m_length; // bytes seen so far
    uint8_t m_buffer[64];
    size_t m_buffered; // bytes waiting in m_buffer (< 64)
};

#endif
