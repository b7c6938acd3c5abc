#include "RunPlan.h"

#include <algorithm>
#include <map>
#include <utility>

#include "FolderRecord.h"
#include "Paths.h"
#include "TemporaryName.h"

namespace velmora {
namespace {

// Why a folder entry that is not a regular file is left alone.
const char* NotAFileReason(platform::FolderEntry::Kind kind) {
    switch (kind) {
        case platform::FolderEntry::Kind::Folder:
            return "a folder (folders are not entered)";
        case platform::FolderEntry::Kind::Link:
            return "a symbolic link";
        default:
            return "not a regular file";
    }
}

}  // namespace

std::size_t RunPlan::CodedCount() const {
    return static_cast<std::size_t>(std::count_if(files.begin(), files.end(), [](const auto& f) {
        return f.action == PlannedFile::Action::Code;
    }));
}

std::vector<PlannedFile> PlanFolder(std::vector<platform::FolderEntry> entries,
                                    const std::string& folder, const KeyInputs& inputs) {
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> firstName;
    std::vector<PlannedFile> files;
    files.reserve(entries.size());
    for (const platform::FolderEntry& entry : entries) {
        PlannedFile file;
        file.name = entry.name;
        file.path = JoinPath(folder, entry.name);
        file.id = entry.id;
        file.size = entry.facts.size;
        file.facts = entry.facts;
        const auto skip = [&](std::string reason) {
            file.action = PlannedFile::Action::Skip;
            file.reason = std::move(reason);
        };
        if (entry.kind != platform::FolderEntry::Kind::File) {
            skip(NotAFileReason(entry.kind));
        } else if (IsTemporaryName(entry.name)) {
            skip("a temporary file of an interrupted run");
        } else if (entry.name == kRunMarkName) {
            skip("the mark of a run over the folder that is not over");
        } else if (entry.name.rfind(".fuse_hidden", 0) == 0) {
            skip(
                "a file another program deleted while it still had it open (FUSE keeps it "
                "until then)");
        } else if (inputs.keyFile != nullptr && entry.id == *inputs.keyFile) {
            skip("the key file");
        } else if (inputs.passwordText != nullptr && entry.id == *inputs.passwordText) {
            skip("the password text");
        } else if (const auto [first, isNew] =
                       firstName.emplace(std::pair(entry.id.device, entry.id.inode), entry.name);
                   !isNew) {
            skip("another name of " + first->second);
        }
        files.push_back(std::move(file));
    }
    return files;
}

}  // namespace velmora
