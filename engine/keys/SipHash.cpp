/*
 * Computes a 64-bit keyed hash. The 16-byte key seeds four state words, and each whole eight-byte
 * word of the message is absorbed with two rounds. A final word carries the leftover bytes and the
 * length, four more rounds follow, and the state words are combined by XOR.
 */
#include "keys/SipHash.h"

#include <bit>

namespace velmora {
namespace {

// Reads eight bytes low byte first whatever the machine's byte order, so every system gives the
// same words.
std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | p[i];
    }
    return value;
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void Round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void Absorb(std::uint64_t m) {
        v3 ^= m;
        Round();
        Round();
        v0 ^= m;
    }
};

}  // namespace

std::uint64_t SipHash24(const SipKey& key, std::span<const std::uint8_t> message) {
    const std::uint64_t k0 = Load64(key.data());
    const std::uint64_t k1 = Load64(key.data() + 8);
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    const std::size_t whole = message.size() / 8 * 8;
    for (std::size_t at = 0; at < whole; at += 8) {
        s.Absorb(Load64(message.data() + at));
    }
    // The last word: the bytes left over, and the length's low byte on top.
    std::uint64_t last = static_cast<std::uint64_t>(message.size() & 0xff) << 56;
    // With an 11-byte message, one whole word is absorbed first; bytes 8 to 10 land in the low
    // three bytes of last, and the value 11 sits in its top byte.
    for (std::size_t i = whole; i < message.size(); ++i) {
        last |= static_cast<std::uint64_t>(message[i]) << (8 * (i - whole));
    }
    s.Absorb(last);
    s.v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) {
        s.Round();
    }
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace velmora
