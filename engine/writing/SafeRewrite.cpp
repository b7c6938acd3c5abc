/*
 * Codes a file into its replacement block by block, calling the observer after each block and
 * stopping when it returns false. The size is read once, before the first block.
 */
#include "writing/SafeRewrite.h"

#include <algorithm>
#include <vector>

#include "base/StreamError.h"

namespace velmora {

bool RewriteFile(platform::SourceFile& source, KeyStream& key, platform::Replacement& copy,
                 const BlockObserver& afterBlock) {
    const std::uint64_t total = source.Size();
    // One block, or the whole file when it is smaller, and never under one byte: a 300-byte file
    // gets a 300-byte buffer.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(
        std::min<std::uint64_t>(kBlockSize, std::max<std::uint64_t>(total, 1))));
    std::uint64_t done = 0;
    while (done < total) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), total - done));
        const std::size_t got = source.Read(buffer.data(), want);
        if (got != want) {
            throw OpenError(source.Path(), "The file was shortened while it was being coded");
        }
        // The key is applied at the block's offset in the file, not from zero.
        key.Apply(buffer.data(), got, done);
        copy.Write(buffer.data(), got);
        done += got;
        if (!afterBlock(done, total)) {
            return false;
        }
    }
    return true;
}

}  // namespace velmora
