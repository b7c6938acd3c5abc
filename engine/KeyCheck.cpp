/*
 * Makes the key check a run's record keeps, tests an identity against it, and writes and rebuilds
 * it with its fields in the order salt, rounds, hash that ReadKeyCheck reads back.
 */
#include "KeyCheck.h"

#include <algorithm>

namespace velmora {

KeyCheck MakeKeyCheck(std::span<const std::uint8_t> keyIdentity) {
    KeyCheck check;
    platform::RandomBytes(check.salt);
    check.iterations = kKeyCheckIterations;
    check.hash = platform::Pbkdf2Sha256(keyIdentity, check.salt, check.iterations);
    return check;
}

bool KeyMatches(const KeyCheck& check, std::span<const std::uint8_t> keyIdentity) {
    // A check with zero rounds, as a default-made one has, never matches any identity.
    return check.iterations > 0 &&
           platform::Pbkdf2Sha256(keyIdentity, check.salt, check.iterations) == check.hash;
}

void WriteKeyCheck(ByteWriter& writer, const KeyCheck& check) {
    writer.Bytes(check.salt);
    writer.U32(check.iterations);
    writer.Bytes(check.hash);
}

KeyCheck KeyCheckOf(const std::string& salt, std::uint32_t iterations, const std::string& hash) {
    KeyCheck check;
    check.iterations = iterations;
    // The sizes must agree before the copies below, which fill the arrays exactly; the round cap
    // limits the hashing a damaged record can make KeyMatches do.
    if (salt.size() != check.salt.size() || hash.size() != check.hash.size() ||
        check.iterations == 0 || check.iterations > 100'000'000) {
        throw BadRecord("The record's key check is damaged");
    }
    std::copy(salt.begin(), salt.end(), check.salt.begin());
    std::copy(hash.begin(), hash.end(), check.hash.begin());
    return check;
}

}  // namespace velmora
