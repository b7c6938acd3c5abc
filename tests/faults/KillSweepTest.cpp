// velmora-cli killed with SIGKILL at the N-th write, flush, rename, link and unlink of each kind
// of run, for every N the run reaches, then recovered with the same key. After recovery every
// file is exactly as it was or exactly coded, as the recovering run reported; and no 4 KiB piece
// of any file's plain content stands anywhere in the folder or the state folder but in the file.
//
// The sweep takes every kill point up to a bound per kind of call; VELMORA_LONG_SWEEP=1 takes
// them all, and gives each folder 40 more small files (several groups' worth of swaps).

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <unordered_set>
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

constexpr std::size_t kPage = 4096;
constexpr uid_t kNobody = 65534;

// The kinds of call a run is killed at.
struct CallKind {
    const char* name;
    std::vector<long> numbers;
};
const std::vector<CallKind> kCallKinds = {
    {"write", {SYS_pwrite64, SYS_write}},
    {"flush", {SYS_fsync, SYS_fdatasync, SYS_syncfs}},
    {"rename", {SYS_renameat, SYS_renameat2}},
    {"link", {SYS_linkat}},
    {"unlink", {SYS_unlinkat}},
};

bool Is(const CallKind& kind, long number) {
    return std::find(kind.numbers.begin(), kind.numbers.end(), number) != kind.numbers.end();
}

// A polynomial hash over a 4 KiB window, rolled one byte at a time.
class Window {
public:
    static std::uint64_t Of(const char* bytes) {
        std::uint64_t h = 0;
        for (std::size_t i = 0; i < kPage; ++i) {
            h = h * kBase + static_cast<unsigned char>(bytes[i]);
        }
        return h;
    }
    static std::uint64_t Roll(std::uint64_t h, unsigned char out, unsigned char in) {
        return (h - out * Top()) * kBase + in;
    }

private:
    static constexpr std::uint64_t kBase = 1099511628211ULL;
    static std::uint64_t Top() {
        static const std::uint64_t top = [] {
            std::uint64_t t = 1;
            for (std::size_t i = 1; i < kPage; ++i) {
                t *= kBase;
            }
            return t;
        }();
        return top;
    }
};

class KillSweepTest : public ::testing::Test {
protected:
    // One kind of run: its files (name and plain content), whether they start coded, what runs
    // before it (to leave a run cut short), and its arguments.
    struct Scene {
        const char* name;
        std::vector<std::string> files;  // in the folder "walk"
        std::string linked;              // a file given a second name outside the folder
        bool startCoded = false;
        std::vector<std::string> args;  // before the target
        bool fileTarget = false;        // the target is the first file, not the folder
        bool cutFirst = false;          // a run over the folder is cut short first
        bool asNobody = false;          // in a read-only folder, as an ordinary user
    };

    void SetUp() override {
        state = dir / "state";
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    }

    std::string Target(const Scene& scene) const {
        return scene.fileTarget ? walk + "/" + scene.files.front() : walk;
    }

    void Prepare(const Scene& scene) {
        for (const auto& entry : fs::directory_iterator(dir.Path())) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
            fs::remove_all(entry.path());
        }
        fs::create_directory(walk);
        fs::create_directory(state);
        for (const std::string& name : scene.files) {
            const std::string& bytes = plain.at(name);
            WriteFile(walk + "/" + name,
                      scene.startCoded ? ReferenceCodeWithPassword(bytes, "pw") : bytes);
        }
        if (!scene.linked.empty()) {
            fs::create_hard_link(walk + "/" + scene.linked, dir / "elsewhere");
        }
        if (scene.asNobody) {
            fs::permissions(dir.Path(),
                            fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
            for (const std::string& path : {walk, state}) {
                ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
            }
            for (const std::string& name : scene.files) {
                ASSERT_EQ(::chown((walk + "/" + name).c_str(), kNobody, kNobody), 0);
            }
            fs::permissions(walk, fs::perms::owner_read | fs::perms::owner_exec |
                                      fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
        }
        if (scene.cutFirst) {
            int renames = 0;
            Run(scene, {"--password-stdin", walk}, [&](const SystemCall& call) {
                return (call.number == SYS_renameat || call.number == SYS_renameat2) &&
                       ++renames == 2;
            });
        }
    }

    // Runs velmora-cli with the password "pw", killed where `kill` says; its exit status.
    int Run(const Scene& scene, std::vector<std::string> args,
            const std::function<bool(const SystemCall&)>& kill = {}) {
        const std::string stateFolder = state;
        const Traced traced = RunTraced(
            std::move(args), "pw\n",
            [&](const SystemCall& call, int&) { return kill && kill(call) ? Act::Kill : Act::Go; },
            [&] {
                if (::freopen("/dev/null", "w", stderr) == nullptr) {
                    ::_exit(126);
                }
                if (scene.asNobody) {
                    ::setenv("XDG_STATE_HOME", stateFolder.c_str(), 1);
                    ::setenv("HOME", "/nonexistent", 1);
                    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
                        ::setuid(kNobody) != 0) {
                        ::_exit(126);
                    }
                }
            });
        untraceable = !traced.traceable;
        return traced.exit;
    }

