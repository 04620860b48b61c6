/*
 * The tool's read-only view of a controller file: the file's lock held
 * (waiting at most --wait), then the INI library's inspection (read once,
 * digest compared with the companion, parsed; nothing created, changed or
 * quarantined).
 */
#ifndef VEXCTL_CHECKSUM_H
#define VEXCTL_CHECKSUM_H

#include <memory>
#include <string>

#include "ini/CveIniInspect.h"
#include "ini/CveIniMgr.h"
#include "tools/vexctl/vexctl.h"

namespace vexctl {

struct Inspected {
    std::unique_ptr<CveIniFileLock> lock;
    std::unique_ptr<CveIniInspection> view;
};

// Inspects `path` under its lock; false (reported) when the lock is held
// past --wait.
bool Inspect(const Context &ctx, const std::string &path, Inspected &out);

// Explains why a file's contents cannot be used (absent, unreadable, wide
// text) and fails (status 1); 0 when they can.
int Unusable(const CveIniInspection &view);

// A warning on standard error when a validated file no longer matches its
// companion: the library quarantines it at its next open.
void WarnIfDamaged(const CveIniInspection &view);

} // namespace vexctl

#endif
