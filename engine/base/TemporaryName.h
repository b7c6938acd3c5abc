#pragma once

#include <string>

namespace velmora {

// A new name for a temporary file: ".velmora-" and 12 random hexadecimal digits, then ".tmp".
std::string NewTemporaryName();

// The one name a copy that stands in for the file `name` gets beside it, from the moment it is
// put in place until it has the file's name, or (where the system has no unnamed files) from the
// start: ".velmora-", 12 hexadecimal digits taken from `name`, then ".tmp". A record that names a
// run's files thus names every copy that run may leave behind, and any later run over a file
// can remove what a run cut short left of it.
std::string TemporaryNameFor(const std::string& name);

// True exactly for the names NewTemporaryName() and TemporaryNameFor() give; such files are never
// coded.
bool IsTemporaryName(const std::string& name);

}  // namespace velmora
