/*
 * What one start-up scan did, as data: every fragment with its outcome,
 * every component added, replaced, taken over, given back or removed, what
 * the component table keeps and drops, and every warning as a sentence
 * naming the fragment and the section. The registrar fills it while it
 * scans; a dry run (CheckFragments) fills it by running the same merge on a
 * copy of the database in memory, so a check and the scan that follows it
 * cannot disagree.
 *
 * Internal to the library: not exported from the module; tools reach it
 * through the static library.
 */
#ifndef VEXUTILS_PHARLAP_VEXSCANREPORT_H
#define VEXUTILS_PHARLAP_VEXSCANREPORT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "vexutils/vexdefs.h"
#include "vexutils/vexregistrar.h"

namespace vex {

// How the start-up found the database.
enum class DatabaseOpening {
    Verified,          // its digest matched the companion
    WithoutDigest,     // no companion: opened without a check
    Placeholder,       // the companion holds the placeholder: opened without a check
    Created,           // there was no database: an empty one was created
    DigestMismatch,    // the file did not match its companion: quarantined, rebuilt
    ShortCompanion,    // the companion was short or empty: quarantined, rebuilt
    Unreadable,        // the file could not be read as INI text: quarantined, rebuilt
    NotARegularFile,   // a fifo, device, directory or dangling link: the start-up failed
    CompanionNotARegularFile, // the companion is not a regular file: the start-up failed
    LockFailed,        // the database's lock could not be taken: the start-up failed
};

struct DatabaseReport {
    std::string path;          // target path of the database
    DatabaseOpening opening = DatabaseOpening::Verified;
    std::string quarantinedAs; // target path of the quarantined copy, when one was made
    bool gotDigest = false;    // opened without a digest and given one by this start-up
    bool saved = false;        // the start-up wrote the database
    HRESULT result = S_OK;     // S_OK, or why the start-up stopped
};

enum class FragmentOutcome {
    Merged,      // not recorded in the database before: merged
    MergedAgain, // changed since its recorded merge, or merged again to give back components
    Unchanged,   // as recorded: left alone
    Skipped,     // not merged (reason in `skipped`); tried again at the next start
    Quarantined, // could not be read as INI text: moved to `quarantinedAs`
};

enum class SkipReason {
    None,
    DatabaseLock,      // its lock name is the database's (opening it would wait for ever)
    DatabaseCompanion, // its companion name is the database's companion
    IsTheDatabase,     // the database itself through a link (same device and inode)
    NameNotStorable,   // its path cannot be stored as a key that reads back
    NoPermission,      // it cannot be read for want of permission
    Vanished,          // gone (or no longer a regular file) between the search and the merge
    Unmovable,         // could not be read and could not be moved aside either
};

enum class MergedAgainReason {
    None,
    StampChanged,     // its time stamp differs from the recorded one
    GivesBack,        // unchanged, merged again to give back components (FragmentReport::givesBack)
};

// A value of the database's own settings section ("KIV") that a fragment set.
struct SettingChange {
    std::string key;
    bool existed = false;  // the database had the key before
    std::string before;    // its value before (when it existed)
    std::string after;
};

struct FragmentReport {
    std::string path;         // full target path, as recorded in the database
    FragmentOutcome outcome = FragmentOutcome::Unchanged;
    SkipReason skipped = SkipReason::None;
    MergedAgainReason mergedAgain = MergedAgainReason::None;
    std::string quarantinedAs; // target path of the copy (Quarantined)
    // Sections the fragment holds that are the registrar's bookkeeping
    // ("VERContentsSection", "Registration") and were not merged.
    std::vector<std::string> refusedSections;
    // Sections naming the built-in dictionary ("vexdd"): a conflict, not merged.
    std::vector<std::string> builtInConflicts;
    // The database's own settings that its "KIV" section changed.
    std::vector<SettingChange> settingsChanged;
    // The components it lists ("KIVComponents" keys), in its order (merged
    // fragments only).
    std::vector<std::string> components;
    // Components it was merged again to give back (MergedAgainReason::GivesBack).
    std::vector<std::string> givesBack;
};

enum class ComponentChange {
    Added,     // new in the database, brought by `fragment`
    Replaced,  // brought again by the fragment that brought it before
    TakenOver, // brought by `fragment`; `previousFragment` had brought it
    GivenBack, // its fragment `previousFragment` is gone; `fragment`, which still lists it, brought it back
    Removed,   // gone from the database (why in `removal`)
};

enum class RemovalReason {
    None,
    FragmentGone,    // `fragment`, which brought it, no longer exists
    NoLongerListed,  // `fragment` was merged again and no longer brings it
};

struct ComponentEvent {
    std::string name;              // component (its section name)
    ComponentChange change = ComponentChange::Added;
    std::string fragment;          // fragment that brought it (or, for Removed, that had brought it)
    std::string previousFragment;  // TakenOver, GivenBack: the fragment that had brought it
    RemovalReason removal = RemovalReason::None;
};

// A listed component the component table does not hold as listed: the
// table is keyed by identifier.
enum class TableDropReason {
    NoIdentifier,        // its section has no identifier that reads as a GUID
    DuplicateIdentifier, // another listed component (keptName) has its identifier and is kept
};

struct TableDrop {
    std::string name;       // the component not in the table
    std::string fragment;   // the fragment that brought it (empty when none is recorded)
    TableDropReason reason = TableDropReason::NoIdentifier;
    std::string keptName;   // DuplicateIdentifier: the component the table keeps under that identifier
    std::string identifier; // the identifier text as stored
};

struct ScanWarning {
    std::string fragment; // fragment path, empty for the database itself
    std::string section;  // section concerned, empty when none
    std::string text;     // an operator-readable sentence naming both
};

struct ScanReport {
    bool dryRun = false;  // filled by CheckFragments: nothing was written
    DatabaseReport database;
    std::vector<FragmentReport> fragments; // in the order the scan met them
    std::vector<ComponentEvent> components;
    std::vector<TableDrop> tableDrops;
    std::vector<ScanWarning> warnings;

