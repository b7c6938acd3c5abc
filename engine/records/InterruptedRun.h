#pragma once

// What a run that was cut short left behind, and how it is told to the user.
//
// Looking needs no key and writes nothing: a folder's record, and each journal's size, times and
// how far its run got, say where the files stand, but for a window in flight, whose sectors only
// the key can judge. Nothing is written (not a file, not the state folder) until the user has
// said how to go on and the key is checked against every record and journal that will be used.
// A run nobody saw end is a run cut short, even when it coded every file: only a run that
// touched nothing is tidied away without a question.

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "records/FolderRecord.h"
#include "writing/InPlaceCoding.h"

namespace velmora {

class MethodKey;

// The run's key as recovery uses it.
RecoveryKey RecoveryKeyOf(MethodKey& key);
// The check of the run's key as its folder's record takes it (made on a thread of its own).
FolderRecord::KeySource KeySourceOf(MethodKey& key);

// Where the files of a recorded folder run stand now.
struct EntryStates {
    std::vector<EntryState> states;  // by entry of the record
    std::size_t plain = 0;
    std::size_t coded = 0;
    std::size_t partly = 0;
    std::size_t inFlight = 0;  // judged without the key only
    std::size_t changed = 0;
    std::size_t damaged = 0;
    std::size_t forgotten = 0;
    // The checks of the keys that the record and the journals of its files were kept with.
    std::vector<KeyCheck> keys;

    // The files the run still holds.
    std::size_t Files() const { return states.size() - forgotten; }
    // The run did nothing that is left to finish or undo: no file is coded, in whole or in part
    // (or may be, in flight), and no file changed since while another is as the run found it (the
    // files it coded might be exactly those changed, which a fresh run would take for plain and
    // code a second time). A record none of whose files is left as it knew them (a folder deleted
    // and made anew) tells nothing.
    bool Settled() const {
        return coded == 0 && partly == 0 && inFlight == 0 && damaged == 0 &&
               (changed == 0 || plain == 0);
    }
};

// The keyed findings of the journals of files coded on their own, by journal name, so that a
// recovery reads each file once.
using JournalFindings = std::map<std::string, JournalFinding>;

// Where the files of `record` stand. Without `key` from their size, times and identity, and
// how far their journals say they got; with it, every journal's file judged (`findings` gets
// what the journals of files of their own found).
EntryStates ReadEntryStates(const platform::Folder& folder, const FolderRecord& record,
                            const platform::Folder* stateFolder, const RecoveryKey* key = nullptr,
                            JournalFindings* findings = nullptr);

// Removes the copies that a run cut short left named beside the files `names` of `folder` (each
// under the one temporary name it could have), and makes the removal durable. A copy is either
// whole and never put in place, or was cut short while it was written: the file itself is
// untouched either way.
void RemoveLeftCopies(const platform::Folder& folder, const std::vector<std::string>& names);
// The same for `count` names, the i-th of which `nameAt(i)` gives.
void RemoveLeftCopies(const platform::Folder& folder, std::size_t count,
                      const std::function<std::string(std::size_t)>& nameAt);
// The same where the copies named in the folder, `left`, are known from its listing already.
void RemoveLeftCopies(const platform::Folder& folder, std::set<std::string> left, std::size_t count,
                      const std::function<std::string(std::size_t)>& nameAt);
// The same for every file in `folder`.
void RemoveLeftCopiesOfAll(const platform::Folder& folder);

// Removes what a recorded run that touched no file (its states Settled()) left: copies named
// beside its files, journals that hold nothing (cut short as they were made, or at their start
// with nothing in flight), then the record and the mark. Needs no key.
void TidyUntouchedRun(const platform::Folder& stateFolder, const platform::Folder& folder,
                      FolderRecord& record);

// What a run cut short left for the folder, or for the single file `file` of the folder (its
// own journal, or the record of a folder run over it), described for the user; empty when
// nothing is left to finish or undo. Needs no key, repairs nothing.
std::string DescribeInterrupted(const platform::Folder& folder, const platform::SourceFile* file);

// Why no run over `file` of `folder` (or, without it, over the folder) may go on: a file of it
// is also named in another folder, whose run was cut short while coding it; that run resolves
// it. Empty when none. Touches nothing.
std::string ForeignRunRefusal(const platform::Folder& folder, const platform::SourceFile* file);

// Why no run may work in `folder` for now: another user's run over it (its mark says whose) is at
// work or was cut short, or a mark of the user's own has lost its record. Empty when there is
// no mark, or it is the user's own run with its record at hand (which the run then finishes or
// undoes as asked). Touches nothing.
std::string MarkRefusal(const platform::Folder& folder);

// For a file whose journal finds it changed since its run was cut short: what is true of it, and
// the way out; empty otherwise. Touches nothing.
std::string DescribeChangedSince(const platform::Folder& folder, const platform::SourceFile& file);

// When a run began, as the user is told ("2026-12-14 02:42", local time), and "1 file", "3 files".
std::string When(std::int64_t seconds);
std::string Files(std::size_t n);

// "A run that was coding ... was cut short on ...: ..." for the user.
std::string DescribeInPlace(const JournalFinding& finding);
std::string DescribeFolderRun(const FolderRecord& record, const EntryStates& states);
// The files of a folder run that changed or went away since it was cut short, by name.
std::string DescribeChanged(const FolderRecord& record, const EntryStates& states);

}  // namespace velmora
