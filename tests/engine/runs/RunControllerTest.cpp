// A whole run as the window starts it: which target, which method, and how it ends.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "FakeFrontend.h"
#include "ReferenceKeys.h"
#include "TempDir.h"
#include "base/Messages.h"
#include "runs/Engine.h"
#include "writing/SafeRewrite.h"

namespace velmora {
namespace {

using namespace velmora::testing;

// The closing message is this text followed by the elapsed whole seconds, so comparisons cut the
// digits off before matching.
const std::string kDone = messages::kDone;

class RunControllerTest : public ::testing::Test {
protected:
    // Every test starts with the password pw and a fresh data file holding `original`.
    void SetUp() override {
        front.password = "pw";
        WriteFile(dir / "data", original);
    }

    // The messages shown, with the seconds of the closing message cut off.
    std::vector<std::string> Shown() const {
        std::vector<std::string> shown = front.shown;
        for (std::string& text : shown) {
            // A message is cut back to kDone only if it starts with kDone and is followed by one
            // or more digits and nothing else. For example, kDone + "12" becomes kDone, while
            // kDone + "1s" stays as it is.
            if (text.rfind(kDone, 0) == 0 &&
                text.find_first_not_of("0123456789", kDone.size()) == std::string::npos &&
                text.size() > kDone.size()) {
                text = kDone;
            }
        }
        return shown;
    }

    TempDir dir;
    FakeFrontend front;
    TestEngine engine{front};
    // Three blocks and five bytes from the fixed seed 3, so the last block is short.
    const std::string original = RandomBytes(3 * kBlockSize + 5, 3);
};

TEST_F(RunControllerTest, EachEndingShowsItsOwnMessagesOnly) {
    // One ending per row: `arrange` sets up the front end and folder, then the test checks the
    // outcome, the exact messages shown and whether the data changed.
    struct Case {
        const char* name;
        std::function<void(FakeFrontend&, const TempDir&)> arrange;
        RunOutcome outcome;
        std::vector<std::string> shown;
        bool fileCoded;
    };
    const std::vector<Case> cases = {
        {"done",
         [](FakeFrontend& f, const TempDir& d) { f.fileName = d / "data"; },
         RunOutcome::Done,
         {kDone},
         true},
        {"stopped",
         [](FakeFrontend& f, const TempDir& d) {
             f.fileName = d / "data";
             // A stop at the second pump ends the run as Stopped with the abort message, and the
             // data keeps its bytes.
             f.StopAtPump(2);
         },
         RunOutcome::Stopped,
         {messages::kUserAbort},
         false},
        {"no target",
         [](FakeFrontend& f, const TempDir& d) { f.fileName = d / "gone"; },
         RunOutcome::Refused,
         {messages::kNoTarget},
         false},
        {"nothing named",
         [](FakeFrontend&, const TempDir&) {},
         RunOutcome::Refused,
         {messages::kNoTarget},
         false},
        {"key file missing",
         [](FakeFrontend& f, const TempDir& d) {
             f.fileName = d / "data";
             f.method = kMethodKeyFile;
             f.keyFileName = d / "no.key";
         },
         RunOutcome::Refused,
         {messages::kKeyFileMissing},
         false},
        {"key file empty",
         [](FakeFrontend& f, const TempDir& d) {
             WriteFile(d / "empty.key", "");
             f.fileName = d / "data";
             f.method = kMethodKeyFile;
             f.keyFileName = d / "empty.key";
         },
         RunOutcome::Refused,
         {messages::kKeyFileEmpty},
         false},
        {"key file is the data",
         [](FakeFrontend& f, const TempDir& d) {
             f.fileName = d / "data";
             f.method = kMethodKeyFile;
             f.keyFileName = d / "data";
         },
         RunOutcome::Refused,
         {messages::kKeyFileIsTarget},
         false},
        {"read-only file",
         [](FakeFrontend& f, const TempDir& d) {
             f.fileName = d / "data";
             std::filesystem::permissions(d / "data", std::filesystem::perms::owner_write,
                                          std::filesystem::perm_options::remove);
         },
         RunOutcome::Failed,
         {"error: Cannot create file \"" + dir / "data" + "\". The file is read-only"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder, front end and engine, so a stop request or a removed write
        // bit in one case cannot reach the next.
        TempDir caseDir;
        WriteFile(caseDir / "data", original);
        FakeFrontend f;
        TestEngine e(f);
        f.password = "pw";
        c.arrange(f, caseDir);
        const std::string fileName = f.fileName;
        EXPECT_EQ(e.RunCoding(), c.outcome);
        std::vector<std::string> shown = f.shown;
        // Here only the last message is cut, and the digits after kDone are not checked.
        if (!shown.empty() && shown.back().rfind(kDone, 0) == 0) {
            shown.back() = kDone;
        }
        // The error names the case's own file.
        for (std::string& text : shown) {
            // Only the first place the case folder appears in a message is replaced.
            const auto at = text.find(caseDir.Path().string());
            if (at != std::string::npos) {
                text.replace(at, caseDir.Path().string().size(), dir.Path().string());
            }
        }
        EXPECT_EQ(shown, c.shown);
        // The data counts as coded exactly when its bytes differ from `original`.
        EXPECT_EQ(ReadFile(caseDir / "data") != original, c.fileCoded);
        EXPECT_TRUE(e.Stopped()) << "the engine is idle again after every ending";
    }
}

TEST_F(RunControllerTest, ClosingMessageGivesWholeSeconds) {
    front.fileName = dir / "data";
    ASSERT_EQ(engine.RunCoding(), RunOutcome::Done);
    // A finished run records just the closing message.
    ASSERT_EQ(front.messages.size(), 1u);
    const std::string seconds = front.messages[0].substr(kDone.size());
    EXPECT_FALSE(seconds.empty());
    // The tail after kDone is digits only: whole seconds with no fraction or unit.
    EXPECT_EQ(seconds.find_first_not_of("0123456789"), std::string::npos) << seconds;
}

TEST_F(RunControllerTest, FolderNameIsUsedWhenTheFileBoxIsEmpty) {
    const std::string folder = (dir.Path() / "sub").string();
    std::filesystem::create_directory(folder);
    const std::string file = (dir.Path() / "sub" / "a").string();
    WriteFile(file, "aaaa");
    front.folderName = folder;
    // The file box is empty, so the run walks sub, and data in the parent folder stays as it was.
    EXPECT_EQ(engine.RunCoding(), RunOutcome::Done);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"1 File(s) successfuly coded!", kDone}));
    EXPECT_EQ(ReadFile(file), ReferenceCodeWithPassword("aaaa", "pw"));
    EXPECT_EQ(ReadFile(dir / "data"), original);
}

}  // namespace
}  // namespace velmora
