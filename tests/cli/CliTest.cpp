// velmora-cli end to end: the real program on real files.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CliRunner.h"
#include "ReferenceKeys.h"
#include "TempDir.h"

namespace velmora {
namespace {

// How long the terminal may stay silent before a test gives up on the program: generous, since a
// loaded machine (or the sanitizers' build) may take many seconds to start it.
constexpr int kQuietLimitMs = 60000;

using namespace velmora::testing;
namespace fs = std::filesystem;

int ExitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs velmora-cli on a new terminal, typing the next of `answers` (line breaks included) at each
// prompt: a password's ("...assword: ") or a confirmation's ("[y/N] ").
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
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, kQuietLimitMs) <= 0) {
            break;
        }
        char buffer[4096];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        screen.append(buffer, static_cast<std::size_t>(got));
        // Answer each prompt once it has appeared.
        std::size_t prompts = 0;
        for (const char* marker : {"assword: ", "[y/N] "}) {
            for (std::size_t at = 0; (at = screen.find(marker, at)) != std::string::npos; ++at) {
                ++prompts;
            }
        }
        while (answered < prompts && answered < answers.size()) {
            const std::string& answer = answers[answered++];
            EXPECT_EQ(::write(master, answer.data(), answer.size()),
                      static_cast<ssize_t>(answer.size()));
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
        EXPECT_TRUE(Summarised(first.out, "Coded 1 file (1.2 MiB)"));
        EXPECT_EQ(first.err, "");
        EXPECT_EQ(ReadFile(dir / "data"), c.expected);
        // Decoding is the same run, and says nothing else.
        const CliResult second = RunCli(args, c.input);
        EXPECT_EQ(second.exit, 0);
        EXPECT_TRUE(Summarised(second.out, "Coded 1 file (1.2 MiB)"));
        EXPECT_EQ(ReadFile(dir / "data"), original);
    }
}

TEST_F(CliTest, CodesTheFilesOfAFolderWithoutAskingOffATerminal) {
    fs::create_directory(dir.Path() / "folder");
    WriteFile(dir / "folder/a", "alpha");
    WriteFile(dir / "folder/b", "bravo");
    WriteFile(dir / "key", "ky");
    const CliResult result = RunCli({"--key-file", dir / "key", dir / "folder"});
    EXPECT_EQ(result.exit, 0) << result.err;
    EXPECT_TRUE(Summarised(result.out, "Coded 2 files (10 B)"));
    EXPECT_EQ(ReadFile(dir / "folder/a"), ReferenceCodeWithKeyFile("alpha", "ky"));
    EXPECT_EQ(ReadFile(dir / "folder/b"), ReferenceCodeWithKeyFile("bravo", "ky"));

    // --verbose names each file once it is coded.
    const CliResult verbose = RunCli({"--verbose", "--password-stdin", dir / "folder"}, "pw\n");
    EXPECT_EQ(verbose.exit, 0) << verbose.err;
    EXPECT_TRUE(
        Summarised(verbose.out, "Coded 2 files (10 B)", dir / "folder/a\n" + dir / "folder/b\n"));
}