    // How many calls of each kind a whole run makes.
    std::map<std::string, int> Count(const Scene& scene) {
        Prepare(scene);
        std::map<std::string, int> counts;
        std::vector<std::string> args = scene.args;
        args.push_back(Target(scene));
        Run(scene, args, [&](const SystemCall& call) {
            for (const CallKind& kind : kCallKinds) {
                counts[kind.name] += Is(kind, call.number) ? 1 : 0;
            }
            return false;
        });
        return counts;
    }

    // What is wrong after a kill and a recovery, empty for nothing.
    std::string Check(const Scene& scene, bool undo) {
        std::string problems;
        std::vector<std::string> args = {"--password-stdin", undo ? "--undo" : "--resume",
                                         Target(scene)};
        const int recovered = Run(scene, args);
        const bool wantedCoded = !scene.startCoded != undo;  // where a whole recovery ends
        int asWanted = 0;
        int asOther = 0;
        for (const std::string& name : scene.files) {
            const std::string now = ReadFile(walk + "/" + name);
            const std::string plainBytes = plain.at(name);
            const std::string codedBytes = ReferenceCodeWithPassword(plainBytes, "pw");
            const std::string& wanted = wantedCoded ? codedBytes : plainBytes;
            const std::string& other = wantedCoded ? plainBytes : codedBytes;
            if (now == wanted) {
                ++asWanted;
            } else if (now == other) {
                ++asOther;
            } else {
                problems += name + " is neither plain nor coded; ";
            }
        }
        if (recovered == 0 && asOther > 0) {
            problems += "the recovery reported success, yet " + std::to_string(asOther) +
                        " files are not as it says; ";
        }
        if (recovered != 0 && asWanted > 0 && asOther > 0) {
            problems +=
                "the recovery failed, or found nothing to recover, and the files are a mix; ";
        }
        problems += PlainOutsideFiles(scene);
        return problems;
    }

    // Looks for 4 KiB pieces of the plain contents, as they lie in their files, in every file
    // of the folder and the state folder but the files themselves.
    std::string PlainOutsideFiles(const Scene& scene) const {
        std::unordered_set<std::uint64_t> pieces;
        for (const std::string& name : scene.files) {
            const std::string& bytes = plain.at(name);
            for (std::size_t at = 0; at + kPage <= bytes.size(); at += kPage) {
                pieces.insert(Window::Of(bytes.data() + at));
            }
        }
        std::string found;
        for (const std::string& where : {walk, state}) {
            for (const auto& entry : fs::recursive_directory_iterator(where)) {
                const std::string name = entry.path().filename().string();
                if (!entry.is_regular_file() || (entry.path().parent_path() == walk &&
                                                 std::find(scene.files.begin(), scene.files.end(),
                                                           name) != scene.files.end())) {
                    continue;
                }
                const std::string bytes = ReadFile(entry.path().string());
                if (bytes.size() < kPage) {
                    continue;
                }
                std::uint64_t h = Window::Of(bytes.data());
                for (std::size_t at = 0;; ++at) {
                    if (pieces.count(h) != 0 && PieceIsPlain(scene, bytes.data() + at)) {
                        found += "plain content in " + entry.path().string() + "; ";
                        break;
                    }
                    if (at + kPage >= bytes.size()) {
                        break;
                    }
                    h = Window::Roll(h, static_cast<unsigned char>(bytes[at]),
                                     static_cast<unsigned char>(bytes[at + kPage]));
                }
            }
        }
        return found;
    }

    bool PieceIsPlain(const Scene& scene, const char* piece) const {
        for (const std::string& name : scene.files) {
            const std::string& bytes = plain.at(name);
            for (std::size_t at = 0; at + kPage <= bytes.size(); at += kPage) {
                if (std::memcmp(bytes.data() + at, piece, kPage) == 0) {
                    return true;
                }
            }
        }
        return false;
    }

