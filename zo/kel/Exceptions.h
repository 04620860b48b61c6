/*
 * The library's error classes.
 *
 * Every failure inside the library is thrown as one of these, by value, and
 * caught by reference. Each object carries the throw site (`file`, `line`),
 * a text (`what()`) and a 32-bit error code (`getErrorCode()`); the
 * operating-system errors under osdep::OSException also carry the OS error
 * number (`whatcode()`).
 *
 * Throw only through ZO_THROW, which records the location:
 *
 *     static const char s_source[] = "zo/kel/osdep/path";
 *     ZO_THROW(zo::kel::exception::InvalidArgument(), s_source);
 *
 * The file is the throwing unit's source path without its extension, as a
 * static string: the object keeps the pointer, never a copy.
 */
#ifndef ZO_KEL_EXCEPTIONS_H
#define ZO_KEL_EXCEPTIONS_H

#include <stdint.h>

#include <exception>

#include "zo/kel/StringBase.h"

namespace zo {
namespace kel {
namespace exception {

class Exception : public std::exception {
public:
    Exception() noexcept : line(0), file(nullptr) {}
    ~Exception() override;
    const char *what() const noexcept override;
    virtual int32_t getErrorCode() const;

    int32_t line;     // source line of the throw; 0 when thrown without a location
    const char *file; // static source path of the throwing unit, or null
};

// Records the location in a copy of `e` and throws it.
template <typename E> [[noreturn]] inline void ThrowWithLocation(E e, const char *file, int32_t line) {
    e.file = file;
    e.line = line;
    throw e;
}

#define ZO_THROW(exceptionObject, sourceFile)                                                      \
    ::zo::kel::exception::ThrowWithLocation((exceptionObject), (sourceFile), int32_t(__LINE__))

// Error codes of the tree.
enum : uint32_t {
    kErrorUnspecified = 0xFFFFFFFFu,
    kErrorOutOfRange = 0x8ABC7007u,
    kErrorBufferOverflow = 0x8ABC7017u,
    kErrorAccessDenied = 0x8ABC7019u,
    kErrorInvalidArgument = 0x8ABC700Fu,
    kErrorObjectAlreadyExists = 0x8ABC7009u,
    kErrorFileAlreadyExists = 0x8ABC701Bu,
    kErrorNotImplemented = 0x80004001u,
    kErrorInvalidOperation = 0x8ABC700Eu,
    kErrorInvalidSequence = 0x8ABC7030u,
    kErrorInvalidLocale = 0x8ABC7024u,
    kErrorUnableToConvert = 0x8ABC7034u,
    kErrorBadGuidString = 0x8ABC7032u,
    // Classes that this library declares but never throws.
    kErrorNonexistent = 0x8ABC7003u,
    kErrorBoundExceeded = 0x8ABC7011u,
    kErrorDeserialization = 0x8ABC7013u,
};

// A fixed-text class: what() and getErrorCode() from the class alone.
#define ZO_KEL_FIXED_EXCEPTION(Name, Base)                                                         \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        Name() noexcept {}                                                                         \
        ~Name() override;                                                                          \
        const char *what() const noexcept override;                                                \
        int32_t getErrorCode() const override;                                                     \
    }

ZO_KEL_FIXED_EXCEPTION(OutOfRange, Exception);                // "Out of range"
ZO_KEL_FIXED_EXCEPTION(BufferOverflow, Exception);            // "Buffer overflowed"
ZO_KEL_FIXED_EXCEPTION(InvalidArgument, Exception);           // "Invalid argument(s)"
ZO_KEL_FIXED_EXCEPTION(ObjectAlreadyExists, Exception);       // "Object already exists"
ZO_KEL_FIXED_EXCEPTION(FileAlreadyExists, Exception);         // "File already exists"
ZO_KEL_FIXED_EXCEPTION(NotImplemented, Exception);            // "Not implemented"
ZO_KEL_FIXED_EXCEPTION(InvalidOperation, Exception);          // "Invalid operation"
ZO_KEL_FIXED_EXCEPTION(InvalidSequence, Exception);           // "Invalid UTF8 encoding sequence"
ZO_KEL_FIXED_EXCEPTION(InvalidLocale, Exception);             // "Invalid locale"
ZO_KEL_FIXED_EXCEPTION(UnableToConvert, Exception);           // "Unable to convert."
ZO_KEL_FIXED_EXCEPTION(BadGuidString, Exception);             // "Badly formatted Guid string."
ZO_KEL_FIXED_EXCEPTION(DeserializationError, Exception);      // "Failed to deserialize"
ZO_KEL_FIXED_EXCEPTION(NonexistentException, Exception);      // "The object does not exist"
ZO_KEL_FIXED_EXCEPTION(BoundExceeded, Exception);             // "A request was made that would exceed the bounds"

#undef ZO_KEL_FIXED_EXCEPTION

// Message-carrying classes: what() is the composed message, owned by the
// object. The "2" classes compose a fixed prefix and the thrower's detail.

// "Out of range: " + detail; code of OutOfRange.
class OutOfRange2 : public OutOfRange {
public:
    explicit OutOfRange2(const String8 &detail);
    explicit OutOfRange2(const char *detail);
    ~OutOfRange2() override;
    const char *what() const noexcept override;

