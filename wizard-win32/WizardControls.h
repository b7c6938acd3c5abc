#pragma once

// What the Windows window's source files share about its controls: the window classes, the
// colour of its texts, how each control of the shared layout is made as a Win32 control, and
// which controls behave alike. Not for use outside the window.

#include <windows.h>

#include <string>

#include "ControlIds.h"
#include "PageLayout.h"

namespace velmora::win32 {

inline constexpr wchar_t kWindowClass[] = L"TVelmora";
// The pages and the artwork's panel: plain windows that hold controls.
inline constexpr wchar_t kContainerClass[] = L"TVelmoraPage";
// The window's font colour: labels, captions, the boxes' text, the links and the focus ring.
inline constexpr COLORREF kNavy = RGB(0, 0, 128);

enum class Font { Window, Link };

// A control of the shared layout as a Win32 control: its class, styles and font.
struct Win32Control {
    const wchar_t* cls;
    DWORD style;
    DWORD exStyle;
    Font font;
};
Win32Control Win32ControlOf(const steps::ControlLayout& layout);

// The layout of a control id.
inline const steps::ControlLayout& LayoutOf(int id) {
    return steps::kLayout[LayoutIndex(id)];
}

inline bool IsBrowseButton(int id) {
    return LayoutOf(id).kind == steps::ControlKind::BrowseButton;
}

inline bool IsLink(int id) {
    return LayoutOf(id).kind == steps::ControlKind::Link;
}

inline bool IsMethodChoice(int id) {
    return id >= kMethod0 && id <= kMethod2;
}

// The controls Enter presses when they have the focus, as Space does.
inline bool IsPushButton(int id) {
    if (id < kFirstControlId || id >= kControlEnd) {
        return false;
    }
    const steps::ControlKind kind = LayoutOf(id).kind;
    return kind == steps::ControlKind::Button || kind == steps::ControlKind::Link ||
           kind == steps::ControlKind::BrowseButton;
}

// The text boxes, which show a ring while they have the focus.
inline constexpr int kBoxes[] = {kFileName,  kDirName, kPassEdit,
                                 kPassEdit2, kMemo1,   kFilenameEdit1};
// The boxes with a browse button, which follows each in the layout.
inline constexpr int kBrowseBoxes[] = {kFileName, kDirName, kFilenameEdit1};

// The window code counts on the layout's order: a page's frame right after the page, a browse
// button right after its box, the three methods one after the other.
static_assert(kGroup1Frame == kGroup1 + 1 && kPass3Frame == kPass3 + 1);
static_assert(kFileNameButton == kFileName + 1 && kFilenameEdit1Button == kFilenameEdit1 + 1);
static_assert(kMethod1 == kMethod0 + 1 && kMethod2 == kMethod0 + 2);

// Text typed into a password box or the password text: its key bytes in the charset the
// environment, the user's setting or the system chooses. Throws TypedTextRefusal (a refusal of
// the run) for a character the code page cannot hold.
std::string TypedKeyBytes(const std::wstring& text);

}  // namespace velmora::win32
