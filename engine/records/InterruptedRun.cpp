#include "records/InterruptedRun.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

#include "base/Messages.h"
#include "base/Paths.h"
#include "base/Refusal.h"
#include "base/StreamError.h"
#include "base/TemporaryName.h"
#include "keys/MethodKey.h"
#include "platform/StateStore.h"
#include "records/StateFolder.h"
#include "writing/GroupJournal.h"

namespace velmora {

std::string When(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    char text[64] = {};
    if (const std::tm* local = std::localtime(&time)) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", local);
    }
    return text;
}

std::string Files(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " file" : " files");
}

namespace {

// The folder's files that have a journal of their own: a run was coding them in place.
bool HasJournal(const std::vector<std::pair<std::string, JournalKey>>& journals,
                const JournalKey& key) {
    return std::any_of(journals.begin(), journals.end(),
                       [&](const auto& journal) { return journal.second.Matches(key); });
}

bool SameCheck(const KeyCheck& a, const KeyCheck& b) {
    return a.salt == b.salt && a.iterations == b.iterations && a.hash == b.hash;
}

void AddCheck(std::vector<KeyCheck>& checks, const KeyCheck& check) {
    // A record written before its run's key check was made holds none: its journals do.
    if (!NoKeyCheck(check) &&
        std::none_of(checks.begin(), checks.end(),
                     [&](const KeyCheck& known) { return SameCheck(known, check); })) {
        checks.push_back(check);
    }
}

// Where a file stands that a journal says is `state` (whole, as the journal's run counts it).
EntryState WholeState(const InPlaceState& state) {
    return state.EndsCoded() ? EntryState::Coded : EntryState::Plain;
}

// Where the file a journal holds stands, as `finding` says.
EntryState StateOf(const JournalFinding& finding) {
    switch (finding.fit) {
        case JournalFinding::Fit::Changed:
        case JournalFinding::Fit::Stranger:
            return EntryState::Changed;
        case JournalFinding::Fit::Damaged:
            return EntryState::Damaged;
        case JournalFinding::Fit::Ours:
            break;
    }
    return finding.Whole() ? WholeState(finding.state) : EntryState::PartlyCoded;
}

// Where the file `name` of `folder`, which has a journal, stands; `before` where the journal
// holds nothing yet. With the key its content is judged, else its size and times.
EntryState JournalledState(const platform::Folder& folder, const std::string& name,
                           const platform::Folder& stateFolder, EntryState before,
                           const RecoveryKey* key, JournalFindings* findings,
                           std::vector<KeyCheck>& checks) {
    try {
        const platform::SourceFile file(folder, name, JoinPath(folder.Path(), name),
                                        platform::SourceFile::Use::Key);
        std::optional<JournalFinding> finding = InPlaceCoding::Look(stateFolder, folder, file);
        if (finding && key != nullptr) {
            // Judged once a recovery: the file is read no more than once.
            const auto cached =
                findings != nullptr ? findings->find(finding->name) : JournalFindings::iterator();
            if (findings != nullptr && cached != findings->end()) {
                finding = cached->second;
            } else {
                finding = InPlaceCoding::Examine(stateFolder, folder, file, *key);
                if (finding && findings != nullptr && !IsGroupJournalName(finding->name)) {
                    findings->emplace(finding->name, *finding);
                }
            }
        }
        if (!finding) {
            // A journal cut short as it was made: nothing was written into the file yet.
            return before;
        }
        AddCheck(checks, finding->state.key);
        if (key == nullptr && finding->fit == JournalFinding::Fit::Ours) {
            // Without the key a window in flight may have been written or not.
            return finding->state.windowLength > 0 ? EntryState::InFlight
                   : finding->state.Whole()        ? WholeState(finding->state)
                                                   : EntryState::PartlyCoded;
        }
        return StateOf(*finding);
    } catch (const KeyNotTheRuns&) {
        throw;
    } catch (const std::exception&) {
        return EntryState::Changed;
    }
}

// The file of `entry` has the size and times `left` says (those it does not know aside).
bool LeftAsItWas(const platform::Folder& folder, const FolderRunEntry& entry,
                 const platform::FileStamp& left) {
    if (left == platform::FileStamp{}) {
        return true;
    }
    try {
        const platform::SourceFile file(folder, entry.name, JoinPath(folder.Path(), entry.name),
                                        platform::SourceFile::Use::Key);
        platform::FileStamp now = file.Stamp();
        if (left.changed == 0) {
            now.changed = 0;
        }
        return now == left;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

EntryStates ReadEntryStates(const platform::Folder& folder, const FolderRecord& record,
                            const platform::Folder* stateFolder, const RecoveryKey* key,
                            JournalFindings* findings) {
    std::vector<std::pair<std::string, JournalKey>> journals;
    if (stateFolder != nullptr) {
        journals = InPlaceJournals(*stateFolder);
    }
    const std::string folderPath = journals.empty() ? std::string() : folder.RealPath();
    EntryStates result;
    AddCheck(result.keys, record.Key());
    for (std::size_t i = 0; i < record.Count(); ++i) {
        const FolderRunEntry entry = record.Entry(i);
        platform::FileId id;
        EntryState state = EntryState::Changed;
        bool journalled = false;
        if (entry.forgotten) {
            state = EntryState::Forgotten;
        } else if (entry.changedSince) {
            // A recovery found it changed since: it stays so, whatever its journal says.
        } else if (folder.Identify(entry.name, id)) {
            if (entry.inPlace) {
                // Coded in the file itself: its name says which file, since some file systems
                // number a file anew when they are mounted again.
                state = entry.codedInPlace ? EntryState::Coded : EntryState::Plain;
            } else if (entry.coded != 0 && id.inode == entry.coded) {
                state = EntryState::Coded;
            } else if (id.inode == entry.plain) {
                state = EntryState::Plain;
            }
            // A journal says how far a file coded in place got, whichever way it was coding, and
            // checks the file against its own record of it; a group's journal holds its files
            // before the record says they are coded in place.
            if (!journals.empty() && HasJournal(journals, KeyOf(folderPath, entry.name, id))) {
                journalled = true;
                state = JournalledState(folder, entry.name, *stateFolder, state, key, findings,
                                        result.keys);
            }
            // A file the run left coded or plain (or never reached), changed since: the run's key
            // would scramble what was written into it.
            if (!journalled && (state == EntryState::Coded || state == EntryState::Plain) &&
                !LeftAsItWas(folder, entry,
                             state == EntryState::Coded ? entry.codedStamp : entry.plainStamp)) {
                state = EntryState::Changed;
            }
        }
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
            case EntryState::InFlight:
                ++result.inFlight;
                break;
            case EntryState::Changed:
                ++result.changed;
                break;
            case EntryState::Damaged:
                ++result.damaged;
                break;
            case EntryState::Forgotten:
                ++result.forgotten;
                break;
        }
        result.states.push_back(state);
    }
    return result;
}

std::string DescribeInPlace(const JournalFinding& finding) {
    const InPlaceState& state = finding.state;
    const std::string head = "A run that was coding \"" + state.path +
                             "\" in place was cut short (it began " + When(state.started) + ")";
    if (state.windowLength == 0 && state.codedUpTo == state.size && !finding.torn) {
        return head + " as it was tidying up: it had coded all " + std::to_string(state.size) +
               " bytes of the file.";
    }
    std::string text = head + ":\r\nthe file is coded up to byte " +
                       std::to_string(state.codedUpTo) + " of " + std::to_string(state.size);
    if (finding.torn) {
        text += ", but for a block it was writing, which is put back first";
    } else if (state.windowLength > 0) {
        text += ", and it was writing bytes " + std::to_string(state.windowOffset) + " to " +
                std::to_string(state.windowOffset + state.windowLength - 1) +
                " (the key tells how far it got)";
    }
    return text + ".";
}

std::string DescribeFolderRun(const FolderRecord& record, const EntryStates& states) {
    const std::string head = "A run over the folder \"" + record.FolderPath() +
                             "\" was cut short (it began " + When(record.Started()) + ")";
    if (states.coded == states.Files() && states.coded > 0) {
        return head + " as it was tidying up: it had coded all " + std::to_string(states.coded) +
               " of its files.";
    }
    std::string text = head + ":\r\n" + Files(states.coded) + " of " +
                       std::to_string(states.Files()) + " coded, " +
                       Files(states.plain + states.partly + states.inFlight + states.damaged) +
                       " left";
    std::vector<std::string> parts;
    if (states.partly + states.damaged > 0) {
        parts.push_back(Files(states.partly + states.damaged) + " coded in part");
    }
    if (states.inFlight > 0) {
        parts.push_back(Files(states.inFlight) +
                        " being written when it was cut short, in whole, in part or not at all");
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        text += (i == 0 ? " (" : "; ") + parts[i];
    }
    text += parts.empty() ? "." : ").";
    if (states.changed > 0) {
        text += "\r\n" + DescribeChanged(record, states);
    }
    return text;
}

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
    return (named == 1
                ? "1 file changed since, or went away, and is left as it is: "
                : Files(named) + " changed since, or went away, and are left as they are: ") +
           names + ".";
}

std::string DescribeChangedSince(const platform::Folder& folder, const platform::SourceFile& file) {
    const auto state = FindStateFolder();
    if (state == nullptr) {
        return {};
    }
    const auto finding = InPlaceCoding::Look(*state, folder, file);
    if (!finding || finding->fit != JournalFinding::Fit::Changed) {
        return {};
    }
    return "A run that was coding \"" + file.Path() + "\" in place was cut short (it began " +
           When(finding->state.started) +
           "), and the file changed since: it is left as it is, and no run can finish or undo "
           "that one.\r\nNothing was touched. Forgetting that run (velmora-cli --forget) leaves "
           "the file as it is and lets it be coded again.";
}

namespace {

// What `say` says first of a file of `folder` that has a journal (each opened to be read);
// empty when it says nothing of any.
std::string FirstOfJournalled(const platform::Folder& folder, const platform::Folder& stateFolder,
                              const std::function<std::string(const platform::SourceFile&)>& say) {
    const auto journals = InPlaceJournals(stateFolder);
    if (journals.empty()) {
        return {};
    }
    const std::string folderPath = folder.RealPath();
    for (const platform::FolderEntry& entry : folder.List()) {
        if (entry.kind != platform::FolderEntry::Kind::File ||
            !HasJournal(journals, KeyOf(folderPath, entry.name, entry.id))) {
            continue;
        }
        try {
            const platform::SourceFile source(folder, entry.name,
                                              JoinPath(folder.Path(), entry.name),
                                              platform::SourceFile::Use::Key);
            if (std::string text = say(source); !text.empty()) {
                return text;
            }
        } catch (const StreamError&) {
            // The run meets the same error and says so.
        }
    }
    return {};
}

// The folder a file's journal belongs to the run of, where that is not `folder`'s (nor a run
// over the file alone); none otherwise.
std::optional<platform::FileId> ForeignFolder(const platform::Folder& folder,
                                              const JournalFinding& finding) {
    platform::FileId group;
    if (ParseGroupJournalName(finding.name, group) && group != folder.Id()) {
        return group;
    }
    const platform::FileId& run = finding.state.folderRun;
    if (run != platform::FileId{} && run != folder.Id()) {
        return run;
    }
    return std::nullopt;
}

std::string ForeignText(const platform::SourceFile& file, const JournalFinding& finding) {
    const std::string other = finding.state.path;
    std::string folderPath = other.substr(0, other.size() - ExtractFileName(other).size());
    while (folderPath.size() > 1 && folderPath.back() == kPathSeparator) {
        folderPath.pop_back();
    }
    return "\"" + file.Path() + "\" is also named \"" + other +
           "\", which a run over the folder \"" + folderPath +
           "\" was coding in place when it was cut short: that run finishes or undoes it "
           "(velmora-cli --resume or --undo over \"" +
           folderPath + "\").\r\nNothing was touched.";
}

}  // namespace

std::string ForeignRunRefusal(const platform::Folder& folder, const platform::SourceFile* file) {
    const auto state = FindStateFolder();
    if (state == nullptr) {
        return {};
    }
    const auto refusal = [&](const platform::SourceFile& source) {
        const auto finding = InPlaceCoding::Look(*state, folder, source);
        return finding && ForeignFolder(folder, *finding) ? ForeignText(source, *finding)
                                                          : std::string();
    };
    return file != nullptr ? refusal(*file) : FirstOfJournalled(folder, *state, refusal);
}

std::string DescribeInterrupted(const platform::Folder& folder, const platform::SourceFile* file) {
    const auto state = FindStateFolder();
    if (state == nullptr) {
        return {};
    }
    if (const auto record = FolderRecord::Open(*state, folder.Id(), false)) {
        const bool concerned = file == nullptr || record->Holds(file->Name());
        const EntryStates states = ReadEntryStates(folder, *record, state.get());
        if (concerned && !states.Settled()) {
            return DescribeFolderRun(*record, states);
        }
    }
    const auto describe = [&](const platform::SourceFile& source) {
        const auto finding = InPlaceCoding::Look(*state, folder, source);
        // A file that is not as its journal left it is named by the run, which leaves it alone.
        return finding && finding->fit == JournalFinding::Fit::Ours && !finding->AsFound()
                   ? DescribeInPlace(*finding)
                   : std::string();
    };
    return file != nullptr ? describe(*file) : FirstOfJournalled(folder, *state, describe);
}

namespace {

// The copies that runs cut short left named in `folder`.
std::set<std::string> LeftCopies(const platform::Folder& folder) {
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
    std::set<std::string> left = LeftCopies(folder);
    RemoveCopiesOf(folder, left, count, nameAt);
}

void RemoveLeftCopies(const platform::Folder& folder, std::set<std::string> left, std::size_t count,
                      const std::function<std::string(std::size_t)>& nameAt) {
    RemoveCopiesOf(folder, left, count, nameAt);
}

void RemoveLeftCopies(const platform::Folder& folder, const std::vector<std::string>& names) {
    RemoveLeftCopies(folder, names.size(), [&](std::size_t i) { return names[i]; });
}

void RemoveLeftCopiesOfAll(const platform::Folder& folder) {
    std::set<std::string> left = LeftCopies(folder);
    if (left.empty()) {
        return;  // as almost always: the names need not be read again
    }
    // The names first, then the removals: the folder does not change while it is read.
    std::vector<std::string> names;
    folder.ForEach(
        [&](const platform::FolderEntry& entry) {
            if (!IsTemporaryName(entry.name) && left.count(TemporaryNameFor(entry.name)) != 0) {
                names.push_back(entry.name);
            }
        },
        platform::Folder::Listing::Names);
    RemoveCopiesOf(folder, left, names.size(), [&](std::size_t i) { return names[i]; });
}

std::string MarkRefusal(const platform::Folder& folder) {
    // Almost every folder has none: the folder is read for the mark's owner only when it has.
    if (platform::FileId id; !folder.Identify(kRunMarkName, id)) {
        return {};
    }
    bool marked = false;
    std::uint32_t owner = 0;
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
    if (owner != platform::CurrentUser()) {
        const std::string name = platform::UserName(owner);
        return "A run by the user " + name + " over " + folderText +
               " is at work or was cut short: its files may be a mix of coded and not coded, and "
               "only " +
               name + " can finish or undo it, with the same key.\r\nNothing was touched.";
    }
    const auto state = FindStateFolder();
    if (state != nullptr && FolderRecord::Open(*state, folder.Id(), false) != nullptr) {
        return {};
    }
    return "A run over " + folderText +
           " was cut short, and its record is gone: its files may be a mix of coded and not "
           "coded, and no run can tell which.\r\nNothing was touched. Forgetting that run "
           "(velmora-cli --forget) leaves every file as it is and lets the folder be coded again.";
}

// Removes what a recorded run that touched no file left: copies named beside its files, journals
// that hold nothing (cut short as they were made, or at their start with nothing in flight),
// then the record and the mark.
void TidyUntouchedRun(const platform::Folder& stateFolder, const platform::Folder& folder,
                      FolderRecord& record) {
    RemoveLeftCopies(folder, record.Count(),
                     [&](std::size_t i) { return std::string(record.Name(i)); });
    // A group journal whose making was cut short holds no file; one that holds any is not
    // settled, and never comes here.
    DropUnwrittenGroupJournal(stateFolder, folder);
    const auto journals = InPlaceJournals(stateFolder);
    if (!journals.empty()) {
        const std::string folderPath = folder.RealPath();
        for (std::size_t i = 0; i < record.Count(); ++i) {
            const std::string name(record.Name(i));
            platform::FileId id;
            if (!folder.Identify(name, id) ||
                std::none_of(journals.begin(), journals.end(), [&](const auto& journal) {
                    return journal.second.Matches(KeyOf(folderPath, name, id));
                })) {
                continue;
            }
            try {
                const platform::SourceFile source(folder, name, JoinPath(folder.Path(), name),
                                                  platform::SourceFile::Use::Key);
                const auto finding = InPlaceCoding::Look(stateFolder, folder, source);
                if (!finding) {
                    InPlaceCoding::DropUnwrittenJournal(stateFolder, folder, source);
                } else if (finding->AsFound()) {
                    // The record knows the file as the journal leaves it first, so that a cut
                    // before the record goes leaves it counted plain, and unchanged since.
                    FolderRunEntry& entry = record.Change(i);
                    entry.codedInPlace = false;
                    entry.plainStamp = source.Stamp();
                    record.Save();
                    InPlaceCoding::DropJournal(stateFolder, *finding);
                }
            } catch (const StreamError&) {
                // Left for the next run, which meets the same error.
            }
        }
    }
    record.Remove();
}

RecoveryKey RecoveryKeyOf(MethodKey& key) {
    return {key.Stream(), [&key](const KeyCheck& check) { return key.SecretFor(check); }};
}

}  // namespace velmora
