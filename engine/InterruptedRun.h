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
};
EntryStates ReadEntryStates(const platform::Folder& folder, const FolderRecord& record,
                            const platform::Folder* stateFolder);

// The journals of files coded in place that the state folder holds, by file identity.
std::vector<platform::FileId> InPlaceJournals(const platform::Folder& stateFolder);

// "A run that was coding ... was cut short on ...: ..." for the user.
std::string DescribeInPlace(const InPlaceState& state);
std::string DescribeFolderRun(const FolderRecord& record, const EntryStates& states);

}  // namespace velmora
