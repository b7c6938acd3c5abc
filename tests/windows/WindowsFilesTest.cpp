// The Windows file layer: paths with drive letters, the attributes that refuse a file, sharing,
// the replacement beside the original, and names in the ANSI code page. These run under wine in
// CI. Where wine does not behave as Windows does, the layer's decision is tested directly and the
// test says so.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FakeFrontend.h"
#include "ReferenceKeys.h"
#include "RunTexts.h"
#include "TempDir.h"
#include "base/Messages.h"
#include "base/Paths.h"
#include "base/StreamError.h"
#include "base/TemporaryName.h"
#include "platform/FileSystem.h"
#include "platform/windows/WindowsFiles.h"
#include "runs/Engine.h"
#include "writing/ReplaceOrInPlace.h"
#include "writing/SafeRewrite.h"

namespace velmora {
namespace {

using namespace velmora::testing;
namespace win = velmora::platform::windows;

DWORD Attributes(const std::string& path) {
    return ::GetFileAttributesW(win::Wide(path).c_str());
}

bool SetAttributes(const std::string& path, DWORD attributes) {
    return ::SetFileAttributesW(win::Wide(path).c_str(), attributes) != 0;
}

std::string ErrorText(const std::function<void()>& action) {
    try {
        action();
    } catch (const StreamError& e) {
        return e.what();
    }
    return "(no error)";
}

class WindowsFilesTest : public ::testing::Test {
protected:
    void SetUp() override { front.password = "pw"; }
    // Attributes set by a test would keep the folder from being removed.
    void TearDown() override {
        for (const std::string& name : dir.Names()) {
            SetAttributes(dir / name, FILE_ATTRIBUTE_NORMAL);
        }
    }

