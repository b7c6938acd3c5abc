// The simulated disk keeps what was flushed and nothing it was not told to keep; the explorer's
// runs are the same from one run to the next.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "Explorer.h"
#include "SimDisk.h"

namespace velmora::sim {
namespace {

std::vector<std::uint8_t> Filled(std::size_t n, std::uint8_t value) {
    return std::vector<std::uint8_t>(n, value);
}

std::vector<std::uint8_t> ContentAt(const Disk& disk, const std::string& path) {
    const std::uint64_t inode = disk.Resolve(path);
    return inode == 0 ? std::vector<std::uint8_t>{} : disk.At(inode).current.All();
}

TEST(SimDiskTest, FlushesDecideWhatAPowerCutKeeps) {
    // A file written over in two places, one flushed and one not; a copy named and renamed over
    // another file, with and without the folder's flush.
    for (const bool folderFlushed : {false, true}) {
        Disk disk;
        const std::uint64_t folder = disk.MakeFolder("/d");
        const std::uint64_t old = disk.MakeFile("/d/f", Filled(1024, 1));
        disk.Write(old, 0, Filled(512, 2).data(), 512);
        disk.FlushFile(old);
        disk.Write(old, 512, Filled(512, 3).data(), 512);
        const std::uint64_t copy = disk.CreateUnnamed(folder, 0644);
        disk.Write(copy, 0, Filled(100, 9).data(), 100);
        disk.FlushFile(copy);
        disk.Link(folder, "t", copy);
        disk.Rename(folder, "t", "g");
        if (folderFlushed) {
            disk.FlushFolder(folder);
        }
        for (const Model model : {Model::Strict, Model::Ordered}) {
            const Disk lost = disk.Crash(model, Pattern::NothingUnflushed, 1);
            std::vector<std::uint8_t> expected = Filled(512, 2);
            const auto second = Filled(512, 1);
            expected.insert(expected.end(), second.begin(), second.end());
            EXPECT_EQ(ContentAt(lost, "/d/f"), expected);
            EXPECT_EQ(ContentAt(lost, "/d/g"),
                      folderFlushed ? Filled(100, 9) : std::vector<std::uint8_t>{});
            EXPECT_EQ(lost.Resolve("/d/t"), 0u);
            const Disk kept = disk.Crash(model, Pattern::EverythingWritten, 1);
            EXPECT_EQ(ContentAt(kept, "/d/f")[600], 3);
            EXPECT_EQ(ContentAt(kept, "/d/g"), Filled(100, 9));
        }
        // syncfs makes all of it durable.
        disk.SyncFs();
        const Disk synced = disk.Crash(Model::Strict, Pattern::NothingUnflushed, 1);
        EXPECT_EQ(ContentAt(synced, "/d/f")[600], 3);
        EXPECT_EQ(ContentAt(synced, "/d/g"), Filled(100, 9));
    }
}

TEST(SimDiskTest, ATornWriteKeepsWholeSectorsOfVersionsTheCacheHeldOrGarbageWhereLost) {
    // Three unflushed writes over the same four sectors: after a cut, each sector holds one of
    // the contents it had since the flush, and across many draws every one of them is seen; or,
    // where an overwrite was lost, garbage, and the disk says which sectors.
    Disk disk;
    const std::uint64_t file = disk.MakeFile("/f", Filled(2048, 0));
    for (std::uint8_t version = 1; version <= 3; ++version) {
        disk.Write(file, 0, Filled(2048, version).data(), 2048);
    }
    std::set<std::uint8_t> seen;
    bool garbage = false;
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
        const Disk cut = disk.Crash(Model::Strict, Pattern::Drawn, seed);
        const std::vector<std::uint8_t> after = ContentAt(cut, "/f");
        ASSERT_EQ(after.size(), 2048u);
        std::set<std::uint64_t> garbled;
        if (const auto found = cut.garbled.find(file); found != cut.garbled.end()) {
            garbled.insert(found->second.begin(), found->second.end());
        }
        for (std::size_t sector = 0; sector < 4; ++sector) {
            const std::uint8_t value = after[sector * kSectorSize];
            const bool whole =
                std::all_of(after.begin() + static_cast<std::ptrdiff_t>(sector * kSectorSize),
                            after.begin() + static_cast<std::ptrdiff_t>((sector + 1) * kSectorSize),
                            [&](std::uint8_t byte) { return byte == value; });
            if (garbled.count(sector) != 0) {
                garbage = true;
                continue;
            }
            ASSERT_TRUE(whole && value <= 3) << "a sector was split";
            seen.insert(value);
        }
    }
    EXPECT_EQ(seen, (std::set<std::uint8_t>{0, 1, 2, 3}));
    EXPECT_TRUE(garbage);
}

TEST(SimDiskTest, FdatasyncKeepsDataAndSizeButMayLeaveTheTimesBehind) {
    const bool was = harshness.timesRollBack;
    harshness.timesRollBack = true;
    Disk disk;
    const std::uint64_t file = disk.MakeFile("/f", Filled(512, 1));
    const std::int64_t before = disk.At(file).modified;
    disk.Write(file, 512, Filled(512, 2).data(), 512);
    disk.FlushFile(file, false);
    const Disk lost = disk.Crash(Model::Strict, Pattern::NothingUnflushed, 1);
    EXPECT_EQ(ContentAt(lost, "/f").size(), 1024u);
    EXPECT_EQ(lost.At(file).modified, before);
    disk.FlushFile(file, true);
    EXPECT_NE(disk.Crash(Model::Strict, Pattern::NothingUnflushed, 1).At(file).modified, before);
    harshness.timesRollBack = was;
}

TEST(SimDiskTest, AllocatingGrowsTheFileWithZeros) {
    Disk disk;
    const std::uint64_t file = disk.MakeFile("/f", Filled(100, 7));
    disk.Allocate(file, 4096);
    std::vector<std::uint8_t> want = Filled(100, 7);
    want.resize(4096, 0);
    EXPECT_EQ(ContentAt(disk, "/f"), want);
    EXPECT_EQ(ContentAt(disk.Crash(Model::Strict, Pattern::NothingUnflushed, 1), "/f").size(),
              100u);
}

TEST(SimDiskTest, NameChangesSurviveInOrderOnlyUnderTheOrderedModel) {
    // Two renames in order: under data=ordered the second never survives without the first;
    // the strict model allows it.
    bool strictOutOfOrder = false;
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
        Disk disk;
        const std::uint64_t folder = disk.MakeFolder("/d");
        disk.MakeFile("/d/a", Filled(10, 1));
        disk.MakeFile("/d/b", Filled(10, 2));
        disk.Rename(folder, "a", "a2");
        disk.Rename(folder, "b", "b2");
        const Disk ordered = disk.Crash(Model::Ordered, Pattern::Drawn, seed);
        EXPECT_FALSE(ordered.Resolve("/d/b2") != 0 && ordered.Resolve("/d/a") != 0);
        const Disk strict = disk.Crash(Model::Strict, Pattern::Drawn, seed);
        strictOutOfOrder =
            strictOutOfOrder || (strict.Resolve("/d/b2") != 0 && strict.Resolve("/d/a") != 0);
    }
    EXPECT_TRUE(strictOutOfOrder);
}

