/*
 * Keeps a small record on disk in a form a crash leaves readable. The file starts with one page of
 * header: a 16-byte magic, the capacity, and a checksum of both. Two slots of equal size follow,
 * each a 32-byte slot header plus room for capacity bytes, rounded up to whole pages. A version
 * with sequence s goes to slot s % 2, so each write lands on the slot not holding the newest
 * version, and Open keeps the newer slot whose checksum holds.
 */
#include "writing/DurableRecord.h"

#include <array>
#include <cstring>

#include "base/Checksum.h"
#include "base/RecordCodec.h"
#include "base/StreamError.h"

namespace velmora {
namespace {

constexpr char kMagic[] = "VELMORA RECORD 1";  // 16 bytes without its final zero
constexpr std::size_t kHeaderSize = 4096;      // the file's header takes one page
constexpr std::size_t kSlotHeaderSize = 32;
constexpr std::uint32_t kSlotMagic = 0x544f4c53;  // "SLOT"

// Rounds up to a multiple of the header size: 32 gives 4096, and 4097 gives 8192.
std::uint64_t RoundUpToPage(std::uint64_t n) {
    return (n + kHeaderSize - 1) / kHeaderSize * kHeaderSize;
}

// The checksum of a version: its sequence number, its length and its bytes.
std::uint64_t VersionChecksum(std::uint64_t sequence, std::uint64_t length,
                              std::initializer_list<std::span<const std::uint8_t>> pieces) {
    // The seed mixes in the sequence and length from the slot header, so a payload checks out only
    // together with the header that claims it.
    ChecksumStream sum(sequence ^ (length << 1));
    for (const auto& piece : pieces) {
        sum.Add(piece);
    }
    return sum.Finish();
}

struct SlotHeader {
    std::uint64_t sequence = 0;
    std::uint64_t length = 0;
    std::uint64_t checksum = 0;

