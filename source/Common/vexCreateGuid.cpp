/*
 * GUID creation. New GUIDs come only from the function UuidCreate of the
 * module "/c/zo-rt/system/zorpcs.out"; without it creation fails.
 *
 * The module is loaded on the first call and stays loaded (it is never
 * unloaded, so the remembered function stays valid for the life of the
 * library). A failed look-up is tried again on the next call.
 */
#include <atomic>

#include "vexutils/vexguid.h"
#include "source/Common/vexCallBarrier.h"
#include "zo/kel/osdep/SharedLibrary.h"

namespace {

typedef int32_t (*UuidCreateFunction)(GUID *uuid);

constexpr const vexchar kModulePath[] = u"/c/zo-rt/system/zorpcs.out";
constexpr const char kUuidCreate[] = "UuidCreate";

// Set once the function is found. Callers racing on the first call may each
// look it up; they find the same function.
std::atomic<UuidCreateFunction> s_UuidCreate{nullptr};

} // namespace

extern "C" VEXUTILS_API HRESULT vexCreateGuid(GUID *guid) {
    return vex::CallBarrier("vexCreateGuid", [&]() -> HRESULT {
        if (!guid)
            return E_POINTER;
        UuidCreateFunction create = s_UuidCreate.load(std::memory_order_acquire);
        if (!create) {
            // Not unloaded on destruction: the module must outlive the pointer.
            zo::kel::osdep::SharedLibrary module(zo::kel::String(kModulePath), false, true);
            if (!module.isLoaded())
                return VEX_E_GUID_MODULE_LOAD_FAILED;
            create = reinterpret_cast<UuidCreateFunction>(module.getFunctionPointer(kUuidCreate, true));
            if (!create)
                return VEX_E_GUID_MODULE_NO_UUIDCREATE;
            s_UuidCreate.store(create, std::memory_order_release);
        }
        return create(guid) == 0 ? S_OK : E_FAIL;
    });
}
