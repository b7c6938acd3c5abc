/*
 * Works out what runs cut short left behind and acts on it: it judges each file of a folder run as
 * plain, coded, coded in part or changed, writes the texts shown to the user, removes temporary
 * copies whose file is still there, and, on the engine's side, tidies, forgets or resumes those
 * runs. A folder's record in the state folder and the journals of files coded in place are the
 * shared state: ReadEntryStates reads both, and SettleWholeJournals must run before it so that
 * files whose journals say they are whole count by their updated record. Every entry point first
 * finds the state folder and does nothing when there is none.
 */
#include "InterruptedRun.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

#include "Engine.h"
#include "GroupJournal.h"
#include "Messages.h"
#include "MethodKey.h"
#include "Paths.h"
#include "Refusal.h"
#include "StateFolder.h"
#include "StreamError.h"
#include "TemporaryName.h"
#include "platform/StateStore.h"

namespace velmora {
namespace {

// Formats seconds since 1970 as local "YYYY-MM-DD HH:MM". When localtime gives null, the
// zero-filled buffer makes the result an empty string.
std::string When(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    char text[64] = {};
    if (const std::tm* local = std::localtime(&time)) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", local);
    }
    return text;
}

// Files(1) gives "1 file"; Files(0) and Files(3) give "0 files" and "3 files".
std::string Files(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " file" : " files");
}

// The folder's files that have a journal of their own: a run was coding them in place.
bool HasJournal(const std::vector<std::pair<std::string, JournalKey>>& journals,
                const JournalKey& key) {
    // Matching goes by identity or by path digest, so a file that a remount gave a new identity
    // still finds its journal.
    return std::any_of(journals.begin(), journals.end(),
                       [&](const auto& journal) { return journal.second.Matches(key); });
}

// Where the file `name` of `folder`, which has a journal, stands; `before` where the journal
// holds nothing yet.
EntryState JournalledState(const platform::Folder& folder, const std::string& name,
                           const platform::Folder& stateFolder, EntryState before) {
    // Opening the file or examining its journal may throw; every exception counts as Changed, so
    // the file is left alone.
    try {
        const platform::SourceFile file(folder, name, JoinPath(folder.Path(), name),
                                        platform::SourceFile::Use::Key);
        const auto finding = InPlaceCoding::Examine(stateFolder, folder, file);
        if (!finding) {
            // A journal cut short as it was made: nothing was written into the file yet.
            return before;
        }
        // A journal that does not fit the file as it now is means the file is not as that run left
        // it.
        if (finding->fit != JournalFinding::Fit::Ours) {
            return EntryState::Changed;
        }
        // Not whole means the run stopped somewhere between the start and the end of the file.
        if (!finding->Whole()) {
            return EntryState::PartlyCoded;
        }
        // The file is whole: the journal's state says whether it finished coded or was undone back
        // to plain.
        return finding->state.EndsCoded() ? EntryState::Coded : EntryState::Plain;
    } catch (const std::exception&) {
        return EntryState::Changed;
    }
}

// The file of `entry` has the size and times `left` says (those it does not know aside).
bool LeftAsItWas(const platform::Folder& folder, const FolderRunEntry& entry,
                 const platform::FileStamp& left) {
    // A stamp equal to a default-made one is treated as unknown: there is nothing to compare, so
    // the file counts as left as it was.
    if (left == platform::FileStamp{}) {
        return true;
    }
    try {
        const platform::SourceFile file(folder, entry.name, JoinPath(folder.Path(), entry.name),
                                        platform::SourceFile::Use::Key);
        platform::FileStamp now = file.Stamp();
        // A recorded change time of 0 was not known, so the current one is zeroed as well and only
        // the other fields are compared.
        if (left.changed == 0) {
            now.changed = 0;
        }
        return now == left;
    } catch (const std::exception&) {
        // A file that cannot be opened counts as not left as it was.
        return false;
    }
}

}  // namespace

