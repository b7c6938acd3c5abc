#include <algorithm>
#include <set>
#include <utility>

#include "Engine.h"
#include "Messages.h"
#include "MethodKey.h"
#include "Paths.h"
#include "StreamError.h"

namespace velmora {
namespace {

// The files to code in `folder`, in name order, listed once before anything is rewritten (a
// rewritten file is a new entry and must not be met again): regular files only, links not
// followed, a file with several names once, and never our own temporary files or the key file.
std::vector<std::string> FilesToCode(const std::string& folder, const platform::FileId* keyId) {
    std::vector<platform::FolderEntry> entries = platform::ListFolder(folder);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    std::vector<std::string> paths;
    for (const platform::FolderEntry& entry : entries) {
        if (!entry.regular || platform::IsTemporaryName(entry.name) ||
            (keyId != nullptr && entry.id == *keyId) ||
            !seen.emplace(entry.id.device, entry.id.inode).second) {
            continue;
        }
        paths.push_back(JoinPath(folder, entry.name));
    }
    return paths;
}

}  // namespace

int Engine::CodeFolder(const std::string& folder, int method) {
    MethodKey key(front_, method);
    int count = 0;
    try {
        const std::vector<std::string> files = FilesToCode(folder, key.KeyFileId());
        // Refuse the whole folder before touching any file if one of them cannot be coded.
        for (const std::string& path : files) {
            platform::CheckReplaceable(path);
        }
        for (const std::string& path : files) {
            if (stopped_) {
                break;
            }
            key.CheckUnchanged();
            if (CodeFile(path, key.Stream(), key.KeyFileId())) {
                ++count;
            }
        }
    } catch (const StreamError& error) {
        failed_ = true;
        front_.ShowError(error.what());
    }
    front_.ShowMessage(std::to_string(count) + messages::kFolderCount);
    return count;
}

}  // namespace velmora
