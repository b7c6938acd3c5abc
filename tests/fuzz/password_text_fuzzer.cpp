// The splitting of a password text into lines, against a byte-at-a-time reading of the rule:
// CR LF, LF or CR ends a line, an empty last line after a final break is not counted, and a line
// keeps at most kMaxPasswordLine bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "keys/PasswordText.h"

namespace {

std::vector<std::string> ReferenceLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    bool open = false;  // a line has begun and not yet ended
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line.substr(0, velmora::kMaxPasswordLine));
            line.clear();
            open = false;
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            line += c;
            open = true;
        }
    }
    if (open) {
        lines.push_back(line.substr(0, velmora::kMaxPasswordLine));
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = velmora::SplitPasswordText(text);
    if (lines != ReferenceLines(text)) {
        std::fprintf(stderr, "password text split differs from the reference: %zu lines\n",
                     lines.size());
        std::abort();
    }
    return 0;
}
