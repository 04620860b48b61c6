// The binding-class text and its parser, and the maps from binding class
// to components with their query.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "source/Common/vexBindingClasses.h"
#include "source/Common/vexTestPoints.h"
#include "support/hooks.h"
#include "support/target_root.h"
#include "vexplatform/simulator.h"
#include "vexutils/vexframe.h"

namespace {

using zo::kel::String;
using zo::kel::Vector;

// Data1 carries all of n, so different numbers always give different GUIDs. The last byte keeps
// only the low eight bits: Make(0x112B) ends in 2B.
GUID Make(uint32_t n) { return GUID{n, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0, 0, 0, uint8_t(n)}}; }

// Data1 rises from A to D, which the tests of GUID order rely on.
const GUID A = Make(0xA), B = Make(0xB), C = Make(0xC), D = Make(0xD);
// What the parser stores for a class field that is empty or no GUID.
const GUID kNull = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Canonical text with braces.
std::string Text(const GUID &g) {
    char text[64];
    // 32 hex digits, 4 dashes and 2 braces make 38 characters, so 64 bytes hold the text and its
    // terminator.
    snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
             g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}
// Skips the opening brace and takes the 36 characters before the closing one.
std::string Bare(const GUID &g) { return Text(g).substr(1, 36); }

String Wide(const std::string &s) { return String(s.c_str()); }

std::vector<GUID> Std(const Vector<GUID> &v) { return std::vector<GUID>(v.begin(), v.end()); }

bool operator==(const GUID &a, const GUID &b) { return vex::GuidsEqual(a, b); }

// A vector rather than a map, so that the order of the components is part of what a test compares.
typedef std::vector<std::pair<GUID, std::vector<GUID>>> Parsed;

// What a parse made of the text: every component with its list, in map order.
Parsed Contents(const CvexBindingClasses &classes) {
    Parsed out;
    for (const GUID &component : Std(classes.GetComponentVector())) {
        // A fresh list for each component, so no classes carry over from the one before.
        Vector<GUID> list;
        classes.Find(component, list);
        out.emplace_back(component, Std(list));
    }
    return out;
}

// Declared ahead because Parse compares through it.
std::string Show(const Parsed &p);

// What the parser made of the text, read as 16-bit text; the 8-bit reading
// of the same text must make the same.
Parsed Parse(const std::string &text) {
    const Parsed wide = Contents(CvexBindingClasses(Wide(text)));
    // A mismatch is recorded without ending the test, and the caller still gets the 16-bit result.
    EXPECT_EQ(Show(wide), Show(Contents(CvexBindingClasses(text)))) << "8-bit reading of " << text;
    return wide;
}

// One line per component. An empty list still prints its arrow, so a component without classes
// differs from a component that is missing.
std::string Show(const Parsed &p) {
    std::string s;
    for (const auto &e : p) {
        s += Text(e.first) + " ->";
        for (const GUID &g : e.second)
            s += " " + Text(g);
        s += "\n";
    }
    return s;
}

