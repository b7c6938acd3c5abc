// Bad input through velmora-cli: odd passwords and password texts, odd file names, and key
// files or targets that are not files. Odd bytes are used exactly as given; what cannot be used
// is refused at once, never waited on; and nothing printed can drive the terminal.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "FaultSupport.h"
#include "ReferenceKeys.h"
#include "TempDir.h"

namespace velmora {
namespace {

using namespace velmora::testing;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Every byte value but the line breaks, repeated out to `n` bytes.
std::string AllBytes(std::size_t n) {
    std::string bytes;
    for (int i = 0; bytes.size() < n; ++i) {
        const char c = static_cast<char>(i % 256);
        if (c != '\n' && c != '\r') {
            bytes += c;
        }
    }
    return bytes;
}

// No control character but the line break, and valid UTF-8 without C1 controls.
::testing::AssertionResult SafeForTerminal(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7f) {
            return ::testing::AssertionFailure() << "control byte " << int(c) << " at " << i;
        }
        std::size_t length = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
        if (length == 0 || i + length > text.size()) {
            return ::testing::AssertionFailure() << "stray byte " << int(c) << " at " << i;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) {
                return ::testing::AssertionFailure() << "broken character at " << i;
            }
        }
        if (c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
            return ::testing::AssertionFailure() << "C1 control at " << i;
        }
        i += length;
    }
    return ::testing::AssertionSuccess();
}

