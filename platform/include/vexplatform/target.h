/*
 * The target: the operating-system interfaces that vexutils uses.
 *
 * This header is "the controller". It declares what the real-time kernel,
 * its file system and its system log give a module, under the kernel's own
 * names where the library calls them by name (semMCreate, taskDelay,
 * symFindByName, copy, RtLog_listLog, ...), and as plat_* wrappers for the
 * C library and POSIX calls that touch the file system or named objects.
 *
 * The library never calls the host's file system or named-object API itself:
 * every fopen/open/stat/opendir/mkdir/rename/unlink/fsync/sem_open goes
 * through a plat_* function here. Those functions map target paths onto the
 * target root ($VEX_TARGET_ROOT + path), resolving symbolic links inside
 * the target so that no call reaches outside the root, keep named objects of one target
 * apart from those of another, and are the place where tests inject faults
 * (see simulator.h).
 *
 * How Linux pretends to be the controller is in platform/host/; what it does
 * not reproduce is written at the top of platform/host/kernel.cpp.
 */
#ifndef VEXPLATFORM_TARGET_H
#define VEXPLATFORM_TARGET_H

#include <dirent.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

#define VXPLAT_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Kernel basics                                                       */
/* ------------------------------------------------------------------ */

typedef int STATUS;
#ifndef OK
#define OK 0
#endif
#ifndef ERROR
#define ERROR (-1)
#endif
#define WAIT_FOREVER (-1)
#define NO_WAIT 0

/* Mutual-exclusion semaphores: recursive for the holding task. */
typedef struct vx_semaphore *SEM_ID;
#define SEM_Q_FIFO 0x0
#define SEM_Q_PRIORITY 0x1
#define SEM_DELETE_SAFE 0x4
#define SEM_INVERSION_SAFE 0x8

VXPLAT_API SEM_ID semMCreate(int options);
/* timeout in system clock ticks, WAIT_FOREVER or NO_WAIT */
VXPLAT_API STATUS semTake(SEM_ID sem, int timeout);
VXPLAT_API STATUS semGive(SEM_ID sem);
VXPLAT_API STATUS semDelete(SEM_ID sem);

/* Tasks: every host thread is a task. */
VXPLAT_API int taskIdSelf(void);
/* Suspends the calling task for that many system clock ticks. */
VXPLAT_API STATUS taskDelay(int ticks);
/* Ticks per second of the system clock (60 unless changed). */
VXPLAT_API int sysClkRateGet(void);
VXPLAT_API STATUS sysClkRateSet(int ticksPerSecond);

/* ------------------------------------------------------------------ */
/* Module list and system symbol table                                 */
/* ------------------------------------------------------------------ */

typedef unsigned char SYM_TYPE;
#define SYM_UNDF 0x0
#define SYM_GLOBAL 0x1
#define SYM_ABS 0x2
#define SYM_TEXT 0x4
#define SYM_DATA 0x8
#define SYM_BSS 0x10

typedef struct vx_symtab *SYMTAB_ID;
/* The one system symbol table of this process. */
VXPLAT_API extern SYMTAB_ID sysSymTbl;

/*
 * Looks a name up: first the symbols added with symAdd (newest first), then
 * the symbols exported by every module loaded in the process. On success
 * stores the value and type and returns OK; otherwise returns ERROR.
 */
VXPLAT_API STATUS symFindByName(SYMTAB_ID table, const char *name, char **pValue, SYM_TYPE *pType);
VXPLAT_API STATUS symAdd(SYMTAB_ID table, const char *name, char *value, SYM_TYPE type,
                         unsigned short group);
VXPLAT_API STATUS symRemove(SYMTAB_ID table, const char *name, SYM_TYPE type);

typedef struct vx_module {
    char name[256];       /* file name of the module, no directory */
    unsigned short group; /* group number of its symbols */
} MODULE;
typedef MODULE *MODULE_ID;

/* Finds a loaded module by its file name (with or without directory). */
VXPLAT_API MODULE_ID moduleFindByName(const char *name);

/*
 * The loader functions. On the target they belong to another module and are
 * found by name in the symbol table ("VxLoadLibraryFromPath",
 * "VxFreeLibrary"); the simulator registers them there at start. The path is
 * a target path. The result is the module handle, or null.
 */
typedef void *(*VxLoadLibraryFromPathFn)(const char *path, int flags);
typedef int (*VxFreeLibraryFn)(void *handle, int flags);

/* ------------------------------------------------------------------ */
/* Real-time system log                                                */
/* ------------------------------------------------------------------ */

/* Writes one entry to the real-time system log. */
VXPLAT_API int RtLog_listLog(int facility, int32_t code, int flags, const char *message,
                             const char *detail);

/* ------------------------------------------------------------------ */
/* File system                                                         */
/* ------------------------------------------------------------------ */

/* The file system's requests through ioctl. */
#define FIOMOVE 47    /* arg: target path (const char *): move the open file there */
#define FIONFREE64 51 /* arg: pointer to a 64-bit count of free bytes */

/* Copies file `in` to file `out` (target paths). OK or ERROR with errno. */
VXPLAT_API STATUS copy(const char *in, const char *out);

