/*
 * Routes single and array new and delete of DLLAlloced classes through Allocate and Free, keeping
 * both ends on one allocator.
 */
#include "zo/kel/osdep/RefCounted.h"

#include "zo/kel/Allocation.h"

namespace zo {
namespace kel {

void *DLLAlloced::operator new(size_t size) { return Allocate(size); }
void DLLAlloced::operator delete(void *block) noexcept { Free(block); }
void *DLLAlloced::operator new[](size_t size) { return Allocate(size); }
void DLLAlloced::operator delete[](void *block) noexcept { Free(block); }

} // namespace kel
} // namespace zo
