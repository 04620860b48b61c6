/*
 * How a file of the controller stands against its checksum companion, as
 * the tool reports it: read only, nothing is created or quarantined. The
 * caller holds the file's lock.
 */
#ifndef VEXCTL_CHECKSUM_H
#define VEXCTL_CHECKSUM_H

#include <stdint.h>

#include <string>

namespace vexctl {

bool FileExists(const std::string &path);
// The whole file; false when it cannot be read.
bool ReadAll(const std::string &path, std::string &bytes);

struct ChecksumCheck {
    enum Status { kValid, kMismatch, kNoCompanion, kShortCompanion, kUnreadable } status = kUnreadable;
    std::string stored; // the companion's digest as hex, "(placeholder)" annotated; empty when none
    std::string actual; // the file's digest as hex; empty when unreadable
    uint8_t storedBytes[16] = {};
};

// Compares the file at `path` with its companion.
ChecksumCheck CheckAgainstCompanion(const std::string &path);
// "valid", "mismatch", "no companion", "short companion", "unreadable".
const char *StatusName(ChecksumCheck::Status status);

} // namespace vexctl

#endif
