/*
 * Splits a password text into lines at CR, LF or CR LF, keeping empty lines between breaks.
 */
#include "PasswordText.h"

#include <algorithm>

namespace velmora {

std::vector<std::string> SplitPasswordText(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        const std::size_t lineEnd = end == std::string_view::npos ? text.size() : end;
        // Over-long lines are cut here; their rest is dropped, not started as a new line.
        const std::size_t length = std::min(lineEnd - start, kMaxPasswordLine);
        lines.emplace_back(text.substr(start, length));
        // A break at the very end starts no empty last line.
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') {
            ++start;
        }
    }
    return lines;
}

}  // namespace velmora
