#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ReferenceKeys.h"
#include "keys/KeyStream.h"

namespace velmora {
namespace {

using testing::ReferenceCodeWithKeyFile;
using testing::ReferenceCodeWithLines;
using testing::ReferenceCodeWithPassword;

std::vector<std::uint8_t> Zeros(std::size_t n) {
    return std::vector<std::uint8_t>(n, 0);
}

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> bytes;
    for (const int v : values) {
        bytes.push_back(static_cast<std::uint8_t>(v));
    }
    return bytes;
}

std::vector<std::uint8_t> Applied(KeyStream& key, std::size_t n, std::uint64_t offset = 0) {
    auto data = Zeros(n);
    key.Apply(data.data(), data.size(), offset);
    return data;
}

// Key streams worked out by hand: what zero bytes become.
TEST(KeyStreamTest, HandWorkedVectors) {
    // "ab": F = 0x61 ^ 0x62 = 0x03; each period is 0, 'a', 'b', each XOR F.
    RepeatingKey ab = PasswordKey("ab");
    EXPECT_EQ(Applied(ab, 7), Bytes({0x03, 0x62, 0x61, 0x03, 0x62, 0x61, 0x03}));
    // One character c: F = c, so the stream alternates c and 0.
    RepeatingKey a = PasswordKey("A");
    EXPECT_EQ(Applied(a, 5), Bytes({0x41, 0x00, 0x41, 0x00, 0x41}));
    // The phase follows the file position: position 4 is 'a' ^ F.
    EXPECT_EQ(Applied(ab, 2, 4), Bytes({0x62, 0x61}));

    // Key file 1, 2, 3: F = 0, no zero byte between repeats.
    RepeatingKey k123 = KeyFileKey(Bytes({1, 2, 3}));
    EXPECT_EQ(Applied(k123, 7), Bytes({1, 2, 3, 1, 2, 3, 1}));
    // Key file 0x10, 0x01: F = 0x11 folded into every byte.
    RepeatingKey k2 = KeyFileKey(Bytes({0x10, 0x01}));
    EXPECT_EQ(Applied(k2, 4), Bytes({0x01, 0x10, 0x01, 0x10}));
    // A one-byte key cancels itself: c ^ F = 0.
    RepeatingKey k1 = KeyFileKey(Bytes({0x5a}));
    EXPECT_EQ(Applied(k1, 3), Zeros(3));

    // An empty password changes nothing.
    RepeatingKey empty = PasswordKey("");
    EXPECT_EQ(Applied(empty, 9), Zeros(9));
}

TEST(KeyStreamTest, PositionsBeyondFourGibibytesKeepThePhase) {
    const std::string password = "phase-check";
    RepeatingKey key = PasswordKey(password);
    for (const std::uint64_t offset : {(1ULL << 32) - 3, 1ULL << 32, (1ULL << 32) + 11,
                                       5'000'000'000ULL, (1ULL << 40) + 12345}) {
        SCOPED_TRACE(offset);
        std::string data(100, '\0');
        key.Apply(reinterpret_cast<std::uint8_t*>(data.data()), data.size(), offset);
        EXPECT_EQ(data, ReferenceCodeWithPassword(std::string(100, '\0'), password, offset));
    }
}

// The block code against the byte-by-byte definition, over random passwords, texts, keys,
// positions and lengths.
TEST(KeyStreamTest, BlocksMatchTheByteByByteDefinition) {
    std::mt19937_64 random(20261213);
    const auto randomString = [&](std::size_t maxLength) {
        std::string s(random() % (maxLength + 1), '\0');
        for (char& c : s) {
            c = static_cast<char>(random());
        }
        return s;
    };
    for (int round = 0; round < 300; ++round) {
        const std::string data = randomString(20000);
        const std::uint64_t offset = round % 3 == 0 ? random() % 100 : random() % (1ULL << 34);
        SCOPED_TRACE("round " + std::to_string(round));

        const std::string password = randomString(300);
        std::string coded = data;
        RepeatingKey passwordKey = PasswordKey(password);
        passwordKey.Apply(reinterpret_cast<std::uint8_t*>(coded.data()), coded.size(), offset);
        ASSERT_EQ(coded, ReferenceCodeWithPassword(data, password, offset));

        std::vector<std::string> lines(random() % 6);
        for (auto& line : lines) {
            line = randomString(round % 2 == 0 ? 4 : 300);  // short lines share lengths
        }
        coded = data;
        CombinedKey text = PasswordTextKey(lines);
        text.Apply(reinterpret_cast<std::uint8_t*>(coded.data()), coded.size(), offset);
        ASSERT_EQ(coded, ReferenceCodeWithLines(data, lines, offset));

        std::string keyBytes = randomString(round % 4 == 0 ? 70000 : 600);
        if (keyBytes.empty()) {
            keyBytes.push_back('k');
        }
        coded = data;
        RepeatingKey fileKey = KeyFileKey(
            std::span(reinterpret_cast<const std::uint8_t*>(keyBytes.data()), keyBytes.size()));
        fileKey.Apply(reinterpret_cast<std::uint8_t*>(coded.data()), coded.size(), offset);
        ASSERT_EQ(coded, ReferenceCodeWithKeyFile(data, keyBytes, offset));
    }
}

TEST(KeyStreamTest, PasswordTextLinesCancelAndEmptyLinesChangeNothing) {
    const std::string data = "The quick brown fox jumps over the lazy dog";
    const auto code = [&](const std::vector<std::string>& lines) {
        std::string coded = data;
        CombinedKey key = PasswordTextKey(lines);
        key.Apply(reinterpret_cast<std::uint8_t*>(coded.data()), coded.size(), 0);
        return coded;
    };
    EXPECT_EQ(code({"same", "same"}), data);
    EXPECT_EQ(code({"", "", ""}), data);
    EXPECT_EQ(code({"one", "", "two"}), code({"two", "one"}));
    EXPECT_NE(code({"one", "two"}), data);
}

}  // namespace
}  // namespace velmora
