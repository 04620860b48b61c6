// The test-hook configuration: "VEXHooks.ini" in the install directory
// names one test point and what happens there.
#include <stdlib.h>

#include <string>

#include "ini/CveIniMgr.h"
#include "source/Utilities/vexhooks.h"
#include "source/Utilities/vexutils.h"
#include "zo/kel/StringBase.h"
#include "zo/kel/osdep/path.h"

namespace {

bool IsTrue(const char *value) {
    const char *expected = "true";
    for (; *value && *expected; ++value, ++expected) {
        char c = *value;
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
        if (c != *expected)
            return false;
    }
    return *value == 0 && *expected == 0;
}

// Reads one value into a buffer of the file's fixed size: a value longer
// than the buffer is cut to fit.
template <size_t N>
bool ReadValue(CveIniMgr &file, const char *key, char (&buffer)[N]) {
    return SUCCEEDED(file.GetString("Hook", key, buffer, N));
}

} // namespace

extern "C" VEXUTILS_API void vexRefreshHook(void) {
    vex::HookState &state = vex::hookState();
    try {
        const char *install = vex::GetInstallPathAnsi();
        std::string path = install ? install : "";
        if (path.empty())
            return;
        if (path.back() != '/')
            path += '/';
        path += "VEXHooks.ini";
        if (!zo::kel::osdep::FileExists(zo::kel::String(path.c_str())))
            return;

        // Read only: the manager never saves it.
        CveIniMgr file(path.c_str(), nullptr, false, false);
        char name[1024];
        if (!ReadValue(file, "Name", name))
            return;
        state.currentHookName = name;

        char value[32];
        if (ReadValue(file, "Crash", value) && IsTrue(value))
            state.causeCrash = true;
        if (ReadValue(file, "Hang", value) && IsTrue(value)) {
            state.causeHang = true;
            state.hangTimeInMSecs = ReadValue(file, "HangTime", value) ? (int32_t)atol(value) : 0x7FFFFFFF;
        }
        char simulate[64];
        if (ReadValue(file, "SimulateMemoryAllocationFailure", simulate) && IsTrue(simulate))
            state.simulateMemoryAllocationFailure = true;
        if (ReadValue(file, "SimulateMemoryAllocationFailureAndThrow", simulate) && IsTrue(simulate))
            state.simulateMemoryAllocationFailureAndThrow = true;
        if (ReadValue(file, "MemoryAllocationFailure", value) && IsTrue(value))
            state.causeMemoryAllocationFailure = true;
    } catch (...) {
        // A test configuration that cannot be read configures nothing more.
    }
}
