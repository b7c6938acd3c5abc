// A coded file stays the same file: a copy replaces it only where the copy stands in for it
// exactly, and it is coded in place otherwise; every step acts on the folder opened first; no
// original is freed before its replacement is on disk; and what would fail mid-run refuses the
// folder before any file is touched.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "FakeFrontend.h"
#include "FaultSupport.h"
#include "ReferenceKeys.h"
#include "SystemFaults.h"
#include "TempDir.h"
#include "base/Messages.h"
#include "runs/Engine.h"
#include "writing/ReplaceOrInPlace.h"

namespace velmora {
namespace {

using namespace velmora::testing;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr gid_t kAdm = 4;

std::string Count(int n) {
    return std::to_string(n) + messages::kFolderCount;
}

struct stat Stat(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// What of a file must stay as it is when it is coded: everything but its content and times.
struct Metadata {
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    nlink_t links = 0;
    std::map<std::string, std::string> attributes;  // extended attributes, access lists too
    long flags = -1;

    bool operator==(const Metadata&) const = default;
};

Metadata MetadataOf(const std::string& path) {
    Metadata m;
    const struct stat st = Stat(path);
    m.mode = st.st_mode;
    m.owner = st.st_uid;
    m.group = st.st_gid;
    m.links = st.st_nlink;
    char names[4096];
    const ssize_t length = ::llistxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < length;) {
        const std::string name = names + at;
        at += static_cast<ssize_t>(name.size()) + 1;
        char value[4096];
        const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
        m.attributes[name] =
            std::string(value, static_cast<std::size_t>(std::max<ssize_t>(size, 0)));
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        m.flags = flags;
    }
    ::close(fd);
    return m;
}

std::ostream& operator<<(std::ostream& out, const Metadata& m) {
    out << "mode " << std::oct << m.mode << std::dec << ", " << m.owner << ":" << m.group << ", "
        << m.links << " links, flags " << m.flags << ", attributes";
    for (const auto& [name, value] : m.attributes) {
        out << " " << name << "(" << value.size() << ")";
    }
    return out;
}

// An access list as the system keeps it in system.posix_acl_access: the owner's, one more
// user's, the group's, the mask and the others' permissions.
std::string AccessList(unsigned owner, uid_t user, unsigned userPerms, unsigned group,
                       unsigned mask, unsigned other) {
    std::string blob;
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            blob += static_cast<char>(v >> (8 * i));
        }
    };
    const auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        blob += static_cast<char>(tag & 0xff);
        blob += static_cast<char>(tag >> 8);
        blob += static_cast<char>(perm & 0xff);
        blob += static_cast<char>(perm >> 8);
        u32(id);
    };
    u32(2);  // version
    entry(0x01, static_cast<std::uint16_t>(owner), 0xffffffff);
    entry(0x02, static_cast<std::uint16_t>(userPerms), user);
    entry(0x04, static_cast<std::uint16_t>(group), 0xffffffff);
    entry(0x10, static_cast<std::uint16_t>(mask), 0xffffffff);
    entry(0x20, static_cast<std::uint16_t>(other), 0xffffffff);
    return blob;
}

bool SetFlags(const std::string& path, long add) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    int flags = 0;
    const bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                    (flags |= static_cast<int>(add), ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    ::close(fd);
    return ok;
}

bool ClearFlags(const std::string& path, long remove) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    int flags = 0;
    const bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                    (flags &= ~static_cast<int>(remove), ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    ::close(fd);
    return ok;
}

