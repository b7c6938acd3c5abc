#include "keys/KeyFile.h"

#include <algorithm>
#include <vector>

#include "base/Messages.h"
#include "base/Refusal.h"
#include "base/StreamError.h"

namespace velmora {
namespace {

// The bytes of a key file read at a time: a block of the file coded, at most.
constexpr std::size_t kKeyFileRead = 1 << 20;

}  // namespace

// A key file too large to hold: read alongside the data, wrapping at its end.
class KeyFile::Streamed : public KeyStream {
public:
    Streamed(const platform::SourceFile& file, std::uint8_t fold, bool changesNothing)
        : file_(file), fold_(fold), changesNothing_(changesNothing) {}

    bool ChangesNothing() const override { return changesNothing_; }

    void Apply(std::uint8_t* data, std::size_t n, std::uint64_t offset) override {
        const std::uint64_t size = file_.Size();
        std::uint64_t position = offset % size;
        // Each thread that codes reads the key into a buffer of its own.
        thread_local std::vector<std::uint8_t> scratch;
        scratch.resize(std::min(n, kKeyFileRead));
        while (n > 0) {
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>({n, scratch.size(), size - position}));
            if (file_.ReadAt(position, scratch.data(), want) != want) {
                throw OpenError(file_.Path(), "The key file was shortened during the run");
            }
            // Bytes of a changed key file would not match the fold byte, or the bytes that
            // coded the blocks before; the block is thrown away with the rest of the file.
            if (file_.ChangedSinceOpen()) {
                throw OpenError(file_.Path(), "The key file changed during the run");
            }
            // Locals, so the compiler knows a store into `data` changes neither, and vectorises.
            const std::uint8_t* key = scratch.data();
            const std::uint8_t fold = fold_;
            for (std::size_t i = 0; i < want; ++i) {
                data[i] ^= key[i] ^ fold;
            }
            data += want;
            n -= want;
            position = (position + want) % size;
        }
    }

private:
    const platform::SourceFile& file_;
    std::uint8_t fold_;
    bool changesNothing_;
};

void CheckKeyFileExists(const std::string& path) {
    if (!platform::FileExists(path)) {
        platform::FileId id;
        throw Refusal(messages::kKeyFileMissing, platform::IdentifyFile(path, id)
                                                     ? Notice::KeyFileNotRegular
                                                     : Notice::KeyFileMissing);
    }
}

KeyFile::KeyFile(const std::string& path) {
    auto file = std::make_unique<platform::SourceFile>(path, platform::SourceFile::Use::Key);
    id_ = file->Id();
    const std::uint64_t size = file->Size();
    if (size == 0) {
        throw Refusal(messages::kKeyFileEmpty, Notice::KeyFileEmpty);
    }
    const auto shortened = [&] {
        return OpenError(path, "The key file was shortened while it was read");
    };
    if (size <= kKeyFileInMemory) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        if (file->Read(bytes.data(), bytes.size()) != bytes.size()) {
            throw shortened();
        }
        platform::Sha256 digest;
        digest.Add(bytes);
        digest_ = digest.Finish();
        stream_ = std::make_unique<RepeatingKey>(KeyFileKey(bytes));
        return;
    }
    std::vector<std::uint8_t> buffer(kKeyFileRead);
    std::uint8_t fold = 0;
    platform::Sha256 digest;
    // Every key byte is the byte XOR the fold: the stream is all zero exactly when all the
    // file's bytes are one value, which the fold then is.
    const std::uint8_t first = [&] {
        std::uint8_t byte = 0;
        file->ReadAt(0, &byte, 1);
        return byte;
    }();
    bool allFirst = true;
    for (std::uint64_t done = 0; done < size;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
        if (file->Read(buffer.data(), want) != want) {
            throw shortened();
        }
        fold ^= FoldByte(std::span(buffer.data(), want));
        digest.Add(std::span(buffer.data(), want));
        allFirst = allFirst && std::all_of(buffer.begin(), buffer.begin() + static_cast<long>(want),
                                           [&](std::uint8_t b) { return b == first; });
        done += want;
    }
    digest_ = digest.Finish();
    stream_ = std::make_unique<Streamed>(*file, fold, allFirst && fold == first);
    file_ = std::move(file);
}

KeyFile::~KeyFile() = default;

void KeyFile::CheckUnchanged() const {
    if (file_ && file_->ChangedSinceOpen()) {
        throw OpenError(file_->Path(), "The key file changed during the run");
    }
}

}  // namespace velmora
