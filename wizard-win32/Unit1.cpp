#include "Unit1.h"

// <windows.h> comes without its rarely used parts (WIN32_LEAN_AND_MEAN): these are named here.
#include <commctrl.h>
#include <oleacc.h>
#include <shellapi.h>

#include <algorithm>
#include <exception>

#include "AppInfo.h"
#include "FileNameRule.h"
#include "PageTexts.h"
#include "PasswordText.h"
#include "StartArguments.h"
#include "TypedText.h"

namespace velmora::win32 {
namespace {

namespace texts = steps::texts;

// How typed text becomes key bytes: as VELMORA_CHARSET says (for scripts and tests), else as the
// setting "Charset" under HKEY_CURRENT_USER\Software\Velmora says, else in the system's ANSI
// code page. A name that means nothing is passed over.
Charset TypedCharset() {
    std::wstring name(256, L'\0');
    DWORD length =
        ::GetEnvironmentVariableW(L"VELMORA_CHARSET", name.data(), static_cast<DWORD>(name.size()));
    if (length == 0 || length >= name.size()) {
        DWORD bytes = static_cast<DWORD>(name.size() * sizeof(wchar_t));
        length = ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Velmora", L"Charset", RRF_RT_REG_SZ,
                                nullptr, name.data(), &bytes) == ERROR_SUCCESS
                     ? bytes / sizeof(wchar_t)
                     : 0;
        while (length > 0 && name[length - 1] == L'\0') {
            --length;
        }
    }
    name.resize(length < name.size() ? length : 0);
    if (const auto charset = CharsetNamed(ToUtf8(name))) {
        return *charset;
    }
    return UserCharset();
}

// Text typed into a password box or the password text: its key bytes. Throws TypedTextRefusal
// (a refusal of the run) for a character the code page cannot hold.
std::string Typed(const std::wstring& text) {
    return KeyBytes(ToUtf8(text), TypedCharset());
}

constexpr wchar_t kWindowClass[] = L"TVelmora";
constexpr wchar_t kContainerClass[] = L"TVelmoraPage";
constexpr int kClientWidth = 570;
constexpr int kClientHeight = 312;
constexpr COLORREF kNavy = RGB(0, 0, 128);
// Screen readers are told the gauge's value at most this often, in milliseconds.
constexpr UINT kAnnounceInterval = 250;
constexpr UINT_PTR kAnnounceTimer = 1;

enum class Font { Window, Link };

// A control of the window: its parent (0 for the window itself), class, text and styles, and its
// place at 96 dots per inch relative to the parent. A width of 0 sizes the control to its text.
struct ControlSpec {
    int id;
    int parent;
    const wchar_t* cls;
    const char* text;
    DWORD style;
    DWORD exStyle;
    int left, top, width, height;
    const char* hint;
    Font font;
};

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kLabel = kChild | SS_LEFT | SS_NOPREFIX;
constexpr DWORD kLabelNoWrap = kChild | SS_LEFTNOWORDWRAP | SS_NOPREFIX;
constexpr DWORD kPage = WS_CHILD | WS_CLIPCHILDREN;
constexpr DWORD kFrame = kChild | BS_GROUPBOX;
constexpr DWORD kBox = kChild | WS_TABSTOP | ES_AUTOHSCROLL;
constexpr DWORD kBrowseBox = kBox | WS_CLIPSIBLINGS;
constexpr DWORD kRadio = kChild | WS_TABSTOP | BS_AUTORADIOBUTTON;
constexpr DWORD kButton = kChild | WS_TABSTOP | BS_PUSHBUTTON;
// A link label: drawn over the artwork, reached with Tab, pressed with Enter or Space.
constexpr DWORD kLink = kChild | WS_TABSTOP | BS_OWNERDRAW;
constexpr DWORD kControlParent = WS_EX_CONTROLPARENT;

const std::string kCredits = std::string("Version ") + wizard::kVersionText +
                             "\r\n\r\nFile Velmora codes files in place.\r\n" + wizard::kHomeText +
                             "\r\n\r\n" + wizard::kArtworkCredit;

// In creation order, which is also the order of the Tab key.
const ControlSpec kControls[] = {
    {kPanel1, 0, kContainerClass, "", kChild | WS_CLIPCHILDREN, kControlParent, 8, 8, 247, 294,
     nullptr, Font::Window},
    {kImage1, kPanel1, L"Static", "", kChild | SS_OWNERDRAW | WS_CLIPSIBLINGS, 0, 1, 1, 245, 292,
     nullptr, Font::Window},
    {kLabel16, kPanel1, L"Button", wizard::kHomeText, kLink, 0, 6, 4, 0, 0, texts::kHomePageHint,
     Font::Link},
    {kLabel15, kPanel1, L"Button", wizard::kArtworkCredit, kLink, 0, 118, 276, 0, 0,
     wizard::kArtworkUrl, Font::Link},

    {kGroup1, 0, kContainerClass, texts::kFilesPageCaption, kPage, kControlParent, 264, 2, 297, 265,
     nullptr, Font::Window},
    {kGroup1Frame, kGroup1, L"Button", texts::kFilesPageCaption, kFrame, 0, 0, 0, 297, 265, nullptr,
     Font::Window},
    {kLabel1, kGroup1, L"Static", texts::kFilesPageText, kLabel, 0, 16, 16, 263, 130, nullptr,
     Font::Window},
    {kLabel2, kGroup1, L"Static", texts::kFileBoxLabel, kLabelNoWrap, 0, 16, 168, 0, 0, nullptr,
     Font::Window},
    {kFileName, kGroup1, L"Edit", "", kBrowseBox, WS_EX_CLIENTEDGE, 16, 184, 265, 21,
     texts::kFileBoxHint, Font::Window},
    {kFileNameButton, kGroup1, L"Button", "...", kButton, 0, 0, 0, 0, 0, texts::kFileBoxHint,
     Font::Window},
    {kLabel3, kGroup1, L"Static", texts::kFolderBoxLabel, kLabelNoWrap, 0, 16, 216, 0, 0, nullptr,
     Font::Window},
    {kDirName, kGroup1, L"Edit", "", kBrowseBox, WS_EX_CLIENTEDGE, 16, 232, 265, 21,
     texts::kFolderBoxHint, Font::Window},
    {kDirNameButton, kGroup1, L"Button", "...", kButton, 0, 0, 0, 0, 0, texts::kFolderBoxHint,
     Font::Window},

    {kGroup2, 0, kContainerClass, texts::kMethodPageCaption, kPage, kControlParent, 264, 3, 297,
     265, texts::kMethodPageHint, Font::Window},
    {kGroup2Frame, kGroup2, L"Button", texts::kMethodPageCaption, kFrame, 0, 0, 0, 297, 265,
     nullptr, Font::Window},
    // One column of three choices sharing the page's height below its caption.
    {kMethod0, kGroup2, L"Button", texts::kPasswordMethod, kRadio | WS_GROUP, 0, 8, 16, 281, 81,
     texts::kMethodPageHint, Font::Window},
    {kMethod1, kGroup2, L"Button", texts::kPasswordTextMethod, kRadio, 0, 8, 97, 281, 81,
     texts::kMethodPageHint, Font::Window},
    {kMethod2, kGroup2, L"Button", texts::kKeyFileMethod, kRadio, 0, 8, 178, 281, 81,
     texts::kMethodPageHint, Font::Window},

    {kPass1, 0, kContainerClass, texts::kPasswordPageCaption, kPage, kControlParent, 264, 3, 297,
     265, nullptr, Font::Window},
    {kPass1Frame, kPass1, L"Button", texts::kPasswordPageCaption, kFrame, 0, 0, 0, 297, 265,
     nullptr, Font::Window},
    {kLabel4, kPass1, L"Static", texts::kPasswordPageNote, kLabel, 0, 16, 32, 265, 89, nullptr,
     Font::Window},
    {kLabel5, kPass1, L"Static", texts::kPasswordLabel, kLabelNoWrap, 0, 16, 128, 0, 0, nullptr,
     Font::Window},
    {kPassEdit, kPass1, L"Edit", "", kBox | ES_PASSWORD, WS_EX_CLIENTEDGE, 16, 144, 265, 21,
     texts::kPasswordHint, Font::Window},
    {kLabel14, kPass1, L"Static", texts::kRepeatPasswordLabel, kLabelNoWrap, 0, 16, 168, 0, 0,
     nullptr, Font::Window},
    {kPassEdit2, kPass1, L"Edit", "", kBox | ES_PASSWORD, WS_EX_CLIENTEDGE, 16, 184, 265, 21,
     texts::kRepeatPasswordHint, Font::Window},
    {kLabel6, kPass1, L"Static", texts::kPasswordLengthNote, kLabel, 0, 16, 208, 265, 39, nullptr,
     Font::Window},

    {kPass2, 0, kContainerClass, texts::kPasswordPageCaption, kPage, kControlParent, 264, 3, 297,
     265, nullptr, Font::Window},
    {kPass2Frame, kPass2, L"Button", texts::kPasswordPageCaption, kFrame, 0, 0, 0, 297, 265,
     nullptr, Font::Window},
    {kLabel7, kPass2, L"Static", texts::kPasswordTextPageText, kLabelNoWrap, 0, 16, 24, 265, 52,
     nullptr, Font::Window},
    // The memo's hint (texts::kPasswordTextHint) is not shown.
    {kMemo1, kPass2, L"Edit", "",
     kChild | WS_TABSTOP | ES_MULTILINE | ES_WANTRETURN | ES_AUTOHSCROLL | ES_AUTOVSCROLL |
         WS_HSCROLL | WS_VSCROLL,
     WS_EX_CLIENTEDGE, 16, 88, 265, 161, nullptr, Font::Window},

    {kPass3, 0, kContainerClass, texts::kPasswordPageCaption, kPage, kControlParent, 264, 3, 297,
     265, nullptr, Font::Window},
    {kPass3Frame, kPass3, L"Button", texts::kPasswordPageCaption, kFrame, 0, 0, 0, 297, 265,
     nullptr, Font::Window},
    {kLabel8, kPass3, L"Static", texts::kKeyFilePageText, kLabelNoWrap, 0, 16, 32, 265, 113,
     nullptr, Font::Window},
    {kLabel9, kPass3, L"Static", texts::kKeyFileBoxLabel, kLabelNoWrap, 0, 16, 152, 0, 0, nullptr,
     Font::Window},
    {kFilenameEdit1, kPass3, L"Edit", "", kBrowseBox, WS_EX_CLIENTEDGE, 16, 168, 265, 21,
     texts::kKeyFileBoxHint, Font::Window},
    {kFilenameEdit1Button, kPass3, L"Button", "...", kButton, 0, 0, 0, 0, 0, texts::kKeyFileBoxHint,
     Font::Window},
    {kLabel10, kPass3, L"Static", texts::kKeyFileNote, kLabelNoWrap, 0, 16, 200, 265, 60, nullptr,
     Font::Window},

    {kGroup4, 0, kContainerClass, texts::kProgressPageCaption, kPage, kControlParent, 264, 3, 297,
     265, nullptr, Font::Window},
    {kGroup4Frame, kGroup4, L"Button", texts::kProgressPageCaption, kFrame, 0, 0, 0, 297, 265,
     nullptr, Font::Window},
    {kLabel11, kGroup4, L"Static", texts::kProgressPageText, kLabelNoWrap, 0, 16, 32, 265, 65,
     nullptr, Font::Window},
    {kLabel12, kGroup4, L"Static", texts::kProgressLabel, kLabelNoWrap, 0, 16, 96, 0, 0, nullptr,
     Font::Window},
    // A long name is shortened in its middle so that it stays on the page.
    {kFileLabel, kGroup4, L"Static", texts::kCurrentFileLabel, kLabel | SS_PATHELLIPSIS, 0, 16, 120,
     0, 0, nullptr, Font::Window},
    {kGauge1, kGroup4, L"Static", "", kChild | SS_OWNERDRAW, 0, 16, 136, 265, 25, nullptr,
     Font::Window},
    {kLabel13, kGroup4, L"Static", kCredits.c_str(), kChild | SS_CENTER | SS_NOPREFIX, 0, 16, 168,
     265, 92, nullptr, Font::Window},

    {kBack, 0, L"Button", "<< Back", kButton, 0, 352, 278, 65, 25, "Step back", Font::Window},
    {kNext, 0, L"Button", "Next >>", kButton, 0, 424, 278, 65, 25, "Next step", Font::Window},
    {kCancel, 0, L"Button", "Cancel", kButton, 0, 496, 278, 65, 25, texts::kCancelHint,
     Font::Window},
};

const ControlSpec& Spec(int id) {
    for (const ControlSpec& spec : kControls) {
        if (spec.id == id) {
            return spec;
        }
    }
    std::terminate();
}

bool IsBrowseButton(int id) {
    return id == kFileNameButton || id == kDirNameButton || id == kFilenameEdit1Button;
}

constexpr int kPages[] = {kGroup1, kGroup2, kPass1, kPass2, kPass3, kGroup4};

// The order of the Tab key: each box before its browse button, the buttons, then the links. (The
// windows' order cannot give it: a browse button lies over its box.) Of the three methods only the
// chosen one is a stop.
constexpr int kTabOrder[] = {
    kFileName, kFileNameButton, kDirName,   kDirNameButton, kMethod0,       kMethod1,
    kMethod2,  kPassEdit,       kPassEdit2, kMemo1,         kFilenameEdit1, kFilenameEdit1Button,
    kBack,     kNext,           kCancel,    kLabel16,       kLabel15};

// The controls Enter presses when they have the focus, as Space does.
bool IsPushButton(int id) {
    return id == kBack || id == kNext || id == kCancel || id == kLabel15 || id == kLabel16 ||
           IsBrowseButton(id);
}

// The text boxes, which show a ring while they have the focus.
constexpr int kBoxes[] = {kFileName, kDirName, kPassEdit, kPassEdit2, kMemo1, kFilenameEdit1};

// A page's instructions, as a screen reader reads them, then `more`.
std::wstring Instructions(std::initializer_list<int> labels, const wchar_t* more = nullptr) {
    std::wstring text;
    for (const int label : labels) {
        text += (text.empty() ? L"" : L"\n") + SpokenText(FromUtf8(Spec(label).text));
    }
    if (more != nullptr) {
        text += std::wstring(L"\n") + more;
    }
    return text;
}

// A caption without the blanks around it.
std::wstring Trimmed(const char* caption) {
    std::wstring text = FromUtf8(caption);
    const std::size_t first = text.find_first_not_of(L' ');
    const std::size_t last = text.find_last_not_of(L' ');
    return first == std::wstring::npos ? std::wstring() : text.substr(first, last - first + 1);
}

// The monitor's dots per inch for a window (96 where the system cannot tell).
UINT DpiOf(HWND window) {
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

std::wstring ErrorBoxText(std::wstring text) {
    if (text.empty() || text.back() != L'.') {
        text += L'.';
    }
    return text;
}

}  // namespace

TVelmora::TVelmora(HINSTANCE instance) : instance_(instance), steps_(*this, AnsiFileProbe()) {}

TVelmora::~TVelmora() {
    if (window_ != nullptr && ::IsWindow(window_)) {
        ::DestroyWindow(window_);
    }
    if (windowFont_ != nullptr) {
        ::DeleteObject(windowFont_);
    }
    if (linkFont_ != nullptr) {
        ::DeleteObject(linkFont_);
    }
}

int TVelmora::Scale(int value) const {
    return ::MulDiv(value, static_cast<int>(dpi_), 96);
}

HWND TVelmora::Control(int id) const {
    return controls_[static_cast<std::size_t>(id - kPanel1)];
}

// ---- Window and layout -----------------------------------------------------------------------

bool TVelmora::Create(int show) {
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

    // Fixed single border, system menu and minimise only.
    constexpr DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    window_ = ::CreateWindowExW(0, kWindowClass, FromUtf8(wizard::kWindowCaption).c_str(), style,
                                CW_USEDEFAULT, CW_USEDEFAULT, kClientWidth, kClientHeight, nullptr,
                                nullptr, instance_, this);
    if (window_ == nullptr) {
        return false;
    }
    dpi_ = DpiOf(window_);
    MakeFonts();
    CreateControls();
    AddHints();
    Layout();

    // Centred on the desktop of its monitor.
    const RECT outer = OuterRect({0, 0, Scale(kClientWidth), Scale(kClientHeight)}, style, 0, dpi_);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    ::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& desk = monitor.rcWork;
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    ::SetWindowPos(window_, nullptr, desk.left + (desk.right - desk.left - width) / 2,
                   desk.top + (desk.bottom - desk.top - height) / 2, width, height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    ::DragAcceptFiles(window_, TRUE);

    steps_.FormCreate();
    ::ShowWindow(window_, show);
    ::UpdateWindow(window_);
    return true;
}

namespace {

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

// Every text fits its control in `font`: fixed labels (wrapped or not) within their size, labels
// sized to their text within their page, captions of buttons, choices and pages within them.
bool TVelmora::TextsFit(HFONT font) const {
    for (const ControlSpec& spec : kControls) {
        const std::wstring text = FromUtf8(spec.text);
        if (text.empty() || spec.font != Font::Window || IsBrowseButton(spec.id) ||
            spec.cls == kContainerClass) {
            continue;
        }
        const bool isLabel = std::wstring(spec.cls) == L"Static";
        const bool wraps = isLabel && (spec.style & SS_TYPEMASK) != SS_LEFTNOWORDWRAP;
        const int width = Scale(spec.width);
        const SIZE size = TextExtent(window_, font, text, wraps && spec.width > 0 ? width : 0);
        bool fits = true;
        if (!isLabel) {
            // Room for a radio's circle, a button's edges or a page's frame beside the caption.
            fits = size.cx + Scale(spec.id >= kMethod0 && spec.id <= kMethod2 ? 20 : 12) <= width;
        } else if (spec.width == 0) {
            fits = Scale(spec.left) + size.cx <= Scale(297);
        } else if (spec.id != kFileLabel) {
            fits = size.cx <= width && size.cy <= Scale(spec.height);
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

void TVelmora::CreateControls() {
    for (const ControlSpec& spec : kControls) {
        HWND parent = spec.parent == 0 ? window_ : Control(spec.parent);
        HWND control = ::CreateWindowExW(
            spec.exStyle, spec.cls, FromUtf8(spec.text).c_str(), spec.style, 0, 0, 0, 0, parent,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec.id)), instance_, this);
        controls_[static_cast<std::size_t>(spec.id - kPanel1)] = control;
    }
    // The group boxes lie under the page's other controls, the artwork under the link labels.
    for (const int page : kPages) {
        ::SetWindowPos(Control(page + 1), HWND_BOTTOM, 0, 0, 0, 0,
                       SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    ::SetWindowPos(Control(kImage1), HWND_BOTTOM, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // A browse button lies over the right end of its box; Alt+Down in the box presses it too.
    for (const int box : {kFileName, kDirName, kFilenameEdit1}) {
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
    using Value = Annotation::Value;
    Annotation pane;
    pane.role = ROLE_SYSTEM_PANE;
    for (const int page : kPages) {
        annotations_[page] = pane;
        annotations_[page].name = Trimmed(Spec(page).text);
    }
    annotations_[kPanel1] = pane;
    annotations_[kPanel1].name = L"Velmora";
    annotations_[kImage1].role = ROLE_SYSTEM_GRAPHIC;
    annotations_[kImage1].name = L"Velmora artwork";
    // The instructions of a page are read with the control that takes the focus on it (on the
    // progress page, that is Close: the page carries them).
    annotations_[kGroup4].description = Instructions({kLabel11});
    annotations_[kFileName].description =
        Instructions({kLabel1}, L"Alt+Down browses for the file.");
    annotations_[kDirName].description = L"Alt+Down browses for the folder.";
    annotations_[kFilenameEdit1].description =
        Instructions({kLabel8, kLabel10}, L"Alt+Down browses for the key file.");
    annotations_[kMemo1].name = L"Password text, one password a line";
    annotations_[kMemo1].description = Instructions({kLabel7}, L"Small text as the password...");
    // The push buttons say so, also where the system's object would not (wine's).
    for (const int id :
         {kFileNameButton, kDirNameButton, kFilenameEdit1Button, kBack, kNext, kCancel}) {
        annotations_[id].role = ROLE_SYSTEM_PUSHBUTTON;
    }
    annotations_[kFileNameButton].name = L"Browse for the file";
    annotations_[kDirNameButton].name = L"Browse for the folder";
    annotations_[kFilenameEdit1Button].name = L"Browse for the key file";
    // A password is never told, whatever the system's object would tell of the box.
    for (const int box : {kPassEdit, kPassEdit2}) {
        annotations_[box].value = Value::Hidden;
        annotations_[box].addedStates = STATE_SYSTEM_PROTECTED;
    }
    annotations_[kPassEdit].description = Instructions({kLabel4, kLabel6});
    Annotation& gauge = annotations_[kGauge1];
    gauge.role = ROLE_SYSTEM_PROGRESSBAR;
    gauge.name = L"Operation progress";
    gauge.descriptionFrom = kFileLabel;  // "Current File: ..."
    gauge.value = Value::Percent;
    for (const int id : {kLabel16, kLabel15}) {
        Annotation& link = annotations_[id];
        link.role = ROLE_SYSTEM_LINK;
        link.name = FromUtf8(Spec(id).text);
        link.description = FromUtf8(Spec(id).hint);
        link.addedStates = STATE_SYSTEM_LINKED;
        link.defaultAction = L"Jump";
    }
    annotations_[kBack].name = L"Back";
    annotations_[kNext].name = L"Next";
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
    for (const ControlSpec& spec : kControls) {
        if (spec.hint == nullptr) {
            continue;
        }
        std::wstring text = FromUtf8(spec.hint);
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof(tool);
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = window_;
        tool.uId = reinterpret_cast<UINT_PTR>(Control(spec.id));
        tool.lpszText = text.data();
        ::SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

void TVelmora::Layout() {
    for (const ControlSpec& spec : kControls) {
        HWND control = Control(spec.id);
        ::SendMessageW(control, WM_SETFONT,
                       reinterpret_cast<WPARAM>(spec.font == Font::Link ? linkFont_ : windowFont_),
                       FALSE);
        if (IsBrowseButton(spec.id)) {
            continue;  // placed with its box below
        }
        if (spec.width == 0) {
            ::SetWindowPos(control, nullptr, Scale(spec.left), Scale(spec.top), 0, 0,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            SizeToText(spec.id);
        } else {
            ::SetWindowPos(control, nullptr, Scale(spec.left), Scale(spec.top), Scale(spec.width),
                           Scale(spec.height), SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    // A browse button fills the right end of its box, inside the box's frame.
    for (const int box : {kFileName, kDirName, kFilenameEdit1}) {
        RECT inside{};
        ::GetClientRect(Control(box), &inside);
        ::MapWindowPoints(Control(box), ::GetParent(Control(box)),
                          reinterpret_cast<POINT*>(&inside), 2);
        const int side = inside.bottom - inside.top;
        ::SetWindowPos(Control(box + 1), nullptr, inside.right - side, inside.top, side, side,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        ::SendMessageW(Control(box), EM_SETMARGINS, EC_RIGHTMARGIN, MAKELPARAM(0, side + 1));
    }
    HDC dc = ::GetDC(window_);
    artwork_.Render(dc, Scale(245), Scale(292));
    ::ReleaseDC(window_, dc);
    ::InvalidateRect(window_, nullptr, TRUE);
}

void TVelmora::SizeToText(int id) {
    const ControlSpec& spec = Spec(id);
    HWND control = Control(id);
    const std::wstring text = WindowText(control);
    HDC dc = ::GetDC(control);
    HGDIOBJ old = ::SelectObject(dc, spec.font == Font::Link ? linkFont_ : windowFont_);
    RECT size{0, 0, 0, 0};
    ::DrawTextW(dc, text.empty() ? L" " : text.c_str(), -1, &size, DT_CALCRECT | DT_NOPREFIX);
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    int width = size.right;
    if (spec.font == Font::Link) {
        // The bold underlined face is drawn a few pixels past its advances.
        width += Scale(4);
    }
    if (id == kFileLabel) {
        // Within the page; longer names are shortened in their middle.
        width = std::min(width, Scale(297 - spec.left - 8));
    }
    ::SetWindowPos(control, nullptr, 0, 0, width, size.bottom,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- Messages --------------------------------------------------------------------------------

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
            if (id == kLabel15 || id == kLabel16) {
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

// ---- Message loop ----------------------------------------------------------------------------

bool TVelmora::Dispatch(MSG& message) {
    if (message.message == WM_QUIT) {
        return false;
    }
    if (window_ != nullptr && ::IsWindow(window_) && HandleKey(message)) {
        return true;
    }
    // The dialog manager moves the focus with Tab and the arrow keys.
    if (window_ == nullptr || !::IsWindow(window_) || !::IsDialogMessageW(window_, &message)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return true;
}

// The keys the window handles before the dialog manager: Enter on a focused button presses it
// (the dialog manager would press Next), held down it does not repeat; Tab and Shift+Tab follow
// kTabOrder.
bool TVelmora::HandleKey(const MSG& message) {
    if (message.message != WM_KEYDOWN) {
        return false;
    }
    HWND focus = ::GetFocus();
    if (focus == nullptr || (focus != window_ && !::IsChild(window_, focus))) {
        return false;
    }
    const int id = focus == window_ ? 0 : ::GetDlgCtrlID(focus);
    const bool repeated = (message.lParam & (1 << 30)) != 0;
    if (message.wParam == VK_RETURN) {
        if (IsPushButton(id)) {
            if (!repeated) {
                ::SendMessageW(focus, BM_CLICK, 0, 0);
            }
            return true;
        }
        return repeated && id != kMemo1;
    }
    const bool control = ::GetKeyState(VK_CONTROL) < 0 || ::GetKeyState(VK_MENU) < 0;
    if (message.wParam != VK_TAB || control) {
        return false;
    }
    const bool backward = ::GetKeyState(VK_SHIFT) < 0;
    constexpr int count = static_cast<int>(std::size(kTabOrder));
    int at = static_cast<int>(std::find(std::begin(kTabOrder), std::end(kTabOrder), id) -
                              std::begin(kTabOrder));
    if (at == count) {
        at = backward ? 0 : count - 1;
    }
    for (int step = 1; step <= count; ++step) {
        const int next = kTabOrder[((at + (backward ? -step : step)) % count + count) % count];
        HWND candidate = Control(next);
        const bool isMethod = next >= kMethod0 && next <= kMethod2;
        if (!::IsWindowVisible(candidate) || !::IsWindowEnabled(candidate) ||
            (isMethod && next != kMethod0 + std::clamp(MethodIndex(), 0, 2))) {
            continue;
        }
        ::SetFocus(candidate);
        // As the dialog manager does: a box reached with Tab has its text selected.
        if (::SendMessageW(candidate, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) {
            ::SendMessageW(candidate, EM_SETSEL, 0, -1);
        }
        break;
    }
    return true;
}

int TVelmora::Run() {
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        Dispatch(message);
    }
    return 0;
}

void TVelmora::PumpMessages() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (!Dispatch(message)) {
            ::PostQuitMessage(static_cast<int>(message.wParam));  // for the main loop
            return;
        }
    }
}

// ---- Steps -----------------------------------------------------------------------------------

void TVelmora::StepChanged() {
    const std::pair<int, bool> enabled[] = {
        {kBack, steps_.BackEnabled()},         {kNext, steps_.NextEnabled()},
        {kFileName, steps_.FileBoxEnabled()},  {kFileNameButton, steps_.FileBoxEnabled()},
        {kDirName, steps_.FolderBoxEnabled()}, {kDirNameButton, steps_.FolderBoxEnabled()},
    };
    // What comes on comes first, then the focus moves, then the rest goes: hiding or disabling
    // the control that has the focus would hand it to the window first, and a screen reader
    // would read that out.
    for (int i = 0; i < steps::kPageCount; ++i) {
        if (steps_.PageVisible(static_cast<steps::Page>(i))) {
            ::ShowWindow(Control(kPages[i]), SW_SHOWNA);
        }
    }
    for (const auto& [id, on] : enabled) {
        if (on) {
            ::EnableWindow(Control(id), TRUE);
        }
    }
    ::SetWindowTextW(Control(kCancel), FromUtf8(steps_.CancelCaption()).c_str());
    const int shown = steps_.CurrentStep() * 8 + static_cast<int>(steps_.VisiblePage());
    if (shown != shownStep_) {
        shownStep_ = shown;
        FocusPage();
    }
    for (const auto& [id, on] : enabled) {
        if (!on) {
            ::EnableWindow(Control(id), FALSE);
        }
    }
    for (int i = 0; i < steps::kPageCount; ++i) {
        if (!steps_.PageVisible(static_cast<steps::Page>(i))) {
            ::ShowWindow(Control(kPages[i]), SW_HIDE);
        }
    }
}

void TVelmora::FocusPage() {
    HWND first = nullptr;
    switch (steps_.CurrentStep()) {
        case 1:
            first = Control(steps_.FileBoxEnabled() ? kFileName : kDirName);
            break;
        case 2:
            first = Control(kMethod0 + std::clamp(MethodIndex(), 0, 2));
            break;
        case 3:
            first = steps_.PageVisible(steps::Page::Password)       ? Control(kPassEdit)
                    : steps_.PageVisible(steps::Page::PasswordText) ? Control(kMemo1)
                                                                    : Control(kFilenameEdit1);
            break;
        default:
            first = Control(kCancel);
            break;
    }
    ::SetFocus(first);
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
    engine_.RunCoding();
}

bool TVelmora::RunStopped() const {
    return engine_.Stopped();
}

void TVelmora::RequestStop() {
    engine_.RequestStop();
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

// ---- The engine's front end ------------------------------------------------------------------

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

void TVelmora::StepBack() {
    steps_.BackClick();
}

Resolution TVelmora::AskInterruptedRun(const std::string& text) {
    if (steps_.CloseRequested()) {
        return Resolution::Leave;  // the window is closing: nothing more is asked
    }
    return win32::AskInterruptedRun(window_, FromUtf8(wizard::kAppTitle), FromAnsi(text));
}

std::string TVelmora::Password() const {
    return Typed(WindowText(Control(kPassEdit)));
}

std::string TVelmora::PasswordRepeat() const {
    return Typed(WindowText(Control(kPassEdit2)));
}

std::shared_ptr<const std::string> TVelmora::PasswordText() const {
    return std::make_shared<const std::string>(Typed(WindowText(Control(kMemo1))));
}

std::string TVelmora::KeyFileName() const {
    return AnsiName(steps_.KeyFileName()).value_or(std::string());
}

std::string TVelmora::FileName() const {
    return AnsiName(steps_.FileName()).value_or(std::string());
}

std::string TVelmora::FolderName() const {
    return ToAnsi(WindowText(Control(kDirName)));
}

int TVelmora::MethodIndex() const {
    for (int i = 0; i < 3; ++i) {
        if (::SendMessageW(Control(kMethod0 + i), BM_GETCHECK, 0, 0) == BST_CHECKED) {
            return i;
        }
    }
    return -1;
}

}  // namespace velmora::win32
