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
    // GoogleTest builds a new fixture for each TEST_F, so every test here starts with its own
    // folders. A failed ASSERT in SetUp skips the test body, so no program runs in a folder that
    // could not be made.
    void SetUp() override {
        ASSERT_TRUE(dir_.valid());
        fs::create_directories(dir_ / "disk");
        fs::create_directories(dir_ / "out");
        // Opening the stream creates the file with no bytes in it, and the temporary stream closes
        // it at the end of the statement.
        std::ofstream(dir_ / "img.dd").flush();
    }

    // The working folder makes the relative names in the tables (disk, out/x, img.dd) point into
    // this test's own folder, so the message texts need no temporary path in them.
    ProcessResult run(const std::vector<std::string>& args) {
        test_support::ProcessOptions options;
        options.workingFolder = dir_.path();
        // The cache goes into the test's folder, away from the user's own. TZ is fixed because a
        // zone name the program does not know in TZ is itself refused with status 2, which would
        // look like a refused argument.
        options.environment = {{"XDG_CACHE_HOME", dir_ / "cache"}, {"TZ", "UTC"}};
        return test_support::runProgram(std::string(TARVEL_BINARY_DIR) + "/tarvel-export", args,
                                        options);
    }

    // Labels a failure with its command line. The brackets show where each argument ends: --from
    // with its value prints as "[--from] [2005/3/7 3:5:0] ", so the space inside the value is not
    // taken for a border.
    static std::string joined(const std::vector<std::string>& args) {
        std::string text;
        for (const auto& a : args)
            text += "[" + a + "] ";
        return text;
    }

    test_support::TempFolder dir_{"tarvel-args"};
};

// All three are relative to the working folder set by run(). kD is a folder and kI a plain file,
// which matters for --volume: it is refused with kD and goes through with kI. The folder of kO
// exists but out/x does not, so no case meets an earlier output.
const std::string kD = "disk", kO = "out/x", kI = "img.dd";

