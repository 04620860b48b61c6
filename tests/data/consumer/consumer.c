/* Calls the module's exported functions through the umbrella header, and
 * checks that the library it runs against is the one it was built for. */
#include <stdio.h>
#include <string.h>

#include "other_com.h"
#include <vexutils/vexutils.h>

int main(void) {
    static const vexchar text[] = u"{6B29FC40-CA47-1067-B31D-00DD010662DA}";
    GUID g = vexGuidFromString(text);
    vexchar *back = vexGuidToString(g);
    int ok = g.Data1 == 0x6B29FC40u && back != NULL && memcmp(back, text, sizeof text) == 0;
    vexFree(back);
    ok = ok && strcmp(vexResultName(E_FAIL), "E_FAIL") == 0 && vexResultName(S_OK) != NULL &&
         vexResultName((HRESULT)0x12345678) == NULL;
    ok = ok && strcmp(VEXUTILS_VERSION_STRING, EXPECTED_VERSION) == 0 && VEXUTILS_VERSION >= 10000;
    /* The version at run time: the text, and its number as VEXUTILS_VERSION
     * computes it. */
    const char *running = vexutilsVersion();
    int major = -1, minor = -1, patch = -1;
    ok = ok && running && sscanf(running, "%d.%d.%d", &major, &minor, &patch) == 3 &&
         major * 10000 + minor * 100 + patch == VEXUTILS_VERSION && strcmp(running, VEXUTILS_VERSION_STRING) == 0;
    BOOL flag = 1;
    printf("%s vexutils %s, running %s\n", ok && flag ? "ok" : "FAILED", VEXUTILS_VERSION_STRING,
           running ? running : "?");
    return ok ? 0 : 1;
}
