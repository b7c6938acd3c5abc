#include "Invariants.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <regex>
#include <set>
#include <string_view>
#include <unordered_set>

#include "SimPlatform.h"

namespace velmora::sim {

const char* Describe(FileState state) {
    switch (state) {
        case FileState::From:
            return "as before the run";
        case FileState::To:
            return "as after the run";
        case FileState::Both:
            return "empty";
        case FileState::Partly:
            return "coded up to the end of a step";
        case FileState::Torn:
            return "torn: some sectors as before the run, the others as after it";
        case FileState::Other:
            return "neither as before nor as after the run";
        case FileState::Missing:
            return "missing";
        case FileState::NamesDiffer:
            return "its names lead to different files";
    }
    return "";
}

const char* Describe(Recovery::Result result) {
    switch (result) {
        case Recovery::Result::Done:
            return "done";
        case Recovery::Result::NothingToResolve:
            return "nothing to resolve";
        case Recovery::Result::Refused:
            return "refused";
        case Recovery::Result::Stopped:
            return "stopped";
        case Recovery::Result::Failed:
            return "failed";
        case Recovery::Result::Threw:
            return "threw";
    }
    return "";
}

FileState Classify(const Disk& disk, const TrackedFile& file) {
    const std::uint64_t inode = disk.Resolve(file.paths.front());
    if (inode == 0) {
        return FileState::Missing;
    }
    for (const std::string& path : file.paths) {
        if (disk.Resolve(path) != inode) {
            return FileState::NamesDiffer;
        }
    }
    const std::vector<std::uint8_t> content = disk.At(inode).current.All();
    if (content == file.from && content == file.to) {
        return FileState::Both;
    }
    if (content == file.from) {
        return FileState::From;
    }
    if (content == file.to) {
        return FileState::To;
    }
    if (content.size() != file.from.size() || content.size() != file.to.size()) {
        return FileState::Other;
    }
    for (std::uint64_t upTo = kInPlaceStep; upTo < content.size(); upTo += kInPlaceStep) {
        if (CodedUpTo(content, file, upTo)) {
            return FileState::Partly;
        }
    }
    for (std::size_t at = 0; at < content.size(); at += kSectorSize) {
        const std::size_t n = std::min(kSectorSize, content.size() - at);
        const auto sector = content.begin() + static_cast<std::ptrdiff_t>(at);
        if (!std::equal(sector, sector + static_cast<std::ptrdiff_t>(n),
                        file.from.begin() + static_cast<std::ptrdiff_t>(at)) &&
            !std::equal(sector, sector + static_cast<std::ptrdiff_t>(n),
                        file.to.begin() + static_cast<std::ptrdiff_t>(at))) {
            return FileState::Other;
        }
    }
    return FileState::Torn;
}

bool CodedUpTo(const std::vector<std::uint8_t>& content, const TrackedFile& file,
               std::uint64_t upTo) {
    if (content.size() != file.from.size() || content.size() != file.to.size() ||
        upTo > content.size()) {
        return false;
    }
    const auto at = static_cast<std::ptrdiff_t>(upTo);
    return std::equal(content.begin(), content.begin() + at, file.to.begin()) &&
           std::equal(content.begin() + at, content.end(), file.from.begin() + at);
}

namespace {

// `content` is whole, as before or as after the run, and yet also coded up to a step inside the
// file: the bytes past that step (or before it) are the same coded or not, where the key's bytes
// are zero. A journal may say either.
bool AlsoInsideAStep(const std::vector<std::uint8_t>& content, const TrackedFile& file) {
    for (std::uint64_t upTo = kInPlaceStep; upTo < content.size(); upTo += kInPlaceStep) {
        if (CodedUpTo(content, file, upTo)) {
            return true;
        }
    }
    return false;
}

bool Ambiguous(const Recovery& recovery, std::size_t i, const TrackedFile& file) {
    return (recovery.before[i] == FileState::From || recovery.before[i] == FileState::To) &&
           i < recovery.beforeContent.size() && AlsoInsideAStep(recovery.beforeContent[i], file);
}

constexpr std::size_t kWindow = 16;

std::uint64_t WindowHash(const std::uint8_t* p) {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    return a * 0x9e3779b97f4a7c15ULL ^ (b + 0x632be59bd9b4e5f5ULL) * 0xc2b2ae3d27d4eb4fULL;
}

// Every name on the disk, by path, with its inode.
void Walk(const Disk& disk, std::uint64_t folder, const std::string& path,
          std::vector<std::pair<std::string, std::uint64_t>>& out) {
    for (const auto& [name, inode] : disk.Names(folder)) {
        const std::string child = (path == "/" ? "" : path) + "/" + name;
        if (disk.At(inode).folder) {
            Walk(disk, inode, child, out);
        } else {
            out.emplace_back(child, inode);
        }
    }
}

std::string Files(int n) {
    return std::to_string(n) + (n == 1 ? " file" : " files");
}

}  // namespace

void IndexPlain(Expectation& expected) {
    auto windows = std::make_shared<std::unordered_set<std::uint64_t>>();
    for (const auto& plain : expected.plain) {
        for (std::size_t i = 0; i + kWindow <= plain.size(); ++i) {
            windows->insert(WindowHash(plain.data() + i));
        }
    }
    expected.plainWindows = std::move(windows);
}

std::vector<std::string> CheckNoPlainCopies(const Disk& disk, const Expectation& given) {
    Expectation indexed;
    if (given.plainWindows == nullptr) {
        indexed.plain = given.plain;
        IndexPlain(indexed);
    }
    const Expectation& expected = given.plainWindows != nullptr ? given : indexed;
    const std::unordered_set<std::uint64_t>& windows = *expected.plainWindows;
    std::set<std::uint64_t> files;
    for (const TrackedFile& file : given.files) {
        if (const std::uint64_t inode = disk.Resolve(file.paths.front())) {
            files.insert(inode);
        }
    }
    std::vector<std::pair<std::string, std::uint64_t>> names;
    Walk(disk, Disk::kRoot, "/", names);
    std::vector<std::string> problems;
    for (const auto& [path, inode] : names) {
        if (files.count(inode) != 0) {
            continue;
        }
        // The stored sectors, run by run; holes hold nothing.
        const Bytes& bytes = disk.At(inode).current;
        std::vector<std::uint8_t> run;
        std::uint64_t next = UINT64_MAX;
        bool found = false;
        const auto scan = [&] {
            for (std::size_t i = 0; !found && i + kWindow <= run.size(); ++i) {
                found = windows.count(WindowHash(run.data() + i)) != 0;
            }
            run.clear();
        };
        for (const auto& [index, sector] : bytes.sectors) {
            if (index != next) {
                scan();
            }
            run.insert(run.end(), sector.begin(), sector.end());
            next = index + 1;
        }
        scan();
        if (found) {
            problems.push_back("plain copy: " + path + " holds plain content of the files");
        }
    }
    return problems;
}

std::vector<std::string> CheckNothingLeft(const Disk& disk, const Expectation& expected) {
    std::set<std::string> known;
    for (const TrackedFile& file : expected.files) {
        known.insert(file.paths.begin(), file.paths.end());
    }
    std::vector<std::pair<std::string, std::uint64_t>> names;
    Walk(disk, Disk::kRoot, "/", names);
    std::vector<std::string> problems;
    for (const auto& entry : names) {
        const std::string& path = entry.first;  // a lambda below takes it
        const bool inState = path.rfind(std::string(kStateFolder) + "/", 0) == 0;
        const bool inFiles = std::any_of(
            expected.folders.begin(), expected.folders.end(),
            [&](const std::string& folder) { return path.rfind(folder + "/", 0) == 0; });
        // A journal set aside (not the file's it was kept for) stays on purpose: the user was
        // told where.
        const bool setAside = path.find("/set-aside-") != std::string::npos;
        if ((inState && !setAside) ||
            (inFiles && known.count(path) == 0 && path.find("/.velmora-") != std::string::npos)) {
            problems.push_back("left behind: " + path);
        }
    }
    return problems;
}

std::map<std::string, std::vector<std::uint8_t>> Contents(const Disk& disk) {
    std::vector<std::pair<std::string, std::uint64_t>> names;
    Walk(disk, Disk::kRoot, "/", names);
    std::map<std::string, std::vector<std::uint8_t>> contents;
    for (const auto& [path, inode] : names) {
        contents[path] = disk.At(inode).current.All();
    }
    return contents;
}

std::vector<std::string> CheckDescription(const Recovery& recovery, const Expectation& expected) {
    std::vector<std::string> problems;
    // A file changed or damaged since counts for neither side.
    if (recovery.interrupted.empty() || !expected.leftAsIs.empty()) {
        return problems;
    }
    // An empty file is the same before and after: the record may count it either way; so may it
    // a file as after the run that its journal finds coded up to a step short of its end.
    int to = 0;
    int left = 0;
    int empty = 0;
    for (std::size_t i = 0; i < recovery.before.size(); ++i) {
        const FileState state = recovery.before[i];
        if (state == FileState::Both ||
            (state == FileState::To && Ambiguous(recovery, i, expected.files[i]))) {
            ++empty;
        } else if (state == FileState::To) {
            ++to;
        } else {
            ++left;
        }
    }
    static const std::regex folderRun(R"(([0-9]+) files? of ([0-9]+) coded, ([0-9]+) files? left)");
    static const std::regex inPart(R"(([0-9]+) files? coded in part)");
    static const std::regex beingWritten(R"(([0-9]+) files? being written)");
    static const std::regex folderDone(R"(it had coded all ([0-9]+) of its files)");
    static const std::regex inPlace(
        R"(coded up to byte ([0-9]+) of ([0-9]+)(, and it was writing bytes ([0-9]+) to ([0-9]+))?)");
    static const std::regex inPlaceDone(R"(it had coded all ([0-9]+) bytes of the file)");
    std::smatch match;
    if (std::regex_search(recovery.interrupted, match, folderRun)) {
        // Without the key, a file whose window was in flight counts as coded in part, whatever
        // it holds: every file counted coded is so, and every file as after the run is counted
        // coded or in part.
        const int coded = std::stoi(match[1]);
        const int total = std::stoi(match[2]);
        const int rest = std::stoi(match[3]);
        std::smatch part;
        int partly = 0;
        if (std::regex_search(recovery.interrupted, part, inPart)) {
            partly += std::stoi(part[1]);
        }
        if (std::regex_search(recovery.interrupted, part, beingWritten)) {
            partly += std::stoi(part[1]);
        }
        if (coded > to + empty || to > coded + partly + empty ||
            coded + rest != to + left + empty || total != static_cast<int>(expected.files.size())) {
            problems.push_back("record counts: it says \"" + match.str(0) + "\", the files are " +
                               Files(to) + " done, " + Files(empty) + " empty and " + Files(left) +
                               " left of " + std::to_string(expected.files.size()));
        }
    } else if (std::regex_search(recovery.interrupted, match, folderDone)) {
        // Cut short as it tidied up: every file is coded.
        if (std::stoi(match[1]) != static_cast<int>(expected.files.size()) || left > 0) {
            problems.push_back("record counts: it says \"" + match.str(0) + "\", the files are " +
                               Files(to) + " done, " + Files(empty) + " empty and " + Files(left) +
                               " left of " + std::to_string(expected.files.size()));
        }
    } else if (std::regex_search(recovery.interrupted, match, inPlace) ||
               std::regex_search(recovery.interrupted, match, inPlaceDone)) {
        // The file is coded up to the end of a step, exactly as said (once a block in flight
        // written in part is put back); with a window in flight, only the key tells whether it
        // was written.
        const bool done = match.size() == 2;
        const std::uint64_t upTo = std::stoull(match[1]);
        const std::uint64_t size = done ? upTo : std::stoull(match[2]);
        // What was in flight, from `first` to `end`, is written a step at a time, so that the file
        // may be coded up to any step within it, or torn inside it.
        std::vector<std::uint64_t> steps{upTo};
        if (!done && match[3].matched) {
            const std::uint64_t first = std::stoull(match[4]);
            const std::uint64_t end = std::stoull(match[5]) + 1;
            for (std::uint64_t step = first; step < end; step += kInPlaceStep) {
                steps.push_back(step);
            }
            steps.push_back(end);
        }
        static const std::regex coding("coding \"([^\"]*)\" in place");
        std::smatch path;
        std::regex_search(recovery.interrupted, path, coding);
        const bool torn = recovery.interrupted.find("put back first") != std::string::npos;
        bool named = false;
        for (std::size_t i = 0; i < expected.files.size(); ++i) {
            const TrackedFile& file = expected.files[i];
            if (std::find(file.paths.begin(), file.paths.end(), path[1].str()) ==
                file.paths.end()) {
                continue;
            }
            named = true;
            const bool exact = torn || i >= recovery.beforeContent.size() ||
                               (steps.size() > 1 && recovery.before[i] == FileState::Torn) ||
                               std::any_of(steps.begin(), steps.end(), [&](std::uint64_t step) {
                                   return CodedUpTo(recovery.beforeContent[i], file, step);
                               });
            if ((upTo % kInPlaceStep != 0 && upTo != size) || size != file.from.size() || !exact) {
                problems.push_back("record counts: it says " + match.str(0) + ", the file is " +
                                   Describe(recovery.before[i]));
            }
        }
        if (!named) {
            problems.push_back("record counts: a file not of the run: " + recovery.interrupted);
        }
    } else {
        problems.push_back("record counts: an unknown description: " + recovery.interrupted);
    }
    return problems;
}

std::vector<std::string> CheckAfterRecovery(const Disk& disk, const Recovery& recovery,
                                            const Expectation& expected) {
    std::vector<std::string> problems = CheckDescription(recovery, expected);
    const auto left = [&](std::size_t i) { return expected.leftAsIs.count(i) != 0; };
    bool changedLeft = false;  // a file of the run was changed or damaged, and left
    for (const auto& [i, file] : expected.leftAsIs) {
        const std::uint64_t inode = disk.Resolve(expected.files[i].paths.front());
        const std::vector<std::uint8_t> now =
            inode == 0 ? std::vector<std::uint8_t>() : disk.At(inode).current.All();
        const bool side = std::find(file.sides.begin(), file.sides.end(), now) != file.sides.end();
        if (inode == 0 || (now != file.content && !side)) {
            problems.push_back("not left as it was: " + expected.files[i].paths.front() +
                               ", changed since the run or damaged, was written into");
        }
        changedLeft = changedLeft || !expected.forgotten;
    }
    if (!recovery.tidyError.empty()) {
        problems.push_back("tidy failed: " + recovery.tidyError);
    }
    if (changedLeft && (recovery.result == Recovery::Result::Refused ||
                        recovery.result == Recovery::Result::Failed)) {
        // Named and left; the files it could resolve are resolved, or untouched.
        for (std::size_t i = 0; i < expected.files.size(); ++i) {
            if (left(i) || i >= recovery.beforeContent.size()) {
                continue;
            }
            const FileState now = Classify(disk, expected.files[i]);
            const std::uint64_t inode = disk.Resolve(expected.files[i].paths.front());
            const bool untouched =
                inode != 0 && disk.At(inode).current.All() == recovery.beforeContent[i];
            if (!untouched && now != (expected.towardsTo ? FileState::To : FileState::From) &&
                now != FileState::Both) {
                problems.push_back("not exact: beside a file left as it is, " +
                                   expected.files[i].paths.front() + " is " + Describe(now));
            }
        }
        for (std::string& problem : CheckNoPlainCopies(disk, expected)) {
            problems.push_back(std::move(problem));
        }
        return problems;
    }
    if (changedLeft && recovery.result == Recovery::Result::Done) {
        // Only an edit no journal can see (outside the part coded, a window in flight) may go
        // unnamed, and only brought exactly to the side asked for, the user's bytes in it.
        for (const auto& [i, file] : expected.leftAsIs) {
            const std::uint64_t inode = disk.Resolve(expected.files[i].paths.front());
            if (file.sides.size() != 2 || inode == 0 ||
                disk.At(inode).current.All() != file.sides[expected.towardsTo ? 1 : 0]) {
                problems.push_back(
                    "done beside a changed file: the recovery reported success although " +
                    expected.files[i].paths.front() +
                    " was changed or damaged since, and is not on the side asked for");
            }
        }
    }
    // Every file is whole, coded up to the end of a step, or torn only by its block in flight,
    // which recovery puts back once the key is checked: after a successful recovery it is exact.
    for (std::size_t i = 0; i < recovery.before.size(); ++i) {
        if (left(i)) {
            continue;
        }
        const FileState state = recovery.before[i];
        if (state != FileState::From && state != FileState::To && state != FileState::Both &&
            state != FileState::Partly && state != FileState::Torn) {
            problems.push_back("not exact: after the power cut and the repair " +
                               expected.files[i].paths.front() + " is " + Describe(state));
        }
    }
    std::vector<FileState> states;
    for (std::size_t i = 0; i < expected.files.size(); ++i) {
        // A file left as it is counts as empty: neither side.
        states.push_back(left(i) ? FileState::Both : Classify(disk, expected.files[i]));
    }
    const FileState wanted = expected.towardsTo ? FileState::To : FileState::From;
    switch (recovery.result) {
        case Recovery::Result::Done: {
            int changed = 0;
            // Empty, torn (put back to either side), or whole but found coded up to a step short
            // of its end: coded by the recovery or not.
            int either = 0;
            for (std::size_t i = 0; i < states.size(); ++i) {
                if (states[i] != wanted && states[i] != FileState::Both) {
                    problems.push_back("not exact: after a successful recovery " +
                                       expected.files[i].paths.front() + " is " +
                                       Describe(states[i]));
                }
                if (left(i) || recovery.before[i] == FileState::Both ||
                    recovery.before[i] == FileState::Torn ||
                    Ambiguous(recovery, i, expected.files[i])) {
                    ++either;
                } else if (recovery.before[i] != wanted) {
                    ++changed;
                }
            }
            if (recovery.filesCoded < changed || recovery.filesCoded > changed + either) {
                problems.push_back("run count: the recovery reported " +
                                   Files(recovery.filesCoded) + " coded, " + Files(changed) +
                                   " were to be");
            }
            for (std::string& problem : CheckNothingLeft(disk, expected)) {
                problems.push_back(std::move(problem));
            }
            break;
        }
        case Recovery::Result::NothingToResolve: {
            // With nothing to finish or undo, every file must be whole, and all alike.
            std::set<FileState> seen;
            for (std::size_t i = 0; i < states.size(); ++i) {
                if (states[i] == FileState::From || states[i] == FileState::To) {
                    seen.insert(states[i]);
                } else if (states[i] != FileState::Both) {
                    problems.push_back("not exact: with nothing to resolve " +
                                       expected.files[i].paths.front() + " is " +
                                       Describe(states[i]));
                }
            }
            if (seen.size() > 1) {
                problems.push_back(
                    "mixed without record: some files are as before the run and some as after "
                    "it, and nothing says so");
            }
            // What finished runs left was tidied away.
            for (std::string& problem : CheckNothingLeft(disk, expected)) {
                problems.push_back("with nothing to resolve, " + std::move(problem));
            }
            break;
        }
        default:
            problems.push_back(std::string("recovery ") + Describe(recovery.result) + ": " +
                               recovery.shown);
            break;
    }
    for (std::string& problem : CheckNoPlainCopies(disk, expected)) {
        if (recovery.result == Recovery::Result::NothingToResolve) {
            // Told there is nothing to finish or undo, a user has no reason to run again.
            problem.replace(0, problem.find(':'), "plain copy, with nothing to resolve");
        }
        problems.push_back(std::move(problem));
    }
    return problems;
}

}  // namespace velmora::sim
