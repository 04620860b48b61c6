/*
 * Test support: driving test points through the real test-hook file.
 */
#ifndef VEXTEST_HOOKS_H
#define VEXTEST_HOOKS_H

#include <string>
#include <utility>
#include <vector>

namespace vextest {

// Writes VEXHooks.ini into the system directory of the current target root
// (section Hook, the keys in order) and reads it into the module's hook
// state with vexRefreshHook. A refresh replaces the name and only ever sets
// flags, as on the controller.
void ConfigureHooks(const std::vector<std::pair<std::string, std::string>> &keys);

// The named test point reports an allocation failure.
void FailAllocationAt(const std::string &testPoint);

// No named test point fires any more: the configured name becomes empty.
void DisarmTestPoints();

} // namespace vextest

#endif
