/*
 * Turns key and value pairs into the [Hook] section of a hook file and has the module reread it;
 * arming and disarming a test point are both such rewrites.
 */
#include "support/hooks.h"

#include "support/target_root.h"
#include "vexutils/vexhooks.h"

namespace vextest {

void ConfigureHooks(const std::vector<std::pair<std::string, std::string>> &keys) {
    std::string text = "[Hook]\r\n";
    for (const auto &k : keys)
        text += k.first + " = " + k.second + "\r\n";
    // The file is written before the refresh so that the refresh finds the new keys.
    WriteFile(std::string(kSystemDir) + "/VEXHooks.ini", text);
    vexRefreshHook();
}

void FailAllocationAt(const std::string &testPoint) {
    ConfigureHooks({{"Name", testPoint}, {"SimulateMemoryAllocationFailure", "true"}});
}

// An empty value is only read as one when quoted.
void DisarmTestPoints() { ConfigureHooks({{"Name", "\"\""}}); }

} // namespace vextest
