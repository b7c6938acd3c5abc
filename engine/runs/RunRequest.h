#pragma once

#include <memory>
#include <optional>
#include <string>

namespace velmora {

// What to do about a run that was cut short (by a stop, an error, a crash or a power cut) and
// left a file or a folder partly coded.
enum class Resolution {
    Finish,  // code what is left, with the same key
    Undo,    // code back what was coded, with the same key
    Leave,   // touch nothing
};

// The method index of the second wizard step.
enum Method : int {
    kMethodPassword = 0,
    kMethodPasswordText = 1,
    kMethodKeyFile = 2,
};

// Everything a run needs, handed to the engine once: what to code, with which key, and what to
// do about a run over it that was cut short. Texts are bytes; passwords are used exactly as given.
struct RunRequest {
    // The file to code; when it is empty, every file directly inside `folderName`.
    std::string fileName;
    std::string folderName;
    int method = kMethodPassword;
    std::string password;
    // The password text as typed or read: every line of it is a password of its own. It is
    // shared rather than copied, since a text read from a file may be many megabytes.
    std::shared_ptr<const std::string> passwordText = std::make_shared<const std::string>();
    // The file the password text was read from, where it came from a file: it is not coded.
    std::string passwordTextFileName;
    std::string keyFileName;
    // What to do about a run cut short that the run finds; without it the observer is asked.
    std::optional<Resolution> resolution;

    // The file or folder the run is over.
    const std::string& Target() const { return !fileName.empty() ? fileName : folderName; }
};

}  // namespace velmora
