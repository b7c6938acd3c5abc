#pragma once

#include <cstdint>

namespace velmora {

// The gauge value after the zero-based item `done` of `total`: Round(done / total * 100), the
// quotient and product formed in extended precision and a half going to the even neighbour.
// So 59 of 200 gives 29 (0.295 is just below its decimal value in binary) and 199 of 200 gives
// 100. `total` must not be 0.
int ProgressPercent(std::uint64_t done, std::uint64_t total);

}  // namespace velmora
