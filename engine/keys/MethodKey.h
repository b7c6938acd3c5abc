#pragma once

// engine/keys/: the key streams of the three methods (a password, a password text whose every line
// is a password, a key file), the XOR kernel that applies them, the bytes that typed text becomes
// in the code page of the user's language, and the key's check. What it promises: the same
// inputs give the same key stream on every system and in every version, byte for byte, since
// files coded elsewhere must decode; a password is used exactly as given and leaves memory only
// as the check's salted slow hash (KeyCheck.h), and the checksums of journals are keyed by it
// (JournalSums.h). It writes nothing. It uses base/ and platform/.

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keys/KeyCheck.h"
#include "keys/KeyChoice.h"
#include "keys/KeyFile.h"
#include "keys/KeyStream.h"

namespace velmora {

// The key stream of one method, built once for a run from its inputs, and what identifies the
// key to the record of a run in progress.
class MethodKey {
public:
    // The key of the method chosen. Throws Refusal when the key file does not exist or is
    // empty, StreamError when it cannot be read.
    explicit MethodKey(const KeyChoice& choice);

    static std::unique_ptr<MethodKey> Password(std::string_view password);
    static std::unique_ptr<MethodKey> Text(const std::vector<std::string>& lines);
    static std::unique_ptr<MethodKey> File(const std::string& keyPath);

    // Throws Refusal when the key would leave every byte as it is (a one-byte key file, a
    // password text whose lines cancel out...): a run with it would only claim to code.
    void CheckChangesSomething() const;

    KeyStream& Stream() { return file_ ? file_->Stream() : *stream_; }
    // The key file's identity, for the method that has one; null otherwise.
    const platform::FileId* KeyFileId() const { return file_ ? &keyId_ : nullptr; }
    // The identity of the file the password text was read from, when it came from one.
    const platform::FileId* PasswordTextId() const { return textFromFile_ ? &textId_ : nullptr; }
    // Throws StreamError when the key file changed since the run began.
    void CheckUnchanged() const {
        if (file_) {
            file_->CheckUnchanged();
        }
    }

    // What tells this key from others: the method and the password, the streams of the password
    // text's lines (which do not depend on their order) or the digest of the key file's content.
    const std::vector<std::uint8_t>& Identity() const { return identity_; }
    // Starts making the key's check for a record on another thread, since it takes a while.
    void PrepareCheck();
    // The key's check for a record, with a new salt: made once, on first use.
    const KeyCheck& Check();
    // The secret of that check, which keys the checksums of the run's journals.
    const KeySecret& Secret();
    // The check and its secret; `wait`: made now where it is not yet, else nothing until the
    // thread PrepareCheck() started has made it.
    const KeyCheckMade* Made(bool wait);
    // The secret of `check`, a check an earlier run made, when this is its key; nothing when it
    // is another key. Each new check costs the slow hash once.
    std::optional<KeySecret> SecretFor(const KeyCheck& check);

private:
    MethodKey() = default;
    void UsePassword(std::string_view password);
    void UseText(CombinedKey key);
    void UseFile(const std::string& keyPath);

    std::unique_ptr<KeyStream> stream_;
    std::unique_ptr<KeyFile> file_;
    platform::FileId keyId_;
    bool textFromFile_ = false;
    platform::FileId textId_;
    std::vector<std::uint8_t> identity_;
    std::future<KeyCheckMade> pendingCheck_;
    std::optional<KeyCheckMade> check_;
    // Checks of earlier runs found to be this key's, by their salt, with their secrets.
    std::vector<std::pair<KeyCheck, KeySecret>> opened_;
};

}  // namespace velmora
