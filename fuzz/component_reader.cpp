// Fuzzes the registrar's component reader: the input is a registration
// database, written to a scratch target root and read by a started
// registrar, whose table and binding classes are then walked.
//
// Checked: no crash, leak or sanitizer report; every delivered record
// has the type it was asked for.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "source/Pharlap/vexPharlapRegistrar.h"
#include "vexutils/vexframe.h"

namespace {

std::string s_system; // host path of the scratch system directory

void WriteHostFile(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    if (size)
        fwrite(data, 1, size, f);
    fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char root[] = "/tmp/vexfuzz-reader.XXXXXX";
    if (!mkdtemp(root))
        abort();
    setenv("VEX_TARGET_ROOT", root, 1);
    std::string path = root;
    for (const char *part : {"/c", "/c/zo-rt", "/c/zo-rt/system", "/c/tmp"})
        mkdir((path + part).c_str(), 0755);
    s_system = path + "/c/zo-rt/system";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A fresh database each time, with no companion to judge it.
    unlink((s_system + "/vex.ve5").c_str());
    unlink((s_system + "/vex.ver.prev").c_str());
    WriteHostFile(s_system + "/vex.ver", data, size);

    CvexLinuxRegistrar *registrar =
        new CvexLinuxRegistrar(zo::kel::String(u"/c/zo-rt/system/vex.ver"), zo::kel::String(u"/c/zo-rt/system"));
    registrar->AddRef();
    for (int type : {vexComponentDataDictionary, vexComponentObjectExpert, vexComponentResourceExpert}) {
        IvexEnumComponent *e = nullptr;
        if (registrar->EnumComponents(_vexComponentType(type), &e) != S_OK || !e)
            abort();
        _vexComponent2 record;
        uint32_t fetched = 0;
        while (e->Next(1, &record, &fetched) == S_OK) {
            if (record.type != type)
                abort();
            if (type != vexComponentDataDictionary) {
                uint32_t count = 0;
                GUID *served = nullptr;
                // The record's own id as a class: any answer is fine, no block
                // may leak.
                if (registrar->GetComponentsForBindingClass(_vexComponentType(type), record.id, &count, &served) ==
                    S_OK)
                    vexFree(served);
            }
            vexutilsFreeComponent2(&record);
        }
        e->Release();
    }
    registrar->Release();
    return 0;
}
