/*
 * Binding classes: the parser of the binding-class text of one component
 * file, and the multimaps from binding class to component that the
 * registrar fills from it.
 *
 * The parser reads only the fields that are there. A count field is read
 * like strtol (base 10, saturating); a count larger than the fields that
 * follow takes the fields up to the end of the text and ends the parse
 * there, so no count, however large, makes the parse run longer than the
 * text is long.
 */
#include "source/Common/vexBindingClasses.h"

#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <new>

#include "source/Common/vexframe.h"
#include "source/Common/vexTestPoints.h"
#include "source/Common/vexTypeToString2.h"
#include "vexutils/vexguid.h"
#include "vexutils/vexhooks.h"

using zo::kel::String;
using zo::kel::Vector;

namespace {

constexpr const char kGetComponentVectorSignature[] =
    "zo::kel::Vector<_GUID> CvexBindingClasses::GetComponentVector() const";
constexpr const char kAddBindingClassesSignature[] =
    "void vexAddBindingClasses(const _vexComponent2*, const CvexBindingClasses&, "
    "std::multimap<_GUID, _GUID, GuidLess>&)";
constexpr const char kComponentsForBindingClassSignature[] =
    "HRESULT vexGetComponentsForBindingClass(const _GUID&, unsigned long*, "
    "const std::multimap<_GUID, _GUID, GuidLess>&, _GUID**)";

// The field [first, last) read as a GUID (braces optional; GUID_NULL for
// anything else, however long), as vexGuidFromString reads it.
template <class Unit> GUID GuidOfField(const Unit *first, const Unit *last) {
    return vex::GuidFromText(first, size_t(last - first));
}

template <class Unit> bool IsSpace(Unit c) { return c == Unit(' ') || (c >= Unit('\t') && c <= Unit('\r')); }

// The field [first, last) read as strtol does in base 10 (leading white
// space, a sign, digits up to the first other character), saturated to the
// 32-bit range of the controller's long.
template <class Unit> int64_t CountOfField(const Unit *first, const Unit *last) {
    const Unit *p = first;
    while (p < last && IsSpace(*p))
        ++p;
    bool negative = false;
    if (p < last && (*p == Unit('+') || *p == Unit('-'))) {
        negative = *p == Unit('-');
        ++p;
    }
    int64_t value = 0;
    for (; p < last && *p >= Unit('0') && *p <= Unit('9'); ++p) {
        value = value * 10 + (*p - Unit('0'));
        if (value > INT32_MAX)
            value = int64_t(INT32_MAX) + 1; // keeps growing bounded
    }
    if (negative)
        return value > int64_t(INT32_MAX) ? INT32_MIN : -value;
    return value > INT32_MAX ? INT32_MAX : value;
}

// The position of the next ':' at or after `p`, or `end`.
template <class Unit> const Unit *NextColon(const Unit *p, const Unit *end) {
    while (p < end && *p != Unit(':'))
        ++p;
    return p;
}

} // namespace

template <class Unit> void CvexBindingClasses::Parse(const Unit *begin, const Unit *end) {
    const Unit *position = begin;
    for (;;) {
        // The component GUID runs to the next ':'; without one, or with it
        // as the last character, nothing more is there to read.
        const Unit *colon = NextColon(position, end);
        if (colon == end || colon + 1 == end)
            break;
        const GUID component = GuidOfField(position, colon);

        const Unit *fieldStart = colon + 1;
        const Unit *fieldEnd = NextColon(fieldStart, end);
        int64_t count = CountOfField(fieldStart, fieldEnd);

        Vector<GUID> classes;
        // Each binding class starts after the ':' that ended the previous
        // field; once a field has run to the end of the text, or only a
        // final ':' follows it, there are no more fields, whatever the
        // count says.
        for (; count > 0 && fieldEnd + 1 < end; --count) {
            fieldStart = fieldEnd + 1;
            fieldEnd = NextColon(fieldStart, end);
            classes.push_back(GuidOfField(fieldStart, fieldEnd));
        }
        m_classes[component] = std::move(classes);

        if (fieldEnd == end)
            break;
        position = fieldEnd + 1;
    }
}

CvexBindingClasses::CvexBindingClasses(const String &text) { Parse(text.c_str(), text.c_str() + text.length()); }

