// velmora-cli-completions: writes velmora-cli's shell completions, made from the options its
// command line defines, into a folder: velmora-cli (bash), _velmora-cli (zsh) and
// velmora-cli.fish. Run by the build; not installed.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <string>

#include "CommandLine.h"
#include "Completions.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmora-cli-completions FOLDER\n");
        return 2;
    }
    velmora::cli::CommandLine line;
    CLI::App app;
    velmora::cli::DefineCommandLine(app, line);
    const std::string folder = argv[1];
    const std::pair<const char*, std::string> files[] = {
        {"velmora-cli", velmora::cli::BashCompletion(app)},
        {"_velmora-cli", velmora::cli::ZshCompletion(app)},
        {"velmora-cli.fish", velmora::cli::FishCompletion(app)},
    };
    for (const auto& [name, text] : files) {
        std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            std::fprintf(stderr, "velmora-cli-completions: cannot write %s/%s\n", folder.c_str(),
                         name);
            return 1;
        }
    }
    return 0;
}
