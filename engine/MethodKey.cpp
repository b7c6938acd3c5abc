/*
 * Builds a run's key stream from a password, a password text or a key file, along with identity
 * bytes naming that key: a tag byte, then what the key is made from. The key check is a slow hash
 * of those bytes. PrepareCheck starts it on another thread, and Check later takes its result or
 * computes it then.
 */
#include "MethodKey.h"

#include <algorithm>

#include "Messages.h"
#include "Refusal.h"

namespace velmora {
namespace {

// The tag keeps methods apart, so the same bytes given as a password and as a key file's digest
// still give different identities.
enum IdentityTag : std::uint8_t { kTagPassword = 'P', kTagText = 'T', kTagFile = 'F' };

void Append(std::vector<std::uint8_t>& out, std::string_view bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

MethodKey::MethodKey(const Frontend& frontend, int method) {
    switch (method) {
        case kMethodPassword:
            UsePassword(frontend.Password());
            break;
        case kMethodPasswordText:
            UseText(frontend.PasswordLines());
            break;
        case kMethodKeyFile:
            UseFile(frontend.KeyFileName());
            break;
        default:
            throw Refusal("Unknown method of encryption");
    }
}

std::unique_ptr<MethodKey> MethodKey::Password(std::string_view password) {
    std::unique_ptr<MethodKey> key(new MethodKey);
    key->UsePassword(password);
    return key;
}

std::unique_ptr<MethodKey> MethodKey::Text(const std::vector<std::string>& lines) {
    std::unique_ptr<MethodKey> key(new MethodKey);
    key->UseText(lines);
    return key;
}

std::unique_ptr<MethodKey> MethodKey::File(const std::string& keyPath) {
    std::unique_ptr<MethodKey> key(new MethodKey);
    key->UseFile(keyPath);
    return key;
}

void MethodKey::UsePassword(std::string_view password) {
    stream_ = std::make_unique<RepeatingKey>(PasswordKey(password));
    identity_.push_back(kTagPassword);
    Append(identity_, password);
}

void MethodKey::UseText(const std::vector<std::string>& lines) {
    stream_ = std::make_unique<CombinedKey>(PasswordTextKey(lines));
    // The order of the lines does not change the key, and a line given twice cancels out.
    std::vector<std::string_view> sorted;
    for (const std::string& line : lines) {
        if (!line.empty()) {
            sorted.push_back(line);
        }
    }
    // Sorting brings equal lines together, and each then cancels the one kept before it: b, a, b
    // sort to a, b, b and keep only a; a line given three times is kept once.
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string_view> kept;
    for (const std::string_view line : sorted) {
        if (!kept.empty() && kept.back() == line) {
            kept.pop_back();
        } else {
            kept.push_back(line);
        }
    }
    identity_.push_back(kTagText);
    for (const std::string_view line : kept) {
        // Each line follows its length as four bytes, lowest first, so the line breaks are fixed:
        // "abc" adds 3, 0, 0, 0, a, b, c, and "ab" + "c" differs from "a" + "bc".
        const auto length = static_cast<std::uint32_t>(line.size());
        for (int i = 0; i < 4; ++i) {
            identity_.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
        }
        Append(identity_, line);
    }
}

void MethodKey::UseFile(const std::string& keyPath) {
    CheckKeyFileExists(keyPath);
    file_ = std::make_unique<KeyFile>(keyPath);
    keyId_ = file_->Id();
    // Only the content digest is kept, so the same content under another path gives the same
    // identity.
    identity_.push_back(kTagFile);
    const platform::Digest& digest = file_->ContentDigest();
    identity_.insert(identity_.end(), digest.begin(), digest.end());
}

void MethodKey::PrepareCheck() {
    if (!check_ && !pendingCheck_.valid()) {
        pendingCheck_ = std::async(std::launch::async,
                                   [identity = identity_] { return MakeKeyCheck(identity); });
    }
}

const KeyCheck& MethodKey::Check() {
    if (!check_) {
        // The future can be read only once, so the result stays in check_, and every later call
        // returns the same salt and hash.
        check_ = pendingCheck_.valid() ? pendingCheck_.get() : MakeKeyCheck(identity_);
    }
    return *check_;
}

}  // namespace velmora
