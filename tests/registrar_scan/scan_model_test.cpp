// The start-up scan against a small reference model: seeded random
// sequences of fragment installs, rewrites (in the same second and later),
// deletions, take-overs, broken fragments and damaged companions over a
// handful of fragments and components, each followed now and then by a
// start. After every start the enumerated table, the database and the
// start-up's report are compared with the model. A failing sequence is
// shrunk and printed as a reproducer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "registrar_scan/scan_support.h"
#include "source/Common/vexRegistrationNames.h"
#include "source/Pharlap/vexScanReport.h"

namespace {

using namespace scantest;

// Five fragments, six components and at most three components per write make lists overlap often,
// which take-overs and fallbacks need. The two values also size the model's arrays and bound the
// random draws.
constexpr int kFragments = 5;
constexpr int kComponents = 6;

// One spelling serves for the file written, the owner recorded in the database and the lookup in
// the report, so the comparisons in Play depend on all three using this function.
std::string FragmentPath(int f) { return std::string(kSystem) + "f" + std::to_string(f) + ".ver"; }
std::string ComponentName(int c) { return "C" + std::to_string(c); }

// Start and DamageCompanion have no use for the fragment number, but Play indexes the model's
// array with it at every step. It must therefore stay between 0 and kFragments - 1; the default of
// 0 keeps a bare Op valid.
struct Op {
    enum Kind { Write, Delete, Broken, DamageCompanion, Start } kind;
    int fragment = 0;
    std::vector<int> components; // Write: what the fragment lists
    bool sameSecond = false;     // Write: within the second of its last write
};

// Gives one line of the reproducer, for example "write f2 { C0 C4 } same second".
std::string Describe(const Op &op) {
    std::ostringstream out;
    switch (op.kind) {
    case Op::Write:
        out << "write f" << op.fragment << " {";
        for (int c : op.components)
            out << " C" << c;
        out << " }" << (op.sameSecond ? " same second" : "");
        break;
    case Op::Delete: out << "delete f" << op.fragment; break;
    case Op::Broken: out << "break f" << op.fragment; break;
    case Op::DamageCompanion: out << "cut vex.ve5 short"; break;
    case Op::Start: out << "start"; break;
    }
    return out.str();
}

// The reference: which component each existing fragment brings, the last
// one merged wins, a component whose fragment is gone (or no longer lists
// it) falls back to a fragment that still lists it.
struct Model {
    // Mirrors one file on disk. A broken fragment still has exists set until the next StartUp,
    // which tells a file to quarantine from one that is missing. Seconds of 0 mean no write since
    // the file was last created or reset.
    struct Fragment {
        bool exists = false;
        bool broken = false;
        std::vector<int> components;
        int version = 0;
        long long seconds = 0;
        long nanoseconds = 0;
    };
    struct Stamp {
        long long seconds;
        long nanoseconds;
        bool operator==(const Stamp &o) const { return seconds == o.seconds && nanoseconds == o.nanoseconds; }
    };
    Fragment fragments[kFragments];
    // The stamp each fragment had when it was last merged. A deleted fragment keeps its entry
    // until the next StartUp, so one deleted and written again between two starts counts as
    // "merged again", not "merged".
    std::map<int, Stamp> recorded;
    // The fragment that currently supplies each component, or -1 when the database should not list
    // it.
    int owner[kComponents];
    // Left stale when the owner becomes -1, so read it only for a component that has an owner.
    std::string value[kComponents];
    // Set by Play and used up by the next StartUp, which then begins from an empty database.
    bool damaged = false;
    bool databaseExists = false;
    // What the last start reported per fragment.
    std::map<int, std::string> outcome;

    Model() { std::fill(owner, owner + kComponents, -1); }

    bool Present(int f) const { return fragments[f].exists && !fragments[f].broken; }
    bool Lists(int f, int c) const {
        const auto &l = fragments[f].components;
        return std::find(l.begin(), l.end(), c) != l.end();
    }

    // Makes f the owner of everything it lists, whoever held it before, and reports in lost what f
    // owned but no longer lists. If f0 owned C1 and C2 and now lists C2 and C3, it ends with C2
    // and C3, and (C1, f0) goes into lost.
    void Merge(int f, std::vector<std::pair<int, int> > &lost) {
        std::vector<int> before;
        for (int c = 0; c < kComponents; ++c)
            if (owner[c] == f) {
                // Ownership is released before the new list is applied, so a component dropped
                // from the list ends without an owner.
                before.push_back(c);
                owner[c] = -1;
            }
        for (int c : fragments[f].components) {
            owner[c] = f;
            value[c] = "f" + std::to_string(f) + ":" + std::to_string(fragments[f].version);
        }
        recorded[f] = Stamp{fragments[f].seconds, fragments[f].nanoseconds};
        for (int c : before)
            if (!Lists(f, c))
                lost.emplace_back(c, f);
    }

