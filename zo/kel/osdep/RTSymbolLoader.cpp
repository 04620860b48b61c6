#include "zo/kel/osdep/RTSymbolLoader.h"

#include "vexplatform/target.h"
#include "zo/kel/osdep/Singleton.h"

namespace zo {
namespace kel {
namespace osdep {

void *RTSymbolLoader::FindSymbol(const char *name) {
    char *value = nullptr;
    SYM_TYPE type = 0;
    if (symFindByName(sysSymTbl, name, &value, &type) != OK)
        return nullptr;
    return value;
}

RTSymbolLoader::RTSymbolLoader()
    : m_multiByteToWideChar(reinterpret_cast<MultiByteToWideCharFn>(FindSymbol("MultiByteToWideChar"))),
      m_wideCharToMultiByte(reinterpret_cast<WideCharToMultiByteFn>(FindSymbol("WideCharToMultiByte"))) {}

RTSymbolLoader &RTSymbolLoader::instance() {
    // Built on first use, which module start makes happen before any caller
    // thread exists; destroyed at process exit.
    static RTSymbolLoader s_loader;
    return s_loader;
}

namespace {
SingletonInitializer<RTSymbolLoader> g_initializer;
}

} // namespace osdep
} // namespace kel
} // namespace zo
