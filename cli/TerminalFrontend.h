#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runs/Engine.h"
#include "runs/RunObserver.h"
#include "runs/RunPlan.h"
#include "runs/RunRequest.h"

namespace velmora::cli {

// The engine's front end on a terminal: it makes the run's request, and words the run's events
// for a terminal. The run's own messages (the files listed with --verbose and the summary) go to
// stdout; refusals, errors and a stop, prefixed "velmora-cli: ", to stderr, and so does the
// progress line, redrawn in place. A stop signal becomes the engine's stop request.
class TerminalFrontend : public RunObserver {
public:
    struct Inputs {
        std::string password;
        std::shared_ptr<const std::string> passwordText = std::make_shared<const std::string>();
        std::string passwordTextFileName;
        std::string keyFileName;
        std::string fileName;
        std::string folderName;
        int method = kMethodPassword;
        // What to do about a run that was cut short, when one is found.
        Resolution resolution = Resolution::Leave;
    };
    struct Display {
        bool progress = false;  // draw the progress line
        bool verbose = false;   // list each file once it is coded
    };

    TerminalFrontend(Inputs inputs, Display display);
    // The password, or the password text, once they have been read.
    void SetPassword(std::string password) { inputs_.password = std::move(password); }
    void SetPasswordText(std::string text) {
        inputs_.passwordText = std::make_shared<const std::string>(std::move(text));
    }
    // The request of the inputs as they are now.
    RunRequest Request() const;
    // The engine that runs, and what it is going to code: how many files and bytes, for the
    // summary, the speed and the time left. Nothing of the plan is kept file by file, so a
    // folder of any size takes the same memory here.
    void Attach(Engine& engine, const RunPlan& plan);

    void FileBegins(const std::string& path, std::uint64_t size) override;
    void Progress(int percent) override;
    void BlockDone(std::uint64_t done, std::uint64_t total) override;
    void FileCoded(const std::string& path) override;
    void Notify(const RunNotice& notice) override;
    void Error(const RunError& error) override;

    // After the run: prints the summary of what was coded.
    void Finish(RunOutcome outcome);

    // An error of velmora-cli's own, on stderr with the program's name before it.
    void Error(const std::string& text);

private:
    void DrawProgress();
    void ClearProgress();
    // Why the target named cannot be coded.
    std::string TargetText() const;

    Inputs inputs_;
    Display display_;
    Engine* engine_ = nullptr;
    std::size_t plannedFiles_ = 0;
    std::uint64_t totalBytes_ = 0;
    std::uint64_t currentSize_ = 0;  // of the file being coded
    bool started_ = false;
    std::uint64_t bytesBefore_ = 0;  // of the files before the current one
    std::chrono::steady_clock::time_point start_;
    std::string currentPath_;
    int percent_ = 0;
    bool progressShown_ = false;
};

// `text` with every control character, and every byte that is not part of a valid UTF-8
// character, written as an escape (\n, \t, \x1b, \xff), so that what a file name holds cannot
// move the cursor, recolour or retitle the terminal.
std::string EscapeForTerminal(const std::string& text);

// A message's "\r\n" line breaks as the terminal's own; the rest of it escaped as above.
std::string TerminalText(const std::string& text);

}  // namespace velmora::cli
