/*
 * Runs vexctl as a child process, or a command through the shell, and hands back the output with a
 * status. The list of command names is parsed from the help text that such a run captures. The
 * child inherits the test's environment, so variables the test sets reach the tool. A further
 * helper fills the target root with the example tree and the built modules.
 */
#include "support/run_tool.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/target_root.h"

namespace vextest {
namespace {

// Reads from the descriptor's current offset, so a caller that wants the whole file must rewind it
// first. A read error ends the text just as end of file does.
std::string Slurp(int fd) {
    std::string s;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        s.append(buf, (size_t)n);
    }
    return s;
}

} // namespace

std::string VexctlPath() { return ModuleDirectory() + "/../bin/vexctl"; }

ToolResult RunVexctl(const std::vector<std::string> &args) {
    ToolResult result;
    // Output goes to temporary files, so a large output can never block the
    // child on a full pipe while the parent waits.
    char outName[] = "/tmp/vexctl-out-XXXXXX";
    char errName[] = "/tmp/vexctl-err-XXXXXX";
    int outFd = mkstemp(outName);
    int errFd = mkstemp(errName);
    // The files live on through their open descriptors and vanish when the last one is closed, so
    // no path needs cleaning up afterwards.
    unlink(outName);
    unlink(errName);
    std::vector<std::string> argv = {VexctlPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outFd, 1);
        dup2(errFd, 2);
        int nullFd = open("/dev/null", O_RDONLY);
        dup2(nullFd, 0);
        std::vector<char *> cargv;
        for (std::string &a : argv)
            cargv.push_back(const_cast<char *>(a.c_str()));
        cargv.push_back(nullptr);
        execv(cargv[0], cargv.data());
        // Reached only when execv fails. 127 is the shell's status for a command it cannot find,
        // and _exit keeps the child from running the parent's exit handlers.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The child wrote through duplicates that share these file offsets, which now stand at the end
    // of the output. Without the rewind Slurp would return nothing.
    lseek(outFd, 0, SEEK_SET);
    lseek(errFd, 0, SEEK_SET);
    result.out = Slurp(outFd);
    result.err = Slurp(errFd);
    close(outFd);
    close(errFd);
    return result;
}

std::string RunShell(const std::string &command, int &status) {
    std::string out;
    status = -1;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    status = pclose(p);
    return out;
}

std::vector<std::string> VexctlCommandNames() {
    std::vector<std::string> names;
    ToolResult top = RunVexctl({"--help"});
    size_t at = top.out.find("commands:\n");
    if (top.status != 0 || at == std::string::npos)
        return names;
    // 10 is the length of "commands:\n", so parsing starts on the line below the heading. The
    // first word of each line that is not blank is taken as a name, down to the end of the help.
    std::istringstream lines(top.out.substr(at + 10));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name;
        if (words >> name)
            names.push_back(name);
    }
    return names;
}

void InstallExampleTarget() {
    CopyTreeIn(SourcePath("examples/target"), "/");
    if (DIR *d = opendir(ModuleDirectory().c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            // The length test keeps n.size() - 4 from going below zero and leaves out a file
            // called just ".out".
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".out") == 0 && n != "vexutils.out") {
                std::ifstream in(ModuleDirectory() + "/" + n, std::ios::binary);
                std::stringstream ss;
                ss << in.rdbuf();
                WriteFile(std::string(kSystemDir) + "/" + n, ss.str());
            }
        }
        closedir(d);
    }
}

} // namespace vextest
