/*
 * Turns a file box's text into the file name it means, using the command-line-like token rule
 * given in the header. It also checks or builds box text that reads back as one whole name.
 * Characters are counted by UTF-8 sequence, so the length cap is in characters, not bytes.
 */
#include "FileNameRule.h"

namespace velmora::steps {
namespace {

// A blank or a control character: what separates tokens. Bytes from 128 up are text.
bool IsBreak(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

bool IsContinuation(unsigned char c) {
    // A UTF-8 continuation byte has the bit pattern 10xxxxxx.
    return (c & 0xC0) == 0x80;
}

}  // namespace

std::size_t CountCharacters(std::string_view text) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        // Lead bytes F0 to F7 start four bytes, E0 to EF three, and C0 to DF two; F8 and up count
        // alone. The bytes E2 82 AC count as one character.
        if (lead >= 0xF0 && lead < 0xF8) {
            length = 4;
        } else if (lead >= 0xE0) {
            length = lead < 0xF0 ? 3 : 1;
        } else if (lead >= 0xC0) {
            length = 2;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k >= text.size() || !IsContinuation(static_cast<unsigned char>(text[i + k]))) {
                length = 1;  // a broken sequence: its lead byte counts alone
                break;
            }
        }
        i += length;
        ++count;
    }
    return count;
}

std::string DeriveFileName(std::string_view text, const FileExistsFn& fileExists) {
    // Everything from the first NUL on is dropped, for both the exact-path test and the token.
    text = text.substr(0, text.find('\0'));
    // A file at exactly the text wins, even when the text holds blanks or quotes.
    if (!text.empty() && fileExists(std::string(text))) {
        return std::string(text);
    }
    std::size_t i = 0;
    for (;;) {
        while (i < text.size() && IsBreak(text[i])) {
            ++i;
        }
        // A pair of quotes among the leading blanks is an empty quoted stretch and is skipped, so
        // `"" a.txt` gives a.txt.
        if (i + 1 < text.size() && text[i] == '"' && text[i + 1] == '"') {
            i += 2;
        } else {
            break;
        }
    }
    std::string token;
    while (i < text.size() && !IsBreak(text[i])) {
        if (text[i] == '"') {
            // The closing quote is consumed, and an unclosed quote takes the rest. So `"my
            // file".txt x` gives my file.txt.
            const std::size_t close = text.find('"', i + 1);
            const std::size_t end = close == std::string_view::npos ? text.size() : close;
            token.append(text.substr(i + 1, end - i - 1));
            i = close == std::string_view::npos ? end : end + 1;
        } else {
            token += text[i++];
        }
    }
    if (CountCharacters(token) > kMaxBoxFileName) {
        return {};
    }
    return token;
}

bool IsWholeText(std::string_view text, std::string_view name) {
    text = text.substr(0, text.find('\0'));
    // An empty name never matches, not even an empty text.
    if (name.empty()) {
        return false;
    }
    if (text == name) {
        return true;
    }
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBreak(text[begin])) {
        ++begin;
    }
    while (end > begin && IsBreak(text[end - 1])) {
        --end;
    }
    const std::string_view trimmed = text.substr(begin, end - begin);
    if (trimmed == name) {
        return true;
    }
    // Example: the text `  "a b" ` trims to `"a b"`, whose 5 bytes are 3 + 2, so it holds the name
    // a b.
    return trimmed.size() == name.size() + 2 && trimmed.front() == '"' && trimmed.back() == '"' &&
           trimmed.substr(1, name.size()) == name;
}

std::string BoxTextForFileName(std::string_view name) {
    if (name.find(' ') == std::string_view::npos) {
        return std::string(name);
    }
    std::string quoted;
    quoted.reserve(name.size() + 2);
    quoted += '"';
    quoted.append(name);
    quoted += '"';
    const auto noFile = [](const std::string&) { return false; };
    // Quotes are kept only when the rule reads the quoted text back as the same name. A name
    // holding a double quote, or one past the cap, fails this and comes back bare.
    return DeriveFileName(quoted, noFile) == name ? quoted : std::string(name);
}

}  // namespace velmora::steps
