/*
 * Builds the key stream of one method, either from a KeyChoice or through a factory, and records
 * an identity: a tag byte followed by the password, the summed text streams or the key file's
 * digest. The key check is made from that identity alone. It is made on first use or on a thread
 * started by PrepareCheck, then kept in check_ for Check, Secret and Made.
 */
#include "keys/MethodKey.h"

#include <chrono>

#include "base/Messages.h"
#include "base/Refusal.h"
#include "platform/Crypto.h"

namespace velmora {
namespace {

// The identity's first byte, so keys of different methods never have equal identities even when
// their payload bytes match.
enum IdentityTag : std::uint8_t { kTagPassword = 'P', kTagText = 'T', kTagFile = 'F' };

void Append(std::vector<std::uint8_t>& out, std::string_view bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

// A method value outside the three enumerators is refused before any key is built.
MethodKey::MethodKey(const KeyChoice& choice) {
    switch (choice.method) {
        case kMethodPassword:
            UsePassword(choice.password);
            break;
        case kMethodPasswordText:
            UseText(PasswordTextKey(*choice.passwordText));
            // textFromFile_ and textId_ are whatever IdentifyFile reports for the recorded file
            // name; the name itself takes no part in the identity.
            textFromFile_ = platform::IdentifyFile(choice.passwordTextFileName, textId_);
            break;
        case kMethodKeyFile:
            UseFile(choice.keyFileName);
            break;
        default:
            throw Refusal("Unknown method of encryption");
    }
}

std::unique_ptr<MethodKey> MethodKey::Password(std::string_view password) {
    // The private default constructor leaves every member empty, and each factory then calls
    // exactly one Use method.
    std::unique_ptr<MethodKey> key(new MethodKey);
    key->UsePassword(password);
    return key;
}

std::unique_ptr<MethodKey> MethodKey::Text(const std::vector<std::string>& lines) {
    std::unique_ptr<MethodKey> key(new MethodKey);
    key->UseText(PasswordTextKey(lines));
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

void MethodKey::UseText(CombinedKey key) {
    // The summed streams are the same for the same lines in any order, and lines that cancel
    // out are gone from them.
    identity_.push_back(kTagText);
    for (const RepeatingKey& part : key.Keys()) {
        // Each summed stream adds its period as four bytes, low byte first, so period 5 gives 05
        // 00 00 00, and then one period of its bytes.
        const auto period = static_cast<std::uint32_t>(part.Period());
        for (int i = 0; i < 4; ++i) {
            identity_.push_back(static_cast<std::uint8_t>(period >> (8 * i)));
        }
        identity_.insert(identity_.end(), part.Bytes().begin(), part.Bytes().end());
    }
    stream_ = std::make_unique<CombinedKey>(std::move(key));
}

// stream_ stays null here, because Stream() and CheckChangesSomething use file_ whenever it is
// set.
void MethodKey::UseFile(const std::string& keyPath) {
    CheckKeyFileExists(keyPath);
    file_ = std::make_unique<KeyFile>(keyPath);
    keyId_ = file_->Id();
    identity_.push_back(kTagFile);
    const platform::Digest& digest = file_->ContentDigest();
    identity_.insert(identity_.end(), digest.begin(), digest.end());
}

void MethodKey::CheckChangesSomething() const {
    if (file_ ? file_->Stream().ChangesNothing() : stream_->ChangesNothing()) {
        throw Refusal(messages::kKeyChangesNothing, Notice::KeyChangesNothing);
    }
}

namespace {

KeyCheckMade MakeCheck(const std::vector<std::uint8_t>& identity) {
    KeyCheckMade made;
    made.check = MakeKeyCheck(identity, made.secret);
    return made;
}

}  // namespace

void MethodKey::PrepareCheck() {
    // Starts at most one thread, and none once a check exists or is pending, or when the platform
    // declines; the thread works on its own copy of the identity.
    if (!check_ && !pendingCheck_.valid() && platform::SlowHashInBackground()) {
        pendingCheck_ =
            std::async(std::launch::async, [identity = identity_] { return MakeCheck(identity); });
    }
}

const KeyCheck& MethodKey::Check() {
    if (!check_) {
        // A future's result can be taken only once, and keeping it in check_ means later calls
        // never touch the future again. With no pending thread, the slow hash runs here on the
        // caller's thread.
        check_ = pendingCheck_.valid() ? pendingCheck_.get() : MakeCheck(identity_);
    }
    return check_->check;
}

const KeySecret& MethodKey::Secret() {
    Check();
    return check_->secret;
}

const KeyCheckMade* MethodKey::Made(bool wait) {
    // Null is returned only without wait and only while the started thread is still working;
    // otherwise Check() makes or collects the check, blocking if it must.
    if (!check_ && !wait && pendingCheck_.valid() &&
        pendingCheck_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        return nullptr;
    }
    Check();
    return &*check_;
}

std::optional<KeySecret> MethodKey::SecretFor(const KeyCheck& check) {
    const auto same = [&](const KeyCheck& other) {
        return other.salt == check.salt && other.iterations == check.iterations &&
               other.hash == check.hash;
    };
    // A check with the same salt, iterations and hash as this run's own gives its secret without
    // hashing.
    if (check_ && same(check_->check)) {
        return check_->secret;
    }
    for (const auto& [opened, secret] : opened_) {
        if (same(opened)) {
            return secret;
        }
    }
    // Only a successful open is remembered, so a check made by another key costs the slow hash
    // again on every call.
    std::optional<KeySecret> secret = OpenKeyCheck(check, identity_);
    if (secret) {
        opened_.emplace_back(check, *secret);
    }
    return secret;
}

}  // namespace velmora
