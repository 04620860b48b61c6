// The error classes: texts, codes, locations, the catch hierarchy, copies.
#include <errno.h>
#include <string.h>

#include <functional>
#include <memory>
#include <new>

#include <gtest/gtest.h>

#include "zo/kel/Exceptions.h"

using namespace zo::kel;
using namespace zo::kel::exception;
using zo::kel::osdep::NotResolvedException;
using zo::kel::osdep::OSException;
using zo::kel::osdep::PosixError;

namespace {

// Pins what callers of the error classes rely on: the text and code of each class, the file and
// line a throw records, and which handler catches what. A table drives the first test: each row
// creates an exception on the heap, and the loop takes ownership and compares it with the row.
// Objects that were only constructed have no location; ZO_THROW fills it in. PosixError gets its
// code from an error number, either the current errno or one passed in.
struct TextCase {
    const char *name;
    std::function<Exception *()> make;
    const char *what;
    uint32_t code;
};

TEST(ExceptionTest, EachClassReportsItsTextAndCode) {
    // Classes whose name ends in 2 append their detail to the base text after a colon and keep the
    // base code, while AccessDenied and OSException use the given text alone. OSException reports
    // 42 although it was made with 5.
    const TextCase cases[] = {
        {"Exception", [] { return new Exception(); }, "unspecified exception", 0xFFFFFFFFu},
        {"OutOfRange", [] { return new OutOfRange(); }, "Out of range", 0x8ABC7007u},
        {"OutOfRange2", [] { return new OutOfRange2("String offset out of range"); },
         "Out of range: String offset out of range", 0x8ABC7007u},
        {"BufferOverflow", [] { return new BufferOverflow(); }, "Buffer overflowed", 0x8ABC7017u},
        {"AccessDenied", [] { return new AccessDenied("Access denied: /c/x"); },
         "Access denied: /c/x", 0x8ABC7019u},
        {"InvalidArgument", [] { return new InvalidArgument(); }, "Invalid argument(s)",
         0x8ABC700Fu},
        {"ObjectAlreadyExists", [] { return new ObjectAlreadyExists(); },
         "Object already exists", 0x8ABC7009u},
        {"FileAlreadyExists", [] { return new FileAlreadyExists(); }, "File already exists",
         0x8ABC701Bu},
        {"NotImplemented", [] { return new NotImplemented(); }, "Not implemented", 0x80004001u},
        {"InvalidOperation", [] { return new InvalidOperation(); }, "Invalid operation",
         0x8ABC700Eu},
        {"InvalidSequence", [] { return new InvalidSequence(); },
         "Invalid UTF8 encoding sequence", 0x8ABC7030u},
        {"InvalidLocale", [] { return new InvalidLocale(); }, "Invalid locale", 0x8ABC7024u},
        {"UnableToConvert", [] { return new UnableToConvert(); }, "Unable to convert.",
         0x8ABC7034u},
        {"BadGuidString", [] { return new BadGuidString(); }, "Badly formatted Guid string.",
         0x8ABC7032u},
        {"OSException", [] { return new OSException("boom", 5); }, "boom", 42u},
        {"NotResolvedException", [] { return new NotResolvedException(); },
         "Not able to resolve the network name or address", 0xFFFFFFFFu},
        {"DeserializationError", [] { return new DeserializationError(); },
         "Failed to deserialize", kErrorDeserialization},
        {"NonexistentException", [] { return new NonexistentException(); },
         "The object does not exist", kErrorNonexistent},
        {"NonexistentException2", [] { return new NonexistentException2("key"); },
         "The object does not exist: key", kErrorNonexistent},
        {"InvalidArgument2", [] { return new InvalidArgument2("path"); },
         "Invalid argument(s): path", 0x8ABC700Fu},
        {"InvalidOperation2", [] { return new InvalidOperation2("twice"); },
         "Invalid operation: twice", 0x8ABC700Eu},
        {"BoundExceeded", [] { return new BoundExceeded(); },
         "A request was made that would exceed the bounds", kErrorBoundExceeded},
        {"BoundExceeded2", [] { return new BoundExceeded2("8 > 4"); },
         "A request was made that would exceed the bounds: 8 > 4", kErrorBoundExceeded},
    };
    for (const TextCase &c : cases) {
        std::unique_ptr<Exception> e(c.make());
        EXPECT_STREQ(c.what, e->what()) << c.name;
        // The table holds the codes unsigned so that they can be written in hexadecimal, while
        // getErrorCode is signed: 0xFFFFFFFF is compared as -1.
        EXPECT_EQ(int32_t(c.code), e->getErrorCode()) << c.name;
        // These objects were never thrown, so no location has been recorded.
        EXPECT_EQ(0, e->line) << c.name;
        EXPECT_EQ(nullptr, e->file) << c.name;
    }
}

TEST(ExceptionTest, ThrowRecordsSourceFileAndLine) {
    // Static, because the exception keeps only the pointer; the text has to outlive the throw.
    static const char source[] = "zo/kel/osdep/path";
    int32_t expectedLine = 0;
    try {
        // Keep this line directly above the throw: the + 1 stands for the line that follows.
        expectedLine = __LINE__ + 1;
        ZO_THROW(InvalidArgument(), source);
    } catch (const Exception &e) {
        EXPECT_EQ(expectedLine, e.line);
        // Compares the pointers, not the characters.
        EXPECT_EQ(source, e.file); // the static text itself, not a copy
        EXPECT_STREQ("Invalid argument(s)", e.what());
        return;
    }
    FAIL() << "nothing thrown";
}

TEST(ExceptionTest, ThrowKeepsTheDynamicTypeAndMessage) {
    try {
        ZO_THROW(OutOfRange2("String offset out of range"), "zo/kel/StringBase");
    } catch (const OutOfRange &e) {
        // Caught through its base class, the object is still the derived one, so the throw did not
        // cut it down to OutOfRange.
        EXPECT_NE(nullptr, dynamic_cast<const OutOfRange2 *>(&e));
        EXPECT_STREQ("Out of range: String offset out of range", e.what());
        EXPECT_STREQ("zo/kel/StringBase", e.file);
        EXPECT_GT(e.line, 0);
    }
}

// One error number and the code a PosixError made from it has to report.
struct PosixCase {
    int errorNumber;
    int32_t code;
};

TEST(ExceptionTest, PosixErrorCodeFollowsErrno) {
    // Two error numbers have codes of their own here, 0 giving 0 and ENOENT giving 7; the other
    // three share 42.
    const PosixCase cases[] = {{0, 0}, {ENOENT, 7}, {EACCES, 42}, {EEXIST, 42}, {ENOSPC, 42}};
    for (const PosixCase &c : cases) {
        // Set right before the construction, because the default constructor reads errno and any
        // call in between could change it.
        errno = c.errorNumber;
        PosixError e;
        EXPECT_EQ(c.code, e.getErrorCode()) << c.errorNumber;
        EXPECT_EQ(c.errorNumber, e.whatcode()) << c.errorNumber;
        EXPECT_STREQ(strerror(c.errorNumber), e.what()) << c.errorNumber;
    }
}

TEST(ExceptionTest, PosixErrorWithMessageKeepsIt) {
    // Both the text and the number are passed in, so neither strerror nor the current errno plays
    // a part. The code still follows the number: ENOENT gives 7.
    PosixError e("sem_open failed", ENOENT);
    EXPECT_STREQ("sem_open failed", e.what());
    EXPECT_EQ(7, e.getErrorCode());
    EXPECT_EQ(ENOENT, e.whatcode());
}

TEST(ExceptionTest, HandlersCatchTheirSubtrees) {
    // The returned number tells which handler ran, 0 meaning that nothing was thrown. The order is
    // essential: the first matching handler wins, so the one for Exception has to come after its
    // subclasses OSException and OutOfRange or it would take their errors too.
    auto caughtAs = [](const std::function<void()> &thrower) {
        try {
            thrower();
        } catch (const OSException &) {
            return 1;
        } catch (const OutOfRange &) {
            return 2;
        } catch (const Exception &) {
            return 3;
        } catch (const std::exception &) {
            return 4;
        }
        return 0;
    };
    EXPECT_EQ(1, caughtAs([] { ZO_THROW(PosixError("x", 1), "t"); }));
    EXPECT_EQ(2, caughtAs([] { ZO_THROW(OutOfRange2("d"), "t"); }));
    EXPECT_EQ(2, caughtAs([] { ZO_THROW(OutOfRange(), "t"); }));
    EXPECT_EQ(3, caughtAs([] { ZO_THROW(BadGuidString(), "t"); }));
    // Lives beside OSException in osdep but does not derive from it, so only the general Exception
    // handler takes it.
    EXPECT_EQ(3, caughtAs([] { ZO_THROW(NotResolvedException(), "t"); }));
    EXPECT_EQ(4, caughtAs([] { throw std::bad_alloc(); }));
}

TEST(ExceptionTest, CopyIsDeepAndKeepsEverything) {
    // Held by pointer so that the original can be destroyed while the copy lives on.
    std::unique_ptr<PosixError> original(new PosixError("disk gone", EIO));
    // Set by hand, as no throw takes place here.
    original->file = "zo/kel/osdep/FindFiles";
    original->line = 77;
    PosixError copy(*original);
    // Frees the original before the copy is read. A copy that merely shared the message would now
    // point to freed memory.
    original.reset();
    EXPECT_STREQ("disk gone", copy.what());
    EXPECT_EQ(EIO, copy.whatcode());
    EXPECT_EQ(77, copy.line);
    EXPECT_STREQ("zo/kel/osdep/FindFiles", copy.file);
}

} // namespace
