#pragma once

// Whether a file is replaced by an exact copy or coded in place.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace velmora {

// Why a new file in a folder with `folder` facts could not stand in for the file with `facts`
// exactly, so that it is coded in place, or empty when a copy replaces it. `reserved` bytes of
// the folder's free space are promised to other copies (a folder run's copies made ahead).
std::string InPlaceReason(const platform::FileFacts& facts, const platform::FolderFacts& folder,
                          std::uint64_t reserved);

// A new file in `folder` that stands in for `source` exactly, to be written with its coded
// content; none when the system would not give it everything `source` has (which shows only as
// it is made), and then `inPlaceReason` says why the file is coded in place instead. Throws
// StreamError when no new file can be made at all.
std::unique_ptr<platform::Replacement> MakeExactCopy(const platform::Folder& folder,
                                                     const platform::SourceFile& source,
                                                     std::string& inPlaceReason);

// How coded copies are made durable before the first of them takes its original's place.
enum class Durability {
    EachFile,         // each copy is flushed on its own: a file replaced on its own
    WholeFileSystem,  // one flush of the folder's file system for all: a group of a folder run
};

// A coded copy, written to its end (Replacement::Finish), and the original it replaces.
struct Swap {
    platform::SourceFile& original;
    platform::Replacement& copy;
};

struct SwapOutcome {
    std::size_t swapped = 0;   // copies, from the first, now in their originals' places
    std::exception_ptr error;  // why the next one is not; none when all are
};

// Puts `swaps`, copies made in `folder`, in their originals' places, in order: makes them
// durable, calls `beforeSwaps` (may be empty; it records the copies, and throws to keep every
// original), then for each checks that the original is unchanged, names the copy and renames it
// over the original, and flushes the folder once. An error stops it there: the copies before are
// in place, the rest are not, and the folder is flushed all the same. The originals are the
// caller's to close (which frees their blocks) once this returns, never before.
SwapOutcome PutCopiesInPlace(const platform::Folder& folder, const std::vector<Swap>& swaps,
                             Durability durability, const std::function<void()>& beforeSwaps);

}  // namespace velmora
