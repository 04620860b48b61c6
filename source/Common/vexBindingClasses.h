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
#include <string>
#include <unordered_set>
#include <utility>

#include "source/Common/vexGuidOrder.h"
#include "vexutils/vexcomponent.h"
#include "zo/kel/StringBase.h"
#include "zo/kel/Vector.h"

// Binding class -> component, equal keys in insertion order; a pair is
// stored at most once. Beside the multimap a hashed set of its pairs
// answers whether one is stored in constant time, however many components
// share a class.
class vexBindingClassMap {
public:
    typedef std::multimap<GUID, GUID, vex::GuidLess> Multimap;
    typedef Multimap::const_iterator const_iterator;

    size_t size() const { return m_map.size(); }
    bool empty() const { return m_map.empty(); }
    const_iterator begin() const { return m_map.begin(); }
    const_iterator end() const { return m_map.end(); }
    std::pair<const_iterator, const_iterator> equal_range(const GUID &bindingClass) const {
        return m_map.equal_range(bindingClass);
    }
    bool contains(const GUID &bindingClass, const GUID &component) const {
        return m_pairs.count(std::make_pair(bindingClass, component)) != 0;
    }
    // Adds the pair after the class's other components unless it is stored;
    // false when it was. Either both structures take it or neither does.
    bool emplace(const GUID &bindingClass, const GUID &component);

private:
    struct PairHash {
        size_t operator()(const std::pair<GUID, GUID> &pair) const noexcept;
    };
    struct PairEqual {
        bool operator()(const std::pair<GUID, GUID> &a, const std::pair<GUID, GUID> &b) const noexcept {
            return vex::CompareGuids(a.first, b.first) == 0 && vex::CompareGuids(a.second, b.second) == 0;
        }
    };
    Multimap m_map;
    std::unordered_set<std::pair<GUID, GUID>, PairHash, PairEqual> m_pairs;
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
