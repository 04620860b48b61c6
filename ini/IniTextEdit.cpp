// Editing INI text in place, checked against the INI engine's own edits.
#include "ini/IniTextEdit.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <vector>

#include "ini/Cmd5vex.h"
#include "ini/CveIniInspect.h"
#include "ini/CveIniMgr.h"
#include "ini/CveIniMgrPrivate.h"
#include "ini/IniEngine.h"
#include "ini/IniModel.h"
#include "vexplatform/target.h"
#include "zo/kel/StringBase.h"

namespace {

// Sets or removes one INI entry, or removes a whole section, by splicing strings, and writes bytes
// to a file by replacement. An edit first parses the text with the engine into an expected
// document, then scans the same text into lines whose offsets tell where to cut. The edited string
// is built from those offsets, the engine makes the same change to the expected document, and the
// string is parsed again and compared with it. The order matters: the expected document must hold
// the original until the current value has been read from it. Edits keep no state between calls,
// and the file writers at the end work on bytes without looking at their content.
bool IsLineEnd(char c) { return c == '\r' || c == '\n' || c == '\0'; }
bool IsSpace(char c) { return ini::IsSpace((unsigned char)c); }

// One line of the text as the engine's reader splits and classifies it.
struct Line {
    // The offsets index the scanned text itself, so they hold only as long as that string is
    // unchanged.
    size_t begin = 0, end = 0; // its characters
    // Equal to `end` when the text stops without a line end; the insert code relies on this to
    // tell that one has to be added.
    size_t next = 0;           // after its line end
    enum Kind { kOther, kHeader, kEntry } kind = kOther;
    std::string name;              // section name or key, as the reader stores it
    size_t keyEnd = 0;             // entries: end of the key (trailing whitespace excluded)
    size_t valueBegin = 0, valueEnd = 0;
};

// Lines join without gaps: each `next` is the following line's `begin`, so copying every line
// gives back the text after a byte-order mark. For "a = 1\r\n" the result is begin 0, keyEnd 1,
// valueBegin 4, valueEnd 5, end 5, next 7.
std::vector<Line> SplitLines(const std::string &t) {
    std::vector<Line> lines;
    // A leading byte-order mark is stepped over so that it does not become part of the first name.
    // It stays visible as lines[0].begin == 3, which the removal uses to keep it.
    size_t pos = t.size() >= 3 && t.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (pos < t.size()) {
        Line l;
        l.begin = pos;
        size_t e = pos;
        while (e < t.size() && !IsLineEnd(t[e]))
            ++e;
        l.end = e;
        l.next = e;
        if (e < t.size()) {
            l.next = e + 1;
            // CR LF and LF CR end one line; the same byte twice ends two.
            if (l.next < t.size() && IsLineEnd(t[l.next]) && t[l.next] != t[e])
                ++l.next;
        }
        size_t i = l.begin;
        while (i < l.end && IsSpace(t[i]))
            ++i;
        if (i < l.end && t[i] == ';') {
            // a comment
        } else if (i < l.end && t[i] == '[') {
            size_t j = i + 1;
            while (j < l.end && IsSpace(t[j]))
                ++j;
            // The search runs over the whole text, so a bracket found on a later line is thrown
            // out by the comparison with l.end. Text after the first ']' plays no part.
            size_t close = t.find(']', j);
            if (close != std::string::npos && close < l.end) {
                size_t k = close;
                while (k > j && IsSpace(t[k - 1]))
                    --k;
                // A blank name such as "[ ]" leaves the line as kOther, so the lines below it
                // still count to the section before.
                if (k > j) {
                    l.kind = Line::kHeader;
                    l.name = t.substr(j, k - j);
                }
            }
        } else {
            // The first '=' divides the line: "a=b=c" is key "a" with value "b=c".
            size_t eq = t.find('=', i);
            if (eq != std::string::npos && eq < l.end) {
                size_t k = eq;
                while (k > i && IsSpace(t[k - 1]))
                    --k;
                size_t vb = eq + 1, ve = l.end;
                while (vb < ve && IsSpace(t[vb]))
                    ++vb;
                while (ve > vb && IsSpace(t[ve - 1]))
                    --ve;
                // Both sides must be non-empty. A line "key=" stays kOther, so a set does not find
                // it and adds a new line instead.
                if (k > i && ve > vb) {
                    l.kind = Line::kEntry;
                    l.name = t.substr(i, k - i);
                    l.keyEnd = k;
                    // Quotes around a value lie inside this range, so replacing the range replaces
                    // them too.
                    l.valueBegin = vb;
                    l.valueEnd = ve;
                }
            }
        }
        lines.push_back(l);
        // Moves forward on each pass: a line is either non-empty or has a line end, so the loop
        // finishes.
        pos = l.next;
    }
    return lines;
}

// Names compare as the engine compares them: ASCII case and surrounding
// whitespace ignored.
std::string Folded(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && IsSpace(s[b]))
        ++b;
    while (e > b && IsSpace(s[e - 1]))
        --e;
    std::string out;
    for (size_t i = b; i < e; ++i)
        out += (char)ini::Upper((unsigned char)s[i]);
    return out;
}

