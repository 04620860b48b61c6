/*
 * Trace configuration: the trace flags of vextrace.txt (read once per
 * process), the tracer options of vediag.ini, the log directory, and the
 * aliases of the tracer's symbols in the system symbol table.
 */
#include "trace/veTraceConfig.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "trace/veTracer.h"
#include "vexplatform/target.h"
#include "zo/kel/Exceptions.h"
#include "zo/kel/StringBase.h"
#include "zo/kel/osdep/path.h"

namespace {

const char kSystemDirectory[] = "/c/zo-rt/system";
const char kAllComponents[] = "AllComponents";

uint32_t ReadTraceFlags() {
    char path[sizeof kSystemDirectory + 16];
    snprintf(path, sizeof path, "%s/vextrace.txt", kSystemDirectory);
    FILE *file = plat_fopen(path, "r");
    if (!file)
        return 0;
    // Two numbers and the blanks between them fit easily; the rest of the
    // file is ignored.
    char text[1024];
    size_t length = plat_fread(text, 1, sizeof text - 1, file);
    plat_fclose(file);
    text[length] = '\0';
    unsigned first = 0, second = 0;
    if (sscanf(text, "%u %u", &first, &second) != 2)
        return 0;
    return uint32_t(first) | (uint32_t(second) << 4);
}

// Frees an INI document on every way out.
class IniDocument {
public:
    IniDocument() : m_document(IniNew()) {}
    ~IniDocument() { IniDispose(m_document); }
    IniDocument(const IniDocument &) = delete;
    IniDocument &operator=(const IniDocument &) = delete;
    IniStructForwardReferenceTag *get() const { return m_document; }

private:
    IniStructForwardReferenceTag *m_document;
};

// One option: the section's value if it is an unsigned number, else the
// fallback section's, else the value stays as it is.
void ReadOption(IniStructForwardReferenceTag *document, const char *section, const char *key, uint32_t *value) {
    if (!document)
        return;
    uint32_t read = 0;
    if (section && IniGetUnsigned(document, section, key, &read) == IniResultFound) {
        *value = read;
        return;
    }
    if (IniGetUnsigned(document, kAllComponents, key, &read) == IniResultFound)
        *value = read;
}

} // namespace

const TracerSymbolAlias g_TracerSymbols[] = {
    {"_ZN8veTracer15TraceArgsHelperEv", "_ZN12vex_veTracer15TraceArgsHelperEv"},
    {"_ZN8veTracer11TraceOutputEcPKcb", "_ZN12vex_veTracer11TraceOutputEcPKcb"},
    {"_ZN8veTracer12GetTraceMaskEv", "_ZN12vex_veTracer12GetTraceMaskEv"},
    {"", ""},
};

extern "C" VEXUTILS_API uint32_t vexGetTraceFlags(void) {
    // vextrace.txt is read once per process, by the first caller (a
    // function-local static: callers that come while it is read wait for
    // its value, so none sees flags the file does not give).
    static const uint32_t s_traceFlags = ReadTraceFlags();
    return s_traceFlags;
}

void veReadTracerOptions(IniStructForwardReferenceTag *document, const char *section, uint32_t *mask,
                         uint32_t *target, uint32_t *threshold) {
    uint32_t values[3] = {1, 1, 0};
    ReadOption(document, section, "Severity", &values[0]);
    ReadOption(document, section, "Target", &values[1]);
    ReadOption(document, section, "LowDiskThreshold", &values[2]);
    if (mask)
        *mask = values[0];
    if (target)
        *target = values[1];
    if (threshold)
        *threshold = values[2];
}

HRESULT veEnsureLogDirectory(const vexchar *directory) {
    try {
        zo::kel::String path(directory);
        zo::kel::osdep::AppendSeparator(path);
        if (!zo::kel::osdep::DirectoryExists(path))
            zo::kel::osdep::MakeDirectoryPath(path);
        return S_OK;
    } catch (const zo::kel::exception::Exception &) {
        return E_ACCESSDENIED;
    }
}

const char kProcessLogVariable[] = "VEX_PROCESS_LOG";

bool veProcessLogFileWanted() {
    const char *value = getenv(kProcessLogVariable);
    return !(value && strcmp(value, "0") == 0);
}

void veStartTracing(const char *component) {
    using namespace zo::kel;
    const String logDirectory =
        osdep::JoinPath(osdep::JoinPath(osdep::GetTempDirectory(), String(u"KIV")), String(u"Logs"));
    const String8 optionsFile = osdep::JoinPath(String8(osdep::GetSystemDirectory().c_str()), String8("vediag.ini"));

    const bool logFile = veProcessLogFileWanted();
    if (logFile)
        (void)veEnsureLogDirectory(logDirectory.c_str()); // without it the tracer runs with no file

    uint32_t mask = 1, target = kTraceTargetFile, threshold = 0;
    {
        IniDocument document;
        if (document.get())
            IniReadFile(document.get(), optionsFile.c_str());
        veReadTracerOptions(document.get(), component, &mask, &target, &threshold);
    }
    if (!logFile)
        target &= ~uint32_t(kTraceTargetFile);
    veInitTracer(mask, target, logDirectory.c_str(), threshold);
}

void vexExportTracerSymbols() {
    MODULE_ID module = moduleFindByName("vexutils.out");
    const unsigned short group = module ? module->group : 0;
    for (const TracerSymbolAlias *entry = g_TracerSymbols; entry->name[0] && entry->alias[0]; ++entry) {
        char *value = nullptr;
        SYM_TYPE type = 0;
        if (symFindByName(sysSymTbl, entry->name, &value, &type) == OK)
            symAdd(sysSymTbl, entry->alias, value, type, group);
    }
}
