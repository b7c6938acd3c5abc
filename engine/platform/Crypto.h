#pragma once

// The system's cryptography, for checking a key against the record of an interrupted run
// without keeping the key: random salt, SHA-256 and PBKDF2.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace velmora::platform {

using Digest = std::array<std::uint8_t, 32>;

// Fills `out` with random bytes from the system. Throws std::runtime_error.
void RandomBytes(std::span<std::uint8_t> out);

// SHA-256 of bytes given in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void Add(std::span<const std::uint8_t> bytes);
    Digest Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Whether the slow hash below may run on a thread of its own while the run goes on: not where
// every run must make the same calls in the same order (the crash simulator), since when it ends
// decides when the run writes it.
bool SlowHashInBackground();

// PBKDF2 with HMAC-SHA-256: a deliberately slow hash of `secret`. Throws std::runtime_error.
Digest Pbkdf2Sha256(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> salt,
                    std::uint32_t iterations);

}  // namespace velmora::platform
