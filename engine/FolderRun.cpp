// A run over a folder: its files are planned and recorded before any is touched, then coded in
// name order, stretches of files replaced by exact copies committed in groups (GroupCommit.h) and
// the others coded in place, as ReplaceOrInPlace.h decides.

#include <algorithm>
#include <ctime>
#include <map>
#include <set>

#include "Engine.h"
#include "FolderRecord.h"
#include "GroupCommit.h"
#include "InPlaceCoding.h"
#include "InterruptedRun.h"
#include "Messages.h"
#include "MethodKey.h"
#include "Paths.h"
#include "Progress.h"
#include "Refusal.h"
#include "ReplaceOrInPlace.h"
#include "RunPlan.h"
#include "StateFolder.h"
#include "StreamError.h"

namespace velmora {
namespace {

// One file of a folder run, and how it is coded.
struct FolderJob {
    std::size_t entry = 0;  // in the run's record
    GroupJob file;
    bool inPlace = false;
    std::string inPlaceReason;
    bool resumed = false;  // coded in place by a run that was cut short
};

// The jobs that bring the files of `record` to the state wanted: coded, or back to plain. Checks
// every one of them first, and throws the error that one would meet before any is touched.
std::vector<FolderJob> PlanJobs(const platform::Folder& folder,
                                std::vector<platform::FolderEntry> listing,
                                const FolderRecord& record, const EntryStates& states,
                                bool towardsCoded) {
    // The record is in name order: the listing is walked beside it.
    std::sort(listing.begin(), listing.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    std::vector<FolderJob> jobs;
    std::vector<std::size_t> listed;  // each job's entry of the listing
    jobs.reserve(record.Count());
    listed.reserve(record.Count());
    std::uint64_t total = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < record.Count(); ++i) {
        const EntryState state = states.states[i];
        const bool wanted = towardsCoded
                                ? state == EntryState::Plain || state == EntryState::PartlyCoded
                                : state == EntryState::Coded || state == EntryState::PartlyCoded;
        const std::string_view name = record.Name(i);
        while (at < listing.size() && listing[at].name < name) {
            ++at;
        }
        if (!wanted || at == listing.size() || listing[at].name != name) {
            continue;
        }
        FolderJob job;
        job.entry = i;
        job.file.name = name;
        job.file.listedId = listing[at].id;
        job.file.size = listing[at].facts.size;
        job.resumed = state == EntryState::PartlyCoded;
        job.inPlace = job.resumed;
        total += job.file.size;
        jobs.push_back(job);
        listed.push_back(at);
    }
    // No file is touched while any of them could not be coded. The disk keeps room for the
    // copies that are made before their originals are freed.
    const std::uint64_t reserved = std::min<std::uint64_t>(total, 2 * kGroupBytes);
    const platform::FolderFacts folderFacts = folder.Facts();
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        FolderJob& job = jobs[j];
        const platform::FolderEntry& entry = listing[listed[j]];
        const auto path = [&] { return JoinPath(folder.Path(), entry.name); };
        if (entry.kind != platform::FolderEntry::Kind::File) {
            throw OpenError(path(), "It is no longer a regular file");
        }
        if (!folder.MayRead(entry.name)) {
            throw OpenError(path(), "Permission denied");
        }
        if (const std::string refusal = platform::CodingRefusal(entry.facts); !refusal.empty()) {
            throw CreateError(path(), refusal);
        }
        if (!job.inPlace) {
            job.inPlaceReason = InPlaceReason(entry.facts, folderFacts, reserved);
            job.inPlace = !job.inPlaceReason.empty();
        }
        if (job.inPlace && !folder.MayWrite(entry.name)) {
            throw CreateError(path(), "Permission denied (it cannot be replaced either, since " +
                                          job.inPlaceReason + ")");
        }
    }
    return jobs;
}

// The path of a job's file as messages show it.
std::string PathOf(const platform::Folder& folder, const FolderJob& job) {
    return JoinPath(folder.Path(), std::string(job.file.name));
}

// Nothing is left to finish or undo: no file is part coded, and no two are in opposite states.
bool Uniform(const EntryStates& states) {
    return states.partly == 0 && (states.coded == 0 || states.plain == 0);
}

// The files of a run that has not begun: all as they were.
EntryStates AllPlain(std::size_t n) {
    EntryStates states;
    states.states.assign(n, EntryState::Plain);
    states.plain = n;
    return states;
}

}  // namespace

