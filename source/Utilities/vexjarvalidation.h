/*
 * Opening and saving a checksum-validated INI file such as the
 * offline-storage jar "vexjar.ini" with its companion "vexjar.ve5".
 */
#ifndef VEXUTILS_UTILITIES_VEXJARVALIDATION_H
#define VEXUTILS_UTILITIES_VEXJARVALIDATION_H

#include <memory>

#include "ini/CveIniMgr.h"
#include "ini/CveIniMgrValidated.h"
#include "vexutils/vexdefs.h"
#include "zo/kel/StringBase.h"

/*
 * Opens the file into a new manager in *manager (delete it to save nothing
 * and let the file go): the file's lock is taken first, then its companion
 * read and the file checked against it, all under that lock. A damaged
 * file is quarantined and replaced by an empty one.
 * S_OK (also when there is no companion yet); a negative result when the
 * companion was unreadable or short (the file was quarantined; *manager is
 * still usable); E_OUTOFMEMORY after the fatal out-of-memory report, with
 * *manager null; E_POINTER for null arguments. Errors of the lock and of
 * the second open pass through as exceptions.
 */
HRESULT VexjarOpenIniWithValidation(const vexchar *path, CveIniMgr **manager);

/*
 * The same for a file whose opener decides whether it must have a
 * companion: kRequired (the jar) seals a file that has none at its open;
 * kOptional (a settings file) opens such a file as a plain one.
 */
HRESULT OpenValidatedIni(const vexchar *path, IniCompanionPolicy policy, CveIniMgr **manager);

/*
 * Saves a manager opened by VexjarOpenIniWithValidation and records the
 * file's new digest in its companion (IniSaveValidated). S_OK, or the first
 * failure; when the companion could not be written the next open goes back
 * to the last completed save. Passes the synchronisation points "vexjarInvalidChecksumSet"
 * (file written, companion not yet) and "vexjarValidChecksumSet".
 */
HRESULT SaveIniWithChecksum(const vexchar *path, CveIniMgr *manager);

/*
 * A checksum-validated file opened for the length of one call: the
 * constructor opens it (VexjarOpenIniWithValidation, so the file's lock is
 * held from here), destruction lets it go without saving. Without a manager
 * (false) openResult() is the call's result.
 */
class ValidatedIniFile {
public:
    explicit ValidatedIniFile(const vexchar *path, IniCompanionPolicy policy = IniCompanionPolicy::kOptional)
        : m_path(path) {
        CveIniMgr *raw = nullptr;
        m_result = OpenValidatedIni(m_path.c_str(), policy, &raw);
        m_manager.reset(raw);
    }
    // Nothing opened: a step before the open failed with `result`.
    static ValidatedIniFile NotOpened(HRESULT result) { return ValidatedIniFile(result); }
    ValidatedIniFile(const ValidatedIniFile &) = delete;
    ValidatedIniFile &operator=(const ValidatedIniFile &) = delete;

    // The result of the open; a negative result with a manager means the
    // file was damaged and has been replaced by an empty one.
    HRESULT openResult() const { return m_result; }
    explicit operator bool() const { return m_manager != nullptr; }
    CveIniMgr *operator->() const { return m_manager.get(); }
    CveIniMgr *manager() const { return m_manager.get(); }
    // Saves the file and records its new digest (SaveIniWithChecksum).
    HRESULT save() { return SaveIniWithChecksum(m_path.c_str(), m_manager.get()); }

private:
    explicit ValidatedIniFile(HRESULT result) : m_result(result) {}

    zo::kel::String m_path;
    HRESULT m_result;
    std::unique_ptr<CveIniMgr> m_manager;
};

#endif
