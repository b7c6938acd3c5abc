#pragma once

#include <optional>
#include <string>

#include "keys/KeyChoice.h"

namespace velmora {

// What to do about a run that was cut short (by a stop, an error, a crash or a power cut) and
// left a file or a folder partly coded.
enum class Resolution {
    Finish,  // code what is left, with the same key
    Undo,    // code back what was coded, with the same key
    Leave,   // touch nothing
};

// Everything a run needs, handed to the engine once: what to code, with which key (KeyChoice),
// and what to do about a run over it that was cut short.
struct RunRequest : KeyChoice {
    // The file to code; when it is empty, every file directly inside `folderName`.
    std::string fileName;
    std::string folderName;
    // What to do about a run cut short that the run finds; without it the observer is asked.
    std::optional<Resolution> resolution;

    // The file or folder the run is over.
    const std::string& Target() const { return !fileName.empty() ? fileName : folderName; }
};

}  // namespace velmora
