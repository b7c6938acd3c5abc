#pragma once

// The key streams written out byte by byte, straight from their definition, as a reference for
// the block code.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing {

inline std::uint8_t ReferenceFold(std::string_view bytes) {
    std::uint8_t fold = 0;
    for (const char c : bytes) {
        fold ^= static_cast<std::uint8_t>(c);
    }
    return fold;
}

// One password: each period is a zero byte followed by the password's bytes; F in every byte.
inline std::uint8_t ReferencePasswordByte(std::string_view password, std::uint8_t fold,
                                          std::uint64_t position) {
    const std::uint64_t r = position % (password.size() + 1);
    const std::uint8_t key = r == 0 ? 0 : static_cast<std::uint8_t>(password[r - 1]);
    return key ^ fold;
}

// A key file: its bytes repeated from the start; F in every byte.
inline std::uint8_t ReferenceKeyFileByte(std::string_view key, std::uint8_t fold,
                                         std::uint64_t position) {
    return static_cast<std::uint8_t>(key[position % key.size()]) ^ fold;
}

inline std::string ReferenceCodeWithPassword(std::string data, std::string_view password,
                                             std::uint64_t offset = 0) {
    const std::uint8_t fold = ReferenceFold(password);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(data[i] ^ ReferencePasswordByte(password, fold, offset + i));
    }
    return data;
}

// A password text: one password pass per line, one after the other.
inline std::string ReferenceCodeWithLines(std::string data, const std::vector<std::string>& lines,
                                          std::uint64_t offset = 0) {
    for (const std::string& line : lines) {
        data = ReferenceCodeWithPassword(std::move(data), line, offset);
    }
    return data;
}

inline std::string ReferenceCodeWithKeyFile(std::string data, std::string_view key,
                                            std::uint64_t offset = 0) {
    const std::uint8_t fold = ReferenceFold(key);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(data[i] ^ ReferenceKeyFileByte(key, fold, offset + i));
    }
    return data;
}

}  // namespace velmora::testing
