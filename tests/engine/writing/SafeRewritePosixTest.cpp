// How a file is replaced on a POSIX system: what it keeps, what it refuses, and what a failure
// or another program leaves behind.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "FakeFrontend.h"
#include "ReferenceKeys.h"
#include "TempDir.h"
#include "base/Messages.h"
#include "base/Refusal.h"
#include "base/StreamError.h"
#include "runs/Engine.h"
#include "writing/SafeRewrite.h"

namespace velmora {
namespace {

using namespace velmora::testing;
namespace fs = std::filesystem;

class SafeRewritePosixTest : public ::testing::Test {
protected:
    // Uses lstat so that a symbolic link is described as itself, which the link checks below
    // depend on. EXPECT is used because ASSERT cannot appear in a function that returns a value.
    struct stat Stat(const std::string& path) const {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st;
    }

    TempDir dir;
    FakeFrontend front;
    TestEngine engine{front};
};

TEST_F(SafeRewritePosixTest, KeepsPermissionsAndOwner) {
    const std::string path = dir / "script.sh";
    WriteFile(path, "#!/bin/sh\necho hi\n");
    ASSERT_EQ(::chmod(path.c_str(), 0750), 0);
    const bool root = ::geteuid() == 0;
    // Only root may give a file to another user, so ownership is changed and checked only then.
    if (root) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    const ino_t before = Stat(path).st_ino;
    ASSERT_TRUE(engine.CodeWithPassword(path, "pw"));
    const struct stat after = Stat(path);
    // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
    // sticky bits.
    EXPECT_EQ(after.st_mode & 07777, 0750u);
    EXPECT_NE(after.st_ino, before) << "the file is replaced, not rewritten in place";
    if (root) {
        EXPECT_EQ(after.st_uid, 65534u);
        EXPECT_EQ(after.st_gid, 65534u);
    }
    // No temporary file is left beside the script.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"script.sh"}));
}

TEST_F(SafeRewritePosixTest, ALinkStaysALinkAndItsTargetIsCoded) {
    fs::create_directory(dir.Path() / "real");
    const std::string target = (dir.Path() / "real" / "file").string();
    WriteFile(target, "through the link");
    const std::string link = dir / "link";
    // The link target is relative, so it is resolved from the link's own folder.
    ASSERT_EQ(::symlink("real/file", link.c_str()), 0);
    ASSERT_TRUE(engine.CodeWithPassword(link, "pw"));
    // The link is still a link, so the engine wrote through to its target rather than replacing
    // the link.
    EXPECT_TRUE(S_ISLNK(Stat(link).st_mode));
    EXPECT_EQ(ReadFile(target), ReferenceCodeWithPassword("through the link", "pw"));
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"link", "real"}));
}

TEST_F(SafeRewritePosixTest, FolderWalkSkipsLinksAndCodesHardLinkedFilesOnce) {
    WriteFile(dir / "a", "hard linked");
    // a, b, walk/one and walk/two end up as four names for one file.
    ASSERT_EQ(::link((dir / "a").c_str(), (dir / "b").c_str()), 0);
    WriteFile(dir / "outside", "not in the walk");
    fs::create_directory(dir.Path() / "walk");
    const std::string walk = (dir.Path() / "walk").string();
    ASSERT_EQ(::link((dir / "a").c_str(), (walk + "/one").c_str()), 0);
    ASSERT_EQ(::link((dir / "a").c_str(), (walk + "/two").c_str()), 0);
    ASSERT_EQ(::symlink("../outside", (walk + "/link").c_str()), 0);
    ASSERT_EQ(::mkfifo((walk + "/fifo").c_str(), 0600), 0);

    front.password = "pw";
    front.folderName = walk;
    ASSERT_EQ(engine.RunCoding(), RunOutcome::Done);
    // The walk meets one, two, the link and the fifo, and the count of 1 shows the shared file was
    // coded once. Since a second pass restores the bytes, coding it under both names would have
    // left it unchanged.
    EXPECT_EQ(front.messages.at(0), "1" + std::string(messages::kFolderCount));
    EXPECT_EQ(ReadFile(walk + "/one"), ReferenceCodeWithPassword("hard linked", "pw"));
    // The symbolic link is not followed, so the file outside the walk keeps its bytes.
    EXPECT_EQ(ReadFile(dir / "outside"), "not in the walk");
    EXPECT_TRUE(S_ISLNK(Stat(walk + "/link").st_mode));
}

