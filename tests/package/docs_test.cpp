// The reference of the interface names every exported function, variable
// and interface.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/target_root.h"

namespace {

std::string ReadSource(const std::string &relative) {
    std::ifstream in(vextest::SourcePath(relative));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(ApiReferenceTest, NamesEveryExportAndInterface) {
    std::string reference = ReadSource("docs/api.md");
    ASSERT_FALSE(reference.empty());
    std::istringstream exports(ReadSource("source/Utilities/vexutils.exports"));
    std::string line;
    int names = 0;
    while (std::getline(exports, line)) {
        size_t b = line.find_first_not_of(" \t"), e = line.find_last_not_of(" \t\r");
        if (b == std::string::npos || line[b] == '#')
            continue;
        std::string name = line.substr(b, e - b + 1);
        ++names;
        // IID_X is documented with its interface X.
        std::string documented = name.rfind("IID_", 0) == 0 ? name.substr(4) : name;
        EXPECT_NE(std::string::npos, reference.find("`" + documented)) << name << " is not in docs/api.md";
    }
    EXPECT_GT(names, 0);
}

} // namespace
