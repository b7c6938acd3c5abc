// The keyed checksums of journals: SipHash-2-4 against its authors' vectors, and a journal's
// checksums that only the run's key opens.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "keys/JournalSums.h"
#include "keys/KeyCheck.h"
#include "keys/SipHash.h"
#include "writing/InPlaceCoding.h"

namespace velmora {
namespace {

// Copies the string's bytes unchanged, to serve as key input.
std::vector<std::uint8_t> Identity(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(JournalSumsTest, SipHashMatchesItsAuthorsVectors) {
    // The key is filled with its own indexes, 00 to 0f, as the vectors require.
    SipKey key;
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(i);
    }
    // Messages 00 01 02 ... of these lengths, under the key 00 01 ... 0f.
    struct Case {
        std::size_t length;
        std::uint64_t hash;
    };
    for (const Case c : {Case{0, 0x726fdb47dd0e0e31ULL}, Case{8, 0x93f5f5799a932462ULL},
                         Case{15, 0xa129ca6149be45e5ULL}}) {
        std::vector<std::uint8_t> message(c.length);
        for (std::size_t i = 0; i < message.size(); ++i) {
            message[i] = static_cast<std::uint8_t>(i);
        }
        // Lengths 0, 8 and 15 cover the empty message, exactly one 8-byte word, and one word plus
        // a 7-byte tail.
        EXPECT_EQ(SipHash24(key, message), c.hash) << c.length;
    }
}

TEST(JournalSumsTest, OnlyTheRunsKeyOpensAJournalsChecksums) {
    KeySecret secret;
    // MakeKeyCheck fills `secret` and returns a check; only the same key bytes recover that secret
    // from it.
    const KeyCheck check = MakeKeyCheck(Identity("Ppw"), secret);
    const std::optional<KeySecret> opened = OpenKeyCheck(check, Identity("Ppw"));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->bytes, secret.bytes);
    EXPECT_FALSE(OpenKeyCheck(check, Identity("Pother")).has_value());
    KeySecret another;
    MakeKeyCheck(Identity("Ppw"), another);
    // A second check made from the same key holds a different secret.
    EXPECT_NE(another.bytes, secret.bytes) << "a new salt gives a new secret";

    InPlaceState state;
    state.path = "/f";
    state.size = 1536;
    state.key = check;
    state.window = 8 << 20;
    state.windowLength = 1536;
    state.codedAfterWindow = 1536;
    state.sectorsBefore = {1, 2, 3};
    const std::vector<std::uint8_t> first = EncodeInPlaceState(state, &secret);
    const std::vector<std::uint8_t> second = EncodeInPlaceState(state, &secret);
    // Two encodings of one state under the same secret still differ byte for byte.
    EXPECT_NE(first, second) << "each version is masked anew";
    for (const auto& bytes : {first, second}) {
        InPlaceState read = DecodeInPlaceState(bytes);
        // A sealed state is written again as it was read, without the key.
        EXPECT_EQ(EncodeInPlaceState(read, nullptr), bytes);
        EXPECT_NE(read.sectorsBefore, state.sectorsBefore) << "stored as they are";
        InPlaceState wrong = read;
        // OpenSums changes the state in place, so a copy is used for the wrong secret and `read`
        // stays sealed for the right one. A wrong secret raises no error; it only yields wrong
        // sums.
        OpenSums(wrong, another);
        EXPECT_NE(wrong.sectorsBefore, state.sectorsBefore);
        OpenSums(read, secret);
        EXPECT_EQ(read.sectorsBefore, state.sectorsBefore);
    }
}

}  // namespace
}  // namespace velmora