// States are pushed in record order, so states[i] belongs to record.Entry(i); DescribeChanged
// relies on this when it names files by index. The counts plain, coded, partly and changed
// together always equal states.size().
EntryStates ReadEntryStates(const platform::Folder& folder, const FolderRecord& record,
                            const platform::Folder* stateFolder) {
    std::vector<std::pair<std::string, JournalKey>> journals;
    // Without a state folder no journals are read, and in-place entries are judged only by the
    // record's flag and stamps.
    if (stateFolder != nullptr) {
        journals = InPlaceJournals(*stateFolder);
    }
    // The real path is read only when some journal exists, since it serves only to build the
    // journal keys.
    const std::string folderPath = journals.empty() ? std::string() : folder.RealPath();
    EntryStates result;
    for (std::size_t i = 0; i < record.Count(); ++i) {
        const FolderRunEntry entry = record.Entry(i);
        platform::FileId id;
        // Changed is the default, so an entry whose name no longer identifies a file counts as
        // changed or gone.
        EntryState state = EntryState::Changed;
        bool journalled = false;
        if (folder.Identify(entry.name, id)) {
            if (entry.inPlace) {
                // Coded in the file itself: its name says which file, since some file systems
                // number a file anew when they are mounted again. A journal says how far it got
                // whichever way it was coding.
                state = entry.codedInPlace ? EntryState::Coded : EntryState::Plain;
                // The journal is consulted only when one exists for this file; otherwise the
                // record's codedInPlace flag stands.
                if (!journals.empty() && HasJournal(journals, KeyOf(folderPath, entry.name, id))) {
                    // The journal checks the file against its own record of it.
                    journalled = true;
                    state = JournalledState(folder, entry.name, *stateFolder, state);
                }
            } else if (entry.coded != 0 && id.inode == entry.coded) {
                state = EntryState::Coded;
            } else if (id.inode == entry.plain) {
                state = EntryState::Plain;
            }
            // A file the run left coded or plain, changed since: the run's key would scramble
            // what was written into it.
            if (!journalled && (state == EntryState::Coded || state == EntryState::Plain) &&
                !LeftAsItWas(folder, entry,
                             state == EntryState::Coded ? entry.codedStamp : entry.plainStamp)) {
                state = EntryState::Changed;
            }
        }
        // The counts feed DescribeFolderRun and the Settled check that callers use.
        switch (state) {
            case EntryState::Plain:
                ++result.plain;
                break;
            case EntryState::Coded:
                ++result.coded;
                break;
            case EntryState::PartlyCoded:
                ++result.partly;
                break;
            case EntryState::Changed:
                ++result.changed;
                break;
        }
        result.states.push_back(state);
    }
    return result;
}

// Example: with codedUpTo 16777216 and size 50000000 the text ends "coded up to byte 16777216 of
// 50000000."; when the block was torn, the clause about putting it back comes before the final
// period.
std::string DescribeInPlace(const JournalFinding& finding) {
    const InPlaceState& state = finding.state;
    std::string text = "A run that was coding \"" + state.path +
                       "\" in place was cut short (it began " + When(state.started) +
                       "):\r\nthe file is coded up to byte " + std::to_string(state.codedUpTo) +
                       " of " + std::to_string(state.size);
    if (finding.torn) {
        text += ", but for a block it was writing, which is put back first";
    }
    return text + ".";
}

// "Left" counts plain and part-coded files together. Example: 3 coded, 1 plain, 1 partly, 0
// changed gives "3 files of 5 coded, 2 files left (1 file coded in part)."; changed files are
// added on a line of their own.
std::string DescribeFolderRun(const FolderRecord& record, const EntryStates& states) {
    std::string text = "A run over the folder \"" + record.FolderPath() +
                       "\" was cut short (it began " + When(record.Started()) + "):\r\n" +
                       Files(states.coded) + " of " + std::to_string(states.states.size()) +
                       " coded, " + Files(states.plain + states.partly) + " left";
    if (states.partly > 0) {
        text += " (" + Files(states.partly) + " coded in part)";
    }
    text += ".";
    if (states.changed > 0) {
        text += "\r\n" + DescribeChanged(record, states);
    }
    return text;
}

