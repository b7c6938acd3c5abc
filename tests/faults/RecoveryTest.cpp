// What a run cut short leaves is recovered exactly, or left alone and said so: a journal that got
// to its end counts as done whichever way it ran, and a journal is never written into a file
// that is not the one it was kept for.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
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

#if defined(__x86_64__)

class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1); }

    // Runs velmora-cli with the password "pw" and kills it at the `n`-th call of one of
    // `numbers` that `concerned` lets count; false when it was not killed there.
    bool KillAt(std::vector<std::string> args, std::vector<long> numbers, int n,
                const std::function<bool(const SystemCall&)>& concerned = {}) {
        int seen = 0;
        const Traced traced = RunTraced(std::move(args), "pw\n", [&](const SystemCall& call, int&) {
            if (std::find(numbers.begin(), numbers.end(), call.number) != numbers.end() &&
                (!concerned || concerned(call)) && ++seen == n) {
                return Act::Kill;
            }
            return Act::Go;
        });
        untraceable = !traced.traceable;
        return traced.killed;
    }

    std::vector<std::string> StateFiles() const {
        std::vector<std::string> names;
        if (fs::exists(dir / "state/velmora")) {
            for (const auto& entry : fs::directory_iterator(dir / "state/velmora")) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    TempDir dir;
    bool untraceable = false;
};

// A folder run killed as its journal goes, once the file is wholly coded: the file counts as
// coded, so there is nothing to finish or undo, and a plain run codes it back as asked.
TEST_F(RecoveryTest, AJournalThatGotToItsEndCountsAsDone) {
    const std::string folder = dir / "d";
    fs::create_directory(folder);
    const std::string original = RandomBytes(20 << 20, 11);
    const std::string coded = ReferenceCodeWithPassword(original, "pw");
    WriteFile(folder + "/h", original);
    fs::create_hard_link(folder + "/h", dir / "link");

    const bool killed = KillAt({"--password-stdin", folder}, {SYS_unlinkat}, 1);
    if (untraceable) {
        GTEST_SKIP() << "this system does not let a test trace velmora-cli (ptrace)";
    }
    ASSERT_TRUE(killed);
    ASSERT_TRUE(SameBytes(ReadFile(folder + "/h"), coded)) << "the file is wholly coded";

    for (const char* resolve : {"--resume", "--undo"}) {
        SCOPED_TRACE(resolve);
        const CliResult run = RunCli({"--password-stdin", resolve, folder}, "pw\n");
        EXPECT_EQ(run.exit, 1) << run.out << run.err;
        EXPECT_NE(run.err.find("nothing to"), std::string::npos) << run.err;
        EXPECT_TRUE(SameBytes(ReadFile(folder + "/h"), coded));
    }
    const CliResult plain = RunCli({"--password-stdin", folder}, "pw\n");
    EXPECT_EQ(plain.exit, 0) << plain.err;
    EXPECT_EQ(plain.err.find("in part"), std::string::npos) << plain.err;
    EXPECT_TRUE(SameBytes(ReadFile(folder + "/h"), original));
    EXPECT_EQ(StateFiles(), std::vector<std::string>()) << "a record or journal was left";
}

// A file coded in place, killed with its second block in flight, then deleted; a new file of the
// same size at the same path is not the journal's file, and no byte of it is written.
TEST_F(RecoveryTest, AJournalIsNeverWrittenIntoAnotherFile) {
    const std::string path = dir / "data";
    constexpr std::size_t kSize = 20 << 20;
    WriteFile(path, RandomBytes(kSize, 12));
    fs::create_hard_link(path, dir / "link");
    const bool killed = KillAt({"--password-stdin", path}, {SYS_fdatasync}, 2,
                               [](const SystemCall& call) { return call.FileOf(0) == "data"; });
    if (untraceable) {
        GTEST_SKIP() << "this system does not let a test trace velmora-cli (ptrace)";
    }
    ASSERT_TRUE(killed);
    fs::remove(path);
    fs::remove(dir / "link");
    const std::string stranger = RandomBytes(kSize, 13);
    WriteFile(path, stranger);
    fs::create_hard_link(path, dir / "link");

    const CliResult first = RunCli({"--password-stdin", path}, "other\n");
    EXPECT_EQ(first.exit, 1) << first.err;
    EXPECT_NE(first.err.find("is not the file"), std::string::npos) << first.err;
    EXPECT_TRUE(SameBytes(ReadFile(path), stranger)) << "the file was written into";

    // The journal was set aside: the file is coded as any other.
    const CliResult second = RunCli({"--password-stdin", path}, "other\n");
    EXPECT_EQ(second.exit, 0) << second.err;
    EXPECT_TRUE(SameBytes(ReadFile(path), ReferenceCodeWithPassword(stranger, "other")));
}

// A folder run that decodes is killed amid its swaps: the copies made ahead, plain ones among
// them, have no names yet, so at most the one being put in place is left, and recovery removes it.
TEST_F(RecoveryTest, NoCopyOutlivesAFolderRunCutShort) {
    const std::string folder = dir / "many";
    fs::create_directory(folder);
    std::vector<std::string> originals;
    for (int i = 0; i < 300; ++i) {
        originals.push_back(RandomBytes(5000 + static_cast<std::size_t>(i), 100 + i));
        WriteFile(folder + "/f" + std::to_string(1000 + i), originals.back());
    }
    ASSERT_EQ(RunCli({"--password-stdin", folder}, "pw\n").exit, 0);

    const bool killed = KillAt({"--password-stdin", folder}, {SYS_renameat, SYS_renameat2}, 100);
    if (untraceable) {
        GTEST_SKIP() << "this system does not let a test trace velmora-cli (ptrace)";
    }
    ASSERT_TRUE(killed);
    const auto copies = [&] {
        int n = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            n += entry.path().filename().string().rfind(".velmora-", 0) == 0 ? 1 : 0;
        }
        return n;
    };
    EXPECT_LE(copies(), 1);

    const CliResult undo = RunCli({"--password-stdin", "--undo", folder}, "pw\n");
    EXPECT_EQ(undo.exit, 0) << undo.err;
    EXPECT_EQ(copies(), 0);
    for (int i = 0; i < 300; ++i) {
        EXPECT_TRUE(
            SameBytes(ReadFile(folder + "/f" + std::to_string(1000 + i)),
                      ReferenceCodeWithPassword(originals[static_cast<std::size_t>(i)], "pw")))
            << i;
    }
}

#else

TEST(RecoveryTest, NeedsX86_64) {
    GTEST_SKIP() << "the tracer that kills at a chosen system call knows only x86-64 registers";
}

#endif

}  // namespace
}  // namespace velmora
