#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "RecordCodec.h"
#include "platform/Crypto.h"

namespace velmora {

// How the record of a run in progress tells the run's key from any other without keeping it: a
// random salt and a deliberately slow hash (PBKDF2-HMAC-SHA-256) of what identifies the key.
struct KeyCheck {
    std::array<std::uint8_t, 16> salt{};
    std::uint32_t iterations = 0;
    platform::Digest hash{};
};

// About 40 ms of work on a current processor.
inline constexpr std::uint32_t kKeyCheckIterations = 100'000;

KeyCheck MakeKeyCheck(std::span<const std::uint8_t> keyIdentity);
bool KeyMatches(const KeyCheck& check, std::span<const std::uint8_t> keyIdentity);

void WriteKeyCheck(ByteWriter& writer, const KeyCheck& check);
// The check from its salt, rounds and hash as a record holds them; throws BadRecord when they
// cannot be one.
KeyCheck KeyCheckOf(const std::string& salt, std::uint32_t iterations, const std::string& hash);
// Reads what WriteKeyCheck() wrote, from a ByteReader or anything that reads like one.
template <typename Reader>
KeyCheck ReadKeyCheck(Reader& reader) {
    const std::string salt = reader.Text();
    const std::uint32_t iterations = reader.U32();
    return KeyCheckOf(salt, iterations, reader.Text());
}

}  // namespace velmora
