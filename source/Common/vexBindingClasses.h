/*
 * Binding classes: which experts serve which kind of object.
 *
 * The text of one component file is a sequence of groups separated by ':':
 * the component GUID, the number of its binding classes in decimal, then
 * that many binding-class GUIDs (canonical text, braces optional). A final
 * ':' changes nothing. CvexBindingClasses is that text parsed; the
 * registrar keeps, per expert type, a map from binding class to its
 * components filled from it.
 */
#ifndef VEXUTILS_COMMON_VEXBINDINGCLASSES_H
#define VEXUTILS_COMMON_VEXBINDINGCLASSES_H

#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "source/Common/vexFlatIndex.h"
#include "source/Common/vexGuidOrder.h"
#include "vexutils/vexcomponent.h"
#include "zo/kel/StringBase.h"
#include "zo/kel/Vector.h"

// Binding class -> components, each class's components in insertion order;
// a pair is stored at most once. Every class has one list, found through an
// open-addressed index by class; a hashed set of the pairs answers whether
// one is stored in constant time, however many components share a class.
// Adding a pair allocates nothing per pair (the lists grow in steps).
class vexBindingClassMap {
public:
    // Pairs stored.
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // The components serving `bindingClass` in the order they were added,
    // or null when none was ever added; valid until the next emplace.
    const std::vector<GUID> *ComponentsOf(const GUID &bindingClass) const {
        const uint32_t *at = m_classIndex.Find(bindingClass);
        return at ? &m_lists[*at] : nullptr;
    }
    bool contains(const GUID &bindingClass, const GUID &component) const {
        return m_pairs.Find(std::make_pair(bindingClass, component)) != nullptr;
    }
    // Adds the pair after the class's other components unless it is stored;
    // false when it was. Either the pair is stored afterwards or nothing
    // changed that a reader sees.
    bool emplace(const GUID &bindingClass, const GUID &component);

private:
    struct PairHash {
        size_t operator()(const std::pair<GUID, GUID> &pair) const noexcept;
    };
    struct PairEqual {
        bool operator()(const std::pair<GUID, GUID> &a, const std::pair<GUID, GUID> &b) const noexcept {
            return vex::GuidsEqual(a.first, b.first) && vex::GuidsEqual(a.second, b.second);
        }
    };
    std::vector<std::vector<GUID>> m_lists;
    vex::FlatIndex<GUID, uint32_t, vex::GuidHash, vex::GuidEqual> m_classIndex;
    vex::FlatIndex<std::pair<GUID, GUID>, bool, PairHash, PairEqual> m_pairs;
    size_t m_size = 0;
};

class CvexBindingClasses {
public:
    // Parses the text; fields that are not GUIDs read as GUID_NULL, and the
    // parse never reads past the end of the text.
    explicit CvexBindingClasses(const zo::kel::String &text);
    // The same for the text in 8 bits (UTF-8), read in place.
    explicit CvexBindingClasses(const std::string &text);

    // The component GUIDs in map order.
    zo::kel::Vector<GUID> GetComponentVector() const;
    // Whether the text lists `component`.
    bool Has(const GUID &component) const { return m_classes.count(component) != 0; }
    // The binding classes of `component` in text order (empty when absent).
    void Find(const GUID &component, zo::kel::Vector<GUID> &classes) const;
    // The same list where it is kept, or null when the text does not list
    // `component`; valid while this object is.
    const zo::kel::Vector<GUID> *ClassesOf(const GUID &component) const {
        auto found = m_classes.find(component);
        return found == m_classes.end() ? nullptr : &found->second;
    }

private:
    template <class Unit> void Parse(const Unit *begin, const Unit *end);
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
