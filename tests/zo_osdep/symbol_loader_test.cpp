// The run-time symbol loader: one instance, looked up once.
#include <gtest/gtest.h>

#include "vexplatform/target.h"
#include "zo/kel/osdep/RTSymbolLoader.h"

using zo::kel::osdep::RTSymbolLoader;

namespace {

int32_t FakeMultiByteToWideChar(uint32_t, uint32_t, const char *, int32_t, char16_t *, int32_t) { return 0; }

TEST(RTSymbolLoaderTest, KeepsTheAddressesFoundAtStart) {
    RTSymbolLoader &loader = RTSymbolLoader::instance();
    auto atStart = loader.multiByteToWideChar();
    ASSERT_EQ(OK, symAdd(sysSymTbl, "MultiByteToWideChar", reinterpret_cast<char *>(&FakeMultiByteToWideChar),
                         SYM_TEXT | SYM_GLOBAL, 0));
    // A symbol that appears later is not picked up: the addresses are read
    // once, before any caller thread could race on them.
    EXPECT_EQ(&loader, &RTSymbolLoader::instance());
    EXPECT_EQ(atStart, RTSymbolLoader::instance().multiByteToWideChar());
    symRemove(sysSymTbl, "MultiByteToWideChar", SYM_TEXT | SYM_GLOBAL);
}

} // namespace
