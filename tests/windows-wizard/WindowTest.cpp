// The Windows window in this program's own process, as a screen reader and the keyboard meet it:
// what each control's accessible object tells, the events the window raises (seen through a
// WinEvent hook), and keys posted to the focused control and dispatched by the window's own loop.
// It needs a display: wizard_under_wine.sh runs it on its virtual one.

#include <windows.h>

#include <oleacc.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ControlIds.h"
#include "Unit1.h"

namespace velmora::win32 {
namespace {

struct Event {
    DWORD kind;
    int id;
};
std::vector<Event> g_events;

void CALLBACK Record(HWINEVENTHOOK, DWORD kind, HWND window, LONG object, LONG child, DWORD,
                     DWORD) {
    if (object == OBJID_CLIENT && child == CHILDID_SELF && window != nullptr) {
        g_events.push_back({kind, ::GetDlgCtrlID(window)});
    }
}

struct Told {
    LONG role = 0;
    LONG states = 0;
    std::wstring name;
    std::wstring value;
    std::wstring description;
    HRESULT valueResult = S_OK;
};

std::wstring Take(BSTR text) {
    std::wstring taken = text != nullptr ? std::wstring(text, ::SysStringLen(text)) : L"";
    ::SysFreeString(text);
    return taken;
}

Told Ask(HWND control) {
    Told told;
    IAccessible* accessible = nullptr;
    if (FAILED(::AccessibleObjectFromWindow(control, OBJID_CLIENT, __uuidof(IAccessible),
                                            reinterpret_cast<void**>(&accessible)))) {
        ADD_FAILURE() << "no accessible object for control " << ::GetDlgCtrlID(control);
        return told;
    }
    VARIANT self;
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    VARIANT variant;
    ::VariantInit(&variant);
    if (SUCCEEDED(accessible->get_accRole(self, &variant)) && variant.vt == VT_I4) {
        told.role = variant.lVal;
    }
    ::VariantInit(&variant);
    if (SUCCEEDED(accessible->get_accState(self, &variant)) && variant.vt == VT_I4) {
        told.states = variant.lVal;
    }
    BSTR text = nullptr;
    accessible->get_accName(self, &text);
    told.name = Take(text);
    text = nullptr;
    told.valueResult = accessible->get_accValue(self, &text);
    told.value = Take(text);
    text = nullptr;
    accessible->get_accDescription(self, &text);
    told.description = Take(text);
    accessible->Release();
    return told;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        window_ = std::make_unique<TVelmora>(::GetModuleHandleW(nullptr));
        ASSERT_TRUE(window_->Create(SW_SHOWNORMAL));
        ::SetForegroundWindow(window_->Handle());
        Pump();
        hook_ = ::SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_VALUECHANGE, nullptr, Record,
                                  ::GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
        ASSERT_NE(hook_, nullptr);
        g_events.clear();
    }