    void Sweep(Scene scene) {
        if (scene.asNobody && ::geteuid() != 0) {
            GTEST_SKIP() << "running velmora-cli as another user needs root";
        }
        const bool longSweep = std::getenv("VELMORA_LONG_SWEEP") != nullptr;
        if (longSweep && !scene.fileTarget) {
            for (int i = 0; i < 40; ++i) {
                const std::string name = std::string("m").append(std::to_string(10 + i));
                plain[name] = RandomBytes(2 * kPage + static_cast<std::size_t>(i), 40 + i);
                scene.files.push_back(name);
            }
        }
        const int bound = longSweep ? 1 << 20 : 12;
        const std::map<std::string, int> counts = Count(scene);
        if (untraceable) {
            GTEST_SKIP() << "this system does not let a test trace velmora-cli (ptrace)";
        }
        int kills = 0;
        for (const CallKind& kind : kCallKinds) {
            const int reached = counts.at(kind.name);
            // Every kill point up to the bound, then a spread of the rest up to the last.
            for (int n = 1; n <= reached; n = n < bound ? n + 1 : n + (reached - bound) / 4 + 1) {
                SCOPED_TRACE(std::string(scene.name) + ", killed at " + kind.name + " #" +
                             std::to_string(n));
                Prepare(scene);
                int seen = 0;
                std::vector<std::string> args = scene.args;
                args.push_back(Target(scene));
                const int exit = Run(scene, args, [&](const SystemCall& call) {
                    return Is(kind, call.number) && ++seen == n;
                });
                if (exit != 128 + SIGKILL) {
                    continue;  // the run took another path this time, and ended by itself
                }
                ++kills;
                const bool undo =
                    scene.args.end() != std::find(scene.args.begin(), scene.args.end(), "--undo") ||
                    (n % 2 == 0 && std::find(scene.args.begin(), scene.args.end(), "--resume") ==
                                       scene.args.end());
                const std::string problems = Check(scene, undo);
                EXPECT_EQ(problems, "") << (undo ? "recovered with --undo"
                                                 : "recovered with "
                                                   "--resume");
            }
        }
        EXPECT_GT(kills, 0);
        RecordProperty("kills", kills);
    }

    TempDir dir;
    const std::string walk = dir / "walk";
    std::string state;
    bool untraceable = false;
    std::map<std::string, std::string> plain = {
        {"a", RandomBytes(3 * kPage + 100, 31)},
        {"b", RandomBytes(5 * kPage, 32)},
        {"c", RandomBytes(1 << 20, 33)},
        {"h", RandomBytes((8 << 20) + 3 * kPage, 34)},  // two blocks coded in place
    };
};

TEST_F(KillSweepTest, AFileReplaced) {
    Sweep({"a file replaced", {"c"}, "", false, {"--password-stdin"}, true});
}

TEST_F(KillSweepTest, AFileCodedInPlace) {
    Sweep({"a file coded in place", {"h"}, "h", false, {"--password-stdin"}, true});
}

TEST_F(KillSweepTest, AFileInAReadOnlyFolderAsAnOrdinaryUser) {
    Sweep({"a file in a read-only folder",
           {"h"},
           "",
           false,
           {"--password-stdin"},
           true,
           false,
           true});
}

TEST_F(KillSweepTest, AReadOnlyFolderAsAnOrdinaryUser) {
    // Every file coded in place, the small ones together under one journal.
    Sweep({"a read-only folder",
           {"a", "b", "c"},
           "",
           false,
           {"--password-stdin"},
           false,
           false,
           true});
}

TEST_F(KillSweepTest, AFolderCoding) {
    Sweep({"a folder coding", {"a", "b", "c", "h"}, "h", false, {"--password-stdin"}});
}

TEST_F(KillSweepTest, AFolderDecoding) {
    Sweep({"a folder decoding", {"a", "b", "c", "h"}, "h", true, {"--password-stdin"}});
}

TEST_F(KillSweepTest, AResume) {
    Sweep({"--resume",
           {"a", "b", "c", "h"},
           "h",
           false,
           {"--password-stdin", "--resume"},
           false,
           true});
}

TEST_F(KillSweepTest, AnUndo) {
    Sweep(
        {"--undo", {"a", "b", "c", "h"}, "h", false, {"--password-stdin", "--undo"}, false, true});
}

#else

TEST(KillSweepTest, NeedsX86_64) {
    GTEST_SKIP() << "the tracer that kills at a chosen system call knows only x86-64 registers";
}

#endif

}  // namespace
}  // namespace velmora
