/*
 * The library's report of a start-up scan (vex::ScanReport), printed: the
 * one printer of `vexctl scan` (the report of the start-up this process
 * ran), of `vexctl fragment check` (the dry run's) and of the listings'
 * note that the installation moved on since the last scan. It prints what
 * the report says and derives nothing from the files.
 */
#ifndef VEXCTL_SCAN_REPORT_H
#define VEXCTL_SCAN_REPORT_H

#include <string>

#include "source/Pharlap/vexScanReport.h"

namespace vexctl {

class Json;

// A report's enumeration text as one JSON word: "merged again" ->
// "merged_again", "short checksum file" -> "short_checksum_file".
std::string Word(const char *text);

// Whether the start-up stopped at the database (nothing merged, no
// component held): it could not be opened at all. A damaged database that
// was quarantined and rebuilt by the same start is no stop, whatever its
// open's result (the short companion's is E_FAIL).
bool StartUpStopped(const vex::DatabaseReport &database);

// The lines of a report, as `vexctl scan` prints them. `onlyFragment`, when
// given, keeps the fragment lines, component events, table drops and
// warnings that concern that fragment (a check's); `warnings` false leaves
// the warnings out (a check lists them among its findings).
std::string ReportText(const vex::ScanReport &report, const std::string &onlyFragment = "", bool warnings = true);

// The report as members of the JSON object being written: "dry_run",
// "database", "fragments", "components", "table_drops", "warnings".
void ReportJson(Json &j, const vex::ScanReport &report);

// What the installation has that the last scan did not merge, by the dry
// run over it as it stands: fragments new, changed or unreadable, and
// components whose fragment is gone.
struct PendingChanges {
    bool known = false; // false when the dry run could not read the database
    size_t fragments = 0;
    size_t removals = 0;
};
PendingChanges PendingSinceLastScan();
// "2 fragments changed since the last scan; 'vexctl scan' merges them", or
// "" when nothing is pending.
std::string PendingText(const PendingChanges &pending);

} // namespace vexctl

#endif
