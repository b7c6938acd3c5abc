#pragma once

// Runs velmora-cli under ptrace and decides at every system call whether it goes on, fails, or
// the program is killed right there (x86-64 only: it reads the registers of that machine).

#if defined(__x86_64__)

#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "TempDir.h"

namespace velmora::testing {

// A text in the traced program's memory.
inline std::string ReadString(pid_t child, unsigned long long address) {
    std::string text;
    char chunk[256];
    for (int i = 0; i < 16; ++i) {
        iovec local{chunk, sizeof chunk};
        iovec remote{reinterpret_cast<void*>(address + text.size()), sizeof chunk};
        const ssize_t got = ::process_vm_readv(child, &local, 1, &remote, 1, 0);
        if (got <= 0) {
            break;
        }
        const std::string piece(chunk, static_cast<std::size_t>(got));
        const auto end = piece.find('\0');
        text += piece.substr(0, end);
        if (end != std::string::npos) {
            break;
        }
    }
    return text;
}

// A system call at its entry, as the tracer sees it, with the paths of the program's open files
// as their openat calls named them.
struct SystemCall {
    long number;
    unsigned long long args[6];
    const std::map<int, std::string>* files = nullptr;

    // What the descriptor in argument `i` was opened as; empty when not known.
    std::string FileOf(int i) const {
        const auto found = files->find(static_cast<int>(args[i]));
        return found == files->end() ? std::string() : found->second;
    }
};

enum class Act { Go, Kill, Fail };

struct Traced {
    bool traceable = true;  // false where the system does not let a test trace its child
    bool killed = false;
    int exit = -1;
};

// Runs velmora-cli under ptrace with `input` on standard input and shows `decide` every system
// call at its entry: it lets the call go, kills the program with SIGKILL right there, or makes
// the call fail with `failWith` without running it.
// `beforeExec` runs in the child before velmora-cli starts (to run it as another user).
inline Traced RunTraced(std::vector<std::string> args, const std::string& input,
                        const std::function<Act(const SystemCall&, int& failWith)>& decide,
                        const std::function<void()>& beforeExec = {}) {
    TempDir io;
    WriteFile(io / "in", input);
    std::vector<char*> argv = CliArgv(args);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::freopen((io / "in").c_str(), "r", stdin) == nullptr ||
            ::freopen("/dev/null", "w", stdout) == nullptr) {
            ::_exit(126);
        }
        if (beforeExec) {
            beforeExec();
        }
        // LeakSanitizer cannot work in a traced process (it traces the process itself at its
        // end) and would end it with an error: in the sanitizers' build, the traced program
        // checks no leaks. Every other run of it still does.
        if (const char* options = std::getenv("ASAN_OPTIONS")) {
            ::setenv("ASAN_OPTIONS", (std::string(options) + ":detect_leaks=0").c_str(), 1);
        }
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Traced traced;
    int status = 0;
    ::waitpid(child, &status, WUNTRACED);  // stopped, whether traced or not
    // The program's threads are traced too (a folder run swaps files on a thread of its own).
    if (::ptrace(PTRACE_SETOPTIONS, child, nullptr,
                 PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC |
                     PTRACE_O_TRACECLONE) != 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        traced.traceable = false;
        return traced;
    }
    struct Thread {
        bool inCall = false;
        int failing = 0;
        std::string opening;  // the path of the openat under way
    };
    std::map<pid_t, Thread> threads;
    std::map<int, std::string> files;  // shared by all threads
    // Waits until the program itself has ended, reaping its threads meanwhile.
    const auto waitForEnd = [&] {
        for (;;) {
            int st = 0;
            const pid_t who = ::waitpid(-1, &st, __WALL);
            if (who < 0 || (who == child && (WIFEXITED(st) || WIFSIGNALED(st)))) {
                status = st;
                return;
            }
        }
    };
    ::ptrace(PTRACE_SYSCALL, child, nullptr, 0);
    for (;;) {
        int st = 0;
        const pid_t who = ::waitpid(-1, &st, __WALL);
        if (who < 0) {
            break;
        }
        if (WIFEXITED(st) || WIFSIGNALED(st)) {
            threads.erase(who);
            if (who == child) {
                status = st;
                break;
            }
            continue;
        }
        const int signal = WSTOPSIG(st);
        if (signal != (SIGTRAP | 0x80)) {
            const int deliver = (signal == SIGTRAP || signal == SIGSTOP) ? 0 : signal;
            ::ptrace(PTRACE_SYSCALL, who, nullptr, deliver);
            continue;
        }
        Thread& thread = threads[who];
        user_regs_struct regs{};
        ::ptrace(PTRACE_GETREGS, who, nullptr, &regs);
        if (thread.inCall) {
            if (thread.failing != 0) {
                regs.rax = static_cast<unsigned long long>(-thread.failing);
                ::ptrace(PTRACE_SETREGS, who, nullptr, &regs);
                thread.failing = 0;
            } else if (!thread.opening.empty() && static_cast<long long>(regs.rax) >= 0) {
                files[static_cast<int>(regs.rax)] = thread.opening;
            }
            thread.opening.clear();
            thread.inCall = false;
            ::ptrace(PTRACE_SYSCALL, who, nullptr, 0);
            continue;
        }
        thread.inCall = true;
        const SystemCall call{static_cast<long>(regs.orig_rax),
                              {regs.rdi, regs.rsi, regs.rdx, regs.r10, regs.r8, regs.r9},
                              &files};
        if (call.number == SYS_openat) {
            thread.opening = ReadString(who, call.args[1]);
        } else if (call.number == SYS_close) {
            files.erase(static_cast<int>(call.args[0]));
        }
        int failWith = 0;
        const Act act = decide(call, failWith);
        if (act == Act::Kill) {
            ::kill(child, SIGKILL);
            waitForEnd();
            traced.killed = true;
            break;
        }
        if (act == Act::Fail) {
            regs.orig_rax = static_cast<unsigned long long>(-1);  // no such call: skipped
            ::ptrace(PTRACE_SETREGS, who, nullptr, &regs);
            thread.failing = failWith;
        }
        ::ptrace(PTRACE_SYSCALL, who, nullptr, 0);
    }
    traced.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return traced;
}

// Runs velmora-cli with `args` and the password "pw" on standard input, and kills it at the
// `n`-th call of one of `numbers` that `concerned` lets count. What it came to: killed there or
// not, and whether the system let it be traced at all.
inline Traced KillAtCall(std::vector<std::string> args, const std::vector<long>& numbers, int n,
                         const std::function<bool(const SystemCall&)>& concerned = {}) {
    int seen = 0;
    return RunTraced(std::move(args), "pw\n", [&](const SystemCall& call, int&) {
        if (std::find(numbers.begin(), numbers.end(), call.number) != numbers.end() &&
            (!concerned || concerned(call)) && ++seen == n) {
            return Act::Kill;
        }
        return Act::Go;
    });
}

}  // namespace velmora::testing

#endif
