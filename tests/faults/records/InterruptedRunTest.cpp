// A folder run cut short (a stop, an error, a crash at chosen moments) is recorded: the next run
// over the folder says how far it got, touches nothing without an answer, refuses another key,
// and finishes or undoes it so that every file is coded, or every file is as it was.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "FakeFrontend.h"
#include "FaultSupport.h"
#include "ReferenceKeys.h"
#include "SystemFaults.h"
#include "TempDir.h"
#include "base/Messages.h"
#include "base/Paths.h"
#include "runs/Engine.h"
#include "writing/ReplaceOrInPlace.h"

namespace velmora {
namespace {

using namespace velmora::testing;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// How a run is cut short.
enum class Cut {
    Stop,             // the user stops it while c is coded
    ReadError,        // c cannot be read
    KillBeforeSwaps,  // the program dies as the first group is flushed, before any swap
    KillMidSwaps,     // ... after the first swap of a group
    KillAfterSwaps,   // ... once the first group's swaps are made, before the folder is flushed
    KillInPlace,      // ... while d, which has two names, is coded in place
    KillInGroup,      // ... while f, small, is coded in place in a group under one journal
};

class InterruptedRunTest : public ::testing::Test {
protected:
    void TearDown() override { Disarm(); }

    void MakeFolder() {
        fs::remove_all(walk);
        fs::create_directory(walk);
        originals.clear();
        for (const std::string& name : names) {
            // d is coded in place, in several steps; f, small, in place in a group; the others
            // are replaced by copies.
            const std::size_t size = name == "d"   ? 20 << 20
                                     : name == "f" ? 1000
                                                   : kSmallInPlaceBytes + 3000;
            originals.push_back(RandomBytes(size, static_cast<unsigned>(name[0])));
            WriteFile(walk + "/" + name, originals.back());
        }
        fs::remove(dir / "d-elsewhere");
        fs::create_hard_link(walk + "/d", dir / "d-elsewhere");
    }

    struct Run {
        explicit Run(const std::string& password) { front.password = password; }
        FakeFrontend front;
        TestEngine engine{front};
    };

    // Runs over the folder and cuts the run short as `cut` says; a kill happens in a child.
    void CutShort(Cut cut) {
        const auto run = [&] {
            Run r("pw");
            r.front.folderName = walk;
            return r.engine.RunCoding();
        };
        const auto kill = [] { ::raise(SIGKILL); };
        switch (cut) {
            case Cut::Stop: {
                Run r("pw");
                r.front.folderName = walk;
                std::atomic<bool> stopped{false};
                r.front.onPump = [&](FakeFrontend& f) {
                    if (f.currentFiles.back() == steps::CurrentFileText(walk + "/c")) {
                        f.engine->RequestStop();
                        stopped = true;
                    }
                };
                Fault hold(Call::Open, 0, walk + "/c");
                hold.action = [&] {
                    while (!stopped) {
                        ::usleep(1000);
                    }
                };
                Arm(hold);
                EXPECT_EQ(r.engine.RunCoding(), RunOutcome::Stopped);
                break;
            }
            case Cut::ReadError:
                Arm(Fault(Call::Read, EIO, walk + "/c"));
                EXPECT_EQ(run(), RunOutcome::Failed);
                break;
            default: {
                Fault fault = cut == Cut::KillBeforeSwaps  ? Fault(Call::SyncFileSystem, 0)
                              : cut == Cut::KillMidSwaps   ? Fault(Call::Rename, 0, {}, 1)
                              : cut == Cut::KillAfterSwaps ? Fault(Call::SyncFolder, 0, walk)
                              : cut == Cut::KillInPlace    ? Fault(Call::WriteAt, 0, walk + "/d", 1)
                                                           : Fault(Call::WriteAt, 0, walk + "/f");
                fault.action = kill;
                const std::string found = InChild([&] {
                    Arm(fault);
                    run();
                    return std::string("the run was not cut short");
                });
                EXPECT_NE(found.find("did not end normally"), std::string::npos) << found;
            }
        }
        Disarm();
    }

    // How many files are coded now; -1 when a file is neither coded nor as it was.
    int CodedFiles() const {
        int coded = 0;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string now = ReadFile(walk + "/" + names[i]);
            if (now == ReferenceCodeWithPassword(originals[i], "pw")) {
                ++coded;
            } else if (now != originals[i]) {
                return -1;
            }
        }
        return coded;
    }

