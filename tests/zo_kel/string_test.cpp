// The owning strings, the vector and checked integers.
#include <string>

#include <gtest/gtest.h>

#include "zo/kel/Exceptions.h"
#include "zo/kel/SafeInteger.h"
#include "zo/kel/StringBase.h"
#include "zo/kel/Vector.h"

using namespace zo::kel;
using namespace zo::kel::exception;

namespace {

// Exercises the owning strings, the checked integers and the vector, with stress on 32-bit sizes
// that would wrap. A size that cannot be represented must throw OutOfRange before the contents
// change, while a bad string offset gives OutOfRange2. Strings are compared here by their stated
// length, with separate checks that a terminator follows the text. The vector tests add an element
// type that counts its live objects, so a lost or doubled destruction shows up.
std::u16string Text(const String &s) { return std::u16string(s.c_str(), s.length()); }

TEST(StringTest, NullTextIsEmpty) {
    String fromNull(static_cast<const char16_t *>(nullptr));
    EXPECT_TRUE(fromNull.empty());
    EXPECT_EQ(0u, fromNull.length());
    // This has to be an ASSERT because the next line reads through the pointer.
    ASSERT_NE(nullptr, fromNull.c_str());
    EXPECT_EQ(u'\0', fromNull.c_str()[0]);

    String8 narrowNull(static_cast<const char *>(nullptr));
    EXPECT_STREQ("", narrowNull.c_str());

    // A char pointer given to a 16-bit String goes through the converting constructor, which needs
    // its own handling of null.
    String converted(static_cast<const char *>(nullptr)); // other unit, null
    EXPECT_TRUE(converted.empty());
}

TEST(StringTest, AppendingNullLeavesStringUnchanged) {
    String s(u"abc");
    s.append(static_cast<const char16_t *>(nullptr));
    EXPECT_EQ(u"abc", Text(s));
    s += static_cast<const char16_t *>(nullptr);
    EXPECT_EQ(u"abc", Text(s));
}

TEST(StringTest, EraseCutsCountAtEndAndRejectsOffsetPastLength) {
    struct Case {
        String::size_type offset, count;
        const char16_t *expected;
    };
    // The count is cut to what remains after the offset: {4, 100} removes two units. Adding offset
    // and count instead would wrap for {1, npos}, since 1 + 0xFFFFFFFF is 0 in 32 bits.
    const Case cases[] = {
        {0, 2, u"cdef"},  {2, 2, u"abef"},        {4, 100, u"abcd"},
        {1, String::npos, u"a"}, {6, 1, u"abcdef"}, // offset == length: nothing removed
        {0, 0, u"abcdef"},
    };
    for (const Case &c : cases) {
        String s(u"abcdef");
        s.erase(c.offset, c.count);
        EXPECT_EQ(std::u16string(c.expected), Text(s)) << c.offset << "," << c.count;
        EXPECT_EQ(u'\0', s.c_str()[s.length()]);
    }
    String s(u"abcdef");
    try {
        s.erase(7, 1);
        FAIL() << "erase past the length did not throw";
    } catch (const OutOfRange2 &e) {
        EXPECT_STREQ("Out of range: String offset out of range", e.what());
        EXPECT_STREQ("zo/kel/StringBase", e.file);
        EXPECT_EQ(int32_t(0x8ABC7007u), e.getErrorCode());
    }
    EXPECT_EQ(u"abcdef", Text(s));
}

TEST(StringTest, SizeOverflowThrowsOutOfRangeAndLeavesStringIntact) {
    String s(u"ab");
    // length + count does not fit 32 bits
    try {
        s.append(String::npos, u'x');
        FAIL() << "no throw";
    } catch (const OutOfRange &e) {
        EXPECT_STREQ("./zo/kel/SafeInteger", e.file);
    }
    EXPECT_EQ(u"ab", Text(s));
    // units + 1 fits, but units x 2 bytes does not
    EXPECT_THROW(s.reserve(0x80000000u), OutOfRange);
    // Room for the terminator makes this 0xFFFFFFFF + 1, which wraps to 0 in 32 bits.
    EXPECT_THROW(s.resize(0xFFFFFFFFu), OutOfRange);
    EXPECT_EQ(u"ab", Text(s));

    String8 narrow("ab");
    // With one-byte units the multiplication cannot overflow, so this reaches the limit through
    // the terminator alone.
    EXPECT_THROW(narrow.reserve(0xFFFFFFFFu), OutOfRange); // + 1 overflows
    EXPECT_STREQ("ab", narrow.c_str());
}

TEST(StringTest, AppendOfItsOwnTextSurvivesGrowth) {
    String s(u"abc");
    // The argument points into the string's own buffer, so growth must not release the old buffer
    // before copying from it. The length doubles on each pass, from 3 to 96 after five.
    for (int i = 0; i < 5; ++i)
        s.append(s.c_str());
    EXPECT_EQ(96u, s.length());
    for (String::size_type i = 0; i < s.length(); ++i)
        ASSERT_EQ(u"abc"[i % 3], s[i]) << i;
    String t(u"xyz");
    t.append(t.c_str() + 1, 2);
    EXPECT_EQ(u"xyzyz", Text(t));
}

TEST(StringTest, CopiesAreIndependent) {
    String a(u"one");
    String b(a);
    b += u"two";
    // If the copy shared its buffer with a, this write would also show up in b.
    a[0] = u'O';
    EXPECT_EQ(u"One", Text(a));
    EXPECT_EQ(u"onetwo", Text(b));
    String c;
    c = b;
    String d(std::move(b));
    EXPECT_EQ(Text(c), Text(d));
    // A moved-from string must be empty and still terminated, so it can be read and used again.
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(u'\0', b.c_str()[0]);
}

TEST(StringTest, SearchAndLastUnit) {
    String s(u"/c/zo-rt/system");
    EXPECT_EQ(0u, s.find(u'/'));
    EXPECT_EQ(8u, s.rfind(u'/'));
    EXPECT_EQ(3u, s.find(u"zo"));
    EXPECT_EQ(String::npos, s.find(u'q'));
    EXPECT_EQ(String::npos, s.find(u"systemx"));
    EXPECT_EQ(String::npos, String().rfind(u'/'));
    EXPECT_TRUE(s.endsWith(u'm'));
    EXPECT_FALSE(String().endsWith(u'm'));
    EXPECT_EQ(u"zo-rt", Text(s.substr(3, 5)));
    EXPECT_EQ(u"system", Text(s.substr(9)));
    // The text has 15 units, so offset 16 is past the length. at() is stricter, since index 15 has
    // no unit to return.
    EXPECT_THROW(s.substr(16), OutOfRange2);
    EXPECT_THROW(s.at(15), OutOfRange2);
    // npos is the 32-bit maximum, not that of size_t, so storing a result in a wider type and
    // comparing with std::string::npos would not match on a 64-bit build.
    EXPECT_EQ(0xFFFFFFFFu, String::npos);
    EXPECT_EQ(0xFFFFFFFFu, String8::npos);
}

TEST(StringTest, ComparesByUnitValue) {
    EXPECT_LT(String(u"abc"), String(u"abd"));
    EXPECT_LT(String(u"ab"), String(u"abc"));
    // As a signed char, 0xE9 would be negative and sort before "a"; as an unsigned byte it is 233
    // against 97.
    EXPECT_LT(String8("a"), String8("\xE9")); // bytes compare unsigned
    EXPECT_EQ(String(u"same"), String(u"same"));
    EXPECT_TRUE(String(u"same") == u"same");
    EXPECT_NE(String(u"a"), String(u"A"));
}

TEST(StringTest, InsertAndResize) {
    String s(u"ac");
    s.insert(1, u"b");
    // Inserting at the length, here 3, appends. Only an offset beyond the length throws, as 5 does
    // for the four units below.
    s.insert(3, u"d");
    EXPECT_EQ(u"abcd", Text(s));
    EXPECT_THROW(s.insert(5, u"x"), OutOfRange2);
    s.resize(2);
    EXPECT_EQ(u"ab", Text(s));
    s.resize(4, u'-');
    EXPECT_EQ(u"ab--", Text(s));
}

TEST(SafeIntegerTest, ResultsThatDoNotFitThrow) {
    EXPECT_EQ(0xFFFFFFFFu, SafeAdd<uint32_t>(0xFFFFFFFEu, 1u));
    EXPECT_THROW(SafeAdd<uint32_t>(0xFFFFFFFFu, 1u), OutOfRange);
    EXPECT_THROW(SafeMultiply<uint32_t>(0x80000000u, 2u), OutOfRange);
    EXPECT_THROW(SafeSubtract<uint32_t>(0u, 1u), OutOfRange);
    EXPECT_THROW(SafeCast<int32_t>(uint32_t(0x80000000u)), OutOfRange);
    EXPECT_THROW(SafeCast<uint16_t>(-1), OutOfRange);
    EXPECT_EQ(-5, SafeCast<int8_t>(int64_t(-5)));

    SafeInteger<int32_t> v(0x7FFFFFFF);
    EXPECT_THROW(v += 1, OutOfRange);
    // The sum is checked before it is stored, so the failed addition leaves the old value.
    EXPECT_EQ(0x7FFFFFFF, v.get());
    SafeInteger<int32_t> minimum(INT32_MIN);
    // The quotient 2147483648 is one more than int32_t can hold, so this division has to be caught
    // before it is carried out, like the one by zero.
    EXPECT_THROW(minimum /= -1, OutOfRange);
    EXPECT_THROW(minimum /= 0, OutOfRange);
    EXPECT_EQ(6, (SafeInteger<int32_t>(2) * 3).get());
}

// Both constructors raise the counter and the destructor lowers it. Assignment leaves it alone
// because no object is created or destroyed.
struct Tracked {
    static int live;
    int value;
    Tracked(int v = 0) : value(v) { ++live; }
    Tracked(const Tracked &o) : value(o.value) { ++live; }
    Tracked &operator=(const Tracked &) = default;
    ~Tracked() { --live; }
    bool operator==(const Tracked &o) const { return value == o.value; }
};
int Tracked::live = 0;

TEST(VectorTest, KeepsOrderAndValueSemantics) {
    {
        Vector<Tracked> v;
        for (int i = 0; i < 100; ++i)
            v.push_back(Tracked(i));
        ASSERT_EQ(100u, v.size());
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(i, v[i].value);
        Vector<Tracked> copy(v);
        copy[0].value = -1;
        EXPECT_EQ(0, v[0].value);
        v.erase(0);
        EXPECT_EQ(1, v[0].value);
        EXPECT_EQ(99u, v.size());
        // After the erase the vector holds 1 to 99, so putting 42 in front makes the size 100
        // again. That makes 100 the first bad index for at() and 101 the first bad position for
        // insert().
        v.insert(0, Tracked(42));
        EXPECT_EQ(42, v.front().value);
        EXPECT_EQ(99, v.back().value);
        EXPECT_THROW(v.at(100), OutOfRange);
        EXPECT_THROW(v.insert(101, Tracked(1)), OutOfRange);
    }
    // Both vectors ended with the inner block, so zero means that construction and destruction
    // balanced.
    EXPECT_EQ(0, Tracked::live);
}

TEST(VectorTest, AppendingAnElementOfItselfSurvivesGrowth) {
    Vector<String> v;
    v.push_back(String(u"first"));
    // v[0] refers to an element inside the vector, so push_back must copy it before growth
    // destroys the old storage.
    for (int i = 0; i < 20; ++i)
        v.push_back(v[0]);
    ASSERT_EQ(21u, v.size());
    for (const String &s : v)
        EXPECT_EQ(u"first", Text(s));
}

TEST(VectorTest, SizeOverflowThrowsBeforeAllocating) {
    // Eight-byte elements make 0x20000000 the first count whose byte size, 2^32, no longer fits.
    Vector<uint64_t> v;
    v.push_back(7);
    // count x 8 bytes does not fit 32 bits
    EXPECT_THROW(v.reserve(0x20000000u), OutOfRange);
    EXPECT_THROW(v.resize(0xFFFFFFFFu), OutOfRange);
    ASSERT_EQ(1u, v.size());
    EXPECT_EQ(7u, v[0]);
}

} // namespace
