// The file-box name rule on any text: the name it gives is one a file box can hold, plain tokens
// are read as the first word, whatever name the box is given for a chosen file comes back out
// unchanged and counts as the box's whole text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FileNameRule.h"

namespace {

using velmora::steps::BoxTextForFileName;
using velmora::steps::CountCharacters;
using velmora::steps::DeriveFileName;
using velmora::steps::IsWholeText;
using velmora::steps::kMaxBoxFileName;

constexpr auto npos = std::string_view::npos;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "file name rule broken: %s\n", what);
        std::abort();
    }
}

bool IsBreak(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

// The name of a text without double quotes: its first run of non-blank, non-control bytes.
std::string FirstWord(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && IsBreak(text[start])) {
        ++start;
    }
    std::size_t end = start;
    while (end < text.size() && !IsBreak(text[end])) {
        ++end;
    }
    return std::string(text.substr(start, end - start));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input is the box's text and, after a 0xff byte, the one path at which a file exists.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\xff');
    const std::string_view text = input.substr(0, cut);
    const bool anyFile = cut != npos;
    const std::string existing = anyFile ? std::string(input.substr(cut + 1)) : std::string();
    const auto exists = [&](const std::string& path) { return anyFile && path == existing; };
    const auto noFile = [](const std::string&) { return false; };

    const std::string name = DeriveFileName(text, exists);
    const std::string_view used = text.substr(0, text.find('\0'));
    Check(name.find('\0') == npos, "the name holds a NUL");
    if (!used.empty() && exists(std::string(used))) {
        Check(name == used, "an existing file's exact text is not its name");
    } else {
        Check(CountCharacters(name) <= kMaxBoxFileName, "the name is longer than the cap");
        if (used.find('"') == npos) {
            const std::string word = FirstWord(used);
            const std::string expected = CountCharacters(word) <= kMaxBoxFileName ? word : "";
            Check(name == expected, "a text without quotes does not give its first word");
        }
    }

    // A name taken as the box's whole text is the one the box gives, and the text the box shows
    // for a chosen name is that name's whole text.
    if (!name.empty() && IsWholeText(text, name)) {
        Check(name == used || DeriveFileName(text, noFile) == name,
              "a whole-text name is not what the box gives");
    }

    // Any name without a NUL, shown in the box for a file of that name, is read back whole.
    const std::string chosen(used);
    const std::string box = BoxTextForFileName(chosen);
    const auto onlyChosen = [&](const std::string& path) { return path == chosen; };
    Check(DeriveFileName(box, onlyChosen) == chosen, "a chosen name is not read back");
    if (box != chosen) {
        Check(DeriveFileName(box, noFile) == chosen, "a quoted name is not read back whole");
    }
    if (!chosen.empty()) {
        Check(IsWholeText(box, chosen), "a chosen name is not the whole text of its box");
    }

    const std::size_t count = CountCharacters(text);
    Check(count <= text.size() && count * 4 >= text.size(), "a character count out of range");
    return 0;
}
