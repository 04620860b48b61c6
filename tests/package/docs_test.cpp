// The installed documents against what they describe: the interface
// reference names every export, the JSON page every command's keys.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "support/target_root.h"
#include "vexctl_settings/example_target_test.h"

namespace {

// A file that cannot be opened gives an empty string, not an error. The tests must therefore check
// that what they read was not empty, or a missing document could pass unnoticed.
std::string ReadSource(const std::string &relative) {
    std::ifstream in(vextest::SourcePath(relative));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Goes from the export list to the reference, so a name that only the reference mentions is not
// reported.
TEST(ApiReferenceTest, NamesEveryExportAndInterface) {
    std::string reference = ReadSource("docs/api.md");
    ASSERT_FALSE(reference.empty());
    std::istringstream exports(ReadSource("source/Utilities/vexutils.exports"));
    std::string line;
    int names = 0;
    while (std::getline(exports, line)) {
        // Blank lines leave b at npos. The end is trimmed of "\r" too, so a list with CRLF line
        // ends gives the same names.
        size_t b = line.find_first_not_of(" \t"), e = line.find_last_not_of(" \t\r");
        if (b == std::string::npos || line[b] == '#')
            continue;
        // For "  foo\r", b is 2 and e is 4, so three characters are taken: "foo".
        std::string name = line.substr(b, e - b + 1);
        ++names;
        // IID_X is documented with its interface X.
        std::string documented = name.rfind("IID_", 0) == 0 ? name.substr(4) : name;
        // Only the opening backtick is searched for, so the documented name may be followed by its
        // parameters before the closing one.
        EXPECT_NE(std::string::npos, reference.find("`" + documented)) << name << " is not in docs/api.md";
    }
    // Without this, an export list that could not be read would pass, as the loop would check
    // nothing.
    EXPECT_GT(names, 0);
}

// The backticked words of a cell of json-schema.md's table outside
// brackets, braces and parentheses: the document's top-level keys.
std::set<std::string> TopLevelKeys(const std::string &cell) {
    // A set, so a key written twice counts once and the order in the table does not matter. "`a`,
    // `b` [`c`]" gives a and b: the backticks around c come at depth 1 and are ignored.
    std::set<std::string> keys;
    int depth = 0;
    bool inName = false;
    std::string name;
    for (char c : cell) {
        // Brackets count even inside a backticked name and are not added to it. "`items[]`" goes
        // to depth 1 and back to 0 before its closing backtick, so the key is "items".
        if (c == '[' || c == '{' || c == '(')
            ++depth;
        else if (c == ']' || c == '}' || c == ')')
            --depth;
        else if (c == '`' && depth == 0) {
            if (inName)
                keys.insert(name);
            // The first backtick opens a name and the next closes it. The text is cleared both
            // times, so nothing between two names leaks into the second.
            inName = !inName;
            name.clear();
        } else if (inName)
            name += c;
    }
    return keys;
}

// The rows of json-schema.md's table: command -> its keys.
std::map<std::string, std::set<std::string>> SchemaRows() {
    std::map<std::string, std::set<std::string>> rows;
    std::istringstream page(ReadSource("docs/json-schema.md"));
    std::string line;
    while (std::getline(page, line)) {
        // Table rows start with a backticked command; the heading, the separator and ordinary
        // prose do not, and are passed over.
        if (line.rfind("| `", 0) != 0)
            continue;
        // Position 3 is just past "| `". In "| `ini show` | `file` |" the end is found at 11, so
        // the command is the 8 characters from 3, and the keys are read from 14 on.
        size_t end = line.find("` |", 3);
        if (end == std::string::npos)
            continue;
        // A command listed twice keeps its later row.
        rows[line.substr(3, end - 3)] = TopLevelKeys(line.substr(end + 3));
    }
    return rows;
}

class JsonSchemaTest : public vextest::ExampleTargetTest {};

TEST_F(JsonSchemaTest, EveryCommandsKeysAreTheDocumentedOnes) {
    std::map<std::string, std::set<std::string>> rows = SchemaRows();
    ASSERT_EQ(0, Run({"scan"}).status); // the database the registrar commands read
    const std::string bindingClass = "{5B0D3C1E-7A44-4C2B-9E61-0F3A2B4C5D60}";
    const std::pair<const char *, std::vector<std::string>> commands[] = {
        {"status", {"status"}},
        {"version", {"version"}},
        {"types", {"types"}},
        {"type", {"type", "i32"}},
        {"guid", {"guid", "parse", "6b29fc40-ca47-1067-b31d-00dd010662da"}},
        {"ini show", {"ini", "show", "kiv.ini"}},
        {"ini get", {"ini", "get", "kiv.ini", "STORAGE", "ClientObjectCacheLimit"}},
        {"ini verify", {"ini", "verify", "--all"}},
        {"ini edit", {"ini", "edit", "kiv.ini"}},
        {"ini accept", {"ini", "accept", "kiv.ini"}},
        {"settings client", {"settings", "client", "--remote"}},
        {"settings cache", {"settings", "cache"}},
        {"settings server", {"settings", "server"}},
        {"url", {"url"}},
        {"jar list", {"jar", "list"}},
        {"jar show", {"jar", "show"}},
        {"jar endpoint", {"jar", "endpoint", "store1", "--peek"}},
        {"jar cookie", {"jar", "cookie"}},
        {"jar identity", {"jar", "identity"}},
        {"trace flags", {"trace", "flags"}},
        {"hook show", {"hook", "show"}},
        {"scan", {"scan"}},
        {"components", {"components"}},
        {"component", {"component", "ValveExpert"}},
        {"binding", {"binding", "resource", bindingClass}},
        {"resource", {"resource", "valves.out", "Title"}},
        {"dictionaries", {"dictionaries"}},
        {"previous", {"previous"}},
        {"dd reset-flags", {"dd", "reset-flags"}},
        {"schema", {"schema"}},
        {"cache-size", {"cache-size"}},
        {"config-path", {"config-path"}},
        {"fragment check", {"fragment", "check", "valves.ver"}},
    };
    // The variables are set in this process before the loop, so that "ini edit" ends without
    // waiting for anyone to type.
    setenv("EDITOR", "true", 1); // ini edit: an editor that leaves the copy as it is
    unsetenv("VISUAL");
    for (const auto &c : commands) {
        std::vector<std::string> args = c.second;
        // The option goes before the subcommand, so the entries above can list plain command
        // lines.
        args.insert(args.begin(), "--json");
        vextest::ToolResult r = Run(args);
        jsontest::Value document;
        try {
            document = jsontest::Parse(r.out);
        } catch (const std::exception &e) {
            // Output that does not parse is recorded as a failure, and the loop goes on to the
            // remaining commands.
            ADD_FAILURE() << c.first << ": " << e.what() << "\n" << r.out;
            continue;
        }
        std::set<std::string> keys;
        // Tested with count first, because operator[] below would add an empty row for an
        // undocumented command.
        ASSERT_TRUE(rows.count(c.first)) << c.first << " has no row in docs/json-schema.md";
        // "warnings" is every document's (a row names it when the command
        // fills it itself, as the scan does).
        for (const auto &m : document.members)
            if (m.first != "changes" && m.first != "error" && (m.first != "warnings" || rows[c.first].count("warnings")))
                keys.insert(m.first);
        // Compared as whole sets, so a documented key that is not printed fails just as an
        // undocumented one does.
        EXPECT_EQ(rows[c.first], keys) << "the keys of vexctl --json " << c.first << " in docs/json-schema.md";
    }
}

} // namespace
