/*
 * GUID text: the canonical text of a GUID and the GUID of a text, through
 * the foundation's Guid class.
 */
#include "source/Common/vexTypeToString2.h"
#include "source/Common/vexCallBarrier.h"

#include <string.h>

#include <algorithm>

#include "source/Common/vexframe.h"
#include "source/Common/vexTestPoints.h"
#include "vexutils/vexguid.h"
#include "vexutils/vexhooks.h"
#include "zo/kel/Exceptions.h"
#include "zo/kel/Guid.h"

namespace {
constexpr const char kStringFromCLSIDSignature[] = "HRESULT vexStringFromCLSID(const GUID*, wchar_t**)";
constexpr size_t kCanonicalLength = 38;
} // namespace

HRESULT vexStringFromCLSID(const GUID *guid, vexchar **out) {
    if (!out || !guid)
        return E_POINTER;
    zo::kel::String text = zo::kel::Guid(*guid).toString();
    if (!vexTestHook(vex::testpoints::kStringFromCLSID)) {
        *out = static_cast<vexchar *>(vexAlloc((int32_t)((kCanonicalLength + 1) * sizeof(vexchar))));
        if (*out) {
            // The block holds exactly the canonical text and its terminator.
            size_t units = text.length() < kCanonicalLength ? text.length() : kCanonicalLength;
            memcpy(*out, text.c_str(), units * sizeof(vexchar));
            (*out)[units] = 0;
            return S_OK;
        }
    }
    vex::ReportFatalOutOfMemory(kStringFromCLSIDSignature);
    return E_OUTOFMEMORY;
}

extern "C" VEXUTILS_API vexchar *vexGuidToString(GUID guid) {
    return vex::CallBarrierOr<vexchar *>("vexGuidToString", nullptr, [&]() -> vexchar * {
        zo::kel::String text;
        vexchar *canonical = nullptr;
        if (SUCCEEDED(vexStringFromCLSID(&guid, &canonical)))
            text = canonical;
        vexFree(canonical);
        // A failure above leaves the text empty: the caller gets an empty string.
        vexchar *copy = nullptr;
        if (FAILED(vexDuplicateString2(text.c_str(), &copy)))
            return nullptr;
        return copy;
    });
}

namespace {

// Whether the text holds a '{' anywhere.
bool HasBrace(const char *text, size_t length) { return length && memchr(text, '{', length) != nullptr; }
bool HasBrace(const char16_t *text, size_t length) { return std::find(text, text + length, u'{') != text + length; }

// The GUID a text gives (16-bit or 8-bit): text without any brace is taken
// as the bare digits of a GUID; text that is no GUID gives GUID_NULL.
template <class Unit> GUID GuidOfText(const Unit *text, size_t length) {
    GUID result = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    if (HasBrace(text, length)) {
        zo::kel::Guid::Read(text, length, result);
        return result;
    }
    // Read as if enclosed in braces: only 36 units can then make a GUID.
    zo::kel::Guid::ReadBare(text, length, result);
    return result;
}

} // namespace

GUID vex::GuidFromText(const std::string &text) { return GuidOfText(text.data(), text.size()); }
GUID vex::GuidFromText(const char *text, size_t length) { return GuidOfText(text, length); }
GUID vex::GuidFromText(const char16_t *text, size_t length) { return GuidOfText(text, length); }

extern "C" VEXUTILS_API GUID vexGuidFromString(const vexchar *text) {
    return vex::CallBarrierOr<GUID>("vexGuidFromString", GUID(), [&]() -> GUID {
        return text ? GuidOfText(text, std::char_traits<char16_t>::length(text)) : GUID();
    });
}
