/*
 * Binding classes: which experts serve which kind of object.
 *
 * The text of one component file is a sequence of groups separated by ':':
 * the component GUID, the number of its binding classes in decimal, then
 * that many binding-class GUIDs (canonical text, braces optional). A final
 * ':' changes nothing. CvexBindingClasses is that text parsed; the
 * registrar keeps, per expert type, a multimap from binding class to
 * component filled from it.
 */
#ifndef VEXUTILS_COMMON_VEXBINDINGCLASSES_H
#define VEXUTILS_COMMON_VEXBINDINGCLASSES_H

#include <map>

#include "source/Common/vexGuidOrder.h"
#include "vexutils/vexcomponent.h"
#include "zo/kel/StringBase.h"
#include "zo/kel/Vector.h"

// Binding class -> component, equal keys in insertion order; a pair is
// stored at most once.
typedef std::multimap<GUID, GUID, vex::GuidLess> vexBindingClassMap;

class CvexBindingClasses {
public:
    // Parses the text; fields that are not GUIDs read as GUID_NULL, and the
    // parse never reads past the end of the text.
    explicit CvexBindingClasses(const zo::kel::String &text);

    // The component GUIDs in map order.
    zo::kel::Vector<GUID> GetComponentVector() const;
    // The binding classes of `component` in text order (empty when absent).
    void Find(const GUID &component, zo::kel::Vector<GUID> &classes) const;

private:
    std::map<GUID, zo::kel::Vector<GUID>, vex::GuidLess> m_classes;
};

// Adds (binding class, record id) for every binding class the record's
// component has in `classes`, each pair once.
void vexAddBindingClasses(const _vexComponent2 *record, const CvexBindingClasses &classes,
                          vexBindingClassMap &map);

// The components serving `bindingClass`, in map order, as a new vexAlloc
// block of *count GUIDs in *components. S_OK;
// VEX_E_NO_COMPONENT_FOR_BINDING_CLASS when none; E_OUTOFMEMORY.
HRESULT vexGetComponentsForBindingClass(const GUID &bindingClass, uint32_t *count, const vexBindingClassMap &map,
                                        GUID **components);

#endif
