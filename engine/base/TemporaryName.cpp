/*
 * Makes and recognizes the names of the engine's temporary files. NewTemporaryName draws its 12
 * hexadecimal digits from a per-thread random generator. TemporaryNameFor takes them from a
 * checksum of the file's name, so the same name always gives the same copy name. IsTemporaryName
 * accepts any name of that shape.
 */
#include "base/TemporaryName.h"

#include <cstddef>
#include <cstdint>
#include <random>

#include "base/Checksum.h"

namespace velmora {
namespace {

constexpr char kPrefix[] = ".velmora-";
constexpr char kSuffix[] = ".tmp";
constexpr std::size_t kDigits = 12;
// sizeof counts the terminating null, hence the minus one.
constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
constexpr std::size_t kSuffixLength = sizeof kSuffix - 1;

}  // namespace

std::string NewTemporaryName() {
    // One generator per thread, seeded once from random_device on first use in that thread.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = kPrefix;
    std::uint64_t bits = generator();
    // Each digit takes the low four bits before the value shifts, so 48 of the 64 bits are used,
    // lowest digit first.
    for (std::size_t i = 0; i < kDigits; ++i, bits >>= 4) {
        name += kHex[bits & 15];
    }
    return name + kSuffix;
}

std::string TemporaryNameFor(const std::string& name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string result = kPrefix;
    std::uint64_t bits =
        Checksum64({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()}, 0x746d70);
    for (std::size_t i = 0; i < kDigits; ++i, bits >>= 4) {
        result += kHex[bits & 15];
    }
    return result + kSuffix;
}

bool IsTemporaryName(const std::string& name) {
    return name.size() == kPrefixLength + kDigits + kSuffixLength &&
           name.compare(0, kPrefixLength, kPrefix) == 0 &&
           name.compare(kPrefixLength + kDigits, kSuffixLength, kSuffix) == 0 &&
           name.find_first_not_of("0123456789abcdef", kPrefixLength) == kPrefixLength + kDigits;
}

}  // namespace velmora
