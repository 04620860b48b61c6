/*
 * The names of every test point of the library. A test point in an
 * allocating function is "TestHookNT" (its allocation returns null on
 * failure) or "TestHook" (its allocations throw std::bad_alloc), followed
 * by the quoted source path and the line number; the two synchronisation
 * points of the jar have plain names.
 */
#ifndef VEXUTILS_TESTPOINTS_H
#define VEXUTILS_TESTPOINTS_H

#define VEX_TESTPOINT_NT(path, line) "TestHookNT\"" path "\"" #line
#define VEX_TESTPOINT_THROW(path, line) "TestHook\"" path "\"" #line

namespace vex {
namespace testpoints {

// vexGetRegistrar2
constexpr const char kGetRegistrar2[] = VEX_TESTPOINT_NT("./source/Utilities/vexutils", 1216);
// VexjarOpenIniWithValidation
constexpr const char kJarOpenManager[] = VEX_TESTPOINT_NT("./source/Utilities/vexutils", 2719);
constexpr const char kJarOpenManagerRetry[] = VEX_TESTPOINT_NT("./source/Utilities/vexutils", 2729);
// vexGetArrayValueAsString, one per array type
constexpr const char kArrayI32[] = VEX_TESTPOINT_NT("./source/Common/vexcmn", 96);
constexpr const char kArrayU32[] = VEX_TESTPOINT_NT("./source/Common/vexcmn", 111);
constexpr const char kArrayF64[] = VEX_TESTPOINT_NT("./source/Common/vexcmn", 126);
constexpr const char kArrayGuid[] = VEX_TESTPOINT_NT("./source/Common/vexcmn", 141);
constexpr const char kArrayString[] = VEX_TESTPOINT_NT("./source/Common/vexcmn", 158);
constexpr const char kArrayReference[] = VEX_TESTPOINT_NT("./source/Common/vexcmn", 174);
// vexGetComponentsForBindingClass
constexpr const char kComponentsForBindingClassThrow[] = VEX_TESTPOINT_THROW("./source/Common/vexcmn", 1317);
constexpr const char kComponentsForBindingClass[] = VEX_TESTPOINT_NT("./source/Common/vexcmn", 1330);
// vexAddBindingClasses
constexpr const char kAddBindingClasses[] = VEX_TESTPOINT_THROW("./source/Common/vexcmn", 1358);
// vexDuplicateString2, vexAppendString2
constexpr const char kDuplicateString2[] = VEX_TESTPOINT_NT("./source/Common/vexDuplicateString2", 19);
constexpr const char kAppendString2[] = VEX_TESTPOINT_NT("./source/Common/vexDuplicateString2", 42);
// vexStringFromCLSID
constexpr const char kStringFromCLSID[] = VEX_TESTPOINT_NT("./source/Common/vexTypeToString2", 77);
// CvexBindingClasses::GetComponentVector
constexpr const char kGetComponentVector[] = VEX_TESTPOINT_THROW("./source/Common/vexBindingClasses", 102);
// The offline-storage jar's synchronisation points
constexpr const char kJarInvalidChecksumSet[] = "vexjarInvalidChecksumSet";
constexpr const char kJarValidChecksumSet[] = "vexjarValidChecksumSet";

// Every test point, for tests that walk the whole table.
constexpr const char *const kAll[] = {
    kGetRegistrar2,    kJarOpenManager,       kJarOpenManagerRetry,  kArrayI32,
    kArrayU32,         kArrayF64,             kArrayGuid,            kArrayString,
    kArrayReference,   kComponentsForBindingClassThrow, kComponentsForBindingClass,
    kAddBindingClasses, kDuplicateString2,    kAppendString2,        kStringFromCLSID,
    kGetComponentVector, kJarInvalidChecksumSet, kJarValidChecksumSet,
};

} // namespace testpoints
} // namespace vex

#endif
