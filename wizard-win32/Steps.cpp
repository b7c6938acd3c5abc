#include "Unit1.h"

// The steps: the step model's state shown on the window, the boxes it reads, the paths the
// program starts with, the browse dialogs and the links.

#include <shellapi.h>

#include "AppInfo.h"
#include "FileNameRule.h"
#include "StartArguments.h"
#include "WizardControls.h"
#include "base/Refusal.h"

namespace velmora::win32 {

void TVelmora::OpenWith(const std::vector<std::string>& arguments) {
    const steps::StartRequest request = steps::ReadStartArguments(arguments, AnsiFileProbe());
    // Set as typed: each box's change handler switches the other box off. The caret goes to the
    // end, where a long path shows the file's own name.
    const auto fill = [this](int id, const std::string& text) {
        HWND box = Control(id);
        ::SetWindowTextW(box, FromUtf8(text).c_str());
        const int end = ::GetWindowTextLengthW(box);
        ::SendMessageW(box, EM_SETSEL, end, end);
        ::SendMessageW(box, EM_SCROLLCARET, 0, 0);
    };
    if (!request.folderBoxText.empty()) {
        fill(kDirName, request.folderBoxText);
    }
    if (!request.fileBoxText.empty()) {
        fill(kFileName, request.fileBoxText);
    }
    if (steps_.CurrentStep() == 1) {
        FocusPage();
    }
    if (!request.notice.empty()) {
        ::MessageBoxW(window_, FromUtf8(request.notice).c_str(),
                      FromUtf8(wizard::kAppTitle).c_str(), MB_OK | MB_APPLMODAL);
    }
}

void TVelmora::Browse(int boxId) {
    HWND box = Control(boxId);
    if (!::IsWindowEnabled(box)) {
        return;
    }
    if (boxId == kDirName) {
        const std::wstring current = WindowText(box);
        const DWORD attributes = ::GetFileAttributesW(current.c_str());
        const bool isFolder = !current.empty() && attributes != INVALID_FILE_ATTRIBUTES &&
                              (attributes & FILE_ATTRIBUTE_DIRECTORY);
        if (const auto chosen = BrowseForFolder(window_, isFolder ? current : std::wstring())) {
            ::SetWindowTextW(box, chosen->c_str());
        }
    } else {
        const std::string name = boxId == kFileName ? steps_.FileName() : steps_.KeyFileName();
        if (const auto chosen = BrowseForFile(window_, ExistingFolderOf(FromUtf8(name)))) {
            ::SetWindowTextW(box, FromUtf8(steps::BoxTextForFileName(ToUtf8(*chosen))).c_str());
        }
    }
    ::SetFocus(box);
}

void TVelmora::OpenLink(const char* url) {
    ::ShellExecuteW(window_, L"open", FromUtf8(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void TVelmora::StepChanged() {
    presenter_.Show(steps_, MethodIndex(), *this);
}

void TVelmora::FocusPage() {
    FocusControl(steps::FirstControl(steps_, MethodIndex()));
}

void TVelmora::ShowControl(int control, bool shown) {
    ::ShowWindow(Control(kFirstControlId + control), shown ? SW_SHOWNA : SW_HIDE);
}

void TVelmora::EnableControl(int control, bool enabled) {
    ::EnableWindow(Control(kFirstControlId + control), enabled ? TRUE : FALSE);
}

void TVelmora::SetCaption(int control, const char* caption) {
    ::SetWindowTextW(Control(kFirstControlId + control), FromUtf8(caption).c_str());
}

void TVelmora::FocusControl(int control) {
    ::SetFocus(Control(kFirstControlId + control));
}

void TVelmora::ClearProgressPage() {
    ::SetWindowTextW(Control(kFileLabel), L"Current File:");
    SizeToText(kFileLabel);
    // The gauge's description is the file label's text.
    ::NotifyWinEvent(EVENT_OBJECT_DESCRIPTIONCHANGE, Control(kGauge1), OBJID_CLIENT, CHILDID_SELF);
    SetProgress(0);
}

void TVelmora::RunCoding() {
    // The run starts inside the Next button's click: nothing may keep the mouse meanwhile, so
    // that Cancel and the rest of the window can be clicked during the run.
    ::ReleaseCapture();
    RunRequest request;
    try {
        request = Request();
    } catch (const Refusal& refusal) {
        ShowMessage(refusal.what());
        return;
    }
    engine_ = std::make_unique<Engine>(std::move(request), *this);
    engine_->Run();
}

bool TVelmora::RunStopped() const {
    return engine_ == nullptr || engine_->Stopped();
}

void TVelmora::RequestStop() {
    if (engine_ != nullptr) {
        engine_->RequestStop();
    }
}

void TVelmora::CloseWindow() {
    ::SendMessageW(window_, WM_CLOSE, 0, 0);
}

std::string TVelmora::FileBoxText() const {
    return ToUtf8(WindowText(Control(kFileName)));
}

std::string TVelmora::FolderBoxText() const {
    return ToUtf8(WindowText(Control(kDirName)));
}

std::string TVelmora::KeyFileBoxText() const {
    return ToUtf8(WindowText(Control(kFilenameEdit1)));
}

bool TVelmora::PasswordBoxEmpty() const {
    return ::GetWindowTextLengthW(Control(kPassEdit)) == 0;
}

bool TVelmora::PasswordTextEmpty() const {
    return ::GetWindowTextLengthW(Control(kMemo1)) == 0;
}

}  // namespace velmora::win32
