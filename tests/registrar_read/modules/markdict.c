/*
 * vexmarkdict.out: a data-dictionary module for tests that leaves a mark
 * when it is loaded and when it is unloaded. Its constructor and destructor
 * append "load NAME" and "unload NAME" lines (NAME: the module's file name)
 * to the host file named by the environment variable VEX_MARK_FILE.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void mark(const char *what) {
    const char *path = getenv("VEX_MARK_FILE");
    Dl_info info;
    const char *name = "?";
    if (!path)
        return;
    if (dladdr((void *)&mark, &info) && info.dli_fname) {
        const char *slash = strrchr(info.dli_fname, '/');
        name = slash ? slash + 1 : info.dli_fname;
    }
    FILE *f = fopen(path, "a");
    if (!f)
        return;
    fprintf(f, "%s %s\n", what, name);
    fclose(f);
}

__attribute__((constructor)) static void loaded(void) { mark("load"); }
__attribute__((destructor)) static void unloaded(void) { mark("unload"); }
