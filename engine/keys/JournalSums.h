#pragma once

// The checksums a journal keeps of a file's sectors are never stored as they are. A checksum of a
// plain sector would let anyone who reads the journal try guesses of the sector's content (a
// short file: every 4-digit number in a moment), and with the coded file beside it, guesses of
// the password, at the checksum's speed instead of the key check's. So each checksum is stored
// XORed with a mask: SipHash-2-4 of its kind and place, under a key made from the run's
// KeySecret (which only the key gives, through the slow hash of the key check) and a nonce drawn
// anew for every version of the journal, so that no two stored values share a mask. Without the
// key the stored values tell nothing; with it, they are the checksums again.

#include <array>
#include <cstdint>

#include "keys/KeyCheck.h"
#include "keys/SipHash.h"

namespace velmora {

using SumNonce = std::array<std::uint8_t, 16>;

// A new nonce for a version about to be written.
SumNonce NewSumNonce();

class SumMask {
public:
    // What a checksum is of: a sector before what is in flight is written, or a window of the
    // part of the file already coded.
    enum class Kind : std::uint8_t { SectorBefore = 1, CodedWindow = 3 };

    SumMask(const KeySecret& secret, const SumNonce& nonce);
    // The mask of the checksum `index` of `kind`.
    std::uint64_t operator()(Kind kind, std::uint64_t index) const;

private:
    SipKey key_;
};

}  // namespace velmora
