/*
 * Makes and opens the key checks held in run records. One PBKDF2-HMAC-SHA-256 pass over the key
 * identity and a salt gives a master value, and two SHA-256 hashes of it under different purpose
 * texts give the stored check and the journal secret. WriteKeyCheck and KeyCheckOf move checks to
 * and from record fields, rejecting sizes or round counts that a check cannot have.
 */
#include "keys/KeyCheck.h"

#include <algorithm>
#include <string_view>

namespace velmora {

namespace {

// What a master value gives for `purpose`: the check, or the secret.
platform::Digest Derive(const platform::Digest& master, std::string_view purpose) {
    // The purpose text goes before the master, so one master yields different digests for the
    // check and the secret.
    platform::Sha256 hash;
    hash.Add({reinterpret_cast<const std::uint8_t*>(purpose.data()), purpose.size()});
    hash.Add(master);
    return hash.Finish();
}

constexpr std::string_view kCheckPurpose = "velmora key check";
constexpr std::string_view kSecretPurpose = "velmora journal sums";

}  // namespace

KeyCheck MakeKeyCheck(std::span<const std::uint8_t> keyIdentity, KeySecret& secret) {
    KeyCheck check;
    // The salt is fresh on every call, so two checks of the same key differ.
    platform::RandomBytes(check.salt);
    check.iterations = kKeyCheckIterations;
    const platform::Digest master =
        platform::Pbkdf2Sha256(keyIdentity, check.salt, check.iterations);
    check.hash = Derive(master, kCheckPurpose);
    secret.bytes = Derive(master, kSecretPurpose);
    return check;
}

std::optional<KeySecret> OpenKeyCheck(const KeyCheck& check,
                                      std::span<const std::uint8_t> keyIdentity) {
    // Zero rounds marks a record written before its check was made; no key opens it.
    if (check.iterations == 0) {
        return std::nullopt;
    }
    // The same salt and rounds as MakeKeyCheck give the same master only for the same key
    // identity.
    const platform::Digest master =
        platform::Pbkdf2Sha256(keyIdentity, check.salt, check.iterations);
    if (Derive(master, kCheckPurpose) != check.hash) {
        return std::nullopt;
    }
    return KeySecret{Derive(master, kSecretPurpose)};
}

void WriteKeyCheck(ByteWriter& writer, const KeyCheck& check) {
    writer.Bytes(check.salt);
    writer.U32(check.iterations);
    writer.Bytes(check.hash);
}

KeyCheck KeyCheckOf(const std::string& salt, std::uint32_t iterations, const std::string& hash) {
    KeyCheck check;
    check.iterations = iterations;
    if (salt.size() != check.salt.size() || hash.size() != check.hash.size() ||
        check.iterations > 100'000'000) {
        throw BadRecord("The record's key check is damaged");
    }
    std::copy(salt.begin(), salt.end(), check.salt.begin());
    std::copy(hash.begin(), hash.end(), check.hash.begin());
    // A record without rounds must also hold a default KeyCheck's salt and hash; anything else
    // there is treated as damage.
    if (NoKeyCheck(check) && (check.salt != KeyCheck{}.salt || check.hash != KeyCheck{}.hash)) {
        throw BadRecord("The record's key check is damaged");
    }
    return check;
}

}  // namespace velmora
