/*
 * Checks the file-box name rule by example. DeriveFileName reads a name from the box's text, given
 * a predicate that says which paths exist. BoxTextForFileName gives the text the box shows for a
 * chosen name, and each of those texts is read back through DeriveFileName. IsWholeText tells
 * whether a name is the box's whole text, and CountCharacters counts the characters that the
 * 255-character cap limits. Existence comes only from a fixed set or from lambdas, so no file
 * system is touched.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "FileNameRule.h"

namespace velmora::steps {
namespace {

// One table row: a label printed when the row fails, the input text, and the expected result.
struct Case {
    const char* name;
    std::string text;
    std::string expected;
};

// Files "exist" only at these texts.
const std::set<std::string> kFiles = {"/data/two words.txt", " lead"};

// Exact string match only. "/data/two words.txt" therefore counts as a file and is read whole,
// while "/data/no such.txt" is cut at its blank.
bool Exists(const std::string& path) {
    return kFiles.count(path) != 0;
}

TEST(FileNameRule, DerivesTheNameFromTheText) {
    // Exactly 255 one-byte characters, the most that is kept; the row with one more byte expects
    // an empty name.
    const std::string long255(255, 'x');
    // This is 510 bytes but only 255 characters, so it still passes the cap; 256 of them give an
    // empty name. The cap counts characters, not bytes.
    const std::string cyrillic255 = [] {
        std::string s;
        for (int i = 0; i < 255; ++i) {
            s += "\xd0\x96";  // a two-byte character
        }
        return s;
    }();
    // A quote is dropped, and between quotes a blank does not end the name. For example, /da"ta
    // /x"y z keeps /da, then ta /x, then y, and stops at the blank: /data /xy.
    const Case cases[] = {
        {"empty", "", ""},
        {"blanks only", "   \t ", ""},
        {"plain", "/data/file.txt", "/data/file.txt"},
        {"existing file with a blank", "/data/two words.txt", "/data/two words.txt"},
        {"existing file that starts with a blank", " lead", " lead"},
        {"missing file: the part before the blank", "/data/no such.txt", "/data/no"},
        {"leading blanks and controls skipped", " \t\r\n/data/f", "/data/f"},
        {"quoted with blanks", "\"/data/no such.txt\"", "/data/no such.txt"},
        {"quoted, then more", "\"/a b\" tail", "/a b"},
        {"quote in the middle", "/da\"ta /x\"y z", "/data /xy"},
        {"unclosed quote runs to the end", "\"/a b c", "/a b c"},
        {"leading pairs of quotes skipped", " \"\" \"\"/f g", "/f"},
        {"empty quotes inside a token", "/f\"\"g", "/fg"},
        {"ends at a control character", "/f\tg", "/f"},
        {"characters from 128 up are text", "/d\xc3\xa9j\xc3\xa0 vu", "/d\xc3\xa9j\xc3\xa0"},
        {"no-break space is text",
         "/a\xc2\xa0"
         "b c",
         "/a\xc2\xa0"
         "b"},
        {"DEL is text",
         "/a\x7f"
         "b",
         "/a\x7f"
         "b"},
        {"NUL ends the text", std::string("/a\0b", 4), "/a"},
        {"255 characters", long255, long255},
        {"256 characters give nothing", long255 + "y", ""},
        {"255 two-byte characters", cyrillic255, cyrillic255},
        {"256 two-byte characters give nothing", cyrillic255 + "\xd0\x96", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DeriveFileName(c.text, Exists), c.expected) << c.name;
    }
}

// The path is 301 characters, over the cap. It comes back whole only when it exists; with no file
// the same text gives an empty name.
TEST(FileNameRule, ExistingFileWinsOverTheCap) {
    const std::string longPath = "/" + std::string(300, 'p');
    const auto exists = [&](const std::string& path) { return path == longPath; };
    EXPECT_EQ(DeriveFileName(longPath, exists), longPath);
    EXPECT_EQ(DeriveFileName(longPath, [](const std::string&) { return false; }), "");
}

// What the box shows for a chosen name is read back as that name.
TEST(FileNameRule, BoxTextReadsBackAsTheName) {
    // This name is 262 characters and has a blank. The box shows it unquoted, so reading it back
    // rests on the file's existence alone.
    const std::string longName = "/" + std::string(260, 'q') + " r";
    const Case cases[] = {
        {"no blank", "/data/file.txt", "/data/file.txt"},
        {"blank", "/my files/a b.txt", "\"/my files/a b.txt\""},
        {"leading blank", " x", "\" x\""},
        {"tab and blank", "/a\tb c", "\"/a\tb c\""},
        // Quotes cannot carry these; the file's existence does.
        {"quote and blank", "/data/a\"b c", "/data/a\"b c"},
        {"past the cap", longName, longName},
    };
    for (const Case& c : cases) {
        const std::string box = BoxTextForFileName(c.text);
        EXPECT_EQ(box, c.expected) << c.name;
        // Only the chosen name exists, so each box text must yield exactly that name.
        const auto onlyThis = [&](const std::string& path) { return path == c.text; };
        EXPECT_EQ(DeriveFileName(box, onlyThis), c.text) << c.name;
    }
    // A quoted name is read back whole even when no file has it yet.
    EXPECT_EQ(DeriveFileName("\"/my files/a b.txt\"", [](const std::string&) { return false; }),
              "/my files/a b.txt");
}

// Only a name that is the box's whole text counts as typed on purpose.
TEST(FileNameRule, TellsWhetherTheNameIsTheWholeText) {
    struct WholeCase {
        const char* name;
        std::string text;
        bool whole;
    };
    const WholeCase cases[] = {
        {"plain", "/data/report", true},
        {"blanks and controls around", " \t/data/report \r\n", true},
        {"quoted", "\"/data/report\"", true},
        {"quoted, blanks around", "  \"/data/report\"  ", true},
        {"a typo after a blank", "/data/report final.do", false},
        {"more after the quotes", "\"/data/report\" x", false},
        {"only an opening quote", "\"/data/report", false},
        {"leading pair of quotes", "\"\"/data/report", false},
        {"quote inside the name", "/da\"ta\"/report", false},
        {"text after a NUL is not read", std::string("/data/report\0 x", 15), true},
    };
    for (const WholeCase& c : cases) {
        // Every text in the table is checked against the one name "/data/report".
        EXPECT_EQ(IsWholeText(c.text, "/data/report"), c.whole) << c.name;
        // The rule agrees on the name it reads from each of these texts.
        if (c.whole) {
            // Texts that count as whole must also derive that name with no file existing, so the
            // two functions agree.
            EXPECT_EQ(DeriveFileName(c.text, [](const std::string&) { return false; }),
                      "/data/report")
                << c.name;
        }
    }
    // A file whose own name has blanks around it is the whole text as it stands.
    EXPECT_TRUE(IsWholeText(" lead", " lead"));
    // An empty name never counts as the whole text, even of an empty or all-blank box.
    EXPECT_FALSE(IsWholeText("", ""));
    EXPECT_FALSE(IsWholeText("   ", ""));
}

TEST(FileNameRule, CountsCharacters) {
    EXPECT_EQ(CountCharacters(""), 0u);
    EXPECT_EQ(CountCharacters("abc"), 3u);
    EXPECT_EQ(CountCharacters("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), 3u);  // é € 😀
    // Bytes that do not form a full sequence count one each: two stray bytes give 2.
    EXPECT_EQ(CountCharacters("\x80\xc3"), 2u);                              // broken bytes
    // The two bytes of a cut sequence count one each, plus "a": 2 + 1 = 3.
    EXPECT_EQ(CountCharacters("\xe2\x82"
                              "a"),
              3u);  // cut sequence
}

}  // namespace
}  // namespace velmora::steps
