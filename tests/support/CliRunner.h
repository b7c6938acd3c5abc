#pragma once

// Runs the real velmora-cli (its path is VELMORA_CLI) for the end-to-end tests: standard input
// from a string, standard output and error caught, no terminal, and a time limit so that a
// program that waits forever fails its test instead of hanging it.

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

inline CliResult RunCli(std::vector<std::string> args, const std::string& input = "",
                        int seconds = 60) {
    TempDir io;
    WriteFile(io / "in", input);
    std::vector<char*> argv = CliArgv(args);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();  // no controlling terminal
        ::freopen((io / "in").c_str(), "r", stdin);
        ::freopen((io / "out").c_str(), "w", stdout);
        ::freopen((io / "err").c_str(), "w", stderr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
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
