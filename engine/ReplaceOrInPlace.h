#pragma once

// Whether a file is replaced by an exact copy or coded in place.

#include <cstdint>
#include <string>

#include "platform/FileSystem.h"

namespace velmora {

// Why a new file in a folder with `folder` facts could not stand in for the file with `facts`
// exactly, so that it is coded in place, or empty when a copy replaces it. `reserved` bytes of
// the folder's free space are promised to other copies (a folder run's copies made ahead).
std::string InPlaceReason(const platform::FileFacts& facts, const platform::FolderFacts& folder,
                          std::uint64_t reserved);

// The same, for a copy that was made and could not be given everything its original has.
std::string InPlaceReason(const platform::CopyShortfall& shortfall);

}  // namespace velmora
