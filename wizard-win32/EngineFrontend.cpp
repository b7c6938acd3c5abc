#include "Unit1.h"

// The window as the coding engine's front end: the request of a run, in the engine's bytes, and
// the run's events shown on the gauge and the file label (and told to screen readers) and in
// message boxes.

#include <oleacc.h>

#include <algorithm>

#include "AppInfo.h"
#include "RunTexts.h"
#include "WizardControls.h"
#include "keys/TypedText.h"

namespace velmora::win32 {

namespace {

// The charset stored for the user: the setting "Charset" under HKEY_CURRENT_USER\Software\Velmora;
// empty when there is none.
std::string StoredCharsetName() {
    std::wstring name(256, L'\0');
    DWORD bytes = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Velmora", L"Charset", RRF_RT_REG_SZ, nullptr,
                       name.data(), &bytes) != ERROR_SUCCESS) {
        return {};
    }
    name.resize(std::min<std::size_t>(bytes / sizeof(wchar_t), name.size()));
    while (!name.empty() && name.back() == L'\0') {
        name.pop_back();
    }
    return ToUtf8(name);
}

// The variable VELMORA_CHARSET (for scripts and tests); empty when it is not set, or longer than
// any charset's name.
std::string CharsetVariable() {
    std::wstring name(256, L'\0');
    const DWORD length =
        ::GetEnvironmentVariableW(L"VELMORA_CHARSET", name.data(), static_cast<DWORD>(name.size()));
    name.resize(length < name.size() ? length : 0);
    return ToUtf8(name);
}

std::wstring ErrorBoxText(std::wstring text) {
    if (text.empty() || text.back() != L'.') {
        text += L'.';
    }
    return text;
}

}  // namespace

std::string TypedKeyBytes(const std::wstring& text) {
    return KeyBytes(ToUtf8(text), ChosenCharset(CharsetVariable(), StoredCharsetName()));
}

void TVelmora::FileBegins(const std::string& path, std::uint64_t) {
    SetCurrentFile(steps::CurrentFileText(path));
}

void TVelmora::Progress(int percent) {
    SetProgress(percent);
    if (percent == 0) {
        RepaintProgressPage();  // a file begins: shown before its first block
    }
}

void TVelmora::BlockDone(std::uint64_t, std::uint64_t) {
    PumpMessages();
}

void TVelmora::Notify(const RunNotice& notice) {
    ShowMessage(steps::NoticeText(notice));
}

void TVelmora::Error(const RunError& error) {
    ShowError(error.text);
}

void TVelmora::SetProgress(int percent) {
    percent = std::clamp(percent, 0, 100);
    if (percent == progress_) {
        return;
    }
    progress_ = percent;
    HWND gauge = Control(kGauge1);
    // Where screen readers read the value (Annotation::Value::Percent).
    ::SetWindowLongPtrW(gauge, GWLP_USERDATA, percent);
    ::InvalidateRect(gauge, nullptr, FALSE);
    ::UpdateWindow(gauge);
    AnnounceProgress();
}

void TVelmora::AnnounceProgress() {
    if (announcePending_) {
        return;  // told when the timer runs out
    }
    const ULONGLONG since = ::GetTickCount64() - announcedAt_;
    if (announcedAt_ == 0 || since >= kAnnounceInterval) {
        Announce();
        return;
    }
    announcePending_ = true;
    ::SetTimer(window_, kAnnounceTimer, kAnnounceInterval - static_cast<UINT>(since), nullptr);
}

void TVelmora::Announce() {
    ::KillTimer(window_, kAnnounceTimer);
    announcePending_ = false;
    announcedAt_ = ::GetTickCount64();
    if (progress_ != announced_) {
        announced_ = progress_;
        ::NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, Control(kGauge1), OBJID_CLIENT, CHILDID_SELF);
    }
}

void TVelmora::SetCurrentFile(const std::string& text) {
    ::SetWindowTextW(Control(kFileLabel), FromAnsi(text).c_str());
    SizeToText(kFileLabel);
    ::NotifyWinEvent(EVENT_OBJECT_DESCRIPTIONCHANGE, Control(kGauge1), OBJID_CLIENT, CHILDID_SELF);
}

void TVelmora::RepaintProgressPage() {
    ::RedrawWindow(Control(kGroup4), nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void TVelmora::ShowMessage(const std::string& text) {
    if (steps_.CloseRequested()) {
        return;  // the user has closed the window: nothing more is shown
    }
    ::MessageBoxW(window_, FromAnsi(text).c_str(), FromUtf8(wizard::kAppTitle).c_str(),
                  MB_OK | MB_APPLMODAL);
}

void TVelmora::ShowError(const std::string& text) {
    if (steps_.CloseRequested()) {
        return;
    }
    ::MessageBoxW(window_, ErrorBoxText(FromAnsi(text)).c_str(),
                  FromUtf8(wizard::kAppTitle).c_str(), MB_OK | MB_ICONSTOP | MB_APPLMODAL);
}

Resolution TVelmora::Ask(const RunQuestion& question) {
    if (steps_.CloseRequested()) {
        return Resolution::Leave;  // the window is closing: nothing more is asked
    }
    return win32::AskInterruptedRun(window_, FromUtf8(wizard::kAppTitle), FromAnsi(question.text));
}

std::string TVelmora::Password() const {
    return TypedKeyBytes(WindowText(Control(kPassEdit)));
}

bool TVelmora::PasswordsAgree() const {
    return WindowText(Control(kPassEdit)) == WindowText(Control(kPassEdit2));
}

RunRequest TVelmora::Request() const {
    RunRequest request;
    request.fileName = FileName();
    request.folderName = FolderName();
    request.method = MethodIndex();
    request.keyFileName = KeyFileName();
    // Only the chosen method's input is read: a password text may be long.
    if (request.method == kMethodPassword) {
        request.password = Password();
    } else if (request.method == kMethodPasswordText) {
        request.passwordText = PasswordText();
    }
    return request;
}

std::shared_ptr<const std::string> TVelmora::PasswordText() const {
    return std::make_shared<const std::string>(TypedKeyBytes(WindowText(Control(kMemo1))));
}

std::string TVelmora::KeyFileName() const {
    return AnsiName(steps_.KeyFileName()).value_or(std::string());
}

std::string TVelmora::FileName() const {
    return AnsiName(steps_.FileName()).value_or(std::string());
}

// As the file names: a name with a character the ANSI code page cannot hold reaches no folder,
// rather than another folder whose name has '?' in its place.
std::string TVelmora::FolderName() const {
    return AnsiName(ToUtf8(WindowText(Control(kDirName)))).value_or(std::string());
}

int TVelmora::MethodIndex() const {
    for (int i = 0; i <= kMethod2 - kMethod0; ++i) {
        if (::SendMessageW(Control(kMethod0 + i), BM_GETCHECK, 0, 0) == BST_CHECKED) {
            return i;
        }
    }
    return -1;
}

}  // namespace velmora::win32
