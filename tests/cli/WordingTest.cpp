// How velmora-cli writes sizes, times, its summary and its progress line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Wording.h"

namespace velmora::cli {
namespace {

TEST(WordingTest, SizesAndTimes) {
    struct Size {
        std::uint64_t bytes;
        const char* text;
    };
    for (const Size& c : std::vector<Size>{
             {0, "0 B"},
             {1023, "1023 B"},
             {1024, "1.0 KiB"},
             {12'999'999, "12.4 MiB"},
             {1024 * 1024 - 1, "1.0 MiB"},  // not "1024.0 KiB"
             {5ULL << 40, "5.0 TiB"},
         }) {
        EXPECT_EQ(SizeText(c.bytes), c.text) << c.bytes;
    }
    struct Time {
        std::uint64_t ms;
        const char* duration;
    };
    for (const Time& c : std::vector<Time>{
             {0, "0.0 s"},
             {849, "0.8 s"},
             {59'949, "59.9 s"},
             {59'950, "1 min 0 s"},
             {3'599'499, "59 min 59 s"},
             {3'599'500, "1 h 0 min"},
             {7'384'000, "2 h 3 min"},
         }) {
        EXPECT_EQ(DurationText(c.ms), c.duration) << c.ms;
    }
    EXPECT_EQ(ClockText(7), "0:07");
    EXPECT_EQ(ClockText(754), "12:34");
    EXPECT_EQ(ClockText(3723), "1:02:03");
}

TEST(WordingTest, TheSummarySaysHowManyOfThePlannedFilesWereCoded) {
    EXPECT_EQ(SummaryText(1, 1, 5, 0), "Coded 1 file (5 B) in 0.0 s");
    EXPECT_EQ(SummaryText(3, 3, 12'999'999, 800), "Coded 3 files (12.4 MiB) in 0.8 s");
    EXPECT_EQ(SummaryText(0, 0, 0, 20), "Coded 0 files (0 B) in 0.0 s");
    EXPECT_EQ(SummaryText(2, 5, 2048, 1500), "Coded 2 of 5 files (2.0 KiB) in 1.5 s");
}

TEST(WordingTest, TheProgressLineFitsTheTerminal) {
    const std::string numbers = " [##########..........]  50%     1.5 MiB/s  0:07 left";
    EXPECT_EQ(ProgressLine("notes.txt", 50, "1.5 MiB/s", "0:07", 80), "notes.txt" + numbers);

    // A long name loses its start, one character at a time (not one byte), and the line keeps
    // clear of the last column.
    const std::string name = "folder/\xc3\xa4" + std::string(40, 'x') + "/end.bin";
    const std::string cut = ProgressLine(name, 50, "1.5 MiB/s", "0:07", 70);
    EXPECT_EQ(cut, "..." + std::string(5, 'x') + "/end.bin" + numbers);
    EXPECT_EQ(cut.size(), 69u);
    // Room for the name's last 49 characters: 50 bytes, the first of them two bytes long.
    EXPECT_EQ(ProgressLine(name, 50, "1.5 MiB/s", "0:07", 106),
              "...\xc3\xa4" + std::string(40, 'x') + "/end.bin" + numbers);

    // Too narrow for a name: the numbers alone, their end kept.
    const std::string narrow = ProgressLine(name, 50, "1.5 MiB/s", "0:07", 40);
    EXPECT_EQ(narrow, numbers.substr(numbers.size() - 39));
    EXPECT_EQ(ProgressLine("a", 150, "", "--:--", 80),
              "a [####################] 100%                --:-- left");
}

TEST(WordingTest, TerminalColumnsCountWideCharactersTwiceAndMarksNotAtAll) {
    struct Case {
        const char* text;
        std::size_t columns;
    };
    for (const Case& c : {
             Case{"", 0},
             {"notes.txt", 9},
             {"\xc3\xa4", 1},                  // ä
             {"a\xcc\x88", 1},                 // a and a combining diaeresis
             {"\xe6\x97\xa5\xe6\x9c\xac", 4},  // 日本
             {"\xea\xb0\x80", 2},              // a Hangul syllable
             {"\xef\xbc\xa1", 2},              // a fullwidth A
             {"\xef\xbd\xb1", 1},              // a halfwidth katakana
             {"\xf0\x9f\x94\x91", 2},          // an emoji
             {"\xf0\xa0\x80\x80", 2},          // an ideograph beyond the first plane
         }) {
        EXPECT_EQ(TerminalColumns(c.text), c.columns) << c.text;
    }
}

TEST(WordingTest, AWideNameIsCutByColumnsNotCharacters) {
    const std::string numbers = " [##########..........]  50%     1.5 MiB/s  0:07 left";
    const std::string ideograph = "\xe6\x96\x87";  // 文, two columns
    std::string name;
    for (int i = 0; i < 30; ++i) {
        name += ideograph;
    }
    // 70 columns leave 69 for the line: 53 for the numbers, 16 for the name: "..." and six
    // ideographs in 12 columns (a seventh would need 14).
    const std::string cut = ProgressLine(name, 50, "1.5 MiB/s", "0:07", 70);
    std::string six;
    for (int i = 0; i < 6; ++i) {
        six += ideograph;
    }
    EXPECT_EQ(cut, "..." + six + numbers);
    EXPECT_EQ(TerminalColumns(cut), 68u);
    // A combining mark stays with its letter: the cut never falls between them.
    const std::string marked = std::string(20, 'x') + "a\xcc\x88" + std::string(12, 'y');
    EXPECT_EQ(ProgressLine(marked, 50, "1.5 MiB/s", "0:07", 70),
              "...a\xcc\x88" + std::string(12, 'y') + numbers);
    // A name that fits by columns is kept whole.
    EXPECT_EQ(ProgressLine(six, 50, "1.5 MiB/s", "0:07", 70), six + numbers);
}

}  // namespace
}  // namespace velmora::cli
