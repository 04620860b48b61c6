// Helpers of the settings and jar tests: library strings, the jar on disk.
#ifndef VEXTEST_SETTINGS_HELPERS_H
#define VEXTEST_SETTINGS_HELPERS_H

#include <fstream>
#include <sstream>
#include <string>

#include "ini/Cmd5vex.h"
#include "support/target_root.h"
#include "vexutils/vexframe.h"

namespace settingstest {

constexpr const char kJar[] = "/c/zo-rt/system/vexjar.ini";
constexpr const char kJarCompanion[] = "/c/zo-rt/system/vexjar.ve5";
constexpr const char kKivIni[] = "/c/zo-rt/system/kiv.ini";

// A string handed out by the library, freed with vexFree. Starts as a
// sentinel value so a test can tell "untouched" from "set".
class LibString {
public:
    LibString() = default;
    ~LibString() {
        if (p_ != sentinel())
            vexFree(p_);
    }
    LibString(const LibString &) = delete;
    LibString &operator=(const LibString &) = delete;
    vexchar **out() { return &p_; }
    bool untouched() const { return p_ == sentinel(); }
    bool null() const { return p_ == nullptr; }
    std::string str() const {
        std::string s;
        if (untouched() || !p_)
            return untouched() ? "<untouched>" : "<null>";
        for (const vexchar *q = p_; *q; ++q)
            s += *q < 0x80 ? char(*q) : '?';
        return s;
    }

private:
    static vexchar *sentinel() {
        static vexchar mark[1];
        return mark;
    }
    vexchar *p_ = sentinel();
};

inline std::u16string W(const std::string &s) { return std::u16string(s.begin(), s.end()); }

// The jar's companion holds the MD5 digest of the jar's bytes.
inline bool JarMatchesCompanion() {
    if (!vextest::Exists(kJar) || !vextest::Exists(kJarCompanion))
        return false;
    std::string jar = vextest::ReadFile(kJar);
    std::string companion = vextest::ReadFile(kJarCompanion);
    uint8_t digest[Cmd5vex::kDigestSize];
    Cmd5vex::Digest(jar.data(), jar.size(), digest);
    return companion == std::string(reinterpret_cast<const char *>(digest), sizeof digest);
}

// Writes the jar with a matching companion, as a save would leave it.
inline void WriteValidJar(const std::string &text) {
    vextest::WriteFile(kJar, text);
    uint8_t digest[Cmd5vex::kDigestSize];
    Cmd5vex::Digest(text.data(), text.size(), digest);
    vextest::WriteFile(kJarCompanion, std::string(reinterpret_cast<const char *>(digest), sizeof digest));
}

// Installs a built module as the GUID module "zorpcs.out" of the target.
inline void InstallGuidModule(const std::string &builtName = "zorpcs.out") {
    std::ifstream in(vextest::ModuleDirectory() + "/" + builtName, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    ASSERT_FALSE(bytes.str().empty()) << builtName << " is not built";
    vextest::WriteFile("/c/zo-rt/system/zorpcs.out", bytes.str());
}

} // namespace settingstest

#endif
