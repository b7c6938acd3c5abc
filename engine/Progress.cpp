#include "Progress.h"

#include <cmath>

namespace velmora {

int ProgressPercent(std::uint64_t done, std::uint64_t total) {
    const long double quotient = static_cast<long double>(done) / static_cast<long double>(total);
    const long double percent = quotient * 100.0L;
    // nearbyint follows the current rounding mode, which is to-nearest-even unless changed.
    return static_cast<int>(std::nearbyint(percent));
}

}  // namespace velmora
