/*
 * Test support: runs the built vexctl binary and captures what it prints.
 */
#ifndef VEXTEST_RUN_TOOL_H
#define VEXTEST_RUN_TOOL_H

#include <string>
#include <vector>

namespace vextest {

struct ToolResult {
    int status = -1; // exit status, or -1 if the tool did not exit normally
    std::string out; // standard output
    std::string err; // standard error
};

// Host path of the built vexctl.
std::string VexctlPath();

// Runs vexctl with `args` (no shell involved), with VEX_TARGET_ROOT as the
// test has it unless `args` names --root.
ToolResult RunVexctl(const std::vector<std::string> &args);

// Runs `command` through the shell and returns what it printed (its
// standard error too when the command says 2>&1); `status` is the wait
// status pclose gave, or -1 when the shell could not be started.
std::string RunShell(const std::string &command, int &status);

// The command names the tool's help lists ("help" first), in its order.
std::vector<std::string> VexctlCommandNames();

// Copies examples/target/ and the helper modules into the current root.
void InstallExampleTarget();

} // namespace vextest

#endif
