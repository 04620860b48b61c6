/*
 * The INI engine's memory: the C heap through one replaceable allocator,
 * and the document's arena of large blocks (see IniArena.h).
 */
#include "ini/IniArena.h"

#include <stdlib.h>

namespace ini {

/* ------------------------------------------------------------------ */
/* Heap                                                                */
/* ------------------------------------------------------------------ */

namespace {
Allocator s_allocator = {malloc, realloc, free};
}

void SetAllocator(const Allocator *allocator) {
    s_allocator = allocator ? *allocator : Allocator{malloc, realloc, free};
}
void *Allocate(size_t size) { return s_allocator.allocate(size ? size : 1); }
void *Resize(void *block, size_t size) { return s_allocator.resize(block, size ? size : 1); }
void Release(void *block) {
    if (block)
        s_allocator.release(block);
}

/* ------------------------------------------------------------------ */
/* Arena                                                               */
/* ------------------------------------------------------------------ */

namespace {

struct alignas(16) ArenaBlockHeader {
    IniArenaBlock *next;
};

constexpr size_t kArenaFirstBlock = 4096;
// Blocks double up to this size; the newest block is the one partly used,
// so this bounds what a document holds beyond its items.
constexpr size_t kArenaMaxBlock = 256u << 10;

} // namespace

void *ArenaAllocateFromNewBlock(IniArena &arena, size_t size) {
    size_t blockSize = arena.blockSize ? arena.blockSize : kArenaFirstBlock;
    // Large items get a block of their own; the newest block keeps its space.
    bool alone = size > blockSize / 4;
    size_t bytes = sizeof(ArenaBlockHeader) + (alone ? size : blockSize);
    auto *header = static_cast<ArenaBlockHeader *>(Allocate(bytes));
    if (!header)
        return nullptr;
    char *data = reinterpret_cast<char *>(header + 1);
    if (alone && arena.blocks) {
        // Keep the newest block first so that its free space stays in use.
        auto *newest = reinterpret_cast<ArenaBlockHeader *>(arena.blocks);
        header->next = newest->next;
        newest->next = reinterpret_cast<IniArenaBlock *>(header);
        return data;
    }
    header->next = arena.blocks;
    arena.blocks = reinterpret_cast<IniArenaBlock *>(header);
    if (alone) {
        arena.next = data + size;
        arena.left = 0;
        return data;
    }
    arena.next = data + size;
    arena.left = blockSize - size;
    if (blockSize < kArenaMaxBlock)
        arena.blockSize = blockSize * 2;
    else
        arena.blockSize = blockSize;
    return data;
}

ArenaMove ArenaTrim(IniArena &arena) {
    // Too little to be worth a call into the heap.
    constexpr size_t kTrimAtLeast = 64;
    if (!arena.blocks || arena.left < kTrimAtLeast)
        return ArenaMove{0, 0, 0};
    auto *header = reinterpret_cast<ArenaBlockHeader *>(arena.blocks);
    const size_t used = (size_t)(arena.next - reinterpret_cast<char *>(header + 1));
    const size_t bytes = sizeof(ArenaBlockHeader) + used;
    const uintptr_t from = reinterpret_cast<uintptr_t>(header);
    auto *trimmed = static_cast<ArenaBlockHeader *>(Resize(header, bytes));
    if (!trimmed)
        return ArenaMove{0, 0, 0};
    arena.blocks = reinterpret_cast<IniArenaBlock *>(trimmed);
    arena.next = reinterpret_cast<char *>(trimmed + 1) + used;
    arena.left = 0;
    const uintptr_t to = reinterpret_cast<uintptr_t>(trimmed);
    return ArenaMove{from, to, to == from ? 0 : bytes};
}

void ArenaFree(IniArena &arena) {
    IniArenaBlock *b = arena.blocks;
    while (b) {
        IniArenaBlock *next = reinterpret_cast<ArenaBlockHeader *>(b)->next;
        Release(b);
        b = next;
    }
    arena = IniArena{nullptr, nullptr, 0, 0};
}

} // namespace ini
