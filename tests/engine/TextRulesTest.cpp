// The small pure rules: the gauge's rounding, the lines of a password text, and paths.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PasswordText.h"
#include "Paths.h"
#include "Progress.h"

namespace velmora {
namespace {

TEST(ProgressTest, RoundsTheExtendedQuotientHalfToEven) {
    struct Case {
        std::uint64_t done, total;
        int percent;
    };
    for (const Case& c : std::vector<Case>{
             {59, 200, 29},    // 0.295 lies just below its decimal value in binary
             {199, 200, 100},  // 99.5 goes to the even 100
             {0, 1, 0},        // a 1-byte file shows 0 after its byte
             {0, 200, 0},
             {1, 2, 50},
             {1, 8, 12},  // 12.5 goes to the even 12
             {3, 8, 38},  // 37.5 goes to the even 38
             {2, 3, 67},
             {(1ULL << 33) - 1, 1ULL << 33, 100},
         }) {
        EXPECT_EQ(ProgressPercent(c.done, c.total), c.percent) << c.done << " of " << c.total;
    }
}

TEST(PasswordTextTest, SplitsLikeATextBox) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    for (const Case& c : std::vector<Case>{
             {"", {}},
             {"one", {"one"}},
             {"one\r\ntwo\nthree\rfour", {"one", "two", "three", "four"}},
             {"one\n", {"one"}},  // no empty last line after a final break
             {"one\n\n", {"one", ""}},
             {"\n", {""}},
             {"\r\n\r\n", {"", ""}},
             {"a\n\rb", {"a", "", "b"}},  // LF then CR is two breaks
             {std::string("x\0y\n", 4), {std::string("x\0y", 3)}},
         }) {
        EXPECT_EQ(SplitPasswordText(c.text), c.lines) << "text: " << c.text;
    }
}

TEST(PasswordTextTest, KeepsTheFirst4096BytesOfALine) {
    const std::string longLine = std::string(4096, 'a') + "tail";
    const auto lines = SplitPasswordText(longLine + "\nnext");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(4096, 'a'));
    EXPECT_EQ(lines[1], "next");
}

TEST(PathsTest, JoinsAndNamesWithTheSystemSeparator) {
    const std::string sep(1, kPathSeparator);
    EXPECT_EQ(JoinPath("dir", "f.txt"), "dir" + sep + "f.txt");
    EXPECT_EQ(JoinPath("dir" + sep, "f.txt"), "dir" + sep + "f.txt");
    EXPECT_EQ(JoinPath(sep, "f.txt"), sep + "f.txt");
    EXPECT_EQ(ExtractFileName("dir" + sep + "sub" + sep + "f.txt"), "f.txt");
    EXPECT_EQ(ExtractFileName("f.txt"), "f.txt");
    EXPECT_EQ(ExtractFileName("dir" + sep), "");
    EXPECT_EQ(CurrentFileText("dir" + sep + "a b.txt"), "Current File: a b.txt");
}

}  // namespace
}  // namespace velmora