// The section each line belongs to (empty before the first header).
std::vector<std::string> SectionsOf(const std::vector<Line> &lines) {
    std::vector<std::string> of;
    std::string current;
    for (const Line &l : lines) {
        if (l.kind == Line::kHeader)
            current = Folded(l.name);
        // A header is listed under its own section, which lets a whole-section removal drop it
        // together with its lines.
        of.push_back(current);
    }
    return of;
}

// Owns a parsed document and disposes of it on every return path. It must not be copied, as both
// copies would dispose of the same pointer.
struct Doc {
    IniStructForwardReferenceTag *d = nullptr;
    ~Doc() { IniDispose(d); }
};

// Stricter than the engine's name matching: order, letter case and raw values must all agree.
// Sections and entries are numbered from 1.
bool SameDocuments(IniStructForwardReferenceTag *a, IniStructForwardReferenceTag *b) {
    int32_t n = IniGetNumSections(a);
    if (n != IniGetNumSections(b))
        return false;
    for (int32_t s = 1; s <= n; ++s) {
        const char *na = nullptr, *nb = nullptr;
        IniGetSectionName(a, s, &na);
        IniGetSectionName(b, s, &nb);
        if (!na || !nb || strcmp(na, nb) != 0)
            return false;
        // A copy, so that the name does not depend on what later engine calls do with the pointer.
        std::string name = na;
        int32_t m = IniGetNumEntries(a, name.c_str());
        if (m != IniGetNumEntries(b, name.c_str()))
            return false;
        for (int32_t e = 1; e <= m; ++e) {
            const char *ka = nullptr, *kb = nullptr, *va = nullptr, *vb = nullptr;
            IniGetEntryName(a, name.c_str(), e, &ka);
            IniGetEntryName(b, name.c_str(), e, &kb);
            if (!ka || !kb || strcmp(ka, kb) != 0)
                return false;
            std::string key = ka;
            IniGetRawString(a, name.c_str(), key.c_str(), &va);
            IniGetRawString(b, name.c_str(), key.c_str(), &vb);
            if (!va || !vb || strcmp(va, vb) != 0)
                return false;
        }
    }
    return true;
}

IniTextEditResult Refuse(const std::string &text, const std::string &reason) {
    IniTextEditResult r;
    r.outcome = IniTextEditResult::kRefused;
    r.text = text;
    r.reason = reason;
    return r;
}

// The line end to give a new line: that of the line it follows, else the
// file's first, else CR LF (what the engine's writer uses).
std::string LineEndFor(const std::string &t, const std::vector<Line> &lines, size_t after) {
    // Passing lines.size() means there is no line to follow. For "a=1\nb=2" with `after` 1, the
    // last line has no end of its own, so the "\n" of the first is used.
    if (after < lines.size() && lines[after].next > lines[after].end)
        return t.substr(lines[after].end, lines[after].next - lines[after].end);
    for (const Line &l : lines)
        if (l.next > l.end)
            return t.substr(l.end, l.next - l.end);
    return "\r\n";
}

