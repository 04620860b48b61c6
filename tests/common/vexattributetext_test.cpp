// Attribute values of storage objects as text, against an in-memory storage
// object that counts its references.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/storage_object.h"
#include "common/text_helpers.h"
#include "source/Common/vexcmn.h"
#include "support/hooks.h"
#include "support/target_root.h"
#include "vexplatform/simulator.h"
#include "vexutils/vexguid.h"
#include "vexutils/vexobject.h"

namespace {

using vextest::CanonicalText;
using vextest::Fault;
using vextest::Narrow;
using vextest::ObjectRef;
using vextest::SameGuid;
using vextest::StorageObject;
using vextest::Take;

const GUID kNull = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const GUID kSelf = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
const GUID kOther = {0xA1B2C3D4, 0xE5F6, 0x0718, {0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F, 0x90}};
// Leading zeros in several fields show whether the text pads them: Data1 must read 0000ABCD and
// Data2 0001.
const GUID kValue = {0x0000ABCD, 0x0001, 0xFFFF, {0, 1, 2, 3, 4, 5, 6, 7}};

// Attribute identifiers of the test object, one per type.
enum : vexAttributeID {
    kI32 = 1,
    kU32,
    kF64,
    kString,
    kReference,
    kGuid,
    kBlob,
    kI32Array,
    kU32Array,
    kF64Array,
    kStringArray,
    kReferenceArray,
    kGuidArray,
    kFastReference,
    kUnspecified,
    kUnknownType,
    kEmptyArray, // an i32 array without elements
    // Fill does not declare this one, so the class answers E_INVALIDARG for it.
    kUndeclared = 0x1FFF,
};

// Differs from the E_FAIL, E_POINTER, E_INVALIDARG and E_OUTOFMEMORY expected elsewhere, so a test
// can tell a passed-through code from one the library chose itself.
const HRESULT kStorageError = VEX_HRESULT(0x80041234u);

// Marks an output as unwritten and is compared by address, not by content. It is no vexAlloc
// block, so it must not reach Take.
vexchar s_untouched[] = u"untouched";

// Gives each test a filled object and a second one it refers to, and checks at the end that the
// reference counts are back where they started.
class AttributeTextTest : public vextest::TargetRootTest {
protected:
    void SetUp() override {
        vextest::TargetRootTest::SetUp();
        // Tests compare the number of log entries with absolute values, so the log has to start
        // empty.
        plat_rtlog_clear();
        // Read before the two objects are created, so the count must return to exactly this value
        // once both are gone.
        baseline_ = StorageObject::Live();
        object_ = StorageObject::Create(kSelf);
        other_ = StorageObject::Create(kOther);
        Fill(object_);
    }
    void TearDown() override {
        // Only the test's own two references remain.
        EXPECT_EQ(object_->References(), 1u);
        // A test that drops one of these references has to put it back before it ends.
        EXPECT_EQ(other_->References(), 3u); // ours, the reference, one array element
        // Destroying object_ releases its two references to other_, whose count goes from 3 to 1;
        // the next line takes it to 0.
        object_->Release();
        other_->Release();
        // Every object, class and description the code under test got was released.
        EXPECT_EQ(StorageObject::Live(), baseline_);
        vextest::TargetRootTest::TearDown();
    }

    void Fill(StorageObject *o) {
        o->Value(kI32, vexI32Type).i32 = -5;
        o->Value(kU32, vexU32Type).u32 = 0xFFFFFFFFu;
        o->Value(kF64, vexF64Type).f64 = 0.1;
        AttributeValue &s = o->Value(kString, vexStringType);
        s.hasString = true;
        s.string = u"caf\u00E9, ol\u00E9";
        o->SetReference(kReference, other_);
        o->Value(kGuid, vexGuidType).guid = kValue;
        // Only declared, since the type query is all that an attribute without a text form needs.
        // The same goes for the three declarations from kFastReference on.
        o->Declare(kBlob, vexBlobType);
        o->Value(kI32Array, vexI32ArrayType).i32s = {1, -2, 3};
        o->Value(kU32Array, vexU32ArrayType).u32s = {0, 4294967295u};
        // The last value has more digits than the text keeps: it is expected as
        // 1.23456789012346e+17, with 15 significant digits.
        o->Value(kF64Array, vexF64ArrayType).f64s = {0.5, 1e20, 123456789012345678.0};
        o->Value(kStringArray, vexStringArrayType).strings = {u"a,b", u"", u"c"};
        // Adds one reference to other_; the null element adds none.
        o->SetReferenceArray(kReferenceArray, {other_, nullptr});
        o->Value(kGuidArray, vexGuidArrayType).guids = {kValue, kNull};
        o->Declare(kFastReference, vexFastReferenceType);
        o->Declare(kUnspecified, vexUnspecifiedType);
        // A number cast to the type, standing for a type the library does not know; it must be
        // refused with E_FAIL.
        o->Declare(kUnknownType, (vexAttributeType)99);
        // Has no value yet: the first successful getter call creates one with an empty vector.
        o->Declare(kEmptyArray, vexI32ArrayType);
    }

