// What a run cut short leaves is recovered exactly, or left alone and said so: a journal that got
// to its end counts as done whichever way it ran, and a journal is never written into a file
// that is not the one it was kept for.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "FaultSupport.h"
#include "ReferenceKeys.h"
#include "TempDir.h"
#include "Tracer.h"
#include "writing/DurableRecord.h"
#include "writing/ReplaceOrInPlace.h"

namespace velmora {
namespace {

using namespace velmora::testing;
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// Large enough that a folder run replaces the file by a copy instead of coding it in place with
// the folder's other small files.
constexpr std::size_t kReplaced = velmora::kSmallInPlaceBytes + 3000;

// Makes this process (a child about to run velmora-cli) the user `uid` of group `gid`, with the
// home folder `home`.
void BecomeUser(uid_t uid, gid_t gid, const std::string& home) {
    ::setenv("HOME", home.c_str(), 1);
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
        ::_exit(126);
    }
}

// Runs velmora-cli as the user `uid` (group `gid`), with the home folder `home` and no
// XDG_STATE_HOME, reading `input`.
CliResult RunCliAs(uid_t uid, gid_t gid, const std::string& home, std::vector<std::string> args,
                   const std::string& input = "") {
    TempDir io;
    WriteFile(io / "in", input);
    std::vector<char*> argv = CliArgv(args);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        if (::freopen((io / "in").c_str(), "r", stdin) == nullptr ||
            ::freopen((io / "out").c_str(), "w", stdout) == nullptr ||
            ::freopen((io / "err").c_str(), "w", stderr) == nullptr) {
            ::_exit(126);
        }
        ::unsetenv("XDG_STATE_HOME");
        BecomeUser(uid, gid, home);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    CliResult result;
    result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadFile(io / "out");
    result.err = ReadFile(io / "err");
    return result;
}

// A user without a home folder (a service account) keeps records in a private folder of their own
// under /var/tmp; where not even that can be had, what needs no record is still coded, and the
// rest is refused naming what is missing.
TEST(StateFolderTest, AUserWithoutAHomeStillCodes) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running velmora-cli as another user needs root";
    }
    const std::string fallback = "/var/tmp/velmora-" + std::to_string(kNobody);
    fs::remove_all(fallback);
    TempDir dir;
    fs::permissions(dir.Path(),
                    fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    const std::string folder = dir / "walk";
    fs::create_directory(folder);
    const std::string a = RandomBytes(3000, 1);
    const std::string b = RandomBytes(4000, 2);
    WriteFile(folder + "/a", a);
    WriteFile(folder + "/b", b);
    for (const std::string& path : {folder, folder + "/a", folder + "/b"}) {
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    }

    const CliResult run =
        RunCliAs(kNobody, kNobody, "/nonexistent", {"--password-stdin", folder}, "pw\n");
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(ReadFile(folder + "/a"), ReferenceCodeWithPassword(a, "pw"));
    struct stat st {};
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Someone else's link in its place is not followed, nor used.
    fs::remove_all(fallback);
    fs::create_directory_symlink(dir.Path(), fallback);
    const CliResult folderRun =
        RunCliAs(kNobody, kNobody, "/nonexistent", {"--password-stdin", folder}, "pw\n");
    EXPECT_EQ(folderRun.exit, 1);
    EXPECT_NE(folderRun.err.find("/nonexistent does not exist"), std::string::npos)
        << folderRun.err;
    EXPECT_NE(folderRun.err.find("export XDG_STATE_HOME="), std::string::npos) << folderRun.err;
    EXPECT_EQ(ReadFile(folder + "/a"), ReferenceCodeWithPassword(a, "pw"));
    const CliResult fileRun =
        RunCliAs(kNobody, kNobody, "/nonexistent", {"--password-stdin", folder + "/b"}, "pw\n");
    EXPECT_EQ(fileRun.exit, 0) << fileRun.err;
    EXPECT_EQ(ReadFile(folder + "/b"), b) << "coded twice: as it was";
    fs::remove(fallback);
}

