// velmora-cli: codes a file, or every file directly inside a folder, in place, with a password,
// a password text or a key file. Coding the result again with the same input restores it.

#include <CLI/CLI.hpp>

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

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
    std::fprintf(stderr, "velmora-cli: %s\n", text.c_str());
    return kExitFailed;
}

// Reads the password text at `path`; nothing when it cannot be read (the error was printed).
std::optional<std::string> ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Fail("Cannot open file \"" + path + "\". " + std::strerror(errno));
        return std::nullopt;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        Fail("Cannot read file \"" + path + "\". " + std::strerror(errno));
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
        inputs.passwordLines = velmora::SplitPasswordText(*text);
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

    TerminalFrontend frontend(std::move(inputs), !quiet && ::isatty(STDERR_FILENO));
    velmora::Engine engine(frontend);
    frontend.Attach(engine);
    switch (engine.RunCoding()) {
        case velmora::RunOutcome::Done:
            return kExitDone;
        case velmora::RunOutcome::Stopped:
            return kExitStopped;
        default:
            return kExitFailed;
    }
}
