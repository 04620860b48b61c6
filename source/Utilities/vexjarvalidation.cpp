#include "source/Utilities/vexjarvalidation.h"

#include "ini/CveIniMgrValidated.h"

#include <memory>
#include <new>
#include <string>

#include "source/Common/vexframe.h"
#include "source/Common/vexTestPoints.h"
#include "vexutils/vexhooks.h"

HRESULT VexjarOpenIniWithValidation(const vexchar *path, CveIniMgr **manager) {
    return OpenValidatedIni(path, IniCompanionPolicy::kOptional, manager);
}

HRESULT OpenValidatedIni(const vexchar *path, IniCompanionPolicy policy, CveIniMgr **manager) {
    if (!manager)
        return E_POINTER;
    *manager = nullptr;
    if (!path)
        return E_POINTER;
    const std::string path8 = IniPathToAnsi(path);

    // The lock comes first, so that no other process can save the file
    // between our reading its companion and checking it: read before the
    // lock, such a save would make a good file look damaged. The manager
    // reads the companion and decides under it.
    CveIniFileLock lock(path8.c_str());

    HRESULT hr = S_OK;
    CveIniMgr *opened = nullptr;
    if (!vexTestHook(vex::testpoints::kJarOpenManager)) {
        IniValidatedAccount account;
        try {
            opened = new (std::nothrow) CveIniMgr(lock, path8.c_str(), policy, false, false, &account);
        } catch (...) {
            // The file failed validation and has been quarantined: start
            // again from an empty file. What this attempt throws passes on.
            // Not a regular file (or companion): nothing was changed, and
            // nothing is opened in its place.
            if (account.action == IniOpenAction::kRefuse)
                throw;
            if (account.facts.companion == IniCompanionKind::kShort)
                hr = E_FAIL; // the companion was short: said so, as always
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

namespace {

void AfterFile() { vexTestHook(vex::testpoints::kJarInvalidChecksumSet); }
void AfterDigest() { vexTestHook(vex::testpoints::kJarValidChecksumSet); }

} // namespace

HRESULT SaveIniWithChecksum(const vexchar *path, CveIniMgr *manager) {
    if (!path || !manager)
        return E_POINTER;
    // Between the two points the file is new and the companion still holds
    // the old digest; the previous version kept by the save matches it, so
    // an open in between goes back to it.
    return IniSaveValidated(*manager, AfterFile, AfterDigest);
}