    // The fragment report of `path` (letter case ignored), or null.
    const FragmentReport *Fragment(const std::string &path) const;
};

/*
 * The report of the start-up that made `registrar` (one of the library's
 * registrars, as vexGetRegistrar and its siblings hand out). S_OK with a
 * copy in *report; E_POINTER for a null argument; E_INVALIDARG for an
 * object that is not one of the library's registrars. Takes the
 * registrar's lock, so it waits while another task uses the registrar.
 */
HRESULT GetStartUpReport(IvexRegistrar *registrar, ScanReport *report);

// A fragment file to check and the path it would have once installed.
struct FragmentToCheck {
    std::string file;        // target path to read it from
    std::string installedAs; // target path in the install directory; empty: the install
                             // directory joined with the file name part of `file`
};

/*
 * The dry run of a start-up scan: the scan the next start-up would run over
 * the install directory, with the given files in it (each under its
 * `installedAs`, replacing a fragment of that path), run by the same merge
 * code on a copy of the database (as stored, checked against its companion
 * as an open checks it) in memory. Reads without taking any lock, writes
 * nothing, moves nothing aside (a fragment that would be quarantined is
 * reported with the name its copy would get), so it answers at once while
 * another process holds the registrar. Paths are target paths; null paths
 * mean "/c/zo-rt/system/vex.ver" and "/c/zo-rt/system". S_OK with the
 * report (dryRun set); E_POINTER for a null report; E_FAIL when the
 * database cannot be read (report.database says why).
 */
HRESULT CheckFragments(const vexchar *registrationFile, const vexchar *installPath,
                       const std::vector<FragmentToCheck> &files, ScanReport *report);

// Names for the enumerations, as the report prints them ("merged again",
// "taken over", ...).
const char *DatabaseOpeningText(DatabaseOpening opening);
const char *FragmentOutcomeText(FragmentOutcome outcome);
const char *SkipReasonText(SkipReason reason);
const char *MergedAgainReasonText(MergedAgainReason reason);
const char *ComponentChangeText(ComponentChange change);
const char *RemovalReasonText(RemovalReason reason);
const char *TableDropReasonText(TableDropReason reason);

} // namespace vex

#endif
