#pragma once

#include <string>

namespace velmora {

// A new name for a temporary file: ".velmora-" and 12 random hexadecimal digits, then ".tmp".
std::string NewTemporaryName();

// True exactly for the names NewTemporaryName() gives; such files are never coded.
bool IsTemporaryName(const std::string& name);

}  // namespace velmora
