// velmora-cli.exe run as another program, as a user or a script runs it on Windows: drive-letter
// paths, the three methods, folders, the errors, and where the password comes from; and the
// console's Ctrl+C turned into the engine's stop request.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ReferenceKeys.h"
#include "StartProcess.h"
#include "StopSignal.h"
#include "TempDir.h"
#include "TerminalFrontend.h"
#include "platform/windows/WindowsFiles.h"
#include "runs/Engine.h"
#include "writing/SafeRewrite.h"

namespace velmora {
namespace {

using namespace velmora::testing;
namespace win = velmora::platform::windows;

struct Result {
    DWORD exitCode = 0;
    std::string out;
    std::string err;
};

// One argument as the C runtime splits a command line: quoted, with the backslashes before a
// quote (or before the closing quote, as in "C:\folder\") doubled.
std::wstring Quoted(const std::wstring& argument) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

// The full name of a program lying beside this test program.
std::wstring ProgramPath(const std::wstring& name) {
    std::wstring self(MAX_PATH, L'\0');
    self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return self.substr(0, self.find_last_of(L'\\') + 1) + name;
}

std::string WithoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// Runs `program` with `args`, `input` as its standard input and its output caught in files in
// `io`, and waits for it to end.
Result RunProgram(const std::wstring& program, const std::vector<std::wstring>& args,
                  const TempDir& io, const std::string& input = "", DWORD creationFlags = 0) {
    WriteFile(io / "in", input);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const auto open = [&](const std::string& path, DWORD access, DWORD disposition) {
        return ::CreateFileW(win::Wide(path).c_str(), access, FILE_SHARE_READ, &inherit,
                             disposition, 0, nullptr);
    };
    const HANDLE in = open(io / "in", GENERIC_READ, OPEN_EXISTING);
    const HANDLE out = open(io / "out", GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE err = open(io / "err", GENERIC_WRITE, CREATE_ALWAYS);
    std::wstring commandLine = Quoted(program);
    for (const std::wstring& arg : args) {
        commandLine += L" " + Quoted(arg);
    }
    // The program gets the three files and none of this program's own standard handles: a test
    // runner waits until every holder of its output pipe has ended.
    const DWORD kinds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    DWORD flags[3] = {};
    for (int i = 0; i < 3; ++i) {
        ::GetHandleInformation(::GetStdHandle(kinds[i]), &flags[i]);
        ::SetHandleInformation(::GetStdHandle(kinds[i]), HANDLE_FLAG_INHERIT, 0);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    Result result;
    const bool started = StartProcess(commandLine, creationFlags, startup, process);
    for (int i = 0; i < 3; ++i) {
        ::SetHandleInformation(::GetStdHandle(kinds[i]), HANDLE_FLAG_INHERIT,
                               flags[i] & HANDLE_FLAG_INHERIT);
    }
    if (started) {
        ::WaitForSingleObject(process.hProcess, INFINITE);
        ::GetExitCodeProcess(process.hProcess, &result.exitCode);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    for (const HANDLE h : {in, out, err}) {
        ::CloseHandle(h);
    }
    result.out = WithoutCarriageReturns(ReadFile(io / "out"));
    result.err = WithoutCarriageReturns(ReadFile(io / "err"));
    return result;
}

class CliWindowsTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (const std::string& name : dir.Names()) {
            ::SetFileAttributesW(win::Wide(dir / name).c_str(), FILE_ATTRIBUTE_NORMAL);
        }
    }

    // Runs velmora-cli.exe with `args`, bytes in the ANSI code page as its argv gets them.
    Result Run(const std::vector<std::string>& args, const std::string& input = "",
               DWORD creationFlags = 0) {
        std::vector<std::wstring> wide;
        for (const std::string& arg : args) {
            wide.push_back(win::Wide(arg));
        }
        return RunProgram(ProgramPath(L"velmora-cli.exe"), wide, io, input, creationFlags);
    }

    // Coded one file, and said so in the summary alone.
    static bool Done(const Result& r) {
        return r.exitCode == 0 && r.err.empty() && r.out.rfind("Coded 1 file (", 0) == 0 &&
               r.out.find('\n') == r.out.size() - 1;
    }

    TempDir dir;  // the user's files
    TempDir io;   // the program's standard input and output
};

TEST_F(CliWindowsTest, EachMethodCodesAndRestoresAFileNamedWithItsDrive) {
    const std::string path = dir / "data.bin";
    ASSERT_EQ(path[1], ':') << "a path from a drive's root: " << path;
    const std::string original = RandomBytes(2 * kBlockSize + 99, 11);
    WriteFile(dir / "lines.txt", "one\r\ntwo\r\n");
    const std::string key = RandomBytes(1000, 12);
    WriteFile(dir / "key.bin", key);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        std::string coded;
    };
    // A byte beyond ASCII goes through standard input as it is.
    const std::string password = "pa\xe9ss word";
    for (const Case& c : std::vector<Case>{
             {"password on standard input",
              {"--password-stdin", path},
              password + "\r\n",
              ReferenceCodeWithPassword(original, password)},
             {"password text",
              {"--password-text", dir / "lines.txt", path},
              "",
              ReferenceCodeWithLines(original, {"one", "two"})},
             {"key file",
              {"--key-file", dir / "key.bin", path},
              "",
              ReferenceCodeWithKeyFile(original, key)},
         }) {
        SCOPED_TRACE(c.name);
        WriteFile(path, original);
        const Result coded = Run(c.args, c.input);
        EXPECT_TRUE(Done(coded)) << coded.exitCode << "\n" << coded.out << coded.err;
        ASSERT_TRUE(ReadFile(path) == c.coded);
        EXPECT_TRUE(Done(Run(c.args, c.input)));
        ASSERT_TRUE(ReadFile(path) == original);
    }
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"data.bin", "key.bin", "lines.txt"}));
}