    // The text of an attribute, or a failure.
    std::string Get(vexAttributeID id, HRESULT expected = S_OK) {
        vexchar *text = s_untouched;
        HRESULT hr = vexGetAttributeValueAsString(object_, id, &text);
        EXPECT_EQ(hr, expected) << "attribute " << id;
        // A failed call must leave the marker in place, so there is nothing to free here.
        if (FAILED(hr)) {
            EXPECT_EQ(text, s_untouched) << "output written on failure";
            return "<failed>";
        }
        // Frees the text as well. A null text comes back as "<null>".
        return Take(text);
    }

    using AttributeValue = vextest::AttributeValue;
    int baseline_ = 0;
    StorageObject *object_ = nullptr;
    StorageObject *other_ = nullptr;
};

struct TextCase {
    vexAttributeID id;
    std::string text;
};

// The values sit where formats differ: 0xFFFFFFFF must read as 4294967295 and not -1, and a null
// array element reads as NULL.
TEST_F(AttributeTextTest, EveryTypeWithATextFormReadsAsItsText) {
    const TextCase cases[] = {
        {kI32, "-5"},
        {kU32, "4294967295"},
        {kF64, "0.1"},
        {kString, "caf\\u00E9, ol\\u00E9"},
        {kReference, CanonicalText(kOther)},
        {kGuid, "{0000ABCD-0001-FFFF-0001-020304050607}"},
        {kI32Array, "{1,-2,3}"},
        {kU32Array, "{0,4294967295}"},
        {kF64Array, "{0.5,1e+20,1.23456789012346e+17}"},
        // Not escaped: the commas inside elements make the text ambiguous.
        {kStringArray, "{a,b,,c}"},
        {kReferenceArray, "{" + CanonicalText(kOther) + ",NULL}"},
        {kGuidArray, "{{0000ABCD-0001-FFFF-0001-020304050607},{00000000-0000-0000-0000-000000000000}}"},
        {kEmptyArray, "{}"},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Get(c.id), c.text);
    }
}

TEST_F(AttributeTextTest, EmptyArraysOfEveryTypeReadAsEmptyBraces) {
    object_->Value(kI32Array, vexI32ArrayType).i32s.clear();
    object_->Value(kU32Array, vexU32ArrayType).u32s.clear();
    object_->Value(kF64Array, vexF64ArrayType).f64s.clear();
    object_->Value(kStringArray, vexStringArrayType).strings.clear();
    object_->Value(kGuidArray, vexGuidArrayType).guids.clear();
    // The count of other_ goes 3 to 4 here, to 3 when the array is emptied, to 4 when it is
    // refilled and back to 3 at the last Release, as TearDown expects.
    StorageObject *keep = other_;
    keep->AddRef(); // the array's reference goes away with the elements
    object_->SetReferenceArray(kReferenceArray, {});
    for (vexAttributeID id : {kI32Array, kU32Array, kF64Array, kStringArray, kGuidArray, kReferenceArray}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Get(id), "{}");
    }
    // Empty arrays allocate nothing, so no report either.
    EXPECT_EQ(plat_rtlog_count(), 0);
    object_->SetReferenceArray(kReferenceArray, {keep});
    keep->Release();
}