// Every refusal and error goes to standard error after the program's name, with a text that
// says what is wrong in a terminal's words, and leaves standard output and the file alone.
TEST_F(CliTest, RefusalsAndErrorsSayWhatIsWrongOnStandardError) {
    WriteFile(dir / "data", "data");
    WriteFile(dir / "read-only", "data");
    fs::permissions(dir / "read-only", fs::perms::owner_write, fs::perm_options::remove);
    WriteFile(dir / "empty.key", "");
    fs::create_directory(dir.Path() / "folder");
    const std::string data = dir / "data";
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int exit;
        std::string err;  // all of standard error
    };
    const std::vector<Case> cases = {
        {{"--password-stdin", dir / "missing"},
         "pw\n",
         1,
         "\"" + dir / "missing" + "\": no such file or folder"},
        {{"--password-stdin", "/dev/null"},
         "pw\n",
         1,
         "\"/dev/null\" is neither a regular file nor a folder"},
        {{"--password-stdin", dir / "read-only"},
         "pw\n",
         1,
         "Cannot create file \"" + dir / "read-only" + "\". The file is read-only"},
        {{"--password-stdin", data}, "", 1, "no password on standard input"},
        {{"--password-stdin", data}, "\n", 1, "the password is empty"},
        {{"--key-file", dir / "missing.key", data},
         "",
         1,
         "key file \"" + dir / "missing.key" + "\" does not exist"},
        {{"--key-file", dir / "folder", data},
         "",
         1,
         "key file \"" + dir / "folder" + "\" is not a regular file"},
        {{"--key-file", dir / "empty.key", data},
         "",
         1,
         "key file \"" + dir / "empty.key" + "\" is empty; choose a key file that holds data"},
        {{"--key-file", data, data},
         "",
         1,
         "key file \"" + data + "\" is the file to be coded; choose another key file"},
        {{"--password-text", dir / "missing.txt", data},
         "",
         1,
         "Cannot open file \"" + dir / "missing.txt" + "\". No such file or directory"},
        {{data}, "", 1, "no terminal to ask for the password; use --password-stdin"},
        {{}, "", 2, "PATH is required"},
        {{"--password-stdin", "--key-file", data, data},
         "",
         2,
         "--password-stdin excludes --key-file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args.front() + " ... " + c.args.back());
        const CliResult result = RunCli(c.args, c.input);
        EXPECT_EQ(result.exit, c.exit) << result.err;
        const std::string said = "velmora-cli: " + c.err + "\n";
        if (c.exit == 2) {
            EXPECT_EQ(result.err.rfind(said, 0), 0u) << result.err;
        } else {
            EXPECT_EQ(result.err, said);
        }
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(ReadFile(data), "data");
    }
}

TEST_F(CliTest, HelpVersionAndUsageErrors) {
    WriteFile(dir / "data", "data");
    const CliResult help = RunCli({"--help"});
    EXPECT_EQ(help.exit, 0);
    EXPECT_NE(help.out.find("Usage: velmora-cli [OPTIONS] PATH"), std::string::npos) << help.out;
    const CliResult version = RunCli({"--version"});
    EXPECT_EQ(version.exit, 0);
    EXPECT_EQ(version.out.rfind("velmora-cli 1.0.0\n", 0), 0u) << version.out;

    // A name that begins with "-" is taken for an option; the error says how to name it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--password-stdin", "-data"}, {"-data", dir / "data"}}) {
        const CliResult dash = RunCli(args, "pw\n");
        EXPECT_EQ(dash.exit, 2);
        EXPECT_EQ(dash.out, "");
        EXPECT_EQ(dash.err.rfind("velmora-cli: ", 0), 0u) << dash.err;
        EXPECT_NE(dash.err.find("velmora-cli: -data is not an option; to name a file or folder "
                                "that begins with \"-\",\nput \"--\" before it: velmora-cli "
                                "[OPTIONS] -- -data\n"),
                  std::string::npos)
            << dash.err;
    }
    // Options, short ones run together, and values are no such names.
    const CliResult bogus = RunCli({"-qv", "--bogus", dir / "data"});
    EXPECT_EQ(bogus.exit, 2);
    EXPECT_NE(bogus.err.find("--bogus is not an option"), std::string::npos) << bogus.err;
    EXPECT_EQ(bogus.err.find("-qv is not"), std::string::npos) << bogus.err;
    EXPECT_EQ(ReadFile(dir / "data"), "data");
}

