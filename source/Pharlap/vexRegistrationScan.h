/*
 * Pieces of the start-up scan that are used on their own: the time stamp
 * a merged fragment is recorded with, the entry groups of the contents
 * section, and the choice of when the scan saves the database.
 */
#ifndef VEXUTILS_PHARLAP_VEXREGISTRATIONSCAN_H
#define VEXUTILS_PHARLAP_VEXREGISTRATIONSCAN_H

#include <stdint.h>

#include <string>
#include <vector>

#include "vexutils/vexdefs.h"
#include "source/Common/vexRegistrationNames.h"
#include "zo/kel/AbsTime.h"

class CveIniMgr;
class CvexPharlapRegistrar;

namespace vex {

/*
 * A modification time as a signed 64-bit count of 100 ns intervals since
 * 1601-01-01, split into its 32-bit halves: (seconds since 1904 with their
 * fraction + 9561628800) x 10000000, integer part (rounded towards minus
 * infinity), in 128-bit fixed point.
 */
struct FragmentTimeStamp {
    uint32_t high;
    uint32_t low;
};
FragmentTimeStamp MakeFragmentTimeStamp(const zo::kel::AbsTime &time);

/*
 * One component of the contents section: its name, the fragment path
 * stored for it and the 0-based positions of the keys that hold it. Keys
 * longer than 10 characters whose characters 8 to 5 from the end read
 * "Line" are continuation keys; a run of them with the same leading text
 * (the key without its last 9 characters) is one group whose value is
 * their values joined in key order. Every other key is a group of its own.
 */
struct EntryGroup {
    std::string name;
    std::string value;
    std::vector<std::string> keys;
    int first;
    int last;
    bool continuation;
};
// The groups of the database's contents section, in key order. Keys whose
// name or value does not fit the 1024-byte buffers are left out.
std::vector<EntryGroup> CollectEntryGroups(CveIniMgr &database);

/*
 * When the scan writes the database: once at its end (the default), or
 * after every merged fragment. Both leave the same bytes; the one save
 * keeps a first start over many fragments from rewriting a growing file
 * once per fragment.
 */
enum class ScanSaving { AtEnd, PerFragment };
HRESULT UpdateRegistrationFiles(CvexPharlapRegistrar &registrar, ScanSaving saving);

} // namespace vex

#endif