    TempDir dir;
    FakeFrontend front;
    TestEngine engine{front};
};

TEST(WindowsPathsTest, BackslashesAndDriveLetters) {
    struct Join {
        std::string folder, name, joined;
    };
    for (const Join& c : std::vector<Join>{
             {"C:\\data", "f.txt", "C:\\data\\f.txt"},
             {"C:\\data\\", "f.txt", "C:\\data\\f.txt"},
             {"C:\\", "f.txt", "C:\\f.txt"},
             {"C:", "f.txt", "C:\\f.txt"},
             {"\\\\server\\share", "f", "\\\\server\\share\\f"},
             {"D:/data", "f", "D:/data\\f"},  // only a backslash ends a folder name here
         }) {
        EXPECT_EQ(JoinPath(c.folder, c.name), c.joined) << c.folder;
    }
    struct Name {
        std::string path, name;
    };
    for (const Name& c : std::vector<Name>{
             {"C:\\data\\f.txt", "f.txt"},
             {"C:f.txt", "f.txt"},  // relative to the drive's current folder
             {"C:", ""},
             {"C:\\", ""},
             {"\\\\server\\share\\dir\\f", "f"},
             {"D:\\a.b\\c", "c"},
             {"dir/f.txt", "dir/f.txt"},
         }) {
        EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
    }
    EXPECT_EQ(steps::CurrentFileText("C:\\Users\\me\\report 1.doc"), "Current File: report 1.doc");
}

// Decisions wine cannot show: it keeps neither the not-content-indexed nor the temporary
// attribute, and reports every file as marked for archiving, so what a replacement takes over is
// checked here rather than on a file.
TEST(WindowsDecisionsTest, AttributesRefusedKeptAndEntriesCoded) {
    using Kind = platform::FolderEntry::Kind;
    struct Case {
        DWORD attributes;
        std::string refusal;
        DWORD replacement;
        Kind kind;
    };
    constexpr DWORD kArchive = FILE_ATTRIBUTE_ARCHIVE;
    for (const Case& c : std::vector<Case>{
             {FILE_ATTRIBUTE_NORMAL, "", kArchive, Kind::File},
             {0, "", kArchive, Kind::File},  // not marked for archiving: the new content is
             {kArchive | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, "",
              kArchive | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, Kind::File},
             {FILE_ATTRIBUTE_TEMPORARY, "", kArchive | FILE_ATTRIBUTE_TEMPORARY, Kind::File},
             // Compression and encryption move with the replace-file call, not as attributes.
             {kArchive | FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED, "", kArchive,
              Kind::File},
             {FILE_ATTRIBUTE_READONLY, "The file is read-only", kArchive, Kind::File},
             {kArchive | FILE_ATTRIBUTE_HIDDEN, "The file is hidden", kArchive, Kind::File},
             {FILE_ATTRIBUTE_SYSTEM, "The file is a system file", kArchive, Kind::File},
             {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
              "The file is read-only", kArchive, Kind::File},
             {FILE_ATTRIBUTE_DIRECTORY, "", kArchive, Kind::Folder},
             {kArchive | FILE_ATTRIBUTE_REPARSE_POINT, "", kArchive, Kind::Link},
             {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, "", kArchive, Kind::Link},
             {FILE_ATTRIBUTE_DEVICE, "", kArchive, Kind::Other},
         }) {
        SCOPED_TRACE(c.attributes);
        platform::FileFacts facts;
        facts.mode = c.attributes;
        EXPECT_EQ(platform::CodingRefusal(facts), c.refusal);
        EXPECT_EQ(win::ReplacementAttributes(c.attributes), c.replacement);
        EXPECT_EQ(win::EntryKind(c.attributes), c.kind);
    }
}

// Where a copy cannot stand in for the file, it is coded in place. Wine cannot make a folder
// unwritable for root or a disk full, so the decision is checked here; the hard links are shown
// on real files in InPlaceWindowsTest.
TEST(WindowsDecisionsTest, AFileIsCodedInPlaceWhereNoCopyCanStandIn) {
    struct Case {
        std::uint64_t links, size;
        bool writable;
        std::uint64_t freeSpace, reserved;
        std::string reason;
    };
    for (const Case& c : std::vector<Case>{
             {1, 100, true, 1000, 0, ""},
             {2, 100, true, 1000, 0, "it has 2 names"},
             {3, 5000, false, 0, 0, "it has 3 names"},
             {1, 100, false, 1000, 0, "its folder is not writable"},
             {1, 1000, true, 1000, 0, ""},  // just room enough
             {1, 1001, true, 1000, 0, "the disk has no room for a copy of it"},
             {1, 600, true, 1000, 500, "the disk has no room for a copy of it"},
         }) {
        platform::FileFacts facts;
        facts.links = c.links;
        facts.size = c.size;
        platform::FolderFacts folder;
        folder.writable = c.writable;
        folder.freeSpace = c.freeSpace;
        EXPECT_EQ(InPlaceReason(facts, folder, c.reserved), c.reason)
            << c.links << " " << c.size << " " << c.writable << " " << c.reserved;
    }
}

TEST(WindowsDecisionsTest, AFileLiesInTheFolderBeforeItsLastSeparator) {
    struct Case {
        std::string path, folder, name;
    };
    for (const Case& c : std::vector<Case>{
             {"C:\\data\\f.txt", "C:\\data", "f.txt"},
             {"C:\\f.txt", "C:\\", "f.txt"},
             {"C:f.txt", "C:", "f.txt"},  // the drive's current folder
             {"f.txt", ".", "f.txt"},
             {"\\f.txt", "\\", "f.txt"},
             {"\\\\server\\share\\f", "\\\\server\\share", "f"},
             {"D:/data/f", "D:/data", "f"},
         }) {
        const platform::FileLocation location = win::SplitPath(c.path);
        EXPECT_EQ(location.folder, c.folder) << c.path;
        EXPECT_EQ(location.name, c.name) << c.path;
    }
    EXPECT_EQ(win::WithoutLongPathPrefix(L"\\\\?\\C:\\data\\f"), L"C:\\data\\f");
    EXPECT_EQ(win::WithoutLongPathPrefix(L"\\\\?\\UNC\\server\\share\\f"), L"\\\\server\\share\\f");
    EXPECT_EQ(win::WithoutLongPathPrefix(L"C:\\data\\f"), L"C:\\data\\f");
}

TEST_F(WindowsFilesTest, WhatCountsAsAFileOrAFolder) {
    WriteFile(dir / "f", "x");
    const std::string folder = dir.Path().string();
    struct Case {
        std::string path;
        bool file, folder;
    };
    for (const Case& c : std::vector<Case>{
             {dir / "f", true, false},
             {folder, false, true},
             {folder + "\\", false, true},
             {folder + "\\.\\f", true, false},
             {dir / "f" + "\\", false, false},
             {folder.substr(0, 3), false, true},  // the drive's root, "C:\"
             {"NUL", false, false},               // a device, not a file
             {"", false, false},
         }) {
        EXPECT_EQ(platform::FileExists(c.path), c.file) << c.path;
        EXPECT_EQ(platform::DirectoryExists(c.path), c.folder) << c.path;
    }
    EXPECT_EQ(ErrorText([&] { engine.CodeWithPassword("NUL", "pw"); }),
              "Cannot open file \"NUL\". It is not a regular file");
    EXPECT_EQ(ErrorText([&] { engine.CodeWithPassword(folder, "pw"); }),
              "Cannot open file \"" + folder + "\". It is a folder");
}

TEST_F(WindowsFilesTest, ReadOnlyHiddenAndSystemFilesAreRefusedUntouched) {
    struct Case {
        DWORD attribute;
        const char* reason;
    };
    for (const Case& c : std::vector<Case>{
             {FILE_ATTRIBUTE_READONLY, "The file is read-only"},
             {FILE_ATTRIBUTE_HIDDEN, "The file is hidden"},
             {FILE_ATTRIBUTE_SYSTEM, "The file is a system file"},
         }) {
        SCOPED_TRACE(c.reason);
        const std::string path = dir / "data";
        SetAttributes(path, FILE_ATTRIBUTE_NORMAL);
        WriteFile(path, "keep me");
        ASSERT_TRUE(SetAttributes(path, c.attribute));
        // Wine keeps hidden and system in an extended attribute of the Linux file; a file system
        // without them loses the mark, and the decision test above stands in for this case.
        if ((Attributes(path) & c.attribute) == 0) {
            std::printf("note: this file system cannot hold the attribute %lu\n", c.attribute);
            continue;
        }
        EXPECT_EQ(ErrorText([&] { engine.CodeWithPassword(path, "pw"); }),
                  "Cannot create file \"" + path + "\". " + c.reason);
        EXPECT_EQ(ReadFile(path), "keep me");
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"data"}));
    }
}

