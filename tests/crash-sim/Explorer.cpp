#include "Explorer.h"

#include <cstdio>
#include <exception>
#include <random>
#include <regex>

#include "Engine.h"
#include "FakeFrontend.h"
#include "KeyStream.h"
#include "ReplaceOrInPlace.h"
#include "SimPlatform.h"

namespace velmora::sim {
namespace {

constexpr int kPatterns = 4;  // per crash point: nothing unflushed, everything, two drawn

Pattern PatternOf(std::uint64_t p) {
    switch (p) {
        case 0:
            return Pattern::NothingUnflushed;
        case 1:
            return Pattern::EverythingWritten;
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

// Velmora as velmora-cli runs it: the blocks in flight put back, the target looked at, then the
// run (a new one, or finishing or undoing the one cut short, as asked).
Recovery RunLikeTheCli(Disk& disk, const Scenario& scenario, Resolution mode,
                       std::uint64_t randomSeed, const std::string* otherPassword = nullptr,
                       int stopAtPump = 0) {
    Recovery out;
    Mount mount(disk, randomSeed);
    testing::FakeFrontend front;
    (scenario.folder ? front.folderName : front.fileName) = scenario.target;
    front.method = kMethodPassword;
    front.password = otherPassword != nullptr ? *otherPassword : scenario.password;
    front.answer = mode;
    testing::TestEngine engine(front);
    if (stopAtPump > 0) {
        front.StopAtPump(stopAtPump);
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
        if (plan.refused) {
            out.result = Recovery::Result::Refused;
            out.shown = plan.refusal;
        } else if (mode != Resolution::Leave && plan.interrupted.empty()) {
            // As velmora-cli does: what runs that got to their end left still goes.
            try {
                engine.TidyFinishedRuns();
            } catch (const std::exception&) {
            }
            out.result = Recovery::Result::NothingToResolve;
        } else if (mode == Resolution::Leave && !plan.interrupted.empty()) {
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
    disk.MakeFolder("/data");
    switch (scenario.kind) {
        case Kind::Replace:
            AddFile(disk, scenario.files, {"/data/file"}, RandomContent(random, RandomSize(random)),
                    scenario.password, false);
            scenario.target = "/data/file";
            scenario.files.folders = {"/data"};
            break;
        case Kind::InPlace:
            if (random() % 2 == 0) {
                // Two names: a copy could not stand in for both.
                AddFile(disk, scenario.files, {"/data/file", "/data/second-name"},
                        RandomContent(random, 1 + RandomSize(random)), scenario.password, false);
                scenario.target = "/data/file";
                scenario.files.folders = {"/data"};
            } else {
                // A folder the user may not write: no copy can be made in it.
                disk.MakeFolder("/locked", false);
                AddFile(disk, scenario.files, {"/locked/file"},
                        RandomContent(random, 1 + RandomSize(random)), scenario.password, false);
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
        case Kind::Folder:
        case Kind::FullDisk:
            MixedFolder(scenario, random, false);
            if (scenario.kind == Kind::FullDisk) {
                std::uint64_t total = 0;
                for (const TrackedFile& file : scenario.files.files) {
                    total += file.from.size();
                }
                scenario.writeBudget = random() % (2 * total + 1200);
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
                Mount mount(probe, 0);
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
            if (sameKey && recovery.shown.find("sector " + std::to_string(sector) + " ") ==
                               std::string::npos) {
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

// `states` holds the disk after each of the run's `points` crash points, and after its end when
// it did not finish; point == points is that end, recovered without a power cut.
CaseOutcome RunCase(const Scenario& scenario, const std::vector<Disk>& states, std::size_t points,
                    const std::vector<std::string>& calls, std::size_t point,
                    std::uint64_t patternIndex, Model model, bool verbose) {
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
        Disk disk = crashed;
        std::vector<Disk> recoveryStates;
        const Recovery first = RunKeeping(disk, scenario, mode, random(), &recoveryStates);
        const std::vector<std::string> problems = CheckAfterRecovery(disk, first, expected);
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
        const Recovery second = RunKeeping(again, scenario, mode, random(), nullptr);
        const std::vector<std::string> deepProblems = CheckAfterRecovery(again, second, expected);
        const std::string deepWhat = what + " cut after its call " + std::to_string(deep + 1) +
                                     " of " + std::to_string(recoveryStates.size()) + " (" +
                                     Describe(deepPattern) + "), then " + ModeText(mode);
        if (verbose) {
            std::printf("%s: %s\n  it said: %s\n", deepWhat.c_str(), Describe(second.result),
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
    std::vector<Disk> states;
    std::vector<std::string> calls;
    std::vector<std::string> problems;
    bool done = false;
};

FirstRun RunFirst(const Scenario& scenario) {
    FirstRun run;
    Disk disk = scenario.start;
    disk.writeBudget = scenario.writeBudget;
    const Recovery result = RunKeeping(disk, scenario, scenario.mode, scenario.seed ^ 0x5eed,
                                       &run.states, scenario.stopAtPump);
    run.calls = disk.Log();
    run.done = result.result == Recovery::Result::Done;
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
    if (run.done) {
        run.states.pop_back();
    }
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
    const std::size_t points = first.states.size() - (first.done ? 0 : 1);
    for (std::size_t point = 0; point <= points; ++point) {
        if (point == points && first.done) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return;
        }
        ++counts.crashPoints;
        const int patterns = point == points ? 1 : kPatterns;
        for (int pattern = 0; pattern < patterns; ++pattern) {
            CaseOutcome outcome = RunCase(scenario, first.states, points, first.calls, point,
                                          static_cast<std::uint64_t>(pattern), model_, false);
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
    const std::size_t points = first.states.size() - (first.done ? 0 : 1);
    std::printf("Scenario %llu: %s of %s, %zu crash points [calls %s]\n",
                static_cast<unsigned long long>(scenarioSeed), Name(scenario.kind),
                scenario.target.c_str(), points, Fingerprint(first.calls).c_str());
    for (const std::string& problem : first.problems) {
        std::printf("  the run itself: %s\n", problem.c_str());
    }
    if (point > points || (point == points && first.done)) {
        std::printf("There is no crash point %zu in this scenario.\n", point + 1);
        return;
    }
    ++counts.crashPoints;
    CaseOutcome outcome =
        RunCase(scenario, first.states, points, first.calls, point, pattern, model_, true);
    counts.states += outcome.states;
    counts.failures += outcome.failures.size();
    for (Failure& failure : outcome.failures) {
        failures_.push_back(std::move(failure));
    }
}

}  // namespace velmora::sim
