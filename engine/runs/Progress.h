#pragma once

#include <cstdint>

namespace velmora {

// The gauge value after the zero-based item `done` of `total`: Round(done / total * 100), the
// quotient and then the product each rounded to a 64-bit significand (the extended precision of
// the x87 unit), and the result rounded to a whole number with a half going to the even
// neighbour. So 59 of 200 gives 29 (0.295 is just below its decimal value in binary) and 199 of
// 200 gives 100. Worked out in integers, so every compiler and processor gives the same values
// for any counts. `total` must not be 0.
int ProgressPercent(std::uint64_t done, std::uint64_t total);

}  // namespace velmora
