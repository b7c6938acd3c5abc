// A run over a folder: its files are planned and recorded before any is touched, then coded in
// name order, stretches of files replaced by exact copies committed in groups (GroupCommit.h) and
// the others coded in place, as ReplaceOrInPlace.h decides.

#include <algorithm>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <span>

#include "base/Messages.h"
#include "base/Paths.h"
#include "base/Refusal.h"
#include "base/StreamError.h"
#include "base/TemporaryName.h"
#include "keys/MethodKey.h"
#include "records/FolderRecord.h"
#include "records/InterruptedRun.h"
#include "records/StateFolder.h"
#include "runs/Engine.h"
#include "runs/Progress.h"
#include "runs/RunPlan.h"
#include "writing/DurableRecord.h"
#include "writing/GroupCommit.h"
#include "writing/GroupJournal.h"
#include "writing/InPlaceCoding.h"
#include "writing/ReplaceOrInPlace.h"

namespace velmora {

// What the folder's listing says of the files of a run's record, read one entry at a time and
// kept only for those files, beside the record's entries: a folder of a million files takes a
// few dozen bytes a file here.
struct RecordedListing {
    struct File {
        std::uint64_t inode = 0;
        std::uint64_t size = 0;
        bool listed = false;
        bool regular = false;
    };
    std::vector<File> files;
    // The files' device: the folder's, but for the rare file that says otherwise.
    std::uint64_t device = 0;
    std::map<std::size_t, std::uint64_t> otherDevices;
    // The few files that cannot be coded at all, or are coded in place whatever room the disk
    // has, and why; and those that the room the disk has decides for.
    std::map<std::size_t, std::string> refusals;
    std::map<std::size_t, std::string> inPlace;
    std::map<std::size_t, platform::FileFacts> roomDecides;

