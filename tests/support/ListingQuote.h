#pragma once

#include <string>

namespace velmora::test {

// A control's text as the control lister writes it, so that one control stays on one line:
// between quotes, with line breaks, quotes and backslashes escaped. The lister writes it and the
// layout test compares the shared layout against what the lister wrote.
inline std::string ListingQuote(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '"':
            case '\\':
                out += '\\';
                out += c;
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

}  // namespace velmora::test
