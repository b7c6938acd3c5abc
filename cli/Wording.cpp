/*
 * Words the messages, sizes, durations and the progress line that velmora-cli shows. Paths named
 * in messages go through Quoted, so controls and invalid bytes in them come out as escapes between
 * double quotes. The progress line is laid out by counting terminal columns. Each character's
 * width is looked up in two sorted range tables: zero columns for combining marks and joiners, two
 * for wide East Asian characters and emoji, and one otherwise. A name too long for the terminal
 * keeps its end, cut at a character boundary, after "...".
 */
#include "Wording.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "TerminalFrontend.h"
#include "keys/TypedText.h"

namespace velmora::cli {

// A double quote inside the path is printable and kept as it is; control bytes in it become
// escapes.
std::string Quoted(const std::string& path) {
    std::string quoted(1, '"');
    quoted += EscapeForTerminal(path);
    quoted += '"';
    return quoted;
}

std::string KeyFileMissingText(const std::string& keyPath) {
    return "key file " + Quoted(keyPath) + " does not exist";
}

std::string KeyFileNotRegularText(const std::string& keyPath) {
    return "key file " + Quoted(keyPath) + " is not a regular file";
}

std::string KeyFileEmptyText(const std::string& keyPath) {
    return "key file " + Quoted(keyPath) + " is empty; choose a key file that holds data";
}

std::string KeyFileIsTargetText(const std::string& keyPath) {
    return "key file " + Quoted(keyPath) + " is the file to be coded; choose another key file";
}

std::string PasswordTextIsTargetText(const std::string& textPath) {
    return "the password text " + Quoted(textPath) +
           " is the file to be coded, which would lose the passwords; nothing was coded";
}

std::string UnheldCharacterText(char32_t character, unsigned codePage, bool inPasswordText) {
    // The text CharacterText gives is escaped like a path, since the character may itself be a
    // control.
    return "the character " + EscapeForTerminal(CharacterText(character)) +
           (inPasswordText ? " in the password text" : "") + " has no form in code page " +
           std::to_string(codePage) + "; nothing was coded";
}

std::string PasswordNotTextText(const std::string& encoding) {
    return "the password is not text in " + encoding +
           "; nothing was coded (--charset bytes takes its bytes as they are)";
}

std::string PasswordTextNotUtf8Text(const std::string& textPath) {
    return "the password text " + Quoted(textPath) + " is not UTF-8 text; nothing was coded";
}

std::string NothingToForgetText(const std::string& target) {
    return "no run over " + Quoted(target) + " was cut short: there is nothing to forget";
}

std::string ForgetQuestionText(const std::string& target, const std::vector<std::string>& left,
                               const std::string& afterwards) {
    std::string text = "Runs over " + Quoted(target) + " that were cut short left:\n";
    for (const std::string& what : left) {
        text += "  " + what + "\n";
    }
    // The question ends in "[y/N] " with no line break, so the answer is typed on the same line.
    // One record left is "it", more are "them".
    return text + "Forget " + (left.size() == 1 ? "it" : "them") +
           "? Every file stays exactly as it is now (" + afterwards +
           "), and no run can finish or undo what was forgotten. [y/N] ";
}

std::string ForgottenText(const std::string& target, std::size_t records) {
    return "Forgot " + std::to_string(records) + (records == 1 ? " record" : " records") +
           " of runs over " + Quoted(target) + "; every file is left as it is";
}

std::string NothingToResolveText(const std::string& target, bool undo) {
    return "no run over " + Quoted(target) + " was cut short: there is nothing to " +
           (undo ? "undo" : "resume");
}

// Exact below 1024 bytes; above that, binary units with one decimal. 1536 gives "1.5 KiB", and
// 1048576 gives "1.0 MiB".
std::string SizeText(std::uint64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // 1023.96 KiB would print as "1024.0 KiB": that is 1.0 MiB.
    while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string DurationText(std::uint64_t milliseconds) {
    char text[48];
    // Rounded to tenths of a second: 1249 ms is 12 tenths, "1.2 s".
    const std::uint64_t tenths = (milliseconds + 50) / 100;
    if (tenths < 600) {
        std::snprintf(text, sizeof text, "%llu.%llu s",
                      static_cast<unsigned long long>(tenths / 10),
                      static_cast<unsigned long long>(tenths % 10));
        return text;
    }
    // From 59950 ms up, rounded to whole seconds: 59950 ms is 60 s, "1 min 0 s".
    const std::uint64_t seconds = (milliseconds + 500) / 1000;
    if (seconds < 3600) {
        std::snprintf(text, sizeof text, "%llu min %llu s",
                      static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    } else {
        // From an hour up, rounded to minutes: 3629 s is (3629 + 30) / 60 = 60 minutes, "1 h 0
        // min".
        const std::uint64_t minutes = (seconds + 30) / 60;
        std::snprintf(text, sizeof text, "%llu h %llu min",
                      static_cast<unsigned long long>(minutes / 60),
                      static_cast<unsigned long long>(minutes % 60));
    }
    return text;
}

// m:ss below an hour, h:mm:ss from it: 75 gives "1:15", and 3725 gives "1:02:05".
std::string ClockText(std::uint64_t seconds) {
    char text[48];
    if (seconds < 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu",
                      static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                      static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60),
                      static_cast<unsigned long long>(seconds % 60));
    }
    return text;
}

std::string FilesText(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

std::string SummaryText(std::uint64_t files, std::uint64_t planned, std::uint64_t bytes,
                        std::uint64_t elapsedMs) {
    // planned above files marks an early end: 3 and 10 give "3 of 10 files".
    const std::string count =
        planned > files ? std::to_string(files) + " of " + FilesText(planned) : FilesText(files);
    return "Coded " + count + " (" + SizeText(bytes) + ") in " + DurationText(elapsedMs);
}

namespace {

// An inclusive range of code points. The tables list them sorted by first and without overlaps,
// which InRanges relies on.
struct Range {
    char32_t first, last;
};

// Characters that take no column of their own: combining marks, joiners and variation selectors.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036f}, {0x0483, 0x0489}, {0x0591, 0x05bd}, {0x05bf, 0x05bf},   {0x05c1, 0x05c2},
    {0x05c4, 0x05c5}, {0x05c7, 0x05c7}, {0x0610, 0x061a}, {0x064b, 0x065f},   {0x0670, 0x0670},
    {0x06d6, 0x06dc}, {0x06df, 0x06e4}, {0x06e7, 0x06e8}, {0x06ea, 0x06ed},   {0x0900, 0x0902},
    {0x093a, 0x093a}, {0x093c, 0x093c}, {0x0941, 0x0948}, {0x094d, 0x094d},   {0x0951, 0x0957},
    {0x0e31, 0x0e31}, {0x0e34, 0x0e3a}, {0x0e47, 0x0e4e}, {0x1ab0, 0x1aff},   {0x1dc0, 0x1dff},
    {0x200b, 0x200f}, {0x2060, 0x2064}, {0x20d0, 0x20ff}, {0x302a, 0x302d},   {0x3099, 0x309a},
    {0xfe00, 0xfe0f}, {0xfe20, 0xfe2f}, {0xfeff, 0xfeff}, {0xe0100, 0xe01ef},
};

// Characters that take two columns: East Asian wide and fullwidth ones, and emoji.
constexpr Range kDoubleWidth[] = {
    {0x1100, 0x115f},   {0x231a, 0x231b},   {0x2329, 0x232a},   {0x23e9, 0x23ec},
    {0x23f0, 0x23f0},   {0x23f3, 0x23f3},   {0x25fd, 0x25fe},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267f, 0x267f},   {0x2693, 0x2693},   {0x26a1, 0x26a1},
    {0x26aa, 0x26ab},   {0x26bd, 0x26be},   {0x26c4, 0x26c5},   {0x26ce, 0x26ce},
    {0x26d4, 0x26d4},   {0x26ea, 0x26ea},   {0x26f2, 0x26f3},   {0x26f5, 0x26f5},
    {0x26fa, 0x26fa},   {0x26fd, 0x26fd},   {0x2705, 0x2705},   {0x270a, 0x270b},
    {0x2728, 0x2728},   {0x274c, 0x274c},   {0x274e, 0x274e},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27b0, 0x27b0},   {0x27bf, 0x27bf},
    {0x2b1b, 0x2b1c},   {0x2b50, 0x2b50},   {0x2b55, 0x2b55},   {0x2e80, 0x3029},
    {0x302e, 0x303e},   {0x3041, 0x3098},   {0x309b, 0x33ff},   {0x3400, 0x4dbf},
    {0x4e00, 0x9fff},   {0xa000, 0xa4cf},   {0xa960, 0xa97f},   {0xac00, 0xd7a3},
    {0xf900, 0xfaff},   {0xfe10, 0xfe19},   {0xfe30, 0xfe6f},   {0xff00, 0xff60},
    {0xffe0, 0xffe6},   {0x16fe0, 0x16fe4}, {0x17000, 0x18cff}, {0x1b000, 0x1b2ff},
    {0x1f004, 0x1f004}, {0x1f0cf, 0x1f0cf}, {0x1f18e, 0x1f18e}, {0x1f191, 0x1f19a},
    {0x1f200, 0x1f202}, {0x1f210, 0x1f23b}, {0x1f240, 0x1f248}, {0x1f250, 0x1f251},
    {0x1f260, 0x1f265}, {0x1f300, 0x1f320}, {0x1f32d, 0x1f335}, {0x1f337, 0x1f37c},
    {0x1f37e, 0x1f393}, {0x1f3a0, 0x1f3ca}, {0x1f3cf, 0x1f3d3}, {0x1f3e0, 0x1f3f0},
    {0x1f3f4, 0x1f3f4}, {0x1f3f8, 0x1f43e}, {0x1f440, 0x1f440}, {0x1f442, 0x1f4fc},
    {0x1f4ff, 0x1f53d}, {0x1f54b, 0x1f54e}, {0x1f550, 0x1f567}, {0x1f57a, 0x1f57a},
    {0x1f595, 0x1f596}, {0x1f5a4, 0x1f5a4}, {0x1f5fb, 0x1f64f}, {0x1f680, 0x1f6c5},
    {0x1f6cc, 0x1f6cc}, {0x1f6d0, 0x1f6d2}, {0x1f6d5, 0x1f6d7}, {0x1f6eb, 0x1f6ec},
    {0x1f6f4, 0x1f6fc}, {0x1f7e0, 0x1f7eb}, {0x1f90c, 0x1f93a}, {0x1f93c, 0x1f945},
    {0x1f947, 0x1f9ff}, {0x1fa70, 0x1faff}, {0x20000, 0x2fffd}, {0x30000, 0x3fffd},
};

