/*
 * Converts texts between UTF-16, UTF-8 and the ANSI code page, and builds the step model's file
 * tests on the ANSI form of each name. Artwork starts GDI+ and decodes the resource picture once
 * into a GDI+ bitmap. Render then redraws it at a requested size into an HBITMAP that Artwork
 * owns; that handle is released on the next successful Render or in the destructor. DrawGauge
 * paints a percentage bar whose text changes colour by clipping. The remaining functions wrap the
 * task dialog, the file-open dialog and the shell's folder browser, with helpers that derive and
 * trim folder paths.
 */
#include "Win32Support.h"

// <windows.h> comes without its rarely used parts (WIN32_LEAN_AND_MEAN): these are named here.
#include <commctrl.h>
#include <commdlg.h>
#include <objidl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <vector>

// GDI+'s headers expect the min and max that NOMINMAX keeps out of <windows.h>.
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>

#include "keys/TypedText.h"
#include "platform/FileSystem.h"
#include "platform/windows/WindowsFiles.h"

namespace velmora::win32 {

// The window's wide texts are UTF-16, as Windows' own.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring FromUtf8(const std::string& text) {
    // The static_assert makes each char16_t fit a wchar_t, so copying code unit by code unit loses
    // nothing.
    const std::u16string wide = Utf16FromUtf8(text);
    return std::wstring(wide.begin(), wide.end());
}

std::string ToUtf8(const std::wstring& text) {
    return Utf8FromUtf16(std::u16string(text.begin(), text.end()));
}

std::wstring FromAnsi(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    // The first call, with no buffer, returns the count of wide characters needed, and the second
    // fills them; "abc" gives n = 3. A failing count of 0 leaves an empty string.
    const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), n);
    return wide;
}

std::optional<std::string> AnsiName(const std::string& utf8) {
    std::string bytes;
    // When Narrow fails, the result is empty, and AnsiFileProbe then reports the name as absent.
    if (!platform::windows::Narrow(FromUtf8(utf8), bytes)) {
        return std::nullopt;
    }
    return bytes;
}

std::wstring WindowText(HWND window) {
    const int length = ::GetWindowTextLengthW(window);
    if (length <= 0) {
        return {};
    }
    // One extra place for the terminating NUL; GetWindowTextW counts it in its buffer size but not
    // in its result.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = ::GetWindowTextW(window, text.data(), length + 1);
    // Trims to what was actually copied: a length of 5 gives a buffer of 6 and got = 5. A failure
    // (got 0) gives an empty text.
    text.resize(static_cast<std::size_t>(std::max(got, 0)));
    return text;
}

std::vector<std::string> CommandLineArguments(const wchar_t* commandLine) {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* split = ::CommandLineToArgvW(commandLine, &count);
    // On failure the list is empty, and there is nothing to free.
    if (split == nullptr) {
        return arguments;
    }
    // Starts at 1 to skip the program's own name.
    for (int i = 1; i < count; ++i) {
        arguments.push_back(ToUtf8(split[i]));
    }
    ::LocalFree(split);
    return arguments;
}

steps::FileProbe AnsiFileProbe() {
    // Both tests convert first, so a name with no ANSI form counts as neither file nor folder.
    return {[](const std::string& name) {
                const std::optional<std::string> bytes = AnsiName(name);
                return bytes && platform::FileExists(*bytes);
            },
            [](const std::string& name) {
                const std::optional<std::string> bytes = AnsiName(name);
                return bytes && platform::DirectoryExists(*bytes);
            }};
}

// ---- Artwork --------------------------------------------------------------------------------

Artwork::Artwork() {
    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&gdiplusToken_, &input, nullptr) != Gdiplus::Ok) {
        // A zero token tells the destructor not to call GdiplusShutdown. image_ stays null, so
        // Render returns false.
        gdiplusToken_ = 0;
        return;
    }
    // The JPEG lies in the program's resources; GDI+ reads it from a stream over a copy.
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    HRSRC found = ::FindResourceW(instance, L"ARTWORK", MAKEINTRESOURCEW(10));  // RT_RCDATA
    if (found == nullptr) {
        return;
    }
    const DWORD size = ::SizeofResource(instance, found);
    const void* data = ::LockResource(::LoadResource(instance, found));
    // CreateStreamOnHGlobal needs a movable global block, so the resource's bytes are copied into
    // one.
    HGLOBAL copy = ::GlobalAlloc(GMEM_MOVEABLE, size);
    if (data == nullptr || copy == nullptr) {
        return;
    }
    std::copy_n(static_cast<const char*>(data), size, static_cast<char*>(::GlobalLock(copy)));
    ::GlobalUnlock(copy);
    IStream* stream = nullptr;
    // TRUE makes the stream free the block on its last release; only when creating the stream
    // fails is it freed here.
    if (::CreateStreamOnHGlobal(copy, TRUE, &stream) != S_OK) {
        ::GlobalFree(copy);
        return;
    }
    auto* image = new Gdiplus::Bitmap(stream);
    stream->Release();  // the bitmap keeps its own reference while it needs the data
    if (image->GetLastStatus() != Gdiplus::Ok) {
        delete image;
        return;
    }
    image_ = image;
}

