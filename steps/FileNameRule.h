#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::steps {

// The longest file name, in characters, that a file box gives.
inline constexpr std::size_t kMaxBoxFileName = 255;

// Tells whether a file exists at exactly this path.
using FileExistsFn = std::function<bool(const std::string& path)>;

// The file name a file box gives for its text (UTF-8 in and out). When a file exists at exactly
// the text, that is the name. Otherwise it is the text's first token read like a command line:
// leading blanks, control characters and pairs of double quotes are skipped, a stretch in double
// quotes is taken whole without its quotes (an unclosed one runs to the end), bytes from 128 up
// are text, and the token ends at the first blank or control character outside quotes. A token
// longer than kMaxBoxFileName characters gives the empty name: a shortened name could be that of
// another file. A NUL ends the text.
std::string DeriveFileName(std::string_view text, const FileExistsFn& fileExists);

// The box's text says `name` whole: the text is the name, or the name in double quotes, with only
// blanks and control characters around it. A name that the rule took from the first word of a
// longer text (a typo after a blank, say) is not the whole text.
bool IsWholeText(std::string_view text, std::string_view name);

// The text a file box shows for a chosen file name: in double quotes when it holds a blank, so
// that DeriveFileName reads it back whole. A name that quotes cannot carry (one holding a double
// quote, or one past the length cap) is given as it is; it is read back when the file exists.
std::string BoxTextForFileName(std::string_view name);

// The number of characters in a UTF-8 text; a byte that is not part of a valid sequence counts
// as one character.
std::size_t CountCharacters(std::string_view text);

}  // namespace velmora::steps
