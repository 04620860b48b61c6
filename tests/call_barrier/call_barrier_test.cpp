// No C++ exception leaves the library: every exported function that reaches
// the target layer, and every operation of every registrar interface, is
// called with the target layer made to fail at each of its calls in turn
// (plat_fault_inject: the k-th call of one operation fails, for every
// operation and every k the call reaches, and once with every call of the
// operation failing). Whatever the call then returns, it returns: nothing
// is thrown to the caller, nothing crashes.
//
// The entry points that create the process's registrar keep it once made,
// so each of their runs is a fresh process (a child with a deadline).
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/wait.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "source/Common/vexframe.h"
#include "source/Pharlap/vexPharlapRegistrar.h"
#include "source/Utilities/vexutils.h"
#include "support/run_tool.h"
#include "support/target_root.h"
#include "trace/veTracer.h"
#include "vexplatform/simulator.h"
#include "vexutils/vexutils.h"

namespace {

// The order is free, but each operation must stand here once: the check below compares only
// counts, so a repeated entry would hide a missing one.
const plat_op kAllOps[] = {PLAT_OP_OPEN, PLAT_OP_READ,   PLAT_OP_WRITE,   PLAT_OP_FLUSH, PLAT_OP_SYNC,
                           PLAT_OP_CLOSE, PLAT_OP_MOVE,  PLAT_OP_UNLINK,  PLAT_OP_MKDIR, PLAT_OP_RMDIR,
                           PLAT_OP_STAT, PLAT_OP_OPENDIR, PLAT_OP_COPY,   PLAT_OP_FREESPACE, PLAT_OP_SEM,
                           PLAT_OP_LOCK, PLAT_OP_LINK};
// When PLAT_OP_COUNT grows, the build stops here until the new operation is listed, so no
// operation is silently left out of the sweeps.
static_assert(sizeof kAllOps / sizeof kAllOps[0] == PLAT_OP_COUNT, "every operation of the target layer");

// The most calls of one operation a single call is followed through.
constexpr int kMostCalls = 400;

// One run with the fault armed: what escaped, and whether the fault fired.
enum class Run { Returned, Escaped, NotFired };

// Lets the first `skip` calls of `op` through and fails the next `count`; a `count` of -1 fails
// every call from there on. With skip 2 and count 1 just the third call fails. Whatever the call
// returned is not looked at, since an error code is a proper answer to a failed operation.
Run RunWithFault(const std::function<void()> &call, plat_op op, int skip, int count) {
    plat_fault_inject(op, skip, count, EIO, nullptr);
    bool escaped = false;
    try {
        call();
    } catch (...) {
        escaped = true;
    }
    // The count is read before the clear. Because the catch above absorbs every exception, the
    // clear is reached on both paths and no fault stays armed for the next run or for the code
    // after the sweep.
    const bool fired = plat_fault_fired(op) > 0;
    plat_fault_clear();
    // An escaped exception outranks the fired count: it is reported even when the fault did not
    // fire.
    if (escaped)
        return Run::Escaped;
    return fired ? Run::Returned : Run::NotFired;
}

std::string Describe(plat_op op, int skip, int count) {
    // `skip` counts from 0 and the text from 1: skip 2 with count 1 gives "call 3", and skip 0
    // with count -1 gives "every call from call 1".
    return "operation " + std::to_string(int(op)) + (count < 0 ? ", every call from call " : ", call ") +
           std::to_string(skip + 1);
}

// Every call of every operation made to fail in turn, in this process.
void SweepHere(const std::function<void()> &call) {
    for (plat_op op : kAllOps) {
        // Each pass fails one call further on. A call that reads three times fires at skip 0, 1
        // and 2; at skip 3 nothing fires and the loop ends after four runs.
        for (int skip = 0; skip < kMostCalls; ++skip) {
            const Run run = RunWithFault(call, op, skip, 1);
            EXPECT_NE(Run::Escaped, run) << "an exception escaped at " << Describe(op, skip, 1);
            // An unfired fault means the call made no more than `skip` calls of this operation, so
            // larger values would not fire either. An escaped exception does not end the loop, and
            // the later positions are still tried.
            if (run == Run::NotFired)
                break;
        }
        // With a single failure a repeated attempt may succeed; here the repeats and the clean-up
        // after the first failure meet the same error.
        EXPECT_NE(Run::Escaped, RunWithFault(call, op, 0, -1)) << "an exception escaped at " << Describe(op, 0, -1);
    }
}

// The same with each run in a fresh child process (state the call keeps,
// such as the process's registrar, starts anew each time).
void SweepInChildren(const std::function<void()> &call) {
    // The result leaves the child as its exit status: 0 for returned, 4 for not fired, 3 for
    // escaped. An expectation failing inside the child would not count in the parent, so the
    // judging is left to `check`.
    auto child = [&](plat_op op, int skip, int count) {
        return vextest::RunWithDeadline(
            [&] {
                // The fault is armed inside the child, so the parent's own target layer never has
                // one armed.
                switch (RunWithFault(call, op, skip, count)) {
                case Run::Returned:
                    return 0;
                case Run::NotFired:
                    return 4;
                default:
                    return 3;
                }
            },
            60);
    };
    // Passes statuses 0 and 4 and returns true for 4 alone, which tells the loop to stop. A child
    // ended by a signal fails the expectation but returns false, so the sweep goes on with the
    // next position.
    auto check = [&](int status, plat_op op, int skip, int count) {
        EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 4))
            << (WIFEXITED(status) && WEXITSTATUS(status) == 3 ? "an exception escaped" : "the child did not return")
            << " at " << Describe(op, skip, count) << " (status " << status << ")";
        return WIFEXITED(status) && WEXITSTATUS(status) == 4;
    };
    for (plat_op op : kAllOps) {
        for (int skip = 0; skip < kMostCalls; ++skip)
            if (check(child(op, skip, 1), op, skip, 1))
                break;
        // The returned value is dropped because no loop depends on it; status 4 is normal here for
        // an operation the call never uses.
        check(child(op, 0, -1), op, 0, -1);
    }
}

