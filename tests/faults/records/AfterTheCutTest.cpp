// What a user does between a run cut short and its recovery: running the same command again,
// forgetting one file, editing a file, reaching a file through another name, another user
// forgetting the run. Each file ends exactly plain, exactly coded, or named as changed and left as
// the user left it; a command that did nothing changed nothing, in the state folder too. And what
// a journal holds tells nothing of a file without the key, which recovery checks before it writes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "CliRunner.h"
#include "FaultSupport.h"
#include "ReferenceKeys.h"
#include "TempDir.h"
#include "Tracer.h"
#include "base/Checksum.h"
#include "writing/GroupJournal.h"
#include "writing/ReplaceOrInPlace.h"

namespace velmora {
namespace {

using namespace velmora::testing;
namespace fs = std::filesystem;

#if defined(__x86_64__)

constexpr uid_t kNobody = 65534;
constexpr std::size_t kSector = 512;

// The name of the i-th small file of a folder: f00000, f00001, ...
std::string Name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%05d", i);
    return name;
}

// Every regular file of a folder, by name, with its bytes; empty for a folder that is not there.
std::map<std::string, std::string> Contents(const std::string& folder) {
    std::map<std::string, std::string> files;
    if (fs::exists(folder)) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.is_regular_file()) {
                files[entry.path().filename().string()] = ReadFile(entry.path().string());
            }
        }
    }
    return files;
}

// Two folders' contents are the same, names and bytes; else the names that differ.
::testing::AssertionResult SameFiles(const std::map<std::string, std::string>& actual,
                                     const std::map<std::string, std::string>& expected) {
    std::vector<std::string> differ;
    for (const auto& [name, bytes] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end()) {
            differ.push_back(name + " (gone)");
        } else if (found->second != bytes) {
            differ.push_back(name + " (" + SameBytes(found->second, bytes).message() + ")");
        }
    }
    for (const auto& [name, bytes] : actual) {
        if (expected.count(name) == 0) {
            differ.push_back(name + " (new)");
        }
    }
    if (differ.empty()) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << differ.size() << " files differ:";
    for (std::size_t i = 0; i < differ.size() && i < 8; ++i) {
        failure << " " << differ[i];
    }
    return failure;
}

// Writes `bytes` over a file at `offset`, as `dd conv=notrunc` does: the same file, the same size.
void Overwrite(const std::string& path, off_t offset, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// The numbers from `from` up to `to`, not counting `to`: files of a folder by their number.
std::set<int> Files(int from, int to) {
    std::set<int> files;
    for (int i = from; i < to; ++i) {
        files.insert(i);
    }
    return files;
}

bool IsFlush(const SystemCall& call) {
    return call.number == SYS_fsync || call.number == SYS_fdatasync || call.number == SYS_syncfs;
}

class AfterTheCutTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
        const Traced probe =
            RunTraced({"--version"}, "", [](const SystemCall&, int&) { return Act::Go; });
        if (!probe.traceable) {
            GTEST_SKIP() << "this system does not let a test trace velmora-cli (ptrace)";
        }
    }

    // Runs velmora-cli with the password "pw" and kills it at the `n`-th call of one of
    // `numbers` that `concerned` lets count; false when it was not killed there.
    static bool KillAt(std::vector<std::string> args, std::vector<long> numbers, int n,
                       const std::function<bool(const SystemCall&)>& concerned = {}) {
        return KillAtCall(std::move(args), numbers, n, concerned).killed;
    }

    // A folder of `count` small files, f00000 on, of about 10 KiB of random bytes each (a few
    // bytes more or less, so that most end inside a sector); their plain contents in name order.
    static std::vector<std::string> SmallFiles(const std::string& folder, int count,
                                               unsigned seed) {
        static_assert(10240 + 40 <= kSmallInPlaceBytes);
        fs::create_directories(folder);
        std::vector<std::string> plain;
        for (int i = 0; i < count; ++i) {
            plain.push_back(RandomBytes(10240 - 40 + static_cast<std::size_t>(i % 80),
                                        seed + static_cast<unsigned>(i)));
            WriteFile(folder + "/" + Name(i), plain.back());
        }
        return plain;
    }

    // A folder run over `folder` with the password "pw", killed as it is about to write the
    // small file `Name(at)` of a group: the group's journal holds every file of the group, and
    // the files before that one are written.
    static bool CutInGroup(const std::string& folder, int at) {
        return KillAt({"--password-stdin", folder}, {SYS_pwrite64}, 1,
                      [&](const SystemCall& call) { return call.FileOf(0) == Name(at); });
    }

    // Each file of the folder is coded with "pw" (or plain) but those in `except`; else the
    // files that are not, the first few named.
    static ::testing::AssertionResult Each(const std::string& folder,
                                           const std::vector<std::string>& plain, bool coded,
                                           const std::set<int>& except = {}) {
        std::vector<std::string> wrong;
        for (int i = 0; i < static_cast<int>(plain.size()); ++i) {
            const std::string& bytes = plain[static_cast<std::size_t>(i)];
            if (except.count(i) == 0 &&
                ReadFile(folder + "/" + Name(i)) !=
                    (coded ? ReferenceCodeWithPassword(bytes, "pw") : bytes)) {
                wrong.push_back(Name(i));
            }
        }
        if (wrong.empty()) {
            return ::testing::AssertionSuccess();
        }
        ::testing::AssertionResult failure = ::testing::AssertionFailure();
        failure << wrong.size() << " files are not " << (coded ? "coded" : "plain") << ":";
        for (std::size_t i = 0; i < wrong.size() && i < 8; ++i) {
            failure << " " << wrong[i];
        }
        return failure;
    }

    // The names in the state folder that begin with `prefix`.
    std::vector<std::string> StateNames(const std::string& prefix) const {
        std::vector<std::string> names;
        for (const auto& [name, bytes] : Contents(state)) {
            if (name.rfind(prefix, 0) == 0) {
                names.push_back(name);
            }
        }
        return names;
    }

    TempDir dir;
    const std::string state = dir / "state/velmora";
};

