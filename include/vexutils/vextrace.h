/*
 * Tracing: the trace flags read from vextrace.txt (C and C++), and for C++
 * the tracer class veTracer with its process-wide category mask.
 *
 * A caller tests a bit of the mask and, when it is set, hands the tracer one
 * line:
 *
 *     if (veTracer::GetTraceMask() & 0x02)
 *         veTracer::TraceOutput(' ', "something failed", false);
 *
 * The line goes to the log file, standard output and/or standard error as
 * the trace configuration (vediag.ini) says. With the context flag a second
 * line follows with the calling task and the time:
 * "  Thread = 0x<task>, Time = YYYYMMDD HHMMSS.fff".
 */
#ifndef VEXUTILS_VEXTRACE_H
#define VEXUTILS_VEXTRACE_H

#include "vexutils/vexdefs.h"

VEX_BEGIN_C

/*
 * The trace flags: from the system directory's vextrace.txt, two unsigned
 * decimal numbers a and b, flags = a | (b << 4); 0 when the file is missing
 * or does not hold two numbers. Bits 0-1 are the console trace level
 * (0 nothing, 1 errors, 2 or 3 errors and warnings); the bits from 4 up are
 * for client modules. The file is read once per process.
 */
VEXUTILS_API uint32_t vexGetTraceFlags(void);

VEX_END_C

#ifdef __cplusplus

#include <stddef.h>

namespace Bramwell {

// An object that can render itself as 8-bit text.
class IStringObjectA {
public:
    // Renders the object's text into `buffer` (of `size` bytes) and returns
    // the text, which may be `buffer` itself or another zero-terminated text.
    virtual const char *GetString(char *buffer, size_t size) = 0;

protected:
    ~IStringObjectA() {}
};

} // namespace Bramwell

// The tracer. Client modules derive their trace objects from it (through
// veTracer0 or veTracerX), implement GetString and call TraceArgsHelper.
class veTracer : public Bramwell::IStringObjectA {
public:
    // The category mask: each bit enables one category of trace call. The
    // library itself uses 0x02 (failures worth reporting) and 0x20 (the
    // module start message). Set once at module start; read without a lock.
    VEXUTILS_API static uint32_t gs_traceMask;

    // Writes "<severity> <text>" as one line to every selected target and,
    // with `withContext`, the context line after it. Nothing is written
    // before the tracer is started or after it is shut down.
    VEXUTILS_API static void TraceOutput(char severity, const char *text, bool withContext);

    // The current mask (0 before the tracer is started).
    VEXUTILS_API static uint32_t GetTraceMask();

    // Renders this object (GetString into a 1024-byte buffer) and traces the
    // text with its severity character and the context line.
    VEXUTILS_API void TraceArgsHelper();

protected:
    explicit veTracer(char severity = ' ') : m_severity(severity) {}
    ~veTracer() {}

    char m_severity;

private:
    // Writes one finished line to every selected target (trace lock held).
    static void TraceOutput(const char *line);
};

// Base classes of client modules' trace objects; how the objects are laid
// out beyond the severity character is the client's business.
class veTracer0 : public veTracer {
protected:
    explicit veTracer0(char severity = ' ') : veTracer(severity) {}
    ~veTracer0() {}
};

class veTracerX : public veTracer {
protected:
    explicit veTracerX(char severity = ' ') : veTracer(severity) {}
    ~veTracerX() {}
};

// The class name under which the three exported operations of veTracer are
// published a second time in the system symbol table at module start, for
// client modules built against that name. The definitions exist only as
// those symbol-table aliases.
class vex_veTracer : public Bramwell::IStringObjectA {
public:
    static void TraceOutput(char severity, const char *text, bool withContext);
    static uint32_t GetTraceMask();
    void TraceArgsHelper();

protected:
    ~vex_veTracer() {}
};

#endif

#endif
