/*
 * GUID text: the canonical text of a GUID and the GUID of a text, through
 * the foundation's Guid class.
 */
#include "source/Common/vexTypeToString2.h"
#include "source/Common/vexCallBarrier.h"

#include <string.h>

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

// The GUID a text gives (16-bit or 8-bit): text without any brace is taken
// as the bare digits of a GUID; text that is no GUID gives GUID_NULL.
template <class Text> GUID GuidOfText(Text source) {
    bool hasBrace = false;
    for (auto c : source)
        if (c == '{') {
            hasBrace = true;
            break;
        }
    if (!hasBrace) {
        Text enclosed;
        enclosed.append(1, '{');
        enclosed += source;
        enclosed.append(1, '}');
        source = enclosed;
    }
    GUID result = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    try {
        result = zo::kel::Guid(source).get();
    } catch (const zo::kel::exception::BadGuidString &) {
        // Not a GUID: GUID_NULL.
    }
    return result;
}

} // namespace

GUID vex::GuidFromText(const std::string &text) {
    return GuidOfText(zo::kel::String8(text.c_str(), text.length()));
}

extern "C" VEXUTILS_API GUID vexGuidFromString(const vexchar *text) {
    return vex::CallBarrierOr<GUID>("vexGuidFromString", GUID(),
                                    [&]() -> GUID { return GuidOfText(zo::kel::String(text)); });
}