// A run cut short as it tidied up, its file wholly coded, is still a run cut short: the same
// command again says how far it got and touches nothing, and --resume or --undo settles it.
TEST_F(AfterTheCutTest, ARunCutShortWhileItTidiedUpIsSettledNotRunAgain) {
    struct Case {
        const char* name;
        bool folder;       // the run is over the folder, else over the file alone
        const char* says;  // the rerun's words, where fixed
    };
    const std::vector<Case> cases = {
        {"a folder's run", true, "coded all 1 of its files"},
        {"a file's run", false, nullptr},
    };
    const std::string vault = dir / "vault";
    const std::string file = vault + "/f";
    const std::string mark = vault + "/.velmora-run";
    const std::string original = RandomBytes(21 << 20, 1);
    const std::string coded = ReferenceCodeWithPassword(original, "pw");
    for (const Case& c : cases) {
        for (const std::string resolve : {"--resume", "--undo"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + resolve);
            fs::remove_all(vault);
            fs::remove_all(dir / "state");
            fs::remove(dir / "elsewhere");
            fs::create_directory(vault);
            WriteFile(file, original);
            fs::create_hard_link(file, dir / "elsewhere");
            const std::string target = c.folder ? vault : file;
            // The first removal in the state folder is the file's journal's, once it is coded.
            ASSERT_TRUE(KillAt({"--password-stdin", target}, {SYS_unlinkat}, 1,
                               [&](const SystemCall& call) { return call.FileOf(0) == state; }));
            ASSERT_TRUE(SameBytes(ReadFile(file), coded)) << "the file is wholly coded";
            ASSERT_EQ(StateNames("in-place-").size(), 1u) << "its journal is there";
            ASSERT_EQ(StateNames("folder-").size(), c.folder ? 1u : 0u);
            ASSERT_EQ(fs::exists(mark), c.folder);
            const std::map<std::string, std::string> cut = Contents(state);
            const std::map<std::string, std::string> marked = Contents(vault);

            if (resolve == "--resume") {
                const CliResult again = RunCli({"--password-stdin", target}, "pw\n");
                EXPECT_EQ(again.exit, 1) << again.out << again.err;
                if (c.says != nullptr) {
                    EXPECT_NE(again.err.find(c.says), std::string::npos) << again.err;
                }
                EXPECT_TRUE(SameBytes(ReadFile(file), coded));
                EXPECT_TRUE(SameFiles(Contents(state), cut)) << "the state folder changed";
                EXPECT_TRUE(SameFiles(Contents(vault), marked)) << "the mark changed";
            }
            const CliResult settled = RunCli({"--password-stdin", resolve, target}, "pw\n");
            EXPECT_EQ(settled.exit, 0) << settled.out << settled.err;
            EXPECT_TRUE(SameBytes(ReadFile(file), resolve == "--resume" ? coded : original));
            EXPECT_TRUE(SameFiles(Contents(state), {})) << "a record or journal was left";
            EXPECT_FALSE(fs::exists(mark));
        }
    }
}

