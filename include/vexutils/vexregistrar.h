/*
 * The component registrar: the interfaces it hands out, their identifiers,
 * the entry points that hand it out, and the services over it (string
 * resources of components, loading of the data dictionaries).
 *
 * Every interface begins with the three IUnknown operations; the operations
 * that follow are listed in slot order. C++ callers see abstract classes; C
 * callers see the same layout as a pointer to a table of functions (lpVtbl)
 * taking the object first.
 *
 * Ownership: strings handed out (out-parameters of type vexchar**, the
 * string members of records filled by GetComponent and Next, the paths of
 * GetPreviousDictionaries, the array of GetComponentsForBindingClass, the
 * value of vexGetStringResource) are new blocks from vexAlloc, freed by the
 * caller with vexFree (a record's strings with vexutilsFreeComponent2).
 * Records passed in are only read. An interface pointer handed out carries
 * one reference for the caller, released with Release.
 *
 * Processes: the registrar of a process keeps the registration database
 * open, and so holds its lock, for the life of the process. A second
 * process that asks for a registrar on the same system directory waits
 * until the first has exited.
 */
#ifndef VEXUTILS_VEXREGISTRAR_H
#define VEXUTILS_VEXREGISTRAR_H

#include "vexutils/vexcomponent.h"
#include "vexutils/vexdefs.h"
#include "vexutils/vexunknown.h"

/* Options of a start-up; the registrar reads only `flags`. */
typedef struct _vexStartupOptions {
    uint32_t reserved;
    uint32_t flags;
} _vexStartupOptions;

/* Bit of _vexStartupOptions.flags: port-configuration options were given. */
#define VEX_STARTUP_PORTCFG_OPTIONS 0x80u

VEX_BEGIN_C
VEXUTILS_API extern const IID IID_IvexRegistrar;
VEXUTILS_API extern const IID IID_IvexRegistrar2;
VEXUTILS_API extern const IID IID_IvexPharlapRegistrarEx;
VEXUTILS_API extern const IID IID_IvexDynamicRegistrar;
VEXUTILS_API extern const IID IID_IvexDowngradeRegistrar;
VEXUTILS_API extern const IID IID_IvexEnumComponent;
VEX_END_C

#ifdef __cplusplus

struct IvexEnumComponent : public IUnknown {
    /* Fills up to `count` records; adds the number delivered to *fetched
     * (never sets it). S_OK when all were delivered, S_FALSE at the end. */
    virtual HRESULT Next(uint32_t count, _vexComponent2 *records, uint32_t *fetched) = 0;
    virtual HRESULT Skip(uint32_t count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IvexEnumComponent **copy) = 0;
};

struct IvexRegistrar : public IUnknown {
    virtual HRESULT GetConfigurationPath(vexchar **path) = 0;
    virtual HRESULT SetConfigurationPath(const vexchar *path) = 0;
    virtual HRESULT GetSDKPath(vexchar **path) = 0;
    virtual HRESULT SetSDKPath(const vexchar *path) = 0;
    virtual HRESULT GetSchemaVersion(uint32_t *version) = 0;
    virtual HRESULT SetSchemaVersion(uint32_t version) = 0;
    virtual HRESULT RegisterComponent(_vexComponent2 *record) = 0;
    virtual HRESULT UnregisterComponent(GUID id) = 0;
    virtual HRESULT GetComponent(GUID id, _vexComponent2 *record) = 0;
    virtual HRESULT EnumComponents(_vexComponentType type, IvexEnumComponent **enumerator) = 0;
    virtual HRESULT GetStorageServerCacheSize(uint32_t *bytes) = 0;
    virtual HRESULT SetStorageServerCacheSize(uint32_t bytes) = 0;
    virtual HRESULT GetStorageClientCacheSize(uint32_t *bytes) = 0;
    virtual HRESULT SetStorageClientCacheSize(uint32_t bytes) = 0;
};

struct IvexRegistrar2 : public IvexRegistrar {
    virtual HRESULT GetSnapshotPath(vexchar **path) = 0;
    virtual HRESULT SetSnapshotPath(const vexchar *path) = 0;
};

struct IvexPharlapRegistrarEx : public IUnknown {
    virtual HRESULT ResetDDUpdatedFlags() = 0;
};

struct IvexDynamicRegistrar : public IUnknown {
    virtual HRESULT GetComponentsForBindingClass(_vexComponentType type, GUID bindingClass, uint32_t *count,
                                                 GUID **components) = 0;
};

struct IvexDowngradeRegistrar : public IUnknown {
    virtual HRESULT GetPreviousDictionaries(const _vexStartupOptions *options, uint32_t *count,
                                            vexchar ***paths) = 0;
    virtual HRESULT RemovePreviousDictionaries(const _vexStartupOptions *options) = 0;
};

#else /* C */