// One row of the sweep. `name` also becomes the test's name, so it must be unique in the table.
struct ExportedCall {
    const char *name;
    bool freshProcess; // keeps process state: each run in a child
    std::function<void()> call;
};

// Also called with null, when a failed call left its output untouched. Clearing the pointer keeps
// a later use from reaching freed text.
void Free(vexchar *&text) {
    vexFree(text);
    text = nullptr;
}

// A registrar reference from `get`, released again.
void TakeAndRelease(HRESULT (*get)(IvexRegistrar **)) {
    // Starts as null and is released only after S_OK with a pointer set, so a failed call cannot
    // lead to a release through a stray value.
    IvexRegistrar *r = nullptr;
    if (get(&r) == S_OK && r)
        r->Release();
}

// GoogleTest finds this by argument-dependent look-up and prints the name in place of the object's
// bytes.
void PrintTo(const ExportedCall &c, std::ostream *os) { *os << c.name; }

// The calls free what they obtain, because one row may run many times in the same process. Return
// values are ignored or decide only what to free.
const ExportedCall kExportedCalls[] = {
    {"vexGetRegistrar", true, [] { TakeAndRelease(vexGetRegistrar); }},
    {"vexGetRegistrar2", true,
     [] {
         IvexRegistrar *r = nullptr;
         if (vexGetRegistrar2(u"/c/zo-rt/system/vex.ver", u"/c/zo-rt/system", &r) == S_OK && r)
             r->Release();
     }},
    {"vexGetNamedRegistrar", true,
     [] {
         IvexRegistrar *r = nullptr;
         if (vexGetNamedRegistrar(u"/c/zo-rt/system/config3.vex", &r) == S_OK && r)
             r->Release();
     }},
    {"vexGetNamedRegistrar2", true,
     [] {
         IvexRegistrar *r = nullptr;
         if (vexGetNamedRegistrar2(nullptr, &r, nullptr) == S_OK && r)
             r->Release();
     }},
    {"vexLoadDataDictionaries", true, [] { (void)vexLoadDataDictionaries(); }},
    {"vexGetStringResource", false,
     [] {
         char *value = nullptr;
         if (vexGetStringResource(":", u"/c/zo-rt/system/valves.out", u"BINDING_CLASSES", &value, 1024) == S_OK)
             vexFree(value);
     }},
    {"vexGetClientCacheSettings", false,
     [] {
         uint32_t n[8];
         (void)vexGetClientCacheSettings(&n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6], &n[7], FALSE, nullptr);
     }},
    {"vexGetClientSettings", false,
     [] {
         // All five are freed whatever the result was: a call that failed half-way may already
         // have filled some, and the others are still null.
         vexchar *texts[5] = {};
         (void)vexGetClientSettings(3, TRUE, FALSE, nullptr, &texts[0], &texts[1], &texts[2], &texts[3], &texts[4]);
         for (vexchar *&t : texts)
             Free(t);
     }},
    {"vexGetServerSettings", false,
     [] {
         BOOL flags[4] = {};
         int32_t numbers[3] = {};
         vexchar *texts[7] = {};
         (void)vexGetServerSettings(3, &flags[0], &texts[0], &texts[1], &texts[2], &texts[3], &texts[4], &texts[5],
                                    &numbers[0], &texts[6], &numbers[1], FALSE, nullptr, &flags[1], &flags[2],
                                    &numbers[2], &flags[3]);
         for (vexchar *&t : texts)
             Free(t);
     }},
    {"vexGetLocalConfigurationURL", true,
     [] {
         // Needs a fresh process because the URL is cached after the first successful fill: a
         // second run would copy the cached text without opening the settings file, and faults in
         // the file operations would no longer be reached.
         vexchar *url = nullptr;
         (void)vexGetLocalConfigurationURL(&url);
         Free(url);
     }},
    {"vexSetServerCookie", false, [] { (void)vexSetServerCookie(17); }},
    {"vexGetServerIdentity", false,
     [] {
         GUID identity;
         (void)vexGetServerIdentity(&identity);
     }},
    {"vexIsOfflineStorage", false,
     [] {
         BOOL offline = FALSE;
         vexchar *name = nullptr;
         (void)vexIsOfflineStorage(u"offline1", &offline, &name);
         Free(name);
     }},
    {"vexAddSvrProcessIDToJar", false, [] { (void)vexAddSvrProcessIDToJar(u"offline1", 4242); }},
    {"vexRemoveOfflineStorageFromJar", false, [] { (void)vexRemoveOfflineStorageFromJar(u"offline1"); }},
    {"vexRefreshHook", false, [] { vexRefreshHook(); }},
    {"vexCreateGuid", true,
     [] {
         GUID id;
         (void)vexCreateGuid(&id);
     }},
    {"vexGetTraceFlags", true, [] { (void)vexGetTraceFlags(); }},
    {"veTracer::TraceOutput", true,
     [] {
         // The fault is already armed at this point, so it can strike in the module's start as
         // well as in the trace line.
         vex::ModuleStart(); // the tracer is started by the module's start
         veTracer::TraceOutput('E', "a line", true);
     }},
};

