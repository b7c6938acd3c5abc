/*
 * Builds the progress page's current-file line and the message box text for each kind of run
 * notice.
 */
#include "RunTexts.h"

#include "base/Paths.h"

namespace velmora::steps {

std::string CurrentFileText(const std::string& path) {
    return messages::kCurrentFile + ExtractFileName(path);
}

std::string NoticeText(const RunNotice& notice) {
    switch (notice.kind) {
        case Notice::Done:
            return messages::kDone + std::to_string(notice.number);
        case Notice::FolderCount:
            return std::to_string(notice.number) + messages::kFolderCount;
        case Notice::UserAbort:
            return messages::kUserAbort;
        // Any other kind of notice shows its own text.
        default:
            return notice.text;
    }
}

}  // namespace velmora::steps
