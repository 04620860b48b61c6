// The exported call frame: caller-freed memory, the string building blocks,
// upper-casing, and the fatal out-of-memory report they make.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "source/Common/vexframe.h"
#include "source/Common/vexTestPoints.h"
#include "support/hooks.h"
#include "support/target_root.h"
#include "vexplatform/simulator.h"

namespace {

std::u16string Text(const vexchar *s) { return s ? std::u16string(s) : std::u16string(); }

vexchar *Alloc(const std::u16string &s, size_t capacity) {
    vexchar *p = static_cast<vexchar *>(vexAlloc((int32_t)(capacity * sizeof(vexchar))));
    memcpy(p, s.c_str(), (s.size() + 1) * sizeof(vexchar));
    return p;
}

void ArmHook(const char *name) { vextest::FailAllocationAt(name); }

class FrameTest : public vextest::TargetRootTest {};

TEST(VexAllocTest, NegativeSizeGivesNullWithoutTouchingTheHeap) {
    for (int32_t size : {-1, INT32_MIN, (int32_t)0x80000000u, (int32_t)0xFFFFFFF0u})
        EXPECT_EQ(nullptr, vexAlloc(size)) << size;
    void *p = vexAlloc(0); // malloc(0): either null or a freeable block
    vexFree(p);
    vexFree(nullptr);
}

TEST(DuplicateStringTest, CopiesIncludingEmptyString) {
    for (const std::u16string &s : {std::u16string(), std::u16string(u"abc"), std::u16string(1000, u'\x4e2d')}) {
        vexchar *out = nullptr;
        ASSERT_EQ(S_OK, vexDuplicateString2(s.c_str(), &out));
        ASSERT_NE(nullptr, out);
        EXPECT_NE(s.c_str(), out);
        EXPECT_EQ(s, Text(out));
        vexFree(out);
    }
}

TEST(DuplicateStringTest, NullArgumentsGivePointerErrorAndLeaveOutput) {
    vexchar *out = reinterpret_cast<vexchar *>(0x1234);
    EXPECT_EQ(E_POINTER, vexDuplicateString2(nullptr, &out));
    EXPECT_EQ(reinterpret_cast<vexchar *>(0x1234), out);
    EXPECT_EQ(E_POINTER, vexDuplicateString2(u"x", nullptr));
    EXPECT_EQ(0, plat_rtlog_count());
}

TEST_F(FrameTest, DuplicateTestPointReportsOutOfMemoryAndLeavesOutput) {
    ArmHook(vex::testpoints::kDuplicateString2);
    vexchar *out = reinterpret_cast<vexchar *>(0x1234);
    EXPECT_EQ(E_OUTOFMEMORY, vexDuplicateString2(u"abc", &out));
    EXPECT_EQ(reinterpret_cast<vexchar *>(0x1234), out);
    ASSERT_GE(plat_rtlog_count(), 1);
    plat_rtlog_entry e;
    ASSERT_EQ(0, plat_rtlog_get(plat_rtlog_count() - 1, &e));
    EXPECT_EQ(0, e.facility);
    EXPECT_EQ((int32_t)0x8007000E, e.code);
    EXPECT_EQ(0, e.flags);
    EXPECT_STREQ("Fatal error: Out of memory", e.message);
    EXPECT_STREQ("HRESULT vexDuplicateString2(const wchar_t*, wchar_t**)", e.detail);
}

// Capacity growth: needed = current + tail + 1 must be strictly below the
// capacity to append in place; otherwise it grows by the fewest 360-unit steps.
TEST(AppendStringTest, GrowsInStepsOf360) {
    struct Case {
        size_t currentLength, capacity, tailLength, expectedCapacity;
    } cases[] = {
        {0, 1, 3, 361},       // empty string with room for the terminator only
        {2, 10, 7, 370},      // needed 10 equals the capacity: not enough room
        {2, 10, 6, 10},       // needed 9 < 10: in place
        {5, 20, 14, 380},     // needed 20 == capacity: grows by one step
        {10, 100, 1089, 1180},// needed 1100 exceeds capacity by 1000: three steps
        {0, 360, 359, 720},   // needed 360 == capacity
        {0, 360, 358, 360},
    };
    for (const Case &c : cases) {
        std::u16string current(c.currentLength, u'a'), tail(c.tailLength, u'b');
        vexchar *s = Alloc(current, c.capacity);
        size_t capacity = c.capacity;
        ASSERT_EQ(S_OK, vexAppendString2(&s, tail.c_str(), &capacity));
        EXPECT_EQ(c.expectedCapacity, capacity) << c.currentLength << "+" << c.tailLength << " in " << c.capacity;
        EXPECT_EQ(current + tail, Text(s));
        vexFree(s);
    }
}

TEST(AppendStringTest, EmptyStringWithCapacityZeroGrowsTo360) {
    vexchar *s = Alloc(u"", 1);
    size_t capacity = 0;
    ASSERT_EQ(S_OK, vexAppendString2(&s, u"abc", &capacity));
    EXPECT_EQ(360u, capacity);
    EXPECT_EQ(u"abc", Text(s));
    vexFree(s);
}

TEST(AppendStringTest, NullArgumentsGivePointerError) {
    vexchar *s = Alloc(u"x", 10);
    size_t capacity = 10;
    EXPECT_EQ(E_POINTER, vexAppendString2(nullptr, u"a", &capacity));
    EXPECT_EQ(E_POINTER, vexAppendString2(&s, nullptr, &capacity));
    EXPECT_EQ(E_POINTER, vexAppendString2(&s, u"a", nullptr));
    vexchar *none = nullptr;
    EXPECT_EQ(E_POINTER, vexAppendString2(&none, u"a", &capacity));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(10u, capacity);
    EXPECT_EQ(u"x", Text(s));
    vexFree(s);
}

TEST_F(FrameTest, FailedGrowthLeavesStringAndCapacity) {
    ArmHook(vex::testpoints::kAppendString2);
    vexchar *s = Alloc(u"abc", 4);
    vexchar *before = s;
    size_t capacity = 4;
    EXPECT_EQ(E_OUTOFMEMORY, vexAppendString2(&s, u"def", &capacity));
    EXPECT_EQ(before, s);
    EXPECT_EQ(4u, capacity);
    EXPECT_EQ(u"abc", Text(s));
    plat_rtlog_entry e;
    ASSERT_EQ(0, plat_rtlog_get(plat_rtlog_count() - 1, &e));
    EXPECT_STREQ("HRESULT vexAppendString2(wchar_t**, const wchar_t*, size_t*)", e.detail);
    // The in-place path allocates nothing, so the test point is not passed.
    size_t big = 100;
    vexchar *t = Alloc(u"abc", 100);
    EXPECT_EQ(S_OK, vexAppendString2(&t, u"def", &big));
    EXPECT_EQ(u"abcdef", Text(t));
    vexFree(t);
    vexFree(s);
}

TEST(UpperCaseTest, WideAndNarrow) {
    EXPECT_EQ(S_FALSE, vexWcsupr(nullptr));
    EXPECT_EQ(S_FALSE, vexStrupr(nullptr));
    vexchar emptyWide[] = u"";
    char emptyNarrow[] = "";
    EXPECT_EQ(S_FALSE, vexWcsupr(emptyWide));
    EXPECT_EQ(S_FALSE, vexStrupr(emptyNarrow));
    vexchar wide[] = u"abc-xYz\x0101\x4e2d";
    EXPECT_EQ(S_OK, vexWcsupr(wide));
    EXPECT_EQ(std::u16string(u"ABC-XYZ\x0101\x4e2d"), Text(wide));
    char narrow[] = "abc-xYz\xe9";
    EXPECT_EQ(S_OK, vexStrupr(narrow));
    EXPECT_STREQ("ABC-XYZ\xe9", narrow); // C locale: bytes above 0x7F unchanged
}

TEST(FreeComponentTest, FreesExactlyTheMembersOfItsType) {
    // Under the address sanitizer a missed member is a leak and a freed
    // foreign pointer is a bad free; the dictionary members of a type-1
    // record overlap with no strings and must stay alone.
    auto dup = [](const char16_t *s) {
        vexchar *out = nullptr;
        EXPECT_EQ(S_OK, vexDuplicateString2(s, &out));
        return out;
    };
    _vexComponent2 dd;
    memset(&dd, 0, sizeof dd);
    dd.type = vexComponentDataDictionary;
    dd.name = dup(u"dd");
    dd.fileName = dup(u"/c/dd.out");
    dd.u.dictionary.dictText1 = dup(u"t1");
    dd.u.dictionary.prefix = dup(u"p");
    dd.u.dictionary.dictText2 = dup(u"t2");
    EXPECT_EQ(S_OK, vexutilsFreeComponent2(&dd));

    _vexComponent2 re;
    memset(&re, 0, sizeof re);
    re.type = vexComponentResourceExpert;
    re.name = dup(u"re");
    re.fileName = dup(u"/c/re.out");
    re.u.resourceExpert.pnp = dup(u"pnp");
    EXPECT_EQ(S_OK, vexutilsFreeComponent2(&re));

    static vexchar notOurs[] = u"static";
    _vexComponent2 other;
    memset(&other, 0, sizeof other);
    other.type = 1;
    other.name = dup(u"one");
    other.fileName = dup(u"/c/one");
    other.u.resourceExpert.pnp = notOurs; // would be a bad free if touched
    EXPECT_EQ(S_OK, vexutilsFreeComponent2(&other));
    EXPECT_EQ(notOurs, other.u.resourceExpert.pnp);
}

} // namespace