class CallBarrierTest : public vextest::TargetRootTest, public ::testing::WithParamInterface<ExportedCall> {
protected:
    // Runs once for each row, not for each run of a sweep: within a sweep a run finds the files as
    // the run before left them. No fault is armed yet.
    void SetUp() override {
        vextest::TargetRootTest::SetUp();
        vextest::InstallExampleTarget();
    }
};

TEST_P(CallBarrierTest, ExportedFunctionNeverThrows) {
    const ExportedCall &c = GetParam();
    if (c.freshProcess)
        SweepInChildren(c.call);
    else
        SweepHere(c.call);
}

INSTANTIATE_TEST_SUITE_P(Exported, CallBarrierTest, ::testing::ValuesIn(kExportedCalls),
                         [](const ::testing::TestParamInfo<ExportedCall> &info) {
                             // GoogleTest does not accept a colon in a parameter name, so
                             // "veTracer::TraceOutput" becomes "veTracer__TraceOutput".
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (ch == ':')
                                     ch = '_';
                             return name;
                         });

// The interfaces of the process's registrar, obtained without a fault.
struct Interfaces {
    // Each of the four pointers holds a reference of its own from QueryInterface, and the test
    // releases each one at its end.
    IvexRegistrar2 *registrar = nullptr;
    IvexPharlapRegistrarEx *ex = nullptr;
    IvexDynamicRegistrar *dynamic = nullptr;
    IvexDowngradeRegistrar *downgrade = nullptr;
};

// There is no choice of a fresh process here: every row runs in the test's process, against one
// registrar.
struct InterfaceCall {
    const char *name;
    std::function<void(Interfaces &, int)> call; // the int changes every run
};

void PrintTo(const InterfaceCall &c, std::ostream *os) { *os << c.name; }

// The test's closing look-up relies on this component being found.
const GUID kValveExpert = {0x0B7E4A10, 0x3C2D, 0x4F5E, {0x8A, 0x9B, 0xC0, 0xD1, 0xE2, 0xF3, 0x04, 0x01}};
const GUID kValveClass = {0x5B0D3C1E, 0x7A44, 0x4C2B, {0x9E, 0x61, 0x0F, 0x3A, 0x2B, 0x4C, 0x5D, 0x60}};

