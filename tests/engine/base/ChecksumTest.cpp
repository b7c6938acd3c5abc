// The checksums against xxHash's published test vectors: records already on disk hold
// Checksum64's values, and journals SectorChecksum's, so neither may ever change.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "base/Checksum.h"

namespace velmora {
namespace {

// xxHash's sanity-test input: bytes drawn from a multiplicative sequence.
std::vector<std::uint8_t> SanityBuffer(std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    // Each byte is the top eight bits of the generator, which is then multiplied again; unsigned
    // arithmetic wraps modulo 2^64, so the sequence is the same on every platform.
    std::uint64_t generator = 2654435761U;
    for (std::uint8_t& byte : bytes) {
        byte = static_cast<std::uint8_t>(generator >> 56);
        generator *= 11400714785074694797ULL;
    }
    return bytes;
}

// All cases hash prefixes of one 2048-byte buffer: Checksum64 against seeded XXH64 values,
// SectorChecksum against unseeded XXH3 64-bit values.
TEST(ChecksumTest, MatchesThePublishedVectors) {
    const std::vector<std::uint8_t> buffer = SanityBuffer(2048);
    const std::span<const std::uint8_t> all(buffer);
    struct Case {
        std::size_t length;
        std::uint64_t seed;
        std::uint64_t xxh64;
    };
    for (const Case& c :
         {Case{0, 0, 0xEF46DB3751D8E999ULL}, Case{1, 0, 0xE934A84ADB052768ULL},
          Case{1, 2654435761U, 0x5014607643A9B4C3ULL}, Case{4, 0, 0x9136A0DCA57457EEULL},
          Case{14, 0, 0x8282DCC4994E35C8ULL}, Case{222, 0, 0xB641AE8CB691C174ULL}}) {
        // first(length) takes a prefix, so case 0 hashes the empty input.
        EXPECT_EQ(Checksum64(all.first(c.length), c.seed), c.xxh64) << c.length;
    }
    struct Xxh3Case {
        std::size_t length;
        std::uint64_t xxh3;
    };
    for (const Xxh3Case& c :
         {Xxh3Case{0, 0x2D06800538D394C2ULL}, Xxh3Case{1, 0xC44BDFF4074EECDBULL},
          Xxh3Case{6, 0x27B56A84CD2D7325ULL}, Xxh3Case{12, 0xA713DAF0DFBB77E7ULL},
          Xxh3Case{24, 0xA3FE70BF9D3510EBULL}, Xxh3Case{48, 0x397DA259ECBA1F11ULL},
          Xxh3Case{80, 0xBCDEFBBB2C47C90AULL}, Xxh3Case{195, 0xCD94217EE362EC3AULL},
          Xxh3Case{403, 0xCDEB804D65C6DEA4ULL}, Xxh3Case{512, 0x617E49599013CB6BULL},
          Xxh3Case{2048, 0xDD59E2C3A5F038E0ULL}}) {
        // These lengths fall into XXH3's short-input and long-input paths alike, so a change to
        // any of them shows up here.
        EXPECT_EQ(SectorChecksum(all.first(c.length)), c.xxh3) << c.length;
    }
}

}  // namespace
}  // namespace velmora