class BadInputTest : public ::testing::Test {
protected:
    TempDir dir;
    const std::string data = dir / "data";
    const std::string original = RandomBytes(100'000, 11);
};

// --charset bytes takes a password exactly as read, whatever its bytes.
TEST_F(BadInputTest, OddPasswordsAreUsedExactlyAndRestore) {
    struct Case {
        const char* name;
        std::string input;
        std::string password;  // as it is used
    };
    const std::string huge = AllBytes(5000);
    const std::vector<Case> cases = {
        {"over 4,096 bytes, every byte value", huge + "\n", huge},
        {"UTF-8", "p\xc3\xa4ss w\xc3\xb6rd \xe2\x82\xac\xf0\x9f\x98\x80\n",
         "p\xc3\xa4ss w\xc3\xb6rd \xe2\x82\xac\xf0\x9f\x98\x80"},
        {"not UTF-8", "\xe9t\xe9\xff\xfe\n", "\xe9t\xe9\xff\xfe"},
        {"a NUL inside", std::string("a\0b\n", 4), std::string("a\0b", 3)},
        {"blanks only, ended by CR LF", "   \r\n", "   "},
        {"no line break at the end", "last", "last"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(data, original);
        const std::vector<std::string> args = {"--charset", "bytes", "--password-stdin", data};
        const CliResult first = RunCli(args, c.input);
        EXPECT_EQ(first.exit, 0) << first.err;
        EXPECT_TRUE(Summarised(first.out, "Coded 1 file (97.7 KiB)"));
        EXPECT_TRUE(SameBytes(ReadFile(data), ReferenceCodeWithPassword(original, c.password)));
        EXPECT_EQ(RunCli(args, c.input).exit, 0);
        EXPECT_TRUE(SameBytes(ReadFile(data), original));
    }
}

TEST_F(BadInputTest, OddPasswordTextsAreSplitAsTheyShouldBe) {
    const std::string longLine = AllBytes(5000);
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;  // as they are used
    };
    const std::vector<Case> cases = {
        {"a line over 4,096 bytes keeps its first 4,096",
         longLine + "\r\nshort",
         {longLine.substr(0, 4096), "short"}},
        {"UTF-8 and other bytes",
         "\xc3\xa4\xc3\xb6\n\xff\xfe\x01\n",
         {"\xc3\xa4\xc3\xb6", "\xff\xfe\x01"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(data, original);
        WriteFile(dir / "lines", c.text);
        const CliResult run = RunCli({"--password-text", dir / "lines", data});
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_TRUE(Summarised(run.out, "Coded 1 file (97.7 KiB)"));
        EXPECT_TRUE(SameBytes(ReadFile(data), ReferenceCodeWithLines(original, c.lines)));
    }
}

// A password text is read whole before anything is coded: one that is a folder, or that never
// ends, is refused rather than taken for an empty text or read until memory runs out.
TEST_F(BadInputTest, APasswordTextThatIsNoTextIsRefused) {
    WriteFile(data, original);
    fs::create_directory(dir / "folder");
    struct Case {
        std::string path;
        std::string error;
    };
    const std::vector<Case> cases = {
        {dir / "folder",
         "velmora-cli: Cannot open file \"" + dir / "folder" + "\". It is a folder\n"},
        {"/dev/zero",
         "velmora-cli: Cannot read file \"/dev/zero\". A password text holds at most 16 MiB\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const CliResult run = RunCli({"--password-text", c.path, data}, "", 30);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exit, 1);
        EXPECT_EQ(run.err, c.error);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(SameBytes(ReadFile(data), original));
    }
}

// Names with blanks, quotes, leading dashes, line breaks, escape sequences and bytes that are
// not UTF-8: coded and restored by name and in a folder; printed escaped.
TEST_F(BadInputTest, OddFileNamesAreCodedAndPrintedSafely) {
    const std::vector<std::string> names = {
        "two  blanks ",        "\"double\" and 'single'",     "-leading-dash",      "--also-dashes",
        "line\nbreak",         "\x1b]0;title\x07\x1b[31mred", "not utf-8 \xff\xfe", "tab\there",
        "C1 \xc2\x9b control",
    };
    const std::string walk = dir / "walk";
    fs::create_directory(walk);
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(::testing::PrintToString(names[i]));
        const std::string path = walk + "/" + names[i];
        const std::string content = RandomBytes(1000 + i, static_cast<unsigned>(i));
        WriteFile(path, content);
        // "--" ends the options, so a name that starts with a dash is a name.
        const CliResult run = RunCli({"--password-stdin", "--", path}, "pw\n");
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_TRUE(Summarised(run.out, "Coded 1 file (" + std::to_string(content.size()) + " B)"));
        EXPECT_TRUE(SameBytes(ReadFile(path), ReferenceCodeWithPassword(content, "pw")));
        EXPECT_EQ(RunCli({"--password-stdin", "--", path}, "pw\n").exit, 0);
        EXPECT_TRUE(SameBytes(ReadFile(path), content));
    }
    const CliResult folder = RunCli({"--password-stdin", walk}, "pw\n");
    EXPECT_EQ(folder.exit, 0) << folder.err;
    EXPECT_TRUE(
        Summarised(folder.out, "Coded " + std::to_string(names.size()) + " files (8.8 KiB)"));

    // A read-only file makes the folder's check name it in an error.
    for (const std::string& name : names) {
        SCOPED_TRACE(::testing::PrintToString(name));
        ASSERT_EQ(::chmod((walk + "/" + name).c_str(), 0444), 0);
        const CliResult refused = RunCli({"--password-stdin", walk}, "pw\n");
        EXPECT_EQ(refused.exit, 1);
        EXPECT_TRUE(SafeForTerminal(refused.err)) << ::testing::PrintToString(refused.err);
        EXPECT_NE(refused.err.find("The file is read-only"), std::string::npos) << refused.err;
        ASSERT_EQ(::chmod((walk + "/" + name).c_str(), 0644), 0);
    }
    EXPECT_EQ(RunCli({"--password-stdin", walk}, "pw\n").exit, 0);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(SameBytes(ReadFile(walk + "/" + names[i]),
                              RandomBytes(1000 + i, static_cast<unsigned>(i))))
            << ::testing::PrintToString(names[i]);
    }
}

TEST_F(BadInputTest, AnErrorNamingAnOddFileShowsItEscaped) {
    const std::string path = dir / "a\nb\x1b[2Jc\xff";
    WriteFile(path, "read-only");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    const CliResult run = RunCli({"--password-stdin", path}, "pw\n");
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.err, "velmora-cli: Cannot create file \"" + dir.Path().string() +
                           "/a\\nb\\x1b[2Jc\\xff\". The file is read-only\n");
}

// Key files and targets that are folders, devices, FIFOs or sockets are refused at once.
TEST_F(BadInputTest, KeyFilesAndTargetsThatAreNoFilesAreRefusedWithoutWaiting) {
    WriteFile(data, original);
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::string socketPath = dir / "socket";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fs::create_symlink(dir / "fifo", dir / "link-to-fifo");

    for (const std::string& notFile :
         {dir / "folder", std::string("/dev/zero"), std::string("/dev/null"), dir / "fifo",
          socketPath, dir / "link-to-fifo"}) {
        SCOPED_TRACE(notFile);
        const CliResult asKey = RunCli({"--key-file", notFile, data}, "", 30);
        EXPECT_FALSE(asKey.timedOut);
        EXPECT_EQ(asKey.exit, 1);
        EXPECT_EQ(asKey.err, "velmora-cli: key file \"" + notFile + "\" is not a regular file\n");
        EXPECT_TRUE(SameBytes(ReadFile(data), original));
        if (notFile == dir / "folder") {
            continue;  // a folder is a target of its own
        }
        const CliResult asTarget = RunCli({"--password-stdin", notFile}, "pw\n", 30);
        EXPECT_FALSE(asTarget.timedOut);
        EXPECT_EQ(asTarget.exit, 1);
        EXPECT_EQ(asTarget.err,
                  "velmora-cli: \"" + notFile + "\" is neither a regular file nor a folder\n");
    }
    // In a folder they are passed over, and only the file is counted.
    fs::copy_file(data, dir / "folder/file");
    fs::create_symlink("/dev/zero", dir / "folder/zero");
    ASSERT_EQ(::mkfifo((dir / "folder/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::rename(socketPath.c_str(), (dir / "folder/socket").c_str()), 0);
    const CliResult folder = RunCli({"--password-stdin", dir / "folder"}, "pw\n", 30);
    EXPECT_FALSE(folder.timedOut);
    EXPECT_TRUE(Summarised(folder.out, "Coded 1 file (97.7 KiB)"));
    ::close(sock);
}

}  // namespace
}  // namespace velmora