// Builds a record whose texts belong to the caller, who frees them with vexutilsFreeComponent2.
// The identifier and the name are made from `type` and `run`, so two runs never describe the same
// component.
_vexComponent2 NewRecord(int32_t type, int run) {
    _vexComponent2 r = {};
    r.size = sizeof r;
    r.typeVersion = 3;
    r.type = type;
    // Run 5 gives 0x60000005 in the first field, and the last byte carries the type, which keeps
    // records of different types apart within one run.
    r.id = GUID{0x60000000u + uint32_t(run), 1, 2, {0, 0, 0, 0, 0, 0, 0, uint8_t(type)}};
    const std::string name = "Barrier" + std::to_string(type) + "x" + std::to_string(run);
    // Widening character by character is enough because the name holds only ASCII letters and
    // digits.
    const std::u16string wide(name.begin(), name.end());
    vexDuplicateString2(wide.c_str(), &r.name);
    vexDuplicateString2(u"/c/zo-rt/system/barrier.out", &r.fileName);
    // The prefix goes with a dictionary and the pnp text with a resource expert; an object expert
    // has neither and keeps the zeros set at the start.
    if (type == vexComponentDataDictionary)
        vexDuplicateString2(u"bx", &r.u.dictionary.prefix);
    else if (type == vexComponentResourceExpert)
        vexDuplicateString2(u"pnp", &r.u.resourceExpert.pnp);
    return r;
}

// The record is freed here whatever the registration returned.
void Register(Interfaces &i, int32_t type, int run) {
    _vexComponent2 r = NewRecord(type, run);
    (void)i.registrar->RegisterComponent(&r);
    vexutilsFreeComponent2(&r);
}

// Setters take their value from the run number, so each run stores something other than the run
// before: the configuration path, for one, is "a.vex" on odd runs and "b.vex" on even ones.
const InterfaceCall kInterfaceCalls[] = {
    {"GetConfigurationPath",
     [](Interfaces &i, int) {
         vexchar *path = nullptr;
         (void)i.registrar->GetConfigurationPath(&path);
         vexFree(path);
     }},
    {"SetConfigurationPath",
     [](Interfaces &i, int run) {
         (void)i.registrar->SetConfigurationPath(run % 2 ? u"/c/zo-rt/system/a.vex" : u"/c/zo-rt/system/b.vex");
     }},
    {"GetSchemaVersion",
     [](Interfaces &i, int) {
         uint32_t v = 0;
         (void)i.registrar->GetSchemaVersion(&v);
     }},
    {"SetSchemaVersion", [](Interfaces &i, int run) { (void)i.registrar->SetSchemaVersion(uint32_t(run)); }},
    {"RegisterDictionary", [](Interfaces &i, int run) { Register(i, vexComponentDataDictionary, run); }},
    {"RegisterObjectExpert", [](Interfaces &i, int run) { Register(i, vexComponentObjectExpert, run); }},
    {"RegisterResourceExpert", [](Interfaces &i, int run) { Register(i, vexComponentResourceExpert, run); }},
    {"UnregisterComponent", [](Interfaces &i, int) { (void)i.registrar->UnregisterComponent(kValveExpert); }},
    {"GetComponent",
     [](Interfaces &i, int) {
         _vexComponent2 r = {};
         if (i.registrar->GetComponent(kValveExpert, &r) == S_OK)
             vexutilsFreeComponent2(&r);
     }},
    {"EnumComponents",
     [](Interfaces &i, int) {
         IvexEnumComponent *e = nullptr;
         if (i.registrar->EnumComponents(vexComponentObjectExpert, &e) != S_OK || !e)
             return;
         _vexComponent2 r = {};
         uint32_t fetched = 0;
         // Any result but S_OK ends the loop, be it the end of the list or an injected failure,
         // and both ways lead to the enumerator's release.
         while (e->Next(1, &r, &fetched) == S_OK) {
             vexutilsFreeComponent2(&r);
             // The freed record still holds its old pointers; emptying it gives the next call a
             // clean one to fill.
             r = _vexComponent2();
         }
         e->Release();
     }},
    {"GetStorageServerCacheSize",
     [](Interfaces &i, int) {
         uint32_t bytes = 0;
         (void)i.registrar->GetStorageServerCacheSize(&bytes);
     }},
    {"SetStorageServerCacheSize",
     [](Interfaces &i, int run) { (void)i.registrar->SetStorageServerCacheSize(uint32_t(1000 + run)); }},
    {"ResetDDUpdatedFlags",
     [](Interfaces &i, int run) {
         // Something to reset every time: a dictionary brought by a fragment.
         _vexComponent2 r = NewRecord(vexComponentDataDictionary, 100000);
         // The fixed 100000 gives the same identifier, 0x600186A0 in its first field, on every
         // run, so the sweep keeps using one dictionary instead of adding one each time. The fault
         // may strike in this registration as well as in the reset.
         r.u.dictionary.fragmentRegistered = 23;
         (void)i.registrar->RegisterComponent(&r);
         vexutilsFreeComponent2(&r);
         (void)run;
         (void)i.ex->ResetDDUpdatedFlags();
     }},
    {"GetComponentsForBindingClass",
     [](Interfaces &i, int) {
         uint32_t count = 0;
         GUID *served = nullptr;
         if (i.dynamic->GetComponentsForBindingClass(vexComponentObjectExpert, kValveClass, &count, &served) == S_OK)
             vexFree(served);
     }},
    {"GetPreviousDictionaries",
     [](Interfaces &i, int) {
         uint32_t count = 0;
         vexchar **paths = nullptr;
         if (i.downgrade->GetPreviousDictionaries(nullptr, &count, &paths) == S_OK && paths) {
             // The texts go before the array, which holds the only pointers to them.
             for (uint32_t n = 0; n < count; ++n)
                 vexFree(paths[n]);
             vexFree(paths);
         }
     }},
    {"RemovePreviousDictionaries",
     [](Interfaces &i, int) {
         // Written anew on each run, since a removal that succeeded would leave the next run
         // nothing to remove.
         vextest::WriteFile("/c/zo-rt/system/Last/old.out", "x");
         vextest::WriteFile("/c/zo-rt/system/Last/vex.ver", "[KIV]\r\n");
         (void)i.downgrade->RemovePreviousDictionaries(nullptr);
     }},
};

