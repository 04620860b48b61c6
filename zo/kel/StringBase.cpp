/*
 * Compiles the two string instances and throws their shared offset error.
 */
#include "zo/kel/StringBase.h"

#include "zo/kel/Exceptions.h"

namespace zo {
namespace kel {

static const char s_source[] = "zo/kel/StringBase";

void ThrowStringOffsetOutOfRange() {
    ZO_THROW(exception::OutOfRange2("String offset out of range"), s_source);
}

// These match the header's extern template declarations; without them, calls that aren't inlined
// would fail to link.
template class StringBase<char16_t, char, char16_t>;
template class StringBase<char, char16_t, char16_t>;

} // namespace kel
} // namespace zo