typedef struct IvexEnumComponent IvexEnumComponent;
typedef struct IvexRegistrar IvexRegistrar;
typedef struct IvexRegistrar2 IvexRegistrar2;
typedef struct IvexPharlapRegistrarEx IvexPharlapRegistrarEx;
typedef struct IvexDynamicRegistrar IvexDynamicRegistrar;
typedef struct IvexDowngradeRegistrar IvexDowngradeRegistrar;

typedef struct IvexEnumComponentVtbl {
    HRESULT (*QueryInterface)(IvexEnumComponent *self, const GUID *iid, void **object);
    uint32_t (*AddRef)(IvexEnumComponent *self);
    uint32_t (*Release)(IvexEnumComponent *self);
    HRESULT (*Next)(IvexEnumComponent *self, uint32_t count, _vexComponent2 *records, uint32_t *fetched);
    HRESULT (*Skip)(IvexEnumComponent *self, uint32_t count);
    HRESULT (*Reset)(IvexEnumComponent *self);
    HRESULT (*Clone)(IvexEnumComponent *self, IvexEnumComponent **copy);
} IvexEnumComponentVtbl;
struct IvexEnumComponent {
    const IvexEnumComponentVtbl *lpVtbl;
};

/* Each interface has a table of its own whose functions take that
 * interface's pointer, inherited operations included, so that
 * p->lpVtbl->Method(p, ...) needs no cast. IvexRegistrar2's table begins
 * with IvexRegistrar's slots, in the same order. */
typedef struct IvexRegistrarVtbl {
    HRESULT (*QueryInterface)(IvexRegistrar *self, const GUID *iid, void **object);
    uint32_t (*AddRef)(IvexRegistrar *self);
    uint32_t (*Release)(IvexRegistrar *self);
    HRESULT (*GetConfigurationPath)(IvexRegistrar *self, vexchar **path);
    HRESULT (*SetConfigurationPath)(IvexRegistrar *self, const vexchar *path);
    HRESULT (*GetSDKPath)(IvexRegistrar *self, vexchar **path);
    HRESULT (*SetSDKPath)(IvexRegistrar *self, const vexchar *path);
    HRESULT (*GetSchemaVersion)(IvexRegistrar *self, uint32_t *version);
    HRESULT (*SetSchemaVersion)(IvexRegistrar *self, uint32_t version);
    HRESULT (*RegisterComponent)(IvexRegistrar *self, _vexComponent2 *record);
    HRESULT (*UnregisterComponent)(IvexRegistrar *self, GUID id);
    HRESULT (*GetComponent)(IvexRegistrar *self, GUID id, _vexComponent2 *record);
    HRESULT (*EnumComponents)(IvexRegistrar *self, _vexComponentType type, IvexEnumComponent **enumerator);
    HRESULT (*GetStorageServerCacheSize)(IvexRegistrar *self, uint32_t *bytes);
    HRESULT (*SetStorageServerCacheSize)(IvexRegistrar *self, uint32_t bytes);
    HRESULT (*GetStorageClientCacheSize)(IvexRegistrar *self, uint32_t *bytes);
    HRESULT (*SetStorageClientCacheSize)(IvexRegistrar *self, uint32_t bytes);
} IvexRegistrarVtbl;
struct IvexRegistrar {
    const IvexRegistrarVtbl *lpVtbl;
};

typedef struct IvexRegistrar2Vtbl {
    HRESULT (*QueryInterface)(IvexRegistrar2 *self, const GUID *iid, void **object);
    uint32_t (*AddRef)(IvexRegistrar2 *self);
    uint32_t (*Release)(IvexRegistrar2 *self);
    HRESULT (*GetConfigurationPath)(IvexRegistrar2 *self, vexchar **path);
    HRESULT (*SetConfigurationPath)(IvexRegistrar2 *self, const vexchar *path);
    HRESULT (*GetSDKPath)(IvexRegistrar2 *self, vexchar **path);
    HRESULT (*SetSDKPath)(IvexRegistrar2 *self, const vexchar *path);
    HRESULT (*GetSchemaVersion)(IvexRegistrar2 *self, uint32_t *version);
    HRESULT (*SetSchemaVersion)(IvexRegistrar2 *self, uint32_t version);
    HRESULT (*RegisterComponent)(IvexRegistrar2 *self, _vexComponent2 *record);
    HRESULT (*UnregisterComponent)(IvexRegistrar2 *self, GUID id);
    HRESULT (*GetComponent)(IvexRegistrar2 *self, GUID id, _vexComponent2 *record);
    HRESULT (*EnumComponents)(IvexRegistrar2 *self, _vexComponentType type, IvexEnumComponent **enumerator);
    HRESULT (*GetStorageServerCacheSize)(IvexRegistrar2 *self, uint32_t *bytes);
    HRESULT (*SetStorageServerCacheSize)(IvexRegistrar2 *self, uint32_t bytes);
    HRESULT (*GetStorageClientCacheSize)(IvexRegistrar2 *self, uint32_t *bytes);
    HRESULT (*SetStorageClientCacheSize)(IvexRegistrar2 *self, uint32_t bytes);
    HRESULT (*GetSnapshotPath)(IvexRegistrar2 *self, vexchar **path);
    HRESULT (*SetSnapshotPath)(IvexRegistrar2 *self, const vexchar *path);
} IvexRegistrar2Vtbl;
struct IvexRegistrar2 {
    const IvexRegistrar2Vtbl *lpVtbl;
};

