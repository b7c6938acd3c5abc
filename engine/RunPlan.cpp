/*
 * Decides, without touching anything, which entries of a folder a run codes and which it skips.
 * SortAndSkip sorts the entries by name and passes each one to a callback, with an empty reason to
 * code it or a text saying why it is left alone. PlanFolder turns those calls into PlannedFile
 * records whose paths are joined to the folder.
 */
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

// The tests run in order and the first match wins: entry kind, temporary name, run mark, FUSE
// leftover, key inputs by file id, then extra names. The caller's vector is reordered in place.
void SortAndSkip(
    std::vector<platform::FolderEntry>& entries, const KeyInputs& inputs,
    const std::function<void(const platform::FolderEntry& entry, const std::string& skip)>& each) {
    // Sorting first makes the name kept for a file with several names the smallest one. For names
    // b and a of one inode, a is coded and b is skipped as another name of a.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    // The first name of each file with several, in name order.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> firstName;
    // An empty reason is the callback's signal to code the entry.
    const std::string coded;
    for (const platform::FolderEntry& entry : entries) {
        if (entry.kind != platform::FolderEntry::Kind::File) {
            each(entry, NotAFileReason(entry.kind));
        } else if (IsTemporaryName(entry.name)) {
            each(entry, "a temporary file of an interrupted run");
        } else if (entry.name == kRunMarkName) {
            each(entry, "the mark of a run over the folder that is not over");
        } else if (entry.name.rfind(".fuse_hidden", 0) == 0) {
            each(entry,
                 "a file another program deleted while it still had it open (FUSE keeps it "
                 "until then)");
        } else if (inputs.keyFile != nullptr && entry.id == *inputs.keyFile) {
            each(entry, "the key file");
        } else if (inputs.passwordText != nullptr && entry.id == *inputs.passwordText) {
            each(entry, "the password text");
        } else if (entry.facts.links <= 1) {
            each(entry, coded);
        } else if (const auto [first, isNew] =
                       firstName.emplace(std::pair(entry.id.device, entry.id.inode), entry.name);
                   !isNew) {
            // emplace leaves an existing device and inode pair in place and returns it, so first
            // names the entry seen earlier in name order.
            each(entry, "another name of " + first->second);
        } else {
            each(entry, coded);
        }
    }
}

std::vector<PlannedFile> PlanFolder(std::vector<platform::FolderEntry> entries,
                                    const std::string& folder, const KeyInputs& inputs) {
    std::vector<PlannedFile> files;
    // The callback runs once per entry, skipped or not, so the vector ends with exactly
    // entries.size() records.
    files.reserve(entries.size());
    SortAndSkip(entries, inputs, [&](const platform::FolderEntry& entry, const std::string& skip) {
        PlannedFile file;
        file.name = entry.name;
        file.path = JoinPath(folder, entry.name);
        file.id = entry.id;
        file.size = entry.facts.size;
        file.facts = entry.facts;
        // Action defaults to Code; only a non-empty reason turns it to Skip.
        if (!skip.empty()) {
            file.action = PlannedFile::Action::Skip;
            file.reason = skip;
        }
        files.push_back(std::move(file));
    });
    return files;
}

}  // namespace velmora
