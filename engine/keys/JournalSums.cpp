/*
 * Makes the nonces and masks that hide a journal's sector checksums. SumMask keys SipHash-2-4 with
 * leading bytes of a SHA-256 of the run's secret and a nonce, then hashes a kind byte and a
 * little-endian index.
 */
#include "keys/JournalSums.h"

#include <algorithm>

#include "platform/Crypto.h"

namespace velmora {

SumNonce NewSumNonce() {
    SumNonce nonce;
    platform::RandomBytes(nonce);
    return nonce;
}

SumMask::SumMask(const KeySecret& secret, const SumNonce& nonce) {
    platform::Sha256 hash;
    hash.Add(secret.bytes);
    hash.Add(nonce);
    const platform::Digest digest = hash.Finish();
    // Only the first key_.size() bytes of the digest become the SipHash key.
    std::copy_n(digest.begin(), key_.size(), key_.begin());
}

std::uint64_t SumMask::operator()(Kind kind, std::uint64_t index) const {
    // Nine bytes: the kind, then the index with its lowest byte first.
    std::array<std::uint8_t, 9> message{};
    message[0] = static_cast<std::uint8_t>(kind);
    for (std::size_t i = 0; i < 8; ++i) {
        message[1 + i] = static_cast<std::uint8_t>(index >> (8 * i));
    }
    return SipHash24(key_, message);
}

}  // namespace velmora
