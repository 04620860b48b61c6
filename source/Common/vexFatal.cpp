#include "source/Common/vexframe.h"

#include "vexplatform/target.h"
#include "zo/kel/osdep/NamedEvent.h"

namespace vex {

namespace {
// Whatever waits on this name elsewhere in the system learns that a
// component has run out of memory. Nothing here waits on it or resets it.
const char16_t kLockdownEventName[] = u"LockdownVEXEvent";
} // namespace

void ReportFatalOutOfMemory(const char *signature) {
    // A failure to open, set or close the event leaves as PosixError, after
    // the event object is released.
    zo::kel::osdep::NamedEvent lockdown(kLockdownEventName, true, true);
    lockdown.set();
    RtLog_listLog(0, (int32_t)0x8007000E, 0, "Fatal error: Out of memory", signature);
}

} // namespace vex
