#include "InterruptedRun.h"

#include <algorithm>
#include <ctime>
#include <set>

#include "Engine.h"
#include "Messages.h"
#include "MethodKey.h"
#include "Paths.h"
#include "Refusal.h"
#include "StateFolder.h"
#include "StreamError.h"
#include "TemporaryName.h"

namespace velmora {
namespace {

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

// The folder's files that have a journal of their own: a run was coding them in place.
bool HasJournal(const std::vector<std::pair<std::string, JournalKey>>& journals,
                const JournalKey& key) {
    return std::any_of(journals.begin(), journals.end(),
                       [&](const auto& journal) { return journal.second.Matches(key); });
}

// Where the file `name` of `folder`, which has a journal, stands.
EntryState JournalledState(const platform::Folder& folder, const std::string& name,
                           const platform::Folder& stateFolder) {
    try {
        const platform::SourceFile file(folder, name, JoinPath(folder.Path(), name),
                                        platform::SourceFile::Use::Key);
        const auto finding = InPlaceCoding::Examine(stateFolder, folder, file);
        if (!finding) {
            return EntryState::Changed;
        }
        if (finding->fit != JournalFinding::Fit::Ours) {
            return EntryState::Changed;
        }
        if (!finding->Whole()) {
            return EntryState::PartlyCoded;
        }
        return finding->state.EndsCoded() ? EntryState::Coded : EntryState::Plain;
    } catch (const std::exception&) {
        return EntryState::Changed;
    }
}

}  // namespace

EntryStates ReadEntryStates(const platform::Folder& folder, const FolderRecord& record,
                            const platform::Folder* stateFolder) {
    std::vector<std::pair<std::string, JournalKey>> journals;
    if (stateFolder != nullptr) {
        journals = InPlaceJournals(*stateFolder);
    }
    EntryStates result;
    for (const FolderRunEntry& entry : record.Entries()) {
        platform::FileId id;
        EntryState state = EntryState::Changed;
        if (folder.Identify(entry.name, id)) {
            if (entry.inPlace) {
                // Coded in the file itself: its name says which file, since some file systems
                // number a file anew when they are mounted again. A journal says how far it got
                // whichever way it was coding.
                state = entry.codedInPlace ? EntryState::Coded : EntryState::Plain;
                if (HasJournal(journals, KeyOf(folder, entry.name, id))) {
                    state = JournalledState(folder, entry.name, *stateFolder);
                }
            } else if (entry.coded != 0 && id.inode == entry.coded) {
                state = EntryState::Coded;
            } else if (id.inode == entry.plain) {
                state = EntryState::Plain;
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
            case EntryState::Changed:
                ++result.changed;
                break;
        }
        result.states.push_back(state);
    }
    return result;
}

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
        text +=
            "\r\n" + Files(states.changed) + " changed or went away since, and will be left alone.";
    }
    return text;
}

