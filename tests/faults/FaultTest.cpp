// Faults during a run: a failing disk or file system, and other programs changing the folder, a
// file or the key file while it is coded. In every case each file is either coded whole or keeps
// its content, the error names the file, and the count tells exactly how many were coded.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FakeFrontend.h"
#include "FaultSupport.h"
#include "ReferenceKeys.h"
#include "SystemFaults.h"
#include "TempDir.h"
#include "base/Messages.h"
#include "base/Paths.h"
#include "base/TemporaryName.h"
#include "keys/KeyFile.h"
#include "runs/Engine.h"
#include "writing/ReplaceOrInPlace.h"
#include "writing/SafeRewrite.h"

namespace velmora {
namespace {

using namespace velmora::testing;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// A FakeFrontend that also runs `onFile` when the engine names the next file, after that file's
// folder was listed and before the file is opened.
class HookedFrontend : public FakeFrontend {
public:
    std::function<void(const std::string& text)> onFile;

    void FileBegins(const std::string& path, std::uint64_t size) override {
        FakeFrontend::FileBegins(path, size);
        if (onFile) {
            onFile(currentFiles.back());
        }
    }
    // The file being coded, as the progress page names it.
    std::string CurrentFile() const { return currentFiles.empty() ? "" : currentFiles.back(); }
};

std::string Cannot(const char* verb, const std::string& path, const std::string& reason) {
    return std::string("Cannot ") + verb + " file \"" + path + "\". " + reason;
}

std::string Count(int n) {
    return std::to_string(n) + messages::kFolderCount;
}

// Waits until `done` holds, for at most a minute (a generous bound: on a busy machine the other
// thread may take long); returns whether it did.
bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        ::usleep(1000);
    }
    return true;
}

// The inode under `path` now, 0 for none.
ino_t InodeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A folder run codes files of at most kSmallInPlaceBytes in place, together under one journal,
// and replaces larger ones by copies: files of each size, for the cases that differ between them.
constexpr std::size_t kSmall = 100;
constexpr std::size_t kLarge = kSmallInPlaceBytes + 1;

// Overwrites the first bytes of a file in place: same file, same size, new content.
void Scribble(const std::string& path) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.write("scribbled", 9);
}

class FaultTest : public ::testing::Test {
protected:
    void TearDown() override { Disarm(); }

    // A fresh front end and engine for one run with the password "pw".
    struct Run {
        Run() { front.password = "pw"; }
        HookedFrontend front;
        TestEngine engine{front};
    };

