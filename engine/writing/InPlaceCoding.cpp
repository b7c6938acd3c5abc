#include "writing/InPlaceCoding.h"

#include <algorithm>
#include <cstdio>

#include "base/Checksum.h"
#include "base/Paths.h"
#include "base/RecordCodec.h"
#include "base/StreamError.h"
#include "writing/GroupJournal.h"

namespace velmora {
namespace {

// How many windows a step keeps in flight: the journal holds the checksums of all of them, and
// they are written one after the other, so that the journal and the file are flushed once for
// them all. A run holds one window in memory whatever this is.
constexpr std::size_t kWindowsInFlight = 8;

// What is in flight, taken as written up to `upTo` (forwards) or down to it (backwards): the
// file is coded up to there, and `sums` are the checksums, as they now stand, of the windows of
// what is in flight from its start.
void SettleWindow(InPlaceState& state, std::uint64_t upTo, const std::vector<std::uint64_t>& sums) {
    if (upTo > state.codedUpTo) {
        const std::size_t written = WindowsOf(upTo - state.windowOffset, state.window);
        state.codedWindows.insert(state.codedWindows.end(), sums.begin(),
                                  sums.begin() + static_cast<std::ptrdiff_t>(written));
    } else {
        state.codedWindows.resize(WindowsOf(upTo, state.window));
    }
    state.codedUpTo = upTo;
}

void ClearWindow(InPlaceState& state) {
    state.windowOffset = 0;
    state.windowLength = 0;
    state.codedAfterWindow = 0;
    state.sectorsBefore.clear();
}

// The journal of the file `key` names, with its newest whole version; null when none. `name`
// is set to its name. A journal made by a run cut short before it held anything is removed
// where `tidy` allows.
std::unique_ptr<DurableRecord> OpenJournal(const platform::Folder& stateFolder,
                                           const JournalKey& key, std::string& name, bool tidy) {
    for (const auto& [found, journal] : OwnInPlaceJournals(stateFolder)) {
        if (journal.Matches(key)) {
            name = found;
            try {
                return DurableRecord::Open(stateFolder, found, tidy);
            } catch (const StreamError&) {
                return nullptr;
            }
        }
    }
    return nullptr;
}

// Where the first window of [0, end) that is not as `state` says it was coded begins; `end` when
// every one is.
std::uint64_t FirstChangedWindow(const platform::SourceFile& file, const InPlaceState& state,
                                 std::uint64_t end) {
    std::vector<std::uint64_t> sums;
    for (std::size_t k = 0; k * state.window < end; ++k) {
        const std::uint64_t offset = k * state.window;
        const std::uint64_t length = std::min<std::uint64_t>(state.window, end - offset);
        sums.clear();
        const bool read = ForEachSector(file, offset, length, [&](auto sector, std::uint64_t) {
            sums.push_back(SectorChecksum(sector));
        });
        if (!read || k >= state.codedWindows.size() || WindowSum(sums) != state.codedWindows[k]) {
            return offset;
        }
    }
    return end;
}

}  // namespace

InPlaceCoding::InPlaceCoding(std::unique_ptr<DurableRecord> record, InPlaceState state,
                             platform::SourceFile& file, KeyStream& key, const KeySecret& secret)
    : record_(std::move(record)),
      state_(std::move(state)),
      file_(file),
      key_(key),
      secret_(secret),
      block_(static_cast<std::size_t>(state_.window)) {}

std::unique_ptr<InPlaceCoding> InPlaceCoding::Start(const platform::Folder& stateFolder,
                                                    const platform::Folder& folder,
                                                    platform::SourceFile& file, KeyStream& key,
                                                    const KeyCheck& check, const KeySecret& secret,
                                                    std::int64_t started, bool fromCoded,
                                                    platform::FileId folderRun) {
    file.OpenForWriting();
    InPlaceState state = NewInPlaceState(file, started, check, fromCoded);
    state.folderRun = folderRun;
    // A journal a run cut short as it made it holds nothing, and goes; one that holds anything
    // is the next run's to resolve first, a group's too.
    const JournalKey journalKey = KeyOf(folder, file.Name(), file.Id());
    std::string left;
    if (OpenJournal(stateFolder, journalKey, left, true) != nullptr) {
        throw CreateError(JoinPath(stateFolder.Path(), left),
                          "A run cut short left a journal for the file, to finish or undo first");
    }
    if (const auto member = FindGroupMember(stateFolder, journalKey)) {
        throw CreateError(JoinPath(stateFolder.Path(), member->journal),
                          "A run cut short left a journal for the file, to finish or undo first");
    }
    const auto window = static_cast<std::size_t>(
        std::min<std::uint64_t>(kWindowsInFlight * state.window, file.Size()));
    InPlaceState largest = state;
    largest.sectorsBefore.resize(SectorsOf(window));
    largest.codedWindows.resize(WindowsOf(state.size, state.window));
    auto record = DurableRecord::Create(stateFolder, InPlaceRecordName(journalKey),
                                        EncodeInPlaceState(largest, &secret).size());
    std::unique_ptr<InPlaceCoding> coding(
        new InPlaceCoding(std::move(record), state, file, key, secret));
    coding->Save();
    return coding;
}

std::optional<JournalFinding> InPlaceCoding::Look(const platform::Folder& stateFolder,
                                                  const platform::Folder& folder,
                                                  const platform::SourceFile& file) {
    JournalFinding finding;
    const JournalKey key = KeyOf(folder, file.Name(), file.Id());
    if (const std::unique_ptr<DurableRecord> record =
            OpenJournal(stateFolder, key, finding.name, false)) {
        finding.state = DecodeJournalOf(record->Latest(), file);
    } else if (std::optional<GroupMember> member = FindGroupMember(stateFolder, key)) {
        finding.name = member->journal;
        finding.state = std::move(member->state);
    } else {
        return std::nullopt;
    }
    InPlaceState& state = finding.state;
    // The file keeps its place and size; only its identity may differ after a new mount.
    state.id = file.Id();
    if (state.size != file.Size()) {
        finding.fit = JournalFinding::Fit::Changed;
        finding.what = "its size is " + std::to_string(file.Size()) + " bytes, not the " +
                       std::to_string(state.size) + " the run left";
        return finding;
    }
    // With a window in flight the file's times say nothing: the window's write gives the file new
    // times at once, and a power cut may keep those while it loses the data.
    if (state.windowLength == 0 && file.Stamp() != state.stamp) {
        finding.fit = JournalFinding::Fit::Changed;
        finding.what = "it was written since";
    }
    return finding;
}

std::optional<JournalFinding> InPlaceCoding::Examine(const platform::Folder& stateFolder,
                                                     const platform::Folder& folder,
                                                     const platform::SourceFile& file,
                                                     const RecoveryKey& key) {
    std::optional<JournalFinding> finding = Look(stateFolder, folder, file);
    if (!finding) {
        return finding;
    }
    const std::optional<KeySecret> secret = key.secretFor(finding->state.key);
    if (!secret) {
        throw KeyNotTheRuns();
    }
    if (finding->fit != JournalFinding::Fit::Ours) {
        return finding;
    }
    finding->judged = true;
    InPlaceState& state = finding->state;
    OpenSums(state, *secret);
    // Not a byte of the part coded so far may differ from what the run wrote there.
    const std::uint64_t codedEnd =
        state.windowLength > 0 ? std::min(state.codedUpTo, state.windowOffset) : state.codedUpTo;
    WindowJudgement window;
    if (state.windowLength > 0) {
        window = JudgeWindow(file, state, key.stream);
        if (!window.complete) {
            finding->fit = JournalFinding::Fit::Changed;
            finding->what = "it ends before the window the run was writing";
            return finding;
        }
        // Written in part, it keeps a sector as before; written whole, it is as after; where a
        // disk damaged a sector it wrote the others: no sector as before and most not written is
        // another file's.
        if (window.asBefore == 0 && 2 * window.written < state.sectorsBefore.size()) {
            finding->fit = JournalFinding::Fit::Stranger;
            return finding;
        }
    }
    if (const std::uint64_t changed = FirstChangedWindow(file, state, codedEnd);
        changed != codedEnd) {
        finding->fit = JournalFinding::Fit::Changed;
        const std::uint64_t end = std::min(codedEnd, changed + state.window);
        finding->what = ByteRangeText(changed, end - 1) + " are not as the run left them";
        return finding;
    }
    if (state.windowLength == 0) {
        return finding;
    }
    if (window.neither > 0) {
        // Only what was being written at the cut can have been left so by the disk.
        finding->fit = JournalFinding::Fit::Damaged;
        finding->what = DescribeDamage(state, window);
        return finding;
    }
    // The windows written whole from where the coding stood count as coded (forwards they are
    // written from the first, backwards from the last); anything written past them is put back
    // first.
    const std::uint64_t from = state.windowOffset;
    const std::uint64_t to = from + state.windowLength;
    const bool forward = state.codedAfterWindow > state.codedUpTo;
    const std::size_t windows = window.windowWhole.size();
    std::size_t whole = 0;
    while (whole < windows && window.windowWhole[forward ? whole : windows - 1 - whole]) {
        ++whole;
    }
    std::uint64_t reached = state.codedUpTo;
    if (whole == windows) {
        reached = state.codedAfterWindow;
    } else if (whole > 0) {
        const std::uint64_t first = from / state.window;  // the windows' numbers in the file
        const std::uint64_t last = (to - 1) / state.window;
        reached = forward ? (first + whole) * state.window
                          : std::max(from, (last + 1 - whole) * state.window);
    }
    for (std::size_t i = 0; i < windows; ++i) {
        const bool settled = forward ? i < whole : i >= windows - whole;
        finding->torn = finding->torn || (!settled && window.windowTouched[i]);
    }
    if (finding->torn) {
        finding->repairFrom = forward ? reached : from;
        finding->repairTo = forward ? to : reached;
    }
    SettleWindow(state, reached, window.windowSums);
    ClearWindow(state);
    return finding;
}

namespace {

// What the user is told of a file whose journal finds it not as its run left it.
std::string NotAsLeft(const JournalFinding& finding) {
    switch (finding.fit) {
        case JournalFinding::Fit::Changed:
            return "The file changed since a run that was coding it in place was cut short (" +
                   finding.what + "); it is left as it is";
        case JournalFinding::Fit::Stranger:
            return "It is not the file that a run cut short was coding in place; it is left as "
                   "it is";
        case JournalFinding::Fit::Damaged:
            return finding.what +
                   ". Nothing was written into the file, and the run's journal stays";
        case JournalFinding::Fit::Ours:
            break;
    }
    return {};
}

}  // namespace

std::unique_ptr<InPlaceCoding> InPlaceCoding::Resume(
    const platform::Folder& stateFolder, const platform::Folder& folder, platform::SourceFile& file,
    const RecoveryKey& key, const std::optional<JournalFinding>& examined) {
    const std::optional<JournalFinding> finding =
        examined ? examined : Examine(stateFolder, folder, file, key);
    if (!finding) {
        return nullptr;
    }
    if (finding->fit != JournalFinding::Fit::Ours) {
        throw OpenError(file.Path(), NotAsLeft(*finding));
    }
    std::string name;
    std::unique_ptr<DurableRecord> record =
        OpenJournal(stateFolder, KeyOf(folder, file.Name(), file.Id()), name, true);
    if (record == nullptr) {
        throw OpenError(file.Path(), IsGroupJournalName(finding->name)
                                         ? "Its journal is its folder's, whose run resolves it"
                                         : "Its journal has gone");
    }
    // Nothing is written on the strength of a version a program killed may have left in the
    // cache only.
    record->MakeDurable();
    InPlaceState journal = DecodeJournalOf(record->Latest(), file);
    const KeySecret secret = *key.secretFor(journal.key);
    OpenSums(journal, secret);
    record->ForgetLatest();
    file.OpenForWriting();
    std::unique_ptr<InPlaceCoding> coding(
        new InPlaceCoding(std::move(record), finding->state, file, key.stream, secret));
    if (finding->torn) {
        coding->Repair(journal, finding->repairFrom, finding->repairTo);
    } else if (journal.windowLength > 0) {
        // Windows found written are on disk before the journal forgets them.
        file.FlushWrites();
    }
    coding->Save();
    return coding;
}

void InPlaceCoding::Repair(const InPlaceState& journal, std::uint64_t from, std::uint64_t to) {
    // Each sector written is coded once more, which gives its bytes from before. Every one is
    // checked first, and only then are they written back, a window at a time.
    const auto changed = [&] {
        return OpenError(file_.Path(),
                         "Another program changed the file while it was being put back; "
                         "nothing was written into it");
    };
    // The sector `at` of the file, as read, is as before; else it is made so in `sector`.
    const auto putBack = [&](std::span<std::uint8_t> sector, std::uint64_t at) {
        const std::uint64_t before = journal.sectorsBefore[static_cast<std::size_t>(
            (at - journal.windowOffset) / kJournalSector)];
        if (SectorChecksum(sector) == before) {
            return true;
        }
        key_.Apply(sector.data(), sector.size(), at);
        // Examine() found every sector of one form or the other: else someone wrote since.
        if (SectorChecksum(sector) != before) {
            throw changed();
        }
        return false;
    };
    if (!ForEachSector(file_, from, to - from,
                       [&](auto sector, std::uint64_t at) { putBack(sector, at); })) {
        throw OpenError(file_.Path(),
                        "The file was shortened since a run that was coding it in "
                        "place was cut short; it is left as it is");
    }
    buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(block_, to - from)));
    ForEachWindow(from, to, block_, [&](std::uint64_t start, std::uint64_t end) {
        const auto length = static_cast<std::size_t>(end - start);
        if (file_.ReadAt(start, buffer_.data(), length) != length) {
            throw changed();
        }
        // Runs of sectors put back are written together.
        std::size_t run = length;  // where the run being gathered began; length: none
        const std::size_t sectors = SectorsOf(length);
        for (std::size_t i = 0; i <= sectors; ++i) {
            const std::size_t at = std::min(i * kJournalSector, length);
            const bool back =
                i < sectors &&
                !putBack({buffer_.data() + at, std::min(kJournalSector, length - at)}, start + at);
            if (back && run == length) {
                run = at;
            } else if (!back && run != length) {
                file_.WriteAt(start + run, buffer_.data() + run, std::min(at, length) - run);
                run = length;
            }
        }
    });
    // What was put back is on disk before the journal forgets it.
    file_.FlushWrites();
}