/*
 * Maps a target path onto the host: an absolute path P becomes
 * $VEX_TARGET_ROOT + P (read at every call), with "." and ".." resolved
 * inside the target ("/.." is "/"), so it never leaves the root; a device
 * path "dev:rest" becomes $VEX_TARGET_ROOT/dev:rest the same way, and a
 * relative path is taken from the target's current directory, its root "/".
 * While VEX_TARGET_ROOT is unset or empty, every path is used as it is. Writes at most
 * `size` bytes including the terminator; returns the length of the full
 * host path, or -1 (errno ENAMETOOLONG) if it did not fit.
 */
VXPLAT_API int plat_host_path(const char *path, char *buf, size_t size);
/*
 * The host path of an existing file as the confined calls below reach it:
 * symbolic links inside the target resolved inside the target root, never
 * out of it. For host interfaces that take a path (the loader). Same
 * results as plat_host_path; -1 with errno when the file cannot be reached.
 */
VXPLAT_API int plat_resolved_host_path(const char *path, char *buf, size_t size);

VXPLAT_API int plat_open(const char *path, int flags, ...);
VXPLAT_API int plat_close(int fd);
VXPLAT_API ssize_t plat_read(int fd, void *buf, size_t n);
VXPLAT_API ssize_t plat_write(int fd, const void *buf, size_t n);
VXPLAT_API int plat_fsync(int fd);
VXPLAT_API int plat_ioctl(int fd, int request, intptr_t arg);

VXPLAT_API FILE *plat_fopen(const char *path, const char *mode);
VXPLAT_API int plat_fclose(FILE *f);
VXPLAT_API size_t plat_fread(void *buf, size_t size, size_t count, FILE *f);
VXPLAT_API size_t plat_fwrite(const void *buf, size_t size, size_t count, FILE *f);
VXPLAT_API int plat_fputs(const char *s, FILE *f);
VXPLAT_API int plat_fprintf(FILE *f, const char *format, ...) __attribute__((format(printf, 2, 3)));
VXPLAT_API int plat_vfprintf(FILE *f, const char *format, va_list args);
VXPLAT_API int plat_fflush(FILE *f);
/* Flushes the stream and syncs its file to the device. */
VXPLAT_API int plat_fsync_file(FILE *f);
/* Syncs a directory, so that a rename or a new name in it is durable. */
VXPLAT_API int plat_fsync_dir(const char *path);

VXPLAT_API int plat_stat(const char *path, struct stat *st);
VXPLAT_API int plat_mkdir(const char *path, mode_t mode);
VXPLAT_API int plat_rmdir(const char *path);
VXPLAT_API int plat_unlink(const char *path);
VXPLAT_API int plat_remove(const char *path);
VXPLAT_API int plat_rename(const char *from, const char *to);
/* Gives the file `from` a second name `to` (a hard link); fails with errno
 * (EEXIST when `to` exists, EPERM/EXDEV/ENOTSUP where links are not had). */
VXPLAT_API int plat_link(const char *from, const char *to);
VXPLAT_API DIR *plat_opendir(const char *path);
VXPLAT_API struct dirent *plat_readdir(DIR *dir);
VXPLAT_API int plat_closedir(DIR *dir);
/* plat_stat of `path`, an entry of the directory `dir` (from plat_opendir
 * of the path's directory): the path's last component is looked up from the
 * directory's descriptor, one call instead of a walk from the root; a
 * symbolic link is followed inside the root exactly as plat_stat follows
 * it. Faults of PLAT_OP_STAT apply as to plat_stat. */
VXPLAT_API int plat_stat_entry(DIR *dir, const char *path, struct stat *st);

/* ------------------------------------------------------------------ */
/* Named objects                                                       */
/* ------------------------------------------------------------------ */

/*
 * Named semaphores. `name` is the system-wide name the caller uses; the
 * simulator keeps the names of one target root apart from another's. The
 * object is created so that every later process of the same user can open
 * it, whatever `mode` says (the target ignores the mode).
 */
VXPLAT_API sem_t *plat_sem_open(const char *name, int oflag, unsigned mode, unsigned value);
VXPLAT_API int plat_sem_close(sem_t *sem);
VXPLAT_API int plat_sem_post(sem_t *sem);
VXPLAT_API int plat_sem_wait(sem_t *sem);
VXPLAT_API int plat_sem_trywait(sem_t *sem);
VXPLAT_API int plat_sem_getvalue(sem_t *sem, int *value);
VXPLAT_API int plat_sem_unlink(const char *name);

/*
 * Named file locks: exclusive locks that the system releases when the
 * holding process dies. Two handles exclude each other whether they are
 * held by two processes or two threads of one process. Not recursive.
 */
typedef struct plat_lock plat_lock;
/* Opens (creating if needed) the lock of that name; null with errno on failure. */
VXPLAT_API plat_lock *plat_lock_open(const char *name);
/* Waits at most timeoutTicks (WAIT_FOREVER: no limit). 0 = taken, -1 = not. */
VXPLAT_API int plat_lock_acquire(plat_lock *lock, int timeoutTicks);
VXPLAT_API int plat_lock_release(plat_lock *lock);
/* Releases the lock if held and frees the handle. */
VXPLAT_API void plat_lock_close(plat_lock *lock);

#ifdef __cplusplus
}
#endif

#endif
