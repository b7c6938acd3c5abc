/*
 * Keeps a record as a header page, a base written once from offset 4096, and changes appended
 * after it, each on its own sector with a checksum, so that a crash leaves a readable prefix.
 * Create runs the caller's writer through a BaseWriter that spills 64 KiB pieces and sums them,
 * takes room on the disk, then writes and flushes the header last. Open checks the header, feeds
 * the base through a BaseReader to the caller and checks its sum, then replays changes in sequence
 * until the first that fails a check. Open and Create set end_ and sequence_, which Append, ReadAt
 * and MakeRoom then use.
 */
#include "records/AppendedRecord.h"

#include <array>
#include <cstring>

#include "base/StreamError.h"

namespace velmora {
namespace {

constexpr char kMagic[] = "VELMORA RECORD 3";       // 16 bytes without its final zero
constexpr char kEarlierMagic[] = "VELMORA RECORD";  // any earlier kind, whatever its number
constexpr std::uint64_t kBaseAt = 4096;             // the header takes one page
// The header's fixed part is 40 bytes; its own checksum covers the first 32.
constexpr std::size_t kHeaderFields = 16 + 3 * 8;   // magic, base length and checksum, checksum
constexpr std::size_t kChangeHeader = 24;           // magic, length, sequence, checksum
constexpr std::uint32_t kChangeMagic = 0x474e4843;  // "CHNG"
constexpr std::size_t kPiece = 64 * 1024;
constexpr std::uint64_t kBaseSeed = 0x4241534500000000;  // "BASE"
// Each change begins on a sector of its own: a power cut while it is written may leave garbage
// in every sector the write touched, and none of them may hold a byte of what came before.
constexpr std::uint64_t kSector = 512;

// Rounds up to a multiple of 512: 600 gives 1024, 1024 stays 1024.
std::uint64_t SectorAfter(std::uint64_t end) {
    return (end + kSector - 1) / kSector * kSector;
}

// The seed mixes the sequence and the length, so the same bytes under another number or size fail:
// sequence 3 and 10 bytes give 3 ^ 20 = 23.
std::uint64_t ChangeChecksum(std::uint64_t sequence, std::span<const std::uint8_t> change) {
    return Checksum64(change, sequence ^ (static_cast<std::uint64_t>(change.size()) << 1));
}

}  // namespace

AppendedRecord::BaseWriter::BaseWriter(platform::RecordFile& file, std::uint64_t at)
    : file_(file), at_(at), sum_(kBaseSeed) {}

// Bytes stay in memory until at least 64 KiB have gathered, so writing takes about one piece of
// memory however large the base.
void AppendedRecord::BaseWriter::PieceDone() {
    if (out_.Result().size() >= kPiece) {
        Spill();
    }
}

// Adds the bytes to the sum in the order they reach the file, the order the reader sums them;
// Create calls it once more for the tail.
void AppendedRecord::BaseWriter::Spill() {
    const std::vector<std::uint8_t>& bytes = out_.Result();
    file_.WriteAt(at_ + length_, bytes.data(), bytes.size());
    sum_.Add(bytes);
    length_ += bytes.size();
    out_.Clear();
}

AppendedRecord::BaseReader::BaseReader(const platform::RecordFile& file, std::uint64_t offset,
                                       std::uint64_t length)
    : file_(file), offset_(offset), left_(length), sum_(kBaseSeed) {}

// The sum is taken as bytes are read, so it covers exactly what was pulled; asking for more than
// the header's length throws here.
void AppendedRecord::BaseReader::Refill() {
    if (left_ == 0) {
        throw BadRecord("The record ends too early");
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, kPiece));
    buffer_.resize(n);
    if (file_.ReadAt(offset_, buffer_.data(), n) != n) {
        throw BadRecord("The record ends too early");
    }
    sum_.Add(buffer_);
    offset_ += n;
    left_ -= n;
    at_ = 0;
}

