#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Engine.h"
#include "Frontend.h"

namespace velmora::testing {

// A front end that records every call the engine makes and can request a stop from inside a
// pump, as a Cancel press in the window would.
class FakeFrontend : public Frontend {
public:
    // Inputs.
    std::string password;
    std::string passwordRepeat;
    std::vector<std::string> passwordLines;
    std::string passwordTextFile;
    std::string keyFileName;
    std::string fileName;
    std::string folderName;
    int method = kMethodPassword;

    // What the engine did, in order.
    std::vector<int> progress;
    std::vector<std::string> currentFiles;
    std::vector<std::string> messages;
    std::vector<std::string> errors;
    std::vector<std::string> shown;  // messages and errors together, errors marked "error: "
    int pumps = 0;
    int stepBacks = 0;
    // What an interrupted run found is answered with, and the questions asked.
    Resolution answer = Resolution::Leave;
    std::vector<std::string> asked;

    // Runs inside every pump, after `pumps` was counted.
    std::function<void(FakeFrontend&)> onPump;
    Engine* engine = nullptr;

    void StopAtPump(int n) {
        onPump = [n](FakeFrontend& f) {
            if (f.pumps == n) {
                f.engine->RequestStop();
            }
        };
    }

    void SetProgress(int percent) override { progress.push_back(percent); }
    void SetCurrentFile(const std::string& text) override { currentFiles.push_back(text); }
    void RepaintProgressPage() override {}
    void PumpMessages() override {
        ++pumps;
        if (onPump) {
            onPump(*this);
        }
    }
    void ShowMessage(const std::string& text) override {
        messages.push_back(text);
        shown.push_back(text);
    }
    void ShowError(const std::string& text) override {
        errors.push_back(text);
        shown.push_back("error: " + text);
    }
    void StepBack() override { ++stepBacks; }
    Resolution AskInterruptedRun(const std::string& text) override {
        asked.push_back(text);
        return answer;
    }

    std::string Password() const override { return password; }
    std::string PasswordRepeat() const override { return passwordRepeat; }
    std::shared_ptr<const std::string> PasswordText() const override {
        auto text = std::make_shared<std::string>();
        for (const std::string& line : passwordLines) {
            *text += line + "\n";
        }
        return text;
    }
    std::string PasswordTextFileName() const override { return passwordTextFile; }
    std::string KeyFileName() const override { return keyFileName; }
    std::string FileName() const override { return fileName; }
    std::string FolderName() const override { return folderName; }
    int MethodIndex() const override { return method; }
};

}  // namespace velmora::testing
