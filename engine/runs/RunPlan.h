#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/Messages.h"
#include "platform/FileSystem.h"

namespace velmora {

// One entry of a run's target: a file that would be coded, or an entry of the folder that would
// be left alone, and why.
struct PlannedFile {
    enum class Action { Code, Skip };
    std::string name;  // the folder entry's name, or the file's path
    std::string path;  // the path it is coded under
    Action action = Action::Code;
    std::string reason;  // why it is skipped
    std::uint64_t size = 0;
    platform::FileId id;
    platform::FileFacts facts;
    // A file to code that no copy can stand in for is coded in the file itself; why.
    std::string inPlaceReason;
    // Why the file could not be coded at all, which refuses the whole run.
    std::string refusal;
};

// What a run would do with the front end's inputs, found without touching anything.
struct RunPlan {
    std::string target;
    bool folder = false;
    // Every entry of the target in name order: for a file, the file alone. Empty for a plan
    // made without its list.
    std::vector<PlannedFile> files;
    // The files it would code, and their bytes.
    std::size_t codedFiles = 0;
    std::uint64_t codedBytes = 0;
    // A run over the target that was cut short, as the run would describe it; empty when none.
    // The run then finishes or undoes it, as the front end answers, instead of coding anew.
    std::string interrupted;
    // The run would be refused before touching anything: what it would say.
    bool refused = false;
    Notice notice = Notice::Other;
    std::string refusal;

    std::size_t CodedCount() const { return codedFiles; }
};

// The files a run reads its key from: never coded by it.
struct KeyInputs {
    const platform::FileId* keyFile = nullptr;
    const platform::FileId* passwordText = nullptr;
};

// Why the folder entry `entry` is left alone whatever other entries the folder holds (it is not a
// regular file, it is ours, it is a key input), or empty.
std::string SkipReason(const platform::FolderEntry& entry, const KeyInputs& inputs);

// Sorts the `entries` of a folder by name and calls `each` with every one of them in that order,
// and why it is left alone (empty: it is coded). Only regular files are coded (links, folders and
// devices are left alone), a file with several names once, and never our own temporary files or
// the run's key inputs.
void SortAndSkip(
    std::vector<platform::FolderEntry>& entries, const KeyInputs& inputs,
    const std::function<void(const platform::FolderEntry& entry, const std::string& skip)>& each);

// How many files, of how many bytes, a run over `folder` codes, found in memory that does not
// grow with the folder.
void CountCoded(const platform::Folder& folder, const KeyInputs& inputs, std::size_t& files,
                std::uint64_t& bytes);

// The `entries` of the folder `folder` in name order, each marked to be coded or skipped as
// SortAndSkip() says.
std::vector<PlannedFile> PlanFolder(std::vector<platform::FolderEntry> entries,
                                    const std::string& folder, const KeyInputs& inputs);

}  // namespace velmora
