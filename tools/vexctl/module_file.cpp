/*
 * Finds out whether a module file loads and what it reports, with the loading done in a forked
 * child so that a crash or a hang there does not take the tool down. The child writes its findings
 * as text lines into a pipe and leaves through _exit. The parent reads the pipe to its end, reaps
 * the child, and only then turns the lines into a ModuleFile.
 */
#include "tools/vexctl/module_file.h"

#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "trace/veTraceConfig.h"
#include "vexplatform/target.h"

namespace vexctl {

namespace {

// What the child reports, one item a line: "S name=value", "Z 0|1",
// "A 0|1", or "E reason".
void Report(int fd, const std::string &line) {
    // A newline ends an item, so one inside the text becomes a space: a loader reason "a\nb"
    // arrives as the single item "a b".
    std::string text = line;
    for (char &c : text)
        if (c == '\n')
            c = ' ';
    text += "\n";
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
}

} // namespace

ModuleFile ReadModuleFile(const std::string &path) {
    ModuleFile m;
    struct stat st;
    if (plat_stat(path.c_str(), &st) != 0)
        return m;
    m.present = true;
    char host[PATH_MAX];
    if (!S_ISREG(st.st_mode)) {
        m.why = "not a loadable module: not a regular file";
        return m;
    }
    if (plat_resolved_host_path(path.c_str(), host, sizeof host) < 0) {
        m.why = std::string("not a loadable module: its path cannot be resolved (") + strerror(errno) + ")";
        return m;
    }
    int pipeFd[2];
    if (pipe(pipeFd) != 0) {
        m.why = std::string("cannot be looked at: ") + strerror(errno);
        return m;
    }
    // The child inherits a copy of unflushed stdio buffers; emptied here, they cannot be written a
    // second time by code running in the child.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFd[0]);
        // Unless the module changes the handling of SIGALRM, a load that hangs is ended by it
        // after 20 seconds, and the parent sees a child that did not exit normally.
        alarm(20);
        // Loading runs the module's start: a look at the file is no run of
        // a storage process, so it writes no process log.
        setenv(kProcessLogVariable, "0", 1);
        void *module = dlopen(host, RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char *e = dlerror();
            Report(pipeFd[1], std::string("E ") + (e ? e : "the loader refused it"));
            _exit(0);
        }
        typedef const char *const *(*Strings)();
        typedef int (*Flag)();
        Strings strings = (Strings)dlsym(module, "nZOVersion_QNT_VEX_UTILS_getVersionStringArray");
        Flag zorpc = (Flag)dlsym(module, "vexUseZORPC"), alone = (Flag)dlsym(module, "vexStandAlone");
        if (!strings) {
            Report(pipeFd[1], "E it does not export the library's version strings");
            _exit(0);
        }
        for (const char *const *s = strings(); s && *s; ++s)
            Report(pipeFd[1], std::string("S ") + *s);
        if (zorpc)
            Report(pipeFd[1], std::string("Z ") + (zorpc() ? "1" : "0"));
        if (alone)
            Report(pipeFd[1], std::string("A ") + (alone() ? "1" : "0"));
        _exit(0); // the module's own stop is not run here
    }
    // Must come before the read loop: while the parent holds a write end itself, read would never
    // return 0.
    close(pipeFd[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while (pid > 0 && (n = read(pipeFd[0], buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    close(pipeFd[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    // The child exits with 0 even after an "E" item, so the status only tells a normal exit from
    // death by a signal; in the latter case items already received are dropped.
    if (pid < 0 || !WIFEXITED(status)) {
        m.why = "not a loadable module: loading it ended the loading process";
        return m;
    }
    size_t at = 0;
    while (at < out.size()) {
        size_t nl = out.find('\n', at);
        // Without a final newline nl is npos, and substr cuts the oversized length to the rest of
        // the text.
        const std::string line = out.substr(at, nl - at);
        at = nl == std::string::npos ? out.size() : nl + 1;
        if (line.size() < 2)
            continue;
        const std::string value = line.substr(2);
        switch (line[0]) {
        case 'S': m.strings.push_back(value); break;
        case 'Z': m.useZorpc = value == "1"; break;
        case 'A': m.standAlone = value == "1"; break;
        case 'E': m.why = "not a loadable module: " + value; break;
        }
    }
    m.loadable = m.why.empty();
    return m;
}

} // namespace vexctl
