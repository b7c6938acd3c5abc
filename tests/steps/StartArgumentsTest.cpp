// The paths the window is started with: file URIs as file managers pass them, and which box the
// first path goes into.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "StartArguments.h"

namespace velmora::steps {
namespace {

// Tests how start arguments become paths and box texts. PathFromArgument maps one argument and a
// PathStyle to a path, decoding file URIs that name a local file and returning anything else
// unchanged. ReadStartArguments takes the whole argument list and a FileProbe and returns a
// StartRequest: the text for the file box, the text for the folder box and a notice. Each test
// walks a table of cases and tags any failure with the case's name.
struct Case {
    const char* name;
    std::string argument;
    std::string expected;
};

// Only a file URI with an empty or localhost host (in any case) becomes a path, and only when its
// decoded path has no NUL. The path ends at a fragment or query. An escape that is not two hex
// digits is kept as written: in "100%25%zz%4", %25 becomes %, while %zz and the final %4 stay,
// giving "100%%zz%4".
TEST(StartArguments, PosixPathFromArgument) {
    const Case cases[] = {
        {"a plain path", "/home/ann/notes.txt", "/home/ann/notes.txt"},
        {"a relative path", "notes.txt", "notes.txt"},
        {"a path with blanks and percent signs", "/home/ann/100% my file",
         "/home/ann/100% my file"},
        {"a file URI", "file:///home/ann/notes.txt", "/home/ann/notes.txt"},
        {"percent-decoded", "file:///home/ann/my%20notes%2C%20%C3%A9t%C3%A9.txt",
         "/home/ann/my notes, \xc3\xa9t\xc3\xa9.txt"},
        {"beyond ASCII as it is", "file:///tmp/\xd0\x96.txt", "/tmp/\xd0\x96.txt"},
        {"lower-case hex digits", "file:///tmp/a%2fb%c3%a9", "/tmp/a/b\xc3\xa9"},
        {"the scheme in capitals", "FILE:///tmp/x", "/tmp/x"},
        {"localhost", "file://localhost/tmp/x", "/tmp/x"},
        {"localhost in capitals", "file://LocalHost/tmp/x", "/tmp/x"},
        {"one slash", "file:/tmp/x", "/tmp/x"},
        {"the root", "file:///", "/"},
        {"a folder with a final slash", "file:///tmp/dir/", "/tmp/dir/"},
        {"an escaped hash is part of the name", "file:///tmp/a%23b", "/tmp/a#b"},
        {"a fragment is not", "file:///tmp/a#b", "/tmp/a"},
        {"nor a query", "file:///tmp/a?b=c", "/tmp/a"},
        {"a broken escape stays", "file:///tmp/100%25%zz%4", "/tmp/100%%zz%4"},
        // Not a local path: taken as it is, and the box refuses it on Next.
        {"another host", "file://server/tmp/x", "file://server/tmp/x"},
        {"an escaped NUL", "file:///tmp/a%00b", "file:///tmp/a%00b"},
        {"no path", "file://", "file://"},
        {"a relative URI", "file:notes.txt", "file:notes.txt"},
        {"another scheme", "smb://server/share/x", "smb://server/share/x"},
        {"a name that starts like the scheme", "filer.txt", "filer.txt"},
    };
    for (const Case& c : cases) {
        // The case name is streamed into the failure message so a failing row can be found in the
        // table.
        EXPECT_EQ(PathFromArgument(c.argument, PathStyle::Posix), c.expected) << c.name;
    }
}

TEST(StartArguments, WindowsPathFromArgument) {
    const Case cases[] = {
        {"a plain path", "C:\\Users\\Ann\\my notes.txt", "C:\\Users\\Ann\\my notes.txt"},
        {"a file URI with a drive", "file:///C:/Users/Ann/my%20notes.txt",
         "C:\\Users\\Ann\\my notes.txt"},
        {"beyond ASCII", "file:///D:/caf%C3%A9/%D0%96.txt", "D:\\caf\xc3\xa9\\\xd0\x96.txt"},
        {"the old drive bar", "file:///c|/x.txt", "c:\\x.txt"},
        {"localhost", "file://localhost/C:/x.txt", "C:\\x.txt"},
        {"the drive where the host belongs", "file://C:/x.txt", "C:\\x.txt"},
        {"a share on a server", "file://server/share/a%20b.txt", "\\\\server\\share\\a b.txt"},
        {"a share written with four slashes", "file:////server/share/x", "\\\\server\\share\\x"},
        {"a drive's root", "file:///Z:/", "Z:\\"},
        {"no path", "file://server", "file://server"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PathFromArgument(c.argument, PathStyle::Windows), c.expected) << c.name;
    }
}

// The probe's lambdas capture this, so what exists is whatever the two sets hold when the probe is
// called.
class StartRequestTest : public ::testing::Test {
protected:
    std::set<std::string> files = {"/data/a.txt", "/data/two words.txt"};
    std::set<std::string> folders = {"/data", "/data/sub dir"};
    // The first function answers for files from `files`, the second for folders from `folders`.
    FileProbe probe{[this](const std::string& p) { return files.count(p) != 0; },
                    [this](const std::string& p) { return folders.count(p) != 0; }};

