#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// data[i] ^= key[i] for i < n. The two ranges must not overlap.
void XorInto(std::uint8_t* data, const std::uint8_t* key, std::size_t n);

}  // namespace velmora