// What a run would do, listed with the reasons for what it leaves alone; nothing is touched and
// no password is asked for or read.
TEST_F(CliTest, ADryRunListsWhatARunWouldDoAndTouchesNothing) {
    const fs::path folder = dir.Path() / "folder";
    fs::create_directory(folder);
    WriteFile(folder / "a", "alpha");
    WriteFile(folder / "b", std::string(3000, 'b'));
    WriteFile(folder / "c", std::string(100 << 10, 'c'));
    WriteFile(folder / "key", "k");
    fs::create_directory(folder / "sub");
    fs::create_symlink(folder / "a", folder / "link");
    const auto before = fs::last_write_time(folder / "a");
    const std::string f = folder.string();
    const CliResult listed = RunCli({"--dry-run", "--key-file", f + "/key", f});
    EXPECT_EQ(listed.exit, 0) << listed.err;
    // Small files are coded in place together, larger ones replaced by copies.
    const std::string small =
        " in place, since it is small, and small files are coded in place "
        "together\n";
    EXPECT_EQ(listed.out, "code  " + f + "/a (5 B)" + small +          //
                              "code  " + f + "/b (2.9 KiB)" + small +  //
                              "code  " + f + "/c (100.0 KiB)\n" +      //
                              "skip  " + f + "/key: the key file\n" + "skip  " + f +
                              "/link: a symbolic link\n" + "skip  " + f +
                              "/sub: a folder (folders are not entered)\n" +
                              "Would code 3 files (102.9 KiB); nothing was touched\n");
    EXPECT_EQ(listed.err, "");

    const CliResult file = RunCli({"-n", f + "/a"});  // no terminal, yet no password needed
    EXPECT_EQ(file.exit, 0) << file.err;
    EXPECT_EQ(file.out, "code  " + f + "/a (5 B)\nWould code 1 file (5 B); nothing was touched\n");

    const CliResult refused = RunCli({"--dry-run", "--key-file", f + "/none", f});
    EXPECT_EQ(refused.exit, 1);
    EXPECT_EQ(refused.err, "velmora-cli: key file \"" + f + "/none\" does not exist\n");

    EXPECT_EQ(ReadFile(f + "/a"), "alpha");
    EXPECT_EQ(ReadFile(f + "/b"), std::string(3000, 'b'));
    EXPECT_EQ(fs::last_write_time(folder / "a"), before);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "key", "link", "sub"}));
}

TEST_F(CliTest, AsksForThePasswordTwiceWithoutEcho) {
    WriteFile(dir / "data", "terminal");
    const CliResult same = RunOnTerminal({dir / "data"}, {"hunter2\n", "hunter2\n"});
    EXPECT_EQ(same.exit, 0) << same.out;
    EXPECT_EQ(ReadFile(dir / "data"), ReferenceCodeWithPassword("terminal", "hunter2"));
    EXPECT_EQ(same.out.find("hunter2"), std::string::npos) << "the password was echoed";
    // The progress line: the file, the bar, the percentage, the speed and the time left.
    EXPECT_NE(same.out.find("data [####################] 100%"), std::string::npos) << same.out;
    EXPECT_NE(same.out.find(" left"), std::string::npos) << same.out;
    EXPECT_NE(same.out.find("Coded 1 file (8 B) in "), std::string::npos) << same.out;

    struct Case {
        const char* name;
        std::vector<std::string> answers;
        std::string said;
    };
    for (const Case& c : std::vector<Case>{
             {"passwords differ", {"one\n", "two\n"}, "the passwords differ; nothing was coded"},
             {"Ctrl+D at the first prompt", {"\x04"}, "no password was given"},
             {"Ctrl+D at the second prompt", {"one\n", "\x04"}, "no password was given"},
             {"nothing typed", {"\n"}, "the password is empty"},
         }) {
        SCOPED_TRACE(c.name);
        const CliResult refused = RunOnTerminal({dir / "data"}, c.answers);
        EXPECT_EQ(refused.exit, 1);
        EXPECT_NE(refused.out.find("velmora-cli: " + c.said + "\r\n"), std::string::npos)
            << refused.out;
        EXPECT_EQ(ReadFile(dir / "data"), ReferenceCodeWithPassword("terminal", "hunter2"));
    }

    const CliResult quiet = RunOnTerminal({"--quiet", dir / "data"}, {"hunter2\n", "hunter2\n"});
    EXPECT_EQ(quiet.exit, 0);
    EXPECT_EQ(quiet.out.find('%'), std::string::npos) << quiet.out;
    EXPECT_EQ(ReadFile(dir / "data"), "terminal");
}

