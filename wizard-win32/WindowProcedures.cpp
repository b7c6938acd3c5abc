#include "Unit1.h"

// The window's procedures: the window's own, the pages' and the artwork panel's, and those the
// text boxes and the pages' frames are subclassed with; what the window does with each message.

#include <commctrl.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>
#include <exception>

#include "AppInfo.h"
#include "FileNameRule.h"
#include "WizardControls.h"

namespace velmora::win32 {

bool TVelmora::RegisterWindowClasses() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance_;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = kWindowClass;
    windowClass.hIcon = static_cast<HICON>(
        ::LoadImageW(instance_, MAKEINTRESOURCEW(1), IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                     ::GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    windowClass.hIconSm = static_cast<HICON>(
        ::LoadImageW(instance_, MAKEINTRESOURCEW(1), IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                     ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    // A second window in one program (the tests make several) finds its classes registered.
    if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return false;
    }
    WNDCLASSEXW containerClass{};
    containerClass.cbSize = sizeof(containerClass);
    containerClass.lpfnWndProc = ContainerProc;
    containerClass.hInstance = instance_;
    containerClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    containerClass.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
    containerClass.lpszClassName = kContainerClass;
    if (!::RegisterClassExW(&containerClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return false;
    }
    return true;
}

LRESULT CALLBACK TVelmora::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        auto* self = static_cast<TVelmora*>(create->lpCreateParams);
        self->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<TVelmora*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) {
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    // An error that leaves a handler is shown in the error box; the window goes on.
    try {
        return self->HandleMessage(message, wParam, lParam);
    } catch (const std::exception& error) {
        self->ShowError(error.what());
    }
    return 0;
}

// The pages and the artwork's panel hold controls: what those tell their parent goes on to the
// window.
LRESULT CALLBACK TVelmora::ContainerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
        case WM_NOTIFY:
        case WM_DRAWITEM:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORBTN:
            return ::SendMessageW(::GetAncestor(window, GA_ROOT), message, wParam, lParam);
        case WM_SETCURSOR: {
            const int id = ::GetDlgCtrlID(reinterpret_cast<HWND>(wParam));
            if (id >= kFirstControlId && id < kControlEnd && IsLink(id)) {
                ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
                return TRUE;
            }
            break;
        }
        case WM_CLOSE:
            // Esc in the password text: a multi-line box asks its parent to close, as in a
            // dialog; the window takes it as Cancel.
            ::SendMessageW(::GetAncestor(window, GA_ROOT), WM_COMMAND, IDCANCEL, 0);
            return 0;
        case WM_PAINT:
            if (::GetDlgCtrlID(window) == kPanel1) {
                // A lowered bevel around the artwork.
                PAINTSTRUCT paint;
                HDC dc = ::BeginPaint(window, &paint);
                RECT rect;
                ::GetClientRect(window, &rect);
                ::DrawEdge(dc, &rect, BDR_SUNKENOUTER, BF_RECT);
                ::EndPaint(window, &paint);
                return 0;
            }
            break;
        default:
            break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK TVelmora::BrowseEditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam,
                                          UINT_PTR id, DWORD_PTR self) {
    auto* wizard = reinterpret_cast<TVelmora*>(self);
    if (message == WM_SYSKEYDOWN && wParam == VK_DOWN) {
        wizard->Browse(static_cast<int>(id));
        return 0;
    }
    if (message == WM_NCDESTROY) {
        ::RemoveWindowSubclass(edit, BrowseEditProc, id);
    }
    return ::DefSubclassProc(edit, message, wParam, lParam);
}

// A text box with the focus has a ring in the window's text colour over its sunken edge.
LRESULT CALLBACK TVelmora::FocusRingProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR id, DWORD_PTR) {
    switch (message) {
        case WM_SETFOCUS:
        case WM_KILLFOCUS: {
            const LRESULT result = ::DefSubclassProc(edit, message, wParam, lParam);
            ::RedrawWindow(edit, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
            return result;
        }
        case WM_NCPAINT: {
            const LRESULT result = ::DefSubclassProc(edit, message, wParam, lParam);
            if (::GetFocus() == edit) {
                RECT outer{};
                ::GetWindowRect(edit, &outer);
                POINT client{0, 0};
                ::ClientToScreen(edit, &client);
                const int edge = std::max<int>(1, client.x - outer.left);
                ::OffsetRect(&outer, -outer.left, -outer.top);
                HDC dc = ::GetWindowDC(edit);
                HBRUSH navy = ::CreateSolidBrush(kNavy);
                for (int i = 0; i < edge; ++i) {
                    ::FrameRect(dc, &outer, navy);
                    ::InflateRect(&outer, -1, -1);
                }
                ::DeleteObject(navy);
                ::ReleaseDC(edit, dc);
            }
            return result;
        }
        case WM_NCDESTROY:
            ::RemoveWindowSubclass(edit, FocusRingProc, id);
            break;
        default:
            break;
    }
    return ::DefSubclassProc(edit, message, wParam, lParam);
}

// A page's frame draws its caption in the window's font colour. A themed group box draws it in
// the theme's colour whatever the window asks for, so the frame is drawn here: the theme's frame
// (or an etched one without a theme) with a gap for the caption, the caption in that gap.
LRESULT CALLBACK TVelmora::FrameCaptionProc(HWND frame, UINT message, WPARAM wParam, LPARAM lParam,
                                            UINT_PTR id, DWORD_PTR) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = ::BeginPaint(frame, &paint);
            HTHEME theme = ::OpenThemeData(frame, L"BUTTON");
            // The caption in the theme's font where it names one, as the system draws it, else in
            // the control's.
            HFONT themeFont = nullptr;
            LOGFONTW shape{};
            if (theme != nullptr &&
                SUCCEEDED(::GetThemeFont(theme, dc, BP_GROUPBOX, GBS_NORMAL, TMT_FONT, &shape))) {
                themeFont = ::CreateFontIndirectW(&shape);
            }
            HGDIOBJ oldFont = ::SelectObject(
                dc, themeFont != nullptr
                        ? themeFont
                        : reinterpret_cast<HFONT>(::SendMessageW(frame, WM_GETFONT, 0, 0)));
            const std::wstring caption = WindowText(frame);
            SIZE extent{};
            ::GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &extent);
            TEXTMETRICW metrics{};
            ::GetTextMetricsW(dc, &metrics);
            RECT client{};
            ::GetClientRect(frame, &client);
            // The frame's top edge runs through the middle of the caption, which starts 8 pixels
            // in; the edge leaves a gap for it.
            RECT edge = client;
            edge.top += metrics.tmHeight / 2 - 1;
            RECT text{client.left + 8, client.top, client.left + 8 + extent.cx,
                      client.top + extent.cy};
            const RECT gap{text.left + 2, text.top, text.right, text.bottom};
            // Only the frame is drawn: the page's controls lie inside it.
            ::ExcludeClipRect(dc, gap.left, gap.top, gap.right, gap.bottom);
            if (theme != nullptr) {
                RECT inside{};
                ::GetThemeBackgroundContentRect(theme, dc, BP_GROUPBOX, GBS_NORMAL, &edge, &inside);
                ::ExcludeClipRect(dc, inside.left, inside.top, inside.right, inside.bottom);
                ::DrawThemeBackground(theme, dc, BP_GROUPBOX, GBS_NORMAL, &edge, nullptr);
                ::CloseThemeData(theme);
            } else {
                RECT inside = edge;
                ::InflateRect(&inside, -2, -2);
                ::ExcludeClipRect(dc, inside.left, inside.top, inside.right, inside.bottom);
                ::DrawEdge(dc, &edge, EDGE_ETCHED, BF_RECT);
            }
            ::SelectClipRgn(dc, nullptr);
            ::SetBkMode(dc, TRANSPARENT);
            ::SetTextColor(dc, ::IsWindowEnabled(frame) ? kNavy : ::GetSysColor(COLOR_GRAYTEXT));
            ::DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &text,
                        DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
            ::SelectObject(dc, oldFont);
            if (themeFont != nullptr) {
                ::DeleteObject(themeFont);
            }
            ::EndPaint(frame, &paint);
            return 0;
        }
        case WM_NCDESTROY:
            ::RemoveWindowSubclass(frame, FrameCaptionProc, id);
            break;
        default:
            break;
    }
    return ::DefSubclassProc(frame, message, wParam, lParam);
}

