/*
 * Tests InPlaceReason, which takes facts about a file, its folder and a reserved amount of space.
 * It returns an empty string when the file may be replaced by a new one, and otherwise the reason
 * the file is kept and rewritten in place. Each row sets several conditions together, so the
 * reason that comes back shows the order in which the checks are made.
 */
#include "writing/ReplaceOrInPlace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {
namespace {

using platform::FileSystemKind;

// The rule reads only facts, so every way it can go is shown here without a file system of each
// kind; the first reason that holds is the one given.
TEST(ReplaceOrInPlaceTest, TheFirstReasonThatHoldsSendsAFileInPlace) {
    struct Case {
        const char* what;
        FileSystemKind fileSystem;
        std::uint64_t links;
        // `writable` is the folder's fact, not the file's.
        bool ownerGivable, groupGivable, writable;
        std::uint64_t size, freeSpace, reserved;
        std::string reason;
    };
    const std::string dos =
        "its file system (FAT, exFAT or NTFS) keeps attributes and the case of names that a new "
        "file would not have";
    const std::string fuse =
        "its file system is served through FUSE, where a new file cannot stand in for it exactly";
    constexpr auto keeps = FileSystemKind::KeepsAttributes;
    // Room is the free space minus the reserved amount. A size of 1000 fits 1000 free and 1001
    // does not, and 600 does not fit 1000 free with 500 reserved.
    for (const Case& c : std::vector<Case>{
             {"a plain file", keeps, 1, true, true, true, 100, 1000, 0, ""},
             {"dos before all else", FileSystemKind::Dos, 2, false, false, false, 100, 0, 0, dos},
             {"fuse", FileSystemKind::Fuse, 1, true, true, true, 100, 1000, 0, fuse},
             {"links before owner", keeps, 3, false, false, true, 100, 1000, 0, "it has 3 names"},
             {"owner before group", keeps, 1, false, false, true, 100, 1000, 0,
              "it belongs to another user"},
             {"group", keeps, 1, true, false, true, 100, 1000, 0,
              "its group is not one of the user's"},
             {"folder before room", keeps, 1, true, true, false, 100, 0, 0,
              "its folder is not writable"},
             {"just room", keeps, 1, true, true, true, 1000, 1000, 0, ""},
             {"no room", keeps, 1, true, true, true, 1001, 1000, 0,
              "the disk has no room for a copy of it"},
             {"room promised to others", keeps, 1, true, true, true, 600, 1000, 500,
              "the disk has no room for a copy of it"},
         }) {
        SCOPED_TRACE(c.what);
        platform::FileFacts facts;
        facts.links = c.links;
        facts.ownerGivable = c.ownerGivable;
        facts.groupGivable = c.groupGivable;
        facts.size = c.size;
        platform::FolderFacts folder;
        folder.fileSystem = c.fileSystem;
        folder.writable = c.writable;
        folder.freeSpace = c.freeSpace;
        // The reserved amount is passed on its own, outside the folder facts.
        EXPECT_EQ(InPlaceReason(facts, folder, c.reserved), c.reason);
    }
}

}  // namespace
}  // namespace velmora
