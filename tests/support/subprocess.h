// Test support: the one way tests run a program: with arguments (no shell),
// its own environment additions, working folder and ignored signals; started
// and waited for at once (RunProgram: its exit status and what it printed on
// each stream) or started to be signalled meanwhile (StartProgram, then
// WaitProgram). RunShell runs a command line, for a judge's pipes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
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
    std::string workingFolder;                                     // empty: the test's
    std::vector<std::string> unsetEnvironment = {};                // removed in the child
    std::vector<int> ignoredSignals = {};  // ignored in the child, as nohup starts its command
};

// Starts `program` with its standard output and error written to the files
// named; -1 when it cannot. The caller waits for it (WaitProgram).
inline pid_t startProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& outPath, const std::string& errPath,
                          const ProcessOptions& options = {}) {
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        for (int sig : options.ignoredSignals)
            signal(sig, SIG_IGN);
        for (const std::string& name : options.unsetEnvironment)
            unsetenv(name.c_str());
        for (const auto& [name, value] : options.environment)
            setenv(name.c_str(), value.c_str(), 1);
        if (!options.workingFolder.empty() && chdir(options.workingFolder.c_str()) != 0)
            _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// The exit status of a started program, or 128 + the signal that ended it;
// its peak resident size in KiB too, when asked.
inline int waitProgram(pid_t pid, long* peakResidentKb = nullptr) {
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return -1;
    if (peakResidentKb)
        *peakResidentKb = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                                const ProcessOptions& options = {}) {
    TempFolder streams("tarvel-run");
    const std::string outPath = streams / "out", errPath = streams / "err";
    ProcessResult result;
    result.status = waitProgram(startProgram(program, args, outPath, errPath, options));
    const std::vector<uint8_t> out = fileBytes(outPath), err = fileBytes(errPath);
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
}

// A command line run by /bin/sh, for judges' pipes and redirections.
inline ProcessResult runShell(const std::string& commandLine, const ProcessOptions& options = {}) {
    return runProgram("/bin/sh", {"-c", commandLine}, options);
}

}  // namespace tarvel::test_support
