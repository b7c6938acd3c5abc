// Coding every file directly inside a folder.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "FakeFrontend.h"
#include "ReferenceKeys.h"
#include "TempDir.h"
#include "base/Messages.h"
#include "runs/Engine.h"
#include "writing/ReplaceOrInPlace.h"
#include "writing/SafeRewrite.h"

namespace velmora {
namespace {

using namespace velmora::testing;
namespace fs = std::filesystem;

// Runs the engine over a temporary folder through a fake frontend, then checks the files on disk
// and the messages sent. Runs code with password "pw" unless a test switches to a key file, and a
// file counts as coded when its bytes match the reference coding of its original. The tests cover
// which files are chosen and in what order, a refusal before any file is touched, a stop mid-run,
// files with several names, empty files, small files coded in place against larger ones replaced,
// and the plan that reports what a run would do without doing it.
class FolderWalkTest : public ::testing::Test {
protected:
    // Every run targets the fixture's folder unless a test overrides folderName or sets fileName.
    void SetUp() override {
        front.password = "pw";
        front.folderName = dir.Path().string();
    }

    // Count(3) is "3" followed by the folder count text, the first message a run sends.
    std::string Count(int n) const { return std::to_string(n) + messages::kFolderCount; }
    bool Coded(const std::string& name, const std::string& original) const {
        // A second run codes back, so this turns false again after a run in the other direction.
        return ReadFile(dir / name) == ReferenceCodeWithPassword(original, "pw");
    }

    // Stops a run over the files "1", "2" and "3" (each `big`) at its first pump: every file is
    // whole, coded or not, and the count says how many are coded.
    void StopAtFirstPump(const std::string& big);

