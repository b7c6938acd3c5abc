#include "Explorer.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <random>
#include <regex>

#include "FakeFrontend.h"
#include "SimPlatform.h"
#include "keys/KeyStream.h"
#include "runs/Engine.h"
#include "writing/ReplaceOrInPlace.h"

namespace velmora::sim {
namespace {

// Per crash point: nothing unflushed, everything, two drawn, and the program killed.
constexpr int kPatterns = 5;

Pattern PatternOf(std::uint64_t p) {
    switch (p) {
        case 0:
            return Pattern::NothingUnflushed;
        case 1:
            return Pattern::EverythingWritten;
        case 4:
            return Pattern::Killed;
        default:
            return Pattern::Drawn;
    }
}

const char* Describe(Pattern pattern) {
    switch (pattern) {
        case Pattern::NothingUnflushed:
            return "nothing unflushed survives";
        case Pattern::EverythingWritten:
            return "everything written survives";
        case Pattern::Drawn:
            return "drawn losses and tears";
        case Pattern::Killed:
            return "killed, what it wrote still in the cache";
    }
    return "";
}

// A run set up on a disk: what is asked, and what its files are before and after it.
struct Scenario {
    Kind kind = Kind::Replace;
    std::uint64_t seed = 0;
    std::string target;
    bool folder = false;
    std::string password;
    Resolution mode = Resolution::Leave;  // a new run, or finishing or undoing one cut short
    Disk start;
    std::uint64_t writeBudget = UINT64_MAX;
    // The run is stopped (a Cancel press) at this pump of the front end, so that it codes back
    // what it coded; 0: never.
    int stopAtPump = 0;
    Expectation files;
    Setup setup;  // the group limits every run of it is mounted with
};

std::vector<std::uint8_t> RandomContent(std::mt19937_64& random, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

std::size_t RandomSize(std::mt19937_64& random) {
    switch (random() % 4) {
        case 0:
            return 1 + random() % 40;
        case 1:
            return 512 * (1 + random() % 4);
        default:
            return 100 + random() % 3000;
    }
}

// How a command is given: by default as the scenario's run.
struct Command {
    const std::string* password = nullptr;  // another key
    int stopAtPump = 0;
    const std::string* file = nullptr;  // another target: a file (a second name, or one file)
    std::uint32_t user = kUser;
    bool plain = false;  // no --resume or --undo: asked about a run cut short, it leaves it
};

// Velmora as velmora-cli runs it: the blocks in flight put back, the target looked at, then the
// run (a new one, or finishing or undoing the one cut short, as asked).
Recovery RunLikeTheCli(Disk& disk, const Scenario& scenario, Resolution mode,
                       std::uint64_t randomSeed, const Command& command) {
    Recovery out;
    Setup setup = scenario.setup;
    setup.user = command.user;
    Mount mount(disk, randomSeed, setup);
    testing::FakeFrontend front;
    if (command.file != nullptr) {
        front.fileName = *command.file;
    } else {
        (scenario.folder ? front.folderName : front.fileName) = scenario.target;
    }
    front.method = kMethodPassword;
    front.password = command.password != nullptr ? *command.password : scenario.password;
    front.answer = command.plain ? Resolution::Leave : mode;
    testing::TestEngine engine(front);
    if (command.stopAtPump > 0) {
        front.StopAtPump(command.stopAtPump);
    }
    try {
        const RunPlan plan = engine.Plan();
        for (const TrackedFile& file : scenario.files.files) {
            out.before.push_back(Classify(disk, file));
            const std::uint64_t inode = disk.Resolve(file.paths.front());
            out.beforeContent.push_back(inode == 0 ? std::vector<std::uint8_t>()
                                                   : disk.At(inode).current.All());
        }
        out.interrupted = plan.interrupted;
        if (plan.refused && !command.plain) {
            out.result = Recovery::Result::Refused;
            out.shown = plan.refusal;
        } else if (!command.plain && mode != Resolution::Leave && plan.interrupted.empty()) {
            // As velmora-cli does: what runs that got to their end left still goes.
            try {
                engine.TidyFinishedRuns();
            } catch (const std::exception& error) {
                out.tidyError = error.what();
            }
            out.result = Recovery::Result::NothingToResolve;
        } else if (!command.plain && mode == Resolution::Leave && !plan.interrupted.empty()) {
            out.result = Recovery::Result::Refused;
            out.shown = plan.interrupted;
        } else {
            switch (engine.RunCoding()) {
                case RunOutcome::Done:
                    out.result = Recovery::Result::Done;
                    break;
                case RunOutcome::Refused:
                    out.result = Recovery::Result::Refused;
                    break;
                case RunOutcome::Stopped:
                    out.result = Recovery::Result::Stopped;
                    break;
                default:
                    out.result = Recovery::Result::Failed;
                    break;
            }
            out.filesCoded = engine.Report().files;
        }
    } catch (const std::exception& error) {
        out.result = Recovery::Result::Threw;
        out.shown = error.what();
    }
    for (const std::string& line : front.shown) {
        out.shown += (out.shown.empty() ? "" : " | ") + line;
    }
    for (char& c : out.shown) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return out;
}

Recovery RunLikeTheCli(Disk& disk, const Scenario& scenario, Resolution mode,
                       std::uint64_t randomSeed, const std::string* otherPassword = nullptr,
                       int stopAtPump = 0) {
    Command command;
    command.password = otherPassword;
    command.stopAtPump = stopAtPump;
    return RunLikeTheCli(disk, scenario, mode, randomSeed, command);
}

void KeepDisk(const Disk& disk, void* list) {
    static_cast<std::vector<Disk>*>(list)->push_back(disk);
}

// Runs `mode` over `disk`, keeping the disk after each crash point in `states`.
Recovery RunKeeping(Disk& disk, const Scenario& scenario, Resolution mode, std::uint64_t seed,
                    std::vector<Disk>* states, int stopAtPump = 0) {
    disk.afterCrashPoint = states != nullptr ? KeepDisk : nullptr;
    disk.observer = states;
    Recovery result = RunLikeTheCli(disk, scenario, mode, seed, nullptr, stopAtPump);
    disk.afterCrashPoint = nullptr;
    disk.observer = nullptr;
    return result;
}

void AddFile(Disk& disk, Expectation& files, const std::vector<std::string>& paths,
             const std::vector<std::uint8_t>& plain, const std::string& password, bool decode) {
    std::vector<std::uint8_t> coded = plain;
    RepeatingKey key = PasswordKey(password);
    key.Apply(coded.data(), coded.size(), 0);
    disk.MakeFile(paths.front(), decode ? coded : plain);
    for (std::size_t i = 1; i < paths.size(); ++i) {
        disk.MakeLink(paths[i], paths.front());
    }
    TrackedFile file;
    file.paths = paths;
    file.from = decode ? coded : plain;
    file.to = decode ? plain : coded;
    files.files.push_back(std::move(file));
    files.plain.push_back(plain);
}

// A folder of mixed files: small ones coded in place in groups, some large enough to be replaced
// by copies, one with two names coded in place, maybe an empty one among them, which is left as
// it is.
void MixedFolder(Scenario& scenario, std::mt19937_64& random, bool decode) {
    const int n = 2 + static_cast<int>(random() % 3);
    const bool twoNames = random() % 2 == 0;
    const int emptyAt = random() % 3 == 0 ? static_cast<int>(random() % n) : -1;
    for (int i = 0; i < n; ++i) {
        const std::string name = "/data/" + std::string(1, static_cast<char>('a' + i));
        std::vector<std::string> paths{name};
        if (twoNames && i == 1) {
            paths.push_back("/data/z-second-name");
        }
        // Small files are coded in place in groups; now and then one is large enough for a copy.
        std::size_t size = i == emptyAt ? 0 : RandomSize(random);
        if (size != 0 && paths.size() == 1 && random() % 3 == 0) {
            size = kSmallInPlaceBytes + 1 + random() % 2000;
        }
        AddFile(scenario.start, scenario.files, paths, RandomContent(random, size),
                scenario.password, decode);
    }
    scenario.target = "/data";
    scenario.folder = true;
    scenario.files.folders = {"/data"};
}

// A folder whose files have second names in another folder, so that each is coded in place:
// most small enough to share a group's journal, some larger (a journal of their own) or empty,
// now and then one with a single name (replaced by a copy) between them. With `wholeSteps`,
// every file is one step of two sectors, so that a damaged sector has a neighbour.
void GroupFolder(Scenario& scenario, std::mt19937_64& random, bool decode, bool wholeSteps) {
    scenario.start.MakeFolder("/links");
    const int n = 2 + static_cast<int>(random() % (wholeSteps ? 3 : 5));
    for (int i = 0; i < n; ++i) {
        const std::string letter(1, static_cast<char>('a' + i));
        std::vector<std::string> paths{"/data/" + letter};
        if (wholeSteps || random() % 6 != 0) {
            paths.push_back("/links/" + letter);
        }
        std::size_t size = kInPlaceStep;
        if (!wholeSteps) {
            switch (random() % 8) {
                case 0:
                    size = 0;
                    break;
                case 1:
                    size = kInPlaceStep + 1 + random() % kInPlaceStep;
                    break;
                default:
                    size = 1 + random() % kInPlaceStep;
            }
        }
        AddFile(scenario.start, scenario.files, paths, RandomContent(random, size),
                scenario.password, decode);
    }
    scenario.target = "/data";
    scenario.folder = true;
    scenario.files.folders = {"/data", "/links"};
}

// A folder of 3 to 12 files, copies and files coded in place in stretches of their own, maybe
// one with a second name in another folder, maybe an empty one, whose group limits are shrunk
// so that it spans several groups of both kinds, back to back.
void SeveralGroups(Scenario& scenario, std::mt19937_64& random, bool decode) {
    scenario.start.MakeFolder("/links");
    const int n = 3 + static_cast<int>(random() % 10);
    int stretch = 0;  // files left in this stretch of one kind
    bool copies = random() % 2 == 0;
    for (int i = 0; i < n; ++i) {
        if (stretch == 0) {
            copies = !copies;
            stretch = 1 + static_cast<int>(random() % 4);
        }
        --stretch;
        const std::string letter(1, static_cast<char>('a' + i));
        std::vector<std::string> paths{"/data/" + letter};
        std::size_t size = RandomSize(random);
        if (copies) {
            size = kSmallInPlaceBytes + 1 + random() % 2000;
        } else if (random() % 6 == 0) {
            paths.push_back("/links/" + letter);  // coded in place on its own, or in a group
        } else if (random() % 8 == 0) {
            size = 0;
        }
        AddFile(scenario.start, scenario.files, paths, RandomContent(random, size),
                scenario.password, decode);
    }
    scenario.setup.copies = {1 + random() % 2, (kSmallInPlaceBytes + 2048) * (1 + random() % 2)};
    scenario.setup.inPlace = {2 + random() % 2, 1024 * (2 + random() % 4)};
    scenario.target = "/data";
    scenario.folder = true;
    scenario.files.folders = {"/data", "/links"};
}

Scenario MakeScenario(std::uint64_t seed) {
    std::mt19937_64 random(seed * 0x9e3779b97f4a7c15ULL + 1);
    Scenario scenario;
    scenario.seed = seed;
    scenario.kind = KindOf(seed);
    for (std::size_t i = 1 + random() % 12; i > 0; --i) {
        scenario.password += static_cast<char>('!' + random() % 90);
    }
    Disk& disk = scenario.start;
    disk.MakeFolder("/state");
    disk.MakeFolder(kStateFolder);
    disk.MakeFolder("/root-state");
    disk.MakeFolder(kOtherStateFolder);
    disk.MakeFolder("/data");
    // Now and then a folder's groups are a file or two of copies, and two small files in place.
    if (random() % 2 == 0) {
        scenario.setup.copies = {1, 0};
        scenario.setup.inPlace = {2, 0};
    }
    switch (scenario.kind) {
        case Kind::Replace:
            AddFile(disk, scenario.files, {"/data/file"}, RandomContent(random, RandomSize(random)),
                    scenario.password, false);
            scenario.target = "/data/file";
            scenario.files.folders = {"/data"};
            break;
        case Kind::InPlace: {
            // One file in four is longer than the windows one journal version keeps in flight,
            // so that a cut can fall after a part coded and settled.
            const std::size_t size = random() % 4 == 0
                                         ? 8 * kInPlaceStep + 1 + random() % (8 * kInPlaceStep)
                                         : 1 + RandomSize(random);
            if (random() % 2 == 0) {
                // Two names: a copy could not stand in for both.
                AddFile(disk, scenario.files, {"/data/file", "/data/second-name"},
                        RandomContent(random, size), scenario.password, false);
                scenario.target = "/data/file";
                scenario.files.folders = {"/data"};
            } else {
                // A folder the user may not write: no copy can be made in it.
                disk.MakeFolder("/locked", false);
                AddFile(disk, scenario.files, {"/locked/file"}, RandomContent(random, size),
                        scenario.password, false);
                scenario.target = "/locked/file";
                scenario.files.folders = {"/locked"};
            }
            {
                // One run in three is stopped after its first or second step, and codes back
                // what it coded. Drawn apart, so that the others stay as they were.
                std::mt19937_64 stop(seed ^ 0x73746f70ULL);
                if (stop() % 3 == 0) {
                    scenario.stopAtPump = 1 + static_cast<int>(stop() % 2);
                }
            }
            break;
        }
        case Kind::DamagedSector:
            // Two names, and whole steps of two sectors, so that a step holds a sector besides
            // the damaged one.
            AddFile(disk, scenario.files, {"/data/file", "/data/second-name"},
                    RandomContent(random, kInPlaceStep * (1 + random() % 3)), scenario.password,
                    false);
            scenario.target = "/data/file";
            scenario.files.folders = {"/data"};
            break;
        case Kind::Group:
        case Kind::DamagedGroup: {
            const bool decode = random() % 2 == 0;
            GroupFolder(scenario, random, decode, scenario.kind == Kind::DamagedGroup);
            break;
        }
        case Kind::Groups:
            SeveralGroups(scenario, random, random() % 3 == 0);
            break;
        case Kind::Folder:
        case Kind::FullDisk:
            MixedFolder(scenario, random, false);
            if (scenario.kind == Kind::FullDisk) {
                std::uint64_t total = 0;
                for (const TrackedFile& file : scenario.files.files) {
                    total += file.from.size();
                }
                scenario.writeBudget = random() % (2 * total + 1200);
                scenario.start.shortWrites = random() % 2 == 0;
            }
            break;
        case Kind::Decode:
            if (random() % 2 == 0) {
                MixedFolder(scenario, random, true);
            } else {
                AddFile(disk, scenario.files, {"/data/file"},
                        RandomContent(random, RandomSize(random)), scenario.password, true);
                scenario.target = "/data/file";
                scenario.files.folders = {"/data"};
            }
            break;
        case Kind::Resume:
        case Kind::Undo: {
            // A folder run cut short by a crash at a point drawn from the seed, with everything it
            // wrote kept (as a killed process leaves it), that left something to finish or undo.
            MixedFolder(scenario, random, false);
            scenario.mode = scenario.kind == Kind::Resume ? Resolution::Finish : Resolution::Undo;
            Disk first = scenario.start;
            std::vector<Disk> states;
            RunKeeping(first, scenario, Resolution::Leave, random(), &states);
            const std::size_t from = states.empty() ? 0 : random() % states.size();
            for (std::size_t i = 0; i < states.size(); ++i) {
                Disk cut = states[(from + i) % states.size()].Crash(
                    Model::Strict, Pattern::EverythingWritten, random());
                Disk probe = cut;
                Mount mount(probe, 0, scenario.setup);
                testing::FakeFrontend front;
                front.folderName = scenario.target;
                testing::TestEngine engine(front);
                if (!engine.Plan().interrupted.empty()) {
                    scenario.start = std::move(cut);
                    break;
                }
            }
            break;
        }
    }
    IndexPlain(scenario.files);
    return scenario;
}

std::string CaseText(const Scenario& scenario, std::size_t point, std::size_t points,
                     Pattern pattern) {
    const std::string stopped =
        scenario.stopAtPump > 0 ? " stopped after its step " + std::to_string(scenario.stopAtPump)
                                : std::string();
    return std::string(Name(scenario.kind)) + " of " + scenario.target + stopped +
           ", crash after call " + std::to_string(point + 1) + " of " + std::to_string(points) +
           " (" + Describe(pattern) + ")";
}

const char* ModeText(Resolution mode) {
    return mode == Resolution::Finish ? "--resume" : "--undo";
}

// One crash state and what follows it: both recoveries, each also cut short once.
struct CaseOutcome {
    std::uint64_t states = 0;
    std::vector<Failure> failures;
};

// A power cut while the file's step is being written, on a disk that then leaves one sector of
// that write half as it was and half as written: no recovery may guess what it held. Each one,
// with the run's key or another, stops, names the sector (the run's key), and leaves the file as
// it is, journal and all.
CaseOutcome RunDamagedCase(const Scenario& scenario, const Disk& state, std::size_t point,
                           std::size_t points, std::uint64_t patternIndex, Model model,
                           bool verbose) {
    CaseOutcome outcome;
    const std::uint64_t seed = CaseSeed(scenario.seed, point, patternIndex);
    std::mt19937_64 random(seed);
    // The file (in a folder, one of the files) with a write in flight here.
    std::vector<std::pair<std::uint64_t, std::string>> inFlight;
    for (const TrackedFile& tracked : scenario.files.files) {
        const std::uint64_t inode = state.Resolve(tracked.paths.front());
        if (inode != 0 && !state.At(inode).pending.empty()) {
            inFlight.emplace_back(inode, tracked.paths.front());
        }
    }
    if (inFlight.empty()) {
        return outcome;  // nothing of a file in flight here
    }
    const auto& [inode, path] = inFlight[random() % inFlight.size()];
    const Inode::Write& write = state.At(inode).pending.back();
    if (write.sectors.empty()) {
        return outcome;  // a change of size alone
    }
    auto pick = write.sectors.begin();
    std::advance(pick, static_cast<std::ptrdiff_t>(random() % write.sectors.size()));
    const std::uint64_t sector = pick->first;
    Sector damaged = pick->second;  // as written...
    Sector before{};
    if (const auto old = state.At(inode).durable.sectors.find(sector);
        old != state.At(inode).durable.sectors.end()) {
        before = old->second;
    }
    // ...its second half as before.
    std::copy(before.begin() + kSectorSize / 2, before.end(), damaged.begin() + kSectorSize / 2);
    if (damaged == before || damaged == pick->second) {
        return outcome;  // halves alike: the sector is whole either way
    }
    Disk crashed = state.Crash(model, PatternOf(patternIndex), seed);
    Inode& file = crashed.At(inode);
    file.current.sectors[sector] = damaged;
    file.durable.sectors[sector] = damaged;
    ++outcome.states;
    const std::vector<std::uint8_t> content = file.current.All();
    const std::string what = "damaged sector " + std::to_string(sector) + " of " + path +
                             ", crash after call " + std::to_string(point + 1) + " of " +
                             std::to_string(points) + " (" + Describe(PatternOf(patternIndex)) +
                             ")";
    const std::string other = scenario.password + "~";
    for (const bool sameKey : {true, false}) {
        for (const Resolution mode : {Resolution::Finish, Resolution::Undo}) {
            Disk disk = crashed;
            const Recovery recovery =
                RunLikeTheCli(disk, scenario, mode, random(), sameKey ? nullptr : &other);
            std::vector<std::string> problems;
            if (recovery.result == Recovery::Result::Done ||
                recovery.result == Recovery::Result::NothingToResolve) {
                problems.push_back(std::string("the recovery ") + Describe(recovery.result));
            }
            // The sector damaged on purpose, or one that a lost overwrite garbled; garbage over
            // every sector of the window makes it another file's to the journal, which is set
            // aside with the file left as it is: all that a recovery can do then.
            std::vector<std::uint64_t> named{sector};
            if (const auto garbled = crashed.garbled.find(inode);
                garbled != crashed.garbled.end()) {
                named.insert(named.end(), garbled->second.begin(), garbled->second.end());
            }
            const bool another =
                named.size() > 1 &&
                (recovery.shown.find("It is not the file") != std::string::npos ||
                 recovery.shown.find("it is not the file the run was coding") != std::string::npos);
            if (sameKey && !another &&
                std::none_of(named.begin(), named.end(), [&](std::uint64_t at) {
                    return recovery.shown.find("sector " + std::to_string(at) + " ") !=
                           std::string::npos;
                })) {
                problems.push_back("the damaged sector is not named: " + recovery.shown);
            }
            if (disk.At(inode).current.All() != content) {
                problems.push_back("the file was written into");
            }
            if (disk.Names(disk.Resolve(kStateFolder)).empty()) {
                problems.push_back("the journal went");
            }
            const std::string case_ =
                what + ", then " + ModeText(mode) + (sameKey ? "" : " with another key");
            if (verbose) {
                std::printf("%s: %s\n  it said: %s\n", case_.c_str(), Describe(recovery.result),
                            recovery.shown.c_str());
            }
            if (!problems.empty()) {
                outcome.failures.push_back({seed, case_, problems, {}});
            }
        }
    }
    return outcome;
}

// The files of the run that a power cut left garbage in (a lost overwrite): the disk damaged
// them, and no recovery may write into them.
void LeaveGarbled(const Disk& disk, const Scenario& scenario, Expectation& expected) {
    for (std::size_t i = 0; i < scenario.files.files.size(); ++i) {
        const std::uint64_t inode = disk.Resolve(scenario.files.files[i].paths.front());
        if (inode != 0 && disk.garbled.count(inode) != 0 && expected.leftAsIs.count(i) == 0) {
            expected.leftAsIs[i].content = disk.At(inode).current.All();
        }
    }
}

std::vector<std::uint8_t> ContentOf(const Disk& disk, const std::string& path) {
    const std::uint64_t inode = disk.Resolve(path);
    return inode == 0 ? std::vector<std::uint8_t>() : disk.At(inode).current.All();
}

// What the target looks like to a run that only looks.
RunPlan Look(Disk& disk, const Scenario& scenario, std::uint32_t user = kUser) {
    Setup setup = scenario.setup;
    setup.user = user;
    Mount mount(disk, 0, setup);
    testing::FakeFrontend front;
    (scenario.folder ? front.folderName : front.fileName) = scenario.target;
    front.password = scenario.password;
    testing::TestEngine engine(front);
    try {
        return engine.Plan();
    } catch (const std::exception& error) {
        RunPlan plan;
        plan.refused = true;
        plan.refusal = std::string("a look threw: ") + error.what();
        return plan;
    }
}

// Forgets the runs cut short over `target` (a file or a folder), as velmora-cli --forget --yes
// does: what it would drop is asked first, then dropped.
std::string Forget(Disk& disk, const Scenario& scenario, const std::string& target, bool folder,
                   std::uint32_t user) {
    Setup setup = scenario.setup;
    setup.user = user;
    Mount mount(disk, 0, setup);
    testing::FakeFrontend front;
    (folder ? front.folderName : front.fileName) = target;
    front.password = scenario.password;
    testing::TestEngine engine(front);
    try {
        engine.LeftByRunsCutShort();
        engine.ForgetRunsCutShort();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

// `content` coded once more with the run's key: what a new run over it makes of it.
std::vector<std::uint8_t> CodedAgain(const Scenario& scenario, std::vector<std::uint8_t> content) {
    RepeatingKey key = PasswordKey(scenario.password);
    key.Apply(content.data(), content.size(), 0);
    return content;
}

// One act of the user between the cut and the recovery, and the recovery after it; the problems
// found. The invariant is the one of every recovery: each file is exactly as before or after the
// run, or named as changed and left exactly as the user (or the disk) left it; a command that
// says it did nothing changed nothing.
std::vector<std::string> RunUserAct(const Scenario& scenario, const Disk& crashed, UserAct act,
                                    std::mt19937_64& random, std::string& what, bool verbose) {
    std::vector<std::string> problems;
    const auto& files = scenario.files.files;
    Disk disk = crashed;
    const Resolution mode = random() % 2 == 0 ? Resolution::Finish : Resolution::Undo;
    Expectation expected = scenario.files;
    expected.towardsTo = mode == Resolution::Finish;
    const std::map<std::string, std::vector<std::uint8_t>> before = Contents(disk);
    const RunPlan plan = Look(disk, scenario);
    const bool cutShort = !plan.interrupted.empty() || plan.refused;
    const auto say = [&](const std::string& text, const Recovery& recovery) {
        if (verbose) {
            std::printf("%s: %s\n  it said: %s\n", text.c_str(), Describe(recovery.result),
                        recovery.shown.c_str());
            for (const std::string& line : disk.Log()) {
                std::printf("  %s\n", line.c_str());
            }
        }
    };
    const auto recover = [&](const std::string& text) {
        const Recovery recovery = RunLikeTheCli(disk, scenario, mode, random(), Command{});
        say(text + ", then " + ModeText(mode), recovery);
        for (std::string& problem : CheckAfterRecovery(disk, recovery, expected)) {
            problems.push_back(std::move(problem));
        }
        what += std::string(", then ") + ModeText(mode);
    };
    // A file to act on: one of the folder's, or the one file.
    const std::size_t pick = static_cast<std::size_t>(random() % files.size());
    const std::string& path = files[pick].paths.front();
    what = Name(act);
    switch (act) {
        case UserAct::DryRun:
            if (Contents(disk) != before) {
                problems.push_back("dry run wrote: a look at the target changed the disk");
            }
            break;
        case UserAct::PlainRerun: {
            Command command;
            command.plain = true;
            const Recovery rerun =
                RunLikeTheCli(disk, scenario, Resolution::Leave, random(), command);
            say("the same command again", rerun);
            if (cutShort) {
                // Asked about the run cut short, it leaves it: refused, nothing changed.
                if (rerun.result == Recovery::Result::Done) {
                    problems.push_back("plain rerun coded over a run cut short: " + rerun.shown);
                }
                if (Contents(disk) != before) {
                    problems.push_back("plain rerun changed what a run cut short left: " +
                                       rerun.shown);
                }
                break;
            }
            // Nothing to resolve: a new run codes every file once more.
            if (rerun.result != Recovery::Result::Done) {
                problems.push_back(std::string("plain rerun ") + Describe(rerun.result) + ": " +
                                   rerun.shown);
            }
            for (const TrackedFile& file : files) {
                const auto found = before.find(file.paths.front());
                if (found != before.end() &&
                    ContentOf(disk, file.paths.front()) != CodedAgain(scenario, found->second)) {
                    problems.push_back("plain rerun: " + file.paths.front() +
                                       " is not coded once more");
                }
            }
            for (std::string& problem : CheckNothingLeft(disk, expected)) {
                problems.push_back("plain rerun: " + std::move(problem));
            }
            break;
        }
        case UserAct::ForgetTarget: {
            if (const std::string error =
                    Forget(disk, scenario, scenario.target, scenario.folder, kUser);
                !error.empty()) {
                problems.push_back("forget failed: " + error);
            }
            for (const TrackedFile& file : files) {
                const auto found = before.find(file.paths.front());
                if (found != before.end() && ContentOf(disk, file.paths.front()) != found->second) {
                    problems.push_back("forget changed a file: " + file.paths.front());
                }
            }
            // A copy left under its temporary name goes with the next run over the file; with no
            // run to forget, what a run cut short as it began left goes with the next run too.
            for (std::string& problem : CheckNothingLeft(disk, expected)) {
                if (problem.find(".tmp") == std::string::npos && cutShort) {
                    problems.push_back("after --forget, " + std::move(problem));
                }
            }
            if (const RunPlan after = Look(disk, scenario);
                !after.interrupted.empty() || after.refused) {
                problems.push_back("after --forget, a run still finds: " + after.interrupted +
                                   after.refusal);
            }
            break;
        }
        case UserAct::ForgetFile: {
            if (const std::string error = Forget(disk, scenario, path, false, kUser);
                !error.empty() && error.find("is not") == std::string::npos) {
                problems.push_back("forget failed: " + error);
            }
            expected.leftAsIs[pick].content = ContentOf(crashed, path);
            expected.forgotten = true;
            recover(std::string(Name(act)) + " " + path);
            break;
        }
        case UserAct::Append:
        case UserAct::EditInside:
        case UserAct::EditOutside: {
            const std::uint64_t inode = disk.Resolve(path);
            if (inode == 0) {
                return problems;
            }
            const std::uint64_t size = disk.At(inode).current.size;
            std::uint64_t at = size;  // an append
            std::size_t n = 1 + random() % 20;
            // Where the file is coded up to a step, inside or outside that part; unknown
            // (torn, or another) where it is neither.
            std::optional<std::uint64_t> codedTo;
            const std::vector<std::uint8_t> now = disk.At(inode).current.All();
            std::uint64_t codedUpTo = 0;
            if (now == files[pick].from) {
                codedTo = 0;
            } else if (now == files[pick].to) {
                codedTo = size;
            }
            for (std::uint64_t upTo = kInPlaceStep; upTo < size; upTo += kInPlaceStep) {
                if (CodedUpTo(now, files[pick], upTo)) {
                    codedUpTo = upTo;
                    codedTo = upTo;
                }
            }
            if (act != UserAct::Append && size > 0) {
                const std::uint64_t from =
                    act == UserAct::EditInside || codedUpTo == 0 ? 0 : codedUpTo;
                const std::uint64_t to =
                    act == UserAct::EditInside && codedUpTo != 0 ? codedUpTo : size;
                at = from + random() % (to - from);
                n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size - at));
            }
            std::vector<std::uint8_t> bytes(n);
            for (std::uint8_t& byte : bytes) {
                byte = static_cast<std::uint8_t>(random());
            }
            disk.Write(inode, at, bytes.data(), n);
            disk.FlushFile(inode);
            Expectation::Left& edited = expected.leftAsIs[pick];
            edited.content = disk.At(inode).current.All();
            if (edited.content.size() == files[pick].from.size()) {
                // Each sector as it was before the edit: coded, or not (torn files too, whose
                // window in flight recovery puts back). Where one holds neither, no side is known.
                const TrackedFile& file = files[pick];
                std::vector<std::uint8_t> fromSide = edited.content;
                std::vector<std::uint8_t> toSide = edited.content;
                bool known = true;
                for (std::size_t at0 = 0; at0 < now.size() && known; at0 += kSectorSize) {
                    const std::size_t end = std::min(now.size(), at0 + kSectorSize);
                    const auto same = [&](const std::vector<std::uint8_t>& side) {
                        return std::equal(now.begin() + static_cast<std::ptrdiff_t>(at0),
                                          now.begin() + static_cast<std::ptrdiff_t>(end),
                                          side.begin() + static_cast<std::ptrdiff_t>(at0));
                    };
                    const bool coded = same(file.to);
                    known = coded || same(file.from);
                    for (std::size_t b = at0; b < end; ++b) {
                        // The key's byte: what coding XORs the file with.
                        const auto key = static_cast<std::uint8_t>(file.from[b] ^ file.to[b]);
                        (coded ? fromSide : toSide)[b] ^= key;
                    }
                }
                if (known) {
                    edited.sides = {fromSide, toSide};
                }
            }
            recover(std::string(Name(act)) + " to " + path + " at " + std::to_string(at));
            break;
        }
        case UserAct::SecondName: {
            const std::string* alias = nullptr;
            for (const TrackedFile& file : files) {
                if (file.paths.size() > 1) {
                    alias = &file.paths[1];
                }
            }
            if (alias == nullptr) {
                return problems;
            }
            Command command;
            command.file = alias;
            const Recovery through = RunLikeTheCli(disk, scenario, mode, random(), command);
            say(std::string(ModeText(mode)) + " " + *alias, through);
            // Nothing to resolve may still tidy what finished runs left, never a file.
            bool changed = false;
            if (through.result == Recovery::Result::NothingToResolve) {
                for (const TrackedFile& file : files) {
                    const auto found = before.find(file.paths.front());
                    changed = changed || (found != before.end() &&
                                          ContentOf(disk, file.paths.front()) != found->second);
                }
            } else if (through.result != Recovery::Result::Done &&
                       through.result != Recovery::Result::Failed) {
                changed = Contents(disk) != before;
            }
            if (changed) {
                problems.push_back(std::string("a command that did nothing changed something: ") +
                                   ModeText(mode) + " " + *alias + " " + Describe(through.result) +
                                   ": " + through.shown);
            }
            recover(std::string(Name(act)) + " " + *alias);
            break;
        }
        case UserAct::OtherUsersForget: {
            // Another user forgets the run, then codes the target with a key of their own.
            Forget(disk, scenario, scenario.target, scenario.folder, kOtherUser);
            Command command;
            command.user = kOtherUser;
            command.plain = true;
            const std::string theirs = scenario.password + "#";
            command.password = &theirs;
            const Recovery other =
                RunLikeTheCli(disk, scenario, Resolution::Leave, random(), command);
            say("another user's run", other);
            std::vector<std::vector<std::uint8_t>> afterOther;
            for (const TrackedFile& file : files) {
                afterOther.push_back(ContentOf(disk, file.paths.front()));
            }
            const Recovery recovery = RunLikeTheCli(disk, scenario, mode, random(), Command{});
            say(std::string("then the owner's ") + ModeText(mode), recovery);
            what += std::string(", then ") + ModeText(mode);
            for (std::size_t i = 0; i < files.size(); ++i) {
                const std::vector<std::uint8_t> now = ContentOf(disk, files[i].paths.front());
                if (now == afterOther[i]) {
                    continue;
                }
                const FileState state = Classify(disk, files[i]);
                const bool otherLeftIt =
                    afterOther[i] == ContentOf(crashed, files[i].paths.front());
                if (!otherLeftIt ||
                    (state != (expected.towardsTo ? FileState::To : FileState::From) &&
                     state != FileState::Both)) {
                    problems.push_back("two keys: " + files[i].paths.front() +
                                       (otherLeftIt ? " is " + std::string(Describe(state))
                                                    : " was coded by another user's run since, and "
                                                      "then by the owner's recovery"));
                }
            }
            break;
        }
    }
    return problems;
}

// After a run that returned (success, or a stop), once every handle is closed and every
// original freed: a power cut now must find nothing to resolve, every file as the run reported
// it, and nothing left behind.
CaseOutcome RunDurableCase(const Scenario& scenario, const Disk& end, bool stopped,
                           std::size_t points, std::uint64_t patternIndex, Model model,
                           bool verbose) {
    CaseOutcome outcome;
    const std::uint64_t seed = CaseSeed(scenario.seed, points, patternIndex);
    const Pattern pattern = PatternOf(patternIndex);
    Disk disk = end.Crash(model, pattern, seed);
    ++outcome.states;
    Expectation expected = scenario.files;
    std::vector<std::string> problems;
    const bool towardsTo = !stopped && scenario.mode != Resolution::Undo;
    for (const TrackedFile& file : scenario.files.files) {
        const FileState state = Classify(disk, file);
        if (state != (towardsTo ? FileState::To : FileState::From) && state != FileState::Both) {
            problems.push_back("success not durable: " + file.paths.front() + " is " +
                               Describe(state) + " after the run " +
                               (stopped ? "said it stopped" : "reported it done"));
        }
    }
    for (std::string& problem : CheckNothingLeft(disk, expected)) {
        problems.push_back("success not durable: " + std::move(problem));
    }
    const RunPlan plan = Look(disk, scenario);
    if (!plan.interrupted.empty() || plan.refused) {
        problems.push_back("success not durable: the next run finds: " + plan.interrupted +
                           plan.refusal);
    }
    const std::string what = std::string(Name(scenario.kind)) + " of " + scenario.target +
                             ", power cut after the run returned (" + Describe(pattern) + ")";
    if (verbose) {
        std::printf("%s: %zu problems\n", what.c_str(), problems.size());
    }
    if (!problems.empty()) {
        outcome.failures.push_back({seed, what, problems, {}});
    }
    return outcome;
}

// `states` holds the disk after each of the run's `points` crash points, and after its end;
// point == points is that end: cut by a power cut where the run returned (it is durable), else
// recovered without one.
CaseOutcome RunCase(const Scenario& scenario, const std::vector<Disk>& states, std::size_t points,
                    const std::vector<std::string>& calls, std::size_t point,
                    std::uint64_t patternIndex, Model model, bool verbose, bool returned,
                    bool stopped, std::map<UserAct, std::uint64_t>* acts) {
    if (point == points && returned) {
        return RunDurableCase(scenario, states[point], stopped, points, patternIndex, model,
                              verbose);
    }
    if (scenario.kind == Kind::DamagedSector || scenario.kind == Kind::DamagedGroup) {
        return point == points ? CaseOutcome{}
                               : RunDamagedCase(scenario, states[point], point, points,
                                                patternIndex, model, verbose);
    }
    CaseOutcome outcome;
    const std::uint64_t seed = CaseSeed(scenario.seed, point, patternIndex);
    const Pattern pattern = PatternOf(patternIndex);
    const bool noCut = point == points;
    const Disk crashed = noCut ? states[point] : states[point].Crash(model, pattern, seed);
    if (!noCut) {
        ++outcome.states;
    }
    std::vector<std::string> upToCrash;
    const std::string mark = std::to_string(point + 1) + ". ";
    for (const std::string& line : calls) {
        upToCrash.push_back(line);
        if (!noCut && line.rfind(mark, 0) == 0) {
            break;
        }
    }
    if (verbose) {
        std::printf("The run's calls up to the crash:\n");
        for (const std::string& line : upToCrash) {
            std::printf("  %s\n", line.c_str());
        }
    }
    Expectation damaged;
    LeaveGarbled(crashed, scenario, damaged);
    std::mt19937_64 random(seed);
    if (patternIndex == 0 && !noCut) {
        // Another key finishes nothing and undoes nothing: past the repair, nothing is touched.
        Disk disk = crashed;
        const std::string other = scenario.password + "~";
        const Recovery refused = RunLikeTheCli(disk, scenario, Resolution::Finish, ~seed, &other);
        std::vector<std::string> problems;
        if (refused.result != Recovery::Result::Refused &&
            refused.result != Recovery::Result::NothingToResolve) {
            problems.push_back(std::string("another key: the recovery ") +
                               Describe(refused.result) + ": " + refused.shown);
        }
        for (std::size_t i = 0; i < refused.before.size(); ++i) {
            const FileState now = Classify(disk, scenario.files.files[i]);
            if (now != refused.before[i]) {
                problems.push_back("another key: " + scenario.files.files[i].paths.front() +
                                   " went from " + Describe(refused.before[i]) + " to " +
                                   Describe(now));
            }
        }
        if (!problems.empty()) {
            outcome.failures.push_back(
                {seed,
                 CaseText(scenario, point, points, pattern) + ", then --resume with another key",
                 problems, upToCrash});
        }
    }
    for (const Resolution mode : {Resolution::Finish, Resolution::Undo}) {
        Expectation expected = scenario.files;
        expected.towardsTo = mode == Resolution::Finish;
        expected.leftAsIs = damaged.leftAsIs;
        Disk disk = crashed;
        std::vector<Disk> recoveryStates;
        const Recovery first = RunKeeping(disk, scenario, mode, random(), &recoveryStates);
        std::vector<std::string> problems = CheckAfterRecovery(disk, first, expected);
        if (problems.empty() && expected.leftAsIs.empty() && !noCut && pattern != Pattern::Killed &&
            first.result == Recovery::Result::NothingToResolve) {
            // What finished runs left and the tidying removed stays removed after a power cut:
            // a copy above all, which may be plain. (After a kill, the killed run's own changes
            // of names may still be in the cache, a copy's among them; the next run removes it.)
            const Disk after = disk.Crash(model, PatternOf(random() % 4), random());
            ++outcome.states;
            for (std::string& problem : CheckNothingLeft(after, expected)) {
                if (problem.find(".tmp") != std::string::npos) {
                    problems.push_back("success not durable: after tidying, " + std::move(problem));
                }
            }
        }
        if (problems.empty() && expected.leftAsIs.empty() &&
            first.result == Recovery::Result::Done) {
            // A recovery's success is durable too: a power cut now finds the files as it left
            // them, nothing to resolve and nothing left behind.
            const Disk after = disk.Crash(model, PatternOf(random() % 4), random());
            ++outcome.states;
            for (const TrackedFile& file : scenario.files.files) {
                if (ContentOf(after, file.paths.front()) != ContentOf(disk, file.paths.front())) {
                    problems.push_back("success not durable: after the recovery and a power cut " +
                                       file.paths.front() + " is not as the recovery left it");
                }
            }
            for (std::string& problem : CheckNothingLeft(after, expected)) {
                problems.push_back("success not durable: after the recovery, " +
                                   std::move(problem));
            }
            Disk look = after;
            if (const RunPlan plan = Look(look, scenario);
                !plan.interrupted.empty() || plan.refused) {
                problems.push_back("success not durable: after the recovery the next run finds: " +
                                   plan.interrupted + plan.refusal);
            }
        }
        const std::string what =
            (noCut ? std::string(Name(scenario.kind)) + " of " + scenario.target + ", no power cut"
                   : CaseText(scenario, point, points, pattern)) +
            ", then " + ModeText(mode);
        if (verbose) {
            std::printf("%s: %s%s%s\n  it said: %s\n", what.c_str(), Describe(first.result),
                        first.interrupted.empty() ? "" : ", after ", first.interrupted.c_str(),
                        first.shown.c_str());
            for (const std::string& line : disk.Log()) {
                std::printf("  %s\n", line.c_str());
            }
        }
        if (!problems.empty()) {
            outcome.failures.push_back({seed, what, problems, upToCrash});
        }
        // The recovery itself cut short by a power cut, and recovered again.
        if (recoveryStates.empty()) {
            continue;
        }
        const std::size_t deep = random() % recoveryStates.size();
        const Pattern deepPattern = PatternOf(random() % kPatterns);
        Disk again = recoveryStates[deep].Crash(model, deepPattern, random());
        ++outcome.states;
        LeaveGarbled(again, scenario, expected);
        const Recovery second = RunKeeping(again, scenario, mode, random(), nullptr);
        const std::vector<std::string> deepProblems = CheckAfterRecovery(again, second, expected);
        const std::string deepWhat = what + " cut after its call " + std::to_string(deep + 1) +
                                     " of " + std::to_string(recoveryStates.size()) + " (" +
                                     Describe(deepPattern) + "), then " + ModeText(mode);
        if (verbose) {
            std::printf("%s: %s%s%s\n  it said: %s\n", deepWhat.c_str(), Describe(second.result),
                        second.interrupted.empty() ? "" : ", after ", second.interrupted.c_str(),
                        second.shown.c_str());
            for (const std::string& line : again.Log()) {
                std::printf("  %s\n", line.c_str());
            }
        }
        if (!deepProblems.empty()) {
            std::vector<std::string> deepCalls = upToCrash;
            deepCalls.push_back("-- power cut; then " + std::string(ModeText(mode)) + ":");
            for (const std::string& line : recoveryStates[deep].Log()) {
                deepCalls.push_back(line);
            }
            outcome.failures.push_back({seed, deepWhat, deepProblems, deepCalls});
        }
    }
    // What the user does before recovering: one act, drawn for this state.
    if (!noCut && damaged.leftAsIs.empty()) {
        const auto act = static_cast<UserAct>(random() % kUserActs);
        std::string what;
        const std::vector<std::string> problems =
            RunUserAct(scenario, crashed, act, random, what, verbose);
        if (acts != nullptr) {
            ++(*acts)[act];
        }
        ++outcome.states;
        if (!problems.empty()) {
            outcome.failures.push_back(
                {seed, CaseText(scenario, point, points, pattern) + ", then " + what, problems,
                 upToCrash});
        }
    }
    return outcome;
}

}  // namespace

const char* Name(Kind kind) {
    switch (kind) {
        case Kind::Replace:
            return "replace";
        case Kind::InPlace:
            return "in-place";
        case Kind::Folder:
            return "folder";
        case Kind::Decode:
            return "decode";
        case Kind::Resume:
            return "resume";
        case Kind::Undo:
            return "undo";
        case Kind::FullDisk:
            return "full-disk";
        case Kind::DamagedSector:
            return "damaged-sector";
        case Kind::Group:
            return "group";
        case Kind::DamagedGroup:
            return "damaged-group";
        case Kind::Groups:
            return "groups";
    }
    return "";
}

const char* Name(UserAct act) {
    switch (act) {
        case UserAct::PlainRerun:
            return "plain rerun";
        case UserAct::DryRun:
            return "dry run";
        case UserAct::ForgetTarget:
            return "--forget of the target";
        case UserAct::ForgetFile:
            return "--forget of one file";
        case UserAct::Append:
            return "an append";
        case UserAct::EditInside:
            return "a same-size edit inside the part coded";
        case UserAct::EditOutside:
            return "a same-size edit outside the part coded";
        case UserAct::SecondName:
            return "recovery through a second name";
        case UserAct::OtherUsersForget:
            return "another user's --forget and run";
    }
    return "";
}

bool KindNamed(const std::string& name, Kind& kind) {
    for (const Kind k : kKinds) {
        if (name == Name(k)) {
            kind = k;
            return true;
        }
    }
    return false;
}

Kind KindOf(std::uint64_t scenarioSeed) {
    return kKinds[scenarioSeed % kKindCount];
}

std::uint64_t CaseSeed(std::uint64_t scenario, std::uint64_t point, std::uint64_t pattern) {
    return scenario << 24 | point << 8 | pattern;
}

std::uint64_t Explorer::States() const {
    std::uint64_t states = 0;
    for (const auto& [kind, counts] : counts_) {
        states += counts.states;
    }
    return states;
}

namespace {

// The run itself, with the disk kept after each of its crash points; checks what it reports.
struct FirstRun {
    std::vector<Disk> states;  // after each crash point, then after the run's end
    std::vector<std::string> calls;
    std::vector<std::string> problems;
    bool done = false;
    bool stopped = false;
    bool Returned() const { return done || stopped; }
};

FirstRun RunFirst(const Scenario& scenario) {
    FirstRun run;
    Disk disk = scenario.start;
    disk.writeBudget = scenario.writeBudget;
    const Recovery result = RunKeeping(disk, scenario, scenario.mode, scenario.seed ^ 0x5eed,
                                       &run.states, scenario.stopAtPump);
    run.calls = disk.Log();
    run.done = result.result == Recovery::Result::Done;
    run.stopped = result.result == Recovery::Result::Stopped;
    Expectation expected = scenario.files;
    expected.towardsTo = scenario.mode != Resolution::Undo;
    if (run.done) {
        run.problems = CheckAfterRecovery(disk, result, expected);
    } else if (result.result == Recovery::Result::Stopped) {
        // A stop leaves every file as it was, and nothing else.
        for (const TrackedFile& file : scenario.files.files) {
            if (const FileState state = Classify(disk, file);
                state != FileState::From && state != FileState::Both) {
                run.problems.push_back("not exact: after a stop " + file.paths.front() + " is " +
                                       Describe(state));
            }
        }
        for (std::string& problem : CheckNothingLeft(disk, expected)) {
            run.problems.push_back(std::move(problem));
        }
        for (std::string& problem : CheckNoPlainCopies(disk, expected)) {
            run.problems.push_back(std::move(problem));
        }
    } else if (scenario.kind != Kind::FullDisk) {
        run.problems.push_back(std::string("run ") + Describe(result.result) + ": " + result.shown);
    }
    // The run's end, for a run that did not finish (a full disk): recovered without a power cut,
    // once the user has made room.
    disk.afterCrashPoint = nullptr;
    disk.writeBudget = UINT64_MAX;
    disk.StartLog();
    run.states.push_back(disk);
    return run;
}

}  // namespace

namespace {

std::vector<std::string> CrashPointsOf(const std::vector<std::string>& log) {
    static const std::regex temporary(R"(\.velmora-[0-9a-f]{12}\.tmp)");
    std::vector<std::string> calls;
    for (const std::string& call : log) {
        // Files freed between two crash points (closed on threads of their own) are noted in
        // any order; all of them before the next crash point.
        if (call.rfind("   ", 0) != 0) {
            calls.push_back(std::regex_replace(call, temporary, ".velmora-*.tmp"));
        }
    }
    return calls;
}

// A short digest of a run's crash points, printed with a failure and with its replay: the same
// digest shows the replay met the same calls.
std::string Fingerprint(const std::vector<std::string>& log) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const std::string& call : CrashPointsOf(log)) {
        for (const char c : call) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        }
        hash = (hash ^ '\n') * 0x100000001b3ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

}  // namespace

std::vector<std::string> CallsOf(std::uint64_t scenarioSeed) {
    return CrashPointsOf(RunFirst(MakeScenario(scenarioSeed)).calls);
}

void Explorer::ExploreScenario(std::uint64_t scenarioSeed,
                               std::chrono::steady_clock::time_point deadline) {
    const Scenario scenario = MakeScenario(scenarioSeed);
    KindCounts& counts = counts_[scenario.kind];
    ++counts.scenarios;
    FirstRun first = RunFirst(scenario);
    if (!first.problems.empty()) {
        failures_.push_back(
            {CaseSeed(scenarioSeed, 0, 0),
             std::string(Name(scenario.kind)) + " of " + scenario.target + ", the run itself",
             first.problems, first.calls});
        ++counts.failures;
    }
    const std::size_t points = first.states.size() - 1;
    for (std::size_t point = 0; point <= points; ++point) {
        if (std::chrono::steady_clock::now() > deadline || (stopAtFailure && !failures_.empty())) {
            return;
        }
        ++counts.crashPoints;
        const int patterns = point == points && !first.Returned() ? 1 : kPatterns;
        for (int pattern = 0; pattern < patterns; ++pattern) {
            CaseOutcome outcome = RunCase(scenario, first.states, points, first.calls, point,
                                          static_cast<std::uint64_t>(pattern), model_, false,
                                          first.Returned(), first.stopped, &acts_);
            counts.states += outcome.states;
            counts.failures += outcome.failures.size();
            for (Failure& failure : outcome.failures) {
                failure.what += " [calls " + Fingerprint(first.calls) + "]";
                failures_.push_back(std::move(failure));
            }
        }
    }
}

void Explorer::Replay(std::uint64_t caseSeed) {
    const std::uint64_t scenarioSeed = caseSeed >> 24;
    const std::size_t point = static_cast<std::size_t>(caseSeed >> 8 & 0xffff);
    const std::uint64_t pattern = caseSeed & 0xff;
    const Scenario scenario = MakeScenario(scenarioSeed);
    KindCounts& counts = counts_[scenario.kind];
    ++counts.scenarios;
    FirstRun first = RunFirst(scenario);
    const std::size_t points = first.states.size() - 1;
    std::printf("Scenario %llu: %s of %s, %zu crash points [calls %s]\n",
                static_cast<unsigned long long>(scenarioSeed), Name(scenario.kind),
                scenario.target.c_str(), points, Fingerprint(first.calls).c_str());
    for (const std::string& problem : first.problems) {
        std::printf("  the run itself: %s\n", problem.c_str());
    }
    if (point > points) {
        std::printf("There is no crash point %zu in this scenario.\n", point + 1);
        return;
    }
    ++counts.crashPoints;
    CaseOutcome outcome = RunCase(scenario, first.states, points, first.calls, point, pattern,
                                  model_, true, first.Returned(), first.stopped, &acts_);
    counts.states += outcome.states;
    counts.failures += outcome.failures.size();
    for (Failure& failure : outcome.failures) {
        failures_.push_back(std::move(failure));
    }
}

}  // namespace velmora::sim