TEST_F(WindowsFilesTest, AHiddenFileRefusesTheWholeFolderBeforeAnyIsCoded) {
    WriteFile(dir / "a", "alpha");
    WriteFile(dir / "b", "bravo");
    WriteFile(dir / "c", "charlie");
    ASSERT_TRUE(SetAttributes(dir / "b", FILE_ATTRIBUTE_HIDDEN));
    if ((Attributes(dir / "b") & FILE_ATTRIBUTE_HIDDEN) == 0) {
        GTEST_SKIP() << "this file system cannot hold the hidden attribute under wine";
    }
    front.folderName = dir.Path().string() + "\\";
    ASSERT_EQ(engine.RunCoding(), RunOutcome::Failed);
    EXPECT_EQ(front.shown, (std::vector<std::string>{"error: Cannot create file \"" + dir / "b" +
                                                         "\". The file is hidden",
                                                     "0" + std::string(messages::kFolderCount)}));
    EXPECT_EQ(ReadFile(dir / "a"), "alpha");
    EXPECT_EQ(ReadFile(dir / "c"), "charlie");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(WindowsFilesTest, WhileCodingOthersMayReadTheFileButNotWriteIt) {
    const std::string path = dir / "data";
    const std::string original = RandomBytes(2 * kBlockSize, 5);
    WriteFile(path, original);
    std::vector<std::string> temporaries;
    DWORD writeError = 0;
    bool readable = false;
    front.onPump = [&](FakeFrontend& f) {
        if (f.pumps != 1) {
            return;
        }
        const std::wstring wide = win::Wide(path);
        const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, shareAll, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
        writeError = h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
        ::CloseHandle(h);
        h = ::CreateFileW(wide.c_str(), GENERIC_READ, shareAll, nullptr, OPEN_EXISTING, 0, nullptr);
        readable = h != INVALID_HANDLE_VALUE;
        ::CloseHandle(h);
        for (const std::string& name : dir.Names()) {
            if (IsTemporaryName(name)) {
                temporaries.push_back(name);
            }
        }
    };
    ASSERT_TRUE(engine.CodeWithPassword(path, "pw"));
    EXPECT_EQ(writeError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(readable);
    EXPECT_EQ(temporaries.size(), 1u) << "the new content is written beside the original";
    EXPECT_TRUE(ReadFile(path) == ReferenceCodeWithPassword(original, "pw"));
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"data"}));
}

