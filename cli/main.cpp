// velmora-cli: codes a file, or every file directly inside a folder, in place, with a password,
// a password text or a key file. Coding the result again with the same input restores it.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CommandLine.h"
#include "StopSignal.h"
#include "Terminal.h"
#include "TerminalFrontend.h"
#include "Wording.h"
#include "keys/PasswordText.h"
#include "keys/TypedText.h"
#include "platform/FileSystem.h"
#include "runs/Engine.h"

namespace {

using namespace velmora;
using namespace velmora::cli;

// The most a password text may hold: far more than any list of passwords, and a bound for a
// device or a pipe that never ends.
constexpr std::size_t kMaxPasswordText = 16 << 20;

// Reads the password text at `path` into `text`; the exit status when it cannot be read (the
// error was shown), nothing when it was read. A FIFO that no one writes to waits in its opening
// until a stop signal.
std::optional<int> ReadTextFile(TerminalFrontend& out, const std::string& path, std::string& text) {
    const auto stopped = [&] {
        out.Error(texts::kStoppedBeforeRun);
        return kExitStopped;
    };
    if (platform::DirectoryExists(path)) {
        out.Error("Cannot open file \"" + path + "\". It is a folder");
        return kExitFailed;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        if (errno == EINTR && StopSignalled()) {
            return stopped();
        }
        out.Error("Cannot open file \"" + path + "\". " + std::strerror(errno));
        return kExitFailed;
    }
    // Room for the whole text at once, where its size is known, so that it is never held twice
    // while it grows.
    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(path, sizeError);
    if (!sizeError && size <= kMaxPasswordText) {
        text.reserve(static_cast<std::size_t>(size));
    }
    std::vector<char> buffer(64 * 1024);
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
        if (text.size() + got > kMaxPasswordText) {
            std::fclose(file);
            out.Error("Cannot read file \"" + path + "\". A password text holds at most 16 MiB");
            return kExitFailed;
        }
        text.append(buffer.data(), got);
    }
    const int error = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (StopSignalled()) {
        return stopped();
    }
    if (error != 0) {
        out.Error("Cannot read file \"" + path + "\". " + std::strerror(error));
        return kExitFailed;
    }
    return std::nullopt;
}

// The key bytes of `typed`, a password typed at the prompt or read from standard input
// (`fromStdin`), by `charset`; nothing when it cannot be used (the reason was shown).
std::optional<std::string> TypedKeyBytes(TerminalFrontend& out, const std::string& typed,
                                         bool fromStdin, const Charset& charset) {
    if (charset.kind == Charset::Kind::Bytes) {
        return typed;
    }
    try {
        if (const std::optional<std::string> text =
                fromStdin ? StdinTextInUtf8(typed) : std::optional(typed)) {
            return KeyBytes(*text, charset);
        }
    } catch (const TypedTextRefusal& refusal) {
        if (!refusal.NotUtf8()) {
            out.Error(UnheldCharacterText(refusal.Character(), refusal.CodePage(), false));
            return std::nullopt;
        }
    } catch (const Refusal& refusal) {
        out.Error(refusal.what());
        return std::nullopt;
    }
    out.Error(PasswordNotTextText(fromStdin ? StdinEncoding() : "UTF-8"));
    return std::nullopt;
}

// With --charset, the password text is UTF-8 text, turned into key bytes as a typed password is;
// false when it cannot be used (the reason was shown).
bool ConvertPasswordText(TerminalFrontend& out, const CommandLine& line, std::string& text) {
    // Editors that write a byte order mark put it before the first line, not in it.
    constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
    std::string_view utf8 = text;
    if (utf8.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        utf8.remove_prefix(kByteOrderMark.size());
    }
    try {
        text = KeyBytes(utf8, *line.charset);
        return true;
    } catch (const TypedTextRefusal& refusal) {
        out.Error(refusal.NotUtf8()
                      ? PasswordTextNotUtf8Text(line.passwordTextPath)
                      : UnheldCharacterText(refusal.Character(), refusal.CodePage(), true));
    } catch (const Refusal& refusal) {
        out.Error(refusal.what());
    }
    return false;
}