    platform::FileId IdOf(std::size_t i) const {
        const auto other = otherDevices.find(i);
        return {other == otherDevices.end() ? device : other->second, files[i].inode};
    }
};

namespace {

// Notes what the listing says of `entry`, the record's file `i`.
void NoteListed(RecordedListing& listing, std::size_t i, const platform::FolderEntry& entry,
                const platform::FolderFacts& folderFacts) {
    RecordedListing::File& file = listing.files[i];
    file.inode = entry.id.inode;
    if (entry.id.device != listing.device) {
        listing.otherDevices[i] = entry.id.device;
    }
    file.size = entry.facts.size;
    file.listed = true;
    file.regular = entry.kind == platform::FolderEntry::Kind::File;
    if (!file.regular) {
        return;
    }
    if (std::string refusal = platform::CodingRefusal(entry.facts); !refusal.empty()) {
        listing.refusals.emplace(i, std::move(refusal));
    }
    // The room promised to other copies is known once every file is listed; most files go the
    // same way whatever it is.
    std::string least = InPlaceReason(entry.facts, folderFacts, 0);
    if (least != InPlaceReason(entry.facts, folderFacts, 2 * kGroupBytes)) {
        listing.roomDecides.emplace(i, entry.facts);
    } else if (!least.empty()) {
        listing.inPlace.emplace(i, std::move(least));
    }
}

RecordedListing ListRecorded(const platform::Folder& folder, const FolderRecord& record) {
    RecordedListing listing;
    listing.files.resize(record.Count());
    listing.device = folder.Id().device;
    const platform::FolderFacts folderFacts = folder.Facts();
    folder.ForEach([&](const platform::FolderEntry& entry) {
        if (const std::size_t i = record.Find(entry.name); i != FolderRecord::npos) {
            NoteListed(listing, i, entry, folderFacts);
        }
    });
    return listing;
}

// `listing` in another order: its i-th file is the one `order[i]` was.
RecordedListing Reordered(const RecordedListing& listing, const std::vector<std::uint32_t>& order) {
    RecordedListing out;
    out.device = listing.device;
    out.files.reserve(order.size());
    const auto take = [](const auto& from, auto& to, std::size_t was, std::size_t now) {
        if (const auto found = from.find(was); found != from.end()) {
            to.emplace(now, found->second);
        }
    };
    for (std::size_t i = 0; i < order.size(); ++i) {
        out.files.push_back(listing.files[order[i]]);
        take(listing.otherDevices, out.otherDevices, order[i], i);
        take(listing.refusals, out.refusals, order[i], i);
        take(listing.inPlace, out.inPlace, order[i], i);
        take(listing.roomDecides, out.roomDecides, order[i], i);
    }
    return out;
}

// One file of a folder run, and how it is coded.
struct FolderJob {
    std::uint32_t entry = 0;  // in the run's record
    bool inPlace = false;
    bool resumed = false;  // coded in place by a run that was cut short
};

// The jobs that bring the files of `record` to the state wanted: coded, or back to plain. Checks
// every one of them first, and throws the error that one would meet before any is touched.
std::vector<FolderJob> PlanJobs(const platform::Folder& folder, const RecordedListing& listing,
                                const FolderRecord& record, const EntryStates& states,
                                bool towardsCoded) {
    const auto wanted = [&](std::size_t i) {
        const EntryState state = states.states[i];
        return listing.files[i].listed &&
               (towardsCoded ? state == EntryState::Plain || state == EntryState::PartlyCoded
                             : state == EntryState::Coded || state == EntryState::PartlyCoded);
    };
    std::size_t count = 0;
    for (std::size_t i = 0; i < record.Count(); ++i) {
        count += wanted(i) ? 1 : 0;
    }
    std::vector<FolderJob> jobs;
    jobs.reserve(count);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < record.Count(); ++i) {
        if (!wanted(i)) {
            continue;
        }
        const EntryState state = states.states[i];
        FolderJob job;
        job.entry = static_cast<std::uint32_t>(i);
        job.resumed = state == EntryState::PartlyCoded;
        job.inPlace = job.resumed;
        total += listing.files[i].size;
        jobs.push_back(job);
    }
    // No file is touched while any of them could not be coded. The disk keeps room for the
    // copies that are made before their originals are freed.
    const std::uint64_t reserved = std::min<std::uint64_t>(total, 2 * kGroupBytes);
    const platform::FolderFacts folderFacts = folder.Facts();
    for (FolderJob& job : jobs) {
        const std::string name(record.Name(job.entry));
        const auto path = [&] { return JoinPath(folder.Path(), name); };
        if (!listing.files[job.entry].regular) {
            throw OpenError(path(), "It is no longer a regular file");
        }
        // Most files may be read and written, which one question tells (a lookup of the name,
        // costly on some file systems); only where it says no are the two asked apart.
        const bool both = folder.MayReadAndWrite(name);
        if (!both && !folder.MayRead(name)) {
            throw OpenError(path(), "Permission denied");
        }
        const auto mayWrite = [&] { return both || folder.MayWrite(name); };
        if (const auto refusal = listing.refusals.find(job.entry);
            refusal != listing.refusals.end()) {
            throw CreateError(path(), refusal->second);
        }
        std::string inPlaceReason;
        // An empty file needs no copy, so nothing sends it in place.
        if (!job.inPlace && listing.files[job.entry].size != 0) {
            if (const auto decided = listing.inPlace.find(job.entry);
                decided != listing.inPlace.end()) {
                inPlaceReason = decided->second;
            } else if (const auto room = listing.roomDecides.find(job.entry);
                       room != listing.roomDecides.end()) {
                inPlaceReason = InPlaceReason(room->second, folderFacts, reserved);
            }
            job.inPlace = !inPlaceReason.empty();
            if (job.inPlace && !mayWrite()) {
                throw CreateError(path(),
                                  "Permission denied (it cannot be replaced either, since " +
                                      inPlaceReason + ")");
            }
            if (!job.inPlace) {
                job.inPlace = !InPlaceByChoice(listing.files[job.entry].size, mayWrite).empty();
            }
        } else if (job.inPlace && !mayWrite()) {
            throw CreateError(path(), "Permission denied");
        }
    }
    return jobs;
}

// The path of a job's file as messages show it.
std::string PathOf(const platform::Folder& folder, const FolderRecord& record,
                   const FolderJob& job) {
    return JoinPath(folder.Path(), std::string(record.Name(job.entry)));
}

// What a group coded in place came to.
struct GroupCoded {
    std::size_t coded = 0;             // files, from the first, coded and recorded
    std::optional<StreamError> error;  // why the next one is not; none when all are
    bool journalLeft = false;          // the group's journal stays for the next run to judge
};

// Codes the files of `group`, each to be coded in place and small, under one journal (see
// GroupJournal.h), and records them. A file that cannot be opened, read, coded or written ends
// the group there: the files before it are coded, it and those after it are left as they are
// (or, where its write failed, as the journal left for the next run says). Throws StreamError
// when the record cannot be written, with `done` saying what was done.
void CodeGroupInPlace(const platform::Folder& folder, const platform::Folder& stateFolder,
                      MethodKey& key, FolderRecord& record, const RecordedListing& listing,
                      std::span<const FolderJob> group, bool towardsCoded, std::int64_t started,
                      std::unique_ptr<DurableRecord>& journal, GroupCoded& done) {
    std::vector<std::unique_ptr<platform::SourceFile>> files;
    files.reserve(group.size());
    try {
        for (const FolderJob& job : group) {
            const std::string path = PathOf(folder, record, job);
            auto file = std::make_unique<platform::SourceFile>(
                folder, std::string(record.Name(job.entry)), path,
                platform::SourceFile::Use::DataInPlace);
            if (file->Id() != listing.IdOf(job.entry)) {
                throw OpenError(path, "The file was replaced after the folder was listed");
            }
            files.push_back(std::move(file));
        }
    } catch (const StreamError& error) {
        // The files before it make the group.
        done.error = error;
        group = group.first(files.size());
    }
    if (files.empty()) {
        return;
    }
    // The record is on disk (with the folder's mark) before any file is touched. It learns that
    // these files are coded in place once they are: until then their journal speaks for them.
    if (!record.OnDisk()) {
        record.Save();
    }
    std::optional<StreamError> cutShort;
    std::unique_ptr<InPlaceGroup> coding;
    try {
        // The key's check, made on a thread of its own since the run began, is needed only
        // once the group's files are read and coded, for the group's journal.
        coding = InPlaceGroup::Start(
            stateFolder, folder, files, key.Stream(),
            [&key]() -> const KeyCheckMade& { return *key.Made(true); }, started, !towardsCoded,
            journal, cutShort);
    } catch (const StreamError& error) {
        done.error = error;
        return;
    }
    if (cutShort) {
        done.error = cutShort;
    }
    const std::size_t inGroup = coding->Files();
    done.journalLeft = true;
    InPlaceGroup::Written written = coding->Write();
    // Written and durable, they are coded: the journal says so, whatever the record gets to.
    done.coded = written.files;
    for (std::size_t i = 0; i < written.files; ++i) {
        FolderRunEntry& entry = record.Change(group[i].entry);
        entry.inPlace = true;
        entry.codedInPlace = towardsCoded;
        // As its write left it (flushing keeps the times).
        (towardsCoded ? entry.codedStamp : entry.plainStamp) = files[i]->KnownStamp();
    }
    if (written.files > 0) {
        // With the key's check: the next group writes over the group's journal, which holds it.
        record.Save(true);
    }
    if (written.journalNeeded) {
        done.error = written.error;
        return;
    }
    done.journalLeft = false;
    if (written.error) {
        // The file whose write failed is as it was, as are those after it: the journal goes.
        journal->Remove();
        journal.reset();
        done.error = written.error;
    } else if (written.files < inGroup) {
        // That file and those after it are left as they are.
        done.error = CreateError(PathOf(folder, record, group[written.files]),
                                 "Another program changed the file while it was being coded");
    }
}

}  // namespace