TEST(SimDiskTest, AFreedFileThatANameStillLeadsToMayHoldGarbage) {
    Disk disk;
    const std::uint64_t folder = disk.MakeFolder("/d");
    disk.MakeFile("/d/f", Filled(512, 7));
    disk.Unlink(folder, "f");  // not flushed: the name may come back, its blocks freed
    bool garbage = false;
    for (std::uint64_t seed = 0; seed < 50; ++seed) {
        const Disk after = disk.Crash(Model::Strict, Pattern::Drawn, seed);
        if (after.Resolve("/d/f") != 0 && ContentAt(after, "/d/f") != Filled(512, 7)) {
            garbage = true;
        }
    }
    EXPECT_TRUE(garbage);
}

TEST(CrashExplorerTest, EachKindOfRunMakesTheSameCallsForTheSameSeed) {
    // The folder runs too, whose copies are made on threads of their own.
    for (std::uint64_t scenario = 0; scenario < 2 * kKindCount; ++scenario) {
        const std::vector<std::string> first = CallsOf(scenario);
        EXPECT_FALSE(first.empty()) << Name(KindOf(scenario));
        for (int again = 0; again < 5; ++again) {
            EXPECT_EQ(CallsOf(scenario), first) << Name(KindOf(scenario));
        }
    }
}

