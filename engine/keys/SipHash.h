#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace velmora {

// SipHash-2-4 (Aumasson and Bernstein): a keyed pseudorandom function of 64 bits, fast on short
// inputs. Journals use it to mask their checksums with a key that only the run's key gives.
using SipKey = std::array<std::uint8_t, 16>;
std::uint64_t SipHash24(const SipKey& key, std::span<const std::uint8_t> message);

}  // namespace velmora
