/*
 * Defines velmora-cli's options on a CLI11 app, each option writing into a CommandLine as it is
 * parsed, and sets the help text's look through HelpFormatter. ParseCommandLine builds that app
 * for one parse and, on failure, prints CLI11's error followed by DashHints for arguments that
 * look like file names beginning with "-". ValueChoices tells the completions which option takes a
 * few fixed names. Options that cannot go together are tied by excludes calls, which the parser
 * and the completions both read.
 */
#include "CommandLine.h"

#include <CLI/CLI.hpp>

#include <sstream>

#include "TerminalFrontend.h"

namespace velmora::cli {
namespace {

// The help text as help2man and terminal users expect it: "-q, --quiet", after an option only
// what its value is ("FILE") (what excludes what is said in the descriptions), and descriptions
// wrapped to fit 80 columns.
class HelpFormatter : public CLI::Formatter {
public:
    // Pads the name and value part out to the description column, then wraps the description word
    // by word so that no line passes 79 columns; a name part too long for the column gets a line
    // of its own.
    std::string make_option(const CLI::Option* option, bool positional) const override {
        constexpr std::size_t kWidth = 79;
        const std::size_t column = get_column_width();
        std::string out = "  " + make_option_name(option, positional) + make_option_opts(option);
        // The +1 keeps at least one space between the name part and the description: with a column
        // of 26, "  -q, --quiet" (13 characters) is padded with 13 spaces.
        if (out.size() + 1 > column) {
            out += '\n';
            out.append(column, ' ');
        } else {
            out.append(column - out.size(), ' ');
        }
        // The start of the current output line: 0 after padding, or just past the newline when the
        // name part was broken off, so line lengths are measured from there.
        std::size_t lineStart = out.size() - column;
        std::istringstream words(make_option_desc(option));
        std::string word;
        bool first = true;
        while (words >> word) {
            // The first word is never moved down, so a single word wider than the room left still
            // goes on the first line.
            if (!first && out.size() - lineStart + 1 + word.size() > kWidth) {
                out += '\n';
                lineStart = out.size();
                out.append(column, ' ');
            } else if (!first) {
                out += ' ';
            }
            out += word;
            first = false;
        }
        return out + "\n";
    }
    std::string make_option_name(const CLI::Option* option, bool positional) const override {
        std::string names;
        // Puts a space after each comma, so "-q,--quiet" becomes "-q, --quiet".
        for (const char c : CLI::Formatter::make_option_name(option, positional)) {
            names += c;
            if (c == ',') {
                names += ' ';
            }
        }
        return names;
    }
    std::string make_option_opts(const CLI::Option* option) const override {
        // Flags (which expect no value) and arguments show no value name; other options show their
        // type name, such as " FILE".
        if (option->get_positional() || option->get_expected_max() == 0) {
            return {};
        }
        return " " + option->get_type_name();
    }
};

}  // namespace

void DefineCommandLine(CLI::App& app, CommandLine& line) {
    app.name("velmora-cli");
    app.description(
        "Codes FILE, or every file directly inside FOLDER, in place by exclusive-or with a key\n"
        "stream. Coding again with the same password, password text or key file restores the\n"
        "content. Without a method option the password is asked for twice on the terminal.");
    app.formatter(std::make_shared<HelpFormatter>());
    app.get_formatter()->column_width(26);
    app.get_formatter()->label("Positionals", "Arguments");
    app.footer(
        "Exit status: 0 done, 1 an error or a refusal, 2 bad usage, 130 stopped (Ctrl+C).\n"
        "A name that begins with \"-\" goes after \"--\": velmora-cli [OPTIONS] -- -notes.txt");
    app.set_help_flag("-h,--help", "Show this help and exit");
    app.set_version_flag("--version",
                         "velmora-cli " VELMORA_VERSION
                         "\nCopyright (C) 2026 Velmora developers"
                         "\nThis is free software under the MIT License: you are free to change "
                         "and redistribute it.\nThere is NO WARRANTY, to the extent permitted by "
                         "law.",
                         "Show the version and exit");

    // The methods: at most one of them; without any, the password is asked for.
    auto* stdinOption = app.add_flag_callback(
        "--password-stdin",
        [&line] {
            // Reading from standard input is a kind of password method, so the method is set along
            // with the flag.
            line.method = kMethodPassword;
            line.passwordStdin = true;
        },
        "Read the password from the first line of standard input, which must not be a "
        "terminal; implies --yes");
    auto* textOption = app.add_option_function<std::string>(
                              "--password-text",
                              [&line](const std::string& path) {
                                  line.method = kMethodPasswordText;
                                  line.passwordTextPath = path;
                              },
                              "Use every line of FILE as a password of its own")
                           ->type_name("FILE");
    auto* keyOption = app.add_option_function<std::string>(
                             "--key-file",
                             [&line](const std::string& path) {
                                 line.method = kMethodKeyFile;
                                 line.keyFilePath = path;
                             },
                             "Use FILE, a file of any kind, as the key")
                          ->type_name("FILE");
    // Together with the next line, this makes the three method options exclusive in pairs, so at
    // most one method is ever given.
    stdinOption->excludes(textOption, keyOption);
    textOption->excludes(keyOption);
    auto* charsetOption =
        app.add_option_function<std::string>(
               "--charset", [&line](const std::string& name) { line.charset = CharsetNamed(name); },
               "Turn a typed password into bytes in NAME: a Windows code page (cp1252, "
               "cp1251, ...), utf-8, or bytes (as read); by default the code page of the "
               "language of LC_ALL, LC_CTYPE or LANG. A password text is converted only with it")
            ->type_name("NAME")
            ->check(CLI::Validator(
                [](const std::string& name) {
                    // The list of names is built only for the error message; an empty string
                    // returned from a CLI11 validator means the value is accepted.
                    std::string names;
                    for (const std::string& known : CharsetNames()) {
                        names += (names.empty() ? "" : ", ") + known;
                    }
                    return CharsetNamed(name)
                               ? std::string()
                               : "\"" + name + "\" is not a charset; use one of " + names;
                },
                "", "charset"));
    // A key file is used as raw bytes, so a charset means nothing alongside it.
    keyOption->excludes(charsetOption);

    // A run over PATH that was cut short (a stop, an error, a crash) is finished or undone.
    auto* resumeOption = app.add_flag_callback(
        "--resume", [&line] { line.resolution = Resolution::Finish; },
        "Finish a run over PATH that was cut short: code the files (or the part of the file) "
        "it left; needs the same key");
    auto* undoOption = app.add_flag_callback(
        "--undo", [&line] { line.resolution = Resolution::Undo; },
        "Undo a run over PATH that was cut short: code back what it coded; needs the same key");
    resumeOption->excludes(undoOption);
    auto* forgetOption = app.add_flag(
        "--forget", line.forget,
        "Forget a run over PATH that was cut short: drop its record and journals, leaving every "
        "file exactly as it is now (coded, not coded, or coded in part); asks first, unless "
        "--yes; needs no key");
    // Forgetting leaves files as they are, so it cannot be combined with finishing or undoing the
    // same run.
    forgetOption->excludes(resumeOption, undoOption);

    auto* dryRunOption = app.add_flag("-n,--dry-run", line.dryRun,
                                      "List what a run would code and what it would skip, and "
                                      "why; touch nothing and ask for no password");
    dryRunOption->excludes(forgetOption);
    app.add_flag("-v,--verbose", line.verbose, "List each file once it is coded");
    app.add_flag("-y,--yes", line.yes,
                 "Code a folder's files without asking for confirmation on the terminal");
    app.add_flag("-q,--quiet", line.quiet, "Show no progress line");

    // An empty type name keeps the help from printing a value kind after PATH.
    app.add_option("PATH", line.path, "The file, or the folder whose files are coded")
        ->required()
        ->type_name("");
}

std::optional<int> ParseCommandLine(int argc, char** argv, CommandLine& line) {
    CLI::App app;
    DefineCommandLine(app, line);
    // With argc 0 there is no program name to skip, so the range starts at argv itself and is
    // empty.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    app.failure_message([&args](const CLI::App* parsed, const CLI::Error& error) {
        // The error text is passed through TerminalText before it is printed, and any dash hints
        // follow it.
        return "velmora-cli: " + TerminalText(error.what()) + "\n" + DashHints(*parsed, args) +
               "Run velmora-cli --help for the options.\n";
    });
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // app.exit prints the help, the version or the error; only help and version give 0, so any
        // other parse error becomes the usage status.
        return app.exit(error) == 0 ? kExitDone : kExitUsage;
    }
    // Nothing means the command line was read and the program goes on.
    return std::nullopt;
}

