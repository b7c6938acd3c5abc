// velmora-cli killed at every step of coding a file in place (a file with two names, which no
// copy can stand in for): the block that was in flight is found written or not, so the file is
// exactly coded up to some byte; the next run says so, writes nothing without the same key, and
// finishes or undoes it with that key only.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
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

constexpr std::size_t kInPlaceBlock = 8 << 20;

#if defined(__x86_64__)

// The moments of coding in place at which the program is killed, each at the entry of a call.
enum class Moment {
    FirstBlockWrite,     // the journal holds the first block; it is about to be written over
    FirstBlockFlush,     // the first block is written, and about to be flushed
    SecondJournalWrite,  // the second block's old bytes are about to go to the journal
    TornJournalWrite,    // the second block's journal entry is half written
    SecondBlockWrite,    // the journal holds the second block; it is about to be written over
    SecondBlockFlush,    // the second block is written, and about to be flushed
    LastBlockFlush,      // the last block is written, and about to be flushed
    JournalClosing,      // every block is coded; the journal says so and is about to go
};

class InPlaceCrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
        original = RandomBytes(kSize, 4);
        coded = ReferenceCodeWithPassword(original, "pw");
    }

    void Prepare() {
        for (const auto& entry : fs::directory_iterator(dir.Path())) {
            fs::remove_all(entry.path());
        }
        WriteFile(path, original);
        fs::create_hard_link(path, dir / "second-name");
    }

    bool KillAt(Moment moment) {
        int dataWrites = 0;
        int dataFlushes = 0;
        int journalWrites = 0;  // the pieces written to the journal, its header first
        bool blockStarted = false;
        const Traced traced =
            RunTraced({"--password-stdin", path}, "pw\n", [&](const SystemCall& call, int&) {
                const bool journal = call.FileOf(0).find(".journal") != std::string::npos;
                const bool data = call.FileOf(0) == "data";  // opened through its folder
                switch (call.number) {
                    case SYS_pwrite64:
                        if (journal) {
                            ++journalWrites;
                            // Each entry is written as a header, the fields and the block.
                            if (moment == Moment::SecondJournalWrite && dataWrites == 1 &&
                                !blockStarted) {
                                return Act::Kill;
                            }
                            if (moment == Moment::TornJournalWrite && dataWrites == 1 &&
                                blockStarted) {
                                return Act::Kill;
                            }
                            blockStarted = dataWrites == 1;
                        } else if (data) {
                            ++dataWrites;
                            if ((moment == Moment::FirstBlockWrite && dataWrites == 1) ||
                                (moment == Moment::SecondBlockWrite && dataWrites == 2)) {
                                return Act::Kill;
                            }
                        }
                        break;
                    case SYS_fdatasync:
                        if (data) {
                            ++dataFlushes;
                            if ((moment == Moment::FirstBlockFlush && dataFlushes == 1) ||
                                (moment == Moment::SecondBlockFlush && dataFlushes == 2) ||
                                (moment == Moment::LastBlockFlush && dataFlushes == kBlocks)) {
                                return Act::Kill;
                            }
                        }
                        break;
                    case SYS_unlinkat:
                        if (moment == Moment::JournalClosing) {
                            return Act::Kill;
                        }
                        break;
                }
                return Act::Go;
            });
        untraceable = !traced.traceable;
        return traced.killed && traced.exit == 128 + SIGKILL;
    }

    static ino_t Inode(const std::string& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_ino;
    }

    // The file is exactly the original coded up to some byte: which one, or -1 when it is not.
    long long CodedUpTo() const {
        const std::string now = ReadFile(path);
        if (now.size() != original.size()) {
            return -1;
        }
        std::size_t n = 0;
        while (n < now.size() && now[n] == coded[n]) {
            ++n;
        }
        n -= n % kInPlaceBlock == 0 || n == now.size() ? 0 : n % kInPlaceBlock;
        return now.compare(n, std::string::npos, original, n) == 0 ? static_cast<long long>(n) : -1;
    }

    static constexpr std::size_t kBlocks = 3;
    static constexpr std::size_t kSize = kBlocks * kInPlaceBlock - 1000;
    TempDir dir;
    const std::string path = dir / "data";
    std::string original;
    std::string coded;
    bool untraceable = false;
};

TEST_F(InPlaceCrashTest, AKillAtAnyStepIsRepairedAndFinishedOrUndoneWithTheSameKeyOnly) {
    constexpr std::size_t B = kInPlaceBlock;
    const std::string S = std::to_string(kSize);
    const auto writing = [&](std::size_t from, std::size_t to) {
        return "coded up to byte " + std::to_string(from) + " of " + S +
               ", and it was writing bytes " + std::to_string(from) + " to " +
               std::to_string(to - 1);
    };
    struct Case {
        const char* name;
        Moment moment;
        std::size_t codedUpTo;  // a block written whole counts, flushed or not
        std::string said;       // how far the run got, as told without the key
    };
    const std::vector<Case> cases = {
        {"first block about to be written", Moment::FirstBlockWrite, 0, writing(0, B)},
        {"first block about to be flushed", Moment::FirstBlockFlush, B, writing(0, B)},
        {"second journal entry about to be written", Moment::SecondJournalWrite, B, writing(0, B)},
        {"second journal entry half written", Moment::TornJournalWrite, B, writing(0, B)},
        {"second block about to be written", Moment::SecondBlockWrite, B, writing(B, 2 * B)},
        {"second block about to be flushed", Moment::SecondBlockFlush, 2 * B, writing(B, 2 * B)},
        {"last block about to be flushed", Moment::LastBlockFlush, kSize, writing(2 * B, kSize)},
        {"journal about to go", Moment::JournalClosing, kSize, "coded all " + S + " bytes"},
    };
    for (const Case& c : cases) {
        for (const bool undo : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (undo ? ", undone" : ", finished"));
            Prepare();
            const bool killed = KillAt(c.moment);
            if (untraceable) {
                GTEST_SKIP() << "this system does not let a test trace velmora-cli (ptrace)";
            }
            ASSERT_TRUE(killed) << "the program was not killed there";

            // Nobody saw the run end: the next run says how far it got, and touches nothing
            // without the same key, not even a journal it could tell holds nothing done.
            const CliResult wrong = RunCli({"--password-stdin", path}, "other\n");
            EXPECT_EQ(wrong.exit, 1);
            EXPECT_EQ(CodedUpTo(), static_cast<long long>(c.codedUpTo));
            EXPECT_NE(wrong.err.find(c.said), std::string::npos) << wrong.err;
            const CliResult refused =
                RunCli({"--password-stdin", undo ? "--undo" : "--resume", path}, "other\n");
            EXPECT_EQ(refused.exit, 1);
            EXPECT_NE(refused.err.find("not the key"), std::string::npos) << refused.err;
            EXPECT_EQ(CodedUpTo(), static_cast<long long>(c.codedUpTo));

            const CliResult right =
                RunCli({"--password-stdin", undo ? "--undo" : "--resume", path}, "pw\n");
            EXPECT_EQ(right.exit, 0) << right.err;
            EXPECT_TRUE(SameBytes(ReadFile(path), undo ? original : coded));
            EXPECT_TRUE(fs::is_empty(dir / "state/velmora")) << "a journal was left";
            EXPECT_EQ(Inode(dir / "second-name"), Inode(path));
        }
    }
}

#else

TEST(InPlaceCrashTest, NeedsX86_64) {
    GTEST_SKIP() << "the tracer that kills at a chosen system call knows only x86-64 registers";
}

#endif

}  // namespace
}  // namespace velmora