// --forget of one file of a group cut short forgets that file alone: the rest of its group and
// of its folder is still finished or undone, and the forgotten file stays as it was forgotten.
TEST_F(AfterTheCutTest, ForgettingOneFileForgetsThatFileAlone) {
    const std::string folder = dir / "d";
    constexpr int kFiles = 700;
    constexpr int kCut = 401;  // the first file of the group not yet decoded at the cut
    constexpr int kGone = 5;   // the file forgotten, decoded before the cut
    for (const std::string resolve : {"--resume", "--undo"}) {
        SCOPED_TRACE(resolve);
        fs::remove_all(folder);
        fs::remove_all(dir / "state");
        const std::vector<std::string> plain = SmallFiles(folder, kFiles, 2000);
        ASSERT_EQ(RunCli({"--password-stdin", folder}, "pw\n").exit, 0) << "coded at first";
        ASSERT_TRUE(CutInGroup(folder, kCut)) << "the run that decodes";
        // As a power cut that kept the first half of the write it was about to make leaves it.
        const std::string& part = plain[kCut];
        Overwrite(folder + "/" + Name(kCut), 0, part.substr(0, 10 * kSector));
        ASSERT_TRUE(Each(folder, plain, false, Files(kCut, kFiles)));
        ASSERT_TRUE(Each(folder, plain, true, Files(0, kCut + 1)));
        ASSERT_TRUE(SameBytes(ReadFile(folder + "/" + Name(kCut)),
                              part.substr(0, 10 * kSector) +
                                  ReferenceCodeWithPassword(part, "pw").substr(10 * kSector)));
        ASSERT_EQ(StateNames("in-place-group-").size(), 1u);
        const std::map<std::string, std::string> cut = Contents(state);
        const std::map<std::string, std::string> marked = Contents(folder);

        const std::string gone = folder + "/" + Name(kGone);
        const CliResult unasked = RunCli({"--forget", gone});
        EXPECT_EQ(unasked.exit, 1) << "off a terminal without --yes: " << unasked.out;
        EXPECT_TRUE(SameFiles(Contents(state), cut));
        EXPECT_TRUE(SameFiles(Contents(folder), marked));

        const CliResult forgot = RunCli({"--forget", "--yes", gone});
        EXPECT_EQ(forgot.exit, 0) << forgot.err;
        EXPECT_TRUE(fs::exists(folder + "/.velmora-run")) << "the folder's mark was dropped";
        EXPECT_EQ(StateNames("folder-").size(), 1u) << "the folder's record was dropped";
        const std::string left = ReadFile(gone);

        const CliResult settled = RunCli({"--password-stdin", resolve, folder}, "pw\n");
        EXPECT_EQ(settled.exit, 0) << settled.out << settled.err;
        EXPECT_TRUE(Each(folder, plain, resolve == "--undo", {kGone}));
        EXPECT_TRUE(SameBytes(ReadFile(gone), left)) << "the forgotten file was written";
    }
}

