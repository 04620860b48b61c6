/*
 * Every method of every interface, called from C as written:
 * p->lpVtbl->Method(p, ...), with no cast of p. Built as C99 with the
 * errors GCC 14 makes by default (incompatible pointer types among them),
 * so a table whose functions take another interface's pointer does not
 * compile. The registrar runs over the empty target the test lays out; the
 * storage objects are implemented here, in C, and handed to the library.
 */
#include <stdio.h>
#include <string.h>

#include <vexutils/vexutils.h>

/* Exercises the library's interfaces from plain C in one run. main obtains a registrar, puts it
   and its IvexRegistrar2 face through the same macro, then follows QueryInterface from one
   registrar interface to the next until it is back where it began. After that it checks an
   enumerator and hands the library a storage object built here out of C function tables. A failed
   check in expect is printed and counted in s_failures while the run goes on, and the exit code
   reports the sum. Several expected results are error codes, because the target is empty, so
   E_FAIL or E_NOTIMPL can be the passing answer. */
static int s_failures;

/* hr serves the failure message alone; the verdict is ok, worked out by the caller. Checks on
   calls that return no HRESULT, such as AddRef, pass S_OK. */
static void expect(int ok, const char *what, HRESULT hr) {
    if (!ok) {
        /* vexResultName gives NULL for a code it has no name for, and printing NULL with %s is
           undefined, hence the "?". */
        const char *name = vexResultName(hr);
        printf("FAILED: %s (%s)\n", what, name ? name : "?");
        s_failures++;
    }
}

/* ASCII text as 16-bit text, into a buffer of n units. */
static const vexchar *widen(const char *text, vexchar *buffer, size_t n) {
    /* n must be at least 1, since the terminator is written even when the loop copies nothing. */
    size_t i;
    /* The bound keeps one unit free for the terminator: with n = 8 at most 7 characters are copied
       and longer text is cut without notice. Going through unsigned char keeps a byte above 0x7F
       from being sign-extended into the 16-bit unit. */
    for (i = 0; i + 1 < n && text[i]; ++i)
        buffer[i] = (vexchar)(unsigned char)text[i];
    /* i is at most n - 1 here; for "-42" in 16 units it is 3. */
    buffer[i] = 0;
    /* Returning the caller's buffer lets the call stand directly in an argument list; the result
       lives as long as that buffer. */
    return buffer;
}

/* The operations IvexRegistrar declares, through a pointer P of either
 * registrar interface: the inherited slots must be callable through
 * IvexRegistrar2 as they are through IvexRegistrar. */
