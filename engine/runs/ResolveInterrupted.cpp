// What a run does when it finds that an earlier one over its target was cut short: it says how
// far that run got and asks (or takes the answer the request carries); nothing is written before
// the answer is to go on and the key is checked against every record and journal that run left.
// Then a folder's groups of small files are resolved each as a group, through their journal,
// with one flush a group; files coded on their own through theirs; the rest file by file, as a
// run codes them.

#include <algorithm>

#include "base/Messages.h"
#include "base/Paths.h"
#include "base/Refusal.h"
#include "base/StreamError.h"
#include "keys/MethodKey.h"
#include "records/InterruptedRun.h"
#include "records/StateFolder.h"
#include "runs/Engine.h"
#include "writing/GroupJournal.h"

namespace velmora {
Resolution Engine::AskAboutInterruptedRun(const std::string& text,
                                          const std::vector<KeyCheck>& checks, MethodKey& key) {
    const Resolution resolution =
        request_.resolution ? *request_.resolution
                            : observer_.Ask({RunQuestion::Kind::InterruptedRun, text, {}});
    if (resolution == Resolution::Leave) {
        throw Refusal(messages::kInterruptedLeft, Notice::InterruptedRun);
    }
    // Every record and journal the run left is checked, so that nothing is written with a key
    // that is not the one they were kept with.
    for (const KeyCheck& check : checks) {
        if (!key.SecretFor(check)) {
            throw Refusal(messages::kKeyDiffers, Notice::KeyDiffers);
        }
    }
    return resolution;
}

bool Engine::HandleInterruptedFile(const platform::Folder& folder, platform::SourceFile& source,
                                   MethodKey& key, bool& coded) {
    const auto state = FindStateFolder();
    if (state == nullptr) {
        return false;
    }
    const auto finding = InPlaceCoding::Look(*state, folder, source);
    if (!finding) {
        InPlaceCoding::DropUnwrittenJournal(*state, folder, source);
        return false;
    }
    if (const std::string refusal = ForeignRunRefusal(folder, &source); !refusal.empty()) {
        throw Refusal(refusal, Notice::Other);
    }
    if (IsGroupJournalName(finding->name)) {
        if (FolderRecord::Open(*state, folder.Id(), false) != nullptr) {
            throw OpenError(source.Path(),
                            "A run over its folder that was cut short was coding it in place, "
                            "with other small files; a run over the folder \"" +
                                folder.Path() + "\" finishes or undoes that");
        }
        // With other small files of its folder, whose record is gone: they are resolved with
        // it, as a group, and the run works on the whole folder.
        if (!folder.LockForRun(true)) {
            throw Refusal(messages::kAnotherRun, Notice::Other);
        }
        int count = 0;
        ResolveGroupWithoutRecord(*state, folder, key, count);
        coded = count > 0;
        return true;
    }
    if (finding->fit == JournalFinding::Fit::Changed) {
        throw OpenError(source.Path(),
                        "The file changed since a run that was coding it in place was cut "
                        "short; it is left as it is (forgetting that run, velmora-cli --forget, "
                        "lets it be coded again)");
    }
    if (finding->AsFound()) {
        // That run wrote nothing into the file: only its journal was left.
        InPlaceCoding::DropJournal(*state, *finding);
        return false;
    }
    const Resolution resolution =
        AskAboutInterruptedRun(DescribeInPlace(*finding), {finding->state.key}, key);
    const RecoveryKey recovery = RecoveryKeyOf(key);
    const auto examined = InPlaceCoding::Examine(*state, folder, source, recovery);
    if (examined && examined->fit == JournalFinding::Fit::Stranger) {
        // Its window in flight holds what that run neither found nor would have written: another
        // file now has the name. Not a byte of it is written, and the journal goes out of the way.
        const std::string aside = InPlaceCoding::SetAside(*state, examined->name);
        throw OpenError(source.Path(),
                        "It is not the file that a run cut short was coding in place, so it is "
                        "left as it is; that run's journal was set aside as \"" +
                            JoinPath(state->Path(), aside) + "\"");
    }
    const std::unique_ptr<InPlaceCoding> coding =
        InPlaceCoding::Resume(*state, folder, source, recovery, examined);
    if (coding == nullptr) {
        throw OpenError(source.Path(), "Its journal has gone");
    }
    coded = ResumeInPlace(*coding, resolution);
    if (coded) {
        FileCoded(source.Path(), coding->State().size);
    }
    return true;
}

int Engine::ResolveFolderRun(const platform::Folder& stateFolder, const platform::Folder& folder,
                             MethodKey& key, FolderRecord& record, bool towardsCoded) {
    const RecoveryKey recovery = RecoveryKeyOf(key);
    record.KeyFrom(KeySourceOf(key));
    RemoveLeftCopies(folder, record.Count(),
                     [&](std::size_t i) { return std::string(record.Name(i)); });
    int count = 0;
    std::vector<std::string> left;  // files of a group left as they are, with why
    // The groups of small files, each through its own journal, as a group.
    const auto outcomes =
        ResolveGroup(stateFolder, folder, recovery, towardsCoded, [&](const auto& resolved) {
            for (const GroupFileOutcome& outcome : resolved) {
                const std::size_t i = record.Find(outcome.name);
                if (i == FolderRecord::npos) {
                    continue;
                }
                FolderRunEntry& entry = record.Change(i);
                if (outcome.result == GroupFileOutcome::Result::Changed) {
                    entry.changedSince = true;
                } else if (outcome.result == GroupFileOutcome::Result::Done) {
                    entry.inPlace = true;
                    entry.codedInPlace = towardsCoded;
                    (towardsCoded ? entry.codedStamp : entry.plainStamp) = outcome.stamp;
                }
            }
            // With the key's check: the group's journal, which holds it, goes next.
            record.Save(true);
        });
    for (const GroupFileOutcome& outcome : outcomes) {
        const std::string path = JoinPath(folder.Path(), outcome.name);
        if (outcome.wrote) {
            ++count;
            FileCoded(path, outcome.stamp.size);
        } else if (outcome.result == GroupFileOutcome::Result::Damaged) {
            left.push_back(OpenError(path, outcome.what +
                                               ". Nothing was written into the file, and the "
                                               "run's journal stays")
                               .what());
        } else if (outcome.result == GroupFileOutcome::Result::Changed) {
            left.push_back(OpenError(path, "It changed since the run was cut short (" +
                                               outcome.what + "), and is left as it is")
                               .what());
        }
    }
    // Files coded on their own: a journal that got to an end settles its file, one that finds it
    // changed names it; the others are judged once here and resumed below.
    std::map<std::string, JournalFinding> findings;
    const auto journals = InPlaceJournals(stateFolder);
    const std::string folderPath = journals.empty() ? std::string() : folder.RealPath();
    for (std::size_t i = 0; i < record.Count() && !journals.empty(); ++i) {
        const FolderRunEntry entry = record.Entry(i);
        platform::FileId id;
        if (entry.forgotten || entry.changedSince || !folder.Identify(entry.name, id) ||
            std::none_of(journals.begin(), journals.end(), [&](const auto& journal) {
                return !IsGroupJournalName(journal.first) &&
                       journal.second.Matches(KeyOf(folderPath, entry.name, id));
            })) {
            continue;
        }
        try {
            platform::SourceFile source(folder, entry.name, JoinPath(folder.Path(), entry.name),
                                        platform::SourceFile::Use::Data);
            const auto finding = InPlaceCoding::Examine(stateFolder, folder, source, recovery);
            if (!finding) {
                // Made as the run was cut short, before it held anything: nothing to settle.
                InPlaceCoding::DropUnwrittenJournal(stateFolder, folder, source);
            } else if (finding->fit == JournalFinding::Fit::Changed ||
                       finding->fit == JournalFinding::Fit::Stranger) {
                record.Change(i).changedSince = true;
                record.Save();
            } else if (finding->Whole()) {
                const auto coding =
                    InPlaceCoding::Resume(stateFolder, folder, source, recovery, finding);
                coding->Finish([&] {
                    FolderRunEntry& settled = record.Change(i);
                    settled.codedInPlace = coding->State().EndsCoded();
                    (settled.codedInPlace ? settled.codedStamp : settled.plainStamp) =
                        source.Stamp();
                    record.Save(true);
                });
            } else {
                findings.emplace(finding->name, *finding);
            }
        } catch (const KeyNotTheRuns&) {
            throw;
        } catch (const StreamError&) {
            // Left as it is: the run finds the file changed.
        }
    }
    const EntryStates states = ReadEntryStates(folder, record, &stateFolder, &recovery, &findings);
    count += RunFolder(folder, key, record, states, towardsCoded, &findings);
    if (states.changed > 0) {
        // The others are finished or undone; these are named, and the run does not count as
        // done.
        failed_ = true;
        ShowError(StreamError(DescribeChanged(record, states)));
    }
    // A file coded on its own with a sector of its window in flight in neither form: named, and
    // left with its journal; the run does not count as done.
    for (const auto& [journal, finding] : findings) {
        if (finding.fit == JournalFinding::Fit::Damaged) {
            left.push_back(OpenError(finding.state.path,
                                     finding.what +
                                         ". Nothing was written into the file, and the run's "
                                         "journal stays")
                               .what());
        }
    }
    for (const std::string& why : left) {
        failed_ = true;
        ShowError(StreamError(why));
    }
    return count;
}

namespace {

// `name` is another name, in `folder`, of a file that `record` holds: a file with several names is
// recorded under the first of them, and coded in place, so that it keeps its inode (its record
// says it is in place only once it is coded, and a group's journal speaks for it until then).
bool HoldsUnderAnotherName(const platform::Folder& folder, const FolderRecord& record,
                           const std::string& name) {
    platform::FileId id;
    if (!folder.Identify(name, id) || id.device != folder.Id().device) {
        return false;
    }
    for (std::size_t i = 0; i < record.Count(); ++i) {
        const FolderRunEntry entry = record.Entry(i);
        if (!entry.forgotten && entry.plain == id.inode) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool Engine::ResolveGroupWithoutRecord(const platform::Folder& stateFolder,
                                       const platform::Folder& folder, MethodKey& key, int& count) {
    const std::vector<GroupMember> members = GroupMembersOf(stateFolder, folder);
    if (members.empty()) {
        return false;
    }
    std::vector<KeyCheck> checks;
    for (const GroupMember& member : members) {
        if (std::none_of(checks.begin(), checks.end(), [&](const KeyCheck& check) {
                return check.salt == member.state.key.salt;
            })) {
            checks.push_back(member.state.key);
        }
    }
    const std::string text = "A run over the folder \"" + folder.Path() +
                             "\" was cut short (it began " + When(members.front().state.started) +
                             ") while it was coding " + Files(members.size()) +
                             " in place:\r\nthe key tells how far it got with them.";
    const Resolution resolution = AskAboutInterruptedRun(text, checks, key);
    // Finishing brings each file to the form the group's run was coding it to.
    const bool towardsCoded = (resolution == Resolution::Finish) != members.front().state.fromCoded;
    const auto outcomes = ResolveGroup(stateFolder, folder, RecoveryKeyOf(key), towardsCoded,
                                       [](const std::vector<GroupFileOutcome>&) {});
    for (const GroupFileOutcome& outcome : outcomes) {
        const std::string path = JoinPath(folder.Path(), outcome.name);
        if (outcome.wrote) {
            ++count;
            FileCoded(path, outcome.stamp.size);
        } else if (outcome.result != GroupFileOutcome::Result::Done) {
            failed_ = true;
            ShowError(OpenError(path, outcome.what + "; it is left as it is"));
        }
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
    if (record != nullptr && onlyWith != nullptr && !record->Holds(*onlyWith) &&
        !HoldsUnderAnotherName(folder, *record, *onlyWith)) {
        return false;
    }
    // A run over one file that finishes a folder's run works on the whole folder.
    if (record != nullptr && onlyWith != nullptr && !folder.LockForRun(true)) {
        throw Refusal(messages::kAnotherRun, Notice::Other);
    }
    if (record != nullptr) {
        record->KeepMarkIn(folder);
        const EntryStates states = ReadEntryStates(folder, *record, state.get());
        if (states.Settled()) {
            // That run touched no file: what it left goes, and this run codes afresh.
            TidyUntouchedRun(*state, folder, *record);
        } else {
            const Resolution resolution =
                AskAboutInterruptedRun(DescribeFolderRun(*record, states), states.keys, key);
            count =
                ResolveFolderRun(*state, folder, key, *record, resolution == Resolution::Finish);
            return true;
        }
    }
    // Small files of the folder whose group's journal outlived the folder's record.
    if (onlyWith == nullptr && ResolveGroupWithoutRecord(*state, folder, key, count)) {
        return true;
    }
    // A file of the folder that a run of its own was coding in place.
    const auto journals = onlyWith == nullptr ? InPlaceJournals(*state)
                                              : std::vector<std::pair<std::string, JournalKey>>();
    if (journals.empty()) {
        return false;
    }
    for (const platform::FolderEntry& entry : folder.List()) {
        if (entry.kind != platform::FolderEntry::Kind::File ||
            std::none_of(journals.begin(), journals.end(), [&](const auto& journal) {
                return journal.second.Matches(KeyOf(folder, entry.name, entry.id));
            })) {
            continue;
        }
        const std::string path = JoinPath(folder.Path(), entry.name);
        observer_.FileBegins(path, entry.facts.size);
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
