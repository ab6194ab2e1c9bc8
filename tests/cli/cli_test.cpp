// tarvel-export as a user runs it: arguments, messages, exit status, the files
// it writes (the same bytes as the engine's export of the same choice) and
// Ctrl-C.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/catalogue/work_folder.h"
#include "engine/export/export_job.h"
#include "engine/formats/drv_reader.h"
#include "engine/formats/frame_record.h"
#include "engine/formats/iso_time.h"
#include "engine/formats/recording_names.h"
#include "engine/io/file_io.h"
#include "engine/selection/list_table.h"
#include "engine/selection/time_text.h"
#include "sample_disk/sample_disk.h"
#include "support/build_paths.h"
#include "support/subprocess.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;

const std::string kCli = std::string(TARVEL_BINARY_DIR) + "/tarvel-export";

// A shell command line's standard output; its errors go to the test's own.
std::string runText(const std::string& cmd) {
    const test_support::ProcessResult r = test_support::runShell(cmd);
    std::cerr << r.err;
    return r.out;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts tarvel-export with its own stdout and stderr files (and working
// folder, when given); the caller waits.
pid_t spawn(const std::vector<std::string>& args, const std::string& cache, const std::string& out,
            const std::string& err, const std::string& cwd = {},
            const std::vector<int>& ignored = {}, const std::string& tz = "UTC") {
    test_support::ProcessOptions options;
    options.environment = {{"XDG_CACHE_HOME", cache}, {"TZ", tz}};
    options.workingFolder = cwd;
    options.ignoredSignals = ignored;
    return test_support::startProgram(kCli, args, out, err, options);
}

struct CliRun {
    int status = -1;
    std::string out, err;
};

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tarvel-cli-XXXXXX";
        dir_ = mkdtemp(tmpl);
        fs::create_directories(dir_ + "/out");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::vector<std::string> makeDisk(int seconds = 6, int fps = 2) {
        options_.seconds = seconds;
        options_.fps = fps;
        options_.gapSeconds = 2;
        return sample::makeDisk(dir_ + "/disk", options_);
    }

    // Runs the command line; returns its exit status and what it printed.
    // `onStart` runs in the parent while the child runs.
    CliRun run(const std::vector<std::string>& args, std::function<void(pid_t)> onStart = {}) {
        const std::string out = stdout_.empty() ? dir_ + "/stdout" : stdout_;
        const std::string err = dir_ + "/stderr";
        const pid_t pid = spawn(args, dir_ + "/cache", out, err, cwd_, ignored_, tz_);
        if (onStart)
            onStart(pid);
        CliRun r;
        r.status = test_support::waitProgram(pid);
        if (stdout_.empty())
            r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    // The names in `folder` that are temporary names of outputs.
    static std::vector<std::string> temporaries(const std::string& folder) {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(folder)) {
            const std::string n = e.path().filename().string();
            const size_t mark = n.find(kTemporaryMark);
            if (mark != std::string::npos && isTemporaryNameOf(n, n.substr(0, mark)))
                v.push_back(n);
        }
        return v;
    }
    // Stops the child once a file of the output `name` shows in `folder` (under
    // its name or a temporary one), so a signal sent now reaches a job that
    // writes. False when the job had ended by then.
    static bool stopMidFile(pid_t pid, const std::string& folder, const std::string& name) {
        auto started = [&] {
            for (const auto& e : fs::directory_iterator(folder))
                if (e.path().filename().string().starts_with(name))
                    return true;
            return false;
        };
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!started() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        kill(pid, SIGSTOP);
        siginfo_t info{};
        waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT);
        return info.si_code == CLD_STOPPED;
    }

    std::string dir_;
    std::string cwd_;           // the child's working folder, when set
    std::string stdout_;        // where the child's standard output goes, when set (not read back)
    std::vector<int> ignored_;  // signals the child starts with ignored
    std::string tz_ = "UTC";    // the child's TZ
    sample::DiskOptions options_;
};

TEST_F(CliTest, UsageErrorsExitWithTwo) {
    makeDisk();
    const std::string disk = dir_ + "/disk", out = dir_ + "/out/x";
    const std::vector<std::vector<std::string>> cases = {
        {},
        {disk},
        {disk, out, "--format", "webm"},
        {disk, out, "--tz", "Mars/Olympus"},
        {disk, out, "--tz"},
        {disk, "--list", "--tz", "UTC"},
        {disk, out, "--from", "2005/3/7"},
        {disk, out, "--to", "2005/2/30 1:0:0"},
        {disk, out, "--channels", "0,3"},
        {disk, out, "--channels", "17"},
        {disk, out, "--channels", ""},
        {disk, out, "--mode", "normal", "--event", "1"},
        {disk, out, "--event", "99"},
        {disk, out, "--bogus"},
        {disk, "--list", out},
        {disk, out, "extra"},
        {"--verify"},
        {"--verify", out + ".manifest.json", disk},
        {disk, "--list", "--hash-sources"},
        {disk, "--as", "csv"},
        {disk, out, "--as", "json"},
        {disk, "--list", "--as", "xml"},
        {disk, "--list", "--as"},
        {"--verify", out + ".manifest.json", "--as", "csv"},
        {disk, "--list", "--no-space-check"},
        {disk, out, "--still", "2005/3/7"},
        {disk, "--still", "2005/3/7 3:5:3"},
        {disk, out, "--still", "2005/3/7 3:5:3", "--from", "2005/3/7 3:5:0"},
        {disk, out, "--still", "2005/3/7 3:5:3", "--format", "mkv"},
        {disk, "--list", "--still", "2005/3/7 3:5:3"},
    };
    for (const auto& c : cases) {
        CliRun r = run(c);
        std::string joined;
        for (const auto& a : c)
            joined += a + " ";
        EXPECT_EQ(r.status, 2) << joined << r.err;
        EXPECT_NE(r.err.find("Usage: tarvel-export"), std::string::npos) << joined;
        EXPECT_TRUE(fs::is_empty(dir_ + "/out")) << joined;
    }
}