FolderRecord::KeySource KeySourceOf(MethodKey& key) {
    return [&key](bool wait) -> std::optional<KeyCheck> {
        const KeyCheckMade* made = key.Made(wait);
        return made != nullptr ? std::optional<KeyCheck>(made->check) : std::nullopt;
    };
}

namespace {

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
        if (const std::string refusal = ForeignRunRefusal(folder, nullptr); !refusal.empty()) {
            throw Refusal(refusal, Notice::Other);
        }
        if (!HandleInterruptedFolder(folder, key, count)) {
            // The files to code, read one entry at a time into the record of the run (which
            // is written before the first file is touched, and gone once the run is over), with
            // what the run needs to know of each and the copies runs cut short left beside them:
            // the folder is read once.
            std::unique_ptr<platform::Folder> state;
            std::unique_ptr<FolderRecord> record;
            const KeyInputs inputs{key.KeyFileId(), key.PasswordTextId()};
            const platform::FolderFacts folderFacts = folder.Facts();
            RecordedListing listing;
            listing.device = folder.Id().device;
            std::set<std::string> leftCopies;
            folder.ForEach([&](const platform::FolderEntry& entry) {
                if (entry.kind == platform::FolderEntry::Kind::File &&
                    IsTemporaryName(entry.name)) {
                    leftCopies.insert(entry.name);
                    return;
                }
                if (!SkipReason(entry, inputs).empty()) {
                    return;
                }
                if (record == nullptr) {
                    state = OpenStateFolder();
                    record =
                        FolderRecord::Create(*state, folder, path, KeySourceOf(key), runStarted_);
                }
                listing.files.emplace_back();
                NoteListed(listing, listing.files.size() - 1, entry, folderFacts);
                record->Add(entry.name, entry.id.inode, entry.facts.links > 1, entry.stamp);
            });
            if (record != nullptr) {
                // In name order, a file with several names coded under the first of them.
                std::set<std::uint64_t> coded;
                const std::vector<std::uint32_t> order =
                    record->SortByName([&](std::string_view, std::uint64_t inode, bool several) {
                        return several && !coded.insert(inode).second;
                    });
                listing = Reordered(listing, order);
                RemoveLeftCopies(folder, std::move(leftCopies), record->Count(),
                                 [&](std::size_t i) { return std::string(record->Name(i)); });
                record->KeepMarkIn(folder);
                count = RunFolder(folder, key, *record, AllPlain(record->Count()), true, nullptr,
                                  &listing);
            }
        }
    } catch (const StreamError& error) {
        failed_ = true;
        ShowError(error);
    }
    NotifyCount(count);
    return count;
}