CvexBindingClasses::CvexBindingClasses(const std::string &text) {
    // Text up to its first zero, as a 16-bit copy of it would hold.
    Parse(text.c_str(), text.c_str() + strlen(text.c_str()));
}

Vector<GUID> CvexBindingClasses::GetComponentVector() const {
    Vector<GUID> components;
    try {
        bool first = true;
        for (const auto &entry : m_classes) {
            if (!first)
                vexTestHook(vex::testpoints::kGetComponentVector);
            first = false;
            components.push_back(entry.first);
        }
    } catch (const std::bad_alloc &) {
        vex::ReportFatalOutOfMemory(kGetComponentVectorSignature);
    }
    return components;
}

void CvexBindingClasses::Find(const GUID &component, Vector<GUID> &classes) const {
    auto found = m_classes.find(component);
    if (found == m_classes.end())
        classes = Vector<GUID>();
    else
        classes = found->second;
}

size_t vexBindingClassMap::PairHash::operator()(const std::pair<GUID, GUID> &pair) const noexcept {
    // Each GUID by the GUID hash (every field counts, as in the equality),
    // the first scaled before the two are mixed so that (a, b) and (b, a)
    // differ.
    const uint64_t first = vex::GuidHash()(pair.first), second = vex::GuidHash()(pair.second);
    const uint64_t hash = (first * 0x9E3779B97F4A7C15ull) ^ second;
    return size_t(hash ^ (hash >> 33));
}

bool vexBindingClassMap::emplace(const GUID &bindingClass, const GUID &component) {
    const std::pair<GUID, GUID> pair(bindingClass, component);
    if (!m_pairs.Insert(pair, true).second)
        return false;
    try {
        const uint32_t *at = m_classIndex.Find(bindingClass);
        if (!at) {
            m_lists.emplace_back();
            try {
                at = m_classIndex.Insert(bindingClass, uint32_t(m_lists.size() - 1)).first;
            } catch (...) {
                m_lists.pop_back();
                throw;
            }
        }
        // A class left with an empty list by a failure here answers as a
        // class nobody serves.
        m_lists[*at].push_back(component);
    } catch (...) {
        m_pairs.Erase(pair);
        throw;
    }
    ++m_size;
    return true;
}

void vexAddBindingClasses(const _vexComponent2 *record, const CvexBindingClasses &classes,
                          vexBindingClassMap &map) {
    if (!record)
        return;
    try {
        const Vector<GUID> *list = classes.ClassesOf(record->id);
        const uint32_t count = list ? list->size() : 0;
        for (uint32_t i = 0; i < count; ++i) {
            if (i == 1)
                vexTestHook(vex::testpoints::kAddBindingClasses);
            // Added after the class's other components: insertion order.
            map.emplace((*list)[i], record->id);
        }
    } catch (const std::bad_alloc &) {
        vex::ReportFatalOutOfMemory(kAddBindingClassesSignature);
    }
}

HRESULT vexGetComponentsForBindingClass(const GUID &bindingClass, uint32_t *count, const vexBindingClassMap &map,
                                        GUID **components) {
    if (!count || !components)
        return E_POINTER;
    Vector<GUID> found;
    try {
        vexTestHook(vex::testpoints::kComponentsForBindingClassThrow);
        if (const std::vector<GUID> *list = map.ComponentsOf(bindingClass))
            for (const GUID &component : *list)
                found.push_back(component);
    } catch (const std::bad_alloc &) {
        vex::ReportFatalOutOfMemory(kComponentsForBindingClassSignature);
        return E_OUTOFMEMORY;
    }
    if (found.empty())
        return VEX_E_NO_COMPONENT_FOR_BINDING_CLASS;

    // A test point that fires stands for a failed allocation: nothing is
    // allocated then, so the failure leaves no block behind.
    GUID *block = nullptr;
    if (!vexTestHook(vex::testpoints::kComponentsForBindingClass))
        block = static_cast<GUID *>(vexAlloc(int32_t(found.size() * sizeof(GUID))));
    *components = block;
    if (!block) {
        vex::ReportFatalOutOfMemory(kComponentsForBindingClassSignature);
        return E_OUTOFMEMORY;
    }
    for (uint32_t i = 0; i < found.size(); ++i)
        block[i] = found[i];
    *count = found.size();
    return S_OK;
}