// The bitmap is deleted before GdiplusShutdown, since GDI+ objects must not outlive the library.
Artwork::~Artwork() {
    if (bitmap_ != nullptr) {
        ::DeleteObject(bitmap_);
    }
    delete static_cast<Gdiplus::Bitmap*>(image_);
    if (gdiplusToken_ != 0) {
        Gdiplus::GdiplusShutdown(gdiplusToken_);
    }
}

bool Artwork::Render(HDC dc, int width, int height) {
    if (image_ == nullptr || width <= 0 || height <= 0) {
        return false;
    }
    // Draws into a memory DC that has the new bitmap selected.
    HBITMAP bitmap = ::CreateCompatibleBitmap(dc, width, height);
    HDC memory = ::CreateCompatibleDC(dc);
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    {
        // Scoped so the Graphics object is gone before the bitmap is deselected and the DC
        // deleted.
        Gdiplus::Graphics graphics(memory);
        graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
        graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
        graphics.DrawImage(static_cast<Gdiplus::Bitmap*>(image_), 0, 0, width, height);
    }
    ::SelectObject(memory, old);
    ::DeleteDC(memory);
    // The old bitmap is released only once the new one is drawn, so Bitmap() never returns a
    // deleted handle.
    if (bitmap_ != nullptr) {
        ::DeleteObject(bitmap_);
    }
    bitmap_ = bitmap;
    return true;
}

// ---- Gauge ----------------------------------------------------------------------------------

void DrawGauge(HDC dc, const RECT& rect, int percent, HFONT font) {
    percent = std::clamp(percent, 0, 100);
    RECT frame = rect;
    ::DrawEdge(dc, &frame, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
    const RECT field = frame;
    RECT bar = field;
    // For a field 200 pixels wide at 37 percent, the bar ends 74 pixels from the left; at 0 it is
    // empty.
    bar.right = field.left + (field.right - field.left) * percent / 100;
    ::FillRect(dc, &field, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    ::FillRect(dc, &bar, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));

    // Eight places hold the longest text, "100%", with its NUL.
    wchar_t text[8];
    std::swprintf(text, 8, L"%d%%", percent);
    HGDIOBJ oldFont = ::SelectObject(dc, font);
    ::SetBkMode(dc, TRANSPARENT);
    // Saved so that RestoreDC undoes both clip intersections.
    const int saved = ::SaveDC(dc);
    // Dark text over the white field, then light text clipped to the bar.
    ::IntersectClipRect(dc, field.left, field.top, field.right, field.bottom);
    RECT textRect = field;
    ::SetTextColor(dc, RGB(0, 0, 0));
    ::DrawTextW(dc, text, -1, &textRect, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    // The second intersection narrows the field's clip to the bar, so white text shows only where
    // the bar lies; at 0 percent it is skipped.
    if (bar.right > bar.left) {
        ::IntersectClipRect(dc, bar.left, bar.top, bar.right, bar.bottom);
        ::SetTextColor(dc, RGB(255, 255, 255));
        ::DrawTextW(dc, text, -1, &textRect, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    ::RestoreDC(dc, saved);
    ::SelectObject(dc, oldFont);
}

// ---- Dialogs --------------------------------------------------------------------------------

Resolution AskInterruptedRun(HWND owner, const std::wstring& title, const std::wstring& text) {
    struct Answer {
        int id;
        const wchar_t* caption;
        Resolution resolution;
    };
    static constexpr Answer kAnswers[] = {
        {100, L"Finish it", Resolution::Finish},
        {101, L"Undo it", Resolution::Undo},
        {102, L"Leave it", Resolution::Leave},
    };
    // Task dialogs come with version 6 of the common controls, which the program's manifest asks
    // for; the call is looked up so that the program still starts without them (and then leaves
    // the run as it is: the engine says so).
    using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
    // Static, so the lookup happens once per process.
    static const auto taskDialog = reinterpret_cast<TaskDialogIndirectFn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"comctl32.dll"), "TaskDialogIndirect")));
    if (taskDialog == nullptr) {
        return Resolution::Leave;
    }
    TASKDIALOG_BUTTON buttons[3];
    for (int i = 0; i < 3; ++i) {
        buttons[i] = {kAnswers[i].id, kAnswers[i].caption};
    }
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.hwndParent = owner;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = TD_WARNING_ICON;
    config.pszContent = text.c_str();
    config.cButtons = 3;
    config.pButtons = buttons;
    // The default button, taken by Enter, is "Leave it".
    config.nDefaultButton = kAnswers[2].id;
    // Stays IDCANCEL unless the dialog reports a button.
    int pressed = IDCANCEL;
    if (FAILED(taskDialog(&config, &pressed, nullptr, nullptr))) {
        return Resolution::Leave;
    }
    for (const Answer& answer : kAnswers) {
        if (answer.id == pressed) {
            return answer.resolution;
        }
    }
    return Resolution::Leave;  // IDCANCEL: Esc or the close box
}

