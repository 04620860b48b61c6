#include "source/Utilities/vexjarvalidation.h"

#include <memory>
#include <new>
#include <string>

#include "source/Common/vexframe.h"
#include "source/Common/vexTestPoints.h"
#include "vexutils/vexhooks.h"

HRESULT VexjarOpenIniWithValidation(const vexchar *path, CveIniMgr **manager) {
    if (!manager)
        return E_POINTER;
    *manager = nullptr;
    if (!path)
        return E_POINTER;
    const std::string path8 = IniPathToAnsi(path);

    // The lock comes first, so that no other process can save the file
    // between our reading its companion and checking it: read before the
    // lock, such a save would make a good file look damaged.
    CveIniFileLock lock(path8.c_str());

    uint8_t *expected = nullptr;
    HRESULT hr = ReadChecksumFile(path, &expected);
    std::unique_ptr<uint8_t[]> expectedOwner(expected);
    if (hr < 0)
        QuarantineIniFile(path); // companion unreadable or short
    else if (hr == 1)
        hr = S_OK; // no companion yet

    CveIniMgr *opened = nullptr;
    if (!vexTestHook(vex::testpoints::kJarOpenManager)) {
        try {
            opened = new (std::nothrow) CveIniMgr(lock, path8.c_str(), expected, false, false);
        } catch (...) {
            // The file failed validation and has been quarantined: start
            // again from an empty file. What this attempt throws passes on.
            if (!vexTestHook(vex::testpoints::kJarOpenManagerRetry))
                opened = new (std::nothrow) CveIniMgr(lock, path8.c_str(), nullptr, false, false);
        }
    }
    if (opened) {
        *manager = opened;
        return hr;
    }
    vex::ReportFatalOutOfMemory("HRESULT VexjarOpenIniWithValidation(const wchar_t*, CveIniMgr**)");
    return E_OUTOFMEMORY;
}

HRESULT SaveIniWithChecksum(const vexchar *path, CveIniMgr *manager) {
    if (!path || !manager)
        return E_POINTER;
    // Until the first digest is written the companion says "not valid".
    if (!ChecksumFileExists(path))
        WriteChecksumFile(path, kIniChecksumPlaceholder);

    uint8_t *digest = nullptr;
    HRESULT hr = manager->SaveWithChecksum(&digest);
    std::unique_ptr<uint8_t[]> digestOwner(digest);
    // From here until the companion is written, file and companion
    // disagree; the previous version kept by the save matches the companion,
    // so an open in between goes back to it.
    vexTestHook(vex::testpoints::kJarInvalidChecksumSet);
    if (SUCCEEDED(hr) && digest) {
        hr = WriteChecksumFile(path, digest);
        // The companion describes the new file: the previous version kept
        // by the save is no longer needed. Kept when the companion could
        // not be written: the next open goes back to it.
        if (hr == S_OK)
            IniDiscardPreviousVersion(path);
        vexTestHook(vex::testpoints::kJarValidChecksumSet);
    }
    return hr;
}
