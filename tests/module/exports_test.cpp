// vexutils.out exports exactly the names of its export list.
#include <gtest/gtest.h>

#include <stdio.h>

#include <fstream>
#include <set>
#include <string>

#include "support/target_root.h"

namespace {

// Compares two sets of names in both directions: the entries of the export list in the source tree
// and the defined dynamic symbols that nm reports for the built module. An unreadable list or a
// failed nm run gives an empty set, so the test requires both sets to be non-empty before it
// compares them. Because both are sets, order and repeated names play no part.
std::set<std::string> ExportList() {
    std::set<std::string> names;
    std::ifstream in(vextest::SourcePath("source/Utilities/vexutils.exports"));
    std::string line;
    while (std::getline(in, line)) {
        size_t b = line.find_first_not_of(" \t"), e = line.find_last_not_of(" \t\r");
        // A blank line leaves b at npos, so that test must come before line[b] is read.
        if (b == std::string::npos || line[b] == '#')
            continue;
        names.insert(line.substr(b, e - b + 1));
    }
    return names;
}

// Defined dynamic symbols of the module, demangled, without parameter lists.
std::set<std::string> ModuleExports() {
    std::set<std::string> names;
    std::string cmd = "nm -D --defined-only -C '" + vextest::ModuleDirectory() + "/vexutils.out'";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return names;
    char buf[4096];
    while (fgets(buf, sizeof buf, p)) {
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        // "<address> <type> <name>"
        size_t sp = line.find(' ', line.find(' ') + 1);
        if (sp == std::string::npos)
            continue;
        std::string name = line.substr(sp + 1);
        // Overloads fold into one entry: "ns::f(int)" and "ns::f(char)" both become "ns::f". Names
        // without a parenthesis stay whole.
        size_t paren = name.find('(');
        if (paren != std::string::npos)
            name = name.substr(0, paren);
        names.insert(name);
    }
    pclose(p);
    return names;
}

TEST(ModuleExportsTest, ExportsExactlyTheListedNames) {
    std::set<std::string> listed = ExportList();
    std::set<std::string> exported = ModuleExports();
    ASSERT_FALSE(listed.empty());
    ASSERT_FALSE(exported.empty()) << "nm found no symbols in vexutils.out";
    // EXPECT rather than ASSERT lets one run report each mismatch.
    for (const std::string &name : listed)
        EXPECT_TRUE(exported.count(name)) << "missing export: " << name;
    for (const std::string &name : exported)
        EXPECT_TRUE(listed.count(name)) << "unlisted export: " << name;
}

} // namespace
