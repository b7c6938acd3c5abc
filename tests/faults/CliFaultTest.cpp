// velmora-cli killed at the worst moments, and meeting a full disk: the file is either as it was
// or wholly coded, and what a kill can leave behind is clearly named and left alone by later
// runs.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "FaultSupport.h"
#include "ReferenceKeys.h"
#include "TempDir.h"

namespace velmora {
namespace {

using namespace velmora::testing;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

constexpr std::size_t kBlock = 1 << 20;

bool IsTemporaryName(const std::string& name) {
    return name.size() == 9 + 12 + 4 && name.rfind(".velmora-", 0) == 0 &&
           name.find_first_not_of("0123456789abcdef", 9) == 21 && name.substr(21) == ".tmp";
}

#if defined(__x86_64__)

// A system call at its entry, as the tracer sees it.
struct SystemCall {
    long number;
    unsigned long long args[6];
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
Traced RunTraced(std::vector<std::string> args, const std::string& input,
                 const std::function<Act(const SystemCall&, int& failWith)>& decide) {
    TempDir io;
    WriteFile(io / "in", input);
    std::vector<char*> argv = CliArgv(args);
    const pid_t child = ::fork();
    if (child == 0) {
        ::freopen((io / "in").c_str(), "r", stdin);
        ::freopen("/dev/null", "w", stdout);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Traced traced;
    int status = 0;
    ::waitpid(child, &status, WUNTRACED);  // stopped, whether traced or not
    if (::ptrace(PTRACE_SETOPTIONS, child, nullptr,
                 PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC) != 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        traced.traceable = false;
        return traced;
    }
    bool inCall = false;
    int failing = 0;
    int deliver = 0;
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, child, nullptr, deliver);
        deliver = 0;
        ::waitpid(child, &status, 0);
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            break;
        }
        const int signal = WSTOPSIG(status);
        if (signal != (SIGTRAP | 0x80)) {
            deliver = (signal == SIGTRAP || signal == SIGSTOP) ? 0 : signal;
            continue;
        }
        user_regs_struct regs{};
        ::ptrace(PTRACE_GETREGS, child, nullptr, &regs);
        if (inCall) {
            if (failing != 0) {
                regs.rax = static_cast<unsigned long long>(-failing);
                ::ptrace(PTRACE_SETREGS, child, nullptr, &regs);
                failing = 0;
            }
            inCall = false;
            continue;
        }
        inCall = true;
        const SystemCall call{static_cast<long>(regs.orig_rax),
                              {regs.rdi, regs.rsi, regs.rdx, regs.r10, regs.r8, regs.r9}};
        int failWith = 0;
        const Act act = decide(call, failWith);
        if (act == Act::Kill) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            traced.killed = true;
            break;
        }
        if (act == Act::Fail) {
            regs.orig_rax = static_cast<unsigned long long>(-1);  // no such call: skipped
            ::ptrace(PTRACE_SETREGS, child, nullptr, &regs);
            failing = failWith;
        }
    }
    traced.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return traced;
}

// The moments of a run at which the program is killed, each at the entry of a system call.
enum class Moment {
    FirstWrite,  // the first block of new content is about to be written
    MidWrite,    // half of the new content is written
    LastWrite,   // the last block is about to be written
    Flush,       // the new content is about to be flushed to disk
    Swap,        // the new content, named, is about to take the original's place
    AfterSwap,   // the swap is done; the folder is about to be flushed
};

class CliCrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Mostly holes, with blocks of random bytes at the start, in the middle and at the end.
        original.assign(kBlocks * kBlock, '\0');
        for (const std::size_t block : {std::size_t{0}, kBlocks / 2, kBlocks - 1}) {
            original.replace(block * kBlock, kBlock, RandomBytes(kBlock, block + 1));
        }
        coded = ReferenceCodeWithPassword(original, "pw");
    }

    void WriteOriginal() const {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        for (const std::size_t block : {std::size_t{0}, kBlocks / 2, kBlocks - 1}) {
            const off_t at = static_cast<off_t>(block * kBlock);
            ASSERT_EQ(::pwrite(fd, original.data() + at, kBlock, at), ssize_t(kBlock));
        }
        ::close(fd);
    }

    // Kills velmora-cli at `moment`; with `unnamed` false, the system refuses it unnamed
    // temporary files, as some file systems do. Skips the test where tracing is not allowed.
    bool KillAt(Moment moment, bool unnamed) {
        int writes = 0;
        bool linked = false;
        bool swapped = false;
        const Traced traced = RunTraced(
            {"--password-stdin", path}, "pw\n", [&](const SystemCall& call, int& failWith) {
                switch (call.number) {
                    case SYS_openat:
                        if (!unnamed && (call.args[2] & O_TMPFILE) == O_TMPFILE) {
                            failWith = EOPNOTSUPP;
                            return Act::Fail;
                        }
                        break;
                    case SYS_write:
                        if (call.args[2] == kBlock) {  // a block of new content
                            ++writes;
                            if ((moment == Moment::FirstWrite && writes == 1) ||
                                (moment == Moment::MidWrite && writes == int(kBlocks / 2)) ||
                                (moment == Moment::LastWrite && writes == int(kBlocks))) {
                                return Act::Kill;
                            }
                        }
                        break;
                    case SYS_fsync:
                        if (moment == Moment::Flush && !linked && !swapped) {
                            return Act::Kill;
                        }
                        if (moment == Moment::AfterSwap && swapped) {
                            return Act::Kill;
                        }
                        break;
                    case SYS_linkat:
                        linked = true;
                        break;
                    case SYS_renameat:
                    case SYS_renameat2:
                        if (moment == Moment::Swap) {
                            return Act::Kill;
                        }
                        swapped = true;
                        break;
                }
                return Act::Go;
            });
        if (!traced.traceable) {
            untraceable = true;
        }
        return traced.killed && traced.exit == 128 + SIGKILL;
    }
    bool untraceable = false;

    static constexpr std::size_t kBlocks = 64;
    TempDir dir;
    const std::string path = dir / "large";
    std::string original;
    std::string coded;
};