std::string DescribeInterrupted(const platform::Folder& folder, const platform::SourceFile* file) {
    const auto state = FindStateFolder();
    if (state == nullptr) {
        return {};
    }
    if (const auto record = FolderRecord::Open(*state, folder.Id())) {
        const bool concerned =
            file == nullptr ||
            std::any_of(record->Entries().begin(), record->Entries().end(),
                        [&](const FolderRunEntry& entry) { return entry.name == file->Name(); });
        const EntryStates states = ReadEntryStates(folder, *record, state.get());
        if (concerned && (states.partly > 0 || (states.coded > 0 && states.plain > 0))) {
            return DescribeFolderRun(*record, states);
        }
    }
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
    if (const auto journals = InPlaceJournals(*state); !journals.empty()) {
        for (const platform::FolderEntry& entry : folder.List()) {
            if (entry.kind != platform::FolderEntry::Kind::File ||
                !HasJournal(journals, KeyOf(folder, entry.name, entry.id))) {
                continue;
            }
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

void RemoveLeftCopies(const platform::Folder& folder, const std::vector<std::string>& names) {
    std::set<std::string> left;
    for (const platform::FolderEntry& entry : folder.List()) {
        if (entry.kind == platform::FolderEntry::Kind::File && IsTemporaryName(entry.name)) {
            left.insert(entry.name);
        }
    }
    bool removed = false;
    for (const std::string& name : names) {
        if (const std::string copy = TemporaryNameFor(name); left.count(copy) != 0) {
            folder.Remove(copy);
            removed = true;
        }
    }
    if (removed) {
        folder.Flush();
    }
}

// ---- The engine's side ------------------------------------------------------------------------

Resolution Engine::AskAboutInterruptedRun(const std::string& text, const KeyCheck& check,
                                          const MethodKey& key) {
    const Resolution resolution = front_.AskInterruptedRun(text);
    if (resolution == Resolution::Leave) {
        throw Refusal(messages::kInterruptedLeft, Notice::InterruptedRun);
    }
    if (!KeyMatches(check, key.Identity())) {
        throw Refusal(messages::kKeyDiffers, Notice::KeyDiffers);
    }
    return resolution;
}

void SettleWholeJournals(const platform::Folder& stateFolder, const platform::Folder& folder,
                         FolderRecord& record) {
    const auto journals = InPlaceJournals(stateFolder);
    for (FolderRunEntry& entry : record.Entries()) {
        platform::FileId id;
        if (!entry.inPlace || !folder.Identify(entry.name, id) ||
            !HasJournal(journals, KeyOf(folder, entry.name, id))) {
            continue;
        }
        try {
            platform::SourceFile source(folder, entry.name, JoinPath(folder.Path(), entry.name),
                                        platform::SourceFile::Use::Data);
            const auto finding = InPlaceCoding::Examine(stateFolder, folder, source);
            if (!finding || !finding->Whole()) {
                continue;
            }
            const auto coding = InPlaceCoding::Resume(stateFolder, folder, source);
            coding->Finish([&] {
                entry.codedInPlace = coding->State().EndsCoded();
                record.Save();
            });
        } catch (const StreamError&) {
            // Left as it is: the run finds the file changed.
        }
    }
}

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
                        "short; it is left as it is");
    }
    if (finding->Whole()) {
        // That run got to the end (or back to the start): only its journal was left.
        InPlaceCoding::Resume(*state, folder, source)->Finish();
        return false;
    }
    const Resolution resolution =
        AskAboutInterruptedRun(DescribeInPlace(*finding), finding->state.key, key);
    const std::unique_ptr<InPlaceCoding> coding = InPlaceCoding::Resume(*state, folder, source);
    coded = ResumeInPlace(*coding, key, resolution);
    if (coded) {
        FileCoded(source.Path(), finding->state.size);
    }
    return true;
}

bool Engine::HandleInterruptedFolder(const platform::Folder& folder, MethodKey& key, int& count,
                                     const std::string* onlyWith) {
    const auto state = FindStateFolder();
    if (state == nullptr) {
        return false;
    }
    std::unique_ptr<FolderRecord> record = FolderRecord::Open(*state, folder.Id());
    if (record != nullptr && onlyWith != nullptr &&
        std::none_of(record->Entries().begin(), record->Entries().end(),
                     [&](const FolderRunEntry& entry) { return entry.name == *onlyWith; })) {
        return false;
    }
    if (record != nullptr) {
        std::vector<std::string> names;
        for (const FolderRunEntry& entry : record->Entries()) {
            names.push_back(entry.name);
        }
        RemoveLeftCopies(folder, names);
        SettleWholeJournals(*state, folder, *record);
        const EntryStates states = ReadEntryStates(folder, *record, state.get());
        if (states.partly == 0 && (states.coded == 0 || states.plain == 0)) {
            record->Remove();  // nothing was left half done
        } else {
            const Resolution resolution =
                AskAboutInterruptedRun(DescribeFolderRun(*record, states), record->Key(), key);
            count = RunFolder(folder, folder.List(), key, *record, states,
                              resolution == Resolution::Finish);
            return true;
        }
    }
    // A file of the folder that a run of its own was coding in place.
    const auto journals = onlyWith == nullptr ? InPlaceJournals(*state)
                                              : std::vector<std::pair<std::string, JournalKey>>();
    if (journals.empty()) {
        return false;
    }
    for (const platform::FolderEntry& entry : folder.List()) {
        if (entry.kind != platform::FolderEntry::Kind::File ||
            !HasJournal(journals, KeyOf(folder, entry.name, entry.id))) {
            continue;
        }
        const std::string path = JoinPath(folder.Path(), entry.name);
        front_.SetCurrentFile(CurrentFileText(path));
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
