#include <algorithm>
#include <set>
#include <utility>

#include "Engine.h"
#include "Messages.h"
#include "MethodKey.h"
#include "Paths.h"
#include "StreamError.h"
#include "TemporaryName.h"

namespace velmora {
namespace {

struct ListedFile {
    std::string path;
    platform::FileId id;
};

// The files to code in `folder`, in name order, listed once before anything is rewritten (a
// rewritten file is a new entry and must not be met again): regular files only, links not
// followed, a file with several names once, and never our own temporary files or the key file.
std::vector<ListedFile> FilesToCode(const std::string& folder, const platform::FileId* keyId) {
    std::vector<platform::FolderEntry> entries = platform::ListFolder(folder);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    std::vector<ListedFile> files;
    for (const platform::FolderEntry& entry : entries) {
        if (!entry.regular || IsTemporaryName(entry.name) ||
            (keyId != nullptr && entry.id == *keyId) ||
            !seen.emplace(entry.id.device, entry.id.inode).second) {
            continue;
        }
        files.push_back({JoinPath(folder, entry.name), entry.id});
    }
    return files;
}

}  // namespace

int Engine::CodeFolder(const std::string& folder, int method) {
    MethodKey key(front_, method);
    int count = 0;
    try {
        const std::vector<ListedFile> files = FilesToCode(folder, key.KeyFileId());
        // Refuse the whole folder before touching any file if one of them cannot be coded.
        for (const ListedFile& file : files) {
            platform::CheckReplaceable(file.path);
        }
        for (const ListedFile& file : files) {
            if (stopped_) {
                break;
            }
            key.CheckUnchanged();
            // The folder is flushed once for all its files, below.
            if (CodeFile(file.path, key.Stream(), key.KeyFileId(), &file.id,
                         platform::FolderFlush::Later)) {
                ++count;
            }
        }
    } catch (const StreamError& error) {
        failed_ = true;
        front_.ShowError(error.what());
    }
    if (count > 0) {
        platform::FlushFolder(folder);
    }
    front_.ShowMessage(std::to_string(count) + messages::kFolderCount);
    return count;
}

}  // namespace velmora
