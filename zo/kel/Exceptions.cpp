/*
 * Holds the bodies of the library's throwable classes. One macro defines the classes whose text
 * and code are constants; a second defines those that build their message when constructed and
 * inherit the code from their fixed-text base. The operating-system errors store an errno value
 * beside the message and translate it to a coarser code on request. None of the constructors
 * records the throw site; ThrowWithLocation fills that in on its own copy just before throwing.
 */
#include "zo/kel/Exceptions.h"

#include <errno.h>
#include <string.h>

namespace zo {
namespace kel {
namespace exception {

Exception::~Exception() {}
const char *Exception::what() const noexcept { return "unspecified exception"; }
// The cast turns 0xFFFFFFFF into -1, which is also what a derived class reports if it does not
// override this.
int32_t Exception::getErrorCode() const { return int32_t(kErrorUnspecified); }

// The codes are unsigned 32-bit constants returned as int32_t, so those with the top bit set come
// out negative: 0x8ABC7007 reads as -1967362041. Cast the constant the same way before comparing.
// what() returns a literal, which stays valid after the object is gone.
#define ZO_KEL_DEFINE_FIXED(Name, Text, Code)                                                      \
    Name::~Name() {}                                                                               \
    const char *Name::what() const noexcept { return Text; }                                       \
    int32_t Name::getErrorCode() const { return int32_t(Code); }

ZO_KEL_DEFINE_FIXED(OutOfRange, "Out of range", kErrorOutOfRange)
ZO_KEL_DEFINE_FIXED(BufferOverflow, "Buffer overflowed", kErrorBufferOverflow)
ZO_KEL_DEFINE_FIXED(InvalidArgument, "Invalid argument(s)", kErrorInvalidArgument)
ZO_KEL_DEFINE_FIXED(ObjectAlreadyExists, "Object already exists", kErrorObjectAlreadyExists)
ZO_KEL_DEFINE_FIXED(FileAlreadyExists, "File already exists", kErrorFileAlreadyExists)
ZO_KEL_DEFINE_FIXED(NotImplemented, "Not implemented", kErrorNotImplemented)
ZO_KEL_DEFINE_FIXED(InvalidOperation, "Invalid operation", kErrorInvalidOperation)
ZO_KEL_DEFINE_FIXED(InvalidSequence, "Invalid UTF8 encoding sequence", kErrorInvalidSequence)
ZO_KEL_DEFINE_FIXED(InvalidLocale, "Invalid locale", kErrorInvalidLocale)
ZO_KEL_DEFINE_FIXED(UnableToConvert, "Unable to convert.", kErrorUnableToConvert)
ZO_KEL_DEFINE_FIXED(BadGuidString, "Badly formatted Guid string.", kErrorBadGuidString)
ZO_KEL_DEFINE_FIXED(DeserializationError, "Failed to deserialize", kErrorDeserialization)
ZO_KEL_DEFINE_FIXED(NonexistentException, "The object does not exist", kErrorNonexistent)
ZO_KEL_DEFINE_FIXED(BoundExceeded, "A request was made that would exceed the bounds",
                    kErrorBoundExceeded)

#undef ZO_KEL_DEFINE_FIXED

namespace {
// Builds a separate string, so the thrower's detail buffer need not outlive the exception: "Out of
// range: " and "index 5" give "Out of range: index 5".
String8 Compose(const char *prefix, const char *detail) {
    String8 text(prefix);
    text.append(detail);
    return text;
}
} // namespace

// getErrorCode() is deliberately absent: OutOfRange2 inherits the code of OutOfRange, and a
// handler for OutOfRange catches both. what() points into the object's own message, so the pointer
// must not be kept beyond the exception's life.
#define ZO_KEL_DEFINE_COMPOSED(Name, Prefix)                                                       \
    Name::Name(const String8 &detail) : message(Compose(Prefix, detail.c_str())) {}                \
    Name::Name(const char *detail) : message(Compose(Prefix, detail)) {}                           \
    Name::~Name() {}                                                                               \
    const char *Name::what() const noexcept { return message.c_str(); }

ZO_KEL_DEFINE_COMPOSED(OutOfRange2, "Out of range: ")
ZO_KEL_DEFINE_COMPOSED(InvalidArgument2, "Invalid argument(s): ")
ZO_KEL_DEFINE_COMPOSED(InvalidOperation2, "Invalid operation: ")
ZO_KEL_DEFINE_COMPOSED(NonexistentException2, "The object does not exist: ")
ZO_KEL_DEFINE_COMPOSED(BoundExceeded2, "A request was made that would exceed the bounds: ")

#undef ZO_KEL_DEFINE_COMPOSED

AccessDenied::AccessDenied(const String8 &text) : message(text) {}
// The text is stored as given; unlike the "2" classes, no prefix is added here.
AccessDenied::AccessDenied(const char *text) : message(text) {}
AccessDenied::~AccessDenied() {}
const char *AccessDenied::what() const noexcept { return message.c_str(); }
int32_t AccessDenied::getErrorCode() const { return int32_t(kErrorAccessDenied); }

} // namespace exception

namespace osdep {

// The number is kept exactly as passed and is not checked against the text.
OSException::OSException(const String8 &text, int32_t errorNumber)
    : message(text), code(errorNumber) {}
OSException::OSException(const char *text, int32_t errorNumber)
    : message(text), code(errorNumber) {}
OSException::~OSException() {}
const char *OSException::what() const noexcept { return message.c_str(); }
// The same for every number; callers that need the actual OS error use whatcode().
int32_t OSException::getErrorCode() const { return 42; }
int32_t OSException::whatcode() const { return code; }

namespace {
// errno is read first: building the message may itself change it.
String8 ErrorText(int errorNumber) {
    char buffer[256];
    // The GNU form may return a static text instead of filling the buffer.
    const char *text = strerror_r(errorNumber, buffer, sizeof buffer);
    // `text` may point into the local buffer, so it is turned into a String8 before the buffer
    // goes out of scope.
    return String8(text);
}
} // namespace

// The base starts with an empty text and 0, and both are replaced in the body. Construct this
// directly after the failing call, since any library call in between may change errno.
PosixError::PosixError() : OSException(String8(), 0) {
    int errorNumber = errno;
    code = errorNumber;
    message = ErrorText(errorNumber);
}
PosixError::PosixError(const String8 &text, int32_t errorNumber) : OSException(text, errorNumber) {}
PosixError::PosixError(const char *text, int32_t errorNumber) : OSException(text, errorNumber) {}
PosixError::~PosixError() {}
// Translates the stored number, not the current errno: 0 gives 0, ENOENT gives 7, and E2BIG, for
// instance, falls through to the base's 42. whatcode() is unaffected.
int32_t PosixError::getErrorCode() const {
    if (code == 0)
        return 0;
    if (code == ENOENT)
        return 7;
    return OSException::getErrorCode();
}

// Derives from Exception directly, so a handler for OSException does not catch it, and its code is
// the inherited -1.
NotResolvedException::~NotResolvedException() {}
const char *NotResolvedException::what() const noexcept {
    return "Not able to resolve the network name or address";
}

} // namespace osdep
} // namespace kel
} // namespace zo