LRESULT TVelmora::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            Command(LOWORD(wParam), HIWORD(wParam));
            return 0;
        case WM_DRAWITEM:
            if (DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam))) {
                return TRUE;
            }
            break;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN: {
            HDC dc = reinterpret_cast<HDC>(wParam);
            ::SetTextColor(dc, ::IsWindowEnabled(reinterpret_cast<HWND>(lParam))
                                   ? kNavy
                                   : ::GetSysColor(COLOR_GRAYTEXT));
            ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
        }
        case WM_CTLCOLOREDIT: {
            HDC dc = reinterpret_cast<HDC>(wParam);
            ::SetTextColor(dc, kNavy);
            ::SetBkColor(dc, ::GetSysColor(COLOR_WINDOW));
            return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
        }
        case WM_DROPFILES:
            DropFiles(reinterpret_cast<HDROP>(wParam));
            return 0;
        case WM_DPICHANGED: {
            dpi_ = HIWORD(wParam);
            MakeFonts();
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            ::SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                           suggested->right - suggested->left, suggested->bottom - suggested->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            Layout();
            return 0;
        }
        case WM_CLOSE:
            if (steps_.CloseQuery()) {
                ::DestroyWindow(window_);
            }
            return 0;
        case WM_ACTIVATE:
            // As in a dialog, the control that had the focus has it again when the window is
            // active again (after a message box, say), rather than the window itself.
            if (LOWORD(wParam) == WA_INACTIVE) {
                HWND focus = ::GetFocus();
                if (focus != nullptr && ::IsChild(window_, focus)) {
                    lastFocus_ = focus;
                }
            } else if (lastFocus_ != nullptr && ::IsWindowVisible(lastFocus_) &&
                       ::IsWindowEnabled(lastFocus_)) {
                ::SetFocus(lastFocus_);
                return 0;
            } else {
                FocusPage();
                return 0;
            }
            break;
        case WM_TIMER:
            if (wParam == kAnnounceTimer) {
                Announce();
                return 0;
            }
            break;
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return ::DefWindowProcW(window_, message, wParam, lParam);
}