// Names at most ten changed files, yet named keeps counting past ten. With 12 changed, ten quoted
// names are followed by " and 2 more", and the text begins "12 files changed"; with exactly 1 it
// uses the singular wording.
std::string DescribeChanged(const FolderRecord& record, const EntryStates& states) {
    constexpr std::size_t kNamed = 10;
    std::string names;
    std::size_t named = 0;
    for (std::size_t i = 0; i < states.states.size(); ++i) {
        if (states.states[i] == EntryState::Changed && named++ < kNamed) {
            names += (names.empty() ? "\"" : ", \"") + std::string(record.Name(i)) + "\"";
        }
    }
    if (named > kNamed) {
        names += " and " + std::to_string(named - kNamed) + " more";
    }
    return (named == 1 ? "1 file changed or went away since, and is left as it is: "
                       : Files(named) + " changed or went away since, and are left as they are: ") +
           names + ".";
}

// Gives text only when a journal exists for the file and the file no longer fits it; in every
// other case, a missing state folder included, it returns empty.
std::string DescribeChangedSince(const platform::Folder& folder, const platform::SourceFile& file) {
    const auto state = FindStateFolder();
    if (state == nullptr) {
        return {};
    }
    const auto finding = InPlaceCoding::Examine(*state, folder, file);
    if (!finding || finding->fit != JournalFinding::Fit::Changed) {
        return {};
    }
    return "A run that was coding \"" + file.Path() + "\" in place was cut short (it began " +
           When(finding->state.started) +
           "), and the file changed since: it is left as it is, and no run can finish or undo "
           "that one.\r\nNothing was touched. Forgetting that run (velmora-cli --forget) leaves "
           "the file as it is and lets it be coded again.";
}

// The folder's run record comes first; when a file is given, the record counts only if it holds
// that file. Otherwise in-place journals are asked, for the given file or for the first file in
// the folder's listing whose journal yields text.
std::string DescribeInterrupted(const platform::Folder& folder, const platform::SourceFile* file) {
    const auto state = FindStateFolder();
    if (state == nullptr) {
        return {};
    }
    if (const auto record = FolderRecord::Open(*state, folder.Id(), false)) {
        const bool concerned = file == nullptr || record->Holds(file->Name());
        const EntryStates states = ReadEntryStates(folder, *record, state.get());
        // A settled record has nothing left to finish, so the in-place journals are asked instead.
        if (concerned && !states.Settled()) {
            return DescribeFolderRun(*record, states);
        }
    }
    // Only a journal that fits the file and is not whole gives text; stranger or changed files
    // yield an empty string here.
    const auto describe = [&](const platform::SourceFile& source) {
        const auto finding = InPlaceCoding::Examine(*state, folder, source);
        // A file that is not as its journal left it is named by the run, which leaves it alone.
        return finding && finding->fit == JournalFinding::Fit::Ours && !finding->Whole()
                   ? DescribeInPlace(*finding)
                   : std::string();
    };
    if (file != nullptr) {
        return describe(*file);
    }
    // The folder is listed only when the state folder holds journals, since a file without one
    // cannot give text.
    if (const auto journals = InPlaceJournals(*state); !journals.empty()) {
        const std::string folderPath = folder.RealPath();
        for (const platform::FolderEntry& entry : folder.List()) {
            if (entry.kind != platform::FolderEntry::Kind::File ||
                !HasJournal(journals, KeyOf(folderPath, entry.name, entry.id))) {
                continue;
            }
            // A file that cannot be opened is skipped and the scan goes on to the next one.
            try {
                const platform::SourceFile source(folder, entry.name,
                                                  JoinPath(folder.Path(), entry.name),
                                                  platform::SourceFile::Use::Key);
                if (std::string text = describe(source); !text.empty()) {
                    return text;
                }
            } catch (const StreamError&) {
                // The run meets the same error and says so.
            }
        }
    }
    return {};
}

