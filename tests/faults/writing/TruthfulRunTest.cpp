// A file coded in place whose run is stopped, fails or cannot keep its journal is left as the run
// says: as the run found it, as it was, or coded up to a byte that a journal records.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FakeFrontend.h"
#include "FaultSupport.h"
#include "ReferenceKeys.h"
#include "SystemFaults.h"
#include "TempDir.h"
#include "runs/Engine.h"

namespace velmora {
namespace {

using namespace velmora::testing;
namespace fs = std::filesystem;

constexpr std::size_t kBlock = 8 << 20;  // coded per step in place

class TruthfulRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        original = RandomBytes(2 * kBlock + 1000, 21);
        coded = ReferenceCodeWithPassword(original, "pw");
        WriteFile(path, original);
        fs::create_hard_link(path, dir / "second-name");  // coded in place
    }
    void TearDown() override { Disarm(); }

    struct Run {
        explicit Run(const std::string& file) {
            front.password = "pw";
            front.fileName = file;
        }
        FakeFrontend front;
        TestEngine engine{front};
    };

    static std::string StateFolder() {
        return std::string(std::getenv("XDG_STATE_HOME")) + "/velmora";
    }
    static bool NoJournal() { return !fs::exists(StateFolder()) || fs::is_empty(StateFolder()); }

    TempDir dir;
    const std::string path = dir / "data";
    std::string original;
    std::string coded;
};

// Ctrl+C during --resume codes back what that run coded: the file keeps the content it had when
// the run began, coded up to the byte the journal says, and a later --resume finishes it.
TEST_F(TruthfulRunTest, AStoppedResumeLeavesTheFileAsItFoundIt) {
    const std::string killed = InChild([&] {
        Fault kill(Call::WriteAt, 0, path, 1);  // the second block, about to be written
        kill.action = [] { ::raise(SIGKILL); };
        Arm(kill);
        Run run(path);
        run.engine.RunCoding();
        return std::string("the run was not cut short");
    });
    ASSERT_NE(killed.find("did not end normally"), std::string::npos) << killed;
    const std::string found = coded.substr(0, kBlock) + original.substr(kBlock);
    ASSERT_TRUE(SameBytes(ReadFile(path), found));

    Run stopped(path);
    stopped.front.answer = Resolution::Finish;
    stopped.front.onPump = [](FakeFrontend& f) { f.engine->RequestStop(); };
    EXPECT_EQ(stopped.engine.RunCoding(), RunOutcome::Stopped);
    EXPECT_TRUE(SameBytes(ReadFile(path), found));

    Run finished(path);
    finished.front.answer = Resolution::Finish;
    EXPECT_EQ(finished.engine.RunCoding(), RunOutcome::Done)
        << ::testing::PrintToString(finished.front.errors);
    EXPECT_TRUE(SameBytes(ReadFile(path), coded));
    EXPECT_TRUE(NoJournal());
}

// An error before any block reached the file (a file that cannot be read, as one under /sys)
// leaves it as it was, says so, and leaves no journal behind.
TEST_F(TruthfulRunTest, AnErrorBeforeAnyWriteLeavesNoJournal) {
    Arm(Fault(Call::ReadAt, EIO, path));
    Run run(path);
    EXPECT_EQ(run.engine.RunCoding(), RunOutcome::Failed);
    ASSERT_EQ(run.front.errors.size(), 1u);
    EXPECT_NE(run.front.errors[0].find("The file is as it was"), std::string::npos)
        << run.front.errors[0];
    EXPECT_EQ(run.front.errors[0].find("offers to finish"), std::string::npos);
    EXPECT_TRUE(SameBytes(ReadFile(path), original));
    EXPECT_TRUE(NoJournal());
}

// A state folder without room for the journal refuses the run before the file is touched.
TEST_F(TruthfulRunTest, ARunThatCannotKeepItsJournalRefusesBeforeWriting) {
    const std::string state = dir / "state";
    fs::create_directory(state);
    const Tmpfs disk(state, 4 << 20);
    if (!disk.Error().empty()) {
        GTEST_SKIP() << "no small file system to fill: " << disk.Error();
    }
    // The journal holds a few bytes per sector of the file's window: the disk is filled but for
    // less than that.
    WriteFile(state + "/filler", std::string((4 << 20) - (128 << 10), 'x'));
    const std::string saved = std::getenv("XDG_STATE_HOME");
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    Run run(path);
    EXPECT_EQ(run.engine.RunCoding(), RunOutcome::Failed);
    ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
    ASSERT_EQ(run.front.errors.size(), 1u);
    EXPECT_NE(run.front.errors[0].find("so it would be coded in place"), std::string::npos)
        << run.front.errors[0];
    EXPECT_TRUE(SameBytes(ReadFile(path), original));
    EXPECT_TRUE(fs::is_empty(state + "/velmora"));
}

}  // namespace
}  // namespace velmora