// Returns 0 on success and then leaves `reason` untouched.
int ParseFailure(const std::string &text, IniStructForwardReferenceTag **doc, std::string &reason) {
    int rc = IniParseBytes(text, doc);
    if (rc == IniResultWideEncoding)
        reason = "the file is UTF-16 or UTF-32 text, which the INI reader cannot read";
    else if (rc != 0)
        reason = "the file cannot be parsed (INI result " + std::to_string(rc) + ")";
    return rc;
}

// Checks the edited text against the engine's edit of the original.
IniTextEditResult Checked(const std::string &original, const std::string &edited,
                          IniStructForwardReferenceTag *expected, const std::string &why) {
    // `expected` must already carry the engine's edit. A parse failure of the edited text is
    // reported with `why`, not with the parser's reason.
    Doc got;
    std::string reason;
    if (ParseFailure(edited, &got.d, reason) != 0 || !SameDocuments(expected, got.d))
        return Refuse(original, why);
    IniTextEditResult r;
    r.outcome = edited == original ? IniTextEditResult::kUnchanged : IniTextEditResult::kChanged;
    r.text = edited;
    return r;
}

} // namespace

IniTextEditResult IniTextSet(const std::string &text, const std::string &section, const std::string &key,
                             const std::string &value, bool quoted, bool escape) {
    // The engine's read-back rule decides; a line end or zero anywhere in
    // the text is refused as well, since the edit writes the text as given
    // (the engine judges it without its surrounding whitespace).
    auto hasLineEnd = [](const std::string &s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; };
    // Must come first: later steps take Folded(key)[0] and trim by position, which needs at least
    // one character that is not blank.
    if (Folded(section).empty() || Folded(key).empty())
        return Refuse(text, "an empty section or key name cannot be stored");
    if (hasLineEnd(section) || IniNameReadsBack(section.c_str(), 0) != 1)
        return Refuse(text, "a section name cannot hold ']' or a line break");
    // The line-end test goes before the engine's because c_str() stops at a zero byte: "a\0b"
    // would be judged as "a".
    const int keyReadsBack = hasLineEnd(key) ? 0 : IniNameReadsBack(key.c_str(), 1);
    if (keyReadsBack < 0)
        return Refuse(text, "out of memory");
    // The engine says only that the key fails; these tests find the reason, and the last message
    // is what remains after the others.
    if (keyReadsBack == 0) {
        if (hasLineEnd(key) || key.find('=') != std::string::npos)
            return Refuse(text, "a key cannot hold '=' or a line break: it would read back as another key");
        if (Folded(key)[0] == ';' || Folded(key)[0] == '[')
            return Refuse(text, "a key cannot start with ';' or '[': the line would read as a comment or a section");
        return Refuse(text, "a key cannot be the first of numbered lines: it would read back as their base key");
    }
    const int valueReadsBack = !escape && hasLineEnd(value)
                                   ? 0
                                   : IniValueReadsBack(value.c_str(), quoted, escape, kIniManagerReadFlags);
    if (valueReadsBack < 0)
        return Refuse(text, "out of memory");
    if (valueReadsBack == 0) {
        if (!escape && hasLineEnd(value))
            return Refuse(text, "a value with a line break needs escaping");
        if (value.empty() && !quoted)
            return Refuse(text, "an empty value does not read back (the reader skips 'key='); store it quoted");
    }
    // Placed before the general refusal so that the more exact reason is given. It applies to
    // quoted values too.
    if (!value.empty() && (IsSpace(value.front()) || IsSpace(value.back())))
        return Refuse(text, "leading or trailing whitespace of a value is not kept by the reader");
    if (valueReadsBack == 0)
        return Refuse(text, "the value would not read back as given");

    Doc expected;
    std::string reason;
    if (ParseFailure(text, &expected.d, reason) != 0)
        return Refuse(text, reason);

    // The value's stored form, made by the engine's own set.
    Doc scratch;
    // A throwaway document, so the stored form is known while `expected` still holds the original.
    scratch.d = IniNew();
    const char *raw = nullptr;
    if (!scratch.d || IniSetString(scratch.d, "s", "k", value.c_str(), quoted, escape) != 1 ||
        IniGetRawString(scratch.d, "s", "k", &raw) != 1 || !raw)
        return Refuse(text, "out of memory");
    // Trims the outer blanks but keeps the letter case: for "  Port " the positions are 2 and 5,
    // so 4 characters are taken.
    const std::string newKey = Folded(key).empty() ? key : key.substr(key.find_first_not_of(" \t\v\f"), key.find_last_not_of(" \t\v\f") - key.find_first_not_of(" \t\v\f") + 1);
    const std::string newSection = section.substr(section.find_first_not_of(" \t\v\f"), section.find_last_not_of(" \t\v\f") - section.find_first_not_of(" \t\v\f") + 1);
    const std::string stored = quoted ? "\"" + std::string(raw) + "\"" : std::string(raw);

    // What the file says now.
    auto readBack = [&](IniStructForwardReferenceTag *d, std::string &out) {
        // Reads through the getter that matches `escape`, so the result can be compared with
        // `value` as the caller gave it.
        const char *v = nullptr;
        int rc = escape ? IniGetString(d, section.c_str(), key.c_str(), &v)
                        : IniGetRawString(d, section.c_str(), key.c_str(), &v);
        if (rc != 1 || !v)
            return false;
        out = v;
        return true;
    };

    std::vector<Line> lines = SplitLines(text);
    std::vector<std::string> of = SectionsOf(lines);
    const std::string fs = Folded(section), fk = Folded(key);
    // lines.size() stands for "not found" in both. The loop lets later matches overwrite earlier
    // ones, so the last entry and the last header of the section win, even when the section is
    // split into several blocks.
    size_t target = lines.size(), lastHeader = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (of[i] != fs)
            continue;
        if (lines[i].kind == Line::kHeader)
            lastHeader = i;
        else if (lines[i].kind == Line::kEntry && Folded(lines[i].name) == fk)
            target = i;
    }

    std::string edited;
    if (target < lines.size()) {
        const Line &l = lines[target];
        std::string current;
        // An unquoted set also accepts a line that is written differently but reads as the same
        // value. A quoted set does not, so it rewrites a line that lacks the quotes.
        if (text.compare(l.valueBegin, l.valueEnd - l.valueBegin, stored) == 0 ||
            (!quoted && readBack(expected.d, current) && current == value)) {
            IniTextEditResult r;
            r.outcome = IniTextEditResult::kUnchanged;
            r.text = text;
            return r;
        }
        // Setting "k = 1  \r\n" to 22 keeps "k = " and "  \r\n" and swaps only the "1".
        edited = text.substr(0, l.valueBegin) + stored + text.substr(l.valueEnd);
    } else if (lastHeader < lines.size()) {
        // After the last entry of the section's last block, laid out like it.
        size_t after = lastHeader;
        // Stops at the next header. Comments after the last entry end up below the new line; with
        // no entry at all it goes directly under the header.
        for (size_t i = lastHeader + 1; i < lines.size() && lines[i].kind != Line::kHeader; ++i)
            if (lines[i].kind == Line::kEntry)
                after = i;
        std::string indent, separator = " = ";
        if (lines[after].kind == Line::kEntry) {
            const Line &p = lines[after];
            size_t k = p.begin;
            while (k < p.end && IsSpace(text[k]))
                ++k;
            indent = text.substr(p.begin, k - p.begin);
            // Holds the '=' with its spacing: after "  a=1" a new key b with value 2 becomes "
            // b=2".
            separator = text.substr(p.keyEnd, p.valueBegin - p.keyEnd);
        }
        std::string eol = LineEndFor(text, lines, after);
        const Line &a = lines[after];
        std::string head = text.substr(0, a.next);
        // Without this the new entry would run on from the last line. "[s]\na=1" with b set to 2
        // becomes "[s]\na=1\nb=2\n".
        if (a.next == a.end) // the last line had no line end
            head += eol;
        edited = head + indent + newKey + separator + stored + eol +
                 text.substr(a.next);
    } else {
        std::string eol = LineEndFor(text, lines, lines.size());
        edited = text;
        // A text without lines gets the header straight away. Otherwise the first line end closes
        // an unfinished last line and the second makes a blank line: "a=1" gives
        // "a=1\r\n\r\n[s]\r\nk = v\r\n".
        if (!lines.empty()) {
            if (lines.back().next == lines.back().end)
                edited += eol;
            edited += eol;
        }
        edited += "[" + newSection + "]" + eol + newKey + " = " + stored + eol;
    }

    // Changes `expected` from the original to the wanted result, so nothing after this may read
    // the old value from it.
    if (IniSetString(expected.d, section.c_str(), key.c_str(), value.c_str(), quoted, escape) != 1)
        return Refuse(text, "out of memory");
    IniTextEditResult r =
        Checked(text, edited, expected.d,
                "the entry cannot be changed in place (it is stored in numbered lines, or the file's layout "
                "would read back differently); edit the file by hand");
    if (r.outcome == IniTextEditResult::kRefused)
        return r;
    Doc check;
    std::string got;
    // Checked compares raw strings with the engine's edit; this compares the value as a caller
    // would read it with the one that was asked for.
    if (IniParseBytes(r.text, &check.d) != 0 || !readBack(check.d, got) || got != value)
        return Refuse(text, "the value would not read back as given");
    return r;
}

