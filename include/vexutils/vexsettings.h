/*
 * Storage settings and offline storages: the storage client's cache and
 * connection settings, the storage server's settings, its cookie and
 * identity, the local configuration URL, the offline-storage jar and the
 * classifiers of default and offline storages.
 *
 * Settings come from the section "STORAGE" of the settings file in the
 * system directory "/c/zo-rt/system/": "kiv.ini", or, for an offline
 * storage (offline flag and storage name both given), the storage name
 * followed by ".ini". Missing files are created empty and missing keys
 * take built-in defaults; nothing is cached between calls except the
 * local configuration URL.
 *
 * The jar "/c/zo-rt/system/vexjar.ini" (checksum companion "vexjar.ve5")
 * holds the offline storages' endpoints and server process numbers, the
 * last server cookie and the server identity. Every call opens it under
 * its named lock, validates it against its companion, and saves it with a
 * new digest when it changed something.
 *
 * Strings handed out are new blocks from vexAlloc: free them with vexFree.
 * Every out-parameter may be null and is then skipped. An offline storage
 * name that cannot name a settings file in the system directory (one that
 * holds "/" or "\", or whose settings file would share the jar's lock,
 * such as "vexjar" or "vex.jar") gives E_INVALIDARG and no file is opened.
 */
#ifndef VEXUTILS_VEXSETTINGS_H
#define VEXUTILS_VEXSETTINGS_H

#include "vexutils/vexdefs.h"

VEX_BEGIN_C

/*
 * The client's cache limits (defaults 150000, 20, 20000, 1000, 33554432,
 * 2097152, 20, 20000). A present value is read as by strtoul: text that
 * does not start with digits gives 0, trailing text is ignored.
 * Returns the result of opening the settings file (normally S_OK).
 */
VEXUTILS_API HRESULT vexGetClientCacheSettings(uint32_t *objectCacheLimit, uint32_t *objectCacheFlushPercentage,
                                               uint32_t *missingObjectLimit, uint32_t *missingClassLimit,
                                               uint32_t *bufferCacheLimit, uint32_t *bufferCacheMinimumLimit,
                                               uint32_t *bufferCacheFlushPercentage,
                                               uint32_t *garbageCollectorInterval, BOOL offline,
                                               const vexchar *storageName);

/*
 * How the client reaches its server for one configuration set: keys carry
 * the set number ("LocalServerEndpoint3"). Only set 3 has defaults:
 * bootstrap "62602", local "ncalrpc" / "61900", remote "ncacn_ip_tcp" /
 * "51700" with event port "57616"; the event-name suffix defaults to ""
 * for every set. A missing key of another set gives E_FAIL and leaves its
 * out-parameter untouched. `remote` selects the
 * remote protocol, endpoint and event port instead of the local protocol
 * and endpoint; an offline storage's local endpoint comes from the jar.
 */
VEXUTILS_API HRESULT vexGetClientSettings(uint32_t configurationSet, BOOL remote, BOOL offline,
                                          const vexchar *storageName, vexchar **bootstrapEndpoint,
                                          vexchar **protocol, vexchar **endpoint, vexchar **eventPort,
                                          vexchar **eventNameAppend);

/*
 * The server's settings. The connection values are the built-in values of
 * set 3 (any other set leaves them untouched and gives E_FAIL); the
 * journaling and checkpoint options come from the settings file; the
 * cookie comes from the jar (a fresh jar stores and gives 0).
 */
VEXUTILS_API HRESULT vexGetServerSettings(uint32_t configurationSet, BOOL *remoteServerEnabled,
                                          vexchar **bootstrapEndpoint, vexchar **remoteServerProtocol,
                                          vexchar **remoteServerEndpoint, vexchar **remoteEventPort,
                                          vexchar **localServerProtocol, vexchar **localServerEndpoint,
                                          int32_t *lastServerCookie, vexchar **eventNameAppend,
                                          int32_t *maximumBackupFrequency, BOOL offline,
                                          const vexchar *storageName, BOOL *journalingOptions,
                                          BOOL *validateDBStructure, int32_t *numCheckpoints,
                                          BOOL *createCheckpoints);

/*
 * "127.0.0.1:" followed by "LocalServerEndpoint3" of the settings file
 * (default "61900"), read by the first call of the module's lifetime and
 * kept. E_FAIL for a null `url`.
 */
VEXUTILS_API HRESULT vexGetLocalConfigurationURL(vexchar **url);

/* Stores the cookie in the jar; the result of the jar's save. */
VEXUTILS_API HRESULT vexSetServerCookie(int32_t cookie);

/* The server's identity from the jar; the first call creates and stores a
 * new GUID (vexCreateGuid). E_POINTER for a null `identity`. */
VEXUTILS_API HRESULT vexGetServerIdentity(GUID *identity);

/* True for a null path, and when the text after the last "/" is
 * "config.vex" or "config3.vex" in any ASCII letter case. */
VEXUTILS_API BOOL vexIsDefaultStorage(const vexchar *path);

/*
 * Whether `text` holds the marker "VEXOFFLINESTORAGE=" (exact case); the
 * storage name follows it up to the next ":" or the end. With the marker
 * and a non-null `storageName`, *storageName receives the name (null if
 * the allocation failed); without the marker it is not touched. S_OK;
 * E_POINTER for a null `isOffline`.
 */
VEXUTILS_API HRESULT vexIsOfflineStorage(const vexchar *text, BOOL *isOffline, vexchar **storageName);

/* Records the process number of an offline storage's server in the jar
 * (section named after the storage, key "ServerProcessID"). The result of
 * the jar's save; E_INVALIDARG, with the jar untouched, for a name that
 * cannot be a section name (one holding a line break or "]"). */
VEXUTILS_API HRESULT vexAddSvrProcessIDToJar(const vexchar *storageName, int32_t processId);

/* Removing an offline storage is not supported on this target: E_FAIL
 * whenever the jar opens; the jar is never changed. */
VEXUTILS_API HRESULT vexRemoveOfflineStorageFromJar(const vexchar *storageName);

VEX_END_C

#endif
