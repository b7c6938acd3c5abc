// velmora-cli: codes a file, or every file directly inside a folder, in place, with a password,
// a password text or a key file. Coding the result again with the same input restores it.

#include <CLI/CLI.hpp>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "Engine.h"
#include "PasswordPrompt.h"
#include "PasswordText.h"
#include "StopSignal.h"
#include "TerminalFrontend.h"
#include "platform/FileSystem.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 130;

using velmora::cli::TerminalFrontend;

int Fail(const std::string& text) {
    std::fprintf(stderr, "velmora-cli: %s\n", velmora::cli::TerminalText(text).c_str());
    return kExitFailed;
}

// Standard error is a terminal that can show the progress line, which is redrawn in place with
// escape sequences.
bool ProgressTerminal() {
#ifdef _WIN32
    // A console shows the sequences only in its virtual-terminal mode, switched on here.
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return ::GetConsoleMode(error, &mode) &&
           ::SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#else
    return ::isatty(STDERR_FILENO);
#endif
}

// The most a password text may hold: far more than any list of passwords, and a bound for a
// device or a pipe that never ends.
constexpr std::size_t kMaxPasswordText = 16 << 20;

// Reads the password text at `path`; nothing when it cannot be read (the error was printed).
std::optional<std::string> ReadTextFile(const std::string& path) {
    if (velmora::platform::DirectoryExists(path)) {
        Fail("Cannot open file \"" + path + "\". It is a folder");
        return std::nullopt;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        Fail("Cannot open file \"" + path + "\". " + std::strerror(errno));
        return std::nullopt;
    }
    std::string text;
    std::vector<char> buffer(64 * 1024);
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
        if (text.size() + got > kMaxPasswordText) {
            std::fclose(file);
            Fail("Cannot read file \"" + path + "\". A password text holds at most 16 MiB");
            return std::nullopt;
        }
        text.append(buffer.data(), got);
    }
    const int error = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (error != 0) {
        Fail("Cannot read file \"" + path + "\". " + std::strerror(error));
        return std::nullopt;
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Codes FILE, or every file directly inside FOLDER, in place by exclusive-or with a key\n"
        "stream. Coding again with the same password, text or key file restores the content.\n"
        "Without a method option the password is asked for twice on the terminal."};
    app.set_version_flag("--version", "velmora-cli " VELMORA_VERSION);
    bool passwordStdin = false;
    bool quiet = false;
    std::string passwordTextPath;
    std::string keyFilePath;
    std::string path;
    auto* stdinOption = app.add_flag("--password-stdin", passwordStdin,
                                     "Read the password from the first line of standard input");
    auto* textOption = app.add_option("--password-text", passwordTextPath,
                                      "Use every line of this text file as a password of its own");
    auto* keyOption =
        app.add_option("--key-file", keyFilePath, "Use this file of any kind as the key");
    stdinOption->excludes(textOption, keyOption);
    textOption->excludes(keyOption);
    bool resume = false;
    bool undo = false;
    auto* resumeOption = app.add_flag(
        "--resume", resume, "Finish a run over PATH that was cut short: code what is left");
    auto* undoOption = app.add_flag(
        "--undo", undo, "Undo a run over PATH that was cut short: code back what was coded");
    resumeOption->excludes(undoOption);
    app.add_flag("-q,--quiet", quiet, "Show no progress bar");
    app.add_option("PATH", path, "The file, or the folder whose files are coded")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? kExitDone : kExitUsage;
    }

    velmora::cli::CatchStopSignals();
    TerminalFrontend::Inputs inputs;
    if (velmora::platform::DirectoryExists(path)) {
        inputs.folderName = path;
    } else {
        inputs.fileName = path;
    }
    if (*keyOption) {
        inputs.method = velmora::kMethodKeyFile;
        inputs.keyFileName = keyFilePath;
    } else if (*textOption) {
        inputs.method = velmora::kMethodPasswordText;
        const std::optional<std::string> text = ReadTextFile(passwordTextPath);
        if (!text) {
            return kExitFailed;
        }
        inputs.passwordText = std::move(*text);
        inputs.passwordTextFileName = passwordTextPath;
    } else {
        inputs.method = velmora::kMethodPassword;
        std::optional<std::string> password;
        std::optional<std::string> repeat;
        if (passwordStdin) {
            password = velmora::cli::ReadPasswordLine();
            repeat = password;
        } else {
            password = velmora::cli::AskPassword("Password: ");
            if (password) {
                repeat = velmora::cli::AskPassword("Repeat password: ");
            }
        }
        if (velmora::cli::StopSignalled()) {
            return kExitStopped;
        }
        if (!password || !repeat) {
            return Fail(passwordStdin
                            ? "No password on standard input"
                            : "No terminal to ask for the password; use --password-stdin");
        }
        if (password->empty()) {
            return Fail("The password is empty");
        }
        inputs.password = *password;
        inputs.passwordRepeat = *repeat;
    }

    inputs.resolution = resume ? velmora::Resolution::Finish
                        : undo ? velmora::Resolution::Undo
                               : velmora::Resolution::Leave;
    TerminalFrontend frontend(std::move(inputs), !quiet && ProgressTerminal());
    velmora::Engine engine(frontend);
    frontend.Attach(engine);
    if ((resume || undo) && engine.Plan().interrupted.empty()) {
        return Fail("No run over \"" + path + "\" was cut short: there is nothing to " +
                    (resume ? "resume" : "undo"));
    }
    switch (engine.RunCoding()) {
        case velmora::RunOutcome::Done:
            return kExitDone;
        case velmora::RunOutcome::Stopped:
            return kExitStopped;
        default:
            return kExitFailed;
    }
}
