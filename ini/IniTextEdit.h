/*
 * Editing INI text in place: a set or a removal changes only the lines it
 * must, and every other byte of the file (comments, blank lines, invalid
 * lines, line ends, spacing, a byte-order mark) stays as it was. A changed
 * value keeps its line's layout (the key, the spacing around "=", what
 * follows the value); a new entry goes after the last entry of its section,
 * laid out like the entry before it; a new section goes at the end.
 *
 * Every edit is checked against the INI engine itself: the edited text is
 * parsed with the INI manager's read flags and must give exactly the
 * document that the engine's own edit (IniSetString, IniRemoveEntry,
 * IniRemoveSection) makes of the original, with the value reading back as
 * given. An edit that would not is refused with a reason, and the text is
 * left as it was.
 */
#ifndef VEXUTILS_INI_INITEXTEDIT_H
#define VEXUTILS_INI_INITEXTEDIT_H

#include <string>

#include "vexutils/vexdefs.h"

struct IniTextEditResult {
    enum Outcome {
        kChanged,   // `text` holds the edited text
        kUnchanged, // the file already says so: nothing to write
        kNotFound,  // a removal found no such section / key
        kRefused    // `reason` says why; `text` is the original
    } outcome = kRefused;
    std::string text;
    std::string reason;
};

// Sets [section] key = value. `quoted` writes the value in double quotes,
// `escape` escapes it as the manager's escaping does.
IniTextEditResult IniTextSet(const std::string &text, const std::string &section, const std::string &key,
                             const std::string &value, bool quoted, bool escape);
// Removes [section] key, or with an empty `key` the whole section (every
// header of that name with the lines under it).
IniTextEditResult IniTextUnset(const std::string &text, const std::string &section, const std::string &key);

/*
 * Replaces the file at `path` with `bytes`, durably: through a temporary
 * file beside it, synced before it is moved onto the target, the directory
 * synced after. 0, or the INI engine's negative write results (-5004 not
 * created, -28 write or sync failed, -13 the move failed or the directory
 * could not be synced). On failure the target is unchanged (except after a
 * failed directory sync) and the temporary file gone.
 */
int IniReplaceFileBytes(const char *path, const std::string &bytes);

#endif
