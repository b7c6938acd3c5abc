// velmora-cli end to end: the real program on real files.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CliRunner.h"
#include "ReferenceKeys.h"
#include "TempDir.h"

namespace velmora {
namespace {

using namespace velmora::testing;
namespace fs = std::filesystem;

const std::string kDoneOut = "Encryption done successfully!\nSeconds elapsed: 0\n";

int ExitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs velmora-cli on a new terminal, answering each prompt with the next of `answers`.
CliResult RunOnTerminal(std::vector<std::string> args, const std::vector<std::string>& answers) {
    std::vector<char*> argv = CliArgv(args);
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::string screen;
    std::size_t answered = 0;
    std::size_t promptsSeen = 0;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) {
            break;
        }
        char buffer[4096];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        screen.append(buffer, static_cast<std::size_t>(got));
        // Answer each prompt once it has appeared.
        std::size_t at = 0;
        promptsSeen = 0;
        while ((at = screen.find("assword: ", at)) != std::string::npos) {
            ++promptsSeen;
            at += 9;
        }
        while (answered < promptsSeen && answered < answers.size()) {
            const std::string line = answers[answered++] + "\n";
            EXPECT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(master);
    CliResult result;
    result.exit = ExitCode(status);
    result.out = screen;  // the terminal shows both output streams together
    return result;
}

class CliTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(CliTest, EachMethodCodesAndASecondRunRestores) {
    const std::string original = RandomBytes(1234567, 5);
    WriteFile(dir / "lines.txt", "first\r\nsecond\n\nthird\n");
    WriteFile(dir / "key.bin", "key file bytes");
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"password from stdin",
         {"--password-stdin"},
         "s3cret\n",
         ReferenceCodeWithPassword(original, "s3cret")},
        {"password text",
         {"--password-text", dir / "lines.txt"},
         "",
         ReferenceCodeWithLines(original, {"first", "second", "third"})},
        {"key file",
         {"--key-file", dir / "key.bin"},
         "",
         ReferenceCodeWithKeyFile(original, "key file bytes")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "data", original);
        std::vector<std::string> args = c.options;
        args.push_back(dir / "data");
        const CliResult first = RunCli(args, c.input);
        EXPECT_EQ(first.exit, 0) << first.err;
        EXPECT_EQ(first.out, kDoneOut);
        EXPECT_EQ(first.err, "");
        EXPECT_EQ(ReadFile(dir / "data"), c.expected);
        EXPECT_EQ(RunCli(args, c.input).exit, 0);
        EXPECT_EQ(ReadFile(dir / "data"), original);
    }
}

TEST_F(CliTest, CodesTheFilesOfAFolder) {
    fs::create_directory(dir.Path() / "folder");
    WriteFile(dir / "folder/a", "alpha");
    WriteFile(dir / "folder/b", "bravo");
    const CliResult result = RunCli({"--password-stdin", dir / "folder"}, "pw\n");
    EXPECT_EQ(result.exit, 0) << result.err;
    EXPECT_EQ(result.out, "2 File(s) successfuly coded!\n" + kDoneOut);
    EXPECT_EQ(ReadFile(dir / "folder/a"), ReferenceCodeWithPassword("alpha", "pw"));
    EXPECT_EQ(ReadFile(dir / "folder/b"), ReferenceCodeWithPassword("bravo", "pw"));
}