// A file larger than the user may write is refused before anything is written.
TEST_F(SafeRewritePosixTest, AFileBeyondTheFileSizeLimitIsRefusedAsItIs) {
    const std::string path = dir / "big";
    const std::string original = RandomBytes(3 * kBlockSize, 4);
    WriteFile(path, original);
    // A file-size limit stands in for a full disk; set in a child so it binds nothing else.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
        // process.
        std::signal(SIGXFSZ, SIG_IGN);
        // One block and 100 bytes, below the three-block file, so a copy cannot be written in
        // full.
        const rlimit limit{kBlockSize + 100, kBlockSize + 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        FakeFrontend f;
        TestEngine e(f);
        f.fileName = path;
        f.password = "pw";
        const bool reported =
            e.RunCoding() == RunOutcome::Failed && f.errors.size() == 1 &&
            f.errors[0] == "Cannot create file \"" + path +
                               "\". The file is larger than this user may write (the file size "
                               "limit)" &&
            f.messages.empty() && e.Stopped();
        ::_exit(reported ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write error was not reported as expected";
    // Back in the parent: the data is intact and no partial copy is left.
    EXPECT_EQ(ReadFile(path), original);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"big"}));
}

TEST_F(SafeRewritePosixTest, AnotherProgramsWriteDuringCodingIsKept) {
    const std::string path = dir / "shared.log";
    const std::string original(2 * kBlockSize, 'o');
    WriteFile(path, original);
    // At the first pump another writer appends 8 bytes, then the hook removes itself so that it
    // runs only once.
    front.onPump = [&](FakeFrontend&) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "appended", 8), 8);
        ::close(fd);
        front.onPump = nullptr;
    };
    try {
        engine.CodeWithPassword(path, "pw");
        FAIL() << "a file changed by another program was replaced";
    } catch (const StreamError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create file \"" + path +
                      "\". Another program changed the file while it was being coded");
    }
    // The file keeps both the original and the other program's append, because the coded copy was
    // not put in place.
    EXPECT_EQ(ReadFile(path), original + "appended");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"shared.log"}));
}

TEST_F(SafeRewritePosixTest, AFileLockedByAnotherProgramIsNotTouched) {
    const std::string path = dir / "locked";
    WriteFile(path, "in use");
    // The lock is taken on a separate open of the file. flock locks belong to the open file
    // description, so this lock is held apart from any descriptor the engine opens.
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_THROW(engine.CodeWithPassword(path, "pw"), StreamError);
    ::close(fd);
    EXPECT_EQ(ReadFile(path), "in use");
}

TEST_F(SafeRewritePosixTest, UnreadableFileOrUnwritableFolderIsReported) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads and writes regardless of permissions";
    }
    const std::string unreadable = dir / "secret";
    WriteFile(unreadable, "x");
    ::chmod(unreadable.c_str(), 0200);
    EXPECT_THROW(engine.CodeWithPassword(unreadable, "pw"), StreamError);

    fs::create_directory(dir.Path() / "closed");
    const std::string inClosed = (dir.Path() / "closed" / "f").string();
    WriteFile(inClosed, "stays");
    ::chmod((dir.Path() / "closed").c_str(), 0500);
    try {
        engine.CodeWithPassword(inClosed, "pw");
        FAIL() << "coded a file in a folder that cannot be written";
    } catch (const StreamError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create file \"" + inClosed + "\". Permission denied");
    }
    EXPECT_EQ(ReadFile(inClosed), "stays");
}

TEST_F(SafeRewritePosixTest, DevicesAndFifosAreRefusedWithoutWaiting) {
    const std::string fifo = dir / "fifo";
    // Opening a fifo for reading can wait for a writer, so the test only ends if the refusal does
    // not wait.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(engine.CodeWithPassword(path, "pw"), StreamError);
        // The data is rewritten on each pass, so the final check covers this path alone.
        WriteFile(dir / "data", "data");
        try {
            engine.CodeWithKeyFile(dir / "data", path);
            ADD_FAILURE() << "a key file that is no file was taken";
        } catch (const Refusal& refusal) {
            // As a key file, a fifo or a device is refused with its own notice rather than read.
            EXPECT_EQ(refusal.notice(), Notice::KeyFileNotRegular);
        }
        EXPECT_EQ(ReadFile(dir / "data"), "data");
    }
}

}  // namespace
}  // namespace velmora
