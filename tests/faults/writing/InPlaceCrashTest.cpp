// velmora-cli killed at every step of coding a file in place (a file with two names, which no
// copy can stand in for): its three windows, in flight together under one version of the
// journal, are found written or not, so the file is exactly coded up to some byte; the next run
// says so, writes nothing without the same key, and finishes or undoes it with that key only.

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
    InFlightJournalWrite,  // the journal's version with the windows in flight is about to be
                           // written
    TornJournalWrite,      // that version is half written: its header, not its content
    FirstWindowWrite,      // the journal holds the windows; the first is about to be written over
    SecondWindowWrite,     // the first is written; the second is about to be
    LastWindowWrite,       // the first two are written; the last is about to be
    Flush,                 // every window is written, and about to be flushed
    JournalClosing,        // every window is coded; the journal says so and is about to go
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
        int journalWrites = 0;  // its header, then each version's header and content
        const Traced traced =
            RunTraced({"--password-stdin", path}, "pw\n", [&](const SystemCall& call, int&) {
                const bool journal = call.FileOf(0).find(".journal") != std::string::npos;
                const bool data = call.FileOf(0) == "data";  // opened through its folder
                switch (call.number) {
                    case SYS_pwrite64:
                        if (journal) {
                            ++journalWrites;
                            // The second version is the one with the windows in flight.
                            if ((moment == Moment::InFlightJournalWrite && journalWrites == 4) ||
                                (moment == Moment::TornJournalWrite && journalWrites == 5)) {
                                return Act::Kill;
                            }
                        } else if (data) {
                            ++dataWrites;
                            if ((moment == Moment::FirstWindowWrite && dataWrites == 1) ||
                                (moment == Moment::SecondWindowWrite && dataWrites == 2) ||
                                (moment == Moment::LastWindowWrite && dataWrites == 3)) {
                                return Act::Kill;
                            }
                        }
                        break;
                    case SYS_fsync:
                        if (data && moment == Moment::Flush) {
                            return Act::Kill;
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
    const std::string inFlight = "coded up to byte 0 of " + S + ", and it was writing bytes 0 to " +
                                 std::to_string(kSize - 1);
    struct Case {
        const char* name;
        Moment moment;
        std::size_t
            codedUpTo;     // what the disk holds: a window written whole counts, flushed or not
        std::string said;  // how far the run got, as told without the key; empty: nothing done
    };
    const std::vector<Case> cases = {
        {"the windows about to go to the journal", Moment::InFlightJournalWrite, 0, ""},
        {"the journal's version half written", Moment::TornJournalWrite, 0, ""},
        {"the first window about to be written", Moment::FirstWindowWrite, 0, inFlight},
        {"the second window about to be written", Moment::SecondWindowWrite, B, inFlight},
        {"the last window about to be written", Moment::LastWindowWrite, 2 * B, inFlight},
        {"every window written, about to be flushed", Moment::Flush, kSize, inFlight},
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
            ASSERT_EQ(CodedUpTo(), static_cast<long long>(c.codedUpTo));

            const CliResult wrong = RunCli({"--password-stdin", path}, "other\n");
            if (c.said.empty()) {
                // The journal says nothing was written: it goes, and the run codes as asked.
                EXPECT_EQ(wrong.exit, 0) << wrong.err;
                EXPECT_TRUE(
                    SameBytes(ReadFile(path), ReferenceCodeWithPassword(original, "other")));
                EXPECT_TRUE(fs::is_empty(dir / "state/velmora")) << "a journal was left";
                continue;
            }
            // Nobody saw the run end: the next run says how far it got, and touches nothing
            // without the same key.
            EXPECT_EQ(wrong.exit, 1);
            EXPECT_EQ(CodedUpTo(), static_cast<long long>(c.codedUpTo));
            EXPECT_NE(wrong.err.find(c.said), std::string::npos) << wrong.err;
            const CliResult refused =
                RunCli({"--password-stdin", undo ? "--undo" : "--resume", path}, "other\n");
            EXPECT_EQ(refused.exit, 1);
            EXPECT_NE(refused.err.find("not the key"), std::string::npos) << refused.err;
            EXPECT_EQ(CodedUpTo(), static_cast<long long>(c.codedUpTo));

            // With the key, the windows written whole count as coded, the others are put back.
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
