// What a copy cannot do on Windows: a file with several names coded in place, so that every name
// sees the coded content; a stop in place coding the done part back; a run killed in the middle
// of a file, whose journal in %LOCALAPPDATA%\Velmora lets the next run finish or undo it; and a
// folder run whose copies are committed in groups. Also the system's cryptography, which must give
// the bytes OpenSSL gives on Linux, since a record's key check may be written on either.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "FakeFrontend.h"
#include "ReferenceKeys.h"
#include "StartProcess.h"
#include "TempDir.h"
#include "base/Messages.h"
#include "base/TemporaryName.h"
#include "platform/Crypto.h"
#include "platform/FileSystem.h"
#include "platform/StateStore.h"
#include "platform/windows/WindowsFiles.h"
#include "runs/Engine.h"
#include "writing/InPlaceCoding.h"
#include "writing/SafeRewrite.h"

namespace velmora {
namespace {

using namespace velmora::testing;
namespace win = velmora::platform::windows;
using Names = std::vector<std::string>;

// The files here are far smaller than eight of the largest windows, so they are coded in steps of
// the smallest one.
constexpr std::size_t kStep = kInPlaceLeastWindow;

// A front end that answers the question about a run that was cut short.
class AnsweringFrontend : public FakeFrontend {
public:
    Resolution answer = Resolution::Leave;
    std::vector<std::string> questions;
    Resolution Ask(const RunQuestion& question) override {
        questions.push_back(question.text);
        return answer;
    }
};

platform::FileId IdOf(const std::string& path) {
    platform::FileId id;
    EXPECT_TRUE(platform::IdentifyFile(path, id)) << path;
    return id;
}

bool Link(const std::string& existing, const std::string& name) {
    return ::CreateHardLinkW(win::Wide(name).c_str(), win::Wide(existing).c_str(), nullptr) != 0;
}

// The files in the user's folder for records of runs in progress.
Names StateRecords() {
    const std::string folder = platform::StateFolderPath(false);
    Names names;
    if (!folder.empty()) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

std::string Count(int n) {
    return std::to_string(n) + messages::kFolderCount;
}

class InPlaceWindowsTest : public ::testing::Test {
protected:
    void SetUp() override { front.password = "pw"; }

    TempDir dir;
    AnsweringFrontend front;
    TestEngine engine{front};
};

TEST_F(InPlaceWindowsTest, AFileWithTwoNamesIsCodedInPlaceAndBothNamesSeeIt) {
    const std::string original = RandomBytes(2 * kBlockSize + 7, 21);
    const std::string coded = ReferenceCodeWithPassword(original, "pw");
    const std::string a = dir / "a";
    const std::string b = dir / "other" + "\\b";
    WriteFile(a, original);
    ASSERT_TRUE(::CreateDirectoryW(win::Wide(dir / "other").c_str(), nullptr));
    ASSERT_TRUE(Link(a, b)) << "wine makes hard links with link()";
    const platform::FileId id = IdOf(a);

    ASSERT_TRUE(engine.CodeWithPassword(a, "pw"));
    EXPECT_TRUE(ReadFile(a) == coded);
    EXPECT_TRUE(ReadFile(b) == coded);
    EXPECT_TRUE(IdOf(a) == id) << "coded in the file itself, not replaced";
    EXPECT_EQ(dir.Names(), (Names{"a", "other"}));
    EXPECT_EQ(StateRecords(), Names{}) << "the journal goes once the file is whole";

    // The other name codes it back, in place as well.
    ASSERT_TRUE(engine.CodeWithPassword(b, "pw"));
    EXPECT_TRUE(ReadFile(a) == original);
    EXPECT_TRUE(ReadFile(b) == original);
    EXPECT_TRUE(IdOf(b) == id);
}

TEST_F(InPlaceWindowsTest, AStopCodesTheDonePartBackAndTheGaugeGoesBack) {
    const std::string original = RandomBytes(2 * kStep + 4096, 22);
    const std::string a = dir / "a";
    WriteFile(a, original);
    ASSERT_TRUE(Link(a, dir / "b"));
    front.StopAtPump(1);  // after the first block was coded

    EXPECT_FALSE(engine.CodeWithPassword(a, "pw"));
    EXPECT_TRUE(ReadFile(a) == original);
    EXPECT_TRUE(ReadFile(dir / "b") == original);
    EXPECT_EQ(StateRecords(), Names{});
    const auto peak = std::find_if(front.progress.begin(), front.progress.end(),
                                   [](int percent) { return percent > 0; });
    ASSERT_NE(peak, front.progress.end());
    EXPECT_NE(std::find(peak, front.progress.end(), 0), front.progress.end())
        << "the gauge goes back to 0 as the done part is coded back";
}

// ---- A run killed in the middle of a file ------------------------------------------------------

constexpr wchar_t kKillFile[] = L"VELMORA_KILL_TEST_FILE";
constexpr wchar_t kKillState[] = L"VELMORA_KILL_TEST_STATE";
constexpr DWORD kKilled = 9;

std::wstring Environment(const wchar_t* name) {
    std::wstring value(32768, L'\0');
    value.resize(::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
    return value;
}

// Runs this test program again for the one test, with `file` coded in place by a run that the
// system ends abruptly after its second block, its records in `state`. Returns its exit code.
DWORD RunKilledCoding(const std::string& file, const std::wstring& state) {
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = std::wstring(L"\"") + self + L"\" --gtest_filter=InPlaceKillTest.*";
    ::SetEnvironmentVariableW(kKillFile, win::Wide(file).c_str());
    ::SetEnvironmentVariableW(kKillState, state.c_str());
    // Its output goes nowhere: it never gets to report anything.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE nul =
        ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
    PROCESS_INFORMATION process{};
    DWORD exitCode = 0;
    if (StartProcess(commandLine, CREATE_NO_WINDOW, startup, process)) {
        ::WaitForSingleObject(process.hProcess, INFINITE);
        ::GetExitCodeProcess(process.hProcess, &exitCode);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    ::CloseHandle(nul);
    ::SetEnvironmentVariableW(kKillFile, nullptr);
    ::SetEnvironmentVariableW(kKillState, nullptr);
    return exitCode;
}

// Puts back the bytes from before in `n` bytes at `offset` of the file, whole sectors: a write
// of the block that a power cut tore, some sectors reaching the disk and some not.
void Tear(const std::string& path, std::uint64_t offset, const std::string& before, std::size_t n) {
    const HANDLE h = ::CreateFileW(win::Wide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const std::string garbage = before.substr(offset, n);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    EXPECT_TRUE(::WriteFile(h, garbage.data(), static_cast<DWORD>(n), &written, &at));
    ::CloseHandle(h);
}

// The file as a run that coded its first `n` bytes left it.
std::string CodedUpTo(const std::string& original, const std::string& coded, std::size_t n) {
    return coded.substr(0, n) + original.substr(n);
}

TEST(InPlaceKillTest, ARunKilledInPlaceIsRepairedThenFinishedOrUndoneWithTheSameKeyOnly) {
    // The second run of this program: it codes the file and the system ends it abruptly once
    // the second of its three windows was written, all three in flight under one version of the
    // journal.
    if (const std::wstring file = Environment(kKillFile); !file.empty()) {
        ::SetEnvironmentVariableW(L"LOCALAPPDATA", Environment(kKillState).c_str());
        std::string path;
        ASSERT_TRUE(win::Narrow(file, path));
        FakeFrontend f;
        TestEngine e(f);
        f.fileName = path;
        f.password = "pw";
        f.onPump = [](FakeFrontend& front) {
            if (front.pumps == 2) {
                ::TerminateProcess(::GetCurrentProcess(), kKilled);
            }
        };
        e.RunCoding();
        ADD_FAILURE() << "the run was not killed";
        return;
    }

    TempDir dir;
    const std::string a = dir / "a";
    const std::string original = RandomBytes(2 * kStep + 5000, 23);
    const std::string coded = ReferenceCodeWithPassword(original, "pw");
    // The second block torn: its sectors from 4 KiB to 8 KiB never reached the disk. Nothing
    // is written without the same key, which first puts the block back.
    std::string torn = CodedUpTo(original, coded, 2 * kStep);
    torn.replace(kStep + 4096, 4096, original, kStep + 4096, 4096);
    struct Case {
        const char* name;
        Resolution answer;
        std::string password;
        RunOutcome outcome;
        std::string after;
        bool journalStays;
    };
    for (const Case& c : std::vector<Case>{
             {"finished", Resolution::Finish, "pw", RunOutcome::Done, coded, false},
             {"undone", Resolution::Undo, "pw", RunOutcome::Done, original, false},
             {"left", Resolution::Leave, "pw", RunOutcome::Refused, torn, true},
             {"another key", Resolution::Finish, "other", RunOutcome::Refused, torn, true},
         }) {
        SCOPED_TRACE(c.name);
        ::DeleteFileW(win::Wide(dir / "b").c_str());
        WriteFile(a, original);
        ASSERT_TRUE(Link(a, dir / "b"));
        ASSERT_EQ(RunKilledCoding(a, Environment(L"LOCALAPPDATA")), kKilled);
        // Two windows written, the journal holding the checksums of all three as they were.
        ASSERT_TRUE(ReadFile(a) == CodedUpTo(original, coded, 2 * kStep));
        const Names journals = StateRecords();
        ASSERT_EQ(journals.size(), 1u);
        EXPECT_EQ(journals[0].rfind("in-place-", 0), 0u) << journals[0];
        Tear(a, kStep + 4096, original, 4096);

        AnsweringFrontend front;
        TestEngine engine(front);
        front.fileName = dir / "b";  // any name of the file finds its journal
        front.password = c.password;
        front.answer = c.answer;
        EXPECT_EQ(engine.RunCoding(), c.outcome);
        ASSERT_EQ(front.questions.size(), 1u);
        // Without the key nothing tells how far the windows in flight got.
        EXPECT_NE(front.questions[0].find(
                      "coded up to byte 0 of " + std::to_string(original.size()) +
                      ", and it was writing bytes 0 to " + std::to_string(original.size() - 1)),
                  std::string::npos)
            << front.questions[0];
        EXPECT_TRUE(ReadFile(a) == c.after);
        EXPECT_TRUE(ReadFile(dir / "b") == c.after);
        EXPECT_EQ(StateRecords().size(), c.journalStays ? 1u : 0u);
        if (c.password != "pw") {
            EXPECT_EQ(front.messages, Names{messages::kKeyDiffers});
        }
        if (c.journalStays) {
            // Undone in the end, so that the next case starts afresh.
            AnsweringFrontend undo;
            TestEngine undoing(undo);
            undo.fileName = a;
            undo.password = "pw";
            undo.answer = Resolution::Undo;
            EXPECT_EQ(undoing.RunCoding(), RunOutcome::Done);
            EXPECT_TRUE(ReadFile(a) == original);
            EXPECT_EQ(StateRecords(), Names{});
        }
    }
}

// ---- Folders ----------------------------------------------------------------------------------

// More files than one group holds, among them one with a second name outside the folder and an
// empty one: the copies are committed group by group, the linked file is coded in place between
// them, and the empty one is left as it is.
TEST_F(InPlaceWindowsTest, AFolderRunCommitsEveryFileAndCodesALinkedOneInPlace) {
    const std::string walk = dir / "walk";
    ASSERT_TRUE(::CreateDirectoryW(win::Wide(walk).c_str(), nullptr));
    constexpr int kFiles = 300;
    std::vector<std::string> names, originals;
    std::vector<platform::FileId> ids;
    for (int i = 0; i < kFiles; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d", i);
        names.push_back(name);
        originals.push_back(RandomBytes(i == 150 ? 2 * kBlockSize + 3 : (i * 37) % 5000, i));
        WriteFile(walk + "\\" + name, originals.back());
        ids.push_back(IdOf(walk + "\\" + name));
    }
    ASSERT_TRUE(Link(walk + "\\f150", dir / "outside"));
    front.folderName = walk;

    ASSERT_EQ(engine.RunCoding(), RunOutcome::Done);
    EXPECT_EQ(front.messages.at(0), Count(kFiles));
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = walk + "\\" + names[i];
        ASSERT_TRUE(ReadFile(path) == ReferenceCodeWithPassword(originals[i], "pw")) << path;
        EXPECT_EQ(IdOf(path) == ids[i], i == 150 || originals[i].empty())
            << path << ": only the linked file and the empty one stay";
    }
    EXPECT_TRUE(ReadFile(dir / "outside") == ReferenceCodeWithPassword(originals[150], "pw"));
    const std::vector<std::string> left = [&] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(walk)) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }();
    EXPECT_EQ(left, names) << "no temporary file is left";
    EXPECT_EQ(StateRecords(), Names{});

    front.messages.clear();
    ASSERT_EQ(engine.RunCoding(), RunOutcome::Done);
    EXPECT_EQ(front.messages.at(0), Count(kFiles));
    for (int i = 0; i < kFiles; ++i) {
        ASSERT_TRUE(ReadFile(walk + "\\" + names[i]) == originals[i]) << names[i];
    }
}

// ---- Cryptography -----------------------------------------------------------------------------

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

std::string Hex(const platform::Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

// The expected bytes were computed on Linux with OpenSSL 3 (PKCS5_PBKDF2_HMAC through the
// engine's POSIX side, `openssl kdf ... PBKDF2` and Python's hashlib agree).
TEST(CryptoWindowsTest, Pbkdf2GivesTheBytesOpenSslGives) {
    std::vector<std::uint8_t> identity;
    for (int i = 0; i < 256; i += 8) {
        identity.push_back(static_cast<std::uint8_t>(i));  // 32 bytes, a zero among them
    }
    const std::vector<std::uint8_t> salt = {0x00, 0xff, 0x10, 0x80, 0x00, 0xff, 0x10, 0x80,
                                            0x00, 0xff, 0x10, 0x80, 0x00, 0xff, 0x10, 0x80};
    struct Case {
        std::vector<std::uint8_t> secret, salt;
        std::uint32_t iterations;
        std::string hash;
    };
    for (const Case& c : std::vector<Case>{
             {Bytes("password"), Bytes("salt"), 1,
              "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
             {Bytes("passwordPASSWORDpassword"), Bytes("saltSALTsaltSALTsaltSALTsaltSALTsalt"),
              4096, "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1"},
             // As a key check uses it: a 32-byte identity, a 16-byte salt, 100,000 rounds.
             {identity, salt, kKeyCheckIterations,
              "90031c299f3dea0476db5739da65eb5d7682eaf0be0cc367d12fada8d1677334"},
             {{},
              salt,
              kKeyCheckIterations,
              "de496d33b22d83ede8120569236a6535998e4c18d886394c1188016ba7d521db"},
         }) {
        EXPECT_EQ(Hex(platform::Pbkdf2Sha256(c.secret, c.salt, c.iterations)), c.hash)
            << c.iterations;
    }
}

TEST(CryptoWindowsTest, Sha256InPiecesAndRandomBytes) {
    platform::Sha256 empty;
    EXPECT_EQ(Hex(empty.Finish()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    platform::Sha256 abc;
    abc.Add(Bytes("ab"));
    abc.Add(Bytes("c"));
    EXPECT_EQ(Hex(abc.Finish()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    platform::Sha256 million;
    const std::vector<std::uint8_t> piece(1000, 'a');
    for (int i = 0; i < 1000; ++i) {
        million.Add(piece);
    }
    EXPECT_EQ(Hex(million.Finish()),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

    platform::Digest first{}, second{};
    platform::RandomBytes(first);
    platform::RandomBytes(second);
    EXPECT_NE(first, second);
    EXPECT_NE(first, platform::Digest{});
}

}  // namespace
}  // namespace velmora
