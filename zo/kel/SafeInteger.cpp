/*
 * Raises the checked templates' overflow error out of line, so their header needs no Exceptions.h.
 */
#include "zo/kel/SafeInteger.h"

#include "zo/kel/Exceptions.h"

namespace zo {
namespace kel {

static const char s_source[] = "./zo/kel/SafeInteger";

void ThrowSafeIntegerOutOfRange() { ZO_THROW(exception::OutOfRange(), s_source); }

} // namespace kel
} // namespace zo