void TVelmora::Command(int id, int code) {
    switch (id) {
        case kBack:
            if (code == BN_CLICKED) {
                steps_.BackClick();
            }
            break;
        case kNext:
            if (code == BN_CLICKED) {
                steps_.NextClick();
            }
            break;
        case kCancel:
            if (code == BN_CLICKED) {
                steps_.CancelClick();
            }
            break;
        case kFileName:
            if (code == EN_CHANGE) {
                steps_.FileNameChange();
            }
            break;
        case kDirName:
            if (code == EN_CHANGE) {
                steps_.DirNameChange();
            }
            break;
        case kFileNameButton:
        case kDirNameButton:
        case kFilenameEdit1Button:
            if (code == BN_CLICKED) {
                Browse(id - 1);
            }
            break;
        case kLabel16:
            if (code == BN_CLICKED) {
                OpenLink(wizard::kHomeUrl);
            }
            break;
        case kLabel15:
            if (code == BN_CLICKED) {
                OpenLink(wizard::kArtworkUrl);
            }
            break;
        // What the dialog manager makes of Enter and Esc where no button has the focus.
        case IDOK:
            steps_.EnterPressed();
            break;
        case IDCANCEL:
            steps_.EscapePressed();
            break;
        default:
            break;
    }
}

void TVelmora::DropFiles(HDROP drop) {
    // One file or folder dropped onto step 1 fills its box, when that box is usable.
    if (steps_.CurrentStep() == 1 && !steps_.Running() &&
        ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 1) {
        const UINT length = ::DragQueryFileW(drop, 0, nullptr, 0);
        std::wstring path(length + 1, L'\0');
        ::DragQueryFileW(drop, 0, path.data(), length + 1);
        path.resize(length);
        const std::string name = ToUtf8(path);
        const steps::FileProbe probe = AnsiFileProbe();
        if (probe.fileExists(name) && steps_.FileBoxEnabled()) {
            ::SetWindowTextW(Control(kFileName), FromUtf8(steps::BoxTextForFileName(name)).c_str());
            ::SetFocus(Control(kFileName));
        } else if (probe.directoryExists(name) && steps_.FolderBoxEnabled()) {
            ::SetWindowTextW(Control(kDirName), WithoutFinalBackslash(path).c_str());
            ::SetFocus(Control(kDirName));
        }
    }
    ::DragFinish(drop);
}

}  // namespace velmora::win32