TEST_F(WindowsFilesTest, AFileAnotherProgramWritesIsNotOpened) {
    const std::string path = dir / "busy.log";
    WriteFile(path, "in use");
    const HANDLE writer =
        ::CreateFileW(win::Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ErrorText([&] { engine.CodeWithPassword(path, "pw"); }),
              "Cannot open file \"" + path + "\". " + win::SystemReason(ERROR_SHARING_VIOLATION));
    ::CloseHandle(writer);
    EXPECT_EQ(ReadFile(path), "in use");
}

TEST_F(WindowsFilesTest, AFileRenamedAwayDuringCodingIsNotReplaced) {
    // Others may rename or delete the file while it is read; whatever then holds its name is
    // left as it is, and so is the original under its new name.
    const std::string path = dir / "data";
    const std::string original = RandomBytes(2 * kBlockSize, 6);
    WriteFile(path, original);
    front.onPump = [&](FakeFrontend& f) {
        if (f.pumps == 1) {
            ASSERT_TRUE(::MoveFileW(win::Wide(path).c_str(), win::Wide(dir / "moved").c_str()));
            WriteFile(path, "newcomer");
        }
    };
    EXPECT_EQ(ErrorText([&] { engine.CodeWithPassword(path, "pw"); }),
              "Cannot create file \"" + path +
                  "\". Another program changed the file while it was being coded");
    EXPECT_TRUE(ReadFile(path) == "newcomer");
    EXPECT_TRUE(ReadFile(dir / "moved") == original);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"data", "moved"}));
}

// Others may still change a file's times and attributes while it is coded (no sharing mode
// covers them). Setting its last write time back to what it was leaves only the change time to
// tell.
TEST_F(WindowsFilesTest, AChangeThatOnlyTheChangeTimeShowsIsSeen) {
    const std::string path = dir / "data";
    const std::string original = RandomBytes(2 * kBlockSize, 9);
    WriteFile(path, original);
    front.onPump = [&](FakeFrontend& f) {
        if (f.pumps != 1) {
            return;
        }
        const HANDLE h =
            ::CreateFileW(win::Wide(path).c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        FILETIME written{};
        ASSERT_TRUE(::GetFileTime(h, nullptr, nullptr, &written));
        ::Sleep(20);  // a later change time on any clock
        ASSERT_TRUE(::SetFileTime(h, nullptr, nullptr, &written));
        ::CloseHandle(h);
    };
    EXPECT_EQ(ErrorText([&] { engine.CodeWithPassword(path, "pw"); }),
              "Cannot create file \"" + path +
                  "\". Another program changed the file while it was being coded");
    EXPECT_TRUE(ReadFile(path) == original);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"data"}));
}

// The folder is held so that no one can rename it (and put another in its place) while files in
// it are reached by paths joined from its name.
TEST_F(WindowsFilesTest, TheFolderOfTheFilesBeingCodedCannotBeMovedAway) {
    const std::string walk = dir / "walk";
    ASSERT_TRUE(::CreateDirectoryW(win::Wide(walk).c_str(), nullptr));
    const std::string original = RandomBytes(3 * kBlockSize, 10);
    WriteFile(walk + "\\a", original);
    WriteFile(walk + "\\b", original);
    std::vector<DWORD> moveErrors;
    front.onPump = [&](FakeFrontend&) {
        if (::MoveFileW(win::Wide(walk).c_str(), win::Wide(dir / "moved").c_str())) {
            moveErrors.push_back(0);
            ::MoveFileW(win::Wide(dir / "moved").c_str(), win::Wide(walk).c_str());
        } else {
            moveErrors.push_back(::GetLastError());
        }
        front.onPump = nullptr;
    };
    ASSERT_TRUE(engine.CodeWithPassword(walk + "\\a", "pw"));
    front.onPump = [&](FakeFrontend& f) {
        if (f.pumps > 0) {
            moveErrors.push_back(
                ::MoveFileW(win::Wide(walk).c_str(), win::Wide(dir / "moved").c_str())
                    ? 0
                    : ::GetLastError());
            f.onPump = nullptr;
        }
    };
    front.folderName = walk;
    ASSERT_EQ(engine.RunCoding(), RunOutcome::Done);
    EXPECT_EQ(moveErrors, (std::vector<DWORD>{ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION}));
    EXPECT_TRUE(ReadFile(walk + "\\a") == original) << "coded twice";
    EXPECT_TRUE(ReadFile(walk + "\\b") == ReferenceCodeWithPassword(original, "pw"));
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"walk"}));
}