TEST_F(CliCrashTest, AKillLeavesTheFileWholeAndAtMostOneClearlyNamedTemporaryFile) {
    struct Case {
        const char* name;
        Moment moment;
    };
    const std::vector<Case> cases = {
        {"at the first write", Moment::FirstWrite},
        {"halfway", Moment::MidWrite},
        {"at the last write", Moment::LastWrite},
        {"at the flush", Moment::Flush},
        {"at the swap", Moment::Swap},
        {"after the swap", Moment::AfterSwap},
    };
    for (const bool unnamed : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (unnamed ? "" : ", named temporary file"));
            for (const auto& entry : fs::directory_iterator(dir.Path())) {
                fs::remove(entry.path());
            }
            WriteOriginal();
            const bool killed = KillAt(c.moment, unnamed);
            if (untraceable) {
                GTEST_SKIP() << "this system does not let a test trace velmora-cli (ptrace)";
            }
            ASSERT_TRUE(killed) << "the program was not killed there";
            const bool swapped = c.moment == Moment::AfterSwap;
            EXPECT_TRUE(SameBytes(ReadFile(path), swapped ? coded : original));
            // An unnamed file vanishes with the program; a named one stays, until the swap.
            const bool leftOne = !swapped && (!unnamed || c.moment == Moment::Swap);
            const Names names = dir.Names();
            ASSERT_EQ(names.size(), leftOne ? 2u : 1u) << ::testing::PrintToString(names);
            EXPECT_EQ(names.back(), "large");
            if (leftOne) {
                EXPECT_TRUE(IsTemporaryName(names.front())) << names.front();
            }
        }
    }
}

// What a kill left behind is not taken for a file to code, nor touched, by the next runs.
TEST_F(CliCrashTest, ALeftTemporaryFileIsLeftAloneByLaterRuns) {
    WriteOriginal();
    const bool killed = KillAt(Moment::Swap, true);
    if (untraceable) {
        GTEST_SKIP() << "this system does not let a test trace velmora-cli (ptrace)";
    }
    ASSERT_TRUE(killed);
    const Names left = dir.Names();
    ASSERT_EQ(left.size(), 2u);
    const std::string temporary = dir / left.front();
    const std::string leftContent = ReadFile(temporary);
    EXPECT_TRUE(SameBytes(leftContent, coded)) << "it holds the whole new content";

    const CliResult folderRun = RunCli({"--password-stdin", dir.Path().string()}, "pw\n");
    EXPECT_EQ(folderRun.exit, 0) << folderRun.err;
    EXPECT_TRUE(Summarised(folderRun.out, "Coded 1 file (64.0 MiB)"));
    EXPECT_TRUE(SameBytes(ReadFile(path), coded));
    EXPECT_TRUE(SameBytes(ReadFile(temporary), leftContent));
    EXPECT_EQ(dir.Names(), left);

    const CliResult fileRun = RunCli({"--password-stdin", path}, "pw\n");
    EXPECT_EQ(fileRun.exit, 0) << fileRun.err;
    EXPECT_TRUE(SameBytes(ReadFile(path), original));
    EXPECT_EQ(dir.Names(), left);
}

#else

TEST(CliCrashTest, NeedsX86_64) {
    GTEST_SKIP() << "the tracer that kills at a chosen system call knows only x86-64 registers";
}

#endif

TEST(CliDiskTest, AFullDiskIsReportedWithAnHonestCount) {
    TempDir dir;
    const std::string walk = dir / "walk";
    fs::create_directory(walk);
    const Tmpfs disk(walk, 4 << 20);
    if (!disk.Error().empty()) {
        GTEST_SKIP() << "no small file system to fill: " << disk.Error();
    }
    const std::string big = RandomBytes(5 * kBlock / 2, 7);
    WriteFile(walk + "/a", "small");
    WriteFile(walk + "/b", big);
    const CliResult run = RunCli({"--password-stdin", walk}, "pw\n");
    EXPECT_EQ(run.exit, 1);
    // The files coded before the error are counted: coding them again would decode them.
    EXPECT_TRUE(Summarised(run.out, "Coded 1 of 2 files (5 B)"));
    EXPECT_EQ(run.err,
              "velmora-cli: Cannot create file \"" + walk + "/b\". No space left on device\n");
    EXPECT_EQ(ReadFile(walk + "/a"), ReferenceCodeWithPassword("small", "pw"));
    EXPECT_TRUE(SameBytes(ReadFile(walk + "/b"), big));
    EXPECT_EQ(fs::file_size(walk + "/b"), big.size());
}

}  // namespace
}  // namespace velmora
