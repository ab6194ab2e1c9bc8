// tarvel-export's arguments, each case run as a process: a refusal names the
// first bad argument from the left, followed by the usage text, exits 2 and
// writes nothing; --help and --version answer unless a bad argument comes
// first; a value is the next argument whatever it looks like, or follows an
// equals sign.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/selection/messages.h"
#include "support/build_paths.h"
#include "support/files.h"
#include "support/subprocess.h"
#include "tarvel_version.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using test_support::ProcessResult;

// A working folder with an empty disk folder, an empty image file and an
// empty output folder: whatever the arguments, nothing can be exported.
class ExportArguments : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.valid());
        fs::create_directories(dir_ / "disk");
        fs::create_directories(dir_ / "out");
        std::ofstream(dir_ / "img.dd").flush();
    }

    ProcessResult run(const std::vector<std::string>& args) {
        test_support::ProcessOptions options;
        options.working_folder = dir_.path();
        options.environment = {{"XDG_CACHE_HOME", dir_ / "cache"}, {"TZ", "UTC"}};
        return test_support::RunProgram(std::string(TARVEL_BINARY_DIR) + "/tarvel-export", args,
                                        options);
    }

    static std::string joined(const std::vector<std::string>& args) {
        std::string text;
        for (const auto& a : args)
            text += "[" + a + "] ";
        return text;
    }

    test_support::TempFolder dir_{"tarvel-args"};
};

const std::string D = "disk", O = "out/x", I = "img.dd";

