/*
 * Looks at controller files through the library's inspection and turns the result into statuses,
 * warnings and text. Inspect fills an Inspected with the lock and the inspection built on it; the
 * functions that take a CveIniInspection then judge it. ReadJar runs the same path for the jar and
 * copies what it finds into a JarView, so NextAllocation and WouldHandOut work on plain strings
 * after the lock is gone. In the functions that return an int, 0 means go on, and a failure has
 * already been reported, so callers just pass it up.
 */
#include "tools/vexctl/checksum.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <memory>

#include "ini/IniEngine.h"
#include "source/Utilities/vexsettingsinternal.h"
#include "vexplatform/target.h"

namespace vexctl {

// The path is compared as text, so a caller must spell it as GetJarPath or kSystemDir does;
// another spelling of the same file gets kOptional.
IniCompanionPolicy PolicyOf(const std::string &path) {
    std::unique_ptr<vexchar[]> jar(GetJarPath());
    if (path == Utf8(jar.get()) || path == std::string(kSystemDir) + "/vex.ver")
        return IniCompanionPolicy::kRequired;
    return IniCompanionPolicy::kOptional;
}

bool Inspect(const Context &ctx, const std::string &path, Inspected &out) {
    if (!HoldOff(ctx, path))
        return false;
    // The lock has to be made first, because the inspection is built on a reference to it.
    // Inspected declares the lock before the view, so on destruction the view goes first and never
    // outlives its lock.
    out.lock.reset(new CveIniFileLock(path.c_str()));
    out.view.reset(new CveIniInspection(*out.lock, path.c_str(), PolicyOf(path)));
    return true;
}

// What kind of file it is gets settled before the parse result is looked at; only kRegular leaves
// the switch.
int Unusable(const CveIniInspection &view) {
    const IniFileRead &file = view.Account().facts.file;
    switch (file.kind) {
    case IniFileKind::kAbsent: return Failed(view.Path() + ": no such file");
    case IniFileKind::kNotRegular:
        return Failed(view.Path() + ": not a regular file (a folder, fifo or device): not read; the library "
                                    "refuses to open it");
    case IniFileKind::kUnreadable: return OsFailed(view.Path(), "cannot be read", file.error);
    case IniFileKind::kTooLarge:
        return Failed(view.Path() + ": " + std::to_string(file.size) + " bytes, more than the " +
                      std::to_string(kIniInspectionReadLimit) + " an inspection reads");
    case IniFileKind::kRegular: break;
    }
    // Tested ahead of the general check below, which would otherwise report this result as a bare
    // number.
    if (view.ParseResult() == IniResultWideEncoding)
        return Failed(view.Path() + ": UTF-16 or UTF-32 text, which the INI reader cannot read (the library "
                                    "quarantines such a file when it opens it)");
    // A zero result alone is not enough: callers use Document() after a 0 from here, so a null
    // document has to fail as well.
    if (view.ParseResult() != 0 || !view.Document())
        return Failed(view.Path() + ": cannot be parsed (INI result " + std::to_string(view.ParseResult()) + ")",
                      E_OUTOFMEMORY);
    return 0;
}

// State and action are both tested because they can differ: a file whose state is kNoCompanion
// still needs attention when its action is kQuarantine.
bool NeedsAttention(const CveIniInspection &view) {
    return view.State() == IniFileState::kDamaged || view.State() == IniFileState::kUnreadable ||
           view.Action() == IniOpenAction::kQuarantine || view.Action() == IniOpenAction::kRefuse;
}

std::string StateText(const CveIniInspection &view) {
    std::string text = CveIniInspection::StateName(view.State());
    for (char &c : text)
        if (c == '_')
            c = ' ';
    return text + " (" + view.Reason() + "); the library's next open " + view.ActionText();
}

void WarnAboutState(const CveIniInspection &view) {
    // A quiet state silences the warning only if the next open would not quarantine the file. With
    // kNoCompanion and kQuarantine the inner test fails, and control falls through to Warn.
    if (view.State() == IniFileState::kValid || view.State() == IniFileState::kNoCompanion ||
        view.State() == IniFileState::kAbsent)
        if (view.Action() != IniOpenAction::kQuarantine)
            return;
    Warn(view.Path() + ": " + StateText(view));
}

namespace {

// The failure of a command that leaves the file alone for its state.
int RefusedByState(const CveIniInspection &view, const std::string &refused) {
    return Failed(view.Path() + ": " + StateText(view) + "; " + refused +
                  " (see 'vexctl ini verify'; 'vexctl ini accept' seals a hand edit)");
}

} // namespace

bool Validated(const CveIniInspection &view) {
    return view.Account().facts.companion != IniCompanionKind::kAbsent ||
           view.Account().facts.policy == IniCompanionPolicy::kRequired;
}

int EditableState(const CveIniInspection &view, const std::string &refused) {
    // Goes first so that a missing or unreadable file gets its own message rather than the general
    // one about its state.
    if (int rc = Unusable(view))
        return rc;
    // kLoadAndSeal is accepted here since the command is about to change the file anyway;
    // LibraryMayOpenToRead turns it down, as a mere look must not seal anything.
    if (view.Action() == IniOpenAction::kLoad || view.Action() == IniOpenAction::kLoadAndSeal)
        return 0;
    return RefusedByState(view, refused);
}

int LibraryMayOpenToRead(const Context &ctx, const std::string &path, bool mayCreate) {
    // Local, so the inspection and its lock end with this function, before the caller has the
    // library open the file. The answer therefore describes the file as it was during the check.
    Inspected in;
    if (!Inspect(ctx, path, in))
        return kFailed;
    const CveIniInspection &view = *in.view;
    if (view.Action() == IniOpenAction::kLoad || (mayCreate && view.Action() == IniOpenAction::kCreate))
        return 0;
    return RefusedByState(view, "not opened for a look");
}

int CheckStorageName(const Context &ctx, const std::string &name) {
    // The test for an empty name must come first, since front() and back() are undefined on an
    // empty string. The casts keep bytes above 127, as in UTF-8 names, from reaching isspace as
    // negative values.
    const bool blanks = !name.empty() && (isspace((unsigned char)name.front()) || isspace((unsigned char)name.back()));
    if (name.empty() || blanks || IniNameReadsBack(name.c_str(), 1) != 1 || IniNameReadsBack(name.c_str(), 0) != 1)
        return UsageError(ctx, "storage name '" + name +
                                   "' would not read back from the jar: it must not be empty, start or end with a "
                                   "blank, or hold '=', '[', ']' or a line break");
    return 0;
}

std::string JarPath() {
    std::unique_ptr<vexchar[]> path(GetJarPath());
    return Utf8(path.get());
}

namespace {

void FillFrom(IniStructForwardReferenceTag *doc, JarView &view) {
    // Copies the value and returns true if the key is there; otherwise it leaves `out` alone. The
    // returned flag is what tells a missing key from one stored with an empty value.
    auto value = [&](const char *section, const char *key, std::string &out) {
        const char *v = nullptr;
        if (IniGetRawString(doc, section, key, &v) == 1 && v) {
            out = v;
            return true;
        }
        return false;
    };
    view.hasNextEndpoint = value(vex::kJarOfflineSection, vex::kJarNextEndpointKey, view.nextEndpoint);
    view.hasCookie = value(vex::kJarCookieSection, vex::kJarCookieKey, view.cookie);
    view.hasIdentity = value(vex::kJarServerSection, vex::kJarIdentityKey, view.identity);
    // Entries are numbered from 1, so the bound is inclusive. The next-endpoint key lives in the
    // same section as the storages and is skipped by name, whatever its case: that key plus two
    // storages gives two pairs.
    for (int32_t i = 1; i <= IniGetNumEntries(doc, vex::kJarOfflineSection); ++i) {
        const char *key = nullptr;
        std::string v;
        if (IniGetEntryName(doc, vex::kJarOfflineSection, i, &key) == 1 && key &&
            strcasecmp(key, vex::kJarNextEndpointKey) != 0 && value(vex::kJarOfflineSection, key, v))
            view.storages.emplace_back(key, v);
    }
    // No list of storages is consulted here: every section is tried, and those holding the process
    // id key are taken, even if the offline section does not name them.
    for (int32_t s = 1; s <= IniGetNumSections(doc); ++s) {
        const char *name = nullptr;
        std::string v;
        if (IniGetSectionName(doc, s, &name) == 1 && name) {
            std::string section = name;
            if (value(section.c_str(), vex::kJarProcessIdKey, v))
                view.processes.emplace_back(section, v);
        }
    }
}

} // namespace

/*
 * Reads the jar under its lock through the library's inspection: no file
 * is created, nothing is spent or quarantined. `asItStands` shows a damaged
 * jar's own contents (jar show); otherwise, and always for an interrupted
 * save, the contents are those the library's next open produces (the last
 * completed save; an empty jar after a quarantine), which is what the next
 * call works on.
 */
int ReadJar(const Context &ctx, JarView &view, bool asItStands) {
    const std::string path = JarPath();
    Inspected in;
    if (!Inspect(ctx, path, in))
        return kFailed;
    const CveIniInspection &jar = *in.view;
    view.exists = jar.Exists();
    view.checksum = CveIniInspection::StateName(jar.State());
    view.nextOpen = IniOpenActionName(jar.Action());
    view.stateText = StateText(jar);
    view.attention = NeedsAttention(jar);
    // An absent jar is a success with empty contents. The state fields are filled in before this
    // return, so the caller can still tell what the next open would do.
    if (!view.exists)
        return kOk;
    WarnAboutState(jar);
    IniStructForwardReferenceTag *doc = jar.OpenedDocument();
    if (asItStands && jar.State() != IniFileState::kInterruptedSave) {
        if (int rc = Unusable(jar))
            return rc;
        doc = jar.Document();
        // When the jar needs attention, the document shown is not the one the next open produces;
        // this flag lets the caller say so.
        view.shownIsOpened = !view.attention;
    }
    // Reached with null only for the opened document, as Unusable has already vouched for the
    // other. If Unusable finds a reason, it reports it and kFailed follows; if not, the state text
    // is reported, so there is one message either way.
    if (!doc)
        return Unusable(jar) ? kFailed : Failed(path + ": " + view.stateText);
    FillFrom(doc, view);
    return kOk;
}

// The endpoint the next allocation hands out, as GetOfflineStorageEndpoint
// computes it: NextEndpt as stored, the first of the cycle without one.
std::string NextAllocation(const JarView &view) {
    // The stored text is handed on unparsed, so it need not be a number.
    return view.hasNextEndpoint ? view.nextEndpoint : std::to_string(vex::kFirstOfflineEndpoint);
}

// What a call for storage `name` would hand out, from the contents the
// library's next open produces.
std::string WouldHandOut(const JarView &view, const std::string &name, bool &listed) {
    listed = false;
    std::string endpoint = NextAllocation(view);
    // The search does not stop at a match, so the last one wins: with A=5 and a=6 listed, asking
    // for "a" gives 6.
    for (const auto &s : view.storages)
        if (strcasecmp(s.first.c_str(), name.c_str()) == 0) {
            endpoint = s.second;
            listed = true;
        }
    return endpoint;
}

} // namespace vexctl