    TempDir dir;
    FakeFrontend front;
    // `front` is declared before the engine that holds it, so it lives for the engine's whole
    // life.
    TestEngine engine{front};
};

TEST_F(FolderWalkTest, CodesEachRegularFileOnceInNameOrder) {
    // Written out of name order, so the order checked below comes from the names and not from
    // creation.
    WriteFile(dir / "b.txt", "bravo");
    WriteFile(dir / "a.txt", "alpha");
    // Two full blocks plus one byte, so the last block is partial.
    WriteFile(dir / "c", std::string(2 * kBlockSize + 1, 'c'));
    fs::create_directory(dir.Path() / "sub");
    WriteFile((dir.Path() / "sub" / "inner").string(), "not entered");
    // A leftover of an interrupted run is never coded.
    WriteFile(dir / ".velmora-0123456789ab.tmp", "leftover");

    ASSERT_EQ(engine.RunCoding(), RunOutcome::Done);
    EXPECT_EQ(front.currentFiles,
              (std::vector<std::string>{"Current File: a.txt", "Current File: b.txt",
                                        "Current File: c"}));
    EXPECT_TRUE(Coded("a.txt", "alpha"));
    EXPECT_TRUE(Coded("b.txt", "bravo"));
    EXPECT_TRUE(Coded("c", std::string(2 * kBlockSize + 1, 'c')));
    EXPECT_EQ(ReadFile((dir.Path() / "sub" / "inner").string()), "not entered");
    EXPECT_EQ(ReadFile(dir / ".velmora-0123456789ab.tmp"), "leftover");
    ASSERT_EQ(front.messages.size(), 2u);
    EXPECT_EQ(front.messages[0], Count(3));
    // rfind at position 0 checks only that the second message starts with the done text.
    EXPECT_EQ(front.messages[1].rfind(messages::kDone, 0), 0u);
}

TEST_F(FolderWalkTest, FolderNameWithOrWithoutFinalSeparatorCodesTheSameFiles) {
    WriteFile(dir / "f", "same");
    // Appending the platform's separator must not change which files are found.
    front.folderName = dir.Path().string() + std::string(1, fs::path::preferred_separator);
    ASSERT_EQ(engine.RunCoding(), RunOutcome::Done);
    EXPECT_EQ(front.currentFiles, (std::vector<std::string>{"Current File: f"}));
    EXPECT_TRUE(Coded("f", "same"));
}

TEST_F(FolderWalkTest, EmptyFolderCountsNothing) {
    fs::create_directory(dir.Path() / "only-a-folder");
    ASSERT_EQ(engine.RunCoding(), RunOutcome::Done);
    EXPECT_EQ(front.messages.at(0), Count(0));
}

TEST_F(FolderWalkTest, KeyFileInsideTheFolderIsNotCoded) {
    WriteFile(dir / "data", "data");
    WriteFile(dir / "key", "the key");
    front.method = kMethodKeyFile;
    // Named through another spelling: it is the same file that is skipped, not the same text.
    front.keyFileName = (dir.Path() / "." / "key").string();
    ASSERT_EQ(engine.RunCoding(), RunOutcome::Done);
    EXPECT_EQ(ReadFile(dir / "key"), "the key");
    EXPECT_EQ(ReadFile(dir / "data"), ReferenceCodeWithKeyFile("data", "the key"));
    // Only "data" is counted; the key file is left out of the count too.
    EXPECT_EQ(front.messages.at(0), Count(1));
}

TEST_F(FolderWalkTest, OneFileThatCannotBeCodedRefusesTheWholeFolderFirst) {
    WriteFile(dir / "a", "alpha");
    WriteFile(dir / "b", "bravo");
    // Removing owner write makes b read-only; a, earlier in name order, must stay untouched, so
    // every file is checked before any is coded.
    fs::permissions(dir / "b", fs::perms::owner_write, fs::perm_options::remove);
    WriteFile(dir / "c", "charlie");
    ASSERT_EQ(engine.RunCoding(), RunOutcome::Failed);
    EXPECT_EQ(front.shown, (std::vector<std::string>{"error: Cannot create file \"" + dir / "b" +
                                                         "\". The file is read-only",
                                                     Count(0)}));
    EXPECT_EQ(ReadFile(dir / "a"), "alpha");
    EXPECT_EQ(ReadFile(dir / "c"), "charlie");
    EXPECT_TRUE(engine.Stopped());
}

// A stop at the first chance: every file is coded whole or left as it was, the count says how
// many were coded, and the stop is reported.
TEST_F(FolderWalkTest, AStopLeavesEveryFileWholeAndTheCountHonest) {
    const std::string big(2 * kBlockSize, 'x');
    for (const char* name : {"1", "2", "3"}) {
        WriteFile(dir / name, big);
    }
    StopAtFirstPump(big);
}

#ifndef _WIN32
// The same with files coded in place (each has a second name outside the folder), small enough
// to be coded in one group.
TEST_F(FolderWalkTest, AStopLeavesEveryFileCodedInPlaceWholeAndTheCountHonest) {
    const std::string big(2 * kBlockSize, 'x');
    TempDir elsewhere;
    for (const char* name : {"1", "2", "3"}) {
        WriteFile(dir / name, big);
        fs::create_hard_link(dir / name, elsewhere / name);
    }
    StopAtFirstPump(big);
}
#endif

void FolderWalkTest::StopAtFirstPump(const std::string& big) {
    // The stop is asked for at the first pump, so how far coding got is not fixed; the checks
    // accept either state for each file.
    front.StopAtPump(1);
    ASSERT_EQ(engine.RunCoding(), RunOutcome::Stopped);
    int coded = 0;
    for (const char* name : {"1", "2", "3"}) {
        const bool isCoded = Coded(name, big);
        // A file left half coded matches neither, and fails here.
        EXPECT_TRUE(isCoded || ReadFile(dir / name) == big) << name;
        coded += isCoded ? 1 : 0;
    }
    // The count must equal the number of files found coded, and the abort message must follow it.
    EXPECT_EQ(front.messages, (std::vector<std::string>{Count(coded), messages::kUserAbort}));
}

#ifndef _WIN32
TEST_F(FolderWalkTest, PlanTellsWhatARunWouldCodeAndWhyTheRestIsLeftAlone) {
    WriteFile(dir / "b", "bravo");
    WriteFile(dir / "key", "key bytes");
    // A second name of b, a symlink, a folder and a fifo are each skipped, each with its own
    // reason.
    fs::create_hard_link(dir / "b", dir / "c-second-name");
    fs::create_symlink(dir / "b", dir / "d-link");
    fs::create_directory(dir.Path() / "e-sub");
    ASSERT_EQ(::mkfifo((dir / "f-fifo").c_str(), 0600), 0);
    WriteFile(dir / ".velmora-0123456789ab.tmp", "leftover");
    front.method = kMethodKeyFile;
    front.keyFileName = dir / "key";

    // The plan lists every folder entry in name order, skipped ones included, and gives each its
    // reason.
    const RunPlan plan = engine.Plan();
    ASSERT_FALSE(plan.refused);
    EXPECT_TRUE(plan.folder);
    struct Row {
        std::string name;
        PlannedFile::Action action;
        std::string reason;
    };
    const std::vector<Row> expected = {
        {".velmora-0123456789ab.tmp", PlannedFile::Action::Skip,
         "a temporary file of an interrupted run"},
        {"b", PlannedFile::Action::Code, ""},
        {"c-second-name", PlannedFile::Action::Skip, "another name of b"},
        {"d-link", PlannedFile::Action::Skip, "a symbolic link"},
        {"e-sub", PlannedFile::Action::Skip, "a folder (folders are not entered)"},
        {"f-fifo", PlannedFile::Action::Skip, "not a regular file"},
        {"key", PlannedFile::Action::Skip, "the key file"},
    };
    ASSERT_EQ(plan.files.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(plan.files[i].name, expected[i].name);
        EXPECT_EQ(plan.files[i].action, expected[i].action) << expected[i].name;
        EXPECT_EQ(plan.files[i].reason, expected[i].reason);
    }
    // Entry 1 is "b", whose five bytes are "bravo".
    EXPECT_EQ(plan.files[1].size, 5u);
    EXPECT_EQ(plan.CodedCount(), 1u);
    // A plan of counts only, as velmora-cli asks before a run, counts the same.
    const RunPlan counted = engine.Plan(false);
    // With false the plan keeps counts only and lists no files, yet gives the same coded count and
    // bytes.
    EXPECT_TRUE(counted.files.empty());
    EXPECT_EQ(counted.CodedCount(), 1u);
    EXPECT_EQ(counted.codedBytes, 5u);
    EXPECT_EQ(ReadFile(dir / "b"), "bravo");  // a plan touches nothing
}

TEST_F(FolderWalkTest, AFileWithSeveralNamesIsCodedOnceUnderItsFirstName) {
    WriteFile(dir / "b", "bravo");
    // The second name sorts before b, so the file is coded under it and b is passed over; coding
    // it twice would code it back.
    fs::create_hard_link(dir / "b", dir / "a-second-name");
    WriteFile(dir / "d", "delta");

    ASSERT_EQ(engine.RunCoding(), RunOutcome::Done);
    EXPECT_EQ(front.currentFiles,
              (std::vector<std::string>{"Current File: a-second-name", "Current File: d"}));
    EXPECT_TRUE(Coded("b", "bravo")) << "coded once, not coded and coded back";
    EXPECT_TRUE(Coded("d", "delta"));
    EXPECT_EQ(front.messages[0], Count(2));
}

// Coding changes no byte of an empty file: it is counted, and stays the same file with the same
// times, one with another name elsewhere (which would send it in place) as well; so does coding
// back.
TEST_F(FolderWalkTest, AnEmptyFileIsCountedAndLeftAsItIs) {
    TempDir elsewhere;
    WriteFile(dir / "a", "");
    WriteFile(dir / "b", "bravo");
    WriteFile(dir / "c", "");
    fs::create_hard_link(dir / "c", elsewhere / "c-second-name");
    const auto statOf = [&](const char* name) {
        struct stat info {};
        EXPECT_EQ(::stat((dir / name).c_str(), &info), 0);
        return info;
    };
    const struct stat a = statOf("a");
    const struct stat c = statOf("c");
    const auto sameTimes = [](const timespec& x, const timespec& y) {
        return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
    };
    // The first run codes and the second codes back; through both, the empty files keep their
    // inode, zero size and modification and change times.
    for (const bool codedAfter : {true, false}) {
        front.messages.clear();
        ASSERT_EQ(engine.RunCoding(), RunOutcome::Done);
        // Empty files are still counted: three files, both empty ones included.
        EXPECT_EQ(front.messages[0], Count(3));
        EXPECT_EQ(Coded("b", "bravo"), codedAfter);
        for (const auto& [name, before] : {std::pair{"a", a}, std::pair{"c", c}}) {
            const struct stat after = statOf(name);
            EXPECT_EQ(after.st_ino, before.st_ino) << name;
            EXPECT_EQ(after.st_size, 0) << name;
            EXPECT_TRUE(sameTimes(after.st_mtim, before.st_mtim)) << name;
            EXPECT_TRUE(sameTimes(after.st_ctim, before.st_ctim)) << name;
        }
    }
    // After the run back, b holds its original bytes again.
    EXPECT_EQ(ReadFile(dir / "b"), "bravo");
}

#ifdef __linux__
// A small file is coded in the file itself, with the folder's other small files, and stays the
// same file; a larger one is replaced by a copy. Both ways code the same bytes, there and back.
TEST_F(FolderWalkTest, ASmallFileStaysTheSameFileALargerOneIsReplaced) {
    // Exactly kSmallInPlaceBytes still counts as small; one byte more makes the file large.
    const std::string small(kSmallInPlaceBytes, 's');
    const std::string large(kSmallInPlaceBytes + 1, 'l');
    WriteFile(dir / "small", small);
    WriteFile(dir / "large", large);
    const auto inodeOf = [&](const char* name) {
        struct stat info {};
        EXPECT_EQ(::stat((dir / name).c_str(), &info), 0);
        return info.st_ino;
    };
    for (const bool codedAfter : {true, false}) {
        const ino_t smallBefore = inodeOf("small");
        const ino_t largeBefore = inodeOf("large");
        ASSERT_EQ(engine.RunCoding(), RunOutcome::Done);
        EXPECT_EQ(Coded("small", small), codedAfter);
        EXPECT_EQ(Coded("large", large), codedAfter);
        // The same inode shows coding in place; a new inode shows that the larger file was
        // replaced by a copy.
        EXPECT_EQ(inodeOf("small"), smallBefore);
        EXPECT_NE(inodeOf("large"), largeBefore);
    }
    EXPECT_EQ(ReadFile(dir / "small"), small);
    EXPECT_EQ(ReadFile(dir / "large"), large);
}
#endif

TEST_F(FolderWalkTest, PlanRefusesWhatARunWouldRefuse) {
    WriteFile(dir / "a", "alpha");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        std::string fileName;
        std::string keyFileName;
        Notice notice;
    };
    // Each case is one a run would refuse: a missing target, a missing key file, a fifo as key,
    // and the target as its own key.
    const std::vector<Case> cases = {
        {dir / "missing", "", Notice::NoTarget},
        {dir / "a", dir / "missing", Notice::KeyFileMissing},
        {dir / "a", dir / "fifo", Notice::KeyFileNotRegular},
        {dir / "a", dir / "a", Notice::KeyFileIsTarget},
    };
    for (const Case& c : cases) {
        front.fileName = c.fileName;
        // An empty key file name selects the password method, so only the target is checked.
        front.method = c.keyFileName.empty() ? kMethodPassword : kMethodKeyFile;
        front.keyFileName = c.keyFileName;
        const RunPlan plan = engine.Plan();
        EXPECT_TRUE(plan.refused) << c.fileName << " " << c.keyFileName;
        EXPECT_EQ(plan.notice, c.notice) << c.fileName << " " << c.keyFileName;
    }
}
#endif

}  // namespace
}  // namespace velmora