TEST(CrashExplorerTest, ASeedReplaysTheSameCallsEveryTime) {
    // Cases of folders of several groups, whose copies two writers make: all that a replay
    // prints, every call of the run, of its recoveries and of the user's act, the same twice.
    static const std::regex began(R"(it began [0-9: -]+)");
    for (const std::uint64_t scenario : {10ULL, 21ULL, 32ULL}) {
        ASSERT_EQ(KindOf(scenario), Kind::Groups);
        for (const std::uint64_t point : {3ULL, 12ULL, 25ULL}) {
            const std::uint64_t seed = CaseSeed(scenario, point, 2 + point % 2);
            std::string first;
            for (int again = 0; again < 2; ++again) {
                ::testing::internal::CaptureStdout();
                Explorer(Model::Strict).Replay(seed);
                const std::string shown =
                    std::regex_replace(::testing::internal::GetCapturedStdout(), began, "");
                if (again == 0) {
                    first = shown;
                    EXPECT_NE(first.find("[calls "), std::string::npos);
                } else {
                    EXPECT_EQ(shown, first) << seed;
                }
            }
        }
    }
}

// Cases the simulator found faults in, replayed: each must pass now.
TEST(CrashExplorerTest, CasesThatFoundFaultsPass) {
    for (const std::uint64_t seed : {
             // A folder's file coded in place on its own, a sector of its window in flight
             // garbled by a power cut during --resume: the next --resume reported success,
             // saying nothing of the file, and left the run's record, journal and mark.
             33560832ULL,
             // A decoding folder run cut short, then --resume over a second name of one of its
             // files in the same folder: it finished that file through its journal and left the
             // folder's record saying otherwise, so that the folder's --resume named it changed.
             50346242ULL,
             // A folder run cut short as it made a group's journal, then --forget of its one file
             // that was coded: the run was settled and forgotten, and the group's journal, which
             // held nothing, stayed.
             33559809ULL,
             // A folder run killed while it wrote a group's file, then --resume, then a power
             // cut: the file, found written whole, was never flushed before the group's journal
             // went, and came back plain.
             33561348ULL,
             // A run coding a file in place killed as it wrote a journal version, then --undo
             // cut by a power cut: its next version went over the slot of the one before, the
             // version read was lost with it, and an older one said nothing was left to do.
             6476010244ULL,
             67115780ULL,
             // A folder run killed as it removed its mark, then --undo, then a power cut: the
             // mark's removal was still in the cache, the record went, and the mark came back
             // without it, refusing every run until --forget.
             50358532ULL,
             // A folder run killed as it wrote the journal of its second group, then --resume
             // cut by a power cut: the group's file was coded on the strength of a version still
             // only in the cache, the version was lost, and the file was named changed since.
             218110212ULL,
             // An --undo killed as it removed its group journal, then a tidying cut by a power
             // cut: the record's removal survived the journal's, and the journal came back alone.
             2483028996ULL,
             // A run cut short in a group, then --resume over a second name of the group's file:
             // its record did not yet say it was in place, so its group was resolved without it.
             33561090ULL,
             // A file coded in place killed, then --undo cut by a power cut after the flush of
             // its data: fdatasync had left the file's new times behind, the journal kept them,
             // and every run after named the file changed since. Alone, then in a group.
             16780036ULL,
             134223362ULL,
         }) {
        Explorer explorer(Model::Strict);
        explorer.Replay(seed);
        EXPECT_TRUE(explorer.Failures().empty()) << seed;
    }
}

}  // namespace
}  // namespace velmora::sim
