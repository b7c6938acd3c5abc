#include <windows.h>

#include "LineReader.h"
#include "StopSignal.h"
#include "Terminal.h"
#include "keys/TypedText.h"
#include "platform/windows/WindowsFiles.h"

namespace velmora::cli {
namespace {

// Reads a line typed on the console `input`, which delivers UTF-16.
std::optional<std::wstring> ReadConsoleLine(HANDLE input) {
    std::wstring line;
    bool any = false;
    for (;;) {
        wchar_t c = 0;
        DWORD got = 0;
        if (!::ReadConsoleW(input, &c, 1, &got, nullptr) || got != 1 || StopSignalled()) {
            if (!any || StopSignalled()) {
                return std::nullopt;
            }
            break;
        }
        any = true;
        if (c == L'\n') {
            break;
        }
        line += c;
    }
    if (!line.empty() && line.back() == L'\r') {
        line.pop_back();
    }
    return line;
}

std::string Utf8(const std::wstring& wide) {
    return Utf8FromUtf16(std::u16string(wide.begin(), wide.end()));
}

// Reads up to a line break from a pipe or file, one byte at a time so nothing beyond it is
// consumed. Nothing when the input ends before any byte.
std::optional<std::string> ReadByteLine(HANDLE input) {
    return ReadLineFrom([input]() -> std::optional<char> {
        char c = 0;
        DWORD got = 0;
        return ::ReadFile(input, &c, 1, &got, nullptr) && got == 1 ? std::optional(c)
                                                                   : std::nullopt;
    });
}

bool IsConsole(HANDLE h) {
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && h != nullptr && ::GetConsoleMode(h, &mode);
}

}  // namespace

Answer Ask(const std::string& prompt, bool hidden) {
    // The console itself, whatever the standard handles were redirected to.
    const HANDLE input = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    const HANDLE output = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    Answer answer;
    DWORD saved = 0;
    if (IsConsole(input) && IsConsole(output) && ::GetConsoleMode(input, &saved)) {
        // Line editing stays, so does Ctrl+C as a stop request; for a password the echo goes.
        DWORD mode = saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT | ENABLE_ECHO_INPUT;
        if (hidden) {
            mode &= ~static_cast<DWORD>(ENABLE_ECHO_INPUT);
        }
        ::SetConsoleMode(input, mode);
        DWORD written = 0;
        ::WriteConsoleA(output, prompt.data(), static_cast<DWORD>(prompt.size()), &written,
                        nullptr);
        const std::optional<std::wstring> line = ReadConsoleLine(input);
        if (hidden || !line) {
            ::WriteConsoleA(output, "\r\n", 2, &written, nullptr);  // the Enter not echoed
        }
        ::SetConsoleMode(input, saved);
        answer.status = line ? Answer::Status::Given : Answer::Status::Ended;
        answer.text = Utf8(line.value_or(L""));
    }
    if (input != INVALID_HANDLE_VALUE) {
        ::CloseHandle(input);
    }
    if (output != INVALID_HANDLE_VALUE) {
        ::CloseHandle(output);
    }
    return answer;
}

std::optional<std::string> ReadPasswordLine() {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == INVALID_HANDLE_VALUE || input == nullptr) {
        return std::nullopt;
    }
    // Typed on the console it is text, taken in the ANSI code page (a character without a byte
    // form there becomes '?'); from a pipe or a file it is taken byte for byte.
    if (IsConsole(input)) {
        const std::optional<std::wstring> line = ReadConsoleLine(input);
        std::string bytes;
        if (line) {
            platform::windows::Narrow(*line, bytes);
        }
        return line ? std::optional(bytes) : std::nullopt;
    }
    return ReadByteLine(input);
}

std::optional<std::string> StdinTextInUtf8(const std::string& line) {
    if (line.empty()) {
        return line;
    }
    const int size = static_cast<int>(line.size());
    const int n =
        ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, line.data(), size, nullptr, 0);
    if (n <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, line.data(), size, wide.data(), n);
    return Utf8(wide);
}

const char* StdinEncoding() {
    return "the ANSI code page";
}

bool StdinIsTerminal() {
    return IsConsole(::GetStdHandle(STD_INPUT_HANDLE));
}

bool ProgressTerminal() {
    // A console shows the escape sequences only in its virtual-terminal mode, switched on here.
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return ::GetConsoleMode(error, &mode) &&
           ::SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) {
            return columns;
        }
    }
    return 80;
}

}  // namespace velmora::cli
