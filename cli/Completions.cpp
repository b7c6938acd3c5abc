#include "Completions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <vector>

#include "CommandLine.h"

namespace velmora::cli {
namespace {

constexpr char kMadeBy[] =
    "# Made by velmora-cli-completions from velmora-cli's options; do not edit.\n";

// One option as the completions need it.
struct OptionInfo {
    std::vector<std::string> shortNames;  // without their "-"
    std::vector<std::string> longNames;   // without their "--"
    std::string description;
    bool takesValue = false;
    bool file = false;                  // its value is a file's name
    std::vector<std::string> choices;   // the names its value is one of, where it has a few
    std::vector<std::string> excludes;  // every name of the options it excludes, dashes and all
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const std::string& name : shortNames) {
            names.push_back("-" + name);
        }
        for (const std::string& name : longNames) {
            names.push_back("--" + name);
        }
        return names;
    }
};

std::vector<OptionInfo> Options(const CLI::App& app) {
    std::vector<OptionInfo> options;
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_positional()) {
            continue;
        }
        OptionInfo info;
        info.shortNames = option->get_snames();
        info.longNames = option->get_lnames();
        info.description = option->get_description();
        info.takesValue = option->get_expected_max() > 0;
        info.file = info.takesValue && option->get_type_name() == "FILE";
        info.choices = ValueChoices(*option);
        for (const CLI::Option* excluded : option->get_excludes()) {
            for (const std::string& name : excluded->get_snames()) {
                info.excludes.push_back("-" + name);
            }
            for (const std::string& name : excluded->get_lnames()) {
                info.excludes.push_back("--" + name);
            }
        }
        std::sort(info.excludes.begin(), info.excludes.end());
        options.push_back(std::move(info));
    }
    return options;
}

std::string Join(const std::vector<std::string>& items, const std::string& separator) {
    std::string joined;
    for (const std::string& item : items) {
        joined += (joined.empty() ? "" : separator) + item;
    }
    return joined;
}

// `text` inside single quotes for a shell, as bash and zsh read them.
std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

}  // namespace

std::string BashCompletion(const CLI::App& app) {
    const std::vector<OptionInfo> options = Options(app);
    std::vector<std::string> all;
    std::vector<std::string> fileOptions;
    std::vector<std::string> valueOptions;
    std::string choiceCases;
    std::string drops;
    for (const OptionInfo& option : options) {
        const std::vector<std::string> names = option.Names();
        all.insert(all.end(), names.begin(), names.end());
        if (!option.choices.empty()) {
            choiceCases += "    " + Join(names, " | ") +
                           ")\n"
                           "        mapfile -t COMPREPLY < <(compgen -W " +
                           ShellQuoted(Join(option.choices, " ")) +
                           " -- \"$cur\")\n"
                           "        return\n"
                           "        ;;\n";
        } else if (option.takesValue) {
            std::vector<std::string>& list = option.file ? fileOptions : valueOptions;
            list.insert(list.end(), names.begin(), names.end());
        }
        // Once given, an option is not offered again, nor are the options it excludes.
        std::vector<std::string> dropped = names;
        dropped.insert(dropped.end(), option.excludes.begin(), option.excludes.end());
        for (const std::string& name : names) {
            drops += "        [" + name + "]=" + ShellQuoted(Join(dropped, " ")) + "\n";
        }
    }
    std::string out = "# bash completion for velmora-cli\n";
    out += kMadeBy;
    out +=
        "_velmora_cli() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
        "    local -A drops=(\n" +
        drops +
        "    )\n"
        "    local offered=' " +
        Join(all, " ") +
        " ' word name i\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "        word=${COMP_WORDS[i]}\n"
        "        if [[ $word == -- ]]; then\n"
        "            offered=' '\n"
        "            break\n"
        "        fi\n"
        "        [[ -n ${drops[$word]+set} ]] || continue\n"
        "        for name in ${drops[$word]}; do\n"
        "            offered=${offered/ $name / }\n"
        "        done\n"
        "    done\n"
        "    COMPREPLY=()\n";
    if (!fileOptions.empty() || !valueOptions.empty() || !choiceCases.empty()) {
        out += "    case $prev in\n" + choiceCases;
        if (!fileOptions.empty()) {
            out += "    " + Join(fileOptions, " | ") +
                   ")\n"
                   "        compopt -o filenames 2>/dev/null\n"
                   "        mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
                   "        return\n"
                   "        ;;\n";
        }
        if (!valueOptions.empty()) {
            out += "    " + Join(valueOptions, " | ") +
                   ")\n"
                   "        return\n"
                   "        ;;\n";
        }
        out += "    esac\n";
    }
    out +=
        "    if [[ $cur == -* && $offered != ' ' ]]; then\n"
        "        mapfile -t COMPREPLY < <(compgen -W \"$offered\" -- \"$cur\")\n"
        "        return\n"
        "    fi\n"
        "    compopt -o filenames 2>/dev/null\n"
        "    mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
        "}\n"
        "complete -F _velmora_cli velmora-cli\n";
    return out;
}

std::string ZshCompletion(const CLI::App& app) {
    std::string out = "#compdef velmora-cli\n";
    out += kMadeBy;
    out += "_arguments -s -S \\\n";
    for (const OptionInfo& option : Options(app)) {
        const std::vector<std::string> names = option.Names();
        // What it excludes, and itself under its other names.
        std::vector<std::string> excluded = option.excludes;
        if (names.size() > 1) {
            excluded.insert(excluded.end(), names.begin(), names.end());
        }
        std::string description;
        for (const char c : option.description) {
            if (c == '[' || c == ']' || c == '\\') {
                description += '\\';
            }
            description += c;
        }
        std::string spec = "[" + description + "]";
        if (option.takesValue) {
            spec = "=" + spec +
                   (option.file              ? ":file:_files"
                    : option.choices.empty() ? ":value: "
                                             : ":value:(" + Join(option.choices, " ") + ")");
        }
        const std::string prefix = excluded.empty() ? "" : "(" + Join(excluded, " ") + ")";
        if (names.size() == 1) {
            out += "    " + ShellQuoted(prefix + names.front() + spec) + " \\\n";
        } else {
            out += "    " + ShellQuoted(prefix) + "{" + Join(names, ",") + "}" + ShellQuoted(spec) +
                   " \\\n";
        }
    }
    out += "    '1:file or folder:_files'\n";
    return out;
}

std::string FishCompletion(const CLI::App& app) {
    const auto quoted = [](const std::string& text) {
        std::string out = "'";
        for (const char c : text) {
            if (c == '\'' || c == '\\') {
                out += '\\';
            }
            out += c;
        }
        return out + "'";
    };
    std::string out = "# fish completion for velmora-cli\n";
    out += kMadeBy;
    for (const OptionInfo& option : Options(app)) {
        std::string line = "complete -c velmora-cli";
        for (const std::string& name : option.shortNames) {
            line += " -s " + name;
        }
        for (const std::string& name : option.longNames) {
            line += " -l " + name;
        }
        if (option.takesValue) {
            line += option.file ? " -r -F" : " -x";
        }
        if (!option.choices.empty()) {
            line += " -a " + quoted(Join(option.choices, " "));
        }
        if (!option.excludes.empty()) {
            std::string seen;
            for (const std::string& name : option.excludes) {
                seen +=
                    name.rfind("--", 0) == 0 ? " -l " + name.substr(2) : " -s " + name.substr(1);
            }
            line += " -n " + quoted("not __fish_seen_argument" + seen);
        }
        out += line + " -d " + quoted(option.description) + "\n";
    }
    return out;
}

}  // namespace velmora::cli
