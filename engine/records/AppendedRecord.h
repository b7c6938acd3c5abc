#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/Checksum.h"
#include "base/RecordCodec.h"
#include "platform/FileSystem.h"
#include "platform/StateStore.h"

namespace velmora {

// A record that an earlier version of the program wrote, in a way this one does not read.
class EarlierRecord : public BadRecord {
public:
    EarlierRecord() : BadRecord("A record of an earlier version") {}
};

// A record that a crash at any moment leaves readable, and that grows by small changes instead
// of being written whole again: a base, written once, and then changes appended one after the
// other. Its size and the memory it takes to write or read it grow with what it holds, never
// with how often it changes.
//
// On disk: a header page naming the base's length and checksum, which is written and flushed
// after the base (so a record whose header holds was made whole), then the base, then the
// changes, each with its length, its sequence number and a checksum over them all, flushed
// before Append() returns. Each change begins on a 512-byte sector of its own, so that a power
// cut while it is written, which may leave garbage in every sector the write touched, never
// damages the base or a change before it. A reader takes the base and every whole change after
// it in order, up to the first that is not whole: a change cut short is as if it had never been
// made.
class AppendedRecord {
public:
    // Writes the base of a record while it is made, a piece at a time.
    class BaseWriter {
    public:
        ByteWriter& Out() { return out_; }
        // Where in the record's file the next byte written goes.
        std::uint64_t Offset() const { return at_ + length_ + out_.Result().size(); }
        // Sends what was written so far on to the file once it is large enough.
        void PieceDone();

    private:
        friend class AppendedRecord;
        BaseWriter(platform::RecordFile& file, std::uint64_t at);
        void Spill();

        platform::RecordFile& file_;
        std::uint64_t at_;
        std::uint64_t length_ = 0;
        ByteWriter out_;
        ChecksumStream sum_;
    };

    // Reads the base of a record a piece at a time, as ByteReader reads bytes in memory.
    class BaseReader {
    public:
        std::uint8_t U8();
        std::uint32_t U32() { return static_cast<std::uint32_t>(Integer(4)); }
        std::uint64_t U64() { return Integer(8); }
        std::int64_t I64() { return static_cast<std::int64_t>(Integer(8)); }
        std::string Text();
        // Every byte of the base has been read.
        bool AtEnd() const { return left_ == 0 && at_ == buffer_.size(); }
        // Where in the record's file the next byte read lies.
        std::uint64_t Offset() const { return offset_ - (buffer_.size() - at_); }

    private:
        friend class AppendedRecord;
        BaseReader(const platform::RecordFile& file, std::uint64_t offset, std::uint64_t length);
        std::uint64_t Integer(int size);
        void Take(std::uint8_t* out, std::size_t n);
        void Refill();

        const platform::RecordFile& file_;
        std::uint64_t offset_;  // of the bytes not yet in the buffer
        std::uint64_t left_;    // bytes of the base not yet in the buffer
        std::vector<std::uint8_t> buffer_;
        std::size_t at_ = 0;
        ChecksumStream sum_;
    };

    using WriteBase = std::function<void(BaseWriter&)>;
    using ReadBase = std::function<void(BaseReader&)>;
    // A change, and where in the record's file it lies.
    using ReadChange = std::function<void(std::uint64_t offset, std::span<const std::uint8_t>)>;

    // A new record `name` in `folder` with the base that `writeBase` writes, and room on the
    // disk for `changeRoom` bytes of changes taken now, so that a full disk shows here rather
    // than in a later change. On disk, name and all, when this returns; a record whose making
    // is cut short reads as none. Throws StreamError.
    static std::unique_ptr<AppendedRecord> Create(const platform::Folder& folder,
                                                  const std::string& name,
                                                  const WriteBase& writeBase,
                                                  std::uint64_t changeRoom);
    // The record `name` in `folder`: `readBase` reads its base, and `readChange` is called with
    // every whole change in the order they were made. Null when it was never made whole (a crash
    // while it was made, or one being made now); with `tidy` such a record is removed. Throws
    // StreamError when it cannot be read, EarlierRecord for a record of an earlier version,
    // BadRecord when it is damaged.
    static std::unique_ptr<AppendedRecord> Open(const platform::Folder& folder,
                                                const std::string& name, bool tidy,
                                                const ReadBase& readBase,
                                                const ReadChange& readChange);
    // Appends a change; on disk when it returns. Returns where in the record's file it lies.
    // Throws StreamError.
    std::uint64_t Append(std::span<const std::uint8_t> change);
    // Reads back `n` bytes the record holds at `offset`. Throws BadRecord when it cannot.
    void ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t n) const;
    // Takes room on the disk for `bytes` more of changes.
    void MakeRoom(std::uint64_t bytes);
    // Removes the record; the removal is on disk (the folder flushed) when this returns.
    void Remove();

private:
    AppendedRecord(const platform::Folder& folder, std::unique_ptr<platform::RecordFile> file)
        : folder_(folder), file_(std::move(file)) {}

    const platform::Folder& folder_;
    std::unique_ptr<platform::RecordFile> file_;
    std::uint64_t end_ = 0;       // where the next change goes
    std::uint64_t sequence_ = 0;  // of the newest change
};

}  // namespace velmora