void AppendedRecord::BaseReader::Take(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
        if (at_ == buffer_.size()) {
            Refill();
        }
        const std::size_t take = std::min(n, buffer_.size() - at_);
        std::memcpy(out, buffer_.data() + at_, take);
        out += take;
        at_ += take;
        n -= take;
    }
}

std::uint8_t AppendedRecord::BaseReader::U8() {
    std::uint8_t value = 0;
    Take(&value, 1);
    return value;
}

// Little-endian: the bytes 0x01 0x02 read with size 2 give 0x0201.
std::uint64_t AppendedRecord::BaseReader::Integer(int size) {
    std::array<std::uint8_t, 8> bytes{};
    Take(bytes.data(), static_cast<std::size_t>(size));
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = (value << 8) | bytes[static_cast<std::size_t>(i)];
    }
    return value;
}

std::string AppendedRecord::BaseReader::Text() {
    const std::uint64_t size = U64();
    // The length is checked against the base's bytes still unread before any allocation, so a
    // damaged length cannot ask for a huge string.
    if (size > left_ + (buffer_.size() - at_)) {
        throw BadRecord("The record ends too early");
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    Take(reinterpret_cast<std::uint8_t*>(text.data()), text.size());
    return text;
}

std::unique_ptr<AppendedRecord> AppendedRecord::Create(const platform::Folder& folder,
                                                       const std::string& name,
                                                       const WriteBase& writeBase,
                                                       std::uint64_t changeRoom) {
    auto file =
        std::make_unique<platform::RecordFile>(folder, name, platform::RecordFile::Mode::Create);
    std::unique_ptr<AppendedRecord> record(new AppendedRecord(folder, std::move(file)));
    // On any failure the file goes through its handle and the folder is flushed, so no half-made
    // record stays; the exception goes on.
    try {
        BaseWriter base(*record->file_, kBaseAt);
        writeBase(base);
        base.Spill();
        record->end_ = kBaseAt + base.length_;
        // Changes begin at the sector after the base: a 5000-byte base ends at 9096, so 9216 +
        // changeRoom is reserved.
        record->file_->Reserve(SectorAfter(record->end_) + changeRoom);
        // The header last: only a record whose base is whole on disk has one.
        record->file_->Flush();
        // Written into the page left free before the base.
        ByteWriter header;
        for (std::size_t i = 0; i < 16; ++i) {
            header.U8(static_cast<std::uint8_t>(kMagic[i]));
        }
        header.U64(base.length_);
        header.U64(base.sum_.Finish());
        header.U64(Checksum64(header.Result()));
        record->file_->WriteAt(0, header.Result().data(), header.Result().size());
        record->file_->Flush();
        folder.Flush();
    } catch (...) {
        record->file_->Remove();
        folder.Flush();
        throw;
    }
    return record;
}

std::unique_ptr<AppendedRecord> AppendedRecord::Open(const platform::Folder& folder,
                                                     const std::string& name, bool tidy,
                                                     const ReadBase& readBase,
                                                     const ReadChange& readChange) {
    auto file =
        std::make_unique<platform::RecordFile>(folder, name, platform::RecordFile::Mode::Open);
    std::array<std::uint8_t, kHeaderFields> header{};
    // A short read leaves `read` false; an earlier kind counts only when the full 16-byte magic
    // differs but the shorter prefix matches.
    const bool read = file->ReadAt(0, header.data(), header.size()) == header.size();
    if (read && std::memcmp(header.data(), kMagic, 16) != 0 &&
        std::memcmp(header.data(), kEarlierMagic, std::strlen(kEarlierMagic)) == 0) {
        throw EarlierRecord();
    }
    // The array is zeroed, so these reads are harmless on a short read; the check below rejects
    // that case first.
    ByteReader fields(std::span<const std::uint8_t>(header).subspan(16));
    const std::uint64_t baseLength = fields.U64();
    const std::uint64_t baseChecksum = fields.U64();
    // The size is compared with 4096 before it is subtracted, so the last test cannot wrap.
    if (!read || std::memcmp(header.data(), kMagic, 16) != 0 || file->Size() < kBaseAt ||
        fields.U64() != Checksum64(std::span(header).first(kHeaderFields - 8)) ||
        baseLength > file->Size() - kBaseAt) {
        // Cut short while it was made, before anything it records was touched: it goes.
        if (tidy) {
            file->Remove();
            folder.Flush();
        }
        return nullptr;
    }
    std::unique_ptr<AppendedRecord> record(new AppendedRecord(folder, std::move(file)));
    {
        BaseReader base(*record->file_, kBaseAt, baseLength);
        readBase(base);
        // The caller must take exactly the base's bytes: fewer, or a wrong sum, makes the record
        // damaged.
        if (!base.AtEnd() || base.sum_.Finish() != baseChecksum) {
            throw BadRecord("The record is damaged");
        }
    }
    record->end_ = kBaseAt + baseLength;
    const std::uint64_t size = record->file_->Size();
    std::vector<std::uint8_t> change;
    // Replays changes until the first that does not hold; end_ stays after the last whole one, so
    // the next Append overwrites a cut one. A change of 80 bytes at 9216 ends at 9320; the next
    // starts at 9728.
    for (;;) {
        const std::uint64_t at = SectorAfter(record->end_);
        // The first test keeps the subtraction from wrapping.
        if (size < at || size - at < kChangeHeader) {
            break;
        }
        std::array<std::uint8_t, kChangeHeader> bytes{};
        if (record->file_->ReadAt(at, bytes.data(), bytes.size()) != bytes.size()) {
            break;
        }
        ByteReader r(bytes);
        const std::uint32_t magic = r.U32();
        const std::uint32_t length = r.U32();
        const std::uint64_t sequence = r.U64();
        const std::uint64_t checksum = r.U64();
        if (magic != kChangeMagic || sequence != record->sequence_ + 1 ||
            length > size - at - kChangeHeader) {
            break;
        }
        change.resize(length);
        if (record->file_->ReadAt(at + kChangeHeader, change.data(), length) != length ||
            ChangeChecksum(sequence, change) != checksum) {
            break;
        }
        readChange(at + kChangeHeader, change);
        record->sequence_ = sequence;
        record->end_ = at + kChangeHeader + length;
    }
    return record;
}

std::uint64_t AppendedRecord::Append(std::span<const std::uint8_t> change) {
    // The length field holds 32 bits.
    if (change.size() > UINT32_MAX) {
        throw BadRecord("A change to a record is too large");
    }
    ByteWriter header;
    header.U32(kChangeMagic);
    header.U32(static_cast<std::uint32_t>(change.size()));
    header.U64(sequence_ + 1);
    header.U64(ChangeChecksum(sequence_ + 1, change));
    // One write, so that a change is never half a header.
    std::vector<std::uint8_t> bytes = header.Result();
    bytes.insert(bytes.end(), change.begin(), change.end());
    // Flushed before sequence_ and end_ move: if the write or flush throws, the next Append goes
    // to the same place with the same number.
    const std::uint64_t at = SectorAfter(end_);
    file_->WriteAt(at, bytes.data(), bytes.size());
    file_->Flush();
    ++sequence_;
    end_ = at + bytes.size();
    // The offset of the change's own bytes, past its 24-byte header, as Open passes to readChange.
    return at + kChangeHeader;
}

void AppendedRecord::ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t n) const {
    // Bounded by end_, so only the base and whole changes are read; comparing n with end_ - offset
    // avoids overflow.
    if (offset > end_ || n > end_ - offset || file_->ReadAt(offset, out, n) != n) {
        throw BadRecord("The record ends too early");
    }
}

void AppendedRecord::MakeRoom(std::uint64_t bytes) {
    // Counted from where the next change would begin.
    file_->Reserve(SectorAfter(end_) + bytes);
}

void AppendedRecord::Remove() {
    file_->Remove();
    folder_.Flush();
}

}  // namespace velmora
