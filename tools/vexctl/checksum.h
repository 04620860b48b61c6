/*
 * The tool's read-only view of a controller file: the file's lock held
 * (waiting at most --wait), then the INI library's inspection, which decides
 * the file's state by the same function as the library's open and says
 * what that open would do (nothing is created, changed or quarantined).
 */
#ifndef VEXCTL_CHECKSUM_H
#define VEXCTL_CHECKSUM_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ini/CveIniInspect.h"
#include "ini/CveIniMgr.h"
#include "tools/vexctl/vexctl.h"

namespace vexctl {

struct Inspected {
    std::unique_ptr<CveIniFileLock> lock;
    std::unique_ptr<CveIniInspection> view;
};

// How the library opens `path`: the jar and the registration database must
// always have a companion (one without is sealed at its open); any other
// file may be a plain one.
IniCompanionPolicy PolicyOf(const std::string &path);

// Inspects `path` under its lock; false (reported) when the lock is held
// past --wait or cannot be had.
bool Inspect(const Context &ctx, const std::string &path, Inspected &out);

// Explains why a file's contents as they stand cannot be shown (absent,
// unreadable, no regular file, too large, wide text) and fails (status 1);
// 0 when they can.
int Unusable(const CveIniInspection &view);

// Whether the state needs the operator (damaged, unreadable, a text the
// reader refuses): the next open quarantines or refuses it.
bool NeedsAttention(const CveIniInspection &view);

// The state in words with what the next open does: "interrupted save (a
// save was interrupted: ...); the next open restores the last completed
// save from its previous version (.prev) and opens that".
std::string StateText(const CveIniInspection &view);

// A warning for every state but a plain valid one (interrupted save, no
// digest yet, damaged, ...), with what the next open does.
void WarnAboutState(const CveIniInspection &view);

// Whether a change to `view`'s file goes through the checksum protocol: it
// has a companion, or is a file that must always have one.
bool Validated(const CveIniInspection &view);

// 0 when the file may be changed: it can be read, and the library's next
// open would just load it (an interrupted save is rolled back, a damaged
// file quarantined, first). Else the failure, said with the file's state
// and `refused` ("not changed").
int EditableState(const CveIniInspection &view, const std::string &refused);

/*
 * Before a command lets the library open `path` only to read it: the file is
 * inspected, and unless its open would just load it (or create it, when
 * `mayCreate`), the command fails, saying the state and what that open would
 * do; a read never quarantines, restores or creates by the way. 0, or the
 * status to end with.
 */
int LibraryMayOpenToRead(const Context &ctx, const std::string &path, bool mayCreate);

// Whether a storage name reads back from the jar as it was given (as a key
// of [OfflineStorageSection] and as a section of its own): not empty, no
// surrounding blanks, no "=", "[", "]" or line break. 0, or the usage
// error's status.
int CheckStorageName(const Context &ctx, const std::string &name);

// The jar's target path.
std::string JarPath();

// What the jar holds, as a look tells it.
struct JarView {
    bool exists = false;
    std::string checksum;    // the state: valid, interrupted_save, damaged, ...
    std::string nextOpen;    // what the library's next open does
    std::string stateText;   // both in words
    bool attention = false;  // damaged or unreadable: the next open quarantines or refuses it
    bool shownIsOpened = true; // the contents are those the next open produces
    std::string nextEndpoint;
    bool hasNextEndpoint = false;
    std::vector<std::pair<std::string, std::string>> storages;  // listed endpoints
    std::vector<std::pair<std::string, std::string>> processes; // ServerProcessID by storage
    std::string cookie, identity;
    bool hasCookie = false, hasIdentity = false;
};

int ReadJar(const Context &ctx, JarView &view, bool asItStands);

// The endpoint the next allocation hands out, as GetOfflineStorageEndpoint
// computes it: NextEndpt as stored, the first of the cycle without one.
std::string NextAllocation(const JarView &view);

// What a call for storage `name` would hand out (its listed endpoint, or
// the next allocation), from the jar as its next open produces it.
std::string WouldHandOut(const JarView &view, const std::string &name, bool &listed);

} // namespace vexctl

#endif
