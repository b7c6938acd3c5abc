#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Messages.h"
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
    // Every entry of the target in name order: for a file, the file alone.
    std::vector<PlannedFile> files;
    // A run over the target that was cut short, as the run would describe it; empty when none.
    // The run then finishes or undoes it, as the front end answers, instead of coding anew.
    std::string interrupted;
    // The run would be refused before touching anything: what it would say.
    bool refused = false;
    Notice notice = Notice::Other;
    std::string refusal;

    std::size_t CodedCount() const;
};

// The files a run reads its key from: never coded by it.
struct KeyInputs {
    const platform::FileId* keyFile = nullptr;
    const platform::FileId* passwordText = nullptr;
};

// The `entries` of the folder `folder` in name order, each marked to be coded or skipped: only
// regular files are coded (links, folders and devices are left alone), a file with several names
// once, and never our own temporary files or the run's key inputs.
std::vector<PlannedFile> PlanFolder(std::vector<platform::FolderEntry> entries,
                                    const std::string& folder, const KeyInputs& inputs);

}  // namespace velmora