// --list --as csv|json: the same recordings and rows as the display list, as
// data that Python's csv and json modules read back.
TEST_F(CliTest, ListAsCsvAndJsonHoldTheDisplayedRows) {
    makeDisk();
    const std::string disk = dir_ + "/disk";
    CliRun shown = run({disk, "--list", "--mode", "event"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    CliRun csv = run({disk, "--list", "--mode", "event", "--as", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    CliRun json = run({disk, "--list", "--mode", "event", "--as", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    std::ofstream(dir_ + "/list.csv", std::ios::binary) << csv.out;
    std::ofstream(dir_ + "/list.json", std::ios::binary) << json.out;
    // One line per data row, tab-separated as the display list is: type,
    // number, file name, path, start, event.
    std::ofstream(dir_ + "/read.py") << R"PY(
import csv, json, sys
d = sys.argv[1]
with open(d + "/list.csv", newline="") as f:
    for r in csv.DictReader(f, strict=True):
        print("csv", r["type"], r["number"], r["file_name"], r["path"], r["start"], r["end"], r["event"], sep="\t")
with open(d + "/list.json") as f:
    j = json.load(f)
for r in j["recordings"]:
    print("json", "recording", r["number"], r["file_name"], r["path"], r["start"], r["end"], "", sep="\t")
for r in j["events"]:
    print("json", "event", r["number"], r["file_name"], r["path"], r["start"], "", r["event"], sep="\t")
)PY";
    const test_support::ProcessResult python =
        test_support::runProgram("/usr/bin/env", {"python3", dir_ + "/read.py", dir_});
    ASSERT_EQ(python.status, 0) << python.err;
    const std::string& read = python.out;

    // The display list's lines, turned into the data rows they must match.
    auto iso = [](const std::string& shownTime) {
        auto t = parseDateTimeText(shownTime);
        return t ? isoTimeText(*t) : std::string("?");
    };
    std::istringstream lines(shown.out);
    std::string line, section, want;
    std::map<std::string, std::string> pathOf;  // recording file name -> l file
    size_t rows = 0;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream cells(line);
        for (std::string c; std::getline(cells, c, '\t');)
            f.push_back(c);
        if (f[0] == "recordings" || f[0] == "events") {
            section = f[0];
            continue;
        }
        ++rows;
        if (section == "recordings")  // number, path, first, last
            pathOf[fs::path(f[1]).filename().string()] = f[1];
        if (section == "recordings")
            want += "recording\t" + f[0] + "\t" + fs::path(f[1]).filename().string() + "\t" + f[1] +
                    "\t" + iso(f[2]) + "\t" + iso(f[3]) + "\t\n";
        else  // number, file name, start, A / M / V, event, channels
            want += "event\t" + f[0] + "\t" + f[1] + "\t" + pathOf[f[1]] + "\t" + iso(f[2]) +
                    "\t\t" + iso(f[4]) + "\n";
    }
    ASSERT_GT(rows, 2u);
    std::string gotCsv, gotJson;
    std::istringstream back(read);
    while (std::getline(back, line))
        (line.rfind("csv\t", 0) == 0 ? gotCsv : gotJson) += line.substr(line.find('\t') + 1) + "\n";
    EXPECT_EQ(gotCsv, want);
    EXPECT_EQ(gotJson, want);
}

TEST_F(CliTest, ListShowsRecordingsWithSpansAndNumberedEvents) {
    makeDisk();
    CliRun r = run({dir_ + "/disk", "--list", "--mode", "event"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Event mode lists the d and e recordings.
    EXPECT_EQ(r.out.rfind("recordings\t2\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\t" + dir_ + "/disk/d/1110164708.l00\t2005/3/7 3:5:8\t2005/3/7 3:5:13\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("events\t"), std::string::npos);
    EXPECT_NE(r.out.find("\n1\t1110164708.l00\t2005/3/7 3:5:8\t"), std::string::npos) << r.out;
}

// A folder name with a newline or a backslash cannot start a false row of the
// list: control characters show as \xNN, a backslash doubled.
TEST_F(CliTest, ListEscapesControlCharactersInNames) {
    const std::string root = dir_ + "/a\nb\\c";
    sample::DiskOptions o;
    o.recordings = {1, 0, 0};
    o.seconds = 2;
    o.channels.fill(false);
    o.channels[0] = true;
    sample::makeDisk(root, o);
    CliRun r = run({root, "--list"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\t" + dir_ + "/a\\x0ab\\\\c/s/"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("a\nb"), std::string::npos) << r.out;
}

// The CLI's export of the whole normal-mode span equals the engine's export of
// the s and e recordings over their first to last frame.
TEST_F(CliTest, ExportsTheUpdateSpanByteForByte) {
    auto list = makeDisk();
    std::vector<std::string> normal;
    for (const auto& l : list)
        if (l.find("/disk/d/") == std::string::npos)
            normal.push_back(l);
    for (bool avi : {false, true}) {
        SCOPED_TRACE(avi);
        const std::string name = dir_ + "/out/cli" + (avi ? ".avi" : "");
        CliRun r = run({dir_ + "/disk", name, "--channels", "2,5,16"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("Finish!!"), std::string::npos);

        ExportRequest req;
        req.recordings = normal;
        req.windowStart = *firstFrameTime(normal.front());
        req.windowEnd = *lastFrameTime(normal.back());
        for (int c : {2, 5, 16})
            req.channels.setChannel(c);
        req.outputName = dir_ + "/out/engine" + (avi ? ".avi" : "");
        req.kind = avi ? OutputKind::Avi : OutputKind::Drv;
        JobControl control;
        ExportResult want = runExport(req, control);
        ASSERT_EQ(want.outcome, ExportOutcome::Done);
        std::string listed;
        for (size_t k = 0; k < want.files.size(); ++k) {
            std::string cliFile = want.files[k];
            cliFile.replace(cliFile.find("/engine"), 7, "/cli");
            listed += cliFile + "\n";
            EXPECT_EQ(slurp(cliFile), slurp(want.files[k])) << cliFile;
        }
        EXPECT_EQ(r.out, listed);
    }
}

TEST_F(CliTest, RangeEventAndFailures) {
    makeDisk();
    const std::string disk = dir_ + "/disk";
    {  // a range without records
        CliRun r = run(
            {disk, dir_ + "/out/none.drv", "--from", "2006/1/1 0:0:0", "--to", "2006/1/1 1:0:0"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Get nothing from your selection!!"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_empty(dir_ + "/out"));
    }
    {  // an output folder that does not exist
        CliRun r = run({disk, dir_ + "/nowhere/x.avi"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Open output file error!"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("drv"), std::string::npos) << r.err;
    }
    {  // not a recorder disk
        CliRun r = run({dir_ + "/out", dir_ + "/out/x"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Please choose a correct drive!"), std::string::npos) << r.err;
    }
    {  // an event row: its channels only, inside its recording's span
        CliRun list = run({disk + "/d", "--list"});
        ASSERT_EQ(list.status, 0);
        CliRun r = run({disk + "/d", dir_ + "/out/ev.avi", "--event", "1"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The row's Channel cell names the files written.
        size_t row = list.out.find("\n1\t", list.out.find("events\t"));
        ASSERT_NE(row, std::string::npos);
        std::string line = list.out.substr(row + 1, list.out.find('\n', row + 1) - row - 1);
        std::string cell = line.substr(line.rfind('\t') + 1);
        std::string want;
        for (size_t at = 0; at + 1 < cell.size(); ++at) {
            if (std::isdigit(static_cast<unsigned char>(cell[at])) &&
                std::isdigit(static_cast<unsigned char>(cell[at + 1]))) {
                want += dir_ + "/out/ev_" + cell.substr(at, 2) + ".avi\n";
                ++at;
            }
        }
        EXPECT_FALSE(want.empty()) << line;
        EXPECT_EQ(r.out, want) << line;
    }
}

// Ctrl-C ends the job the way Cancel does: the files are complete.
TEST_F(CliTest, InterruptCancelsCleanly) {
    makeDisk(30, 4);
    const std::string out = dir_ + "/out/int.drv";
    CliRun r = run({dir_ + "/disk", out}, [&](pid_t pid) {
        stopMidFile(pid, dir_ + "/out", "int");
        kill(pid, SIGINT);
        kill(pid, SIGCONT);
    });
    if (r.status == 0)
        GTEST_SKIP() << "the export ended before the interrupt arrived";
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Cancelled"), std::string::npos) << r.err;
    DrvReader reader;
    ASSERT_TRUE(reader.open(out)) << reader.error();
    DrvBlock block;
    int blocks = 0;
    while (reader.next(block))
        ++blocks;
    EXPECT_TRUE(reader.atEnd()) << reader.error();
    EXPECT_EQ(r.out, blocks > 0 ? out + "\n" : "");
    EXPECT_TRUE(temporaries(dir_ + "/out").empty());
}

// A closed terminal (SIGHUP) and a polite kill (SIGTERM) cancel as Ctrl-C
// does: the file is complete and has its name, nothing is left half written.
TEST_F(CliTest, HangUpAndTerminateCancelCleanly) {
    makeDisk(30, 4);
    for (int sig : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(sig);
        const std::string out = dir_ + "/out/sig" + std::to_string(sig) + ".drv";
        bool midFile = false;
        CliRun r = run({dir_ + "/disk", out}, [&](pid_t pid) {
            midFile = stopMidFile(pid, dir_ + "/out", "sig" + std::to_string(sig));
            kill(pid, sig);
            kill(pid, SIGCONT);
        });
        if (!midFile)
            GTEST_SKIP() << "the export ended before the signal arrived";
        // Stopped after its last record (while it synced, renamed or wrote its
        // manifest), the export is whole and ends as done.
        if (r.status == 0)
            GTEST_SKIP() << "every record was written when the signal arrived";
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("Cancelled"), std::string::npos) << r.err;
        ASSERT_TRUE(fs::exists(out));
        DrvReader reader;
        ASSERT_TRUE(reader.open(out)) << reader.error();
        DrvBlock block;
        while (reader.next(block)) {
        }
        EXPECT_TRUE(reader.atEnd()) << reader.error();
        EXPECT_TRUE(temporaries(dir_ + "/out").empty());
    }
}

// A kill that cannot be caught leaves no file under an output's name that is
// not complete: the one being written stays under its temporary name, which
// a later run names among the files of the save name.
TEST_F(CliTest, AKillLeavesNothingHalfWrittenUnderAName) {
    makeDisk(30, 4);
    for (const std::string name : {"killd.drv", "killa.avi"}) {
        SCOPED_TRACE(name);
        const std::string out = dir_ + "/out/" + name;
        bool midFile = false;
        CliRun r = run({dir_ + "/disk", out}, [&](pid_t pid) {
            midFile = stopMidFile(pid, dir_ + "/out", name.substr(0, 5));
            kill(pid, SIGKILL);
        });
        if (!midFile)
            GTEST_SKIP() << "the export ended before the kill";
        EXPECT_EQ(r.status, 128 + SIGKILL);
        const auto left = temporaries(dir_ + "/out");
        for (const auto& e : fs::directory_iterator(dir_ + "/out")) {
            const std::string f = e.path().string();
            if (f.find(kTemporaryMark) != std::string::npos || f.ends_with(".manifest.json") ||
                f.ends_with(".sha256"))
                continue;
            SCOPED_TRACE(f);
            if (f.ends_with(".drv")) {
                DrvReader reader;
                ASSERT_TRUE(reader.open(f)) << reader.error();
                DrvBlock block;
                while (reader.next(block)) {
                }
                EXPECT_TRUE(reader.atEnd()) << reader.error();
            } else {
                EXPECT_GE(fs::file_size(f), 424u);  // header and index: closed
            }
        }
        // The next run of the name refuses and names the leftover; with
        // --overwrite it clears it.
        CliRun again = run({dir_ + "/disk", out});
        EXPECT_EQ(again.status, 1);
        if (!left.empty()) {
            EXPECT_NE(again.err.find(left.front()), std::string::npos) << again.err;
        }
        CliRun over = run({dir_ + "/disk", out, "--overwrite"});
        EXPECT_EQ(over.status, 0) << over.err;
        EXPECT_TRUE(temporaries(dir_ + "/out").empty());
    }
}

// Everything the arguments alone can tell is told before the source is
// catalogued (the work folder is not even created).
TEST_F(CliTest, ArgumentsAreJudgedBeforeTheSource) {
    makeDisk();
    const std::string disk = dir_ + "/disk", out = dir_ + "/out/x";
    std::string deep = dir_ + "/out";
    while (deep.size() < 4100)
        deep += "/" + std::string(99, 'd');
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    for (const Case& c : {
             Case{{disk, out, "--from", "2005/13/1 0:0:0"}, "--from is not a date"},
             Case{{disk, out, "--to", "yesterday"}, "--to is not a date"},
             Case{{disk, out, "--from", "2005/3/7 3:5:9", "--to", "2005/3/7 3:5:8"},
                  "--from is after --to"},
             Case{{disk, dir_ + "/out/" + std::string(240, 'n') + ".avi"}, "too long"},
             Case{{disk, deep}, "too long"},
             Case{{disk, "--list", "--overwrite"}, "--list takes only --mode"},
         }) {
        SCOPED_TRACE(c.args.back());
        CliRun r = run(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir_ + "/cache")) << "the source was catalogued first";
        EXPECT_TRUE(fs::is_empty(dir_ + "/out"));
    }
    // An equal --from and --to is one second, not an error.
    CliRun one = run({disk, out, "--from", "2005/3/7 3:5:9", "--to", "2005/3/7 3:5:9"});
    EXPECT_NE(one.status, 2) << one.err;
}

// "--" ends the options: an output whose name begins with "-".
TEST_F(CliTest, DoubleDashEndsTheOptions) {
    makeDisk();
    cwd_ = dir_ + "/out";
    CliRun r = run({dir_ + "/disk", "--", "-cam.drv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir_ + "/out/-cam.drv"));
    EXPECT_EQ(r.out, "-cam.drv\n");
}

// A list that cannot be written is a failure, not a success.
TEST_F(CliTest, StandardOutputThatFailsIsAnError) {
    makeDisk();
    stdout_ = "/dev/full";
    CliRun r = run({dir_ + "/disk", "--list"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
}

// An earlier export of the name is never written over in silence; with
// --overwrite it goes, its stale parts with it.
TEST_F(CliTest, ExistingOutputsNeedOverwrite) {
    makeDisk();
    const std::string disk = dir_ + "/disk", out = dir_ + "/out/again.drv";
    ASSERT_EQ(run({disk, out}).status, 0);
    const std::string stale = dir_ + "/out/again(2).drv";
    std::ofstream(stale) << "stale";
    const std::string before = slurp(out);
    CliRun refused = run({disk, out, "--channels", "1"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(out + "\n" + stale), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--overwrite"), std::string::npos) << refused.err;
    EXPECT_EQ(slurp(out), before);
    EXPECT_TRUE(fs::exists(stale));
    CliRun over = run({disk, out, "--channels", "1", "--overwrite"});
    EXPECT_EQ(over.status, 0) << over.err;
    EXPECT_EQ(over.out, out + "\n");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_NE(slurp(out), before);
}

// The recorder disk is never written: not through a link at the output's
// name, not in a folder of the disk.
TEST_F(CliTest, TheSourceDiskIsNeverAnOutput) {
    auto list = makeDisk();
    const std::string disk = dir_ + "/disk";
    const std::string iPath = withKind(list.front(), 'i');
    const std::string iBefore = slurp(iPath);
    const std::string evil = dir_ + "/out/evil.drv";
    ASSERT_EQ(symlink(iPath.c_str(), evil.c_str()), 0);
    for (bool overwrite : {false, true}) {
        std::vector<std::string> args{disk, evil};
        if (overwrite)
            args.push_back("--overwrite");
        CliRun r = run(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("is the source file " + iPath), std::string::npos) << r.err;
    }
    fs::remove(evil);
    ASSERT_EQ(link(iPath.c_str(), evil.c_str()), 0);
    CliRun hard = run({disk, evil, "--overwrite"});
    EXPECT_EQ(hard.status, 1) << hard.err;
    EXPECT_EQ(slurp(iPath), iBefore);
    CliRun inside = run({disk, disk + "/s/x.drv"});
    EXPECT_EQ(inside.status, 1) << inside.err;
    EXPECT_NE(inside.err.find("is on the source disk"), std::string::npos) << inside.err;
    EXPECT_FALSE(fs::exists(disk + "/s/x.drv"));
}

// An export that writes no picture exits 1 and says why, with its counts, and
// the earlier export of the name stays as it was, --overwrite or not.
TEST_F(CliTest, NothingWrittenSaysWhyAndKeepsTheEarlierExport) {
    makeDisk();
    const std::string disk = dir_ + "/disk", out = dir_ + "/out/o.mkv";
    ASSERT_EQ(run({disk, out, "--channels", "1"}).status, 0);
    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator(dir_ + "/out"))
        before[e.path().string()] = slurp(e.path());
    ASSERT_EQ(before.size(), 4u);  // the file, its manifest, sums and report

    sample::DiskOptions only2;
    only2.recordings = {1, 0, 0};
    only2.seconds = 4;
    only2.channels.fill(false);
    only2.channels[1] = true;
    sample::makeDisk(dir_ + "/c2only", only2);
    sample::DiskOptions level11 = only2;
    level11.quality = 11;
    sample::makeDisk(dir_ + "/level11", level11);
    struct Case {
        std::string source;
        std::vector<std::string> extra;
        std::string why;
    };
    for (const Case& c :
         {Case{dir_ + "/c2only",
               {"--channels", "1"},
               "of the chosen channels lies in the time range"},
          Case{dir_ + "/level11",
               {"--channels", "2"},
               "8 frame(s) of the chosen channels could not be used (8 with a length or "
               "quality level no picture can have)"}}) {
        for (bool overwrite : {true, false}) {
            SCOPED_TRACE(c.source + (overwrite ? " --overwrite" : ""));
            std::vector<std::string> args{c.source, overwrite ? out : dir_ + "/out/new.mkv"};
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            if (overwrite)
                args.push_back("--overwrite");
            CliRun r = run(args);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find("Get nothing from your selection!!"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("Finish!!"), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
            std::map<std::string, std::string> now;
            for (const auto& e : fs::directory_iterator(dir_ + "/out"))
                now[e.path().string()] = slurp(e.path());
            EXPECT_EQ(now, before);
        }
    }
}

// ------------------------------------------------- damaged disks, shared work folders

int waitStatus(pid_t pid) {
    return test_support::waitProgram(pid);
}

std::string xOf(const std::string& l) {
    std::string x = l;
    x[x.size() - 3] = 'x';
    return x;
}

// A recording whose x file cannot be used is named on stderr, and neither the
// list nor the export ends with 0; the rest still gets out.
TEST_F(CliTest, RecordingsLeftOutAreNamedAndTheExitIsThree) {
    auto list = makeDisk();
    const std::string disk = dir_ + "/disk";
    CliRun clean = run({disk, "--list"});
    ASSERT_EQ(clean.status, 0) << clean.err;
    // The second s recording: its x emptied; the e one: its x a link to /dev/zero.
    std::string emptyX, zeroX;
    for (const auto& l : list) {
        if (l.find("/disk/s/") != std::string::npos && l != list.front() && emptyX.empty())
            emptyX = xOf(l);
        if (l.find("/disk/e/") != std::string::npos)
            zeroX = xOf(l);
    }
    ASSERT_FALSE(emptyX.empty());
    std::ofstream(emptyX, std::ios::trunc).close();
    fs::remove(zeroX);
    fs::create_symlink("/dev/zero", zeroX);

    CliRun r = run({disk, "--list"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("2 recording(s) were left out of the list!"), std::string::npos) << r.err;
    for (const auto& x : {emptyX, zeroX}) {
        std::string l = x;
        l[l.size() - 3] = 'l';
        EXPECT_NE(r.err.find(l + ": "), std::string::npos) << r.err;
    }
    EXPECT_NE(r.out.find("recordings\t1\n"), std::string::npos) << r.out;
    EXPECT_LT(r.out.size(), clean.out.size());

    r = run({disk, dir_ + "/out/left.drv"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("Finish!!"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2 recording(s) were left out of the list!"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(dir_ + "/out/left.drv"));
    // The manifest says as much: not complete, and which recordings.
    const std::string manifest = slurp(dir_ + "/out/left.drv.manifest.json");
    EXPECT_NE(manifest.find("\"complete\": false"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("\"outcome\": \"done-with-warnings\""), std::string::npos);
    EXPECT_NE(manifest.find("2 recording(s) were left out of the list!"), std::string::npos);
}

// A recording found in part (here: the middle one's i file gone) is named by
// every form of --list, by the manifest and by the report, and every export
// ends with 3; a disk whose only recording is such says why nothing is listed.
TEST_F(CliTest, ARecordingFoundInPartIsNamedEverywhereAndTheExitIsThree) {
    options_.recordings = {3, 0, 0};
    options_.channels = {};
    options_.channels[0] = true;
    const auto list = makeDisk(5);
    ASSERT_EQ(list.size(), 3u);
    const std::string disk = dir_ + "/disk";
    const std::string middle = list[1];
    fs::remove(withKind(middle, 'i'));

    CliRun r = run({disk, "--list"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.out.find("recordings\t2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("left out\t1\n1\t" + middle + "\ti-file-missing\tthe i file is missing\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find(middle + ": the i file is missing"), std::string::npos) << r.err;

    r = run({disk, "--list", "--as", "csv"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.out.find("\r\nleft_out,1," + std::string(fileNameOf(middle)) + "," + middle + ","),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(",i-file-missing,the i file is missing\r\n"), std::string::npos) << r.out;
    r = run({disk, "--list", "--as", "json"});
    EXPECT_EQ(r.status, 3) << r.err;
    const auto listed = nlohmann::json::parse(r.out);
    EXPECT_EQ(listed["recordings"].size(), 2u);
    ASSERT_EQ(listed["left_out"].size(), 1u) << r.out;
    EXPECT_EQ(listed["left_out"][0]["path"], middle);
    EXPECT_EQ(listed["left_out"][0]["reason"], "i-file-missing");
    EXPECT_EQ(listed["left_out"][0]["data_bytes"], nullptr);

    for (const char* kind : {"drv", "avi"}) {
        SCOPED_TRACE(kind);
        const std::string out = dir_ + "/out/part." + kind;
        r = run({disk, out});
        EXPECT_EQ(r.status, 3) << r.err;
        const auto m = nlohmann::json::parse(slurp(out + ".manifest.json"));
        EXPECT_EQ(m["complete"], false);
        EXPECT_EQ(m["outcome"], "done-with-warnings");
        EXPECT_EQ(m["leftOut"]["listIncomplete"], true);
        const auto& notListed = m["leftOut"]["recordingsNotListed"];
        EXPECT_NE(std::find(notListed.begin(), notListed.end(), middle + ": the i file is missing"),
                  notListed.end())
            << notListed.dump();
        EXPECT_NE(slurp(out + ".report.html").find(middle + ": the i file is missing"),
                  std::string::npos);
    }

    // The only recording without its i file: nothing to list, and why.
    for (const std::string& l : {list[0], list[2]})
        for (char k : {'l', 'i', 'x'})
            fs::remove(withKind(l, k));
    r = run({disk, "--list"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Get nothing from your selection!! Not listed: " + middle +
                         ": the i file is missing\n"),
              std::string::npos)
        << r.err;
}

// Each export leaves a manifest and sums beside its files that sha256sum and
// --verify accept; --verify then tells a changed and a removed file apart
// and exits 1. The timing report's short form names the gaps and repeats of
// a disk made to have them.
TEST_F(CliTest, ManifestSumsVerifyAndTimingReport) {
    options_.repeats = true;
    options_.outOfOrder = true;
    makeDisk();
    const std::string disk = dir_ + "/disk";
    for (const std::string name : {"m.drv", "m.avi", "m.mkv"}) {
        SCOPED_TRACE(name);
        const std::string stem = dir_ + "/out/" + name;
        CliRun r = run({disk, dir_ + "/out/" + name, "--channels", "1,2", "--hash-sources"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("Manifest: " + stem + ".manifest.json"), std::string::npos) << r.err;
        // The recordings follow one another with gaps between them; the
        // oldest holds a repeated second and one picture out of order.
        EXPECT_NE(r.err.find("Channel 1: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("gap(s) over 2 s: 2005/3/7 3:5:5 - "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" repeated, 1 going back in time"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(" 0 repeated"), std::string::npos) << r.err;
        test_support::ProcessOptions inOut;
        inOut.workingFolder = dir_ + "/out";
        const test_support::ProcessResult sums =
            test_support::runProgram("/usr/bin/sha256sum", {"-c", name + ".sha256"}, inOut);
        EXPECT_EQ(sums.status, 0) << sums.out << sums.err;
        std::string check;
        std::vector<std::string> files;
        for (std::istringstream lines(r.out); std::getline(lines, check);)
            files.push_back(fs::path(check).filename().string());
        ASSERT_EQ(files.size(), name.ends_with(".drv") ? 1u : 2u);

        CliRun v = run({"--verify", stem + ".manifest.json"});
        EXPECT_EQ(v.status, 0) << v.err;
        std::string want;
        for (const auto& f : files)
            want += "OK\t" + f + "\n";
        EXPECT_EQ(v.out, want + "OK\t" + name + ".report.html\n");

        {
            std::fstream io(dir_ + "/out/" + files[0],
                            std::ios::in | std::ios::out | std::ios::binary);
            io.seekg(100);
            const char c = static_cast<char>(io.get());
            io.seekp(100);
            io.put(static_cast<char>(c ^ 1));
        }
        if (files.size() > 1)
            fs::remove(dir_ + "/out/" + files[1]);
        v = run({"--verify", stem + ".manifest.json"});
        EXPECT_EQ(v.status, 1);
        EXPECT_NE(v.out.find("CHANGED\t" + files[0] + "\n"), std::string::npos) << v.out;
        if (files.size() > 1) {
            EXPECT_NE(v.out.find("MISSING\t" + files[1] + "\n"), std::string::npos) << v.out;
        }
    }
    std::ofstream(dir_ + "/out/bad.manifest.json") << "{ not json";
    CliRun bad = run({"--verify", dir_ + "/out/bad.manifest.json"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("is not a manifest"), std::string::npos) << bad.err;
    CliRun none = run({"--verify", dir_ + "/out/none.manifest.json"});
    EXPECT_EQ(none.status, 1);
}

// A signal ignored when the program starts (nohup, a shell's background job)
// stays ignored: the hang-up at logout does not cancel the export.
TEST_F(CliTest, ASignalIgnoredAtStartStaysIgnored) {
    makeDisk(30, 4);
    const std::string out = dir_ + "/out/nohup.drv";
    ignored_ = {SIGHUP};
    bool midFile = false;
    CliRun r = run({dir_ + "/disk", out}, [&](pid_t pid) {
        midFile = stopMidFile(pid, dir_ + "/out", "nohup");
        kill(pid, SIGHUP);
        kill(pid, SIGCONT);
    });
    if (!midFile)
        GTEST_SKIP() << "the export ended before the signal arrived";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Cancelled"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, out + "\n");
}

// --verify reads only the regular files a manifest lists: a FIFO or a link
// under a listed name is NOT A FILE and nothing blocks, nor does a FIFO given
// as the manifest. It says what the manifest records (how the export ended,
// how many files) and passes only a done export whose files all match.
TEST_F(CliTest, VerifyReadsOnlyFilesAndSaysWhatTheManifestRecords) {
    makeDisk();
    const std::string disk = dir_ + "/disk";
    const std::string stem = dir_ + "/out/v.avi";
    CliRun r = run({disk, stem, "--channels", "1,2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string manifest = stem + ".manifest.json";
    CliRun v = run({"--verify", manifest});
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_NE(v.err.find("ended done, with 2 file(s)"), std::string::npos) << v.err;

    // Edited to another outcome, or to list nothing, it proves nothing.
    const std::string text = slurp(manifest);
    const std::string done = "\"outcome\": \"done\"";
    ASSERT_NE(text.find(done), std::string::npos);
    for (const std::string outcome : {"cancelled", "failed"}) {
        std::string edited = text;
        edited.replace(edited.find(done), done.size(), "\"outcome\": \"" + outcome + "\"");
        std::ofstream(dir_ + "/out/e.manifest.json") << edited;
        v = run({"--verify", dir_ + "/out/e.manifest.json"});
        EXPECT_EQ(v.status, 1) << outcome;
        EXPECT_EQ(v.out.find("OK\tv_01.avi"), 0u) << v.out;
        EXPECT_NE(v.err.find("ended " + outcome + ", with 2 file(s)"), std::string::npos) << v.err;
    }
    std::ofstream(dir_ + "/out/e.manifest.json")
        << "{\"format\": \"tarvel-export-manifest\", \"version\": 1, \"outcome\": \"failed\", "
           "\"files\": []}";
    v = run({"--verify", dir_ + "/out/e.manifest.json"});
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.out, "");
    EXPECT_NE(v.err.find("ended failed, with 0 file(s)"), std::string::npos) << v.err;
    EXPECT_NE(v.err.find("proves nothing"), std::string::npos) << v.err;

    // Not files any more: a FIFO and a link to a device.
    fs::remove(dir_ + "/out/v_01.avi");
    fs::remove(dir_ + "/out/v_02.avi");
    ASSERT_EQ(mkfifo((dir_ + "/out/v_01.avi").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir_ + "/out/v_02.avi");
    v = run({"--verify", manifest});
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.out, "NOT A FILE\tv_01.avi\nNOT A FILE\tv_02.avi\nOK\tv.avi.report.html\n");
    const std::string fifo = dir_ + "/out/fifo.manifest.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    v = run({"--verify", fifo});
    EXPECT_EQ(v.status, 1);
    EXPECT_NE(v.err.find("not a regular file"), std::string::npos) << v.err;
}

// The report the manifest names is verified as every file is, for every kind:
// a byte added, the report removed or a FIFO in its place fails the check.
TEST_F(CliTest, VerifyJudgesTheReportOfEveryKind) {
    makeDisk();
    const std::string disk = dir_ + "/disk";
    const std::vector<std::vector<std::string>> exports = {
        {disk, dir_ + "/out/k.drv", "--channels", "1"},
        {disk, dir_ + "/out/k.avi", "--channels", "1"},
        {disk, dir_ + "/out/k.mkv", "--channels", "1"},
        {disk, dir_ + "/out/k.mp4", "--channels", "1"},
        {disk, "--still", "2005/3/7 3:5:3", dir_ + "/out/k.jpg", "--channels", "1"}};
    for (const auto& args : exports) {
        const std::string name = fs::path(args[args.size() - 3]).filename().string();
        SCOPED_TRACE(name);
        CliRun r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string manifest = dir_ + "/out/" + name + ".manifest.json";
        const std::string report = name + ".report.html";
        CliRun v = run({"--verify", manifest});
        EXPECT_EQ(v.status, 0) << v.err;
        EXPECT_TRUE(v.out.ends_with("OK\t" + report + "\n")) << v.out;
        EXPECT_NE(v.err.find(" file(s) and its report."), std::string::npos) << v.err;

        const std::string reportPath = dir_ + "/out/" + report;
        const std::string kept = slurp(reportPath);
        std::ofstream(reportPath, std::ios::app | std::ios::binary) << ' ';
        v = run({"--verify", manifest});
        EXPECT_EQ(v.status, 1);
        EXPECT_NE(v.out.find("CHANGED\t" + report + "\n"), std::string::npos) << v.out;
        fs::remove(reportPath);
        v = run({"--verify", manifest});
        EXPECT_EQ(v.status, 1);
        EXPECT_NE(v.out.find("MISSING\t" + report + "\n"), std::string::npos) << v.out;
        ASSERT_EQ(mkfifo(reportPath.c_str(), 0600), 0);
        v = run({"--verify", manifest});
        EXPECT_EQ(v.status, 1);
        EXPECT_NE(v.out.find("NOT A FILE\t" + report + "\n"), std::string::npos) << v.out;
        fs::remove(reportPath);
        std::ofstream(reportPath, std::ios::binary) << kept;
        EXPECT_EQ(run({"--verify", manifest}).status, 0);
    }
}

// A byte that is not UTF-8, in a case field, the output name or the source
// path, ends no job: the record is written whole, the manifest is JSON (the
// bytes kept, escaped and marked), the report shows the same escaped text,
// and verify and sha256sum find every file, the report included.
TEST_F(CliTest, TextThatIsNotUtf8IsKeptEscapedInAWholeRecord) {
    makeDisk();
    const std::string bad =
        "M\xfc"
        "ller\\";  // a Latin-1 byte and a backslash
    const std::string shown = "M\\xfcller\\\\";
    fs::rename(dir_ + "/disk", dir_ + "/d" + bad);
    const std::string disk = dir_ + "/d" + bad;
    struct Case {
        std::string what;
        std::vector<std::string> args;
        std::string name;        // the output name's file name
        std::string key, field;  // where the manifest holds the text
    };
    const std::vector<Case> cases = {
        {"examiner", {"--examiner", bad}, "e.mkv", "case", "examiner"},
        {"case", {"--case", bad}, "c.mkv", "case", "case"},
        {"exhibit", {"--exhibit", bad}, "x.mkv", "case", "exhibit"},
        {"note", {"--note", bad}, "n.mkv", "case", "note"},
        {"output name", {}, "o" + bad + ".mkv", "", ""},
        {"source path", {}, "s.avi", "source", "root"},
        {"still", {"--still", "2005/3/7 3:5:3"}, "p" + bad + ".jpg", "source", "root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {disk, dir_ + "/out/" + c.name, "--channels", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CliRun r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string manifestPath = dir_ + "/out/" + c.name + ".manifest.json";
        const nlohmann::json manifest = nlohmann::json::parse(slurp(manifestPath), nullptr, false);
        ASSERT_FALSE(manifest.is_discarded()) << "the manifest is not JSON";
        EXPECT_EQ(manifest["outcome"], "done");
        if (!c.key.empty()) {
            const std::string text = manifest[c.key][c.field];
            EXPECT_TRUE(text.ends_with(shown)) << text;
            EXPECT_EQ(manifest[c.key][c.field + "Escaped"], true);
        } else {
            EXPECT_EQ(manifest["files"][0]["path"], "o" + shown + "_01.mkv");
            EXPECT_EQ(manifest["files"][0]["pathEscaped"], true);
            EXPECT_EQ(manifest["report"]["pathEscaped"], true);
        }
        EXPECT_NE(slurp(dir_ + "/out/" + c.name + ".report.html").find(shown), std::string::npos);
        CliRun v = run({"--verify", manifestPath});
        EXPECT_EQ(v.status, 0) << v.out << v.err;
        EXPECT_NE(v.out.find("OK\t" + c.name + ".report.html\n"), std::string::npos) << v.out;
        test_support::ProcessOptions inOut;
        inOut.workingFolder = dir_ + "/out";
        const test_support::ProcessResult sums = test_support::runProgram(
            "/usr/bin/sha256sum", {"--quiet", "-c", c.name + ".sha256"}, inOut);
        EXPECT_EQ(sums.status, 0) << sums.out << sums.err;
    }
    EXPECT_EQ(temporaries(dir_ + "/out"), std::vector<std::string>{});
    // The list as data escapes the same way.
    CliRun list = run({disk, "--list", "--as", "json"});
    ASSERT_EQ(list.status, 0) << list.err;
    const nlohmann::json listed = nlohmann::json::parse(list.out, nullptr, false);
    ASSERT_FALSE(listed.is_discarded());
    EXPECT_NE(listed["root"].get<std::string>().find("d" + shown), std::string::npos);
}

// The bidirectional controls of case fields cannot turn round what the report
// shows: each is shown as its code point; the manifest keeps the text.
TEST_F(CliTest, ReportShowsBidirectionalControlsAsCodePoints) {
    makeDisk();
    const std::vector<std::pair<std::string, std::string>> controls = {
        {"\u202e", "U+202E"}, {"\u202d", "U+202D"}, {"\u202a", "U+202A"}, {"\u202b", "U+202B"},
        {"\u202c", "U+202C"}, {"\u2066", "U+2066"}, {"\u2067", "U+2067"}, {"\u2068", "U+2068"},
        {"\u2069", "U+2069"}, {"\u200e", "U+200E"}, {"\u200f", "U+200F"}, {"\u061c", "U+061C"}};
    std::string text = "ab";
    for (const auto& c : controls)
        text += c.first + "x";
    CliRun r = run({dir_ + "/disk", dir_ + "/out/b.mkv", "--channels", "1", "--case", text,
                    "--exhibit", "exe.\u202egpj", "--examiner", text, "--note", text});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string html = slurp(dir_ + "/out/b.mkv.report.html");
    for (const auto& c : controls) {
        EXPECT_EQ(html.find(c.first), std::string::npos) << c.second;
        EXPECT_NE(html.find("&lt;" + c.second + "&gt;x"), std::string::npos) << c.second;
    }
    EXPECT_NE(html.find("exe.&lt;U+202E&gt;gpj"), std::string::npos);
    const auto manifest = nlohmann::json::parse(slurp(dir_ + "/out/b.mkv.manifest.json"));
    EXPECT_EQ(manifest["case"]["note"], text);
}

// A TZ the C library does not know would show every time as UTC in silence:
// refused as an unknown --tz is, before anything is written; --tz overrides
// it, and the still's manifest records the zone as every shown time's kind's.
TEST_F(CliTest, UnknownZoneInTzIsRefused) {
    makeDisk();
    tz_ = "garbage";
    CliRun r = run({dir_ + "/disk", dir_ + "/out/z.mkv", "--channels", "1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Unknown time zone \"garbage\" in TZ"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(dir_ + "/out"));
    r = run({dir_ + "/disk", "--still", "2005/3/7 3:5:3", dir_ + "/out/z.jpg", "--channels", "1"});
    EXPECT_EQ(r.status, 2);
    r = run({dir_ + "/disk", "--still", "2005/3/7 3:5:3", dir_ + "/out/z.jpg", "--channels", "1",
             "--tz", "Asia/Tokyo"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto manifest = nlohmann::json::parse(slurp(dir_ + "/out/z.jpg.manifest.json"));
    EXPECT_EQ(manifest["encoding"]["shownTime"]["zone"], "UTC+09:00");
    EXPECT_EQ(manifest["encoding"]["shownTime"]["tz"], "Asia/Tokyo");
    tz_ = "CET-1CEST,M3.5.0,M10.5.0/3";
    r = run({dir_ + "/disk", "--still", "2005/3/7 3:5:3", dir_ + "/out/r.jpg", "--channels", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    manifest = nlohmann::json::parse(slurp(dir_ + "/out/r.jpg.manifest.json"));
    EXPECT_EQ(manifest["encoding"]["shownTime"]["zone"], "UTC+01:00");
}

// An .mkv by its name or by --format: the same files either way (and on
// every run), a chapter for each listed event that names the channel, at the
// event's time from the file's first picture.
TEST_F(CliTest, MatroskaByNameOrFormatWithEventChapters) {
    makeDisk();
    const std::string disk = dir_ + "/disk";
    CliRun byName = run({disk, dir_ + "/out/cam.mkv", "--channels", "1,15"});
    ASSERT_EQ(byName.status, 0) << byName.err;
    EXPECT_EQ(byName.out, dir_ + "/out/cam_01.mkv\n" + dir_ + "/out/cam_15.mkv\n");
    CliRun byFormat = run({disk, dir_ + "/out/fmt", "--format", "mkv", "--channels", "1,15"});
    ASSERT_EQ(byFormat.status, 0) << byFormat.err;
    EXPECT_EQ(byFormat.out, dir_ + "/out/fmt_01.mkv\n" + dir_ + "/out/fmt_15.mkv\n");
    CliRun list = run({disk, "--list"});
    ASSERT_EQ(list.status, 0);
    for (int c : {1, 15}) {
        const std::string two = c < 10 ? "0" + std::to_string(c) : std::to_string(c);
        const std::string file = dir_ + "/out/cam_" + two + ".mkv";
        SCOPED_TRACE(file);
        EXPECT_EQ(slurp(file), slurp(dir_ + "/out/fmt_" + two + ".mkv"));
        // Expected chapters from the listed rows: "N / 0103 / N" names the
        // channels of each kind.
        std::vector<std::pair<int64_t, std::string>> want;  // event time, kinds
        std::istringstream lines(list.out.substr(list.out.find("events\t")));
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            std::vector<std::string> cells;
            for (size_t at = 0;;) {
                const size_t tab = line.find('\t', at);
                cells.push_back(line.substr(at, tab - at));
                if (tab == std::string::npos)
                    break;
                at = tab + 1;
            }
            ASSERT_EQ(cells.size(), 6u) << line;
            static const char* kinds[3] = {"Alarm", "Motion", "Video loss"};
            std::string title;
            std::istringstream fields(cells[5]);
            std::string field;
            for (int kind = 0; kind < 3 && fields >> field; ++kind) {
                for (size_t k = 0; k + 1 < field.size(); k += 2)
                    if (field.substr(k, 2) == two)
                        title += (title.empty() ? "" : " + ") + std::string(kinds[kind]);
                fields >> field;  // the "/" between fields
            }
            if (!title.empty())
                want.emplace_back(*parseDateTimeText(cells[4]), title);
        }
        std::sort(want.begin(), want.end());
        want.erase(std::unique(want.begin(), want.end()), want.end());
        ASSERT_FALSE(want.empty());
        const std::string json =
            runText("ffprobe -v error -show_chapters -of csv=p=0 '" + file + "'");
        std::vector<std::string> got;
        for (std::istringstream rows(json); std::getline(rows, line);)
            got.push_back(line);
        ASSERT_EQ(got.size(), want.size()) << json;
        const int64_t first = options_.startTime;  // every channel's first picture
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_NE(got[i].find("," + std::to_string((want[i].first - first) * 1000000000) + ","),
                      std::string::npos)
                << got[i];
            EXPECT_NE(got[i].find("\"" + want[i].second + ", channel " + two + ", "),
                      std::string::npos)
                << got[i];
        }
    }
}

// Each channel's first picture at or after the time, as a picture file any
// reader opens.
// The working copy by name or by --format, in the zone --tz names, the same
// bytes either way, with the encoder in the manifest and sums that check.
TEST_F(CliTest, WorkingCopyByNameOrFormatInTheChosenZone) {
    makeDisk();
    const std::string disk = dir_ + "/disk";
    CliRun byName = run({disk, dir_ + "/out/cam.mp4", "--channels", "3", "--tz", "Asia/Tokyo"});
    ASSERT_EQ(byName.status, 0) << byName.err;
    EXPECT_EQ(byName.out, dir_ + "/out/cam_03.mp4\n");
    CliRun byFormat =
        run({disk, dir_ + "/out/fmt", "--format", "mp4", "--channels", "3", "--tz", "Asia/Tokyo"});
    ASSERT_EQ(byFormat.status, 0) << byFormat.err;
    EXPECT_EQ(byFormat.out, dir_ + "/out/fmt_03.mp4\n");
    EXPECT_TRUE(slurp(dir_ + "/out/cam_03.mp4") == slurp(dir_ + "/out/fmt_03.mp4"));
    EXPECT_EQ(runText("cd '" + dir_ + "/out' && sha256sum --quiet -c cam.mp4.sha256 2>&1"), "");
    const auto manifest = nlohmann::json::parse(slurp(dir_ + "/out/cam.mp4.manifest.json"));
    EXPECT_EQ(manifest["selection"]["kind"], "mp4");
    EXPECT_EQ(manifest["encoding"]["video"]["encoder"], "libx264");
    EXPECT_EQ(manifest["encoding"]["video"]["crf"], 18);
    EXPECT_EQ(manifest["encoding"]["audio"]["encoder"], "aac");
    EXPECT_EQ(manifest["encoding"]["shownTime"]["zone"], "UTC+09:00");
    EXPECT_EQ(manifest["encoding"]["shownTime"]["tz"], "Asia/Tokyo");
    EXPECT_NE(
        runText("ffmpeg -nostdin -v error -i '" + dir_ + "/out/cam_03.mp4' -map 0:s -f srt - 2>&1")
            .find("2005/03/07 12:05:00 UTC+09:00"),
        std::string::npos);
}

TEST_F(CliTest, StillPicturesPerChannel) {
    makeDisk();
    CliRun r = run({dir_ + "/disk", "--still", "2005/3/7 3:5:3", dir_ + "/out/snap.jpg",
                    "--channels", "2,16"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, dir_ + "/out/snap_02.jpg\n" + dir_ + "/out/snap_02.png\n" + dir_ +
                         "/out/snap_16.jpg\n" + dir_ + "/out/snap_16.png\n");
    for (const char* f : {"/out/snap_02.jpg", "/out/snap_16.jpg"}) {
        const std::string file = dir_ + f;
        EXPECT_EQ(runText("ffmpeg -nostdin -v error -i '" + file + "' -f null - 2>&1"), "");
        EXPECT_EQ(runText("ffprobe -v error -show_entries stream=codec_name,width,height -of "
                          "csv=p=0 '" +
                          file + "' 2>&1"),
                  "mjpeg,720,224\n");
    }
    // A time after every recording: nothing to take.
    CliRun late = run({dir_ + "/disk", "--still", "2006/1/1 0:0:0", dir_ + "/out/late"});
    EXPECT_EQ(late.status, 1);
    EXPECT_NE(late.err.find("Get nothing from your selection!!"), std::string::npos) << late.err;
}

// A FIFO as x file neither blocks the run nor passes in silence.
TEST_F(CliTest, FifoAsXFileIsLeftOut) {
    auto list = makeDisk();
    const std::string x = xOf(list.front());
    fs::remove(x);
    ASSERT_EQ(mkfifo(x.c_str(), 0600), 0);
    CliRun r = run({dir_ + "/disk", "--list"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find(list.front() + ": " + x + " is not a regular file"), std::string::npos)
        << r.err;
}

// An x file that repeats its recording record exports the same bytes as the
// clean disk: the pictures once, not once per repeat.
TEST_F(CliTest, RepeatedRecordingRecordExportsOnce) {
    auto list = makeDisk();
    const std::string disk = dir_ + "/disk";
    ASSERT_EQ(run({disk, dir_ + "/out/clean.avi", "--channels", "1"}).status, 0);
    CliRun cleanList = run({disk, "--list", "--mode", "event"});
    for (const auto& l : list) {
        std::string x = slurp(xOf(l));
        ASSERT_GE(x.size(), 22u);
        ASSERT_EQ(x[18], '0') << l;  // the recording's own record comes first
        x.insert(22, x.substr(0, 22) + x.substr(0, 22));
        std::ofstream(xOf(l), std::ios::binary | std::ios::trunc) << x;
    }
    CliRun r = run({disk, dir_ + "/out/again.avi", "--channels", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(dir_ + "/out/again_01.avi"), slurp(dir_ + "/out/clean_01.avi"));
    CliRun againList = run({disk, "--list", "--mode", "event"});
    EXPECT_EQ(againList.out, cleanList.out);
}

// Runs on two disks that share one work folder each get their own disk.
TEST_F(CliTest, ParallelRunsOnOneWorkFolderKeepTheirOwnDisks) {
    makeDisk();
    sample::DiskOptions other = options_;
    other.startTime += 86400;
    other.recordings = {1, 1, 2};
    sample::makeDisk(dir_ + "/disk2", other);
    const std::string cache = dir_ + "/cache";
    const std::string disks[2] = {dir_ + "/disk", dir_ + "/disk2"};
    // Each alone first.
    std::string wantList[2], wantDrv[2];
    for (int k = 0; k < 2; ++k) {
        CliRun l = run({disks[k], "--list"});
        ASSERT_EQ(l.status, 0) << l.err;
        wantList[k] = l.out;
        const std::string out = dir_ + "/out/alone" + std::to_string(k) + ".drv";
        ASSERT_EQ(run({disks[k], out}).status, 0);
        wantDrv[k] = slurp(out);
    }
    ASSERT_NE(wantList[0], wantList[1]);
    // The runs race at random: eight rounds catch an unguarded folder almost always.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        pid_t pids[4];
        std::string outs[4];
        for (int k = 0; k < 4; ++k) {
            const std::string tag = dir_ + "/p" + std::to_string(k);
            std::vector<std::string> args = {disks[k % 2]};
            if (k < 2)
                args.push_back("--list");
            else  // the same names every round
                args.insert(args.end(),
                            {dir_ + "/out/par" + std::to_string(k) + ".drv", "--overwrite"});
            outs[k] = tag + ".out";
            pids[k] = spawn(args, cache, outs[k], tag + ".err");
        }
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(waitStatus(pids[k]), 0) << slurp(dir_ + "/p" + std::to_string(k) + ".err");
        EXPECT_EQ(slurp(outs[0]), wantList[0]);
        EXPECT_EQ(slurp(outs[1]), wantList[1]);
        EXPECT_EQ(slurp(dir_ + "/out/par2.drv"), wantDrv[0]);
        EXPECT_EQ(slurp(dir_ + "/out/par3.drv"), wantDrv[1]);
    }
}

// A run that finds the work folder held says so and waits; the holder's index
// files stay untouched meanwhile.
TEST_F(CliTest, ASecondRunWaitsForTheWorkFolder) {
    makeDisk();
    const std::string cache = dir_ + "/cache";
    auto work = prepareWorkFolder(cache + "/tarvel-tool");
    ASSERT_TRUE(work);
    auto held = WorkFolderLock::acquire(*work);
    ASSERT_TRUE(held);
    std::ofstream(*work + "/idx_sch", std::ios::binary) << "mine";
    const std::string err = dir_ + "/wait.err";
    pid_t pid = spawn({dir_ + "/disk", "--list"}, cache, dir_ + "/wait.out", err);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (slurp(err).find("waiting") == std::string::npos &&
           std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_NE(
        slurp(err).find("Another run (process " + std::to_string(::getpid()) +
                        ") is using the work folder " + *work + "; waiting for it to finish..."),
        std::string::npos)
        << slurp(err);
    EXPECT_EQ(slurp(*work + "/idx_sch"), "mine");
    held->release();
    EXPECT_EQ(waitStatus(pid), 0) << slurp(err);
    EXPECT_NE(slurp(dir_ + "/wait.out").find("recordings\t3\n"), std::string::npos);
}

// A work folder open to others, or reached through a link, is refused.
TEST_F(CliTest, UnsafeWorkFolderIsRefused) {
    makeDisk();
    const std::string cache = dir_ + "/cache", tool = cache + "/tarvel-tool";
    ASSERT_EQ(run({dir_ + "/disk", "--list"}).status, 0);
    chmod(tool.c_str(), 0755);
    CliRun r = run({dir_ + "/disk", "--list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(tool + " has mode 0755"), std::string::npos) << r.err;
    chmod(tool.c_str(), 0700);
    fs::remove_all(tool + "/data_base");
    fs::create_directories(dir_ + "/elsewhere");
    fs::create_symlink(dir_ + "/elsewhere", tool + "/data_base");
    r = run({dir_ + "/disk", "--list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(tool + "/data_base is a symbolic link"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(dir_ + "/elsewhere"));
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

// The report beside the manifest as a reader without tools gets it: printed to
// PDF by a browser it shows every file's SHA-256; it reaches outside itself
// nowhere; what the user typed and the file names are text, never markup.
TEST_F(CliTest, ReportPrintsEverySumAndEscapesWhatItQuotes) {
    makeDisk();
    const std::string name = "a<b>&'x";
    const std::string note = "<img src=x onerror=alert(1)> \"quoted\" & <script>x</script>";
    CliRun r = run({dir_ + "/disk", dir_ + "/out/" + name + ".mkv", "--channels", "1,2", "--case",
                    "</td><script>alert(1)</script>", "--exhibit", "E&1", "--examiner", "O'Brien",
                    "--note", note});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string reportPath = dir_ + "/out/" + name + ".mkv.report.html";
    const std::string html = slurp(reportPath);
    ASSERT_FALSE(html.empty());
    std::string lower = html;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_EQ(lower.find("http:"), std::string::npos);
    EXPECT_EQ(lower.find("https:"), std::string::npos);
    EXPECT_EQ(lower.find("<script"), std::string::npos);
    EXPECT_EQ(lower.find("<link"), std::string::npos);
    EXPECT_EQ(lower.find("url("), std::string::npos);
    // Every picture it shows is inside it (an escaped "&lt;img" is text).
    for (size_t at = lower.find("<img"); at != std::string::npos; at = lower.find("<img", at + 1)) {
        const std::string tag = lower.substr(at, lower.find('>', at) - at);
        EXPECT_NE(tag.find(" src=\"data:image/jpeg;base64,"), std::string::npos)
            << tag.substr(0, 60);
    }
    EXPECT_NE(html.find("&lt;/td&gt;&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt; &quot;quoted&quot; &amp;"),
              std::string::npos);
    EXPECT_NE(html.find("a&lt;b&gt;&amp;&#39;x_01.mkv"), std::string::npos);
    EXPECT_NE(html.find("<svg"), std::string::npos);
    // Each channel's first picture and the events' pictures are in it.
    size_t pictures = 0;
    for (size_t at = html.find("data:image/jpeg;base64,"); at != std::string::npos;
         at = html.find("data:image/jpeg;base64,", at + 1))
        ++pictures;
    EXPECT_GE(pictures, 2u);

    // The manifest holds the case as given and names the report's hash; the
    // sums file checks the report too.
    const auto manifest =
        nlohmann::json::parse(slurp(dir_ + "/out/" + name + ".mkv.manifest.json"));
    EXPECT_EQ(manifest["case"]["note"], note);
    EXPECT_EQ(manifest["case"]["exhibit"], "E&1");
    const std::string sum = runText("sha256sum \"" + reportPath + "\" | cut -c1-64");
    EXPECT_EQ(manifest["report"]["sha256"].get<std::string>() + "\n", sum);
    EXPECT_EQ(manifest["report"]["path"], name + ".mkv.report.html");
    EXPECT_EQ(runText("cd '" + dir_ + "/out' && sha256sum -c \"" + name +
                      ".mkv.sha256\" >/dev/null 2>&1; echo $?"),
              "0\n");

    // Printed by a browser, every sum can be read off the page.
    const std::string pdf = dir_ + "/report.pdf";
    const std::string chromium = runText("command -v chromium chromium-browser | head -1");
    if (chromium.empty() || runText("command -v pdftotext").empty())
        GTEST_SKIP() << "chromium and pdftotext are needed to print the report";
    runText("cp \"" + reportPath + "\" " + dir_ + "/plain.html && HOME=" + dir_ +
            " timeout 120 chromium --headless --no-sandbox --disable-gpu "
            "--no-pdf-header-footer --print-to-pdf=" +
            pdf + " file://" + dir_ + "/plain.html >/dev/null 2>&1");
    const std::string text = runText("pdftotext -layout " + pdf + " - 2>/dev/null");
    ASSERT_FALSE(text.empty()) << "no PDF printed";
    ASSERT_FALSE(manifest["files"].empty());
    for (const auto& f : manifest["files"])
        EXPECT_NE(text.find(f["sha256"].get<std::string>()), std::string::npos) << f["path"];
}

// Several events in one job: each event's files are those of a single-event
// export into NAME_evR, and the job has one manifest and one report.
TEST_F(CliTest, SeveralEventsAreEachTheirOwnSingleExport) {
    makeDisk();
    const std::string disk = dir_ + "/disk";
    CliRun list = run({disk, "--list", "--mode", "event"});
    ASSERT_EQ(list.status, 0) << list.err;
    ASSERT_NE(list.out.find("\n2\t", list.out.find("events\t")), std::string::npos) << list.out;

    CliRun both = run({disk, dir_ + "/out/inc.mkv", "--events", "1,2", "--case", "C-7"});
    ASSERT_EQ(both.status, 0) << both.err;
    fs::create_directories(dir_ + "/one");
    std::vector<std::string> singles;
    for (const char* row : {"1", "2"}) {
        CliRun one = run({disk, dir_ + "/one/inc_ev" + row + ".mkv", "--event", row});
        ASSERT_EQ(one.status, 0) << one.err;
        std::istringstream names(one.out);
        for (std::string n; std::getline(names, n);)
            singles.push_back(n);
    }
    // Named and filled as the single runs, in the same order.
    std::vector<std::string> written;
    std::istringstream names(both.out);
    for (std::string n; std::getline(names, n);)
        written.push_back(n);
    ASSERT_EQ(written.size(), singles.size()) << both.out;
    for (size_t k = 0; k < written.size(); ++k) {
        EXPECT_EQ(fs::path(written[k]).filename(), fs::path(singles[k]).filename());
        EXPECT_TRUE(fs::path(written[k])
                        .filename()
                        .string()
                        .starts_with(k == 0
                                         ? "inc_ev1_"
                                         : fs::path(singles[k]).filename().string().substr(0, 8)));
        EXPECT_EQ(runText("cmp '" + written[k] + "' '" + singles[k] + "' && echo same"), "same\n");
    }
    EXPECT_TRUE(fs::path(written.front()).filename().string().starts_with("inc_ev1_"));
    EXPECT_TRUE(fs::path(written.back()).filename().string().starts_with("inc_ev2_"));
    // One record for the job, none per event.
    EXPECT_TRUE(fs::exists(dir_ + "/out/inc.mkv.report.html"));
    EXPECT_TRUE(fs::exists(dir_ + "/out/inc.mkv.sha256"));
    EXPECT_FALSE(fs::exists(dir_ + "/out/inc_ev1.mkv.manifest.json"));
    const auto manifest = nlohmann::json::parse(slurp(dir_ + "/out/inc.mkv.manifest.json"));
    EXPECT_EQ(manifest["selection"]["eventRows"], nlohmann::json::parse("[1,2]"));
    EXPECT_EQ(manifest["files"].size(), written.size());
    EXPECT_EQ(manifest["case"]["case"], "C-7");
    EXPECT_EQ(run({"--verify", dir_ + "/out/inc.mkv.manifest.json"}).status, 0);

    // Again without --overwrite: refused, as any export of an existing name.
    EXPECT_EQ(run({disk, dir_ + "/out/inc.mkv", "--events", "1,2"}).status, 1);
    CliRun all = run({disk, dir_ + "/out/inc.mkv", "--events", "all", "--overwrite"});
    EXPECT_EQ(all.status, 0) << all.err;

    struct Bad {
        std::vector<std::string> args;
        const char* says;
    };
    const std::vector<Bad> bad = {
        {{"--events", "1,1"}, "--events takes all or row numbers"},
        {{"--events", "0"}, "--events takes all or row numbers"},
        {{"--events", "1,,2"}, "--events takes all or row numbers"},
        {{"--events", "1", "--event", "2"}, "--event and --events cannot go together"},
        {{"--events", "1", "--mode", "normal"}, "--events needs event mode"},
        {{"--events", "1", "--channels", "1"}, "--events sets the channels"},
        {{"--events", "1,999"}, "there is no event row 999"},
    };
    for (const Bad& b : bad) {
        std::vector<std::string> args = {disk, dir_ + "/out/bad.mkv"};
        args.insert(args.end(), b.args.begin(), b.args.end());
        CliRun r = run(args);
        EXPECT_EQ(r.status, 2) << b.args[1];
        EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir_ + "/out/bad_ev1_01.mkv"));
}

}  // namespace
}  // namespace tarvel
