#include "Wording.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "TerminalFrontend.h"
#include "TypedText.h"

namespace velmora::cli {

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

std::string ForgetQuestionText(const std::string& target, const std::vector<std::string>& left) {
    std::string text = "Runs over " + Quoted(target) + " that were cut short left:\n";
    for (const std::string& what : left) {
        text += "  " + what + "\n";
    }
    return text +
           "Forget them? Every file stays exactly as it is now (coded, not coded, or coded in "
           "part), and no run can finish or undo what they did. [y/N] ";
}

std::string ForgottenText(const std::string& target, std::size_t records) {
    return "Forgot " + std::to_string(records) + (records == 1 ? " record" : " records") +
           " of runs over " + Quoted(target) + "; every file is left as it is";
}

std::string NothingToResolveText(const std::string& target, bool undo) {
    return "no run over " + Quoted(target) + " was cut short: there is nothing to " +
           (undo ? "undo" : "resume");
}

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
    const std::uint64_t tenths = (milliseconds + 50) / 100;
    if (tenths < 600) {
        std::snprintf(text, sizeof text, "%llu.%llu s",
                      static_cast<unsigned long long>(tenths / 10),
                      static_cast<unsigned long long>(tenths % 10));
        return text;
    }
    const std::uint64_t seconds = (milliseconds + 500) / 1000;
    if (seconds < 3600) {
        std::snprintf(text, sizeof text, "%llu min %llu s",
                      static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    } else {
        const std::uint64_t minutes = (seconds + 30) / 60;
        std::snprintf(text, sizeof text, "%llu h %llu min",
                      static_cast<unsigned long long>(minutes / 60),
                      static_cast<unsigned long long>(minutes % 60));
    }
    return text;
}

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
    const std::string count =
        planned > files ? std::to_string(files) + " of " + FilesText(planned) : FilesText(files);
    return "Coded " + count + " (" + SizeText(bytes) + ") in " + DurationText(elapsedMs);
}

namespace {

// The number of characters of UTF-8 text (continuation bytes do not count).
std::size_t Characters(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text) {
        n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }
    return n;
}

// The last `keep` characters of `text`.
std::string LastCharacters(const std::string& text, std::size_t keep) {
    std::size_t cut = text.size();
    for (std::size_t seen = 0; cut > 0 && seen < keep;) {
        --cut;
        seen += (static_cast<unsigned char>(text[cut]) & 0xc0) != 0x80;
    }
    return text.substr(cut);
}

}  // namespace

std::string ProgressLine(const std::string& name, int percent, const std::string& speed,
                         const std::string& timeLeft, int columns) {
    constexpr int kBarWidth = 20;
    const int filled = std::clamp(percent, 0, 100) * kBarWidth / 100;
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, " [%s%s] %3d%%  %12s  %s left",
                  std::string(filled, '#').c_str(), std::string(kBarWidth - filled, '.').c_str(),
                  std::clamp(percent, 0, 100), speed.c_str(), timeLeft.c_str());
    // The last column stays empty: writing into it makes some terminals wrap the line.
    const int room = columns - 1 - static_cast<int>(Characters(numbers));
    constexpr int kShortestName = 8;
    if (room < kShortestName) {
        return LastCharacters(numbers + 1, static_cast<std::size_t>(std::max(columns - 1, 0)));
    }
    const auto fits = static_cast<std::size_t>(room);
    if (Characters(name) <= fits) {
        return name + numbers;
    }
    return "..." + LastCharacters(name, fits - 3) + numbers;
}

}  // namespace velmora::cli
