#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/RecordCodec.h"
#include "platform/Crypto.h"

namespace velmora {

// How the record of a run in progress tells the run's key from any other without keeping it: a
// random salt and a deliberately slow hash of what identifies the key. PBKDF2-HMAC-SHA-256 over
// the key's identity and the salt gives a master value that is never stored; the check is a
// SHA-256 of it, and so is the secret that keys the checksums a journal keeps (KeySecret). Only
// the key gives either, and each costs the slow hash: neither a record nor a journal can be
// tried against guesses faster than the key check itself.
struct KeyCheck {
    std::array<std::uint8_t, 16> salt{};
    std::uint32_t iterations = 0;
    platform::Digest hash{};
};

// The secret a key check's master value gives besides the check: it keys the checksums of a
// journal (JournalSums.h). Held in memory only, never written.
struct KeySecret {
    platform::Digest bytes{};
};

// About 40 ms of work on a current processor.
inline constexpr std::uint32_t kKeyCheckIterations = 100'000;

// A check a run made for its key, with its secret.
struct KeyCheckMade {
    KeyCheck check;
    KeySecret secret;
};

// A check of no key: a record written before its run's check was made (iterations 0).
inline bool NoKeyCheck(const KeyCheck& check) {
    return check.iterations == 0;
}

// A new check of the key `keyIdentity` identifies, with a new salt; `secret` gets its secret.
KeyCheck MakeKeyCheck(std::span<const std::uint8_t> keyIdentity, KeySecret& secret);
// The secret of `check` when `keyIdentity` is its key; nothing when it is another key.
std::optional<KeySecret> OpenKeyCheck(const KeyCheck& check,
                                      std::span<const std::uint8_t> keyIdentity);
inline bool KeyMatches(const KeyCheck& check, std::span<const std::uint8_t> keyIdentity) {
    return OpenKeyCheck(check, keyIdentity).has_value();
}

void WriteKeyCheck(ByteWriter& writer, const KeyCheck& check);
// The check from its salt, rounds and hash as a record holds them (no rounds: no check yet);
// throws BadRecord when they cannot be one.
KeyCheck KeyCheckOf(const std::string& salt, std::uint32_t iterations, const std::string& hash);
// Reads what WriteKeyCheck() wrote, from a ByteReader or anything that reads like one.
template <typename Reader>
KeyCheck ReadKeyCheck(Reader& reader) {
    const std::string salt = reader.Text();
    const std::uint32_t iterations = reader.U32();
    return KeyCheckOf(salt, iterations, reader.Text());
}

}  // namespace velmora
