// Test support: runs a program with arguments (no shell), with its own
// environment additions and working folder, and returns its exit status and
// what it printed on each stream.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "support/files.h"

namespace tarvel::test_support {

struct ProcessResult {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out, err;
};

struct ProcessOptions {
    std::vector<std::pair<std::string, std::string>> environment;  // set in the child
    std::string working_folder;                                    // empty: the test's
};

inline ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                                const ProcessOptions& options = {}) {
    TempFolder streams("tarvel-run");
    const std::string out_path = streams / "out", err_path = streams / "err";
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        for (const auto& [name, value] : options.environment)
            setenv(name.c_str(), value.c_str(), 1);
        if (!options.working_folder.empty() && chdir(options.working_folder.c_str()) != 0)
            _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    ProcessResult result;
    if (pid < 0)
        return result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const std::vector<uint8_t> out = FileBytes(out_path), err = FileBytes(err_path);
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
}

}  // namespace tarvel::test_support