    StartRequest Read(const std::vector<std::string>& arguments) {
        // Every read here uses POSIX paths, so URIs decode to slash-separated paths.
        return ReadStartArguments(arguments, probe, PathStyle::Posix);
    }
};

TEST_F(StartRequestTest, NoArgumentsLeaveTheBoxesEmpty) {
    // A single empty argument is treated exactly like no argument.
    for (const auto& arguments : {std::vector<std::string>{}, std::vector<std::string>{""}}) {
        const StartRequest request = Read(arguments);
        EXPECT_EQ(request.fileBoxText, "");
        EXPECT_EQ(request.folderBoxText, "");
        EXPECT_EQ(request.notice, "");
    }
}

TEST_F(StartRequestTest, TheFirstPathGoesIntoItsBox) {
    struct BoxCase {
        const char* name;
        std::string argument;
        std::string fileBox;
        std::string folderBox;
    };
    // The whole argument, blanks included, names the path; a path that is neither a known file nor
    // a known folder goes into the file box.
    const BoxCase cases[] = {
        {"a file", "/data/a.txt", "/data/a.txt", ""},
        {"a file with a blank, unquoted", "/data/two words.txt", "/data/two words.txt", ""},
        {"a folder", "/data", "", "/data"},
        {"a folder as a URI", "file:///data/sub%20dir", "", "/data/sub dir"},
        // Neither exists: the file box holds it, and refuses it on Next as a typed text.
        {"a missing path", "/data/gone.txt", "/data/gone.txt", ""},
        {"a missing path whose first word is a file", "/data/a.txt copy", "/data/a.txt copy", ""},
        {"another host's URI", "file://server/data/a.txt", "file://server/data/a.txt", ""},
    };
    for (const BoxCase& c : cases) {
        const StartRequest request = Read({c.argument});
        EXPECT_EQ(request.fileBoxText, c.fileBox) << c.name;
        EXPECT_EQ(request.folderBoxText, c.folderBox) << c.name;
        // A single path never produces a notice.
        EXPECT_EQ(request.notice, "") << c.name;
    }
}

TEST_F(StartRequestTest, MoreThanOnePathTakesTheFirstAndSaysSo) {
    // Empty arguments are not counted. Of four arguments one is empty, so the notice says 3. The
    // first non-empty one is taken after URI decoding.
    const StartRequest request = Read({"", "file:///data/two%20words.txt", "/data", "/data/a.txt"});
    EXPECT_EQ(request.fileBoxText, "/data/two words.txt");
    EXPECT_EQ(request.folderBoxText, "");
    EXPECT_EQ(request.notice,
              "Velmora codes one file or one folder at a time.\r\n"
              "Of the 3 given it took the first:\r\n"
              "/data/two words.txt");

    // A later path is counted even if it does not exist: "/data/gone" still makes 2.
    const StartRequest folders = Read({"/data", "/data/gone"});
    EXPECT_EQ(folders.folderBoxText, "/data");
    EXPECT_EQ(folders.notice,
              "Velmora codes one file or one folder at a time.\r\n"
              "Of the 2 given it took the first:\r\n"
              "/data");
}

}  // namespace
}  // namespace velmora::steps
