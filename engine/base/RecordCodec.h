/*
 * Writes and reads the byte layout of run records. ByteWriter appends little-endian integers and
 * length-prefixed byte strings, and ByteReader walks the same layout in the same order, throwing
 * BadRecord when a read would pass the end. Lengths are U64, so a 3-byte text takes 11 bytes.
 */
#pragma once

// The byte layout of the records of runs in progress: little-endian integers, and texts and byte
// strings preceded by their length.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora {

// A record that does not read as one of ours.
class BadRecord : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ByteWriter {
public:
    void U8(std::uint8_t value) { bytes_.push_back(value); }
    void U32(std::uint32_t value) { Integer(value, 4); }
    void U64(std::uint64_t value) { Integer(value, 8); }
    // Written in two's complement; ByteReader::I64 casts back, so -1 round-trips as eight 0xFF
    // bytes.
    void I64(std::int64_t value) { Integer(static_cast<std::uint64_t>(value), 8); }
    void Bytes(std::span<const std::uint8_t> bytes) {
        U64(bytes.size());
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    void Text(const std::string& text) {
        Bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }
    const std::vector<std::uint8_t>& Result() const { return bytes_; }
    // Starts again, keeping the memory.
    void Clear() { bytes_.clear(); }

private:
    void Integer(std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i) {
            // Lowest byte first: U32(0x0102) appends 02 01 00 00.
            bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }
    std::vector<std::uint8_t> bytes_;
};

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t U8() { return static_cast<std::uint8_t>(Integer(1)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Integer(4)); }
    std::uint64_t U64() { return Integer(8); }
    std::int64_t I64() { return static_cast<std::int64_t>(Integer(8)); }
    // The result is a view into the reader's buffer and is valid only while that buffer lives.
    std::span<const std::uint8_t> Bytes() {
        const std::uint64_t size = U64();
        // The length is checked against the bytes left before it is cast to size_t, so a huge
        // length from a damaged record throws instead of being truncated.
        Need(size);
        const auto bytes = bytes_.subspan(at_, static_cast<std::size_t>(size));
        at_ += static_cast<std::size_t>(size);
        return bytes;
    }
    std::string Text() {
        // Text copies the bytes, so the string outlives the buffer.
        const auto bytes = Bytes();
        return std::string(bytes.begin(), bytes.end());
    }
    bool AtEnd() const { return at_ == bytes_.size(); }
    // How many bytes were read so far.
    std::size_t Position() const { return at_; }
    // What is left, to the end.
    std::span<const std::uint8_t> Rest() {
        // Moves to the end, so AtEnd is true afterwards.
        const auto rest = bytes_.subspan(at_);
        at_ = bytes_.size();
        return rest;
    }

private:
    void Need(std::uint64_t size) const {
        // at_ never passes bytes_.size(), so the subtraction cannot wrap.
        if (size > bytes_.size() - at_) {
            throw BadRecord("The record ends too early");
        }
    }
    std::uint64_t Integer(int size) {
        Need(static_cast<std::uint64_t>(size));
        std::uint64_t value = 0;
        for (int i = size - 1; i >= 0; --i) {
            // Bytes are read from the highest offset down, so the first byte in the record becomes
            // the lowest byte of the value.
            value = (value << 8) | bytes_[at_ + static_cast<std::size_t>(i)];
        }
        at_ += static_cast<std::size_t>(size);
        return value;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

}  // namespace velmora
