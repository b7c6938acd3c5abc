#pragma once

#include <string>

namespace CLI {
class App;
}

// Shell completion scripts for velmora-cli, made from the options its command line defines:
// option names after "-", with a file name after an option whose value is a FILE, the names an
// option takes after it where they are a few (--charset), and files and folders for the path.
// Options that exclude each other are not offered together.
namespace velmora::cli {

std::string BashCompletion(const CLI::App& app);
std::string ZshCompletion(const CLI::App& app);
std::string FishCompletion(const CLI::App& app);

}  // namespace velmora::cli
