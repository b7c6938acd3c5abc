#pragma once

// Replacing many files of one folder at the speed of a copy, without giving up any guarantee of
// replacing them one by one.
//
// Two writer threads make each file's coded copy (not flushed one by one). A committer takes
// every copy that is ready, in name order, and makes them all durable with one flush of the file
// system; then the caller's hook records the new files' identities, the copies are put in the
// originals' places, and the folder is flushed once. Only then are the replaced originals closed
// (and their blocks freed), on threads of their own, since freeing blocks can take a while.
//
// The files are committed in name order and only whole: a stop or an error keeps every file from
// the first one that was not ready on exactly as it was, and the ones before it coded.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "keys/KeyStream.h"
#include "platform/FileSystem.h"

namespace velmora {

class MethodKey;

// Most files, and most bytes, that one flush makes durable: every flush of the file system
// costs about the same whatever it holds, so a group is as large as the open files it keeps
// (two a file, while the next groups are made) allow.
inline constexpr std::size_t kGroupFiles = 1024;
inline constexpr std::uint64_t kGroupBytes = 64 << 20;

struct GroupJob {
    std::string_view name;  // in the folder; messages show it joined to the folder's path
    platform::FileId listedId;
    std::uint64_t size = 0;
};

struct GroupCommitResult {
    std::size_t committed = 0;  // jobs whose coded copies took their places, from the first
    // The first job that was not committed for a reason other than a stop, and why.
    bool failed = false;
    std::size_t failedJob = 0;
    std::string error;
    // Why the job could not be replaced by an exact copy after all, when it is to be coded in
    // place instead; empty otherwise.
    std::string inPlaceReason;
};

// Called on the committer's thread before a group's copies take their places, with the jobs'
// indexes, their copies' identities and their sizes and times; throws to stop the run before the
// group is touched. An empty file has no copy (its identity all 0) and the times of the file
// itself: coding changes none of its bytes, so it is left as it is.
using BeforeSwaps = std::function<void(const std::vector<std::size_t>& jobs,
                                       const std::vector<platform::FileId>& copies,
                                       const std::vector<platform::FileStamp>& stamps)>;

// Called on the caller's thread every few hundredths of a second, with the first job that is not
// ready yet and the bytes done of it; returns false to stop.
using Tick = std::function<bool(std::size_t current, std::uint64_t done)>;

// The job `i` of a run, asked for as it is needed: a run over a million files holds no list of
// them here.
using JobAt = std::function<GroupJob(std::size_t i)>;

// Codes the `jobs` files of `folder` that `jobAt` gives, through `key`.
GroupCommitResult CommitInGroups(const platform::Folder& folder, MethodKey& key, std::size_t jobs,
                                 const JobAt& jobAt, const BeforeSwaps& beforeSwaps,
                                 const Tick& tick);

}  // namespace velmora
