#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "keys/KeyStream.h"
#include "platform/Crypto.h"
#include "platform/FileSystem.h"

namespace velmora {

// Key files up to this size are held in memory; larger ones are streamed from disk.
inline constexpr std::uint64_t kKeyFileInMemory = 8 << 20;

// Throws Refusal when no regular file exists at `path` to serve as a key file.
void CheckKeyFileExists(const std::string& path);

// A key file, read once for a whole run: its bytes repeated from the start, each combined with
// the fold byte F of all its bytes.
class KeyFile {
public:
    // Throws StreamError when it cannot be read, Refusal when it is empty.
    explicit KeyFile(const std::string& path);
    ~KeyFile();

    platform::FileId Id() const { return id_; }
    // The SHA-256 digest of the key file's content.
    const platform::Digest& ContentDigest() const { return digest_; }
    KeyStream& Stream() { return *stream_; }
    // Throws StreamError when a streamed key file changed since it was opened.
    void CheckUnchanged() const;

private:
    class Streamed;
    std::unique_ptr<platform::SourceFile> file_;  // kept open only while streamed
    std::unique_ptr<KeyStream> stream_;
    platform::FileId id_;
    platform::Digest digest_{};
};

}  // namespace velmora