// Takes the usage text from a --help run and then expects it at the end of each refusal in the
// table, so a change to the usage text needs no change here.
TEST_F(ExportArguments, RefusalsNameTheFirstBadArgument) {
    const ProcessResult help = run({"--help"});
    // Fatal, since every comparison in the loop below is built on help.out.
    ASSERT_EQ(help.status, 0);
    // rfind with position 0 can match only at the very start, so this is a starts-with test.
    ASSERT_EQ(help.out.rfind("Usage: tarvel-export ", 0), 0u);
    struct Case {
        std::vector<std::string> args;
        // Only the part between the "tarvel-export: " prefix and the blank line before the usage
        // text; the loop adds the rest.
        std::string message;
    };
    // Order inside a row matters. "--channels 99 --bogus" must name --channels, the leftmost, but
    // "--from bad --format webm" must name --format: the text of a date is judged only after the
    // options have been walked through. An option that takes a value swallows the next argument,
    // so "--format --help" is a bad format and not a call for help. A lone "-" counts as SOURCE,
    // hence "OUTPUT is missing", while "--" counts as nothing, hence "SOURCE is missing".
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
        {{kD}, "OUTPUT is missing"},
        {{kD, kO, "extra"}, "too many arguments"},
        {{kD, "--", "-o", "x"}, "too many arguments"},
        {{kD, kO, "--", "--bogus"}, "too many arguments"},
        {{kD, kO, "--bogus"}, "unknown option --bogus"},
        {{kD, "--bogus", kO}, "unknown option --bogus"},
        {{kD, kO, "--bogus", "--format", "webm"}, "unknown option --bogus"},
        {{kD, kO, "--format", "webm", "--bogus"}, "--format takes drv, avi, mkv or mp4"},
        {{kD, kO, "-abc"}, "unknown option -abc"},
        {{kD, kO, "--Format", "avi"}, "unknown option --Format"},
        {{kD, kO, "--form", "avi"}, "unknown option --form"},
        {{kD, kO, "--format"}, "--format takes drv, avi, mkv or mp4"},
        {{kD, kO, "--format", "webm"}, "--format takes drv, avi, mkv or mp4"},
        {{kD, kO, "--format="}, "unknown option --format="},
        {{kD, kO, "--format=", "avi"}, "unknown option --format="},
        {{kD, kO, "--format", "avi", "--format", "webm"}, "--format takes drv, avi, mkv or mp4"},
        {{kD, kO, "--format", "--overwrite"}, "--format takes drv, avi, mkv or mp4"},
        {{kD, kO, "--tz"}, "--tz needs a time zone"},
        {{kD, kO, "--tz", "Mars/Olympus"},
         "Unknown time zone \"Mars/Olympus\" (an IANA name such as Europe/Berlin or UTC)."},
        {{kD, kO, "--tz", "UTC", "--tz", "Nowhere/x"},
         "Unknown time zone \"Nowhere/x\" (an IANA name such as Europe/Berlin or UTC)."},
        {{kD, "--list", "--tz", "UTC"}, "--list takes only --mode and --as"},
        {{kD, kO, "--from"}, "--from needs a date and time"},
        {{kD, kO, "--from", "2005/3/7"}, "--from is not a date and time: 2005/3/7"},
        {{kD, kO, "--to", "2005/2/30 1:0:0"}, "--to is not a date and time: 2005/2/30 1:0:0"},
        {{kD, kO, "--to"}, "--to needs a date and time"},
        {{kD, kO, "--from", "2005/3/8 0:0:0", "--to", "2005/3/7 3:5:0"}, "--from is after --to"},
        {{kD, kO, "--channels"}, "--channels needs a list"},
        {{kD, kO, "--channels", ""}, "--channels takes all or numbers 1..16: "},
        {{kD, kO, "--channels", "0,3"}, "--channels takes all or numbers 1..16: 0,3"},
        {{kD, kO, "--channels", "17"}, "--channels takes all or numbers 1..16: 17"},
        {{kD, kO, "--channels", "016"}, "--channels takes all or numbers 1..16: 016"},
        {{kD, kO, "--mode"}, "--mode takes normal or event"},
        {{kD, kO, "--mode", "x"}, "--mode takes normal or event"},
        {{kD, kO, "--mode", "normal", "--event", "1"}, "--event needs event mode"},
        {{kD, kO, "--event"}, "--event takes a row number"},
        {{kD, kO, "--event", "x"}, "--event takes a row number"},
        {{kD, kO, "--event", "1234567890"}, "--event takes a row number"},
        {{kD, kO, "--event", "1", "--channels", "3"}, "--event sets the channels itself"},
        {{kD, kO, "--events"}, "--events takes all or row numbers"},
        {{kD, kO, "--events", "1,1"},
         "--events takes all or row numbers 1.. separated by commas, each once: 1,1"},
        {{kD, kO, "--events", "1", "--event", "2"}, "--event and --events cannot go together"},
        {{kD, kO, "--events", "1", "--mode", "normal"}, "--events needs event mode"},
        {{kD, kO, "--events", "1", "--channels", "1"},
         "--events sets the channels and times itself"},
        {{kD, kO, "--events", "1", "--from", "2005/3/7 3:5:0"},
         "--events sets the channels and times itself"},
        {{kD, kO, "--overwrite=1"}, "unknown option --overwrite=1"},
        {{kD, kO, "--overwrite="}, "unknown option --overwrite="},
        {{kD, kO, "--case"}, "--case needs a text"},
        {{kD, kO, "--exhibit"}, "--exhibit needs a text"},
        {{kD, kO, "--examiner"}, "--examiner needs a text"},
        {{kD, kO, "--note"}, "--note needs a text"},
        {{kD, kO, "--note="}, "unknown option --note="},
        {{"--verify"}, "--verify needs a manifest"},
        {{"--verify", ""}, "--verify needs a manifest"},
        {{"--verify", "m.manifest.json", kD}, "--verify takes only the manifest"},
        {{"--verify", "m.manifest.json", "--as", "csv"}, "--verify takes only the manifest"},
        {{kD, "--verify", "m.manifest.json"}, "--verify takes only the manifest"},
        {{kD, "--list", kO}, "--list takes no OUTPUT"},
        {{kD, "--list", "--hash-sources"}, "--list takes only --mode and --as"},
        {{kD, "--list", "--as", "xml"}, "--as takes csv or json"},
        {{kD, "--list", "--as"}, "--as takes csv or json"},
        {{kD, "--as", "csv"}, "--as goes with --list"},
        {{kD, kO, "--as", "json"}, "--as goes with --list"},
        {{kD, "--list", "--format", "avi"}, "--list takes only --mode and --as"},
        {{kD, "--list=1"}, "unknown option --list=1"},
        {{"--list"}, "SOURCE is missing"},
        {{kD, kO, "--volume", "1"}, "--volume goes with an image file or device as SOURCE"},
        {{kI, kO, "--volume"}, "--volume takes a volume number (1, 2, ...)"},
        {{kI, kO, "--volume", "0"}, "--volume takes a volume number (1, 2, ...)"},
        {{kD, kO, "--still", "2005/3/7"}, "--still is not a date and time: 2005/3/7"},
        {{kD, "--still", "2005/3/7 3:5:0"}, "OUTPUT is missing"},
        {{kD, kO, "--still", "2005/3/7 3:5:0", "--from", "2005/3/7 3:5:0"},
         "--still takes no --format, --from, --to, --event or --events"},
        {{kD, kO, "--still", "2005/3/7 3:5:0", "--format", "mkv"},
         "--still takes no --format, --from, --to, --event or --events"},
        {{kD, kO, "--still"}, "--still needs a date and time"},
        {{kD, kO, "--still", "2005/3/7 3:5:0", "--event", "1"},
         "--still takes no --format, --from, --to, --event or --events"},
        {{kD, kO, "--from", "bad", "--format", "webm"}, "--format takes drv, avi, mkv or mp4"},
        {{kD, kO, "--channels", "99", "--bogus"}, "--channels takes all or numbers 1..16: 99"},
        {{kD, kO, "--format", "--help"}, "--format takes drv, avi, mkv or mp4"},
        // A value after an equals sign is read as the next argument would be.
        {{kD, kO, "--format=webm"}, "--format takes drv, avi, mkv or mp4"},
        {{kD, kO, "--channels=17"}, "--channels takes all or numbers 1..16: 17"},
        {{kD, kO, "--channels=1", "--event=2"}, "--event sets the channels itself"},
        {{kD, kO, "--event=1", "--events=2"}, "--event and --events cannot go together"},
        {{kD, "--as=csv"}, "--as goes with --list"},
        {{kI, kO, "--volume=0"}, "--volume takes a volume number (1, 2, ...)"},
        {{kD, kO, "--note=-x", "--bogus"}, "unknown option --bogus"},
        {{kD, kO, "--from=2005/3/8 0:0:0", "--to=2005/3/7 3:5:0"}, "--from is after --to"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = run(c.args);
        // EXPECT and not ASSERT, so one wrong row does not hide the rows after it.
        EXPECT_EQ(r.status, 2) << joined(c.args);
        // Compares the whole of stderr, so an extra line or a second message fails too. For {"-x"}
        // the text is "tarvel-export: unknown option -x", a blank line, then exactly what --help
        // printed.
        EXPECT_EQ(r.err, "tarvel-export: " + c.message + "\n\n" + help.out) << joined(c.args);
        EXPECT_EQ(r.out, "") << joined(c.args);
    }
    // Checked once after the loop, because a file left by any of the runs would still be there.
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));

    // An empty OUTPUT is told as the save dialog tells it.
    const ProcessResult empty = run({kD, ""});
    EXPECT_EQ(empty.status, 2);
    // This notice comes without the program's prefix and without the usage text, so the case
    // cannot be a row of the table above.
    EXPECT_EQ(empty.err, noticeText(Notice::NoFileName) + "\n");
}