std::wstring ExistingFolderOf(const std::wstring& fileName) {
    // "C:\dir\a.txt" cuts at the last backslash, and "C:a.txt" cuts at the colon. A bare name with
    // no separator gives an empty result.
    const std::size_t cut = fileName.find_last_of(L"\\/:");
    if (cut == std::wstring::npos) {
        return {};
    }
    // Keeps the separator, so "C:\a.txt" yields "C:\", which GetFileAttributesW sees as the root.
    std::wstring folder = fileName.substr(0, cut + 1);
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return {};
    }
    return folder;
}

std::wstring WithoutFinalBackslash(std::wstring path) {
    // "D:\data\\" becomes "D:\data". "C:\" stops at the drive root, and a lone "\" stays because
    // the size must exceed 1.
    while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/')) {
        if (path.size() == 3 && path[1] == L':') {
            break;  // "C:\" is the drive's root
        }
        path.pop_back();
    }
    return path;
}

std::optional<std::wstring> BrowseForFile(HWND owner, const std::wstring& startFolder) {
    // 32768 characters, the longest path Windows accepts, zero-filled so the dialog opens with no
    // name.
    std::vector<wchar_t> name(32768, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = owner;
    // "All files (*.*)|*.*" in the system's form: pairs of texts, each ending with a NUL.
    dialog.lpstrFilter = L"All files (*.*)\0*.*\0";
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = name.data();
    dialog.nMaxFile = static_cast<DWORD>(name.size());
    dialog.lpstrInitialDir = startFolder.empty() ? nullptr : startFolder.c_str();
    dialog.lpstrTitle = L"Browse";
    // Without OFN_FILEMUSTEXIST a name that does not exist is accepted. OFN_NOCHANGEDIR keeps the
    // process's current directory unchanged.
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOCHANGEDIR;
    if (!::GetOpenFileNameW(&dialog)) {
        return std::nullopt;
    }
    // The chosen name runs up to the first NUL.
    return std::wstring(name.data());
}

namespace {

int CALLBACK FolderBrowserEvent(HWND dialog, UINT message, LPARAM, LPARAM data) {
    // The data is the start folder's text pointer; TRUE tells the browser it is a path, not an
    // item list.
    if (message == BFFM_INITIALIZED && data != 0) {
        ::SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, data);
    }
    return 0;
}

}  // namespace

std::optional<std::wstring> BrowseForFolder(HWND owner, const std::wstring& startFolder) {
    wchar_t display[MAX_PATH] = {};
    BROWSEINFOW browse{};
    browse.hwndOwner = owner;
    browse.pidlRoot = nullptr;  // the desktop
    browse.pszDisplayName = display;
    browse.lpszTitle = L"Folder with files";
    browse.ulFlags = BIF_RETURNONLYFSDIRS;
    browse.lpfn = FolderBrowserEvent;
    // The text stays valid for the whole modal call, which is all the callback needs.
    browse.lParam = startFolder.empty() ? 0 : reinterpret_cast<LPARAM>(startFolder.c_str());
    PIDLIST_ABSOLUTE chosen = ::SHBrowseForFolderW(&browse);
    if (chosen == nullptr) {
        return std::nullopt;
    }
    std::vector<wchar_t> path(32768, L'\0');
    const bool ok = ::SHGetPathFromIDListEx(chosen, path.data(), static_cast<DWORD>(path.size()),
                                            GPFIDL_DEFAULT) != FALSE;
    ::CoTaskMemFree(chosen);
    // A folder with no file-system path, such as a virtual one, gives an empty text and counts as
    // no choice.
    if (!ok || path[0] == L'\0') {
        return std::nullopt;
    }
    return WithoutFinalBackslash(path.data());
}

}  // namespace velmora::win32
