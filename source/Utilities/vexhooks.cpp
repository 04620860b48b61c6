#include "source/Utilities/vexhooks.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "vexplatform/target.h"

namespace vex {

HookState &hookState() {
    static HookState state;
    return state;
}

namespace {
uint32_t s_entryNum = 0;
uint32_t s_chunkSize = 1; // in units of 4096 bytes
bool s_increaseChunkSize = true;

// Blocks taken by exhaustMemory are never given back; keeping the pointers
// here stops the compiler from dropping the allocations and leak checkers
// from reporting them.
struct Hoard {
    void **blocks = nullptr;
    size_t count = 0, capacity = 0;
    void keep(void *p) {
        if (count == capacity) {
            size_t grown = capacity ? capacity * 2 : 1024;
            void **b = static_cast<void **>(realloc(blocks, grown * sizeof(void *)));
            if (!b)
                return; // the block stays allocated, only unremembered
            blocks = b;
            capacity = grown;
        }
        blocks[count++] = p;
    }
};
// Made on first use (a function-local static), whichever thread exhausts
// memory first.
Hoard &TheHoard() {
    static Hoard hoard;
    return hoard;
}
} // namespace

void exhaustMemory() {
    Hoard &hoard = TheHoard();
    ++s_entryNum;
    uint32_t count = 0;
    bool done = false;
    uint32_t limit = 10;
    if (s_entryNum > 1 && !s_increaseChunkSize)
        limit = 1000;
    while (!done) {
        char *block = nullptr;
        try {
            block = new char[(size_t)s_chunkSize * 4096];
        } catch (const std::bad_alloc &) {
            s_increaseChunkSize = false;
            if (s_chunkSize > 1)
                s_chunkSize /= 2;
            else
                done = true;
            continue;
        }
        // Touch the pages so an overcommitting host really hands them out.
        memset(block, 0xA5, (size_t)s_chunkSize * 4096);
        hoard.keep(block);
        if (count > limit && !s_increaseChunkSize)
            done = true;
        ++count;
        if (s_chunkSize <= 0x20000 && !s_increaseChunkSize && limit > 40) {
            limit -= 40;
            continue;
        }
        if (s_increaseChunkSize && (uint64_t)s_chunkSize * 1024 <= 100000000ULL)
            s_chunkSize *= 2;
    }
}

} // namespace vex

extern "C" VEXUTILS_API int vexTestHook(const char *name) {
    const vex::HookState &state = vex::hookState();
    const char *n = name ? name : "";
    size_t len = strlen(n);
    if (state.currentHookName.size() != len || memcmp(state.currentHookName.data(), n, len) != 0)
        return 0;
    if (state.causeHang) {
        taskDelay(state.hangTimeInMSecs);
        return 1;
    }
    if (state.causeCrash)
        exit(0);
    if (state.simulateMemoryAllocationFailure)
        return 1;
    if (state.simulateMemoryAllocationFailureAndThrow)
        throw std::bad_alloc();
    if (state.causeMemoryAllocationFailure) {
        vex::exhaustMemory();
        return 1;
    }
    return 1;
}
