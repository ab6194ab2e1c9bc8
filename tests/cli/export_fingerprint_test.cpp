// The bytes of a set of exports, kept as SHA-256 sums in
// tests/cli/export_fingerprints.txt: any change to what a valid or awkward disk
// exports shows here as a changed sum. Generated disks only; the sums are
// judged by sha256sum.
//
// A deliberate change of the output bytes: rerun with
// TARVEL_UPDATE_FINGERPRINTS=1 and say why in the commit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/export/export_job.h"
#include "engine/jobs/job_control.h"
#include "sample_disk/sample_disk.h"
#include "support/build_paths.h"
#include "support/export_test_util.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;

// Both paths come from the build, so the test does not depend on the folder it is started from.
const std::string kCli = std::string(TARVEL_BINARY_DIR) + "/tarvel-export";
const std::string kSums = std::string(TARVEL_SOURCE_DIR) + "/tests/cli/export_fingerprints.txt";

// Runs a shell command; its stdout and exit status.
std::string shell(const std::string& cmd, int* status) {
    return test::runCommand(cmd, status);
}

// Single quotes make the shell take every other character literally. A quote inside closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Each case runs in its own folder below dir_, and record() appends its lines to lines_. The test
// compares that text as a whole, so the order of the calls is part of what is kept: moving or
// renaming a case changes the sums file too.
class ExportFingerprints : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/tarvel-fp-XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Every file the case wrote into its own folder, with its sum, then the
    // exit status (the manifest, its sums file and the report hold times and
    // paths, so they stay out) and the listing (paths below the test folder made relative).
    void record(const std::string& name, const std::string& folder, int status,
                const std::string& stdoutText = {}) {
        int rc = 0;
        // The cd makes find print paths relative to the folder, which keeps the random temp name
        // out of the text. LC_ALL=C fixes the sort order on every machine. With -r, a case that
        // wrote no files gives no lines, where sha256sum would otherwise sum its empty input.
        std::string sums =
            shell("cd " + shellQuoted(folder) +
                      " && find . -type f ! -name '*.manifest.json' ! -name '*.sha256'"
                      " ! -name '*.report.html'"
                      " | LC_ALL=C sort | xargs -r sha256sum",
                  &rc);
        std::string listing = stdoutText;
        // /tmp/tarvel-fp-Ab12Cd/plain becomes TEST/plain. The loop ends because the replacement
        // never contains dir_.
        for (size_t at; (at = listing.find(dir_)) != std::string::npos;)
            listing.replace(at, dir_.size(), "TEST");
        std::istringstream lines(sums);
        for (std::string line; std::getline(lines, line);)
            lines_ << name << ' ' << line << '\n';
        lines_ << name << " exit " << status << '\n';
        if (!listing.empty()) {
            // printf '%s' passes the listing on without adding a newline or reading escapes in it.
            std::string listingSum =
                shell("printf '%s' " + shellQuoted(listing) + " | sha256sum", &rc);
            // The output of sha256sum already ends in a newline, so none is added here.
            lines_ << name << " stdout " << listingSum;
        }
    }

    // tarvel-export with `args`, writing into a fresh folder named after the case.
    void cli(const std::string& name, const std::string& disk, const std::string& output,
             const std::string& args) {
        const std::string folder = dir_ + "/" + name;
        fs::create_directories(folder);
        int status = 0;
        // A cache below dir_ keeps the user's own cache out of the result, though the cases of one
        // run share it. TZ=UTC fixes how local times are read. `args` goes in unquoted so that the
        // shell splits it, and values with spaces need their own quotes.
        const std::string out =
            shell("XDG_CACHE_HOME=" + shellQuoted(dir_ + "/cache") + " TZ=UTC " + kCli + " " +
                      shellQuoted(dir_ + "/" + disk) + " " + shellQuoted(folder + "/" + output) +
                      " " + args + " 2>/dev/null",
                  &status);
        record(name, folder, status);
        (void)out;
    }

    void list(const std::string& name, const std::string& disk, const std::string& args) {
        const std::string folder = dir_ + "/" + name;
        fs::create_directories(folder);
        int status = 0;
        // The program is not given the folder here, so the case is recorded by its exit status and
        // the sum of its listing.
        const std::string out =
            shell("XDG_CACHE_HOME=" + shellQuoted(dir_ + "/cache") + " TZ=UTC " + kCli + " " +
                      shellQuoted(dir_ + "/" + disk) + " --list " + args + " 2>/dev/null",
                  &status);
        record(name, folder, status, out);
    }

    // The job on its own, with split thresholds small enough to reach parts.
    void engine(const std::string& name, const std::vector<std::string>& recordings,
                OutputKind kind, const ExportLimits& limits, int32_t from, int32_t to) {
        const std::string folder = dir_ + "/" + name;
        fs::create_directories(folder);
        ExportRequest request;
        request.recordings = recordings;
        request.windowStart = from;
        request.windowEnd = to;
        request.channels = ChannelSet::all();
        request.outputName = folder + "/part";
        request.kind = kind;
        JobControl control;
        const ExportResult result = runExport(request, control, nullptr, nullptr, limits);
        // The exit line of these cases holds the numeric value of the outcome, not a process
        // status, so renumbering that enum changes the sums.
        record(name, folder, static_cast<int>(result.outcome));
    }

    std::string dir_;
    std::ostringstream lines_;
};