void InPlaceCoding::DropUnwrittenJournal(const platform::Folder& stateFolder,
                                         const platform::Folder& folder,
                                         const platform::SourceFile& file) {
    std::string name;
    OpenJournal(stateFolder, KeyOf(folder, file.Name(), file.Id()), name, true);
}

void InPlaceCoding::DropJournal(const platform::Folder& stateFolder,
                                const JournalFinding& finding) {
    if (IsGroupJournalName(finding.name)) {
        return;  // a group's journal goes with its folder's run
    }
    if (const auto record = DurableRecord::Open(stateFolder, finding.name, true)) {
        record->Remove();
    }
}

std::string InPlaceCoding::SetAside(const platform::Folder& stateFolder, const std::string& name) {
    for (int n = 1;; ++n) {
        const std::string aside = "set-aside-" + std::to_string(n) + "-" + name;
        platform::FileId ignored;
        if (stateFolder.Identify(aside, ignored)) {
            continue;
        }
        stateFolder.Rename(name, aside);
        stateFolder.Flush();
        return aside;
    }
}

void InPlaceCoding::Save() {
    state_.stamp = file_.Stamp();
    record_->Write({EncodeInPlaceState(state_, &secret_)});
}

InPlaceState InPlaceCoding::Prepare(std::uint64_t from, std::uint64_t to,
                                    std::uint64_t codedAfter) {
    InPlaceState next;
    next.windowOffset = from;
    next.windowLength = to - from;
    next.codedAfterWindow = codedAfter;
    ForEachWindow(from, to, block_, [&](std::uint64_t at, std::uint64_t end) {
        const auto length = static_cast<std::size_t>(end - at);
        if (file_.ReadAt(at, buffer_.data(), length) != length) {
            throw OpenError(file_.Path(), "The file was shortened while it was being coded");
        }
        const std::vector<std::uint64_t> before = SectorSums({buffer_.data(), length});
        next.sectorsBefore.insert(next.sectorsBefore.end(), before.begin(), before.end());
    });
    if (file_.ChangedSinceOpen()) {
        throw CreateError(file_.Path(),
                          "Another program changed the file while it was being coded");
    }
    return next;
}