#if defined(__x86_64__)

class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1); }

    // Runs velmora-cli with the password "pw" and kills it at the `n`-th call of one of
    // `numbers` that `concerned` lets count; false when it was not killed there.
    bool KillAt(std::vector<std::string> args, std::vector<long> numbers, int n,
                const std::function<bool(const SystemCall&)>& concerned = {}) {
        const Traced traced = KillAtCall(std::move(args), numbers, n, concerned);
        untraceable = !traced.traceable;
        return traced.killed;
    }

    // "data", 20 MiB of `seed`'s bytes with a second name, "link" (so it is coded in place), and
    // a run over it killed at the `n`-th call `number` on it; false when it was not killed there.
    static constexpr std::size_t kInPlaceSize = 20 << 20;
    bool KillInPlaceRunAt(long number, int n, unsigned seed) {
        WriteFile(dir / "data", RandomBytes(kInPlaceSize, seed));
        fs::create_hard_link(dir / "data", dir / "link");
        return KillAt({"--password-stdin", dir / "data"}, {number}, n,
                      [](const SystemCall& call) { return call.FileOf(0) == "data"; });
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

// A file coded in place, killed with its second block in flight, then deleted; a new file of the
// same size at the same path is not the journal's file, and no byte of it is written.
TEST_F(RecoveryTest, AJournalIsNeverWrittenIntoAnotherFile) {
    const std::string path = dir / "data";
    // Killed as what it wrote is flushed: every window of the file in flight, written whole.
    const bool killed = KillInPlaceRunAt(SYS_fsync, 1, 12);
    if (untraceable) {
        GTEST_SKIP() << "this system does not let a test trace velmora-cli (ptrace)";
    }
    ASSERT_TRUE(killed);
    fs::remove(path);
    fs::remove(dir / "link");
    const std::string stranger = RandomBytes(kInPlaceSize, 13);
    WriteFile(path, stranger);
    fs::create_hard_link(path, dir / "link");

    // Only the run's key tells its window in flight from another file's bytes: without it the
    // run asks and touches nothing, with it the stranger is named and its journal set aside.
    const CliResult asked = RunCli({"--password-stdin", path}, "other\n");
    EXPECT_EQ(asked.exit, 1) << asked.err;
    EXPECT_NE(asked.err.find("was cut short"), std::string::npos) << asked.err;
    const CliResult first = RunCli({"--password-stdin", "--resume", path}, "pw\n");
    EXPECT_EQ(first.exit, 1) << first.err;
    EXPECT_NE(first.err.find("is not the file"), std::string::npos) << first.err;
    EXPECT_TRUE(SameBytes(ReadFile(path), stranger)) << "the file was written into";

    // The journal was set aside: the file is coded as any other.
    const CliResult second = RunCli({"--password-stdin", path}, "other\n");
    EXPECT_EQ(second.exit, 0) << second.err;
    EXPECT_TRUE(SameBytes(ReadFile(path), ReferenceCodeWithPassword(stranger, "other")));
}

// A single file coded in place, changed after its run was cut short: every run says so, --resume
// too, and touches nothing until the run is forgotten.
TEST_F(RecoveryTest, AFileChangedSinceItsRunIsLeftAloneUntilForgotten) {
    const std::string path = dir / "data";
    const bool killed = KillInPlaceRunAt(SYS_pwrite64, 2, 14);
    if (untraceable) {
        GTEST_SKIP() << "this system does not let a test trace velmora-cli (ptrace)";
    }
    ASSERT_TRUE(killed);
    WriteFile(path, ReadFile(path) + "a note\n");
    const std::string changed = ReadFile(path);
    for (const char* option : {"--resume", "--undo", "--password-stdin"}) {
        SCOPED_TRACE(option);
        const CliResult run = RunCli({"--password-stdin", option, path}, "pw\n");
        EXPECT_EQ(run.exit, 1);
        EXPECT_NE(run.err.find("the file changed since"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("--forget"), std::string::npos) << run.err;
    }
    EXPECT_TRUE(SameBytes(ReadFile(path), changed));
    EXPECT_EQ(RunCli({"--forget", "--yes", path}).exit, 0);
    EXPECT_EQ(StateFiles(), std::vector<std::string>());
    EXPECT_EQ(RunCli({"--password-stdin", path}, "pw\n").exit, 0);
    EXPECT_TRUE(SameBytes(ReadFile(path), ReferenceCodeWithPassword(changed, "pw")));
}

// A journal of the earlier format (it kept a copy of the block in flight) is not read: every run
// names the file and the earlier version and writes nothing, until the run is forgotten.
TEST_F(RecoveryTest, AJournalOfTheEarlierFormatIsRefusedUntilForgotten) {
    const std::string path = dir / "data";
    const bool killed = KillInPlaceRunAt(SYS_pwrite64, 2, 16);
    if (untraceable) {
        GTEST_SKIP() << "this system does not let a test trace velmora-cli (ptrace)";
    }
    ASSERT_TRUE(killed);
    {
        const std::vector<std::string> names = StateFiles();
        ASSERT_EQ(names.size(), 1u);
        const platform::Folder state(dir / "state/velmora");
        const auto record = DurableRecord::Open(state, names[0], false);
        ASSERT_NE(record, nullptr);
        std::vector<std::uint8_t> version = record->Latest();
        version[0] = 3;  // the earlier format's number, the rest as it is
        record->Write({version});
    }
    const std::string left = ReadFile(path);
    for (const char* option : {"--resume", "--undo", "--password-stdin"}) {
        SCOPED_TRACE(option);
        const CliResult run = RunCli({"--password-stdin", option, path}, "pw\n");
        EXPECT_EQ(run.exit, 1);
        EXPECT_NE(run.err.find("an earlier version"), std::string::npos) << run.err;
    }
    EXPECT_TRUE(SameBytes(ReadFile(path), left)) << "the file was written into";
    EXPECT_EQ(RunCli({"--forget", "--yes", path}).exit, 0);
    EXPECT_EQ(StateFiles(), std::vector<std::string>());
}

// The block in flight says where a file coded in place stands, whatever its times say: a power
// cut may lose a block's write and keep the new times the write gave the file (as here, killed
// before the write and the times then moved on), and a sector the key leaves as it is belongs
// to neither side, so a block written whole is not taken for one written in part.
TEST_F(RecoveryTest, TheBlockInFlightDecidesWhereTheFileStands) {
    const std::string path = dir / "data";
    struct Case {
        const char* name;
        std::size_t size;
        std::string password;
        long killAt;  // the first call of the kind on the file (its write, or its flush after)
        int nth;
        bool touch;  // the times moved on since the journal's last version
        const char* resolve;
        bool coded;  // what that leaves
        int exit;    // of the resolving run
        const char* says;
        const char* summary;  // of the resolving run: a window written whole is not coded again
    };
    // "bbbbb": its key's bytes are zero but at every sixth position, so byte 512 of the file, a
    // sector of its own, codes to itself.
    const std::vector<Case> cases = {
        {"write lost, times kept: finished", 20 << 20, "pw", SYS_pwrite64, 2, true, "--resume",
         true, 0, "coded up to byte 0 of 20971520, and it was writing bytes 0 to", "Coded 1 file"},
        {"write lost, times kept: undone", 20 << 20, "pw", SYS_pwrite64, 2, true, "--undo", false,
         0, "coded up to byte 0 of 20971520, and it was writing bytes 0 to", "Coded 1 file"},
        {"a sector coded to itself, written whole", 513, "bbbbb", SYS_fsync, 1, false, "--resume",
         true, 0, "coded up to byte 0 of 513", "Coded 0 files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "state");
        fs::remove(dir / "link");
        const std::string original = RandomBytes(c.size, 15);
        WriteFile(path, original);
        fs::create_hard_link(path, dir / "link");
        int seen = 0;
        const Traced traced = RunTraced(
            {"--password-stdin", path}, c.password + "\n", [&](const SystemCall& call, int&) {
                return call.number == c.killAt && call.FileOf(0) == "data" && ++seen == c.nth
                           ? Act::Kill
                           : Act::Go;
            });
        if (!traced.traceable) {
            GTEST_SKIP() << "this system does not let a test trace velmora-cli (ptrace)";
        }
        ASSERT_TRUE(traced.killed);
        if (c.touch) {
            const timespec later[2] = {{::time(nullptr) + 60, 0}, {::time(nullptr) + 60, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
        }
        if (c.exit == 0) {
            // Asked first, the run says how far the file is coded and touches nothing.
            const CliResult asked = RunCli({"--password-stdin", path}, c.password + "\n");
            EXPECT_EQ(asked.exit, 1);
            EXPECT_NE(asked.err.find(c.says), std::string::npos) << asked.err;
        }
        const CliResult run = RunCli({"--password-stdin", c.resolve, path}, c.password + "\n");
        EXPECT_EQ(run.exit, c.exit) << run.err;
        if (c.exit != 0) {
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.out.rfind(c.summary, 0), 0u) << run.out;
        }
        const std::string coded = ReferenceCodeWithPassword(original, c.password);
        EXPECT_TRUE(SameBytes(ReadFile(path), c.coded ? coded : original));
        EXPECT_EQ(StateFiles(), std::vector<std::string>()) << "a journal was left";
    }
}

// A folder run that decodes is killed amid its swaps: the copies made ahead, plain ones among
// them, have no names yet, so at most the one being put in place is left, and recovery removes it.
TEST_F(RecoveryTest, NoCopyOutlivesAFolderRunCutShort) {
    const std::string folder = dir / "many";
    fs::create_directory(folder);
    std::vector<std::string> originals;
    for (int i = 0; i < 300; ++i) {
        originals.push_back(RandomBytes(kReplaced + static_cast<std::size_t>(i), 100 + i));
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
            const std::string name = entry.path().filename().string();
            n += name.rfind(".velmora-", 0) == 0 && entry.path().extension() == ".tmp" ? 1 : 0;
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

// A folder run killed in the middle of a group of small files coded in place (each has a second
// name elsewhere) leaves the group's journal; forgetting the run removes it with the record and
// leaves every file as it is.
TEST_F(RecoveryTest, AGroupInPlaceCutShortIsForgottenWithItsJournal) {
    const std::string folder = dir / "linked";
    fs::create_directory(folder);
    for (const std::string name : {"a", "b", "c"}) {
        WriteFile(folder + "/" + name, RandomBytes(3000, static_cast<unsigned>(name[0])));
        fs::create_hard_link(folder + "/" + name, dir / ("elsewhere-" + name));
    }
    const bool killed = KillAt({"--password-stdin", folder}, {SYS_pwrite64}, 1,
                               [](const SystemCall& call) { return call.FileOf(0) == "b"; });
    if (untraceable) {
        GTEST_SKIP() << "this system does not let a test trace velmora-cli (ptrace)";
    }
    ASSERT_TRUE(killed);
    const std::vector<std::string> left = StateFiles();
    EXPECT_TRUE(std::any_of(left.begin(), left.end(), [](const std::string& name) {
        return name.rfind("in-place-group-", 0) == 0;
    })) << ::testing::PrintToString(left);
    std::map<std::string, std::string> before;
    for (const std::string name : {"a", "b", "c"}) {
        before[name] = ReadFile(folder + "/" + name);
    }
    const CliResult forgot = RunCli({"--forget", "--yes", folder});
    EXPECT_EQ(forgot.exit, 0) << forgot.err;
    EXPECT_EQ(StateFiles(), std::vector<std::string>());
    for (const std::string name : {"a", "b", "c"}) {
        EXPECT_TRUE(SameBytes(ReadFile(folder + "/" + name), before[name])) << name;
    }
}

// A folder of small files replaced by copies and one large file with two names coded in place.
class CutShortFolderTest : public RecoveryTest {
protected:
    void SetUp() override {
        RecoveryTest::SetUp();
        fs::create_directory(folder);
        for (const std::string& name : names) {
            originals[name] = RandomBytes(name == "h" ? 20 << 20 : kReplaced, name[0]);
            WriteFile(folder + "/" + name, originals[name]);
        }
        fs::create_hard_link(folder + "/h", dir / "h-elsewhere");
    }
    std::string Coded(const std::string& name) {
        return ReferenceCodeWithPassword(originals[name], "pw");
    }
    std::string Path(const std::string& name) const { return folder + "/" + name; }
    static void Append(const std::string& path, const std::string& text) {
        WriteFile(path, ReadFile(path) + text);
    }

    const std::string folder = dir / "walk";
    const std::vector<std::string> names = {"a", "b", "h", "z"};
    std::map<std::string, std::string> originals;
};

// A file changed after its run was cut short in its middle is named and left out; the others are
// finished, and the run that cut it short can then be forgotten on purpose.
TEST_F(CutShortFolderTest, AChangedFileIsNamedAndLeftOutAndTheRestIsResolved) {
    const bool killed = KillAt({"--password-stdin", folder}, {SYS_pwrite64}, 2,
                               [](const SystemCall& call) { return call.FileOf(0) == "h"; });
    if (untraceable) {
        GTEST_SKIP() << "this system does not let a test trace velmora-cli (ptrace)";
    }
    ASSERT_TRUE(killed);
    ASSERT_EQ(ReadFile(Path("a")), Coded("a"));
    Append(Path("h"), "a note\n");
    const std::string h = ReadFile(Path("h"));

    const CliResult resumed = RunCli({"--password-stdin", "--resume", folder}, "pw\n");
    EXPECT_EQ(resumed.exit, 1) << resumed.err;
    EXPECT_NE(resumed.err.find("left as it is: \"h\""), std::string::npos) << resumed.err;
    for (const char* name : {"a", "b", "z"}) {
        EXPECT_EQ(ReadFile(Path(name)), Coded(name)) << name;
    }
    EXPECT_TRUE(SameBytes(ReadFile(Path("h")), h));

    // Its journal keeps every later run from coding it, until the run is forgotten.
    const CliResult plain = RunCli({"--password-stdin", folder}, "pw\n");
    EXPECT_EQ(plain.exit, 1) << plain.err;
    EXPECT_NE(plain.err.find("changed since"), std::string::npos) << plain.err;
    EXPECT_EQ(ReadFile(Path("a")), Coded("a"));
    const CliResult declined = RunCli({"--forget", folder});
    EXPECT_EQ(declined.exit, 1);
    EXPECT_NE(declined.err.find("pass --yes"), std::string::npos) << declined.err;
    const CliResult forgot = RunCli({"--forget", "--yes", folder});
    EXPECT_EQ(forgot.exit, 0) << forgot.err;
    EXPECT_EQ(StateFiles(), std::vector<std::string>());
    EXPECT_TRUE(SameBytes(ReadFile(Path("h")), h));
    EXPECT_EQ(RunCli({"--forget", "--yes", folder}).exit, 1) << "nothing is left to forget";
    EXPECT_EQ(RunCli({"--password-stdin", folder}, "pw\n").exit, 0);
    EXPECT_EQ(ReadFile(Path("a")), originals["a"]);
}

// The only file a cut-short run coded was edited since: the next run does not take the folder
// for plain and code that file a second time, which would decode it. It asks; finishing codes the
// rest and names the edited file, which it leaves as it is.
TEST_F(CutShortFolderTest, AnEditedFileIsNeverTakenForPlain) {
    const bool killed = KillAt({"--password-stdin", folder}, {SYS_renameat, SYS_renameat2}, 2);
    if (untraceable) {
        GTEST_SKIP() << "this system does not let a test trace velmora-cli (ptrace)";
    }
    ASSERT_TRUE(killed);
    ASSERT_EQ(ReadFile(Path("a")), Coded("a"));
    ASSERT_EQ(ReadFile(Path("b")), originals["b"]);
    Append(Path("a"), "a note\n");

    const CliResult asked = RunCli({"--password-stdin", folder}, "pw\n");
    EXPECT_EQ(asked.exit, 1) << asked.err;
    EXPECT_NE(asked.err.find("was cut short"), std::string::npos) << asked.err;
    EXPECT_EQ(ReadFile(Path("a")), Coded("a") + "a note\n");
    EXPECT_EQ(ReadFile(Path("b")), originals["b"]);

    const CliResult resumed = RunCli({"--password-stdin", "--resume", folder}, "pw\n");
    EXPECT_EQ(resumed.exit, 1) << resumed.err;
    EXPECT_NE(resumed.err.find("left as it is: \"a\""), std::string::npos) << resumed.err;
    EXPECT_EQ(ReadFile(Path("a")), Coded("a") + "a note\n");
    for (const char* name : {"b", "h", "z"}) {
        EXPECT_TRUE(SameBytes(ReadFile(Path(name)), Coded(name))) << name;
    }
}

// Files edited after a run that coded them was cut short (one replaced by a copy, one coded in
// place) are named and left alone by --undo, which would scramble what was added.
TEST_F(CutShortFolderTest, AnEditAfterACutShortRunIsNeverScrambled) {
    const bool killed = KillAt({"--password-stdin", folder}, {SYS_renameat, SYS_renameat2}, 3);
    if (untraceable) {
        GTEST_SKIP() << "this system does not let a test trace velmora-cli (ptrace)";
    }
    ASSERT_TRUE(killed);
    ASSERT_TRUE(SameBytes(ReadFile(Path("h")), Coded("h")));
    ASSERT_EQ(ReadFile(Path("z")), originals["z"]);
    Append(Path("a"), "a note\n");
    Append(Path("h"), "a note\n");

    const CliResult undone = RunCli({"--password-stdin", "--undo", folder}, "pw\n");
    EXPECT_EQ(undone.exit, 1) << undone.err;
    EXPECT_NE(undone.err.find("\"a\", \"h\""), std::string::npos) << undone.err;
    EXPECT_EQ(ReadFile(Path("a")), Coded("a") + "a note\n");
    EXPECT_TRUE(SameBytes(ReadFile(Path("h")), Coded("h") + "a note\n"));
    EXPECT_EQ(ReadFile(Path("b")), originals["b"]);
    EXPECT_EQ(ReadFile(Path("z")), originals["z"]);
}

// A folder run killed right after it made a file's journal, before the journal held anything:
// nothing of that file was touched, and resolving the run, either way, leaves no journal.
TEST_F(CutShortFolderTest, AJournalThatNeverHeldAnythingGoesWithTheRun) {
    for (const char* resolve : {"--resume", "--undo"}) {
        SCOPED_TRACE(resolve);
        fs::remove_all(dir / "state");
        for (const std::string& name : names) {
            WriteFile(Path(name), originals[name]);
        }
        // Its header is the journal's first write, its first version the second.
        const bool killed = KillAt(
            {"--password-stdin", folder}, {SYS_pwrite64}, 2,
            [](const SystemCall& call) { return call.FileOf(0).rfind("in-place-", 0) == 0; });
        if (untraceable) {
            GTEST_SKIP() << "this system does not let a test trace velmora-cli (ptrace)";
        }
        ASSERT_TRUE(killed);
        ASSERT_TRUE(SameBytes(ReadFile(Path("h")), originals["h"]));
        const CliResult run = RunCli({"--password-stdin", resolve, folder}, "pw\n");
        EXPECT_EQ(StateFiles(), std::vector<std::string>()) << run.out << run.err;
        const bool finished = std::string(resolve) == "--resume" && run.exit == 0;
        for (const std::string& name : names) {
            EXPECT_TRUE(SameBytes(ReadFile(Path(name)), finished ? Coded(name) : originals[name]))
                << name;
        }
    }
}

// Runs started while another is at work (held at its first write of `held`): a run over the same
// target, or over a part of it, is refused at once and touches nothing; a dry run reads only.
// The first run then ends as if alone.
TEST_F(RecoveryTest, ASecondRunAtOnceIsRefusedAndADryRunOnlyReads) {
    const std::string folder = dir / "walk";
    fs::create_directory(folder);
    std::map<std::string, std::string> originals;
    for (const std::string name : {"a", "b", "h"}) {
        originals[name] = RandomBytes(name == "h" ? 20 << 20 : kReplaced, name[0]);
        WriteFile(folder + "/" + name, originals[name]);
    }
    fs::create_hard_link(folder + "/h", dir / "h-elsewhere");
    struct Case {
        const char* name;
        std::string target;  // of the first run
        std::string held;    // the file whose first write holds it
        std::vector<std::string> others;
    };
    const std::vector<Case> cases = {
        {"a folder", folder, "", {folder, folder + "/a"}},
        {"a file in place", folder + "/h", "h", {folder + "/h", folder}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CliResult> others;
        CliResult dry;
        std::vector<std::string> stateBefore;
        bool held = false;
        const Traced first =
            RunTraced({"--password-stdin", c.target}, "pw\n", [&](const SystemCall& call, int&) {
                if (!held && call.number == SYS_pwrite64 &&
                    (c.held.empty() ? call.FileOf(0) == "." : call.FileOf(0) == c.held)) {
                    held = true;
                    stateBefore = StateFiles();
                    for (const std::string& other : c.others) {
                        others.push_back(RunCli({"--password-stdin", other}, "pw\n"));
                    }
                    dry = RunCli({"--dry-run", c.target});
                    EXPECT_EQ(StateFiles(), stateBefore) << "the state folder was changed";
                }
                return Act::Go;
            });
        if (!first.traceable) {
            GTEST_SKIP() << "this system does not let a test trace velmora-cli (ptrace)";
        }
        ASSERT_TRUE(held);
        EXPECT_EQ(first.exit, 0);
        for (const CliResult& other : others) {
            EXPECT_EQ(other.exit, 1) << other.err;
            EXPECT_NE(other.err.find("Another run is coding"), std::string::npos) << other.err;
        }
        EXPECT_NE(dry.err.find("Another run is coding"), std::string::npos) << dry.err;
        for (const auto& [name, bytes] : originals) {
            if (c.target == folder || name == "h") {
                EXPECT_TRUE(SameBytes(ReadFile(folder + "/" + name),
                                      ReferenceCodeWithPassword(bytes, "pw")))
                    << name;
            }
        }
        ASSERT_EQ(RunCli({"--password-stdin", c.target}, "pw\n").exit, 0);  // back to plain
    }
}

// A folder run cut short leaves a mark in the folder: root, running over a folder that another
// user's run left half coded, is told whose run it is and touches nothing; the owner finishes it.
TEST_F(RecoveryTest, AnotherUsersRunCutShortIsSeenByEveryone) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running velmora-cli as another user needs root";
    }
    fs::permissions(dir.Path(),
                    fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    const std::string folder = dir / "walk";
    const std::string state = dir / "nobody-state";
    std::map<std::string, std::string> originals;
    fs::create_directory(folder);
    fs::create_directory(state);
    for (const std::string& path : {folder, state}) {
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    }
    for (const std::string name : {"a", "b", "c"}) {
        originals[name] = RandomBytes(kReplaced, name[0]);
        WriteFile(folder + "/" + name, originals[name]);
        ASSERT_EQ(::chown((folder + "/" + name).c_str(), kNobody, kNobody), 0);
    }
    const auto asNobody = [&] {
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
        BecomeUser(kNobody, kNobody, "/nonexistent");
    };
    int renames = 0;
    const Traced cut = RunTraced(
        {"--password-stdin", folder}, "pw\n",
        [&](const SystemCall& call, int&) {
            const bool rename = call.number == SYS_renameat || call.number == SYS_renameat2;
            return rename && ++renames == 2 ? Act::Kill : Act::Go;
        },
        asNobody);
    if (!cut.traceable) {
        GTEST_SKIP() << "this system does not let a test trace velmora-cli (ptrace)";
    }
    ASSERT_TRUE(cut.killed);
    ASSERT_EQ(ReadFile(folder + "/a"), ReferenceCodeWithPassword(originals["a"], "pw"));
    ASSERT_EQ(ReadFile(folder + "/b"), originals["b"]);

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--password-stdin", folder},
          std::vector<std::string>{"--password-stdin", folder + "/b"},
          std::vector<std::string>{"--dry-run", folder}}) {
        const CliResult root = RunCli(args, "pw\n");
        EXPECT_EQ(root.exit, 1) << root.out;
        EXPECT_NE(root.err.find("A run by the user nobody"), std::string::npos) << root.err;
    }
    EXPECT_EQ(ReadFile(folder + "/b"), originals["b"]);
    EXPECT_EQ(ReadFile(folder + "/a"), ReferenceCodeWithPassword(originals["a"], "pw"));

    // The owner, with the same key.
    const Traced resumed = RunTraced(
        {"--password-stdin", "--resume", folder}, "pw\n",
        [](const SystemCall&, int&) { return Act::Go; }, asNobody);
    EXPECT_EQ(resumed.exit, 0);
    for (const auto& [name, bytes] : originals) {
        EXPECT_EQ(ReadFile(folder + "/" + name), ReferenceCodeWithPassword(bytes, "pw")) << name;
    }
    EXPECT_FALSE(fs::exists(folder + "/.velmora-run"));
}

// A mark whose record was lost refuses every run, the owner's too, until it is forgotten.
TEST_F(RecoveryTest, AMarkWithoutItsRecordIsRefusedUntilForgotten) {
    const std::string folder = dir / "walk";
    fs::create_directory(folder);
    std::map<std::string, std::string> originals;
    for (const std::string name : {"a", "b", "c"}) {
        originals[name] = RandomBytes(kReplaced, name[0]);
        WriteFile(folder + "/" + name, originals[name]);
    }
    ASSERT_TRUE(KillAt({"--password-stdin", folder}, {SYS_renameat, SYS_renameat2}, 2) ||
                untraceable);
    if (untraceable) {
        GTEST_SKIP() << "this system does not let a test trace velmora-cli (ptrace)";
    }
    fs::remove_all(dir / "state");
    const CliResult refused = RunCli({"--password-stdin", folder}, "pw\n");
    EXPECT_EQ(refused.exit, 1);
    EXPECT_NE(refused.err.find("its record is gone"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadFile(folder + "/b"), originals["b"]);
    const CliResult forgot = RunCli({"--forget", "--yes", folder});
    EXPECT_EQ(forgot.exit, 0) << forgot.err;
    EXPECT_FALSE(fs::exists(folder + "/.velmora-run"));
    EXPECT_EQ(RunCli({"--password-stdin", folder}, "pw\n").exit, 0);
    EXPECT_EQ(ReadFile(folder + "/a"), originals["a"]) << "coded twice: as it was";
}

#else

TEST(RecoveryTest, NeedsX86_64) {
    GTEST_SKIP() << "the tracer that kills at a chosen system call knows only x86-64 registers";
}

#endif

}  // namespace
}  // namespace velmora