TEST_F(WindowsFilesTest, AStopDeletesTheReplacement) {
    const std::string path = dir / "data";
    const std::string original = RandomBytes(3 * kBlockSize, 7);
    WriteFile(path, original);
    front.StopAtPump(2);
    EXPECT_FALSE(engine.CodeWithPassword(path, "pw"));
    EXPECT_TRUE(ReadFile(path) == original);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"data"}));
}

TEST_F(WindowsFilesTest, APositionedReadLeavesTheReadingPositionAlone) {
    const std::string bytes = RandomBytes(300, 8);
    WriteFile(dir / "key", bytes);
    platform::SourceFile file(dir / "key", platform::SourceFile::Use::Key);
    std::string first(10, '\0'), at(5, '\0'), next(10, '\0');
    const auto data = [](std::string& s) { return reinterpret_cast<std::uint8_t*>(s.data()); };
    ASSERT_EQ(file.Read(data(first), first.size()), 10u);
    ASSERT_EQ(file.ReadAt(100, data(at), at.size()), 5u);
    ASSERT_EQ(file.Read(data(next), next.size()), 10u);
    EXPECT_EQ(first, bytes.substr(0, 10));
    EXPECT_EQ(at, bytes.substr(100, 5));
    EXPECT_EQ(next, bytes.substr(10, 10));
    std::string tail(10, '\0');
    EXPECT_EQ(file.ReadAt(295, data(tail), tail.size()), 5u) << "a read past the end is short";
}

// Names are bytes in the ANSI code page (1252 under wine's default locale); the system holds
// them in UTF-16. A name the code page cannot spell is reached through its short name.
TEST_F(WindowsFilesTest, NamesCrossTheBoundaryInTheAnsiCodePage) {
    if (::GetACP() != 1252) {
        GTEST_SKIP() << "the expected bytes are those of code page 1252";
    }
    const std::wstring folder = win::Wide(dir.Path().string()) + L"\\";
    const auto create = [&](const std::wstring& name, const std::string& content) {
        const HANDLE h = ::CreateFileW((folder + name).c_str(), GENERIC_WRITE, 0, nullptr,
                                       CREATE_NEW, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        ::CloseHandle(h);
    };
    const auto read = [&](const std::wstring& name) {
        std::string content(100, '\0');
        const HANDLE h = ::CreateFileW((folder + name).c_str(), GENERIC_READ, 0, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
        DWORD got = 0;
        ::ReadFile(h, content.data(), static_cast<DWORD>(content.size()), &got, nullptr);
        ::CloseHandle(h);
        content.resize(got);
        return content;
    };
    create(L"caf\u00e9.txt", "latin");
    // Joined by hand: std::filesystem would take the name's bytes for UTF-8.
    const std::string ansiName = "caf\xe9.txt";
    const std::string ansiPath = dir.Path().string() + "\\" + ansiName;
    ASSERT_TRUE(platform::FileExists(ansiPath));
    ASSERT_TRUE(engine.CodeWithPassword(ansiPath, "pw"));
    EXPECT_EQ(read(L"caf\u00e9.txt"), ReferenceCodeWithPassword("latin", "pw"));
    EXPECT_EQ(front.currentFiles.back(), "Current File: " + ansiName);

    create(L"\u03b1\u03b2\u03b3.txt", "greek");
    front.folderName = dir.Path().string();
    front.currentFiles.clear();
    ASSERT_EQ(engine.RunCoding(), RunOutcome::Done);
    EXPECT_EQ(front.messages.at(0), "2" + std::string(messages::kFolderCount));
    EXPECT_EQ(read(L"caf\u00e9.txt"), "latin");
    EXPECT_EQ(read(L"\u03b1\u03b2\u03b3.txt"), ReferenceCodeWithPassword("greek", "pw"));
    ASSERT_EQ(front.currentFiles.size(), 2u);
    EXPECT_EQ(front.currentFiles[1], "Current File: " + ansiName);
    EXPECT_EQ(front.currentFiles[0].find('?'), std::string::npos) << front.currentFiles[0];
}

}  // namespace
}  // namespace velmora