template <std::size_t N>
bool InRanges(const Range (&ranges)[N], char32_t character) {
    // Finds the first range that starts after the character. Only the range before it can hold the
    // character.
    const auto* at =
        std::upper_bound(std::begin(ranges), std::end(ranges), character,
                         [](char32_t c, const Range& range) { return c < range.first; });
    // For 0x0301 the first range starting above it is {0x0483, 0x0489}; the one before is {0x0300,
    // 0x036f}, and 0x0301 is at most 0x036f, so it is found.
    return at != std::begin(ranges) && character <= (at - 1)->last;
}

// The length of the character at `at` (1 for a byte that starts none, which the terminal shows
// as one replacement character).
std::size_t CharacterLength(const std::string& text, std::size_t at, char32_t& character) {
    std::size_t length = 0;
    character = DecodeUtf8(text, at, length);
    // Counted as one byte shown as U+FFFD, one column wide, so every walk over the text always
    // moves forward.
    if (length == 0) {
        character = 0xfffd;
        return 1;
    }
    return length;
}

// The columns one character takes on a terminal.
std::size_t CharacterColumns(char32_t character) {
    if (InRanges(kZeroWidth, character)) {
        return 0;
    }
    return InRanges(kDoubleWidth, character) ? 2 : 1;
}

// The longest end of `text` that takes at most `room` columns: a wide character that would only
// half fit is left out.
std::string LastColumns(const std::string& text, std::size_t room) {
    // The start of each character is collected first, because UTF-8 can only be walked forward.
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size();) {
        starts.push_back(at);
        char32_t character = 0;
        at += CharacterLength(text, at, character);
    }
    std::size_t used = 0;
    std::size_t cut = text.size();
    // A combining mark goes with the character before it: the cut is only ever made before a
    // character that takes a column.
    for (auto start = starts.rbegin(); start != starts.rend(); ++start) {
        char32_t character = 0;
        CharacterLength(text, *start, character);
        const std::size_t columns = CharacterColumns(character);
        // A mark does not move the cut, so the marks after a kept character stay with it, and
        // marks before the first kept character are dropped.
        if (columns == 0) {
            continue;
        }
        // With room 3, "a", "b" and a wide character give "b" plus the wide one: 2 + 1 columns,
        // and "a" would make 4.
        if (used + columns > room) {
            break;
        }
        used += columns;
        cut = *start;
    }
    return text.substr(cut);
}

}  // namespace