// The counterpart of the refusals: "--help --bogus" answers here while "--bogus --help" is refused
// there, since reading stops at the first argument that settles the outcome. For the same reason
// "--version --help" prints the version.
TEST_F(ExportArguments, HelpAndVersionAnswerWhereverTheyStand) {
    // Built from the same constants for version and commit, so a new release does not break the
    // test.
    const std::string version =
        std::string("tarvel-export ") + kVersion + " (commit " + kCommit + ")\n";
    const ProcessResult help = run({"--help"});
    // In "--format avi -h" the format already has its value, so -h is read as an option; directly
    // after --format it would have been the value.
    for (const auto& args : std::vector<std::vector<std::string>>{{"-h"},
                                                                  {"--help", "--bogus"},
                                                                  {"-h", "x"},
                                                                  {kD, kO, "--help"},
                                                                  {kD, "--format", "avi", "-h"}}) {
        const ProcessResult r = run(args);
        EXPECT_EQ(r.status, 0) << joined(args);
        EXPECT_EQ(r.out, help.out) << joined(args);
        EXPECT_EQ(r.err, "") << joined(args);
    }
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--version"}, {"--version", "--help"}, {kD, kO, "--version"}}) {
        const ProcessResult r = run(args);
        EXPECT_EQ(r.status, 0) << joined(args);
        EXPECT_EQ(r.out, version) << joined(args);
        EXPECT_EQ(r.err, "") << joined(args);
    }
}