    // A folder "walk" of files a (`aSize` bytes), b and c (`othersSize` bytes each), their
    // contents returned by name.
    std::vector<std::string> MakeFolder(std::size_t aSize = kSmall,
                                        std::size_t othersSize = kSmall) {
        fs::create_directory(walk);
        std::vector<std::string> contents;
        for (const char* name : {"a", "b", "c"}) {
            contents.push_back(RandomBytes(name[0] == 'a' ? aSize : othersSize, name[0]));
            WriteFile(walk + "/" + name, contents.back());
        }
        return contents;
    }
    // Forgets the runs that earlier cases cut short: a folder made anew may get the number of
    // the one removed before it, and with it the record of its run.
    static void ForgetEarlierRuns() {
        for (const auto& entry : fs::directory_iterator(std::getenv("XDG_STATE_HOME"))) {
            fs::remove_all(entry.path());
        }
    }
    // The folder's entries, but for the mark that a run cut short leaves until it is resolved.
    Names WalkNames() const {
        Names names;
        for (const auto& entry : fs::directory_iterator(walk)) {
            if (entry.path().filename() != ".velmora-run") {
                names.push_back(entry.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
    const std::string walk = dir / "walk";
};

// Each step of replacing a file failing in turn, with unnamed and with named temporary files.
TEST_F(FaultTest, AFailingStepLeavesTheFileAsItWasAndNoTemporaryFile) {
    const std::string path = dir / "data";
    const std::string original = RandomBytes(3 * kBlockSize + 5, 1);
    struct Case {
        const char* name;
        Fault fault;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"the first read fails", Fault(Call::Read, EIO, path),
         Cannot("open", path, "Input/output error")},
        {"the third read fails", Fault(Call::Read, EIO, path, 2),
         Cannot("open", path, "Input/output error")},
        {"the new content cannot be flushed", Fault(Call::SyncFile, EIO),
         Cannot("create", path, "Input/output error")},
        {"the new content cannot be named", Fault(Call::Link, ENOSPC),
         Cannot("create", path, "No space left on device")},
        {"the new content cannot take the original's place", Fault(Call::Rename, EIO),
         Cannot("create", path, "Input/output error")},
    };
    for (const bool unnamed : {true, false}) {
        for (const Case& c : cases) {
            if (!unnamed && c.fault.call == Call::Link) {
                continue;  // a named temporary file is never linked
            }
            SCOPED_TRACE(std::string(c.name) + (unnamed ? "" : ", named temporary file"));
            WriteFile(path, original);
            Disarm();
            if (!unnamed) {
                NoUnnamedFiles();
            }
            Arm(c.fault);
            Run run;
            run.front.fileName = path;
            EXPECT_EQ(run.engine.RunCoding(), RunOutcome::Failed);
            EXPECT_EQ(run.front.errors, Names{c.error});
            EXPECT_EQ(run.front.messages, Names{});
            EXPECT_TRUE(SameBytes(ReadFile(path), original));
            EXPECT_EQ(dir.Names(), Names{"data"});
        }
    }
}

// Once the new content has taken the original's place the file is coded, whatever follows: a
// folder that cannot be flushed only leaves open which whole content a power cut would keep.
TEST_F(FaultTest, AFolderThatCannotBeFlushedAfterTheSwapStillCountsTheFileAsCoded) {
    const std::vector<std::string> contents = MakeFolder(kLarge, kLarge);
    Arm(Fault(Call::SyncFolder, EIO, walk, 0, -1));
    Run run;
    run.front.folderName = walk;
    EXPECT_EQ(run.engine.RunCoding(), RunOutcome::Done);
    EXPECT_EQ(run.front.errors, Names{});
    EXPECT_EQ(run.front.messages.at(0), Count(3));
    EXPECT_GE(Strikes(), 1);  // the folder is flushed after each group of swaps
    EXPECT_TRUE(SameBytes(ReadFile(walk + "/b"), ReferenceCodeWithPassword(contents[1], "pw")));
    EXPECT_EQ(WalkNames(), (Names{"a", "b", "c"}));
}

// A file that cannot be read or written stops the run there: the files before it are coded and
// counted, it and those after it are as they were, the error names it, and the next run
// finishes the rest.
TEST_F(FaultTest, AReadOrWriteFailureInAFolderRunStopsItWithAnHonestCount) {
    const std::string b = walk + "/b";
    struct Case {
        const char* name;
        std::size_t size;
        Fault fault;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"copies, b cannot be read", kLarge, Fault(Call::Read, EIO, b),
         Cannot("open", b, "Input/output error")},
        {"in place, b cannot be read", kSmall, Fault(Call::ReadAt, EIO, b),
         Cannot("open", b, "Input/output error")},
        {"in place, b cannot be written", kSmall, Fault(Call::WriteAt, EIO, b),
         Cannot("create", b, "Input/output error")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(walk);
        ForgetEarlierRuns();
        const std::vector<std::string> contents = MakeFolder(c.size, c.size);
        Arm(c.fault);
        Run run;
        run.front.folderName = walk;
        EXPECT_EQ(run.engine.RunCoding(), RunOutcome::Failed);
        EXPECT_EQ(Strikes(), 1);
        Disarm();
        EXPECT_EQ(run.front.errors, Names{c.error});
        EXPECT_EQ(run.front.messages, Names{Count(1)});
        EXPECT_TRUE(SameBytes(ReadFile(walk + "/a"), ReferenceCodeWithPassword(contents[0], "pw")));
        EXPECT_TRUE(SameBytes(ReadFile(b), contents[1]));
        EXPECT_TRUE(SameBytes(ReadFile(walk + "/c"), contents[2]));
        EXPECT_EQ(WalkNames(), (Names{"a", "b", "c"}));
        // b is as it was, so nothing is left to judge by a journal; the record says the rest.
        for (const auto& entry :
             fs::directory_iterator(std::string(std::getenv("XDG_STATE_HOME")) + "/velmora")) {
            EXPECT_NE(entry.path().filename().string().rfind("in-place-", 0), 0u) << entry.path();
        }

        Run next;
        next.front.folderName = walk;
        next.front.answer = Resolution::Finish;
        EXPECT_EQ(next.engine.RunCoding(), RunOutcome::Done);
        EXPECT_EQ(next.front.asked.size(), 1u);
        EXPECT_EQ(next.front.errors, Names{});
        const char* names[] = {"a", "b", "c"};
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(SameBytes(ReadFile(walk + "/" + names[i]),
                                  ReferenceCodeWithPassword(contents[i], "pw")))
                << names[i];
        }
    }
}

// b changes after the folder was listed and checked, before its turn comes.
TEST_F(FaultTest, AFileChangedAfterTheListingIsReportedAndNothingElseIsTouched) {
    const std::string b = walk + "/b";
    const std::string outside = dir / "outside";
    struct Case {
        const char* name;
        std::function<void()> change;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"it vanished", [&] { fs::remove(b); }, Cannot("open", b, "No such file or directory")},
        {"it became a folder",
         [&] {
             fs::remove(b);
             fs::create_directory(b);
         },
         Cannot("open", b, "It is a folder")},
        {"it became a FIFO",
         [&] {
             fs::remove(b);
             ASSERT_EQ(::mkfifo(b.c_str(), 0600), 0);
         },
         Cannot("open", b, "It is not a regular file")},
        {"another file was put in its place",
         [&] {
             WriteFile(b + ".new", "a new file");
             fs::rename(b + ".new", b);
         },
         Cannot("open", b, "The file was replaced after the folder was listed")},
        {"it became a link to a file outside the folder",
         [&] {
             fs::remove(b);
             fs::create_symlink("../outside", b);
         },
         Cannot("open", b, "It is a symbolic link")},
    };
    for (const auto& [size, sizeName] : {std::pair{kLarge, "copies, "}, {kSmall, "in place, "}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(sizeName + std::string(c.name));
            fs::remove_all(walk);
            ForgetEarlierRuns();
            const std::vector<std::string> contents = MakeFolder(size, size);
            WriteFile(outside, "outside the folder");
            Run run;
            run.front.folderName = walk;
            // Right before b is opened for coding.
            Fault change(Call::Open, 0, b);
            change.action = c.change;
            Arm(change);
            EXPECT_EQ(run.engine.RunCoding(), RunOutcome::Failed);
            Disarm();
            EXPECT_EQ(run.front.errors, Names{c.error});
            EXPECT_EQ(run.front.messages, Names{Count(1)});
            EXPECT_TRUE(
                SameBytes(ReadFile(walk + "/a"), ReferenceCodeWithPassword(contents[0], "pw")));
            EXPECT_TRUE(SameBytes(ReadFile(walk + "/c"), contents[2]));
            EXPECT_TRUE(SameBytes(ReadFile(outside), "outside the folder"));
            const Names left =
                fs::exists(fs::symlink_status(b)) ? Names{"a", "b", "c"} : Names{"a", "c"};
            EXPECT_EQ(WalkNames(), left);
        }
    }
}

TEST_F(FaultTest, AnAppendDuringAFolderRunStopsItWithAnHonestCount) {
    const std::vector<std::string> contents = MakeFolder(2 * kBlockSize);
    Run run;
    run.front.folderName = walk;
    // After a was coded, before its copy takes its place.
    Fault append(Call::SyncFileSystem, 0);
    append.action = [&] {
        std::ofstream(walk + "/a", std::ios::app | std::ios::binary) << "appended";
    };
    Arm(append);
    EXPECT_EQ(run.engine.RunCoding(), RunOutcome::Failed);
    EXPECT_EQ(run.front.errors,
              Names{Cannot("create", walk + "/a",
                           "Another program changed the file while it was being coded")});
    EXPECT_EQ(run.front.messages, Names{Count(0)});
    EXPECT_TRUE(SameBytes(ReadFile(walk + "/a"), contents[0] + "appended"));
    EXPECT_TRUE(SameBytes(ReadFile(walk + "/b"), contents[1]));
    EXPECT_EQ(WalkNames(), (Names{"a", "b", "c"}));
}

// The key file is changed in place or removed while the files are coded, or when c is opened. A
// key held in memory was read whole at the start and goes on; a streamed one must not code any
// file with bytes from two versions of the key: each file is coded whole with the first version
// or left as it was, and the count and the error say which. Copies are coded one at a time (a of
// three blocks: while a is read); small files in place are all read and coded before any is
// written (while b is read, a is coded with the first version).
TEST_F(FaultTest, AKeyFileChangedDuringAFolderRunNeverMixesTwoKeys) {
    const std::string key = dir / "key";
    struct Case {
        const char* name;
        std::size_t aSize;
        std::size_t othersSize;
        std::size_t keySize;
        Fault moment;
        bool remove;    // else changed in place
        int mostCoded;  // with a streamed key
    };
    const std::uint64_t streamed = kKeyFileInMemory + 1000;
    const Fault whileA(Call::Read, 0, walk + "/a", 1);
    const Fault whileB(Call::ReadAt, 0, walk + "/b");
    const Fault openingC(Call::Open, 0, walk + "/c");
    const std::size_t a = 3 * kBlockSize;
    const std::vector<Case> cases = {
        {"copies, streamed, changed while a is coded", a, kLarge, streamed, whileA, false, 0},
        {"copies, streamed, removed while a is coded", a, kLarge, streamed, whileA, true, 0},
        {"copies, streamed, changed when c is opened", a, kLarge, streamed, openingC, false, 2},
        {"copies, streamed, removed when c is opened", a, kLarge, streamed, openingC, true, 2},
        {"copies, in memory, changed while a is coded", a, kLarge, 1000, whileA, false, 3},
        {"copies, in memory, removed when c is opened", a, kLarge, 1000, openingC, true, 3},
        {"in place, streamed, changed while b is read", kSmall, kSmall, streamed, whileB, false, 1},
        {"in place, streamed, removed when c is opened", kSmall, kSmall, streamed, openingC, true,
         2},
        {"in place, in memory, changed while b is read", kSmall, kSmall, 1000, whileB, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(walk);
        ForgetEarlierRuns();
        const std::vector<std::string> contents = MakeFolder(c.aSize, c.othersSize);
        const std::string keyBytes = RandomBytes(c.keySize, 9);
        WriteFile(key, keyBytes);
        Run run;
        run.front.method = kMethodKeyFile;
        run.front.keyFileName = key;
        run.front.folderName = walk;
        Fault change = c.moment;
        change.action = [&] { c.remove ? (void)fs::remove(key) : Scribble(key); };
        Arm(change);
        const RunOutcome outcome = run.engine.RunCoding();
        EXPECT_EQ(Strikes(), 1);
        Disarm();
        int coded = 0;
        const char* names[] = {"a", "b", "c"};
        for (int i = 0; i < 3; ++i) {
            const std::string now = ReadFile(walk + "/" + names[i]);
            const bool isCoded = now == ReferenceCodeWithKeyFile(contents[i], keyBytes);
            EXPECT_TRUE(isCoded || SameBytes(now, contents[i])) << names[i] << " is a mix";
            coded += isCoded ? 1 : 0;
        }
        EXPECT_EQ(run.front.messages.at(0), Count(coded));
        EXPECT_LE(coded, c.mostCoded);
        if (c.keySize < kKeyFileInMemory) {
            EXPECT_EQ(outcome, RunOutcome::Done);
            EXPECT_EQ(coded, 3);
        } else {
            EXPECT_EQ(outcome, RunOutcome::Failed);
            EXPECT_EQ(run.front.errors,
                      Names{Cannot("open", key, "The key file changed during the run")});
        }
        // The run is left for the next one to finish exactly when it coded some files only.
        EXPECT_EQ(fs::exists(walk + "/.velmora-run"), coded > 0 && coded < 3);
        EXPECT_EQ(WalkNames(), (Names{"a", "b", "c"}));
    }
}

TEST_F(FaultTest, AStreamedKeyFileChangedDuringASingleFileRunLeavesTheFile) {
    const std::string key = dir / "key";
    const std::string path = dir / "data";
    const std::string original = RandomBytes(3 * kBlockSize, 3);
    WriteFile(key, RandomBytes(kKeyFileInMemory + 1, 4));
    WriteFile(path, original);
    Run run;
    run.front.method = kMethodKeyFile;
    run.front.keyFileName = key;
    run.front.fileName = path;
    run.front.onPump = [&](FakeFrontend& f) {
        if (f.pumps == 1) {
            Scribble(key);
        }
    };
    EXPECT_EQ(run.engine.RunCoding(), RunOutcome::Failed);
    EXPECT_EQ(run.front.errors, Names{Cannot("open", key, "The key file changed during the run")});
    EXPECT_TRUE(SameBytes(ReadFile(path), original));
    EXPECT_EQ(dir.Names(), (Names{"data", "key"}));
}

// Permissions taken away, or never given, as a user other than root: root reads and writes
// whatever the permissions say, so as root the run happens in a child that becomes "nobody".
class PermissionTest : public FaultTest {
protected:
    // Runs `body` in a child as a user that permissions bind, owning everything in the test's
    // folder; returns the problems it found.
    std::string AsUser(const std::function<void(Problems&)>& body) {
        if (::geteuid() == 0) {
            for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) {
                EXPECT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
            }
            EXPECT_EQ(::chown(dir.Path().c_str(), kNobody, kNobody), 0);
        }
        // The records of runs in progress go to a folder of that user's.
        const std::string state = dir / "state";
        fs::create_directories(state);
        if (::geteuid() == 0) {
            EXPECT_EQ(::chown(state.c_str(), kNobody, kNobody), 0);
        }
        return InChild([&] {
            ::setenv("XDG_STATE_HOME", state.c_str(), 1);
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
                                     ::setuid(kNobody) != 0)) {
                return std::string("cannot become nobody: ") + std::strerror(errno);
            }
            Problems problems;
            body(problems);
            return problems.Text();
        });
    }
    static constexpr uid_t kNobody = 65534;
};

