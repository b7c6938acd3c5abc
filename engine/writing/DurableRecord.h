#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/StateStore.h"

namespace velmora {

// A record that a crash at any moment leaves readable: each new version is written to the slot
// that does not hold the newest one and flushed before Write() returns, and a reader takes the
// newest slot whose checksum holds. A write cut short therefore leaves the version before it.
class DurableRecord {
public:
    // A new record `name` in `folder`, whose versions hold at most `capacity` bytes, with room on
    // the disk for both of its versions taken now: a full disk shows here, not in a later
    // write. Its name is on disk when this returns. Throws StreamError.
    static std::unique_ptr<DurableRecord> Create(const platform::Folder& folder,
                                                 const std::string& name, std::size_t capacity);
    // The record `name` in `folder`, with its newest whole version; null when it holds no whole
    // version (a crash while it was made, or one being made now). With `tidy`, such a record is
    // removed. Throws StreamError when it cannot be read, or there is no file `name`.
    static std::unique_ptr<DurableRecord> Open(const platform::Folder& folder,
                                               const std::string& name, bool tidy = true);

    // Writes a new version, made of `pieces` one after the other; it is on disk when this
    // returns. Throws StreamError.
    void Write(std::initializer_list<std::span<const std::uint8_t>> pieces);
    // The most bytes a version holds.
    std::size_t Capacity() const { return capacity_; }
    // The newest version that Open() found; empty for a record just made.
    const std::vector<std::uint8_t>& Latest() const { return latest_; }
    // Makes the version Open() found durable, before anything is written on the strength of it:
    // a program killed as it wrote it may have left it in the cache only. Throws StreamError.
    void MakeDurable();
    // Drops the version Open() found, to save its memory.
    void ForgetLatest() { latest_ = {}; }
    // Removes the record; the removal is on disk (the folder flushed) when this returns, so
    // that a power cut cannot bring it back.
    void Remove();

private:
    DurableRecord(const platform::Folder& folder, std::unique_ptr<platform::RecordFile> file,
                  std::size_t capacity)
        : folder_(folder), file_(std::move(file)), capacity_(capacity) {}
    std::uint64_t SlotOffset(std::uint64_t sequence) const;

    const platform::Folder& folder_;
    std::unique_ptr<platform::RecordFile> file_;
    std::size_t capacity_;
    std::uint64_t sequence_ = 0;  // of the newest version written or read
    // The newest version was read, not written, here: a program killed as it wrote it may have
    // left it in the cache only, and the next version goes over the slot of the one before.
    bool readUnflushed_ = false;
    std::vector<std::uint8_t> latest_;
};

}  // namespace velmora