TEST_F(ExportArguments, RefusalsNameTheFirstBadArgument) {
    const ProcessResult help = run({"--help"});
    ASSERT_EQ(help.status, 0);
    ASSERT_EQ(help.out.rfind("Usage: tarvel-export ", 0), 0u);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{}, "SOURCE is missing"},
        {{"--bogus", "--help"}, "unknown option --bogus"},
        {{"--help=1"}, "unknown option --help=1"},
        {{"--version=x"}, "unknown option --version=x"},
        {{"-hx"}, "unknown option -hx"},
        {{"-x"}, "unknown option -x"},
        {{"-5"}, "unknown option -5"},
        {{"---x"}, "unknown option ---x"},
        {{"-"}, "OUTPUT is missing"},
        {{"--"}, "SOURCE is missing"},
        {{D}, "OUTPUT is missing"},
        {{D, O, "extra"}, "too many arguments"},
        {{D, "--", "-o", "x"}, "too many arguments"},
        {{D, O, "--", "--bogus"}, "too many arguments"},
        {{D, O, "--bogus"}, "unknown option --bogus"},
        {{D, "--bogus", O}, "unknown option --bogus"},
        {{D, O, "--bogus", "--format", "webm"}, "unknown option --bogus"},
        {{D, O, "--format", "webm", "--bogus"}, "--format takes drv, avi, mkv or mp4"},
        {{D, O, "-abc"}, "unknown option -abc"},
        {{D, O, "--Format", "avi"}, "unknown option --Format"},
        {{D, O, "--form", "avi"}, "unknown option --form"},
        {{D, O, "--format"}, "--format takes drv, avi, mkv or mp4"},
        {{D, O, "--format", "webm"}, "--format takes drv, avi, mkv or mp4"},
        {{D, O, "--format="}, "unknown option --format="},
        {{D, O, "--format=", "avi"}, "unknown option --format="},
        {{D, O, "--format", "avi", "--format", "webm"}, "--format takes drv, avi, mkv or mp4"},
        {{D, O, "--format", "--overwrite"}, "--format takes drv, avi, mkv or mp4"},
        {{D, O, "--tz"}, "--tz needs a time zone"},
        {{D, O, "--tz", "Mars/Olympus"},
         "Unknown time zone \"Mars/Olympus\" (an IANA name such as Europe/Berlin or UTC)."},
        {{D, O, "--tz", "UTC", "--tz", "Nowhere/x"},
         "Unknown time zone \"Nowhere/x\" (an IANA name such as Europe/Berlin or UTC)."},
        {{D, "--list", "--tz", "UTC"}, "--list takes only --mode and --as"},
        {{D, O, "--from"}, "--from needs a date and time"},
        {{D, O, "--from", "2005/3/7"}, "--from is not a date and time: 2005/3/7"},
        {{D, O, "--to", "2005/2/30 1:0:0"}, "--to is not a date and time: 2005/2/30 1:0:0"},
        {{D, O, "--to"}, "--to needs a date and time"},
        {{D, O, "--from", "2005/3/8 0:0:0", "--to", "2005/3/7 3:5:0"}, "--from is after --to"},
        {{D, O, "--channels"}, "--channels needs a list"},
        {{D, O, "--channels", ""}, "--channels takes all or numbers 1..16: "},
        {{D, O, "--channels", "0,3"}, "--channels takes all or numbers 1..16: 0,3"},
        {{D, O, "--channels", "17"}, "--channels takes all or numbers 1..16: 17"},
        {{D, O, "--channels", "016"}, "--channels takes all or numbers 1..16: 016"},
        {{D, O, "--mode"}, "--mode takes normal or event"},
        {{D, O, "--mode", "x"}, "--mode takes normal or event"},
        {{D, O, "--mode", "normal", "--event", "1"}, "--event needs event mode"},
        {{D, O, "--event"}, "--event takes a row number"},
        {{D, O, "--event", "x"}, "--event takes a row number"},
        {{D, O, "--event", "1234567890"}, "--event takes a row number"},
        {{D, O, "--event", "1", "--channels", "3"}, "--event sets the channels itself"},
        {{D, O, "--events"}, "--events takes all or row numbers"},
        {{D, O, "--events", "1,1"},
         "--events takes all or row numbers 1.. separated by commas, each once: 1,1"},
        {{D, O, "--events", "1", "--event", "2"}, "--event and --events cannot go together"},
        {{D, O, "--events", "1", "--mode", "normal"}, "--events needs event mode"},
        {{D, O, "--events", "1", "--channels", "1"}, "--events sets the channels and times itself"},
        {{D, O, "--events", "1", "--from", "2005/3/7 3:5:0"},
         "--events sets the channels and times itself"},
        {{D, O, "--overwrite=1"}, "unknown option --overwrite=1"},
        {{D, O, "--overwrite="}, "unknown option --overwrite="},
        {{D, O, "--case"}, "--case needs a text"},
        {{D, O, "--exhibit"}, "--exhibit needs a text"},
        {{D, O, "--examiner"}, "--examiner needs a text"},
        {{D, O, "--note"}, "--note needs a text"},
        {{D, O, "--note="}, "unknown option --note="},
        {{"--verify"}, "--verify needs a manifest"},
        {{"--verify", ""}, "--verify needs a manifest"},
        {{"--verify", "m.manifest.json", D}, "--verify takes only the manifest"},
        {{"--verify", "m.manifest.json", "--as", "csv"}, "--verify takes only the manifest"},
        {{D, "--verify", "m.manifest.json"}, "--verify takes only the manifest"},
        {{D, "--list", O}, "--list takes no OUTPUT"},
        {{D, "--list", "--hash-sources"}, "--list takes only --mode and --as"},
        {{D, "--list", "--as", "xml"}, "--as takes csv or json"},
        {{D, "--list", "--as"}, "--as takes csv or json"},
        {{D, "--as", "csv"}, "--as goes with --list"},
        {{D, O, "--as", "json"}, "--as goes with --list"},
        {{D, "--list", "--format", "avi"}, "--list takes only --mode and --as"},
        {{D, "--list=1"}, "unknown option --list=1"},
        {{"--list"}, "SOURCE is missing"},
        {{D, O, "--volume", "1"}, "--volume goes with an image file or device as SOURCE"},
        {{I, O, "--volume"}, "--volume takes a volume number (1, 2, ...)"},
        {{I, O, "--volume", "0"}, "--volume takes a volume number (1, 2, ...)"},
        {{D, O, "--still", "2005/3/7"}, "--still is not a date and time: 2005/3/7"},
        {{D, "--still", "2005/3/7 3:5:0"}, "OUTPUT is missing"},
        {{D, O, "--still", "2005/3/7 3:5:0", "--from", "2005/3/7 3:5:0"},
         "--still takes no --format, --from, --to, --event or --events"},
        {{D, O, "--still", "2005/3/7 3:5:0", "--format", "mkv"},
         "--still takes no --format, --from, --to, --event or --events"},
        {{D, O, "--still"}, "--still needs a date and time"},
        {{D, O, "--still", "2005/3/7 3:5:0", "--event", "1"},
         "--still takes no --format, --from, --to, --event or --events"},
        {{D, O, "--from", "bad", "--format", "webm"}, "--format takes drv, avi, mkv or mp4"},
        {{D, O, "--channels", "99", "--bogus"}, "--channels takes all or numbers 1..16: 99"},
        {{D, O, "--format", "--help"}, "--format takes drv, avi, mkv or mp4"},
        // A value after an equals sign is read as the next argument would be.
        {{D, O, "--format=webm"}, "--format takes drv, avi, mkv or mp4"},
        {{D, O, "--channels=17"}, "--channels takes all or numbers 1..16: 17"},
        {{D, O, "--channels=1", "--event=2"}, "--event sets the channels itself"},
        {{D, O, "--event=1", "--events=2"}, "--event and --events cannot go together"},
        {{D, "--as=csv"}, "--as goes with --list"},
        {{I, O, "--volume=0"}, "--volume takes a volume number (1, 2, ...)"},
        {{D, O, "--note=-x", "--bogus"}, "unknown option --bogus"},
        {{D, O, "--from=2005/3/8 0:0:0", "--to=2005/3/7 3:5:0"}, "--from is after --to"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.status, 2) << joined(c.args);
        EXPECT_EQ(r.err, "tarvel-export: " + c.message + "\n\n" + help.out) << joined(c.args);
        EXPECT_EQ(r.out, "") << joined(c.args);
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));

    // An empty OUTPUT is told as the save dialog tells it.
    const ProcessResult empty = run({D, ""});
    EXPECT_EQ(empty.status, 2);
    EXPECT_EQ(empty.err, NoticeText(Notice::NoFileName) + "\n");
}

