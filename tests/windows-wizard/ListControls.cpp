// Test tool for the scripts that drive velmora.exe under wine. Child windows are no X windows, so
// nothing outside the program can see them otherwise.
//   velmora-controls.exe            the wizard's controls, one a line:
//       NAME CLASS X Y WIDTH HEIGHT visible|hidden enabled|disabled [checked] "TEXT"
//     places in pixels of the wizard's client area; the texts of password boxes are not given to
//     another program, as on Windows
//   velmora-controls.exe --window   the client area's width and height, and the caption
//   velmora-controls.exe --hints    the tooltips: NAME "HINT" for each control that has one
//   velmora-controls.exe --message  the text of the open message box captioned "Velmora v1.0"
//   velmora-controls.exe --press CAPTION
//                                   presses the button with this caption in that box
//   velmora-controls.exe --close    closes the wizard as its title bar's close box does
//   velmora-controls.exe --focus    the name of the control that has the focus
//   velmora-controls.exe --tooltip  exit status 0 while one of the wizard's tooltips is shown
//   velmora-controls.exe --foreground
//                                   the caption of the window that takes the keyboard's input
//   velmora-controls.exe --start COMMAND-LINE
//                                   starts COMMAND-LINE as Explorer starts a shell verb's command
//                                   once "%1" in it is the path: CreateProcess with that very line
// Exit status 1 when there is no such window.

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "ControlIds.h"
#include "ListingQuote.h"
#include "keys/TypedText.h"

namespace {

HWND g_wizard = nullptr;

std::string Utf8(const std::wstring& text) {
    return velmora::Utf8FromUtf16(std::u16string(text.begin(), text.end()));
}

std::wstring Text(HWND window) {
    wchar_t buffer[4096] = {};
    DWORD_PTR got = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer),
                               SMTO_ABORTIFHUNG, 2000, &got)) {
        return {};
    }
    return std::wstring(buffer, got);
}

BOOL CALLBACK PrintControl(HWND control, LPARAM) {
    const char* name = velmora::win32::ControlName(::GetDlgCtrlID(control));
    if (name == nullptr) {
        return TRUE;
    }
    wchar_t cls[64] = {};
    ::GetClassNameW(control, cls, 64);
    RECT rect{};
    ::GetWindowRect(control, &rect);
    ::MapWindowPoints(nullptr, g_wizard, reinterpret_cast<POINT*>(&rect), 2);
    const bool checked =
        ::SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED && std::wstring(cls) == L"Button";
    std::printf("%s %s %ld %ld %ld %ld %s %s%s %s\n", name, Utf8(cls).c_str(), rect.left, rect.top,
                rect.right - rect.left, rect.bottom - rect.top,
                ::IsWindowVisible(control) ? "visible" : "hidden",
                ::IsWindowEnabled(control) ? "enabled" : "disabled", checked ? " checked" : "",
                velmora::test::ListingQuote(Utf8(Text(control))).c_str());
    return TRUE;
}

BOOL CALLBACK PrintBoxText(HWND control, LPARAM) {
    wchar_t cls[64] = {};
    ::GetClassNameW(control, cls, 64);
    const std::wstring text = Text(control);
    if (std::wstring(cls) == L"Static" && !text.empty()) {
        std::printf("%s\n", velmora::test::ListingQuote(Utf8(text)).c_str());
    }
    return TRUE;
}

