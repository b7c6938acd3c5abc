#pragma once

#include <optional>
#include <string>
#include <vector>

#include "keys/TypedText.h"
#include "runs/RunRequest.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace velmora::cli {

// velmora-cli's exit statuses, as its help text lists them.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 130;

// What velmora-cli's command line asks for.
struct CommandLine {
    std::string path;
    int method = kMethodPassword;
    bool passwordStdin = false;
    std::string passwordTextPath;
    std::string keyFilePath;
    // How a typed password and a password text become key bytes, when --charset chooses; by
    // default a typed password takes the code page of the user's language and a password text
    // its bytes as they are.
    std::optional<Charset> charset;
    // What to do about a run over PATH that was cut short.
    Resolution resolution = Resolution::Leave;
    // Drop what runs over PATH that were cut short left, leaving every file as it is.
    bool forget = false;
    bool dryRun = false;
    bool verbose = false;
    bool yes = false;
    bool quiet = false;
};

// Defines every option of velmora-cli on `app`, bound to `line`, and the help text's look. This
// is the one list of the options: the help, the man page made from it by help2man and the shell
// completions made by velmora-cli-completions all follow from it.
void DefineCommandLine(CLI::App& app, CommandLine& line);

// Reads velmora-cli's command line into `line`. Where the command line ends the program (help,
// the version, or bad usage, each already printed), returns the exit status.
std::optional<int> ParseCommandLine(int argc, char** argv, CommandLine& line);

// The values `option` takes, where they are a few names to choose from (for the completions);
// empty for any other option.
std::vector<std::string> ValueChoices(const CLI::Option& option);

// Hints for the arguments in `args` (the command line without the program's name) that begin
// with "-" but name no option of `app`, as a file whose name begins with "-" would: one line
// each, saying to put "--" before it.
std::string DashHints(const CLI::App& app, const std::vector<std::string>& args);

}  // namespace velmora::cli
