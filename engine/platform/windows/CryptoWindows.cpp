// The system's cryptography on Windows: BCrypt, the same functions the POSIX side takes from
// OpenSSL, giving the same bytes.

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

#include "../Crypto.h"

namespace velmora::platform {
namespace {

// NTSTATUS codes with the top bit clear (success and informational) count as success; warning and
// error codes are negative.
bool Succeeded(NTSTATUS status) {
    return status >= 0;
}

// An algorithm provider, opened once for the program's life; BCrypt's providers may be used from
// several threads at once.
class Provider {
public:
    // A provider that cannot be opened keeps a null handle instead of throwing, so the failure
    // shows only when Get is first called.
    Provider(const wchar_t* algorithm, ULONG flags) {
        if (!Succeeded(::BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, flags))) {
            handle_ = nullptr;
        }
    }
    ~Provider() {
        if (handle_ != nullptr) {
            ::BCryptCloseAlgorithmProvider(handle_, 0);
        }
    }
    // Not copyable, so the provider handle is closed exactly once, by the one static that owns it.
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
    BCRYPT_ALG_HANDLE Get(const char* what) const {
        if (handle_ == nullptr) {
            throw std::runtime_error(std::string(what) + " is not available");
        }
        return handle_;
    }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

const Provider& Sha256Provider() {
    // Function-local static: opened on first use, initialised once even when several threads
    // arrive together, and closed at program exit.
    static const Provider provider(BCRYPT_SHA256_ALGORITHM, 0);
    return provider;
}

const Provider& HmacSha256Provider() {
    // The HMAC flag makes this a separate provider from the plain hash one; PBKDF2 needs a
    // provider opened for HMAC.
    static const Provider provider(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    return provider;
}

// BCrypt takes its inputs through pointers to non-const bytes, and never writes them.
PUCHAR Bytes(std::span<const std::uint8_t> bytes) {
    return const_cast<PUCHAR>(bytes.data());
}

// The largest piece one BCrypt call takes.
constexpr std::size_t kMaxPiece = 1u << 30;

}  // namespace

void RandomBytes(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        // Each call takes a ULONG length, so a 3 GiB request is filled in three 1 GiB pieces.
        const std::size_t piece = std::min(out.size(), kMaxPiece);
        if (!Succeeded(::BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(piece),
                                         BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            throw std::runtime_error("The system gave no random bytes");
        }
        out = out.subspan(piece);
    }
}

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash != nullptr) {
            ::BCryptDestroyHash(hash);
        }
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (!Succeeded(::BCryptCreateHash(Sha256Provider().Get("SHA-256"), &state_->hash, nullptr, 0,
                                      nullptr, 0, 0))) {
        // Reset so that ~State does not destroy a handle that was never made.
        state_->hash = nullptr;
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256::~Sha256() = default;

void Sha256::Add(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // Splitting into pieces gives the same digest as one call, since hashing is streamed.
        const std::size_t piece = std::min(bytes.size(), kMaxPiece);
        ::BCryptHashData(state_->hash, Bytes(bytes.first(piece)), static_cast<ULONG>(piece), 0);
        bytes = bytes.subspan(piece);
    }
}

Digest Sha256::Finish() {
    // Zero-initialised; BCryptFinishHash fills all 32 bytes.
    Digest digest{};
    ::BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    return digest;
}

bool SlowHashInBackground() {
    return true;
}

Digest Pbkdf2Sha256(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> salt,
                    std::uint32_t iterations) {
    Digest out{};
    // The lengths are checked before the casts to ULONG, because unlike hashing these inputs
    // cannot be split into pieces.
    if (secret.size() > ULONG_MAX || salt.size() > ULONG_MAX ||
        !Succeeded(::BCryptDeriveKeyPBKDF2(HmacSha256Provider().Get("PBKDF2"), Bytes(secret),
                                           static_cast<ULONG>(secret.size()), Bytes(salt),
                                           static_cast<ULONG>(salt.size()), iterations, out.data(),
                                           static_cast<ULONG>(out.size()), 0))) {
        throw std::runtime_error("PBKDF2 is not available");
    }
    return out;
}

}  // namespace velmora::platform
