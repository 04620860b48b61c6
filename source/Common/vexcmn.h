/*
 * The array text behind vexGetAttributeValueAsString, for the library's own
 * use.
 */
#ifndef VEXUTILS_COMMON_VEXCMN_H
#define VEXUTILS_COMMON_VEXCMN_H

#include "vexutils/vexobject.h"
#include "zo/kel/StringBase.h"

// Sets `text` to the array attribute `id` of `object`, of array type
// `type`: "{", the element texts joined by ",", "}" ("{}" for an empty
// array, and when counting the elements fails). Returns the code of the
// object's last getter call; E_OUTOFMEMORY, with the fatal out-of-memory
// report, when the element buffer cannot be allocated; E_POINTER for a null
// object; E_FAIL for a type that is not an array type.
HRESULT vexGetArrayValueAsString(IvexObject *object, vexAttributeID id, vexAttributeType type,
                                 zo::kel::String &text);

#endif
