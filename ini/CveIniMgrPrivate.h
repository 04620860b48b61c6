/*
 * Helpers shared by the INI manager's units; not for use elsewhere.
 */
#ifndef VEXUTILS_INI_CVEINIMGRPRIVATE_H
#define VEXUTILS_INI_CVEINIMGRPRIVATE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "vexutils/vexdefs.h"

namespace vexini {

// Throws PosixError for the system's error number `err`.
[[noreturn]] void ThrowLockError(int err);

// Creates the missing directories leading to the file `path`; failures are
// left for the file's creation to report.
void MakeParentDirectories(const std::string &path);

// MD5 digest of a whole stream positioned anywhere: its size is taken, the
// whole file read into memory and digested. S_OK; E_FAIL when the size
// cannot be had or the read comes up short; E_OUTOFMEMORY.
HRESULT DigestOfStream(FILE *file, uint8_t digest[16]);

// Moves the INI file (if present) to its first free quarantine name, then
// deletes its previous version and, when `withCompanion`, its companion (if
// present). A file that was opened without a checksum has no companion of
// its own: the file of that name is another file's (a fragment "X.ver"
// beside "X.ini" and "X.ve5") and is left alone. Failures are thrown as the
// foundation's error classes. The name the file was moved to, or empty.
std::string QuarantinePath(const std::string &path, bool withCompanion = true);

// Syncs the directory holding `path`: 0, or -1 with errno.
int SyncDirectoryOf(const std::string &path);

// Keeps the file `path` as its previous version "path.prev" (an earlier
// one replaced): a hard link, or a synced copy where links fail; the
// directory is synced. S_OK, also when there is no file to keep; E_FAIL.
HRESULT KeepPreviousVersion(const std::string &path);

// Removes "path.prev" if it exists and syncs the directory: S_OK or E_FAIL.
HRESULT DiscardPreviousVersion(const std::string &path);

// Traces `text` when the trace mask asks for failures.
void TraceFailure(const char *text);

// Copies `text` with its terminator into buffer[size] (size > 0): S_OK, or
// S_FALSE when it had to be cut to size - 1 bytes.
HRESULT CopyBounded(const char *text, char *buffer, size_t size);

} // namespace vexini

#endif
