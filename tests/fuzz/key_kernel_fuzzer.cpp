// The block kernel against the byte-by-byte definition of the key streams: any password,
// password text or key file, any content, any start position and any block size give the same
// bytes.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ReferenceKeys.h"
#include "keys/KeyStream.h"

namespace {

using namespace velmora;
using namespace velmora::testing;

std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A text of a fuzzed length up to `maxLength` grown from a short fuzzed seed, so that small
// inputs reach long keys and contents. Each repeat of the seed is shifted by one, so the text
// has no short period that could hide a wrong phase.
std::string Text(FuzzedDataProvider& fuzz, std::size_t maxLength) {
    const std::size_t length = fuzz.ConsumeIntegralInRange<std::size_t>(0, maxLength);
    std::string seed = fuzz.ConsumeRandomLengthString(64);
    if (seed.empty()) {
        seed = "seed";
    }
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        text[i] = static_cast<char>(seed[i % seed.size()] + i / seed.size());
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    FuzzedDataProvider fuzz(input, size);
    const int method = fuzz.ConsumeIntegralInRange(0, 2);
    // Positions up to 2^62: far beyond 4 GiB, well short of where a file position could wrap.
    const std::uint64_t offset = fuzz.ConsumeBool()
                                     ? fuzz.ConsumeIntegralInRange<std::uint64_t>(0, 1 << 20)
                                     : fuzz.ConsumeIntegralInRange<std::uint64_t>(0, 1ULL << 62);
    const std::size_t block = fuzz.ConsumeIntegralInRange<std::size_t>(1, 200'000);

    std::unique_ptr<KeyStream> key;
    std::string password;
    std::vector<std::string> lines;
    std::string keyBytes;
    switch (method) {
        case 0:
            password = Text(fuzz, fuzz.ConsumeBool() ? 16 : 10'000);
            key = std::make_unique<RepeatingKey>(PasswordKey(password));
            break;
        case 1: {
            // A few length classes, so that lines of equal length are merged into one key.
            const int count = fuzz.ConsumeIntegralInRange(0, 8);
            for (int i = 0; i < count; ++i) {
                lines.push_back(Text(fuzz, fuzz.ConsumeBool() ? 8 : 5000));
            }
            key = std::make_unique<CombinedKey>(PasswordTextKey(lines));
            break;
        }
        default:
            keyBytes = Text(fuzz, fuzz.ConsumeBool() ? 16 : 20'000);
            if (keyBytes.empty()) {
                keyBytes.push_back('\0');  // a key file is never empty
            }
            key = std::make_unique<RepeatingKey>(KeyFileKey(Bytes(keyBytes)));
            break;
    }

    // Mostly short contents, some longer than the combined key's run of 64 KiB.
    const std::string data = Text(fuzz, fuzz.ConsumeIntegralInRange(0, 7) == 0 ? 200'000 : 9'000);
    const std::size_t length = data.size();

    std::string coded = data;
    auto* bytes = reinterpret_cast<std::uint8_t*>(coded.data());
    for (std::size_t done = 0; done < length; done += block) {
        key->Apply(bytes + done, std::min(block, length - done), offset + done);
    }

    const std::string expected = method == 0   ? ReferenceCodeWithPassword(data, password, offset)
                                 : method == 1 ? ReferenceCodeWithLines(data, lines, offset)
                                               : ReferenceCodeWithKeyFile(data, keyBytes, offset);
    if (coded != expected) {
        const auto at = std::mismatch(coded.begin(), coded.end(), expected.begin()).first;
        std::fprintf(stderr,
                     "key stream mismatch: method %d, offset %llu, block %zu, length %zu, first "
                     "differing byte %td\n",
                     method, static_cast<unsigned long long>(offset), block, length,
                     at - coded.begin());
        std::abort();
    }
    return 0;
}
