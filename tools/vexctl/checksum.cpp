#include "tools/vexctl/checksum.h"

#include <stdio.h>
#include <string.h>

#include "ini/IniEngine.h"

namespace vexctl {

bool Inspect(const Context &ctx, const std::string &path, Inspected &out) {
    if (!HoldOff(ctx, path))
        return false;
    out.lock.reset(new CveIniFileLock(path.c_str()));
    out.view.reset(new CveIniInspection(*out.lock, path.c_str()));
    return true;
}

int Unusable(const CveIniInspection &view) {
    if (!view.Exists())
        return Failed(view.Path() + ": no such file");
    if (view.State() == CveIniInspection::kUnreadable)
        return Failed(view.Path() + ": cannot be read: " + strerror(view.ReadError()), E_ACCESSDENIED);
    if (view.ParseResult() == IniResultWideEncoding)
        return Failed(view.Path() + ": UTF-16 or UTF-32 text, which the INI reader cannot read (the library "
                                    "quarantines such a file when it opens it)");
    if (view.ParseResult() != 0 || !view.Document())
        return Failed(view.Path() + ": cannot be parsed (INI result " + std::to_string(view.ParseResult()) + ")",
                      E_OUTOFMEMORY);
    return 0;
}

void WarnIfDamaged(const CveIniInspection &view) {
    if (view.State() == CveIniInspection::kMismatch || view.State() == CveIniInspection::kShortCompanion)
        fprintf(stderr,
                "vexctl: warning: %s does not match its checksum companion (%s); the library quarantines it at "
                "its next open (see 'vexctl ini verify')\n",
                view.Path().c_str(), CveIniInspection::StateName(view.State()));
}

} // namespace vexctl