TEST(BindingClassesTest, ParsesGroupsOfTheText) {
    const std::string a = Text(A), b = Text(B), c = Text(C), d = Text(D);
    // The count decides where the next group starts. In "A:0:D:1:B" no field is taken as a class,
    // so D opens a group of its own. In "A:x:B" the count reads as zero and B is then a component
    // with no count after it, which yields no entry, just like a text without a colon. A final
    // colon adds no class, while an empty field between two colons counts as one and becomes the
    // null GUID.
    struct Case {
        const char *what;
        std::string text;
        Parsed expected;
    } cases[] = {
        {"two groups joined", a + ":2:" + b + ":" + c + ":" + d + ":1:" + b, {{A, {B, C}}, {D, {B}}}},
        {"final colon", a + ":2:" + b + ":" + c + ":", {{A, {B, C}}}},
        {"braces left out", Bare(A) + ":1:" + Bare(B), {{A, {B}}}},
        {"count of zero", a + ":0", {{A, {}}}},
        {"count of zero, then a group", a + ":0:" + d + ":1:" + b, {{A, {}}, {D, {B}}}},
        {"negative count reads no classes", a + ":-3:" + d + ":1:" + b, {{A, {}}, {D, {B}}}},
        {"count beyond the fields", a + ":5:" + b + ":" + c, {{A, {B, C}}}},
        {"count beyond the fields, final colon", a + ":2:" + b + ":", {{A, {B}}}},
        {"count beyond 32 bits", a + ":99999999999999999999:" + b, {{A, {B}}}},
        {"count beyond 32 bits, negative", a + ":-99999999999999999999:" + d + ":1:" + b, {{A, {}}, {D, {B}}}},
        {"count with leading blanks", a + ": 1:" + b, {{A, {B}}}},
        {"field that is no GUID", a + ":2:nonsense:" + c, {{A, {kNull, C}}}},
        {"empty field", a + ":2::" + c, {{A, {kNull, C}}}},
        {"later group of a component replaces", a + ":1:" + b + ":" + a + ":1:" + c, {{A, {C}}}},
        {"no colon", a, {}},
        {"colon as last character", a + ":", {}},
        {"empty text", "", {}},
        {"count field not a number", a + ":x:" + b, {{A, {}}}},
        {"field of other letters", a + ":2:\xC3\xA9t\xC3\xA9:" + c, {{A, {kNull, C}}}},
        {"count in other digits", a + ":\xEF\xBC\x91:" + b, {{A, {}}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Show(c.expected), Show(Parse(c.text))) << c.what << ": " << c.text;
}

TEST(BindingClassesTest, HugeCountEndsAtTheEndOfTheText) {
    // The parse takes what is there and stops; it does not try to read two
    // billion fields.
    Parsed p = Parse(Text(A) + ":2147483647:" + Text(B) + ":" + Text(C) + ":");
    EXPECT_EQ(Show({{A, {B, C}}}), Show(p));
}

TEST(BindingClassesTest, ComponentVectorIsInGuidOrder) {
    // Written as D, A, C, so neither the order of the text nor its reverse would pass.
    Parsed p = Parse(Text(D) + ":0:" + Text(A) + ":0:" + Text(C) + ":0");
    ASSERT_EQ(3u, p.size());
    EXPECT_TRUE(p[0].first == A);
    EXPECT_TRUE(p[1].first == C);
    EXPECT_TRUE(p[2].first == D);
}

// Clearing the record leaves its string pointers null, so it owns nothing and needs no
// vexutilsFreeComponent2.
_vexComponent2 Record(const GUID &id, _vexComponentType type = vexComponentObjectExpert) {
    _vexComponent2 r;
    memset(&r, 0, sizeof r);
    r.size = sizeof r;
    r.type = type;
    r.id = id;
    return r;
}

// Copies the answer out and frees the block, which belongs to the caller of
// vexGetComponentsForBindingClass.
std::vector<GUID> Query(const vexBindingClassMap &map, const GUID &bindingClass, HRESULT *hr = nullptr) {
    uint32_t count = 0;
    GUID *block = nullptr;
    HRESULT rc = vexGetComponentsForBindingClass(bindingClass, &count, map, &block);
    if (hr)
        *hr = rc;
    // A null block gives an empty range whatever the count says.
    std::vector<GUID> out(block, block + (block ? count : 0));
    vexFree(block);
    return out;
}

TEST(BindingClassesTest, MapKeepsPairsOnceInInsertionOrder) {
    CvexBindingClasses classes(Wide(Text(A) + ":2:" + Text(B) + ":" + Text(C) + ":" + Text(D) + ":1:" + Text(B)));
    vexBindingClassMap map;
    _vexComponent2 ra = Record(A), rd = Record(D);
    // D first: equal keys keep the order they were added in, not GUID order.
    vexAddBindingClasses(&rd, classes, map);
    vexAddBindingClasses(&ra, classes, map);
    vexAddBindingClasses(&ra, classes, map);
    // The size counts pairs, not classes: B-D, B-A and C-A. The second call for ra added none.
    EXPECT_EQ(3u, map.size());
    EXPECT_EQ(Show({{B, {D, A}}}), Show({{B, Query(map, B)}}));
    EXPECT_EQ(Show({{C, {A}}}), Show({{C, Query(map, C)}}));

    // A component the text does not name adds nothing.
    _vexComponent2 rx = Record(Make(0x77));
    vexAddBindingClasses(&rx, classes, map);
    EXPECT_EQ(3u, map.size());
}

// Many classes and components added in a mixed order, with repeats,
// against a plain model: every class answers its own components, each
// once, in the order first added, while the class lists and both indexes
// grow under it.
TEST(BindingClassesTest, MapAnswersEveryClassAsAModelDoes) {
    vexBindingClassMap map;
    std::vector<std::pair<GUID, std::vector<GUID>>> model;
    // A fixed seed makes each run draw the same sequence.
    uint32_t seed = 12345;
    // The arithmetic wraps at 32 bits by design. Bits 16 to 30 are returned, a value from 0 to
    // 32767, because the low bits of such a generator repeat after short periods.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    size_t pairs = 0;
    for (int i = 0; i < 5000; ++i) {
        // Classes run from 0x1000 to 0x112B and components from 0x9000 to 0x918F, so the ranges
        // never meet. 5000 draws over 120000 possible pairs leave room for both new pairs and
        // repeats.
        const GUID cls = Make(0x1000 + next() % 300), component = Make(0x9000 + next() % 400);
        auto entry = model.begin();
        while (entry != model.end() && !(entry->first == cls))
            ++entry;
        // Inserting may move the vector's storage, so the search iterator is replaced by the one
        // insert returns.
        if (entry == model.end())
            entry = model.insert(model.end(), {cls, {}});
        bool stored = false;
        for (const GUID &c : entry->second)
            stored = stored || c == component;
        // The model is consulted before it is updated: emplace must return true just for a pair
        // not stored yet.
        EXPECT_EQ(!stored, map.emplace(cls, component));
        if (!stored) {
            entry->second.push_back(component);
            ++pairs;
        }
        // Holds for a new pair and for a repeat alike.
        EXPECT_TRUE(map.contains(cls, component));
    }
    EXPECT_EQ(pairs, map.size());
    for (const auto &entry : model)
        EXPECT_EQ(Show({entry}), Show({{entry.first, Query(map, entry.first)}}));
    // 0x1000 is in the range of the classes but never drawn as a component, so this pair cannot be
    // stored.
    EXPECT_FALSE(map.contains(Make(0x1000), Make(0x1000)));
    // One past the last class that can be drawn.
    EXPECT_TRUE(Query(map, Make(0x1000 + 300)).empty());
}

TEST(BindingClassesTest, QueryForAClassServedByNone) {
    vexBindingClassMap map;
    map.emplace(B, A);
    uint32_t count = 0;
    GUID *block = nullptr;
    EXPECT_EQ(VEX_E_NO_COMPONENT_FOR_BINDING_CLASS, vexGetComponentsForBindingClass(C, &count, map, &block));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(nullptr, block);
    // B is served by A, so the null out pointer alone accounts for the error here and in the next
    // call.
    EXPECT_EQ(E_POINTER, vexGetComponentsForBindingClass(B, nullptr, map, &block));
    EXPECT_EQ(E_POINTER, vexGetComponentsForBindingClass(B, &count, map, nullptr));
}

// The test points of the binding-class functions: each reports the failure
// (the fatal out-of-memory report), leaks nothing and leaves what was
// built before it.
class BindingClassesTestPointTest : public vextest::TargetRootTest {
protected:
    // Looks through the whole log, so a message from an earlier step counts too. A test that
    // checks more than one failure has to clear the log in between.
    bool Reported() {
        for (int i = 0; i < plat_rtlog_count(); ++i) {
            plat_rtlog_entry e;
            if (plat_rtlog_get(i, &e) == 0 && strstr(e.message, "Fatal error: Out of memory"))
                return true;
        }
        return false;
    }
    void Throw(const char *point) {
        vextest::ConfigureHooks({{"Name", point}, {"SimulateMemoryAllocationFailureAndThrow", "true"}});
    }
};

TEST_F(BindingClassesTestPointTest, ComponentVectorKeepsWhatItBuiltBeforeTheFailure) {
    // Parsed before the test point is armed, so the failure can strike only while the vector is
    // built.
    CvexBindingClasses classes(Wide(Text(A) + ":0:" + Text(B) + ":0:" + Text(C) + ":0"));
    Throw(vex::testpoints::kGetComponentVector);
    Vector<GUID> v = classes.GetComponentVector();
    // The exception does not reach the caller, who gets the part built so far: A, the first of
    // three in GUID order.
    ASSERT_EQ(1u, v.size());
    EXPECT_TRUE(v[0] == A);
    EXPECT_TRUE(Reported());
}

TEST_F(BindingClassesTestPointTest, AddStopsBeforeTheSecondClass) {
    CvexBindingClasses classes(Wide(Text(A) + ":2:" + Text(B) + ":" + Text(C)));
    Throw(vex::testpoints::kAddBindingClasses);
    vexBindingClassMap map;
    _vexComponent2 ra = Record(A);
    vexAddBindingClasses(&ra, classes, map);
    // The pair for B was stored before the failure and stays, while C was never added.
    ASSERT_EQ(1u, map.size());
    EXPECT_EQ(Show({{B, {A}}}), Show({{B, Query(map, B)}}));
    EXPECT_TRUE(Query(map, C).empty());
    EXPECT_TRUE(Reported());
}

TEST_F(BindingClassesTestPointTest, QueryFailuresGiveOutOfMemoryAndNoBlock) {
    vexBindingClassMap map;
    map.emplace(B, A);
    // The same shortage arrives in two ways, as an exception and as a failed allocation, and the
    // caller must see the same result for both.
    struct Case {
        const char *point;
        bool throwing;
    } cases[] = {
        {vex::testpoints::kComponentsForBindingClassThrow, true},
        {vex::testpoints::kComponentsForBindingClass, false},
    };
    for (const Case &c : cases) {
        // Without this the second case would find the report of the first.
        plat_rtlog_clear();
        if (c.throwing)
            Throw(c.point);
        else
            vextest::FailAllocationAt(c.point);
        uint32_t count = 0;
        GUID *block = nullptr;
        EXPECT_EQ(E_OUTOFMEMORY, vexGetComponentsForBindingClass(B, &count, map, &block)) << c.point;
        EXPECT_EQ(0u, count) << c.point;
        EXPECT_EQ(nullptr, block) << c.point;
        EXPECT_TRUE(Reported()) << c.point;
    }
    // The query below needs its allocation to succeed again. Its one component shows that the
    // failed calls left the map intact.
    vextest::DisarmTestPoints();
    EXPECT_EQ(1u, Query(map, B).size());
}

} // namespace