namespace {

// The copies that runs cut short left named in `folder`.
std::set<std::string> LeftCopies(const platform::Folder& folder) {
    // Gathers every file whose name has the temporary form, whichever file it belongs to.
    std::set<std::string> left;
    folder.ForEach(
        [&](const platform::FolderEntry& entry) {
            if (entry.kind == platform::FolderEntry::Kind::File && IsTemporaryName(entry.name)) {
                left.insert(entry.name);
            }
        },
        platform::Folder::Listing::Names);
    return left;
}

// Removes those of `left` that belong to the file `name`; true when one went.
bool RemoveCopyOf(const platform::Folder& folder, std::set<std::string>& left,
                  const std::string& name) {
    // Only the exact temporary name for `name` is looked up. It is erased from the set after
    // removal, so a second call for the same name removes nothing and returns false.
    const auto copy = left.find(TemporaryNameFor(name));
    if (copy == left.end()) {
        return false;
    }
    folder.Remove(*copy);
    left.erase(copy);
    return true;
}

// Removes those of the copies `left` that the `count` names `nameAt` gives may have left.
void RemoveCopiesOf(const platform::Folder& folder, std::set<std::string>& left, std::size_t count,
                    const std::function<std::string(std::size_t)>& nameAt) {
    // The call comes before `|| removed`, so short-circuiting never skips a removal. The loop
    // stops early once no copies remain, and the folder is flushed once, only when something went.
    bool removed = false;
    for (std::size_t i = 0; i < count && !left.empty(); ++i) {
        removed = RemoveCopyOf(folder, left, nameAt(i)) || removed;
    }
    if (removed) {
        folder.Flush();
    }
}

}  // namespace

void RemoveLeftCopies(const platform::Folder& folder, std::size_t count,
                      const std::function<std::string(std::size_t)>& nameAt) {
    // The set is read before any removal, so each copy's name is looked up against one listing.
    std::set<std::string> left = LeftCopies(folder);
    RemoveCopiesOf(folder, left, count, nameAt);
}

void RemoveLeftCopies(const platform::Folder& folder, const std::vector<std::string>& names) {
    RemoveLeftCopies(folder, names.size(), [&](std::size_t i) { return names[i]; });
}

// A copy is removed only when a file with the name it was made for still exists; a copy with no
// such file is kept.
void RemoveLeftCopiesOfAll(const platform::Folder& folder) {
    std::set<std::string> left = LeftCopies(folder);
    if (left.empty()) {
        return;  // as almost always: the names need not be read again
    }
    // The names first, then the removals: the folder does not change while it is read.
    std::vector<std::string> names;
    folder.ForEach(
        [&](const platform::FolderEntry& entry) {
            // Temporary names are skipped, so a copy is never taken for the file it belongs to.
            // Example: when both "a" and TemporaryNameFor("a") are listed, "a" is collected and
            // its copy goes.
            if (!IsTemporaryName(entry.name) && left.count(TemporaryNameFor(entry.name)) != 0) {
                names.push_back(entry.name);
            }
        },
        platform::Folder::Listing::Names);
    RemoveCopiesOf(folder, left, names.size(), [&](std::size_t i) { return names[i]; });
}

