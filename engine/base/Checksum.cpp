/*
 * Wraps xxHash for the engine's checksums: seeded XXH64 for records and XXH3 for sectors.
 * ChecksumStream feeds XXH64 fixed 64 KiB chunks, using each chunk's result as the seed for the
 * next.
 */
#include "base/Checksum.h"

#include <algorithm>

// The library is used header-only, so that nothing links with it.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace velmora {

std::uint64_t Checksum64(std::span<const std::uint8_t> bytes, std::uint64_t seed) {
    return XXH64(bytes.data(), bytes.size(), seed);
}

std::uint64_t SectorChecksum(std::span<const std::uint8_t> bytes) {
    return XXH3_64bits(bytes.data(), bytes.size());
}

void ChecksumStream::Add(std::span<const std::uint8_t> bytes) {
    if (!carry_.empty()) {
        // Bytes held over from an earlier Add are first topped up to a whole chunk; if this piece
        // is too short to complete it, they wait for the next one.
        const std::size_t take = std::min(kChunk - carry_.size(), bytes.size());
        carry_.insert(carry_.end(), bytes.begin(), bytes.begin() + static_cast<long>(take));
        bytes = bytes.subspan(take);
        if (carry_.size() < kChunk) {
            return;
        }
        sum_ = Checksum64(carry_, sum_);
        carry_.clear();
    }
    while (bytes.size() >= kChunk) {
        sum_ = Checksum64(bytes.first(kChunk), sum_);
        bytes = bytes.subspan(kChunk);
    }
    // Less than one chunk is left. Finish hashes it even when empty, so 100 KiB gives one 64 KiB
    // chunk here and 36 KiB at Finish.
    carry_.assign(bytes.begin(), bytes.end());
}

std::uint64_t ChecksumStream::Finish() {
    return Checksum64(carry_, sum_);
}

}  // namespace velmora
