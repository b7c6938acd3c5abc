/*
 * Decides which entries of a folder a run codes and why the rest are left alone. SkipReason judges
 * one entry by itself. SortAndSkip sorts the entries by name and adds a rule: a file with several
 * names is coded under the first of them only, keyed by device and inode. PlanFolder turns each
 * verdict into a PlannedFile, and CountCoded reaches the same totals straight from the folder's
 * listing without keeping the entries.
 */
#include "runs/RunPlan.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "base/Paths.h"
#include "base/TemporaryName.h"
#include "records/FolderRecord.h"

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

// The checks run in this order, so an entry that is not a regular file is reported as such even
// when its name would also match a later rule.
std::string SkipReason(const platform::FolderEntry& entry, const KeyInputs& inputs) {
    if (entry.kind != platform::FolderEntry::Kind::File) {
        return NotAFileReason(entry.kind);
    }
    if (IsTemporaryName(entry.name)) {
        return "a temporary file of an interrupted run";
    }
    if (entry.name == kRunMarkName) {
        return "the mark of a run over the folder that is not over";
    }
    // This is a prefix test: rfind from position 0 matches only names that begin with
    // .fuse_hidden.
    if (entry.name.rfind(".fuse_hidden", 0) == 0) {
        return "a file another program deleted while it still had it open (FUSE keeps it until "
               "then)";
    }
    if (inputs.keyFile != nullptr && entry.id == *inputs.keyFile) {
        return "the key file";
    }
    if (inputs.passwordText != nullptr && entry.id == *inputs.passwordText) {
        return "the password text";
    }
    return {};
}

void SortAndSkip(
    std::vector<platform::FolderEntry>& entries, const KeyInputs& inputs,
    const std::function<void(const platform::FolderEntry& entry, const std::string& skip)>& each) {
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    // The first name of each file with several, in name order.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> firstName;
    // Files with one link never enter the map, so it holds only files with several names. For two
    // names a and b of one inode with two links, a is coded and b is skipped as "another name of
    // a".
    for (const platform::FolderEntry& entry : entries) {
        if (std::string skip = SkipReason(entry, inputs); !skip.empty()) {
            each(entry, skip);
        } else if (entry.facts.links <= 1) {
            each(entry, skip);
        } else if (const auto [first, isNew] =
                       firstName.emplace(std::pair(entry.id.device, entry.id.inode), entry.name);
                   !isNew) {
            each(entry, "another name of " + first->second);
        } else {
            each(entry, skip);
        }
    }
}

void CountCoded(const platform::Folder& folder, const KeyInputs& inputs, std::size_t& files,
                std::uint64_t& bytes) {
    // Only files with several names are remembered, to count each once.
    std::set<std::pair<std::uint64_t, std::uint64_t>> several;
    // Entries come in listing order, unsorted, so the name counted for a linked file may differ
    // from the one SortAndSkip picks. Each such file is still counted once, because emplace's
    // second is true only the first time its device and inode are seen.
    folder.ForEach(
        [&](const platform::FolderEntry& entry) {
            if (SkipReason(entry, inputs).empty() &&
                (entry.facts.links <= 1 ||
                 several.emplace(entry.id.device, entry.id.inode).second)) {
                ++files;
                bytes += entry.facts.size;
            }
        },
        platform::Folder::Listing::Status);
}

// The entries are taken by value, so the caller's vector is left unsorted. Skipped entries keep
// their size and facts too; only their action and reason differ.
std::vector<PlannedFile> PlanFolder(std::vector<platform::FolderEntry> entries,
                                    const std::string& folder, const KeyInputs& inputs) {
    std::vector<PlannedFile> files;
    files.reserve(entries.size());
    SortAndSkip(entries, inputs, [&](const platform::FolderEntry& entry, const std::string& skip) {
        PlannedFile file;
        file.name = entry.name;
        file.path = JoinPath(folder, entry.name);
        file.id = entry.id;
        file.size = entry.facts.size;
        file.facts = entry.facts;
        if (!skip.empty()) {
            file.action = PlannedFile::Action::Skip;
            file.reason = skip;
        }
        files.push_back(std::move(file));
    });
    return files;
}

}  // namespace velmora
