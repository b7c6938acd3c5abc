#include "StepModel.h"

#include "FileNameRule.h"
#include "RunTexts.h"
#include "runs/RunRequest.h"

namespace velmora::steps {

StepModel::StepModel(StepWindow& window, FileProbe probe)
    : window_(window), probe_(std::move(probe)) {}

void StepModel::FormCreate() {
    currentStep_ = 1;
    GoToStep(1);
}

Page StepModel::VisiblePage() const {
    for (std::size_t i = 0; i < kPageCount; ++i) {
        if (visible_[i]) {
            return static_cast<Page>(i);
        }
    }
    return Page::Files;
}

std::string StepModel::FileName() const {
    return DeriveFileName(window_.FileBoxText(), probe_.fileExists);
}

std::string StepModel::KeyFileName() const {
    return DeriveFileName(window_.KeyFileBoxText(), probe_.fileExists);
}

bool StepModel::StepTwoAllowed() const {
    // A file name counts only when it is the box's whole text: a name the rule took from the
    // first word of a longer text is most likely a typo, and would code another file.
    const std::string text = window_.FileBoxText();
    const std::string name = DeriveFileName(text, probe_.fileExists);
    if (!name.empty() && probe_.fileExists(name) && IsWholeText(text, name)) {
        return true;
    }
    const std::string folder = window_.FolderBoxText();
    return !folder.empty() && probe_.directoryExists(folder);
}

bool StepModel::StepFourAllowed() const {
    if (PageVisible(Page::Password)) {
        return !window_.PasswordBoxEmpty();
    }
    if (PageVisible(Page::PasswordText)) {
        return !window_.PasswordTextEmpty();
    }
    if (PageVisible(Page::KeyFile)) {
        const std::string key = KeyFileName();
        return !key.empty() && probe_.fileExists(key);
    }
    return false;
}

void StepModel::GoToStep(int step) {
    switch (step) {
        case 1:
            Show(Page::Files, true);
            Show(Page::Method, false);
            HidePasswordPages();
            Show(Page::Progress, false);
            currentStep_ = 1;
            backAllowed_ = false;
            break;
        case 2:
            if (!StepTwoAllowed()) {
                return;
            }
            Show(Page::Files, false);
            Show(Page::Method, true);
            HidePasswordPages();
            Show(Page::Progress, false);
            currentStep_ = 2;
            backAllowed_ = true;
            break;
        case 3:
            Show(Page::Files, false);
            Show(Page::Method, false);
            ShowPasswordPage();
            Show(Page::Progress, false);
            currentStep_ = 3;
            nextAllowed_ = true;
            cancelCaption_ = kCancelCaption;
            break;
        case 4:
            if (!StepFourAllowed()) {
                return;
            }
            Show(Page::Files, false);
            Show(Page::Method, false);
            HidePasswordPages();
            Show(Page::Progress, true);
            currentStep_ = 4;
            nextAllowed_ = false;
            cancelCaption_ = kCloseCaption;
            RunCoding();
            return;
        default:
            return;
    }
    window_.StepChanged();
}

void StepModel::HidePasswordPages() {
    Show(Page::Password, false);
    Show(Page::PasswordText, false);
    Show(Page::KeyFile, false);
}

void StepModel::ShowPasswordPage() {
    switch (window_.MethodIndex()) {
        case kMethodPassword:
            Show(Page::Password, true);
            break;
        case kMethodPasswordText:
            Show(Page::PasswordText, true);
            break;
        case kMethodKeyFile:
            Show(Page::KeyFile, true);
            break;
        default:
            break;
    }
}

void StepModel::RunCoding() {
    // Every run starts from a clean progress page, whatever the last one left there.
    window_.ClearProgressPage();
    running_ = true;
    closeRequested_ = false;
    window_.StepChanged();
    if (PasswordsDiffer()) {
        // Nothing is touched: the user types them again.
        window_.ShowMessage(messages::kPasswordsDiffer);
        BackClick();
    } else {
        window_.RunCoding();
    }
    running_ = false;
    window_.StepChanged();
    if (closeRequested_) {
        window_.CloseWindow();
    }
}

bool StepModel::PasswordsDiffer() const {
    if (window_.MethodIndex() != kMethodPassword || window_.PasswordsAgree()) {
        return false;
    }
    // A target that does not exist is the first thing a run says.
    const std::string file = FileName();
    const std::string target = !file.empty() ? file : window_.FolderBoxText();
    return probe_.fileExists(file) || probe_.directoryExists(target);
}

void StepModel::NextClick() {
    // While a run is in progress neither button may start another step: a second run inside the
    // first would code the same files twice at once.
    if (running_) {
        return;
    }
    if (currentStep_ < 4) {
        GoToStep(currentStep_ + 1);
    }
}

void StepModel::BackClick() {
    // A run that does not begin (the two passwords differ) steps back through here; the Back
    // button itself is disabled meanwhile.
    if (currentStep_ > 1) {
        GoToStep(currentStep_ - 1);
    }
}

void StepModel::CancelClick() {
    if (window_.RunStopped()) {
        window_.CloseWindow();
    } else {
        window_.RequestStop();
    }
}

void StepModel::EnterPressed() {
    if (currentStep_ < 4) {
        NextClick();
    }
}

void StepModel::EscapePressed() {
    CancelClick();
}

bool StepModel::CloseQuery() {
    if (running_) {
        // The run stops; the window closes when it has unwound, and the file it was coding is
        // left as it was.
        closeRequested_ = true;
        window_.RequestStop();
        return false;
    }
    return true;
}

void StepModel::FileNameChange() {
    const bool enabled = FileName().empty();
    if (enabled != folderBoxEnabled_) {
        folderBoxEnabled_ = enabled;
        window_.StepChanged();
    }
}

void StepModel::DirNameChange() {
    const bool enabled = window_.FolderBoxText().empty();
    if (enabled != fileBoxEnabled_) {
        fileBoxEnabled_ = enabled;
        window_.StepChanged();
    }
}

}  // namespace velmora::steps
