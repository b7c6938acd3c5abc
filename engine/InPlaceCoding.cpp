#include "InPlaceCoding.h"

#include <algorithm>
#include <cstdio>

#include "Checksum.h"
#include "Paths.h"
#include "RecordCodec.h"
#include "StreamError.h"

namespace velmora {
namespace {

constexpr std::uint32_t kInPlaceKind = 1;

std::vector<std::uint8_t> Encode(const InPlaceState& state) {
    ByteWriter w;
    w.U32(kInPlaceKind);
    w.Text(state.path);
    w.U64(state.id.device);
    w.U64(state.id.inode);
    w.U64(state.size);
    w.I64(state.started);
    WriteKeyCheck(w, state.key);
    w.U64(state.codedUpTo);
    w.U64(state.blockOffset);
    w.U64(state.blockLength);
    return w.Result();
}

// The state, and the bytes of its block in flight.
InPlaceState Decode(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t>& block) {
    ByteReader r(bytes);
    if (r.U32() != kInPlaceKind) {
        throw BadRecord("Not the journal of a file coded in place");
    }
    InPlaceState state;
    state.path = r.Text();
    state.id.device = r.U64();
    state.id.inode = r.U64();
    state.size = r.U64();
    state.started = r.I64();
    state.key = ReadKeyCheck(r);
    state.codedUpTo = r.U64();
    state.blockOffset = r.U64();
    state.blockLength = r.U64();
    block = r.Rest();
    if (state.codedUpTo > state.size || block.size() != state.blockLength ||
        state.blockOffset > state.size || state.blockLength > state.size - state.blockOffset) {
        throw BadRecord("The journal of a file coded in place is damaged");
    }
    return state;
}

}  // namespace

JournalKey KeyOf(const platform::Folder& folder, const std::string& name,
                 const platform::FileId& id) {
    const std::string path = JoinPath(folder.RealPath(), name);
    return {id, Checksum64({reinterpret_cast<const std::uint8_t*>(path.data()), path.size()})};
}

std::string InPlaceRecordName(const JournalKey& key) {
    char name[96];
    std::snprintf(name, sizeof name, "in-place-%llx-%llx-%016llx.journal",
                  static_cast<unsigned long long>(key.id.device),
                  static_cast<unsigned long long>(key.id.inode),
                  static_cast<unsigned long long>(key.pathDigest));
    return name;
}

bool ParseInPlaceRecordName(const std::string& name, JournalKey& key) {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    unsigned long long digest = 0;
    if (std::sscanf(name.c_str(), "in-place-%llx-%llx-%llx.journal", &device, &inode, &digest) !=
        3) {
        return false;
    }
    key = {{device, inode}, digest};
    return InPlaceRecordName(key) == name;
}

std::vector<std::pair<std::string, JournalKey>> InPlaceJournals(
    const platform::Folder& stateFolder) {
    std::vector<std::pair<std::string, JournalKey>> journals;
    for (const platform::FolderEntry& entry : stateFolder.List()) {
        JournalKey key;
        if (ParseInPlaceRecordName(entry.name, key)) {
            journals.emplace_back(entry.name, key);
        }
    }
    return journals;
}

namespace {

// The journal of the file `key` names, with its newest whole version; null when none.
std::unique_ptr<DurableRecord> OpenJournal(const platform::Folder& stateFolder,
                                           const JournalKey& key) {
    for (const auto& [name, found] : InPlaceJournals(stateFolder)) {
        if (found.Matches(key)) {
            try {
                return DurableRecord::Open(stateFolder, name);
            } catch (const StreamError&) {
                return nullptr;
            }
        }
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<InPlaceCoding> InPlaceCoding::Start(const platform::Folder& stateFolder,
                                                    const platform::Folder& folder,
                                                    platform::SourceFile& file, KeyStream& key,
                                                    const KeyCheck& check, std::int64_t started) {
    file.OpenForWriting();
    InPlaceState state;
    state.path = file.Path();
    state.id = file.Id();
    state.size = file.Size();
    state.started = started;
    state.key = check;
    const std::size_t capacity = Encode(state).size() + kInPlaceBlock;
    auto record = DurableRecord::Create(
        stateFolder, InPlaceRecordName(KeyOf(folder, file.Name(), file.Id())), capacity);
    std::unique_ptr<InPlaceCoding> coding(new InPlaceCoding(std::move(record), state, file));
    coding->key_ = &key;
    coding->Save();
    return coding;
}

std::optional<InPlaceState> InPlaceCoding::Find(const platform::Folder& stateFolder,
                                                const JournalKey& key) {
    const std::unique_ptr<DurableRecord> record = OpenJournal(stateFolder, key);
    if (record == nullptr) {
        return std::nullopt;
    }
    std::span<const std::uint8_t> block;
    return Decode(record->Latest(), block);
}

std::unique_ptr<InPlaceCoding> InPlaceCoding::Resume(const platform::Folder& stateFolder,
                                                     const platform::Folder& folder,
                                                     platform::SourceFile& file) {
    std::unique_ptr<DurableRecord> record =
        OpenJournal(stateFolder, KeyOf(folder, file.Name(), file.Id()));
    if (record == nullptr) {
        return nullptr;
    }
    std::span<const std::uint8_t> block;
    InPlaceState state = Decode(record->Latest(), block);
    // The file keeps its place and size; only its identity may differ after a new mount.
    state.id = file.Id();
    if (state.size != file.Size()) {
        throw OpenError(file.Path(),
                        "The file changed since a run that was coding it in place was cut "
                        "short; it is left as it is");
    }
    file.OpenForWriting();
    if (state.blockLength > 0) {
        file.WriteAt(state.blockOffset, block.data(), block.size());
        file.FlushWrites();
    }
    record->ForgetLatest();
    std::unique_ptr<InPlaceCoding> coding(new InPlaceCoding(std::move(record), state, file));
    coding->state_.blockLength = 0;
    coding->Save();
    return coding;
}

void InPlaceCoding::Save(std::span<const std::uint8_t> block) {
    record_->Write({Encode(state_), block});
}

void InPlaceCoding::Step(std::uint64_t offset, std::size_t length, std::uint64_t codedAfter) {
    std::uint8_t* data = buffer_.data();
    if (file_.ReadAt(offset, data, length) != length) {
        throw OpenError(file_.Path(), "The file was shortened while it was being coded");
    }
    if (file_.ChangedSinceOpen()) {
        throw CreateError(file_.Path(),
                          "Another program changed the file while it was being coded");
    }
    state_.blockOffset = offset;
    state_.blockLength = length;
    Save({data, length});
    // Another program's write to the block between the read and now would be lost under ours,
    // and on file systems with coarse times its size and times may not show it: the block is
    // read once more and compared, so that the window left is the instant before the write.
    if (!SameAsOnDisk({data, length}, offset)) {
        state_.blockLength = 0;
        Save();
        throw CreateError(file_.Path(),
                          "Another program changed the file while it was being coded");
    }
    key_->Apply(data, length, offset);
    file_.WriteAt(offset, data, length);
    file_.FlushWrites();
    state_.codedUpTo = codedAfter;
}

bool InPlaceCoding::SameAsOnDisk(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    constexpr std::size_t kPiece = 64 * 1024;
    ChecksumStream expected(0);
    expected.Add(bytes);
    ChecksumStream found(0);
    std::vector<std::uint8_t> piece(std::min(kPiece, bytes.size()));
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t want = std::min(piece.size(), bytes.size() - done);
        if (file_.ReadAt(offset + done, piece.data(), want) != want) {
            return false;
        }
        found.Add({piece.data(), want});
        done += want;
    }
    return found.Finish() == expected.Finish();
}

bool InPlaceCoding::Forward(const BlockObserver& afterBlock) {
    const std::uint64_t size = state_.size;
    buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kInPlaceBlock, size)));
    while (state_.codedUpTo < size) {
        const std::uint64_t offset = state_.codedUpTo;
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(kInPlaceBlock, size - offset));
        Step(offset, length, offset + length);
        if (!afterBlock(state_.codedUpTo, size)) {
            return false;
        }
    }
    return true;
}

void InPlaceCoding::Back(const BlockObserver& afterBlock) {
    buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kInPlaceBlock, state_.size)));
    while (state_.codedUpTo > 0) {
        const std::uint64_t end = state_.codedUpTo;
        const std::uint64_t offset = (end - 1) / kInPlaceBlock * kInPlaceBlock;
        Step(offset, static_cast<std::size_t>(end - offset), offset);
        afterBlock(state_.codedUpTo, state_.size);
    }
}

void InPlaceCoding::Finish(const std::function<void()>& beforeRemoving) {
    // First the journal says the file is whole, so that a crash before it is gone leaves a
    // journal with nothing to repair; then it goes.
    state_.blockLength = 0;
    Save();
    if (beforeRemoving) {
        beforeRemoving();
    }
    record_->Remove();
}

}  // namespace velmora
