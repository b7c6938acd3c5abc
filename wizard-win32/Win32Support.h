#pragma once

// What the Windows window needs around the system's calls: texts between UTF-16, UTF-8 and the
// ANSI code page, the step model's file tests, the artwork, the gauge's drawing, the file and
// folder dialogs and the message boxes.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "StepModel.h"
#include "runs/RunRequest.h"

namespace velmora::win32 {

// The window's texts are UTF-16; the step model's are UTF-8; the engine's are bytes of the ANSI
// code page.
std::wstring FromUtf8(const std::string& text);
std::string ToUtf8(const std::wstring& text);
std::wstring FromAnsi(const std::string& text);
// The engine's name for a UTF-8 name; nothing when a character has no form in the ANSI code page
// (no file can then be reached by it).
std::optional<std::string> AnsiName(const std::string& utf8);

// The text of a window.
std::wstring WindowText(HWND window);

// The arguments of a command line as Windows splits it (CommandLineToArgvW: quoted paths with
// blanks are one argument), without the program's name; UTF-8.
std::vector<std::string> CommandLineArguments(const wchar_t* commandLine);

// The step model's file tests, asking the engine with the ANSI form of each name.
steps::FileProbe AnsiFileProbe();

// The wizard's artwork, decoded once from the program's resources through GDI+ and drawn at any
// size with good resampling.
class Artwork {
public:
    Artwork();
    ~Artwork();
    Artwork(const Artwork&) = delete;
    Artwork& operator=(const Artwork&) = delete;

    // Draws the artwork scaled to `width` × `height` into a bitmap compatible with `dc`; the
    // earlier bitmap is released. False when the picture could not be loaded.
    bool Render(HDC dc, int width, int height);
    HBITMAP Bitmap() const { return bitmap_; }

private:
    ULONG_PTR gdiplusToken_ = 0;
    void* image_ = nullptr;  // Gdiplus::Bitmap
    HBITMAP bitmap_ = nullptr;
};

// Draws the gauge into `rect`: a sunken frame around a white field, a black bar for `percent`
// from the left, and the percentage in the middle, light where it lies on the bar.
void DrawGauge(HDC dc, const RECT& rect, int percent, HFONT font);

// The file-open dialog: title "Browse", the one filter "All files (*.*)", starting in
// `startFolder` when it is not empty. A name that does not exist may be given. Nothing for Cancel.
std::optional<std::wstring> BrowseForFile(HWND owner, const std::wstring& startFolder);

// The shell's folder browser rooted at the desktop, with the line "Folder with files"; its OK
// button only takes file-system folders; it opens on `startFolder` when that is not empty. The
// chosen path comes without a final backslash, unless it is a drive's root.
std::optional<std::wstring> BrowseForFolder(HWND owner, const std::wstring& startFolder);

// The question about a run that was cut short: a task dialog captioned `title`, with the warning
// icon, `text` and the buttons "Finish it", "Undo it" and "Leave it"; Enter (the default button),
// Esc and the close box answer "Leave it", which touches nothing. Modal.
Resolution AskInterruptedRun(HWND owner, const std::wstring& title, const std::wstring& text);

// The folder part of a file name (up to its last backslash, slash or drive colon), when that
// folder exists; empty otherwise.
std::wstring ExistingFolderOf(const std::wstring& fileName);

// `path` without its final backslashes, unless what is left is a drive's root ("C:\").
std::wstring WithoutFinalBackslash(std::wstring path);

}  // namespace velmora::win32