// Another program's write of a few bytes at the file's start, with its modification time set
// back to what it was, as a program that hides its write would.
void WriteHidingTheTime(const std::string& path) {
    const struct stat before = Stat(path);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.write("changed", 7);
    file.close();
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

class SameFileTest : public ::testing::Test {
protected:
    void TearDown() override { Disarm(); }

    struct Run {
        explicit Run(const std::string& password = "pw") { front.password = password; }
        FakeFrontend front;
        TestEngine engine{front};
    };

    // Codes `path` and codes it back: each time the content is as expected and the metadata
    // as before. Returns whether the file kept its inode (coded in place) the first time.
    bool CodeAndRestore(const std::string& path, const std::string& original) {
        const Metadata before = MetadataOf(path);
        const ino_t inode = Stat(path).st_ino;
        bool inPlace = false;
        for (int round = 0; round < 2; ++round) {
            Run run;
            run.front.fileName = path;
            EXPECT_EQ(run.engine.RunCoding(), RunOutcome::Done)
                << ::testing::PrintToString(run.front.errors);
            EXPECT_TRUE(SameBytes(
                ReadFile(path), round == 0 ? ReferenceCodeWithPassword(original, "pw") : original));
            EXPECT_EQ(MetadataOf(path), before) << "round " << round;
            if (round == 0) {
                inPlace = Stat(path).st_ino == inode;
            }
        }
        return inPlace;
    }

    TempDir dir;
};

TEST_F(SameFileTest, MetadataIsKeptAndOnlyAnExactCopyReplacesAFile) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "owners, groups and attributes are set up as root";
    }
    const std::string original = RandomBytes(300 * 1000, 11);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> setUp;
        bool inPlace;
    };
    const std::vector<Case> cases = {
        {"plain", [](const std::string&) {}, false},
        {"a user attribute",
         [](const std::string& p) {
             ASSERT_EQ(::setxattr(p.c_str(), "user.note", "kept", 4, 0), 0);
         },
         false},
        {"an access list",
         [](const std::string& p) {
             const std::string acl = AccessList(6, kNobody, 4, 4, 4, 0);
             ASSERT_EQ(::setxattr(p.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0),
                       0);
         },
         false},
        {"set-group-ID and another owner and group",
         [](const std::string& p) {
             ASSERT_EQ(::chown(p.c_str(), kNobody, kAdm), 0);
             ASSERT_EQ(::chmod(p.c_str(), 02664), 0);
         },
         false},
        {"a file attribute (no dump)",
         [](const std::string& p) {
             ASSERT_TRUE(SetFlags(p, FS_NODUMP_FL)) << std::strerror(errno);
         },
         false},
        {"two names", [](const std::string& p) { fs::create_hard_link(p, p + ".second"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "data";
        fs::remove(path);
        fs::remove(path + ".second");
        WriteFile(path, original);
        c.setUp(path);
        EXPECT_EQ(CodeAndRestore(path, original), c.inPlace);
        if (fs::exists(path + ".second")) {
            EXPECT_EQ(Stat(path).st_ino, Stat(path + ".second").st_ino);
        }
    }
}

// Both names of a file with two see its coded content, in a folder run too, where it counts once.
TEST_F(SameFileTest, AFileWithTwoNamesIsCodedUnderBoth) {
    const std::string walk = dir / "walk";
    fs::create_directory(walk);
    const std::string original = RandomBytes(5000, 3);
    WriteFile(walk + "/a", original);
    fs::create_hard_link(walk + "/a", walk + "/b");
    WriteFile(walk + "/c", "single");
    Run run;
    run.front.folderName = walk;
    ASSERT_EQ(run.engine.RunCoding(), RunOutcome::Done);
    EXPECT_EQ(run.front.messages.at(0), Count(2));
    const std::string coded = ReferenceCodeWithPassword(original, "pw");
    EXPECT_TRUE(SameBytes(ReadFile(walk + "/a"), coded));
    EXPECT_TRUE(SameBytes(ReadFile(walk + "/b"), coded));
    EXPECT_EQ(Stat(walk + "/a").st_ino, Stat(walk + "/b").st_ino);
    EXPECT_EQ(ReadFile(walk + "/c"), ReferenceCodeWithPassword("single", "pw"));
}

// A new file in a folder with a default access list would get it: the copy carries exactly the
// original's access list, and none where the original had none.
TEST_F(SameFileTest, AFoldersDefaultAccessListDoesNotWidenACodedFile) {
    const std::string walk = dir / "shared";
    fs::create_directory(walk);
    const std::string acl = AccessList(7, kNobody, 7, 5, 7, 5);
    if (::setxattr(walk.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
        GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
    }
    WriteFile(walk + "/private", "secret");
    ::chmod((walk + "/private").c_str(), 0640);
    ::removexattr((walk + "/private").c_str(), "system.posix_acl_access");
    const Metadata before = MetadataOf(walk + "/private");
    ASSERT_EQ(before.attributes.count("system.posix_acl_access"), 0u);
    Run run;
    run.front.fileName = walk + "/private";
    ASSERT_EQ(run.engine.RunCoding(), RunOutcome::Done);
    EXPECT_EQ(MetadataOf(walk + "/private"), before);
}

// As a user other than root: the group is kept where the user belongs to it, a file of another
// owner the user may write, or one in a folder the user may not write, is coded in place.
TEST_F(SameFileTest, AsAnotherUserOwnerAndGroupStayAndWhatCannotBeCopiedIsCodedInPlace) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the users and groups are set up as root";
    }
    const std::string original = RandomBytes(70000, 5);
    const std::string mine = dir / "mine";      // nobody's folder
    const std::string closed = dir / "closed";  // nobody's folder, not writable
    const std::string sticky = dir / "sticky";  // everyone's, sticky, like /tmp
    for (const auto& [folder, mode] : {std::pair{mine, 0755}, {closed, 0755}, {sticky, 01777}}) {
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), folder == sticky ? 0 : kNobody,
                          folder == sticky ? 0 : kNogroup),
                  0);
        ::chmod(folder.c_str(), static_cast<mode_t>(mode));
    }
    struct Case {
        const char* name;
        std::string path;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool inPlace;
    };
    const std::vector<Case> cases = {
        {"own file of a group the user is in", mine + "/report", kNobody, kAdm, 0660, false},
        {"another user's file the group may write", mine + "/shared", 0, kAdm, 0660, true},
        {"own file in a folder the user may not write", closed + "/kept", kNobody, kNogroup, 0644,
         true},
        {"another user's file in a sticky folder", sticky + "/theirs", 0, 0, 0666, true},
    };
    for (const Case& c : cases) {
        WriteFile(c.path, original);
        ASSERT_EQ(::chown(c.path.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    }
    ::chmod(closed.c_str(), 0555);
    const std::string state = dir / "state";
    fs::create_directory(state);
    ASSERT_EQ(::chown(state.c_str(), kNobody, kNogroup), 0);
    const std::string problems = InChild([&] {
        const gid_t groups[] = {kAdm};
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
        if (::setgroups(1, groups) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) {
            return std::string("cannot become nobody: ") + std::strerror(errno);
        }
        Problems p;
        for (const Case& c : cases) {
            const Metadata before = MetadataOf(c.path);
            const ino_t inode = Stat(c.path).st_ino;
            for (int round = 0; round < 2; ++round) {
                Run run;
                run.front.fileName = c.path;
                p.Equal(run.engine.RunCoding(), RunOutcome::Done,
                        std::string(c.name) + ": outcome");
                p.Equal(run.front.errors, Names{}, std::string(c.name) + ": errors");
                p.Same(ReadFile(c.path),
                       round == 0 ? ReferenceCodeWithPassword(original, "pw") : original,
                       std::string(c.name) + ": content");
                p.Check(MetadataOf(c.path) == before, std::string(c.name) + ": metadata");
                if (round == 0) {
                    p.Equal(Stat(c.path).st_ino == inode, c.inPlace,
                            std::string(c.name) + ": in place");
                }
            }
        }
        return p.Text();
    });
    EXPECT_EQ(problems, "");
    ::chmod(closed.c_str(), 0755);
}

// A stop while a file is coded in place codes back what was done: the gauge goes back with it,
// the file is as it was, and no journal is left.
TEST_F(SameFileTest, AStopInPlaceCodesBackWhatWasDone) {
    const std::string path = dir / "data";
    const std::string original = RandomBytes(3 * (8 << 20) + 5, 13);
    WriteFile(path, original);
    fs::create_hard_link(path, dir / "second-name");
    Run run;
    run.front.fileName = path;
    run.front.StopAtPump(2);
    EXPECT_EQ(run.engine.RunCoding(), RunOutcome::Stopped);
    EXPECT_TRUE(SameBytes(ReadFile(path), original));
    const std::vector<int>& gauge = run.front.progress;
    ASSERT_GE(gauge.size(), 3u);
    EXPECT_EQ(gauge.back(), 0) << ::testing::PrintToString(gauge);
    EXPECT_TRUE(std::is_sorted(
        gauge.begin() +
            static_cast<long>(std::max_element(gauge.begin(), gauge.end()) - gauge.begin()),
        gauge.end(), std::greater<int>()))
        << ::testing::PrintToString(gauge);
    const char* state = std::getenv("XDG_STATE_HOME");
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(fs::is_empty(std::string(state) + "/velmora"));
}

// Coding twice gives the holes of a sparse file back.
TEST_F(SameFileTest, ASparseFileStaysSparse) {
    const std::string path = dir / "sparse";
    {
        std::ofstream out(path, std::ios::binary);
        out << RandomBytes(64 * 1024, 8);
    }
    fs::resize_file(path, 64 << 20);
    const std::string original = ReadFile(path);
    const auto onDisk = [&] { return static_cast<std::uint64_t>(Stat(path).st_blocks) * 512; };
    ASSERT_LT(onDisk(), 1u << 20);
    for (int round = 0; round < 2; ++round) {
        Run run;
        run.front.fileName = path;
        ASSERT_EQ(run.engine.RunCoding(), RunOutcome::Done);
    }
    EXPECT_TRUE(SameBytes(ReadFile(path), original));
    EXPECT_LT(onDisk(), 1u << 20) << "the zero runs were written out";
}

// What would fail mid-run refuses the whole folder before any file is touched.
TEST_F(SameFileTest, AFileThatWouldFailMidRunRefusesTheFolderFirst) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "file attributes are set as root";
    }
    struct Case {
        const char* name;
        long flag;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"immutable", FS_IMMUTABLE_FL, "The file is immutable"},
        {"append only", FS_APPEND_FL, "The file may only be appended to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string walk = dir / "walk";
        fs::create_directory(walk);
        WriteFile(walk + "/a", "alpha");
        WriteFile(walk + "/b", "bravo");
        WriteFile(walk + "/c", "charlie");
        if (!SetFlags(walk + "/b", c.flag)) {
            GTEST_SKIP() << "this file system keeps no such attribute: " << std::strerror(errno);
        }
        Run run;
        run.front.folderName = walk;
        EXPECT_EQ(run.engine.RunCoding(), RunOutcome::Failed);
        EXPECT_EQ(run.front.errors, Names{"Cannot create file \"" + walk + "/b\". " + c.reason});
        EXPECT_EQ(run.front.messages, Names{Count(0)});
        EXPECT_EQ(ReadFile(walk + "/a"), "alpha");
        EXPECT_EQ(ReadFile(walk + "/c"), "charlie");
        ASSERT_TRUE(ClearFlags(walk + "/b", c.flag));
        fs::remove_all(walk);
    }
}