int Engine::CodeFolder(const std::string& path) {
    if (runStarted_ == 0) {
        runStarted_ = static_cast<std::int64_t>(std::time(nullptr));
    }
    MethodKey key(request_);
    key.CheckChangesSomething();
    // The key's check for the run's record takes a while: it is made while the folder is read.
    key.PrepareCheck();
    int count = 0;
    try {
        const platform::Folder folder(path);
        if (!folder.LockForRun(true)) {
            throw Refusal(messages::kAnotherRun, Notice::Other);
        }
        if (const std::string refusal = MarkRefusal(folder); !refusal.empty()) {
            throw Refusal(refusal, Notice::Other);
        }
        RemoveLeftCopiesOfAll(folder);
        if (!HandleInterruptedFolder(folder, key, count)) {
            std::vector<platform::FolderEntry> listing = folder.List();
            if (std::none_of(listing.begin(), listing.end(), [](const auto& entry) {
                    return entry.kind == platform::FolderEntry::Kind::File;
                })) {
                NotifyCount(0);
                return 0;
            }
            // Written before the first file is touched, and gone once the run is over.
            const auto state = OpenStateFolder();
            const auto record = FolderRecord::Create(
                *state, folder, path, [&key] { return key.Check(); }, runStarted_);
            SortAndSkip(listing, {key.KeyFileId(), key.PasswordTextId()},
                        [&](const platform::FolderEntry& entry, const std::string& skip) {
                            if (skip.empty()) {
                                record->Add(entry.name, entry.id.inode);
                            }
                        });
            const std::size_t n = record->Count();
            if (n > 0) {
                record->KeepMarkIn(folder);
                count = RunFolder(folder, std::move(listing), key, *record, AllPlain(n), true);
            }
        }
    } catch (const StreamError& error) {
        failed_ = true;
        ShowError(error);
    }
    NotifyCount(count);
    return count;
}