TEST_F(ExportFingerprints, ExportsKeepTheirBytes) {
    // The same clock as the --from and --to texts below: 3:5:3 is kStart + 3.
    constexpr int32_t kStart = 1110164700;  // 2005/3/7 3:5:0 UTC

    sample::DiskOptions plain;
    plain.seconds = 6;
    plain.gapSeconds = 2;
    // The returned list is kept because engine() takes recordings, while the program is given the
    // disk's folder.
    const auto plainList = sample::makeDisk(dir_ + "/plain", plain);

    sample::DiskOptions awkward;
    awkward.seconds = 8;
    awkward.gapSeconds = 2;
    awkward.partialTail = awkward.outOfOrder = awkward.repeats = true;
    awkward.oddTags = awkward.quality11 = awkward.payloadPastEnd = true;
    awkward.kind1Event = true;
    sample::makeDisk(dir_ + "/awkward", awkward);

    sample::DiskOptions sparse;
    sparse.recordings = {1, 2, 1};
    sparse.seconds = 5;
    sparse.fps = 5;
    // Cleared first, so that only the three set below stay on whatever the default is.
    sparse.channels = {};
    sparse.channels[0] = sparse.channels[2] = sparse.channels[11] = true;
    sparse.audio = false;
    sparse.quality = 10;
    sparse.eventsPerRecording = 5;
    sparse.gapSeconds = 3;
    sample::makeDisk(dir_ + "/sparse", sparse);

    cli("plain-drv", "plain", "all.drv", "");
    cli("plain-avi", "plain", "all.avi", "");
    // The output name has no extension here, so --format names the kind.
    cli("plain-avi-range", "plain", "some",
        "--format avi --channels 1,3,12 "
        "--from '2005/3/7 3:5:3' --to '2005/3/7 3:5:11'");
    cli("plain-drv-range", "plain", "some",
        "--channels 2,16 --from '2005/3/7 3:5:2' "
        "--to '2005/3/7 3:5:4'");
    cli("plain-event-drv", "plain", "ev.drv", "--mode event");
    cli("plain-event1-avi", "plain", "ev1.avi", "--mode event --event 1");
    cli("plain-event0-refused", "plain", "ev0.avi", "--mode event --event 0");
    cli("plain-event4-drv", "plain", "ev4.drv", "--mode event --event 4");
    cli("awkward-drv", "awkward", "a.drv", "");
    cli("awkward-avi", "awkward", "a.avi", "");
    cli("sparse-drv", "sparse", "s.drv", "--mode event");
    cli("sparse-avi", "sparse", "s.avi", "");
    cli("sparse-event-avi", "sparse", "e.avi", "--mode event --event 2");
    list("plain-list", "plain", "");
    list("plain-list-event", "plain", "--mode event");
    list("sparse-list-event", "sparse", "--mode event");

    const std::vector<std::string> sList = {plainList[0], plainList[1]};
    ExportLimits small;
    small.drvPartBytes = 200000;
    small.aviPartBytes = 150000;
    engine("drv-parts", sList, OutputKind::Drv, small, kStart, kStart + 100);
    engine("avi-parts", sList, OutputKind::Avi, small, kStart, kStart + 100);
    // A fresh set of limits, so the byte thresholds are back at their defaults and only the index
    // limit is lowered.
    ExportLimits fewEntries;
    fewEntries.aviIndexEntries = 20;
    engine("avi-index-parts", sList, OutputKind::Avi, fewEntries, kStart + 2, kStart + 12);

    const std::string got = lines_.str();
    // Only the variable's presence counts: an empty value or 0 also rewrites the file.
    if (std::getenv("TARVEL_UPDATE_FINGERPRINTS")) {
        // The temporary stream closes at the end of this statement, so the sums are on disk before
        // the skip returns from the test.
        std::ofstream(kSums) << got;
        GTEST_SKIP() << "wrote " << kSums;
    }
    std::ifstream in(kSums);
    // Stops here, so a missing file is reported as such and not as a difference from empty text.
    ASSERT_TRUE(in) << kSums << " is missing; make it with TARVEL_UPDATE_FINGERPRINTS=1";
    const std::string want{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace tarvel
