/*
 * Reads a password either from the controlling terminal with echo turned off or from standard
 * input. Both go through ReadLine, which reads one byte at a time and ends the line early when a
 * stop signal interrupts a read.
 */
#include "PasswordPrompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "LineReader.h"
#include "StopSignal.h"

namespace velmora::cli {
namespace {

// Reads one line from `fd`; a read that a stop signal interrupts ends it.
std::optional<std::string> ReadLine(int fd) {
    return ReadLineFrom([fd]() -> std::optional<char> {
        char c = 0;
        for (;;) {
            const ssize_t got = ::read(fd, &c, 1);
            // A read cut short by an unrelated signal is retried; once a stop is signalled, the
            // read gives up.
            if (got < 0 && errno == EINTR && !StopSignalled()) {
                continue;
            }
            // End of input and read errors both end the line.
            return got == 1 ? std::optional(c) : std::nullopt;
        }
    });
}

}  // namespace

std::optional<std::string> AskPassword(const std::string& prompt) {
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0) {
        return std::nullopt;
    }
    termios saved{};
    const bool isTerminal = ::tcgetattr(tty, &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        // Typed characters are not echoed, but ECHONL still echoes Enter, so the cursor moves down
        // after the answer.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    if (::write(tty, prompt.data(), prompt.size()) < 0) {
        // The prompt is a courtesy; reading goes on without it.
    }
    std::optional<std::string> answer = ReadLine(tty);
    // TCSAFLUSH also drops any input typed but not yet read when echo comes back on.
    if (isTerminal) {
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    }
    ::close(tty);
    return answer;
}

std::optional<std::string> ReadPasswordLine() {
    return ReadLine(STDIN_FILENO);
}

}  // namespace velmora::cli
