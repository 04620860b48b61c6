/*
 * The foundation's heap functions. Strings and vectors take their storage
 * from here; a heap that refuses throws std::bad_alloc instead of handing
 * back null, so no caller has to test the result.
 */
#ifndef ZO_KEL_ALLOCATION_H
#define ZO_KEL_ALLOCATION_H

#include <stddef.h>

namespace zo {
namespace kel {

// A block of `bytes` bytes (at least one); throws std::bad_alloc.
void *Allocate(size_t bytes);
// Resizes `block` (null allocates). A size of 0 frees the block and returns
// null. Throws std::bad_alloc when a non-zero size cannot be had; the old
// block is then left as it was.
void *Reallocate(void *block, size_t bytes);
// Frees a block of Allocate or Reallocate; null does nothing.
void Free(void *block) noexcept;

} // namespace kel
} // namespace zo

#endif
