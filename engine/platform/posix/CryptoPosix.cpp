/*
 * Gives random bytes, SHA-256 and PBKDF2 with HMAC-SHA-256 through OpenSSL, throwing
 * std::runtime_error where OpenSSL refuses. Sha256 keeps its EVP context in State, which frees it
 * when destroyed; a hash is made, then given bytes with Add as often as needed, then read once
 * with Finish.
 */
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "../Crypto.h"

namespace velmora::platform {

void RandomBytes(std::span<std::uint8_t> out) {
    // RAND_bytes takes an int count, hence the cast; any result but 1 counts as failure.
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
        throw std::runtime_error("The system gave no random bytes");
    }
}

struct Sha256::State {
    // EVP_MD_CTX_new may give null, which the constructor checks.
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (state_->context == nullptr ||
        EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256::~Sha256() = default;

void Sha256::Add(std::span<const std::uint8_t> bytes) {
    EVP_DigestUpdate(state_->context, bytes.data(), bytes.size());
}

Digest Sha256::Finish() {
    Digest digest{};
    unsigned int length = 0;
    // The length written is not used: the digest fills the whole Digest array.
    EVP_DigestFinal_ex(state_->context, digest.data(), &length);
    return digest;
}

bool SlowHashInBackground() {
    return true;
}

Digest Pbkdf2Sha256(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> salt,
                    std::uint32_t iterations) {
    Digest out{};
    // The key is as long as the Digest array; iterations and lengths are passed as int.
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(secret.data()),
                          static_cast<int>(secret.size()), salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(out.size()), out.data()) != 1) {
        throw std::runtime_error("PBKDF2 is not available");
    }
    return out;
}

}  // namespace velmora::platform
