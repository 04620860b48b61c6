/*
 * Opening and saving a checksum-validated INI file such as the
 * offline-storage jar "vexjar.ini" with its companion "vexjar.ve5".
 */
#ifndef VEXUTILS_UTILITIES_VEXJARVALIDATION_H
#define VEXUTILS_UTILITIES_VEXJARVALIDATION_H

#include "ini/CveIniMgr.h"
#include "vexutils/vexdefs.h"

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
 * Saves a manager opened by VexjarOpenIniWithValidation and records the
 * file's new digest in its companion. S_OK, or the first failure; when the
 * companion could not be written the file fails validation at its next
 * open. Passes the synchronisation points "vexjarInvalidChecksumSet"
 * (file written, companion not yet) and "vexjarValidChecksumSet".
 */
HRESULT SaveIniWithChecksum(const vexchar *path, CveIniMgr *manager);

#endif