// Gives a refusal text when the folder holds a run mark that either another user owns, or that
// this user owns without a record in the state folder; otherwise it returns empty.
std::string MarkRefusal(const platform::Folder& folder) {
    // Almost every folder has none: the folder is read for the mark's owner only when it has.
    if (platform::FileId id; !folder.Identify(kRunMarkName, id)) {
        return {};
    }
    bool marked = false;
    std::uint32_t owner = 0;
    // The Status listing is the one that carries each entry's owner.
    folder.ForEach(
        [&](const platform::FolderEntry& entry) {
            if (entry.name == kRunMarkName && entry.kind == platform::FolderEntry::Kind::File) {
                marked = true;
                owner = entry.facts.owner;
            }
        },
        platform::Folder::Listing::Status);
    if (!marked) {
        return {};
    }
    std::string began;
    try {
        // At most 255 bytes are read into a zeroed buffer, so the text always ends in a zero. The
        // number after the "\nbegan " line, skipped by its 7 characters, is read as seconds since
        // 1970.
        const platform::RecordFile mark(folder, kRunMarkName, platform::RecordFile::Mode::Open);
        char text[256] = {};
        mark.ReadAt(0, reinterpret_cast<std::uint8_t*>(text), sizeof text - 1);
        if (const char* at = std::strstr(text, "\nbegan "); at != nullptr) {
            began = " (it began " + When(std::atoll(at + 7)) + ")";
        }
    } catch (const StreamError&) {
        // Another user's mark may not be readable: its owner still says whose run it is.
    }
    const std::string folderText = "the folder \"" + folder.Path() + "\"" + began;
    // Another user's mark: only that user's run can go on with it.
    if (owner != platform::CurrentUser()) {
        const std::string name = platform::UserName(owner);
        return "A run by the user " + name + " over " + folderText +
               " is at work or was cut short: its files may be a mix of coded and not coded, and "
               "only " +
               name + " can finish or undo it, with the same key.\r\nNothing was touched.";
    }
    // This user's own mark with a record: the record is handled by the interrupted-run path, so
    // there is no refusal.
    const auto state = FindStateFolder();
    if (state != nullptr && FolderRecord::Open(*state, folder.Id(), false) != nullptr) {
        return {};
    }
    return "A run over " + folderText +
           " was cut short, and its record is gone: its files may be a mix of coded and not "
           "coded, and no run can tell which.\r\nNothing was touched. Forgetting that run "
           "(velmora-cli --forget) leaves every file as it is and lets the folder be coded again.";
}

// ---- The engine's side ------------------------------------------------------------------------

namespace {

// The records in `stateFolder` that runs over `target` (a file, or a folder) left, with what
// each is: by their names in the state folder.
std::vector<std::pair<std::string, std::string>> RecordsOf(const platform::Folder& stateFolder,
                                                           const std::string& target) {
    // For a file target the folder is the file's folder and `only` is its name; for a folder
    // target `only` stays empty and every file counts.
    std::vector<std::pair<std::string, std::string>> found;
    std::string folderPath = target;
    std::string only;  // the one file of the folder, for a file
    if (!platform::DirectoryExists(target)) {
        const platform::FileLocation location = platform::LocateFile(target);
        folderPath = location.folder;
        only = location.name;
    }
    const platform::Folder folder(folderPath);
    const std::string recordName = FolderRecordName(folder.Id());
    std::unique_ptr<FolderRecord> record;
    // An EarlierFolderRecord error leaves `record` null but still lists the record by name, so
    // forgetting the run removes it.
    try {
        record = FolderRecord::Open(stateFolder, folder.Id(), false);
    } catch (const EarlierFolderRecord&) {
        // Not read, but named, so that forgetting the run removes it.
        found.emplace_back(recordName, "the record of a run over the folder \"" + folder.Path() +
                                           "\" that an earlier version of Velmora wrote");
    }
    if (record != nullptr) {
        // For a file target the folder's record is listed only when it holds that file.
        const bool concerned = only.empty() || record->Holds(only);
        if (concerned) {
            found.emplace_back(recordName, "the record of the run over the folder \"" +
                                               record->FolderPath() + "\" (it began " +
                                               When(record->Started()) + ")");
        }
    }
    const auto journals = InPlaceJournals(stateFolder);
    // A group's journal that holds no file yet (it was being made) is the folder's.
    const std::string group = GroupJournalName(folder);
    // The group journal is listed only for a folder target and only when InPlaceJournals did not
    // give it, so it is never listed twice.
    if (platform::FileId id;
        only.empty() && stateFolder.Identify(group, id) &&
        std::none_of(journals.begin(), journals.end(),
                     [&](const auto& journal) { return journal.first == group; })) {
        found.emplace_back(
            group, "the journal of files of the folder \"" + folder.Path() + "\" coded in place");
    }
    for (const platform::FolderEntry& entry : folder.List()) {
        if (!only.empty() && entry.name != only) {
            continue;
        }
        const JournalKey key = KeyOf(folder, entry.name, entry.id);
        // Each entry is checked against every journal, and each match is listed; a journal key
        // matches by identity or by path digest.
        for (const auto& [name, journal] : journals) {
            if (journal.Matches(key)) {
                found.emplace_back(name, "the journal of \"" + JoinPath(folder.Path(), entry.name) +
                                             "\", coded in place");
            }
        }
    }
    return found;
}

}  // namespace

