#pragma once

// Coding a file in place, in the file itself, for a file that a new file cannot stand in for:
// one with several names, one the user may write but not replace, one too large to copy.
//
// A journal in the user's state folder keeps it from ever being silently half coded: before a
// block is overwritten, its current bytes and how far the file is coded go to the journal and
// are flushed, and only then is the block written and flushed. After a crash at any moment the
// next run puts the block in flight back, so the file is exactly "coded up to byte N", which the
// same key can then finish or undo.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DurableRecord.h"
#include "KeyCheck.h"
#include "KeyStream.h"
#include "SafeRewrite.h"
#include "platform/FileSystem.h"

namespace velmora {

// Bytes coded per step in place: each step writes them twice (journal and file) and flushes
// twice, so larger steps cost fewer flushes.
inline constexpr std::size_t kInPlaceBlock = 8 << 20;

// What the journal of a file coded in place holds.
struct InPlaceState {
    std::string path;  // as the run named the file
    platform::FileId id;
    std::uint64_t size = 0;
    std::int64_t started = 0;  // when the run began, in seconds since 1970
    KeyCheck key;
    std::uint64_t codedUpTo = 0;  // bytes [0, codedUpTo) are coded, the rest is not...
    std::uint64_t blockOffset = 0;
    std::uint64_t blockLength = 0;  // ...but for this block, which may be either (0: none)
};

// What the name of a file's journal says of the file: its identity, and a digest of its full
// path. The path finds the journal again where the file system gives a file another identity
// after it is mounted anew (a USB stick).
struct JournalKey {
    platform::FileId id;
    std::uint64_t pathDigest = 0;

    // The journal named by `other` is this file's.
    bool Matches(const JournalKey& other) const {
        return id == other.id || pathDigest == other.pathDigest;
    }
};
JournalKey KeyOf(const platform::Folder& folder, const std::string& name,
                 const platform::FileId& id);
std::string InPlaceRecordName(const JournalKey& key);
// The key a journal's name stands for; false for other names.
bool ParseInPlaceRecordName(const std::string& name, JournalKey& key);
// The journals in the state folder, by their names.
std::vector<std::pair<std::string, JournalKey>> InPlaceJournals(
    const platform::Folder& stateFolder);

class InPlaceCoding {
public:
    // A new coding of `file` with `key`, journalled in `stateFolder`. Throws StreamError.
    static std::unique_ptr<InPlaceCoding> Start(const platform::Folder& stateFolder,
                                                const platform::Folder& folder,
                                                platform::SourceFile& file, KeyStream& key,
                                                const KeyCheck& check, std::int64_t started);
    // What the journal of the file `key` names says, without repairing anything; nothing when
    // there is no journal for it.
    static std::optional<InPlaceState> Find(const platform::Folder& stateFolder,
                                            const JournalKey& key);
    // The coding of `file` that a run cut short, with the block it had in flight put back; null
    // when there is none. Throws StreamError when the file changed since.
    static std::unique_ptr<InPlaceCoding> Resume(const platform::Folder& stateFolder,
                                                 const platform::Folder& folder,
                                                 platform::SourceFile& file);

    const InPlaceState& State() const { return state_; }
    // The key to go on with (a resumed coding's key is checked against State().key first).
    void UseKey(KeyStream& key) { key_ = &key; }

    // Codes from the coded length to the end of the file. Returns false when `afterBlock` asked
    // to stop; the file is then coded up to State().codedUpTo.
    bool Forward(const BlockObserver& afterBlock);
    // Codes back from the coded length to the start of the file.
    void Back(const BlockObserver& afterBlock);
    // Once the file is whole again (coded to its end, or not at all), the journal goes; first it
    // says the file is whole, then `beforeRemoving` runs (to note it elsewhere).
    void Finish(const std::function<void()>& beforeRemoving = {});

private:
    InPlaceCoding(std::unique_ptr<DurableRecord> record, InPlaceState state,
                  platform::SourceFile& file)
        : record_(std::move(record)), state_(std::move(state)), file_(file) {}
    // Journals the block [offset, offset + length) of `buffer`, then codes and writes it.
    void Step(std::uint64_t offset, std::size_t length, std::uint64_t codedAfter);
    void Save(std::span<const std::uint8_t> block = {});
    // The file still holds `bytes` at `offset`.
    bool SameAsOnDisk(std::span<const std::uint8_t> bytes, std::uint64_t offset);

    std::unique_ptr<DurableRecord> record_;
    InPlaceState state_;
    platform::SourceFile& file_;
    KeyStream* key_ = nullptr;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace velmora
