#include "keys/XorKernel.h"

namespace velmora {

void XorInto(std::uint8_t* __restrict data, const std::uint8_t* __restrict key, std::size_t n) {
    // A plain loop over restrict pointers: the compiler turns it into vector instructions.
    for (std::size_t i = 0; i < n; ++i) {
        data[i] ^= key[i];
    }
}

}  // namespace velmora