namespace {

// The folder of the target `target`, for its mark.
std::string TargetFolder(const std::string& target) {
    // A target that is not a directory is a file, and its folder is where the mark would be.
    return platform::DirectoryExists(target) ? target : platform::LocateFile(target).folder;
}

bool Marked(const platform::Folder& folder) {
    platform::FileId id;
    return folder.Identify(kRunMarkName, id);
}

}  // namespace

// Only describes what is left, records first and then the mark; nothing is removed.
std::vector<std::string> Engine::LeftByRunsCutShort() const {
    const std::string& target = request_.Target();
    std::vector<std::string> lines;
    if (const auto state = FindStateFolder()) {
        for (const auto& [name, what] : RecordsOf(*state, target)) {
            lines.push_back(what);
        }
    }
    const platform::Folder folder(TargetFolder(target));
    if (Marked(folder)) {
        lines.push_back("the mark of a run over the folder \"" + folder.Path() + "\" (" +
                        JoinPath(folder.Path(), kRunMarkName) + ")");
    }
    return lines;
}

void Engine::TidyFinishedRuns() {
    const bool isFolder = request_.fileName.empty();
    const std::string& target = request_.Target();
    const platform::Folder folder(TargetFolder(target));
    // Without the run lock nothing is tidied, not even the temporary copies.
    if (!folder.LockForRun(true)) {
        return;
    }
    if (isFolder) {
        RemoveLeftCopiesOfAll(folder);
    } else {
        RemoveLeftCopies(folder, {platform::LocateFile(target).name});
    }
    const auto state = FindStateFolder();
    // A refused mark means the folder's run is not this user's to settle, or its record is gone:
    // records and journals stay.
    if (state == nullptr || !MarkRefusal(folder).empty()) {
        return;
    }
    if (const auto record = FolderRecord::Open(*state, folder.Id())) {
        record->KeepMarkIn(folder);
        // Whole journals are settled first, so ReadEntryStates sees their files by the updated
        // record, and a fully finished run lets the record go.
        SettleWholeJournals(*state, folder, *record);
        const EntryStates states = ReadEntryStates(folder, *record, state.get());
        if (states.Settled()) {
            record->Remove();
        }
    }
    const auto journals = InPlaceJournals(*state);
    if (journals.empty()) {
        return;
    }
    std::vector<std::string> names;
    // A folder target checks every listed name; a file target checks only its own.
    if (isFolder) {
        for (const platform::FolderEntry& entry : folder.List()) {
            names.push_back(entry.name);
        }
    } else {
        names.push_back(platform::LocateFile(target).name);
    }
    for (const std::string& name : names) {
        platform::FileId id;
        if (!folder.Identify(name, id) || !HasJournal(journals, KeyOf(folder, name, id))) {
            continue;
        }
        try {
            platform::SourceFile source(folder, name, JoinPath(folder.Path(), name),
                                        platform::SourceFile::Use::Data);
            const auto finding = InPlaceCoding::Examine(*state, folder, source);
            // An empty journal is dropped and a whole one is finished, which removes it. A journal
            // cut short partway is kept for a run to ask about.
            if (!finding) {
                InPlaceCoding::DropUnwrittenJournal(*state, folder, source);
            } else if (finding->Whole()) {
                InPlaceCoding::Resume(*state, folder, source)->Finish();
            }
        } catch (const StreamError&) {
            // A file that is not a regular file, or cannot be read: its journal stays.
        }
    }
}

// Returns how many things were removed: the mark, if there was one, plus each record and journal
// that RecordsOf names.
std::size_t Engine::ForgetRunsCutShort() {
    const std::string& target = request_.Target();
    const platform::Folder folder(TargetFolder(target));
    // Not while a run is at work there.
    if (!folder.LockForRun(true)) {
        throw Refusal(messages::kAnotherRun, Notice::Other);
    }
    std::size_t forgotten = 0;
    if (Marked(folder)) {
        RemoveRunMark(folder);
        ++forgotten;
    }
    if (const auto state = FindStateFolder()) {
        const auto records = RecordsOf(*state, target);
        for (const auto& [name, what] : records) {
            state->Remove(name);
        }
        // A flush is needed only when something was removed; an unconfirmed flush raises an error
        // after the removals.
        if (!records.empty() && !state->Flush()) {
            throw CreateError(state->Path(),
                              "The disk did not confirm that the records were removed");
        }
        forgotten += records.size();
    }
    return forgotten;
}