int Engine::RunFolder(const platform::Folder& folder, MethodKey& key, FolderRecord& record,
                      const EntryStates& states, bool towardsCoded,
                      const std::map<std::string, JournalFinding>* findings,
                      const RecordedListing* listed) {
    const auto state = OpenStateFolder();
    std::vector<FolderJob> jobs;
    RecordedListing listing;
    try {
        listing = listed != nullptr ? *listed : ListRecorded(folder, record);
        jobs = PlanJobs(folder, listing, record, states, towardsCoded);
    } catch (...) {
        // Refused before any file was touched: a record of a run that never began goes.
        if (states.Settled()) {
            record.Remove();
        }
        throw;
    }
    int count = 0;
    const auto sizeOf = [&](const FolderJob& job) { return listing.files[job.entry].size; };
    std::size_t shown = 0;  // jobs shown as done
    // The files are shown in name order, each named once, as they get done.
    const auto name = [&](std::size_t job) {
        if (shownCurrent_ != job) {
            shownCurrent_ = job;
            observer_.FileBegins(PathOf(folder, record, jobs[job]), sizeOf(jobs[job]));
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
        const std::uint64_t size = sizeOf(jobs[job]);
        ShowProgress(done == 0 || size == 0 ? 0 : ProgressPercent(done - 1, size));
    };
    shownCurrent_ = SIZE_MAX;

    // How many files a group coded in place may keep open at once (two handles each, for reading
    // and writing), leaving the run a few dozen of its own.
    const std::size_t openFiles = platform::AllowManyOpenFiles();
    const platform::GroupLimit groupLimit =
        platform::LimitGroup({kInPlaceGroupFiles, kInPlaceGroupBytes}, true);
    const std::size_t groupFiles =
        std::clamp<std::size_t>((openFiles - std::min<std::size_t>(openFiles, 64)) / 2, 1,
                                std::max<std::size_t>(groupLimit.files, 1));
    const auto groupable = [&](const FolderJob& job) {
        return job.inPlace && !job.resumed && FitsInGroup(sizeOf(job));
    };

    bool groupCutShort = false;
    // The run's group journal, made by its first group and written again by each group after it.
    std::unique_ptr<DurableRecord> groupJournal;
    for (std::size_t next = 0; next < jobs.size() && !stopped_ && !failed_;) {
        FolderJob& job = jobs[next];
        if (groupable(job)) {
            // A stretch of small files coded in place, a group at a time under one journal:
            // once begun, a group is finished before a stop is heeded.
            std::size_t end = next;
            std::uint64_t bytes = 0;
            while (end < jobs.size() && end - next < groupFiles && groupable(jobs[end]) &&
                   (end == next || bytes + sizeOf(jobs[end]) <= groupLimit.bytes)) {
                bytes += sizeOf(jobs[end]);
                ++end;
            }
            showDone(next);
            name(next);
            ShowProgress(0);
            // The front end takes its events here, between groups: a stop asked for now leaves
            // the group's files as they are.
            observer_.BlockDone(0, sizeOf(jobs[next]));
            if (stopped_) {
                break;
            }
            GroupCoded done;
            try {
                CodeGroupInPlace(folder, *state, key, record, listing,
                                 {jobs.data() + next, jobs.data() + end}, towardsCoded, runStarted_,
                                 groupJournal, done);
            } catch (const StreamError& error) {
                done.error = error;
            }
            for (std::size_t i = next; i < next + done.coded; ++i) {
                ++count;
                FileCoded(PathOf(folder, record, jobs[i]), sizeOf(jobs[i]));
            }
            showDone(next + done.coded);
            if (done.error) {
                // The files before the one it names are coded and counted. A journal left, for
                // a file whose write failed, stays for the next run, and so does the record.
                groupCutShort = done.journalLeft;
                failed_ = true;
                ShowError(*done.error);
                break;
            }
            next = end;
            continue;
        }
        if (job.inPlace) {
            showDone(next);
            name(next);
            ShowProgress(0);
            const std::string path = PathOf(folder, record, job);
            platform::SourceFile source(folder, std::string(record.Name(job.entry)), path,
                                        platform::SourceFile::Use::DataInPlace);
            if (source.Id() != listing.IdOf(job.entry)) {
                throw OpenError(path, "The file was replaced after the folder was listed");
            }
            std::unique_ptr<InPlaceCoding> coding;
            if (job.resumed) {
                std::optional<JournalFinding> examined;
                if (findings != nullptr) {
                    for (const auto& [journal, finding] : *findings) {
                        if (finding.state.id == source.Id()) {
                            examined = finding;
                        }
                    }
                }
                coding =
                    InPlaceCoding::Resume(*state, folder, source, RecoveryKeyOf(key), examined);
                if (coding == nullptr) {
                    throw OpenError(path, "Its journal has gone");
                }
            } else {
                FolderRunEntry& entry = record.Change(job.entry);
                entry.inPlace = true;
                entry.codedInPlace = !towardsCoded;
                record.Save();
                coding =
                    InPlaceCoding::Start(*state, folder, source, key.Stream(), key.Check(),
                                         key.Secret(), runStarted_, !towardsCoded, folder.Id());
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
                    record.Save(true);
                }
            });
            if (!whole) {
                break;
            }
            ShowProgress(100);
            ++count;
            FileCoded(path, sizeOf(job));
            shown = next + 1;
            ++next;
            continue;
        }
        // A stretch of files replaced by copies, committed in groups.
        std::size_t end = next;
        while (end < jobs.size() && !jobs[end].inPlace) {
            ++end;
        }
        const std::size_t first = next;
        const GroupCommitResult result = CommitInGroups(
            folder, key, end - first,
            [&](std::size_t i) {
                const FolderJob& copied = jobs[first + i];
                return GroupJob{record.Name(copied.entry), listing.IdOf(copied.entry),
                                sizeOf(copied)};
            },
            [&](const std::vector<std::size_t>& group, const std::vector<platform::FileId>& copies,
                const std::vector<platform::FileStamp>& stamps) {
                for (std::size_t i = 0; i < group.size(); ++i) {
                    FolderRunEntry& swapped = record.Change(jobs[first + group[i]].entry);
                    if (copies[i] == platform::FileId{}) {
                        // Empty, and left as it is: coded or plain, it stays the same file.
                        swapped.inPlace = true;
                        swapped.codedInPlace = towardsCoded;
                        (towardsCoded ? swapped.codedStamp : swapped.plainStamp) = stamps[i];
                        continue;
                    }
                    (towardsCoded ? swapped.coded : swapped.plain) = copies[i].inode;
                    platform::FileStamp& stamp =
                        towardsCoded ? swapped.codedStamp : swapped.plainStamp;
                    stamp = stamps[i];
                    stamp.changed = 0;  // it changes as the copy is put in place
                    swapped.inPlace = false;
                }
                // A copy has no journal: the record holds the key's check before it takes its
                // place.
                record.Save(true);
            },
            [&](std::size_t current, std::uint64_t done) {
                showDone(first + current);
                showCurrent(first + current, done);
                const std::size_t at = first + current;
                observer_.BlockDone(done, at < jobs.size() ? sizeOf(jobs[at]) : 0);
                return !stopped_;
            });
        for (std::size_t i = 0; i < result.committed; ++i) {
            ++count;
            FileCoded(PathOf(folder, record, jobs[first + i]), sizeOf(jobs[first + i]));
        }
        showDone(first + result.committed);
        next = first + result.committed;
        if (result.failed) {
            failed_ = true;
            ShowError(StreamError(result.error));
        } else if (!result.inPlaceReason.empty()) {
            // A copy could not stand in after all: this one is coded in the file itself.
            jobs[next].inPlace = true;
            if (!folder.MayWrite(std::string(record.Name(jobs[next].entry)))) {
                failed_ = true;
                ShowError(CreateError(PathOf(folder, record, jobs[next]), "Permission denied"));
            }
        }
    }
    // Every group is recorded: their journal goes, but for one whose write failed midway.
    if (groupJournal != nullptr && !groupCutShort) {
        try {
            groupJournal->Remove();
        } catch (const StreamError& error) {
            failed_ = true;
            ShowError(error);
        }
    }
    // A run that went through leaves every file as wanted, and one that was stopped before it
    // touched any file leaves them as they were: either way nothing is left to finish or undo.
    // Files changed since, or damaged, keep the run open: they are named, and left.
    if (!groupCutShort && states.changed == 0 && states.damaged == 0 &&
        (static_cast<std::size_t>(count) == jobs.size() || (count == 0 && states.Settled()))) {
        try {
            record.Remove();
        } catch (const StreamError& error) {
            // The files are as counted; the record stays with the mark it could not remove.
            failed_ = true;
            ShowError(error);
        }
    }
    return count;
}

}  // namespace velmora