// A same-size edit to one file of a group cut short, written by the run or not yet reached: that
// file is named as changed and keeps the user's bytes, and every other file is resolved.
TEST_F(AfterTheCutTest, AnEditedFileOfAGroupIsNamedAndTheRestResolved) {
    const std::string folder = dir / "d";
    constexpr int kFiles = 700;
    constexpr int kCut = 401;
    struct Case {
        const char* name;
        int edited;
        const char* resolve;
    };
    const std::vector<Case> cases = {
        {"a file the run wrote, finished", 100, "--resume"},
        {"a file the run wrote, undone", 100, "--undo"},
        {"a file the run had not reached, finished", 450, "--resume"},
        {"a file the run had not reached, undone", 450, "--undo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::remove_all(dir / "state");
        const std::vector<std::string> plain = SmallFiles(folder, kFiles, 3000);
        ASSERT_TRUE(CutInGroup(folder, kCut));
        ASSERT_TRUE(Each(folder, plain, true, Files(kCut, kFiles)));
        ASSERT_TRUE(Each(folder, plain, false, Files(0, kCut)));
        const std::string edited = folder + "/" + Name(c.edited);
        Overwrite(edited, 100, "HELLO");
        const std::string users = ReadFile(edited);

        const CliResult run = RunCli({"--password-stdin", c.resolve, folder}, "pw\n");
        EXPECT_EQ(run.exit, 1) << run.out << run.err;
        EXPECT_NE(run.err.find(Name(c.edited)), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("changed since"), std::string::npos) << run.err;
        EXPECT_TRUE(Each(folder, plain, std::string(c.resolve) == "--resume", {c.edited}));
        EXPECT_TRUE(SameBytes(ReadFile(edited), users));
    }
}

// A same-size edit to the coded part of a large file coded in place, what was in flight written
// or not: recovery proves every sector is the run's before it writes, names the file and leaves
// it as the user left it.
TEST_F(AfterTheCutTest, AnEditInsideTheCodedPartIsNeverScrambled) {
    // Nine windows of 8 MiB, coded eight at a time: the first eight are the part coded when the
    // ninth is in flight.
    constexpr std::size_t kWindow = 8 << 20;
    constexpr std::size_t kInFlight = 8 * kWindow;
    const std::string path = dir / "ledger";
    const std::string original = RandomBytes(kInFlight + kWindow, 4);
    const std::string coded = ReferenceCodeWithPassword(original, "pw");
    struct Case {
        const char* name;
        long killAt;
        int nth;  // of those calls on the file: the ninth window's write, or the flush after it
        std::size_t codedUpTo;
        const char* resolve;
    };
    const std::vector<Case> cases = {
        {"the window in flight not written, undone", SYS_pwrite64, 9, kInFlight, "--undo"},
        {"the window in flight not written, finished", SYS_pwrite64, 9, kInFlight, "--resume"},
        {"the window in flight written whole, undone", SYS_fsync, 2, original.size(), "--undo"},
        {"the window in flight written whole, finished", SYS_fsync, 2, original.size(), "--resume"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "state");
        fs::remove(dir / "second-name");
        WriteFile(path, original);
        fs::create_hard_link(path, dir / "second-name");
        ASSERT_TRUE(KillAt({"--password-stdin", path}, {c.killAt}, c.nth,
                           [](const SystemCall& call) { return call.FileOf(0) == "ledger"; }));
        ASSERT_TRUE(
            SameBytes(ReadFile(path), coded.substr(0, c.codedUpTo) + original.substr(c.codedUpTo)));
        Overwrite(path, 1000, "the user wrote this");
        const std::string users = ReadFile(path);

        const CliResult run = RunCli({"--password-stdin", c.resolve, path}, "pw\n");
        EXPECT_EQ(run.exit, 1) << run.out << run.err;
        EXPECT_NE(run.err.find("ledger"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("changed since"), std::string::npos) << run.err;
        EXPECT_TRUE(SameBytes(ReadFile(path), users));
    }
}

// --resume through a second name, in another folder, of a file that a folder's run cut short
// says whose run it is and changes nothing; that run then resolves the file with the others.
TEST_F(AfterTheCutTest, ASecondNameElsewhereLeavesTheFileToItsFoldersRun) {
    const std::string albums = dir / "albums";
    const std::string alias = dir / "shared/alias";
    constexpr int kFiles = 600;
    constexpr int kLinked = 50;
    for (const std::string resolve : {"--resume", "--undo"}) {
        SCOPED_TRACE(resolve);
        fs::remove_all(albums);
        fs::remove_all(dir / "shared");
        fs::remove_all(dir / "state");
        const std::vector<std::string> plain = SmallFiles(albums, kFiles, 4000);
        fs::create_directory(dir / "shared");
        fs::create_hard_link(albums + "/" + Name(kLinked), alias);
        ASSERT_TRUE(CutInGroup(albums, 100));
        ASSERT_TRUE(SameBytes(ReadFile(alias), ReferenceCodeWithPassword(plain[kLinked], "pw")));
        ASSERT_EQ(StateNames("in-place-group-").size(), 1u);
        const std::map<std::string, std::string> cut = Contents(state);
        const std::string linked = ReadFile(alias);

        const CliResult elsewhere = RunCli({"--password-stdin", "--resume", alias}, "pw\n");
        EXPECT_EQ(elsewhere.exit, 1) << elsewhere.out;
        EXPECT_NE(elsewhere.err.find("albums"), std::string::npos) << elsewhere.err;
        EXPECT_TRUE(SameFiles(Contents(state), cut)) << "the state folder changed";
        EXPECT_TRUE(SameBytes(ReadFile(alias), linked));

        const CliResult settled = RunCli({"--password-stdin", resolve, albums}, "pw\n");
        EXPECT_EQ(settled.exit, 0) << settled.out << settled.err;
        EXPECT_TRUE(Each(albums, plain, resolve == "--resume"));
    }
}

// After root forgot another user's run cut short and coded the folder with another key, that
// user's --resume codes no file a second time: every file is named as changed and left as is.
TEST_F(AfterTheCutTest, AnotherUsersForgetLeavesNoFileToBeCodedTwice) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running velmora-cli as another user needs root";
    }
    fs::permissions(dir.Path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string folder = dir / "d";
    const std::string nobodyState = dir / "nobody-state";
    constexpr int kFiles = 600;
    const std::vector<std::string> plain = SmallFiles(folder, kFiles, 5000);
    fs::create_directory(nobodyState);
    for (const std::string& path : {folder, nobodyState}) {
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    }
    for (int i = 0; i < kFiles; ++i) {
        ASSERT_EQ(::chown((folder + "/" + Name(i)).c_str(), kNobody, kNobody), 0);
    }
    TempDir io;
    const std::string errPath = io / "err";
    const auto asNobody = [&] {
        if (::freopen(errPath.c_str(), "w", stderr) == nullptr) {
            ::_exit(126);
        }
        ::setenv("XDG_STATE_HOME", nobodyState.c_str(), 1);
        ::setenv("HOME", "/nonexistent", 1);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(126);
        }
    };
    constexpr int kCut = 100;
    const Traced cut = RunTraced(
        {"--password-stdin", folder}, "pw\n",
        [&](const SystemCall& call, int&) {
            return call.number == SYS_pwrite64 && call.FileOf(0) == Name(kCut) ? Act::Kill
                                                                               : Act::Go;
        },
        asNobody);
    ASSERT_TRUE(cut.killed);
    ASSERT_TRUE(Each(folder, plain, true, Files(kCut, kFiles)));
    ASSERT_TRUE(Each(folder, plain, false, Files(0, kCut)));

    // Root has no record of that run; forgetting drops its mark.
    const CliResult forgot = RunCli({"--forget", "--yes", folder});
    ASSERT_EQ(forgot.exit, 0) << forgot.err;
    ASSERT_FALSE(fs::exists(folder + "/.velmora-run"));
    const CliResult root = RunCli({"--password-stdin", folder}, "other\n");
    ASSERT_EQ(root.exit, 0) << root.err;
    const std::map<std::string, std::string> rootLeft = Contents(folder);

    const Traced resumed = RunTraced(
        {"--password-stdin", "--resume", folder}, "pw\n",
        [](const SystemCall&, int&) { return Act::Go; }, asNobody);
    const std::string err = ReadFile(errPath);
    EXPECT_EQ(resumed.exit, 1) << err;
    EXPECT_NE(err.find("changed"), std::string::npos) << err;
    EXPECT_TRUE(SameFiles(Contents(folder), rootLeft));
}

