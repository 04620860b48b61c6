/*
 * Optional functions of other modules, looked up once in the system symbol
 * table at module start.
 *
 * The 8-bit code-page conversions are provided by another module of the
 * controller when it is loaded; the text layer calls them through these
 * addresses and falls back to Latin-1 when an address is null. The addresses
 * are never refreshed after the first lookup.
 */
#ifndef ZO_KEL_OSDEP_RTSYMBOLLOADER_H
#define ZO_KEL_OSDEP_RTSYMBOLLOADER_H

#include <stdint.h>

namespace zo {
namespace kel {
namespace osdep {

// The code-page conversions with the signatures the controller's code-page
// module exports (C linkage): the number of units written (or needed, when
// the output size is 0), 0 on failure.
typedef int32_t (*MultiByteToWideCharFn)(uint32_t codePage, uint32_t flags, const char *input,
                                         int32_t inputBytes, char16_t *output, int32_t outputUnits);
typedef int32_t (*WideCharToMultiByteFn)(uint32_t codePage, uint32_t flags, const char16_t *input,
                                         int32_t inputUnits, char *output, int32_t outputBytes,
                                         const char *defaultChar, int32_t *usedDefaultChar);

class RTSymbolLoader {
public:
    // The process-wide loader; its lookups run on first use (module start).
    static RTSymbolLoader &instance();

    // Null when the symbol "MultiByteToWideChar" was absent.
    MultiByteToWideCharFn multiByteToWideChar() const { return m_multiByteToWideChar; }
    // Null when the symbol "WideCharToMultiByte" was absent.
    WideCharToMultiByteFn wideCharToMultiByte() const { return m_wideCharToMultiByte; }

    // The value of `name` in the system symbol table now, or null.
    static void *FindSymbol(const char *name);

    RTSymbolLoader(const RTSymbolLoader &) = delete;
    RTSymbolLoader &operator=(const RTSymbolLoader &) = delete;

private:
    RTSymbolLoader();

    MultiByteToWideCharFn m_multiByteToWideChar;
    WideCharToMultiByteFn m_wideCharToMultiByte;
};

} // namespace osdep
} // namespace kel
} // namespace zo

#endif