// Ctrl+Z at the prompt gives the shell its terminal back with echo on; fg hides the typing again,
// whatever the shell did to the terminal meanwhile.
TEST_F(CliTest, AStopAndGoOnAtThePromptKeepsThePasswordHidden) {
    WriteFile(dir / "data", "terminal");
    std::vector<std::string> args = {dir / "data"};
    std::vector<char*> argv = CliArgv(args);
    int ids[2];
    ASSERT_EQ(::pipe(ids), 0);
    int master = -1;
    // A small shell on a terminal of its own runs velmora-cli as a job in the foreground, so that
    // the job can be stopped (a job whose shell is gone is not stopped by Ctrl+Z).
    const pid_t shell = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (shell == 0) {
        const pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0);
            ::tcsetpgrp(STDIN_FILENO, ::getpid());
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::setpgid(job, job);
        ::signal(SIGTTOU, SIG_IGN);
        ::tcsetpgrp(STDIN_FILENO, job);
        if (::write(ids[1], &job, sizeof job) != sizeof job) {
            ::_exit(126);
        }
        int status = 0;
        while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
    }
    pid_t job = 0;
    ASSERT_EQ(::read(ids[0], &job, sizeof job), static_cast<ssize_t>(sizeof job));
    std::string screen;
    const auto readUntil = [&](const std::string& text) {
        while (screen.find(text) == std::string::npos) {
            pollfd p{master, POLLIN, 0};
            char buffer[4096];
            if (::poll(&p, 1, kQuietLimitMs) <= 0) {
                return false;
            }
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got <= 0) {
                return false;
            }
            screen.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    };
    const auto echoing = [&] {
        termios now{};
        ::tcgetattr(master, &now);
        return (now.c_lflag & ECHO) != 0;
    };
    const auto stopped = [&] {
        const std::string stat = ReadFile("/proc/" + std::to_string(job) + "/stat");
        const auto close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
    };
    const auto waitFor = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            ::usleep(2000);
        }
        return done();
    };
    ASSERT_TRUE(readUntil("Password: "));
    EXPECT_FALSE(echoing());
    ::kill(job, SIGTSTP);
    ASSERT_TRUE(waitFor(stopped)) << "the job did not stop";
    EXPECT_TRUE(echoing()) << "the stopped program left the terminal without echo";
    // The shell turns echo on for itself (as it was), then lets the job go on.
    ::kill(job, SIGCONT);
    EXPECT_TRUE(waitFor([&] { return !echoing(); })) << "the password would show as it is typed";
    const std::string typed = "hunter2\n";
    EXPECT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    ASSERT_TRUE(readUntil("Repeat password: "));
    EXPECT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    readUntil("Coded 1 file");
    int status = 0;
    ::waitpid(shell, &status, 0);
    ::close(master);
    ::close(ids[0]);
    ::close(ids[1]);
    EXPECT_EQ(ExitCode(status), 0) << screen;
    EXPECT_EQ(screen.find("hunter2"), std::string::npos) << "the password was echoed";
    EXPECT_EQ(ReadFile(dir / "data"), ReferenceCodeWithPassword("terminal", "hunter2"));
}