// Asks for the password twice on the terminal, or reads it from standard input, and makes its
// key bytes; the exit status when there is none to use (the error was shown). `differ` tells
// whether the two answers differed.
std::optional<int> ReadPassword(TerminalFrontend& out, const CommandLine& line, bool& differ) {
    std::string password;
    std::string repeat;
    if (line.passwordStdin) {
        const std::optional<std::string> given = ReadPasswordLine();
        if (StopSignalled()) {
            out.Error(texts::kStoppedBeforeRun);
            return kExitStopped;
        }
        if (!given) {
            out.Error(texts::kNoPasswordOnStdin);
            return kExitFailed;
        }
        password = repeat = *given;
    } else {
        for (std::string* answer : {&password, &repeat}) {
            const Answer asked =
                Ask(answer == &password ? "Password: " : "Repeat password: ", true);
            if (StopSignalled()) {
                out.Error(texts::kStoppedBeforeRun);
                return kExitStopped;
            }
            if (asked.status != Answer::Status::Given) {
                out.Error(asked.status == Answer::Status::NoTerminal ? texts::kNoTerminal
                                                                     : texts::kNoPasswordGiven);
                return kExitFailed;
            }
            *answer = asked.text;
            if (password.empty()) {
                break;
            }
        }
    }
    if (password.empty()) {
        out.Error(texts::kEmptyPassword);
        return kExitFailed;
    }
    // Passwords that differ are said so at the last moment, as a run that does not begin.
    differ = password != repeat;
    if (!differ) {
        const std::optional<std::string> bytes =
            TypedKeyBytes(out, password, line.passwordStdin, line.charset.value_or(UserCharset()));
        if (!bytes) {
            return kExitFailed;
        }
        out.SetPassword(*bytes);
    }
    return std::nullopt;
}

// The sizes of the files a run would code.
// --dry-run: every entry of the target, to be coded or skipped and why, and the sum.
void PrintPlan(const RunPlan& plan) {
    if (!plan.interrupted.empty()) {
        std::printf("%s\n", TerminalText(plan.interrupted).c_str());
    }
    for (const PlannedFile& file : plan.files) {
        const std::string path = EscapeForTerminal(file.path);
        if (file.action == PlannedFile::Action::Code && !file.refusal.empty()) {
            std::printf("refuse %s: %s\n", path.c_str(), EscapeForTerminal(file.refusal).c_str());
        } else if (file.action == PlannedFile::Action::Code && !file.inPlaceReason.empty()) {
            std::printf("code  %s (%s) in place, since %s\n", path.c_str(),
                        SizeText(file.size).c_str(), EscapeForTerminal(file.inPlaceReason).c_str());
        } else if (file.action == PlannedFile::Action::Code) {
            std::printf("code  %s (%s)\n", path.c_str(), SizeText(file.size).c_str());
        } else {
            std::printf("skip  %s: %s\n", path.c_str(), EscapeForTerminal(file.reason).c_str());
        }
    }
    std::printf("Would code %s (%s); nothing was touched\n", FilesText(plan.CodedCount()).c_str(),
                SizeText(plan.codedBytes).c_str());
}

// A folder run asks once before it codes the folder's files; the exit status when it is not to
// go on (the reason was shown).
std::optional<int> Confirm(TerminalFrontend& out, const RunPlan& plan) {
    const Answer answer =
        Ask("Code the " + FilesText(plan.CodedCount()) + " (" + SizeText(plan.codedBytes) +
                ") directly inside " + Quoted(plan.target) + "? [y/N] ",
            false);
    if (StopSignalled()) {
        out.Error(texts::kStoppedBeforeRun);
        return kExitStopped;
    }
    if (answer.status == Answer::Status::NoTerminal) {
        out.Error(texts::kNoConfirmationTerminal);
        return kExitFailed;
    }
    if (answer.text != "y" && answer.text != "Y" && answer.text != "yes" && answer.text != "Yes") {
        out.Error(texts::kDeclined);
        return kExitFailed;
    }
    return std::nullopt;
}