TEST_F(ExportArguments, HelpAndVersionAnswerWhereverTheyStand) {
    const std::string version =
        std::string("tarvel-export ") + kVersion + " (commit " + kCommit + ")\n";
    const ProcessResult help = run({"--help"});
    for (const auto& args : std::vector<std::vector<std::string>>{{"-h"},
                                                                  {"--help", "--bogus"},
                                                                  {"-h", "x"},
                                                                  {D, O, "--help"},
                                                                  {D, "--format", "avi", "-h"}}) {
        const ProcessResult r = run(args);
        EXPECT_EQ(r.status, 0) << joined(args);
        EXPECT_EQ(r.out, help.out) << joined(args);
        EXPECT_EQ(r.err, "") << joined(args);
    }
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--version"}, {"--version", "--help"}, {D, O, "--version"}}) {
        const ProcessResult r = run(args);
        EXPECT_EQ(r.status, 0) << joined(args);
        EXPECT_EQ(r.out, version) << joined(args);
        EXPECT_EQ(r.err, "") << joined(args);
    }
}

// Arguments that are usable: the run goes on to the (empty) source and fails
// there, never with the usage text.
TEST_F(ExportArguments, UsableArgumentsReachTheSource) {
    const std::vector<std::vector<std::string>> cases = {
        {"-", "-"},
        {D, O},
        {D, "--", "-o"},
        {"--", D, "-o"},
        {D, O, "--format", "mkv"},
        {D, O, "--tz", "UTC"},
        {D, O, "--from", "2005/3/7 3:5:0", "--to", "2005/3/7 3:5:0"},
        {D, O, "--channels", "1,3,12"},
        {D, O, "--mode", "event"},
        {D, O, "--event", "99"},
        {D, O, "--events", "1,3"},
        {D, O, "--overwrite", "--overwrite"},
        {D, O, "--hash-sources"},
        {D, O, "--no-space-check"},
        {D, O, "--case", "--overwrite"},
        {D, O, "--note", "-x"},
        {D, O, "--note", "--"},
        {"--verify", "m.manifest.json", "--verify", "n.json"},
        {D, "--list", "--mode", "event"},
        {D, "--list", "--as", "json"},
        {I, O, "--volume", "1"},
        {I, "--list", "--volume", "2"},
        {D, "--still", "2005/3/7 3:5:0", "out/x.jpg"},
        {D, "out/x.avi", "--format", "mkv"},
    };
    for (const auto& args : cases) {
        const ProcessResult r = run(args);
        EXPECT_EQ(r.status, 1) << joined(args) << r.err;
        EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << joined(args) << r.err;
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
}

TEST_F(ExportArguments, ValueAfterEqualsSignActsAsTheNextArgument) {
    const std::vector<std::vector<std::string>> cases = {
        {D, O, "--format=avi"},
        {D, O, "--tz=Asia/Singapore"},
        {D, O, "--from=2005/3/7 3:5:0"},
        {D, O, "--channels=3"},
        {D, O, "--case=C", "--exhibit=E", "--examiner=X", "--note=N"},
        {D, O, "--note=a=b"},
        {"--verify=m.manifest.json"},
        {D, "--list", "--as=csv"},
        {I, "--list", "--as", "csv", "--volume=2"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> apart;
        for (const auto& a : args) {
            const size_t sign = a.find('=');
            if (a.starts_with("--") && sign != std::string::npos) {
                apart.push_back(a.substr(0, sign));
                apart.push_back(a.substr(sign + 1));
            } else {
                apart.push_back(a);
            }
        }
        const ProcessResult together = run(args), spaced = run(apart);
        EXPECT_EQ(together.status, spaced.status) << joined(args);
        EXPECT_EQ(together.out, spaced.out) << joined(args);
        EXPECT_EQ(together.err, spaced.err) << joined(args);
        EXPECT_NE(together.status, 2) << joined(args) << together.err;
    }
}

// tarvel-tool answers --help and --version before Qt starts, with no display,
// whichever of the two comes first and wherever it stands, beside Qt's own
// options; a window with no display to show on never opens.
TEST(ToolArguments, HelpAndVersionAnswerWithoutADisplay) {
    const std::string program = std::string(TARVEL_BINARY_DIR) + "/tarvel-tool";
    if (!fs::exists(program))
        GTEST_SKIP() << "built without the windows";
    test_support::ProcessOptions options;
    options.environment = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
    const ProcessResult help = test_support::RunProgram(program, {"--help"}, options);
    ASSERT_EQ(help.status, 0);
    ASSERT_EQ(help.out.rfind("Usage: tarvel-tool [FOLDER]\n", 0), 0u);
    const std::string version =
        std::string("tarvel-tool ") + kVersion + " (commit " + kCommit + ")\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    for (const Case& c : std::vector<Case>{
             {{"-h"}, help.out},
             {{"/tmp", "--help"}, help.out},
             {{"--help", "--version"}, help.out},
             {{"-platform", "offscreen", "-h"}, help.out},
             {{"--version"}, version},
             {{"--version", "-h"}, version},
             {{"--bogus", "--version"}, version},
             {{"--screenshots", "out", "disk", "--version"}, version},
         }) {
        const ProcessResult r = test_support::RunProgram(program, c.args, options);
        EXPECT_EQ(r.status, 0) << c.args.front();
        EXPECT_EQ(r.out, c.out) << c.args.front();
        EXPECT_EQ(r.err, "") << c.args.front();
    }
}

}  // namespace
}  // namespace tarvel
