// tarvel-export as a user runs it: arguments, messages, exit status, the files
// it writes (the same bytes as the engine's export of the same choice) and
// Ctrl-C.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "engine/export/drv_reader.h"
#include "engine/export/export_job.h"
#include "engine/export/frame_record.h"
#include "sample_disk/sample_disk.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;

const std::string kCli = std::string(TARVEL_BINARY_DIR) + "/tarvel-export";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

    std::vector<std::string> make_disk(int seconds = 6, int fps = 2) {
        options_.seconds = seconds;
        options_.fps = fps;
        options_.gap_seconds = 2;
        return sample::make_disk(dir_ + "/disk", options_);
    }

    // Runs the command line; returns its exit status and what it printed.
    // `on_start` runs in the parent while the child runs.
    CliRun run(const std::vector<std::string>& args, std::function<void(pid_t)> on_start = {}) {
        const std::string out = dir_ + "/stdout", err = dir_ + "/stderr";
        pid_t pid = fork();
        if (pid == 0) {
            setenv("XDG_CACHE_HOME", (dir_ + "/cache").c_str(), 1);
            setenv("TZ", "UTC", 1);
            freopen(out.c_str(), "w", stdout);
            freopen(err.c_str(), "w", stderr);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(kCli.c_str()));
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(kCli.c_str(), argv.data());
            _exit(127);
        }
        if (on_start)
            on_start(pid);
        int status = 0;
        waitpid(pid, &status, 0);
        CliRun r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    std::string dir_;
    sample::DiskOptions options_;
};

TEST_F(CliTest, UsageErrorsExitWithTwo) {
    make_disk();
    const std::string disk = dir_ + "/disk", out = dir_ + "/out/x";
    const std::vector<std::vector<std::string>> cases = {
        {},
        {disk},
        {disk, out, "--format", "mp4"},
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

TEST_F(CliTest, ListShowsRecordingsWithSpansAndNumberedEvents) {
    make_disk();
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

// The CLI's export of the whole normal-mode span equals the engine's export of
// the s and e recordings over their first to last frame.
TEST_F(CliTest, ExportsTheUpdateSpanByteForByte) {
    auto list = make_disk();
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
        req.windowStart = *first_frame_time(normal.front());
        req.windowEnd = *last_frame_time(normal.back());
        req.channels[1] = req.channels[4] = req.channels[15] = true;
        req.outputName = dir_ + "/out/engine" + (avi ? ".avi" : "");
        req.kind = avi ? OutputKind::Avi : OutputKind::Drv;
        JobControl control;
        ExportResult want = run_export(req, control);
        ASSERT_EQ(want.outcome, ExportOutcome::Done);
        std::string listed;
        for (size_t k = 0; k < want.files.size(); ++k) {
            std::string cli_file = want.files[k];
            cli_file.replace(cli_file.find("/engine"), 7, "/cli");
            listed += cli_file + "\n";
            EXPECT_EQ(slurp(cli_file), slurp(want.files[k])) << cli_file;
        }
        EXPECT_EQ(r.out, listed);
    }
}

TEST_F(CliTest, RangeEventAndFailures) {
    make_disk();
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
        EXPECT_NE(r.err.find("Open drv file error!"), std::string::npos) << r.err;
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
    make_disk(30, 4);
    const std::string out = dir_ + "/out/int.drv";
    CliRun r = run({dir_ + "/disk", out}, [&](pid_t pid) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(out) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        kill(pid, SIGINT);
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
    EXPECT_TRUE(reader.at_end()) << reader.error();
    EXPECT_EQ(r.out, out + "\n");
}

}  // namespace
}  // namespace tarvel
