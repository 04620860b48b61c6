/*
 * Internal companion of vexGetStringResource.
 */
#ifndef VEX_COMMON_POSIX_VEXLINUXOS_H
#define VEX_COMMON_POSIX_VEXLINUXOS_H

#include <string>

#include "vexutils/vexdefs.h"

namespace vex {

/*
 * What vexGetStringResource gives, without its caller-sized buffer: every
 * value whole, joined with `separator` (null: the first matching component
 * only). S_OK; E_FAIL as vexGetStringResource; E_POINTER.
 */
HRESULT GetWholeStringResource(const char *separator, const vexchar *componentPath, const vexchar *resourceKey,
                               std::string &value);

/*
 * While one lives on a thread, the string-resource look-ups of that thread
 * check each database file against the parse kept of it once, not at every
 * call: for a caller that holds the database's lock (the registrar's
 * start-up), so that no writer can replace the file meanwhile. Nests.
 */
class StringResourceBatch {
public:
    StringResourceBatch();
    ~StringResourceBatch();
    StringResourceBatch(const StringResourceBatch &) = delete;
    StringResourceBatch &operator=(const StringResourceBatch &) = delete;
};

} // namespace vex

#endif
