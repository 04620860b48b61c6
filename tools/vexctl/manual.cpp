/*
 * The manual page (vexctl help --man, installed as vexctl.1) and the bash
 * completion (vexctl help --bash-completion), both generated from the
 * command table and the tool's help text, so a command is documented and
 * completed once its record is filled in.
 *
 * What the completion reads from the records:
 * - subcommands: a command's `subcommands`, offered for its first argument
 *   only;
 * - options that take a value: the commands' options declared with one
 *   ("--set N") and every "--name WORD" (WORD in capitals) of the tool's
 *   help; the value of --root is a directory, of --storage an offline
 *   storage, of the others nothing is offered;
 * - argument kinds, from the synopsis: FILE is a file of the system
 *   directory (or a target path, once it holds a '/'; FILE... at every
 *   later position too), NAME|GUID a component of the registration database,
 *   read without the lock through `vexctl components`, NAME (and
 *   the value of --storage) an offline storage listed in the jar, through
 *   `vexctl jar list`; both on the command line's target root.
 */
#include "tools/vexctl/vexctl.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "vexutils/vexversion.h"

namespace vexctl {

namespace {

// roff text: backslashes and leading dots or quotes made harmless.
std::string Roff(const std::string &text) {
    std::string out;
    bool lineStart = true;
    for (char ch : text) {
        if (lineStart && (ch == '.' || ch == '\''))
            out += "\\&";
        if (ch == '\\')
            out += "\\e";
        else if (ch == '-')
            out += "\\-";
        else
            out += ch;
        lineStart = ch == '\n';
    }
    return out;
}

// The text of `help` between the line `heading` and the next empty line.
std::string Paragraph(const char *help, const char *heading) {
    const char *at = strstr(help, heading);
    if (!at)
        return "";
    at += strlen(heading);
    const char *end = strstr(at, "\n\n");
    return end ? std::string(at, end + 1) : std::string(at);
}

// The example lines of a command's help ("example:" and the indented lines
// after it), without their indentation.
std::vector<std::string> Examples(const char *help) {
    std::vector<std::string> lines;
    std::istringstream in(Paragraph(help, "example:\n"));
    std::string line;
    while (std::getline(in, line)) {
        size_t b = line.find_first_not_of(' ');
        if (b != std::string::npos)
            lines.push_back(line.substr(b));
    }
    return lines;
}

// "--name WORD" with WORD in capitals, anywhere in `text`: an option that
// takes a value.
void ValueOptions(const char *text, std::set<std::string> &out) {
    for (const char *p = strstr(text, "--"); p; p = strstr(p + 2, "--")) {
        const char *q = p + 2;
        while (islower((unsigned char)*q) || *q == '-')
            ++q;
        if (q == p + 2 || *q != ' ' || !isupper((unsigned char)q[1]))
            continue;
        out.insert(std::string(p, q));
    }
}

// The kinds of the arguments of a usage ("ini show FILE", "resource FILE
// KEY [--separator S]"): "file", "component", "storage" or "" for each
// position after the command's name, options in brackets left out. A word
// ending in "..." repeats: its kind is also that of every later position
// (*repeats is set).
std::vector<std::string> ArgumentKinds(const std::string &usage, bool *repeats) {
    std::vector<std::string> kinds;
    std::istringstream words(usage);
    std::string word;
    words >> word; // the command's name
    int bracket = 0;
    *repeats = false;
    while (!*repeats && words >> word) {
        bool opens = word[0] == '[';
        if (opens || bracket) {
            for (char ch : word)
                bracket += ch == '[' ? 1 : ch == ']' ? -1 : 0;
            if (bracket < 0)
                bracket = 0;
            continue;
        }
        if (word.size() > 3 && word.compare(word.size() - 3, 3, "...") == 0) {
            word.resize(word.size() - 3);
            *repeats = true;
        }
        std::string kind = word == "FILE" ? "file" : word == "NAME|GUID" ? "component" : word == "NAME" ? "storage" : "";
        // A word that stands again in another alternative of a synopsis
        // names its first position only.
        if (!kind.empty() && std::find(kinds.begin(), kinds.end(), kind) != kinds.end())
            kind.clear();
        kinds.push_back(kind);
    }
    return kinds;
}

// "case $n in 1) kind=file ;; esac" for the kinds of a usage, or "".
std::string KindCases(const std::string &usage) {
    bool repeats;
    std::vector<std::string> k = ArgumentKinds(usage, &repeats);
    std::string cases;
    for (size_t i = 0; i < k.size(); ++i) {
        bool last = repeats && i + 1 == k.size();
        // With a repeating last word, every earlier position is named, so
        // that only the later ones fall to "*".
        if (!k[i].empty() || repeats)
            cases += " " + (last ? std::string("*") : std::to_string(i)) + ") kind=" + k[i] + " ;;";
    }
    return cases.empty() ? "" : "case $n in" + cases + " esac";
}

// The usage of subcommand `sub` of `c`: its line in the help ("jar endpoint
// NAME      the endpoint ..."), up to the description; the synopsis when the
// help has no such line.
std::string SubcommandUsage(const Command &c, const std::string &sub) {
    std::istringstream lines(c.help);
    std::string prefix = std::string(c.name) + " " + sub, line;
    while (std::getline(lines, line)) {
        if (line.compare(0, prefix.size(), prefix) != 0 ||
            (line.size() > prefix.size() && line[prefix.size()] != ' '))
            continue;
        size_t description = line.find("  ");
        return description == std::string::npos ? line : line.substr(0, description);
    }
    return c.synopsis;
}

} // namespace

void PrintManPage(const char *toolHelp) {
    printf(".TH VEXCTL 1 \"\" \"vexctl %s\" \"User Commands\"\n", VEXUTILS_VERSION_STRING);
    printf(".SH NAME\nvexctl \\- look at and change a controller's system directory\n");
    // The usage lines of the help, without their "usage: " and its indentation.
    std::string usage(toolHelp, strstr(toolHelp, "\n\n") + 1), synopsis;
    std::istringstream usageLines(usage);
    for (std::string line; std::getline(usageLines, line);) {
        size_t at = line.find("vexctl");
        synopsis += (at == std::string::npos ? line : line.substr(at)) + "\n";
    }
    printf(".SH SYNOPSIS\n.nf\n%s.fi\n", Roff(synopsis).c_str());
    // The help's paragraphs of prose: all but the usage and the labelled
    // blocks ("options:", "exit status:", "commands:").
    printf(".SH DESCRIPTION\n");
    bool first = true;
    for (const char *p = strstr(toolHelp, "\n\n"); p; p = strstr(p, "\n\n")) {
        p += 2;
        const char *end = strstr(p, "\n\n");
        std::string paragraph = end ? std::string(p, end + 1) : std::string(p);
        std::string firstLine = paragraph.substr(0, paragraph.find('\n'));
        if (firstLine.empty() || firstLine.back() == ':' || paragraph.rfind("exit status:", 0) == 0)
            continue;
        printf("%s%s", first ? "" : ".PP\n", Roff(paragraph).c_str());
        first = false;
    }
    printf(".SH COMMANDS\n");
    printf(".SS help [COMMAND]\nThe tool's help, or a command's.\n");
    for (const Command &c : Commands())
        printf(".SS %s\n%s\n.PP\n.nf\n%s.fi\n", Roff(c.synopsis).c_str(), Roff(c.summary).c_str(), Roff(c.help).c_str());
    printf(".SH OPTIONS\nGlobal options may stand before or after the command's name.\n.PP\n.nf\n%s.fi\n",
           Roff(Paragraph(toolHelp, "options:\n")).c_str());
    printf(".SH EXIT STATUS\n.nf\n");
    printf("%d   success\n", kOk);
    printf("%d   a failure (standard error says what failed, with the result code of a\n"
           "    failed library call such as E_FAIL (0x80004005)), or a check that found\n"
           "    something not valid (jar show, ini verify, status)\n",
           kFailed);
    printf("%d   the command line is wrong (an unknown command, subcommand or option, a\n"
           "    missing argument)\n.fi\n",
           kUsage);
    printf(".SH ENVIRONMENT\n.nf\n%s.fi\n",
           Roff("VEX_TARGET_ROOT  the target root when --root is not given: the controller's\n"
                "                 file system is this directory\n"
                "VEX_PROCESS_LOG  1: the library writes its process log, as with --log\n"
                "VEX_RTLOG_ECHO   set: entries of the real-time system log are also written\n"
                "                 to standard error\n"
                "TMPDIR           where the named locks live when /dev/shm cannot be used\n")
               .c_str());
    printf(".SH FILES\nPaths on the target, under the target root.\n.PP\n.nf\n%s.fi\n",
           Roff("/c/zo-rt/system/            the system directory\n"
                "/c/zo-rt/system/vex.ver     the registration database, vex.ve5 its MD5 companion\n"
                "/c/zo-rt/system/*.ver       registration fragments dropped by installers\n"
                "/c/zo-rt/system/Last/       the previous installation's dictionaries\n"
                "/c/zo-rt/system/kiv.ini     the storage's settings (section STORAGE)\n"
                "/c/zo-rt/system/vexjar.ini  the offline-storage jar, vexjar.ve5 its companion\n"
                "/c/zo-rt/system/vediag.ini  the tracer's options\n"
                "/c/zo-rt/system/vextrace.txt    the trace flags\n"
                "/c/zo-rt/system/VEXHooks.ini    the test-hook configuration\n"
                "NAME_MMDDYYYY.bad           a quarantined copy of the damaged file NAME\n"
                "/c/tmp/KIV/Logs/            the library's process logs (with --log)\n")
               .c_str());
    printf(".PP\nOn the host, where vexutils is installed:\n.PP\n.nf\n%s.fi\n",
           Roff("share/doc/vexutils/vexctl.md           this tool's guide, every command with examples\n"
                "share/doc/vexutils/json-schema.md      the documents of --json\n"
                "share/doc/vexutils/fragment-format.md  the registration fragments\n"
                "share/doc/vexutils/api.md              the library's interface\n")
               .c_str());
    printf(".SH EXAMPLES\n.nf\n");
    for (const Command &c : Commands())
        for (const std::string &line : Examples(c.help))
            printf("%s\n", Roff(line).c_str());
    printf(".fi\n.SH SEE ALSO\nThe documents of vexutils in share/doc/vexutils under its installation prefix\n"
           "(/usr/share/doc/vexutils, /usr/local/share/doc/vexutils, ...).\n");
}

void PrintBashCompletion(const char *toolHelp) {
    std::set<std::string> valueOptions;
    ValueOptions(toolHelp, valueOptions);
    for (const Command &c : Commands())
        for (const Option &o : c.options)
            if (o.takesValue())
                valueOptions.insert(o.name);
    std::string skip;
    for (const std::string &o : valueOptions)
        skip += (skip.empty() ? "" : "|") + o;

    printf("# bash completion for vexctl (generated by vexctl help --bash-completion)\n");
    // The system directory's files of the target root, or target paths.
    printf("_vexctl_files() {\n"
           "  local root=$1 cur=$2 dir=%s f\n"
           "  [[ -n $root ]] || return\n"
           "  if [[ $cur == */* ]]; then\n"
           "    while IFS= read -r f; do COMPREPLY+=(\"${f#\"$root\"}\"); done < <(compgen -f -- \"$root$cur\")\n"
           "  else\n"
           "    while IFS= read -r f; do COMPREPLY+=(\"${f##*/}\"); done < <(compgen -f -- \"$root$dir/$cur\")\n"
           "  fi\n"
           "}\n",
           kSystemDir);
    // The components of the database, read without its lock.
    printf("_vexctl_components() {\n"
           "  local root=$1 cur=$2 n\n"
           "  [[ -n $root ]] || return\n"
           "  while IFS= read -r n; do\n"
           "    [[ $n == \"$cur\"* ]] && COMPREPLY+=(\"$n\")\n"
           "  done < <(\"${COMP_WORDS[0]}\" --root \"$root\" --json components 2>/dev/null |\n"
           "           grep -o '\"name\":\"[^\"]*\"' | sed 's/^\"name\":\"//; s/\"$//')\n"
           "}\n");
    // The offline storages listed in the jar (read only).
    printf("_vexctl_storages() {\n"
           "  local root=$1 cur=$2 n\n"
           "  [[ -n $root ]] || return\n"
           "  while IFS= read -r n; do\n"
           "    [[ $n == \"$cur\"* ]] && COMPREPLY+=(\"$n\")\n"
           "  done < <(\"${COMP_WORDS[0]}\" --root \"$root\" --wait 1 --json jar list 2>/dev/null |\n"
           "           grep -o '\"name\":\"[^\"]*\"' | sed 's/^\"name\":\"//; s/\"$//')\n"
           "}\n");
    printf("_vexctl() {\n"
           "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "  local cmd=\"\" root=${VEX_TARGET_ROOT:-} i w\n"
           "  local -a args=()\n"
           "  COMPREPLY=()\n"
           "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "    w=${COMP_WORDS[i]}\n"
           "    case $w in\n"
           "      --root) root=${COMP_WORDS[i+1]}; ((i++)) ;;\n"
           "      --root=*) root=${w#--root=} ;;\n"
           "      %s) ((i++)) ;;\n"
           "      -*) ;;\n"
           "      *) if [[ -z $cmd ]]; then cmd=$w; else args+=(\"$w\"); fi ;;\n"
           "    esac\n"
           "  done\n"
           "  case $prev in\n"
           "    --root) COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n"
           "    --storage) _vexctl_storages \"$root\" \"$cur\"; return 0 ;;\n"
           "    %s) return ;;\n"
           "  esac\n"
           "  local n=${#args[@]} words=\"\" kind=\"\"\n"
           "  case $cmd in\n",
           skip.c_str(), skip.c_str());
    std::string all = "help";
    for (const Command &c : Commands()) {
        all += std::string(" ") + c.name;
        std::string subcommands, options;
        for (const char *s : c.subcommands)
            subcommands += std::string(s) + " ";
        for (const Option &o : c.options)
            options += o.name + " ";
        // The kind of each argument position, by subcommand where there are
        // subcommands.
        std::string kinds;
        if (c.subcommands.empty()) {
            kinds = KindCases(c.synopsis);
        } else {
            std::string bySubcommand;
            for (const char *sub : c.subcommands) {
                std::string cases = KindCases(SubcommandUsage(c, sub));
                if (!cases.empty())
                    bySubcommand += std::string(" ") + sub + ") " + cases + " ;;";
            }
            if (!bySubcommand.empty())
                kinds = "case ${args[0]:-} in" + bySubcommand + " esac";
        }
        printf("    %s) [[ $cur == -* ]] && words=\"%s--help\"", c.name, options.c_str());
        if (!subcommands.empty())
            printf(" || { ((n == 0)) && words=\"%s\"; }", subcommands.c_str());
        if (!kinds.empty())
            printf("; %s", kinds.c_str());
        printf(" ;;\n");
    }
    printf("    help) ((n == 0)) && words=\"%s\" ;;\n", all.c_str());
    printf("    \"\") if [[ $cur == -* ]]; then words=\"--root --json --verbose --wait --log --version --help\";"
           " else words=\"%s\"; fi ;;\n",
           all.c_str());
    printf("  esac\n"
           "  if [[ $cur != -* ]]; then\n"
           "    case $kind in\n"
           "      file) _vexctl_files \"$root\" \"$cur\"; return 0 ;;\n"
           "      component) _vexctl_components \"$root\" \"$cur\"; return 0 ;;\n"
           "      storage) _vexctl_storages \"$root\" \"$cur\"; return 0 ;;\n"
           "    esac\n"
           "  fi\n"
           "  [[ -z $words ]] || COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
           "  return 0\n"
           "}\n"
           "complete -o filenames -F _vexctl vexctl\n");
}

} // namespace vexctl