// Arguments that are usable: the run goes on to the (empty) source and fails
// there, never with the usage text.
TEST_F(ExportArguments, UsableArgumentsReachTheSource) {
    // Each row is valid by its arguments alone. "--event 99" belongs here because whether the row
    // exists can be told only from the disk's list; CliTest expects status 2 for it on a disk with
    // recordings. Equal --from and --to are a valid range, a repeated --overwrite or --verify is
    // accepted, and after "--" the name -o is an OUTPUT.
    const std::vector<std::vector<std::string>> cases = {
        {"-", "-"},
        {kD, kO},
        {kD, "--", "-o"},
        {"--", kD, "-o"},
        {kD, kO, "--format", "mkv"},
        {kD, kO, "--tz", "UTC"},
        {kD, kO, "--from", "2005/3/7 3:5:0", "--to", "2005/3/7 3:5:0"},
        {kD, kO, "--channels", "1,3,12"},
        {kD, kO, "--mode", "event"},
        {kD, kO, "--event", "99"},
        {kD, kO, "--events", "1,3"},
        {kD, kO, "--overwrite", "--overwrite"},
        {kD, kO, "--hash-sources"},
        {kD, kO, "--no-space-check"},
        {kD, kO, "--case", "--overwrite"},
        {kD, kO, "--note", "-x"},
        {kD, kO, "--note", "--"},
        {"--verify", "m.manifest.json", "--verify", "n.json"},
        {kD, "--list", "--mode", "event"},
        {kD, "--list", "--as", "json"},
        {kI, kO, "--volume", "1"},
        {kI, "--list", "--volume", "2"},
        {kD, "--still", "2005/3/7 3:5:0", "out/x.jpg"},
        {kD, "out/x.avi", "--format", "mkv"},
    };
    for (const auto& args : cases) {
        const ProcessResult r = run(args);
        // Status 1 separates a failure at the source from refused arguments (2) and from a
        // finished export (0). A row that turns up with 2 was stopped too early.
        EXPECT_EQ(r.status, 1) << joined(args) << r.err;
        EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << joined(args) << r.err;
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
}

// Each row is run as written and again with every "--name=value" split in two, and both runs must
// agree in status, stdout and stderr. No expected text is needed, as one form is the measure of
// the other.
TEST_F(ExportArguments, ValueAfterEqualsSignActsAsTheNextArgument) {
    const std::vector<std::vector<std::string>> cases = {
        {kD, kO, "--format=avi"},
        {kD, kO, "--tz=Asia/Singapore"},
        {kD, kO, "--from=2005/3/7 3:5:0"},
        {kD, kO, "--channels=3"},
        {kD, kO, "--case=C", "--exhibit=E", "--examiner=X", "--note=N"},
        {kD, kO, "--note=a=b"},
        {"--verify=m.manifest.json"},
        {kD, "--list", "--as=csv"},
        {kI, "--list", "--as", "csv", "--volume=2"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> apart;
        for (const auto& a : args) {
            // The first equals sign is the border, so "--note=a=b" becomes "--note" and "a=b", and
            // the value keeps its own sign.
            const size_t sign = a.find('=');
            // Without the npos test an option such as "--as" would be pushed twice: npos + 1 wraps
            // to 0, so both substr calls would return the whole argument.
            if (a.starts_with("--") && sign != std::string::npos) {
                apart.push_back(a.substr(0, sign));
                apart.push_back(a.substr(sign + 1));
            } else {
                apart.push_back(a);
            }
        }
        // The two runs follow one another in the same folder, which works because neither can
        // export anything that the second would then find in its way.
        const ProcessResult together = run(args), spaced = run(apart);
        EXPECT_EQ(together.status, spaced.status) << joined(args);
        EXPECT_EQ(together.out, spaced.out) << joined(args);
        EXPECT_EQ(together.err, spaced.err) << joined(args);
        // Equal results alone would also hold if both forms were refused alike, so a refusal is
        // ruled out separately.
        EXPECT_NE(together.status, 2) << joined(args) << together.err;
    }
}

// tarvel-tool answers --help and --version before Qt starts, with no display,
// whichever of the two comes first and wherever it stands, beside Qt's own
// options; a window with no display to show on never opens.
TEST(ToolArguments, HelpAndVersionAnswerWithoutADisplay) {
    const std::string program = std::string(TARVEL_BINARY_DIR) + "/tarvel-tool";
    // The skip returns from the test, so nothing below runs without the program.
    if (!fs::exists(program))
        GTEST_SKIP() << "built without the windows";
    test_support::ProcessOptions options;
    // Overrides the display settings inherited from the session, so the result is the same on a
    // desktop and on a build machine.
    options.environment = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
    const ProcessResult help = test_support::runProgram(program, {"--help"}, options);
    ASSERT_EQ(help.status, 0);
    ASSERT_EQ(help.out.rfind("Usage: tarvel-tool [FOLDER]\n", 0), 0u);
    const std::string version =
        std::string("tarvel-tool ") + kVersion + " (commit " + kCommit + ")\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // The first of the two options decides, as in tarvel-export, but an unknown option before it
    // does not: "--bogus --version" still prints the version here, where tarvel-export would
    // refuse it.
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
        const ProcessResult r = test_support::runProgram(program, c.args, options);
        EXPECT_EQ(r.status, 0) << c.args.front();
        EXPECT_EQ(r.out, c.out) << c.args.front();
        // Anything printed to stderr along with the answer, such as a complaint about a platform
        // or display, fails the case.
        EXPECT_EQ(r.err, "") << c.args.front();
    }
}

}  // namespace
}  // namespace tarvel
