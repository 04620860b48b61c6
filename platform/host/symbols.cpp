/*
 * Linux pretending to be the controller's module list, symbol table and
 * loader.
 *
 * The target has one system symbol table holding every loaded module's
 * symbols plus what modules add with symAdd. Here the table is per process:
 * symAdd entries live in a list of our own; every other name is looked up in
 * the modules loaded in the process (the executable, its libraries, modules
 * loaded through the loader functions and modules opened with dlopen), the
 * way the target's loader would have entered them. Symbol types are SYM_TEXT
 * for names found in loaded modules.
 *
 * The loader functions "VxLoadLibraryFromPath" and "VxFreeLibrary" are
 * entered into the table at start, so a caller finds them by name as on the
 * target. They load with the host loader (RTLD_NOW | RTLD_LOCAL) after
 * mapping the target path onto the target root.
 */
#include "internal.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <link.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

struct vx_symtab {
    int unused;
};
static vx_symtab s_systemTable;
extern "C" {
SYMTAB_ID sysSymTbl = &s_systemTable;
}

namespace {

struct AddedSymbol {
    std::string name;
    char *value;
    SYM_TYPE type;
    unsigned short group;
};

struct LoadedModule {
    void *handle;
    MODULE info;
};

struct SymbolState {
    std::recursive_mutex lock; // guards every member below
    std::vector<AddedSymbol> added; // newest last
    std::vector<LoadedModule> loaded;
    std::map<std::string, unsigned short> groups; // module file name -> group
    std::vector<MODULE *> moduleRecords;          // records handed out by moduleFindByName
    unsigned short nextGroup = 1;
};

SymbolState &state() {
    static SymbolState *s = new SymbolState; // lives for the process, never destroyed
    return *s;
}

std::string baseName(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? std::string(slash + 1) : std::string(path);
}

unsigned short groupFor(const std::string &name) {
    SymbolState &s = state();
    auto it = s.groups.find(name);
    if (it != s.groups.end())
        return it->second;
    unsigned short g = s.nextGroup++;
    s.groups[name] = g;
    return g;
}

struct FindContext {
    const char *name;
    void *value;
};

int findInObject(struct dl_phdr_info *info, size_t, void *data) {
    FindContext *ctx = static_cast<FindContext *>(data);
    if (!info->dlpi_name || !info->dlpi_name[0])
        return 0;
    void *h = dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD);
    if (!h)
        return 0;
    void *v = dlsym(h, ctx->name);
    dlclose(h);
    if (v) {
        ctx->value = v;
        return 1;
    }
    return 0;
}

} // namespace

extern "C" void *VxLoadLibraryFromPath(const char *path, int flags);
extern "C" int VxFreeLibrary(void *handle, int flags);

extern "C" STATUS symAdd(SYMTAB_ID table, const char *name, char *value, SYM_TYPE type,
                         unsigned short group) {
    return plat_guarded(ERROR, [&]() -> STATUS {
        if (!table || !name || !name[0]) {
            errno = EINVAL;
            return ERROR;
        }
        SymbolState &s = state();
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        s.added.push_back(AddedSymbol{name, value, type, group});
        return OK;
    });
}

extern "C" STATUS symRemove(SYMTAB_ID table, const char *name, SYM_TYPE type) {
    return plat_guarded(ERROR, [&]() -> STATUS {
        if (!table || !name) {
            errno = EINVAL;
            return ERROR;
        }
        SymbolState &s = state();
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        for (auto it = s.added.rbegin(); it != s.added.rend(); ++it) {
            if (it->name == name && it->type == type) {
                s.added.erase(std::next(it).base());
                return OK;
            }
        }
        errno = ENOENT;
        return ERROR;
    });
}

extern "C" STATUS symFindByName(SYMTAB_ID table, const char *name, char **pValue, SYM_TYPE *pType) {
    return plat_guarded(ERROR, [&]() -> STATUS {
        if (!table || !name || !name[0]) {
            errno = EINVAL;
            return ERROR;
        }
        SymbolState &s = state();
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        for (auto it = s.added.rbegin(); it != s.added.rend(); ++it) {
            if (it->name == name) {
                if (pValue)
                    *pValue = it->value;
                if (pType)
                    *pType = it->type;
                return OK;
            }
        }
        void *value = nullptr;
        if (strcmp(name, "VxLoadLibraryFromPath") == 0)
            value = (void *)&VxLoadLibraryFromPath;
        else if (strcmp(name, "VxFreeLibrary") == 0)
            value = (void *)&VxFreeLibrary;
        for (auto it = s.loaded.rbegin(); !value && it != s.loaded.rend(); ++it)
            value = dlsym(it->handle, name);
        if (!value)
            value = dlsym(RTLD_DEFAULT, name);
        if (!value) {
            FindContext ctx{name, nullptr};
            dl_iterate_phdr(findInObject, &ctx);
            value = ctx.value;
        }
        if (!value) {
            errno = ENOENT;
            return ERROR;
        }
        if (pValue)
            *pValue = static_cast<char *>(value);
        if (pType)
            *pType = SYM_TEXT | SYM_GLOBAL;
        return OK;
    });
}

namespace {
struct ModuleSearch {
    std::string name;
    bool found;
};
int findModule(struct dl_phdr_info *info, size_t, void *data) {
    ModuleSearch *search = static_cast<ModuleSearch *>(data);
    if (info->dlpi_name && info->dlpi_name[0] && baseName(info->dlpi_name) == search->name) {
        search->found = true;
        return 1;
    }
    return 0;
}
} // namespace

extern "C" MODULE_ID moduleFindByName(const char *name) {
    return plat_guarded(nullptr, [&]() -> MODULE_ID {
        if (!name || !name[0])
            return nullptr;
        std::string base = baseName(name);
        ModuleSearch search{base, false};
        dl_iterate_phdr(findModule, &search);
        if (!search.found)
            return nullptr;
        SymbolState &s = state();
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        for (MODULE *m : s.moduleRecords)
            if (base == m->name)
                return m;
        MODULE *m = new MODULE;
        memset(m, 0, sizeof *m);
        strncpy(m->name, base.c_str(), sizeof m->name - 1);
        m->group = groupFor(base);
        s.moduleRecords.push_back(m);
        return m;
    });
}

extern "C" void *VxLoadLibraryFromPath(const char *path, int flags) {
    return plat_guarded(nullptr, [&]() -> void * {
        (void)flags;
        if (!path || !path[0]) {
            errno = EINVAL;
            return nullptr;
        }
        char host[PATH_MAX];
        if (plat_resolved_host_path(path, host, sizeof host) < 0)
            return nullptr;
        void *handle = dlopen(host, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            errno = ENOENT;
            return nullptr;
        }
        SymbolState &s = state();
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        LoadedModule m;
        m.handle = handle;
        memset(&m.info, 0, sizeof m.info);
        strncpy(m.info.name, baseName(path).c_str(), sizeof m.info.name - 1);
        m.info.group = groupFor(m.info.name);
        s.loaded.push_back(m);
        return handle;
    });
}

extern "C" int VxFreeLibrary(void *handle, int flags) {
    return plat_guarded(ERROR, [&]() -> int {
        (void)flags;
        if (!handle) {
            errno = EINVAL;
            return ERROR;
        }
        SymbolState &s = state();
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        for (auto it = s.loaded.begin(); it != s.loaded.end(); ++it) {
            if (it->handle == handle) {
                s.loaded.erase(it);
                return dlclose(handle) == 0 ? OK : ERROR;
            }
        }
        errno = EINVAL;
        return ERROR;
    });
}
