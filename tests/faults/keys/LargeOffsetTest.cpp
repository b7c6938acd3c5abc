// Positions beyond 4 GiB for the one key stream that reads its bytes from disk as it goes: a key
// file too large to hold. (The key streams held in memory are checked there by the engine's own
// tests.)

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ReferenceKeys.h"
#include "TempDir.h"
#include "keys/KeyFile.h"

namespace velmora {
namespace {

using namespace velmora::testing;

TEST(LargeOffsetTest, AStreamedKeyFileKeepsItsPhaseBeyondFourGibibytes) {
    TempDir dir;
    const std::string keyBytes = RandomBytes(kKeyFileInMemory + 4099, 21);
    WriteFile(dir / "key", keyBytes);
    KeyFile key(dir / "key");
    const std::uint64_t size = keyBytes.size();
    const std::uint64_t wrapNear4GiB = ((1ULL << 32) / size + 1) * size;  // a multiple of size
    const std::uint64_t offsets[] = {(1ULL << 32) - 3, 1ULL << 32,           wrapNear4GiB - 50,
                                     5'000'000'123ULL, (1ULL << 40) + 12345, (1ULL << 62) - 7};
    for (const std::uint64_t offset : offsets) {
        SCOPED_TRACE(offset);
        std::string data = RandomBytes(3000, 22);
        const std::string expected = ReferenceCodeWithKeyFile(data, keyBytes, offset);
        key.Stream().Apply(reinterpret_cast<std::uint8_t*>(data.data()), data.size(), offset);
        EXPECT_EQ(data, expected);
    }
}

}  // namespace
}  // namespace velmora
