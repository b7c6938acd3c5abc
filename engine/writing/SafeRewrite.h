#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "keys/KeyStream.h"
#include "platform/FileSystem.h"

namespace velmora {

// Bytes read, coded and written per step; between steps the front end is pumped.
inline constexpr std::size_t kBlockSize = 1 << 20;

// Called after each block with the bytes done so far and the file's size; returns false to stop.
using BlockObserver = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// Codes `source` through `key` into `copy`, block by block. Returns false when the observer asked
// to stop. Throws StreamError on any failure.
bool RewriteFile(platform::SourceFile& source, KeyStream& key, platform::Replacement& copy,
                 const BlockObserver& afterBlock);

}  // namespace velmora