typedef struct IvexPharlapRegistrarExVtbl {
    HRESULT (*QueryInterface)(IvexPharlapRegistrarEx *self, const GUID *iid, void **object);
    uint32_t (*AddRef)(IvexPharlapRegistrarEx *self);
    uint32_t (*Release)(IvexPharlapRegistrarEx *self);
    HRESULT (*ResetDDUpdatedFlags)(IvexPharlapRegistrarEx *self);
} IvexPharlapRegistrarExVtbl;
struct IvexPharlapRegistrarEx {
    const IvexPharlapRegistrarExVtbl *lpVtbl;
};

typedef struct IvexDynamicRegistrarVtbl {
    HRESULT (*QueryInterface)(IvexDynamicRegistrar *self, const GUID *iid, void **object);
    uint32_t (*AddRef)(IvexDynamicRegistrar *self);
    uint32_t (*Release)(IvexDynamicRegistrar *self);
    HRESULT (*GetComponentsForBindingClass)(IvexDynamicRegistrar *self, _vexComponentType type,
                                            GUID bindingClass, uint32_t *count, GUID **components);
} IvexDynamicRegistrarVtbl;
struct IvexDynamicRegistrar {
    const IvexDynamicRegistrarVtbl *lpVtbl;
};

typedef struct IvexDowngradeRegistrarVtbl {
    HRESULT (*QueryInterface)(IvexDowngradeRegistrar *self, const GUID *iid, void **object);
    uint32_t (*AddRef)(IvexDowngradeRegistrar *self);
    uint32_t (*Release)(IvexDowngradeRegistrar *self);
    HRESULT (*GetPreviousDictionaries)(IvexDowngradeRegistrar *self, const _vexStartupOptions *options,
                                       uint32_t *count, vexchar ***paths);
    HRESULT (*RemovePreviousDictionaries)(IvexDowngradeRegistrar *self, const _vexStartupOptions *options);
} IvexDowngradeRegistrarVtbl;
struct IvexDowngradeRegistrar {
    const IvexDowngradeRegistrarVtbl *lpVtbl;
};

#endif /* __cplusplus */

VEX_BEGIN_C

/*
 * The registrar of the process over "/c/zo-rt/system/vex.ver". The first
 * call creates it (running the start-up scan of the system directory);
 * later calls return the same object. S_OK; E_POINTER; E_FAIL when the
 * install or data path is not available; E_OUTOFMEMORY.
 */
VEXUTILS_API HRESULT vexGetRegistrar(IvexRegistrar **registrar);
/*
 * The same over the database `path` with fragments from `installPath`; a
 * null `path` is vexGetRegistrar. Once the registrar exists the paths are
 * ignored.
 */
VEXUTILS_API HRESULT vexGetRegistrar2(const vexchar *path, const vexchar *installPath, IvexRegistrar **registrar);
/* The registrar for a storage: only the default storage (or a null name) has
 * one; any other name gives E_FAIL. `reserved` is not used. */
VEXUTILS_API HRESULT vexGetNamedRegistrar2(const vexchar *storage, IvexRegistrar **registrar, void *reserved);
VEXUTILS_API HRESULT vexGetNamedRegistrar(const vexchar *storage, IvexRegistrar **registrar);
/* Stores null; E_NOTIMPL (E_POINTER for a null out-pointer). */
VEXUTILS_API HRESULT vexGetOldRegistrar(IvexRegistrar **registrar);

/*
 * The values of `resourceKey` in the database sections of every component
 * whose FileName has the file name of `componentPath` (letter case
 * ignored), in the order the database lists the components, joined with
 * `separator` (a null separator: the first matching component only). On
 * success *value is a block of `bufferSize` bytes from vexAlloc holding the
 * text, cut to bufferSize - 1 bytes. A path under ".../Last/" reads the
 * previous installation's database in that folder. S_OK; E_FAIL when no
 * value was found or the database cannot be read; E_POINTER;
 * E_OUTOFMEMORY.
 */
VEXUTILS_API HRESULT vexGetStringResource(const char *separator, const vexchar *componentPath,
                                          const vexchar *resourceKey, char **value, uint32_t bufferSize);
/* Binary resources are not kept on this target: S_OK, nothing is read or
 * written. */
VEXUTILS_API HRESULT vexGetBinaryResource(const vexchar *componentPath, const vexchar *resourceKey, void **value,
                                          uint32_t *size);

/* Loads and unloads again the module of every registered data dictionary;
 * modules that do not load are traced and skipped. The result is that of
 * the registrar's enumeration. */
VEXUTILS_API HRESULT vexLoadDataDictionaries(void);
VEXUTILS_API HRESULT vexLoadDataDictionaries2(IvexRegistrar *registrar);

VEX_END_C

#endif
