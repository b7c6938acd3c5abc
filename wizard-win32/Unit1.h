#pragma once

#include <windows.h>

#include <shellapi.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Accessible.h"
#include "ControlIds.h"
#include "StepDisplay.h"
#include "StepModel.h"
#include "Win32Support.h"
#include "runs/Engine.h"
#include "runs/RunObserver.h"
#include "runs/RunRequest.h"

namespace velmora::win32 {

// The wizard window on Windows, in plain Win32: four steps (the file or folder, the method, the
// password, the run) on one fixed-size window, laid out at 96 dots per inch and scaled with the
// monitor's. It hands the coding engine its request and shows the run's events; the engine runs
// on the window's thread, which answers the user between blocks.
class TVelmora : public RunObserver, private steps::StepWindow, private steps::StepDisplay {
public:
    explicit TVelmora(HINSTANCE instance);
    ~TVelmora() override;
    TVelmora(const TVelmora&) = delete;
    TVelmora& operator=(const TVelmora&) = delete;

    // Creates the window with all its pages on step 1, centred on its monitor, and shows it.
    bool Create(int show);
    // Takes the paths the program was started with (UTF-8): the first one goes into its box on
    // step 1 as if typed, and the box that holds it takes the focus, so that Enter goes on; with
    // more than one, a message box names the one taken (and is answered before this returns).
    void OpenWith(const std::vector<std::string>& arguments);
    // Dispatches the window's messages until it closes; returns the program's exit status.
    int Run();
    // The window, once created.
    HWND Handle() const { return window_; }

    // velmora::RunObserver
    void FileBegins(const std::string& path, std::uint64_t size) override;
    void Progress(int percent) override;
    void BlockDone(std::uint64_t done, std::uint64_t total) override;
    void Notify(const RunNotice& notice) override;
    void Error(const RunError& error) override;
    Resolution Ask(const RunQuestion& question) override;

    // The progress page: the gauge and the file label (in the system's code page).
    void SetProgress(int percent);
    void SetCurrentFile(const std::string& text);
    // Dispatches whatever the user did meanwhile; a stop request is made from here.
    void PumpMessages();
    void ShowError(const std::string& text);

    // The inputs of a run, in the engine's bytes.
    std::string Password() const;
    std::shared_ptr<const std::string> PasswordText() const;
    std::string KeyFileName() const;
    std::string FileName() const;
    std::string FolderName() const;
    int MethodIndex() const override;
    // The request of the boxes as they are now. Throws Refusal when the password cannot be
    // turned into bytes.
    RunRequest Request() const;

private:
    // velmora::steps::StepWindow
    std::string FileBoxText() const override;
    std::string FolderBoxText() const override;
    std::string KeyFileBoxText() const override;
    bool PasswordBoxEmpty() const override;
    bool PasswordTextEmpty() const override;
    bool PasswordsAgree() const override;
    void ShowMessage(const std::string& text) override;
    void StepChanged() override;
    void ClearProgressPage() override;
    void RunCoding() override;
    bool RunStopped() const override;
    void RequestStop() override;
    void CloseWindow() override;

    // velmora::steps::StepDisplay, with the controls' places in the shared layout
    void ShowControl(int control, bool shown) override;
    void EnableControl(int control, bool enabled) override;
    void SetCaption(int control, const char* caption) override;
    void FocusControl(int control) override;

    // Fixed single border, system menu and minimise only.
    static constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    // Screen readers are told the gauge's value at most this often, in milliseconds.
    static constexpr UINT kAnnounceInterval = 250;
    static constexpr UINT_PTR kAnnounceTimer = 1;

    // The window's and the containers' classes; false when they cannot be registered.
    bool RegisterWindowClasses();
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK ContainerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK BrowseEditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam,
                                           UINT_PTR id, DWORD_PTR self);
    static LRESULT CALLBACK FocusRingProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam,
                                          UINT_PTR id, DWORD_PTR self);
    static LRESULT CALLBACK FrameCaptionProc(HWND frame, UINT message, WPARAM wParam, LPARAM lParam,
                                             UINT_PTR id, DWORD_PTR self);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void Command(int id, int code);
    bool DrawItem(const DRAWITEMSTRUCT& item);
    void DropFiles(HDROP drop);

    void CreateControls();
    void AddHints();
    void AnnotateControls();
    void MakeFonts();
    bool TextsFit(HFONT font) const;
    void Layout();
    void SizeToText(int id);
    // The monitor's dots per inch for a window (96 where the system cannot tell).
    static UINT MonitorDpi(HWND window);
    void CentreOnMonitor();
    // A length at 96 dots per inch at the monitor's.
    int Scale(int value) const;
    HFONT FontOf(int id) const;
    // The control of an id (ControlIds.h).
    HWND Control(int id) const;
    void FocusPage();
    void Browse(int boxId);
    void OpenLink(const char* url);
    bool Dispatch(MSG& message);
    bool HandleKey(const MSG& message);
    // Tells screen readers the gauge's value, at most once in kAnnounceInterval milliseconds; a
    // value held back is told when the interval is over.
    void AnnounceProgress();
    void Announce();
    void RepaintProgressPage();

    HINSTANCE instance_;
    HWND window_ = nullptr;
    HWND tooltip_ = nullptr;
    std::array<HWND, steps::kControlCount> controls_{};
    UINT dpi_ = 96;
    HFONT windowFont_ = nullptr;
    HFONT linkFont_ = nullptr;
    Artwork artwork_;
    int progress_ = 0;
    int announced_ = 0;                      // the value screen readers were last told
    ULONGLONG announcedAt_ = 0;              // when (0: never)
    bool announcePending_ = false;           // a value is held back until the interval is over
    std::map<int, Annotation> annotations_;  // what screen readers learn of the controls
    HWND lastFocus_ = nullptr;        // the control that had the focus when the window was left
    std::unique_ptr<Engine> engine_;  // the run in progress, or the last one
    steps::StepModel steps_;
    steps::StepPresenter presenter_;
};

}  // namespace velmora::win32