#define CALL_REGISTRAR_METHODS(P)                                                                          \
    do {                                                                                                   \
        vexchar *path = NULL, text[64];                                                                    \
        uint32_t number = 0, count;                                                                        \
        _vexComponent2 record;                                                                             \
        GUID unknown = {0x12345678u, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};                                     \
        IvexEnumComponent *all = NULL;                                                                     \
        HRESULT hr;                                                                                        \
        count = (P)->lpVtbl->AddRef(P);                                                                    \
        expect(count >= 2, #P " AddRef", S_OK);                                                            \
        expect((P)->lpVtbl->Release(P) == count - 1, #P " Release", S_OK);                                 \
        hr = (P)->lpVtbl->GetConfigurationPath(P, &path);                                                  \
        expect(hr == S_OK && path != NULL, #P " GetConfigurationPath", hr);                                \
        vexFree(path);                                                                                     \
        hr = (P)->lpVtbl->SetConfigurationPath(P, widen("config3.vex", text, 64));                         \
        expect(hr == S_OK, #P " SetConfigurationPath", hr);                                                \
        hr = (P)->lpVtbl->GetSDKPath(P, &path);                                                            \
        expect(hr == E_FAIL, #P " GetSDKPath", hr);                                                        \
        hr = (P)->lpVtbl->SetSDKPath(P, text);                                                             \
        expect(hr == E_FAIL, #P " SetSDKPath", hr);                                                        \
        hr = (P)->lpVtbl->GetSchemaVersion(P, &number);                                                    \
        expect(hr == S_OK, #P " GetSchemaVersion", hr);                                                    \
        hr = (P)->lpVtbl->SetSchemaVersion(P, number);                                                     \
        expect(hr == S_OK, #P " SetSchemaVersion", hr);                                                    \
        memset(&record, 0, sizeof record);                                                                 \
        record.size = sizeof record;                                                                       \
        record.type = 6;                                                                \
        record.name = text;                                                                                \
        record.fileName = text;                                                                            \
        record.id = unknown;                                                                               \
        hr = (P)->lpVtbl->RegisterComponent(P, &record);                                                   \
        expect(hr == E_FAIL, #P " RegisterComponent of an unsupported type", hr);                          \
        hr = (P)->lpVtbl->UnregisterComponent(P, unknown);                                                 \
        expect(hr == E_FAIL, #P " UnregisterComponent", hr);                                               \
        hr = (P)->lpVtbl->GetComponent(P, unknown, &record);                                               \
        expect(hr == E_INVALIDARG, #P " GetComponent of an unknown identifier", hr);                       \
        hr = (P)->lpVtbl->EnumComponents(P, vexComponentDataDictionary, &all);                             \
        expect(hr == S_OK && all != NULL, #P " EnumComponents", hr);                                       \
        if (all)                                                                                           \
            all->lpVtbl->Release(all);                                                                     \
        hr = (P)->lpVtbl->GetStorageServerCacheSize(P, &number);                                           \
        expect(hr == S_OK && number > 0, #P " GetStorageServerCacheSize", hr);                             \
        hr = (P)->lpVtbl->SetStorageServerCacheSize(P, number);                                            \
        expect(hr == S_OK, #P " SetStorageServerCacheSize", hr);                                           \
        hr = (P)->lpVtbl->GetStorageClientCacheSize(P, &number);                                           \
        expect(hr == E_FAIL, #P " GetStorageClientCacheSize", hr);                                         \
        hr = (P)->lpVtbl->SetStorageClientCacheSize(P, number);                                            \
        expect(hr == E_FAIL, #P " SetStorageClientCacheSize", hr);                                         \
    } while (0)

/* Expects an enumerator whose one reference is the caller's, and leaves that reference in place.
   The AddRef check near the end relies on this exact count. */
static void call_enumerator(IvexEnumComponent *e) {
    _vexComponent2 record;
    uint32_t fetched = 0;
    IvexEnumComponent *copy = NULL;
    void *object = NULL;
    /* Asking for the interface it already is must give the same pointer back, with one more
       reference. */
    HRESULT hr = e->lpVtbl->QueryInterface(e, &IID_IvexEnumComponent, &object);
    expect(hr == S_OK && object == e, "IvexEnumComponent QueryInterface", hr);
    /* The extra reference is dropped through e, which the check above requires to be the same
       pointer; object is a void pointer and has no table to call through. */
    if (object)
        e->lpVtbl->Release(e);
    /* Cleared first so that the check of record.name reads a defined value even if Next fails and
       writes nothing. */
    memset(&record, 0, sizeof record);
    /* The built-in data dictionary is there on every target. */
    hr = e->lpVtbl->Next(e, 1, &record, &fetched);
    expect(hr == S_OK && fetched == 1 && record.name != NULL, "IvexEnumComponent Next", hr);
    /* The record itself is on the stack; what Next stored in it is released by the library's own
       function, and just when a record was really fetched. */
    if (fetched == 1)
        vexutilsFreeComponent2(&record);
    hr = e->lpVtbl->Reset(e);
    expect(hr == S_OK, "IvexEnumComponent Reset", hr);
    /* The enumerator neither skips nor clones. */
    hr = e->lpVtbl->Skip(e, 1);
    expect(hr == E_NOTIMPL, "IvexEnumComponent Skip", hr);
    /* copy starts as NULL, so the check also shows that the refused call left no pointer behind
       that would need a Release. */
    hr = e->lpVtbl->Clone(e, &copy);
    expect(hr == E_NOTIMPL && copy == NULL, "IvexEnumComponent Clone", hr);
    /* Exactly 2: the caller's reference plus this one. A reference left over from QueryInterface
       above would make it 3. */
    expect(e->lpVtbl->AddRef(e) == 2, "IvexEnumComponent AddRef", S_OK);
    e->lpVtbl->Release(e);
}

/* ---- a storage object with one 32-bit attribute, implemented in C ---- */

typedef struct DemoObject {
    /* The three interface structures are embedded, and the address of each member is the interface
       pointer handed out. Each needs its own lpVtbl, set in call_storage_object. */
    IvexObject object;
    IvexClass objectClass;
    IvexAttributeDescription description;
    /* One count for all three interfaces, so a reference leaked on the class or the description
       shows here just as one on the object does. */
    uint32_t references;
    /* Written by objSetI32 and read by objGetI32, whatever attribute identifier they are given. */
    int32_t value;
} DemoObject;

/* The functions below ignore self and work on this one instance, so a second DemoObject would not
   behave as its own object. Being static, it starts zeroed, with null tables. */
static DemoObject s_demo;

/* Shared answer of the three QueryInterface functions: every identifier is refused, even the
   interface's own. The out pointer is cleared first, as COM requires on failure, so a caller that
   tests the pointer instead of the result still sees NULL. */
static HRESULT demoQuery(void **object) {
    *object = NULL;
    return E_NOINTERFACE;
}
/* Each table slot wants a function whose self has that interface's type, so the shared body is
   wrapped once per interface instead of being put into the tables directly. */
static HRESULT objQueryInterface(IvexObject *self, const GUID *iid, void **object) {
    (void)self, (void)iid;
    return demoQuery(object);
}
static uint32_t objAddRef(IvexObject *self) { (void)self; return ++s_demo.references; }
/* Reaching zero frees nothing, because the object has static storage. */
static uint32_t objRelease(IvexObject *self) { (void)self; return --s_demo.references; }
/* The identity is the all-zero GUID. */
static HRESULT objGetIdentity(IvexObject *self, GUID *identity) {
    (void)self;
    memset(identity, 0, sizeof *identity);
    return S_OK;
}
static HRESULT objGetClass(IvexObject *self, IvexClass **objectClass) {
    (void)self;
    *objectClass = &s_demo.objectClass;
    /* An interface pointer returned through an out parameter carries a reference that the receiver
       must release. Without this line a correct caller's Release would take the count from 1 to 0. */
    ++s_demo.references;
    return S_OK;
}
/* The identifier is not looked at, so the 7 used in call_storage_object could be any number. */
static HRESULT objSetI32(IvexObject *self, vexAttributeID id, int32_t value) {
    (void)self, (void)id;
    s_demo.value = value;
    return S_OK;
}
/* The attribute is reported as vexI32Type, so a caller that goes by the type has no need of this
   or the other refusing setters. If the library picked one of them, the checks in
   call_storage_object would fail. */
static HRESULT objSetU32(IvexObject *self, vexAttributeID id, uint32_t value) { (void)self, (void)id, (void)value; return E_NOTIMPL; }
static HRESULT objSetF64(IvexObject *self, vexAttributeID id, double value) { (void)self, (void)id, (void)value; return E_NOTIMPL; }
static HRESULT objSetGuid(IvexObject *self, vexAttributeID id, const GUID *value) { (void)self, (void)id, (void)value; return E_NOTIMPL; }
static HRESULT objSetString(IvexObject *self, vexAttributeID id, const vexchar *value) { (void)self, (void)id, (void)value; return E_NOTIMPL; }
static HRESULT objGetI32(IvexObject *self, vexAttributeID id, int32_t *value) {
    (void)self, (void)id;
    *value = s_demo.value;
    return S_OK;
}
/* The refusing getters leave *value untouched, so a caller must look at the result before reading
   it. */
static HRESULT objGetU32(IvexObject *self, vexAttributeID id, uint32_t *value) { (void)self, (void)id, (void)value; return E_NOTIMPL; }
static HRESULT objGetF64(IvexObject *self, vexAttributeID id, double *value) { (void)self, (void)id, (void)value; return E_NOTIMPL; }
static HRESULT objGetGuid(IvexObject *self, vexAttributeID id, GUID *value) { (void)self, (void)id, (void)value; return E_NOTIMPL; }
static HRESULT objGetString(IvexObject *self, vexAttributeID id, vexchar **value) { (void)self, (void)id, (void)value; return E_NOTIMPL; }
static HRESULT objGetReference(IvexObject *self, vexAttributeID id, IvexObject **value) { (void)self, (void)id, (void)value; return E_NOTIMPL; }
/* As with the single values, neither the buffer nor *count is written by the array getters. */
static HRESULT objGetI32Array(IvexObject *self, vexAttributeID id, uint32_t capacity, int32_t *buffer, uint32_t *count) { (void)self, (void)id, (void)capacity, (void)buffer, (void)count; return E_NOTIMPL; }
static HRESULT objGetU32Array(IvexObject *self, vexAttributeID id, uint32_t capacity, uint32_t *buffer, uint32_t *count) { (void)self, (void)id, (void)capacity, (void)buffer, (void)count; return E_NOTIMPL; }
static HRESULT objGetF64Array(IvexObject *self, vexAttributeID id, uint32_t capacity, double *buffer, uint32_t *count) { (void)self, (void)id, (void)capacity, (void)buffer, (void)count; return E_NOTIMPL; }
static HRESULT objGetGuidArray(IvexObject *self, vexAttributeID id, uint32_t capacity, GUID *buffer, uint32_t *count) { (void)self, (void)id, (void)capacity, (void)buffer, (void)count; return E_NOTIMPL; }
static HRESULT objGetStringArray(IvexObject *self, vexAttributeID id, uint32_t capacity, vexchar **buffer, uint32_t *count) { (void)self, (void)id, (void)capacity, (void)buffer, (void)count; return E_NOTIMPL; }
static HRESULT objGetReferenceArray(IvexObject *self, vexAttributeID id, uint32_t capacity, IvexObject **buffer, uint32_t *count) { (void)self, (void)id, (void)capacity, (void)buffer, (void)count; return E_NOTIMPL; }

static HRESULT clsQueryInterface(IvexClass *self, const GUID *iid, void **object) {
    (void)self, (void)iid;
    return demoQuery(object);
}
/* Counts on the object's own counter: holding the class and holding the object are the same thing
   here. */
static uint32_t clsAddRef(IvexClass *self) { (void)self; return ++s_demo.references; }
static uint32_t clsRelease(IvexClass *self) { (void)self; return --s_demo.references; }
/* Every identifier gets the same description, and an unknown one is never reported. */
static HRESULT clsGetAttributeDescription(IvexClass *self, vexAttributeID id, IvexAttributeDescription **description) {
    (void)self, (void)id;
    *description = &s_demo.description;
    /* The receiver's reference, as in objGetClass, to be given back through descRelease. */
    ++s_demo.references;
    return S_OK;
}

static HRESULT descQueryInterface(IvexAttributeDescription *self, const GUID *iid, void **object) {
    (void)self, (void)iid;
    return demoQuery(object);
}
static uint32_t descAddRef(IvexAttributeDescription *self) { (void)self; return ++s_demo.references; }
static uint32_t descRelease(IvexAttributeDescription *self) { (void)self; return --s_demo.references; }
/* This answer is what tells a caller to use the I32 pair of getter and setter. */
static HRESULT descGetAttributeType(IvexAttributeDescription *self, vexAttributeType *type) {
    (void)self;
    *type = vexI32Type;
    return S_OK;
}

/* The initialisers are positional and must follow the slot order of IvexObjectVtbl. A mix-up
   between functions of different types is caught by the compiler, but AddRef and Release have the
   same signature and would swap unnoticed. */
static const IvexObjectVtbl s_objectTable = {
    objQueryInterface, objAddRef, objRelease, objGetIdentity, objGetClass,
    objSetI32, objSetU32, objSetF64, objSetGuid, objSetString,
    objGetI32, objGetU32, objGetF64, objGetGuid, objGetString, objGetReference,
    objGetI32Array, objGetU32Array, objGetF64Array, objGetGuidArray, objGetStringArray, objGetReferenceArray};
/* The three slots inherited from IUnknown come first, then the interface's own method. */
static const IvexClassVtbl s_classTable = {clsQueryInterface, clsAddRef, clsRelease, clsGetAttributeDescription};
static const IvexAttributeDescriptionVtbl s_descriptionTable = {descQueryInterface, descAddRef, descRelease,
                                                                descGetAttributeType};

/* Sets up s_demo, lets the library write and read the attribute as text, then makes the calls such
   a client needs by hand. The stored value carries over from the first half to the second. */
static void call_storage_object(void) {
    IvexObject *object = &s_demo.object;
    vexchar *text = NULL, buffer[16];
    IvexClass *objectClass = NULL;
    IvexAttributeDescription *description = NULL;
    vexAttributeType type = vexUnspecifiedType;
    int32_t value = 0;
    HRESULT hr;
    /* The tables have to be in place before the library sees the object, since its first call goes
       through lpVtbl. */
    s_demo.object.lpVtbl = &s_objectTable;
    s_demo.objectClass.lpVtbl = &s_classTable;
    s_demo.description.lpVtbl = &s_descriptionTable;
    /* The one reference is this function's own, and the count must be back at 1 after the
       library's calls. */
    s_demo.references = 1;
    /* The library reads and writes the attribute through the C tables. */
    hr = vexSetAttributeValueFromString(object, 7, widen("-42", buffer, 16));
    /* s_demo.value is assigned in objSetI32 alone, so -42 here shows that the library parsed the
       text and chose the 32-bit signed setter. */
    expect(hr == S_OK && s_demo.value == -42, "vexSetAttributeValueFromString through a C object", hr);
    hr = vexGetAttributeValueAsString(object, 7, &text);
    /* The units are 16 bits wide, so strcmp does not apply. The && chain tests for NULL first and
       stops at the first mismatch, so it does not read past a shorter text. */
    expect(hr == S_OK && text != NULL && text[0] == '-' && text[1] == '4' && text[2] == '2' && text[3] == 0,
           "vexGetAttributeValueAsString through a C object", hr);
    /* The text was allocated by the library and goes back through its own vexFree, not free. */
    vexFree(text);
    /* Each class or description the library fetched raised the count by one; a single missed
       Release would leave 2 here. */
    expect(s_demo.references == 1, "the library released what it was handed", S_OK);
    /* And a C caller through the same tables. */
    hr = object->lpVtbl->GetClass(object, &objectClass);
    expect(hr == S_OK, "IvexObject GetClass", hr);
    /* objectClass can be used without a NULL test because objGetClass has no failing path. */
    hr = objectClass->lpVtbl->GetAttributeDescription(objectClass, 7, &description);
    expect(hr == S_OK, "IvexClass GetAttributeDescription", hr);
    hr = description->lpVtbl->GetAttributeType(description, &type);
    expect(hr == S_OK && type == vexI32Type, "IvexAttributeDescription GetAttributeType", hr);
    /* The two getters took the count from 1 to 3; these two calls bring it back to 1. */
    description->lpVtbl->Release(description);
    objectClass->lpVtbl->Release(objectClass);
    /* value starts at 0, so -42 must have come through the getter. */
    hr = object->lpVtbl->GetI32Value(object, 7, &value);
    expect(hr == S_OK && value == -42, "IvexObject GetI32Value", hr);
}

int main(void) {
    IvexRegistrar *registrar = NULL;
    IvexRegistrar2 *registrar2;
    IvexPharlapRegistrarEx *pharlap;
    IvexDynamicRegistrar *dynamic;
    IvexDowngradeRegistrar *downgrade;
    IvexEnumComponent *enumerator = NULL;
    IUnknown *unknown;
    /* Receives the result of each QueryInterface below in turn, so every result is copied into a
       typed pointer before the next call overwrites it. C converts the void pointer without a
       cast. */
    void *object = NULL;
    _vexStartupOptions options = {0, 0};
    GUID bindingClass = {0x5B0D3C1Eu, 0x7A44, 0x4C2B, {0x9E, 0x61, 0x0F, 0x3A, 0x2B, 0x4C, 0x5D, 0x60}};
    GUID *components = NULL;
    vexchar **paths = NULL;
    uint32_t count = 0, i;
    /* The reference obtained here is held until the last Release near the end, so registrar stays
       valid throughout the blocks between. */
    HRESULT hr = vexGetRegistrar(&registrar);
    expect(hr == S_OK && registrar != NULL, "vexGetRegistrar", hr);
    /* Nothing below can run without a registrar; expect has already printed the failure. */
    if (!registrar)
        return 1;
    /* The macro evaluates its argument many times, so it must be given a plain variable. It also
       puts the variable's name into each message, which tells a failure through registrar from one
       through registrar2. */
    CALL_REGISTRAR_METHODS(registrar);

    hr = registrar->lpVtbl->QueryInterface(registrar, &IID_IvexRegistrar2, &object);
    expect(hr == S_OK && object != NULL, "QueryInterface IvexRegistrar2", hr);
    registrar2 = object;
    if (registrar2) {
        /* The macro declares its own path and text in an inner block, which hide these two; the
           variables here serve the snapshot calls after it. */
        vexchar *path = NULL, text[8];
        CALL_REGISTRAR_METHODS(registrar2);
        hr = registrar2->lpVtbl->GetSnapshotPath(registrar2, &path);
        /* The refusal is the expected answer, so there is no path to free. */
        expect(hr == E_FAIL, "IvexRegistrar2 GetSnapshotPath", hr);
        hr = registrar2->lpVtbl->SetSnapshotPath(registrar2, widen("x", text, 8));
        expect(hr == E_FAIL, "IvexRegistrar2 SetSnapshotPath", hr);
        registrar2->lpVtbl->Release(registrar2);
    }

    hr = registrar->lpVtbl->QueryInterface(registrar, &IID_IUnknown, &object);
    expect(hr == S_OK && object != NULL, "QueryInterface IUnknown", hr);
    unknown = object;
    if (unknown)
        unknown->lpVtbl->Release(unknown);

    /* Starts a chain in which each block asks its interface for the next one: Pharlap, dynamic,
       downgrade, and back to IvexRegistrar. */
    hr = registrar->lpVtbl->QueryInterface(registrar, &IID_IvexPharlapRegistrarEx, &object);
    expect(hr == S_OK && object != NULL, "QueryInterface IvexPharlapRegistrarEx", hr);
    pharlap = object;
    if (pharlap) {
        hr = pharlap->lpVtbl->ResetDDUpdatedFlags(pharlap);
        expect(hr == S_OK, "IvexPharlapRegistrarEx ResetDDUpdatedFlags", hr);
        /* Calls both slots through this interface's own table; as a pair they leave the count as
           it was. */
        pharlap->lpVtbl->AddRef(pharlap);
        pharlap->lpVtbl->Release(pharlap);
        hr = pharlap->lpVtbl->QueryInterface(pharlap, &IID_IvexDynamicRegistrar, &object);
        expect(hr == S_OK && object != NULL, "IvexPharlapRegistrarEx QueryInterface", hr);
        /* Released after the query, so the pointer is still valid while it is being used to fetch
           the next interface. */
        pharlap->lpVtbl->Release(pharlap);
    }
    /* If the previous query gave NULL, object is still NULL here, so the remaining blocks of the
       chain are skipped too and no old pointer is used. */
    dynamic = object;
    if (dynamic) {
        hr = dynamic->lpVtbl->GetComponentsForBindingClass(dynamic, vexComponentResourceExpert, bindingClass, &count,
                                                           &components);
        /* No expert is registered for bindingClass on an empty target, and that has a result code
           of its own, distinct from a plain E_FAIL. */
        expect(hr == VEX_E_NO_COMPONENT_FOR_BINDING_CLASS && count == 0,
               "IvexDynamicRegistrar GetComponentsForBindingClass on an empty target", hr);
        vexFree(components);
        dynamic->lpVtbl->AddRef(dynamic);
        dynamic->lpVtbl->Release(dynamic);
        hr = dynamic->lpVtbl->QueryInterface(dynamic, &IID_IvexDowngradeRegistrar, &object);
        expect(hr == S_OK && object != NULL, "IvexDynamicRegistrar QueryInterface", hr);
        dynamic->lpVtbl->Release(dynamic);
    }
    downgrade = object;
    if (downgrade) {
        hr = downgrade->lpVtbl->GetPreviousDictionaries(downgrade, &options, &count, &paths);
        /* Any success code will do here, not just S_OK, and the list may be empty. */
        expect(SUCCEEDED(hr), "IvexDowngradeRegistrar GetPreviousDictionaries", hr);
        /* The caller owns both the strings and the array that holds them. The strings go first,
           because their addresses are read from the array, and a NULL array is skipped whatever
           count says. */
        for (i = 0; paths && i < count; ++i)
            vexFree(paths[i]);
        vexFree(paths);
        hr = downgrade->lpVtbl->RemovePreviousDictionaries(downgrade, &options);
        expect(SUCCEEDED(hr), "IvexDowngradeRegistrar RemovePreviousDictionaries", hr);
        downgrade->lpVtbl->AddRef(downgrade);
        downgrade->lpVtbl->Release(downgrade);
        hr = downgrade->lpVtbl->QueryInterface(downgrade, &IID_IvexRegistrar, &object);
        /* The round trip must end at the very pointer it began with. */
        expect(hr == S_OK && object == registrar, "IvexDowngradeRegistrar QueryInterface", hr);
        downgrade->lpVtbl->Release(downgrade);
        /* Gives back the reference the last QueryInterface added, through registrar because the
           pointers are expected to be equal. The first reference, from vexGetRegistrar, is still
           held and is used below. */
        registrar->lpVtbl->Release(registrar);
    }

    hr = registrar->lpVtbl->EnumComponents(registrar, vexComponentDataDictionary, &enumerator);
    expect(hr == S_OK && enumerator != NULL, "EnumComponents", hr);
    if (enumerator) {
        /* The enumerator is fresh, with a single reference, as call_enumerator needs. */
        call_enumerator(enumerator);
        enumerator->lpVtbl->Release(enumerator);
    }
    registrar->lpVtbl->Release(registrar);

    /* Needs no registrar, so it can run after the last one is released. */
    call_storage_object();
    printf("%s interfaces from C\n", s_failures ? "FAILED" : "ok");
    /* Returns 1 and not the count, because an exit status is commonly cut to eight bits and 256
       failures would then read as success. */
    return s_failures ? 1 : 0;
}
