/*
 * Loading and unloading other modules through the loader functions of the
 * system symbol table ("VxLoadLibraryFromPath", "VxFreeLibrary"), and
 * finding functions by name.
 */
#ifndef ZO_KEL_OSDEP_SHAREDLIBRARY_H
#define ZO_KEL_OSDEP_SHAREDLIBRARY_H

#include "zo/kel/StringBase.h"

namespace zo {
namespace kel {
namespace osdep {

class SharedLibrary {
public:
    // Stores the path (".out" appended when its file-name part has no '.';
    // an empty path stays empty) and loads it at once.
    SharedLibrary(const String &path, bool unloadOnDestroy, bool secondOption = false);
    // Unloads the module when built with unloadOnDestroy. Errors of that
    // unload are dropped: a destructor cannot report them.
    virtual ~SharedLibrary();

    SharedLibrary(const SharedLibrary &) = delete;
    SharedLibrary &operator=(const SharedLibrary &) = delete;

    // Frees the module if loaded (handle back to 0). A missing unloader
    // throws PosixError with code 0.
    virtual void unload();
    // Loads the module unless the path is empty or it is loaded already;
    // a loader result of null leaves it not loaded. A missing loader throws
    // PosixError with code 0.
    virtual void load();

    bool isLoaded() const { return m_handle != nullptr; }
    const String &name() const { return m_name; }

    // The address of `symbol` in the system symbol table (the whole table,
    // not only this module). Not found: PosixError with code 0, or null
    // with `noThrow`.
    void *getFunctionPointer(const char *symbol, bool noThrow = false) const;
    void *getFunctionPointer(const String &symbol, bool noThrow = false) const;

private:
    String m_name;
    void *m_handle; // what the loader returned; null when not loaded
    bool m_unloadOnDestroy;
    bool m_secondOption; // kept for callers that pass it; nothing reads it
};

} // namespace osdep
} // namespace kel
} // namespace zo

#endif
