#include "source/Common/vexframe.h"

#include "vexplatform/target.h"

namespace vex {

void ReportFatalOutOfMemory(const char *signature) {
    // The lockdown signal joins here once named events exist.
    RtLog_listLog(0, (int32_t)0x8007000E, 0, "Fatal error: Out of memory", signature);
}

} // namespace vex