void InPlaceCoding::Begin(const InPlaceState& next) {
    state_.windowOffset = next.windowOffset;
    state_.windowLength = next.windowLength;
    state_.codedAfterWindow = next.codedAfterWindow;
    state_.sectorsBefore = next.sectorsBefore;
    pendingSums_.clear();
    Save();
}

bool InPlaceCoding::WriteInFlight(bool forward, const BlockObserver& afterBlock) {
    const std::uint64_t from = state_.windowOffset;
    const std::uint64_t to = from + state_.windowLength;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> windows;
    ForEachWindow(from, to, block_,
                  [&](std::uint64_t at, std::uint64_t end) { windows.emplace_back(at, end); });
    // Forwards the coded part grows window by window; backwards it shrinks from its end.
    if (!forward) {
        std::reverse(windows.begin(), windows.end());
    }
    std::uint64_t reached = forward ? from : to;
    for (const auto& [at, end] : windows) {
        const auto length = static_cast<std::size_t>(end - at);
        std::uint8_t* data = buffer_.data();
        // Read once more and checked against the journal: another program's write since the
        // window was first read would be lost under ours, and on file systems with coarse times
        // its size and times may not show it, so the time left is the instant before the write.
        const std::size_t first = static_cast<std::size_t>((at - from) / kJournalSector);
        bool same = file_.ReadAt(at, data, length) == length;
        for (std::size_t i = 0; same && i * kJournalSector < length; ++i) {
            const std::size_t offset = i * kJournalSector;
            same = SectorChecksum({data + offset, std::min(kJournalSector, length - offset)}) ==
                   state_.sectorsBefore[first + i];
        }
        if (!same) {
            // What this step wrote is made durable, and the journal says how far the file is
            // coded, with nothing in flight: the file keeps the other program's bytes.
            unflushed_ = true;
            unflushedCodedAfter_ = reached;
            Settle();
            Save();
            throw CreateError(file_.Path(),
                              "Another program changed the file while it was being coded");
        }
        key_.Apply(data, length, at);
        if (forward) {
            // The checksum of the window as coded, which the journal keeps once it is flushed.
            pendingSums_.push_back(WindowSum(SectorSums({data, length})));
        }
        wroteFile_ = true;
        file_.WriteAt(at, data, length);
        file_.StartFlush(at, length);
        reached = forward ? end : at;
        if (!afterBlock(reached, state_.size) && forward) {
            // A stop: the windows written so far count, the others are not touched.
            unflushed_ = true;
            unflushedCodedAfter_ = reached;
            return false;
        }
    }
    unflushed_ = true;
    unflushedCodedAfter_ = reached;
    return true;
}

