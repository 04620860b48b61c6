// The public headers' types as the ABI check sees them. The module's own
// dump holds only what its exported functions reach; the interfaces that
// QueryInterface hands out and the records they take are reached from
// nowhere, so this probe names every one of them in one exported function.
// It is built with every type's full debug information and never installed.
#include <vexutils/vexutils.h>

extern "C" __attribute__((visibility("default"))) void vexAbiProbe(
    IUnknown *, IvexRegistrar *, IvexRegistrar2 *, IvexPharlapRegistrarEx *, IvexDynamicRegistrar *,
    IvexDowngradeRegistrar *, IvexEnumComponent *, IvexObject *, IvexClass *, IvexAttributeDescription *,
    _vexComponent2 *, _vexStartupOptions *, _vexComponentType, vexAttributeType, vexAttributeStorage, vexClient,
    veTracer *) {}
