// --version and --help of every installed program: exit 0, the version and
// commit of this build, a usage text; tarvel-tool answers with no display.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tarvel_version.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;

struct Answer {
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `program option` with no display of any kind in its environment.
Answer ask(const std::string& program, const char* option) {
    char tmpl[] = "/tmp/tarvel-version-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string out = dir + "/stdout", err = dir + "/stderr";
    pid_t pid = fork();
    if (pid == 0) {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
        if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr))
            _exit(126);
        execl(program.c_str(), program.c_str(), option, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Answer a;
    a.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    a.out = slurp(out);
    a.err = slurp(err);
    fs::remove_all(dir);
    return a;
}

TEST(VersionAndHelp, EveryProgramAnswersAndExitsZero) {
    ASSERT_STRNE(kVersion, "");
    ASSERT_STRNE(kCommit, "");
    for (const char* name : {"tarvel-export", "make-sample-disk", "tarvel-tool"}) {
        const std::string program = std::string(TARVEL_BINARY_DIR) + "/" + name;
        if (std::string(name) == "tarvel-tool" && !fs::exists(program))
            continue;  // built without the windows
        SCOPED_TRACE(name);

        Answer v = ask(program, "--version");
        EXPECT_EQ(v.status, 0) << v.err;
        EXPECT_EQ(v.out, std::string(name) + " " + kVersion + " (commit " + kCommit + ")\n");
        EXPECT_EQ(v.err, "");

        for (const char* help : {"--help", "-h"}) {
            Answer h = ask(program, help);
            EXPECT_EQ(h.status, 0) << help << h.err;
            EXPECT_EQ(h.out.rfind("Usage: " + std::string(name) + " ", 0), 0u) << help << h.out;
            EXPECT_NE(h.out.find("--version"), std::string::npos) << help;
            EXPECT_EQ(h.err, "") << help;
        }
    }
}

}  // namespace
}  // namespace tarvel
