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

}  // namespace
}  // namespace velmora::cli
