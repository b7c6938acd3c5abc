#include "InPlaceCoding.h"

#include <algorithm>
#include <cstdio>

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

std::string InPlaceRecordName(const platform::FileId& id) {
    char name[64];
    std::snprintf(name, sizeof name, "in-place-%llx-%llx.journal",
                  static_cast<unsigned long long>(id.device),
                  static_cast<unsigned long long>(id.inode));
    return name;
}

bool ParseInPlaceRecordName(const std::string& name, platform::FileId& id) {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    char end[16] = {};
    if (std::sscanf(name.c_str(), "in-place-%llx-%llx.journa%1s", &device, &inode, end) != 3 ||
        InPlaceRecordName({device, inode}) != name) {
        return false;
    }
    id = {device, inode};
    return true;
}

std::unique_ptr<InPlaceCoding> InPlaceCoding::Start(const platform::Folder& stateFolder,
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
    auto record = DurableRecord::Create(stateFolder, InPlaceRecordName(file.Id()), capacity);
    std::unique_ptr<InPlaceCoding> coding(new InPlaceCoding(std::move(record), state, file));
    coding->key_ = &key;
    coding->Save();
    return coding;
}

std::optional<InPlaceState> InPlaceCoding::Find(const platform::Folder& stateFolder,
                                                const platform::FileId& id) {
    std::unique_ptr<DurableRecord> record;
    try {
        record = DurableRecord::Open(stateFolder, InPlaceRecordName(id));
    } catch (const StreamError&) {
        return std::nullopt;
    }
    if (record == nullptr) {
        return std::nullopt;
    }
    std::span<const std::uint8_t> block;
    return Decode(record->Latest(), block);
}

std::unique_ptr<InPlaceCoding> InPlaceCoding::Resume(const platform::Folder& stateFolder,
                                                     platform::SourceFile& file) {
    std::unique_ptr<DurableRecord> record;
    try {
        record = DurableRecord::Open(stateFolder, InPlaceRecordName(file.Id()));
    } catch (const StreamError&) {
        return nullptr;  // no journal for this file
    }
    if (record == nullptr) {
        return nullptr;
    }
    std::span<const std::uint8_t> block;
    InPlaceState state = Decode(record->Latest(), block);
    if (state.id != file.Id()) {
        return nullptr;
    }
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
    key_->Apply(data, length, offset);
    file_.WriteAt(offset, data, length);
    file_.FlushWrites();
    state_.codedUpTo = codedAfter;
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