Resolution Engine::AskAboutInterruptedRun(const std::string& text, const KeyCheck& check,
                                          const MethodKey& key) {
    // An answer already in the request is used as it stands; only without one is the observer
    // asked.
    const Resolution resolution =
        request_.resolution ? *request_.resolution
                            : observer_.Ask({RunQuestion::Kind::InterruptedRun, text, {}});
    if (resolution == Resolution::Leave) {
        throw Refusal(messages::kInterruptedLeft, Notice::InterruptedRun);
    }
    // The key is checked only after the user chose to finish or undo, against the check the run
    // recorded.
    if (!KeyMatches(check, key.Identity())) {
        throw Refusal(messages::kKeyDiffers, Notice::KeyDiffers);
    }
    return resolution;
}

// Splitting the group journal first lets the loop below find each in-place file by its own
// journal.
void SettleWholeJournals(const platform::Folder& stateFolder, const platform::Folder& folder,
                         FolderRecord& record) {
    // From here on each file coded in a group has a journal of its own.
    SplitGroupJournal(stateFolder, folder);
    const auto journals = InPlaceJournals(stateFolder);
    for (std::size_t i = 0; i < record.Count(); ++i) {
        const FolderRunEntry entry = record.Entry(i);
        platform::FileId id;
        if (!entry.inPlace || !folder.Identify(entry.name, id) ||
            !HasJournal(journals, KeyOf(folder, entry.name, id))) {
            continue;
        }
        try {
            platform::SourceFile source(folder, entry.name, JoinPath(folder.Path(), entry.name),
                                        platform::SourceFile::Use::Data);
            const auto finding = InPlaceCoding::Examine(stateFolder, folder, source);
            // An empty journal is dropped, and the file keeps the state its record gives.
            if (!finding) {
                // Made as the run was cut short, before it held anything: nothing to settle.
                InPlaceCoding::DropUnwrittenJournal(stateFolder, folder, source);
                continue;
            }
            if (!finding->Whole()) {
                continue;
            }
            const auto coding = InPlaceCoding::Resume(stateFolder, folder, source);
            // Finish first makes the journal say the file is whole and only then runs this
            // callback before removing the journal. The record is updated and saved in between, so
            // after a crash there the next run finds a whole journal and finishes it again.
            coding->Finish([&] {
                FolderRunEntry& settled = record.Change(i);
                settled.codedInPlace = coding->State().EndsCoded();
                (settled.codedInPlace ? settled.codedStamp : settled.plainStamp) = source.Stamp();
                record.Save();
            });
        } catch (const StreamError&) {
            // Left as it is: the run finds the file changed.
        }
    }
}

