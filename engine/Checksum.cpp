/*
 * Computes a seeded 64-bit checksum: input of 32 bytes or more runs through four lanes in 32-byte
 * stripes, which are then merged into one value, and the rest is folded in 8, 4 and 1 byte at a
 * time before a final mix. ChecksumStream cuts a stream into kChunk-byte pieces and chains them,
 * each piece's sum being the seed of the next.
 */
#include "Checksum.h"

#include <algorithm>
#include <cstring>

namespace velmora {
namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;

// Every call here passes 1 to 31, so neither shift reaches 64, which C++ leaves undefined.
std::uint64_t RotateLeft(std::uint64_t x, int bits) {
    return (x << bits) | (x >> (64 - bits));
}

// Little-endian loads, whatever the machine.
std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t value = 0;
    // Going from the last byte down leaves p[0] lowest, so bytes 01 02 … 08 give
    // 0x0807060504030201.
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | p[i];
    }
    return value;
}

std::uint32_t Load32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t Round(std::uint64_t accumulator, std::uint64_t input) {
    accumulator += input * kPrime2;
    return RotateLeft(accumulator, 31) * kPrime1;
}

std::uint64_t Merge(std::uint64_t hash, std::uint64_t lane) {
    hash ^= Round(0, lane);
    return hash * kPrime1 + kPrime4;
}

}  // namespace

std::uint64_t Checksum64(std::span<const std::uint8_t> bytes, std::uint64_t seed) {
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    std::uint64_t hash = 0;
    // Shorter input skips the lanes; 45 bytes take one stripe, then one 8-byte word, one 4-byte
    // word and a single byte.
    if (bytes.size() >= 32) {
        std::uint64_t lanes[4] = {seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1};
        for (; end - p >= 32; p += 32) {
            for (int i = 0; i < 4; ++i) {
                lanes[i] = Round(lanes[i], Load64(p + 8 * i));
            }
        }
        hash = RotateLeft(lanes[0], 1) + RotateLeft(lanes[1], 7) + RotateLeft(lanes[2], 12) +
               RotateLeft(lanes[3], 18);
        for (const std::uint64_t lane : lanes) {
            hash = Merge(hash, lane);
        }
    } else {
        hash = seed + kPrime5;
    }
    hash += bytes.size();
    for (; end - p >= 8; p += 8) {
        hash ^= Round(0, Load64(p));
        hash = RotateLeft(hash, 27) * kPrime1 + kPrime4;
    }
    if (end - p >= 4) {
        hash ^= static_cast<std::uint64_t>(Load32(p)) * kPrime1;
        hash = RotateLeft(hash, 23) * kPrime2 + kPrime3;
        p += 4;
    }
    for (; p < end; ++p) {
        hash ^= *p * kPrime5;
        hash = RotateLeft(hash, 11) * kPrime1;
    }
    hash ^= hash >> 33;
    hash *= kPrime2;
    hash ^= hash >> 29;
    hash *= kPrime3;
    hash ^= hash >> 32;
    return hash;
}

// Only whole pieces are summed and a short end waits in carry_, so the result does not depend on
// how calls split the bytes: a carry of kChunk-10 plus 25 new bytes completes one piece and
// carries 15.
void ChecksumStream::Add(std::span<const std::uint8_t> bytes) {
    if (!carry_.empty()) {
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
    carry_.assign(bytes.begin(), bytes.end());
}

// The carried end, even when empty, is summed with the running sum as its seed.
std::uint64_t ChecksumStream::Finish() {
    return Checksum64(carry_, sum_);
}

}  // namespace velmora
