#include "Unit1.h"

// The message loop and the keys the window handles itself, before the dialog manager.

#include <algorithm>
#include <iterator>

#include "WizardControls.h"

namespace velmora::win32 {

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
// the layout's Tab order (steps::kTabOrder), in which a browse button comes after its box (the
// windows' own order cannot give it: the button lies over the box).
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
    const auto& order = steps::kTabOrder;
    constexpr int count = static_cast<int>(std::size(steps::kTabOrder));
    int at = static_cast<int>(std::find(std::begin(order), std::end(order), LayoutIndex(id)) -
                              std::begin(order));
    if (at == count) {
        at = backward ? 0 : count - 1;
    }
    for (int step = 1; step <= count; ++step) {
        const int next =
            kFirstControlId + order[((at + (backward ? -step : step)) % count + count) % count];
        HWND candidate = Control(next);
        // Of the three methods only the chosen one is a stop.
        if (!::IsWindowVisible(candidate) || !::IsWindowEnabled(candidate) ||
            (IsMethodChoice(next) && next != kMethod0 + std::clamp(MethodIndex(), 0, 2))) {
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

}  // namespace velmora::win32
