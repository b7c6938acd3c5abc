#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora {

// The exclusive-or of all bytes: the fold byte F that is combined with every byte of a file.
std::uint8_t FoldByte(std::span<const std::uint8_t> bytes);

// A key stream: the bytes combined with a file's content by exclusive-or, position by position.
class KeyStream {
public:
    virtual ~KeyStream() = default;
    // Combines the key bytes of file positions [offset, offset + n) into `data`.
    virtual void Apply(std::uint8_t* data, std::size_t n, std::uint64_t offset) = 0;
};

// A periodic key stream, held as one period repeated so that a whole chunk is combined by one
// straight loop from any phase.
class RepeatingKey : public KeyStream {
public:
    // `period` holds the key bytes of positions 0 .. period.size() - 1; it must not be empty.
    explicit RepeatingKey(std::span<const std::uint8_t> period);
    void Apply(std::uint8_t* data, std::size_t n, std::uint64_t offset) override;
    std::size_t Period() const { return period_; }
    // Folds another key of the same period into this one: applying the result equals applying
    // both.
    void Merge(const RepeatingKey& other);

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t period_;
};

// One password: period L + 1, a zero byte then the password's bytes, each combined with F.
RepeatingKey PasswordKey(std::string_view password);

// A key file held in memory: its bytes repeated from the start, each combined with F.
RepeatingKey KeyFileKey(std::span<const std::uint8_t> key);

// Several key streams applied together, as one pass over the data (a password text). Keys of
// equal period are merged into one, so a text holds at most one key per line length.
class CombinedKey : public KeyStream {
public:
    void Add(RepeatingKey key);
    bool Empty() const { return keys_.empty(); }
    void Apply(std::uint8_t* data, std::size_t n, std::uint64_t offset) override;

private:
    std::vector<RepeatingKey> keys_;
    std::unordered_map<std::size_t, std::size_t> byPeriod_;  // period -> index in keys_
};

// The lines of a password text, each a password, combined. Empty lines change nothing and are
// left out.
CombinedKey PasswordTextKey(const std::vector<std::string>& lines);

}  // namespace velmora