// No journal is an oracle for a file's content: none of its 8-byte words is the plain checksum
// of a sector of the files it was kept for, nor of any 4-digit text a short file could hold.
TEST_F(AfterTheCutTest, NoJournalHoldsTheChecksumOfAPlainSector) {
    const std::string folder = dir / "notes";
    std::vector<std::string> plain = SmallFiles(folder, 30, 6000);
    plain.push_back("4711\n");
    WriteFile(folder + "/pin", plain.back());  // after every f..., in the same group
    ASSERT_TRUE(CutInGroup(folder, 20));
    ASSERT_EQ(ReadFile(folder + "/" + Name(20)), plain[20]);
    ASSERT_EQ(ReadFile(folder + "/pin"), "4711\n");
    ASSERT_EQ(StateNames("in-place-group-").size(), 1u);

    const auto sum = [](std::string_view bytes) {
        return SectorChecksum(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    };
    // What each sum is of: a text of four digits (true), or a sector of a file (false).
    std::unordered_map<std::uint64_t, bool> sums;
    for (const std::string& bytes : plain) {
        for (std::size_t at = 0; at < bytes.size(); at += kSector) {
            sums[sum(std::string_view(bytes).substr(at, kSector))] = false;
        }
    }
    for (int pin = 0; pin < 10000; ++pin) {
        char text[8];
        std::snprintf(text, sizeof text, "%04d\n", pin);
        sums[sum(text)] = true;
    }
    for (const auto& [name, bytes] : Contents(state)) {
        int texts = 0;
        int sectors = 0;
        for (std::size_t at = 0; at + sizeof(std::uint64_t) <= bytes.size(); ++at) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes.data() + at, sizeof word);  // little-endian: x86-64
            const auto found = sums.find(word);
            if (found != sums.end()) {
                ++(found->second ? texts : sectors);
            }
        }
        EXPECT_EQ(texts, 0) << name << " holds the checksum of a four-digit text";
        EXPECT_EQ(sectors, 0) << name << " holds checksums of plain sectors";
    }
}

