#pragma once

// Runs the real velmora-cli (its path is VELMORA_CLI) for the end-to-end tests: standard input
// from a string, standard output and error caught, no terminal, and a time limit so that a
// program that waits forever fails its test instead of hanging it.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"

namespace velmora::testing {

struct CliResult {
    int exit = -1;  // 128 + N when ended by signal N
    bool timedOut = false;
    std::string out;
    std::string err;
};

// The argument vector for execv: velmora-cli, then `args` (which must outlive it).
inline std::vector<char*> CliArgv(std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(VELMORA_CLI));
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// `out` is `before` followed by the summary line `summary` ("Coded 2 files (10 B)") and the
// time the run took ("in 0.0 s").
inline ::testing::AssertionResult Summarised(const std::string& out, const std::string& summary,
                                             const std::string& before = "") {
    const std::string start = before + summary + " in ";
    const bool timed = out.size() > start.size() + 3 && out.compare(0, start.size(), start) == 0 &&
                       out.compare(out.size() - 3, 3, " s\n") == 0 &&
                       out.find_first_not_of("0123456789. minh", start.size()) == out.size() - 2;
    if (timed) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "standard output " << ::testing::PrintToString(out) << " is not "
           << ::testing::PrintToString(start + "... s\n");
}

// Starts velmora-cli with `args`, without a controlling terminal, reading standard input from
// io/in (which must exist) and writing standard output and error to io/out and io/err.
inline pid_t StartCli(std::vector<std::string> args, const TempDir& io) {
    std::vector<char*> argv = CliArgv(args);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();  // no controlling terminal
        if (::freopen((io / "in").c_str(), "r", stdin) == nullptr ||
            ::freopen((io / "out").c_str(), "w", stdout) == nullptr ||
            ::freopen((io / "err").c_str(), "w", stderr) == nullptr) {
            ::_exit(126);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return child;
}

inline CliResult RunCli(std::vector<std::string> args, const std::string& input = "",
                        int seconds = 60) {
    TempDir io;
    WriteFile(io / "in", input);
    const pid_t child = StartCli(std::move(args), io);
    CliResult result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadFile(io / "out");
    result.err = ReadFile(io / "err");
    return result;
}

}  // namespace velmora::testing
