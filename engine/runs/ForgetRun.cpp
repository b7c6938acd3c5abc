// Forgetting a run cut short, on purpose (velmora-cli --forget), and tidying what runs that got
// to their end, or never began, left. Neither needs a key, and neither changes a byte of any
// file: forgetting drops what would let a run finish or undo, and says first what that is and
// what it leaves the files as; tidying drops only what holds nothing to finish or undo.
//
// Forgetting one file forgets that file alone: its entry in its folder's record, its own journal
// or its part of its group's journal. Every other file of the run stays recoverable.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/Messages.h"
#include "base/Paths.h"
#include "base/Refusal.h"
#include "base/StreamError.h"
#include "records/InterruptedRun.h"
#include "records/StateFolder.h"
#include "runs/Engine.h"
#include "writing/GroupJournal.h"

namespace velmora {
namespace {

// The folder of the target `target`, for its mark.
std::string TargetFolder(const std::string& target) {
    // A target that is itself a folder is its own folder; otherwise it is taken as a file path and
    // the folder that holds it is used.
    return platform::DirectoryExists(target) ? target : platform::LocateFile(target).folder;
}

// The mark's owner and when its run began; false when the folder has none.
bool ReadMark(const platform::Folder& folder, std::uint32_t& owner, std::int64_t& began) {
    // Set only when the listing below actually shows the mark's name, so a mark gone between the
    // lookup and the listing reads as no mark.
    bool marked = false;
    // A lookup of the single name comes first, so a folder without a mark is not listed at all.
    if (platform::FileId id; !folder.Identify(kRunMarkName, id)) {
        return false;
    }
    // The Status listing supplies each entry's facts, from which the mark's owner is taken.
    folder.ForEach(
        [&](const platform::FolderEntry& entry) {
            if (entry.name == kRunMarkName) {
                marked = true;
                owner = entry.facts.owner;
            }
        },
        platform::Folder::Listing::Status);
    // Zero stands for "unknown": an unreadable mark, or one without a began line, leaves it so,
    // and the description of the mark then omits when its run began.
    began = 0;
    try {
        const platform::RecordFile mark(folder, kRunMarkName, platform::RecordFile::Mode::Open);
        // Zero-filled, with one byte fewer read than it holds, so the text always ends in a NUL
        // for strstr.
        char text[256] = {};
        mark.ReadAt(0, reinterpret_cast<std::uint8_t*>(text), sizeof text - 1);
        // The line must follow a newline; "\nbegan " is seven characters, so at + 7 is its number,
        // and atoll stops at the first non-digit: "\nbegan 42\n" gives 42.
        if (const char* at = std::strstr(text, "\nbegan "); at != nullptr) {
            began = std::atoll(at + 7);
        }
    } catch (const StreamError&) {
        // Another user's mark may not be readable: its owner still says whose run it is.
    }
    // An unreadable mark still counts as a mark once it was listed.
    return marked;
}

// One thing --forget would drop.
struct Dropped {
    // WhatForgets lists these in no fixed order; ForgetRunsCutShort decides the order of removal
    // by kind, not by position in the list.
    enum class Kind {
        Record,        // a folder's record, whole
        Entry,         // one file's entry in its folder's record
        OwnJournal,    // a file's own journal
        GroupJournal,  // the journal of a folder's groups, whole
        GroupPart,     // one file's part of it
        Mark,          // the folder's mark
    };
    Kind kind;
    std::string name;  // in the state folder (the record's or the journal's)
    std::string what;  // for the user
    // Filled only for GroupPart, which drops one member from a journal shared by several files;
    // every other kind passes it empty.
    JournalKey key;    // GroupPart: whose
};

// What forgetting the runs over `target` would drop, and what it leaves the files as. Throws
// Refusal where the target's run is another folder's to resolve.
struct Forgetting {
    std::vector<Dropped> dropped;
    std::string afterwards;
    // Stays npos unless the target is a single file that the record holds.
    std::size_t entry = FolderRecord::npos;  // Entry: which
    // When true, the whole record and the folder's mark are dropped along with the entry.
    bool recordGoes = false;                 // Entry: no other file of the run is left either
};

// Only looks and plans, removing nothing, so any Refusal it throws leaves everything in place;
// with no state folder, the mark is all it can find.
Forgetting WhatForgets(const platform::Folder& folder, const std::string& target, bool isFolder,
                       const platform::Folder* state) {
    Forgetting out;
    // Empty for a folder target; otherwise it filters the listing below down to the one file.
    const std::string only = isFolder ? std::string() : platform::LocateFile(target).name;
    std::unique_ptr<FolderRecord> record;
    if (state != nullptr) {
        try {
            record = FolderRecord::Open(*state, folder.Id(), false);
        } catch (const EarlierFolderRecord&) {
            // A record in the earlier format is dropped whole only for a folder target; a file
            // target skips it, since its entries cannot be told apart.
            if (isFolder) {
                out.dropped.push_back({Dropped::Kind::Record,
                                       FolderRecordName(folder.Id()),
                                       "the record of a run over the folder \"" + folder.Path() +
                                           "\" that an earlier version of Velmora wrote",
                                       {}});
            }
        }
    }
    std::size_t partly = 0;
    // A file the record does not hold has no entry to forget; only journals and the mark can still
    // apply to it.
    if (record != nullptr && (isFolder || record->Holds(only))) {
        const EntryStates states = ReadEntryStates(folder, *record, state);
        const std::string run = "the run over the folder \"" + record->FolderPath() +
                                "\" (it began " + When(record->Started()) + ")";
        if (isFolder) {
            out.dropped.push_back(
                {Dropped::Kind::Record, FolderRecordName(folder.Id()), "the record of " + run, {}});
            // Damaged files are reported with those coded in part.
            partly = states.partly + states.damaged;
            out.afterwards = Files(states.coded) + " of its " + std::to_string(states.Files()) +
                             " stay coded, " + Files(partly) + " coded in part";
            if (states.inFlight > 0) {
                out.afterwards += ", and " + Files(states.inFlight) +
                                  " as the cut left them, coded in whole, in part or not at all";
            }
        } else {
            out.entry = record->Find(only);
            const EntryState was = states.states[out.entry];
            out.dropped.push_back({Dropped::Kind::Entry,
                                   FolderRecordName(folder.Id()),
                                   "the entry of \"" + target + "\" in the record of " + run,
                                   {}});
            // The states are recounted as though this entry were forgotten: its old state's count
            // drops by one and forgotten rises by one. Coded, for example, gives coded − 1 and
            // forgotten + 1. An entry that was already forgotten is decremented back, so forgotten
            // is unchanged.
            EntryStates without = states;
            without.states[out.entry] = EntryState::Forgotten;
            ++without.forgotten;
            --(was == EntryState::Plain         ? without.plain
               : was == EntryState::Coded       ? without.coded
               : was == EntryState::PartlyCoded ? without.partly
               : was == EntryState::InFlight    ? without.inFlight
               : was == EntryState::Changed     ? without.changed
               : was == EntryState::Damaged     ? without.damaged
                                                : without.forgotten);
            // The rest of the record goes only when, without this entry, nothing is left to finish
            // or undo.
            out.recordGoes = without.Settled();
            partly = was == EntryState::PartlyCoded || was == EntryState::Damaged ? 1 : 0;
            out.afterwards = "\"" + target + "\" stays " +
                             (was == EntryState::Coded      ? "coded"
                              : partly > 0                  ? "coded in part"
                              : was == EntryState::InFlight ? "as the cut left it, coded in whole, "
                                                              "in part or not at all"
                              : was == EntryState::Plain    ? "not coded"
                                                            : "as it is") +
                             "; the run's other files stay recoverable";
            if (out.recordGoes) {
                out.dropped.push_back({Dropped::Kind::Record,
                                       FolderRecordName(folder.Id()),
                                       "the rest of the record of " + run +
                                           ", which holds nothing else left to finish or undo",
                                       {}});
            }
        }
    }
    if (state != nullptr) {
        const auto journals = InPlaceJournals(*state);
        const std::string group = GroupJournalName(folder);
        // A folder target drops the group journal whole; a file target drops only its own part,
        // found in the loop below.
        if (platform::FileId id; isFolder && state->Identify(group, id)) {
            out.dropped.push_back({Dropped::Kind::GroupJournal,
                                   group,
                                   "the journal of small files of the folder \"" + folder.Path() +
                                       "\" coded in place",
                                   {}});
        }
        // The real path and the listing are fetched only when some journal exists, since journal
        // keys are built from that path, the name and the file's id.
        const std::string folderPath = journals.empty() ? std::string() : folder.RealPath();
        for (const platform::FolderEntry& entry :
             journals.empty() ? std::vector<platform::FolderEntry>() : folder.List()) {
            if (!only.empty() && entry.name != only) {
                continue;
            }
            const JournalKey key = KeyOf(folderPath, entry.name, entry.id);
            const std::string path = JoinPath(folder.Path(), entry.name);
            for (const auto& [name, journal] : journals) {
                if (!journal.Matches(key)) {
                    continue;
                }
                platform::FileId groupFolder;
                const bool inGroup = ParseGroupJournalName(name, groupFolder);
                // For a folder target, this folder's group journal is already dropped whole at the
                // group-journal check above, so nothing is added here.
                if (inGroup && groupFolder == folder.Id()) {
                    if (!isFolder) {
                        out.dropped.push_back({Dropped::Kind::GroupPart, name,
                                               "the part of \"" + path +
                                                   "\" in the journal of small files of its "
                                                   "folder coded in place",
                                               key});
                    }
                    continue;
                }
                // A group journal of another folder names this file under another path; throwing
                // here, before anything is removed, keeps the whole --forget undone.
                if (inGroup) {
                    throw Refusal("\"" + path +
                                      "\" is also named in another folder, whose run "
                                      "was coding it in place when it was cut short: "
                                      "forget it under that name.\r\nNothing was "
                                      "forgotten.",
                                  Notice::Other);
                }
                try {
                    const platform::SourceFile source(folder, entry.name, path,
                                                      platform::SourceFile::Use::Key);
                    if (!ForeignRunRefusal(folder, &source).empty()) {
                        throw Refusal("\"" + path +
                                          "\" is also named in another folder, whose run was "
                                          "coding it in place when it was cut short: forget it "
                                          "under that name.\r\nNothing was forgotten.",
                                      Notice::Other);
                    }
                    // A journal partway through its file (codedUpTo strictly between 0 and the
                    // size, say 40 of 100) means a file target stays coded in part.
                    if (const auto finding = InPlaceCoding::Look(*state, folder, source);
                        finding && !isFolder && finding->state.codedUpTo > 0 &&
                        finding->state.codedUpTo < finding->state.size) {
                        partly = 1;
                        out.afterwards = "\"" + target + "\" stays coded in part";
                    }
                } catch (const StreamError&) {
                }
                // Added whether or not the file could be opened for the check above: the journal
                // goes either way.
                out.dropped.push_back({Dropped::Kind::OwnJournal,
                                       name,
                                       "the journal of \"" + path + "\", coded in place",
                                       {}});
            }
        }
    }
    std::uint32_t owner = 0;
    std::int64_t began = 0;
    // The mark goes only with a whole run: for a folder target, or for a file whose entry was the
    // record's last one left.
    if ((isFolder || out.recordGoes) && ReadMark(folder, owner, began)) {
        std::string what = "the mark of a run";
        if (owner != platform::CurrentUser()) {
            what += " by the user " + platform::UserName(owner);
        }
        what += " over the folder \"" + folder.Path() + "\" (" +
                JoinPath(folder.Path(), kRunMarkName) +
                (began != 0 ? ", it began " + When(began) : "") + ")";
        // For a mark owned by another user, the description also warns what removing it costs that
        // user.
        if (owner != platform::CurrentUser()) {
            const std::string name = platform::UserName(owner);
            what += ": its files may be a mix of coded and not coded, which only " + name +
                    "'s record tells, and " + name + " can no longer finish or undo it";
        }
        out.dropped.push_back({Dropped::Kind::Mark, kRunMarkName, what, {}});
    }
    // Something dropped that says nothing about the files, such as a lone mark or a journal that
    // was never written, leaves them as they are now.
    if (out.afterwards.empty() && !out.dropped.empty()) {
        out.afterwards = "every file stays as it is now";
    }
    return out;
}

}  // namespace

// Only describes what --forget would drop, with no lock and no change, so the user can be shown it
// first.
Engine::LeftBehind Engine::LeftByRunsCutShort() const {
    const std::string& target = request_.Target();
    const bool isFolder = request_.fileName.empty();
    const platform::Folder folder(TargetFolder(target));
    // May be null; WhatForgets then looks only for the mark.
    const auto state = FindStateFolder();
    const Forgetting forgetting = WhatForgets(folder, target, isFolder, state.get());
    LeftBehind left;
    for (const Dropped& dropped : forgetting.dropped) {
        left.items.push_back(dropped.what);
    }
    left.afterwards = forgetting.afterwards;
    return left;
}

std::size_t Engine::ForgetRunsCutShort() {
    const std::string& target = request_.Target();
    const bool isFolder = request_.fileName.empty();
    const platform::Folder folder(TargetFolder(target));
    // Not while a run is at work there.
    if (!folder.LockForRun(true)) {
        throw Refusal(messages::kAnotherRun, Notice::Other);
    }
    // Dereferenced below only for journal, entry and record kinds, and those are listed only when
    // a state folder was found.
    const auto state = FindStateFolder();
    const Forgetting forgetting = WhatForgets(folder, target, isFolder, state.get());
    bool stateChanged = false;
    // The journals first, then the record, then the mark: a cut between leaves what a later
    // --forget finds again.
    for (const Dropped& dropped : forgetting.dropped) {
        switch (dropped.kind) {
            case Dropped::Kind::OwnJournal:
            case Dropped::Kind::GroupJournal:
                state->Remove(dropped.name);
                stateChanged = true;
                break;
            case Dropped::Kind::GroupPart:
                DropGroupMember(*state, dropped.name, dropped.key);
                break;
            default:
                break;
        }
    }
    // The journals must be durably gone before the record goes; otherwise a later run could find a
    // journal with no record to judge it by.
    if (stateChanged && !state->Flush()) {
        throw CreateError(state->Path(), "The disk did not confirm that the records were removed");
    }
    for (const Dropped& dropped : forgetting.dropped) {
        if (dropped.kind == Dropped::Kind::Entry) {
            // At most one Entry is ever listed, since only a file target produces one.
            const auto record = FolderRecord::Open(*state, folder.Id(), false);
            // The entry is flagged rather than removed, so the record's indexes stay as they are.
            record->Change(forgetting.entry).forgotten = true;
            record->Save();
        } else if (dropped.kind == Dropped::Kind::Record) {
            // A group journal whose making was cut short holds no file, and goes with it.
            DropUnwrittenGroupJournal(*state, folder);
            // This waits until after the journal pass, so a cut in between leaves a record with no
            // journals, which a later --forget finds again.
            state->Remove(dropped.name);
            if (!state->Flush()) {
                throw CreateError(state->Path(),
                                  "The disk did not confirm that the records were removed");
            }
        }
    }
    // The mark goes last, after the record it vouches for.
    if (std::any_of(forgetting.dropped.begin(), forgetting.dropped.end(),
                    [](const Dropped& d) { return d.kind == Dropped::Kind::Mark; })) {
        RemoveRunMark(folder);
    }
    // Counts the items dropped, not the files touched.
    return forgetting.dropped.size();
}

// Quietly does nothing where it cannot work; it throws only from calls it does not guard, and it
// drops only what holds nothing to finish or undo.
void Engine::TidyFinishedRuns() {
    const bool isFolder = request_.fileName.empty();
    const std::string& target = request_.Target();
    const platform::Folder folder(TargetFolder(target));
    // A run at work in the folder owns its left copies and journals, so tidying waits.
    if (!folder.LockForRun(true)) {
        return;
    }
    if (isFolder) {
        RemoveLeftCopiesOfAll(folder);
    } else {
        RemoveLeftCopies(folder, {platform::LocateFile(target).name});
    }
    const auto state = FindStateFolder();
    // A folder whose mark is refused is not tidied beyond its left copies.
    if (state == nullptr || !MarkRefusal(folder).empty()) {
        return;
    }
    if (const auto record = FolderRecord::Open(*state, folder.Id())) {
        record->KeepMarkIn(folder);
        // The record goes only when none of its files is left mid-way.
        if (ReadEntryStates(folder, *record, state.get()).Settled()) {
            TidyUntouchedRun(*state, folder, *record);
        }
    }
    const auto journals = InPlaceJournals(*state);
    if (journals.empty()) {
        return;
    }
    std::vector<std::string> names;
    if (isFolder) {
        for (const platform::FolderEntry& entry : folder.List()) {
            names.push_back(entry.name);
        }
    } else {
        names.push_back(platform::LocateFile(target).name);
    }
    for (const std::string& name : names) {
        platform::FileId id;
        // Names whose file matches no journal key are skipped before any file is opened.
        if (!folder.Identify(name, id) ||
            std::none_of(journals.begin(), journals.end(), [&](const auto& journal) {
                return journal.second.Matches(KeyOf(folder, name, id));
            })) {
            continue;
        }
        try {
            const platform::SourceFile source(folder, name, JoinPath(folder.Path(), name),
                                              platform::SourceFile::Use::Key);
            const auto finding = InPlaceCoding::Look(*state, folder, source);
            // A journal with nothing readable in it never began its file, so it is dropped.
            if (!finding) {
                InPlaceCoding::DropUnwrittenJournal(*state, folder, source);
            } else if (finding->AsFound() && ForeignRunRefusal(folder, &source).empty()) {
                InPlaceCoding::DropJournal(*state, *finding);
            }
        } catch (const StreamError&) {
            // A file that is not a regular file, or cannot be read: its journal stays.
        }
    }
}

}  // namespace velmora
