/*
 * Wraps the C heap so that a refused request surfaces as std::bad_alloc; every block comes from
 * malloc or realloc and goes back through free.
 */
#include "zo/kel/Allocation.h"

#include <stdlib.h>

#include <new>

namespace zo {
namespace kel {

void *Allocate(size_t bytes) {
    // malloc(0) may return null, which the test below would take for a failure.
    void *block = malloc(bytes ? bytes : 1);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void *Reallocate(void *block, size_t bytes) {
    if (bytes == 0) {
        free(block);
        return nullptr;
    }
    void *grown = realloc(block, bytes);
    if (!grown)
        throw std::bad_alloc();
    return grown;
}

void Free(void *block) noexcept { free(block); }

} // namespace kel
} // namespace zo
