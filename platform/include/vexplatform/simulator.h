/*
 * Controls of the simulated target, for tests, tools and benchmarks only.
 * The library itself never includes this header.
 */
#ifndef VEXPLATFORM_SIMULATOR_H
#define VEXPLATFORM_SIMULATOR_H

#include "vexplatform/target.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Fault injection                                                     */
/* ------------------------------------------------------------------ */

/* The file-system operations a fault can be injected into. */
typedef enum plat_op {
    PLAT_OP_OPEN = 0, /* plat_open, plat_fopen */
    PLAT_OP_READ,     /* plat_read, plat_fread */
    PLAT_OP_WRITE,    /* plat_write, plat_fwrite, plat_fputs, plat_[v]fprintf */
    PLAT_OP_FLUSH,    /* plat_fflush, and the flush inside plat_fclose / plat_fsync_file */
    PLAT_OP_SYNC,     /* plat_fsync, plat_fsync_file, plat_fsync_dir */
    PLAT_OP_CLOSE,    /* plat_close, plat_fclose */
    PLAT_OP_MOVE,     /* plat_rename, plat_ioctl(FIOMOVE) */
    PLAT_OP_UNLINK,   /* plat_unlink, plat_remove */
    PLAT_OP_MKDIR,    /* plat_mkdir */
    PLAT_OP_RMDIR,    /* plat_rmdir */
    PLAT_OP_STAT,     /* plat_stat */
    PLAT_OP_OPENDIR,  /* plat_opendir */
    PLAT_OP_COPY,     /* copy */
    PLAT_OP_FREESPACE,/* plat_ioctl(FIONFREE64) */
    PLAT_OP_SEM,      /* plat_sem_open */
    PLAT_OP_LOCK,     /* plat_lock_open */
    PLAT_OP_LINK,     /* plat_link */
    PLAT_OP_COUNT
} plat_op;

/*
 * Makes calls of `op` fail with errno `err`: the first `skip` matching calls
 * succeed, the next `count` fail (count < 0: every one after that fails).
 * When `pathPart` is not null, only calls whose target path (or, for calls
 * on an open file, the path it was opened with) contains it are counted.
 * A failed call does nothing and returns the call's error value. Faults of
 * several operations can be armed at once; arming one operation again
 * replaces its fault.
 */
VXPLAT_API void plat_fault_inject(plat_op op, int skip, int count, int err, const char *pathPart);
/* Disarms every fault. */
VXPLAT_API void plat_fault_clear(void);
/* How many calls of `op` the armed fault has failed so far. */
VXPLAT_API int plat_fault_fired(plat_op op);

/*
 * Crash tests: the `calls`-th file-system call of this process from now on
 * (any operation of the table above, counted from 1) kills the process with
 * SIGKILL before it does anything, as a power cut between two steps would.
 * 0 disarms. plat_calls_counted() tells how many calls were counted since
 * arming, so a test can step the kill through every call of an operation.
 */
VXPLAT_API void plat_kill_at_call(int calls);
VXPLAT_API int plat_calls_counted(void);

/* ------------------------------------------------------------------ */
/* Confinement of paths to the target root                             */
/* ------------------------------------------------------------------ */

/*
 * Paths are resolved inside the target root by openat2(RESOLVE_IN_ROOT)
 * where the kernel has it. Where it refuses the call (ENOSYS before Linux
 * 5.6, EPERM under a seccomp profile older than it) the target layer walks
 * each path itself, one component at a time without following a link,
 * with the same results: links are resolved inside the root, ".." never
 * climbs above it, more than 40 links give ELOOP. The choice is made once
 * per process, at the first call that resolves a path below a root, and a
 * refusal is traced as one line on standard error.
 *
 * The test switch: with VEX_PLAT_NO_OPENAT2 set (to anything but "" or
 * "0") when the choice is made, openat2 counts as refused with ENOSYS, so
 * that the walk is what the process uses (without the trace line).
 */

/* 0 when openat2 confines paths; otherwise the error (ENOSYS, EPERM, ...)
 * that made the target layer walk them itself. Makes the choice if it is
 * not made yet. */
VXPLAT_API int plat_path_walk_reason(void);
/* Forgets the choice: the next call makes it again (reading the switch
 * again). For tests that try both ways in one process. */
VXPLAT_API void plat_choose_confinement_again(void);

/* ------------------------------------------------------------------ */
/* Free disk space                                                     */
/* ------------------------------------------------------------------ */

/* Makes FIONFREE64 report `bytes` (a value < 0 restores the real figure). */
VXPLAT_API void plat_set_free_space(int64_t bytes);

/* ------------------------------------------------------------------ */
/* Real-time log                                                       */
/* ------------------------------------------------------------------ */

typedef struct plat_rtlog_entry {
    int facility;
    int32_t code;
    int flags;
    char message[256];
    char detail[512];
} plat_rtlog_entry;

/* Number of entries written so far in this process. */
VXPLAT_API int plat_rtlog_count(void);
/* Copies entry `index` (0 = oldest); 0 on success, -1 if there is none. */
VXPLAT_API int plat_rtlog_get(int index, plat_rtlog_entry *entry);
VXPLAT_API void plat_rtlog_clear(void);

/* ------------------------------------------------------------------ */
/* Named objects of the current target root                            */
/* ------------------------------------------------------------------ */

/*
 * The named objects of a root belong to the root as a directory, not to the
 * text of its path: every path that leads to it (a link, a bind mount, a
 * container's view) shares them, and a root made again under an old name
 * gets new ones. Semaphores keep their count until they are removed, as on
 * the target. A lock's file exists only while the lock is held or wanted:
 * releasing it, or the normal end of its holder, removes it; a holder that
 * is killed leaves it for the next holder of that name to take over.
 */

/*
 * Removes the current target root's named semaphores and every file lock of
 * the root that nobody holds (a lock still held by a live holder, in this
 * process or another, is left to it: removing it would let a second holder
 * in). Tests call it when they discard a target root. Handles open on a
 * removed semaphore keep working on it, but later opens make a new one.
 */
VXPLAT_API void plat_remove_named_objects(void);
/*
 * How many named objects of the current target root are on the host, not
 * counting the locks this process holds (their files go when it releases
 * them or ends); -1 with errno when that cannot be told. 0 after
 * plat_remove_named_objects means the root leaves nothing behind.
 */
VXPLAT_API int plat_named_objects_left(void);
/*
 * Removes the lock file of every root (current or not, existing or gone)
 * that nobody holds: what holders that were killed left. As safe as a
 * release: a file is removed only while it is locked here and still the
 * file of its name. Returns how many were removed (-1 with errno when the
 * lock directory cannot be read).
 */
VXPLAT_API int plat_remove_unheld_lock_files(void);

#ifdef __cplusplus
}
#endif

#endif
