// --version and --help of every installed program: exit 0, the version and
// commit of this build, a usage text; tarvel-tool answers with no display.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/build_paths.h"
#include "support/subprocess.h"
#include "tarvel_version.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;

// Runs `program option` with no display of any kind in its environment.
test_support::ProcessResult ask(const std::string& program, const char* option) {
    const test_support::TempFolder dir("tarvel-version");
    test_support::ProcessOptions options;
    options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    options.environment = {{"XDG_CACHE_HOME", dir / "cache"}};
    return test_support::runProgram(program, {option}, options);
}

TEST(VersionAndHelp, EveryProgramAnswersAndExitsZero) {
    ASSERT_STRNE(kVersion, "");
    ASSERT_STRNE(kCommit, "");
    for (const char* name : {"tarvel-export", "make-sample-disk", "tarvel-tool"}) {
        const std::string program = std::string(TARVEL_BINARY_DIR) + "/" + name;
        if (std::string(name) == "tarvel-tool" && !fs::exists(program))
            continue;  // built without the windows
        SCOPED_TRACE(name);

        test_support::ProcessResult v = ask(program, "--version");
        EXPECT_EQ(v.status, 0) << v.err;
        EXPECT_EQ(v.out, std::string(name) + " " + kVersion + " (commit " + kCommit + ")\n");
        EXPECT_EQ(v.err, "");

        for (const char* help : {"--help", "-h"}) {
            test_support::ProcessResult h = ask(program, help);
            EXPECT_EQ(h.status, 0) << help << h.err;
            EXPECT_EQ(h.out.rfind("Usage: " + std::string(name) + " ", 0), 0u) << help << h.out;
            EXPECT_NE(h.out.find("--version"), std::string::npos) << help;
            EXPECT_EQ(h.err, "") << help;
        }
    }
}

}  // namespace
}  // namespace tarvel
