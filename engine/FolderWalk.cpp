#include "Engine.h"
#include "Messages.h"
#include "MethodKey.h"
#include "RunPlan.h"
#include "StreamError.h"

namespace velmora {

int Engine::CodeFolder(const std::string& folder, int method) {
    MethodKey key(front_, method);
    int count = 0;
    try {
        // Listed once before anything is rewritten: a rewritten file is a new entry and must not
        // be met again.
        std::vector<PlannedFile> files = PlanFolder(folder, key.KeyFileId());
        std::erase_if(files,
                      [](const PlannedFile& f) { return f.action != PlannedFile::Action::Code; });
        // Refuse the whole folder before touching any file if one of them cannot be coded.
        for (const PlannedFile& file : files) {
            platform::CheckReplaceable(file.path);
        }
        for (const PlannedFile& file : files) {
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
    front_.Notify(Notice::FolderCount, std::to_string(count) + messages::kFolderCount);
    return count;
}

}  // namespace velmora
