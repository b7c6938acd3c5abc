#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The exclusive-or of all bytes: the fold byte F that is combined with every byte of a file.
std::uint8_t FoldByte(std::span<const std::uint8_t> bytes);

// A key stream: the bytes combined with a file's content by exclusive-or, position by position.
class KeyStream {
public:
    virtual ~KeyStream() = default;
    // Combines the key bytes of file positions [offset, offset + n) into `data`. Safe to call
    // from several threads at once.
    virtual void Apply(std::uint8_t* data, std::size_t n, std::uint64_t offset) = 0;
    // Every key byte is zero: coding would leave every byte as it is.
    virtual bool ChangesNothing() const = 0;
};

// A periodic key stream, held as one period repeated so that a whole chunk is combined by one
// straight loop from any phase.
class RepeatingKey : public KeyStream {
public:
    // `period` holds the key bytes of positions 0 .. period.size() - 1; it must not be empty.
    explicit RepeatingKey(std::span<const std::uint8_t> period);
    void Apply(std::uint8_t* data, std::size_t n, std::uint64_t offset) override;
    bool ChangesNothing() const override;
    std::size_t Period() const { return period_; }
    // One period of the stream.
    std::span<const std::uint8_t> Bytes() const { return {bytes_.data(), period_}; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t period_;
};

// One password: period L + 1, a zero byte then the password's bytes, each combined with F.
RepeatingKey PasswordKey(std::string_view password);

// A key file held in memory: its bytes repeated from the start, each combined with F.
RepeatingKey KeyFileKey(std::span<const std::uint8_t> key);

// Several key streams applied together, as one pass over the data (a password text).
class CombinedKey : public KeyStream {
public:
    void Add(RepeatingKey key) { keys_.push_back(std::move(key)); }
    bool Empty() const { return keys_.empty(); }
    void Apply(std::uint8_t* data, std::size_t n, std::uint64_t offset) override;
    bool ChangesNothing() const override;
    const std::vector<RepeatingKey>& Keys() const { return keys_; }

private:
    std::vector<RepeatingKey> keys_;
};

// The lines of a password text, each a password, combined. Since every line's stream is
// periodic, streams whose periods have a small common multiple are summed into one key of that
// period beforehand, so a text of many lines costs about as much as a few passwords. Empty lines
// change nothing and are left out. The lines are taken one by one, so a text of any number of
// lines takes memory for its distinct line lengths only.
class PasswordTextKeyBuilder {
public:
    void Add(std::string_view line);
    CombinedKey Finish() const;

private:
    std::map<std::size_t, std::vector<std::uint8_t>> byPeriod_;
};
CombinedKey PasswordTextKey(const std::vector<std::string>& lines);
CombinedKey PasswordTextKey(std::string_view text);

}  // namespace velmora
