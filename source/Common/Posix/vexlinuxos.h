/*
 * Internal companion of vexGetStringResource.
 */
#ifndef VEX_COMMON_POSIX_VEXLINUXOS_H
#define VEX_COMMON_POSIX_VEXLINUXOS_H

#include <memory>
#include <string>

#include "vexutils/vexdefs.h"

typedef struct IniStructForwardReferenceTag IniStructForwardReferenceTag;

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

/*
 * The string resource `key` of the components a registration database
 * lists, indexed in one pass over a document of that database its caller
 * already holds parsed (the registrar's own, read and checked at its
 * open), instead of a parse of the file of its own. For a caller that
 * holds the database's lock and keeps the document as the file is on disk
 * (unchanged since it was read or saved) for the index's whole life; the
 * document must outlive the index, and the caller keeps other readers off
 * it (the registrar lock).
 *
 * Answer() gives what GetWholeStringResource gives for a component whose
 * look-up reads `databasePath` (console warnings included), and false for
 * any other component: the caller then asks GetWholeStringResource. An
 * index over a document holding a component entry that the file's own
 * reading would read differently (a value in single quotes, a value joined
 * from numbered lines) answers for none.
 */
class StringResourceIndex {
public:
    StringResourceIndex(IniStructForwardReferenceTag *document, const char *databasePath, const char *key);
    ~StringResourceIndex();
    StringResourceIndex(const StringResourceIndex &) = delete;
    StringResourceIndex &operator=(const StringResourceIndex &) = delete;

    // True and `value`, `result` as GetWholeStringResource(separator,
    // componentPath, key); false when this index does not answer for it.
    bool Answer(const char *separator, const vexchar *componentPath, std::string &value, HRESULT &result);
    // The same for the path in 8 bits, as the system code page gives it.
    bool Answer(const char *separator, const std::string &componentPath, std::string &value, HRESULT &result);

private:
    struct Parse;
    std::unique_ptr<Parse> m_parse;
    std::string m_key;
    std::string m_database;
    bool m_usable = false;
};

} // namespace vex

#endif