TEST_F(CliTest, ExitStatusTellsUsageErrorsAndRefusals) {
    WriteFile(dir / "data", "data");
    WriteFile(dir / "read-only", "data");
    fs::permissions(dir / "read-only", fs::perms::owner_write, fs::perm_options::remove);
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int exit;
        std::string out;  // a part of stdout, or of stderr when it starts with "err:"
    };
    const std::vector<Case> cases = {
        {{}, "", 2, "err:PATH is required"},
        {{"--bogus", dir / "data"}, "", 2, "err:--bogus"},
        {{"--password-stdin", "--key-file", dir / "data", dir / "data"}, "", 2, "err:excludes"},
        {{"--help"}, "", 0, "Usage:"},
        {{"--version"}, "", 0, "velmora-cli 1.0.0"},
        {{"--password-stdin", dir / "missing"}, "pw\n", 1, "File or Folder name not specified!"},
        {{"--password-stdin", dir / "read-only"},
         "pw\n",
         1,
         "err:velmora-cli: Cannot create file \"" + dir / "read-only" +
             "\". The file is read-only\n"},
        {{"--password-stdin", dir / "data"}, "", 1, "err:No password on standard input"},
        {{"--password-stdin", dir / "data"}, "\n", 1, "err:The password is empty"},
        {{"--key-file", dir / "missing.key", dir / "data"}, "", 1, "Key file does not exist!"},
        {{"--password-text", dir / "missing.txt", dir / "data"},
         "",
         1,
         "err:Cannot open file \"" + dir / "missing.txt" + "\""},
        {{dir / "data"}, "", 1, "err:use --password-stdin"},  // no terminal to ask on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args.front() + " ... " + c.out);
        const CliResult result = RunCli(c.args, c.input);
        EXPECT_EQ(result.exit, c.exit) << result.out << result.err;
        if (c.out.rfind("err:", 0) == 0) {
            EXPECT_NE(result.err.find(c.out.substr(4)), std::string::npos) << result.err;
        } else {
            EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
        }
        EXPECT_EQ(ReadFile(dir / "data"), "data");
    }
}

TEST_F(CliTest, AsksForThePasswordTwiceWithoutEcho) {
    WriteFile(dir / "data", "terminal");
    const CliResult same = RunOnTerminal({dir / "data"}, {"hunter2", "hunter2"});
    EXPECT_EQ(same.exit, 0) << same.out;
    EXPECT_EQ(ReadFile(dir / "data"), ReferenceCodeWithPassword("terminal", "hunter2"));
    EXPECT_EQ(same.out.find("hunter2"), std::string::npos) << "the password was echoed";
    EXPECT_NE(same.out.find("100%"), std::string::npos) << "no progress bar on a terminal";

    const CliResult differ = RunOnTerminal({dir / "data"}, {"one", "two"});
    EXPECT_EQ(differ.exit, 1);
    EXPECT_NE(differ.out.find("Your passwords are not equal!\r\nTry Again."), std::string::npos)
        << differ.out;
    EXPECT_EQ(ReadFile(dir / "data"), ReferenceCodeWithPassword("terminal", "hunter2"));

    const CliResult quiet = RunOnTerminal({"--quiet", dir / "data"}, {"hunter2", "hunter2"});
    EXPECT_EQ(quiet.exit, 0);
    EXPECT_EQ(quiet.out.find('%'), std::string::npos) << quiet.out;
    EXPECT_EQ(ReadFile(dir / "data"), "terminal");
}

// Bytes the process has read so far, from the kernel's account of it.
std::uint64_t BytesRead(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return 0;
}

TEST_F(CliTest, AStopSignalLeavesTheFileAsItWas) {
    const std::string path = dir / "large";
    {
        // Sparse, so making it is quick; coding it still has to write every byte.
        std::ofstream(path).close();
        fs::resize_file(path, 1ULL << 30);
    }
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        TempDir io;
        WriteFile(io / "in", "pw\n");
        const pid_t child = ::fork();
        if (child == 0) {
            ::freopen((io / "in").c_str(), "r", stdin);
            ::freopen((io / "out").c_str(), "w", stdout);
            const char* argv[] = {VELMORA_CLI, "--password-stdin", path.c_str(), nullptr};
            ::execv(argv[0], const_cast<char**>(argv));
            ::_exit(127);
        }
        // Wait until it is well into the file, then ask it to stop.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (BytesRead(child) < (16u << 20) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::kill(child, signal);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(ExitCode(status), 130);
        EXPECT_EQ(ReadFile(io / "out"), "User Abort!\n");
        EXPECT_EQ(fs::file_size(path), 1ULL << 30);
        std::ifstream in(path, std::ios::binary);
        std::vector<char> block(1 << 20);
        bool allZero = true;
        while (allZero && in.read(block.data(), static_cast<std::streamsize>(block.size()))) {
            allZero = std::all_of(block.begin(), block.end(), [](char c) { return c == 0; });
        }
        EXPECT_TRUE(allZero) << "the stopped file was changed";
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"large"}));
    }
}

}  // namespace
}  // namespace velmora
