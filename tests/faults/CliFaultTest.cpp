// velmora-cli killed at the worst moments, and meeting a full disk: the file is either as it was
// or wholly coded, and what a kill can leave behind is clearly named and left alone by later
// runs.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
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
#include "Tracer.h"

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
                    case SYS_pwrite64:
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

// What a kill left behind is never taken for a file to code: the next run over the file, or over
// its folder, removes it and codes the file, which was left as it was.
TEST_F(CliCrashTest, ALeftCopyIsRemovedByTheNextRunOverItsFile) {
    for (const bool folderRun : {true, false}) {
        SCOPED_TRACE(folderRun ? "a run over the folder" : "a run over the file");
        for (const auto& entry : fs::directory_iterator(dir.Path())) {
            fs::remove(entry.path());
        }
        WriteOriginal();
        const bool killed = KillAt(Moment::Swap, true);
        if (untraceable) {
            GTEST_SKIP() << "this system does not let a test trace velmora-cli (ptrace)";
        }
        ASSERT_TRUE(killed);
        const Names left = dir.Names();
        ASSERT_EQ(left.size(), 2u);
        EXPECT_TRUE(SameBytes(ReadFile(dir / left.front()), coded))
            << "it holds the whole new content";

        const CliResult run =
            RunCli({"--password-stdin", folderRun ? dir.Path().string() : path}, "pw\n");
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_TRUE(SameBytes(ReadFile(path), coded));
        EXPECT_EQ(dir.Names(), Names{"large"});
    }
}

#else

TEST(CliCrashTest, NeedsX86_64) {
    GTEST_SKIP() << "the tracer that kills at a chosen system call knows only x86-64 registers";
}

#endif

// A disk with room for the small files' copies but not the large one's: the large file is coded
// in the file itself, and every file is coded.
TEST(CliDiskTest, AFileWithoutRoomForACopyIsCodedInPlace) {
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
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_TRUE(Summarised(run.out, "Coded 2 files (2.5 MiB)"));
    EXPECT_EQ(ReadFile(walk + "/a"), ReferenceCodeWithPassword("small", "pw"));
    EXPECT_TRUE(SameBytes(ReadFile(walk + "/b"), ReferenceCodeWithPassword(big, "pw")));
    EXPECT_EQ(dir.Names(), (Names{"walk"}));
}

// A dry run decides copy or in place by the run's own rule: a copy needs room for itself and for
// the copies made before their originals are freed, as much as the files take.
TEST(CliDiskTest, ADryRunSaysWhatTheRunDoes) {
    TempDir dir;
    const std::string walk = dir / "walk";
    fs::create_directory(walk);
    const Tmpfs disk(walk, 16 << 20);
    if (!disk.Error().empty()) {
        GTEST_SKIP() << "no small file system to fill: " << disk.Error();
    }
    WriteFile(walk + "/a", RandomBytes(3 << 20, 8));
    const CliResult dry = RunCli({"--dry-run", walk});
    EXPECT_EQ(dry.exit, 0) << dry.err;
    EXPECT_EQ(dry.out.find("in place"), std::string::npos) << dry.out;
    const auto inode = [](const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_ino;
    };
    const ino_t before = inode(walk + "/a");
    const CliResult run = RunCli({"--password-stdin", walk}, "pw\n");
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(inode(walk + "/a"), before) << "it was coded in place";
}

}  // namespace
}  // namespace velmora
