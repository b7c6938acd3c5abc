#include "Unit1.h"

// The controls' places and fonts at the monitor's dots per inch: the shared layout is made for
// 96, and scaled; a font wider than the one the layout was made for is narrowed until every text
// fits.

#include <algorithm>

#include "WizardControls.h"

namespace velmora::win32 {
namespace {

// The outer size of a window whose client area is `client`, at `dpi`.
RECT OuterRect(RECT client, DWORD style, DWORD exStyle, UINT dpi) {
    using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto adjust = reinterpret_cast<AdjustForDpiFn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
    if (adjust == nullptr || !adjust(&client, style, FALSE, exStyle, dpi)) {
        ::AdjustWindowRectEx(&client, style, FALSE, exStyle);
    }
    return client;
}

// The window's font at a width of `stretch` percent of its own.
HFONT WindowFontAt(int height, int stretch, HWND window) {
    HFONT font = ::CreateFontW(-height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                               OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                               DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
    if (stretch == 100 || font == nullptr) {
        return font;
    }
    LOGFONTW shape{};
    ::GetObjectW(font, sizeof(shape), &shape);
    HDC dc = ::GetDC(window);
    HGDIOBJ old = ::SelectObject(dc, font);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    ::SelectObject(dc, old);
    ::ReleaseDC(window, dc);
    ::DeleteObject(font);
    shape.lfWidth = std::max<LONG>(1, metrics.tmAveCharWidth * stretch / 100);
    return ::CreateFontIndirectW(&shape);
}

// How wide and high `text` is in `font`, broken into lines of at most `wrapWidth` pixels when
// that is not 0.
SIZE TextExtent(HWND window, HFONT font, const std::wstring& text, int wrapWidth) {
    HDC dc = ::GetDC(window);
    HGDIOBJ old = ::SelectObject(dc, font);
    RECT rect{0, 0, wrapWidth, 0};
    ::DrawTextW(dc, text.empty() ? L" " : text.c_str(), -1, &rect,
                DT_CALCRECT | DT_NOPREFIX | (wrapWidth > 0 ? DT_WORDBREAK : 0));
    ::SelectObject(dc, old);
    ::ReleaseDC(window, dc);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

// The monitor's dots per inch for a window (96 where the system cannot tell).
UINT TVelmora::MonitorDpi(HWND window) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto getDpi = reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpi != nullptr) {
        if (const UINT dpi = getDpi(window)) {
            return dpi;
        }
    }
    HDC dc = ::GetDC(window);
    const int dpi = ::GetDeviceCaps(dc, LOGPIXELSX);
    ::ReleaseDC(window, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// Centred on the desktop of its monitor.
void TVelmora::CentreOnMonitor() {
    const RECT outer = OuterRect({0, 0, Scale(steps::kClientWidth), Scale(steps::kClientHeight)},
                                 kWindowStyle, 0, dpi_);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    ::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& desk = monitor.rcWork;
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    ::SetWindowPos(window_, nullptr, desk.left + (desk.right - desk.left - width) / 2,
                   desk.top + (desk.bottom - desk.top - height) / 2, width, height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

int TVelmora::Scale(int value) const {
    return ::MulDiv(value, static_cast<int>(dpi_), 96);
}

// Every text fits its control in `font`: fixed labels (wrapped or not) within their size, labels
// sized to their text within their page, captions of buttons, choices and pages within them.
bool TVelmora::TextsFit(HFONT font) const {
    using steps::ControlKind;
    for (int i = 0; i < steps::kControlCount; ++i) {
        const steps::ControlLayout& layout = steps::kLayout[i];
        const Win32Control control = Win32ControlOf(layout);
        const std::wstring text = FromUtf8(steps::ControlText(i));
        if (text.empty() || control.font != Font::Window ||
            layout.kind == ControlKind::BrowseButton || layout.kind == ControlKind::Panel ||
            layout.kind == ControlKind::Page) {
            continue;
        }
        const bool isLabel = layout.kind == ControlKind::Label;
        const bool wraps = isLabel && (control.style & SS_TYPEMASK) != SS_LEFTNOWORDWRAP;
        const int width = Scale(layout.width);
        const SIZE size = TextExtent(window_, font, text, wraps && layout.width > 0 ? width : 0);
        bool fits = true;
        if (!isLabel) {
            // Room for a radio's circle, a button's edges or a page's frame beside the caption.
            fits = size.cx + Scale(layout.kind == ControlKind::Choice ? 20 : 12) <= width;
        } else if (layout.width == 0) {
            fits =
                Scale(layout.left) + size.cx <= Scale(steps::kLayout[steps::ParentIndex(i)].width);
        } else {
            fits = size.cx <= width && size.cy <= Scale(layout.height);
        }
        if (!fits) {
            return false;
        }
    }
    return true;
}

void TVelmora::MakeFonts() {
    if (windowFont_ != nullptr) {
        ::DeleteObject(windowFont_);
    }
    if (linkFont_ != nullptr) {
        ::DeleteObject(linkFont_);
    }
    // Where the system's face is wider than the one the window was laid out for, the font is
    // narrowed in small steps (to 80 % at most) until every text fits.
    windowFont_ = WindowFontAt(Scale(11), 100, window_);
    for (int stretch = 98; stretch >= 80 && !TextsFit(windowFont_); stretch -= 2) {
        ::DeleteObject(windowFont_);
        windowFont_ = WindowFontAt(Scale(11), stretch, window_);
    }
    linkFont_ = ::CreateFontW(-Scale(12), 0, 0, 0, FW_BOLD, FALSE, TRUE, FALSE, RUSSIAN_CHARSET,
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                              DEFAULT_PITCH | FF_ROMAN, L"Times New Roman");
}

HFONT TVelmora::FontOf(int id) const {
    return Win32ControlOf(LayoutOf(id)).font == Font::Link ? linkFont_ : windowFont_;
}

void TVelmora::Layout() {
    for (int id = kFirstControlId; id < kControlEnd; ++id) {
        const steps::ControlLayout& layout = LayoutOf(id);
        HWND control = Control(id);
        ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(id)), FALSE);
        if (IsBrowseButton(id)) {
            continue;  // placed with its box below
        }
        if (layout.width == 0) {
            ::SetWindowPos(control, nullptr, Scale(layout.left), Scale(layout.top), 0, 0,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            SizeToText(id);
        } else {
            ::SetWindowPos(control, nullptr, Scale(layout.left), Scale(layout.top),
                           Scale(layout.width), Scale(layout.height),
                           SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    // A browse button fills the right end of its box, inside the box's frame.
    for (const int box : kBrowseBoxes) {
        RECT inside{};
        ::GetClientRect(Control(box), &inside);
        ::MapWindowPoints(Control(box), ::GetParent(Control(box)),
                          reinterpret_cast<POINT*>(&inside), 2);
        const int side = inside.bottom - inside.top;
        ::SetWindowPos(Control(box + 1), nullptr, inside.right - side, inside.top, side, side,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        ::SendMessageW(Control(box), EM_SETMARGINS, EC_RIGHTMARGIN, MAKELPARAM(0, side + 1));
    }
    const steps::ControlLayout& artwork = LayoutOf(kImage1);
    HDC dc = ::GetDC(window_);
    artwork_.Render(dc, Scale(artwork.width), Scale(artwork.height));
    ::ReleaseDC(window_, dc);
    ::InvalidateRect(window_, nullptr, TRUE);
}

void TVelmora::SizeToText(int id) {
    const steps::ControlLayout& layout = LayoutOf(id);
    HWND control = Control(id);
    const std::wstring text = WindowText(control);
    HDC dc = ::GetDC(control);
    HGDIOBJ old = ::SelectObject(dc, FontOf(id));
    RECT size{0, 0, 0, 0};
    ::DrawTextW(dc, text.empty() ? L" " : text.c_str(), -1, &size, DT_CALCRECT | DT_NOPREFIX);
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    int width = size.right;
    if (layout.kind == steps::ControlKind::Link) {
        // The bold underlined face is drawn a few pixels past its advances.
        width += Scale(4);
    }
    if (layout.shortened) {
        // Within the page; longer names are shortened in their middle.
        const int page = steps::kLayout[steps::ParentIndex(LayoutIndex(id))].width;
        width = std::min(width, Scale(page - layout.left - 8));
    }
    ::SetWindowPos(control, nullptr, 0, 0, width, size.bottom,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace velmora::win32
