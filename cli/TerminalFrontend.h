#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "Engine.h"
#include "Frontend.h"

namespace velmora::cli {

// The engine's front end on a terminal: messages on stdout, errors on stderr, and a progress
// line on stderr that is redrawn in place. A stop signal becomes the engine's stop request.
class TerminalFrontend : public Frontend {
public:
    struct Inputs {
        std::string password;
        std::string passwordRepeat;
        std::string passwordText;
        std::string passwordTextFileName;
        std::string keyFileName;
        std::string fileName;
        std::string folderName;
        int method = kMethodPassword;
        // What to do about a run that was cut short, when one is found.
        Resolution resolution = Resolution::Leave;
    };

    TerminalFrontend(Inputs inputs, bool showProgress);
    void Attach(Engine& engine) { engine_ = &engine; }

    void SetProgress(int percent) override;
    void SetCurrentFile(const std::string& text) override;
    void RepaintProgressPage() override {}
    void PumpMessages() override;
    void ShowMessage(const std::string& text) override;
    void ShowError(const std::string& text) override;
    void StepBack() override {}
    void Notify(Notice notice, const std::string& text) override;
    Resolution AskInterruptedRun(const std::string&) override { return inputs_.resolution; }

    std::string Password() const override { return inputs_.password; }
    std::string PasswordRepeat() const override { return inputs_.passwordRepeat; }
    std::string PasswordText() const override { return inputs_.passwordText; }
    std::string PasswordTextFileName() const override { return inputs_.passwordTextFileName; }
    std::string KeyFileName() const override { return inputs_.keyFileName; }
    std::string FileName() const override { return inputs_.fileName; }
    std::string FolderName() const override { return inputs_.folderName; }
    int MethodIndex() const override { return inputs_.method; }

private:
    void DrawProgress();
    void ClearProgress();

    Inputs inputs_;
    bool showProgress_;
    Engine* engine_ = nullptr;
    std::string currentFile_;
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