    void TearDown() override {
        ::UnhookWinEvent(hook_);
        window_.reset();
        // The window, once gone, asked the loop to end: that request is not for the next test.
        MSG quit;
        while (::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
    }

    HWND Control(int id) const {
        struct Search {
            int id;
            HWND found;
        } search{id, nullptr};
        ::EnumChildWindows(
            window_->Handle(),
            [](HWND child, LPARAM data) -> BOOL {
                auto* s = reinterpret_cast<Search*>(data);
                if (::GetDlgCtrlID(child) == s->id) {
                    s->found = child;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    void Pump(DWORD milliseconds = 50) {
        const DWORD end = ::GetTickCount() + milliseconds;
        do {
            window_->PumpMessages();
            ::Sleep(5);
        } while (static_cast<LONG>(end - ::GetTickCount()) > 0);
    }

    // A key pressed on the control that has the focus, through the window's loop.
    void Key(WORD key, bool shift = false) {
        BYTE state[256];
        ::GetKeyboardState(state);
        state[VK_SHIFT] = shift ? 0x80 : 0;
        ::SetKeyboardState(state);
        HWND focus = ::GetFocus();
        ::PostMessageW(focus, WM_KEYDOWN, key, 1);
        ::PostMessageW(focus, WM_KEYUP, key, 0xC0000001);
        Pump();
        state[VK_SHIFT] = 0;
        ::SetKeyboardState(state);
    }

    int Focused() const { return ::GetDlgCtrlID(::GetFocus()); }

    std::vector<int> Focuses() const {
        std::vector<int> ids;
        for (const Event& event : g_events) {
            if (event.kind == EVENT_OBJECT_FOCUS) {
                ids.push_back(event.id);
            }
        }
        return ids;
    }

    int Count(DWORD kind, int id) const {
        int count = 0;
        for (const Event& event : g_events) {
            count += event.kind == kind && event.id == id ? 1 : 0;
        }
        return count;
    }

    std::unique_ptr<TVelmora> window_;
    HWINEVENTHOOK hook_ = nullptr;
};

// What a screen reader is told of the controls the system's objects do not describe well.
TEST_F(WindowTest, ControlsTellTheirRolesNamesAndDescriptions) {
    struct Expected {
        int id;
        LONG role;
        const wchar_t* name;
        const wchar_t* descriptionStart;
    };
    const Expected expected[] = {
        {kPanel1, ROLE_SYSTEM_PANE, L"Velmora", L""},
        {kGroup1, ROLE_SYSTEM_PANE, L"Files To Secure:", L""},
        {kLabel16, ROLE_SYSTEM_LINK, L"velmora.example.org", L"Velmora home page"},
        {kLabel15, ROLE_SYSTEM_LINK, L"Art by Velmora", L"https://velmora.example.org/artwork/"},
        {kFileName, ROLE_SYSTEM_TEXT, nullptr,
         L"For secure encryption of One file You must specify the name and path of it in the "
         L"first text box.\nIf You do not remember"},
        {kFileNameButton, ROLE_SYSTEM_PUSHBUTTON, L"Browse for the file", L""},
        {kDirNameButton, ROLE_SYSTEM_PUSHBUTTON, L"Browse for the folder", L""},
        {kFilenameEdit1Button, ROLE_SYSTEM_PUSHBUTTON, L"Browse for the key file", L""},
        {kPassEdit, ROLE_SYSTEM_TEXT, nullptr, L"Note: The Single line password"},
        {kMemo1, ROLE_SYSTEM_TEXT, L"Password text, one password a line",
         L"In this way the password is in the form of a small TEXT. This form"},
        {kFilenameEdit1, ROLE_SYSTEM_TEXT, nullptr, L"This is the example of Key-Coding.\n"},
        {kGroup4, ROLE_SYSTEM_PANE, L"Encryption in progress",
         L"Now wait for the program to apply the required operations."},
        {kGauge1, ROLE_SYSTEM_PROGRESSBAR, L"Operation progress", L"Current File:"},
        {kBack, ROLE_SYSTEM_PUSHBUTTON, L"Back", L""},
        {kNext, ROLE_SYSTEM_PUSHBUTTON, L"Next", L""},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(ControlName(e.id));
        const Told told = Ask(Control(e.id));
        EXPECT_EQ(told.role, e.role);
        if (e.name != nullptr) {
            EXPECT_EQ(told.name, e.name);
        }
        EXPECT_EQ(told.description.rfind(e.descriptionStart, 0), 0u) << told.description.c_str();
    }
    // The boxes that open a dialog say how from the keyboard.
    EXPECT_NE(Ask(Control(kFileName)).description.find(L"Alt+Down browses for the file."),
              std::wstring::npos);
    EXPECT_EQ(Ask(Control(kDirName)).description, L"Alt+Down browses for the folder.");
    EXPECT_NE(Ask(Control(kPassEdit)).description.find(L"the number of 255"), std::wstring::npos);
    const Told link = Ask(Control(kLabel16));
    EXPECT_TRUE(link.states & STATE_SYSTEM_LINKED);
    EXPECT_TRUE(link.states & STATE_SYSTEM_FOCUSABLE);
}

// A folder's name with a character the ANSI code page (1252 here) cannot hold reaches no folder,
// as a file's name reaches no file: the engine is given no name, never one with '?' in that
// character's place.
TEST_F(WindowTest, AFolderNameTheCodePageCannotHoldReachesNothing) {
    ::SetWindowTextW(Control(kDirName), L"C:\\\x3a9mega");
    EXPECT_EQ(window_->FolderName(), "");
    ::SetWindowTextW(Control(kDirName), L"C:\\caf\xe9");
    EXPECT_EQ(window_->FolderName(), "C:\\caf\xe9");
}

// What is typed into a password box is never told; other boxes tell their text.
TEST_F(WindowTest, PasswordBoxesNeverTellTheirText) {
    for (const int id : {kPassEdit, kPassEdit2}) {
        ::SetWindowTextW(Control(id), L"Zq7#vY");
        const Told told = Ask(Control(id));
        EXPECT_TRUE(told.states & STATE_SYSTEM_PROTECTED);
        EXPECT_TRUE(FAILED(told.valueResult));
        EXPECT_EQ(told.value.find(L"Zq7"), std::wstring::npos);
        EXPECT_EQ(told.name.find(L"Zq7"), std::wstring::npos);
    }
    ::SetWindowTextW(Control(kFileName), L"C:\\notes.txt");
    EXPECT_EQ(Ask(Control(kFileName)).value, L"C:\\notes.txt");
}

// The gauge tells its value as a percentage, at most once a quarter second (the latest always),
// and the file being coded as its description. (Events reach the hook as the loop runs.)
TEST_F(WindowTest, GaugeTellsItsValueAFewTimesASecond) {
    const int gauge = kGauge1;
    for (int percent = 1; percent <= 100; ++percent) {
        window_->SetProgress(percent);
    }
    EXPECT_EQ(Ask(Control(gauge)).value, L"100%");
    Pump(50);
    EXPECT_EQ(Count(EVENT_OBJECT_VALUECHANGE, gauge), 1);
    Pump(400);
    EXPECT_EQ(Count(EVENT_OBJECT_VALUECHANGE, gauge), 2);
    Pump(400);
    EXPECT_EQ(Count(EVENT_OBJECT_VALUECHANGE, gauge), 2);
    window_->SetCurrentFile("Current File: notes.txt");
    Pump();
    EXPECT_EQ(Count(EVENT_OBJECT_DESCRIPTIONCHANGE, gauge), 1);
    EXPECT_EQ(Ask(Control(gauge)).description, L"Current File: notes.txt");
}

// Enter goes on from a box or a choice, on a focused button it presses that button; the focus
// goes straight to each new page's first control.
TEST_F(WindowTest, EnterGoesOnAndTheFocusGoesStraightToTheNewPage) {
    ASSERT_EQ(Focused(), kFileName);
    Key(VK_RETURN);  // no file named: nothing happens
    EXPECT_TRUE(::IsWindowVisible(Control(kGroup1)));
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    ::SetWindowTextW(Control(kFileName), self);
    Pump();
    g_events.clear();
    Key(VK_RETURN);
    EXPECT_TRUE(::IsWindowVisible(Control(kGroup2)));
    EXPECT_EQ(Focuses(), std::vector<int>{kMethod0});
    g_events.clear();
    Key(VK_RETURN);
    EXPECT_TRUE(::IsWindowVisible(Control(kPass1)));
    EXPECT_EQ(Focuses(), std::vector<int>{kPassEdit});
    // Enter on the focused Back button presses Back, not Next.
    ::SetFocus(Control(kBack));
    Pump();
    g_events.clear();
    Key(VK_RETURN);
    EXPECT_TRUE(::IsWindowVisible(Control(kGroup2)));
    EXPECT_EQ(Focuses(), std::vector<int>{kMethod0});
}

// A character beyond ASCII that the ANSI code page holds, which the engine's names can carry.
std::wstring BeyondAscii() {
    for (const wchar_t* c : {L"\u00e9", L"\u0416", L"\u30a2"}) {
        BOOL lost = FALSE;
        char bytes[8];
        if (::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, c, 1, bytes, sizeof(bytes), nullptr,
                                  &lost) > 0 &&
            !lost) {
            return c;
        }
    }
    return L"";
}

// The file URI of a path, as a file manager writes it: UTF-8, escaped where it must be.
std::wstring FileUri(const std::wstring& path) {
    std::wstring uri = L"file:///";
    for (const char c : ToUtf8(path)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            uri += L'/';
        } else if (byte >= 0x80 || byte == ' ' || byte == '%') {
            wchar_t escape[4];
            ::swprintf(escape, 4, L"%%%02X", byte);
            uri += escape;
        } else {
            uri += static_cast<wchar_t>(byte);
        }
    }
    return uri;
}

// Started with paths (Explorer's Send To passes them on the wide command line, quoted where they
// hold blanks): the first stands in its box as if typed, that box has the focus, and Enter goes
// on where typing it would have.
TEST_F(WindowTest, StartsWithAPathInItsBox) {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
    const std::wstring folder = std::wstring(temp) + L"velmora start " + BeyondAscii();
    const std::wstring file = folder + L"\\my notes " + BeyondAscii() + L".txt";
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr) ||
                ::GetLastError() == ERROR_ALREADY_EXISTS);
    HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    ::CloseHandle(handle);

    const std::vector<std::string> arguments = CommandLineArguments(
        (L"\"C:\\Program Files\\Velmora\\velmora.exe\" \"" + file + L"\" \"" + folder + L"\"")
            .c_str());
    ASSERT_EQ(arguments, (std::vector<std::string>{ToUtf8(file), ToUtf8(folder)}));
    struct Case {
        const char* name;
        std::wstring path;
        int box;
        bool goesOn;
    };
    const Case cases[] = {
        {"a file", file, kFileName, true},
        {"a file URI", FileUri(file), kFileName, true},
        {"a folder", folder, kDirName, true},
        {"a missing file", folder + L"\\gone " + BeyondAscii() + L".txt", kFileName, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        window_->OpenWith({ToUtf8(c.path)});
        const int other = c.box == kFileName ? kDirName : kFileName;
        const std::wstring shown = c.path.rfind(L"file:", 0) == 0 ? file : c.path;
        EXPECT_EQ(WindowText(Control(c.box)), shown);
        EXPECT_EQ(WindowText(Control(other)), L"");
        EXPECT_FALSE(::IsWindowEnabled(Control(other)));
        EXPECT_EQ(Focused(), c.box);
        Key(VK_RETURN);
        EXPECT_EQ(::IsWindowVisible(Control(kGroup2)) != FALSE, c.goesOn);
        EXPECT_EQ(::IsWindowVisible(Control(kGroup1)) != FALSE, !c.goesOn);
        EXPECT_EQ(WindowText(Control(c.box)), shown);
    }
    ::DeleteFileW(file.c_str());
    ::RemoveDirectoryW(folder.c_str());
}

// Tab follows the window's order: each box, then its browse button; the buttons; the links.
TEST_F(WindowTest, TabVisitsTheControlsInOrder) {
    std::vector<int> visited{Focused()};
    for (int i = 0; i < 7; ++i) {
        Key(VK_TAB);
        visited.push_back(Focused());
    }
    EXPECT_EQ(visited, (std::vector<int>{kFileName, kFileNameButton, kDirName, kDirNameButton,
                                         kNext, kCancel, kLabel16, kLabel15}));
    Key(VK_TAB);
    EXPECT_EQ(Focused(), kFileName);
    Key(VK_TAB, true);
    EXPECT_EQ(Focused(), kLabel15);
}

// Esc in the password text acts as Cancel: the window closes (the multi-line box asks its page
// to close, which must not take the page away).
TEST_F(WindowTest, EscapeInThePasswordTextActsAsCancel) {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    ::SetWindowTextW(Control(kFileName), self);
    Key(VK_RETURN);
    Key(VK_DOWN);  // the second method: the password text
    Key(VK_RETURN);
    ASSERT_EQ(Focused(), kMemo1);
    Key(VK_RETURN);  // a line break, not the next step
    EXPECT_TRUE(::IsWindowVisible(Control(kPass2)));
    Key(VK_ESCAPE);
    EXPECT_FALSE(::IsWindow(window_->Handle()));
}

}  // namespace
}  // namespace velmora::win32

int main(int argc, char** argv) {
    ::OleInitialize(nullptr);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    ::OleUninitialize();
    return status;
}