void InPlaceCoding::Settle() {
    if (!unflushed_) {
        return;
    }
    file_.FlushWrites();
    unflushed_ = false;
    SettleWindow(state_, unflushedCodedAfter_, pendingSums_);
    ClearWindow(state_);
    pendingSums_.clear();
}

bool InPlaceCoding::Forward(const BlockObserver& afterBlock) {
    const std::uint64_t size = state_.size;
    buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(block_, size)));
    for (std::uint64_t from = state_.codedUpTo; from < size;) {
        const std::uint64_t to = std::min<std::uint64_t>(size, from + kWindowsInFlight * block_);
        const InPlaceState next = Prepare(from, to, to);
        // What was in flight before is on disk before the journal forgets it; its writing went
        // on while these windows were read and their checksums taken.
        Settle();
        Begin(next);
        if (!WriteInFlight(true, afterBlock)) {
            Settle();
            return false;
        }
        from = to;
    }
    Settle();
    return true;
}

void InPlaceCoding::Back(const BlockObserver& afterBlock, std::uint64_t downTo) {
    buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(block_, state_.size)));
    for (std::uint64_t to = state_.codedUpTo; to > downTo;) {
        // Steps at multiples of the window, the last window of the first ending where the coding
        // stands.
        const std::uint64_t lowest = (to - 1) / block_ * block_;
        const std::uint64_t span = (kWindowsInFlight - 1) * block_;
        const std::uint64_t from = std::max(downTo, lowest >= span ? lowest - span : 0);
        const InPlaceState next = Prepare(from, to, from);
        Settle();
        Begin(next);
        WriteInFlight(false, afterBlock);
        to = from;
    }
    Settle();
}

bool InPlaceCoding::Abandon() {
    if (wroteFile_ || state_.codedUpTo != 0) {
        return false;
    }
    record_->Remove();
    return true;
}

void InPlaceCoding::Finish(const std::function<void()>& beforeRemoving) {
    // First the journal says the file is whole, so that a crash before it is gone leaves a
    // journal with nothing to repair; then it goes.
    ClearWindow(state_);
    Save();
    if (beforeRemoving) {
        beforeRemoving();
    }
    record_->Remove();
}

}  // namespace velmora