// The locale's variables set for as long as it lives (nullptr: not set), for the programs the
// test starts; what they were before comes back after.
class Locale {
public:
    Locale(const char* lang, const char* lcAll = nullptr, const char* lcCtype = nullptr) {
        const char* values[] = {lang, lcAll, lcCtype};
        for (std::size_t i = 0; i < std::size(kNames); ++i) {
            if (const char* before = std::getenv(kNames[i])) {
                saved_[i] = before;
            }
            if (values[i] != nullptr) {
                ::setenv(kNames[i], values[i], 1);
            } else {
                ::unsetenv(kNames[i]);
            }
        }
    }
    ~Locale() {
        for (std::size_t i = 0; i < std::size(kNames); ++i) {
            if (saved_[i]) {
                ::setenv(kNames[i], saved_[i]->c_str(), 1);
            } else {
                ::unsetenv(kNames[i]);
            }
        }
    }
    Locale(const Locale&) = delete;
    Locale& operator=(const Locale&) = delete;

private:
    static constexpr const char* kNames[] = {"LANG", "LC_ALL", "LC_CTYPE"};
    std::optional<std::string> saved_[3];
};

// A typed password becomes the bytes Windows gives it in the code page of the user's language
// (or of --charset), so that a file coded on either system decodes on the other.
TEST_F(CliTest, ATypedPasswordTakesTheCodePageOfTheLanguage) {
    const std::string original = RandomBytes(5000, 7);
    const std::string pAe = "P\xc3\xa4sswort";                                     // Pässwort
    const std::string parol = "\xd0\x9f\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c";  // Пароль
    const std::string parolCp1251 = "\xcf\xe0\xf0\xee\xeb\xfc";
    struct Case {
        const char* lang;
        const char* lcAll;
        std::vector<std::string> options;
        std::string typed;
        std::string key;       // the bytes the file is coded with, or
        std::string err = {};  // all that is said on stderr
    };
    const std::vector<Case> cases = {
        {"de_DE.UTF-8", nullptr, {}, pAe, "P\xe4sswort"},
        {"ru_RU.UTF-8", nullptr, {}, parol, parolCp1251},
        {"el_GR.UTF-8", nullptr, {}, "\xce\x9a\xcf\x89\xce\xb4", "\xca\xf9\xe4"},      // Κωδ
        {"ja_JP.UTF-8", nullptr, {}, "\xe3\x83\x91\xe3\x82\xb9", "\x83\x70\x83\x58"},  // パス
        {"C", nullptr, {}, "caf\xc3\xa9", "caf\xe9"},
        {nullptr, nullptr, {}, "caf\xc3\xa9", "caf\xe9"},
        {"de_DE.UTF-8", "ru_RU.UTF-8", {}, parol, parolCp1251},  // LC_ALL before LANG
        {"ru_RU.UTF-8", nullptr, {"--charset", "cp1252"}, pAe, "P\xe4sswort"},
        {"de_DE.UTF-8", nullptr, {"--charset", "windows-1251"}, parol, parolCp1251},
        {"de_DE.UTF-8", nullptr, {"--charset", "utf-8"}, pAe, pAe},  // the old Linux rule
        {"de_DE.UTF-8", nullptr, {"--charset", "bytes"}, "P\xe4sswort", "P\xe4sswort"},
        {"ru_RU.UTF-8",
         nullptr,
         {},
         pAe,
         "",
         "the character \"\xc3\xa4\" (U+00E4) has no form in code page 1251; nothing was coded"},
        {"de_DE.UTF-8",
         nullptr,
         {"--charset", "cp932"},
         "\xe2\x82\xac",
         "",
         "the character \"\xe2\x82\xac\" (U+20AC) has no form in code page 932; nothing was coded"},
        {"de_DE.UTF-8",
         nullptr,
         {},
         "P\xe4sswort",
         "",
         "the password is not text in UTF-8; nothing was coded (--charset bytes takes its bytes as "
         "they are)"},
        {"de_DE.UTF-8", nullptr, {"--charset", "cp1252"}, "", "", "the password is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lang ? c.lang : "(no LANG)") + " " +
                     (c.options.empty() ? "" : c.options.back()) + ": " + c.typed);
        const Locale locale(c.lang, c.lcAll);
        WriteFile(dir / "data", original);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--password-stdin", dir / "data"});
        const CliResult result = RunCli(args, c.typed + "\n");
        if (c.err.empty()) {
            EXPECT_EQ(result.exit, 0) << result.err;
            EXPECT_TRUE(ReadFile(dir / "data") == ReferenceCodeWithPassword(original, c.key));
        } else {
            EXPECT_EQ(result.exit, 1);
            EXPECT_EQ(result.err, "velmora-cli: " + c.err + "\n");
            EXPECT_EQ(result.out, "");
            EXPECT_TRUE(ReadFile(dir / "data") == original);
        }
    }

    // Typed at the prompt alike.
    const Locale locale("de_DE.UTF-8");
    WriteFile(dir / "data", original);
    const CliResult typed = RunOnTerminal({dir / "data"}, {pAe + "\n", pAe + "\n"});
    EXPECT_EQ(typed.exit, 0) << typed.out;
    EXPECT_TRUE(ReadFile(dir / "data") == ReferenceCodeWithPassword(original, "P\xe4sswort"));
}