// The folder closed while a's copy is written, or once a's copy took its place: b needs a copy
// of its own, or, small, is coded in place, which needs no change of the folder.
TEST_F(PermissionTest, TheFoldersWritePermissionTakenAwayMidRun) {
    struct Case {
        const char* name;
        std::size_t othersSize;
        bool duringA;  // else before b
        int coded;
    };
    const std::vector<Case> cases = {
        {"copies, while a is coded", kLarge, true, 0},
        {"copies, before b", kLarge, false, 1},
        {"b and c in place, before b", kSmall, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(walk);
        fs::remove_all(dir / "state");  // the run the case before left open
        const std::vector<std::string> contents = MakeFolder(2 * kBlockSize, c.othersSize);
        const std::string problems = AsUser([&](Problems& p) {
            Run run;
            run.front.folderName = walk;
            const ino_t a = InodeOf(walk + "/a");
            const auto closeFolder = [&] { ::chmod(walk.c_str(), 0500); };
            // While a is read, or when b is about to be opened and a has taken its new place.
            Fault close = c.duringA ? Fault(Call::Read, 0, walk + "/a", 1)
                                    : Fault(Call::Open, 0, walk + "/b");
            close.action = [&] {
                if (!c.duringA) {
                    p.Equal(WaitUntil([&] { return InodeOf(walk + "/a") != a; }), true,
                            "a replaced first");
                }
                closeFolder();
            };
            Arm(close);
            const RunOutcome outcome = run.engine.RunCoding();
            Disarm();
            p.Equal(outcome, RunOutcome::Failed, "outcome");
            if (c.coded < 3) {
                const std::string failed = walk + (c.duringA ? "/a" : "/b");
                p.Equal(run.front.errors, Names{Cannot("create", failed, "Permission denied")},
                        "error");
            } else {
                // Every file is coded, but the run's mark cannot leave the folder: said, and the
                // record stays with it, so that the next run does not take the mark for a run
                // whose record was lost.
                p.Equal(run.front.errors,
                        Names{Cannot("create", walk + "/.velmora-run",
                                     "The mark of the run cannot be removed: the folder is not "
                                     "writable")},
                        "error");
            }
            p.Equal(run.front.messages.at(0), Count(c.coded), "count");
            const char* files[] = {"a", "b", "c"};
            for (int i = 0; i < 3; ++i) {
                p.Same(ReadFile(walk + "/" + files[i]),
                       i < c.coded ? ReferenceCodeWithPassword(contents[i], "pw") : contents[i],
                       files[i]);
            }
            // Copies of the later files made meanwhile cannot be removed from a folder that is
            // no longer writable: they may stay, whole and under our temporary names, which no
            // run codes.
            Names names;
            for (const std::string& name : WalkNames()) {
                if (!IsTemporaryName(name)) {
                    names.push_back(name);
                    continue;
                }
                const std::string copy = ReadFile(walk + "/" + name);
                p.Check(copy == ReferenceCodeWithPassword(contents[1], "pw") ||
                            copy == ReferenceCodeWithPassword(contents[2], "pw"),
                        name + " is not a whole copy");
            }
            p.Equal(names, (Names{"a", "b", "c"}), "names");
            ::chmod(walk.c_str(), 0700);
            if (c.coded == 3) {
                // Writable again: the next run says how far that one got and, told to finish
                // it, only tidies up, leaving every file coded and no mark.
                Run again;
                again.front.folderName = walk;
                again.front.answer = Resolution::Finish;
                p.Equal(again.engine.RunCoding(), RunOutcome::Done, "the next run");
                p.Equal(again.front.asked.size(), 1u, "questions");
                p.Check(
                    !again.front.asked.empty() &&
                        again.front.asked[0].find("coded all 3 of its files") != std::string::npos,
                    "the question says how far that run got");
                for (int i = 0; i < 3; ++i) {
                    p.Same(ReadFile(walk + "/" + files[i]),
                           ReferenceCodeWithPassword(contents[i], "pw"), files[i]);
                }
                p.Equal(fs::exists(walk + "/.velmora-run"), false, "the mark left");
            }
        });
        EXPECT_EQ(problems, "");
    }
}

TEST_F(PermissionTest, AnUnreadableFileOrAnUnwritableFolderIsReportedAndLeft) {
    const std::vector<std::string> contents = MakeFolder();
    fs::create_directory(dir / "closed");
    WriteFile(dir / "closed/f", "stays");
    const std::string problems = AsUser([&](Problems& p) {
        ::chmod((walk + "/b").c_str(), 0200);
        Run single;
        single.front.fileName = walk + "/b";
        p.Equal(single.engine.RunCoding(), RunOutcome::Failed, "unreadable file: outcome");
        p.Equal(single.front.errors, Names{Cannot("open", walk + "/b", "Permission denied")},
                "unreadable file: error");

        // In a folder the check before the run refuses it before any file is touched.
        Run folder;
        folder.front.folderName = walk;
        p.Equal(folder.engine.RunCoding(), RunOutcome::Failed, "unreadable in a folder: outcome");
        p.Equal(folder.front.errors, Names{Cannot("open", walk + "/b", "Permission denied")},
                "unreadable in a folder: error");
        p.Equal(folder.front.messages, Names{Count(0)}, "unreadable in a folder: count");
        p.Same(ReadFile(walk + "/a"), contents[0], "a untouched");

        // A file the user may write in a folder the user may not: coded in the file itself.
        ::chmod((dir / "closed").c_str(), 0500);
        Run closed;
        closed.front.fileName = dir / "closed/f";
        p.Equal(closed.engine.RunCoding(), RunOutcome::Done, "unwritable folder: outcome");
        p.Same(ReadFile(dir / "closed/f"), ReferenceCodeWithPassword("stays", "pw"),
               "unwritable folder: file");
        ::chmod((dir / "closed/f").c_str(), 0);
        Run unwritable;
        unwritable.front.fileName = dir / "closed/f";
        p.Equal(unwritable.engine.RunCoding(), RunOutcome::Failed, "nothing writable: outcome");
        p.Equal(unwritable.front.errors,
                Names{Cannot("open", dir / "closed/f", "Permission denied")},
                "nothing writable: error");
    });
    EXPECT_EQ(problems, "");
    fs::permissions(walk + "/b", fs::perms::owner_read, fs::perm_options::add);
    EXPECT_TRUE(SameBytes(ReadFile(walk + "/b"), contents[1]));
    fs::permissions(dir / "closed", fs::perms::owner_all, fs::perm_options::add);
    fs::permissions(dir / "closed/f", fs::perms::owner_read, fs::perm_options::add);
    EXPECT_TRUE(SameBytes(ReadFile(dir / "closed/f"), ReferenceCodeWithPassword("stays", "pw")));
}

// A small file system of the test's own, filled up or made read-only mid-run.
class SmallDiskTest : public FaultTest {
protected:
    void SetUp() override {
        fs::create_directory(walk);
        disk = std::make_unique<Tmpfs>(walk, 4 << 20);
        if (!disk->Error().empty()) {
            GTEST_SKIP() << "no small file system to fill: " << disk->Error();
        }
    }
    void TearDown() override {
        disk.reset();
        FaultTest::TearDown();
    }
    std::unique_ptr<Tmpfs> disk;
};

// A file with no room for a copy is coded in the file itself, through a journal kept elsewhere.
TEST_F(SmallDiskTest, AFileWithNoRoomForACopyIsCodedInPlace) {
    const std::string big = RandomBytes(5 * kBlockSize / 2, 2);
    WriteFile(walk + "/a", "small");
    WriteFile(walk + "/b", big);
    WriteFile(walk + "/c", "last");
    Run run;
    run.front.folderName = walk;
    EXPECT_EQ(run.engine.RunCoding(), RunOutcome::Done);
    EXPECT_EQ(run.front.errors, Names{});
    EXPECT_EQ(run.front.messages.at(0), Count(3));
    EXPECT_TRUE(SameBytes(ReadFile(walk + "/a"), ReferenceCodeWithPassword("small", "pw")));
    EXPECT_TRUE(SameBytes(ReadFile(walk + "/b"), ReferenceCodeWithPassword(big, "pw")));
    EXPECT_TRUE(SameBytes(ReadFile(walk + "/c"), ReferenceCodeWithPassword("last", "pw")));
    EXPECT_EQ(WalkNames(), (Names{"a", "b", "c"}));
}

// Another program fills the disk after the check before the run, once a's copy took its place:
// b, whose copy no longer fits, stops the run, as it was; small files coded in place need no
// room, and are coded all the same.
TEST_F(SmallDiskTest, TheDiskFillingUpStopsTheRunWithTheFileAsItWas) {
    struct Case {
        const char* name;
        bool unnamed;
        std::size_t othersSize;
    };
    const std::vector<Case> cases = {
        {"copies, unnamed temporary file", true, kBlockSize},
        {"copies, named temporary file", false, kBlockSize},
        {"b and c in place", true, kSmall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Disarm();
        ForgetEarlierRuns();
        if (!c.unnamed) {
            NoUnnamedFiles();
        }
        for (const auto& entry : fs::directory_iterator(walk)) {
            fs::remove(entry.path());
        }
        const std::string first = RandomBytes(kLarge, 1);
        const std::string big = RandomBytes(c.othersSize, 2);
        WriteFile(walk + "/a", first);
        WriteFile(walk + "/b", big);
        WriteFile(walk + "/c", "last");
        const ino_t a = InodeOf(walk + "/a");
        Fault fill(Call::Open, 0, walk + "/b");
        fill.action = [&] {
            EXPECT_TRUE(WaitUntil([&] { return InodeOf(walk + "/a") != a; }));
            // All but a little room goes to another program's file.
            std::ofstream filler(walk + "/filler", std::ios::binary);
            const std::string chunk(64 * 1024, 'f');
            while (filler.write(chunk.data(), chunk.size())) {
            }
        };
        Arm(fill);
        Run run;
        run.front.folderName = walk;
        const bool copied = c.othersSize > kSmallInPlaceBytes;
        EXPECT_EQ(run.engine.RunCoding(), copied ? RunOutcome::Failed : RunOutcome::Done);
        if (copied) {
            EXPECT_EQ(run.front.errors,
                      Names{Cannot("create", walk + "/b", "No space left on device")});
        } else {
            EXPECT_EQ(run.front.errors, Names{});
        }
        EXPECT_EQ(run.front.messages.at(0), Count(copied ? 1 : 3));
        EXPECT_TRUE(SameBytes(ReadFile(walk + "/a"), ReferenceCodeWithPassword(first, "pw")));
        EXPECT_TRUE(
            SameBytes(ReadFile(walk + "/b"), copied ? big : ReferenceCodeWithPassword(big, "pw")));
        EXPECT_TRUE(SameBytes(ReadFile(walk + "/c"),
                              copied ? "last" : ReferenceCodeWithPassword("last", "pw")));
        EXPECT_EQ(WalkNames(), (Names{"a", "b", "c", "filler"}));
    }
}

// The disk turns read-only once a's copy took its place: b, replaced by a copy or coded in
// place, cannot be written, and stops the run as it was.
TEST_F(SmallDiskTest, TheDiskTurningReadOnlyStopsTheRunWithAnHonestCount) {
    for (const std::size_t size : {kLarge, kSmall}) {
        SCOPED_TRACE(size == kLarge ? "copies" : "b in place");
        ASSERT_TRUE(disk->Remount(false)) << std::strerror(errno);
        ForgetEarlierRuns();
        for (const auto& entry : fs::directory_iterator(walk)) {
            fs::remove(entry.path());
        }
        const std::vector<std::string> contents = MakeFolder(kLarge, size);
        // No file may be open for writing when the system makes the disk read-only.
        fs::remove(walk + "/c");
        const ino_t a = InodeOf(walk + "/a");
        Fault readOnly(Call::Open, 0, walk + "/b");
        readOnly.action = [&] {
            EXPECT_TRUE(WaitUntil([&] { return InodeOf(walk + "/a") != a; }));
            // The system refuses while a's copy is still open for writing, an instant after its
            // swap.
            EXPECT_TRUE(WaitUntil([&] { return disk->Remount(true); })) << std::strerror(errno);
        };
        Arm(readOnly);
        Run run;
        run.front.folderName = walk;
        EXPECT_EQ(run.engine.RunCoding(), RunOutcome::Failed);
        EXPECT_EQ(Strikes(), 1);
        Disarm();
        EXPECT_EQ(run.front.errors, Names{Cannot("create", walk + "/b", "Read-only file system")});
        EXPECT_EQ(run.front.messages, Names{Count(1)});
        EXPECT_TRUE(SameBytes(ReadFile(walk + "/a"), ReferenceCodeWithPassword(contents[0], "pw")));
        EXPECT_TRUE(SameBytes(ReadFile(walk + "/b"), contents[1]));
        EXPECT_EQ(WalkNames(), (Names{"a", "b"}));
    }
}

// A stop while b is coded: a is coded, b and c are as they were, and the run says so. Small
// files coded in place are taken a group at a time: a stop before b's group leaves it as it was,
// and one asked while a group is coded is heeded once the group is done.
TEST_F(FaultTest, AStopEndsTheWholeFolderRun) {
    struct Case {
        const char* name;
        std::size_t aSize;
        std::size_t othersSize;
        bool duringGroup;  // else while b is coded, or before its group
        int coded;
    };
    const std::vector<Case> cases = {
        {"copies", kLarge, kLarge, false, 1},
        {"before b's group in place", kLarge, kSmall, false, 1},
        {"while a group in place is coded", kSmall, kSmall, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(walk);
        ForgetEarlierRuns();
        const std::vector<std::string> contents = MakeFolder(c.aSize, c.othersSize);
        Run run;
        run.front.folderName = walk;
        Fault hold(Call::Open, 0, walk + "/b");
        std::atomic<bool> stopAsked{false};
        if (c.duringGroup) {
            // The group's files are all opened before any is coded.
            hold.action = [&] { run.front.engine->RequestStop(); };
        } else {
            run.front.onPump = [&](FakeFrontend& f) {
                if (f.currentFiles.back() == steps::CurrentFileText(walk + "/b")) {
                    f.engine->RequestStop();
                    stopAsked = true;
                }
            };
            hold.action = [&] { EXPECT_TRUE(WaitUntil([&] { return stopAsked.load(); })); };
        }
        Arm(hold);
        EXPECT_EQ(run.engine.RunCoding(), RunOutcome::Stopped);
        Disarm();
        const char* names[] = {"a", "b", "c"};
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(
                SameBytes(ReadFile(walk + "/" + names[i]),
                          i < c.coded ? ReferenceCodeWithPassword(contents[i], "pw") : contents[i]))
                << names[i];
        }
        EXPECT_EQ(run.front.messages, (Names{Count(c.coded), messages::kUserAbort}));
        EXPECT_EQ(WalkNames(), (Names{"a", "b", "c"}));
    }
}

}  // namespace
}  // namespace velmora