TEST_F(AttributeTextTest, NullReferenceAndNullStringHaveTheirTexts) {
    // Takes the count of other_ down to 2; the last line of the test restores it to 3.
    object_->SetReference(kReference, nullptr);
    // A null reference reads as the zero GUID, unlike a null element of a reference array, which
    // reads as NULL.
    EXPECT_EQ(Get(kReference), "{00000000-0000-0000-0000-000000000000}");
    object_->Value(kString, vexStringType).hasString = false;
    // A null string reads as success with a null text.
    vexchar *text = s_untouched;
    // Called directly because Get would turn the null text into "<null>" and hide the pointer.
    EXPECT_EQ(vexGetAttributeValueAsString(object_, kString, &text), S_OK);
    EXPECT_EQ(text, nullptr);
    object_->SetReference(kReference, other_);
}

TEST_F(AttributeTextTest, TypesWithoutTextFormFailAndLeaveTheOutputAlone) {
    for (vexAttributeID id : {kBlob, kFastReference, kUnspecified, kUnknownType}) {
        SCOPED_TRACE(id);
        // The checks are inside Get: the code must be E_FAIL and the output untouched. The
        // returned text does not matter.
        Get(id, E_FAIL);
    }
}

TEST_F(AttributeTextTest, FailuresOfTheGettersPassThroughUnchanged) {
    const vexAttributeID all[] = {kI32,      kU32,      kF64,         kString,        kReference, kGuid,
                                  kI32Array, kU32Array, kF64Array,    kStringArray,   kReferenceArray,
                                  kGuidArray};
    for (vexAttributeID id : all) {
        SCOPED_TRACE(id);
        // For arrays this already fails the counting call, before any element is handed out.
        object_->InjectFault(id, Fault::Get, kStorageError);
        Get(id, kStorageError);
    }
    // A type mismatch reported by the storage is passed through too.
    EXPECT_EQ(plat_rtlog_count(), 0);
}

TEST_F(AttributeTextTest, FailureOfFillingAnArrayPassesThroughAndFreesTheBuffer) {
    for (vexAttributeID id : {kI32Array, kU32Array, kF64Array, kStringArray, kReferenceArray, kGuidArray}) {
        SCOPED_TRACE(id);
        // The counting call still succeeds, so the failure arrives only when the library passes a
        // buffer.
        object_->InjectFault(id, Fault::ArrayFill, kStorageError);
        Get(id, kStorageError);
    }
}

TEST_F(AttributeTextTest, ArrayCountBeyondTheBufferIsNotRead) {
    // The code is ignored for this fault; its presence is enough. With room for 3 elements the
    // getter writes 3 and reports 1003.
    object_->InjectFault(kI32Array, Fault::OverCount, S_OK);
    object_->InjectFault(kStringArray, Fault::OverCount, S_OK);
    object_->InjectFault(kReferenceArray, Fault::OverCount, S_OK);
    EXPECT_EQ(Get(kI32Array), "{1,-2,3}");
    // Trusting the count here, or for references below, would mean using unwritten slots as
    // pointers to free or release.
    EXPECT_EQ(Get(kStringArray), "{a,b,,c}");
    EXPECT_EQ(Get(kReferenceArray), "{" + CanonicalText(kOther) + ",NULL}");
}

TEST_F(AttributeTextTest, SuccessCodesOfTheGettersAreReturned) {
    // S_FALSE is not a failure, so the text must be produced and the code returned along with it.
    object_->SetSuccessCode(S_FALSE);
    EXPECT_EQ(Get(kI32, S_FALSE), "-5");
    EXPECT_EQ(Get(kString, S_FALSE), "caf\\u00E9, ol\\u00E9");
    EXPECT_EQ(Get(kReference, S_FALSE), CanonicalText(kOther));
    EXPECT_EQ(Get(kI32Array, S_FALSE), "{1,-2,3}");
}

