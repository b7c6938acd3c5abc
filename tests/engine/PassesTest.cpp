// Coding one file: the three methods, stop requests, the gauge, and the errors a file can meet.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Engine.h"
#include "FakeFrontend.h"
#include "KeyFile.h"
#include "ReferenceKeys.h"
#include "Refusal.h"
#include "SafeRewrite.h"
#include "StreamError.h"
#include "TempDir.h"

namespace velmora {
namespace {

using namespace velmora::testing;

// Each test gets a fresh temporary folder, a fake frontend that records gauge values, pumps and
// current-file texts, and an engine built on that frontend. `front` is declared before `engine`,
// so it is already constructed when the engine's initializer receives it; swapping the two members
// would hand the engine an unbuilt frontend.
class PassesTest : public ::testing::Test {
protected:
    // The frontend's pointer back to the engine can only be set once both members exist, so it is
    // set here rather than in an initializer.
    void SetUp() override { front.engine = &engine; }

    TempDir dir;
    FakeFrontend front;
    Engine engine{front};
};

// One way of coding a file, paired with a reference function that computes the expected bytes
// independently of the engine, so every test can loop over all methods alike.
struct Method {
    const char* name;
    // Codes `path` through the engine; the key material is prepared in `dir`.
    std::function<bool(Engine&, const TempDir&, const std::string& path)> code;
    // What one coding pass should turn `data` into.
    std::function<std::string(const TempDir&, const std::string& data)> expected;
};

const std::string kPassword = "correct horse";
// The repeated and the empty line exercise the cases where lines cancel or add nothing to the
// combined key; the other lines still leave a key that changes the data.
const std::vector<std::string> kLines = {"first line", "", "second", "first line", "3rd"};
const std::string kSmallKey = "any file at all will do as a key";

// The expected side calls BigKey again instead of reading the written file, so both sides agree
// only because one seed gives the same bytes each time.
std::string BigKey() {
    return RandomBytes(kKeyFileInMemory + 12345, 7);  // too big to hold: streamed
}

// Both key-file entries call the same CodeWithKeyFile; only the key's size differs, which covers
// the in-memory and the streamed paths.
std::vector<Method> Methods() {
    return {
        {"password",
         [](Engine& e, const TempDir&, const std::string& path) {
             return e.CodeWithPassword(path, kPassword);
         },
         [](const TempDir&, const std::string& data) {
             return ReferenceCodeWithPassword(data, kPassword);
         }},
        {"password text",
         [](Engine& e, const TempDir&, const std::string& path) {
             return e.CodeWithPasswordText(path, kLines);
         },
         [](const TempDir&, const std::string& data) {
             return ReferenceCodeWithLines(data, kLines);
         }},
        {"key file",
         [](Engine& e, const TempDir& d, const std::string& path) {
             WriteFile(d / "key", kSmallKey);
             return e.CodeWithKeyFile(path, d / "key");
         },
         [](const TempDir&, const std::string& data) {
             return ReferenceCodeWithKeyFile(data, kSmallKey);
         }},
        {"streamed key file",
         [](Engine& e, const TempDir& d, const std::string& path) {
             // The large key is generated once per folder and then reused; the small key is
             // rewritten on every call.
             if (!std::filesystem::exists(d / "big.key")) {
                 WriteFile(d / "big.key", BigKey());
             }
             return e.CodeWithKeyFile(path, d / "big.key");
         },
         [](const TempDir&, const std::string& data) {
             return ReferenceCodeWithKeyFile(data, BigKey());
         }},
    };
}

// Coding XORs the data with the key stream, so a second pass with the same key must give back the
// original bytes exactly.
TEST_F(PassesTest, EachMethodCodesByItsKeyStreamAndASecondPassRestores) {
    // Three blocks and a bit, so block edges and the key's phase across them are exercised.
    const std::string original = RandomBytes(3 * kBlockSize + 4321, 1);
    const std::string path = dir / "data.bin";
    for (const Method& method : Methods()) {
        SCOPED_TRACE(method.name);
        WriteFile(path, original);
        // Cleared so that front() and back() below refer only to this method's run.
        front.progress.clear();
        ASSERT_TRUE(method.code(engine, dir, path));
        ASSERT_EQ(ReadFile(path), method.expected(dir, original));
        EXPECT_EQ(front.progress.front(), 0);
        EXPECT_EQ(front.progress.back(), 100);
        // Together with the two checks above: the gauge starts at 0, ends at 100 and never moves
        // backwards.
        EXPECT_TRUE(std::is_sorted(front.progress.begin(), front.progress.end()));
        ASSERT_TRUE(method.code(engine, dir, path));
        ASSERT_EQ(ReadFile(path), original);
    }
    // Only the file's name is shown, without its folder.
    EXPECT_EQ(front.currentFiles.back(), "Current File: data.bin");
}

TEST_F(PassesTest, AStopLeavesTheFileUntouchedAndTheGaugeAt100) {
    const std::string original = RandomBytes(3 * kBlockSize, 2);
    const std::string path = dir / "data.bin";
    // Pump 1 follows the first block; pump 3 follows the last, when every byte is coded.
    for (const int stopAt : {1, 3}) {
        for (const Method& method : Methods()) {
            SCOPED_TRACE(std::string(method.name) + ", stop at pump " + std::to_string(stopAt));
            WriteFile(path, original);
            // Pump counts and the gauge are reset for each run, since the frontend is shared by
            // all of them.
            front.pumps = 0;
            front.progress.clear();
            front.StopAtPump(stopAt);
            EXPECT_FALSE(method.code(engine, dir, path));
            // The engine stops at the very pump that saw the request, with no extra pump after it.
            EXPECT_EQ(front.pumps, stopAt);
            // Even at the last pump, when every byte is already coded, the file must be unchanged,
            // so the coded bytes may not reach it before the run completes.
            EXPECT_EQ(ReadFile(path), original);
            EXPECT_EQ(front.progress.back(), 100);
            EXPECT_TRUE(engine.Stopped());
        }
    }
    // Nothing but the data and the keys is left in the folder.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"big.key", "data.bin", "key"}));
}

TEST_F(PassesTest, TinyFilesShowZeroThenHundred) {
    for (const std::string& content : {std::string(), std::string("x")}) {
        SCOPED_TRACE(content.size());
        WriteFile(dir / "tiny", content);
        front.progress.clear();
        ASSERT_TRUE(engine.CodeWithPassword(dir / "tiny", "pw"));
        // Both the empty and the one-byte file show exactly 0 and then 100, with no value in
        // between.
        EXPECT_EQ(front.progress, (std::vector<int>{0, 100}));
        EXPECT_EQ(ReadFile(dir / "tiny"), ReferenceCodeWithPassword(content, "pw"));
    }
}

TEST_F(PassesTest, FilesThatCannotBeCodedAreReportedByNameAndLeftAlone) {
    const std::string missing = dir / "missing.txt";
    try {
        engine.CodeWithPassword(missing, "pw");
        FAIL() << "a missing file was coded";
    } catch (const StreamError& e) {
        // rfind at position 0 checks only the prefix: the quoted path followed by a
        // system-dependent reason.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"" + missing + "\". ", 0), 0u)
            << e.what();
    }

    try {
        // A folder has to fail when it is opened, just as a missing file does.
        engine.CodeWithPassword(dir.Path().string(), "pw");
        FAIL() << "a folder was coded as a file";
    } catch (const StreamError& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot open file"), std::string::npos);
    }

    // Read-only is refused before anything is written, even for a user who could override it.
    const std::string readOnly = dir / "read-only.txt";
    WriteFile(readOnly, "keep me");
    // Clears only the owner's write bit.
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    try {
        engine.CodeWithPassword(readOnly, "pw");
        FAIL() << "a read-only file was coded";
    } catch (const StreamError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create file \"" + readOnly + "\". The file is read-only");
    }
    EXPECT_EQ(ReadFile(readOnly), "keep me");
    // The refusal leaves no temporary file beside the read-only one.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"read-only.txt"}));
}

TEST_F(PassesTest, KeyFilesThatWouldDestroyDataAreRefused) {
    WriteFile(dir / "data", "precious");
    WriteFile(dir / "empty.key", "");
    EXPECT_THROW(engine.CodeWithKeyFile(dir / "data", dir / "empty.key"), Refusal);
    // The same file under another spelling of its name.
    const std::string sameFile = (dir.Path() / "." / "data").string();
    EXPECT_THROW(engine.CodeWithKeyFile(dir / "data", sameFile), Refusal);
    // Both refusals happen before anything is written.
    EXPECT_EQ(ReadFile(dir / "data"), "precious");
}

}  // namespace
}  // namespace velmora