// The folder above the file is swapped for a link to another folder while the file is coded:
// the run goes on in the folder it opened, and never touches the other one.
TEST_F(SameFileTest, AFolderSwappedForALinkMidRunIsNotFollowed) {
    for (const bool folderRun : {false, true}) {
        SCOPED_TRACE(folderRun ? "folder run" : "single file");
        const std::string sub = dir / "sub";
        const std::string moved = dir / "moved";
        const std::string trap = dir / "trap";
        fs::remove_all(sub);
        fs::remove_all(moved);
        fs::remove_all(trap);
        fs::create_directory(sub);
        fs::create_directory(trap);
        const std::string original = RandomBytes(3 * kBlockSize, 6);
        WriteFile(sub + "/file", original);
        WriteFile(trap + "/file", "someone else's");
        // After the file was read, before its copy takes its place.
        Fault swap(folderRun ? Call::SyncFileSystem : Call::SyncFile, 0);
        swap.action = [&] {
            fs::rename(sub, moved);
            fs::create_directory_symlink(trap, sub);
        };
        Arm(swap);
        Run run;
        (folderRun ? run.front.folderName : run.front.fileName) = folderRun ? sub : sub + "/file";
        EXPECT_EQ(run.engine.RunCoding(), RunOutcome::Done)
            << ::testing::PrintToString(run.front.errors);
        Disarm();
        EXPECT_EQ(ReadFile(trap + "/file"), "someone else's");
        EXPECT_TRUE(
            SameBytes(ReadFile(moved + "/file"), ReferenceCodeWithPassword(original, "pw")));
        EXPECT_TRUE(fs::is_symlink(sub));
        fs::remove(sub);
    }
}

