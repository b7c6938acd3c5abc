#pragma once

#include <cstdint>
#include <string>
#include <vector>

// velmora-cli's own words: its messages, and how it writes sizes, speeds and times. The engine's
// texts are the window's; on a terminal they are worded here instead.
namespace velmora::cli {

namespace texts {

inline constexpr char kNoSuchTarget[] = ": no such file or folder";
inline constexpr char kTargetNotRegular[] = " is neither a regular file nor a folder";
inline constexpr char kPasswordsDiffer[] = "the passwords differ; nothing was coded";
inline constexpr char kNoPasswordGiven[] = "no password was given";
inline constexpr char kNoPasswordOnStdin[] = "no password on standard input";
inline constexpr char kEmptyPassword[] = "the password is empty";
inline constexpr char kNoTerminal[] = "no terminal to ask for the password; use --password-stdin";
inline constexpr char kStdinIsTerminal[] =
    "--password-stdin does not read from a terminal, where the password would show as it is "
    "typed; leave it out to be asked for the password without echo";
inline constexpr char kNoConfirmationTerminal[] =
    "no terminal to ask whether to code the folder's files; pass --yes";
inline constexpr char kDeclined[] = "nothing was coded";
inline constexpr char kNoForgetTerminal[] =
    "no terminal to ask whether to forget the run; pass --yes";
inline constexpr char kForgetDeclined[] = "nothing was forgotten";
inline constexpr char kStoppedInRun[] =
    "stopped; the file being coded keeps its content and no further file is coded";
inline constexpr char kStoppedBeforeRun[] = "stopped; nothing was coded";
inline constexpr char kInterruptedHint[] =
    "nothing was touched; run again with --resume to code what is left, or with --undo to code "
    "back what was coded (both need the same key)";
inline constexpr char kKeyDiffers[] =
    "this is not the key that the run cut short used; nothing was touched";
inline constexpr char kKeyChangesNothing[] =
    "this key would change nothing: every byte would stay as it is; nothing was coded";

}  // namespace texts

// `path` quoted for a message, escaped as EscapeForTerminal() does.
std::string Quoted(const std::string& path);

// The key file's refusals, for `keyPath`.
std::string KeyFileMissingText(const std::string& keyPath);
std::string KeyFileNotRegularText(const std::string& keyPath);
std::string KeyFileEmptyText(const std::string& keyPath);
std::string KeyFileIsTargetText(const std::string& keyPath);
// The password text's refusal, for `textPath`.
std::string PasswordTextIsTargetText(const std::string& textPath);
// A character of the typed password (or of the password text) that code page `codePage` cannot
// hold.
std::string UnheldCharacterText(char32_t character, unsigned codePage, bool inPasswordText);
// A typed password that is not text in `encoding` ("UTF-8").
std::string PasswordNotTextText(const std::string& encoding);
// A password text read as UTF-8 that is not.
std::string PasswordTextNotUtf8Text(const std::string& textPath);
// --resume or --undo over a target that no run cut short.
std::string NothingToResolveText(const std::string& target, bool undo);
// "no run over "PATH" was cut short: there is nothing to forget".
std::string NothingToForgetText(const std::string& target);
// The question --forget asks, naming what would be dropped (`left`, one a line) and what the
// files are left as (`afterwards`).
std::string ForgetQuestionText(const std::string& target, const std::vector<std::string>& left,
                               const std::string& afterwards);
// "Forgot ...": what --forget did.
std::string ForgottenText(const std::string& target, std::size_t records);

// "512 B", "12.4 KiB", "1.0 MiB", ... (binary units, one decimal).
std::string SizeText(std::uint64_t bytes);
// "0.8 s", "59.9 s", "1 min 5 s", "2 h 3 min".
std::string DurationText(std::uint64_t milliseconds);
// The time left on a progress line: "0:07", "12:34", "1:02:03".
std::string ClockText(std::uint64_t seconds);

// "1 file", "3 files".
std::string FilesText(std::uint64_t count);

// The summary of a run: "Coded 3 files (12.4 MiB) in 0.8 s"; when `planned` is more than
// `files`, the run ended early: "Coded 2 of 5 files (...) in ...".
std::string SummaryText(std::uint64_t files, std::uint64_t planned, std::uint64_t bytes,
                        std::uint64_t elapsedMs);

// The columns UTF-8 `text` takes on a terminal: two for an East Asian wide or fullwidth
// character (and most emoji), none for a combining mark, one for any other.
std::size_t TerminalColumns(const std::string& text);

// A progress line that fits `columns` terminal columns: the current file's name (its start cut
// off when it is too long, dropped when there is no room), a bar, the percentage, the speed and
// the time left (blank and "--:--" while they are not known). `name` must be escaped already.
std::string ProgressLine(const std::string& name, int percent, const std::string& speed,
                         const std::string& timeLeft, int columns);

}  // namespace velmora::cli
