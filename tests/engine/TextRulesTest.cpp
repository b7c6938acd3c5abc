// The small pure rules: the gauge's rounding, the lines of a password text, and paths.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "RunTexts.h"
#include "base/Paths.h"
#include "keys/PasswordText.h"
#include "runs/Progress.h"

namespace velmora {
namespace {

TEST(ProgressTest, RoundsTheExtendedQuotientHalfToEven) {
    struct Case {
        std::uint64_t done, total;
        int percent;
    };
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    constexpr std::uint64_t k2to63 = std::uint64_t{1} << 63;
    for (const Case& c : std::vector<Case>{
             {59, 200, 29},    // 0.295 lies just below its decimal value in binary
             {199, 200, 100},  // 99.5 goes to the even 100
             {0, 1, 0},        // a 1-byte file shows 0 after its byte
             {0, 200, 0},
             {1, 2, 50},
             {1, 8, 12},  // 12.5 goes to the even 12
             {3, 8, 38},  // 37.5 goes to the even 38
             {2, 3, 67},
             {1, 201, 0},
             {(1ULL << 33) - 1, 1ULL << 33, 100},
             // Counts near 2^63 and 2^64, where a product of the counts would overflow.
             {k2to63 - 1, k2to63, 100},
             {k2to63 / 2, k2to63, 50},
             {k2to63 / 200 * 59, k2to63 / 200 * 200, 29},
             {kMax - 1, kMax, 100},
             {kMax / 3, kMax, 33},
             {kMax / 200 * 59, kMax / 200 * 200, 29},
             {1, kMax, 0},
             {kMax, kMax, 100},
         }) {
        EXPECT_EQ(ProgressPercent(c.done, c.total), c.percent) << c.done << " of " << c.total;
    }
}

// Where the compiler's long double is the x87 extended format, it gives the documented rule
// directly: the integer arithmetic must agree with it everywhere, ties and near-ties included.
TEST(ProgressTest, AgreesWithExtendedPrecisionWhereTheCompilerHasIt) {
    if constexpr (std::numeric_limits<long double>::digits != 64) {
        GTEST_SKIP() << "long double is not the x87 extended format here";
    } else {
        const auto extended = [](std::uint64_t done, std::uint64_t total) {
            const long double percent =
                static_cast<long double>(done) / static_cast<long double>(total) * 100.0L;
            return static_cast<int>(std::nearbyint(percent));
        };
        std::mt19937_64 random(20261213);
        for (int i = 0; i < 200000; ++i) {
            // Totals of every magnitude, from a handful of bytes to near 2^64.
            const int bits = 1 + static_cast<int>(random() % 64);
            std::uint64_t total = random() >> (64 - bits);
            total = total == 0 ? 1 : total;
            std::uint64_t done = random() % total;
            if (i % 4 == 0) {
                // Where a half lies: done / total close to k / 200.
                const std::uint64_t k = random() % 200;
                done = total / 200 * k + total % 200 * k / 200;
            }
            ASSERT_EQ(ProgressPercent(done, total), extended(done, total))
                << done << " of " << total;
        }
        for (std::uint64_t total = 1; total <= 1000; ++total) {
            for (std::uint64_t done = 0; done < total; ++done) {
                ASSERT_EQ(ProgressPercent(done, total), extended(done, total))
                    << done << " of " << total;
            }
        }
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
    EXPECT_EQ(steps::CurrentFileText("dir" + sep + "a b.txt"), "Current File: a b.txt");
}

}  // namespace
}  // namespace velmora