// Another program writes the file in place and sets its modification time back: the change time
// still shows it, and the run keeps the other program's content.
TEST_F(SameFileTest, AWriteThatHidesItsTimeIsSeen) {
    const std::string path = dir / "data";
    const std::string original = RandomBytes(2 * kBlockSize, 9);
    WriteFile(path, original);
    Fault write(Call::SyncFile, 0);
    write.action = [&] { WriteHidingTheTime(path); };
    Arm(write);
    Run run;
    run.front.fileName = path;
    EXPECT_EQ(run.engine.RunCoding(), RunOutcome::Failed);
    EXPECT_EQ(run.front.errors,
              Names{"Cannot create file \"" + path +
                    "\". Another program changed the file while it was being coded"});
    EXPECT_TRUE(SameBytes(ReadFile(path), "changed" + original.substr(7)));
    EXPECT_EQ(dir.Names(), Names{"data"});
}

// In place too: another program's write to a block between its read and its write is seen by
// reading the block once more, whatever the times say, and the other program's bytes stay.
TEST_F(SameFileTest, AWriteDuringCodingInPlaceIsSeen) {
    const std::string path = dir / "data";
    const std::string original = RandomBytes(kBlockSize, 12);
    WriteFile(path, original);
    fs::create_hard_link(path, dir / "second-name");
    // The journal is made and flushed (twice), then the first block goes to it: the other
    // program writes while that is flushed.
    Fault write(Call::SyncData, 0, {}, 2);
    write.action = [&] { WriteHidingTheTime(path); };
    Arm(write);
    Run run;
    run.front.fileName = path;
    EXPECT_EQ(run.engine.RunCoding(), RunOutcome::Failed);
    ASSERT_EQ(run.front.errors.size(), 1u);
    EXPECT_EQ(run.front.errors[0].rfind("Cannot create file \"" + path +
                                            "\". Another program changed the file while it was "
                                            "being coded",
                                        0),
              0u)
        << run.front.errors[0];
    EXPECT_TRUE(SameBytes(ReadFile(path), "changed" + original.substr(7)));
}

