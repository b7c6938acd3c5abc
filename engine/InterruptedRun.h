#pragma once

// What a run that was cut short left behind, and how it is told to the user.

#include <cstddef>
#include <string>
#include <vector>

#include "FolderRecord.h"
#include "InPlaceCoding.h"
#include "platform/FileSystem.h"

namespace velmora {

// Where the files of a recorded folder run stand now.
struct EntryStates {
    std::vector<EntryState> states;  // by entry of the record
    std::size_t plain = 0;
    std::size_t coded = 0;
    std::size_t partly = 0;
    std::size_t changed = 0;

    // Nothing is left to finish or undo: every file is as the run found it, or every file as
    // it left it. Files changed since keep the run open while any other is still as the run
    // found or left it: the files it coded might be only those changed, which a fresh run would
    // take for plain and code a second time. A record none of whose files is left as it knew
    // them (a folder deleted and made anew) tells nothing.
    bool Settled() const {
        return partly == 0 && (coded == 0 || plain == 0) && (changed == 0 || coded + plain == 0);
    }
};
EntryStates ReadEntryStates(const platform::Folder& folder, const FolderRecord& record,
                            const platform::Folder* stateFolder);

// Removes the copies that a run cut short left named beside the files `names` of `folder` (each
// under the one temporary name it could have), and makes the removal durable. A copy is either
// whole and never put in place, or was cut short while it was written: the file itself is
// untouched either way.
void RemoveLeftCopies(const platform::Folder& folder, const std::vector<std::string>& names);
// The same for `count` names, the i-th of which `nameAt(i)` gives.
void RemoveLeftCopies(const platform::Folder& folder, std::size_t count,
                      const std::function<std::string(std::size_t)>& nameAt);
// The same for every file in `folder`.
void RemoveLeftCopiesOfAll(const platform::Folder& folder);

// What a run cut short left for the folder, or for the single file `file` of the folder (its
// own journal, or the record of a folder run over it), described for the user; empty when
// nothing. Repairs nothing.
std::string DescribeInterrupted(const platform::Folder& folder, const platform::SourceFile* file);

// Files of a recorded folder run whose journals got to their end (or back to the start): the
// record takes their state, and the journals go.
void SettleWholeJournals(const platform::Folder& stateFolder, const platform::Folder& folder,
                         FolderRecord& record);

// Why no run may work in `folder` for now: another user's run over it (its mark says whose) is at
// work or was cut short, or a mark of the user's own has lost its record. Empty when there is
// no mark, or it is the user's own run with its record at hand (which the run then finishes or
// undoes as asked). Touches nothing.
std::string MarkRefusal(const platform::Folder& folder);

// For a file whose journal finds it changed since its run was cut short: what is true of it, and
// the way out; empty otherwise. Touches nothing.
std::string DescribeChangedSince(const platform::Folder& folder, const platform::SourceFile& file);

// "A run that was coding ... was cut short on ...: ..." for the user.
std::string DescribeInPlace(const JournalFinding& finding);
std::string DescribeFolderRun(const FolderRecord& record, const EntryStates& states);
// The files of a folder run that changed or went away since it was cut short, by name.
std::string DescribeChanged(const FolderRecord& record, const EntryStates& states);

}  // namespace velmora
