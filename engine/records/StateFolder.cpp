/*
 * Gives the folder holding records of runs in progress: one call makes it when missing, the other
 * returns null without making it.
 */
#include "records/StateFolder.h"

#include "platform/StateStore.h"

namespace velmora {

std::unique_ptr<platform::Folder> OpenStateFolder() {
    return std::make_unique<platform::Folder>(platform::StateFolderPath());
}

std::unique_ptr<platform::Folder> FindStateFolder() {
    const std::string path = platform::StateFolderPath(false);
    // An empty path yields null, so callers find no record there.
    if (path.empty()) {
        return nullptr;
    }
    return std::make_unique<platform::Folder>(path);
}

}  // namespace velmora
