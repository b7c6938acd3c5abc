#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velmora {

// A fast 64-bit checksum (xxHash's XXH64), to tell a record written whole from one that a crash
// cut short. Not a cryptographic hash. Records on disk hold it: its values never change.
std::uint64_t Checksum64(std::span<const std::uint8_t> bytes, std::uint64_t seed = 0);

// xxHash's XXH3, 64 bits: the checksum of each sector of a file's window coded in place, fast
// enough to take over every byte of the window on the way. Journals hold it: its values never
// change.
std::uint64_t SectorChecksum(std::span<const std::uint8_t> bytes);

// The checksum of bytes given in pieces: the same whatever the pieces, since it is taken over
// fixed chunks of the whole.
class ChecksumStream {
public:
    explicit ChecksumStream(std::uint64_t seed) : sum_(seed) {}
    void Add(std::span<const std::uint8_t> bytes);
    std::uint64_t Finish();

private:
    static constexpr std::size_t kChunk = 64 * 1024;
    std::uint64_t sum_;
    std::vector<std::uint8_t> carry_;  // the start of a chunk that the next piece completes
};

}  // namespace velmora