    // The fields take 4 + 4 + 3 * 8 = 32 bytes, the slot header size. The second 32-bit field is
    // written as zero and skipped by Open.
    std::array<std::uint8_t, kSlotHeaderSize> Bytes() const {
        ByteWriter w;
        w.U32(kSlotMagic);
        w.U32(0);
        w.U64(sequence);
        w.U64(length);
        w.U64(checksum);
        std::array<std::uint8_t, kSlotHeaderSize> out{};
        std::memcpy(out.data(), w.Result().data(), out.size());
        return out;
    }
};

}  // namespace

// With capacity 1000 a slot takes RoundUpToPage(1032) = 4096 bytes, so even sequences start at
// 4096 and odd ones at 8192.
std::uint64_t DurableRecord::SlotOffset(std::uint64_t sequence) const {
    return kHeaderSize + (sequence % 2) * RoundUpToPage(kSlotHeaderSize + capacity_);
}

std::unique_ptr<DurableRecord> DurableRecord::Create(const platform::Folder& folder,
                                                     const std::string& name,
                                                     std::size_t capacity) {
    auto file =
        std::make_unique<platform::RecordFile>(folder, name, platform::RecordFile::Mode::Create);
    ByteWriter header;
    for (std::size_t i = 0; i < 16; ++i) {
        header.U8(static_cast<std::uint8_t>(kMagic[i]));
    }
    header.U64(capacity);
    header.U64(Checksum64(header.Result()));
    try {
        // Both slots are reserved before the header is written. A failure here removes the
        // half-made file and flushes the folder before rethrowing.
        file->Reserve(kHeaderSize + 2 * RoundUpToPage(kSlotHeaderSize + capacity));
    } catch (const StreamError&) {
        file->Remove();
        folder.Flush();
        throw;
    }
    file->WriteAt(0, header.Result().data(), header.Result().size());
    // The file and then the folder are flushed, so the header and the name are both on disk when
    // Create returns.
    file->Flush();
    folder.Flush();
    return std::unique_ptr<DurableRecord>(new DurableRecord(folder, std::move(file), capacity));
}

std::unique_ptr<DurableRecord> DurableRecord::Open(const platform::Folder& folder,
                                                   const std::string& name, bool tidy) {
    auto file =
        std::make_unique<platform::RecordFile>(folder, name, platform::RecordFile::Mode::Open);
    // A record without a whole header or version was cut short while it was made, before
    // anything it would record was touched: it goes.
    const auto incomplete = [&] {
        if (tidy) {
            file->Remove();
            folder.Flush();
        }
        return nullptr;
    };
    // The first 32 bytes are the magic, the capacity, and the checksum over the first 24 of them,
    // as Create wrote them.
    std::array<std::uint8_t, 32> header{};
    if (file->ReadAt(0, header.data(), header.size()) != header.size() ||
        std::memcmp(header.data(), kMagic, 16) != 0) {
        return incomplete();
    }
    ByteReader fields(std::span<const std::uint8_t>(header).subspan(16));
    const std::uint64_t capacity = fields.U64();
    // A capacity above 2^32 is treated as a damaged header, which also bounds the payload buffer
    // allocated below.
    if (fields.U64() != Checksum64(std::span(header).first(24)) || capacity > (1ULL << 32)) {
        return incomplete();
    }
    std::unique_ptr<DurableRecord> record(
        new DurableRecord(folder, std::move(file), static_cast<std::size_t>(capacity)));
    // The newest slot that was written whole.
    bool found = false;
    for (std::uint64_t slot = 0; slot < 2; ++slot) {
        std::array<std::uint8_t, kSlotHeaderSize> bytes{};
        const std::uint64_t offset = record->SlotOffset(slot);
        if (record->file_->ReadAt(offset, bytes.data(), bytes.size()) != bytes.size()) {
            continue;
        }
        ByteReader reader(bytes);
        if (reader.U32() != kSlotMagic) {
            continue;
        }
        reader.U32();
        SlotHeader slotHeader;
        slotHeader.sequence = reader.U64();
        slotHeader.length = reader.U64();
        slotHeader.checksum = reader.U64();
        // A slot is believed only if its sequence parity matches its position and its length fits
        // the capacity. A slot older than one already found is passed over, so the newest valid
        // version wins whichever slot holds it.
        if (slotHeader.sequence % 2 != slot || slotHeader.length > capacity ||
            (found && slotHeader.sequence < record->sequence_)) {
            continue;
        }
        std::vector<std::uint8_t> payload(static_cast<std::size_t>(slotHeader.length));
        if (record->file_->ReadAt(offset + kSlotHeaderSize, payload.data(), payload.size()) !=
                payload.size() ||
            VersionChecksum(slotHeader.sequence, slotHeader.length, {payload}) !=
                slotHeader.checksum) {
            continue;
        }
        found = true;
        // A version found by reading may exist only in the cache, so MakeDurable flushes it before
        // the other slot is written over.
        record->readUnflushed_ = true;
        record->sequence_ = slotHeader.sequence;
        record->latest_ = std::move(payload);
    }
    // A record just made by Create has no valid slot until its first Write, which uses sequence 1
    // and slot 1, so opening it before then gives null.
    if (!found) {
        if (tidy) {
            record->file_->Remove();
            folder.Flush();
        }
        return nullptr;
    }
    return record;
}

void DurableRecord::MakeDurable() {
    if (readUnflushed_) {
        file_->Flush();
        readUnflushed_ = false;
    }
}

void DurableRecord::Write(std::initializer_list<std::span<const std::uint8_t>> pieces) {
    // The version read is on disk before the one before it is written over.
    MakeDurable();
    SlotHeader header;
    header.sequence = sequence_ + 1;
    for (const auto& piece : pieces) {
        header.length += piece.size();
    }
    // BadRecord is thrown before anything is written, so both slots stay as they were.
    if (header.length > capacity_) {
        throw BadRecord("A record grew beyond its room");
    }
    header.checksum = VersionChecksum(header.sequence, header.length, pieces);
    std::uint64_t at = SlotOffset(header.sequence);
    const auto bytes = header.Bytes();
    // The slot header goes first and the payload after, with one flush at the end. A write cut
    // short leaves a slot whose checksum fails, and Open falls back to the other slot.
    file_->WriteAt(at, bytes.data(), bytes.size());
    at += bytes.size();
    for (const auto& piece : pieces) {
        file_->WriteAt(at, piece.data(), piece.size());
        at += piece.size();
    }
    file_->Flush();
    // sequence_ advances only after the flush succeeds, so after a failed write the next one
    // targets the same slot again, not the one holding the newest good version.
    sequence_ = header.sequence;
}

void DurableRecord::Remove() {
    file_->Remove();
    folder_.Flush();
}

}  // namespace velmora