IniTextEditResult IniTextUnset(const std::string &text, const std::string &section, const std::string &key) {
    Doc expected;
    std::string reason;
    if (ParseFailure(text, &expected.d, reason) != 0)
        return Refuse(text, reason);
    IniTextEditResult none;
    none.outcome = IniTextEditResult::kNotFound;
    none.text = text;
    // The engine decides whether there is something to remove, so a missing name gives kNotFound
    // and not a refusal.
    if (IniSectionExists(expected.d, section.c_str()) != 1) {
        none.reason = "no such section";
        return none;
    }
    if (!key.empty() && IniEntryExists(expected.d, section.c_str(), key.c_str()) != 1) {
        none.reason = "no such key";
        return none;
    }
    std::vector<Line> lines = SplitLines(text);
    std::vector<std::string> of = SectionsOf(lines);
    const std::string fs = Folded(section), fk = Folded(key);
    // Keeps what precedes the first line, such as a byte-order mark, or the whole text when there
    // are no lines.
    std::string edited = text.substr(0, lines.empty() ? text.size() : lines[0].begin);
    for (size_t i = 0; i < lines.size(); ++i) {
        // With an empty key everything under the section goes, comments included. With a key,
        // every duplicate of it goes, since a remaining one would still supply a value.
        bool drop = of[i] == fs && (key.empty() || (lines[i].kind == Line::kEntry && Folded(lines[i].name) == fk));
        if (!drop)
            edited += text.substr(lines[i].begin, lines[i].next - lines[i].begin);
    }
    // The results are not looked at here: if the engine's document and the edited text disagree,
    // Checked refuses.
    if (key.empty())
        IniRemoveSection(expected.d, section.c_str());
    else
        IniRemoveEntry(expected.d, section.c_str(), key.c_str());
    return Checked(text, edited, expected.d,
                   "the entry cannot be removed in place (it is stored in numbered lines); edit the file by hand");
}

namespace {

// Borrows the caller's memory, which must stay valid until the write has returned.
struct Bytes {
    const void *data;
    size_t size;
};

int WriteBytes(FILE *file, const void *context) {
    const Bytes &bytes = *static_cast<const Bytes *>(context);
    // Zero bytes count as success without a write, so `data` is not used then. A short write is a
    // failure.
    if (bytes.size > 0 && plat_fwrite(bytes.data, 1, bytes.size, file) != bytes.size)
        return IniResultWriteFailed;
    return 0;
}

} // namespace

int IniReplaceFileBytes(const char *path, const std::string &bytes) {
    const Bytes text = {bytes.data(), bytes.size()};
    return ini::ReplaceFile(path, WriteBytes, &text);
}

HRESULT IniReplaceFileTraced(const char *what, const std::string &path, const void *bytes, size_t size) {
    const Bytes text = {bytes, size};
    if (ini::ReplaceFile(path.c_str(), WriteBytes, &text) == 0)
        return S_OK;
    // Fetched right after the failed call, because it describes the latest failure and is not tied
    // to this path.
    const ini::WriteFailure failure = ini::LastWriteFailure();
    return IniTraceStepFailure(E_FAIL, what, path, failure.step, failure.error);
}
