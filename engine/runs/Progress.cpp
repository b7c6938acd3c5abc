#include "runs/Progress.h"

#include <limits>

namespace velmora {
namespace {

// 128 bits hold a 64-bit significand times 100, and a remainder shifted left once.
__extension__ typedef unsigned __int128 Wide;

// A positive number as significand × 2^exponent, the significand in [2^63, 2^64).
struct Extended {
    std::uint64_t significand;
    int exponent;
};

// `bits` (whose top bit is the top bit of the significand) rounded to 64 bits, to the nearest
// and a tie to the even one; `guard` is the first bit dropped, `sticky` whether any later bit is
// set.
Extended RoundToNearest(std::uint64_t bits, int exponent, bool guard, bool sticky) {
    if (guard && (sticky || (bits & 1) != 0)) {
        if (++bits == 0) {  // carried out of the top: 2^64
            return {std::uint64_t{1} << 63, exponent + 1};
        }
    }
    return {bits, exponent};
}

// numerator / denominator (both not 0) rounded to a 64-bit significand, by long division.
Extended Quotient(std::uint64_t numerator, std::uint64_t denominator) {
    std::uint64_t whole = numerator / denominator;
    Wide remainder = numerator % denominator;
    std::uint64_t bits = whole;
    int exponent = 0;
    int width = 0;  // significant bits in `bits`
    while (width < 64 && (whole >> width) != 0) {
        ++width;
    }
    // Fraction bits follow until the significand is full; leading zeros of a quotient below 1 do
    // not count.
    const auto nextBit = [&] {
        remainder <<= 1;
        if (remainder >= denominator) {
            remainder -= denominator;
            return true;
        }
        return false;
    };
    while (width < 64) {
        const bool bit = nextBit();
        --exponent;
        if (width == 0 && !bit) {
            continue;
        }
        bits = bits << 1 | (bit ? 1 : 0);
        ++width;
    }
    const bool guard = nextBit();
    return RoundToNearest(bits, exponent, guard, remainder != 0);
}

// value × factor (at least 2) rounded to a 64-bit significand.
Extended Product(Extended value, std::uint64_t factor) {
    const Wide product = static_cast<Wide>(value.significand) * factor;
    int drop = 1;
    while ((product >> drop) >= (static_cast<Wide>(1) << 64)) {
        ++drop;
    }
    const Wide dropped = product & ((static_cast<Wide>(1) << drop) - 1);
    const Wide half = static_cast<Wide>(1) << (drop - 1);
    return RoundToNearest(static_cast<std::uint64_t>(product >> drop), value.exponent + drop,
                          (dropped & half) != 0, (dropped & (half - 1)) != 0);
}

// value rounded to a whole number, a half to the even one; at most INT_MAX.
int Rounded(Extended value) {
    constexpr int kMax = std::numeric_limits<int>::max();
    if (value.exponent >= 0) {
        return kMax;  // 2^63 or more
    }
    const int shift = -value.exponent;
    if (shift > 64) {
        return 0;  // below a half
    }
    const Wide bits = value.significand;
    const Wide whole = bits >> shift;
    const Wide fraction = bits & ((static_cast<Wide>(1) << shift) - 1);
    const Wide half = static_cast<Wide>(1) << (shift - 1);
    const Wide rounded =
        whole + ((fraction > half || (fraction == half && (whole & 1) != 0)) ? 1 : 0);
    return rounded > static_cast<Wide>(kMax) ? kMax : static_cast<int>(rounded);
}

}  // namespace

int ProgressPercent(std::uint64_t done, std::uint64_t total) {
    if (done == 0) {
        return 0;
    }
    return Rounded(Product(Quotient(done, total), 100));
}

}  // namespace velmora
