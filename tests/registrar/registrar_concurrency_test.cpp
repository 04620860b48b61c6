// Threads against one registrar: racing first requests create one object
// (with and without the module's start, in a child with a deadline);
// readers copying components while writers replace them never read a freed
// string (run under ThreadSanitizer and AddressSanitizer in CI).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "registrar/registrar_support.h"
#include "source/Utilities/vexutils.h"

namespace {

using namespace registrartest;

class RegistrarConcurrencyTest : public vextest::TargetRootTest {};

// The racing first requests of a process: `threads` threads call the
// entry points (every variant) at once, with or without the module's start
// having run first (a program linked with the static library never runs
// it). All get S_OK and the one registrar, which the process then holds
// once for itself plus once per caller.
struct FirstRequestCase {
    int threads;
    bool moduleStarted;
};

class RegistrarFirstRequestConcurrencyTest : public vextest::TargetRootTest,
                                             public ::testing::WithParamInterface<FirstRequestCase> {};

int RaceFirstRequests(int count) {
    std::vector<IvexRegistrar *> got(size_t(count), nullptr);
    std::vector<HRESULT> results(size_t(count), E_FAIL);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            ++ready;
            while (ready.load() < count)
                std::this_thread::yield();
            IvexRegistrar **out = &got[size_t(i)];
            switch (i % 4) {
            case 0:
                results[size_t(i)] = vexGetRegistrar(out);
                break;
            case 1:
                results[size_t(i)] = vexGetRegistrar2(kDatabaseWide, kSystemWide, out);
                break;
            case 2:
                results[size_t(i)] = vexGetNamedRegistrar(nullptr, out);
                break;
            default:
                results[size_t(i)] = vexGetNamedRegistrar2(nullptr, out, nullptr);
                break;
            }
        });
    for (std::thread &t : threads)
        t.join();
    int bad = 0;
    for (int i = 0; i < count; ++i)
        if (results[size_t(i)] != S_OK || !got[size_t(i)] || got[size_t(i)] != got[0])
            ++bad;
    if (bad)
        return 10;
    // The process's own reference, one per caller, and this one.
    if (got[0]->AddRef() != uint32_t(count) + 2)
        return 11;
    for (int i = 0; i <= count; ++i)
        got[0]->Release();
    return 0;
}

TEST_P(RegistrarFirstRequestConcurrencyTest, CreateOneRegistrarWithoutHanging) {
    const FirstRequestCase c = GetParam();
    const int status = vextest::RunWithDeadline(
        [&] {
            if (c.moduleStarted)
                vex::ModuleStart();
            return RaceFirstRequests(c.threads);
        },
        60);
    ASSERT_NE(-1, status) << "the first requests hang";
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
}

INSTANTIATE_TEST_SUITE_P(Threads, RegistrarFirstRequestConcurrencyTest,
                         ::testing::Values(FirstRequestCase{8, false}, FirstRequestCase{8, true},
                                           FirstRequestCase{64, false}, FirstRequestCase{64, true}),
                         [](const ::testing::TestParamInfo<FirstRequestCase> &info) {
                             return std::to_string(info.param.threads) +
                                    (info.param.moduleStarted ? "AfterModuleStart" : "WithoutModuleStart");
                         });

// Components whose strings all carry one generation number: a reader that
// finds two different numbers, or text that is not a number, has read a
// string that was being freed or replaced.
_vexComponent2 Generation(const GUID &id, int generation) {
    const std::string n = std::to_string(generation);
    std::u16string name = u"Dict" + std::u16string(n.begin(), n.end());
    std::u16string file = u"/c/zo-rt/system/d" + std::u16string(n.begin(), n.end()) + u".out";
    return Record(vexComponentDataDictionary, name.c_str(), id, file.c_str(), name.c_str());
}

bool Consistent(const _vexComponent2 &r) {
    const std::string name = Narrow(r.name), file = Narrow(r.fileName), prefix = Narrow(r.u.dictionary.prefix);
    if (name.compare(0, 4, "Dict") != 0 || prefix != name)
        return false;
    return file == "/c/zo-rt/system/d" + name.substr(4) + ".out";
}