std::vector<std::string> ValueChoices(const CLI::Option& option) {
    // Only --charset has a fixed set of values; every other option gets an empty list.
    return option.check_lname("charset") ? CharsetNames() : std::vector<std::string>{};
}

std::string DashHints(const CLI::App& app, const std::vector<std::string>& args) {
    std::string hints;
    for (const std::string& arg : args) {
        // Everything after "--" is a path, so no hint is given for it.
        if (arg == "--") {
            break;
        }
        // A lone "-" and any argument without a leading dash is not an option attempt.
        if (arg.size() < 2 || arg[0] != '-') {
            continue;
        }
        // Drops an "=value" part, so "--charset=utf-8" is looked up as "--charset".
        const std::string name = arg.substr(0, arg.find('='));
        // "-qv" is two short flags.
        bool shortFlags = name[1] != '-';
        // Each letter after a single dash must be a known short option. "-qv" passes; "-notes.txt"
        // fails at "-o", because only "-n" exists, so it gets a hint.
        for (std::size_t i = 1; shortFlags && i < name.size(); ++i) {
            shortFlags = app.get_option_no_throw(std::string{'-', name[i]}) != nullptr;
        }
        // A full name such as "--quiet" that CLI11 knows is not reported either.
        if (shortFlags || app.get_option_no_throw(name) != nullptr) {
            continue;
        }
        const std::string shown = EscapeForTerminal(arg);
        hints += "velmora-cli: " + shown +
                 " is not an option; to name a file or folder that begins with \"-\",\n"
                 "put \"--\" before it: velmora-cli [OPTIONS] -- " +
                 shown + "\n";
    }
    return hints;
}

}  // namespace velmora::cli
