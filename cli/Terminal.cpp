#include "Terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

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
            if (got < 0 && errno == EINTR && !StopSignalled()) {
                continue;
            }
            return got == 1 ? std::optional(c) : std::nullopt;
        }
    });
}

// The terminal a hidden answer is being typed on, as it was before and as it is while typing.
// A stop (Ctrl+Z) gives the shell its terminal back as it was; going on (fg) hides the typing
// again, as a shell may have turned echo on meanwhile.
int gHiddenTty = -1;
termios gShown{};
termios gHidden{};

void OnContinue(int);

void OnStop(int) {
    const int saved = errno;
    ::tcsetattr(gHiddenTty, TCSANOW, &gShown);
    // Stops here, once the handler returns, by the signal's own default action.
    ::signal(SIGTSTP, SIG_DFL);
    ::raise(SIGTSTP);
    errno = saved;
}

void OnContinue(int) {
    const int saved = errno;
    if (gHiddenTty >= 0) {
        ::tcsetattr(gHiddenTty, TCSANOW, &gHidden);
        ::signal(SIGTSTP, OnStop);
    }
    errno = saved;
}

// Writes `text` to the terminal; a prompt is a courtesy, and reading goes on without it.
void Show(int tty, const std::string& text) {
    if (::write(tty, text.data(), text.size()) < 0) {
        return;
    }
}

}  // namespace

Answer Ask(const std::string& prompt, bool hidden) {
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0) {
        return {};
    }
    termios saved{};
    const bool isTerminal = ::tcgetattr(tty, &saved) == 0;
    struct sigaction previousStop {};
    struct sigaction previousContinue {};
    if (isTerminal && hidden) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        gShown = saved;
        gHidden = quiet;
        gHiddenTty = tty;
        struct sigaction onStop {};
        onStop.sa_handler = OnStop;
        ::sigaction(SIGTSTP, &onStop, &previousStop);
        struct sigaction onContinue {};
        onContinue.sa_handler = OnContinue;
        ::sigaction(SIGCONT, &onContinue, &previousContinue);
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    Show(tty, prompt);
    const std::optional<std::string> line = ReadLine(tty);
    if (isTerminal && hidden) {
        ::sigaction(SIGTSTP, &previousStop, nullptr);
        ::sigaction(SIGCONT, &previousContinue, nullptr);
        gHiddenTty = -1;
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    }
    if (!line && !StopSignalled()) {
        Show(tty, "\n");  // Ctrl+D left the cursor after the prompt
    }
    ::close(tty);
    return line ? Answer{Answer::Status::Given, *line} : Answer{Answer::Status::Ended, {}};
}

std::optional<std::string> ReadPasswordLine() {
    return ReadLine(STDIN_FILENO);
}

std::optional<std::string> StdinTextInUtf8(const std::string& line) {
    return line;  // KeyBytes() checks that it is UTF-8
}

const char* StdinEncoding() {
    return "UTF-8";
}

bool StdinIsTerminal() {
    return ::isatty(STDIN_FILENO);
}

bool ProgressTerminal() {
    return ::isatty(STDERR_FILENO);
}

int TerminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

}  // namespace velmora::cli
