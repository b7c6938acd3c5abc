#pragma once

#include <optional>
#include <string>

namespace velmora::cli {

// Asks for a password on the terminal without echoing it; nothing when there is no terminal.
std::optional<std::string> AskPassword(const std::string& prompt);

// One line of standard input without its line break; nothing when the input is empty.
std::optional<std::string> ReadPasswordLine();

}  // namespace velmora::cli