// A password text keeps its bytes; with --charset it is UTF-8 text whose lines are converted as
// a typed password is.
TEST_F(CliTest, APasswordTextIsConvertedOnlyWithCharset) {
    const Locale locale("ru_RU.UTF-8");  // whose code page cannot hold "ä": it is not asked
    const std::string original = RandomBytes(3000, 8);
    const std::string pAe = "P\xc3\xa4sswort";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> options;
        std::vector<std::string> lines;  // the key's lines, or
        std::string err = {};
    };
    const std::vector<Case> cases = {
        {"bytes as they are", pAe + "\r\nzwei\n", {}, {pAe, "zwei"}},
        {"cp1252", pAe + "\r\nzwei\n", {"--charset", "cp1252"}, {"P\xe4sswort", "zwei"}},
        {"a byte order mark is not in the first line",
         "\xef\xbb\xbf" + pAe + "\nzwei",
         {"--charset", "1252"},
         {"P\xe4sswort", "zwei"}},
        {"utf-8", pAe + "\n", {"--charset", "utf-8"}, {pAe}},
        {"bytes", "P\xe4sswort\n", {"--charset", "bytes"}, {"P\xe4sswort"}},
        {"a character cp1251 lacks",
         "eins\n" + pAe + "\n",
         {"--charset", "cp1251"},
         {},
         "the character \"\xc3\xa4\" (U+00E4) in the password text has no form in code page "
         "1251; nothing was coded"},
        {"not UTF-8",
         "P\xe4sswort\n",
         {"--charset", "cp1252"},
         {},
         "the password text \"" + dir / "lines.txt" + "\" is not UTF-8 text; nothing was coded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "data", original);
        WriteFile(dir / "lines.txt", c.text);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--password-text", dir / "lines.txt", dir / "data"});
        const CliResult result = RunCli(args);
        if (c.err.empty()) {
            EXPECT_EQ(result.exit, 0) << result.err;
            EXPECT_TRUE(ReadFile(dir / "data") == ReferenceCodeWithLines(original, c.lines));
        } else {
            EXPECT_EQ(result.exit, 1);
            EXPECT_EQ(result.err, "velmora-cli: " + c.err + "\n");
            EXPECT_TRUE(ReadFile(dir / "data") == original);
        }
        EXPECT_EQ(ReadFile(dir / "lines.txt"), c.text);
    }
}

// --password-stdin would show the password as it is typed on a terminal.
TEST_F(CliTest, PasswordStdinRefusesATerminal) {
    WriteFile(dir / "data", "terminal");
    const CliResult refused = RunOnTerminal({"--password-stdin", dir / "data"}, {"typed\n"});
    EXPECT_EQ(refused.exit, 1);
    EXPECT_NE(refused.out.find("velmora-cli: --password-stdin does not read from a terminal"),
              std::string::npos)
        << refused.out;
    EXPECT_EQ(ReadFile(dir / "data"), "terminal");
}