// Small files coded in place go in groups under one journal (the files here have second names
// outside the folder). The journals left in the user's state folder, by name.
std::vector<std::string> Journals() {
    std::vector<std::string> names;
    const char* state = std::getenv("XDG_STATE_HOME");
    for (const auto& entry : fs::directory_iterator(std::string(state) + "/velmora")) {
        if (entry.path().filename().string().rfind("in-place-", 0) == 0) {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

struct LinkedFolder {
    explicit LinkedFolder(const TempDir& dir) : walk(dir / "walk"), links(dir / "links") {
        fs::create_directory(walk);
        fs::create_directory(links);
        for (const std::string name : {"a", "b", "c"}) {
            plain[name] = RandomBytes(3000, static_cast<unsigned>(name[0]));
            WriteFile(walk + "/" + name, plain[name]);
            fs::create_hard_link(walk + "/" + name, links + "/" + name);
        }
    }
    const std::string& Coded(const std::string& name) {
        coded.try_emplace(name, ReferenceCodeWithPassword(plain.at(name), "pw"));
        return coded.at(name);
    }
    std::string walk, links;
    std::map<std::string, std::string> plain, coded;
};

// Another program writes into a file of the group while the one before it is written: the
// files before it are coded, it keeps that program's bytes, those after it stay as they were,
// and no journal is left.
TEST_F(SameFileTest, AWriteDuringAGroupInPlaceStopsTheRunAtThatFile) {
    LinkedFolder folder{dir};
    Fault write(Call::WriteAt, 0, folder.walk + "/a");
    write.action = [&] { WriteHidingTheTime(folder.walk + "/b"); };
    Arm(write);
    Run run;
    run.front.folderName = folder.walk;
    EXPECT_EQ(run.engine.RunCoding(), RunOutcome::Failed);
    Disarm();
    ASSERT_EQ(run.front.errors.size(), 1u);
    EXPECT_EQ(run.front.errors[0].rfind("Cannot create file \"" + folder.walk +
                                            "/b\". Another program changed the file while it was "
                                            "being coded",
                                        0),
              0u)
        << run.front.errors[0];
    EXPECT_TRUE(SameBytes(ReadFile(folder.walk + "/a"), folder.Coded("a")));
    EXPECT_TRUE(SameBytes(ReadFile(folder.walk + "/b"), "changed" + folder.plain["b"].substr(7)));
    EXPECT_TRUE(SameBytes(ReadFile(folder.walk + "/c"), folder.plain["c"]));
    EXPECT_TRUE(Journals().empty()) << ::testing::PrintToString(Journals());
}

// A write that fails in the middle of a group, once its first sector reached the file, leaves
// its journal; the next run finishes or undoes every file of it with the same key, and leaves no
// journal.
TEST_F(SameFileTest, AGroupCutShortByAWriteErrorIsFinishedOrUndone) {
    for (const Resolution answer : {Resolution::Finish, Resolution::Undo}) {
        SCOPED_TRACE(answer == Resolution::Finish ? "finish" : "undo");
        fs::remove_all(dir / "walk");
        fs::remove_all(dir / "links");
        LinkedFolder folder{dir};
        Fault torn(Call::WriteAt, EIO, folder.walk + "/b");
        torn.action = [&] {
            const int fd = ::open((folder.walk + "/b").c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::pwrite(fd, folder.Coded("b").data(), 512, 0), 512);
            ::close(fd);
        };
        Arm(torn);
        Run cut;
        cut.front.folderName = folder.walk;
        EXPECT_EQ(cut.engine.RunCoding(), RunOutcome::Failed);
        Disarm();
        EXPECT_TRUE(SameBytes(ReadFile(folder.walk + "/a"), folder.Coded("a")));
        EXPECT_FALSE(Journals().empty());

        Run next;
        next.front.folderName = folder.walk;
        next.front.answer = answer;
        EXPECT_EQ(next.engine.RunCoding(), RunOutcome::Done)
            << ::testing::PrintToString(next.front.errors);
        for (const std::string name : {"a", "b", "c"}) {
            EXPECT_TRUE(SameBytes(ReadFile(folder.walk + "/" + name), answer == Resolution::Finish
                                                                          ? folder.Coded(name)
                                                                          : folder.plain[name]))
                << name;
        }
        EXPECT_TRUE(Journals().empty()) << ::testing::PrintToString(Journals());
    }
}

// No original is freed (its last handle closed) before the change of names that replaced it is
// on disk: each file's swap, then a flush of the folder, then the original closed.
TEST_F(SameFileTest, NoOriginalIsFreedBeforeItsSwapIsOnDisk) {
    const std::string walk = dir / "walk";
    fs::create_directory(walk);
    const Names names = {"a", "b", "c", "d", "e", "f"};
    for (const std::string& name : names) {
        WriteFile(walk + "/" + name,
                  RandomBytes(kSmallInPlaceBytes + 1000, static_cast<unsigned>(name[0])));
    }
    StartRecording();
    Run run;
    run.front.folderName = walk;
    ASSERT_EQ(run.engine.RunCoding(), RunOutcome::Done);
    const std::vector<Event> events = Recorded();
    Disarm();
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = walk + "/" + name;
        std::size_t swap = events.size(), flush = events.size(), close = events.size();
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i].call == Call::Rename && events[i].path == path && swap == events.size()) {
                swap = i;
            } else if (events[i].call == Call::SyncFolder && events[i].path == walk && i > swap &&
                       flush == events.size()) {
                flush = i;
            } else if (events[i].call == Call::Close && events[i].path == path + " (deleted)") {
                close = i;
            }
        }
        ASSERT_LT(swap, events.size()) << "no swap";
        ASSERT_LT(close, events.size()) << "the original was never closed";
        EXPECT_LT(flush, close) << "the original was freed before its swap was on disk";
    }
}

}  // namespace
}  // namespace velmora