int Engine::RunFolder(const platform::Folder& folder, std::vector<platform::FolderEntry> listing,
                      MethodKey& key, FolderRecord& record, const EntryStates& states,
                      bool towardsCoded) {
    const auto state = OpenStateFolder();
    std::vector<FolderJob> jobs;
    try {
        jobs = PlanJobs(folder, std::move(listing), record, states, towardsCoded);
    } catch (...) {
        // Refused before any file was touched: a record of a run that never began goes.
        if (Uniform(states)) {
            record.Remove();
        }
        throw;
    }
    int count = 0;
    std::size_t shown = 0;  // jobs shown as done
    // The files are shown in name order, each named once, as they get done.
    const auto name = [&](std::size_t job) {
        if (shownCurrent_ != job) {
            shownCurrent_ = job;
            observer_.FileBegins(PathOf(folder, jobs[job]), jobs[job].file.size);
            shownProgress_ = -1;
        }
    };
    const auto showDone = [&](std::size_t upTo) {
        for (; shown < upTo; ++shown) {
            name(shown);
            ShowProgress(100);
        }
    };
    const auto showCurrent = [&](std::size_t job, std::uint64_t done) {
        if (job >= jobs.size()) {
            return;
        }
        name(job);
        const std::uint64_t size = jobs[job].file.size;
        ShowProgress(done == 0 || size == 0 ? 0 : ProgressPercent(done - 1, size));
    };
    shownCurrent_ = SIZE_MAX;

    for (std::size_t next = 0; next < jobs.size() && !stopped_ && !failed_;) {
        FolderJob& job = jobs[next];
        if (job.inPlace) {
            showDone(next);
            name(next);
            ShowProgress(0);
            const std::string path = PathOf(folder, job);
            platform::SourceFile source(folder, std::string(job.file.name), path,
                                        platform::SourceFile::Use::Data);
            if (source.Id() != job.file.listedId) {
                throw OpenError(path, "The file was replaced after the folder was listed");
            }
            std::unique_ptr<InPlaceCoding> coding;
            if (job.resumed) {
                coding = InPlaceCoding::Resume(*state, folder, source);
                if (coding == nullptr) {
                    throw OpenError(path, "Its journal has gone");
                }
                coding->UseKey(key.Stream());
            } else {
                FolderRunEntry& entry = record.Change(job.entry);
                entry.inPlace = true;
                entry.codedInPlace = !towardsCoded;
                record.Save();
                coding = InPlaceCoding::Start(*state, folder, source, key.Stream(), key.Check(),
                                              runStarted_, !towardsCoded);
            }
            // A journal codes from the state the file had when it began towards the other one.
            const bool forward = towardsCoded != coding->State().fromCoded;
            const std::uint64_t from = coding->State().codedUpTo;
            bool whole = true;
            if (forward) {
                if (!coding->Forward(ProgressObserver(true))) {
                    if (job.resumed) {
                        // Left as this run found it, which its journal says.
                        coding->Back(ProgressObserver(false), from);
                        break;
                    }
                    coding->Back(ProgressObserver(false));
                    whole = false;
                }
            } else {
                coding->Back(ProgressObserver(false));
            }
            coding->Finish([&] {
                if (whole) {
                    FolderRunEntry& entry = record.Change(job.entry);
                    entry.codedInPlace = towardsCoded;
                    (towardsCoded ? entry.codedStamp : entry.plainStamp) = source.Stamp();
                    record.Save();
                }
            });
            if (!whole) {
                break;
            }
            ShowProgress(100);
            ++count;
            FileCoded(path, job.file.size);
            shown = next + 1;
            ++next;
            continue;
        }
        // A stretch of files replaced by copies, committed in groups.
        std::size_t end = next;
        while (end < jobs.size() && !jobs[end].inPlace) {
            ++end;
        }
        std::vector<GroupJob> stretch;
        for (std::size_t i = next; i < end; ++i) {
            stretch.push_back(jobs[i].file);
        }
        const std::size_t first = next;
        const GroupCommitResult result = CommitInGroups(
            folder, key, stretch,
            [&](const std::vector<std::size_t>& group, const std::vector<platform::FileId>& copies,
                const std::vector<platform::FileStamp>& stamps) {
                for (std::size_t i = 0; i < group.size(); ++i) {
                    FolderRunEntry& swapped = record.Change(jobs[first + group[i]].entry);
                    (towardsCoded ? swapped.coded : swapped.plain) = copies[i].inode;
                    platform::FileStamp& stamp =
                        towardsCoded ? swapped.codedStamp : swapped.plainStamp;
                    stamp = stamps[i];
                    stamp.changed = 0;  // it changes as the copy is put in place
                    swapped.inPlace = false;
                }
                record.Save();
            },
            [&](std::size_t current, std::uint64_t done) {
                showDone(first + current);
                showCurrent(first + current, done);
                const std::size_t at = first + current;
                observer_.BlockDone(done, at < jobs.size() ? jobs[at].file.size : 0);
                return !stopped_;
            });
        for (std::size_t i = 0; i < result.committed; ++i) {
            ++count;
            FileCoded(PathOf(folder, jobs[first + i]), jobs[first + i].file.size);
        }
        showDone(first + result.committed);
        next = first + result.committed;
        if (result.failed) {
            failed_ = true;
            ShowError(StreamError(result.error));
        } else if (!result.inPlaceReason.empty()) {
            // A copy could not stand in after all: this one is coded in the file itself.
            jobs[next].inPlace = true;
            jobs[next].inPlaceReason = result.inPlaceReason;
            if (!folder.MayWrite(std::string(jobs[next].file.name))) {
                failed_ = true;
                ShowError(CreateError(PathOf(folder, jobs[next]), "Permission denied"));
            }
        }
    }
    // A run that went through leaves every file as wanted, and one that was stopped before it
    // touched any file leaves them as they were: either way nothing is left to finish or undo.
    if (static_cast<std::size_t>(count) == jobs.size() || (count == 0 && Uniform(states))) {
        record.Remove();
    }
    return count;
}

}  // namespace velmora