// The columns text takes, not the terminal's width as the TerminalColumns() without arguments
// gives: "a", a wide character and a combining mark take 1 + 2 + 0 = 3.
std::size_t TerminalColumns(const std::string& text) {
    std::size_t columns = 0;
    for (std::size_t at = 0; at < text.size();) {
        char32_t character = 0;
        at += CharacterLength(text, at, character);
        columns += CharacterColumns(character);
    }
    return columns;
}

std::string ProgressLine(const std::string& name, int percent, const std::string& speed,
                         const std::string& timeLeft, int columns) {
    constexpr std::size_t kBarWidth = 20;
    // 45% of the 20-place bar fills 45 * 20 / 100 = 9 places with '#'.
    const std::size_t filled =
        static_cast<std::size_t>(std::clamp(percent, 0, 100)) * kBarWidth / 100;
    char numbers[96];
    // The leading space parts the numbers from the name. %12s keeps the speed's column steady as
    // its text changes length.
    std::snprintf(numbers, sizeof numbers, " [%s%s] %3d%%  %12s  %s left",
                  std::string(filled, '#').c_str(), std::string(kBarWidth - filled, '.').c_str(),
                  std::clamp(percent, 0, 100), speed.c_str(), timeLeft.c_str());
    // The last column stays empty: writing into it makes some terminals wrap the line.
    const int room = columns - 1 - static_cast<int>(TerminalColumns(numbers));
    constexpr int kShortestName = 8;
    // Below 8 columns for the name, the name is left out. The numbers, less their leading space,
    // keep their end within columns - 1, which is not below 0.
    if (room < kShortestName) {
        return LastColumns(numbers + 1, static_cast<std::size_t>(std::max(columns - 1, 0)));
    }
    const auto fits = static_cast<std::size_t>(room);
    if (TerminalColumns(name) <= fits) {
        return name + numbers;
    }
    // fits is at least 8 here, so fits - 3 cannot wrap: "..." and the name's end fill at most fits
    // columns.
    return "..." + LastColumns(name, fits - 3) + numbers;
}

}  // namespace velmora::cli
