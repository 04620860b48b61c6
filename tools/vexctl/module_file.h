/*
 * The controller's own copy of the library, /c/zo-rt/system/vexutils.out,
 * as a file: whether it is a loadable module and the version strings it
 * reports. vexctl's own built-in copy of the library is a different thing
 * (vexctl --version); `version` and `status` describe the controller's.
 */
#ifndef VEXCTL_MODULE_FILE_H
#define VEXCTL_MODULE_FILE_H

#include <string>
#include <vector>

namespace vexctl {

constexpr const char kModulePath[] = "/c/zo-rt/system/vexutils.out";

struct ModuleFile {
    bool present = false;
    bool loadable = false;
    std::string why;                  // why not loadable ("not a loadable module: ...")
    std::vector<std::string> strings; // its version strings, "name=value"
    bool useZorpc = false, standAlone = false;
};

/*
 * Looks at the module file `path` (a target path): present, then loaded in
 * a child process (as the controller's loader would load it; its start runs
 * there, never in this process) and its version strings and build flags
 * read through its exports. A file that does not load is "not a loadable
 * module", with the loader's reason.
 */
ModuleFile ReadModuleFile(const std::string &path);

} // namespace vexctl

#endif
