// Coding one file: the three methods, stop requests, the gauge, and the errors a file can meet.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "FakeFrontend.h"
#include "ReferenceKeys.h"
#include "TempDir.h"
#include "base/Messages.h"
#include "base/Refusal.h"
#include "base/StreamError.h"
#include "keys/KeyFile.h"
#include "runs/Engine.h"
#include "writing/SafeRewrite.h"

namespace velmora {
namespace {

using namespace velmora::testing;

// Each test gets a fresh folder, a fake front end that records gauge values, messages and pumps,
// and an engine bound to that front end. The engine takes the front end by reference, so `front`
// must stay declared above `engine`, because members are built in declaration order.
class PassesTest : public ::testing::Test {
protected:
    TempDir dir;
    FakeFrontend front;
    TestEngine engine{front};
};

// One coding method as a pair. `code` runs the engine on a file, and `expected` computes the bytes
// that file should then hold without using the engine, so each test checks the engine against an
// independent reference.
struct Method {
    const char* name;
    // Codes `path` through the engine; the key material is prepared in `dir`.
    std::function<bool(TestEngine&, const TempDir&, const std::string& path)> code;
    std::function<std::string(const TempDir&, const std::string& data)> expected;
};

const std::string kPassword = "correct horse";
// Holds an empty line and a repeated line, so the password text method is run with both in its
// input.
const std::vector<std::string> kLines = {"first line", "", "second", "first line", "3rd"};
const std::string kSmallKey = "any file at all will do as a key";

// The size is kKeyFileInMemory plus 12345 bytes, past the in-memory limit, so the engine streams
// this key. The fixed seed 7 makes every call return the same bytes, so the `expected` lambda can
// rebuild the key that was written to disk.
std::string BigKey() {
    return RandomBytes(kKeyFileInMemory + 12345, 7);  // too big to hold: streamed
}

std::vector<Method> Methods() {
    return {
        {"password",
         [](TestEngine& e, const TempDir&, const std::string& path) {
             return e.CodeWithPassword(path, kPassword);
         },
         [](const TempDir&, const std::string& data) {
             return ReferenceCodeWithPassword(data, kPassword);
         }},
        {"password text",
         [](TestEngine& e, const TempDir&, const std::string& path) {
             return e.CodeWithPasswordText(path, kLines);
         },
         [](const TempDir&, const std::string& data) {
             return ReferenceCodeWithLines(data, kLines);
         }},
        {"key file",
         [](TestEngine& e, const TempDir& d, const std::string& path) {
             // The small key is rewritten on every call with the same content, so the file on disk
             // always matches kSmallKey.
             WriteFile(d / "key", kSmallKey);
             return e.CodeWithKeyFile(path, d / "key");
         },
         [](const TempDir&, const std::string& data) {
             return ReferenceCodeWithKeyFile(data, kSmallKey);
         }},
        {"streamed key file",
         [](TestEngine& e, const TempDir& d, const std::string& path) {
             // The big key is written once per folder and reused by later calls. It stays in the
             // folder, which is why a final folder listing includes big.key.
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

TEST_F(PassesTest, EachMethodCodesByItsKeyStreamAndASecondPassRestores) {
    // Three blocks and a bit, so block edges and the key's phase across them are exercised.
    const std::string original = RandomBytes(3 * kBlockSize + 4321, 1);
    const std::string path = dir / "data.bin";
    for (const Method& method : Methods()) {
        SCOPED_TRACE(method.name);
        WriteFile(path, original);
        // Cleared for each method, so front() and back() see only this run's gauge values.
        front.progress.clear();
        // The coded file must equal this method's reference, and the gauge must start at 0, end at
        // 100 and never go back.
        ASSERT_TRUE(method.code(engine, dir, path));
        ASSERT_EQ(ReadFile(path), method.expected(dir, original));
        EXPECT_EQ(front.progress.front(), 0);
        EXPECT_EQ(front.progress.back(), 100);
        EXPECT_TRUE(std::is_sorted(front.progress.begin(), front.progress.end()));
        // A second pass with the same key must give the original bytes back, so for every method
        // coding is its own inverse.
        ASSERT_TRUE(method.code(engine, dir, path));
        ASSERT_EQ(ReadFile(path), original);
    }
    // The current-file line shows only the base name: the path is dir/data.bin, but the line reads
    // data.bin.
    EXPECT_EQ(front.currentFiles.back(), "Current File: data.bin");
}

TEST_F(PassesTest, AStopLeavesTheFileUntouchedAndTheGaugeWhereItStopped) {
    // Exactly three blocks, so a run pumps three times. Stopping after 1 of 3 blocks shows 33 on
    // the gauge (100 / 3 rounded down), and 3 of 3 shows 100.
    const std::string original = RandomBytes(3 * kBlockSize, 2);
    const std::string path = dir / "data.bin";
    // Pump 1 follows the first block; pump 3 follows the last, when every byte is coded.
    for (const int stopAt : {1, 3}) {
        for (const Method& method : Methods()) {
            SCOPED_TRACE(std::string(method.name) + ", stop at pump " + std::to_string(stopAt));
            WriteFile(path, original);
            // The pump count runs on across calls, so it is reset here to let the check below
            // compare it with stopAt for this run alone.
            front.pumps = 0;
            front.progress.clear();
            front.StopAtPump(stopAt);
            // A stopped run returns false rather than throwing.
            EXPECT_FALSE(method.code(engine, dir, path));
            EXPECT_EQ(front.pumps, stopAt);
            // Even at pump 3, when every byte has already been coded, the original bytes remain:
            // the coded result is not put in place once a stop is asked for.
            EXPECT_EQ(ReadFile(path), original);
            // The gauge shows how far the run got, never a finished file.
            EXPECT_EQ(front.progress.back(), stopAt == 1 ? 33 : 100);
            // 100 may appear at most once, and only when the stop came after the last block.
            EXPECT_EQ(std::count(front.progress.begin(), front.progress.end(), 100),
                      stopAt == 1 ? 0 : 1);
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
        // For a file of zero or one byte the gauge shows exactly 0 and then 100, with no value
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
        // Only the prefix is checked. rfind at position 0 returns 0 when the message starts with
        // the quoted path and a full stop, whatever reason follows.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"" + missing + "\". ", 0), 0u)
            << e.what();
    }

    try {
        // A folder path also fails to open as a file; only the phrase is checked, not the path or
        // the reason.
        engine.CodeWithPassword(dir.Path().string(), "pw");
        FAIL() << "a folder was coded as a file";
    } catch (const StreamError& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot open file"), std::string::npos);
    }

    // Read-only is refused before anything is written, even for a user who could override it.
    const std::string readOnly = dir / "read-only.txt";
    WriteFile(readOnly, "keep me");
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    try {
        engine.CodeWithPassword(readOnly, "pw");
        FAIL() << "a read-only file was coded";
    } catch (const StreamError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create file \"" + readOnly + "\". The file is read-only");
    }
    // The unchanged content and the folder listing show that nothing was written and that no
    // temporary copy was left beside the file.
    EXPECT_EQ(ReadFile(readOnly), "keep me");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"read-only.txt"}));
}

TEST_F(PassesTest, KeyFilesThatWouldDestroyDataAreRefused) {
    WriteFile(dir / "data", "precious");
    WriteFile(dir / "empty.key", "");
    // An empty key file is refused with a Refusal, not a StreamError.
    EXPECT_THROW(engine.CodeWithKeyFile(dir / "data", dir / "empty.key"), Refusal);
    // The same file under another spelling of its name.
    const std::string sameFile = (dir.Path() / "." / "data").string();
    EXPECT_THROW(engine.CodeWithKeyFile(dir / "data", sameFile), Refusal);
    EXPECT_EQ(ReadFile(dir / "data"), "precious");
}

// A key whose stream is all zero would leave every byte as it is, and the run would only claim
// to have coded: it is refused before anything is touched. Keys that look alike but do change
// the bytes go through.
TEST_F(PassesTest, KeysThatWouldChangeNothingAreRefused) {
    const std::string original = "precious content";
    // Longer than kKeyFileInMemory, so this all-zero key goes through the streamed path rather
    // than the in-memory one.
    const std::string sparse = std::string(kKeyFileInMemory + 100, '\0');
    // These two keys differ in length by one byte. The table expects the longer one to be refused
    // and the shorter one to go through.
    const std::string sameByteOdd = std::string(kKeyFileInMemory + 101, 'c');
    const std::string sameByteEven = std::string(kKeyFileInMemory + 100, 'c');
    // One row per key: `code` runs the engine with that key on the data file, and `refused` says
    // whether a Refusal is expected.
    struct Case {
        const char* name;
        std::function<bool(TestEngine&)> code;
        bool refused;
    };
    const std::string data = dir / "data";
    const auto keyFile = [&](const std::string& key) {
        // `key` is copied into the returned lambda because the helper's argument is often a
        // temporary that is gone by the time the case runs. dir and data are taken by reference,
        // which holds because every case runs inside this test.
        return [&, key](TestEngine& e) {
            // The key file is written when the case runs, so each case overwrites the previous
            // case's key.
            WriteFile(dir / "key", key);
            return e.CodeWithKeyFile(data, dir / "key");
        };
    };
    const auto password = [&](const std::string& pw) {
        return [&, pw](TestEngine& e) { return e.CodeWithPassword(data, pw); };
    };
    const auto text = [&](const std::vector<std::string>& lines) {
        return [&, lines](TestEngine& e) { return e.CodeWithPasswordText(data, lines); };
    };
    // Read side by side: a key file of k once or three times is refused while kk goes through, and
    // the two streamed lengths split the same way. A password text of two equal lines or two empty
    // lines is refused, while two different lines pass.
    const std::vector<Case> cases = {
        {"a key file of one byte", keyFile("k"), true},
        {"a key file of one byte three times", keyFile("kkk"), true},
        {"a key file of zero bytes", keyFile(std::string(40, '\0')), true},
        {"a streamed key file of zero bytes", keyFile(sparse), true},
        {"a streamed key file of one byte an odd number of times", keyFile(sameByteOdd), true},
        {"a password of zero bytes", password(std::string(3, '\0')), true},
        {"a password text with one line twice", text({"twice", "twice"}), true},
        {"a password text of empty lines", text({"", ""}), true},
        {"a key file of one byte twice", keyFile("kk"), false},
        {"a streamed key file of one byte an even number of times", keyFile(sameByteEven), false},
        {"a password of one byte", password("x"), false},
        {"a password text with two lines", text({"one", "two"}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The data is restored before each case, so a case that did code it leaves no mark on the
        // next.
        WriteFile(data, original);
        if (c.refused) {
            try {
                c.code(engine);
                ADD_FAILURE() << "not refused";
            } catch (const Refusal& refusal) {
                // The refusal must carry this notice in particular, not just any refusal.
                EXPECT_EQ(refusal.notice(), Notice::KeyChangesNothing);
            }
            EXPECT_EQ(ReadFile(data), original);
        } else {
            EXPECT_TRUE(c.code(engine));
            // A run that goes through must actually change the bytes.
            EXPECT_NE(ReadFile(data), original);
        }
    }
}

// A password text read from a file is never coded with itself: refused as the target, and left
// alone in a folder being coded.
TEST_F(PassesTest, ThePasswordTextsFileIsNeverCoded) {
    const std::string lines = "one\ntwo\n";
    WriteFile(dir / "lines.txt", lines);
    WriteFile(dir / "data", "data");
    // The front end is set up as if the password text came from lines.txt, with the same lines
    // that file holds.
    front.method = kMethodPasswordText;
    front.passwordLines = {"one", "two"};
    front.passwordTextFile = dir / "lines.txt";

    front.fileName = dir / "lines.txt";
    // Naming lines.txt as the target ends the run as Refused with just this one message.
    EXPECT_EQ(engine.RunCoding(), RunOutcome::Refused);
    EXPECT_EQ(front.messages, std::vector<std::string>{messages::kPasswordTextIsTarget});

    // With the file name cleared, the run takes the folder instead.
    front.fileName.clear();
    front.folderName = dir.Path().string();
    front.messages.clear();
    EXPECT_EQ(engine.RunCoding(), RunOutcome::Done);
    // The folder holds lines.txt and data, but the count is 1 because only data was coded.
    EXPECT_EQ(front.messages.at(0), "1" + std::string(messages::kFolderCount));
    EXPECT_EQ(ReadFile(dir / "lines.txt"), lines);
    EXPECT_EQ(ReadFile(dir / "data"), ReferenceCodeWithLines("data", {"one", "two"}));
}

}  // namespace
}  // namespace velmora