TEST_F(RegistrarConcurrencyTest, ReadersNeverSeeAFreedString) {
    CvexPharlapRegistrar *r = MakeRegistrar(false);
    Releaser release{static_cast<IvexRegistrar2 *>(r)};
    const GUID ids[2] = {kIdA, kIdB};
    for (const GUID &id : ids) {
        _vexComponent2 first = Generation(id, 0);
        ASSERT_EQ(S_OK, r->CvexRegistrar::RegisterComponent(&first));
        vexutilsFreeComponent2(&first);
    }
    constexpr int kRounds = 1500;
    std::atomic<bool> done{false};
    std::atomic<int> bad{0}, reads{0}, started{0};
    std::vector<std::thread> threads;
    // Writers replace the components, through the table directly and through
    // registration.
    constexpr int kReaders = 4;
    for (int w = 0; w < 2; ++w)
        threads.emplace_back([&, w] {
            // The replacements start once every reader is reading, so that
            // on a loaded machine the writers cannot finish unobserved.
            while (started.load() < kReaders)
                std::this_thread::yield();
            for (int g = 1; g <= kRounds; ++g) {
                _vexComponent2 next = Generation(ids[g % 2], g * 2 + w);
                if (w == 0) {
                    std::unique_ptr<CvexComponent> c(new CvexComponent);
                    CvexRegistrar::CopyComponentRecord(c.get(), &next);
                    r->AddComponent(std::move(c));
                } else {
                    r->CvexRegistrar::RegisterComponent(&next);
                }
                vexutilsFreeComponent2(&next);
            }
        });
    // Readers copy them out, through both look-ups.
    for (int k = 0; k < kReaders; ++k)
        threads.emplace_back([&, k] {
            bool counted = false;
            while (!done.load()) {
                _vexComponent2 got = {};
                HRESULT hr = k % 2 ? r->GetComponent(ids[k / 2], &got)
                                   : r->CvexRegistrar::GetComponent(ids[k / 2], &got);
                if (hr != S_OK || !Consistent(got))
                    ++bad;
                vexutilsFreeComponent2(&got);
                ++reads;
                if (!counted) {
                    counted = true;
                    ++started;
                }
            }
        });
    threads[0].join();
    threads[1].join();
    done = true;
    for (size_t i = 2; i < threads.size(); ++i)
        threads[i].join();
    EXPECT_EQ(0, bad.load());
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(2u, r->SnapshotIdentifiers().size());
}

TEST_F(RegistrarConcurrencyTest, ExpertRegistrationsUnderReadersNeverExposeAFreedString) {
    CvexLinuxRegistrar *r = MakeLinuxRegistrar();
    Releaser release{static_cast<IvexRegistrar2 *>(r)};
    auto expert = [](int generation) {
        const std::string n = std::to_string(generation);
        std::u16string name = u"Obj" + std::u16string(n.begin(), n.end());
        std::u16string file = u"/c/o" + std::u16string(n.begin(), n.end()) + u".out";
        return Record(vexComponentObjectExpert, name.c_str(), kIdA, file.c_str());
    };
    // In the table as a start would have read it; registrations then
    // change its strings in place.
    _vexComponent2 first = expert(0);
    std::unique_ptr<CvexComponent> stored(new CvexComponent);
    ASSERT_EQ(S_OK, CvexRegistrar::CopyComponentRecord(stored.get(), &first));
    ASSERT_EQ(S_OK, r->AddComponent(std::move(stored)));
    vexutilsFreeComponent2(&first);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread writer([&] {
        for (int g = 1; g <= 60; ++g) {
            _vexComponent2 next = expert(g);
            if (r->RegisterComponent(&next) != S_OK)
                ++bad;
            vexutilsFreeComponent2(&next);
        }
        done = true;
    });
    std::vector<std::thread> readers;
    for (int k = 0; k < 3; ++k)
        readers.emplace_back([&] {
            while (!done.load()) {
                _vexComponent2 got = {};
                if (r->GetComponent(kIdA, &got) != S_OK)
                    ++bad;
                const std::string name = Narrow(got.name), file = Narrow(got.fileName);
                // The table keeps the file name without its directory.
                const std::string expected = "o" + name.substr(name.size() < 3 ? 0 : 3) + ".out";
                if (name.compare(0, 3, "Obj") != 0 || (file != expected && file != "/c/" + expected))
                    ++bad;
                vexutilsFreeComponent2(&got);
            }
        });
    writer.join();
    for (std::thread &t : readers)
        t.join();
    EXPECT_EQ(0, bad.load());
}

} // namespace
