#include "Unit1.h"

// The window's controls: each control of the shared layout made as a Win32 control, what screen
// readers learn of them, their tooltips, and the ones the window draws itself (the artwork, the
// links over it and the gauge).

#include <commctrl.h>
#include <oleacc.h>

#include "WizardControls.h"

namespace velmora::win32 {
namespace {

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kLabel = kChild | SS_LEFT | SS_NOPREFIX;
constexpr DWORD kLabelNoWrap = kChild | SS_LEFTNOWORDWRAP | SS_NOPREFIX;
constexpr DWORD kBox = kChild | WS_TABSTOP | ES_AUTOHSCROLL;
constexpr DWORD kButton = kChild | WS_TABSTOP | BS_PUSHBUTTON;

// A caption without the blanks around it.
std::wstring Trimmed(const std::string& caption) {
    std::wstring text = FromUtf8(caption);
    const std::size_t first = text.find_first_not_of(L' ');
    const std::size_t last = text.find_last_not_of(L' ');
    return first == std::wstring::npos ? std::wstring() : text.substr(first, last - first + 1);
}

}  // namespace

Win32Control Win32ControlOf(const steps::ControlLayout& layout) {
    using steps::ControlKind;
    switch (layout.kind) {
        case ControlKind::Panel:
            return {kContainerClass, kChild | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT, Font::Window};
        case ControlKind::Artwork:
            return {L"Static", kChild | SS_OWNERDRAW | WS_CLIPSIBLINGS, 0, Font::Window};
        case ControlKind::Link:
            // Drawn over the artwork by the window.
            return {L"Button", kChild | WS_TABSTOP | BS_OWNERDRAW, 0, Font::Link};
        case ControlKind::Page:
            // Hidden until the step model shows it.
            return {kContainerClass, WS_CHILD | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT, Font::Window};
        case ControlKind::Frame:
            return {L"Button", kChild | BS_GROUPBOX, 0, Font::Window};
        case ControlKind::Label:
            if (layout.centred) {
                return {L"Static", kChild | SS_CENTER | SS_NOPREFIX, 0, Font::Window};
            }
            if (layout.shortened) {
                return {L"Static", kLabel | SS_PATHELLIPSIS, 0, Font::Window};
            }
            return {L"Static", layout.wraps ? kLabel : kLabelNoWrap, 0, Font::Window};
        case ControlKind::FileBox:
        case ControlKind::FolderBox:
            // Its browse button lies over its right end.
            return {L"Edit", kBox | WS_CLIPSIBLINGS, WS_EX_CLIENTEDGE, Font::Window};
        case ControlKind::BrowseButton:
        case ControlKind::Button:
            return {L"Button", kButton, 0, Font::Window};
        case ControlKind::PasswordBox:
            return {L"Edit", kBox | ES_PASSWORD, WS_EX_CLIENTEDGE, Font::Window};
        case ControlKind::Memo:
            return {L"Edit",
                    kChild | WS_TABSTOP | ES_MULTILINE | ES_WANTRETURN | ES_AUTOHSCROLL |
                        ES_AUTOVSCROLL | WS_HSCROLL | WS_VSCROLL,
                    WS_EX_CLIENTEDGE, Font::Window};
        case ControlKind::Choice:
            // The first of the three starts their group.
            return {L"Button",
                    kChild | WS_TABSTOP | BS_AUTORADIOBUTTON |
                        (layout.name == steps::kLayout[LayoutIndex(kMethod0)].name ? WS_GROUP : 0),
                    0, Font::Window};
        case ControlKind::Gauge:
            return {L"Static", kChild | SS_OWNERDRAW, 0, Font::Window};
    }
    return {L"Static", kLabel, 0, Font::Window};
}

void TVelmora::CreateControls() {
    for (int id = kFirstControlId; id < kControlEnd; ++id) {
        const steps::ControlLayout& layout = LayoutOf(id);
        const Win32Control made = Win32ControlOf(layout);
        const int parent = steps::ParentIndex(LayoutIndex(id));
        HWND control = ::CreateWindowExW(
            made.exStyle, made.cls, FromUtf8(steps::ControlText(LayoutIndex(id))).c_str(),
            made.style, 0, 0, 0, 0, parent < 0 ? window_ : Control(kFirstControlId + parent),
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, this);
        controls_[static_cast<std::size_t>(LayoutIndex(id))] = control;
    }
    // The group boxes lie under the page's other controls, the artwork under the link labels.
    for (const int page : steps::kPageControls) {
        HWND frame = Control(kFirstControlId + page + 1);
        ::SetWindowPos(frame, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        ::SetWindowSubclass(frame, FrameCaptionProc, 0, reinterpret_cast<DWORD_PTR>(this));
    }
    ::SetWindowPos(Control(kImage1), HWND_BOTTOM, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // A browse button lies over the right end of its box; Alt+Down in the box presses it too.
    for (const int box : kBrowseBoxes) {
        ::SetWindowPos(Control(box + 1), HWND_TOP, 0, 0, 0, 0,
                       SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        ::SetWindowSubclass(Control(box), BrowseEditProc, static_cast<UINT_PTR>(box),
                            reinterpret_cast<DWORD_PTR>(this));
    }
    for (const int box : {kPassEdit, kPassEdit2}) {
        ::SendMessageW(Control(box), EM_SETPASSWORDCHAR, L'*', 0);
    }
    for (const int box : kBoxes) {
        ::SetWindowSubclass(Control(box), FocusRingProc, 0, reinterpret_cast<DWORD_PTR>(this));
    }
    ::SendMessageW(Control(kMethod0), BM_SETCHECK, BST_CHECKED, 0);
    AnnotateControls();
}

void TVelmora::AnnotateControls() {
    using steps::ControlKind;
    using Value = Annotation::Value;
    for (int id = kFirstControlId; id < kControlEnd; ++id) {
        const steps::ControlLayout& layout = LayoutOf(id);
        const std::string text = steps::ControlText(LayoutIndex(id));
        switch (layout.kind) {
            case ControlKind::Panel:
            case ControlKind::Page:
                annotations_[id].role = ROLE_SYSTEM_PANE;
                annotations_[id].name = Trimmed(text);
                break;
            case ControlKind::Artwork:
                annotations_[id].role = ROLE_SYSTEM_GRAPHIC;
                break;
            case ControlKind::Link:
                annotations_[id].role = ROLE_SYSTEM_LINK;
                annotations_[id].name = FromUtf8(text);
                annotations_[id].description = FromUtf8(layout.hint);
                annotations_[id].addedStates = STATE_SYSTEM_LINKED;
                annotations_[id].defaultAction = L"Jump";
                break;
            // The push buttons say so, also where the system's object would not (wine's).
            case ControlKind::BrowseButton:
            case ControlKind::Button:
                annotations_[id].role = ROLE_SYSTEM_PUSHBUTTON;
                break;
            // A password is never told, whatever the system's object would tell of the box.
            case ControlKind::PasswordBox:
                annotations_[id].value = Value::Hidden;
                annotations_[id].addedStates = STATE_SYSTEM_PROTECTED;
                break;
            case ControlKind::Gauge:
                annotations_[id].role = ROLE_SYSTEM_PROGRESSBAR;
                annotations_[id].descriptionFrom = kFileLabel;  // "Current File: ..."
                annotations_[id].value = Value::Percent;
                break;
            default:
                break;
        }
        if (layout.accessibleName != nullptr) {
            annotations_[id].name = FromUtf8(layout.accessibleName);
        }
        // The instructions of a page are read with the control that takes the focus on it (on
        // the progress page, that is Close: the page carries them).
        if (const std::string description = steps::AccessibleDescription(LayoutIndex(id));
            !description.empty()) {
            annotations_[id].description = FromUtf8(description);
        }
    }
    for (const auto& [id, annotation] : annotations_) {
        Annotate(Control(id), &annotation);
    }
}

void TVelmora::AddHints() {
    tooltip_ =
        ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                          WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr, instance_, nullptr);
    if (tooltip_ == nullptr) {
        return;
    }
    for (int id = kFirstControlId; id < kControlEnd; ++id) {
        const char* hint = LayoutOf(id).hint;
        if (hint == nullptr) {
            continue;
        }
        std::wstring text = FromUtf8(hint);
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof(tool);
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = window_;
        tool.uId = reinterpret_cast<UINT_PTR>(Control(id));
        tool.lpszText = text.data();
        ::SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

bool TVelmora::DrawItem(const DRAWITEMSTRUCT& item) {
    const int id = static_cast<int>(item.CtlID);
    if (id == kGauge1) {
        DrawGauge(item.hDC, item.rcItem, progress_, windowFont_);
        return true;
    }
    if (id != kImage1 && id != kLabel15 && id != kLabel16) {
        return false;
    }
    // The artwork, and over it a link label's text on the part of the artwork it covers.
    POINT origin{0, 0};
    if (id != kImage1) {
        RECT label{};
        ::GetWindowRect(item.hwndItem, &label);
        ::MapWindowPoints(nullptr, Control(kImage1), reinterpret_cast<POINT*>(&label), 2);
        origin = {label.left, label.top};
    }
    const RECT& r = item.rcItem;
    if (HBITMAP bitmap = artwork_.Bitmap()) {
        HDC memory = ::CreateCompatibleDC(item.hDC);
        HGDIOBJ old = ::SelectObject(memory, bitmap);
        ::BitBlt(item.hDC, r.left, r.top, r.right - r.left, r.bottom - r.top, memory,
                 origin.x + r.left, origin.y + r.top, SRCCOPY);
        ::SelectObject(memory, old);
        ::DeleteDC(memory);
    } else {
        ::FillRect(item.hDC, &r, ::GetSysColorBrush(COLOR_BTNFACE));
    }
    if (id != kImage1) {
        const std::wstring text = WindowText(item.hwndItem);
        HGDIOBJ old = ::SelectObject(item.hDC, linkFont_);
        ::SetBkMode(item.hDC, TRANSPARENT);
        ::SetTextColor(item.hDC, kNavy);
        RECT textRect = r;
        ::DrawTextW(item.hDC, text.c_str(), -1, &textRect, DT_LEFT | DT_TOP | DT_NOPREFIX);
        ::SelectObject(item.hDC, old);
        // Once the keyboard has been used, a link with the focus shows the focus rectangle.
        if ((item.itemState & ODS_FOCUS) && !(item.itemState & ODS_NOFOCUSRECT)) {
            ::SetTextColor(item.hDC, RGB(0, 0, 0));
            ::SetBkColor(item.hDC, RGB(255, 255, 255));
            ::DrawFocusRect(item.hDC, &r);
        }
    }
    return true;
}

}  // namespace velmora::win32
