// The dry run of the scan (CheckFragments) against the scan that follows
// it: over a table of fragments, each checked from outside the system
// directory and then installed, the check changes no file and predicts
// exactly what the scan then reports.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <sstream>

#include "registrar_scan/scan_support.h"
#include "source/Pharlap/vexScanReport.h"

namespace {

using namespace scantest;

// Compares what CheckFragments predicts with what the start-up scan of a registrar reports, by
// turning both reports into text with Outcome and requiring equal strings. In the table test
// valves.ver is merged first, then a candidate is checked from /c/tmp under the path it will have,
// installed there and scanned. The check has to come before the registrar starts, since the start
// itself merges fragments and changes the database. The later tests pass no candidates and check
// the installation as it stands, including a damaged or unusable database.
const char kValvesText[] =
    "[KIVComponents]\r\nValveExpert=ValveExpert\r\nPumpExpert=PumpExpert\r\n"
    "[ValveExpert]\r\nIdentifier={0B7E4A10-3C2D-4F5E-8A9B-C0D1E2F30401}\r\nFileName=valves.out\r\n"
    "[PumpExpert]\r\nIdentifier={0B7E4A10-3C2D-4F5E-8A9B-C0D1E2F30402}\r\nFileName=valves.out\r\n";

// What a report says of one fragment and of the components it touched,
// as comparable text.
std::string Outcome(const vex::ScanReport &report, const std::string &path) {
    std::ostringstream out;
    const vex::FragmentReport *f = report.Fragment(path);
    // Two reports that both lack the fragment would compare equal through this text, so callers
    // that need it to be present also assert that Fragment is not null.
    if (!f)
        return "<not met>";
    out << vex::FragmentOutcomeText(f->outcome) << "|" << vex::SkipReasonText(f->skipped) << "|"
        << vex::MergedAgainReasonText(f->mergedAgain) << "|" << f->quarantinedAs << "|";
    for (const std::string &s : f->refusedSections)
        out << "refused " << s << ";";
    for (const std::string &s : f->builtInConflicts)
        out << "built-in " << s << ";";
    for (const vex::SettingChange &c : f->settingsChanged)
        out << "setting " << c.key << "=" << c.after << ";";
    for (const std::string &c : f->components)
        out << "lists " << c << ";";
    // An event that links two fragments is put into the text of both. Comparing the text of
    // valves.ver therefore also covers a component that moves between it and another fragment.
    for (const vex::ComponentEvent &e : report.components)
        if (e.fragment == path || e.previousFragment == path)
            out << vex::ComponentChangeText(e.change) << " " << e.name << " from " << e.previousFragment << ";";
    for (const vex::TableDrop &d : report.tableDrops)
        if (d.fragment == path)
            out << "dropped " << d.name << " kept " << d.keptName << ";";
    // Only warnings tied to this fragment are included; those of other fragments do not affect the
    // comparison.
    for (const vex::ScanWarning &w : report.warnings)
        if (w.fragment == path)
            out << "warning [" << w.section << "] " << w.text << ";";
    return out.str();
}

class ScanCheckTest : public vextest::TargetRootTest {};

TEST_F(ScanCheckTest, CheckPredictsTheScanAndTouchesNothing) {
    struct Case {
        // Used for both the copy outside and the installed file, so the name itself is under test
        // as well: a=b.ver is skipped because of its case, not merged.
        const char *name;
        // A std::string and not a C string, because binary.ver and utf16.ver contain zero bytes
        // and are built with an explicit length.
        std::string text;
        // A fixed expectation next to the comparison: a check and a scan that agreed on the wrong
        // outcome would still fail.
        const char *expectOutcome; // what the scan must report
    } cases[] = {
        {"new.ver", "[KIVComponents]\r\nNew=New\r\n[New]\r\nIdentifier=0A1B2C3D-1111-2222-3333-444455556666\r\n",
         "merged"},
        {"takeover.ver", "[KIVComponents]\r\nPumpExpert=PumpExpert\r\n[PumpExpert]\r\n"
                         "Identifier={0B7E4A10-3C2D-4F5E-8A9B-C0D1E2F30402}\r\nFileName=other.out\r\n",
         "merged"},
        {"evil.ver", "[KIV]\r\nCacheSize=1\r\n[VERContentsSection]\r\nPumpExpert=\"/c/zo-rt/system/evil.ver\"\r\n"
                     "[Registration]\r\n/c/zo-rt/system/valves.ver=\"1 1\"\r\n",
         "merged"},
        {"dd.ver", "[KIVComponents]\r\nvexdd=vexdd\r\n[vexdd]\r\nSchemaVersion=3\r\n", "merged"},
        {"twins.ver", "[KIVComponents]\r\nT1=T1\r\nT2=T2\r\n[T1]\r\nIdentifier=0A1B2C3D-1111-2222-3333-000000000077\r\n"
                      "[T2]\r\nIdentifier=0A1B2C3D-1111-2222-3333-000000000077\r\n",
         "merged"},
        {"dict.ver", "[KIVComponents]\r\nD=D\r\n[D]\r\nIdentifier=0A1B2C3D-1111-2222-3333-000000000088\r\n"
                     "SchemaVersion=abc\r\n",
         "merged"},
        {"empty.ver", "", "merged"},
        {"binary.ver", std::string("\x00\x01\x02\xff[\x00]\x7f=\x80\r\n\x00", 14), "merged"},
        {"utf16.ver", std::string("\xff\xfe[\x00K\x00]\x00", 8), "quarantined"},
        {"a=b.ver", "[KIVComponents]\r\nAB=AB\r\n", "skipped"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh installation with valves.ver merged.
        for (const std::string &name : vextest::ListDirectory(vextest::kSystemDir))
            unlink(vextest::HostPath(std::string(kSystem) + name).c_str());
        WriteFragment("/c/zo-rt/system/valves.ver", kValvesText, 1500000000);
        // This start merges valves.ver, so the candidate meets a database that already holds
        // ValveExpert and PumpExpert.
        ExpectModuleStarts();

        const std::string outside = std::string("/c/tmp/") + c.name;
        const std::string installed = std::string(kSystem) + c.name;
        WriteFragment(outside, c.text, 1600000000);
        // Taken over the whole target root, so a file left behind outside the system directory
        // would show up too.
        const auto before = vextest::Snapshot("/");
        vex::ScanReport check;
        // The text is read from the first path of the pair but judged and reported under the
        // second, where the file does not exist yet.
        ASSERT_EQ(S_OK, vex::CheckFragments(nullptr, nullptr, {{outside, installed}}, &check));
        EXPECT_TRUE(check.dryRun);
        EXPECT_EQ(before, vextest::Snapshot("/"));

        // Text and time are those of the checked copy, so a difference between the two reports
        // cannot come from the input.
        WriteFragment(installed, c.text, 1600000000);
        Registrar r;
        const vex::ScanReport &did = r->StartUpReport();
        const vex::FragmentReport *f = did.Fragment(installed);
        ASSERT_NE(nullptr, f);
        EXPECT_STREQ(c.expectOutcome, vex::FragmentOutcomeText(f->outcome));
        EXPECT_EQ(Outcome(did, installed), Outcome(check, installed));
        // A candidate can change the result of a fragment it does not touch: takeover.ver declares
        // PumpExpert, which valves.ver lists as well.
        EXPECT_EQ(Outcome(did, "/c/zo-rt/system/valves.ver"), Outcome(check, "/c/zo-rt/system/valves.ver"));
    }
}

// A fragment whose component another fragment took over, checked after
// the taker was deleted: the check says the component comes back, as the
// scan then does.
TEST_F(ScanCheckTest, CheckOfTheInstallationAsItStandsPredictsAGiveBack) {
    WriteFragment("/c/zo-rt/system/valves.ver", kValvesText, 1500000000);
    ExpectModuleStarts();
    WriteFragment("/c/zo-rt/system/taker.ver",
                  "[KIVComponents]\r\nPumpExpert=PumpExpert\r\n[PumpExpert]\r\nIdentifier=x\r\n", 1500000100);
    // A second start lets the scan record the takeover before the file is deleted; without it
    // there would be nothing to give back.
    ExpectModuleStarts();
    unlink(vextest::HostPath("/c/zo-rt/system/taker.ver").c_str());
    vex::ScanReport check;
    ASSERT_EQ(S_OK, vex::CheckFragments(nullptr, nullptr, {}, &check));
    // Started only after the check, because this start carries out the give-back that the check
    // has to predict.
    Registrar r;
    EXPECT_EQ(Outcome(r->StartUpReport(), "/c/zo-rt/system/valves.ver"), Outcome(check, "/c/zo-rt/system/valves.ver"));
    const vex::FragmentReport *f = check.Fragment("/c/zo-rt/system/valves.ver");
    ASSERT_NE(nullptr, f);
    // Equal texts alone would also pass if both sides missed the give-back, so the reason is
    // checked by itself.
    EXPECT_EQ(vex::MergedAgainReason::GivesBack, f->mergedAgain);
}

// The database as the open would find it: a damaged one is predicted to
// be rebuilt; one that is not a regular file fails the check.
TEST_F(ScanCheckTest, CheckJudgesTheDatabaseAsTheOpenWould) {
    WriteFragment("/c/zo-rt/system/valves.ver", kValvesText, 1500000000);
    ExpectModuleStarts();
    vex::ScanReport check;
    ASSERT_EQ(S_OK, vex::CheckFragments(nullptr, nullptr, {}, &check));
    EXPECT_EQ(vex::DatabaseOpening::Verified, check.database.opening);
    EXPECT_EQ(vex::FragmentOutcome::Unchanged, check.Fragment("/c/zo-rt/system/valves.ver")->outcome);

    // The added section changes the text without a new digest, so the check reports a mismatch.
    // The rebuild it predicts merges valves.ver again, which turns Unchanged into Merged.
    vextest::WriteFile(kDatabase, DatabaseText() + "[Hand]\r\n");
    ASSERT_EQ(S_OK, vex::CheckFragments(nullptr, nullptr, {}, &check));
    EXPECT_EQ(vex::DatabaseOpening::DigestMismatch, check.database.opening);
    EXPECT_EQ(vex::FragmentOutcome::Merged, check.Fragment("/c/zo-rt/system/valves.ver")->outcome);

    // mkfifo fails on an existing path, so the database is removed first. A plain open of a FIFO
    // for reading waits for a writer, and there is none here, so a check that tried it would hang.
    unlink(vextest::HostPath(kDatabase).c_str());
    ASSERT_EQ(0, mkfifo(vextest::HostPath(kDatabase).c_str(), 0644));
    EXPECT_EQ(E_FAIL, vex::CheckFragments(nullptr, nullptr, {}, &check));
    // The report is filled in even though the call fails, so a caller can learn the cause from it.
    EXPECT_EQ(vex::DatabaseOpening::NotARegularFile, check.database.opening);
    EXPECT_EQ(E_POINTER, vex::CheckFragments(nullptr, nullptr, {}, nullptr));
}

} // namespace
