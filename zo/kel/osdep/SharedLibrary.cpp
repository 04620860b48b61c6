/*
 * Loads and unloads a module through loader functions that are looked up by name in the system
 * symbol table at each use. The constructor completes the file name and calls load(); from then on
 * the stored handle decides whether load() and unload() do anything. Function lookups go to the
 * same symbol table and not through the handle.
 */
#include "zo/kel/osdep/SharedLibrary.h"

#include "vexplatform/target.h"
#include "zo/kel/Exceptions.h"
#include "zo/kel/osdep/path.h"

namespace zo {
namespace kel {
namespace osdep {

namespace {

const char s_source[] = "zo/kel/osdep/SharedLibrary";

String NormalisedName(const String &path) {
    if (path.empty())
        return path;
    String name(path);
    // Only the file name part is searched for a dot: "mod" becomes "mod.out", while "mod.o" stays
    // as it is.
    if (FileNamePart(path).find(u'.') == String::npos)
        name.append(u".out");
    return name;
}

// The value of a loader symbol; the two texts are the errors for a missing
// symbol and for a symbol whose value is null.
void *LoaderSymbol(const char *symbol, const char *missing, const char *null) {
    char *value = nullptr;
    SYM_TYPE type = 0;
    if (symFindByName(sysSymTbl, symbol, &value, &type) != OK)
        ZO_THROW(PosixError(missing, 0), s_source);
    if (!value)
        ZO_THROW(PosixError(null, 0), s_source);
    return value;
}

} // namespace

SharedLibrary::SharedLibrary(const String &path, bool unloadOnDestroy, bool secondOption)
    : m_name(NormalisedName(path)), m_handle(nullptr), m_unloadOnDestroy(unloadOnDestroy),
      m_secondOption(secondOption) {
    (void)m_secondOption;
    load();
}

SharedLibrary::~SharedLibrary() {
    if (!m_unloadOnDestroy)
        return;
    // unload() throws when the unloader symbol is missing, and an exception leaving this
    // destructor would end the program.
    try {
        unload();
    } catch (...) {
    }
}

void SharedLibrary::load() {
    // Loading again would take a second reference that unload() never
    // gives back.
    if (m_name.empty() || m_handle)
        return;
    VxLoadLibraryFromPathFn loader = reinterpret_cast<VxLoadLibraryFromPathFn>(
        LoaderSymbol("VxLoadLibraryFromPath", "SharedLibrary::load got error loading library loader symbol",
                     "SharedLibrary::load loaded symbol OK but value was NULL"));
    String8 path(m_name.c_str(), m_name.length());
    // A null result leaves the object unloaded: unload() then does nothing and another load()
    // tries again.
    m_handle = loader(path.c_str(), 0);
}

void SharedLibrary::unload() {
    if (!m_handle)
        return;
    VxFreeLibraryFn unloader = reinterpret_cast<VxFreeLibraryFn>(
        LoaderSymbol("VxFreeLibrary", "SharedLibrary::unload got error loading library unloader symbol",
                     "SharedLibrary::unload loaded symbol OK but value was NULL"));
    unloader(m_handle, 0);
    // Cleared only after the unloader ran, so a failed symbol lookup keeps the handle for another
    // try.
    m_handle = nullptr;
}

void *SharedLibrary::getFunctionPointer(const char *symbol, bool noThrow) const {
    char *value = nullptr;
    SYM_TYPE type = 0;
    // A symbol found with a null value is returned as null, even without noThrow.
    if (symbol && symFindByName(sysSymTbl, symbol, &value, &type) == OK)
        return value;
    if (noThrow)
        return nullptr;
    ZO_THROW(PosixError("SharedLibrary::getFunctionPointer failed", 0), s_source);
}

void *SharedLibrary::getFunctionPointer(const String &symbol, bool noThrow) const {
    String8 name(symbol.c_str(), symbol.length());
    return getFunctionPointer(name.c_str(), noThrow);
}

} // namespace osdep
} // namespace kel
} // namespace zo
