#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "KeyStream.h"
#include "platform/FileSystem.h"

namespace velmora {

// Bytes read, coded and written per step; between steps the front end is pumped.
inline constexpr std::size_t kBlockSize = 1 << 20;

// Called after each block with the bytes done so far and the file's size; returns false to stop.
using BlockObserver = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// Codes `source` through `key` into a replacement file, which takes the source's place only when
// every block is done and the observer never asked to stop. Returns false when it stopped; the
// source is then untouched. Throws StreamError on any failure, the source again untouched.
bool RewriteFile(platform::SourceFile& source, KeyStream& key, const BlockObserver& afterBlock,
                 platform::FolderFlush flush = platform::FolderFlush::Now);

}  // namespace velmora