// Returns true when a cut-short run on this file was finished or undone, with `coded` telling
// which; false when there was none, or only a whole journal that is now removed. Files that no
// longer fit their journal throw.
bool Engine::HandleInterruptedFile(const platform::Folder& folder, platform::SourceFile& source,
                                   MethodKey& key, bool& coded) {
    const auto state = FindStateFolder();
    if (state == nullptr) {
        return false;
    }
    const auto finding = InPlaceCoding::Examine(*state, folder, source);
    if (!finding) {
        return false;
    }
    // A stranger's journal is renamed aside, so the file is left untouched and the next run does
    // not meet that journal again.
    if (finding->fit == JournalFinding::Fit::Stranger) {
        // Its block in flight holds what that run neither found nor would have written: another
        // file now has the name. Not a byte of it is written, and the journal goes out of the way.
        const std::string aside = InPlaceCoding::SetAside(*state, finding->name);
        throw OpenError(source.Path(),
                        "It is not the file that a run cut short was coding in place, so it is "
                        "left as it is; that run's journal was set aside as \"" +
                            JoinPath(state->Path(), aside) + "\"");
    }
    if (finding->fit == JournalFinding::Fit::Changed) {
        throw OpenError(source.Path(),
                        "The file changed since a run that was coding it in place was cut "
                        "short; it is left as it is (forgetting that run, velmora-cli --forget, "
                        "lets it be coded again)");
    }
    // Finish removes the leftover journal, and the caller then codes the file as usual.
    if (finding->Whole()) {
        // That run got to the end (or back to the start): only its journal was left.
        InPlaceCoding::Resume(*state, folder, source)->Finish();
        return false;
    }
    const Resolution resolution =
        AskAboutInterruptedRun(DescribeInPlace(*finding), finding->state.key, key);
    // Resume is called only after the key check has passed, and it puts back any block in flight
    // before ResumeInPlace goes on.
    const std::unique_ptr<InPlaceCoding> coding = InPlaceCoding::Resume(*state, folder, source);
    coded = ResumeInPlace(*coding, key, resolution);
    if (coded) {
        // The size recorded in the journal is reported as the size coded.
        FileCoded(source.Path(), finding->state.size);
    }
    return true;
}

// With `onlyWith` set, the run is over that single file: the folder's record is taken up only when
// it holds the file, and then the whole folder is locked and run. The order below matters: copies
// go, whole journals settle, and only then are states read.
bool Engine::HandleInterruptedFolder(const platform::Folder& folder, MethodKey& key, int& count,
                                     const std::string* onlyWith) {
    const auto state = FindStateFolder();
    if (state == nullptr) {
        return false;
    }
    std::unique_ptr<FolderRecord> record = FolderRecord::Open(*state, folder.Id());
    if (record != nullptr && onlyWith != nullptr && !record->Holds(*onlyWith)) {
        return false;
    }
    // A run over one file that finishes a folder's run works on the whole folder.
    if (record != nullptr && onlyWith != nullptr && !folder.LockForRun(true)) {
        throw Refusal(messages::kAnotherRun, Notice::Other);
    }
    if (record != nullptr) {
        record->KeepMarkIn(folder);
        RemoveLeftCopies(folder, record->Count(),
                         [&](std::size_t i) { return std::string(record->Name(i)); });
        SettleWholeJournals(*state, folder, *record);
        const EntryStates states = ReadEntryStates(folder, *record, state.get());
        if (states.Settled()) {
            record->Remove();
        } else {
            const Resolution resolution =
                AskAboutInterruptedRun(DescribeFolderRun(*record, states), record->Key(), key);

            // The user's answer picks the direction: Finish codes the remaining files, and any
            // other answer undoes the run.
            count = RunFolder(folder, key, *record, states, resolution == Resolution::Finish);
            if (states.changed > 0) {
                // The others are finished or undone; these are named, and the run does not
                // count as done.
                failed_ = true;
                ShowError(StreamError(DescribeChanged(*record, states)));
            }
            return true;
        }
    }
    // A file of the folder that a run of its own was coding in place.
    const auto journals = onlyWith == nullptr ? InPlaceJournals(*state)
                                              : std::vector<std::pair<std::string, JournalKey>>();
    if (journals.empty()) {
        return false;
    }
    // Only the first journalled file whose run is actually taken up is handled, and count is then
    // 1 or 0; a file whose journal was merely whole lets the scan go on.
    for (const platform::FolderEntry& entry : folder.List()) {
        if (entry.kind != platform::FolderEntry::Kind::File ||
            !HasJournal(journals, KeyOf(folder, entry.name, entry.id))) {
            continue;
        }
        const std::string path = JoinPath(folder.Path(), entry.name);
        observer_.FileBegins(path, entry.facts.size);
        // Errors opening this file are not caught here and pass to the caller.
        platform::SourceFile source(folder, entry.name, path, platform::SourceFile::Use::Data);
        bool coded = false;
        if (HandleInterruptedFile(folder, source, key, coded)) {
            count = coded ? 1 : 0;
            return true;
        }
    }
    return false;
}

}  // namespace velmora