    String8 message;
};

// The thrower composes the text: "Access denied: " + the path (8-bit).
class AccessDenied : public Exception {
public:
    explicit AccessDenied(const String8 &message);
    explicit AccessDenied(const char *message);
    ~AccessDenied() override;
    const char *what() const noexcept override;
    int32_t getErrorCode() const override;

    String8 message;
};

// "Invalid argument(s): " + detail; code of InvalidArgument.
class InvalidArgument2 : public InvalidArgument {
public:
    explicit InvalidArgument2(const String8 &detail);
    explicit InvalidArgument2(const char *detail);
    ~InvalidArgument2() override;
    const char *what() const noexcept override;

    String8 message;
};

// "Invalid operation: " + detail; code of InvalidOperation.
class InvalidOperation2 : public InvalidOperation {
public:
    explicit InvalidOperation2(const String8 &detail);
    explicit InvalidOperation2(const char *detail);
    ~InvalidOperation2() override;
    const char *what() const noexcept override;

    String8 message;
};

// "The object does not exist: " + detail; code of NonexistentException.
class NonexistentException2 : public NonexistentException {
public:
    explicit NonexistentException2(const String8 &detail);
    explicit NonexistentException2(const char *detail);
    ~NonexistentException2() override;
    const char *what() const noexcept override;

    String8 message;
};

// "A request was made that would exceed the bounds: " + detail; code of
// BoundExceeded.
class BoundExceeded2 : public BoundExceeded {
public:
    explicit BoundExceeded2(const String8 &detail);
    explicit BoundExceeded2(const char *detail);
    ~BoundExceeded2() override;
    const char *what() const noexcept override;

    String8 message;
};

} // namespace exception

namespace osdep {

// An operating-system failure: the message and the OS error number.
// getErrorCode() is 42.
class OSException : public exception::Exception {
public:
    OSException(const String8 &message, int32_t code);
    OSException(const char *message, int32_t code);
    ~OSException() override;
    const char *what() const noexcept override;
    int32_t getErrorCode() const override;
    virtual int32_t whatcode() const;

    String8 message;
    int32_t code; // the errno value
};

// A failing C-library or OS call. getErrorCode() is 0 for error number 0,
// 7 for ENOENT and 42 for every other number.
class PosixError : public OSException {
public:
    // The C library's text for the current errno, and errno itself.
    PosixError();
    PosixError(const String8 &message, int32_t code);
    PosixError(const char *message, int32_t code);
    ~PosixError() override;
    int32_t getErrorCode() const override;
};

// "Not able to resolve the network name or address"; code -1.
class NotResolvedException : public exception::Exception {
public:
    NotResolvedException() noexcept {}
    ~NotResolvedException() override;
    const char *what() const noexcept override;
};

} // namespace osdep
} // namespace kel
} // namespace zo

#endif
