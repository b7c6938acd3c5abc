#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The longest line of a password text that is used; the rest of a longer line is ignored.
inline constexpr std::size_t kMaxPasswordLine = 4096;

// Splits a password text into its lines as a text box does: CR LF, LF or CR ends a line, an
// empty last line after a final break is not counted, and each line keeps at most its first
// kMaxPasswordLine bytes.
std::vector<std::string> SplitPasswordText(std::string_view text);

// The same lines, handed to `each` one by one without holding them all.
void ForEachPasswordLine(std::string_view text,
                         const std::function<void(std::string_view line)>& each);

}  // namespace velmora
