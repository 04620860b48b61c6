// The version a program can ask the library for at run time.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "support/target_root.h"
#include "vexutils/vexmodule.h"
#include "vexutils/vexversion.h"

namespace {

int VersionNumber(const char *text) {
    int major, minor, patch;
    char tail;
    if (!text || sscanf(text, "%d.%d.%d%c", &major, &minor, &patch, &tail) != 3)
        return -1;
    return major * 10000 + minor * 100 + patch;
}

TEST(VersionTest, RuntimeVersionIsTheHeadersVersion) {
    EXPECT_STREQ(VEXUTILS_VERSION_STRING, vexutilsVersion());
    EXPECT_EQ(VEXUTILS_VERSION, VersionNumber(vexutilsVersion()));
}

// vexutils.out is the versioned shared library under the target's name,
// and exports the same version.
TEST(VersionTest, ModuleIsTheVersionedLibraryAndReportsItsVersion) {
    std::string module = vextest::ModuleDirectory() + "/vexutils.out";
    char real[PATH_MAX];
    ASSERT_NE(nullptr, realpath(module.c_str(), real));
    std::string name = std::string(real).substr(std::string(real).rfind('/') + 1);
    EXPECT_EQ("libvexutils.so." VEXUTILS_VERSION_STRING, name);
    void *handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle) << dlerror();
    auto version = reinterpret_cast<const char *(*)()>(dlsym(handle, "vexutilsVersion"));
    ASSERT_NE(nullptr, version);
    EXPECT_STREQ(VEXUTILS_VERSION_STRING, version());
    dlclose(handle);
}

} // namespace
