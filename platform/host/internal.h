/* Shared between the files of the simulator; not part of its interface. */
#ifndef VEXPLATFORM_HOST_INTERNAL_H
#define VEXPLATFORM_HOST_INTERNAL_H

#include "vexplatform/simulator.h"

#include <errno.h>

#include <new>
#include <system_error>
#include <type_traits>
#include <utility>

struct statx;

/*
 * The directory that the root's name `value` (VEX_TARGET_ROOT) leads to
 * now, from one statx of the name into `sx`; false with errno when it
 * leads to no directory. The file calls follow that directory from then on:
 * a kept descriptor of another one (the root removed or renamed away and
 * made again) is dropped, so the named objects tagged with this identity
 * and the files reached after them belong to one root.
 */
bool plat_root_now(const char *value, struct statx *sx);

// True when an armed fault of `op` fires for the named object `name`.
bool plat_fault_fires_named(plat_op op, const char *name);

/*
 * Runs `body` and gives its result. No C++ exception leaves the layer: its
 * callers are C interfaces. One that `body` throws (an allocation that
 * failed, a host lock refused) gives `failed` with errno set instead:
 * ENOMEM for an allocation, the host's error for a refused lock, EIO for
 * anything else.
 */
template <class F>
std::invoke_result_t<F &> plat_guarded(std::invoke_result_t<F &> failed, F &&body) noexcept {
    try {
        return std::forward<F>(body)();
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
    } catch (const std::system_error &e) {
        errno = e.code().value() > 0 ? e.code().value() : EIO;
    } catch (...) {
        errno = EIO;
    }
    return failed;
}

// The same for a call without a result: an exception only sets errno.
template <class F>
void plat_guarded_void(F &&body) noexcept {
    plat_guarded(0, [&] {
        std::forward<F>(body)();
        return 0;
    });
}

#endif