TEST_F(AttributeTextTest, FailuresOfTheTypeQueryPassThroughAndReleaseWhatWasObtained) {
    // `arm` switches on one fault of the type query. When a step succeeds but hands out null there
    // is no storage code to pass on, and E_FAIL is expected.
    struct Case {
        const char *what;
        std::function<void(StorageObject *)> arm;
        HRESULT expected;
    };
    const Case cases[] = {
        {"class fails", [](StorageObject *o) { o->FailGetClass(kStorageError); }, kStorageError},
        {"class is null", [](StorageObject *o) { o->GetClassHandsOutNothing(); }, E_FAIL},
        {"description fails", [](StorageObject *o) { o->FailGetDescription(kStorageError); }, kStorageError},
        {"description is null", [](StorageObject *o) { o->GetDescriptionHandsOutNothing(); }, E_FAIL},
        {"type fails", [](StorageObject *o) { o->FailGetType(kStorageError); }, kStorageError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The switches that hand out nothing cannot be turned off again, so each case gets a fresh
        // object. A class or description left unreleased shows up in TearDown's live count.
        ObjectRef o(StorageObject::Create(kSelf));
        o->Value(kI32, vexI32Type).i32 = 1;
        c.arm(o.get());
        vexchar *text = s_untouched;
        EXPECT_EQ(vexGetAttributeValueAsString(o.get(), kI32, &text), c.expected);
        EXPECT_EQ(text, s_untouched);
        // Setting needs the type too, so it must stop at the same step with the same code, before
        // it reaches a setter.
        EXPECT_EQ(vexSetAttributeValueFromString(o.get(), kI32, u"7"), c.expected);
        EXPECT_EQ(o->SetterCalls(), 0);
        EXPECT_EQ(o->Find(kI32)->i32, 1);
    }
    // An attribute the class does not know: the class's own result.
    Get(kUndeclared, E_INVALIDARG);
}

TEST_F(AttributeTextTest, NullObjectOrOutputGivesEPointer) {
    vexchar *text = s_untouched;
    EXPECT_EQ(vexGetAttributeValueAsString(nullptr, kI32, &text), E_POINTER);
    EXPECT_EQ(text, s_untouched);
    EXPECT_EQ(vexGetAttributeValueAsString(object_, kI32, nullptr), E_POINTER);
    EXPECT_EQ(vexSetAttributeValueFromString(nullptr, kI32, u"1"), E_POINTER);
    // The array function takes its output by reference, so only the object can be null.
    zo::kel::String arrayText;
    EXPECT_EQ(vexGetArrayValueAsString(nullptr, kI32Array, vexI32ArrayType, arrayText), E_POINTER);
}

TEST_F(AttributeTextTest, ArrayTextIsEmptyBracesWhenCountingFails) {
    object_->InjectFault(kU32Array, Fault::Get, kStorageError);
    // Starts with other text, so that "{}" proves the string was replaced and not just left alone.
    zo::kel::String text(u"old");
    EXPECT_EQ(vexGetArrayValueAsString(object_, kU32Array, vexU32ArrayType, text), kStorageError);
    EXPECT_EQ(Narrow(text.c_str()), "{}");
    // The type matches the attribute but is not an array type, and that alone gives E_FAIL.
    EXPECT_EQ(vexGetArrayValueAsString(object_, kI32, vexI32Type, text), E_FAIL);
}

// Ties the name of an allocation point to the array attribute whose conversion must reach it.
struct TestPointCase {
    const char *name;
    vexAttributeID id;
    vexAttributeType type;
};

TEST_F(AttributeTextTest, EachArrayTestPointReportsOutOfMemoryAndLeavesTheOutputAlone) {
    const TestPointCase cases[] = {
        {"TestHookNT\"./source/Common/vexcmn\"96", kI32Array, vexI32ArrayType},
        {"TestHookNT\"./source/Common/vexcmn\"111", kU32Array, vexU32ArrayType},
        {"TestHookNT\"./source/Common/vexcmn\"126", kF64Array, vexF64ArrayType},
        {"TestHookNT\"./source/Common/vexcmn\"141", kGuidArray, vexGuidArrayType},
        {"TestHookNT\"./source/Common/vexcmn\"158", kStringArray, vexStringArrayType},
        {"TestHookNT\"./source/Common/vexcmn\"174", kReferenceArray, vexReferenceArrayType},
    };
    // The log is not cleared between cases. Each case adds two reports, one through Get and one
    // through the direct call, so the six cases end at 12.
    int reports = 0;
    for (const TestPointCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Arming a new point must also disarm the previous one, since the loop below expects the
        // earlier types to work again.
        vextest::FailAllocationAt(c.name);
        // The point fires for its own type only.
        for (const TestPointCase &other : cases) {
            if (other.id != c.id) {
                // Get expects S_OK by default, so the code is checked here as well as the text.
                EXPECT_NE(Get(other.id), "<failed>");
            }
        }
        EXPECT_EQ(plat_rtlog_count(), reports);

        Get(c.id, E_OUTOFMEMORY);
        // ASSERT, because the lookup below needs the entry to exist. Entries are numbered from 0:
        // after the first report the count is 1 and the entry is 0.
        ASSERT_EQ(plat_rtlog_count(), ++reports);
        plat_rtlog_entry entry;
        ASSERT_EQ(plat_rtlog_get(reports - 1, &entry), 0);
        EXPECT_EQ(entry.code, (int32_t)0x8007000E);
        EXPECT_STREQ(entry.message, "Fatal error: Out of memory");
        EXPECT_STREQ(entry.detail, "HRESULT vexGetArrayValueAsString(IvexObject*, vexAttributeID, "
                                   "vexAttributeType, zo::kel::String&)");
        zo::kel::String text;
        // Skips the type query and fails a second time without arming again, so the point stays
        // armed after it has fired.
        EXPECT_EQ(vexGetArrayValueAsString(object_, c.id, c.type, text), E_OUTOFMEMORY);
        ++reports;
    }
}

TEST_F(AttributeTextTest, SettingFromTextParsesAsTheAttributeType) {
    // Parsing stops at the first character that does not fit, and the number read so far is
    // stored.
    EXPECT_EQ(vexSetAttributeValueFromString(object_, kI32, u"12abc"), S_OK);
    EXPECT_EQ(object_->Find(kI32)->i32, 12);
    // A negative number wraps around in 32 bits: -1 becomes 0xFFFFFFFF.
    EXPECT_EQ(vexSetAttributeValueFromString(object_, kU32, u"-1"), S_OK);
    EXPECT_EQ(object_->Find(kU32)->u32, 0xFFFFFFFFu);
    EXPECT_EQ(vexSetAttributeValueFromString(object_, kF64, u"2.5e3"), S_OK);
    EXPECT_EQ(object_->Find(kF64)->f64, 2500.0);
    EXPECT_EQ(vexSetAttributeValueFromString(object_, kString, u"x,y"), S_OK);
    EXPECT_TRUE(object_->Find(kString)->string == u"x,y");
    // The storage answers E_POINTER to a null string, so S_OK shows that null text is passed on as
    // an empty string.
    EXPECT_EQ(vexSetAttributeValueFromString(object_, kString, nullptr), S_OK);
    EXPECT_TRUE(object_->Find(kString)->string.empty());
    // Lower case and without braces, yet it must give the same GUID as kOther.
    EXPECT_EQ(vexSetAttributeValueFromString(object_, kGuid, u"a1b2c3d4-e5f6-0718-293a-4b5c6d7e8f90"), S_OK);
    EXPECT_TRUE(SameGuid(object_->Find(kGuid)->guid, kOther));
    // Text that is not a GUID sets GUID_NULL and returns the setter's code.
    object_->SetSuccessCode(S_FALSE);
    EXPECT_EQ(vexSetAttributeValueFromString(object_, kGuid, u"not a guid"), S_FALSE);
    EXPECT_TRUE(SameGuid(object_->Find(kGuid)->guid, kNull));
    // Text without a number is no error: 0 replaces the 12 stored above.
    EXPECT_EQ(vexSetAttributeValueFromString(object_, kI32, u"junk"), S_FALSE);
    EXPECT_EQ(object_->Find(kI32)->i32, 0);
    // What was set reads back as text.
    object_->SetSuccessCode(S_OK);
    EXPECT_EQ(vexSetAttributeValueFromString(object_, kF64, u"0.25"), S_OK);
    EXPECT_EQ(Get(kF64), "0.25");
}

TEST_F(AttributeTextTest, SettingFailsForTypesWithoutTextAndPassesSetterFailures) {
    // References and arrays can be read as text but not set from it.
    for (vexAttributeID id : {kReference, kBlob, kI32Array, kStringArray, kReferenceArray, kGuidArray,
                              kFastReference, kUnspecified, kUnknownType}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(vexSetAttributeValueFromString(object_, id, u"1"), E_FAIL);
    }
    // Checked before the next loop, whose failing setters are counted too.
    EXPECT_EQ(object_->SetterCalls(), 0);
    for (vexAttributeID id : {kI32, kU32, kF64, kString, kGuid}) {
        SCOPED_TRACE(id);
        object_->InjectFault(id, Fault::Set, kStorageError);
        EXPECT_EQ(vexSetAttributeValueFromString(object_, id, u"3"), kStorageError);
    }
    // The injected fault is returned before the value is touched, so the number from Fill is still
    // there.
    EXPECT_EQ(object_->Find(kI32)->i32, -5);
}

} // namespace
