#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RunTexts.h"
#include "runs/Engine.h"
#include "runs/RunObserver.h"

namespace velmora::testing {

// A front end that records every event of the engine in the window's words and can request a
// stop between blocks, as a Cancel press in the window would.
class FakeFrontend : public RunObserver {
public:
    // Inputs.
    std::string password;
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
    int pumps = 0;                   // blocks done
    // What an interrupted run found is answered with, and the questions asked.
    Resolution answer = Resolution::Leave;
    std::vector<std::string> asked;

    // Runs after every block, once `pumps` was counted.
    std::function<void(FakeFrontend&)> onPump;
    Engine* engine = nullptr;

    void StopAtPump(int n) {
        onPump = [n](FakeFrontend& f) {
            if (f.pumps == n) {
                f.engine->RequestStop();
            }
        };
    }

    // The request a window makes of the inputs as they are now.
    RunRequest Request() const {
        RunRequest request;
        request.fileName = fileName;
        request.folderName = folderName;
        request.method = method;
        request.password = password;
        auto text = std::make_shared<std::string>();
        for (const std::string& line : passwordLines) {
            *text += line + "\n";
        }
        request.passwordText = std::move(text);
        request.passwordTextFileName = passwordTextFile;
        request.keyFileName = keyFileName;
        return request;
    }

    void FileBegins(const std::string& path, std::uint64_t) override {
        currentFiles.push_back(steps::CurrentFileText(path));
    }
    void Progress(int percent) override { progress.push_back(percent); }
    void BlockDone(std::uint64_t, std::uint64_t) override {
        ++pumps;
        if (onPump) {
            onPump(*this);
        }
    }
    void Notify(const RunNotice& notice) override {
        const std::string text = steps::NoticeText(notice);
        messages.push_back(text);
        shown.push_back(text);
    }
    void Error(const RunError& error) override {
        errors.push_back(error.text);
        shown.push_back("error: " + error.text);
    }
    Resolution Ask(const RunQuestion& question) override {
        asked.push_back(question.text);
        return answer;
    }
};

// The engine as a test drives it: each call hands a new engine its request, made of the fake's
// inputs as they are then, as the window does for each run.
class TestEngine {
public:
    explicit TestEngine(FakeFrontend& front) : front_(front) {}

    RunOutcome RunCoding() { return Start(front_.Request()).Run(); }
    RunPlan Plan(bool listed = true) { return Start(front_.Request()).Plan(listed); }
    Engine::LeftBehind LeftByRunsCutShort() { return Start(front_.Request()).LeftByRunsCutShort(); }
    std::size_t ForgetRunsCutShort() { return Start(front_.Request()).ForgetRunsCutShort(); }
    void TidyFinishedRuns() { Start(front_.Request()).TidyFinishedRuns(); }

    // One file alone, with each method.
    bool CodeWithPassword(const std::string& path, const std::string& password) {
        RunRequest request;
        request.fileName = path;
        request.password = password;
        return Start(std::move(request)).CodeRequestedFile();
    }
    bool CodeWithPasswordText(const std::string& path, const std::vector<std::string>& lines) {
        RunRequest request;
        request.fileName = path;
        request.method = kMethodPasswordText;
        auto text = std::make_shared<std::string>();
        for (const std::string& line : lines) {
            *text += line + "\n";
        }
        request.passwordText = std::move(text);
        return Start(std::move(request)).CodeRequestedFile();
    }
    bool CodeWithKeyFile(const std::string& path, const std::string& keyPath) {
        RunRequest request;
        request.fileName = path;
        request.method = kMethodKeyFile;
        request.keyFileName = keyPath;
        return Start(std::move(request)).CodeRequestedFile();
    }

    // Of the last engine.
    const RunReport& Report() const { return engine_->Report(); }
    bool Stopped() const { return engine_ == nullptr || engine_->Stopped(); }
    void RequestStop() {
        if (engine_ != nullptr) {
            engine_->RequestStop();
        }
    }

private:
    Engine& Start(RunRequest request) {
        engine_ = std::make_unique<Engine>(std::move(request), front_);
        front_.engine = engine_.get();
        return *engine_;
    }

    FakeFrontend& front_;
    std::unique_ptr<Engine> engine_;
};

}  // namespace velmora::testing