class InterfaceBarrierTest : public vextest::TargetRootTest, public ::testing::WithParamInterface<InterfaceCall> {
protected:
    void SetUp() override {
        vextest::TargetRootTest::SetUp();
        vextest::InstallExampleTarget();
    }
};

TEST_P(InterfaceBarrierTest, OperationNeverThrows) {
    IvexRegistrar *primary = nullptr;
    // The registrar and its interfaces are obtained before any fault is armed, so a failure here
    // is one of set-up and ends the test.
    ASSERT_EQ(S_OK, vexGetRegistrar(&primary));
    Interfaces i;
    ASSERT_EQ(S_OK, primary->QueryInterface(IID_IvexRegistrar2, reinterpret_cast<void **>(&i.registrar)));
    ASSERT_EQ(S_OK, primary->QueryInterface(IID_IvexPharlapRegistrarEx, reinterpret_cast<void **>(&i.ex)));
    ASSERT_EQ(S_OK, primary->QueryInterface(IID_IvexDynamicRegistrar, reinterpret_cast<void **>(&i.dynamic)));
    ASSERT_EQ(S_OK, primary->QueryInterface(IID_IvexDowngradeRegistrar, reinterpret_cast<void **>(&i.downgrade)));
    // Counts across the whole sweep, over all operations and positions: the first call gets 1 and
    // no number returns.
    int run = 0;
    // The registrar is the same object throughout, so each run also meets whatever state the
    // failed runs before it left behind.
    SweepHere([&] { GetParam().call(i, ++run); });
    // Afterwards, without faults, the registrar still answers.
    _vexComponent2 r = {};
    // The last run cleared its fault, so this look-up works on an undisturbed target layer and
    // shows that the failures did not leave the registrar unusable.
    EXPECT_EQ(S_OK, i.registrar->GetComponent(kValveExpert, &r));
    vexutilsFreeComponent2(&r);
    i.downgrade->Release();
    i.dynamic->Release();
    i.ex->Release();
    i.registrar->Release();
    primary->Release();
}

// These names hold letters only, so they serve as test names unchanged.
INSTANTIATE_TEST_SUITE_P(Registrar, InterfaceBarrierTest, ::testing::ValuesIn(kInterfaceCalls),
                         [](const ::testing::TestParamInfo<InterfaceCall> &info) { return info.param.name; });

} // namespace