// A password on standard input is text in the ANSI code page, as one typed on the console; the
// key takes it in the ANSI code page unless --charset chooses another, UTF-8 or its bytes.
TEST_F(CliWindowsTest, APasswordIsTextInTheAnsiCodePage) {
    if (::GetACP() != 1252) {
        GTEST_SKIP() << "the cases are written for code page 1252, wine's without a language";
    }
    const std::string path = dir / "data";
    const std::string original = RandomBytes(1000, 14);
    struct Case {
        std::vector<std::string> options;
        std::string typed;  // in cp1252
        std::string key;    // the bytes the file is coded with, or
        std::string err = {};
    };
    for (const Case& c : std::vector<Case>{
             {{}, "P\xe4sswort", "P\xe4sswort"},
             {{"--charset", "cp1250"}, "P\xe4sswort", "P\xe4sswort"},
             {{"--charset", "cp1251"}, "\x80 5", "\x88 5"},  // €
             {{"--charset", "utf-8"}, "P\xe4sswort", "P\xc3\xa4sswort"},
             {{"--charset", "bytes"}, "P\xe4sswort", "P\xe4sswort"},
             {{"--charset", "cp1251"},
              "P\xe4sswort",
              "",
              "the character \"\xc3\xa4\" (U+00E4) has no form in code page 1251; nothing was "
              "coded"},
         }) {
        SCOPED_TRACE(c.options.empty() ? "the ANSI code page" : c.options.back());
        WriteFile(path, original);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--password-stdin", path});
        const Result r = Run(args, c.typed + "\r\n");
        if (c.err.empty()) {
            EXPECT_TRUE(Done(r)) << r.exitCode << "\n" << r.out << r.err;
            EXPECT_TRUE(ReadFile(path) == ReferenceCodeWithPassword(original, c.key));
        } else {
            EXPECT_EQ(r.exitCode, 1u);
            EXPECT_EQ(r.err, "velmora-cli: " + c.err + "\n");
            EXPECT_TRUE(ReadFile(path) == original);
        }
    }
}

TEST_F(CliWindowsTest, AFolderWithOrWithoutItsFinalBackslash) {
    WriteFile(dir / "a.txt", "alpha");
    WriteFile(dir / "b.txt", "bravo");
    ::CreateDirectoryW(win::Wide(dir / "sub").c_str(), nullptr);
    const std::string folder = dir.Path().string();
    const Result coded = Run({"--password-stdin", folder + "\\"}, "pw\n");
    EXPECT_EQ(coded.exitCode, 0u) << coded.err;
    EXPECT_EQ(coded.out.rfind("Coded 2 files (10 B) in ", 0), 0u) << coded.out;
    EXPECT_EQ(ReadFile(dir / "a.txt"), ReferenceCodeWithPassword("alpha", "pw"));
    EXPECT_EQ(ReadFile(dir / "b.txt"), ReferenceCodeWithPassword("bravo", "pw"));
    EXPECT_EQ(Run({"--password-stdin", folder}, "pw\n").exitCode, 0u);
    EXPECT_EQ(ReadFile(dir / "a.txt"), "alpha");
    EXPECT_EQ(ReadFile(dir / "b.txt"), "bravo");
}