// --forget: drops what runs over the target that were cut short left, once the user agrees.
int Forget(TerminalFrontend& out, Engine& engine, const CommandLine& line) {
    try {
        const Engine::LeftBehind left = engine.LeftByRunsCutShort();
        if (left.items.empty()) {
            out.Error(NothingToForgetText(line.path));
            return kExitFailed;
        }
        if (!line.yes) {
            const Answer answer =
                Ask(ForgetQuestionText(line.path, left.items, left.afterwards), false);
            if (StopSignalled()) {
                out.Error(texts::kStoppedBeforeRun);
                return kExitStopped;
            }
            if (answer.status == Answer::Status::NoTerminal) {
                out.Error(texts::kNoForgetTerminal);
                return kExitFailed;
            }
            if (answer.text != "y" && answer.text != "Y" && answer.text != "yes" &&
                answer.text != "Yes") {
                out.Error(texts::kForgetDeclined);
                return kExitFailed;
            }
        }
        const std::size_t forgotten = engine.ForgetRunsCutShort();
        std::printf("%s\n", TerminalText(ForgottenText(line.path, forgotten)).c_str());
        return kExitDone;
    } catch (const std::exception& error) {
        out.Error(error.what());
        return kExitFailed;
    }
}

int Run(const CommandLine& line) {
    TerminalFrontend::Inputs inputs;
    if (platform::DirectoryExists(line.path)) {
        inputs.folderName = line.path;
    } else {
        inputs.fileName = line.path;
    }
    inputs.method = line.method;
    inputs.keyFileName = line.keyFilePath;
    inputs.passwordTextFileName = line.passwordTextPath;
    inputs.resolution = line.resolution;
    TerminalFrontend out(std::move(inputs), {!line.quiet && ProgressTerminal(), line.verbose});
    if (line.passwordStdin && !line.dryRun && StdinIsTerminal()) {
        out.Error(texts::kStdinIsTerminal);
        return kExitFailed;
    }

    // What the target holds is looked at before any password is asked for.
    Engine planner(out.Request(), out);
    if (line.forget) {
        return Forget(out, planner, line);
    }
    RunPlan plan;
    try {
        // Listed file by file only for a dry run, which prints the list.
        plan = planner.Plan(line.dryRun);
    } catch (const std::exception& error) {
        out.Error(error.what());
        return kExitFailed;
    }
    if (plan.refused) {
        out.Notify({plan.notice, 0, plan.refusal});
        return kExitFailed;
    }
    // A run over the target that was cut short is finished or undone only when asked to, and
    // this is said before any password is asked for.
    const bool resolving = line.resolution != Resolution::Leave;
    if (resolving && plan.interrupted.empty()) {
        // What runs that got to their end left (a copy, a journal, a record) still goes.
        try {
            planner.TidyFinishedRuns();
        } catch (const std::exception&) {
            // Left for the next run, which meets the same error and says so.
        }
        out.Error(NothingToResolveText(plan.target, line.resolution == Resolution::Undo));
        return kExitFailed;
    }
    if (!resolving && !plan.interrupted.empty() && !line.dryRun) {
        out.Notify({Notice::InterruptedRun, 0, plan.interrupted});
        return kExitFailed;
    }
    if (line.dryRun) {
        PrintPlan(plan);
        return kExitDone;
    }

    // Scripts pass --yes, or feed the password on standard input, which implies it.
    if (plan.folder && !resolving && !line.yes && !line.passwordStdin && StdinIsTerminal() &&
        plan.CodedCount() > 0) {
        if (const std::optional<int> exit = Confirm(out, plan)) {
            return *exit;
        }
    }
    if (line.method == kMethodPasswordText) {
        std::string text;
        if (const std::optional<int> exit = ReadTextFile(out, line.passwordTextPath, text)) {
            return *exit;
        }
        if (line.charset && !ConvertPasswordText(out, line, text)) {
            return kExitFailed;
        }
        out.SetPasswordText(std::move(text));
    }
    bool passwordsDiffer = false;
    if (line.method == kMethodPassword) {
        if (const std::optional<int> exit = ReadPassword(out, line, passwordsDiffer)) {
            return *exit;
        }
    }
    if (StopSignalled()) {
        out.Error(texts::kStoppedBeforeRun);
        return kExitStopped;
    }
    if (passwordsDiffer) {
        out.Error(texts::kPasswordsDiffer);
        return kExitFailed;
    }

    Engine engine(out.Request(), out);
    out.Attach(engine, plan);
    const RunOutcome outcome = engine.Run();
    out.Finish(outcome);
    switch (outcome) {
        case RunOutcome::Done:
            return kExitDone;
        case RunOutcome::Stopped:
            return kExitStopped;
        default:
            return kExitFailed;
    }
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    if (const std::optional<int> exit = ParseCommandLine(argc, argv, line)) {
        return *exit;
    }
    CatchStopSignals();
    return Run(line);
}
