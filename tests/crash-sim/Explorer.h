#pragma once

// The crash explorer. Each kind of run is set up on a simulated disk from a seed and run once,
// with the disk kept as it was after every call that can matter to a power cut (every write,
// flush, name change and new file). Then, for every one of those crash points, several patterns
// of loss and tearing are drawn; the disk is "rebooted" (only what survived is kept), and the
// run is recovered with the same key as velmora-cli would be, once finishing it (--resume) and
// once undoing it (--undo). Each recovery is also cut by a power cut at one of its own calls,
// and recovered once more; and one act of the user, drawn for the state (UserAct), comes before
// a recovery of its own. After a run that returned, the disk is cut once more with every
// pattern: its success must be durable. The invariants (Invariants.h) are checked after every
// recovery.
//
// A case is named by one number: the scenario's seed, the crash point and the pattern. Running
// that number again replays the case exactly, and shows every call up to the crash.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Invariants.h"
#include "SimDisk.h"

namespace velmora::sim {

// DamagedSector: a file coded in place on a disk that breaks its promise to write a sector
// whole: at the power cut, one sector the write in flight touched is left half old, half new.
// Group: a folder whose files are coded in place, the small ones in groups under one journal;
// DamagedGroup: such a folder on that disk, the sector one of a group's files. Groups: a folder
// of 3 to 12 files whose group limits are shrunk so that it spans several groups of copies and
// of files coded in place, back to back.
enum class Kind {
    Replace,
    InPlace,
    Folder,
    Decode,
    Resume,
    Undo,
    FullDisk,
    DamagedSector,
    Group,
    DamagedGroup,
    Groups
};
inline constexpr Kind kKinds[] = {
    Kind::Replace,  Kind::InPlace,       Kind::Folder, Kind::Decode,       Kind::Resume, Kind::Undo,
    Kind::FullDisk, Kind::DamagedSector, Kind::Group,  Kind::DamagedGroup, Kind::Groups};
inline constexpr std::uint64_t kKindCount = 11;
const char* Name(Kind kind);
bool KindNamed(const std::string& name, Kind& kind);

struct Failure {
    std::uint64_t seed = 0;
    std::string what;  // the case, in words
    std::vector<std::string> problems;
    std::vector<std::string> calls;  // up to the crash
};

struct KindCounts {
    std::uint64_t scenarios = 0;
    std::uint64_t crashPoints = 0;
    std::uint64_t states = 0;
    std::uint64_t failures = 0;
};

// What the user does between a cut and the recovery, one drawn for each crash state: run the
// same command again, look (a dry run), forget the folder's run or one file's part of it, edit a
// file (append; same size inside or outside the part coded), recover through a second name, or
// let another user forget the run and code the folder with another key.
enum class UserAct {
    PlainRerun,
    DryRun,
    ForgetTarget,
    ForgetFile,
    Append,
    EditInside,
    EditOutside,
    SecondName,
    OtherUsersForget
};
inline constexpr std::uint64_t kUserActs = 9;
const char* Name(UserAct act);

class Explorer {
public:
    explicit Explorer(Model model) : model_(model) {}

    // Explores every crash point of the scenario `scenarioSeed`; stops early at `deadline`.
    void ExploreScenario(std::uint64_t scenarioSeed,
                         std::chrono::steady_clock::time_point deadline);
    // Replays the one case `caseSeed` names, printing what it does.
    void Replay(std::uint64_t caseSeed);

    const std::map<Kind, KindCounts>& Counts() const { return counts_; }
    // Crash states each act of the user was explored in.
    const std::map<UserAct, std::uint64_t>& Acts() const { return acts_; }
    // Stop at the first failure (for a quick verdict).
    bool stopAtFailure = false;
    const std::vector<Failure>& Failures() const { return failures_; }
    std::uint64_t States() const;

private:
    Model model_;
    std::map<Kind, KindCounts> counts_;
    std::map<UserAct, std::uint64_t> acts_;
    std::vector<Failure> failures_;
};

// The crash points of the run of scenario `scenarioSeed`, with the names of temporary files
// (drawn at random by the engine) masked: the same for the same seed.
std::vector<std::string> CallsOf(std::uint64_t scenarioSeed);

// The scenario's seed, crash point and pattern as one number, and back.
std::uint64_t CaseSeed(std::uint64_t scenario, std::uint64_t point, std::uint64_t pattern);
Kind KindOf(std::uint64_t scenarioSeed);

}  // namespace velmora::sim