    TempDir dir;
    const std::string walk = dir / "walk";
    const Names names = {"a", "b", "c", "d", "e", "f"};
    std::vector<std::string> originals;
};

TEST_F(InterruptedRunTest, ACutShortFolderRunIsFinishedOrUndoneWithTheSameKeyOnly) {
    const std::vector<std::pair<const char*, Cut>> cuts = {
        {"stopped", Cut::Stop},
        {"read error", Cut::ReadError},
        {"killed before the swaps", Cut::KillBeforeSwaps},
        {"killed between swaps", Cut::KillMidSwaps},
        {"killed after the swaps", Cut::KillAfterSwaps},
        {"killed while a file is coded in place", Cut::KillInPlace},
        {"killed while a group of small files is coded in place", Cut::KillInGroup},
    };
    for (const auto& [name, cut] : cuts) {
        for (const bool undo : {false, true}) {
            SCOPED_TRACE(std::string(name) + (undo ? ", undone" : ", finished"));
            MakeFolder();
            CutShort(cut);
            const int codedBefore = CodedFiles();
            if (codedBefore == 0) {
                // Nothing was touched, so nothing is recorded: a run codes the folder afresh.
                Run again("pw");
                again.front.folderName = walk;
                EXPECT_EQ(again.engine.RunCoding(), RunOutcome::Done);
                EXPECT_TRUE(again.front.asked.empty());
                EXPECT_EQ(CodedFiles(), static_cast<int>(names.size()));
                continue;
            }

            // Without an answer nothing is touched, and the run says what it found. A part
            // coded file (-1) is put back to a whole block first, which is no coding.
            Run asked("pw");
            asked.front.folderName = walk;
            EXPECT_EQ(asked.engine.RunCoding(), RunOutcome::Refused);
            ASSERT_EQ(asked.front.asked.size(), 1u);
            EXPECT_NE(
                asked.front.asked[0].find("A run over the folder \"" + walk + "\" was cut short"),
                std::string::npos)
                << asked.front.asked[0];
            if (codedBefore > 0) {
                EXPECT_NE(asked.front.asked[0].find(std::to_string(codedBefore) + " file"),
                          std::string::npos)
                    << asked.front.asked[0];
            }
            EXPECT_EQ(asked.front.messages, Names{messages::kInterruptedLeft});

            // Another key: refused before anything is touched.
            Run wrong("other");
            wrong.front.folderName = walk;
            wrong.front.answer = undo ? Resolution::Undo : Resolution::Finish;
            EXPECT_EQ(wrong.engine.RunCoding(), RunOutcome::Refused);
            EXPECT_EQ(wrong.front.messages, Names{messages::kKeyDiffers});

            // The same key: every file coded, or every file as it was.
            Run right("pw");
            right.front.folderName = walk;
            right.front.answer = undo ? Resolution::Undo : Resolution::Finish;
            EXPECT_EQ(right.engine.RunCoding(), RunOutcome::Done)
                << ::testing::PrintToString(right.front.errors);
            EXPECT_EQ(CodedFiles(), undo ? 0 : static_cast<int>(names.size()));
            EXPECT_EQ(ReadFile(dir / "d-elsewhere"), ReadFile(walk + "/d"));
            Names left;
            for (const auto& entry : fs::directory_iterator(walk)) {
                left.push_back(entry.path().filename().string());
            }
            std::sort(left.begin(), left.end());
            EXPECT_EQ(left, names) << "a copy was left behind";

            // Nothing is left to finish: the next run codes afresh without asking.
            Run after("pw");
            after.front.folderName = walk;
            EXPECT_EQ(after.engine.RunCoding(), RunOutcome::Done);
            EXPECT_TRUE(after.front.asked.empty());
        }
    }
}

// A single file of a folder whose run was cut short is not coded on its own: the run asks about
// the folder's run first.
TEST_F(InterruptedRunTest, AFileOfACutShortFolderRunIsNotCodedBlindly) {
    MakeFolder();
    CutShort(Cut::ReadError);
    ASSERT_GT(CodedFiles(), 0);
    const std::string a = ReadFile(walk + "/a");
    Run single("pw");
    single.front.fileName = walk + "/a";
    EXPECT_EQ(single.engine.RunCoding(), RunOutcome::Refused);
    EXPECT_EQ(single.front.asked.size(), 1u);
    EXPECT_EQ(ReadFile(walk + "/a"), a);
}

}  // namespace
}  // namespace velmora