TEST_F(CliWindowsTest, AFileThatCannotBeCodedEndsTheRunWithItsError) {
    const std::string readOnly = dir / "read-only.txt";
    WriteFile(readOnly, "keep");
    ASSERT_TRUE(::SetFileAttributesW(win::Wide(readOnly).c_str(), FILE_ATTRIBUTE_READONLY));
    Result r = Run({"--password-stdin", readOnly}, "pw\n");
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "velmora-cli: Cannot create file \"" + readOnly + "\". The file is read-only\n");
    EXPECT_EQ(ReadFile(readOnly), "keep");

    const std::string busy = dir / "busy.log";
    WriteFile(busy, "in use");
    const HANDLE writer =
        ::CreateFileW(win::Wide(busy).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    r = Run({"--password-stdin", busy}, "pw\n");
    ::CloseHandle(writer);
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_EQ(r.err, "velmora-cli: Cannot open file \"" + busy + "\". " +
                         win::SystemReason(ERROR_SHARING_VIOLATION) + "\n");
    EXPECT_EQ(ReadFile(busy), "in use");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"busy.log", "read-only.txt"}));
}

TEST_F(CliWindowsTest, WithoutAConsoleThePasswordMustComeFromStandardInput) {
    const std::string path = dir / "data";
    WriteFile(path, "data");
    const Result r = Run({path}, "typed ahead\n", DETACHED_PROCESS);
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_EQ(r.err, "velmora-cli: no terminal to ask for the password; use --password-stdin\n");
    EXPECT_EQ(ReadFile(path), "data");
}

// The console's Ctrl+C becomes a stop request that ends the run with the file untouched instead
// of ending the program. The test runs in a second run of this program, made with a console of
// its own that has no window, so that the event reaches no other program and no desktop is
// needed for it. Wine delivers only Ctrl+C this way, not Ctrl+Break; both reach the same handler.
TEST(StopRequestTest, CtrlCStopsTheRunInsteadOfEndingTheProgram) {
    constexpr wchar_t kInner[] = L"VELMORA_STOP_TEST_INNER";
    if (::GetEnvironmentVariableW(kInner, nullptr, 0) == 0) {
        TempDir io;
        ::SetEnvironmentVariableW(kInner, L"1");
        wchar_t self[MAX_PATH] = {};
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        const Result inner =
            RunProgram(self, {L"--gtest_filter=StopRequestTest.*"}, io, "", CREATE_NO_WINDOW);
        ::SetEnvironmentVariableW(kInner, nullptr);
        EXPECT_EQ(inner.exitCode, 0u) << inner.out << inner.err;
        EXPECT_NE(inner.out.find("[  PASSED  ] 1 test"), std::string::npos) << inner.out;
        return;
    }
    cli::CatchStopSignals();
    ASSERT_FALSE(cli::StopSignalled());
    ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    // The handler runs on a thread the system starts for it.
    for (int i = 0; i < 1000 && !cli::StopSignalled(); ++i) {
        ::Sleep(10);
    }
    EXPECT_TRUE(cli::StopSignalled());

    TempDir dir;
    const std::string original = RandomBytes(3 * kBlockSize, 13);
    WriteFile(dir / "data", original);
    cli::TerminalFrontend::Inputs inputs;
    inputs.fileName = dir / "data";
    inputs.password = "pw";
    cli::TerminalFrontend frontend(inputs, {});
    Engine engine(frontend.Request(), frontend);
    frontend.Attach(engine, engine.Plan());
    EXPECT_EQ(engine.Run(), RunOutcome::Stopped);
    EXPECT_TRUE(ReadFile(dir / "data") == original);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"data"}));
}

}  // namespace
}  // namespace velmora
