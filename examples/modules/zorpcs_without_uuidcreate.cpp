/*
 * A stand-in for a broken zorpcs.out: a loadable module that exports no
 * UuidCreate. Tests copy it into a target root under the name zorpcs.out to
 * see how GUID creation fails when the function is missing.
 */
extern "C" __attribute__((visibility("default"))) int zorpcsWithoutUuidCreate(void) { return 0; }