BOOL CALLBACK FindTooltip(HWND window, LPARAM found) {
    wchar_t cls[64] = {};
    ::GetClassNameW(window, cls, 64);
    if (std::wstring(cls) == TOOLTIPS_CLASSW && ::GetWindow(window, GW_OWNER) == g_wizard) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK FindShownTooltip(HWND window, LPARAM shown) {
    wchar_t cls[64] = {};
    ::GetClassNameW(window, cls, 64);
    if (std::wstring(cls) == TOOLTIPS_CLASSW && ::GetWindow(window, GW_OWNER) == g_wizard &&
        ::IsWindowVisible(window)) {
        *reinterpret_cast<bool*>(shown) = true;
        return FALSE;
    }
    return TRUE;
}

// The tooltip control lives in the wizard's process: its tools are read through memory lent
// there for the purpose.
int PrintHints() {
    HWND tooltip = nullptr;
    DWORD process = 0;
    ::GetWindowThreadProcessId(g_wizard, &process);
    ::EnumWindows(FindTooltip, reinterpret_cast<LPARAM>(&tooltip));
    HANDLE wizard =
        ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, process);
    if (tooltip == nullptr || wizard == nullptr) {
        return 1;
    }
    constexpr std::size_t kTextChars = 256;
    const std::size_t size = sizeof(TTTOOLINFOW) + kTextChars * sizeof(wchar_t);
    auto* remote = static_cast<char*>(
        ::VirtualAllocEx(wizard, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    const auto count = static_cast<int>(::SendMessageW(tooltip, TTM_GETTOOLCOUNT, 0, 0));
    for (int i = 0; i < count && remote != nullptr; ++i) {
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof(tool);
        tool.lpszText = reinterpret_cast<wchar_t*>(remote + sizeof(TTTOOLINFOW));
        wchar_t text[kTextChars] = {};
        ::WriteProcessMemory(wizard, remote, &tool, sizeof(tool), nullptr);
        ::WriteProcessMemory(wizard, remote + sizeof(tool), text, sizeof(text), nullptr);
        if (!::SendMessageW(tooltip, TTM_ENUMTOOLSW, i, reinterpret_cast<LPARAM>(remote))) {
            continue;
        }
        ::ReadProcessMemory(wizard, remote, &tool, sizeof(tool), nullptr);
        ::ReadProcessMemory(wizard, remote + sizeof(tool), text, sizeof(text), nullptr);
        text[kTextChars - 1] = L'\0';
        const char* name =
            velmora::win32::ControlName(::GetDlgCtrlID(reinterpret_cast<HWND>(tool.uId)));
        std::printf("%s %s\n", name != nullptr ? name : "?",
                    velmora::test::ListingQuote(Utf8(text)).c_str());
    }
    if (remote != nullptr) {
        ::VirtualFreeEx(wizard, remote, 0, MEM_RELEASE);
    }
    ::CloseHandle(wizard);
    return 0;
}

BOOL CALLBACK PressButton(HWND control, LPARAM caption) {
    wchar_t cls[64] = {};
    ::GetClassNameW(control, cls, 64);
    if (std::wstring(cls) == L"Button" &&
        Text(control) == *reinterpret_cast<std::wstring*>(caption)) {
        ::PostMessageW(control, BM_CLICK, 0, 0);
        *reinterpret_cast<std::wstring*>(caption) = L"";  // found
        return FALSE;
    }
    return TRUE;
}

// The command line comes from the wide command line: the narrow one holds only what the ANSI code
// page can, and the paths tested hold more.
int Start() {
    int count = 0;
    LPWSTR* args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (args == nullptr || count != 3) {
        std::fprintf(stderr, "--start takes one command line\n");
        return 2;
    }
    std::wstring line = args[2];
    ::LocalFree(args);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        std::fprintf(stderr, "CreateProcess failed: %lu\n", ::GetLastError());
        return 1;
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string option = argc > 1 ? argv[1] : "";
    if (option == "--message" || option == "--press") {
        HWND box = ::FindWindowW(L"#32770", L"Velmora v1.0");
        if (box == nullptr) {
            return 1;
        }
        if (option == "--press") {
            std::wstring caption;
            for (const char* c = argc > 2 ? argv[2] : ""; *c != '\0'; ++c) {
                caption += static_cast<wchar_t>(static_cast<unsigned char>(*c));
            }
            ::EnumChildWindows(box, PressButton, reinterpret_cast<LPARAM>(&caption));
            return caption.empty() ? 0 : 1;
        }
        ::EnumChildWindows(box, PrintBoxText, 0);
        return 0;
    }
    if (option == "--foreground") {
        HWND foreground = ::GetForegroundWindow();
        if (foreground == nullptr) {
            return 1;
        }
        std::printf("%s\n", Utf8(Text(foreground)).c_str());
        return 0;
    }
    if (option == "--start") {
        return Start();
    }
    g_wizard = ::FindWindowW(L"TVelmora", nullptr);
    if (g_wizard == nullptr) {
        std::fprintf(stderr, "no wizard window\n");
        return 1;
    }
    if (option == "--close") {
        ::PostMessageW(g_wizard, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    }
    if (option == "--hints") {
        return PrintHints();
    }
    if (option == "--tooltip") {
        bool shown = false;
        ::EnumWindows(FindShownTooltip, reinterpret_cast<LPARAM>(&shown));
        return shown ? 0 : 1;
    }
    if (option == "--focus") {
        DWORD thread = ::GetWindowThreadProcessId(g_wizard, nullptr);
        GUITHREADINFO info{};
        info.cbSize = sizeof(info);
        if (!::GetGUIThreadInfo(thread, &info) || info.hwndFocus == nullptr) {
            return 1;
        }
        const char* name = velmora::win32::ControlName(::GetDlgCtrlID(info.hwndFocus));
        std::printf("%s\n", name != nullptr ? name : "?");
        return 0;
    }
    if (option == "--window") {
        RECT client{};
        ::GetClientRect(g_wizard, &client);
        std::printf("%ld %ld %s\n", client.right, client.bottom,
                    velmora::test::ListingQuote(Utf8(Text(g_wizard))).c_str());
        return 0;
    }
    ::EnumChildWindows(g_wizard, PrintControl, 0);
    return 0;
}