// Recovery with another key writes nothing, in the state folder too; with the run's key it
// resolves a group cut short as a group, with a few flushes, not several for each file.
TEST_F(AfterTheCutTest, RecoveryChecksTheKeyFirstAndFlushesAsTheRunDoes) {
    const std::string folder = dir / "d";
    constexpr int kFiles = static_cast<int>(kInPlaceGroupFiles) + 188;  // a group and more
    constexpr int kCut = 401;
    constexpr int kMostFlushes = 20;
    std::vector<std::string> plain;
    const auto cutShort = [&] {
        fs::remove_all(folder);
        fs::remove_all(dir / "state");
        plain = SmallFiles(folder, kFiles, 7000);
        ASSERT_TRUE(CutInGroup(folder, kCut));
        ASSERT_EQ(StateNames("in-place-group-").size(), 1u);
    };

    cutShort();
    ASSERT_FALSE(HasFatalFailure());
    const std::map<std::string, std::string> cut = Contents(state);
    const std::map<std::string, std::string> files = Contents(folder);
    const CliResult wrong = RunCli({"--password-stdin", "--resume", folder}, "wrong\n");
    EXPECT_EQ(wrong.exit, 1) << wrong.out;
    EXPECT_TRUE(SameFiles(Contents(state), cut)) << "the state folder changed";
    EXPECT_TRUE(SameFiles(Contents(folder), files)) << "a file changed";

    cutShort();
    ASSERT_FALSE(HasFatalFailure());
    int flushes = 0;
    const Traced resumed = RunTraced({"--password-stdin", "--resume", folder}, "pw\n",
                                     [&](const SystemCall& call, int&) {
                                         flushes += IsFlush(call) ? 1 : 0;
                                         return flushes > kMostFlushes ? Act::Kill : Act::Go;
                                     });
    ASSERT_FALSE(resumed.killed) << "killed at its flush #" << flushes << ": more than "
                                 << kMostFlushes;
    EXPECT_EQ(resumed.exit, 0);
    EXPECT_TRUE(Each(folder, plain, true));
    EXPECT_TRUE(SameFiles(Contents(state), {}));
}

#else

TEST(AfterTheCutTest, NeedsX86_64) {
    GTEST_SKIP() << "the tracer that kills at a chosen system call knows only x86-64 registers";
}

#endif

}  // namespace
}  // namespace velmora
