/*
 * Splits a password text into lines and hands each one to a callback. The vector form collects
 * them through that same loop, so both forms give the same lines.
 */
#include "keys/PasswordText.h"

#include <algorithm>

namespace velmora {

void ForEachPasswordLine(std::string_view text,
                         const std::function<void(std::string_view line)>& each) {
    std::size_t start = 0;
    // When a break is the text's last byte, start reaches the size and no empty last line follows.
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        const std::size_t lineEnd = end == std::string_view::npos ? text.size() : end;
        each(text.substr(start, std::min(lineEnd - start, kMaxPasswordLine)));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
        // A CR directly followed by LF counts as one break: a CR LF b LF gives "a" and "b", while
        // a LF CR b gives "a", "" and "b".
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') {
            ++start;
        }
    }
}

std::vector<std::string> SplitPasswordText(std::string_view text) {
    std::vector<std::string> lines;
    ForEachPasswordLine(text, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

}  // namespace velmora