    void StartUp() {
        // A damaged companion costs the whole database: with no stamps and no owners left, each
        // intact fragment is reported as "merged" again.
        if (damaged) {
            recorded.clear();
            std::fill(owner, owner + kComponents, -1);
            damaged = false;
        }
        outcome.clear();
        // Pairs of a component and the fragment that gave it up, collected over all merges before
        // any fallback is chosen.
        std::vector<std::pair<int, int> > lost;
        // Ascending order decides conflicts: when f1 and f3 both list C2 and both are merged here,
        // f3 ends as its owner.
        for (int f = 0; f < kFragments; ++f) {
            if (fragments[f].broken && fragments[f].exists) {
                outcome[f] = "quarantined";
                continue;
            }
            if (!Present(f))
                continue;
            auto r = recorded.find(f);
            // Example: a fragment recorded at 1500000004 s and 0 ns, then rewritten at 123400 ns
            // of that second, is "unchanged" and its old value stays. Recorded at 300005500 ns and
            // rewritten at 300128900 ns, it is merged again.
            const Stamp now{fragments[f].seconds, fragments[f].nanoseconds};
            // A stamp of whole seconds reads as one an older database wrote
            // (stamps without their fraction): equal seconds are unchanged.
            const bool same = r != recorded.end() && (r->second == now || (r->second.nanoseconds == 0 &&
                                                                           r->second.seconds == now.seconds));
            if (same) {
                outcome[f] = "unchanged";
                continue;
            }
            outcome[f] = r == recorded.end() ? "merged" : "merged again";
            Merge(f, lost);
        }
        // Components of deleted or broken fragments are given up only after the merges, so one
        // that another fragment has just taken over is not counted as lost.
        for (int c = 0; c < kComponents; ++c)
            if (owner[c] >= 0 && !Present(owner[c])) {
                lost.emplace_back(c, owner[c]);
                owner[c] = -1;
            }
        // A component dropped by one fragment may have been brought by another in the same pass.
        // It needs no fallback, and keeping it would merge its listers again for nothing.
        lost.erase(std::remove_if(lost.begin(), lost.end(), [&](const std::pair<int, int> &l) { return owner[l.first] >= 0; }),
                   lost.end());
        // The listers are all chosen before any is merged, so a fallback merge does not change who
        // else takes part; among several, the highest number wins.
        std::vector<int> listers;
        for (int f = 0; f < kFragments; ++f) {
            if (!Present(f))
                continue;
            for (const auto &l : lost)
                if (Lists(f, l.first) && l.second != f) {
                    listers.push_back(f);
                    break;
                }
        }
        // A fallback merges the whole fragment, not just the lost component. With f0 {C0 C1}, f1
        // {C1} and f2 {C0}, deleting f2 loses C0; f0 is merged again and takes C0, but also C1
        // from f1.
        for (int f : listers) {
            // What a lister gives up here is discarded, so the model makes one round of fallbacks
            // per start.
            std::vector<std::pair<int, int> > none;
            Merge(f, none);
            // Replaces an earlier "unchanged" or "merged" for the same fragment.
            outcome[f] = "merged again";
        }
        // A quarantined file has left its name, so it becomes a missing one. Forgetting its stamp
        // makes a later file of that name "merged", even with an equal stamp.
        for (int f = 0; f < kFragments; ++f)
            if (fragments[f].broken) {
                fragments[f] = Fragment();
                recorded.erase(f);
            } else if (!fragments[f].exists) {
                recorded.erase(f);
            }
        databaseExists = true;
    }
};

// Plays a sequence on the target root and the model; the first
// disagreement, or "" when there was none.
std::string Play(const std::vector<Op> &ops) {
    // Shrinking plays many sequences on one target root, so files from the previous run must go
    // before the fresh model is used.
    for (const std::string &name : vextest::ListDirectory(vextest::kSystemDir))
        unlink(vextest::HostPath(std::string(kSystem) + name).c_str());
    Model model;
    long long clock = 1500000000;
    for (size_t step = 0; step < ops.size(); ++step) {
        const Op &op = ops[step];
        Model::Fragment &f = model.fragments[op.fragment];
        const std::string path = FragmentPath(op.fragment);
        switch (op.kind) {
        case Op::Write: {
            f.exists = true;
            f.broken = false;
            f.components = op.components;
            ++f.version;
            std::string text = "[KIVComponents]\r\n";
            for (int c : op.components)
                text += ComponentName(c) + "=" + ComponentName(c) + "\r\n";
            // The identifier depends on the component alone, so a take-over keeps it and changes
            // V. The third write of f2 gives "V=f2:3", the same text Merge stores in value.
            for (int c : op.components) {
                char id[64];
                snprintf(id, sizeof id, "0A1B2C3D-1111-2222-3333-0000000000%02d", c);
                text += "[" + ComponentName(c) + "]\r\nIdentifier=" + id + "\r\nFileName=c.out\r\nV=f" +
                        std::to_string(op.fragment) + ":" + std::to_string(f.version) + "\r\n";
            }
            vextest::WriteFile(path, text);
            // A deleted or quarantined fragment has seconds 0 and gets a new second even when the
            // step asks for the same one.
            if (op.sameSecond && f.seconds != 0) {
                f.nanoseconds = (f.nanoseconds + 123400) % 1000000000;
            } else {
                // The clock is shared by all fragments. The first write gets 1500000001 s and
                // 300005500 ns, since the remainder by 7 is 3; the fourth new second, 1500000004,
                // divides by 4 and gets no fraction.
                f.seconds = ++clock;
                // Mostly with a fraction, as file systems stamp files; now
                // and then a whole second.
                f.nanoseconds = (clock % 4 == 0) ? 0 : long(clock % 7) * 100000000L + 5500;
            }
            // Must follow the write, which would itself set the modification time. Fixed stamps
            // let the model predict what the scan sees.
            struct timespec times[2] = {{time_t(f.seconds), f.nanoseconds}, {time_t(f.seconds), f.nanoseconds}};
            utimensat(AT_FDCWD, vextest::HostPath(path).c_str(), times, 0);
            break;
        }
        case Op::Delete:
            unlink(vextest::HostPath(path).c_str());
            f = Model::Fragment();
            break;
        case Op::Broken:
            if (!f.exists)
                break;
            // The explicit length keeps the zero bytes, at which a plain literal would end. No
            // stamp is set, because the model quarantines a broken fragment before it looks at
            // stamps.
            vextest::WriteFile(path, std::string("\xff\xfe[\x00K\x00]\x00", 8));
            f.broken = true;
            break;
        case Op::DamageCompanion:
            // Before the first start there is no companion to damage, so the step does nothing;
            // shrinking can produce such sequences.
            if (!model.databaseExists)
                break;
            vextest::WriteFile(kCompanion, "0123");
            model.damaged = true;
            break;
        case Op::Start: {
            model.StartUp();
            auto *r = new CvexLinuxRegistrar(zo::kel::String(u"/c/zo-rt/system/vex.ver"),
                                             zo::kel::String(u"/c/zo-rt/system"));
            r->AddRef();
            // Holds the first disagreement; the later comparisons are skipped once it has text.
            std::ostringstream problem;
            const vex::ScanReport &report = r->StartUpReport();
            CveIniMgr *db = r->Database();
            char buffer[256];
            for (int c = 0; c < kComponents && db; ++c) {
                const std::string name = ComponentName(c);
                const bool listed = db->KeyExists(vex::kComponentsSection, name.c_str()) == S_OK;
                if (listed != (model.owner[c] >= 0)) {
                    problem << name << (listed ? " is in the database, the model has none" : " is missing");
                    break;
                }
                if (!listed)
                    continue;
                db->GetString(name.c_str(), "V", buffer, sizeof buffer);
                if (model.value[c] != buffer) {
                    problem << name << " holds " << buffer << ", the model " << model.value[c];
                    break;
                }
                // The contents section maps a component to the full path of the fragment that
                // brought it, so this checks the owner apart from the value.
                db->GetString(vex::kContentsSection, name.c_str(), buffer, sizeof buffer);
                if (FragmentPath(model.owner[c]) != buffer) {
                    problem << name << " is recorded for " << buffer << ", the model f" << model.owner[c];
                    break;
                }
            }
            // The enumerated table.
            std::set<std::string> table, expected;
            IvexEnumComponent *e = nullptr;
            if (problem.str().empty() && r->EnumComponents(vexComponentObjectExpert, &e) == S_OK) {
                _vexComponent2 record;
                uint32_t fetched = 0;
                while (fetched = 0, e->Next(1, &record, &fetched) == S_OK) {
                    std::string name;
                    // The name is copied out before the record is freed. Narrowing each character
                    // is enough for names such as "C0".
                    for (const vexchar *p = record.name; p && *p; ++p)
                        name += char(*p);
                    table.insert(name);
                    vexutilsFreeComponent2(&record);
                }
                e->Release();
                for (int c = 0; c < kComponents; ++c)
                    if (model.owner[c] >= 0)
                        expected.insert(ComponentName(c));
                if (table != expected)
                    problem << "the table holds " << table.size() << " components, the model " << expected.size();
            }
            // The report.
            for (int ff = 0; ff < kFragments && problem.str().empty(); ++ff) {
                const vex::FragmentReport *fr = report.Fragment(FragmentPath(ff));
                auto want = model.outcome.find(ff);
                const std::string got = fr ? vex::FragmentOutcomeText(fr->outcome) : "<none>";
                const std::string expect = want == model.outcome.end() ? "<none>" : want->second;
                if (got != expect)
                    problem << "f" << ff << " reported " << got << ", the model " << expect;
            }
            // Comes after the last use of report and db, which were obtained from r.
            static_cast<IvexRegistrar2 *>(r)->Release();
            if (!problem.str().empty())
                return "after step " + std::to_string(step) + ": " + problem.str();
            break;
        }
        }
    }
    return std::string();
}

// Out of 100 draws about 35 are starts, 40 writes, 13 deletions, 7 broken fragments and 5 damaged
// companions.
std::vector<Op> RandomSequence(std::mt19937 &random, int length) {
    std::vector<Op> ops;
    std::uniform_int_distribution<int> pick(0, 99), fragment(0, kFragments - 1), component(0, kComponents - 1),
        count(0, 3);
    for (int i = 0; i < length; ++i) {
        Op op;
        const int p = pick(random);
        op.fragment = fragment(random);
        if (p < 35) {
            op.kind = Op::Start;
        } else if (p < 75) {
            op.kind = Op::Write;
            const int n = count(random);
            // Repeated draws are dropped: 2, 4, 2 gives {C2, C4}. A count of 0 gives a fragment
            // that lists nothing, which makes it give up all it owned.
            for (int k = 0; k < n; ++k) {
                const int c = component(random);
                if (std::find(op.components.begin(), op.components.end(), c) == op.components.end())
                    op.components.push_back(c);
            }
            op.sameSecond = pick(random) < 30;
        } else if (p < 88) {
            op.kind = Op::Delete;
        } else if (p < 95) {
            op.kind = Op::Broken;
        } else {
            op.kind = Op::DamageCompanion;
        }
        ops.push_back(op);
    }
    // Without a closing start, the steps after the last random one would go unchecked.
    Op start;
    start.kind = Op::Start;
    ops.push_back(start);
    return ops;
}

class ScanModelTest : public vextest::TargetRootTest {};

TEST_F(ScanModelTest, RandomSequencesAgreeWithTheReferenceModel) {
    const int kSequences = 45, kLength = 50;
    for (int seed = 1; seed <= kSequences; ++seed) {
        std::mt19937 random(seed);
        std::vector<Op> ops = RandomSequence(random, kLength);
        std::string failure = Play(ops);
        if (failure.empty())
            continue;
        // Shrink: drop one step at a time while the sequence still fails.
        for (bool shrunk = true; shrunk;) {
            // Each successful removal restarts the search from the first step, as it may make an
            // earlier step removable. The loop ends when no single step can be dropped without
            // losing the failure.
            shrunk = false;
            for (size_t i = 0; i < ops.size(); ++i) {
                std::vector<Op> shorter(ops);
                shorter.erase(shorter.begin() + long(i));
                const std::string again = Play(shorter);
                if (!again.empty()) {
                    ops = shorter;
                    // The shorter sequence may fail differently, so the message has to follow it.
                    failure = again;
                    shrunk = true;
                    break;
                }
            }
        }
        std::ostringstream reproducer;
        for (size_t i = 0; i < ops.size(); ++i)
            reproducer << "  " << i << ": " << Describe(ops[i]) << "\n";
        ADD_FAILURE() << "seed " << seed << " " << failure << "\nshrunk sequence:\n" << reproducer.str();
        return;
    }
}

} // namespace
