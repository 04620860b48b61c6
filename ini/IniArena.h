/*
 * Inside the INI engine: the document's arena. Sections and entries read
 * from text, and the exactly sized arrays and indexes of finished sections,
 * are cut from a list of large blocks that is freed as a whole when the
 * document is read again or disposed (see IniModel.h). Allocation is a
 * pointer bump; only a full block leaves this header. Included by the
 * engine's own files only.
 */
#ifndef VEXUTILS_INI_INIARENA_H
#define VEXUTILS_INI_INIARENA_H

#include "ini/IniModel.h"

namespace ini {

constexpr size_t kArenaAlign = alignof(IniEntry) > alignof(IniSection) ? alignof(IniEntry) : alignof(IniSection);

// Takes `size` bytes (already aligned) from a new block; null when out of memory.
void *ArenaAllocateFromNewBlock(IniArena &arena, size_t size);

// `size` bytes aligned for sections and entries; null when out of memory.
inline void *ArenaAllocate(IniArena &arena, size_t size) {
    if (size > SIZE_MAX / 2)
        return nullptr;
    size = (size + kArenaAlign - 1) & ~(kArenaAlign - 1);
    if (size <= arena.left) {
        void *p = arena.next;
        arena.next += size;
        arena.left -= size;
        return p;
    }
    return ArenaAllocateFromNewBlock(arena, size);
}

// The same, starting a cache line.
inline void *ArenaAllocateLine(IniArena &arena, size_t size) {
    constexpr uintptr_t kLine = 64;
    uintptr_t at = reinterpret_cast<uintptr_t>(arena.next);
    size_t skip = (size_t)((kLine - (at & (kLine - 1))) & (kLine - 1));
    if (arena.next && skip + size <= arena.left) {
        arena.next += skip;
        arena.left -= skip;
    }
    return ArenaAllocate(arena, size);
}

// Where the newest block went when ArenaTrim moved it: every address in
// [from, from + size) now lies at the same offset from `to`. size 0:
// nothing moved.
struct ArenaMove {
    uintptr_t from, to;
    size_t size;
};

// Gives the newest block's free space back to the heap, once the arena is
// full: the next allocation starts a new block. The allocator may move the
// block while it shrinks it; the caller then re-points whatever points into
// it (see ArenaMove). Nothing changes when the allocator fails.
ArenaMove ArenaTrim(IniArena &arena);

// Frees every block; the arena is empty again.
void ArenaFree(IniArena &arena);

} // namespace ini

#endif