// A folder run on a terminal says what it will code and asks once; --yes skips the question.
TEST_F(CliTest, AFolderRunOnATerminalAsksFirst) {
    const fs::path folder = dir.Path() / "folder";
    fs::create_directory(folder);
    WriteFile(folder / "a", "alpha");
    WriteFile(folder / "b", "bravo");
    fs::create_directory(folder / "sub");
    const std::string question =
        "Code the 2 files (10 B) directly inside \"" + folder.string() + "\"? [y/N] ";
    for (const char* answer : {"\n", "n\n", "whatever\n", "\x04"}) {
        SCOPED_TRACE(::testing::PrintToString(answer));
        const CliResult declined = RunOnTerminal({folder.string()}, {answer});
        EXPECT_EQ(declined.exit, 1);
        EXPECT_NE(declined.out.find(question), std::string::npos) << declined.out;
        EXPECT_NE(declined.out.find("velmora-cli: nothing was coded"), std::string::npos)
            << declined.out;
        EXPECT_EQ(declined.out.find("assword"), std::string::npos) << "asked for a password";
    }
    EXPECT_EQ(ReadFile(folder / "a"), "alpha");

    const CliResult accepted = RunOnTerminal({folder.string()}, {"y\n", "pw\n", "pw\n"});
    EXPECT_EQ(accepted.exit, 0) << accepted.out;
    EXPECT_EQ(accepted.out.find(question), 0u) << "asked before the password: " << accepted.out;
    EXPECT_EQ(ReadFile(folder / "a"), ReferenceCodeWithPassword("alpha", "pw"));

    const CliResult yes = RunOnTerminal({"--yes", folder.string()}, {"pw\n", "pw\n"});
    EXPECT_EQ(yes.exit, 0) << yes.out;
    EXPECT_EQ(yes.out.find("[y/N]"), std::string::npos) << yes.out;
    EXPECT_EQ(ReadFile(folder / "a"), "alpha");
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
        const pid_t child = StartCli({"--password-stdin", path}, io);
        // Wait until it is well into the file, then ask it to stop.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (BytesRead(child) < (16u << 20) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::kill(child, signal);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(ExitCode(status), 130);
        EXPECT_EQ(ReadFile(io / "out"), "");
        EXPECT_EQ(ReadFile(io / "err"),
                  "velmora-cli: stopped; the file being coded keeps its content and no further "
                  "file is coded\n");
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

// The process is velmora-cli (not the test's fork before it) and waits in the kernel inside the
// system call `call`.
bool WaitingInCall(pid_t pid, long call) {
    std::error_code ignored;
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored) !=
        fs::canonical(VELMORA_CLI)) {
        return false;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    std::string state;
    stat >> field >> field >> state;  // pid, (name), state; the name has no blank here
    // The number of the call it is blocked in comes first ("running" while it runs).
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    syscall >> number;
    return state == "S" && number == call;
}

// A password text that is a FIFO no one writes to waits in its opening; Ctrl+C ends the wait as
// it ends a run.
TEST_F(CliTest, AStopEndsTheWaitForAPasswordTextWithoutWriter) {
    WriteFile(dir / "data", "data");
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TempDir io;
    WriteFile(io / "in", "");
    const pid_t child = StartCli({"--password-text", fifo, dir / "data"}, io);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!WaitingInCall(child, SYS_openat) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(WaitingInCall(child, SYS_openat)) << "velmora-cli never waited in opening the FIFO";
    ::kill(child, SIGINT);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(ExitCode(status), 130);
    EXPECT_EQ(ReadFile(io / "err"), "velmora-cli: stopped; nothing was coded\n");
    EXPECT_EQ(ReadFile(io / "out"), "");
    EXPECT_EQ(ReadFile(dir / "data"), "data");
}

}  // namespace
}  // namespace velmora
